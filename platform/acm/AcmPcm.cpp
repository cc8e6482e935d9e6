// PCM to PCM: sample width and type, channel count and sample rate. Rate
// changes go through our polyphase converter (AcmRate.h) where it takes the
// pair, otherwise through the soxr resampler; the rest is done sample by
// sample.
#include <soxr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/acm/AcmCodec.h"
#include "platform/acm/AcmRate.h"

namespace acm {

namespace {

// Channel mapping: mono is spread to the first two outputs, many to mono is
// the mean, otherwise channels are kept by position (extra outputs silent).
template <class T>
void MapChannels(const T* in, int n, T* out, int m) {
  if (n == m) {
    std::copy(in, in + n, out);
  } else if (n == 1) {
    for (int i = 0; i < m; ++i)
      out[i] = i < 2 ? in[0] : T(0);
  } else if (m == 1) {
    T sum = 0;
    for (int i = 0; i < n; ++i)
      sum += in[i];
    out[0] = sum / n;
  } else {
    for (int i = 0; i < m; ++i)
      out[i] = i < n ? in[i] : T(0);
  }
}

std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// ReadSample and WriteSample with the kind fixed at compile time, so that a
// run of frames converts in a loop the compiler can inline (and vectorise)
// rather than one call and one switch per sample. Same arithmetic, same bits.
template <SampleKind K>
inline double PcmReadAs(const std::uint8_t* p) {
  if constexpr (K == SampleKind::U8) {
    return (static_cast<int>(p[0]) - 128) / 128.0;
  } else if constexpr (K == SampleKind::S16) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v / 32768.0;
  } else if constexpr (K == SampleKind::S24) {
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                             static_cast<std::uint32_t>(p[1]) << 16 |
                                             static_cast<std::uint32_t>(p[2]) << 24);
    return (v >> 8) / 8388608.0;
  } else if constexpr (K == SampleKind::S32) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v / 2147483648.0;
  } else if constexpr (K == SampleKind::F32) {
    float v;
    std::memcpy(&v, p, 4);
    return std::isfinite(v) ? v : 0.0;
  } else {
    double v;
    std::memcpy(&v, p, 8);
    return std::isfinite(v) ? v : 0.0;
  }
}

// Rounds v * 2^(bits-1) to the nearest integer (halves up) within the range:
// floor(v * scale + 0.5) clipped, NaN to the lowest value, written without
// branches or a library floor so that a run of samples vectorises.
template <int Bits>
inline std::int64_t PcmQuantise(double v) {
  constexpr double scale = static_cast<double>(std::int64_t{1} << (Bits - 1));
  double t = v * scale + 0.5;
  t = t > -scale ? t : -scale;           // also NaN
  t = t < scale ? t : scale - 1;         // floor(t) > scale - 1 exactly when t >= scale
  if constexpr (Bits <= 24) {
    const auto i = static_cast<std::int32_t>(t);  // toward zero; one less below zero when t had a fraction
    return i - (t < static_cast<double>(i) ? 1 : 0);
  } else {
    const auto i = static_cast<std::int64_t>(t);
    return i - (t < static_cast<double>(i) ? 1 : 0);
  }
}

// An integer sample as float, for a float destination: the integer's value
// scaled by a power of two rounds to float as the double does (the scaling is
// exact), so this gives the bits of static_cast<float>(PcmReadAs(p)).
template <SampleKind K>
inline float PcmReadAsFloat(const std::uint8_t* p) {
  if constexpr (K == SampleKind::U8) {
    return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128);
  } else if constexpr (K == SampleKind::S16) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) * (1.0f / 32768);
  } else if constexpr (K == SampleKind::S24) {
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                             static_cast<std::uint32_t>(p[1]) << 16 |
                                             static_cast<std::uint32_t>(p[2]) << 24);
    return static_cast<float>(v >> 8) * (1.0f / 8388608);
  } else {
    static_assert(K == SampleKind::S32);
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
  }
}

template <SampleKind K>
inline void PcmWriteAs(std::uint8_t* p, double v) {
  if constexpr (K == SampleKind::U8) {
    p[0] = static_cast<std::uint8_t>(PcmQuantise<8>(v) + 128);
  } else if constexpr (K == SampleKind::S16) {
    const auto x = static_cast<std::int16_t>(PcmQuantise<16>(v));
    std::memcpy(p, &x, 2);
  } else if constexpr (K == SampleKind::S24) {
    const auto x = static_cast<std::uint32_t>(PcmQuantise<24>(v));
    p[0] = static_cast<std::uint8_t>(x);
    p[1] = static_cast<std::uint8_t>(x >> 8);
    p[2] = static_cast<std::uint8_t>(x >> 16);
  } else if constexpr (K == SampleKind::S32) {
    const auto x = static_cast<std::int32_t>(PcmQuantise<32>(v));
    std::memcpy(p, &x, 4);
  } else if constexpr (K == SampleKind::F32) {
    const auto x = static_cast<float>(v);
    std::memcpy(p, &x, 4);
  } else {
    std::memcpy(p, &v, 8);
  }
}

