// FFT specifications: the record that describes one transform length and
// direction scaling, its creation and release, the aligned allocator of the
// engine and the work-buffer size query.
//
// A specification is read-only once made, so one specification may serve any
// number of concurrent transforms as long as each call has its own work buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/IppDefs.h"

// Kinds of specification, stored in FFTSpec::kind.
constexpr std::int32_t kFFTSpecComplex = 7;
constexpr std::int32_t kFFTSpecReal = 9;
// Flags of the InitAlloc routines: which directions are scaled, and by what.
constexpr int kFFTDivFwdByN = 1;
constexpr int kFFTDivInvByN = 2;
constexpr int kFFTDivBySqrtN = 4;
constexpr int kFFTNoDiv = 8;
constexpr int kFFTMaxOrder = 30;

// Kernel twiddles of one radix-4 span S (16..512): for each pair of butterfly
// positions k, k+1 and each power e = 1, 2, 3 of w_S^k, two vectors of four
// doubles: (wr(k), wr(k), wr(k+1), wr(k+1)) and (-wi(k), wi(k), -wi(k+1), wi(k+1)).
struct FFTStageTables {
  const double* span[10];  // indexed by log2 S; entries 4..9 are used
  const double* w8;        // w_8 as (re, im), read by the radix-2 stage of span 8
  const double* w16;       // w_16^m for m = 0..15 as split vectors (re x4, (-im, im) x2), 8 doubles each
  // The span tables laid out for groups of four positions k..k+3: per group and
  // power e, (wr x2 per position) and (-wi, wi per position), 8 doubles each.
  const double* wide[10];
  // Twiddles of the column passes of the in-cache transforms (see
  // fftPassPlan), for the plan of two-lane vectors [0] and of four-lane
  // vectors [1]: pass i of a block of Q = A*B points multiplies row k of column
  // j by w_Q^(j*k); per block of four columns j and row k = 0..A-1, (wr x2 per
  // column) and (-wi, wi per column), 16 doubles; from order
  // kFFTPassInterleavedMin on, the first pass per block and row k = 1..A-1
  // (wr, wi per column), 8 doubles.
  const double* passTwiddles[2][2];
  // w_256^(j*k) for the rows of 256 points of the four-step orders in the
  // kernel sets of two-lane vectors, j, k < 16,
  // at (16 j + k) * 8 as (re x4, (-im, im) x2); nil below order 12.
  const double* rows256;
  // w_4096^k, k < 2048, as (re, im): the radix-2 join of order kFFTJoinOrder.
  const double* join;
  // The radix-4 join of order kFFTJoin4Order: w^i, w^2i and w^3i of
  // w = w_8192, i < 2048, as (re, im), per group of four i: four values of
  // w^i, then of w^2i, then of w^3i (24 doubles).
  const double* join4;
  // The radix-8 join of order kFFTJoin8Order: w^(r*i), r = 1..7, of
  // w = w_16384, i < 2048, as (re, im), per group of four i: four values of
  // each power in turn (56 doubles).
  const double* join8;
  // The last radix-4 join of order kFFTJoin16Order, laid out as join4 for
  // w = w_32768, i < 8192 (join4 serves its first joins).
  const double* join16;
  // The last radix-4 join of order kFFTJoin32Order, laid out as join4 for
  // w = w_65536, i < 16384 (join8 serves its first joins).
  const double* join32;
  // The two-lane sets' order kFFTJoin4Order as eight sequences of order
  // kFFTJoinBaseLow: the column twiddles of that order's two-lane plan
  // (as passTwiddles[0]) and the radix-8 join, laid out as join8 for
  // w = w_8192, i < 1024.
  const double* joinPassesLow[2];
  const double* join8Low;
  // The two-lane sets' order kFFTJoinOrder as four sequences of order
  // kFFTJoinBaseLow (joinPassesLow serves their passes): the radix-4 join,
  // laid out as join4 for w = w_4096, i < 1024.
  const double* join4Low;
  // Orders whose top four-step level runs another split (fftTopSplit): that
  // level's column twiddles, laid out as levelTwiddles are, and, when its
  // rows take the 512-point block path, their twiddle row; nil otherwise.
  const Ipp64fc* topTwiddles;
  const Ipp64fc* topRow;
  // Real specifications of orders kFFTRealSplitMin .. kFFTRealSplitMax: the
  // forward split pass forms its factors (the values of FFTSpec::realFwd) from
  // (cos, sin) of k = h*B + l as realLo[l] * realHi[h], B = 2^realLoOrder,
  // l < B + 3; both sit in realFwd's block after its own values. Nil otherwise.
  const Ipp64fc* realLo;
  const Ipp64fc* realHi;
  std::int32_t realLoOrder;
  // Order kFFTPassMax as 64 x 32 in two passes (the AVX2 set): the first
  // pass's twiddles w^(j*k), j < 32, k < 64, of w = w_2048, interleaved as
  // the first pass of passTwiddles. No kernel reads it now (that pass runs in
  // split form from a compile-time table); kept so that the other tables
  // keep their places.
  const double* pass64x32;
  // Order kFFTPassMax - 1 as 32 x 32 in two passes (the AVX2 set): the first
  // pass's twiddles w^(j*k), j < 32, 0 < k < 32, of w = w_1024, per block of
  // four columns and row k the real parts of columns 0, 2, 1, 3 and then
  // their imaginary parts (8 doubles).
  const double* pass32x32;
};
constexpr int kFFTRealSplitMin = 19;
constexpr int kFFTRealSplitMax = 30;

