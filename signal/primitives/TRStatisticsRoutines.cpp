#include "signal/primitives/TRStatisticsRoutines.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fft/FFTHelpers.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {
// Two extended partial sums: elements 0 and 2 of each group of four to the
// first, 1 and 3 to the second, the remainder to the first.
template <class T>
void ChainsX87(const T* s, int n, long double& a, long double& b) noexcept {
  for (int i = 0; i + 4 <= n; i += 4) {
    a += s[i];
    b += s[i + 1];
    a += s[i + 2];
    b += s[i + 3];
  }
}

// The same sums without the x87 unit's latency, for data that allows it. An
// extended addition is exact when its exact result fits in 64 significant
// bits. When every element and both partial sums are whole multiples of 2^-p
// and each partial sum stays below 2^64 units of 2^-p, no addition of either
// chain rounds: the chains hold the exact sums of their elements, which can be
// formed in 64-bit integers in any order. Samples that came from integers
// (PCM scaled to +/-1, say) always share such a grid. Blocks where the
// condition fails (finer elements than the grid, too wide a spread, NaN or
// infinity, sums beyond the range) run through the x87 chains, and the sums
// come back to integers when they are again whole multiples of the grid.
//
// The integer sums live in lanes of four (eight with AVX-512): even lanes hold
// the first chain (elements 4k and 4k + 2), odd lanes the second. A block
// adds at most 8 elements of less than 2^56 units to a lane, and the sums
// leave the lanes once a lane has passed 2^61 units after a block, so a lane
// stays below 2^62 and a chain (two lanes, or four) below 2^64. The eight
// lanes fold into four between runs; a run starts only from lanes that are
// within the limit again (after ToLanes or Regrid).
constexpr int kExactBlock = 32;
constexpr std::int64_t kLaneLimit = std::int64_t(1) << 61;
constexpr int kMaxGrid = 1000;  // 2^p and 2^-p are exact extended values

// Adds whole blocks from i on to the lanes while every element is a whole
// number of units of 2^-p below 2^56. Returns the first block not added; full
// is set when the lanes left their limit after the block before it.
template <class T>
using ExactRunFn = int (*)(const T* s, int i, int end, int p, std::int64_t* lanes, bool& full) noexcept;

#if FV_WIDE_LOOPS
// Each element's signed number of units of 2^-p; clears `whole` where an
// element is not a whole number of units below 2^56.
inline __attribute__((target("avx2"))) __m256i ExactUnits(__m256d x, __m256i shiftBase, __m256i& whole) noexcept {
  const __m256i u = _mm256_castpd_si256(x);
  const __m256i au = _mm256_and_si256(u, _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256i ex = _mm256_srli_epi64(au, 52);
  const __m256i normal = _mm256_cmpgt_epi64(ex, _mm256_setzero_si256());  // -1 when normal
  const __m256i m = _mm256_or_si256(_mm256_and_si256(au, _mm256_set1_epi64x(0x000FFFFFFFFFFFFF)),
                                    _mm256_and_si256(normal, _mm256_set1_epi64x(0x0010000000000000)));
  // |x| = m * 2^(e - 1075) with e = max(ex, 1), so |x| * 2^p = (m << 3) >> r
  // with r = 1078 - p - e. r < 0 (elements of 2^56 units or more, infinity,
  // NaN) shifts everything out and fails the check below.
  const __m256i r = _mm256_sub_epi64(_mm256_sub_epi64(shiftBase, ex), normal);
  const __m256i m3 = _mm256_slli_epi64(m, 3);
  const __m256i v = _mm256_srlv_epi64(m3, r);
  whole = _mm256_and_si256(whole, _mm256_cmpeq_epi64(_mm256_sllv_epi64(v, r), m3));
  const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), u);
  return _mm256_sub_epi64(_mm256_xor_si256(v, neg), neg);
}

inline __attribute__((target("avx2"))) __m256d Load4(const double* s) noexcept { return _mm256_loadu_pd(s); }
inline __attribute__((target("avx2"))) __m256d Load4(const float* s) noexcept {
  return _mm256_cvtps_pd(_mm_loadu_ps(s));
}