constexpr std::uint16_t PcmBytesOf(SampleKind k) {
  switch (k) {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    case SampleKind::S32:
    case SampleKind::F32: return 4;
    case SampleKind::F64: return 8;
  }
  return 0;
}

// Integer samples as the integers they hold (U8 centred on 0) and their
// bits; narrowing one rounds to the nearest step, halves up, and clips, as
// PcmQuantise does on the value (the scaled value is a whole number of
// destination steps plus a fraction that is a multiple of 2^-shift, so the
// integer arithmetic is exact).
template <SampleKind K>
constexpr int PcmIntBits() {
  return K == SampleKind::U8 ? 8 : K == SampleKind::S16 ? 16 : K == SampleKind::S24 ? 24 : 32;
}

template <SampleKind K>
inline std::int32_t PcmReadInt(const std::uint8_t* p) {
  if constexpr (K == SampleKind::U8) {
    return static_cast<int>(p[0]) - 128;
  } else if constexpr (K == SampleKind::S16) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (K == SampleKind::S24) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 24) >>
           8;
  } else {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <SampleKind K>
inline void PcmWriteInt(std::uint8_t* p, std::int32_t v) {
  if constexpr (K == SampleKind::U8) {
    p[0] = static_cast<std::uint8_t>(v + 128);
  } else if constexpr (K == SampleKind::S16) {
    const auto x = static_cast<std::int16_t>(v);
    std::memcpy(p, &x, 2);
  } else if constexpr (K == SampleKind::S24) {
    const auto x = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(x);
    p[1] = static_cast<std::uint8_t>(x >> 8);
    p[2] = static_cast<std::uint8_t>(x >> 16);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// A sample of SB bits (the value v / 2^(SB-1)) as one of DB bits.
// T holds the sample and its widened value (32 bits do below 31 bits).
template <int SB, int DB, class T = std::int64_t>
inline T PcmRescaleBits(T v) {
  using U = std::make_unsigned_t<T>;
  if constexpr (DB >= SB) {
    return static_cast<T>(static_cast<U>(v) << (DB - SB));
  } else {
    constexpr int shift = SB - DB;
    constexpr T top = static_cast<T>((std::int64_t{1} << (DB - 1)) - 1);
    const T r = static_cast<T>(v + (T{1} << (shift - 1))) >> shift;
    return r > top ? top : r;
  }
}

template <SampleKind S, SampleKind D>
inline std::int32_t PcmRescaleInt(std::int32_t v) {
  return static_cast<std::int32_t>(PcmRescaleBits<PcmIntBits<S>(), PcmIntBits<D>(), std::int64_t>(v));
}

#if defined(__SSE2__)
// 32-bit float to 16-bit, eight at a time: non-finite samples are 0, then
// floor(v * 32768 + 0.5) clipped, the bits of PcmWriteAs<S16>(PcmReadAs<F32>())
// without the double: v * 32768 is exact in float, and after the clip its
// integer part r (truncated) and fraction f = x - r are exact too, so
// floor(x + 0.5) is r + 1 when f >= 0.5 and r - 1 when f < -0.5, whatever
// the rounding mode. Returns the samples done.
inline std::size_t PcmFloatToS16Sse2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m128 zero = _mm_setzero_ps(), scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f),
               hi = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f), minusHalf = _mm_set1_ps(-0.5f);
  const auto four = [&](const std::uint8_t* p) {
    __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    x = _mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), zero));  // inf - inf and NaN - NaN are NaN: those become 0
    x = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), lo), hi);
    const __m128i r = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(r));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(f, half));         // -1 where f >= 0.5
    const __m128i down = _mm_castps_si128(_mm_cmplt_ps(f, minusHalf));  // -1 where f < -0.5
    return _mm_add_epi32(_mm_sub_epi32(r, up), down);
  };
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = four(in + i * 4), b = four(in + i * 4 + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2), _mm_packs_epi32(a, b));
  }
  return i;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FV_ACM_PCM_AVX2 1
#include <immintrin.h>

bool PcmHaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// Eight floats to 32-bit integers as PcmFloatToS16Sse2 rounds them, in fewer
// steps: x = v * 32768 clipped above (a value at or past 2^31 would convert
// to the integer indefinite, the most negative one; below, the indefinite
// saturates to -32768 when packed, as it should), rounded to the nearest
// integer n with ties to even by the explicit rounding (whatever the
// rounding mode), then n + 1 where x - n is exactly 0.5 (x - n is exact),
// which is floor(x + 0.5).
__attribute__((target("avx2"))) inline __m256i PcmFloatToIntAvx2(const std::uint8_t* p) {
  const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(32768.0f), hi = _mm256_set1_ps(32767.0f),
               half = _mm256_set1_ps(0.5f);
  __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
  x = _mm256_and_ps(x, _mm256_cmp_ps(_mm256_sub_ps(x, x), zero, _CMP_EQ_OQ));  // non-finite to 0
  x = _mm256_min_ps(_mm256_mul_ps(x, scale), hi);
  const __m256 n = _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256i tie = _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(x, n), half, _CMP_EQ_OQ));
  return _mm256_sub_epi32(_mm256_cvttps_epi32(n), tie);
}