// Orders whose whole transform runs as two or three passes over a copy.
constexpr int kFFTPassMin = 6;
constexpr int kFFTPassMax = 11;
// The split P = A_0 * A_1 (* A_2) of such an order: log2 of each factor. The
// first passes are column passes of A_i points, the last the row transforms.
struct FFTPassPlan {
  int passes;
  int rows[3];
};
// Order 7 as 16 x 8 rather than 8 x 16: 4 to 7 % faster held to AVX2, 9 % in
// the AVX-512 set; order 9 with four lanes as 32 x 16 rather than 16 x 32: 2 %
// (in-process A/B of the two builds). Measured slower the same way (AVX2):
// order 6 as 16 x 4 or 4 x 16 (4 to 19 %), order 8 as 8 x 8 x 4, 4 x 8 x 8 or
// 8 x 32 (3 to 10 %), order 9 as 16 x 4 x 8 (6 %), order 10 as 16 x 8 x 8
// (2 %); with four lanes order 11 as 16 x 16 x 8 (10 %, 13 % at order 12),
// 8 x 8 x 32 (4 %) or 16 x 8 x 16 (8 %, 10 to 12 % at order 12).
// Two-lane sets, measured slower (AVX2): order 9 as 16 x 32 (10 %), order 11
// as 64 x 32 (57 %: the long transforms spill most of their vectors); and
// no faster: order 10 as 32 x 32 (15 % slower in a later run; the AVX2 set
// now runs 32 x 32 and 64 x 32 with those transforms in two steps through a
// stack block, planRunTwo in FFTKernelsPasses.inc, faster than these plans),
// 16 x 8 x 8, 8 x 16 x 8 or 4 x 16 x 16; order 11 as 16 x 16 x 8, 8 x 8 x 32 or 16 x 8 x 16
// (7 to 15 % slower at orders 11 and 12); the split table for the first pass of
// order 10 (5 % slower), an interleaved one for the middle passes, the middle
// and row passes run per pair of blocks, or the rows stored k2 outermost.
// Split copies (re x4 then im x4 per block of four columns) for orders 10 and
// 11: the 16-point rows on split vectors need 32 registers and run 25 % slower;
// split first and middle passes ahead of the interleaved row pass gain 0 to 3 %,
// not repeatably. The 16-point columns of w_16 and w_16^3 factored as cos * (1 - i tan)
// (AVX2, beside the fused w_8 column): 1 % faster at order 10, 3 % slower at 11.
constexpr FFTPassPlan fftPassPlan(int p, bool wide) {
  switch (p) {
    case 6: return {2, {3, 3, 0}};
    case 7: return {2, {4, 3, 0}};
    case 8: return {2, {4, 4, 0}};
    case 9: return wide ? FFTPassPlan{2, {5, 4, 0}} : FFTPassPlan{3, {3, 3, 3}};
    case 10: return wide ? FFTPassPlan{2, {5, 5, 0}} : FFTPassPlan{3, {3, 3, 4}};
    default: return {3, {3, 4, 4}};
  }
}

