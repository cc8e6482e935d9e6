// Internal helpers of the FFT engine shared by its sources (not installed for
// callers of the engine).
#pragma once

#include <cstdint>

#include "fft/FFTSetup.h"

namespace fftimpl {

inline std::uint64_t reverseBits(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int b = 0; b < bits; ++b) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// w_K^j = (cos(2*pi*j/K), -sin(2*pi*j/K)), K = 2^k, j < K, read from the
// quarter-sine table of order m >= k by quadrant symmetry.
inline Ipp64fc twiddle(const double* sine, int m, int k, std::uint64_t j) {
  const std::uint64_t K = std::uint64_t(1) << k, Q = K / 4;
  const int shift = m - k;
  j &= K - 1;
  const std::uint64_t q = j / Q, r = j % Q;
  const double a = sine[r << shift], b = sine[(Q - r) << shift];  // sin and cos of the reduced angle
  double c, s;
  switch (q) {
    case 0: c = b; s = a; break;
    case 1: c = -a; s = b; break;
    case 2: c = -b; s = -a; break;
    default: c = a; s = -b; break;
  }
  return {c, -s};
}

double* buildQuarterSine(int m);
void buildBitRevTable(int n, std::int32_t* table);
void releaseSpec(FFTSpec* s);
IppStatus initTables(FFTSpec* s, int planOrder, int sineOrder, bool real);

}  // namespace fftimpl