// PcmFloatToS16Sse2 sixteen at a time.
__attribute__((target("avx2"))) std::size_t PcmFloatToS16Avx2(const std::uint8_t* in, std::uint8_t* out,
                                                              std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i packed = _mm256_packs_epi32(PcmFloatToIntAvx2(in + i * 4), PcmFloatToIntAvx2(in + i * 4 + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 2), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

bool PcmHaveAvx2Fma() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

// PcmFloatToS16Avx2 in groups of 64 samples with the rounding mode set to
// downward by the caller (PcmFloatToS16Run): the fused multiply-add gives
// v * 32768 + 0.5 rounded once, down (v * 32768 is exact, so the floor of
// that is the floor of the exact sum), the conversion rounds down again,
// and the pack saturates what lies beyond 16 bits: three operations per
// eight samples. What this gets wrong (NaN and infinities, which should be
// 0, and values of 2^31 and more in size) all converts to the integer
// indefinite, INT_MIN, the lowest integer: a group whose lanes' minimum is
// INT_MIN is done again by PcmFloatToS16Avx2, which does not depend on the
// rounding mode.
__attribute__((target("avx2,fma"), noinline)) std::size_t PcmFloatToS16Avx2Down(const std::uint8_t* in,
                                                                                std::uint8_t* out,
                                                                                std::size_t count) {
  const __m256 scale = _mm256_set1_ps(32768.0f), half = _mm256_set1_ps(0.5f);
  const __m256i indefinite = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m256i low = _mm256_set1_epi32(0);
    for (std::size_t k = i; k < i + 64; k += 16) {
      const auto* p = reinterpret_cast<const float*>(in + k * 4);
      const __m256i a = _mm256_cvtps_epi32(_mm256_fmadd_ps(_mm256_loadu_ps(p), scale, half));
      const __m256i b = _mm256_cvtps_epi32(_mm256_fmadd_ps(_mm256_loadu_ps(p + 8), scale, half));
      low = _mm256_min_epi32(low, _mm256_min_epi32(a, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 2),
                          _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    const __m256i bad = _mm256_cmpeq_epi32(low, indefinite);
    if (!_mm256_testz_si256(bad, bad))
      PcmFloatToS16Avx2(in + i * 4, out + i * 2, 64);
  }
  return i;
}

// GCC 12's AVX-512 intrinsics start from deliberately undefined vectors,
// which its flow analysis reports as (maybe) uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

bool PcmHaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512bw");
  return have;
}

// Sixteen floats to 32-bit integers, floor(v * 32768 + 0.5) with non-finite
// samples 0 and at most 32767: v * 32768 is exact, so the fused multiply-add
// rounds once, downward, and floor of that is floor(v * 32768 + 0.5) (every
// integer in range is a float, and rounding down never passes one). Both
// roundings are given in the instructions, so the rounding mode does not
// matter. Below the range the conversion gives the integer indefinite, which
// saturates to -32768.
__attribute__((target("avx512f,avx512dq,avx512bw"))) inline __m512i PcmFloatToIntAvx512(__m512 x) {
  const __m512 scale = _mm512_set1_ps(32768.0f), half = _mm512_set1_ps(0.5f), hi = _mm512_set1_ps(32767.0f);
  // Classes: 0x01 quiet NaN, 0x08 +inf, 0x10 -inf, 0x80 signalling NaN.
  const auto finite = static_cast<__mmask16>(~_mm512_fpclass_ps_mask(x, 0x99));
  __m512 t = _mm512_maskz_fmadd_round_ps(finite, x, scale, half, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  t = _mm512_min_ps(t, hi);
  return _mm512_cvt_roundps_epi32(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Up to sixteen samples under a mask (the lanes past them neither read nor
// written).
__attribute__((target("avx512f,avx512dq,avx512bw"))) inline void PcmFloatToS16Avx512Part(const std::uint8_t* in,
                                                                                         std::uint8_t* out,
                                                                                         std::size_t n) {
  const auto lanes = static_cast<__mmask16>((1u << n) - 1);
  const __m512i r = PcmFloatToIntAvx512(_mm512_maskz_loadu_ps(lanes, in));
  _mm512_mask_cvtsepi32_storeu_epi16(out, lanes, r);
}

// PcmFloatToS16Sse2 thirty-two at a time, the whole run: loads that cross a
// cache line take about twice as long, so the samples before the first
// 64-byte boundary of the source go first under a mask, and so does the
// tail.
__attribute__((target("avx512f,avx512dq,avx512bw"))) void PcmFloatToS16Avx512(const std::uint8_t* in,
                                                                              std::uint8_t* out,
                                                                              std::size_t count) {
  std::size_t i = 0;
  const auto address = reinterpret_cast<std::uintptr_t>(in);
  if (address % 4 == 0) {
    i = std::min(count, (64 - address % 64) % 64 / 4);
    if (i)
      PcmFloatToS16Avx512Part(in, out, i);
  }
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  for (; i + 32 <= count; i += 32) {
    const __m512i packed =
        _mm512_packs_epi32(PcmFloatToIntAvx512(_mm512_loadu_ps(reinterpret_cast<const float*>(in + i * 4))),
                           PcmFloatToIntAvx512(_mm512_loadu_ps(reinterpret_cast<const float*>(in + i * 4 + 64))));
    _mm512_storeu_si512(out + i * 2, _mm512_permutexvar_epi64(order, packed));
  }
  for (; i < count; i += 16)
    PcmFloatToS16Avx512Part(in + i * 4, out + i * 2, std::min<std::size_t>(count - i, 16));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// 16-bit to float, sixteen at a time: the integer scaled by 2^-15 (exact).
__attribute__((target("avx2"))) std::size_t PcmS16ToFloatAvx2(const std::uint8_t* in, std::uint8_t* out,
                                                              std::size_t count) {
  const __m256 scale = _mm256_set1_ps(1.0f / 32768);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 2));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 2 + 16));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + i * 4),
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a)), scale));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + i * 4 + 32),
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b)), scale));
  }
  return i;
}

