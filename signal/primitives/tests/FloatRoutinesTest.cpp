/*
 * Checks element-wise floating-point arithmetic, real and complex, including cases where the
 * primitives depart from plain IEEE results. Constants 0 and 1 trigger shortcuts, and zero or NaN
 * divisors produce substituted values with a warning. The remaining tests compare results exactly
 * with scalar formulas, so the order and number of roundings matter. The last test repeats the
 * real loops at many lengths and starts with a guard element behind the output.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;
using oracle::SameBits;

namespace {
constexpr double floatInf = std::numeric_limits<double>::infinity();
constexpr double floatNan = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(FloatArithmetic, ConstantShortcutsAreDecidedOnTheConstant) {
  // A NaN with a distinctive payload shows whether multiplying by 1 copies the bits or does
  // arithmetic on them.
  const double payload = std::bit_cast<double>(std::uint64_t(0x7FF8000000001234ull));
  std::vector<double> src{floatInf, -floatInf, floatNan, -0.0, 3.0};
  std::vector<double> dst(5, 9.0);
  // Multiplying infinity or NaN by 0 would give NaN, and -0 times 0 gives -0. The shortcut must
  // write +0 for all of them.
  ASSERT_EQ(ippsMulC_64f(src.data(), 0.0, dst.data(), 5), 0);
  for (double x : dst) EXPECT_TRUE(SameBits(x, 0.0));
  src[2] = payload;
  ASSERT_EQ(ippsMulC_64f(src.data(), 1.0, dst.data(), 5), 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(SameBits(dst[i], src[i]));
  ASSERT_EQ(ippsAddC_64f(src.data(), 0.0, dst.data(), 5), 0);
  EXPECT_TRUE(SameBits(dst[3], -0.0));  // -0 + 0 would be +0
  std::vector<double> io{-0.0, 1.0};
  ASSERT_EQ(ippsAddC_64f_I(0.0, io.data(), 2), 0);
  ASSERT_EQ(ippsSubC_64f_I(0.0, io.data(), 2), 0);
  EXPECT_TRUE(SameBits(io[0], -0.0));
  std::vector<float> f{-0.0f, std::numeric_limits<float>::infinity()};
  ASSERT_EQ(ippsMulC_32f_I(0.0f, f.data(), 2), 0);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_FALSE(std::signbit(f[0]));
  EXPECT_EQ(f[1], 0.0f);
  io = {1, 2};
  // A zero constant divisor is an error that leaves the buffer alone, unlike the element-wise
  // division below, which warns and still writes results.
  EXPECT_EQ(ippsDivC_64f_I(0.0, io.data(), 2), ippsts::DivByZeroErr);
  EXPECT_EQ(io, (std::vector<double>{1, 2}));
  // Division by a constant is multiplication by its reciprocal.
  io = {1.0, 10.0};
  ASSERT_EQ(ippsDivC_64f_I(3.0, io.data(), 2), 0);
  // The last bit tells the two methods apart: 10.0 * (1.0 / 3.0) is one step below 10.0 / 3.0 in
  // double.
  EXPECT_EQ(io[1], 10.0 * (1.0 / 3.0));
}

TEST(FloatArithmetic, ElementDivisionSubstitutes) {
  std::vector<double> a{-3, 4, 0, 5, floatNan}, b{0, 2, 0, floatNan, 0};
  // The divisor comes first and the dividend is overwritten. For a zero divisor a positive
  // dividend gives +infinity, a zero one gives NaN, and everything else gives -infinity.
  EXPECT_EQ(ippsDiv_64f_I(b.data(), a.data(), 5), ippsts::DivByZero);
  EXPECT_EQ(a[0], -floatInf);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_TRUE(std::isnan(a[2]));
  EXPECT_EQ(a[3], floatInf);  // a NaN divisor counts as zero
  EXPECT_EQ(a[4], -floatInf);  // a NaN dividend is "otherwise"
  std::vector<double> ok{6}, two{2};
  EXPECT_EQ(ippsDiv_64f_I(two.data(), ok.data(), 1), 0);

  std::vector<Ipp64fc> ca{{1, 2}, {3, 4}}, cb{{0, 0}, {1, 1}};
  // A zero complex divisor gives NaN in both parts. The second element is (3 + 4i)(1 - i) / 2 =
  // 3.5 + 0.5i.
  EXPECT_EQ(ippsDiv_64fc_I(cb.data(), ca.data(), 2), ippsts::DivByZero);
  EXPECT_TRUE(std::isnan(ca[0].re) && std::isnan(ca[0].im));
  EXPECT_DOUBLE_EQ(ca[1].re, 3.5);
  EXPECT_DOUBLE_EQ(ca[1].im, 0.5);
}

TEST(FloatArithmetic, ComplexMembersAgainstDirectFormulas) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-10, 10);
  const int n = 37;
  std::vector<Ipp64fc> a(n), b(n), d(n);
  for (int i = 0; i < n; ++i) {
    a[i] = {u(rng), u(rng)};
    b[i] = {u(rng), u(rng)};
  }
  const Ipp64fc v{u(rng), u(rng)};
  // Results are compared for exact equality, so the primitive must round each product and then the
  // sum just as this formula does. Fusing a multiply with an add on one side could change the last
  // bit.
  auto mul = [](Ipp64fc x, Ipp64fc y) { return Ipp64fc{x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; };
  ASSERT_EQ(ippsMulC_64fc(a.data(), v, d.data(), n), 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d[i].re, mul(a[i], v).re);
    EXPECT_EQ(d[i].im, mul(a[i], v).im);
  }
  const double m = v.re * v.re + v.im * v.im;
  ASSERT_EQ(ippsDivC_64fc(a.data(), v, d.data(), n), 0);
  for (int i = 0; i < n; ++i) {
    // Division by a constant is expected as multiplication by conj(v) / |v|^2, with that
    // reciprocal rounded first. Dividing each element directly could differ in the last bit.
    const Ipp64fc e = mul(a[i], Ipp64fc{v.re / m, -v.im / m});
    EXPECT_EQ(d[i].re, e.re);
    EXPECT_EQ(d[i].im, e.im);
  }
  std::vector<Ipp64fc> io = a;
  ASSERT_EQ(ippsMul_64fc_I(b.data(), io.data(), n), 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(io[i].re, mul(a[i], b[i]).re);
  ASSERT_EQ(ippsSubCRev_64fc(a.data(), v, d.data(), n), 0);
  EXPECT_EQ(d[3].im, v.im - a[3].im);
  // The multiplication above overwrote io, so it is reloaded before the in-place subtraction.
  io = a;
  ASSERT_EQ(ippsSub_64fc_I(b.data(), io.data(), n), 0);
  EXPECT_EQ(io[5].re, a[5].re - b[5].re);
  ASSERT_EQ(ippsAdd_64fc(a.data(), b.data(), d.data(), n), 0);
  EXPECT_EQ(d[7].im, a[7].im + b[7].im);
}

TEST(FloatArithmetic, SinglePrecisionRoundsOnce) {
  std::vector<float> a{1.0f + 0x1p-23f, 3.0f}, b{1.0f + 0x1p-23f, 1e-8f};
  std::vector<float> d(2);
  ASSERT_EQ(ippsMul_32f(a.data(), b.data(), d.data(), 2), 0);
  // The product of two floats is exact in double, so this expected value is rounded just once, on
  // the way back to float.
  EXPECT_EQ(d[0], static_cast<float>(double(a[0]) * double(b[0])));
  std::vector<float> io = a;
  ASSERT_EQ(ippsSub_32f_I(b.data(), io.data(), 2), 0);
  EXPECT_EQ(io[1], static_cast<float>(3.0 - double(1e-8f)));
  ASSERT_EQ(ippsSubCRev_32f_I(1.0f, io.data(), 2), 0);
  // io[0] is 0 after the subtraction above because a[0] equals b[0], so the reversed subtraction
  // gives 1 - 0.
  EXPECT_EQ(io[0], 1.0f);
}

// The element-wise loops run in 256-bit lanes where the processor has them;
// every length and start must give each element its own single rounding,
// special values included, and leave the element past the end alone.
TEST(FloatArithmetic, WideLoopsMatchOneElementAtATimeAtEveryLengthAndStart) {
  const double specials[] = {floatInf, -floatInf, floatNan, -0.0, 0.0, 5e-324, -2.2250738585072014e-308, 1e308, 3.0};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-4, 4);
  std::vector<double> a(48), b(48);
  for (int i = 0; i < 48; ++i) {
    // Specials sit at multiples of 5 in a and of 7 in b, so they mostly meet ordinary numbers; at
    // 0 and 35 two specials meet.
    a[i] = i % 5 == 0 ? specials[i % 9] : u(rng);
    b[i] = i % 7 == 0 ? specials[(i / 7) % 9] : u(rng);
  }
  std::vector<float> fa(a.begin(), a.end()), fb(b.begin(), b.end());
  const double guard = 77.0;
  for (int off = 0; off < 4; ++off) {
    // off + n stays at or below 46, which leaves room for the guard in the 48-element buffers.
    for (int n = 1; n + off < 47; ++n) {
      std::vector<double> d(48, guard), io;
      std::vector<float> fd(48, float(guard)), fio;
      // want receives the absolute index off + i, so the formulas read the same elements as the
      // call. Widening floats to double is exact and loses nothing in the comparison. A failed
      // ASSERT returns only from this lambda, so the later primitives are still checked.
      auto expectAll = [&](auto& got, auto want, const char* what) {
        for (int i = 0; i < n; ++i)
          ASSERT_TRUE(SameBits(double(got[off + i]), double(want(off + i))))
              << what << " off=" << off << " n=" << n << " i=" << i;
        ASSERT_EQ(got[off + n], guard) << what << " wrote past the end, n=" << n;
      };
      ASSERT_EQ(ippsAdd_64f(&a[off], &b[off], &d[off], n), 0);
      expectAll(d, [&](int i) { return a[i] + b[i]; }, "Add_64f");
      ASSERT_EQ(ippsMul_64f(&a[off], &b[off], &d[off], n), 0);
      expectAll(d, [&](int i) { return a[i] * b[i]; }, "Mul_64f");
      ASSERT_EQ(ippsMul_32f(&fa[off], &fb[off], &fd[off], n), 0);
      expectAll(fd, [&](int i) { return fa[i] * fb[i]; }, "Mul_32f");
      io = b;
      // io starts as a copy of b, so the slot behind the output has to be set to the guard by hand
      // before the call.
      io[off + n] = guard;
      ASSERT_EQ(ippsSub_64f_I(&a[off], &io[off], n), 0);
      expectAll(io, [&](int i) { return b[i] - a[i]; }, "Sub_64f_I");
      fio = fb;
      fio[off + n] = float(guard);
      ASSERT_EQ(ippsSub_32f_I(&fa[off], &fio[off], n), 0);
      expectAll(fio, [&](int i) { return fb[i] - fa[i]; }, "Sub_32f_I");
    }
  }
}