template <class T>
__attribute__((target("avx2"))) int ExactRun(const T* s, int i, int end, int p, std::int64_t* lanes,
                                             bool& full) noexcept {
  const __m256i shiftBase = _mm256_set1_epi64x(1077 - p);  // 1078 - p - e with e = ex + 1 + normal
  const __m256i hi = _mm256_set1_epi64x(kLaneLimit), lo = _mm256_set1_epi64x(-kLaneLimit);
  __m256i acc = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  full = false;
  for (; i + kExactBlock <= end; i += kExactBlock) {
    __m256i whole = _mm256_set1_epi64x(-1);
    __m256i d0 = _mm256_setzero_si256(), d1 = _mm256_setzero_si256();
    for (int k = 0; k < kExactBlock; k += 8) {
      d0 = _mm256_add_epi64(d0, ExactUnits(Load4(s + i + k), shiftBase, whole));
      d1 = _mm256_add_epi64(d1, ExactUnits(Load4(s + i + k + 4), shiftBase, whole));
    }
    if (_mm256_movemask_pd(_mm256_castsi256_pd(whole)) != 0xF) break;
    acc = _mm256_add_epi64(acc, _mm256_add_epi64(d0, d1));
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(acc, hi), _mm256_cmpgt_epi64(lo, acc));
    if (!_mm256_testz_si256(out, out)) {
      full = true;
      i += kExactBlock;
      break;
    }
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return i;
}

// The same with eight lanes: an element is whole when its product with 2^p,
// below 2^56, converts to an integer and back unchanged.
template <class T>
__attribute__((target("avx512f,avx512dq"))) int ExactRun512(const T* s, int i, int end, int p,
                                                           std::int64_t* lanes, bool& full) noexcept {
  const __m512d scale = _mm512_set1_pd(std::ldexp(1.0, p));
  const __m512d range = _mm512_set1_pd(0x1p56);
  const __m512i hi = _mm512_set1_epi64(kLaneLimit), lo = _mm512_set1_epi64(-kLaneLimit);
  __m512i acc = _mm512_maskz_loadu_epi64(0x0F, lanes);
  full = false;
  for (; i + kExactBlock <= end; i += kExactBlock) {
    __mmask8 whole = 0xFF;
    __m512i d = _mm512_setzero_si512();
    for (int k = 0; k < kExactBlock; k += 8) {
      __m512d x;
      if constexpr (sizeof(T) == 4)
        x = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(reinterpret_cast<const float*>(s + i + k)));
      else
        x = _mm512_loadu_pd(s + i + k);
      const __m512d y = _mm512_mul_pd(x, scale);  // exact: no underflow for p >= 0, overflow fails the range
      const __m512i n = _mm512_cvtpd_epi64(y);
      whole &= _mm512_cmp_pd_mask(_mm512_cvtepi64_pd(n), y, _CMP_EQ_OQ) &
               _mm512_cmp_pd_mask(_mm512_abs_pd(y), range, _CMP_LT_OQ);
      d = _mm512_add_epi64(d, n);
    }
    if (whole != 0xFF) break;
    acc = _mm512_add_epi64(acc, d);
    if (_mm512_cmpgt_epi64_mask(acc, hi) | _mm512_cmpgt_epi64_mask(lo, acc)) {
      full = true;
      i += kExactBlock;
      break;
    }
  }
  alignas(64) std::int64_t wide[8];
  _mm512_store_si512(wide, acc);
  for (int j = 0; j < 4; ++j) lanes[j] = wide[j] + wide[j + 4];
  return i;
}

#endif

// The grid a block needs: the finest unit of its elements, when its largest
// element is below 2^56 units of it; false for NaN, infinity, a wider spread
// or a grid out of range.
template <class T>
bool BlockGrid(const T* s, int& p) noexcept {
  int finest = INT_MIN, top = INT_MIN;  // |x| is a whole multiple of 2^-finest and below 2^top
  for (int i = 0; i < kExactBlock; ++i) {
    const double x = s[i];
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    const int ex = int(u >> 52) & 0x7FF;
    if (ex == 0x7FF) return false;
    const std::uint64_t m = (u & 0x000FFFFFFFFFFFFF) | (ex ? 0x0010000000000000 : 0);
    if (m == 0) continue;
    const int e = std::max(ex, 1) - 1075;  // |x| = m * 2^e
    finest = std::max(finest, -e - __builtin_ctzll(m));
    top = std::max(top, e + 64 - __builtin_clzll(m));
  }
  if (finest == INT_MIN) return true;  // all zeros: any grid
  p = std::max(finest, 0);
  return p <= kMaxGrid && top + p <= 56;
}

