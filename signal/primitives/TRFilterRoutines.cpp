/*
 * Convolves and FIR-filters doubles and correlates double and complex double arrays, with direct
 * sums for small sizes and FFT products for large ones. The exported functions at the end check
 * arguments and choose the method; the helpers before them do the work. The FFT paths for
 * convolution and correlation share one shape: take scratch from RealFFT or ComplexFFT, pad with
 * zeros, transform, multiply the spectra, transform back and copy out the wanted part. FIR
 * filtering instead keeps its history and FFT scratch in a state that is initialised once, changed
 * by each filter call and then freed, so the calls on one state must follow the order of the
 * signal.
 */
#include "signal/primitives/TRFilterRoutines.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fft/FFTComplex.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"
#include "signal/primitives/TRFloatRoutines.h"
#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {

// log2 of the smallest power of two >= n (n >= 1).
inline int OrderAtLeast(std::int64_t n) noexcept {
  int e = 0;
  while ((std::int64_t(1) << e) < n) ++e;
  return e;
}

// A real FFT specification and one scratch block, released on every path.
struct RealFFT {
  FFTSpec* spec = nullptr;
  Ipp64f* block = nullptr;
  Ipp8u* work = nullptr;
  ~RealFFT() {
    if (block) fftFree(block);
    if (spec) ippsFFTFree_R_64f(spec);
  }
  // Sets up order and a block of `arrays` arrays of 2^order doubles followed
  // by the work area; a failed block is -9.
  IppStatus Init(int order, int arrays) noexcept {
    // The inverse transform is set up to divide by N, so a forward, multiply, inverse chain needs
    // no scaling afterwards.
    IppStatus st = ippsFFTInitAlloc_R_64f(&spec, order, kFFTDivInvByN, 0);
    if (st != ippsts::NoErr) {
      // Cleared so that the destructor does not try to free a specification that was never set up.
      spec = nullptr;
      return st;
    }
    int workBytes = 0;
    st = fftGetBufSize_R_64f(spec, &workBytes);
    if (st != ippsts::NoErr) return st;
    const std::int64_t n = std::int64_t(1) << order;
    // Rounds bytes up to whole doubles, so 20 bytes of work area take 3 doubles.
    const std::int64_t workDoubles = (workBytes + 7) / 8;
    block = fftMalloc_64f(arrays * n + workDoubles);
    if (!block) return ippsts::MemAllocErr;
    // The work area is the tail of the block, which is why the destructor frees only the block and
    // the specification.
    work = workBytes > 0 ? reinterpret_cast<Ipp8u*>(block + arrays * n) : nullptr;
    return ippsts::NoErr;
  }
};
// Complex counterpart with two arrays of 2^order values. Each array and the work area is its own
// allocation, so after a partial failure in Init the destructor releases just those that were
// obtained.
struct ComplexFFT {
  FFTSpec* spec = nullptr;
  Ipp64fc* a = nullptr;
  Ipp64fc* b = nullptr;
  Ipp8u* work = nullptr;
  ~ComplexFFT() {
    if (work) fftFree(work);
    if (b) fftFree(b);
    if (a) fftFree(a);
    if (spec) ippsFFTFree_C_64fc(spec);
  }
  IppStatus Init(int order) noexcept {
    IppStatus st = ippsFFTInitAlloc_C_64fc(&spec, order, kFFTDivInvByN, 0);
    if (st != ippsts::NoErr) {
      spec = nullptr;
      return st;
    }
    const std::int64_t n = std::int64_t(1) << order;
    a = fftMalloc_64fc(n);
    b = fftMalloc_64fc(n);
    if (!a || !b) return ippsts::MemAllocErr;
    int workBytes = 0;
    if (fftGetBufSize_C_64fc(spec, &workBytes) == ippsts::NoErr && workBytes > 0)
      work = static_cast<Ipp8u*>(fftMalloc(workBytes));  // none: the engine uses its own
    return ippsts::NoErr;
  }
};

