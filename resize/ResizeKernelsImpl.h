// Kernel bodies of the resize engine. This file is compiled once per instruction
// set (ResizeKernels_base.cpp, ResizeKernels_avx2.cpp, ResizeKernels_avx512.cpp)
// inside the namespace named by FV_RESIZE_ISA; ResizeKernels.cpp picks one set at
// run time. Every set rounds to the same values, so the pixels do not depend on
// the machine.
//
// Precision: the values that the engine defines in extended precision and then
// rounds (single-precision filtered rows, super-sampling sums) are evaluated in
// double precision, where every product of a sample and a weight is exact; the
// final conversion of a super-sampled sum to an integer, where ties are common,
// falls back to extended precision whenever the double result lies near an
// integer.
#ifndef FV_RESIZE_ISA
#error "define FV_RESIZE_ISA before including ResizeKernelsImpl.h"
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppDefs.h"
#include "resize/ResizeKernelTable.h"

namespace resize_detail {
void CountFilteredRow();
bool RowCountingOn();
}  // namespace resize_detail

namespace FV_RESIZE_ISA {

using std::ptrdiff_t;

// True when a double lies so close to the midpoint between two floats that its
// rounding to single precision could differ from that of the extended-precision
// value it approximates; such values are recomputed in extended precision.
inline bool nearFloatTie(double d) {
  const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu;
  return low - (0x10000000u - 65536u) <= 131072u;
}

// A double-precision sum is within 2^-49 of the magnitude m of its terms of the
// extended-precision one; it decides the single-precision rounding when it is
// not near a tie (nearFloatTie allows 2^16 units of the last place) and not
// much smaller than its terms.
inline bool needsExact(double v, double m) { return nearFloatTie(v) || std::fabs(v) * 256.0 < m; }

// True when v is so close to a whole number that truncating it could differ
// from truncating the extended-precision value (values below zero clamp to 0).
inline bool nearWhole(double v) { return std::fabs(v - std::nearbyint(v)) < 1e-7; }

// trunc(v) clamped to 0 ... maxv, for |v| < 2^31; flags values near a whole number.
template <class T>
inline T truncClamp(double v, unsigned& bad) {
  constexpr std::int32_t maxv = sizeof(T) == 1 ? 255 : 65535;
  const std::int32_t iv = static_cast<std::int32_t>(v);
  const double fr = v - static_cast<double>(iv);
  bad |= static_cast<unsigned>(v > -1e-7) & (static_cast<unsigned>(fr < 1e-7) | static_cast<unsigned>(fr > 0.9999999));
  return static_cast<T>(std::min(std::max(iv, 0), maxv));
}

inline long double newtonL(long double p0, long double p1, long double p2, long double p3, long double d,
                           long double e, long double f) {
  const long double d1 = p1 - p0;
  const long double d2 = p2 - p1 - d1;
  const long double d3 = p3 - 2.0L * p2 + p1 - d2;
  return ((p0 + f * d3) + e * d2) + d * d1;
}

inline void countRow() {
  if (resize_detail::RowCountingOn())
    resize_detail::CountFilteredRow();
}

// ------------------------------------------------------------------ row cache
// A window of K filtered rows over a set of K buffers. Rows are visited in
// increasing order, so a row that leaves the window never comes back and every
// source row is filtered at most once per call. Several taps may name the same
// (clamped) row; they then share one buffer.
template <class B, int K>
struct RowWindow {
  B* bufs[K];
  ptrdiff_t tags[K];

  explicit RowWindow(B* const* b) {
    for (int i = 0; i < K; ++i) {
      bufs[i] = b[i];
      tags[i] = std::numeric_limits<ptrdiff_t>::min();
    }
  }

  template <class Filter>
  void get(const ptrdiff_t* need, const B** out, Filter&& filter) {
    bool used[K] = {};
    bool have[K] = {};
    for (int k = 0; k < K; ++k) {
      for (int b = 0; b < K; ++b) {
        if (tags[b] == need[k]) {
          out[k] = bufs[b];
          used[b] = true;
          have[k] = true;
          break;
        }
      }
    }
    for (int k = 0; k < K; ++k) {
      if (have[k])
        continue;
      for (int k2 = 0; k2 < k; ++k2) {
        if (need[k2] == need[k]) {
          out[k] = out[k2];
          have[k] = true;
          break;
        }
      }
      if (have[k])
        continue;
      for (int b = 0; b < K; ++b) {
        if (!used[b]) {
          filter(need[k], bufs[b]);
          countRow();
          tags[b] = need[k];
          used[b] = true;
          out[k] = bufs[b];
          have[k] = true;
          break;
        }
      }
    }
  }
};

// ------------------------------------------------------------------ nearest
template <class T, int N>
void nearest(const T* src, T* dst, ptrdiff_t dstStep, int W, int H, const ptrdiff_t* rowOfs,
             const ptrdiff_t* colOfs, int dstPix) {
  const T* prevRow = nullptr;
  ptrdiff_t prevOfs = 0;
  for (int k = 0; k < H; ++k) {
    T* d = dst + k * dstStep;
    if (prevRow && rowOfs[k] == prevOfs && dstPix == N) {
      std::memcpy(d, prevRow, sizeof(T) * static_cast<size_t>(W) * N);
      prevRow = d;
      continue;
    }
    const T* s = src + rowOfs[k];
    if constexpr (N == 1) {
      int i = 0;
      if constexpr (sizeof(T) == 1) {
        // Eight samples gathered into one word and stored at once.
        for (; i + 8 <= W; i += 8) {
          std::uint64_t v = 0;
          for (int k = 0; k < 8; ++k)
            v |= static_cast<std::uint64_t>(s[colOfs[i + k]]) << (8 * k);
          std::memcpy(d + i, &v, 8);
        }
      } else {
        for (; i + 4 <= W; i += 4) {
          std::uint64_t v = 0;
          for (int k = 0; k < 4; ++k)
            v |= static_cast<std::uint64_t>(s[colOfs[i + k]]) << (16 * k);
          std::memcpy(d + i, &v, 8);
        }
      }
      for (; i < W; ++i)
        d[i] = s[colOfs[i]];
    } else if constexpr (N == 4 && sizeof(T) == 1) {
      int i = 0;
      for (; i + 2 <= W; i += 2) {
        std::uint32_t a, b;
        std::memcpy(&a, s + colOfs[i], 4);
        std::memcpy(&b, s + colOfs[i + 1], 4);
        const std::uint64_t v = a | (static_cast<std::uint64_t>(b) << 32);
        std::memcpy(d + static_cast<ptrdiff_t>(i) * 4, &v, 8);
      }
      for (; i < W; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + colOfs[i], 4);
        std::memcpy(d + static_cast<ptrdiff_t>(i) * 4, &v, 4);
      }
    } else {
      for (int i = 0; i < W; ++i) {
        const T* p = s + colOfs[i];
        T* q = d + static_cast<ptrdiff_t>(i) * dstPix;
        for (int c = 0; c < N; ++c)
          q[c] = p[c];
      }
    }
    prevRow = d;
    prevOfs = rowOfs[k];
  }
}

// ------------------------------------------------------------------ linear
template <class T, int N>
void linearH(const T* __restrict r, std::uint16_t* __restrict out, int W, const ptrdiff_t* __restrict colOfs,
             const std::uint16_t* __restrict cw, ptrdiff_t s) {
  constexpr std::uint32_t round = sizeof(T) == 1 ? 128u : 8192u;
  constexpr int shift = sizeof(T) == 1 ? 8 : 14;
  int i = 0;
#if defined(__AVX2__)
  if constexpr (N == 1 && sizeof(T) == 1) {
    // Eight columns: the two samples of a column are adjacent bytes.
    for (; i + 8 <= W; i += 8) {
      auto ld = [&](int k) {
        std::uint16_t a;
        std::memcpy(&a, r + colOfs[i + k], 2);
        return static_cast<short>(a);
      };
      const __m128i v = _mm_setr_epi16(ld(0), ld(1), ld(2), ld(3), ld(4), ld(5), ld(6), ld(7));
      const __m128i z = _mm_setzero_si128();
      const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cw + 2 * i));
      const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cw + 2 * i + 8));
      const __m128i rnd = _mm_set1_epi32(static_cast<int>(round));
      const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, z), w01), rnd), shift);
      const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(v, z), w23), rnd), shift);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(lo, hi));
    }
  } else if constexpr (N == 1) {
    // Four 16-bit columns.
    for (; i + 4 <= W; i += 4) {
      auto ld = [&](int k) {
        std::uint32_t a;
        std::memcpy(&a, r + colOfs[i + k], 4);
        return static_cast<int>(a);
      };
      const __m128i v = _mm_setr_epi32(ld(0), ld(1), ld(2), ld(3));
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cw + 2 * i));
      const __m128i m = _mm_set1_epi32(0xFFFF);
      const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(_mm_and_si128(v, m), _mm_and_si128(w, m)),
                                        _mm_mullo_epi32(_mm_srli_epi32(v, 16), _mm_srli_epi32(w, 16)));
      const __m128i res = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(static_cast<int>(round))), shift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(res, res));
    }
  } else if constexpr (sizeof(T) == 1) {
    // The two samples of each channel side by side as 16-bit pairs, multiplied
    // by the pair (w0, w1) and summed in one step.
    const __m128i rnd = _mm_set1_epi32(static_cast<int>(round));
    if constexpr (N == 4) {
      const __m128i il = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
      const __m256i rnd8 = _mm256_set1_epi32(static_cast<int>(round));
      for (; i + 2 <= W; i += 2) {
        std::uint64_t a0, a1;
        std::memcpy(&a0, r + colOfs[i], 8);
        std::memcpy(&a1, r + colOfs[i + 1], 8);
        const __m128i v = _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(a1), static_cast<long long>(a0)), il);
        std::uint32_t p0, p1;
        std::memcpy(&p0, cw + 2 * i, 4);
        std::memcpy(&p1, cw + 2 * i + 2, 4);
        const __m256i w = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int>(p0)), _mm_set1_epi32(static_cast<int>(p1)));
        const __m256i res = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(v), w), rnd8), shift);
        const __m256i pk = _mm256_permute4x64_epi64(_mm256_packus_epi32(res, res), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm256_castsi256_si128(pk));
      }
      for (; i < W; ++i) {
        std::uint64_t a0;
        std::memcpy(&a0, r + colOfs[i], 8);
        const __m128i v = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(a0)), il);
        std::uint32_t p0;
        std::memcpy(&p0, cw + 2 * i, 4);
        const __m128i res = _mm_srli_epi32(
            _mm_add_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(v), _mm_set1_epi32(static_cast<int>(p0))), rnd), shift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4), _mm_packus_epi32(res, res));
      }
    } else if (s == 3) {
      // Six bytes per pixel, read as two overlapping words; the store writes a
      // fourth value that the next pixel overwrites (or that lands in the slack).
      const __m128i il = _mm_setr_epi8(0, 5, 1, 6, 2, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m128i il2 = _mm_setr_epi8(0, 5, 1, 6, 2, 7, -1, -1, 8, 13, 9, 14, 10, 15, -1, -1);
      const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
      const __m256i rnd8 = _mm256_set1_epi32(static_cast<int>(round));
      for (; i + 2 <= W; i += 2) {
        // Two pixels: results (c0, c1, c2, 0) each, squeezed to six values; the
        // two extra values written are the next pixels' (or the slack).
        auto six = [&](const T* p) {
          std::uint32_t x0, x1;
          std::memcpy(&x0, p, 4);
          std::memcpy(&x1, p + 2, 4);
          return static_cast<long long>(x0 | (static_cast<std::uint64_t>(x1) << 32));
        };
        const __m128i v = _mm_shuffle_epi8(_mm_set_epi64x(six(r + colOfs[i + 1]), six(r + colOfs[i])), il2);
        std::uint32_t p0, p1;
        std::memcpy(&p0, cw + 2 * i, 4);
        std::memcpy(&p1, cw + 2 * i + 2, 4);
        const __m256i w = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int>(p0)), _mm_set1_epi32(static_cast<int>(p1)));
        const __m256i res = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(v), w), rnd8), shift);
        const __m256i pk = _mm256_permute4x64_epi64(_mm256_packus_epi32(res, res), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 3),
                         _mm_shuffle_epi8(_mm256_castsi256_si128(pk), squeeze));
      }
      for (; i < W; ++i) {
        const T* p = r + colOfs[i];
        std::uint32_t x0, x1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&x1, p + 2, 4);
        const __m128i v = _mm_shuffle_epi8(
            _mm_cvtsi64_si128(static_cast<long long>(x0 | (static_cast<std::uint64_t>(x1) << 32))), il);
        std::uint32_t p0;
        std::memcpy(&p0, cw + 2 * i, 4);
        const __m128i res = _mm_srli_epi32(
            _mm_add_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(v), _mm_set1_epi32(static_cast<int>(p0))), rnd), shift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 3), _mm_packus_epi32(res, res));
      }
    }
  }