// Packed 24-bit to 16-bit, sixteen at a time: the upper two bytes of each
// sample plus one when its low byte is at least 128, saturating (as the
// scalar loop). Reads up to 4 bytes past the last sample it converts, so
// it stops 2 samples short of the end. Returns the samples done.
__attribute__((target("avx2"))) std::size_t PcmS24ToS16Avx2(const std::uint8_t* in, std::uint8_t* out,
                                                            std::size_t count) {
  const __m256i pickHigh = _mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i pickLow = _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 18 <= count; i += 16) {
    const std::uint8_t* p = in + i * 3;
    // Lane 0: samples 0-3 and 4-7, lane 1: samples 8-11 and 12-15.
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p));
    const __m256i b =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 36), reinterpret_cast<const __m128i*>(p + 12));
    const __m256i high = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, pickHigh), _mm256_shuffle_epi8(b, pickHigh));
    const __m256i low = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, pickLow), _mm256_shuffle_epi8(b, pickLow));
    const __m256i r = _mm256_adds_epi16(high, _mm256_srli_epi16(low, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 2), r);
  }
  return i;
}
#endif

// A packed run of 32-bit floats to 16-bit, the widest vector code first (no
// wider than `widest`: 0 none, 1 SSE2, 2 AVX2, 3 AVX-512), the rest sample
// by sample; every set gives the same bits. Returns the widest set used.
int PcmFloatToS16Run(const std::uint8_t* in, std::uint8_t* out, std::size_t count, int widest) {
  std::size_t i = 0;
  int used = 0;
#ifdef FV_ACM_PCM_AVX2
  if (widest >= 3 && PcmHaveAvx512()) {
    PcmFloatToS16Avx512(in, out, count);
    return 3;
  }
  if (widest >= 2 && PcmHaveAvx2Fma()) {
    // Groups of 64 rounding downward, then the rest sixteen at a time; the
    // caller's rounding mode is put back before anything else runs.
    // (Starting the groups at the source's 32-byte boundary made no
    // difference: loads across cache lines cost nothing measurable here.)
    if (count >= 64) {
      const unsigned csr = _mm_getcsr();
      _mm_setcsr((csr & ~_MM_ROUND_MASK) | _MM_ROUND_DOWN);
      i = PcmFloatToS16Avx2Down(in, out, count);
      _mm_setcsr(csr);
    }
    i += PcmFloatToS16Avx2(in + i * 4, out + i * 2, count - i);
    used = 2;
  } else if (widest >= 2 && PcmHaveAvx2()) {
    i = PcmFloatToS16Avx2(in, out, count);
    used = 2;
  }
#endif
#if defined(__SSE2__)
  if (widest >= 1) {
    i += PcmFloatToS16Sse2(in + i * 4, out + i * 2, count - i);
    used = std::max(used, 1);
  }
#endif
  for (; i < count; ++i)
    PcmWriteAs<SampleKind::S16>(out + i * 2, PcmReadAs<SampleKind::F32>(in + i * 4));
  return used;
}

// Converts `frames` frames at the same rate: width and kind, then the
// channels as MapChannels maps them. inStep and outStep are the frames'
// block alignments.
using PcmRun = void (*)(const std::uint8_t* in, std::size_t inStep, int n, std::uint8_t* out, std::size_t outStep,
                        int m, std::size_t frames);