// ---------------------------------------------------------------- convolution
void ConvDirect(const double* x, int lx, const double* h, int lh, double* d) noexcept {
  // Taking x in blocks of 4096 keeps the inner loop on a short stretch of input and output while
  // all of h is applied to it.
  constexpr int kBlock = 4096;
  std::int64_t written = 0;  // outputs [0, written) already hold sums
  for (int b0 = 0; b0 < lx; b0 += kBlock) {
    const int bl = std::min(kBlock, lx - b0);
    const std::int64_t end = std::int64_t(b0) + bl + lh - 1;
    if (end > written) {
      // Neighbouring blocks overlap by lh - 1 outputs, so only the part not yet reached is zeroed;
      // clearing the overlap would lose sums of the previous block. With lx = 5000 and lh = 10 the
      // first block clears [0, 4105) and the second [4105, 5009). Because d is cleared before x is
      // read, d must not overlap the inputs.
      std::fill(d + std::max<std::int64_t>(written, b0), d + end, 0.0);
      written = end;
    }
    const double* xb = x + b0;
    for (int i = 0; i < lh; ++i) {
      const double hi = h[i];
      double* o = d + b0 + i;
      for (int j = 0; j < bl; ++j) o[j] += xb[j] * hi;
    }
  }
}

// Convolves with a single transform of at least L points. Since the full result has L = lx + lh -
// 1 values, the circular product cannot wrap onto itself: lx = 200 and lh = 100 give L = 299 and a
// transform of 512.
IppStatus ConvOneFFT(const double* x, int lx, const double* h, int lh, double* d, std::int64_t L) noexcept {
  const int order = std::max(2, OrderAtLeast(L));
  RealFFT f;
  IppStatus st = f.Init(order, 2);
  if (st != ippsts::NoErr) return st;
  const std::int64_t n = std::int64_t(1) << order;
  double* X = f.block;
  double* H = f.block + n;
  std::memcpy(X, x, sizeof(double) * lx);
  std::fill(X + lx, X + n, 0.0);
  std::memcpy(H, h, sizeof(double) * lh);
  std::fill(H + lh, H + n, 0.0);
  if ((st = fftFwd_RToPerm_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
  if ((st = fftFwd_RToPerm_64f(H, H, f.spec, f.work)) != ippsts::NoErr) return st;
  if ((st = fftMulPerm_64f_I(H, X, static_cast<int>(n))) != ippsts::NoErr) return st;
  if ((st = fftInv_PermToR_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
  std::memcpy(d, X, sizeof(double) * L);
  return ippsts::NoErr;
}

// Convolves a long x piecewise against one stored spectrum of h. Each transform yields B = n - lh
// + 1 valid outputs. Finished outputs are written while x is still being read, so d must not
// overlap x.
IppStatus ConvOverlapSave(const double* x, int lx, const double* h, int lh, double* d, std::int64_t L) noexcept {
  // Makes n at least 4 * lh, so most of each transform is useful output. For lh = 100 the order is
  // 8 + 1 = 9, n is 512 and B is 413.
  const int order = OrderAtLeast(2 * std::int64_t(lh)) + 1;
  RealFFT f;
  IppStatus st = f.Init(order, 2);
  if (st != ippsts::NoErr) return st;
  const std::int64_t n = std::int64_t(1) << order;
  double* X = f.block;
  double* H = f.block + n;
  std::memcpy(H, h, sizeof(double) * lh);
  std::fill(H + lh, H + n, 0.0);
  if ((st = fftFwd_RToPerm_64f(H, H, f.spec, f.work)) != ippsts::NoErr) return st;
  const std::int64_t B = n - lh + 1;
  for (std::int64_t o = 0; o < L; o += B) {
    // Later blocks reread the lh - 1 inputs before o, because the first lh - 1 results of a
    // circular product are spoiled by wrap-around and are skipped when copying. The first block
    // has no earlier input; it loads only B values, and B + lh - 1 = n leaves no wrap, so its
    // results count from index 0.
    const std::int64_t lead = o == 0 ? 0 : lh - 1;
    const std::int64_t from = o - lead;  // first input of the block
    const std::int64_t count = lead + B;
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t at = from + k;
      // Inputs past the end of x read as zero, which lets the last blocks produce the tail of the
      // convolution beyond lx.
      X[k] = (k < count && at < lx) ? x[at] : 0.0;
    }
    if ((st = fftFwd_RToPerm_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
    if ((st = fftMulPerm_64f_I(H, X, static_cast<int>(n))) != ippsts::NoErr) return st;
    if ((st = fftInv_PermToR_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
    const std::int64_t outs = std::min(B, L - o);
    std::memcpy(d + o, X + lead, sizeof(double) * outs);
  }
  return ippsts::NoErr;
}

// ---------------------------------------------------------------- correlation
void AutoDirect(const double* x, int n, double* d, int m) noexcept {
  for (int k = 0; k < m; ++k) {
    long double s = 0;
    for (int j = 0; j + k < n; ++j) s += static_cast<long double>(x[j]) * x[j + k];
    d[k] = static_cast<double>(s);
  }
}
void AutoDirect(const Ipp64fc* x, int n, Ipp64fc* d, int m) noexcept {
  for (int k = 0; k < m; ++k) {
    long double re = 0, im = 0;
    for (int j = 0; j + k < n; ++j) {
      const Ipp64fc a = x[j], b = x[j + k];  // conj(a) * b
      re += static_cast<long double>(a.re) * b.re + static_cast<long double>(a.im) * b.im;
      im += static_cast<long double>(a.re) * b.im - static_cast<long double>(a.im) * b.re;
    }
    d[k] = {static_cast<double>(re), static_cast<double>(im)};
  }
}

// Autocorrelation of doubles for lags 0 to dstLen - 1. Only the first min(n, dstLen) lags can be
// nonzero; the rest are filled with zeros. From 600 computed lags on, the FFT replaces the direct
// sums.
IppStatus AutoReal(const double* x, int n, double* d, int dstLen) noexcept {
  if (!x || !d) return ippsts::NullPtrErr;
  if (n < 1 || dstLen < 1) return ippsts::SizeErr;
  const int m = std::min(n, dstLen);
  if (m < 600) {
    AutoDirect(x, n, d, m);
  } else {
    // At least n zeros follow the data, so negative lags, which land at the top of the circular
    // result, stay clear of the lags copied out. For n = 1000 the transform has 2048 points.
    const int order = std::max(1, OrderAtLeast(2 * std::int64_t(n)));
    RealFFT f;
    IppStatus st = f.Init(order, 1);
    if (st != ippsts::NoErr) return st;
    const std::int64_t N = std::int64_t(1) << order;
    double* X = f.block;
    std::memcpy(X, x, sizeof(double) * n);
    std::fill(X + n, X + N, 0.0);
    if ((st = fftFwd_RToPack_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
    // Multiplying the spectrum by its own conjugate gives the power spectrum, whose inverse is the
    // autocorrelation with lag 0 at index 0.
    if ((st = fftMulPackConj_64f_I(X, X, static_cast<int>(N))) != ippsts::NoErr) return st;
    if ((st = fftInv_PackToR_64f(X, X, f.spec, f.work)) != ippsts::NoErr) return st;
    std::memcpy(d, X, sizeof(double) * m);
  }
  if (dstLen > m) std::fill(d + m, d + dstLen, 0.0);
  return ippsts::NoErr;
}

IppStatus AutoComplex(const Ipp64fc* x, int n, Ipp64fc* d, int dstLen) noexcept {
  if (!x || !d) return ippsts::NullPtrErr;
  if (n < 1 || dstLen < 1) return ippsts::SizeErr;
  const int m = std::min(n, dstLen);
  // The switch to the FFT comes at 96 lags here, much earlier than the 600 of the real version.
  if (m < 96) {
    AutoDirect(x, n, d, m);
  } else {
    const int order = std::max(1, OrderAtLeast(2 * std::int64_t(n)));
    ComplexFFT f;
    IppStatus st = f.Init(order);
    if (st != ippsts::NoErr) return st;
    const std::int64_t N = std::int64_t(1) << order;
    std::memcpy(f.a, x, sizeof(Ipp64fc) * n);
    std::fill(f.a + n, f.a + N, Ipp64fc{0, 0});
    if ((st = ippsFFTFwd_CToC_64fc(f.a, f.a, f.spec, f.work)) != ippsts::NoErr) return st;
    // The conjugate goes to the second array because the product still needs the unconjugated
    // spectrum in the first.
    fftConj_64fc(f.a, f.b, static_cast<int>(N));
    ippsMul_64fc_I(f.b, f.a, static_cast<int>(N));
    if ((st = ippsFFTInv_CToC_64fc(f.a, f.a, f.spec, f.work)) != ippsts::NoErr) return st;
    std::memcpy(d, f.a, sizeof(Ipp64fc) * m);
  }
  if (dstLen > m) std::fill(d + m, d + dstLen, Ipp64fc{0, 0});
  return ippsts::NoErr;
}

// Divides lag k (k < m) by n - k; `parts` doubles per lag.
IppStatus NormB(double* d, int n, int m, int parts) noexcept {
  Ipp64f* div = fftMalloc_64f(std::int64_t(m) * parts);
  if (!div) return ippsts::MemAllocErr;
  for (int k = 0; k < m; ++k)
    for (int p = 0; p < parts; ++p) div[k * parts + p] = static_cast<double>(n - k);
  ippsDiv_64f_I(div, d, m * parts);
  fftFree(div);
  return ippsts::NoErr;
}

// Cross-correlation bounds: lags [cut0, cut1) of the output are computed.
struct CrossRange {
  int cut0, cut1;
};
// Works in 64 bits because the lengths and lowLag together may leave the int range. With l1 = 4,
// l2 = 3, dstLen = 10 and lowLag = -5 the result is [2, 8), which are the lags -3 to 2.
CrossRange CrossLags(int l1, int l2, int dstLen, int lowLag) noexcept {
  // Lag of output n is n + lowLag; nonzero for 1 - l1 <= lag <= l2 - 1.
  const std::int64_t first = std::clamp<std::int64_t>(std::int64_t(1) - l1 - lowLag, 0, dstLen);
  // Using first as the lower bound gives an empty range, not a negative one, when the requested
  // lags miss the overlap entirely.
  const std::int64_t last = std::clamp<std::int64_t>(std::int64_t(l2) - lowLag, first, dstLen);
  return {static_cast<int>(first), static_cast<int>(last)};
}

// Output n is the sum of conj(a[i]) * b[i + lag] with lag = n + lowLag; for doubles the conjugate
// changes nothing. Outputs outside [cut0, cut1) are set to zero, and those inside come from the
// FFT or from direct sums.
template <class T>
IppStatus CrossCorr(const T* a, int l1, const T* b, int l2, T* d, int dstLen, int lowLag) noexcept {
  if (!a || !b || !d) return ippsts::NullPtrErr;
  if (l1 < 1 || l2 < 1 || dstLen < 1) return ippsts::SizeErr;
  const CrossRange r = CrossLags(l1, l2, dstLen, lowLag);
  std::fill(d, d + r.cut0, T{});
  const std::int64_t remaining = r.cut1 - r.cut0;
  const std::int64_t mn = std::min(l1, l2), mx = std::max(l1, l2);
  // Weighs the lags wanted against how unequal the lengths are. Two inputs of 1000 with all 1999
  // lags give 1999 and use the FFT; lengths 10 and 10000 with all 10009 lags give 10 and stay
  // direct.
  if (remaining > 0 && remaining * mn / mx > 511) {
    const std::int64_t total = std::int64_t(l1) + l2 - 1;
    const int order = std::max(1, OrderAtLeast(total));
    const std::int64_t N = std::int64_t(1) << order;
    // Since b is stored l1 - 1 places to the right, the lowest lag 1 - l1 lands at index 0 and no
    // lag is negative in the transform. This is the index of the first lag to copy; the example of
    // l1 = 4, lowLag = -5 and cut0 = 2 gives 0.
    const std::int64_t start = std::int64_t(l1) - 1 + lowLag + r.cut0;
    if constexpr (std::is_same_v<T, double>) {
      RealFFT f;
      IppStatus st = f.Init(order, 2);
      if (st != ippsts::NoErr) return st;
      double* A = f.block;
      double* B = f.block + N;
      std::memcpy(A, a, sizeof(double) * l1);
      std::fill(A + l1, A + N, 0.0);
      std::fill(B, B + (l1 - 1), 0.0);
      std::memcpy(B + (l1 - 1), b, sizeof(double) * l2);
      std::fill(B + (l1 - 1) + l2, B + N, 0.0);
      if ((st = fftFwd_RToPack_64f(A, A, f.spec, f.work)) != ippsts::NoErr) return st;
      if ((st = fftFwd_RToPack_64f(B, B, f.spec, f.work)) != ippsts::NoErr) return st;
      if ((st = fftMulPackConj_64f_I(B, A, static_cast<int>(N))) != ippsts::NoErr) return st;
      if ((st = fftInv_PackToR_64f(A, A, f.spec, f.work)) != ippsts::NoErr) return st;
      std::memcpy(d + r.cut0, A + start, sizeof(double) * remaining);
    } else {
      ComplexFFT f;
      IppStatus st = f.Init(order);
      if (st != ippsts::NoErr) return st;
      std::memcpy(f.a, a, sizeof(T) * l1);
      std::fill(f.a + l1, f.a + N, T{});
      std::fill(f.b, f.b + (l1 - 1), T{});
      std::memcpy(f.b + (l1 - 1), b, sizeof(T) * l2);
      std::fill(f.b + (l1 - 1) + l2, f.b + N, T{});
      if ((st = ippsFFTFwd_CToC_64fc(f.a, f.a, f.spec, f.work)) != ippsts::NoErr) return st;
      if ((st = ippsFFTFwd_CToC_64fc(f.b, f.b, f.spec, f.work)) != ippsts::NoErr) return st;
      // It is the spectrum of a that is conjugated, matching conj(a[i]) in the direct sum;
      // conjugating b instead would reverse the lags.
      fftConj_64fc_I(f.a, static_cast<int>(N));
      ippsMul_64fc_I(f.b, f.a, static_cast<int>(N));
      if ((st = ippsFFTInv_CToC_64fc(f.a, f.a, f.spec, f.work)) != ippsts::NoErr) return st;
      std::memcpy(d + r.cut0, f.a + start, sizeof(T) * remaining);
    }
  } else {
    for (int n = r.cut0; n < r.cut1; ++n) {
      const std::int64_t lag = std::int64_t(n) + lowLag;
      // These bounds keep both i within a and lag + i within b. For l1 = 4, l2 = 3 and lag = -3
      // only i = 3 remains, giving a[3] and b[0].
      const std::int64_t i0 = std::max<std::int64_t>(0, -lag);
      const std::int64_t i1 = std::min<std::int64_t>(l1, l2 - lag);
      if constexpr (std::is_same_v<T, double>) {
        long double s = 0;
        for (std::int64_t i = i0; i < i1; ++i) s += static_cast<long double>(a[i]) * b[lag + i];
        d[n] = static_cast<double>(s);
      } else {
        long double re = 0, im = 0;
        for (std::int64_t i = i0; i < i1; ++i) {
          const T x = a[i], y = b[lag + i];
          re += static_cast<long double>(x.re) * y.re + static_cast<long double>(x.im) * y.im;
          im += static_cast<long double>(x.re) * y.im - static_cast<long double>(x.im) * y.re;
        }
        d[n] = {static_cast<double>(re), static_cast<double>(im)};
      }
    }
  }
  std::fill(d + r.cut1, d + dstLen, T{});
  return ippsts::NoErr;
}

// ---------------------------------------------------------------- FIR
// The state keeps the last L inputs in delay[0 .. L) in time order (the
// oldest first) once a call has returned.
void FIRNormalizeDelay(FIRState_64f* s) noexcept {
  const int L = s->tapsLen;
  if (s->delayPos != 0) {
    std::rotate(s->delay, s->delay + (s->delayPos % L), s->delay + L);
    s->delayPos = 0;
  }
}

void FIRDirect(const double* x, double* y, int n, FIRState_64f* s) noexcept {
  const int L = s->tapsLen;
  double* buf = s->delay;  // L delay values, then room for 2L + 4 new inputs
  const int room = 2 * L + 4;
  for (int done = 0; done < n;) {
    const int c = std::min(room, n - done);
    std::memcpy(buf + L, x + done, sizeof(double) * c);
    // The window of L values ends at the new input buf[L + k], so the last entry of s->taps weighs
    // the newest sample.
    for (int k = 0; k < c; ++k) fftDotProd_64f(s->taps, buf + k + 1, L, y + done + k);
    // Keeps the newest L inputs for the next round. The ranges overlap when c < L, hence memmove.
    // As each chunk of x was copied before its outputs were written, y may be the same array as x.
    std::memmove(buf, buf + c, sizeof(double) * L);
    done += c;
  }
}

// Overlap-save filtering with the taps spectrum held in the state. The last L - 1 inputs lead each
// block, so the wrapped results fall on the first L - 1 places and the next c are valid. With L =
// 100 and N = 512 a block takes B = 413 new inputs. FIRNormalizeDelay must have run before.
IppStatus FIRFFT(const double* x, double* y, int n, FIRState_64f* s) noexcept {
  const int L = s->tapsLen;
  const int N = s->fftLen;
  const int B = N - (L - 1);
  double* X = s->fftBlock;
  double* hist = s->delay;  // the last L inputs; the block uses the newest L - 1
  for (int o = 0; o < n; o += B) {
    const int c = std::min(B, n - o);
    std::memcpy(X, hist + 1, sizeof(double) * (L - 1));
    std::memcpy(X + (L - 1), x + o, sizeof(double) * c);
    std::fill(X + (L - 1) + c, X + N, 0.0);
    // Keep the newest L inputs before the output may overwrite them.
    if (c >= L) {
      // A block of at least L inputs replaces the history completely; a shorter one shifts it left
      // by c and appends.
      std::memcpy(hist, x + o + c - L, sizeof(double) * L);
    } else {
      std::memmove(hist, hist + c, sizeof(double) * (L - c));
      std::memcpy(hist + (L - c), x + o, sizeof(double) * c);
    }
    IppStatus st;
    if ((st = fftFwd_RToPerm_64f(X, X, s->fftSpec, s->fftWork)) != ippsts::NoErr) return st;
    if ((st = fftMulPerm_64f_I(s->tapsSpectrum, X, N)) != ippsts::NoErr) return st;
    if ((st = fftInv_PermToR_64f(X, X, s->fftSpec, s->fftWork)) != ippsts::NoErr) return st;
    std::memcpy(y + o, X + (L - 1), sizeof(double) * c);
  }
  return ippsts::NoErr;
}

}  // namespace

// Full linear convolution with l1 + l2 - 1 outputs. The inputs are swapped if needed so that h is
// the shorter, which the choice of method depends on. Lengths 1000 and 20 go direct, 200 and 100
// use one FFT, and 1000 and 100 use overlap-save.
IppStatus ippsConv_64f(const Ipp64f* p1, int l1, const Ipp64f* p2, int l2, Ipp64f* d) noexcept {
  if (!p1 || !p2 || !d) return ippsts::NullPtrErr;
  if (l1 < 1 || l2 < 1) return ippsts::SizeErr;
  const std::int64_t L = std::int64_t(l1) + l2 - 1;
  if (L > INT_MAX) return ippsts::SizeErr;  // the output length must be a length
  const double* x = p1;
  const double* h = p2;
  int lx = l1, lh = l2;
  if (l1 < l2) {
    std::swap(x, h);
    std::swap(lx, lh);
  }
  if (L < 150 || lh < 32) {
    ConvDirect(x, lx, h, lh, d);
    return ippsts::NoErr;
  }
  if (lx < 3 * std::int64_t(lh)) return ConvOneFFT(x, lx, h, lh, d, L);
  return ConvOverlapSave(x, lx, h, lh, d, L);
}

IppStatus ippsAutoCorr_64f(const Ipp64f* s, int n, Ipp64f* d, int m) noexcept { return AutoReal(s, n, d, m); }
IppStatus ippsAutoCorr_NormA_64f(const Ipp64f* s, int n, Ipp64f* d, int m) noexcept {
  const IppStatus st = AutoReal(s, n, d, m);
  if (st != ippsts::NoErr) return st;
  // Only the first min(n, m) lags need scaling, as the others are zero.
  ippsMulC_64f_I(1.0 / n, d, std::min(n, m));
  return st;
}
IppStatus ippsAutoCorr_NormB_64f(const Ipp64f* s, int n, Ipp64f* d, int m) noexcept {
  const IppStatus st = AutoReal(s, n, d, m);
  if (st != ippsts::NoErr) return st;
  const IppStatus nb = NormB(d, n, std::min(n, m), 1);
  return nb != ippsts::NoErr ? nb : st;
}
IppStatus ippsAutoCorr_64fc(const Ipp64fc* s, int n, Ipp64fc* d, int m) noexcept { return AutoComplex(s, n, d, m); }
IppStatus ippsAutoCorr_NormA_64fc(const Ipp64fc* s, int n, Ipp64fc* d, int m) noexcept {
  const IppStatus st = AutoComplex(s, n, d, m);
  if (st != ippsts::NoErr) return st;
  // Scaling by a real factor treats each complex lag as two doubles, hence the doubled count.
  ippsMulC_64f_I(1.0 / n, reinterpret_cast<double*>(d), 2 * std::min(n, m));
  return st;
}
IppStatus ippsAutoCorr_NormB_64fc(const Ipp64fc* s, int n, Ipp64fc* d, int m) noexcept {
  const IppStatus st = AutoComplex(s, n, d, m);
  if (st != ippsts::NoErr) return st;
  const IppStatus nb = NormB(reinterpret_cast<double*>(d), n, std::min(n, m), 2);
  return nb != ippsts::NoErr ? nb : st;
}
IppStatus ippsCrossCorr_64f(const Ipp64f* a, int l1, const Ipp64f* b, int l2, Ipp64f* d, int m, int lowLag) noexcept {
  return CrossCorr(a, l1, b, l2, d, m, lowLag);
}
IppStatus ippsCrossCorr_64fc(const Ipp64fc* a, int l1, const Ipp64fc* b, int l2, Ipp64fc* d, int m,
                             int lowLag) noexcept {
  return CrossCorr(a, l1, b, l2, d, m, lowLag);
}

IppStatus ippsFIRInitAlloc_64f(FIRState_64f** pp, const Ipp64f* taps, int len, const Ipp64f* dly) noexcept {
  if (!pp || !taps) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::FIRLenErr;
  return fftFIRStateInit_64f(pp, taps, len, dly, kFIRTag64f);
}
IppStatus ippsFIR_64f(const Ipp64f* x, Ipp64f* y, int n, FIRState_64f* s) noexcept {
  if (!x || !y || !s) return ippsts::NullPtrErr;
  if (n < 1) return ippsts::SizeErr;
  if (s->tag != kFIRTag64f) return ippsts::ContextMatchErr;
  // Comes after the tag check, since it already changes the state, and before either filter path,
  // since both expect the oldest input first.
  FIRNormalizeDelay(s);
  // A state with fftLen of 0 has no transform to use and filters directly at any length.
  if (n > 511 && s->fftLen > 0) return FIRFFT(x, y, n, s);
  FIRDirect(x, y, n, s);
  return ippsts::NoErr;
}
// Accepts two tags, while ippsFIR_64f takes only the first. A state with owned at 0 is left
// untouched and reported as success. The FFT specification is released before the state that holds
// its pointer.
IppStatus ippsFIRFree_64f(FIRState_64f* s) noexcept {
  if (!s) return ippsts::NullPtrErr;
  if (s->tag != kFIRTag64f && s->tag != kFIRTag64fAlt) return ippsts::ContextMatchErr;
  if (s->owned == 0) return ippsts::NoErr;
  if (s->fftSpec) ippsFFTFree_R_64f(s->fftSpec);
  fftFree(s);
  return ippsts::NoErr;
}
// Fills the upper half of a spectrum from the lower by conjugate symmetry, p[k] = conj(p[len -
// k]). For len = 8 the entries 5, 6 and 7 come from 3, 2 and 1, while 0 to 4 stay as they are;
// lengths 1 and 2 change nothing.
IppStatus ippsConjCcs_64fc_I(Ipp64fc* p, int len) noexcept {
  FV_CHECK1(p, len);
  for (int k = len / 2 + 1; k < len; ++k) p[k] = {p[len - k].re, -p[len - k].im};
  return ippsts::NoErr;
}

}  // namespace trbuiltin