// Moves the lanes from grid p to grid q when they stay whole and within the limit.
inline bool Regrid(std::int64_t* lanes, int p, int q) noexcept {
  const int k = q > p ? q - p : p - q;
  bool zero = true, ok = true;
  for (int j = 0; j < 4; ++j) {
    zero = zero && lanes[j] == 0;
    if (k <= 61)
      ok = ok && (q > p ? (lanes[j] >= -(kLaneLimit >> k) && lanes[j] <= (kLaneLimit >> k))
                        : (lanes[j] & ((std::int64_t(1) << k) - 1)) == 0);
  }
  if (zero) return true;
  if (k > 61 || !ok) return false;
  for (int j = 0; j < 4; ++j) lanes[j] = q > p ? lanes[j] * (std::int64_t(1) << k) : lanes[j] / (std::int64_t(1) << k);
  return true;
}

// The lanes as the chains' extended sums: exact, each chain below 2^64 units.
inline void FromLanes(const std::int64_t* lanes, long double unit, long double& a, long double& b) noexcept {
  a = (static_cast<long double>(lanes[0]) + static_cast<long double>(lanes[2])) * unit;
  b = (static_cast<long double>(lanes[1]) + static_cast<long double>(lanes[3])) * unit;
}
// The chains' sums back in the lanes, when both are whole numbers of units
// (scale = 1 / unit) within the limit.
inline bool ToLanes(long double a, long double b, long double scale, std::int64_t* lanes) noexcept {
  const long double lim = static_cast<long double>(kLaneLimit);
  const long double ta = a * scale, tb = b * scale;
  if (!(ta >= -lim && ta <= lim && tb >= -lim && tb <= lim)) return false;
  const auto na = static_cast<std::int64_t>(ta), nb = static_cast<std::int64_t>(tb);
  if (static_cast<long double>(na) != ta || static_cast<long double>(nb) != tb) return false;
  lanes[0] = na;
  lanes[1] = nb;
  lanes[2] = lanes[3] = 0;
  return true;
}

// The two sums through the lanes of `run` where the data allows it, else (and
// without `run`) through the x87 chains alone.
template <class T>
long double PairSumWith(const T* s, int len, ExactRunFn<T> run) noexcept {
  const int n4 = len & ~3;
  long double a = 0, b = 0;
  alignas(32) std::int64_t lanes[4] = {0, 0, 0, 0};
  bool exact = run != nullptr;  // the sums are in the lanes, not in a and b
  int p = 0;
  long double unit = 1, scale = 1;  // 2^-p and 2^p
  // Blocks the next x87 run takes: one after the sums outgrew the lanes; 1, 3,
  // 7 ... up to 64 while attempts to return to the lanes keep failing.
  int backoff = 0, skip = 0;
  int i = 0;
  while (run && i + kExactBlock <= n4) {
    if (exact) {
      bool full;
      const int from = i;
      i = run(s, i, n4, p, lanes, full);
      if (i > from) backoff = 0;
      if (!full) {
        if (i + kExactBlock > n4) break;
        int q = p;
        if (BlockGrid(s + i, q) && q != p && Regrid(lanes, p, q)) {
          p = q;
          unit = std::ldexp(1.0L, -p);
          scale = std::ldexp(1.0L, p);
          continue;
        }
      }
      FromLanes(lanes, unit, a, b);
      exact = false;
      skip = full ? 0 : (backoff = std::min(backoff * 2 + 1, 64));
      if (i + kExactBlock > n4) break;
    }
    const int blocks = std::max(1, std::min(skip, (n4 - i) / kExactBlock));
    ChainsX87(s + i, blocks * kExactBlock, a, b);
    i += blocks * kExactBlock;
    exact = ToLanes(a, b, scale, lanes);
    if (!exact) skip = backoff = std::min(backoff * 2 + 1, 64);
  }
  if (exact) FromLanes(lanes, unit, a, b);
  ChainsX87(s + i, n4 - i, a, b);
  for (i = n4; i < len; ++i) a += s[i];
  return a + b;
}