template <SampleKind S, SampleKind D>
void PcmConvertRun(const std::uint8_t* in, std::size_t inStep, int n, std::uint8_t* out, std::size_t outStep, int m,
                   std::size_t frames) {
  constexpr std::size_t sb = PcmBytesOf(S), db = PcmBytesOf(D);
  constexpr bool intS = S != SampleKind::F32 && S != SampleKind::F64;
  constexpr bool intD = D != SampleKind::F32 && D != SampleKind::F64;
  if (n == m) {
    if (inStep == sb * static_cast<std::size_t>(n) && outStep == db * static_cast<std::size_t>(m)) {
      // Packed frames: one run of samples.
      const std::size_t count = frames * static_cast<std::size_t>(n);
      if constexpr (S == SampleKind::S24 && D == SampleKind::S16) {
        // (v + 128) >> 8 clipped: the upper two bytes, one more when the low
        // byte is at least 128, saturating.
        std::size_t i = 0;
#ifdef FV_ACM_PCM_AVX2
        if (PcmHaveAvx2())
          i = PcmS24ToS16Avx2(in, out, count);
#endif
        for (; i < count; ++i) {
          const std::uint8_t* p = in + i * 3;
          const int r = static_cast<std::int16_t>(p[1] | p[2] << 8) + (p[0] >> 7);
          const auto x = static_cast<std::int16_t>(r > 32767 ? 32767 : r);
          std::memcpy(out + i * 2, &x, 2);
        }
      } else if constexpr (intS && intD) {
        for (std::size_t i = 0; i < count; ++i)
          PcmWriteInt<D>(out + i * db, PcmRescaleInt<S, D>(PcmReadInt<S>(in + i * sb)));
      } else if constexpr (D == SampleKind::F32 && intS) {
        std::size_t i = 0;
#ifdef FV_ACM_PCM_AVX2
        if constexpr (S == SampleKind::S16)
          if (PcmHaveAvx2())
            i = PcmS16ToFloatAvx2(in, out, count);
#endif
        for (; i < count; ++i) {
          const float v = PcmReadAsFloat<S>(in + i * sb);
          std::memcpy(out + i * db, &v, 4);
        }
      } else {
        if constexpr (S == SampleKind::F32 && D == SampleKind::S16) {
          PcmFloatToS16Run(in, out, count, 3);
        } else {
          for (std::size_t i = 0; i < count; ++i)
            PcmWriteAs<D>(out + i * db, PcmReadAs<S>(in + i * sb));
        }
      }
      return;
    }
    for (std::size_t f = 0; f < frames; ++f)
      for (int c = 0; c < n; ++c)
        PcmWriteAs<D>(out + f * outStep + c * db, PcmReadAs<S>(in + f * inStep + c * sb));
    return;
  }
  if constexpr (intS && intD) {
    if (n == 2 && m == 1) {
      // The mean, (a + b) / 2^bits, is a sample of one bit more.
      std::size_t f = 0;
#if defined(__SSE2__)
      if constexpr (S == SampleKind::S16 && D == SampleKind::S16) {
        if (inStep == 4 && outStep == 2) {
          // (a + b + 1) >> 1, eight frames at a time.
          const __m128i ones = _mm_set1_epi16(1), one = _mm_set1_epi32(1);
          for (; f + 8 <= frames; f += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 4 + 16));
            const __m128i sa = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, ones), one), 1);
            const __m128i sb2 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b, ones), one), 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f * 2), _mm_packs_epi32(sa, sb2));
          }
        }
      }
#endif
      for (; f < frames; ++f) {
        const std::uint8_t* p = in + f * inStep;
        using Sum = std::conditional_t<(PcmIntBits<S>() < 30 && PcmIntBits<D>() < 30), std::int32_t, std::int64_t>;
        const Sum sum = Sum{PcmReadInt<S>(p)} + PcmReadInt<S>(p + sb);
        PcmWriteInt<D>(out + f * outStep,
                       static_cast<std::int32_t>(PcmRescaleBits<PcmIntBits<S>() + 1, PcmIntBits<D>(), Sum>(sum)));
      }
      return;
    }
    if (n == 1 && m == 2) {
      std::size_t f = 0;
#if defined(__SSE2__)
      if constexpr (S == SampleKind::S16 && D == SampleKind::S16) {
        if (inStep == 2 && outStep == 4) {
          // Each sample twice, eight frames at a time.
          for (; f + 8 <= frames; f += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f * 4), _mm_unpacklo_epi16(x, x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f * 4 + 16), _mm_unpackhi_epi16(x, x));
          }
        }
      }
#endif
      for (; f < frames; ++f) {
        const std::int32_t v = PcmRescaleInt<S, D>(PcmReadInt<S>(in + f * inStep));
        PcmWriteInt<D>(out + f * outStep, v);
        PcmWriteInt<D>(out + f * outStep + db, v);
      }
      return;
    }
  }
  if (n == 2 && m == 1) {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* p = in + f * inStep;
      PcmWriteAs<D>(out + f * outStep, (PcmReadAs<S>(p) + PcmReadAs<S>(p + sb)) / 2);
    }
    return;
  }
  if (n == 1 && m == 2) {
    for (std::size_t f = 0; f < frames; ++f) {
      const double v = PcmReadAs<S>(in + f * inStep);
      PcmWriteAs<D>(out + f * outStep, v);
      PcmWriteAs<D>(out + f * outStep + db, v);
    }
    return;
  }
  if (m == 1) {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* p = in + f * inStep;
      double sum = 0;
      for (int c = 0; c < n; ++c)
        sum += PcmReadAs<S>(p + c * sb);
      PcmWriteAs<D>(out + f * outStep, sum / n);
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* p = in + f * inStep;
    std::uint8_t* q = out + f * outStep;
    if (n == 1) {
      const double v = PcmReadAs<S>(p);
      for (int c = 0; c < m; ++c)
        PcmWriteAs<D>(q + c * db, c < 2 ? v : 0.0);
    } else {
      for (int c = 0; c < m; ++c)
        PcmWriteAs<D>(q + c * db, c < n ? PcmReadAs<S>(p + c * sb) : 0.0);
    }
  }
}

