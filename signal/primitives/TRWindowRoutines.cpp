/*
 * Multiplies a vector by a symmetric window, working inwards from both ends so that each weight is
 * computed once and used for two elements. The public functions at the bottom only choose the
 * element type and whether source and destination are the same buffer. Each goes to a template
 * that checks its arguments, prepares the constants of its window and hands a weight function to
 * one shared pair loop. Some of these weight functions carry state from one pair to the next, so
 * the loop must call them once per pair in rising order. The Kaiser window instead computes each
 * weight directly from a Bessel approximation.
 */
#include "signal/primitives/TRWindowRoutines.h"

#include <cmath>

#include "signal/primitives/TRElementaryRoutines.h"
#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// Applies symmetric weights pair by pair from both ends. weight(h) gives the
// weight of elements h and N-1-h, or a negative value to set both to zero. The
// middle element of an odd length keeps its value.
template <class T, class W>
void ApplyPairs(const T* s, T* d, int n, W weight) noexcept {
  // The element size tells complex from real at compile time. A real weight scales both parts of a
  // complex value, which keeps its phase.
  auto scale = [](T x, double w) {
    if constexpr (sizeof(T) == sizeof(Ipp64fc)) return T{x.re * w, x.im * w};
    else return x * w;
  };
  const int half = n / 2;
  // For N = 5 the pairs are (0, 4) and (1, 3), and element 2 is the middle. The two indices of a
  // pair never meet and each is read before it is written, so s and d may be the same buffer.
  for (int h = 0; h < half; ++h) {
    const double w = weight(h);
    if (w < 0) {
      d[h] = T{};
      d[n - 1 - h] = T{};
    } else {
      d[h] = scale(s[h], w);
      d[n - 1 - h] = scale(s[n - 1 - h], w);
    }
  }
  if (n & 1) d[half] = s[half];
}

// The weight rises linearly from the ends. For N = 5 the step is 0.5 and the weights are 0, 0.5,
// 1, 0.5, 0.
template <class T>
IppStatus Bartlett(const T* s, T* d, int n) noexcept {
  FV_CHECK2(s, d, n);
  // Must come before the division by n - 1, which would be zero for one element.
  if (n < 3) return ippsts::SizeErr;
  const double step = 2.0 / (n - 1);
  double w = 0;
  ApplyPairs(s, d, n, [&](int h) {
    // The first call asks for the end pair to be zeroed outright, which also clears infinities and
    // NaNs that a multiplication by zero would turn into NaN. It stores the step as the weight of
    // the next pair.
    if (h == 0) {
      w = step;
      return -1.0;
    }
    const double r = w;
    w += step;
    return r;
  });
  return ippsts::NoErr;
}

// Cosine windows by rotation: (cos t, sin t) starts at (1, 0) and turns by
// 2 pi / (N - 1) per pair. The step's sine is taken directly: from 1 - c^2 it
// loses most of its digits for long windows, and the rotation drifts by that.
template <class T, class F>
IppStatus Cosine(const T* s, T* d, int n, F f) noexcept {
  FV_CHECK2(s, d, n);
  if (n < 3) return ippsts::SizeErr;
  const double c = std::cos(kTwoPi / (n - 1));
  const double sn = std::sin(kTwoPi / (n - 1));
  double ct = 1, st = 0;
  ApplyPairs(s, d, n, [&](int) {
    const double w = f(ct);
    // The new cosine is held back because the sine on the next line still needs the old one. For N
    // = 5 the turn is a quarter circle, so ct goes from 1 to about 0.
    const double nc = c * ct - sn * st;
    st = c * st + sn * ct;
    ct = nc;
    return w;
  });
  return ippsts::NoErr;
}
template <class T>
IppStatus Hann(const T* s, T* d, int n) noexcept {
  // Starts at weight 0 and reaches 1 when ct is -1, which agrees with the untouched middle
  // element.
  return Cosine(s, d, n, [](double ct) { return 0.5 - 0.5 * ct; });
}
template <class T>
IppStatus Hamming(const T* s, T* d, int n) noexcept {
  // The end weight is 0.54 - 0.46 = 0.08, so the ends are reduced but not cleared.
  return Cosine(s, d, n, [](double ct) { return 0.54 - 0.46 * ct; });
}
template <class T>
IppStatus Blackman(const T* s, T* d, int n, double alpha) noexcept {
  FV_CHECK2(s, d, n);
  if (n < 3) return ippsts::SizeErr;
  // With three elements only the middle survives, so the ends are set to exact zeros without going
  // through rounded weights.
  if (n == 3) {
    d[0] = T{};
    d[2] = T{};
    d[1] = s[1];
    return ippsts::NoErr;
  }
  return Cosine(s, d, n, [alpha](double ct) {
    // 2 * ct * ct - 1 is the cosine of the doubled angle, which saves a second rotation. With
    // alpha = -0.16 and ct = 0 the weight is 0.42 - 0.08 = 0.34.
    return (alpha + 1) / 2 - 0.5 * ct - (alpha / 2) * (2 * ct * ct - 1);
  });
}

