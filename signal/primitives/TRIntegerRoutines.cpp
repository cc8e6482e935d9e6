/*
 * Element-wise arithmetic, bit operations and shifts on 32-bit integers, plus add, subtract and
 * multiply on bytes. Arithmetic is mostly done in 64 bits and then narrowed by SatFrom64, or by
 * ScaleSat when a scale factor is given; array division uses long double instead. Constants that
 * change nothing or clear everything are sent to copy or zero routines before the general loop.
 * The two constant divisions at the end stand outside the trbuiltin namespace, return no status
 * and do not use their scale argument.
 */
#include "signal/primitives/TRIntegerRoutines.h"

#include <cmath>
#include <cstdint>

#include "signal/primitives/TRMemoryRoutines.h"
#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

using trcore::ScaleSat;
using trcore::SatFrom64;

namespace {

// Element loops with the scale factor hoisted out, so the common factor 0
// vectorizes.
template <class T, class Op>
void ScaledInPlace(const T* __restrict s, T* __restrict d, int n, int sf, Op op) noexcept {
  if (sf == 0) {
    for (int i = 0; i < n; ++i) d[i] = SatFrom64<T>(op(std::int64_t(d[i]), std::int64_t(s[i])));
  } else {
    for (int i = 0; i < n; ++i) d[i] = ScaleSat<T>(op(std::int64_t(d[i]), std::int64_t(s[i])), sf);
  }
}
// No __restrict here, because the in-place routines pass d as both source and destination.
template <class T, class Op>
void ScaledUnary(const T* s, T* d, int n, int sf, Op op) noexcept {
  if (sf == 0) {
    for (int i = 0; i < n; ++i) d[i] = SatFrom64<T>(op(std::int64_t(s[i])));
  } else {
    for (int i = 0; i < n; ++i) d[i] = ScaleSat<T>(op(std::int64_t(s[i])), sf);
  }
}

}  // namespace

IppStatus ippsAdd_32s_ISfs(const Ipp32s* s, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a + b; });
  return ippsts::NoErr;
}
IppStatus ippsSub_32s_ISfs(const Ipp32s* s, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a - b; });
  return ippsts::NoErr;
}
IppStatus ippsMul_32s_ISfs(const Ipp32s* s, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a * b; });
  return ippsts::NoErr;
}

// Each element becomes d / s * 2^-sf. For d = 7 and s = 2 that is 3.5 before rounding with sf = 0,
// 1.75 with sf = 1 and 7 with sf = -1.
IppStatus ippsDiv_32s_ISfs(const Ipp32s* s, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  IppStatus st = ippsts::NoErr;
  // The exponent is limited to 70 either way, which also avoids negating the smallest int. Factors
  // beyond the limits never reach the division, as the two range tests in the loop settle those
  // elements first.
  const long double f = std::ldexp(1.0L, sf < -70 ? 70 : (sf > 70 ? -70 : -sf));
  for (int i = 0; i < len; ++i) {
    const std::int32_t a = d[i], b = s[i];
    if (b == 0) {
      // A zero divisor gives the limit on the side of the dividend's sign, and 0 / 0 gives 0. The
      // smallest int is written as a subtraction because 2147483648 itself does not fit an int.
      d[i] = a == 0 ? 0 : (a > 0 ? 2147483647 : -2147483647 - 1);
      st = ippsts::DivByZero;
      continue;
    }
    // The quotient is at most 2^31 in size, so with sf = 33 the result is at most 0.25 and rounds
    // to 0. With sf = 32 it can still reach 0.5, so that case goes through the division.
    if (sf > 32) {
      d[i] = 0;
      continue;
    }
    // The smallest nonzero quotient is 2^-31 in size. With sf = -63 it already becomes 2^32, past
    // the int range, so only the sign is left to decide.
    if (sf < -62) {
      d[i] = a == 0 ? 0 : (((a > 0) == (b > 0)) ? 2147483647 : -2147483647 - 1);
      continue;
    }
    // Scaling before dividing costs no accuracy: multiplying by a power of two is exact here, so
    // the division is the only step that rounds.
    long double q = static_cast<long double>(a) * f / static_cast<long double>(b);
    // With sf at or below 0 the value can be as large as 2^93, so it is brought into range before
    // the conversion. With a positive sf it is at most 2^30 and needs no limit.
    if (sf <= 0) {
      if (q > 2147483647.0L) q = 2147483647.0L;
      if (q < -2147483648.0L) q = -2147483648.0L;
    }
    d[i] = trcore::RoundSat32Ext(q);
  }
  return st;
}

