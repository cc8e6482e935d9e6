// The hot sample loops of the extra primitives, built once per instruction
// set: IPPExtraFunctions.cpp builds them for the baseline (SSE2 on x86-64,
// plain code elsewhere), IPPExtraFunctionsAvx2.cpp with AVX2; the table of the
// best level the processor runs is chosen once through platform/ipp's
// KernelDispatch (FV_AUDIO_KERNELS="base" holds it to the baseline).
//
// Internal to those two files. Everything but the table lives in an unnamed
// namespace, so that each file keeps its own copy of the inline code, built
// with its own instruction set.
//
// The width conversions between 16, 24 and 32 bits compute v x (2^a - 1) div
// (2^b - 1) truncated toward zero, exactly, in 32-bit integer lanes with
// shifts and adds only (no multiply, no division, no floating point); the same
// code runs on one sample (the tails and the strided columns) and on a vector
// of eight, so every path gives the same results. The 16-bit gain rounds its
// double products half to even with the processor's conversion (cvtpd2dq), as
// nearbyint does in the default rounding mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/IPPExtraFunctions.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace IPPExtraFunctions {

extern const AudioKernelTable kAudioKernelsBase;
extern const AudioKernelTable kAudioKernelsAvx2;

namespace {

// ------------------------------------------------ exact width conversion
// Written once for a 32-bit integer and for a vector of them (GCC vector
// extensions): S is the signed type, U the unsigned one of the same shape.

// v x (2^B - 1) div (2^A - 1), A > B, truncated toward zero; never saturates.
// With u = |v|, q0 = u >> s and e = u mod 2^s (s = A - B), the remainder
// u (2^B - 1) - q0 (2^A - 1) is e (2^B - 1) - q0 (2^s - 1), which lies in
// (-(2^A - 1), 2^A - 1): the quotient is q0, or q0 - 1 when it is negative.
template <int A, int B, class S, class U>
inline S NarrowExact(S v) noexcept {
  constexpr int s = A - B;
  const U sign = (U)(v >> 31);
  const U u = ((U)v ^ sign) - sign;
  const U q0 = u >> s, e = u & ((1u << s) - 1);
  const S r = (S)(((e << B) - e) - ((q0 << s) - q0));
  const U q = q0 + (U)(r >> 31);
  return (S)((q ^ sign) - sign);
}

// v x (2^A - 1) div (2^B - 1), A > B, s = A - B < B, truncated toward zero and
// saturated. The quotient is u 2^s + t with t = u (2^s - 1) div (2^B - 1);
// y = u (2^s - 1) = t0 2^B + e gives y - t0 (2^B - 1) = e + t0 < 2 (2^B - 1),
// so t is t0 or t0 + 1. Only u = 2^B (the source's minimum) passes the
// destination's range: its t is dropped, leaving -2^A.
template <int A, int B, class S, class U>
inline S WidenExact(S v) noexcept {
  constexpr int s = A - B;
  static_assert(s < B);
  constexpr std::uint32_t div = (1u << B) - 1;
  const U sign = (U)(v >> 31);
  const U u = ((U)v ^ sign) - sign;
  const U y = (u << s) - u;
  const U t0 = y >> B, e = y & div;
  U t = t0 + 1 + (U)((S)(e + t0 - div) >> 31);
  t &= ~(U)((S)((u ^ (1u << B)) - 1) >> 31);
  const U q = (u << s) + t;
  return (S)((q ^ sign) - sign);
}

inline std::int32_t Get24(const Ipp8u* p) noexcept {
  const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  return static_cast<std::int32_t>(u << 8) >> 8;
}
inline void Put24(Ipp8u* p, std::int32_t v) noexcept {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<Ipp8u>(u);
  p[1] = static_cast<Ipp8u>(u >> 8);
  p[2] = static_cast<Ipp8u>(u >> 16);
}
inline std::int32_t Get16(const Ipp8u* p) noexcept {
  std::int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Put16(Ipp8u* p, std::int32_t v) noexcept {
  const auto x = static_cast<std::int16_t>(v);
  std::memcpy(p, &x, 2);
}
inline std::int32_t Get32(const Ipp8u* p) noexcept {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(Ipp8u* p, std::int32_t v) noexcept { std::memcpy(p, &v, 4); }
template <int W>
inline std::int32_t GetOne(const Ipp8u* p) noexcept {
  return W == 2 ? Get16(p) : W == 3 ? Get24(p) : Get32(p);
}
template <int W>
inline void PutOne(Ipp8u* p, std::int32_t v) noexcept {
  if constexpr (W == 2)
    Put16(p, v);
  else if constexpr (W == 3)
    Put24(p, v);
  else
    Put32(p, v);
}

// One sample of each conversion.
inline std::int32_t One16To24(std::int32_t v) noexcept { return WidenExact<23, 15, std::int32_t, std::uint32_t>(v); }
inline std::int32_t One24To32(std::int32_t v) noexcept { return WidenExact<31, 23, std::int32_t, std::uint32_t>(v); }
inline std::int32_t One24To16(std::int32_t v) noexcept { return NarrowExact<23, 15, std::int32_t, std::uint32_t>(v); }
inline std::int32_t One32To16(std::int32_t v) noexcept { return NarrowExact<31, 15, std::int32_t, std::uint32_t>(v); }
inline std::int32_t One32To24(std::int32_t v) noexcept { return NarrowExact<31, 23, std::int32_t, std::uint32_t>(v); }

// Round half to even of a double (default rounding mode) and saturation to
// [Lo, Hi]; NaN gives 0.
template <std::int32_t Lo, std::int32_t Hi>
inline std::int32_t RoundSat32(double v) noexcept {
  v = v != v ? 0.0 : v;
  v = v < Lo ? Lo : v;
  v = v > Hi ? Hi : v;
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  constexpr double magic = 6755399441055744.0;  // 1.5 x 2^52: no fraction bits left
  return static_cast<std::int32_t>((v + magic) - magic);
#endif
}

// The one-sample forms of the gain and of the stereo channel loop, from sample
// i (frame r) on.
inline void GainTail(double g, const Ipp16s* s, Ipp16s* d, std::size_t i, std::size_t n) noexcept {
  for (; i < n; ++i)
    d[i] = static_cast<Ipp16s>(RoundSat32<-32768, 32767>(g * s[i]));
}
inline std::int32_t Sat16(std::int32_t x) noexcept { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
inline void StereoTail(const Ipp16s* s, Ipp16s* d, std::size_t r, std::size_t rows, int add, int sub,
                       int mul) noexcept {
  for (; r < rows; ++r)
    d[2 * r] = static_cast<Ipp16s>(Sat16(Sat16(Sat16(s[2 * r] + add) - sub) * mul));
}

#if defined(__SSE2__)

// ------------------------------------------------------ loads and stores
// Eight samples of each width as eight 32-bit lanes (Eight: one vector of
// Lane with AVX2, two without), reading and writing exactly their bytes.
#if defined(__AVX2__)
using Lane = std::int32_t __attribute__((vector_size(32)));
using ULane = std::uint32_t __attribute__((vector_size(32)));
using I32x8 = Lane;
using Eight = Lane;
inline I32x8 Load16x8(const Ipp8u* p) noexcept {
  return (I32x8)_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void Store16x8(Ipp8u* p, I32x8 v) noexcept {
  const __m256i x = (__m256i)v;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)));
}
// Bytes 0..15 and 8..23, each lane's three bytes put at the top of its
// 32-bit lane, then shifted down with the sign.
inline I32x8 Load24x8(const Ipp8u* p) noexcept {
  const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
  const __m256i m = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                     -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
  return (I32x8)_mm256_srai_epi32(_mm256_shuffle_epi8(x, m), 8);
}
inline void Store24x8(Ipp8u* p, I32x8 v) noexcept {
  const __m256i m = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                     0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i x = _mm256_shuffle_epi8((__m256i)v, m);
  const __m128i a = _mm256_castsi256_si128(x), b = _mm256_extracti128_si256(x, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(b, 4));
}
#else
using Lane = std::int32_t __attribute__((vector_size(16)));
using ULane = std::uint32_t __attribute__((vector_size(16)));
struct Eight {
  Lane lo, hi;
};
using I32x8 = Eight;
inline I32x8 Join(__m128i lo, __m128i hi) noexcept { return {(Lane)lo, (Lane)hi}; }
inline __m128i Low(I32x8 v) noexcept { return (__m128i)v.lo; }
inline __m128i High(I32x8 v) noexcept { return (__m128i)v.hi; }
inline I32x8 Load16x8(const Ipp8u* p) noexcept {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return Join(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
}
inline void Store16x8(Ipp8u* p, I32x8 v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(Low(v), High(v)));
}
// Four samples from bytes 0..11 of x: lane i of x shifted by 3i bytes.
inline __m128i Unpack24x4(__m128i x) noexcept {
  const __m128i lo = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
  const __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
  return _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(lo, hi), 8), 8);
}
inline I32x8 Load24x8(const Ipp8u* p) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  return Join(Unpack24x4(a), Unpack24x4(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4))));
}
// Four lanes' low three bytes into bytes 0..11 (the rest 0): within each
// 64-bit half, lane 1 moves down next to lane 0, then the upper half's six
// bytes move down next to the lower half's.
inline __m128i Pack24x4(__m128i x) noexcept {
  const __m128i m = _mm_and_si128(x, _mm_set1_epi32(0x00FFFFFF));
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(m, _mm_set_epi32(0, -1, 0, -1)),
                   _mm_and_si128(_mm_srli_epi64(m, 8), _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u),
                                                                     0x0000FFFF, static_cast<int>(0xFF000000u))));
  return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}
