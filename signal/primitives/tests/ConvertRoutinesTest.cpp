/*
 * Feeds fixed tables and seeded random data to the conversion, split/join and byte-swap
 * primitives, then compares the output with worked values or a scalar rule written in the test.
 * The float-to-int tests pin the corners of scale, saturate and round in a table, then sweep the
 * same rule over many scales with a model. The loop tests vary length, and some the start offset,
 * and compare raw bytes so that signed zeros count. They also keep a sentinel after the output to
 * catch a write past the end. Seeds are fixed, so a failing case comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;

namespace {
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
}

TEST(Conversions, DoubleToInt32Table) {
  struct Case {
    double x;
    int rnd, sf;
    Ipp32s want;
  };
  // With rnd 1 ties go to the even neighbour; the rnd 0 and 2 rows truncate. Scaling comes first:
  // 7.0 with sf 1 is 3.5, giving 4 under rnd 1 and 3 under rnd 2, while 3.25 with sf -1 is 6.5,
  // giving 6 either way. NaN yields INT_MIN, and an extreme sf such as -5000 or 5000 must saturate
  // or vanish to 0. The lowest integer is spelled -2147483647 - 1 because 2147483648 does not fit
  // an int.
  const Case cases[] = {
      {2.5, 1, 0, 2},      {3.5, 1, 0, 4},   {-2.5, 1, 0, -2},  {2.5, 0, 0, 2},   {3.5, 0, 0, 3},
      {-2.5, 0, 0, -2},    {1e10, 1, 0, INT_MAX}, {qnan, 1, 0, INT_MIN}, {qnan, 0, 3, INT_MIN},
      {3.25, 1, -1, 6},    {3.25, 0, -1, 6}, {2147483646.5, 1, 0, 2147483646}, {2147483647.0, 0, 0, INT_MAX},
      {-2147483648.0, 1, 0, INT_MIN}, {-2147483647.5, 1, 0, -2147483647 - 1}, {5.0, 1, 1, 2}, {7.0, 1, 1, 4},
      {7.0, 2, 1, 3},      {1.0, 1, -40, INT_MAX}, {1.0, 1, 5000, 0}, {-1e300, 1, -5000, INT_MIN},
  };
  for (const auto& c : cases) {
    // No expected value is 12345, so a call that returns 0 without writing the output still fails.
    Ipp32s out = 12345;
    ASSERT_EQ(ippsConvert_64f32s_Sfs(&c.x, &out, 1, c.rnd, c.sf), 0);
    EXPECT_EQ(out, c.want) << c.x << " rnd " << c.rnd << " sf " << c.sf;
  }
  // 2^31 is an exact float but one above INT_MAX, so it must saturate, while -2^31 is in range and
  // converts exactly. Both halves around zero tie to 0, and 1.5 ties up to 2.
  const float f[] = {2.5f, 3.5f, 2147483648.0f, -2147483648.0f, 1e20f, -0.5f, 0.5f, 1.5f};
  const Ipp32s want[] = {2, 4, INT_MAX, INT_MIN, INT_MAX, 0, 0, 2};
  Ipp32s out[8];
  ASSERT_EQ(ippsConvert_32f32s_Sfs(f, out, 8, 1, 0), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << f[i];
}

TEST(Conversions, DoubleToSingleSaturatesAndNaNGoesNegative) {
  // The last value lies exactly halfway between FLT_MAX and 2^128. An ordinary cast would round
  // that tie to infinity, so the routine has to clamp before it narrows.
  const double in[] = {1e39, -1e39, qnan, -qnan, std::numeric_limits<double>::infinity(), 1.0 / 3, FLT_MAX, -FLT_MAX, 3.4028235677973366e38};
  float out[9];
  ASSERT_EQ(ippsConvert_64f32f(in, out, 9), 0);
  EXPECT_EQ(out[0], FLT_MAX);
  EXPECT_EQ(out[1], -FLT_MAX);
  EXPECT_EQ(out[2], -FLT_MAX);
  EXPECT_EQ(out[3], -FLT_MAX);
  EXPECT_EQ(out[4], FLT_MAX);
  EXPECT_EQ(out[5], static_cast<float>(1.0 / 3));
  EXPECT_EQ(out[6], FLT_MAX);
  EXPECT_EQ(out[7], -FLT_MAX);
  EXPECT_EQ(out[8], FLT_MAX);
}

TEST(Conversions, DoubleToSingleSameAtEveryPositionAndLength) {
  // Every special value at every lane position, for lengths that end inside
  // and past a vector, bit for bit against the one-value rule.
  const double specials[] = {qnan,     1e39,    -1e39,   std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), -0.0,   1e-46,   -1e-320,
                             FLT_MAX,  -FLT_MAX, 3.4028235677973366e38, 1.0 + 0x1p-24, 1.0 + 0x1p-24 + 0x1p-52,
                             1.0 / 3};
  // The order of the comparisons settles NaN: it fails both and falls through to -FLT_MAX,
  // whatever its sign. Infinities and values beyond the float range are clamped and never reach
  // the cast.
  auto rule = [](double x) {
    return x >= FLT_MAX ? FLT_MAX : (x > -double(FLT_MAX) ? static_cast<float>(x) : -FLT_MAX);
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int len : {1, 3, 7, 8, 9, 15, 16, 17, 31, 69}) {
    std::vector<double> in(len);
    for (int shift = 0; shift < 14; ++shift) {
      // With k = i + shift, each k divisible by 3 picks specials[k % 14] and the rest are random.
      // As 3 and 14 share no factor, 42 consecutive k visit all fourteen specials; raising shift
      // by one moves each special one position down.
      for (int i = 0; i < len; ++i) in[i] = (i + shift) % 3 == 0 ? specials[(i + shift) % 14] : u(rng);
      // One extra element holds 7.0 so that a store past len shows up in the check after the loop.
      std::vector<float> out(len + 1, 7.0f);
      ASSERT_EQ(ippsConvert_64f32f(in.data(), out.data(), len), 0);
      for (int i = 0; i < len; ++i) {
        const float want = rule(in[i]);
        // Bytes are compared because == would accept +0 for -0. Here -1e-320 must narrow to -0.
        EXPECT_EQ(std::memcmp(&out[i], &want, 4), 0) << len << " " << i << " " << in[i];
      }
      EXPECT_EQ(out[len], 7.0f);
    }
  }
}

TEST(Conversions, WideningAndScaledShorts) {
  const Ipp16s s[] = {-32768, -1, 0, 1, 32767};
  double d[5];
  ASSERT_EQ(ippsConvert_16s64f_Sfs(s, d, 5, 0), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], s[i]);
  // Scaling by 2^-15 maps -32768 to exactly -1.
  ASSERT_EQ(ippsConvert_16s64f_Sfs(s, d, 5, 15), 0);
  EXPECT_EQ(d[0], -1.0);
  ASSERT_EQ(ippsConvert_16s64f_Sfs(s, d, 5, 5000), 0);  // clamped to 1022
  // s[3] is 1, so d[3] is the scale factor itself and shows directly where the exponent was
  // clamped.
  EXPECT_EQ(d[3], std::ldexp(1.0, -1022));
  ASSERT_EQ(ippsConvert_16s64f_Sfs(s, d, 5, -5000), 0);  // clamped to -1008
  EXPECT_EQ(d[3], std::ldexp(1.0, 1008));
  // 16777217 is 2^24 + 1, which a float cannot hold; the tie rounds to the even 16777216. The
  // double conversion below must keep it exactly.
  const Ipp32s i32[] = {INT_MIN, 16777217, INT_MAX};
  float f[3];
  double g[3];
  ASSERT_EQ(ippsConvert_32s32f(i32, f, 3), 0);
  EXPECT_EQ(f[1], 16777216.0f);
  ASSERT_EQ(ippsConvert_32s64f(i32, g, 3), 0);
  EXPECT_EQ(g[1], 16777217.0);
  const float fs[] = {0.1f, -0.0f};
  ASSERT_EQ(ippsConvert_32f64f(fs, g, 2), 0);
  // The expected value is the widened float, not the double 0.1, because widening adds no
  // precision.
  EXPECT_EQ(g[0], double(0.1f));
  EXPECT_TRUE(std::signbit(g[1]));
  // All bits set is 2^64 - 1 unsigned, which rounds up to 2^64 as a double. The same bits read as
  // signed are -1, so the pair tells the two conversions apart.
  const std::uint64_t big = ~std::uint64_t(0);
  double h[2];
  ConvertUInt64ToDouble(&big, h, 1);
  EXPECT_EQ(h[0], 18446744073709551616.0);
  ConvertInt64ToDouble(reinterpret_cast<const std::int64_t*>(&big), h + 1, 1);
  EXPECT_EQ(h[1], -1.0);
  h[0] = 7;
  // A count of zero must return before touching either pointer: the source is null and h[0] has to
  // stay 7.
  ConvertInt64ToDouble(nullptr, h, 0);
  EXPECT_EQ(h[0], 7);
}

TEST(Conversions, ComplexSplitJoinAndSwaps) {
  const double re[] = {1, 2}, im[] = {3, 4};
  Ipp64fc c[2];
  // A null part stands for zeros, and the imaginary part must be +0 by bit pattern.
  ASSERT_EQ(ippsRealToCplx_64f(re, nullptr, c, 2), 0);
  EXPECT_EQ(c[1].re, 2);
  EXPECT_TRUE(oracle::SameBits(c[1].im, 0.0));
  // c still holds the real parts 1 and 2 from the call before, so reading 0 back proves that the
  // missing part is written and not skipped.
  ASSERT_EQ(ippsRealToCplx_64f(nullptr, im, c, 2), 0);
  EXPECT_EQ(c[0].re, 0);
  EXPECT_EQ(c[0].im, 3);
  double out[2];
  ASSERT_EQ(ippsRealToCplx_64f(re, im, c, 2), 0);
  ASSERT_EQ(ippsImag_64fc(c, out, 2), 0);
  EXPECT_EQ(out[1], 4);
  ASSERT_EQ(ippsReal_64fc(c, out, 2), 0);
  EXPECT_EQ(out[0], 1);
  const float fre[] = {1.5f}, fim[] = {-2.5f};
  Ipp32fc fc[1];
  ASSERT_EQ(ippsRealToCplx_32f(fre, fim, fc, 1), 0);
  EXPECT_EQ(fc[0].re, 1.5f);
  EXPECT_EQ(fc[0].im, -2.5f);

  const Ipp8u b[] = {1, 2, 3, 4, 5, 6};
  Ipp8u sw[6];
  // The length counts three-byte groups, not bytes: 2 covers all six bytes, and the order is
  // reversed inside each group.
  ASSERT_EQ(ippsSwapBytes_24u(b, sw, 2), 0);
  EXPECT_EQ(std::vector<Ipp8u>(sw, sw + 6), (std::vector<Ipp8u>{3, 2, 1, 6, 5, 4}));
  const Ipp16u h[] = {0x1234};
  Ipp16u hs[1];
  ASSERT_EQ(ippsSwapBytes_16u(h, hs, 1), 0);
  EXPECT_EQ(hs[0], 0x3412);
  Ipp32u w[] = {0x11223344u};
  Ipp32u ws[1];
  ASSERT_EQ(ippsSwapBytes_32u(w, ws, 1), 0);
  EXPECT_EQ(ws[0], 0x44332211u);
  ASSERT_EQ(ippsSwapBytes_32u_I(w, 1), 0);
  EXPECT_EQ(w[0], 0x44332211u);
}

// The conversions against an independent extended-precision model of the rule:
// d = x * 2^-sf, saturate, then ties-to-even or truncation.
TEST(Conversions, FloatToInt32AgainstExtendedModel) {
  // Saturation comes before rounding so that the final cast always fits. Without it, 2147483647.5
  // would round to 2^31. For floats at sf 0 the limit may be 2^31 itself, because the largest
  // float below it is 2147483520. The negated comparison sends NaN to INT_MIN along with values
  // that are too low.
  auto model = [](long double x, int rnd, int sf, bool single0) -> Ipp32s {
    const long double d = x * std::pow(2.0L, -sf);
    const long double hi = single0 ? 2147483648.0L : 2147483647.0L;
    if (d >= hi) return INT_MAX;
    if (!(d > -2147483648.0L)) return INT_MIN;
    if (rnd != 1) return (Ipp32s)std::trunc(d);
    long double r = std::nearbyint(d);  // the default mode rounds ties to even
    return (Ipp32s)r;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> mant(-1, 1);
  std::vector<double> x;
  std::vector<float> f;
  for (int i = 0; i < 4000; ++i) {
    // Exponents run from -40 to 39, so unscaled inputs range from tiny fractions to values well
    // beyond the int range.
    const double v = std::ldexp(mant(rng), int(rng() % 80) - 40);
    x.push_back(v);
    f.push_back(float(v));
  }
  // Ties and range edges that random draws would hardly hit. 1e-310 is subnormal as a double and
  // becomes 0 as a float.
  for (double t : {0.5, 1.5, 2.5, -0.5, -1.5, 2147483646.5, -2147483647.5, 1e-310, -0.0}) {
    x.push_back(t);
    f.push_back(float(t));
  }
  std::vector<Ipp32s> out(x.size()), outf(x.size());
  for (int sf : {-1100, -40, -31, -16, -1, 0, 1, 7, 31, 40, 1100})
    for (int rnd : {0, 1, 2}) {
      ASSERT_EQ(ippsConvert_64f32s_Sfs(x.data(), out.data(), (int)x.size(), rnd, sf), 0);
      ASSERT_EQ(ippsConvert_32f32s_Sfs(f.data(), outf.data(), (int)f.size(), rnd, sf), 0);
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(out[i], model(x[i], rnd, sf, false)) << x[i] << " sf " << sf << " rnd " << rnd;
        // The float model uses the input after narrowing, f[i], because rounding to float may
        // already have moved the value.
        ASSERT_EQ(outf[i], model(f[i], rnd, sf, sf == 0)) << f[i] << " sf " << sf << " rnd " << rnd;
      }
    }
}

// The widening loops against one element at a time, at lengths and offsets
// that leave tails and unaligned starts, with the special float values.
TEST(Conversions, WideningLoopsMatchElementwise) {
  std::mt19937 rng(7);
  std::vector<float> f(1100);
  std::vector<Ipp16s> s(1100);
  for (auto& v : f) {
    // Random bit patterns reach NaNs, infinities and subnormals as well as ordinary floats.
    std::uint32_t bits = rng();
    std::memcpy(&v, &bits, 4);
  }
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, FLT_MIN, FLT_MAX, -FLT_MAX, 1e-45f, -1e-45f};
  for (int i = 0; i < 10; ++i) f[i * 3] = special[i];
  // The first 65 shorts step through the range in strides of 1024, with odd entries one lower; the
  // rest are random. The two extremes are then placed at fixed indices.
  for (int i = 0; i < int(s.size()); ++i) s[i] = static_cast<Ipp16s>(i < 65 ? (i - 32) * 1024 - (i & 1) : int(rng()));
  s[1] = -32768;
  s[2] = 32767;
  std::vector<double> d(1200);
  for (int off : {0, 1, 5}) {
    for (int n : {1024, 1023, 37, 8, 7, 1}) {
      std::fill(d.begin(), d.end(), 42.0);
      ASSERT_EQ(ippsConvert_32f64f(f.data() + off, d.data() + off, n), 0);
      for (int i = 0; i < n; ++i) {
        const double want = static_cast<double>(f[off + i]);
        ASSERT_EQ(std::memcmp(&d[off + i], &want, 8), 0) << off << " " << n << " " << i;
      }
      // d was refilled with 42 before the call, so the element after the last output reveals an
      // overrun.
      EXPECT_EQ(d[off + n], 42.0);
      for (int sf : {-1008, -3, 0, 15, 1022}) {
        std::fill(d.begin(), d.end(), 42.0);
        ASSERT_EQ(ippsConvert_16s64f_Sfs(s.data() + off, d.data() + off, n, sf), 0);
        // k is a power of two and the products stay in the normal double range: even -32768 *
        // 2^1008 is -2^1023. Each expected value is therefore exact and can be compared bit for
        // bit.
        const double k = std::ldexp(1.0, -sf);
        for (int i = 0; i < n; ++i) {
          const double want = s[off + i] * k;
          ASSERT_EQ(std::memcmp(&d[off + i], &want, 8), 0) << off << " " << n << " sf=" << sf << " " << i;
        }
        EXPECT_EQ(d[off + n], 42.0);
      }
    }
  }
}