IppStatus ippsAddC_32s_ISfs(Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK1(d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(d, d, len, sf, [v](std::int64_t a) { return a + v; });
  return ippsts::NoErr;
}
IppStatus ippsAddC_32s_Sfs(const Ipp32s* s, Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  // With nothing to add or scale, the words are moved through the float copy, which therefore has
  // to preserve bit patterns. This path runs before the checks below and leaves argument checking
  // to the copy routine.
  if (val == 0 && sf == 0)
    return ippsCopy_32f(reinterpret_cast<const Ipp32f*>(s), reinterpret_cast<Ipp32f*>(d), len);
  FV_CHECK2(s, d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(s, d, len, sf, [v](std::int64_t a) { return a + v; });
  return ippsts::NoErr;
}
IppStatus ippsSubC_32s_ISfs(Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK1(d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(d, d, len, sf, [v](std::int64_t a) { return a - v; });
  return ippsts::NoErr;
}
IppStatus ippsSubC_32s_Sfs(const Ipp32s* s, Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  if (val == 0 && sf == 0) return CopyWords32(s, d, len);
  FV_CHECK2(s, d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(s, d, len, sf, [v](std::int64_t a) { return a - v; });
  return ippsts::NoErr;
}
IppStatus ippsSubCRev_32s_ISfs(Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK1(d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(d, d, len, sf, [v](std::int64_t a) { return v - a; });
  return ippsts::NoErr;
}
// A val of 0 gets no shortcut because it negates the data. Negating -2147483648 gives 2147483648,
// which exists only in the 64-bit intermediate and must be narrowed afterwards.
IppStatus ippsSubCRev_32s_Sfs(const Ipp32s* s, Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(s, d, len, sf, [v](std::int64_t a) { return v - a; });
  return ippsts::NoErr;
}
IppStatus ippsMulC_32s_ISfs(Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  // Zero times anything is zero under any scale factor, so sf is not consulted. The shortcut for 1
  // needs sf == 0 as well, since otherwise the values still have to be scaled.
  if (val == 0) return ZeroWords32(d, len);
  FV_CHECK1(d, len);
  if (val == 1 && sf == 0) return ippsts::NoErr;
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(d, d, len, sf, [v](std::int64_t a) { return a * v; });
  return ippsts::NoErr;
}
IppStatus ippsMulC_32s_Sfs(const Ipp32s* s, Ipp32s val, Ipp32s* d, int len, int sf) noexcept {
  if (val == 0) return ZeroWords32(d, len);
  if (val == 1 && sf == 0) return CopyWords32(s, d, len);
  FV_CHECK2(s, d, len);
  const std::int64_t v = val;
  ScaledUnary<Ipp32s>(s, d, len, sf, [v](std::int64_t a) { return a * v; });
  return ippsts::NoErr;
}

IppStatus ippsAdd_8u_ISfs(const Ipp8u* s, Ipp8u* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a + b; });
  return ippsts::NoErr;
}
IppStatus ippsSub_8u_ISfs(const Ipp8u* s, Ipp8u* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  // The difference is held at 0 before scaling, so a negative value never reaches the narrowing
  // step: 3 - 5 gives 0.
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a > b ? a - b : 0; });
  return ippsts::NoErr;
}
IppStatus ippsMul_8u_ISfs(const Ipp8u* s, Ipp8u* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  ScaledInPlace(s, d, len, sf, [](std::int64_t a, std::int64_t b) { return a * b; });
  return ippsts::NoErr;
}

IppStatus ippsAnd_32u_I(const Ipp32u* s, Ipp32u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] &= s[i];
  return ippsts::NoErr;
}
IppStatus ippsOr_32u_I(const Ipp32u* s, Ipp32u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] |= s[i];
  return ippsts::NoErr;
}
IppStatus ippsXor_32u_I(const Ipp32u* s, Ipp32u* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] ^= s[i];
  return ippsts::NoErr;
}
IppStatus ippsAndC_32u_I(Ipp32u val, Ipp32u* d, int len) noexcept {
  if (val == 0) return ippsZero_32s(reinterpret_cast<Ipp32s*>(d), len);
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] &= val;
  return ippsts::NoErr;
}
IppStatus ippsOrC_32u_I(Ipp32u val, Ipp32u* d, int len) noexcept {
  FV_CHECK1(d, len);
  // Tested after the argument check, so a call that has nothing to do still reports bad arguments.
  if (val == 0) return ippsts::NoErr;
  for (int i = 0; i < len; ++i) d[i] |= val;
  return ippsts::NoErr;
}
IppStatus ippsXorC_32u_I(Ipp32u val, Ipp32u* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val == 0) return ippsts::NoErr;
  for (int i = 0; i < len; ++i) d[i] ^= val;
  return ippsts::NoErr;
}
IppStatus ippsAndC_32u(const Ipp32u* s, Ipp32u val, Ipp32u* d, int len) noexcept {
  if (val == 0) {
    // The zero fill only receives d, so a null source has to be caught here.
    if (!s) return ippsts::NullPtrErr;
    return ippsZero_32s(reinterpret_cast<Ipp32s*>(d), len);
  }
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i] & val;
  return ippsts::NoErr;
}
IppStatus ippsOrC_32u(const Ipp32u* s, Ipp32u val, Ipp32u* d, int len) noexcept {
  if (val == 0) return CopyWords32(s, d, len);
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i] | val;
  return ippsts::NoErr;
}
IppStatus ippsXorC_32u(const Ipp32u* s, Ipp32u val, Ipp32u* d, int len) noexcept {
  if (val == 0) return CopyWords32(s, d, len);
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i] ^ val;
  return ippsts::NoErr;
}