inline void Store24x8(Ipp8u* p, I32x8 v) noexcept {
  const __m128i a = Pack24x4(Low(v)), b = Pack24x4(High(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(b, 4));
}
#endif

inline I32x8 Load32x8(const Ipp8u* p) noexcept {
  I32x8 v;
  std::memcpy(&v, p, 32);
  return v;
}
inline void Store32x8(Ipp8u* p, I32x8 v) noexcept { std::memcpy(p, &v, 32); }

// The lanes' conversion of eight samples.
template <class F>
inline Eight Apply(F f, Eight x) noexcept {
#if defined(__AVX2__)
  return f(x);
#else
  return {f(x.lo), f(x.hi)};
#endif
}

template <int W>
inline I32x8 Load8(const Ipp8u* p) noexcept {
  if constexpr (W == 2)
    return Load16x8(p);
  else if constexpr (W == 3)
    return Load24x8(p);
  else
    return Load32x8(p);
}
template <int W>
inline void Store8(Ipp8u* p, I32x8 v) noexcept {
  if constexpr (W == 2)
    Store16x8(p, v);
  else if constexpr (W == 3)
    Store24x8(p, v);
  else
    Store32x8(p, v);
}

template <int SB, int DB, class Lanes, class One>
inline void Run(const Ipp8u* s, Ipp8u* d, std::size_t n, Lanes lanes, One one) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    Store8<DB>(d + i * DB, Apply(lanes, Load8<SB>(s + i * SB)));
  for (; i < n; ++i)
    PutOne<DB>(d + i * DB, one(GetOne<SB>(s + i * SB)));
}