#endif
  for (; i < W; ++i) {
    const T* p = r + colOfs[i];
    const std::uint32_t w0 = cw[2 * i], w1 = cw[2 * i + 1];
    for (int c = 0; c < N; ++c)
      out[i * N + c] = static_cast<std::uint16_t>((std::uint32_t(p[c]) * w0 + std::uint32_t(p[s + c]) * w1 + round) >> shift);
  }
}

template <class T>
void linearV(const std::uint16_t* __restrict U, const std::uint16_t* __restrict L, T* __restrict d, ptrdiff_t n,
             std::uint32_t w) {
  const std::uint32_t wu = 16384u - w;
  ptrdiff_t e = 0;
  if constexpr (sizeof(T) == 1) {
#if defined(__AVX2__)
    // Filtered 8-bit rows stay below 2^14, the weights at most 2^14: both fit the
    // signed 16-bit pairs of a multiply-add, whose 32-bit sums are exact.
    const __m256i wv = _mm256_set1_epi32(static_cast<int>(wu | (w << 16)));
    const __m256i rnd = _mm256_set1_epi32(524288);
    for (; e + 16 <= n; e += 16) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U + e));
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L + e));
      const __m256i lo = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, l), wv), rnd), 20);
      const __m256i hi = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, l), wv), rnd), 20);
      const __m256i p16 = _mm256_packus_epi32(lo, hi);
      const __m256i p8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(p16, p16), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + e), _mm256_castsi256_si128(p8));
    }
#endif
    for (; e < n; ++e)
      d[e] = static_cast<T>((w * L[e] + wu * U[e] + 524288u) >> 20);
  } else {
    for (; e < n; ++e)
      d[e] = static_cast<T>((w * L[e] + wu * U[e] + 8192u) >> 14);
  }
}

template <class T, int N>
void linear(const T* src, T* dst, ptrdiff_t srcStep, ptrdiff_t dstStep, int W, int H, const ptrdiff_t* rowIdx,
            const ptrdiff_t* colOfs, const std::uint16_t* rowW, const std::uint16_t* colW, std::uint16_t* bufA,
            std::uint16_t* bufB, ptrdiff_t s) {
  std::uint16_t* const b[2] = {bufA, bufB};
  RowWindow<std::uint16_t, 2> win(b);
  const ptrdiff_t n = static_cast<ptrdiff_t>(W) * N;
  auto filter = [&](ptrdiff_t row, std::uint16_t* out) { linearH<T, N>(src + row * srcStep, out, W, colOfs, colW, s); };
  for (int k = 0; k < H; ++k) {
    const ptrdiff_t need[2] = {rowIdx[k], rowIdx[k] + 1};
    const std::uint16_t* rows[2] = {};
    win.get(need, rows, filter);
    linearV<T>(rows[0], rows[1], dst + k * dstStep, n, rowW[k]);
  }
}

// ------------------------------------------------------------------ cubic
// One column of the cubic horizontal pass, exactly: double precision, and
// extended precision for values near a rounding tie of single precision. The
// extended-precision coefficients come from the fraction t itself: d = t + 1 in
// double precision has lost the low bits of a tiny t.
template <class T, int N>
inline void cubicColumn(const T* p, float* out, ptrdiff_t s, double d, double e, double f, double tf) {
  for (int c = 0; c < N; ++c) {
    const double p0 = p[c - s], p1 = p[c], p2 = p[c + s], p3 = p[c + 2 * s];
    const double d1 = p1 - p0;
    const double d2 = p2 - p1 - d1;
    const double d3 = p3 - 2.0 * p2 + p1 - d2;
    const double v = ((p0 + f * d3) + e * d2) + d * d1;
    const double m = std::fabs(p0) + std::fabs(f * d3) + std::fabs(e * d2) + std::fabs(d * d1);
    if (!needsExact(v, m)) {
      out[c] = static_cast<float>(v);
    } else {
      const long double t = tf;
      const long double el = t * (t + 1.0L) / 2.0L;
      out[c] = static_cast<float>(newtonL(p0, p1, p2, p3, t + 1.0L, el, (t - 1.0L) * el / 3.0L));
    }
  }
}

#if defined(__AVX2__)
inline __m256d abs4(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// Newton form on four lanes, in the same order of operations as cubicColumn;
// the three products are returned for the magnitude test.
inline __m256d newton4(__m256d p0, __m256d p1, __m256d p2, __m256d p3, __m256d d, __m256d e, __m256d f,
                       __m256d& t1, __m256d& t2, __m256d& t3) {
  const __m256d d1 = _mm256_sub_pd(p1, p0);
  const __m256d d2 = _mm256_sub_pd(_mm256_sub_pd(p2, p1), d1);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d d3 = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(p3, _mm256_mul_pd(two, p2)), p1), d2);
  t3 = _mm256_mul_pd(f, d3);
  t2 = _mm256_mul_pd(e, d2);
  t1 = _mm256_mul_pd(d, d1);
  return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(p0, t3), t2), t1);
}

// Lanes whose value lies near a single-precision rounding tie (see nearFloatTie).
inline int nearTie4(__m256d v) {
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(v), _mm256_set1_epi64x(0x1FFFFFFF));
  const __m256i diff = _mm256_sub_epi64(low, _mm256_set1_epi64x(0x10000000 - 65536));
  const __m256i below = _mm256_cmpgt_epi64(_mm256_setzero_si256(), diff);
  const __m256i above = _mm256_cmpgt_epi64(diff, _mm256_set1_epi64x(131072));
  return 0xF & ~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(below, above)));
}

// Lanes that need the exact path (see needsExact).
inline int needsExact4(__m256d v, __m256d m) {
  const __m256d small = _mm256_cmp_pd(_mm256_mul_pd(abs4(v), _mm256_set1_pd(256.0)), m, _CMP_LT_OQ);
  return nearTie4(v) | _mm256_movemask_pd(small);
}

// The same for a cubic sum of samples below maxv: its terms add up to at most
// 24 maxv, so only values below 24 maxv / 256 can be small against them.
template <class T>
inline int cubicNeedsExact4(__m256d v, __m256d p0, __m256d t1, __m256d t2, __m256d t3, int lanes = 0xF) {
  constexpr double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  int flags = nearTie4(v);
  if (_mm256_movemask_pd(_mm256_cmp_pd(abs4(v), _mm256_set1_pd(maxv * 24.0 / 256.0), _CMP_LT_OQ)) & lanes) {
    const __m256d m = _mm256_add_pd(_mm256_add_pd(abs4(p0), abs4(t3)), _mm256_add_pd(abs4(t2), abs4(t1)));
    flags |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(abs4(v), _mm256_set1_pd(256.0)), m, _CMP_LT_OQ));
  }
  return flags & lanes;
}

template <class T>
inline __m256d widen4(__m128i v) {
  if constexpr (sizeof(T) == 1)
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(v));
  else
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(v));
}
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#define FV_RESIZE_WIDE 1
// Eight-lane forms of the helpers above; masks instead of bit fields.
inline __m512d abs8(__m512d v) {
  return _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_castpd_si512(_mm512_set1_pd(-0.0)), _mm512_castpd_si512(v)));
}

// Lanes near a single-precision rounding tie (see nearFloatTie).
inline __mmask8 nearTie8(__m512d v) {
  const __m512i low = _mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x1FFFFFFF));
  const __m512i diff = _mm512_sub_epi64(low, _mm512_set1_epi64(0x10000000 - 65536));
  return _mm512_cmple_epu64_mask(diff, _mm512_set1_epi64(131072));
}

// Newton form on eight lanes, in the order of operations of cubicColumn.
inline __m512d newton8(__m512d p0, __m512d p1, __m512d p2, __m512d p3, __m512d d, __m512d e, __m512d f,
                       __m512d& t1, __m512d& t2, __m512d& t3) {
  const __m512d d1 = _mm512_sub_pd(p1, p0);
  const __m512d d2 = _mm512_sub_pd(_mm512_sub_pd(p2, p1), d1);
  const __m512d d3 = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(p3, _mm512_mul_pd(_mm512_set1_pd(2.0), p2)), p1), d2);
  t3 = _mm512_mul_pd(f, d3);
  t2 = _mm512_mul_pd(e, d2);
  t1 = _mm512_mul_pd(d, d1);
  return _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(p0, t3), t2), t1);
}

// Lanes of a cubic sum of samples below maxv that need the exact path (see
// cubicNeedsExact4).
template <class T = std::uint16_t>
inline __mmask8 cubicNeedsExact8(__m512d v, __m512d p0, __m512d t1, __m512d t2, __m512d t3) {
  constexpr double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  __mmask8 flags = nearTie8(v);
  const __m512d av = abs8(v);
  if (_mm512_cmp_pd_mask(av, _mm512_set1_pd(maxv * 24.0 / 256.0), _CMP_LT_OQ)) {
    const __m512d m = _mm512_add_pd(_mm512_add_pd(abs8(p0), abs8(t3)), _mm512_add_pd(abs8(t2), abs8(t1)));
    flags |= _mm512_cmp_pd_mask(_mm512_mul_pd(av, _mm512_set1_pd(256.0)), m, _CMP_LT_OQ);
  }
  return flags;
}

// The taps of eight columns of a 16-bit row, zero-extended, as doubles. With a
// window (the eight groups of four samples lie within 32 samples), one masked
// load reads exactly the samples from the first tap to the last one and two
// word permutations put the taps in 32-bit lanes; otherwise each group of four
// is gathered as one 64-bit word.
inline void cubicTaps16x8(const std::uint16_t* r, const ResizeLaneBlock& blk, const ptrdiff_t* colOfs,
                          __m512d& p0, __m512d& p1, __m512d& p2, __m512d& p3) {
  if (blk.used) {
    const __m512i win = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(blk.used), r + blk.first);
    const __m512i i01 = _mm512_loadu_si512(blk.index);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i t01 = _mm512_permutex2var_epi16(win, i01, zero);
    const __m512i t23 = _mm512_permutex2var_epi16(win, _mm512_add_epi32(i01, _mm512_set1_epi32(2)), zero);
    p0 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(t01));
    p1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t01, 1));
    p2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(t23));
    p3 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t23, 1));
  } else {
    const __m512i ofs = _mm512_sub_epi64(_mm512_loadu_si512(colOfs), _mm512_set1_epi64(1));
    const __m512i q = _mm512_i64gather_epi64(ofs, r, 2);
    const __m512i m16 = _mm512_set1_epi64(0xFFFF);
    p0 = _mm512_cvtepi64_pd(_mm512_and_si512(q, m16));
    p1 = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(q, 16), m16));
    p2 = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(q, 32), m16));
    p3 = _mm512_cvtepi64_pd(_mm512_srli_epi64(q, 48));
  }
}