IppStatus ippsLShiftC_32s(const Ipp32s* s, int val, Ipp32s* d, int len) noexcept {
  if (val == 0) return CopyWords32(s, d, len);
  // Shifting a 32-bit value by 32 or more is undefined in C++, so the result, with every bit
  // shifted out, is written directly.
  if (val >= 32) {
    if (!s) return ippsts::NullPtrErr;
    return ippsZero_32s(d, len);
  }
  FV_CHECK2(s, d, len);
  if (val < 0) return ippsts::ShiftErr;
  // The shift goes through unsigned so that bits may move into the sign position. Nothing
  // saturates: 0x40000000 shifted by 1 becomes -2147483648.
  for (int i = 0; i < len; ++i) d[i] = static_cast<Ipp32s>(static_cast<Ipp32u>(s[i]) << val);
  return ippsts::NoErr;
}
IppStatus ippsRShiftC_32s(const Ipp32s* s, int val, Ipp32s* d, int len) noexcept {
  if (val == 0) return CopyWords32(s, d, len);
  FV_CHECK2(s, d, len);
  if (val < 0) return ippsts::ShiftErr;
  // A shift by 31 already leaves only copies of the sign bit, so larger counts give the same
  // answer: 0, or -1 for negative values. Smaller shifts round down, not towards zero: -5 >> 1 is
  // -3.
  const int k = val > 31 ? 31 : val;
  for (int i = 0; i < len; ++i) d[i] = s[i] >> k;
  return ippsts::NoErr;
}
IppStatus ippsLShiftC_32s_I(int val, Ipp32s* d, int len) noexcept {
  // Large counts are settled first and negative ones rejected below, so the loop only sees counts
  // from 1 to 31.
  if (val >= 32) return ippsZero_32s(d, len);
  FV_CHECK1(d, len);
  if (val < 0) return ippsts::ShiftErr;
  if (val == 0) return ippsts::NoErr;
  for (int i = 0; i < len; ++i) d[i] = static_cast<Ipp32s>(static_cast<Ipp32u>(d[i]) << val);
  return ippsts::NoErr;
}
IppStatus ippsRShiftC_32s_I(int val, Ipp32s* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val < 0) return ippsts::ShiftErr;
  if (val == 0) return ippsts::NoErr;
  const int k = val > 31 ? 31 : val;
  for (int i = 0; i < len; ++i) d[i] = d[i] >> k;
  return ippsts::NoErr;
}

}  // namespace trbuiltin

namespace {
// Rounds towards zero, so -7 / 2 gives -3. Dividing the smallest int by -1 would give 2147483648,
// which overflows and can trap on x86, so it is pinned to 2147483647.
inline Ipp32s DivTrunc(Ipp32s a, Ipp32s v) noexcept {
  if (v == -1) return a == -2147483647 - 1 ? 2147483647 : -a;
  return a / v;
}
}  // namespace

// With no status to return, a zero divisor, an empty length or a null pointer simply leaves the
// data as it was. The unnamed last parameter is ignored, so the quotients are not scaled.
void ippsDivC_32s_ISfs(Ipp32s val, Ipp32s* d, int len, int) noexcept {
  if (val == 0 || len <= 0 || !d) return;
  for (int i = 0; i < len; ++i) d[i] = DivTrunc(d[i], val);
}
// Each element is read before its own slot is written, so s and d may be the same array.
void ippsDivC_32s_Sfs(const Ipp32s* s, Ipp32s val, Ipp32s* d, int len, int) noexcept {
  if (val == 0 || len <= 0 || !s || !d) return;
  for (int i = 0; i < len; ++i) d[i] = DivTrunc(s[i], val);
}