struct ExactSumRuns {
  ExactRunFn<double> run64;
  ExactRunFn<float> run32;
};
constexpr ExactSumRuns kX87Only{nullptr, nullptr};
#if FV_WIDE_LOOPS
constexpr ExactSumRuns kRunsAvx2{ExactRun<double>, ExactRun<float>};
constexpr ExactSumRuns kRunsAvx512{ExactRun512<double>, ExactRun512<float>};
#else
constexpr ExactSumRuns kRunsAvx2 = kX87Only, kRunsAvx512 = kX87Only;
#endif
fvcpu::Dispatch<ExactSumRuns>& ExactSums() noexcept {
  static fvcpu::Dispatch<ExactSumRuns> d(nullptr, &kX87Only, &kRunsAvx2, &kRunsAvx512);
  return d;
}

template <class T>
long double PairSum(const T* s, int len) noexcept {
  if constexpr (sizeof(T) == 8)
    return PairSumWith(s, len, ExactSums().Get().run64);
  else
    return PairSumWith(s, len, ExactSums().Get().run32);
}
}  // namespace

void LimitSumKernels(fvcpu::Level level) noexcept { ExactSums().Limit(level); }

// Double-double in the FFT engine's kernel sets (fft/FFTKernelsSums.inc): at
// least as accurate as the two extended partial sums of the means.
IppStatus ippsSum_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  *r = fftSum_64f(s, len);
  return ippsts::NoErr;
}
IppStatus ippsMean_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  *r = static_cast<double>(PairSum(s, len) / len);
  return ippsts::NoErr;
}
IppStatus ippsMean_32f(const Ipp32f* s, int len, Ipp32f* r, int) noexcept {
  FV_CHECK2(s, r, len);
  *r = static_cast<float>(PairSum(s, len) / len);
  return ippsts::NoErr;
}
IppStatus ippsStdDev_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  if (!s || !r) return ippsts::NullPtrErr;
  if (len < 2) return ippsts::SizeErr;
  // Deviations from the mean, not n * sum(x^2) - sum(x)^2: that difference
  // cancels away the spread of data far from zero (a DC offset). The sum of
  // the deviations corrects for the rounding of the mean.
  const long double n = len;
  long double mean = 0;
  for (int i = 0; i < len; ++i) mean += s[i];
  mean /= n;
  long double d1 = 0, d2 = 0;
  for (int i = 0; i < len; ++i) {
    const long double d = s[i] - mean;
    d1 += d;
    d2 += d * d;
  }
  const long double f = d2 - d1 * d1 / n;
  *r = f > 0 ? static_cast<double>(std::sqrt(f / (n - 1))) : 0.0;
  return ippsts::NoErr;
}
IppStatus ippsMax_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept { return ippsMaxIndx_64f(s, len, r, nullptr); }
IppStatus ippsMin_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept { return ippsMinIndx_64f(s, len, r, nullptr); }
IppStatus ippsMaxIndx_64f(const Ipp64f* s, int len, Ipp64f* r, int* idx) noexcept {
  FV_CHECK2(s, r, len);
  double m = s[0];
  int at = 0;
  for (int i = 1; i < len; ++i)
    if (s[i] > m) {
      m = s[i];
      at = i;
    }
  *r = m;
  if (idx) *idx = at;
  return ippsts::NoErr;
}
IppStatus ippsMinIndx_64f(const Ipp64f* s, int len, Ipp64f* r, int* idx) noexcept {
  FV_CHECK2(s, r, len);
  double m = s[0];
  int at = 0;
  for (int i = 1; i < len; ++i)
    if (!(m <= s[i])) {
      m = s[i];
      at = i;
    }
  *r = m;
  if (idx) *idx = at;
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_L1_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) sum += std::fabs(a[i] - b[i]);
  *r = static_cast<double>(sum);
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_L2_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) {
    const long double d = static_cast<long double>(a[i]) - b[i];
    sum += d * d;
  }
  *r = static_cast<double>(std::sqrt(sum));
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_Inf_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  double m = 0.0;
  for (int i = 0; i < len; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (d > m) m = d;
  }
  *r = m;
  return ippsts::NoErr;
}
IppStatus ippsNorm_L2_64fc64f(const Ipp64fc* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i)
    sum += static_cast<long double>(s[i].re) * s[i].re + static_cast<long double>(s[i].im) * s[i].im;
  *r = static_cast<double>(std::sqrt(sum));
  return ippsts::NoErr;
}
IppStatus ippsDotProd_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  fftDotProd_64f(a, b, len, r);
  return ippsts::NoErr;
}
IppStatus ippsDotProd_64fc(const Ipp64fc* a, const Ipp64fc* b, int len, Ipp64fc* r) noexcept {
  FV_CHECK3(a, b, r, len);
  double re = 0.0, im = 0.0;
  for (int i = 0; i < len; ++i) {
    re += a[i].re * b[i].re - a[i].im * b[i].im;
    im += a[i].re * b[i].im + a[i].im * b[i].re;
  }
  *r = {re, im};
  return ippsts::NoErr;
}
IppStatus ippsDotProd_32s_Sfs(const Ipp32s* a, const Ipp32s* b, int len, Ipp32s* r, int sf) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) sum += static_cast<long double>(static_cast<std::int64_t>(a[i]) * b[i]);
  if (sf < -31) sf = -31;
  if (sf > 93) sf = 93;
  *r = trcore::RoundSat32Ext(std::ldexp(sum, -sf));
  return ippsts::NoErr;
}
IppStatus ippsPowerSpectr_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i].re * s[i].re + s[i].im * s[i].im;
  return ippsts::NoErr;
}
IppStatus ippsPhase_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = std::atan2(s[i].im, s[i].re);
  return ippsts::NoErr;
}
IppStatus ippsMagnitude_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) {
    const double m = s[i].re * s[i].re + s[i].im * s[i].im;
    // Where the square overflowed or lost its precision below the normal
    // range, the modulus is taken without squaring.
    d[i] = (m == std::numeric_limits<double>::infinity() || m < DBL_MIN) ? std::hypot(s[i].re, s[i].im) : std::sqrt(m);
  }
  return ippsts::NoErr;
}
IppStatus ippsNormalize_64f(const Ipp64f* s, Ipp64f* d, int len, Ipp64f vSub, Ipp64f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= DBL_MIN)) return ippsts::DivByZeroErr;
  const double r = 1.0 / vDiv;
  for (int i = 0; i < len; ++i) d[i] = (s[i] - vSub) * r;
  return ippsts::NoErr;
}
IppStatus ippsNormalize_32f(const Ipp32f* s, Ipp32f* d, int len, Ipp32f vSub, Ipp32f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= FLT_MIN)) return ippsts::DivByZeroErr;
  const float r = 1.0f / vDiv;
  for (int i = 0; i < len; ++i) d[i] = (s[i] - vSub) * r;
  return ippsts::NoErr;
}
IppStatus ippsNormalize_64fc(const Ipp64fc* s, Ipp64fc* d, int len, Ipp64fc vSub, Ipp64f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= DBL_MIN)) return ippsts::DivByZeroErr;
  const double r = 1.0 / vDiv;
  for (int i = 0; i < len; ++i) d[i] = {(s[i].re - vSub.re) * r, (s[i].im - vSub.im) * r};
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64f_I(Ipp64f* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i)
      if (!(d[i] <= level)) d[i] = level;
  } else {
    for (int i = 0; i < len; ++i)
      if (d[i] < level) d[i] = level;
  }
  return ippsts::NoErr;
}
IppStatus ippsThreshold_32f_I(Ipp32f* d, int len, Ipp32f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  std::uint32_t lw;
  std::memcpy(&lw, &level, 4);
  std::uint32_t* w = reinterpret_cast<std::uint32_t*>(d);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i)
      if (!(d[i] <= level)) w[i] = lw;
  } else {
    for (int i = 0; i < len; ++i)
      if (d[i] < level) w[i] = lw;
  }
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64f(const Ipp64f* s, Ipp64f* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK2(s, d, len);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i) d[i] = s[i] > level ? level : s[i];
  } else {
    for (int i = 0; i < len; ++i) d[i] = s[i] > level ? s[i] : level;
  }
  return ippsts::NoErr;
}