// Eight columns of the 16-bit cubic horizontal pass through the weights of the
// four taps: v = (w0 p0 + w1 p1) + (w2 p2 + w3 p3) in double precision. Returns
// the lanes that need the exact path.
//
// Why the other lanes round to the same float as the extended-precision Newton
// form R: let V be the exact value of the cubic. In a weighted block |d|, |e| <= 3
// and |f| <= 1, so the terms of the Newton form stay below 18 x 65535 < 2^21;
// R rounds its coefficients, three products and three sums at 2^-64 relative,
// so |R - V| < 2^-40. The weights are rounded once from extended-precision
// values within 2^-58 of the exact ones and add up to at most 2 in magnitude, so
// with samples below 2^16 the sum S of |w p| stays below 2^17; the weights
// contribute at most 2^-53 S + 2^-40, the four products and three sums
// 5 x 2^-53 S: |v - V| < 2^-33.3 and |v - R| < 2^-33. A lane that nearTie8 does
// not flag lies more than 2^16 units of its last place, at least 2^-37 |v|, from
// every single-precision rounding tie; for |v| >= 128 that is more than 2^-30,
// so no tie lies between v and R and both round to the same float. Lanes below
// 128 take the exact path.
inline __mmask8 cubicWeighted16x8(const std::uint16_t* r, float* out, const ResizeLaneBlock& blk,
                                  const ptrdiff_t* colOfs, const double* w, ptrdiff_t n) {
  __m512d p0, p1, p2, p3;
  cubicTaps16x8(r, blk, colOfs, p0, p1, p2, p3);
  const __m512d v = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(w), p0),
                                                _mm512_mul_pd(_mm512_loadu_pd(w + n), p1)),
                                  _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(w + 2 * n), p2),
                                                _mm512_mul_pd(_mm512_loadu_pd(w + 3 * n), p3)));
  _mm256_storeu_ps(out, _mm512_cvtpd_ps(v));
  return nearTie8(v) | _mm512_cmp_pd_mask(abs8(v), _mm512_set1_pd(128.0), _CMP_LT_OQ);
}

// The same in the Newton form of cubicColumn (blocks whose weights are large).
inline __mmask8 cubicNewton16x8(const std::uint16_t* r, float* out, const ResizeLaneBlock& blk,
                                const ptrdiff_t* colOfs, const double* cd, const double* ce, const double* cf) {
  __m512d p0, p1, p2, p3;
  cubicTaps16x8(r, blk, colOfs, p0, p1, p2, p3);
  __m512d t1, t2, t3;
  const __m512d v = newton8(p0, p1, p2, p3, _mm512_loadu_pd(cd), _mm512_loadu_pd(ce), _mm512_loadu_pd(cf), t1, t2, t3);
  _mm256_storeu_ps(out, _mm512_cvtpd_ps(v));
  return cubicNeedsExact8(v, p0, t1, t2, t3);
}
#endif

#if defined(FV_RESIZE_WIDE)
// Eight values of an 8-bit row in the cubic horizontal pass, through a block of
// the per-call tables: one masked load reads the samples from the first tap to
// the last one, two word permutations put the taps in 32-bit lanes, and the
// arithmetic and checks are those of the four-lane path. Returns the lanes that
// need the exact path.
inline __mmask8 cubicValues8x8(const std::uint8_t* r, float* out, const ResizeLaneBlock& blk, ptrdiff_t s,
                               const double* vd, const double* ve, const double* vf) {
  const __m512i win = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(static_cast<__mmask32>(blk.used), r + blk.first));
  const __m512i i01 = _mm512_loadu_si512(blk.index);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i t01 = _mm512_permutex2var_epi16(win, i01, zero);
  const __m512i t23 =
      _mm512_permutex2var_epi16(win, _mm512_add_epi32(i01, _mm512_set1_epi32(static_cast<int>(2 * s))), zero);
  const __m512d p0 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(t01));
  const __m512d p1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t01, 1));
  const __m512d p2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(t23));
  const __m512d p3 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t23, 1));
  __m512d t1, t2, t3;
  const __m512d v = newton8(p0, p1, p2, p3, _mm512_loadu_pd(vd), _mm512_loadu_pd(ve), _mm512_loadu_pd(vf), t1, t2, t3);
  _mm256_storeu_ps(out, _mm512_cvtpd_ps(v));
  return cubicNeedsExact8<std::uint8_t>(v, p0, t1, t2, t3);
}

// Two 8-bit pixels of three or four channels (stride N) in the cubic horizontal
// pass: each pixel's channels in four lanes, with the arithmetic and the checks
// of the four-lane path. The four taps of a pixel are one read of 4N bytes;
// the store writes the 2N values only. Returns the lanes that need the exact
// path (the fourth lane of each pixel is ignored for three channels).
template <int N>
inline __mmask8 cubicPixels8x2(const std::uint8_t* pa, const std::uint8_t* pb, float* out, const double* cd,
                               const double* ce, const double* cf) {
  constexpr __mmask16 bytes = N == 4 ? 0xFFFF : 0x0FFF;
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_maskz_loadu_epi8(bytes, pa - N)),
                                               _mm_maskz_loadu_epi8(bytes, pb - N), 1);
  // Tap k, channel c at byte N k + c; the fourth lane of a three-channel pixel is 0.
  auto tap = [&](int k) {
    const char z = -1;
    const char b = static_cast<char>(N * k);
    const __m256i sel = N == 4 ? _mm256_setr_epi8(b, z, z, z, b + 1, z, z, z, b + 2, z, z, z, b + 3, z, z, z, b, z, z, z,
                                                  b + 1, z, z, z, b + 2, z, z, z, b + 3, z, z, z)
                               : _mm256_setr_epi8(b, z, z, z, b + 1, z, z, z, b + 2, z, z, z, z, z, z, z, b, z, z, z,
                                                  b + 1, z, z, z, b + 2, z, z, z, z, z, z, z);
    return _mm512_cvtepi32_pd(_mm256_shuffle_epi8(both, sel));
  };
  const __m512i pairs = _mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1);
  auto coef = [&](const double* c) { return _mm512_permutexvar_pd(pairs, _mm512_castpd128_pd512(_mm_loadu_pd(c))); };
  const __m512d p0 = tap(0);
  __m512d t1, t2, t3;
  const __m512d v = newton8(p0, tap(1), tap(2), tap(3), coef(cd), coef(ce), coef(cf), t1, t2, t3);
  const __m256 f = _mm512_cvtpd_ps(v);
  if constexpr (N == 4) {
    _mm256_storeu_ps(out, f);
    return cubicNeedsExact8<std::uint8_t>(v, p0, t1, t2, t3);
  } else {
    _mm256_mask_storeu_ps(out, 0x3F, _mm256_permutexvar_ps(_mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7), f));
    return cubicNeedsExact8<std::uint8_t>(v, p0, t1, t2, t3) & 0x77;
  }
}
#endif

template <class T, int N>
void cubicH(const T* __restrict r, float* __restrict out, int W, const ptrdiff_t* __restrict colOfs,
            const double* __restrict coef, ptrdiff_t s, const ResizeLanePlan* plan) {
  const double* cd = coef;
  const double* ce = coef + W;
  const double* cf = coef + 2 * static_cast<ptrdiff_t>(W);
  const double* ct = coef + 3 * static_cast<ptrdiff_t>(W);
  int i = 0;
#if defined(FV_RESIZE_WIDE)
  if constexpr (sizeof(T) == 1) {
    if (N == 1 && plan && plan->coef) {
      // Eight values (of any channels) at a time, from the per-value tables.
      const ptrdiff_t ne = static_cast<ptrdiff_t>(W) * N;
      const double* vd = plan->coef;
      const double* ve = vd + ne;
      const double* vf = ve + ne;
      auto exact = [&](ptrdiff_t e) {
        const ptrdiff_t px = e / N;
        cubicColumn<T, 1>(r + colOfs[px] + e % N, out + e, s, cd[px], ce[px], cf[px], ct[px]);
      };
      ptrdiff_t e = 0;
      for (; e + 8 <= ne; e += 8) {
        __mmask8 redo = cubicValues8x8(r, out + e, plan->blocks[e / 8], s, vd + e, ve + e, vf + e);
        for (; redo; redo &= static_cast<__mmask8>(redo - 1))
          exact(e + std::countr_zero(static_cast<unsigned>(redo)));
      }
      for (; e < ne; ++e)
        exact(e);
      return;
    }
  }
  if constexpr (N == 1 && sizeof(T) == 2) {
    for (; plan && i + 8 <= W; i += 8) {
      const ResizeLaneBlock& blk = plan->blocks[i / 8];
      __mmask8 redo = blk.weighted ? cubicWeighted16x8(r, out + i, blk, colOfs + i, plan->weights + i, W)
                                   : cubicNewton16x8(r, out + i, blk, colOfs + i, cd + i, ce + i, cf + i);
      for (; redo; redo &= static_cast<__mmask8>(redo - 1)) {
        const int k = std::countr_zero(static_cast<unsigned>(redo));
        cubicColumn<T, 1>(r + colOfs[i + k], out + i + k, 1, cd[i + k], ce[i + k], cf[i + k], ct[i + k]);
      }
    }
  }
#endif
#if defined(__AVX2__)
  if constexpr (N == 1) {
    // Four columns at a time; the four samples of a column are adjacent.
    for (; i + 4 <= W; i += 4) {
      __m128i q;
      if constexpr (sizeof(T) == 1) {
        auto ld = [&](int k) {
          std::uint32_t a;
          std::memcpy(&a, r + colOfs[i + k] - 1, 4);
          return static_cast<int>(a);
        };
        // Transpose: lane k of tap m is byte m of column k.
        q = _mm_shuffle_epi8(_mm_setr_epi32(ld(0), ld(1), ld(2), ld(3)),
                             _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        const __m256d p0 = widen4<T>(q), p1 = widen4<T>(_mm_srli_si128(q, 4));
        const __m256d p2 = widen4<T>(_mm_srli_si128(q, 8)), p3 = widen4<T>(_mm_srli_si128(q, 12));
        __m256d t1, t2, t3;
        const __m256d v = newton4(p0, p1, p2, p3, _mm256_loadu_pd(cd + i), _mm256_loadu_pd(ce + i),
                                  _mm256_loadu_pd(cf + i), t1, t2, t3);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(v));
        if (cubicNeedsExact4<T>(v, p0, t1, t2, t3))
          for (int k = 0; k < 4; ++k)
            cubicColumn<T, 1>(r + colOfs[i + k], out + i + k, 1, cd[i + k], ce[i + k], cf[i + k], ct[i + k]);
      } else {
        auto ld = [&](int k) {
          std::uint64_t a;
          std::memcpy(&a, r + colOfs[i + k] - 1, 8);
          return static_cast<long long>(a);
        };
        const __m128i lo = _mm_set_epi64x(ld(1), ld(0));
        const __m128i hi = _mm_set_epi64x(ld(3), ld(2));
        const __m128i sh = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        const __m128i l2 = _mm_shuffle_epi8(lo, sh), h2 = _mm_shuffle_epi8(hi, sh);
        // l2: taps 0..3 of columns 0,1 interleaved per tap; h2 likewise for columns 2,3.
        const __m128i t01 = _mm_unpacklo_epi32(l2, h2), t23 = _mm_unpackhi_epi32(l2, h2);
        const __m256d p0 = widen4<T>(t01), p1 = widen4<T>(_mm_srli_si128(t01, 8));
        const __m256d p2 = widen4<T>(t23), p3 = widen4<T>(_mm_srli_si128(t23, 8));
        __m256d t1, t2, t3;
        const __m256d v = newton4(p0, p1, p2, p3, _mm256_loadu_pd(cd + i), _mm256_loadu_pd(ce + i),
                                  _mm256_loadu_pd(cf + i), t1, t2, t3);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(v));
        if (cubicNeedsExact4<T>(v, p0, t1, t2, t3))
          for (int k = 0; k < 4; ++k)
            cubicColumn<T, 1>(r + colOfs[i + k], out + i + k, 1, cd[i + k], ce[i + k], cf[i + k], ct[i + k]);
      }
    }
  } else if constexpr (sizeof(T) == 1) {
#if defined(FV_RESIZE_WIDE)
    if (N == 4 || s == 3) {
      for (; i + 2 <= W; i += 2) {
        const T* pa = r + colOfs[i];
        const T* pb = r + colOfs[i + 1];
        const __mmask8 redo = cubicPixels8x2<N>(pa, pb, out + i * N, cd + i, ce + i, cf + i);
        if (redo & 0x0F)
          cubicColumn<T, N>(pa, out + i * N, s, cd[i], ce[i], cf[i], ct[i]);
        if (redo & 0xF0)
          cubicColumn<T, N>(pb, out + (i + 1) * N, s, cd[i + 1], ce[i + 1], cf[i + 1], ct[i + 1]);
      }
    }
#endif
    // One pixel at a time, its channels in the lanes. The store writes four
    // floats; for three channels the fourth lands on the next pixel's first
    // value (written next) or in the buffer's slack.
    for (; i < W; ++i) {
      const T* p = r + colOfs[i];
      __m128i t0, t1, t2, t3;
      if constexpr (N == 4) {
        const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
        t0 = all;
        t1 = _mm_srli_si128(all, 4);
        t2 = _mm_srli_si128(all, 8);
        t3 = _mm_srli_si128(all, 12);
      } else {
        // The twelve bytes of the four taps (stride 3), loaded without reading past them.
        const T* b = p - s;
        std::uint64_t lo8;
        std::uint32_t hi4;
        __m128i q;
        if (s == 3) {
          std::memcpy(&lo8, b, 8);
          std::memcpy(&hi4, b + 8, 4);
          q = _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(hi4), static_cast<long long>(lo8)),
                               _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
        } else {
          q = _mm_setr_epi8(static_cast<char>(b[0]), static_cast<char>(b[1]), static_cast<char>(b[2]), 0,
                            static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), 0,
                            static_cast<char>(p[s]), static_cast<char>(p[s + 1]), static_cast<char>(p[s + 2]), 0,
                            static_cast<char>(p[2 * s]), static_cast<char>(p[2 * s + 1]),
                            static_cast<char>(p[2 * s + 2]), 0);
        }
        t0 = q;
        t1 = _mm_srli_si128(q, 4);
        t2 = _mm_srli_si128(q, 8);
        t3 = _mm_srli_si128(q, 12);
      }
      __m256d u1, u2, u3;
      const __m256d q0 = widen4<T>(t0);
      const __m256d v = newton4(q0, widen4<T>(t1), widen4<T>(t2), widen4<T>(t3), _mm256_set1_pd(cd[i]),
                                _mm256_set1_pd(ce[i]), _mm256_set1_pd(cf[i]), u1, u2, u3);
      _mm_storeu_ps(out + i * N, _mm256_cvtpd_ps(v));
      if (cubicNeedsExact4<T>(v, q0, u1, u2, u3, (1 << N) - 1))
        cubicColumn<T, N>(p, out + i * N, s, cd[i], ce[i], cf[i], ct[i]);
    }
  }
