/*
 * Checks the in-place and two-pointer window routines at small sizes with exact answers, then at
 * larger sizes against formulas written out in the test. Most inputs are arrays of ones, so that
 * the output is the window itself. The Kaiser checks build on KaiserBesselI0, which is first
 * compared with the standard library's Bessel function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signal/primitives/TRBuiltins.h"

using namespace trbuiltin;

TEST(Windows, TableOfExactValues) {
  std::vector<double> v(3, 1.0);
  ASSERT_EQ(ippsWinHann_64f_I(v.data(), 3), 0);
  EXPECT_EQ(v, (std::vector<double>{0, 1, 0}));
  v.assign(4, 1.0);
  ASSERT_EQ(ippsWinHann_64f_I(v.data(), 4), 0);
  // At n = 4 the second weight is 0.5 - 0.5 * cos(2 * pi / 3) = 0.75, which rounding may miss
  // slightly; the mirrored pair must still be bit-equal.
  EXPECT_NEAR(v[1], 0.75, 1e-15);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], v[2]);
  std::vector<double> ones(5, 1.0), out(5);
  ASSERT_EQ(ippsWinBartlett_64f(ones.data(), out.data(), 5), 0);
  EXPECT_EQ(out, (std::vector<double>{0, 0.5, 1, 0.5, 0}));
  // The ends are set, not multiplied: infinities there become 0.
  std::vector<double> e{INFINITY, 2, 3, -INFINITY};
  ASSERT_EQ(ippsWinBartlett_64f_I(e.data(), 4), 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[3], 0);
  std::vector<double> b3{5, 6, 7};
  // Alpha gives the weights (1 + alpha) / 2, -0.5 and -alpha / 2. In the middle the cosines are -1
  // and 1, so 0.58 + 0.5 - 0.08 = 1 leaves the 6 as it is.
  ASSERT_EQ(ippsWinBlackman_64f_I(b3.data(), 3, 0.16), 0);
  EXPECT_EQ(b3, (std::vector<double>{0, 6, 0}));
}

TEST(Windows, CosineWindowsAgainstDirectFormulas) {
  for (int n : {5, 8, 33, 256}) {
    std::vector<double> w(n, 1.0), h(n, 1.0), b(n, 1.0);
    ASSERT_EQ(ippsWinHamming_64f_I(w.data(), n), 0);
    // Source and destination are the same array, so the two-pointer form must work in place too.
    ASSERT_EQ(ippsWinHann_64f(h.data(), h.data(), n), 0);
    ASSERT_EQ(ippsWinBlackman_64f_I(b.data(), n, -0.16), 0);
    for (int i = 0; i < n; ++i) {
      // Dividing by n - 1 puts both ends on the window's edges: for n = 5, i = 2 gives pi, the
      // peak.
      const double t = 6.283185307179586 * i / (n - 1);
      EXPECT_NEAR(w[i], 0.54 - 0.46 * std::cos(t), 1e-12) << n << " " << i;
      EXPECT_NEAR(h[i], 0.5 - 0.5 * std::cos(t), 1e-12);
      EXPECT_NEAR(b[i], 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t), 1e-12);
      EXPECT_EQ(w[i], w[n - 1 - i]);
    }
    std::vector<Ipp64fc> c(n, Ipp64fc{1, -2});
    ASSERT_EQ(ippsWinHamming_64fc_I(c.data(), n), 0);
    for (int i = 0; i < n; ++i) {
      // Exact equality holds for both parts because the factors 1 and -2 add no rounding.
      EXPECT_EQ(c[i].re, w[i]);
      EXPECT_EQ(c[i].im, -2 * w[i]);
    }
  }
}

// Long cosine windows against their formulas in long double: the rotation
// that makes them must not drift over many steps.
TEST(Windows, LongCosineWindowsAgainstExtendedPrecision) {
  constexpr long double kPi = 3.141592653589793238462643383279502884L;
  for (int n : {4097, 65536}) {
    SCOPED_TRACE(n);
    std::vector<double> h(n, 1.0), w(n, 1.0), b(n, 1.0);
    ASSERT_EQ(ippsWinHann_64f_I(h.data(), n), 0);
    ASSERT_EQ(ippsWinHamming_64f_I(w.data(), n), 0);
    ASSERT_EQ(ippsWinBlackman_64f_I(b.data(), n, -0.16), 0);
    // Keeps the largest error for Hann, Hamming and Blackman in turn, so a failing window is
    // reported once and not per sample.
    double worst[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
      const long double c = std::cos(2 * kPi * i / (n - 1));
      const long double c2 = std::cos(4 * kPi * i / (n - 1));
      worst[0] = std::max(worst[0], static_cast<double>(std::fabs(h[i] - (0.5L - 0.5L * c))));
      worst[1] = std::max(worst[1], static_cast<double>(std::fabs(w[i] - (0.54L - 0.46L * c))));
      worst[2] = std::max(worst[2], static_cast<double>(std::fabs(b[i] - (0.42L - 0.5L * c + 0.08L * c2))));
    }
    for (double e : worst) EXPECT_LT(e, 5e-12);
  }
}

TEST(Windows, KaiserAndBessel) {
  // The approximation gives this value at zero, slightly below the true 1, and the test pins it
  // exactly.
  EXPECT_EQ(KaiserBesselI0(0), 0.9999999985);
  EXPECT_NEAR(KaiserBesselI0(1), std::cyl_bessel_i(0.0, 1.0), 1e-7);
  EXPECT_NEAR(KaiserBesselI0(3.999), std::cyl_bessel_i(0.0, 3.999), 2e-6);
  // Exactly 4 uses the second formula, which differs slightly from the first.
  EXPECT_NEAR(KaiserBesselI0(4) / std::cyl_bessel_i(0.0, 4.0), 1, 1e-5);
  EXPECT_EQ(KaiserBesselI0(-4), KaiserBesselI0(4));
  // The true value is about 2.9e20, so only a ratio makes a useful tolerance.
  EXPECT_NEAR(KaiserBesselI0(50) / std::cyl_bessel_i(0.0, 50.0), 1, 1e-5);
  std::vector<double> v{1, 2, 3, 4};
  ASSERT_EQ(ippsWinKaiser_64f_I(v.data(), 4, 0.0f), 0);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
  double one = 7;
  ASSERT_EQ(ippsWinKaiser_64f_I(&one, 1, 123.0f), 0);
  EXPECT_EQ(one, 7);
  std::vector<double> two{1, 1};
  // The Bessel argument would be 0.5 * 1000 * (2 - 1) = 500; the call must refuse it and leave the
  // first sample untouched.
  EXPECT_EQ(ippsWinKaiser_64f_I(two.data(), 2, 1000.0f), ippsts::HugeWinErr);
  EXPECT_EQ(two[0], 1);
  const int n = 9;
  const float alpha = 2.5f;
  std::vector<double> k(n, 1.0);
  ASSERT_EQ(ippsWinKaiser_64f_I(k.data(), n, alpha), 0);
  const double D = KaiserBesselI0(0.5 * alpha * (n - 1));
  for (int i = 0; i < n; ++i) {
    // With n = 9 the middle argument is 2.5 * sqrt(4 * 4) = 10, the same as in D, so the weight
    // there is 1.
    const double want = i == n / 2 ? 1.0 : KaiserBesselI0(double(alpha) * std::sqrt(double(i) * (n - 1 - i))) * (1 / D);
    EXPECT_DOUBLE_EQ(k[i], want) << i;
  }
}
