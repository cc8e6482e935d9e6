// Shared pieces of the FFT tests: inputs, a long-double reference DFT and
// error measures.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fft/FFTComplex.h"
#include "fft/FFTHelpers.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"

namespace ffttest {

using cld = std::complex<long double>;

inline std::vector<Ipp64fc> randomComplex(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Ipp64fc> v(n);
  for (auto& x : v)
    x = {u(g), u(g)};
  return v;
}

inline std::vector<double> randomReal(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v)
    x = u(g);
  return v;
}

// X[k] = sum x[j] e^(sign*2*pi*i*j*k/N), in long double with exact index reduction.
inline std::vector<cld> naiveDft(const std::vector<cld>& x, int sign) {
  const std::size_t N = x.size();
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<cld> tw(N);
  for (std::size_t j = 0; j < N; ++j)
    tw[j] = std::polar(1.0L, sign * 2 * pi * (long double)j / (long double)N);
  std::vector<cld> X(N);
  for (std::size_t k = 0; k < N; ++k) {
    cld s = 0;
    for (std::size_t j = 0; j < N; ++j)
      s += x[j] * tw[(j * k) % N];
    X[k] = s;
  }
  return X;
}

// Relative L2 error of a against the reference r.
template <class A>
inline double relErr(const A& a, const std::vector<cld>& r) {
  long double num = 0, den = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    num += std::norm(cld(a[i].re, a[i].im) - r[i]);
    den += std::norm(r[i]);
  }
  return den == 0 ? double(std::sqrt(num)) : double(std::sqrt(num / den));
}

// Scale of a direction for a flag: 1/N, 1/sqrt(N) or 1.
inline long double flagScale(int flag, bool inverse, std::size_t N) {
  switch (flag) {
    case 1: return inverse ? 1.0L : 1.0L / N;
    case 2: return inverse ? 1.0L / N : 1.0L;
    case 4: return 1.0L / std::sqrt((long double)N);
    default: return 1.0L;
  }
}

// Tolerance on the relative L2 error for order n.
inline double tolerance(int n) { return 1e-15 * (n + 2) * 4; }

struct SpecHolder {
  FFTSpec* spec = nullptr;
  bool real = false;
  ~SpecHolder() {
    if (spec)
      real ? ippsFFTFree_R_64f(spec) : ippsFFTFree_C_64fc(spec);
  }
};

}  // namespace ffttest