namespace {
void ComplexThreshold(const Ipp64fc* s, Ipp64fc* d, int len, double level, int relOp) noexcept {
  const double L = level * level;
  // Where |x|^2 or level^2 leaves the normal doubles, the squares would give
  // 0 or infinity instead of a magnitude of level: such elements compare and
  // scale by the magnitude itself.
  const bool wideLevel = level > 0 && !(L >= DBL_MIN && L <= DBL_MAX);
  for (int i = 0; i < len; ++i) {
    const Ipp64fc x = s[i];
    const double m = x.re * x.re + x.im * x.im;
    if (m == m && (x.re != 0 || x.im != 0) && (wideLevel || !(m >= DBL_MIN && m <= DBL_MAX))) {
      const double a = std::hypot(x.re, x.im);
      const bool scale = relOp == ippCmpGreater ? a > level : a < level;
      d[i] = scale ? Ipp64fc{x.re / a * level, x.im / a * level} : x;
      continue;
    }
    if (relOp == ippCmpGreater) {
      if (m > L) {
        const double f = std::sqrt(L / m);
        d[i] = {x.re * f, x.im * f};
      } else {
        d[i] = x;
      }
    } else if (m < L) {
      if (m == 0) {
        d[i] = {level, 0.0};
      } else {
        const double f = std::sqrt(L / m);
        d[i] = {x.re * f, x.im * f};
      }
    } else {
      d[i] = x;
    }
  }
}
}  // namespace