template <SampleKind S>
PcmRun PcmRunTo(SampleKind d) {
  switch (d) {
    case SampleKind::U8: return &PcmConvertRun<S, SampleKind::U8>;
    case SampleKind::S16: return &PcmConvertRun<S, SampleKind::S16>;
    case SampleKind::S24: return &PcmConvertRun<S, SampleKind::S24>;
    case SampleKind::S32: return &PcmConvertRun<S, SampleKind::S32>;
    case SampleKind::F32: return &PcmConvertRun<S, SampleKind::F32>;
    case SampleKind::F64: return &PcmConvertRun<S, SampleKind::F64>;
  }
  return nullptr;
}

PcmRun PcmRunFor(SampleKind s, SampleKind d) {
  switch (s) {
    case SampleKind::U8: return PcmRunTo<SampleKind::U8>(d);
    case SampleKind::S16: return PcmRunTo<SampleKind::S16>(d);
    case SampleKind::S24: return PcmRunTo<SampleKind::S24>(d);
    case SampleKind::S32: return PcmRunTo<SampleKind::S32>(d);
    case SampleKind::F32: return PcmRunTo<SampleKind::F32>(d);
    case SampleKind::F64: return PcmRunTo<SampleKind::F64>(d);
  }
  return nullptr;
}

class PcmConverter : public Converter {
public:
  PcmConverter(const Format& s, const Format& d) : s_(s), d_(d) {
    ratio_ = static_cast<double>(d.rate) / s.rate;
    same_ = s.sample == d.sample && s.channels == d.channels;
  }
  ~PcmConverter() override {
    if (soxr_)
      soxr_delete(soxr_);
  }
  bool Init() {
    if (s_.rate == d_.rate)
      return true;
    if (auto f = RateFilterFor(s_.rate, d_.rate)) {
      rate_ = std::make_unique<RateStream>(std::move(f), d_.channels);
      return true;
    }
    soxr_error_t err = nullptr;
    // 16-bit or float samples that keep their kind and channels go through
    // the resampler as they are, without a float copy on either side; no
    // dither, so the result is the same from run to run.
    const std::uint16_t sb = SampleBytes(s_.sample);
    direct_ = same_ && (s_.sample == SampleKind::S16 || s_.sample == SampleKind::F32) &&
              s_.blockAlign == s_.channels * sb && d_.blockAlign == d_.channels * sb;
    const soxr_datatype_t type = !direct_ || s_.sample == SampleKind::F32 ? SOXR_FLOAT32_I : SOXR_INT16_I;
    soxr_io_spec_t io = soxr_io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(s_.rate, d_.rate, d_.channels, &err, &io, &q, nullptr);
    return soxr_ && !err;
  }
  void Start() override {
    if (soxr_)
      soxr_clear(soxr_);
    if (rate_)
      rate_->Reset();
    inFrames_ = outFrames_ = 0;
    flushing_ = false;
  }
  std::uint32_t DestBytesFor(std::uint32_t srcBytes) const override {
    std::uint64_t frames = srcBytes / s_.blockAlign;
    if (!soxr_ && !rate_)
      return Clamp32(frames * d_.blockAlign);
    // Output so far never exceeds the input so far at the new rate.
    double total = std::ceil(static_cast<double>(inFrames_ + frames) * ratio_) + 16;
    double owed = std::max(0.0, total - static_cast<double>(outFrames_));
    return Clamp32(static_cast<std::uint64_t>(owed) * d_.blockAlign);
  }
  std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const override {
    std::uint64_t frames = dstBytes / d_.blockAlign;
    if (soxr_ || rate_)
      frames = static_cast<std::uint64_t>(std::floor(static_cast<double>(frames) / ratio_));
    return Clamp32(frames * s_.blockAlign);
  }
  MMRESULT Convert(ConvertCall& call) override {
    std::uint32_t frames = call.srcLen / s_.blockAlign;
    if ((rate_ || soxr_) && frames > 0 && call.dstLen < d_.blockAlign)
      return MMSYSERR_INVALPARAM;  // no room for one frame: the call could take nothing
    if (rate_)
      return ResampleOwn(call, frames);
    if (!soxr_) {
      frames = std::min(frames, call.dstLen / d_.blockAlign);
      if (same_) {
        if (frames)
          std::memcpy(call.dst, call.src, static_cast<std::size_t>(frames) * s_.blockAlign);
      } else {
        PcmRunFor(s_.sample, d_.sample)(call.src, s_.blockAlign, s_.channels, call.dst, d_.blockAlign, d_.channels,
                                        frames);
      }
      call.srcUsed = frames * s_.blockAlign;
      call.dstUsed = frames * d_.blockAlign;
      if (frames == 0 && call.srcLen >= s_.blockAlign)
        return MMSYSERR_INVALPARAM;
      return MMSYSERR_NOERROR;
    }
    return Resample(call, frames);
  }

private:
  // Through our converter: the source frames in (as many as the destination's
  // room asks for, at most, as soxr takes them), mapped to the destination's
  // channels as floats; out what is ready, in the destination's kind.
  MMRESULT ResampleOwn(ConvertCall& call, std::uint32_t frames) {
    const int m = d_.channels;
    if (flushing_ && frames > 0)
      Start();  // new data after the end: a new stream
    const std::size_t outCap = call.dstLen / d_.blockAlign;
    const std::uint64_t L = static_cast<std::uint64_t>(d_.rate), M = static_cast<std::uint64_t>(s_.rate);
    const auto take =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, (static_cast<std::uint64_t>(outCap) * M + L - 1) / L));
    if (take > 0) {
      rate_->Reserve(take);
      TakeInput(call.src, take);
      rate_->Commit(take);
    }
    if (call.end && take == frames) {
      flushing_ = true;
      rate_->Finish();
    }
    const std::size_t ready = std::min(rate_->Ready(), outCap);
    std::size_t odone = 0;
    if (ready > 0) {
      if (d_.sample == SampleKind::F32 && d_.blockAlign == m * 4 &&
          reinterpret_cast<std::uintptr_t>(call.dst) % alignof(float) == 0) {
        // Float frames as the converter makes them: straight into the destination.
        odone = rate_->Produce(reinterpret_cast<float*>(call.dst), ready);
      } else {
        out_.resize(ready * static_cast<std::size_t>(m));
        odone = rate_->Produce(out_.data(), ready);
        WriteOutput(call.dst, odone);
      }
    }
    return Done(call, take, odone);
  }

  void TakeInput(const std::uint8_t* src, std::uint32_t frames) {
    const int m = d_.channels;
    const std::size_t step = s_.blockAlign;
    const std::uint16_t sb = SampleBytes(s_.sample);
    if (same_ && s_.sample == SampleKind::S16) {
#if defined(__SSE2__)
      if (m == 2 && step == 4) {
        // The converter holds stereo interleaved: the samples in their order,
        // eight at a time widened, then scaled exactly (the bits of the loop
        // below).
        float* q = rate_->Input(0);
        const __m128 scale = _mm_set1_ps(1.0f / 32768);
        const std::size_t count = static_cast<std::size_t>(frames) * 2;
        std::size_t k = 0;
        for (; k + 8 <= count; k += 8) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k * 2));
          const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
          _mm_storeu_ps(q + k, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
          _mm_storeu_ps(q + k + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
        }
        for (; k < count; ++k) {
          std::int16_t v;
          std::memcpy(&v, src + k * 2, 2);
          q[k] = static_cast<float>(v) * (1.0f / 32768);
        }
        return;
      }
#endif
      const std::size_t stride = rate_->Stride();
      for (int c = 0; c < m; ++c) {
        float* q = rate_->Input(c);
        const std::uint8_t* p = src + c * 2;
        for (std::uint32_t f = 0; f < frames; ++f) {
          std::int16_t v;
          std::memcpy(&v, p + f * step, 2);
          q[f * stride] = static_cast<float>(v) * (1.0f / 32768);
        }
      }
      return;
    }
    if (same_ && s_.sample == SampleKind::F32) {
#if defined(__SSE2__)
      if (m == 2 && step == 8) {
        // The converter holds stereo interleaved: the samples in their order,
        // those that are not finite as 0 (x - x is 0 only for the others).
        float* q = rate_->Input(0);
        const __m128 zero = _mm_setzero_ps();
        const std::size_t count = static_cast<std::size_t>(frames) * 2;
        std::size_t k = 0;
        for (; k + 8 <= count; k += 8) {
          __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(src + k * 4));
          __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(src + k * 4 + 16));
          a = _mm_and_ps(a, _mm_cmpeq_ps(_mm_sub_ps(a, a), zero));
          b = _mm_and_ps(b, _mm_cmpeq_ps(_mm_sub_ps(b, b), zero));
          _mm_storeu_ps(q + k, a);
          _mm_storeu_ps(q + k + 4, b);
        }
        for (; k < count; ++k) {
          float v;
          std::memcpy(&v, src + k * 4, 4);
          q[k] = std::isfinite(v) ? v : 0.0f;
        }
        return;
      }