#endif
  for (; i < W; ++i)
    cubicColumn<T, N>(r + colOfs[i], out + i * N, s, cd[i], ce[i], cf[i], ct[i]);
}

// One value of the cubic vertical pass, exactly (the extended-precision
// coefficients come from the row's fraction t, see cubicColumn).
template <class T>
inline T cubicVOne(double p0, double p1, double p2, double p3, double d, double e, double f, float t) {
  constexpr long double maxv = sizeof(T) == 1 ? 255.0L : 65535.0L;
  const double d1 = p1 - p0;
  const double d2 = p2 - p1 - d1;
  const double d3 = p3 - 2.0 * p2 + p1 - d2;
  const double v = ((p0 + f * d3) + e * d2) + d * d1 + 0.5000001;
  long double r;
  if (!nearWhole(v))
    r = std::trunc(static_cast<long double>(v));
  else
    r = std::trunc(newtonL(p0, p1, p2, p3, static_cast<long double>(t) + 1.0L,
                           static_cast<long double>(t) * (static_cast<long double>(t) + 1.0L) / 2.0L, f) +
                   0.5000001L);
  return static_cast<T>(static_cast<std::int32_t>(std::min(std::max(r, 0.0L), maxv)));
}

#if defined(__AVX2__)
// Eight 8-bit results from a single-precision estimate whose error is far below
// `margin`; false when one of them lies within the margin of a whole number, in
// which case the caller computes the eight values exactly.
inline bool store8Estimate(__m256 v, float margin, Ipp8u* dst) {
  const __m256i iv = _mm256_cvttps_epi32(v);
  const __m256 fr = _mm256_sub_ps(v, _mm256_cvtepi32_ps(iv));
  const __m256 nearInt = _mm256_and_ps(
      _mm256_cmp_ps(v, _mm256_set1_ps(-margin), _CMP_GT_OQ),
      _mm256_or_ps(_mm256_cmp_ps(fr, _mm256_set1_ps(margin), _CMP_LT_OQ),
                   _mm256_cmp_ps(fr, _mm256_set1_ps(1.0f - margin), _CMP_GT_OQ)));
  if (_mm256_movemask_ps(nearInt))
    return false;
  const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(iv), _mm256_extracti128_si256(iv, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w16, w16));
  return true;
}
#endif

template <class T>
void cubicV(const float* __restrict R0, const float* __restrict R1, const float* __restrict R2,
            const float* __restrict R3, T* __restrict dst, ptrdiff_t n, float t) {
  const long double tl = t;
  const double d = static_cast<double>(tl + 1.0L);
  const double e = static_cast<double>(tl * (tl + 1.0L) / 2.0L);
  const double f = static_cast<float>((tl - 1.0L) * (tl * (tl + 1.0L) / 2.0L) / 3.0L);
  ptrdiff_t x0 = 0;
#if defined(__AVX2__)
  if constexpr (sizeof(T) == 1) {
    // 8-bit rows: a single-precision estimate through the equivalent sample
    // weights. Samples stay within -256 ... 512, so the estimate is within 2e-4
    // of the exact value; results nearer than 5e-4 to a whole number are
    // recomputed exactly.
    const __m256 c0 = _mm256_set1_ps(static_cast<float>(1.0 - d + e - f));
    const __m256 c1 = _mm256_set1_ps(static_cast<float>(d - 2.0 * e + 3.0 * f));
    const __m256 c2 = _mm256_set1_ps(static_cast<float>(e - 3.0 * f));
    const __m256 c3 = _mm256_set1_ps(static_cast<float>(f));
    const __m256 half = _mm256_set1_ps(0.5000001f);
    for (; x0 + 8 <= n; x0 += 8) {
      const __m256 v = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, _mm256_loadu_ps(R0 + x0)), _mm256_mul_ps(c1, _mm256_loadu_ps(R1 + x0))),
                        _mm256_add_ps(_mm256_mul_ps(c2, _mm256_loadu_ps(R2 + x0)), _mm256_mul_ps(c3, _mm256_loadu_ps(R3 + x0)))),
          half);
      if (!store8Estimate(v, 5e-4f, reinterpret_cast<Ipp8u*>(dst + x0)))
        for (ptrdiff_t x = x0; x < x0 + 8; ++x)
          dst[x] = cubicVOne<T>(R0[x], R1[x], R2[x], R3[x], d, e, f, t);
    }
  } else {
    // 16-bit rows: a double-precision estimate through the sample weights
    // (error below 1e-9); results within 1e-7 of a whole number are recomputed.
#if defined(FV_RESIZE_WIDE)
    {
      const __m512d c0 = _mm512_set1_pd(1.0 - d + e - f), c1 = _mm512_set1_pd(d - 2.0 * e + 3.0 * f);
      const __m512d c2 = _mm512_set1_pd(e - 3.0 * f), c3 = _mm512_set1_pd(f);
      const __m512d half = _mm512_set1_pd(0.5000001);
      const __m512d lo = _mm512_set1_pd(1e-7), hi = _mm512_set1_pd(1.0 - 1e-7), neg = _mm512_set1_pd(-1e-7);
      for (; x0 + 8 <= n; x0 += 8) {
        const __m512d v = _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(c0, _mm512_cvtps_pd(_mm256_loadu_ps(R0 + x0))),
                                        _mm512_mul_pd(c1, _mm512_cvtps_pd(_mm256_loadu_ps(R1 + x0)))),
                          _mm512_add_pd(_mm512_mul_pd(c2, _mm512_cvtps_pd(_mm256_loadu_ps(R2 + x0))),
                                        _mm512_mul_pd(c3, _mm512_cvtps_pd(_mm256_loadu_ps(R3 + x0))))),
            half);
        const __m256i iv = _mm512_cvttpd_epi32(v);
        const __m512d fr = _mm512_sub_pd(v, _mm512_cvtepi32_pd(iv));
        const __mmask8 live = _mm512_cmp_pd_mask(v, neg, _CMP_GT_OQ);
        const __mmask8 nearInt = _mm512_mask_cmp_pd_mask(live, fr, lo, _CMP_LT_OQ) |
                                 _mm512_mask_cmp_pd_mask(live, fr, hi, _CMP_GT_OQ);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x0),
                         _mm_packus_epi32(_mm256_castsi256_si128(iv), _mm256_extracti128_si256(iv, 1)));
        for (__mmask8 redo = nearInt; redo; redo &= static_cast<__mmask8>(redo - 1)) {
          const ptrdiff_t x = x0 + std::countr_zero(static_cast<unsigned>(redo));
          dst[x] = cubicVOne<T>(R0[x], R1[x], R2[x], R3[x], d, e, f, t);
        }
      }
    }
#endif
    const __m256d c0 = _mm256_set1_pd(1.0 - d + e - f), c1 = _mm256_set1_pd(d - 2.0 * e + 3.0 * f);
    const __m256d c2 = _mm256_set1_pd(e - 3.0 * f), c3 = _mm256_set1_pd(f);
    const __m256d half = _mm256_set1_pd(0.5000001);
    const __m256d lo = _mm256_set1_pd(1e-7), hi = _mm256_set1_pd(1.0 - 1e-7), neg = _mm256_set1_pd(-1e-7);
    for (; x0 + 4 <= n; x0 += 4) {
      const __m256d v = _mm256_add_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, _mm256_cvtps_pd(_mm_loadu_ps(R0 + x0))),
                                      _mm256_mul_pd(c1, _mm256_cvtps_pd(_mm_loadu_ps(R1 + x0)))),
                        _mm256_add_pd(_mm256_mul_pd(c2, _mm256_cvtps_pd(_mm_loadu_ps(R2 + x0))),
                                      _mm256_mul_pd(c3, _mm256_cvtps_pd(_mm_loadu_ps(R3 + x0))))),
          half);
      const __m128i iv = _mm256_cvttpd_epi32(v);
      const __m256d fr = _mm256_sub_pd(v, _mm256_cvtepi32_pd(iv));
      const __m256d nearInt = _mm256_and_pd(_mm256_cmp_pd(v, neg, _CMP_GT_OQ),
                                            _mm256_or_pd(_mm256_cmp_pd(fr, lo, _CMP_LT_OQ), _mm256_cmp_pd(fr, hi, _CMP_GT_OQ)));
      if (_mm256_movemask_pd(nearInt)) {
        for (ptrdiff_t x = x0; x < x0 + 4; ++x)
          dst[x] = cubicVOne<T>(R0[x], R1[x], R2[x], R3[x], d, e, f, t);
        continue;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x0), _mm_packus_epi32(iv, iv));
    }
  }