IppStatus ippsThreshold_64fc(const Ipp64fc* s, Ipp64fc* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK2(s, d, len);
  if (level < 0) return ippsts::ThreshNegLevelErr;
  ComplexThreshold(s, d, len, level, relOp);
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64fc_I(Ipp64fc* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  if (level < 0) return ippsts::ThreshNegLevelErr;
  ComplexThreshold(d, d, len, level, relOp);
  return ippsts::NoErr;
}
IppStatus ippsThreshold_LT_32s_I(Ipp32s* d, int len, Ipp32s level) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i)
    if (d[i] < level) d[i] = level;
  return ippsts::NoErr;
}
IppStatus ippsThreshold_GT_32s_I(Ipp32s* d, int len, Ipp32s level) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i)
    if (d[i] > level) d[i] = level;
  return ippsts::NoErr;
}
IppStatus ippsVectorJaehne_64f(Ipp64f* d, int len, Ipp64f magn) noexcept {
  FV_CHECK1(d, len);
  if (magn < 0) return ippsts::JaehneErr;
  if (len == 1) {
    d[0] = 0.0;
    return ippsts::NoErr;
  }
  const double step = 1.5707963267948966 / len;
  for (int n = 0; n < len; ++n) d[n] = magn * std::sin(n * (n * step));
  return ippsts::NoErr;
}
IppStatus ippsRandUniform_Direct_64f(Ipp64f* d, int len, Ipp64f low, Ipp64f high, unsigned int* pSeed) noexcept {
  if (!d || !pSeed) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  const double M = (low + high) * 0.5;
  const double S = (high - low) * 2.3283064365387e-10;
  const std::uint32_t s = *pSeed;
  std::uint32_t A = s * 69069u + 1013904243u;
  std::uint32_t B = A * 69069u + 1013904243u;
  std::uint32_t K = s;
  std::uint32_t carry = 0xFFFFFFFFu;
  std::uint32_t y = 1131199209u;
  std::uint32_t t = 0;
  for (int i = 0; i < len; ++i) {
    y = y * 69069u + 1013904243u;
    const std::uint32_t dd = A - B + carry;
    const bool neg = static_cast<std::int32_t>(dd) < 0;
    carry = neg ? 0xFFFFFFFFu : 0u;
    t = neg ? dd - 18u : dd;
    B = A;
    A = K;
    K = t;
    const std::int32_t u = static_cast<std::int32_t>(t + y);
    d[i] = M + S * u;
  }
  *pSeed = t;
  return ippsts::NoErr;
}

}  // namespace trbuiltin
