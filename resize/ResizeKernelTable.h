// One set of kernel bodies, compiled for one instruction set (see
// ResizeKernelsImpl.h); ResizeKernels.cpp picks the best set the processor runs.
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

template <class T>
struct ResizeKernelSet {
  using P = std::ptrdiff_t;
  void (*nearest)(const T*, T*, P, int, int, const P*, const P*, int);
  void (*linear)(const T*, T*, P, P, int, int, const P*, const P*, const std::uint16_t*, const std::uint16_t*,
                 std::uint16_t*, std::uint16_t*, P);
  void (*cubic)(const T*, T*, P, P, int, int, const P*, const P*, const float*, const double*, float* const*, P);
  void (*lanczos)(const T*, T*, P, P, int, int, const P*, const P*, const float*, const float*, float* const*, int,
                  int, int, int, P);
  void (*ssWhole32)(const T*, T*, P, P, P, int, int, P, P, double, int, P, std::uint32_t*);
  void (*ssWhole64)(const T*, T*, P, P, P, int, int, P, P, double, int, P, std::uint64_t*);
  void (*ssFrac)(const T*, T*, P, P, P, int, int, double, double, double, int, int, P, float*, ResizeShare*);
};

struct ResizeKernelTable {
  ResizeKernelSet<Ipp8u> c1, c3, c4;
  ResizeKernelSet<Ipp16u> w1;
};