#define FV_AUDIO_RUN(SB, DB, Form, A, B)                                                                 \
  Run<SB, DB>(s, d, n, [](Lane v) { return Form<A, B, Lane, ULane>(v); },                                \
              [](std::int32_t v) { return Form<A, B, std::int32_t, std::uint32_t>(v); })

void K16to24(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept { FV_AUDIO_RUN(2, 3, WidenExact, 23, 15); }
void K24to32(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept { FV_AUDIO_RUN(3, 4, WidenExact, 31, 23); }
void K24to16(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept { FV_AUDIO_RUN(3, 2, NarrowExact, 23, 15); }
void K32to16(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept { FV_AUDIO_RUN(4, 2, NarrowExact, 31, 15); }
void K32to24(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept { FV_AUDIO_RUN(4, 3, NarrowExact, 31, 23); }
#undef FV_AUDIO_RUN

// ------------------------------------------------------------- 16-bit gain
#if defined(__AVX2__)
inline __m128i Gain4(__m256d g, __m128i v) noexcept {
  __m256d x = _mm256_mul_pd(g, _mm256_cvtepi32_pd(v));
  x = _mm256_and_pd(x, _mm256_cmp_pd(x, x, _CMP_ORD_Q));  // NaN gives 0
  x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  return _mm256_cvtpd_epi32(x);
}
void KGain16(double g, const Ipp16s* s, Ipp16s* d, std::size_t n) noexcept {
  const __m256d gv = _mm256_set1_pd(g);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)));
    const __m128i ra = _mm_packs_epi32(Gain4(gv, _mm256_castsi256_si128(a)), Gain4(gv, _mm256_extracti128_si256(a, 1)));
    const __m128i rb = _mm_packs_epi32(Gain4(gv, _mm256_castsi256_si128(b)), Gain4(gv, _mm256_extracti128_si256(b, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), ra);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), rb);
  }
  GainTail(g, s, d, i, n);
}
#else
inline __m128i Gain2(__m128d g, __m128i v) noexcept {
  __m128d x = _mm_mul_pd(g, _mm_cvtepi32_pd(v));
  x = _mm_and_pd(x, _mm_cmpord_pd(x, x));  // NaN gives 0
  x = _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
  return _mm_cvtpd_epi32(x);
}
inline __m128i Gain4(__m128d g, __m128i v) noexcept {
  return _mm_unpacklo_epi64(Gain2(g, v), Gain2(g, _mm_srli_si128(v, 8)));
}
void KGain16(double g, const Ipp16s* s, Ipp16s* d, std::size_t n) noexcept {
  const __m128d gv = _mm_set1_pd(g);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(Gain4(gv, lo), Gain4(gv, hi)));
  }
  GainTail(g, s, d, i, n);
}
#endif

