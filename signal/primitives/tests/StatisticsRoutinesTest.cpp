/*
 * Checks sums, means, deviations, extremes, norms, products, thresholds and two generators,
 * largely where rounding order, NaN or range decides the result. The means are compared bit for
 * bit with an extended-precision reference loop on many kinds of data, repeated for the processor
 * levels the machine supports; the double sum is compared with the FFT helper instead. Complex
 * thresholds are tested where squared magnitudes leave the double range. The random generator is
 * checked against a separate model of its recurrences, including the seed it hands back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fft/FFTHelpers.h"
#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;

namespace {
// Ordered comparisons with NaN are false, so the element a routine keeps reveals which way round
// it compares.
constexpr double statsNan = std::numeric_limits<double>::quiet_NaN();
}

TEST(Statistics, SumsUseTwoExtendedPartials) {
  // 1 + 1e16 + ... cancels in double but not in the extended partials.
  std::vector<double> v{1e16, 1, -1e16, 1, 3};
  double s = 0;
  // A left-to-right loop in double gives 4, since 1e16 + 1 rounds back to 1e16 and the first 1 is
  // lost.
  ASSERT_EQ(ippsSum_64f(v.data(), 5, &s), 0);
  EXPECT_EQ(s, 5);
  double m = 0;
  ASSERT_EQ(ippsMean_64f(v.data(), 5, &m), 0);
  EXPECT_EQ(m, 1);
  std::vector<float> f{1, 2, 3, 4, 5, 6};
  float mf = 0;
  ASSERT_EQ(ippsMean_32f(f.data(), 6, &mf, 0), 0);
  EXPECT_EQ(mf, 3.5f);
  // Element order of the partials: 0, 2 | 1, 3 (visible with large opposite values).
  std::vector<double> w{1e20, 1e20, -1e20, -1e20, 7};
  ASSERT_EQ(ippsSum_64f(w.data(), 5, &s), 0);
  EXPECT_EQ(s, 7);
}

// The partial sums as the x87 unit forms them, one addition at a time: the
// result every path of the routines must reproduce bit for bit.
template <class T>
long double X87PairSum(const T* s, int len) {
  volatile long double a = 0, b = 0;  // kept in memory between additions, as 80-bit values
  // Addition in floating point depends on its order, so the grouping here is part of the expected
  // result. Within a block of four, elements 0 and 2 go to a, and 1 and 3 go to b.
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    a = a + s[i];
    b = b + s[i + 1];
    a = a + s[i + 2];
    b = b + s[i + 3];
  }
  // The leftover elements all join a: for length 7, a collects 0, 2, 4, 5 and 6 while b has just 1
  // and 3.
  for (; i < len; ++i) a = a + s[i];
  return a + b;
}

template <class F>
std::vector<double> Series(int n, F f) {
  // Calls f in index order, which lets a generator with state produce a repeatable sequence.
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = f(i);
  return v;
}

// Data that keeps the sums on one grid, leaves it, comes back to it and
// changes grids, against the plain loop at many lengths and start offsets.
TEST(Statistics, SumsMatchTheX87LoopOnEveryKindOfData) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uni(-1, 1);
  std::normal_distribution<double> gauss(0, 1);
  // Sixteen random bits become a sample in [-1, 1) that is an exact multiple of 2^-15.
  const auto pcm = [&](int) { return double(std::int16_t(rng())) / 32768; };
  // The longest run, n - 3 = 4096, starting at the largest offset, 3, ends exactly at the last
  // element.
  const int n = 4099;
  const double inf = std::numeric_limits<double>::infinity();
  // The entries are built from top to bottom with one shared generator, so inserting, removing or
  // reordering a case changes the data of those after it.
  const std::vector<std::pair<const char*, std::vector<double>>> cases = {
      {"uniform", Series(n, [&](int) { return uni(rng); })},
      {"pcm", Series(n, pcm)},
      {"silence, then pcm", Series(n, [&](int i) { return i < 1000 ? 0.0 : pcm(i); })},
      {"pcm, then 24-bit samples", Series(n, [&](int i) {
         // These samples are multiples of 2^-23, a grid 256 times finer than the one the first
         // 2000 elements use.
         return i < 2000 ? pcm(i) : double(std::int32_t(rng()) >> 8) / 8388608;
       })},
      {"gaussian", Series(n, [&](int) { return gauss(rng); })},
      {"pcm with gaussian stretches", Series(n, [&](int i) { return (i / 300) % 3 == 1 ? gauss(rng) : pcm(i); })},
      // 2^-70 added and taken away again in one chain: the sum leaves the
      // grid's block for the x87 chains and comes back to it.
      {"pcm with tiny pairs", Series(n, [&](int i) {
         // Positions 40 and 42 are two apart, so inside the blocks of four both fall into the same
         // partial sum at any start offset.
         return i % 200 == 40 ? std::ldexp(1.0, -70) : i % 200 == 42 ? -std::ldexp(1.0, -70) : pcm(i);
       })},
      // Elements of 2^56 units and more on the grid the sums are on.
      {"pcm with loud bursts", Series(n, [&](int i) {
         return i >= 2000 && i < 2200 ? std::ldexp(double(std::int64_t(rng() % 31) - 15), 44) : pcm(i);
       })},
      // Whole numbers near 2^55: the integer sums outgrow their headroom and
      // the rest rounds in the x87 chains.
      {"growing past the headroom", Series(n, [&](int) { return std::ldexp(double(rng() >> 12), 3); })},
      {"wide spread", Series(n, [&](int i) { return i % 2 ? 1e300 * uni(rng) : 1e-300 * uni(rng); })},
      {"beyond the double range", Series(n, [&](int) { return 1.7e308; })},
      {"subnormal", Series(n, [&](int) { return std::ldexp(double(std::int32_t(rng())), -1074 + 8); })},
      {"negative zeros", Series(n, [&](int) { return -0.0; })},
      {"nan", Series(n, [&](int i) { return i == 1500 ? std::nan("") : pcm(i); })},
      {"infinity", Series(n, [&](int i) { return i == 700 ? inf : i == 3000 ? -inf : pcm(i); })},
      {"one infinity", Series(n, [&](int i) { return i == 2049 ? -inf : uni(rng); })},
  };
  // Copies the value into a zeroed 64-bit integer, so float and double share one helper. Comparing
  // the integers tells the zeros apart and accepts a NaN only with the same payload.
  const auto bits = [](auto v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof v);
    return u;
  };
  for (fvcpu::Level level : {fvcpu::Level::Base, fvcpu::Level::Avx2, fvcpu::Level::Avx512}) {
    // Kernels above what the processor supports cannot run here, so their level is skipped.
    if (level > fvcpu::DetectedLevel()) continue;
    LimitSumKernels(level);
    for (const auto& [name, data] : cases) {
      const std::vector<float> fdata(data.begin(), data.end());
      // The lengths sit just below, at and just above multiples of 32 to cover block loops and
      // their tails. The four offsets move a double array through the starting positions within a
      // 32-byte vector.
      for (int len : {1, 31, 32, 33, 64, 95, 127, 1000, n - 3})
        for (int off = 0; off < 4; ++off) {
          SCOPED_TRACE(std::string(name) + " level " + fvcpu::LevelName(level) + " len " + std::to_string(len) +
                       " offset " + std::to_string(off));
          const double* x = data.data() + off;
          const long double ref = X87PairSum(x, len);
          double r = 1;
          // The sum is the FFT engine's double-double one (checked against
          // exact sums in fft/tests/FFTSumsTest.cpp); the means keep the chains.
          ASSERT_EQ(ippsSum_64f(x, len, &r), 0);
          const double accurate = fftSum_64f(x, len);
          EXPECT_EQ(bits(r), bits(accurate));
          ASSERT_EQ(ippsMean_64f(x, len, &r), 0);
          // The division happens in extended precision before narrowing. With elements of 1.7e308
          // the sum is beyond the double range, yet the mean is still finite.
          EXPECT_EQ(bits(r), bits(static_cast<double>(ref / len)));
          float rf = 1;
          ASSERT_EQ(ippsMean_32f(fdata.data() + off, len, &rf, 0), 0);
          EXPECT_EQ(bits(rf), bits(static_cast<float>(X87PairSum(fdata.data() + off, len) / len)));
        }
    }
  }
  // The limit stays in force between calls, so the highest level is set again for the tests that
  // follow.
  LimitSumKernels(fvcpu::Level::Avx512);
}

TEST(Statistics, StdDevExtremesAndNorms) {
  std::vector<double> ones{1, 1, 1};
  double r = -1;
  ASSERT_EQ(ippsStdDev_64f(ones.data(), 3, &r), 0);
  EXPECT_EQ(r, 0.0);
  // One element is too few, because the deviation divides by the length minus one.
  EXPECT_EQ(ippsStdDev_64f(ones.data(), 1, &r), ippsts::SizeErr);
  std::vector<double> v{2, 4, 4, 4, 5, 5, 7, 9};
  ASSERT_EQ(ippsStdDev_64f(v.data(), 8, &r), 0);
  // The mean is 5 and the squared deviations add up to 32; the divisor is 7, not 8.
  EXPECT_DOUBLE_EQ(r, std::sqrt(32.0 / 7));

  std::vector<double> t{3, 1, 1};
  int at = -1;
  // Two elements share the minimum and the first one's index is reported. The index pointer may
  // also be null, as the next call shows.
  ASSERT_EQ(ippsMinIndx_64f(t.data(), 3, &r, &at), 0);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(at, 1);
  ASSERT_EQ(ippsMinIndx_64f(t.data(), 3, &r, nullptr), 0);
  EXPECT_EQ(r, 1);
  std::vector<double> n{1, statsNan, 5, 0};
  ASSERT_EQ(ippsMin_64f(n.data(), 4, &r), 0);  // NaN replaces the running minimum...
  EXPECT_EQ(r, 0);                             // ...and is replaced by the next
  // Cut off right after the NaN, the scan has nothing left to replace it, so the NaN and its index
  // come back.
  ASSERT_EQ(ippsMinIndx_64f(n.data(), 2, &r, &at), 0);
  EXPECT_TRUE(std::isnan(r));
  EXPECT_EQ(at, 1);
  ASSERT_EQ(ippsMaxIndx_64f(n.data(), 4, &r, &at), 0);  // NaN never wins the maximum
  EXPECT_EQ(r, 5);
  EXPECT_EQ(at, 2);
  ASSERT_EQ(ippsMax_64f(n.data(), 4, &r), 0);
  EXPECT_EQ(r, 5);

  std::vector<double> a{1, -2, 3}, b{0, 2, 3};
  // The differences are 1, -4 and 0, which give 5, the root of 17, and 4 for the three norms.
  ASSERT_EQ(ippsNormDiff_L1_64f(a.data(), b.data(), 3, &r), 0);
  EXPECT_EQ(r, 5);
  ASSERT_EQ(ippsNormDiff_L2_64f(a.data(), b.data(), 3, &r), 0);
  EXPECT_DOUBLE_EQ(r, std::sqrt(17.0));
  ASSERT_EQ(ippsNormDiff_Inf_64f(a.data(), b.data(), 3, &r), 0);
  EXPECT_EQ(r, 4);
  std::vector<Ipp64fc> c{{3, 4}, {0, 0}, {1, 0}};
  ASSERT_EQ(ippsNorm_L2_64fc64f(c.data(), 3, &r), 0);
  EXPECT_DOUBLE_EQ(r, std::sqrt(26.0));
  ASSERT_EQ(ippsDotProd_64f(a.data(), b.data(), 3, &r), 0);
  EXPECT_EQ(r, 5);
  Ipp64fc dp;
  // The second factor is not conjugated: (3 + 4i) squared is -7 + 24i, and the last element adds
  // 1. A conjugated product would be 26 with no imaginary part.
  ASSERT_EQ(ippsDotProd_64fc(c.data(), c.data(), 3, &dp), 0);
  EXPECT_EQ(dp.re, -7 + 1);
  EXPECT_EQ(dp.im, 24);
  std::vector<double> p(3);
  ASSERT_EQ(ippsPowerSpectr_64fc(c.data(), p.data(), 3), 0);
  EXPECT_EQ(p[0], 25);
  ASSERT_EQ(ippsMagnitude_64fc(c.data(), p.data(), 3), 0);
  EXPECT_EQ(p[0], 5);
  ASSERT_EQ(ippsPhase_64fc(c.data(), p.data(), 3), 0);
  EXPECT_EQ(p[0], std::atan2(4.0, 3.0));
}

TEST(Statistics, DotProd32sRoundsAndClamps) {
  struct Case {
    std::vector<Ipp32s> a, b;
    int sf;
    Ipp32s want;
  };
  // At factor 1 the halves go to the even neighbour: 1.5 to 2, 2.5 to 2, 3.5 to 4 and -1.5 to -2.
  // The product -1 at -31 is exactly INT_MIN and needs no clamping, and 2^62 at 62 is exactly 1.
  const Case cases[] = {{{3}, {1}, 1, 2},  {{5}, {1}, 1, 2},     {{7}, {1}, 1, 4},
                        {{-3}, {1}, 1, -2}, {{INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, 0, INT_MAX},
                        {{1}, {1}, -100, INT_MIN + 0 == 0 ? 0 : INT_MAX}, {{-1}, {1}, -31, INT_MIN},
                        {{INT_MIN}, {INT_MIN}, 200, 0}, {{INT_MIN}, {INT_MIN}, 62, 1}};
  for (const auto& c : cases) {
    Ipp32s r = 12345;
    ASSERT_EQ(ippsDotProd_32s_Sfs(c.a.data(), c.b.data(), (int)c.a.size(), &r, c.sf), 0);
    EXPECT_EQ(r, c.want) << c.sf;
  }
}

TEST(Statistics, NormalizeAndThresholds) {
  std::vector<double> v{1, 3}, d(2);
  // The divisor is subnormal but not zero, and it is still rejected as a division by zero.
  EXPECT_EQ(ippsNormalize_64f(v.data(), d.data(), 2, 1, 1e-310), ippsts::DivByZeroErr);
  // The offset is subtracted before dividing: (3 - 1) / 4 = 0.5.
  ASSERT_EQ(ippsNormalize_64f(v.data(), d.data(), 2, 1, 4), 0);
  EXPECT_EQ(d[1], 0.5);
  std::vector<Ipp64fc> c{{1, 2}}, cd(1);
  ASSERT_EQ(ippsNormalize_64fc(c.data(), cd.data(), 1, Ipp64fc{1, 1}, 2), 0);
  EXPECT_EQ(cd[0].re, 0);
  EXPECT_EQ(cd[0].im, 0.5);

  std::vector<double> t{1, 5, statsNan, -2};
  auto g = t;
  ASSERT_EQ(ippsThreshold_64f_I(g.data(), 4, 2, ippCmpGreater), 0);
  EXPECT_EQ(g[1], 2);
  EXPECT_EQ(g[2], 2);  // NaN is replaced by the "greater" form
  EXPECT_EQ(g[3], -2);
  g = t;
  ASSERT_EQ(ippsThreshold_64f_I(g.data(), 4, 2, ippCmpLess), 0);
  EXPECT_EQ(g[0], 2);
  EXPECT_TRUE(std::isnan(g[2]));
  std::vector<double> o(4);
  // The separate-destination forms treat NaN the opposite way to the in-place ones: "greater"
  // keeps it and the lower limit replaces it. Sharing one comparison between them would change
  // results.
  ASSERT_EQ(ippsThreshold_64f(t.data(), o.data(), 4, 2, ippCmpGreater), 0);
  EXPECT_TRUE(std::isnan(o[2]));
  EXPECT_EQ(o[1], 2);
  // Operator value 1 acts as a lower limit here: -2 rises to 2 and 5 stays.
  ASSERT_EQ(ippsThreshold_64f(t.data(), o.data(), 4, 2, 1), 0);
  EXPECT_EQ(o[2], 2);
  EXPECT_EQ(o[3], 2);
  EXPECT_EQ(o[1], 5);
  std::vector<float> f{1, 5, std::numeric_limits<float>::quiet_NaN()};
  // The replaced element must take the sign of the level too, and -0.0 compares equal to 0, hence
  // the sign-bit test.
  ASSERT_EQ(ippsThreshold_32f_I(f.data(), 3, -0.0f, ippCmpGreater), 0);
  EXPECT_TRUE(std::signbit(f[1]) && f[1] == 0);

  std::vector<Ipp64fc> z{{0, 0}, {0, 1}, {3, 4}};
  // The level applies to the magnitude. Zero has no direction and becomes (2, 0), i is stretched
  // to 2i, and 3 + 4i with magnitude 5 is left alone.
  ASSERT_EQ(ippsThreshold_64fc_I(z.data(), 3, 2, ippCmpLess), 0);
  EXPECT_EQ(z[0].re, 2);
  EXPECT_EQ(z[0].im, 0);
  EXPECT_EQ(z[1].im, 2);
  EXPECT_EQ(z[2].re, 3);
  std::vector<Ipp64fc> zo(3);
  // Magnitude 5 is brought down to 1 along the same direction, giving 0.6 and 0.8.
  ASSERT_EQ(ippsThreshold_64fc(z.data(), zo.data(), 3, 1, ippCmpGreater), 0);
  EXPECT_DOUBLE_EQ(zo[2].re, 0.6);
  EXPECT_DOUBLE_EQ(zo[2].im, 0.8);
  std::vector<Ipp32s> i{-5, 0, 5};
  ASSERT_EQ(ippsThreshold_LT_32s_I(i.data(), 3, -1), 0);
  ASSERT_EQ(ippsThreshold_GT_32s_I(i.data(), 3, 1), 0);
  EXPECT_EQ(i, (std::vector<Ipp32s>{-1, 0, 1}));
}

// A scaled element takes the level as its magnitude and keeps its phase also
// where |x|^2 or level^2 leaves the range of doubles; the direction comes
// from an extended-precision magnitude.
TEST(Thresholds, ComplexScalingAtExtremeMagnitudes) {
  struct Case {
    Ipp64fc x;
    double level;
    int relOp;
  } cases[] = {
      {{3e200, -4e200}, 1, ippCmpGreater},  // |x|^2 overflows
      {{3e-200, 4e-200}, 1, ippCmpLess},    // |x|^2 underflows to 0
      {{0, -2e-160}, 1, ippCmpLess},        // |x|^2 is subnormal
      {{3, 4}, 1e200, ippCmpLess},          // level^2 overflows
      {{-3, 4}, 1e-200, ippCmpGreater},     // level^2 underflows to 0
      {{1e-310, 0}, 1e-300, ippCmpLess},    // a subnormal element
  };
  for (const auto& c : cases)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.x.re << ", " << c.x.im << " at " << c.level << (inPlace ? " in place" : ""));
      // Starting from a copy of x lets one variable serve as the in-place operand and as the
      // separate destination.
      Ipp64fc d = c.x;
      ASSERT_EQ(inPlace ? ippsThreshold_64fc_I(&d, 1, c.level, c.relOp)
                        : ippsThreshold_64fc(&c.x, &d, 1, c.level, c.relOp),
                0);
      // The exponent range of the extended type holds squares such as 1e400, so the reference
      // magnitude neither overflows nor vanishes. For (3e200, -4e200) at level 1 it is 5e200, and
      // the expected result is (0.6, -0.8).
      const long double a = std::hypot(static_cast<long double>(c.x.re), static_cast<long double>(c.x.im));
      const double re = static_cast<double>(c.x.re / a * c.level), im = static_cast<double>(c.x.im / a * c.level);
      // The tolerance scales with the level, since the result has the level as its magnitude; a
      // fixed one would accept anything at a level of 1e-200.
      EXPECT_NEAR(d.re, re, 1e-15 * c.level);
      EXPECT_NEAR(d.im, im, 1e-15 * c.level);
    }
}

TEST(Generators, JaehneAndUniformRandom) {
  double one = 5;
  ASSERT_EQ(ippsVectorJaehne_64f(&one, 1, 3), 0);
  EXPECT_EQ(one, 0.0);
  std::vector<double> j(8);
  ASSERT_EQ(ippsVectorJaehne_64f(j.data(), 8, 2), 0);
  // The comparison is exact, so the grouping n * (n * constant) matters: multiplying in another
  // order can round differently.
  for (int n = 0; n < 8; ++n) EXPECT_EQ(j[n], 2 * std::sin(n * (n * (1.5707963267948966 / 8))));

  // An independent re-implementation of the generator's recurrences.
  auto model = [](unsigned seed, int len, double lo, double hi, unsigned& out) {
    std::vector<double> r;
    // S is close to the range divided by 2^32, so a signed 32-bit value spreads evenly around the
    // midpoint M. For -1 to 3, M is 1 and the extremes lie about 2 away on either side.
    const double M = (lo + hi) * 0.5, S = (hi - lo) * 2.3283064365387e-10;
    std::int64_t A = (std::uint32_t)(seed * 69069u + 1013904243u);
    std::int64_t B = (std::uint32_t)((std::uint32_t)A * 69069u + 1013904243u);
    std::int64_t K = seed, carry = -1;
    std::uint64_t y = 1131199209u;
    std::uint32_t t = 0;
    for (int i = 0; i < len; ++i) {
      // The mask keeps this recurrence modulo 2^32 although y is 64 bits wide.
      y = (y * 69069u + 1013904243u) & 0xFFFFFFFFu;
      // A subtraction with borrow. The borrow follows the sign of the difference after it is cut
      // to 32 bits, and a negative one is lowered by 18 more. With A = 5, B = 7 and no borrow, d
      // is -2, t is -20 modulo 2^32, and the next step starts with carry -1.
      const std::int32_t d = (std::int32_t)(std::uint32_t)(A - B + carry);
      carry = d < 0 ? -1 : 0;
      t = (std::uint32_t)(d < 0 ? (std::int64_t)d - 18 : d);
      // The three lagged values move along one place. The order matters, because storing t in K
      // first would lose the value A needs.
      B = A;
      A = K;
      K = t;
      r.push_back(M + S * (std::int32_t)(std::uint32_t)(t + y));
    }
    // The last t is what the routine must leave in the caller's seed, so a following call starts
    // from a new state.
    out = t;
    return r;
  };
  unsigned seed = 12345, seed2 = 12345, want = 0;
  std::vector<double> a(1000), b(1000);
  // Two runs from equal seeds must agree exactly, before either is compared with the model.
  ASSERT_EQ(ippsRandUniform_Direct_64f(a.data(), 1000, -1, 3, &seed), 0);
  ASSERT_EQ(ippsRandUniform_Direct_64f(b.data(), 1000, -1, 3, &seed2), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, model(12345, 1000, -1, 3, want));
  EXPECT_EQ(seed, want);
  EXPECT_NE(seed, 12345u);
  for (double x : a) {
    EXPECT_GE(x, -1);
    EXPECT_LT(x, 3);
  }
  EXPECT_EQ(ippsRandUniform_Direct_64f(a.data(), 10, 0, 1, nullptr), ippsts::NullPtrErr);
}