template <class T>
IppStatus Kaiser(const T* s, T* d, int n, float alpha) noexcept {
  FV_CHECK2(s, d, n);
  const double a = alpha;
  // The largest Bessel argument is bounded before anything is written, which keeps the exponential
  // far from overflow. For n = 1001 an alpha of 0.5 gives 250 and passes, while 0.7 gives 350 and
  // is refused.
  if (0.5 * std::fabs(a) * (n - 1) > 308.0) return ippsts::HugeWinErr;
  if (n == 1) {
    d[0] = s[0];
    return ippsts::NoErr;
  }
  // The reciprocal is taken at the window's centre, so the weights are relative to a centre of 1.
  const double rD = 1.0 / KaiserBesselI0(0.5 * a * (n - 1));
  ApplyPairs(s, d, n, [&](int h) {
    // h is widened before multiplying because the product can exceed an int: 50000 * 50000 is
    // 2.5e9. For n = 5 and h = 1 the root is sqrt(3), against 2 at the centre.
    double r = static_cast<double>(h) * (n - 1 - h);
    ippsSqrt_64f_I(&r, 1);
    return KaiserBesselI0(a * r) * rD;
  });
  return ippsts::NoErr;
}
}  // namespace

double KaiserBesselI0(double x) noexcept {
  // The function is even, so the sign of x is dropped and both branches work on the magnitude.
  const double a = std::fabs(x);
  if (a < 4) {
    const double t = a * 0.25;
    const double d = t * t;
    return 0.9999999985 +
           d * (4.0000001935 +
                d * (3.9999959541 +
                     d * (1.777809969 +
                          d * (0.4443189384 + d * (0.0713758187 + d * (0.0075942968 + d * 0.0008267816))))));
  }
  // Here a is at least 4, so c stays within (0, 1] and the division by sqrt(a) cannot meet zero.
  // The polynomial only corrects the factor exp(a) / sqrt(a), which carries the growth.
  const double c = 4 / a;
  const double p =
      0.3989422809 +
      c * (0.0124667783 +
           c * (0.0017623668 +
                c * (0.00026 +
                     c * (0.0022585672 +
                          c * (-0.0128314822 +
                               c * (0.0495811118 +
                                    c * (-0.1209940805 +
                                         c * (0.1895476618 +
                                              c * (-0.1867783276 +
                                                   c * (0.1113315511 + c * (-0.0366694767 + c * 0.0051246015)))))))))));
  double e = 0;
  ippsExp_64f(&a, &e, 1);
  return p * e / std::sqrt(a);
}

IppStatus ippsWinBartlett_64f_I(Ipp64f* d, int n) noexcept { return Bartlett<double>(d, d, n); }
IppStatus ippsWinBartlett_64f(const Ipp64f* s, Ipp64f* d, int n) noexcept { return Bartlett(s, d, n); }
IppStatus ippsWinBartlett_64fc_I(Ipp64fc* d, int n) noexcept { return Bartlett<Ipp64fc>(d, d, n); }
IppStatus ippsWinBlackman_64f_I(Ipp64f* d, int n, Ipp64f a) noexcept { return Blackman<double>(d, d, n, a); }
IppStatus ippsWinBlackman_64f(const Ipp64f* s, Ipp64f* d, int n, Ipp64f a) noexcept { return Blackman(s, d, n, a); }
IppStatus ippsWinBlackman_64fc_I(Ipp64fc* d, int n, Ipp64f a) noexcept { return Blackman<Ipp64fc>(d, d, n, a); }
IppStatus ippsWinHamming_64f_I(Ipp64f* d, int n) noexcept { return Hamming<double>(d, d, n); }
IppStatus ippsWinHamming_64f(const Ipp64f* s, Ipp64f* d, int n) noexcept { return Hamming(s, d, n); }
IppStatus ippsWinHamming_64fc_I(Ipp64fc* d, int n) noexcept { return Hamming<Ipp64fc>(d, d, n); }
IppStatus ippsWinHann_64f_I(Ipp64f* d, int n) noexcept { return Hann<double>(d, d, n); }
IppStatus ippsWinHann_64f(const Ipp64f* s, Ipp64f* d, int n) noexcept { return Hann(s, d, n); }
IppStatus ippsWinHann_64fc_I(Ipp64fc* d, int n) noexcept { return Hann<Ipp64fc>(d, d, n); }
// The Kaiser alpha arrives in single precision and is widened inside the template, whereas
// Blackman takes a double.
IppStatus ippsWinKaiser_64f_I(Ipp64f* d, int n, Ipp32f a) noexcept { return Kaiser<double>(d, d, n, a); }
IppStatus ippsWinKaiser_64f(const Ipp64f* s, Ipp64f* d, int n, Ipp32f a) noexcept { return Kaiser(s, d, n, a); }
IppStatus ippsWinKaiser_64fc_I(Ipp64fc* d, int n, Ipp32f a) noexcept { return Kaiser<Ipp64fc>(d, d, n, a); }

}  // namespace trbuiltin
