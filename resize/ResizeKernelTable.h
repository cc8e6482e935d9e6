// One set of kernel bodies, compiled for one instruction set (see
// ResizeKernelBodies.inc); ResizeKernels.cpp picks the best set the processor runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/IppDefs.h"

// A destination cell of fractional super-sampling along one axis: its first
// source line with weight wFirst, then `whole` lines of weight 1, then (when
// wLast is not 0) one more line with weight wLast.
struct ResizeShare {
  std::ptrdiff_t first, whole;
  long double wFirst, wLast;
  double dFirst, dLast;  // the same weights in double precision
  bool complete;         // every line of the cell lies inside the region
  bool padded;           // pw holds the cell's weights over four lines from `first`
  double pw[4];
};

// Eight destination values (columns of one-channel rows) of a horizontal pass,
// prepared once per call for the kernels that filter eight values at a time.
struct ResizeLaneBlock {
  // Word pairs of a two-source word permutation: the low word of entry q is the
  // position of value q's first tap in the window (entries 8 ... 15: its second
  // tap), the high word 32 selects a zero. (Super-sampling: plain lane indices
  // of the first and second lines of each cell in a window of 16 floats.)
  std::uint32_t index[16];
  std::ptrdiff_t first;  // element offset of the window's first sample
  std::uint32_t used;    // bit k: window sample k is read; 0: no window (16-bit cubic: the taps are gathered)
  // 16-bit cubic: the four weights of every column add up to at most 2 in
  // magnitude; 16-bit Lanczos: every tap lies inside the image and the window.
  bool weighted;
};

// Tables of the eight-lane kernels beyond those of every set, one block per
// eight values. 16-bit cubic rows: the weights of the four taps of each column
// (four tables of dstWidth values, w0 ... w3); 16-bit Lanczos rows: the six tap
// weights (six tables). Kernels that do not use them take null.
struct ResizeLanePlan {
  const double* weights;
  const ResizeLaneBlock* blocks;
  // 8-bit rows: the tap weights of resizeCubicWeights8 (one- and four-channel
  // rows by column, three-channel rows by value); one-channel rows also the
  // Newton coefficients d, e, f of every value (three tables of dstWidth
  // values) and one block per eight values, when their taps allow.
  const double* coef;
};

// The four tap weights of a cubic column whose fraction is tf, written to
// w[0], w[n], w[2n] and w[3n].
void resizeCubicWeights(long double tf, std::ptrdiff_t n, double* w);
// The four tap weights of every value of an 8-bit row of n channels (four
// tables of W x n values, w0 ... w3), from the fractions in colCoef (the fourth
// table of W). A column outside the bounds under which the weighted sum decides
// the rounding (see cubicWeighted3x4) gets NaN as its first weight, which sends
// its values to the exact path.
void resizeCubicWeights8(const double* colCoef, int W, int n, double* w);
// Fills one block per eight of the W columns (cols: element offsets; colCoef
// and w: the Newton coefficients and the tap weights of every column).
void resizeCubicPlan16(const std::ptrdiff_t* cols, const double* colCoef, int W, const double* w,
                       ResizeLaneBlock* blocks);

// Tables of the eight-column Lanczos kernel of 16-bit rows: the six tap
// weights of each column (six tables of W values) and one block per eight
// columns, `weighted` marking the blocks whose taps all lie inside the image
// (firstCol ... lastCol, relative to the region) and within 32 samples. False
// (and the plan is not to be used) when an inner block's taps are farther apart.
bool resizeLanczosPlan16(const std::ptrdiff_t* cols, const float* colWeights, int W, std::ptrdiff_t firstCol,
                         std::ptrdiff_t lastCol, double* w, ResizeLaneBlock* blocks);

// The same for 8-bit rows of n channels (pixel stride s), value by value: false
// (and the plan is not to be used) when the taps of some eight values do not
// lie within 32 samples.
bool resizeCubicPlan8(const std::ptrdiff_t* cols, const double* colCoef, int W, int n, std::ptrdiff_t s,
                      double* coef, ResizeLaneBlock* blocks);

// The plan of fractional super-sampling along x, built once per call: the W
// column cells of ratio rx (whole cells of floor(rx) columns when !xFrac) over
// a row of xSpan pixels and, when laneW and laneBlocks are not null (one-channel
// rows: 4 x W values and W / 8 + 1 blocks), the padded weights by line and the
// blocks of eight cells that the eight-lane kernels read.
void resizeSharePlan(int W, double rx, bool xFrac, std::ptrdiff_t xSpan, ResizeShare* xs, double* laneW,
                     ResizeLaneBlock* laneBlocks);

template <class T>
struct ResizeKernelSet {
  using P = std::ptrdiff_t;
  void (*nearest)(const T*, T*, P, int, int, const P*, const P*, int);
  void (*linear)(const T*, T*, P, P, int, int, const P*, const P*, const std::uint16_t*, const std::uint16_t*,
                 std::uint16_t*, std::uint16_t*, P);
  void (*cubic)(const T*, T*, P, P, int, int, const P*, const P*, const float*, const double*, float* const*, P,
                const ResizeLanePlan*);
  // The horizontal cubic pass of one row (the first part of `cubic`): W
  // columns of single-precision values.
  void (*cubicRow)(const T*, float*, int, const P*, const double*, P, const ResizeLanePlan*);
  void (*lanczos)(const T*, T*, P, P, int, int, const P*, const P*, const float*, const float*, float* const*, int,
                  int, int, int, P, const ResizeLanePlan*);
  void (*ssWhole32)(const T*, T*, P, P, P, int, int, P, P, double, int, P, std::uint32_t*);
  void (*ssWhole64)(const T*, T*, P, P, P, int, int, P, P, double, int, P, std::uint64_t*);
  // Fractional ratios: the cells and lane tables of resizeSharePlan.
  void (*ssFrac)(const T*, T*, P, P, P, int, int, double, double, int, int, P, float*, const ResizeShare*,
                 const double*, const ResizeLaneBlock*);
};

struct ResizeKernelTable {
  ResizeKernelSet<Ipp8u> c1, c3, c4;
  ResizeKernelSet<Ipp16u> w1;
};