#endif
  unsigned bad = 0;
  for (ptrdiff_t x = x0; x < n; ++x) {
    const double p0 = R0[x], p1 = R1[x], p2 = R2[x], p3 = R3[x];
    const double d1 = p1 - p0;
    const double d2 = p2 - p1 - d1;
    const double d3 = p3 - 2.0 * p2 + p1 - d2;
    const double v = ((p0 + f * d3) + e * d2) + d * d1 + 0.5000001;
    dst[x] = truncClamp<T>(v, bad);
  }
  if (!bad)
    return;
  for (ptrdiff_t x = x0; x < n; ++x)
    dst[x] = cubicVOne<T>(R0[x], R1[x], R2[x], R3[x], d, e, f, t);
}

template <class T, int N>
void cubic(const T* src, T* dst, ptrdiff_t srcStep, ptrdiff_t dstStep, int W, int H, const ptrdiff_t* rowIdx,
           const ptrdiff_t* colOfs, const float* rowT, const double* colCoef, float* const* bufs, ptrdiff_t s,
           const ResizeLanePlan* plan) {
  RowWindow<float, 4> win(bufs);
  const ptrdiff_t n = static_cast<ptrdiff_t>(W) * N;
  auto filter = [&](ptrdiff_t row, float* out) { cubicH<T, N>(src + row * srcStep, out, W, colOfs, colCoef, s, plan); };
  for (int k = 0; k < H; ++k) {
    const ptrdiff_t j = rowIdx[k];
    const ptrdiff_t need[4] = {j - 1, j, j + 1, j + 2};
    const float* rows[4] = {};
    win.get(need, rows, filter);
    cubicV<T>(rows[0], rows[1], rows[2], rows[3], dst + k * dstStep, n, rowT[k]);
  }
}

// ------------------------------------------------------------------ Lanczos
// One column of the Lanczos horizontal pass, exactly (see cubicColumn).
template <class T, int N>
inline void lanczosColumn(const T* r, float* out, ptrdiff_t j, const float* w, ptrdiff_t s, ptrdiff_t firstCol,
                          ptrdiff_t lastCol) {
  ptrdiff_t o[6];
  for (int k = 0; k < 6; ++k)
    o[k] = std::min(std::max(j - 2 + k, firstCol), lastCol) * s;
  for (int c = 0; c < N; ++c) {
    double h = static_cast<double>(w[0]) * r[o[0] + c];
    double m = std::fabs(h);
    for (int k = 1; k < 6; ++k) {
      const double term = static_cast<double>(w[k]) * r[o[k] + c];
      h += term;
      m += std::fabs(term);
    }
    if (!needsExact(h, m)) {
      out[c] = static_cast<float>(h);
    } else {
      long double hl = 0;
      for (int k = 0; k < 6; ++k)
        hl += static_cast<long double>(w[k]) * r[o[k] + c];
      out[c] = static_cast<float>(hl);
    }
  }
}

#if defined(FV_RESIZE_WIDE)
// Eight interior columns of the 16-bit Lanczos horizontal pass: the six taps
// from a window as in cubicTaps16x8, the arithmetic and checks of the four-lane
// path below (products of a float and a sample are exact in double precision,
// the sums run in the same order). Returns the lanes that need the exact path.
inline __mmask8 lanczos16x8(const std::uint16_t* r, float* out, const ResizeLaneBlock& blk, const double* w,
                            ptrdiff_t n) {
  const __m512i win = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(blk.used), r + blk.first);
  const __m512i i01 = _mm512_loadu_si512(blk.index);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i t01 = _mm512_permutex2var_epi16(win, i01, zero);
  const __m512i t23 = _mm512_permutex2var_epi16(win, _mm512_add_epi32(i01, _mm512_set1_epi32(2)), zero);
  const __m512i t45 = _mm512_permutex2var_epi16(win, _mm512_add_epi32(i01, _mm512_set1_epi32(4)), zero);
  const __m512d p[6] = {_mm512_cvtepi32_pd(_mm512_castsi512_si256(t01)),
                        _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t01, 1)),
                        _mm512_cvtepi32_pd(_mm512_castsi512_si256(t23)),
                        _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t23, 1)),
                        _mm512_cvtepi32_pd(_mm512_castsi512_si256(t45)),
                        _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(t45, 1))};
  __m512d h = _mm512_mul_pd(_mm512_loadu_pd(w), p[0]);
  __m512d m = abs8(h);
  for (int k = 1; k < 6; ++k) {
    const __m512d term = _mm512_mul_pd(_mm512_loadu_pd(w + k * n), p[k]);
    h = _mm512_add_pd(h, term);
    m = _mm512_add_pd(m, abs8(term));
  }
  _mm256_storeu_ps(out, _mm512_cvtpd_ps(h));
  return nearTie8(h) | _mm512_cmp_pd_mask(_mm512_mul_pd(abs8(h), _mm512_set1_pd(256.0)), m, _CMP_LT_OQ);
}
#endif

template <class T, int N>
void lanczosH(const T* __restrict r, float* __restrict out, int W, const ptrdiff_t* __restrict colIdx,
              const float* __restrict cw, ptrdiff_t s, ptrdiff_t firstCol, ptrdiff_t lastCol,
              const ResizeLanePlan* plan) {
  int i = 0;
#if defined(FV_RESIZE_WIDE)
  if constexpr (N == 1 && sizeof(T) == 2) {
    for (; plan && i + 8 <= W; i += 8) {
      const ResizeLaneBlock& blk = plan->blocks[i / 8];
      __mmask8 redo = blk.weighted ? lanczos16x8(r, out + i, blk, plan->weights + i, W) : __mmask8(0xFF);
      for (; redo; redo &= static_cast<__mmask8>(redo - 1)) {
        const int q = i + std::countr_zero(static_cast<unsigned>(redo));
        lanczosColumn<T, 1>(r, out + q, colIdx[q], cw + 6 * q, 1, firstCol, lastCol);
      }
    }
  }
#endif
#if defined(__AVX2__)
  if constexpr (N == 1) {
    // Four columns at a time, taps in the lanes' order: the six samples of a
    // column are adjacent and read without going past them.
    const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);  // 2^52: small integers as doubles
    const __m256d bias = _mm256_set1_pd(4503599627370496.0);
    constexpr int bits = 8 * static_cast<int>(sizeof(T));
    const __m256i mask = _mm256_set1_epi64x(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    for (; i + 4 <= W; i += 4) {
      const ptrdiff_t* jj = colIdx + i;
      if (!(jj[0] - 2 >= firstCol && jj[3] + 3 <= lastCol && jj[1] - 2 >= firstCol && jj[2] + 3 <= lastCol &&
            jj[0] + 3 <= lastCol && jj[1] + 3 <= lastCol && jj[2] - 2 >= firstCol && jj[3] - 2 >= firstCol)) {
        for (int q = 0; q < 4; ++q)
          lanczosColumn<T, 1>(r, out + i + q, jj[q], cw + 6 * (i + q), 1, firstCol, lastCol);
        continue;
      }
      long long lo[4], hi[4];
      for (int q = 0; q < 4; ++q) {
        const T* p = r + jj[q] - 2;
        if constexpr (sizeof(T) == 1) {
          std::uint32_t a;
          std::uint16_t b;
          std::memcpy(&a, p, 4);
          std::memcpy(&b, p + 4, 2);
          lo[q] = static_cast<long long>(a | (static_cast<std::uint64_t>(b) << 32));
        } else {
          std::uint64_t a;
          std::uint32_t b;
          std::memcpy(&a, p, 8);
          std::memcpy(&b, p + 4, 4);
          lo[q] = static_cast<long long>(a);
          hi[q] = static_cast<long long>(b);
        }
      }
      const __m256i L = _mm256_setr_epi64x(lo[0], lo[1], lo[2], lo[3]);
      __m256i H = L;
      if constexpr (sizeof(T) == 2)
        H = _mm256_setr_epi64x(hi[0], hi[1], hi[2], hi[3]);
      auto tap = [&](int k) {
        const __m256i src = (sizeof(T) == 2 && k >= 4) ? H : L;
        const int sh = (sizeof(T) == 2 && k >= 4) ? (k - 4) * bits : k * bits;
        const __m256i v = _mm256_and_si256(_mm256_srli_epi64(src, sh), mask);
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), bias);
      };
      const float* w = cw + 6 * i;
      auto wt = [&](int k) { return _mm256_setr_pd(w[k], w[6 + k], w[12 + k], w[18 + k]); };
      __m256d h = _mm256_mul_pd(wt(0), tap(0));
      __m256d m = abs4(h);
      for (int k = 1; k < 6; ++k) {
        const __m256d term = _mm256_mul_pd(wt(k), tap(k));
        h = _mm256_add_pd(h, term);
        m = _mm256_add_pd(m, abs4(term));
      }
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(h));
      if (needsExact4(h, m))
        for (int q = 0; q < 4; ++q)
          lanczosColumn<T, 1>(r, out + i + q, jj[q], cw + 6 * (i + q), 1, firstCol, lastCol);
    }
  } else if constexpr (sizeof(T) == 1) {
    if (N == 4 || s == 3) {
      // One pixel: its channels in the lanes. Three-channel taps are read as
      // four bytes, the last one from a byte earlier, so nothing past the
      // window is read; the store's fourth value is overwritten by the next pixel.
      for (; i < W; ++i) {
        const ptrdiff_t j = colIdx[i];
        const float* w = cw + 6 * i;
        if (!(j - 2 >= firstCol && j + 3 <= lastCol)) {
          lanczosColumn<T, N>(r, out + i * N, j, w, s, firstCol, lastCol);
          continue;
        }
        const T* p = r + (j - 2) * s;
        auto tap = [&](int k) {
          std::uint32_t a;
          if (N == 3 && k == 5) {
            std::memcpy(&a, p + 5 * s - 1, 4);
            a >>= 8;
          } else {
            std::memcpy(&a, p + k * s, 4);
          }
          return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(a))));
        };
        __m256d h = _mm256_mul_pd(_mm256_set1_pd(w[0]), tap(0));
        __m256d m = abs4(h);
        for (int k = 1; k < 6; ++k) {
          const __m256d term = _mm256_mul_pd(_mm256_set1_pd(w[k]), tap(k));
          h = _mm256_add_pd(h, term);
          m = _mm256_add_pd(m, abs4(term));
        }
        _mm_storeu_ps(out + i * N, _mm256_cvtpd_ps(h));
        if (needsExact4(h, m) & ((1 << N) - 1))
          lanczosColumn<T, N>(r, out + i * N, j, w, s, firstCol, lastCol);
      }
    }
  }
#endif
  for (; i < W; ++i)
    lanczosColumn<T, N>(r, out + i * N, colIdx[i], cw + 6 * i, s, firstCol, lastCol);
}