#endif
      const std::size_t stride = rate_->Stride();
      for (int c = 0; c < m; ++c) {
        float* q = rate_->Input(c);
        const std::uint8_t* p = src + c * 4;
        for (std::uint32_t f = 0; f < frames; ++f) {
          float v;
          std::memcpy(&v, p + f * step, 4);
          q[f * stride] = std::isfinite(v) ? v : 0.0f;
        }
      }
      return;
    }
    float* q[kMaxChannels];
    for (int c = 0; c < m; ++c)
      q[c] = rate_->Input(c);
    const std::size_t stride = rate_->Stride();
    double a[kMaxChannels], mapped[kMaxChannels];
    for (std::uint32_t f = 0; f < frames; ++f) {
      const std::uint8_t* p = src + static_cast<std::size_t>(f) * step;
      for (int c = 0; c < s_.channels; ++c)
        a[c] = ReadSample(s_.sample, p + c * sb);
      MapChannels(a, s_.channels, mapped, m);
      for (int c = 0; c < m; ++c)
        q[c][f * stride] = static_cast<float>(mapped[c]);
    }
  }

  void WriteOutput(std::uint8_t* dst, std::size_t frames) {
    const int m = d_.channels;
    const std::size_t count = frames * static_cast<std::size_t>(m);
    const std::uint16_t db = SampleBytes(d_.sample);
    if (d_.blockAlign == m * db) {
      if (d_.sample == SampleKind::F32) {
        std::memcpy(dst, out_.data(), count * 4);
        return;
      }
      if (d_.sample == SampleKind::S16) {
        // In the vector set the converter's kernels are held to (same bits in each).
        const fvcpu::Level level = RateKernels().Active();
        const int widest = level == fvcpu::Level::Avx512 ? 3 : level == fvcpu::Level::Avx2 ? 2 : 1;
        PcmFloatToS16Run(reinterpret_cast<const std::uint8_t*>(out_.data()), dst, count, widest);
        return;
      }
    }
    for (std::size_t f = 0; f < frames; ++f) {
      std::uint8_t* q = dst + f * d_.blockAlign;
      for (int c = 0; c < m; ++c)
        WriteSample(d_.sample, q + c * db, out_[f * m + c]);
    }
  }

  MMRESULT Resample(ConvertCall& call, std::uint32_t frames) {
    const int m = d_.channels;
    const std::uint16_t sb = SampleBytes(s_.sample), db = SampleBytes(d_.sample);
    if (flushing_ && frames > 0)
      Start();  // new data after the end: a new stream
    std::size_t outCap = call.dstLen / d_.blockAlign;
    std::size_t idone = 0, odone = 0;
    if (direct_) {
      if (frames > 0 && soxr_process(soxr_, call.src, frames, &idone, call.dst, outCap, &odone))
        return MMSYSERR_ERROR;
      if (call.end && idone == frames && odone < outCap) {
        flushing_ = true;
        std::size_t more = 0, none = 0;
        if (soxr_process(soxr_, nullptr, 0, &none, call.dst + odone * d_.blockAlign, outCap - odone, &more))
          return MMSYSERR_ERROR;
        odone += more;
      }
      return Done(call, idone, odone);
    }
    if (frames > 0) {
      in_.resize(static_cast<std::size_t>(frames) * m);
      double a[kMaxChannels];
      float b[kMaxChannels];
      for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = call.src + static_cast<std::size_t>(f) * s_.blockAlign;
        for (int c = 0; c < s_.channels; ++c)
          a[c] = ReadSample(s_.sample, p + c * sb);
        double mapped[kMaxChannels];
        MapChannels(a, s_.channels, mapped, m);
        for (int c = 0; c < m; ++c)
          b[c] = static_cast<float>(mapped[c]);
        std::copy(b, b + m, in_.begin() + static_cast<std::ptrdiff_t>(f) * m);
      }
      out_.resize(std::max<std::size_t>(outCap, 1) * m);
      if (soxr_process(soxr_, in_.data(), frames, &idone, out_.data(), outCap, &odone))
        return MMSYSERR_ERROR;
    }
    if (call.end && idone == frames && odone < outCap) {
      flushing_ = true;
      out_.resize(std::max<std::size_t>(outCap, 1) * m);
      std::size_t more = 0, none = 0;
      if (soxr_process(soxr_, nullptr, 0, &none, out_.data() + odone * m, outCap - odone, &more))
        return MMSYSERR_ERROR;
      odone += more;
    }
    for (std::size_t f = 0; f < odone; ++f) {
      std::uint8_t* q = call.dst + f * d_.blockAlign;
      for (int c = 0; c < m; ++c)
        WriteSample(d_.sample, q + c * db, out_[f * m + c]);
    }
    return Done(call, idone, odone);
  }

  MMRESULT Done(ConvertCall& call, std::size_t idone, std::size_t odone) {
    inFrames_ += idone;
    outFrames_ += odone;
    call.srcUsed = static_cast<std::uint32_t>(idone) * s_.blockAlign;
    call.dstUsed = static_cast<std::uint32_t>(odone) * d_.blockAlign;
    return MMSYSERR_NOERROR;
  }

  const Format s_, d_;
  double ratio_ = 1;
  bool same_ = false;
  bool direct_ = false;  // the resampler reads and writes the caller's bytes
  soxr_t soxr_ = nullptr;
  std::unique_ptr<RateStream> rate_;  // our converter, when it takes the pair
  bool flushing_ = false;
  std::uint64_t inFrames_ = 0, outFrames_ = 0;
  std::vector<float> in_, out_;
};

}  // namespace

int FloatToS16(const std::uint8_t* in, std::uint8_t* out, std::size_t count, int widest) {
  return PcmFloatToS16Run(in, out, count, widest);
}

std::unique_ptr<Converter> CreatePcmConverter(const Format& src, const Format& dst) {
  auto c = std::make_unique<PcmConverter>(src, dst);
  if (!c->Init())
    return nullptr;
  return c;
}

}  // namespace acm
