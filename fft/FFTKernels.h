// Internal: the arithmetic kernels of the complex transforms, compiled once for
// the baseline instruction set and once for AVX2; the set is chosen at run time.
#pragma once

#include <cstddef>

#include "fft/FFTSetup.h"
#include "platform/ipp/KernelDispatch.h"

namespace fftimpl {

constexpr std::size_t kJoinPad = 64;
constexpr std::size_t kJoinManyTmp = 4 * ((std::size_t(2) << kFFTPassMax) + kJoinPad);
constexpr std::size_t kJoinWholeTmp = (std::size_t(2) << kFFTJoin4Order) + 8 * kJoinPad;

// Where the transform of the values S*u + r (S = 4 to 32) of the joined
// orders sits in the destination, in units of 2^kFFTPassMax points: with
// S >= 16 the sequences r = c mod 4 fill quarter c (their join gives the
// transform of the values 4u + c there).
constexpr int joinedSlot(int r, int S) { return S >= 16 ? S / 4 * (r % 4) + r / 4 : r; }

struct KernelSet {
  // In-place DIT transform of P = 2^p (3..9) points given in bit-reversed order.
  void (*radix4)(double* data, int p, const FFTStageTables& st, int inverse);
  // The same transform (3 <= p <= 9) read from src[t * stride], t = 0..P-1, in
  // natural order, written to dst in natural order (src and dst must differ).
  void (*radix4From)(const double* src, std::size_t stride, double* dst, int p, const FFTStageTables& st,
                     int inverse);
  // Two such transforms whose inputs are interleaved: src[2*t*C .. ] feeds dst0
  // and the complex value after it feeds dst1 (C >= 2).
  void (*radix4From2)(const double* src, std::size_t C, double* dst0, double* dst1, int p,
                      const FFTStageTables& st, int inverse);
  // Four such transforms: the q-th complex value of each group of four feeds dst[q] (C >= 4).
  void (*radix4From4)(const double* src, std::size_t C, double* const* dst, int p, const FFTStageTables& st,
                      int inverse);
  // The whole transform of P = 2^p points (kFFTPassMin <= p <= kFFTPassMax)
  // from src to dst in natural order, in the passes of fftPassPlan through a
  // copy on the calling thread's stack, scaled by *scaleBy unless that is
  // nil; src may equal dst. One entry per direction (passes[inverse]) and
  // order (p - kFFTPassMin): the entry points call the order's kernel
  // straight, which at 64 points saves a measurable share of the time.
  using PassRun = void (*)(const double* src, double* dst, const FFTStageTables& st, const double* scaleBy);
  PassRun passes[2][kFFTPassMax - kFFTPassMin + 1];
  // The whole transform of order kFFTJoinOrder from src to dst (which may be
  // equal) through tmp (2^(kFFTJoinOrder+1) + 4 * kJoinPad doubles): see FFTSetup.h.
  void (*joined)(const double* src, double* dst, double* tmp, const FFTStageTables& st, int inverse);
  // The whole transform of order p = kFFTJoin4Order .. kFFTJoin32Order from
  // src to dst (which must not overlap) through tmp (kJoinManyTmp doubles);
  // with a nil src, in place over dst holding the sequences as
  // gatherJoined leaves them; for p = kFFTJoin4Order, src may equal dst,
  // with tmp of kJoinWholeTmp doubles: see FFTSetup.h.
  void (*joinedMany)(const double* src, double* dst, double* tmp, int p, const FFTStageTables& st, int inverse);
  // Bit p set: the joined order p joins sequences of order kFFTJoinBaseLow
  // rather than kFFTPassMax (for the gathering in place).
  unsigned joinLowOrders;
  // Multiplies n doubles by f.
  void (*scale)(double f, double* data, std::size_t n);
  // Radix-2 passes joining 512-point transforms into one of P points.
  void (*combine)(double* data, std::size_t P, const Ipp64fc* row, int inverse);
  // Column step of a four-step level of order k with column order c: twiddle,
  // transform and put back four columns at a time through the work buffer.
  void (*columns)(double* data, int k, int c, const Ipp64fc* colTwiddles, double* work,
                  const FFTStageTables& st, int inverse);
  // Split passes of the real transforms (M = N/2 complex points).
  void (*realPost)(double* data, int M, const Ipp64fc* table);
  // The forward one with its factors formed from two short tables
  // (FFTStageTables::realLo / realHi); nil in the sets that read the table.
  void (*realPostSplit)(double* data, int M, const Ipp64fc* lo, const Ipp64fc* hi, int loOrder);
  void (*realPre)(const double* src, double* dst, int M, const Ipp64fc* table);
  // The inverse one for the four rows cols[q] of group g (realPreColumns) of
  // a four-step level of column order c (3 <= c, C = 2^c, R = M/C):
  // out[4t + q] = z[cols[q] + C*t] for t < R, q < 4 (4R complex values),
  // z[0] = (z0re, z0im); count = 2 (g even, c >= 4) adds group g+1 at out + 8R.
  void (*realPreGroup)(const double* src, double* out, int M, const Ipp64fc* table, int c, int g, double z0re,
                       double z0im, int count);
  // The sum of x[i] * y[i], and of x[i], for i < n, accumulated in
  // double-double and rounded once (FFTKernelsSums.inc); not finite when a
  // value or a partial sum is not.
  double (*accurateDot)(const double* x, const double* y, std::size_t n);
  double (*accurateSum)(const double* x, std::size_t n);
  // Bit k set: the top four-step level of order k runs the split of
  // fftTopSplit(k) (where that is not 0) rather than that of fftSplitOrderTable.
  unsigned topSplitOrders;
  const char* name;
};

// The four columns (rows of the four-step level) of group g < C/4 of the
// inverse real split pass, C >= 8: 0, 1, C/2 and C-1 for g = 0; j, j+1 and
// their mirrors C-j-1, C-j for j = 2g otherwise. Every column is in one group.
inline void realPreColumns(int g, int C, int* cols) {
  if (g == 0) {
    cols[0] = 0;
    cols[1] = 1;
    cols[2] = C / 2;
    cols[3] = C - 1;
    return;
  }
  cols[0] = 2 * g;
  cols[1] = 2 * g + 1;
  cols[2] = C - 2 * g - 1;
  cols[3] = C - 2 * g;
}

const KernelSet& kernels();
// Forces one kernel set (tests); nil returns to the run-time choice.
void selectKernels(const KernelSet* set);
// Holds the run-time choice at or below a level (benchmarks; see
// platform/ipp/KernelDispatch.h, which also reads FV_FFT_KERNELS).
void limitKernels(fvcpu::Level level);

namespace generic {
extern const KernelSet kKernels;
}
namespace avx2 {
extern const KernelSet kKernels;
}
// On a processor without AVX-512 this is the AVX2 set.
namespace avx512 {
extern const KernelSet kKernels;
}

}  // namespace fftimpl