template <class T>
inline T lanczosVOne(const float* const* R, ptrdiff_t x, const float* w) {
  constexpr long double maxv = sizeof(T) == 1 ? 255.0L : 65535.0L;
  const double v = ((((R[0][x] * static_cast<double>(w[0]) + R[1][x] * static_cast<double>(w[1])) +
                      R[2][x] * static_cast<double>(w[2])) +
                     R[3][x] * static_cast<double>(w[3])) +
                    R[4][x] * static_cast<double>(w[4])) +
                   R[5][x] * static_cast<double>(w[5]) + 0.5000001;
  long double r;
  if (!nearWhole(v)) {
    r = std::trunc(static_cast<long double>(v));
  } else {
    long double l = 0;
    for (int k = 0; k < 6; ++k)
      l += static_cast<long double>(R[k][x]) * w[k];
    r = std::trunc(l + 0.5000001L);
  }
  return static_cast<T>(static_cast<std::int32_t>(std::min(std::max(r, 0.0L), maxv)));
}

template <class T>
void lanczosV(const float* const* R, T* __restrict dst, ptrdiff_t n, const float* w) {
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5];
  const float* __restrict R0 = R[0];
  const float* __restrict R1 = R[1];
  const float* __restrict R2 = R[2];
  const float* __restrict R3 = R[3];
  const float* __restrict R4 = R[4];
  const float* __restrict R5 = R[5];
  ptrdiff_t x0 = 0;
#if defined(FV_RESIZE_WIDE)
  if constexpr (sizeof(T) == 2) {
    // 16-bit rows: the scalar sum below on eight lanes, in the same order (the
    // products of two floats are exact in double precision); lanes near a whole
    // number are recomputed as the scalar loop does.
    const __m512d v0 = _mm512_set1_pd(w0), v1 = _mm512_set1_pd(w1), v2 = _mm512_set1_pd(w2);
    const __m512d v3 = _mm512_set1_pd(w3), v4 = _mm512_set1_pd(w4), v5 = _mm512_set1_pd(w5);
    const __m512d half = _mm512_set1_pd(0.5000001);
    const __m512d lo = _mm512_set1_pd(1e-7), hi = _mm512_set1_pd(0.9999999), neg = _mm512_set1_pd(-1e-7);
    auto ld = [](const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); };
    for (; x0 + 8 <= n; x0 += 8) {
      __m512d v = _mm512_add_pd(_mm512_mul_pd(ld(R0 + x0), v0), _mm512_mul_pd(ld(R1 + x0), v1));
      v = _mm512_add_pd(v, _mm512_mul_pd(ld(R2 + x0), v2));
      v = _mm512_add_pd(v, _mm512_mul_pd(ld(R3 + x0), v3));
      v = _mm512_add_pd(v, _mm512_mul_pd(ld(R4 + x0), v4));
      v = _mm512_add_pd(_mm512_add_pd(v, _mm512_mul_pd(ld(R5 + x0), v5)), half);
      const __m256i iv = _mm512_cvttpd_epi32(v);
      const __m512d fr = _mm512_sub_pd(v, _mm512_cvtepi32_pd(iv));
      const __mmask8 live = _mm512_cmp_pd_mask(v, neg, _CMP_GT_OQ);
      const __mmask8 nearInt = _mm512_mask_cmp_pd_mask(live, fr, lo, _CMP_LT_OQ) |
                               _mm512_mask_cmp_pd_mask(live, fr, hi, _CMP_GT_OQ);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x0),
                       _mm_packus_epi32(_mm256_castsi256_si128(iv), _mm256_extracti128_si256(iv, 1)));
      for (__mmask8 redo = nearInt; redo; redo &= static_cast<__mmask8>(redo - 1)) {
        const ptrdiff_t x = x0 + std::countr_zero(static_cast<unsigned>(redo));
        dst[x] = lanczosVOne<T>(R, x, w);
      }
    }
  }
#endif
#if defined(__AVX2__)
  if constexpr (sizeof(T) == 1) {
    // 8-bit rows: a single-precision estimate (samples within -128 ... 384,
    // weights of at most 1.3 in magnitude together: error below 2e-4); values
    // within 5e-4 of a whole number are recomputed exactly.
    const __m256 v0 = _mm256_set1_ps(w[0]), v1 = _mm256_set1_ps(w[1]), v2 = _mm256_set1_ps(w[2]);
    const __m256 v3 = _mm256_set1_ps(w[3]), v4 = _mm256_set1_ps(w[4]), v5 = _mm256_set1_ps(w[5]);
    const __m256 half = _mm256_set1_ps(0.5000001f);
    for (; x0 + 8 <= n; x0 += 8) {
      __m256 v = _mm256_add_ps(_mm256_mul_ps(v0, _mm256_loadu_ps(R0 + x0)), _mm256_mul_ps(v1, _mm256_loadu_ps(R1 + x0)));
      v = _mm256_add_ps(v, _mm256_mul_ps(v2, _mm256_loadu_ps(R2 + x0)));
      v = _mm256_add_ps(v, _mm256_mul_ps(v3, _mm256_loadu_ps(R3 + x0)));
      v = _mm256_add_ps(v, _mm256_mul_ps(v4, _mm256_loadu_ps(R4 + x0)));
      v = _mm256_add_ps(_mm256_add_ps(v, _mm256_mul_ps(v5, _mm256_loadu_ps(R5 + x0))), half);
      if (!store8Estimate(v, 5e-4f, reinterpret_cast<Ipp8u*>(dst + x0)))
        for (ptrdiff_t x = x0; x < x0 + 8; ++x)
          dst[x] = lanczosVOne<T>(R, x, w);
    }
  }
#endif
  unsigned bad = 0;
  for (ptrdiff_t x = x0; x < n; ++x) {
    const double v = ((((R0[x] * w0 + R1[x] * w1) + R2[x] * w2) + R3[x] * w3) + R4[x] * w4) + R5[x] * w5 + 0.5000001;
    dst[x] = truncClamp<T>(v, bad);
  }
  if (!bad)
    return;
  for (ptrdiff_t x = x0; x < n; ++x)
    dst[x] = lanczosVOne<T>(R, x, w);
}

template <class T, int N>
void lanczos(const T* src, T* dst, ptrdiff_t srcStep, ptrdiff_t dstStep, int W, int H, const ptrdiff_t* rowIdx,
             const ptrdiff_t* colIdx, const float* rowW, const float* colW, float* const* bufs, int roiX, int roiY,
             int colsToEdge, int rowsToEdge, ptrdiff_t s, const ResizeLanePlan* plan) {
  RowWindow<float, 6> win(bufs);
  const ptrdiff_t n = static_cast<ptrdiff_t>(W) * N;
  const ptrdiff_t firstCol = -static_cast<ptrdiff_t>(roiX), lastCol = static_cast<ptrdiff_t>(colsToEdge) - 1;
  const ptrdiff_t firstRow = -static_cast<ptrdiff_t>(roiY), lastRow = static_cast<ptrdiff_t>(rowsToEdge) - 1;
  auto filter = [&](ptrdiff_t row, float* out) {
    lanczosH<T, N>(src + row * srcStep, out, W, colIdx, colW, s, firstCol, lastCol, plan);
  };
  for (int k = 0; k < H; ++k) {
    const ptrdiff_t j = rowIdx[k];
    ptrdiff_t need[6];
    for (int t = 0; t < 6; ++t)
      need[t] = std::min(std::max(j - 2 + t, firstRow), lastRow);
    const float* rows[6] = {};
    win.get(need, rows, filter);
    lanczosV<T>(rows, dst + k * dstStep, n, rowW + 6 * k);
  }
}

// ------------------------------------------------------------------ super-sampling
// Converts a sum to the element type: trunc(sum x scale + 0.5), computed in
// extended precision when the double result is near an integer.
template <class T>
inline T ssOut(double sum, double scale) {
  constexpr std::int32_t maxv = sizeof(T) == 1 ? 255 : 65535;
  const double v = sum * scale + 0.5;
  std::int32_t iv = static_cast<std::int32_t>(v);
  const double fr = v - iv;
  if (fr < 1e-6 || fr > 1.0 - 1e-6)
    iv = static_cast<std::int32_t>(
        std::trunc(static_cast<long double>(sum) * static_cast<long double>(scale) + 0.5L));
  return static_cast<T>(std::min(std::max(iv, 0), maxv));
}

using Share = ResizeShare;

// Integer accumulation (whole ratios in both directions).
template <class T, int N, class Acc>
void superSampleWhole(const T* src, T* dst, ptrdiff_t srcStep, ptrdiff_t dstStep, ptrdiff_t xSpan, int W, int H,
                      ptrdiff_t Nx, ptrdiff_t Ny, double c, int pix, ptrdiff_t roiHeight, Acc* S) {
  const ptrdiff_t n = xSpan * N;
  int shift = -1;
  {
    int e = 0;
    const double m = std::frexp(c, &e);
    if (m == 0.5 && e <= 1 && e > -62)
      shift = 1 - e;  // c = 2^-shift
  }
  ptrdiff_t cur = 0;
  for (int k = 0; k < H; ++k) {
    std::fill(S, S + n, Acc(0));
    ptrdiff_t rowsTaken = 0;
    for (ptrdiff_t r = 0; r < Ny; ++r, ++cur) {
      if (cur >= roiHeight)
        continue;
      ++rowsTaken;
      const T* __restrict p = src + cur * srcStep;
      Acc* __restrict q = S;
      if (pix == N) {
        for (ptrdiff_t e = 0; e < n; ++e)
          q[e] += p[e];
      } else {
        for (ptrdiff_t x = 0; x < xSpan; ++x)
          for (int ch = 0; ch < N; ++ch)
            q[x * N + ch] += p[x * pix + ch];
      }
    }
    T* d = dst + k * dstStep;
    for (int j = 0; j < W; ++j) {
      const ptrdiff_t x0 = j * Nx;
      const ptrdiff_t x1 = std::min(x0 + Nx, xSpan);
      const bool partial = x1 - x0 < Nx || rowsTaken < Ny;
      for (int ch = 0; ch < N; ++ch) {
        Acc t = 0;
        for (ptrdiff_t x = x0; x < x1; ++x)
          t += S[x * N + ch];
        T out;
        if (partial) {
          const long double cells = static_cast<long double>(std::max<ptrdiff_t>(x1 - x0, 0)) * rowsTaken;
          out = cells > 0 ? static_cast<T>(std::trunc(static_cast<long double>(t) / cells + 0.5L)) : T(0);
        } else if (shift >= 0) {
          out = static_cast<T>(shift == 0 ? t : (t + (Acc(1) << (shift - 1))) >> shift);
        } else {
          constexpr long double maxv = sizeof(T) == 1 ? 255.0L : 65535.0L;
          out = static_cast<T>(std::min(std::trunc(static_cast<long double>(t) * c + 0.5L), maxv));
        }
        d[j * N + ch] = out;
      }
    }
  }
}

