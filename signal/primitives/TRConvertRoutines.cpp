/*
 * Converts arrays between sample types, builds and splits complex vectors, and reverses byte
 * order. The status-returning routines check their arguments first, then run one loop over the
 * data and return NoErr. Some choose at run time between a plain loop and one built for wider
 * vector registers, and both must give the same results. Conversions to 32-bit integers share one
 * template that handles scaling, rounding and saturation.
 */
#include "signal/primitives/TRConvertRoutines.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/ipp/KernelDispatch.h"
#include "signal/primitives/TRPrimitiveCore.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace trbuiltin {

namespace {
using trcore::HasWideLanes;

void Widen32f64f(const Ipp32f* s, Ipp64f* d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i];
}
// The same loop built for a wider instruction set. Call it only after HasWideLanes() has returned
// true, or the processor may meet instructions it lacks.
FV_TARGET_WIDE void Widen32f64fWide(const Ipp32f* s, Ipp64f* d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i];
}
void Scale16s64f(const Ipp16s* s, Ipp64f* d, int n, double f) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i] * f;
}
FV_TARGET_WIDE void Scale16s64fWide(const Ipp16s* s, Ipp64f* d, int n, double f) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i] * f;
}

// Double to single with the ends held at the largest finite single and NaN
// sent to its negative: the maximum with -FLT_MAX takes its second operand
// when the first is NaN; the values in between round once, as float(x) does.
void Narrow64f32f(const Ipp64f* s, Ipp32f* d, int n) noexcept {
  constexpr double hi = FLT_MAX;
  for (int i = 0; i < n; ++i) {
    const double x = s[i];
    // Written so that NaN fails the middle test and lands on -FLT_MAX.
    d[i] = x >= hi ? FLT_MAX : (x > -hi ? static_cast<float>(x) : -FLT_MAX);
  }
}
#if FV_WIDE_LOOPS
FV_TARGET_WIDE void Narrow64f32fWide(const Ipp64f* s, Ipp32f* d, int n) noexcept {
  const __m256d hi = _mm256_set1_pd(FLT_MAX), lo = _mm256_set1_pd(-FLT_MAX);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // The operand order matters: the maximum returns its second operand for NaN, so swapping the
    // two would let NaN through.
    const __m256d a = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(s + i), lo), hi);
    const __m256d b = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(s + i + 4), lo), hi);
    // The second argument fills the low half, so a, the earlier four values, comes last.
    _mm256_storeu_ps(d + i, _mm256_set_m128(_mm256_cvtpd_ps(b), _mm256_cvtpd_ps(a)));
  }
  // The plain loop finishes up to seven leftover values: for n = 19 the wide loop handles 16 and
  // this call 3.
  Narrow64f32f(s + i, d + i, n - i);
}
#endif
}  // namespace

IppStatus ippsConvert_32f64f(const Ipp32f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  if (FV_WIDE_LOOPS && HasWideLanes())
    Widen32f64fWide(s, d, len);
  else
    Widen32f64f(s, d, len);
  return ippsts::NoErr;
}
IppStatus ippsConvert_32s64f(const Ipp32s* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i];
  return ippsts::NoErr;
}
// A single holds 24 significant bits, so larger integers round: 16777217 becomes 16777216.
IppStatus ippsConvert_32s32f(const Ipp32s* s, Ipp32f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = static_cast<float>(s[i]);
  return ippsts::NoErr;
}
IppStatus ippsConvert_64f32f(const Ipp64f* s, Ipp32f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
#if FV_WIDE_LOOPS
  if (HasWideLanes()) {
    Narrow64f32fWide(s, d, len);
    return ippsts::NoErr;
  }
#endif
  Narrow64f32f(s, d, len);
  return ippsts::NoErr;
}
IppStatus ippsConvert_16s64f_Sfs(const Ipp16s* s, Ipp64f* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  // The limits keep factor and product finite: -32768 * 2^1008 is -2^1023, while one more doubling
  // would overflow. At the other end 2^-1022 is still a normal double. With sf = 3 the factor is
  // 0.125, so 20 becomes 2.5.
  if (sf < -1008) sf = -1008;
  if (sf > 1022) sf = 1022;
  const double f = std::ldexp(1.0, -sf);
  if (FV_WIDE_LOOPS && HasWideLanes())
    Scale16s64fWide(s, d, len, f);
  else
    Scale16s64f(s, d, len, f);
  return ippsts::NoErr;
}