// This order runs as two transforms of the order below it in passes (the
// even and the odd values) joined by one radix-2 pass: its 64 KiB do not fit
// the first-level cache, the 32 KiB of each half do. The two-lane sets run it
// as four sequences of order kFFTJoinBaseLow joined by one radix-4 pass
// (FFTStageTables::join4Low), 7 to 10 % faster.
constexpr int kFFTJoinOrder = kFFTPassMax + 1;

// These orders (128 KiB to 1 MiB) run as S = 4, 8, 16 or 32 transforms of
// order kFFTPassMax in passes (the values S*u + r), four at a time through a
// 130 KiB stack copy, joined by one radix-4 pass (S = 4), one radix-8 pass
// (S = 8), two levels of radix-4 passes (S = 16) or radix-8 passes and then
// a radix-4 one (S = 32): the four-step plan of order 13 took about three
// times as long as order kFFTJoinOrder (FFTW 2.3 times). In place the
// sequences are first gathered within the data (a transpose of S x S blocks,
// then a permutation of the blocks' rows) and the passes run on each in
// place. The inverse real transforms run their complex halves of these
// orders joined too (see FFTReal.cpp). The two-lane sets run orders 13 and 15
// as 8 and 32 sequences of order kFFTJoinBaseLow (KernelSet::joinLowOrders).
constexpr int kFFTJoin4Order = kFFTPassMax + 2;
constexpr int kFFTJoin8Order = kFFTPassMax + 3;
constexpr int kFFTJoin16Order = kFFTPassMax + 4;
constexpr int kFFTJoin32Order = kFFTPassMax + 5;
constexpr int kFFTJoinBaseLow = kFFTPassMax - 1;
// Whether the inverse real transform writes the whole input of its complex
// half of order p (16 bytes a point) to the work buffer and runs the half out
// of place from there: the joined orders above kFFTJoin4Order, and one order
// above them, whose four-step work follows that input (FFTReal.cpp).
constexpr bool fftRealInvHalfInWork(int p) { return p > kFFTJoin4Order && p <= kFFTJoin32Order + 1; }

// From this order on, the first column pass of a plan, whose table is as long
// as the transform, reads its twiddles interleaved (half the bytes of the
// split form that the other passes read).
constexpr int kFFTPassInterleavedMin = 10;

// The column order that the top level of a four-step plan of order k may run
// instead of that of fftSplitOrderTable (0: none). Shorter columns and longer
// rows pay off there: 32 x 512 points for order 14 and 128 x 1024 for order 17;
// each kernel set says which of these it takes (KernelSet::topSplitOrders).
// FFTSpec's level twiddles and the reported work size stay those of
// fftSplitOrderTable; the other split has its own column twiddles
// (FFTStageTables::topTwiddles) and, for rows of 1024, its own row.
// Measured no faster (AVX2): order 13 as 8 x 1024, 16 x 512 or 64 x 128 (10 to
// 20 % slower); order 15 as 16 x 2048 (8 % slower), 64 x 512 or 32 x 1024 (0.95
// of the peer's time either way, 14 A/B pairs); with four-lane vectors, 15 as 32 x 1024;
// order 16 as 64 x 1024 (5 to 10 % slower) or 256 x 256 (22 to 28 %; AVX2, fft_ab),
// with four lanes as 64 x 1024 (0.98 to 1.03 of 128 x 512); order 18 as 256 x
// 1024 (AVX2, fft_ab, both orientations: c2c 9 and 10 % slower, inverse 10 and
// 13 %, r2c 19 6 and 9 %).
constexpr int fftTopSplit(int k) { return k == 14 ? 5 : k == 17 ? 7 : 0; }