// Float accumulation (a fractional ratio in at least one direction).
template <class T, int N>
void superSampleFrac(const T* src, T* dst, ptrdiff_t srcStep, ptrdiff_t dstStep, ptrdiff_t xSpan, int W, int H,
                     double rx, double ry, double c, int pix, int mode, ptrdiff_t roiHeight, float* S,
                     Share* xs, double* laneW, ResizeLaneBlock* laneBlocks) {
  const ptrdiff_t n = xSpan * N;
  const bool xFrac = mode == 2 || mode == 3;
  const bool yFrac = mode == 1 || mode == 3;
  const double Nxd = std::floor(rx), Nyd = std::floor(ry);
  const double fx = rx - Nxd, fy = ry - Nyd;
  const ptrdiff_t Nx = static_cast<ptrdiff_t>(Nxd), Ny = static_cast<ptrdiff_t>(Nyd);
  const long double eps = 1e-7L;

  // Column cells, once per call.
  {
    if (!xFrac) {
      for (int j = 0; j < W; ++j)
        xs[j] = Share{j * Nx, Nx - 1, 1.0L, 0.0L, 0, 0, false, false, {}};
    } else {
      xs[0] = Share{0, Nx - 1, 1.0L, static_cast<long double>(fx), 0, 0, false, false, {}};
      long double B = fx;
      ptrdiff_t F = Nx;
      if (Nx == 0) {  // cannot happen (rx >= 1) but keep the cell well formed
        xs[0] = Share{0, -1, 0.0L, static_cast<long double>(fx), 0, 0, false, false, {}};
      }
      for (int j = 1; j < W; ++j) {
        const long double d = 1.0L - B;
        const long double mm = std::floor(static_cast<long double>(rx) - d + eps);
        B = static_cast<long double>(rx) - d - mm;
        const ptrdiff_t m = static_cast<ptrdiff_t>(static_cast<double>(mm));  // whole: exact
        xs[j] = Share{F, m, d, B > eps ? B : 0.0L, 0, 0, false, false, {}};
        F += m + 1;
      }
    }
  }

  for (int j = 0; j < W; ++j) {
    Share& sh = xs[j];
    sh.dFirst = static_cast<double>(sh.wFirst);
    sh.dLast = static_cast<double>(sh.wLast);
    sh.complete = sh.first >= 0 && sh.whole >= 0 && sh.first + sh.whole + (sh.wLast != 0 ? 1 : 0) < xSpan;
    // Cells of up to four lines: weights padded with zeros (adding 0 x S leaves
    // a sum unchanged); one-channel cells are read up to three entries into the
    // slack.
    const ptrdiff_t taps = 1 + sh.whole + (sh.wLast != 0 ? 1 : 0);
    sh.padded = sh.complete && taps <= 4;
    if (sh.padded) {
      for (int q = 0; q < 4; ++q)
        sh.pw[q] = q == 0 ? sh.dFirst : q < taps - (sh.wLast != 0 ? 1 : 0) ? 1.0 : q == taps - 1 ? sh.dLast : 0.0;
    }
  }
#if defined(FV_RESIZE_WIDE)
  // Lane tables: the padded weights by line, and the blocks of eight padded
  // cells whose lines lie within 16 entries of the row (window positions of the
  // first and second lines of each cell, as lane indices).
  if constexpr (N == 1) {
    if (laneW && laneBlocks) {
      for (int j = 0; j < W; ++j)
        for (int q = 0; q < 4; ++q)
          laneW[q * static_cast<ptrdiff_t>(W) + j] = xs[j].padded ? xs[j].pw[q] : 0.0;
      for (int b = 0; b * 8 + 8 <= W; ++b) {
        ResizeLaneBlock& blk = laneBlocks[b];
        const Share* x8 = xs + 8 * b;
        bool ok = true;
        ptrdiff_t last = 0;
        for (int q = 0; q < 8; ++q) {
          const ptrdiff_t rel = x8[q].first - x8[0].first;
          ok = ok && x8[q].padded && rel >= 0 && rel <= 12;
          last = std::max(last, rel);
        }
        blk.weighted = ok;
        blk.first = x8[0].first;
        blk.used = ok ? static_cast<std::uint32_t>((1u << (last + 4)) - 1) : 0u;
        for (int q = 0; q < 8; ++q) {
          const std::uint32_t rel = ok ? static_cast<std::uint32_t>(x8[q].first - x8[0].first) : 0u;
          blk.index[q] = rel;
          blk.index[8 + q] = rel + 1;
        }
      }
    }
  }
#endif

  auto addRow = [&](ptrdiff_t row, long double w, double& taken) {
    if (row >= roiHeight || row < 0)
      return;
    taken += static_cast<double>(w);
    const T* __restrict p = src + row * srcStep;
    float* __restrict q = S;
    if (w == 1.0L) {
      // Sums of a float and a sample are exact in double precision.
      if (pix == N) {
        for (ptrdiff_t e = 0; e < n; ++e)
          q[e] = static_cast<float>(static_cast<double>(p[e]) + static_cast<double>(q[e]));
      } else {
        for (ptrdiff_t x = 0; x < xSpan; ++x)
          for (int ch = 0; ch < N; ++ch)
            q[x * N + ch] = static_cast<float>(static_cast<double>(p[x * pix + ch]) + static_cast<double>(q[x * N + ch]));
      }
      return;
    }
    const double wd = static_cast<double>(w);
    constexpr ptrdiff_t kBlock = 256;
    float saved[kBlock];
    for (ptrdiff_t x0 = 0; x0 < xSpan; x0 += kBlock / N) {
      const ptrdiff_t x1 = std::min(xSpan, x0 + kBlock / N);
      float* __restrict qb = q + x0 * N;
      const ptrdiff_t cnt = (x1 - x0) * N;
      std::memcpy(saved, qb, sizeof(float) * static_cast<size_t>(cnt));
      unsigned retry = 0;
      if (pix == N) {
        const T* __restrict pb = p + x0 * N;
        for (ptrdiff_t e = 0; e < cnt; ++e) {
          const double v = static_cast<double>(pb[e]) * wd + static_cast<double>(qb[e]);
          retry |= static_cast<unsigned>(nearFloatTie(v));
          qb[e] = static_cast<float>(v);
        }
      } else {
        for (ptrdiff_t x = x0; x < x1; ++x)
          for (int ch = 0; ch < N; ++ch) {
            const double v = static_cast<double>(p[x * pix + ch]) * wd + static_cast<double>(q[x * N + ch]);
            retry |= static_cast<unsigned>(nearFloatTie(v));
            q[x * N + ch] = static_cast<float>(v);
          }
      }
      if (retry) {
        for (ptrdiff_t x = x0; x < x1; ++x)
          for (int ch = 0; ch < N; ++ch) {
            const float old = saved[(x - x0) * N + ch];
            const long double v = static_cast<long double>(p[x * pix + ch]) * w + old;
            q[x * N + ch] = static_cast<float>(v);
          }
      }
    }
  };

  ptrdiff_t cur = 0;
  long double w = 0;
  for (int k = 0; k < H; ++k) {
    std::fill(S, S + n, 0.0f);
    double taken = 0;    // row weight actually added
    double intended = 0; // row weight of the cell
    if (!yFrac) {
      for (ptrdiff_t r = 0; r < Ny; ++r, ++cur)
        addRow(cur, 1.0L, taken);
      intended = static_cast<double>(Ny);
    } else if (k == 0) {
      for (ptrdiff_t r = 0; r < Ny; ++r, ++cur)
        addRow(cur, 1.0L, taken);
      intended = static_cast<double>(Ny);
      if (fy != 0) {
        addRow(cur, fy, taken);
        intended += fy;
      }
      w = fy;
    } else {
      const long double A = 1.0L - w;
      const long double mm = std::floor(static_cast<long double>(ry) - A + eps);
      w = static_cast<long double>(ry) - A - mm;
      const ptrdiff_t m = static_cast<ptrdiff_t>(static_cast<double>(mm));  // whole: exact
      addRow(cur, A, taken);
      intended += static_cast<double>(A);
      ++cur;
      for (ptrdiff_t r = 0; r < m; ++r, ++cur) {
        addRow(cur, 1.0L, taken);
        intended += 1.0;
      }
      if (w > eps) {
        addRow(cur, w, taken);
        intended += static_cast<double>(w);
      }
    }
    const bool rowsPartial = taken != intended;

    T* d = dst + k * dstStep;
    auto pixel = [&](int j) __attribute__((always_inline)) {
      const Share& sh = xs[j];
#if defined(__AVX2__)
      if constexpr (N >= 3 && sizeof(T) == 1) {
        if (sh.complete && !rowsPartial) {
          // The channels of a pixel in the lanes (the row buffer has slack for the
          // fourth lane of three-channel pixels).
          const float* sp = S + sh.first * N;
          __m256d t = _mm256_mul_pd(_mm256_set1_pd(sh.dFirst), _mm256_cvtps_pd(_mm_loadu_ps(sp)));
          for (ptrdiff_t q = 0; q < sh.whole; ++q) {
            sp += N;
            t = _mm256_add_pd(t, _mm256_cvtps_pd(_mm_loadu_ps(sp)));
          }
          if (sh.dLast != 0) {
            sp += N;
            t = _mm256_add_pd(t, _mm256_mul_pd(_mm256_set1_pd(sh.dLast), _mm256_cvtps_pd(_mm_loadu_ps(sp))));
          }
          const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(t)), _mm256_set1_pd(c)),
                                          _mm256_set1_pd(0.5));
          const __m128i iv = _mm256_cvttpd_epi32(v);
          const __m256d fr = _mm256_sub_pd(v, _mm256_cvtepi32_pd(iv));
          const int nearInt = _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(fr, _mm256_set1_pd(1e-6), _CMP_LT_OQ),
                                                              _mm256_cmp_pd(fr, _mm256_set1_pd(1.0 - 1e-6), _CMP_GT_OQ)));
          if (((nearTie4(t) | nearInt) & ((1 << N) - 1)) == 0) {
            const __m128i b = _mm_packus_epi16(_mm_packs_epi32(iv, iv), _mm_setzero_si128());
            const std::uint32_t px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(b));
            std::memcpy(d + j * N, &px, N);
            return;
          }
        }
      }
#endif
      if constexpr (N == 1) {
        if (sh.padded && !rowsPartial) {
          const float* sp = S + sh.first;
          double t = sh.pw[0] * static_cast<double>(sp[0]);
          t += sh.pw[1] * static_cast<double>(sp[1]);
          t += sh.pw[2] * static_cast<double>(sp[2]);
          t += sh.pw[3] * static_cast<double>(sp[3]);
          if (!nearFloatTie(t)) {
            d[j] = ssOut<T>(static_cast<float>(t), c);
            return;
          }
        }
      }
      if (sh.complete && !rowsPartial) {
        const float* sp = S + sh.first * N;
        double t[N];
        for (int ch = 0; ch < N; ++ch)
          t[ch] = sh.dFirst * static_cast<double>(sp[ch]);
        for (ptrdiff_t q = 0; q < sh.whole; ++q) {
          sp += N;
          for (int ch = 0; ch < N; ++ch)
            t[ch] += static_cast<double>(sp[ch]);
        }
        if (sh.dLast != 0) {
          sp += N;
          for (int ch = 0; ch < N; ++ch)
            t[ch] += sh.dLast * static_cast<double>(sp[ch]);
        }
        for (int ch = 0; ch < N; ++ch) {
          float tf;
          if (!nearFloatTie(t[ch])) {
            tf = static_cast<float>(t[ch]);
          } else {
            const float* sq = S + sh.first * N + ch;
            long double l = sh.wFirst * static_cast<long double>(*sq);
            for (ptrdiff_t q = 0; q < sh.whole; ++q) {
              sq += N;
              l += static_cast<long double>(*sq);
            }
            if (sh.dLast != 0)
              l += sh.wLast * static_cast<long double>(sq[N]);
            tf = static_cast<float>(l);
          }
          d[j * N + ch] = ssOut<T>(tf, c);
        }
        return;
      }
      const double wFirst = static_cast<double>(sh.wFirst), wLast = static_cast<double>(sh.wLast);
      double wx = 0;
      bool colsPartial = false;
      double t[N];
      for (int ch = 0; ch < N; ++ch)
        t[ch] = 0;
      ptrdiff_t x = sh.first;
      if (x < xSpan) {
        for (int ch = 0; ch < N; ++ch)
          t[ch] = wFirst * static_cast<double>(S[x * N + ch]);
        wx += wFirst;
      } else {
        colsPartial = true;
      }
      for (ptrdiff_t q = 0; q < sh.whole; ++q) {
        ++x;
        if (x >= xSpan) {
          colsPartial = true;
          continue;
        }
        for (int ch = 0; ch < N; ++ch)
          t[ch] += static_cast<double>(S[x * N + ch]);
        wx += 1.0;
      }
      if (sh.wLast != 0) {
        ++x;
        if (x < xSpan) {
          for (int ch = 0; ch < N; ++ch)
            t[ch] += wLast * static_cast<double>(S[x * N + ch]);
          wx += wLast;
        } else {
          colsPartial = true;
        }
      }
      float tf[N];
      for (int ch = 0; ch < N; ++ch) {
        if (!nearFloatTie(t[ch])) {
          tf[ch] = static_cast<float>(t[ch]);
          continue;
        }
        // Recompute this sum in extended precision.
        long double l = 0;
        ptrdiff_t xx = sh.first;
        if (xx < xSpan)
          l = sh.wFirst * static_cast<long double>(S[xx * N + ch]);
        for (ptrdiff_t q = 0; q < sh.whole; ++q) {
          ++xx;
          if (xx < xSpan)
            l += static_cast<long double>(S[xx * N + ch]);
        }
        if (sh.wLast != 0 && ++xx < xSpan)
          l += sh.wLast * static_cast<long double>(S[xx * N + ch]);
        tf[ch] = static_cast<float>(l);
      }
      if (!colsPartial && !rowsPartial) {
        for (int ch = 0; ch < N; ++ch)
          d[j * N + ch] = ssOut<T>(tf[ch], c);
      } else {
        const double area = wx * taken;
        for (int ch = 0; ch < N; ++ch) {
          if (area <= 0) {
            d[j * N + ch] = 0;
            continue;
          }
          constexpr long double maxv = sizeof(T) == 1 ? 255.0L : 65535.0L;
          const long double v = std::trunc(static_cast<long double>(tf[ch]) / area + 0.5L);
          d[j * N + ch] = static_cast<T>(std::min(std::max(v, 0.0L), maxv));
        }
      }
    };
    int j0 = 0;
