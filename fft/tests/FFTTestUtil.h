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

// Sanitizer builds run the checks of the large orders on fewer flags, orders
// and spectra (every kernel set and every path of the transforms is still
// reached, in place and out of place); the plain build runs them all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FFTTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FFTTEST_SANITIZED 1
#endif
#endif

namespace ffttest {

#ifdef FFTTEST_SANITIZED
inline constexpr bool kLight = true;
#else
inline constexpr bool kLight = false;
#endif

using cld = std::complex<long double>;

// Uniform in [-1, 1) on a grid of 2^-52, from the generator's top 53 bits
// (std::uniform_real_distribution takes a logarithm per value in the
// unoptimised sanitizer builds, a fifth of the large orders' time).
inline double uniformFromBits(std::uint64_t bits) { return double(std::int64_t(bits >> 11)) * 0x1p-52 - 1.0; }

inline std::vector<Ipp64fc> randomComplex(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<Ipp64fc> v(n);
  for (auto& x : v) {
    x.re = uniformFromBits(g());
    x.im = uniformFromBits(g());
  }
  return v;
}

inline std::vector<double> randomReal(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<double> v(n);
  for (auto& x : v)
    x = uniformFromBits(g());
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

// Relative L2 error of a against the reference w times sc. The reference is
// kept as (re, im) pairs of long doubles, without a complex operation per
// value: in the unoptimised sanitizer builds those calls (and the
// constructors of std::complex) took much of the large orders' time.
// w holds (re, im) pairs of n values.
template <class A>
inline double relErr(const A& a, const long double* w, std::size_t n, long double sc = 1.0L) {
  long double num = 0, den = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const long double wr = w[2 * i] * sc, wi = w[2 * i + 1] * sc;
    const long double dr = a[i].re - wr, di = a[i].im - wi;
    num += dr * dr + di * di;
    den += wr * wr + wi * wi;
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