namespace {
// 2^-sf as repeated doubling or halving of 1.0 in extended precision; past
// these bounds the value is infinite or zero either way.
inline long double ScaleFactorExt(int sf) noexcept {
  // Clamping first also keeps the negation below from overflowing for the smallest int.
  if (sf > 20000) sf = 20000;
  if (sf < -20000) sf = -20000;
  return std::ldexp(1.0L, -sf);
}
inline Ipp32s ToInt32(long double d, int rndMode, long double hiBound) noexcept {
  if (d >= hiBound) return 2147483647;
  // Negated so that NaN, which fails the comparison, also gives the minimum.
  if (!(d > -2147483648.0L)) return -2147483647 - 1;
  if (rndMode == 1) return static_cast<Ipp32s>(trcore::RoundHalfEvenExt(d));
  return static_cast<Ipp32s>(std::trunc(d));
}

// The same conversion in double precision. x * 2^-sf is a power-of-two scaling,
// exact in double whenever the result can still round to a 32-bit value (an
// underflow only happens far below 0.5 and an overflow saturates either way), so
// the results equal the extended computation for |sf| <= 1000.
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52
// The sum must be evaluated in double precision and exactly as written; if the compiler simplified
// it to d, nearest rounding would be lost. 2.5 gives 2 and 3.5 gives 4.
inline Ipp32s ToInt32Fast(double d, bool nearest, double hiBound) noexcept {
  if (d >= hiBound) return 2147483647;
  if (!(d > -2147483648.0)) return -2147483647 - 1;
  // Adding and removing 1.5 * 2^52 rounds to nearest, ties to even, for
  // |d| < 2^51; the integer part is then exact.
  const double r = nearest ? (d + kRoundMagic) - kRoundMagic : d;
  // The bounds above keep r within 32 bits. Without nearest rounding the cast itself drops the
  // fraction, so -1.5 gives -1.
  return static_cast<Ipp32s>(r);
}
template <class S>
void ConvertToInt32(const S* s, Ipp32s* d, int len, int rndMode, int sf, double hiBound0) noexcept {
  // Beyond these limits a double factor could overflow or lose bits, so the slower extended path
  // is used.
  if (sf < -1000 || sf > 1000) {
    const long double f = ScaleFactorExt(sf);
    for (int i = 0; i < len; ++i) d[i] = ToInt32(static_cast<long double>(s[i]) * f, rndMode, 2147483647.0L);
    return;
  }
  const bool nearest = rndMode == 1;
  if (sf == 0) {
    for (int i = 0; i < len; ++i) d[i] = ToInt32Fast(static_cast<double>(s[i]), nearest, hiBound0);
    return;
  }
  // With sf = 2 the factor is 0.25: 14.0 becomes 3.5, which gives 4 with nearest rounding and 3
  // with truncation.
  const double f = std::ldexp(1.0, -sf);
  for (int i = 0; i < len; ++i) d[i] = ToInt32Fast(static_cast<double>(s[i]) * f, nearest, 2147483647.0);
}
}  // namespace

IppStatus ippsConvert_64f32s_Sfs(const Ipp64f* s, Ipp32s* d, int len, int rndMode, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ConvertToInt32(s, d, len, rndMode, sf, 2147483647.0);
  return ippsts::NoErr;
}
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* s, Ipp32s* d, int len, int rndMode, int sf) noexcept {
  FV_CHECK2(s, d, len);
  // The bound can be 2^31 because the largest single below it is 2147483520. For doubles it must
  // be 2147483647, as 2147483647.5 would round up out of range.
  ConvertToInt32(s, d, len, rndMode, sf, 2147483648.0);
  return ippsts::NoErr;
}

// Either source may be null and then supplies zeros, but not both. The length is tested before the
// sources, so len 0 with two null sources returns SizeErr.
IppStatus ippsRealToCplx_64f(const Ipp64f* re, const Ipp64f* im, Ipp64fc* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  if (!re && !im) return ippsts::NullPtrErr;
  for (int i = 0; i < len; ++i) d[i] = {re ? re[i] : 0.0, im ? im[i] : 0.0};
  return ippsts::NoErr;
}
IppStatus ippsRealToCplx_32f(const Ipp32f* re, const Ipp32f* im, Ipp32fc* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  if (!re && !im) return ippsts::NullPtrErr;
  // The parts are copied as 32-bit patterns, so NaN bits stay unchanged; a missing part becomes
  // zero bits, which is +0.0.
  std::uint32_t* w = reinterpret_cast<std::uint32_t*>(d);
  for (int i = 0; i < len; ++i) {
    std::uint32_t r = 0, m = 0;
    if (re) std::memcpy(&r, re + i, 4);
    if (im) std::memcpy(&m, im + i, 4);
    w[2 * i] = r;
    w[2 * i + 1] = m;
  }
  return ippsts::NoErr;
}
IppStatus ippsReal_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) std::memcpy(d + i, &s[i].re, 8);
  return ippsts::NoErr;
}
IppStatus ippsImag_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) std::memcpy(d + i, &s[i].im, 8);
  return ippsts::NoErr;
}
IppStatus ippsSwapBytes_16u(const Ipp16u* s, Ipp16u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  // The cast drops the bits shifted above 16: 0x1234 becomes 0x3412.
  for (int i = 0; i < len; ++i) d[i] = static_cast<Ipp16u>((s[i] >> 8) | (s[i] << 8));
  return ippsts::NoErr;
}
IppStatus ippsSwapBytes_24u(const Ipp8u* s, Ipp8u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) {
    // len counts three-byte groups. All three bytes are read before any is written, so s and d may
    // be the same array.
    const Ipp8u a = s[3 * i], b = s[3 * i + 1], c = s[3 * i + 2];
    d[3 * i] = c;
    d[3 * i + 1] = b;
    d[3 * i + 2] = a;
  }
  return ippsts::NoErr;
}
IppStatus ippsSwapBytes_32u(const Ipp32u* s, Ipp32u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = __builtin_bswap32(s[i]);
  return ippsts::NoErr;
}
IppStatus ippsSwapBytes_32u_I(Ipp32u* d, int len) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] = __builtin_bswap32(d[i]);
  return ippsts::NoErr;
}

}  // namespace trbuiltin

// Values beyond 2^53 round to the nearest double: 9007199254740993 becomes 9007199254740992.
void ConvertInt64ToDouble(const std::int64_t* s, double* d, int count) noexcept {
  for (int i = 0; i < count; ++i) d[i] = static_cast<double>(s[i]);
}
// The top bit counts as magnitude, so 2^63 stays positive.
void ConvertUInt64ToDouble(const std::uint64_t* s, double* d, int count) noexcept {
  for (int i = 0; i < count; ++i) d[i] = static_cast<double>(s[i]);
}