// ------------------------------------------------- one channel of stereo

// Eight 16-bit lanes: x + a saturated, then - b saturated, then x m
// saturated; a lane with a = b = 0 and m = 1 comes out unchanged.
inline __m128i Stereo8(__m128i x, __m128i a, __m128i b, __m128i m) noexcept {
  x = _mm_subs_epi16(_mm_adds_epi16(x, a), b);
  const __m128i lo = _mm_mullo_epi16(x, m), hi = _mm_mulhi_epi16(x, m);
  return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
}

void KStereo16(const Ipp16s* s, Ipp16s* d, std::size_t rows, int add, int sub, int mul) noexcept {
  const auto A = static_cast<short>(add), Bv = static_cast<short>(sub), M = static_cast<short>(mul);
  std::size_t r = 0;
#if defined(__AVX2__)
  const __m256i a = _mm256_setr_epi16(A, 0, A, 0, A, 0, A, 0, A, 0, A, 0, A, 0, A, 0);
  const __m256i b = _mm256_setr_epi16(Bv, 0, Bv, 0, Bv, 0, Bv, 0, Bv, 0, Bv, 0, Bv, 0, Bv, 0);
  const __m256i m = _mm256_setr_epi16(M, 1, M, 1, M, 1, M, 1, M, 1, M, 1, M, 1, M, 1);
  // The last frame's second sample may lie past the block: it is left to the
  // tail.
  for (; r + 9 <= rows; r += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * r));
    x = _mm256_subs_epi16(_mm256_adds_epi16(x, a), b);
    const __m256i lo = _mm256_mullo_epi16(x, m), hi = _mm256_mulhi_epi16(x, m);
    x = _mm256_packs_epi32(_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * r), x);
  }
#endif
  {
    const __m128i a = _mm_setr_epi16(A, 0, A, 0, A, 0, A, 0), b = _mm_setr_epi16(Bv, 0, Bv, 0, Bv, 0, Bv, 0);
    const __m128i m = _mm_setr_epi16(M, 1, M, 1, M, 1, M, 1);
    for (; r + 5 <= rows; r += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * r), Stereo8(x, a, b, m));
    }
  }
  StereoTail(s, d, r, rows, add, sub, mul);
}

#else  // no SSE2: the one-sample forms

template <int SB, int DB, std::int32_t (*One)(std::int32_t)>
void Plain(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    PutOne<DB>(d + i * DB, One(GetOne<SB>(s + i * SB)));
}
constexpr auto K16to24 = Plain<2, 3, One16To24>;
constexpr auto K24to32 = Plain<3, 4, One24To32>;
constexpr auto K24to16 = Plain<3, 2, One24To16>;
constexpr auto K32to16 = Plain<4, 2, One32To16>;
constexpr auto K32to24 = Plain<4, 3, One32To24>;

void KGain16(double g, const Ipp16s* s, Ipp16s* d, std::size_t n) noexcept { GainTail(g, s, d, 0, n); }

void KStereo16(const Ipp16s* s, Ipp16s* d, std::size_t rows, int add, int sub, int mul) noexcept {
  StereoTail(s, d, 0, rows, add, sub, mul);
}
#endif

constexpr AudioKernelTable kThisLevel = {K16to24, K24to16, K24to32, K32to24, K32to16, KGain16, KStereo16};

}  // namespace
}  // namespace IPPExtraFunctions