#if defined(__AVX2__)
    // Four pixels at a time: their four-line cells transposed so that each lane
    // sums its own cell in order. False when a cell is not padded.
    auto quad = [&](int j) {
      const Share* x4 = xs + j;
      if (!(x4[0].padded && x4[1].padded && x4[2].padded && x4[3].padded))
        return false;
      __m128 s0 = _mm_loadu_ps(S + x4[0].first), s1 = _mm_loadu_ps(S + x4[1].first);
      __m128 s2 = _mm_loadu_ps(S + x4[2].first), s3 = _mm_loadu_ps(S + x4[3].first);
      _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
      const __m256d w0 = _mm256_setr_pd(x4[0].pw[0], x4[1].pw[0], x4[2].pw[0], x4[3].pw[0]);
      const __m256d w1 = _mm256_setr_pd(x4[0].pw[1], x4[1].pw[1], x4[2].pw[1], x4[3].pw[1]);
      const __m256d w2 = _mm256_setr_pd(x4[0].pw[2], x4[1].pw[2], x4[2].pw[2], x4[3].pw[2]);
      const __m256d w3 = _mm256_setr_pd(x4[0].pw[3], x4[1].pw[3], x4[2].pw[3], x4[3].pw[3]);
      __m256d t = _mm256_mul_pd(w0, _mm256_cvtps_pd(s0));
      t = _mm256_add_pd(t, _mm256_mul_pd(w1, _mm256_cvtps_pd(s1)));
      t = _mm256_add_pd(t, _mm256_mul_pd(w2, _mm256_cvtps_pd(s2)));
      t = _mm256_add_pd(t, _mm256_mul_pd(w3, _mm256_cvtps_pd(s3)));
      const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(t)), _mm256_set1_pd(c)),
                                      _mm256_set1_pd(0.5));
      const __m128i iv = _mm256_cvttpd_epi32(v);
      const __m256d fr = _mm256_sub_pd(v, _mm256_cvtepi32_pd(iv));
      const int nearInt = _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(fr, _mm256_set1_pd(1e-6), _CMP_LT_OQ),
                                                          _mm256_cmp_pd(fr, _mm256_set1_pd(1.0 - 1e-6), _CMP_GT_OQ)));
      if (nearTie4(t) | nearInt) {
        for (int q = 0; q < 4; ++q)
          pixel(j + q);
        return true;
      }
      constexpr int maxv = sizeof(T) == 1 ? 255 : 65535;
      alignas(16) std::int32_t out[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), iv);
      for (int q = 0; q < 4; ++q)
        d[j + q] = static_cast<T>(std::min(std::max(out[q], 0), maxv));
      return true;
    };
#endif
#if defined(FV_RESIZE_WIDE)
    if constexpr (N == 1) {
      // Eight pixels at a time from the lane tables: the same sums and checks
      // as the four-pixel path, the taps of eight cells read from one window of
      // the row by two permutations.
      for (; laneBlocks && !rowsPartial && j0 + 8 <= W; j0 += 8) {
        const ResizeLaneBlock& blk = laneBlocks[j0 / 8];
        if (!blk.weighted) {
          for (int h = j0; h < j0 + 8; h += 4)
            if (!quad(h))
              for (int q = h; q < h + 4; ++q)
                pixel(q);
          continue;
        }
        const __m512 win = _mm512_maskz_loadu_ps(static_cast<__mmask16>(blk.used), S + blk.first);
        const __m512i idx = _mm512_loadu_si512(blk.index);
        const __m512 s01 = _mm512_permutexvar_ps(idx, win);
        const __m512 s23 = _mm512_permutexvar_ps(_mm512_add_epi32(idx, _mm512_set1_epi32(2)), win);
        const double* lw = laneW + j0;
        __m512d t = _mm512_mul_pd(_mm512_loadu_pd(lw), _mm512_cvtps_pd(_mm512_castps512_ps256(s01)));
        t = _mm512_add_pd(t, _mm512_mul_pd(_mm512_loadu_pd(lw + W), _mm512_cvtps_pd(_mm512_extractf32x8_ps(s01, 1))));
        t = _mm512_add_pd(t, _mm512_mul_pd(_mm512_loadu_pd(lw + 2 * static_cast<ptrdiff_t>(W)),
                                           _mm512_cvtps_pd(_mm512_castps512_ps256(s23))));
        t = _mm512_add_pd(t, _mm512_mul_pd(_mm512_loadu_pd(lw + 3 * static_cast<ptrdiff_t>(W)),
                                           _mm512_cvtps_pd(_mm512_extractf32x8_ps(s23, 1))));
        const __m512d v = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_cvtpd_ps(t)), _mm512_set1_pd(c)),
                                        _mm512_set1_pd(0.5));
        const __m256i iv = _mm256_max_epi32(_mm512_cvttpd_epi32(v), _mm256_setzero_si256());
        const __m512d fr = _mm512_sub_pd(v, _mm512_cvtepi32_pd(iv));
        const __mmask8 redo = static_cast<__mmask8>(_mm512_cmp_pd_mask(fr, _mm512_set1_pd(1e-6), _CMP_LT_OQ) |
                                                    _mm512_cmp_pd_mask(fr, _mm512_set1_pd(1.0 - 1e-6), _CMP_GT_OQ) |
                                                    nearTie8(t));
        if constexpr (sizeof(T) == 1)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d + j0), _mm256_cvtusepi32_epi8(iv));
        else
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j0), _mm256_cvtusepi32_epi16(iv));
        for (__mmask8 r = redo; r; r &= static_cast<__mmask8>(r - 1))
          pixel(j0 + std::countr_zero(static_cast<unsigned>(r)));
      }
    }
#endif
#if defined(__AVX2__)
    if constexpr (N == 1) {
      for (; j0 + 4 <= W && !rowsPartial; j0 += 4)
        if (!quad(j0))
          break;
    }
#endif
#if defined(FV_RESIZE_WIDE)
    if constexpr (N >= 3 && sizeof(T) == 1) {
      // Two pixels of padded cells at a time, each pixel's channels in four
      // lanes: the sums of the one-pixel path (its weight-1 lines and the zero
      // padding change nothing) and its checks. A cell qualifies when its four
      // padded lines lie inside the row.
      constexpr __mmask8 used = N == 4 ? 0xF : 0x7;
      auto fits = [&](const Share& sh) { return sh.padded && sh.first + 3 < xSpan; };
      for (; !rowsPartial && j0 + 2 <= W; j0 += 2) {
        const Share& a = xs[j0];
        const Share& b = xs[j0 + 1];
        if (!fits(a) || !fits(b)) {
          pixel(j0);
          pixel(j0 + 1);
          continue;
        }
        __m512d t = _mm512_setzero_pd();
        for (int q = 0; q < 4; ++q) {
          const __m256 sq = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_maskz_loadu_ps(used, S + (a.first + q) * N)),
                                                 _mm_maskz_loadu_ps(used, S + (b.first + q) * N), 1);
          const __m512d w = _mm512_insertf64x4(_mm512_set1_pd(a.pw[q]), _mm256_set1_pd(b.pw[q]), 1);
          const __m512d term = _mm512_mul_pd(w, _mm512_cvtps_pd(sq));
          t = q == 0 ? term : _mm512_add_pd(t, term);
        }
        const __m512d v = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_cvtpd_ps(t)), _mm512_set1_pd(c)),
                                        _mm512_set1_pd(0.5));
        const __m256i iv = _mm256_max_epi32(_mm512_cvttpd_epi32(v), _mm256_setzero_si256());
        const __m512d fr = _mm512_sub_pd(v, _mm512_cvtepi32_pd(iv));
        const unsigned redo = static_cast<unsigned>(_mm512_cmp_pd_mask(fr, _mm512_set1_pd(1e-6), _CMP_LT_OQ) |
                                                    _mm512_cmp_pd_mask(fr, _mm512_set1_pd(1.0 - 1e-6), _CMP_GT_OQ) |
                                                    nearTie8(t)) &
                              (used | (used << 4));
        // Bytes (a0 a1 a2 [a3] b0 b1 b2 [b3]) squeezed to the 2N bytes of the two pixels.
        const __m128i px = _mm256_cvtusepi32_epi8(iv);
        const __m128i squeeze = N == 4 ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1)
                                       : _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        _mm_mask_storeu_epi8(d + j0 * N, static_cast<__mmask16>((1u << (2 * N)) - 1), _mm_shuffle_epi8(px, squeeze));
        if (redo & 0x0F)
          pixel(j0);
        if (redo & 0xF0)
          pixel(j0 + 1);
      }
    }
#endif
    for (int j = j0; j < W; ++j)
      pixel(j);
  }
}

template <class T, int N>
void fillSet(ResizeKernelSet<T>& k) {
  k.nearest = &nearest<T, N>;
  k.linear = &linear<T, N>;
  k.cubic = &cubic<T, N>;
  k.cubicRow = &cubicH<T, N>;
  k.lanczos = &lanczos<T, N>;
  k.ssWhole32 = &superSampleWhole<T, N, std::uint32_t>;
  k.ssWhole64 = &superSampleWhole<T, N, std::uint64_t>;
  k.ssFrac = &superSampleFrac<T, N>;
}

void fillTable(ResizeKernelTable& t) {
  fillSet<Ipp8u, 1>(t.c1);
  fillSet<Ipp8u, 3>(t.c3);
  fillSet<Ipp8u, 4>(t.c4);
  fillSet<Ipp16u, 1>(t.w1);
}

}  // namespace FV_RESIZE_ISA