// Column twiddles of a four-step level of order k: w^((g+q)*rev(p)) for the
// column g+q (g a multiple of 4, q < 4) at column position p. Outside
// kFFTColumnBaseMin .. kFFTColumnBaseMax the table holds every one of them
// (as many bytes as the data). Within, it holds the lane factors w^(q*rev(p))
// (those of columns 0..3) and then the base factors w^(g*rev(p)) per group g
// (a quarter of the data), and the column step multiplies the two: a smaller
// footprint pays there for the extra product (orders 13 to 15 gain nothing).
// Order 16 runs as a four-step level only as the complex half of the inverse
// real transform of order 17, whose spectrum and split factors share the
// caches with it: 3 to 4 % faster there in the default set, the same held to
// AVX2 (fft_ab, six runs); at order 15 (real order 16) no gain.
constexpr int kFFTColumnBaseMin = 16;
constexpr int kFFTColumnBaseMax = 20;
constexpr bool fftColumnBase(int k) { return k >= kFFTColumnBaseMin && k <= kFFTColumnBaseMax; }

struct FFTSpec {
  std::int32_t kind;          // 7 complex, 9 real, 0 after release
  std::int32_t order;         // n, N = 2^n
  std::int32_t fwdScaling;    // 1: forward results are multiplied by factor
  std::int32_t invScaling;    // 1: inverse results are multiplied by factor
  double factor;              // 1/N, 1/sqrt(N) or 0
  std::int32_t hint;          // stored, never read
  std::int32_t workBytes;     // work buffer a transform needs (0 = none)
  std::int32_t owned;         // 1: release frees the memory
  std::int32_t* bitRev;       // bit-reversal table of the complex plan
  Ipp64fc* twiddles;          // the one block holding every twiddle table of the plan
  Ipp64fc* twiddleRow;        // quarter-length row of the 512-point block path
  Ipp64fc* realFwd;           // real forward split table (a_k, b_k)
  Ipp64fc* realInv;           // real inverse split table (u_k, v_k)
  Ipp64fc* levelRadix[3];     // radix-4 triplets of each four-step level's column length
  Ipp64fc* levelTwiddles[3];  // column twiddles of each four-step level
  FFTStageTables stages;      // vector kernel twiddles (into the twiddle block)
};

// log2 of the column length of a four-step level of each order (0: no split).
extern const std::int32_t fftSplitOrderTable[32];

extern "C" {

IppStatus ippsFFTInitAlloc_C_64fc(FFTSpec** ppSpec, int order, int flag, int hint);
IppStatus ippsFFTInitAlloc_R_64f(FFTSpec** ppSpec, int order, int flag, int hint);
IppStatus ippsFFTFree_C_64fc(FFTSpec* pSpec);
IppStatus ippsFFTFree_R_64f(FFTSpec* pSpec);
IppStatus fftGetBufSize_C_64fc(const FFTSpec* pSpec, int* pSize);
IppStatus fftGetBufSize_R_64f(const FFTSpec* pSpec, int* pSize);

// 32-byte aligned blocks (64-byte aligned in fact: whole cache lines); nil for
// a count <= 0, on overflow or when no memory can be had. Every block is
// released with fftFree (nil is ignored).
void* fftMalloc(std::int64_t nBytes);
Ipp64f* fftMalloc_64f(std::int64_t n);
Ipp64fc* fftMalloc_64fc(std::int64_t n);
void fftFree(void* p);

}  // extern "C"

// Instrumentation of the allocator, for tests and benchmarks.
namespace fftdebug {
// Number of successful fftMalloc calls since the process started.
std::uint64_t allocationCount();
// Makes the allocation after `n` further successful ones fail (n < 0: never).
void failAllocationAfter(std::int64_t n);
// Largest total a specification may take; creation reports -9 beyond it.
// The default is half the physical memory.
void setSpecMemoryLimit(std::uint64_t bytes);
std::uint64_t specMemoryLimit();
}  // namespace fftdebug
