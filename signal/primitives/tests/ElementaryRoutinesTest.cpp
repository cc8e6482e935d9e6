/*
 * Checks the square root, logarithm, exponential, absolute value and square primitives for both
 * their results and their returned status. Warning statuses do not stop the work, so tests read
 * the output even when the call reports a bad argument. Copying and in-place variants are tested
 * separately where their rules differ, and the exponential is tested with one element and with
 * groups because the two follow different range rules. Accuracy is measured in units of the last
 * place, or as a ratio for huge results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;

namespace {
constexpr double elemInf = std::numeric_limits<double>::infinity();
constexpr double elemNan = std::numeric_limits<double>::quiet_NaN();
// The equality test also handles matching infinities, whose difference would be NaN. Otherwise the
// gap is divided by the spacing just above b: for b = 1 that is 2^-52, so a = 1 + 2^-51 scores 2.
// A NaN result makes the upper-bound checks fail.
double Ulps(double a, double b) {
  if (a == b) return 0;
  return std::fabs(a - b) / std::fabs(std::nextafter(b, elemInf) - b);
}
}  // namespace

TEST(Elementary, SquareRootWarningsDifferInPlace) {
  std::vector<double> v{4, -1, -0.0};
  EXPECT_EQ(ippsSqrt_64f_I(v.data(), 3), ippsts::SqrtNegArg);
  EXPECT_EQ(v[0], 2);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_TRUE(oracle::SameBits(v[2], -0.0));
  std::vector<double> s{4, elemNan}, d(2);
  // Unlike the in-place call further down, the copying call reports a NaN input as a negative
  // argument.
  EXPECT_EQ(ippsSqrt_64f(s.data(), d.data(), 2), ippsts::SqrtNegArg);
  EXPECT_EQ(d[0], 2);
  EXPECT_TRUE(std::isnan(d[1]));
  s = {elemNan, 9};
  EXPECT_EQ(ippsSqrt_64f_I(s.data(), 2), 0);  // NaN is not negative in place
  EXPECT_EQ(s[1], 3);
}

TEST(Elementary, LogarithmStatusFromFirstMarkedElement) {
  struct Case {
    std::vector<double> in;
    IppStatus st;
  };
  // The first marked element decides the status, so {0, -1} and {-1, 0} differ. The sign bit is
  // what counts as negative: -0.0 and a NaN with its sign set are reported, a positive NaN is not.
  const Case cases[] = {{{0, -1}, ippsts::LnZeroArg}, {{-1, 0}, ippsts::LnNegArg}, {{-0.0}, ippsts::LnNegArg},
                        {{1, elemNan, elemInf}, 0},          {{-elemNan}, ippsts::LnNegArg}};
  for (const auto& c : cases) {
    std::vector<double> d(c.in.size());
    EXPECT_EQ(ippsLn_64f(c.in.data(), d.data(), (int)d.size()), c.st);
  }
  std::vector<double> v{0, -1, 1, elemInf, std::exp(2.0)};
  ippsLn_64f_I(v.data(), 5);
  EXPECT_EQ(v[0], -elemInf);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], elemInf);
  EXPECT_DOUBLE_EQ(v[4], 2.0);
}

TEST(Elementary, ExponentialRangeRuleAndAccuracy) {
  std::vector<double> s{710, -710, 709.7824, 0}, d(4);
  // In a group the range rule cuts off early: 709.7824 gives infinity although e^709.7824 still
  // fits a double, and -710 gives exactly +0 where the true result is subnormal.
  ASSERT_EQ(ippsExp_64f(s.data(), d.data(), 4), 0);
  EXPECT_EQ(d[0], elemInf);
  EXPECT_TRUE(oracle::SameBits(d[1], 0.0));
  EXPECT_EQ(d[2], elemInf);
  EXPECT_EQ(d[3], 1);
  // One element goes to the C run time: a subnormal result.
  double one = -710, out = 0;
  ASSERT_EQ(ippsExp_64f(&one, &out, 1), 0);
  EXPECT_EQ(out, std::exp(-710.0));
  EXPECT_GT(out, 0);
  // Boundaries of the range rule and NaN, in the grouped path.
  s = {709.7822265625, 709.78222656249, -708.39599609375, -708.3959960937, elemNan, -elemInf, elemInf, 1};
  d.assign(8, 7);
  ASSERT_EQ(ippsExp_64f(s.data(), d.data(), 8), 0);
  EXPECT_EQ(d[0], elemInf);
  EXPECT_LT(d[1], elemInf);
  EXPECT_LE(Ulps(d[1], std::exp(s[1])), 2);
  EXPECT_EQ(d[2], 0);
  EXPECT_GT(d[3], 0);
  EXPECT_TRUE(std::isnan(d[4]));
  EXPECT_EQ(d[5], 0);
  EXPECT_EQ(d[6], elemInf);
  // The computed path stays within a couple of ulps of libm.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-708, 709.7);
  // 4099 is 4096 + 3, so groups of a power of two from 4 up leave a tail.
  std::vector<double> x(4099), y(4099);
  for (double& v : x) v = u(rng);
  x[5] = 0.5;
  x[6] = -1e-300;
  ASSERT_EQ(ippsExp_64f(x.data(), y.data(), (int)x.size()), 0);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_LE(Ulps(y[i], std::exp(x[i])), 2) << x[i];
  std::vector<double> io = x;
  ASSERT_EQ(ippsExp_64f_I(io.data(), (int)io.size()), 0);
  EXPECT_EQ(io, y);
}

TEST(Elementary, ComplexSquareRootAndSquare) {
  struct Case {
    Ipp64fc z, want;
  };
  // These are principal roots: the real part is not negative and the imaginary part takes the sign
  // of z.im. For example (2 - 2i)^2 = -8i.
  const Case cases[] = {{{-4, 0}, {0, 2}},  {{0, -8}, {2, -2}}, {{0, 8}, {2, 2}},    {{4, 0}, {2, 0}},
                        {{3, 4}, {2, 1}},   {{-3, 4}, {1, 2}},  {{-3, -4}, {1, -2}}, {{0, 0}, {0, 0}}};
  for (const auto& c : cases) {
    Ipp64fc r;
    ASSERT_EQ(ippsSqrt_64fc(&c.z, &r, 1), 0);
    EXPECT_NEAR(r.re, c.want.re, 1e-15) << c.z.re << "," << c.z.im;
    EXPECT_NEAR(r.im, c.want.im, 1e-15) << c.z.re << "," << c.z.im;
  }
  // Huge parts: the halving keeps the modulus finite.
  Ipp64fc big{1.5e154, -1.5e154}, r;
  ASSERT_EQ(ippsSqrt_64fc(&big, &r, 1), 0);
  EXPECT_TRUE(std::isfinite(r.re) && std::isfinite(r.im));
  // Parts too large even after halving still give their root.
  for (Ipp64fc z : {Ipp64fc{1e300, 1e300}, Ipp64fc{-1e308, 1e307}, Ipp64fc{1.7e308, -1.7e308}}) {
    ASSERT_EQ(ippsSqrt_64fc(&z, &r, 1), 0);
    const std::complex<long double> w = std::sqrt(std::complex<long double>(z.re, z.im));
    // The roots are around 1e150 or more, so an absolute tolerance would mean nothing; the ratio
    // checks relative error.
    EXPECT_NEAR(r.re / (double)w.real(), 1, 1e-12) << z.re;
    EXPECT_NEAR(r.im / (double)w.imag(), 1, 1e-12) << z.re;
  }
  Ipp64fc z{3, 4};
  // The imaginary part needs the old real part: 2*3*4 = 24, whereas using the new -7 would give
  // -56.
  ASSERT_EQ(ippsSqr_64fc_I(&z, 1), 0);
  EXPECT_EQ(z.re, -7);
  EXPECT_EQ(z.im, 24);
  std::vector<double> a{-0.0, -3}, b(2);
  ASSERT_EQ(ippsAbs_64f(a.data(), b.data(), 2), 0);
  EXPECT_TRUE(oracle::SameBits(b[0], 0.0));
  EXPECT_EQ(b[1], 3);
  ASSERT_EQ(ippsSqr_64f_I(a.data(), 2), 0);
  EXPECT_EQ(a[1], 9);
}
