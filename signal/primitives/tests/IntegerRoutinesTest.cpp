/*
 * Compares the integer routines with results computed in wider arithmetic: add, subtract, multiply
 * and divide with a scale factor, then logic, shifts and plain division by a constant. A factor sf
 * means a multiplication by 2^-sf, rounding to nearest with ties to even, then limiting to the
 * element type. In the two-array in-place forms the second array is both left operand and
 * destination, so it is reloaded before a call that needs the starting values. Broad sweeps are
 * joined by small tables of exact values at the limits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;
using oracle::ScaleRound;

// Every pair of bytes at every scale factor that matters (and some beyond).
TEST(IntegerSfs, Exhaustive8u) {
  // The index itself encodes the pair: the low byte goes to a and the high byte to b, so 65536
  // elements hold each combination once.
  std::vector<Ipp8u> a(65536), b(65536), d(65536);
  for (int i = 0; i < 65536; ++i) {
    a[i] = i & 255;
    b[i] = i >> 8;
  }
  // The largest product is 65025, which still rounds to 1 at factor 16 and to 0 from 17 on. At -8
  // and below a result of 1 already exceeds 255, so both ends of the range reach their constant
  // results.
  for (int sf = -12; sf <= 20; ++sf) {
    d = b;
    ASSERT_EQ(ippsAdd_8u_ISfs(a.data(), d.data(), 65536, sf), 0);
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(d[i], ScaleRound(b[i] + a[i], sf, 0, 255)) << "add " << int(b[i]) << "+" << int(a[i]) << " sf " << sf;
    d = b;
    ASSERT_EQ(ippsSub_8u_ISfs(a.data(), d.data(), 65536, sf), 0);
    // A negative difference counts as 0 before scaling, as the result type has no sign.
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(d[i], ScaleRound(b[i] > a[i] ? b[i] - a[i] : 0, sf, 0, 255)) << "sub sf " << sf;
    d = b;
    ASSERT_EQ(ippsMul_8u_ISfs(a.data(), d.data(), 65536, sf), 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], ScaleRound(b[i] * a[i], sf, 0, 255)) << "mul sf " << sf;
  }
  // INT_MIN cannot be negated as an int, and shifts by such counts are undefined in C++, so these
  // factors need handling before any shift. Nonzero products become 255 for the negative factors
  // and 0 for the positive ones.
  for (int sf : {INT_MIN, -1000, 1000, INT_MAX}) {
    d = b;
    ASSERT_EQ(ippsMul_8u_ISfs(a.data(), d.data(), 65536, sf), 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], ScaleRound(b[i] * a[i], sf, 0, 255));
  }
}

namespace {
// Begins with 15 fixed edge values, then adds random ones whose bit length is drawn first, so
// small magnitudes appear as often as large ones. Two lists with different seeds still share the
// first 15 entries, which pairs INT_MIN with INT_MIN and 0 with 0. An n below 15 still returns all
// the edge values.
std::vector<Ipp32s> Values32(int n, unsigned seed) {
  std::vector<Ipp32s> v{0, 1, -1, 2, -2, 3, -3, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 1 << 30, -(1 << 30), 65535, -65536};
  std::mt19937 rng(seed);
  while ((int)v.size() < n) {
    const int bits = rng() % 32;
    Ipp32s x = static_cast<Ipp32s>(rng() >> (31 - bits));
    v.push_back(rng() & 1 ? x : -x);
  }
  return v;
}
}  // namespace

TEST(IntegerSfs, Sampled32sAgainstWideIntegers) {
  const auto a = Values32(3000, 1), b = Values32(3000, 2);
  const int n = (int)a.size();
  std::vector<Ipp32s> d;
  const std::int64_t lo = INT_MIN, hi = INT_MAX;
  // The factors surround the points where results change kind. INT_MIN * INT_MIN is 2^62, giving 1
  // at 62 and a tie that rounds to 0 at 63. At -31 a result of -1 becomes exactly INT_MIN, while 1
  // saturates.
  for (int sf : {-64, -33, -31, -30, -29, -8, -1, 0, 1, 2, 7, 15, 31, 32, 33, 61, 62, 63, 100}) {
    d = b;
    ASSERT_EQ(ippsAdd_32s_ISfs(a.data(), d.data(), n, sf), 0);
    // The cast comes before the addition, so the expected sum is formed without 32-bit overflow.
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] + a[i], sf, lo, hi)) << sf;
    d = b;
    ASSERT_EQ(ippsSub_32s_ISfs(a.data(), d.data(), n, sf), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] - a[i], sf, lo, hi)) << sf;
    d = b;
    ASSERT_EQ(ippsMul_32s_ISfs(a.data(), d.data(), n, sf), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] * a[i], sf, lo, hi)) << sf;
    // INT_MIN as the constant matters for subtraction: its negative does not fit in 32 bits, so
    // subtracting it cannot be replaced by adding -v. SubC computes element minus constant and
    // SubCRev the reverse.
    for (Ipp32s v : {0, 1, -1, 7, INT_MIN, INT_MAX}) {
      d.assign(n, 0);
      ASSERT_EQ(ippsAddC_32s_Sfs(b.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] + v, sf, lo, hi));
      ASSERT_EQ(ippsSubC_32s_Sfs(b.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] - v, sf, lo, hi));
      ASSERT_EQ(ippsSubCRev_32s_Sfs(b.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)v - b[i], sf, lo, hi));
      ASSERT_EQ(ippsMulC_32s_Sfs(b.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] * v, sf, lo, hi));
      // The in-place forms must give the same values as the separate-destination forms above.
      d = b;
      ASSERT_EQ(ippsAddC_32s_ISfs(v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] + v, sf, lo, hi));
      d = b;
      ASSERT_EQ(ippsSubC_32s_ISfs(v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] - v, sf, lo, hi));
      d = b;
      ASSERT_EQ(ippsSubCRev_32s_ISfs(v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)v - b[i], sf, lo, hi));
      d = b;
      ASSERT_EQ(ippsMulC_32s_ISfs(v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound((__int128)b[i] * v, sf, lo, hi));
    }
  }
}

TEST(IntegerSfs, Div32sAgainstExactRationals) {
  const auto a = Values32(800, 3), b = Values32(800, 4);
  const int n = (int)a.size();
  // Factors -62 and 32 are the last ones computed exactly below; -63 and 33 are the first whose
  // outcome is known without dividing.
  for (int sf : {-70, -63, -62, -40, -31, -5, -1, 0, 1, 3, 16, 31, 32, 33}) {
    std::vector<Ipp32s> d = b;
    // A zero divisor sets the status but does not stop the loop: the other elements are still
    // divided and compared.
    const IppStatus st = ippsDiv_32s_ISfs(a.data(), d.data(), n, sf);
    EXPECT_EQ(st, ippsts::DivByZero);  // a contains 0
    for (int i = 0; i < n; ++i) {
      // The quotient is b / (a * 2^sf). A zero divisor gives 0 for 0 / 0 and otherwise the limit
      // with the sign of b. Above 32 the largest quotient, 2^31, shrinks to at most 0.25 and
      // rounds to 0. Below -62 even the smallest nonzero one, 2^-31, grows to at least 2^32 and
      // saturates.
      Ipp32s want;
      if (a[i] == 0) want = b[i] == 0 ? 0 : (b[i] > 0 ? INT_MAX : INT_MIN);
      else if (sf > 32) want = 0;
      else if (sf < -62) want = b[i] == 0 ? 0 : ((b[i] > 0) == (a[i] > 0) ? INT_MAX : INT_MIN);
      else if (sf >= 0) want = (Ipp32s)oracle::DivRound(b[i], (__int128)a[i] << sf, INT_MIN, INT_MAX);
      else want = (Ipp32s)oracle::DivRound((__int128)b[i] << -sf, a[i], INT_MIN, INT_MAX);
      ASSERT_EQ(d[i], want) << b[i] << "/" << a[i] << " sf " << sf;
    }
  }
}

TEST(IntegerSfs, TableOfExactValues) {
  // All the routines in the table share one in-place signature, so a row only names the function.
  // For division src holds the divisors and io the dividends.
  struct Case {
    const char* what;
    IppStatus (*fn)(const Ipp32s*, Ipp32s*, int, int);
    std::vector<Ipp32s> src, io;
    int sf;
    std::vector<Ipp32s> want;
    IppStatus st;
  };
  // INT_MAX + 1 at factor 1 gives 2^30, which requires the sum to be kept wide until after
  // scaling. Likewise 5 / 2 = 2.5 goes to 2 and 7 / 2 = 3.5 goes to 4.
  const std::vector<Case> cases = {
      {"max + 1 saturates", ippsAdd_32s_ISfs, {1}, {INT_MAX}, 0, {INT_MAX}, 0},
      {"max + 1 halves exactly", ippsAdd_32s_ISfs, {1}, {INT_MAX}, 1, {1073741824}, 0},
      {"min * min, sf 63", ippsMul_32s_ISfs, {INT_MIN}, {INT_MIN}, 63, {0}, 0},
      {"min * min, sf 62", ippsMul_32s_ISfs, {INT_MIN}, {INT_MIN}, 62, {1}, 0},
      {"5 / 2 ties to even", ippsDiv_32s_ISfs, {2}, {5}, 0, {2}, 0},
      {"7 / 2 ties to even", ippsDiv_32s_ISfs, {2}, {7}, 0, {4}, 0},
      {"1 / 0", ippsDiv_32s_ISfs, {0}, {1}, 0, {INT_MAX}, ippsts::DivByZero},
      {"min / -1 clamps", ippsDiv_32s_ISfs, {-1}, {INT_MIN}, 0, {INT_MAX}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto io = c.io;
    EXPECT_EQ(c.fn(c.src.data(), io.data(), (int)io.size(), c.sf), c.st);
    EXPECT_EQ(io, c.want);
  }
  std::vector<Ipp32s> v{1, 3, -1, -3};
  // Adding 0 leaves only the rounding: 0.5, 1.5, -0.5 and -1.5 become 0, 2, 0 and -2.
  ASSERT_EQ(ippsAddC_32s_ISfs(0, v.data(), 4, 1), 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{0, 2, 0, -2}));
  std::vector<Ipp8u> x{10}, y{20};
  for (int sf = -10; sf < 10; ++sf) {
    x = {10};
    ASSERT_EQ(ippsSub_8u_ISfs(y.data(), x.data(), 1, sf), 0);
    EXPECT_EQ(x[0], 0);
  }
}

TEST(LogicAndShifts, ValuesAndShortcuts) {
  std::vector<Ipp32s> v{-5, 5};
  // A right shift past the width fills with the sign bit, so -5 ends as -1 and 5 as 0.
  ASSERT_EQ(ippsRShiftC_32s_I(40, v.data(), 2), 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{-1, 0}));
  v = {-5, 5};
  // A negative count is refused and the data stays as it was.
  EXPECT_EQ(ippsRShiftC_32s_I(-1, v.data(), 2), ippsts::ShiftErr);
  EXPECT_EQ(v, (std::vector<Ipp32s>{-5, 5}));
  std::vector<Ipp32s> d(2, 9);
  // Scalar x86 shifts use just the low five bits of the count, so 32 passed straight to the
  // instruction would return the values unchanged. The result here must be 0.
  ASSERT_EQ(ippsLShiftC_32s(v.data(), 32, d.data(), 2), 0);
  EXPECT_EQ(d, (std::vector<Ipp32s>{0, 0}));
  // Both values are odd, so their lowest bit lands in the sign position and nothing else remains.
  ASSERT_EQ(ippsLShiftC_32s(v.data(), 31, d.data(), 2), 0);
  EXPECT_EQ(d, (std::vector<Ipp32s>{INT_MIN, INT_MIN}));
  // An arithmetic shift rounds down: -5 becomes -3, where division would give -2.
  ASSERT_EQ(ippsRShiftC_32s(v.data(), 1, d.data(), 2), 0);
  EXPECT_EQ(d, (std::vector<Ipp32s>{-3, 2}));
  ASSERT_EQ(ippsRShiftC_32s(v.data(), 99, d.data(), 2), 0);
  EXPECT_EQ(d, (std::vector<Ipp32s>{-1, 0}));
  ASSERT_EQ(ippsLShiftC_32s_I(3, v.data(), 2), 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{-40, 40}));
  ASSERT_EQ(ippsLShiftC_32s_I(32, v.data(), 2), 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{0, 0}));

  std::vector<Ipp32u> u{0xF0F0F0F0u, 0x12345678u}, m{0xFF00FF00u, 0x0F0F0F0Fu}, r(2);
  auto w = u;
  ASSERT_EQ(ippsAnd_32u_I(m.data(), w.data(), 2), 0);
  EXPECT_EQ(w, (std::vector<Ipp32u>{0xF000F000u, 0x02040608u}));
  w = u;
  ASSERT_EQ(ippsXor_32u_I(m.data(), w.data(), 2), 0);
  EXPECT_EQ(w[0], 0x0FF00FF0u);
  w = u;
  ASSERT_EQ(ippsOr_32u_I(m.data(), w.data(), 2), 0);
  EXPECT_EQ(w[1], 0x1F3F5F7Fu);
  ASSERT_EQ(ippsAndC_32u(u.data(), 0, r.data(), 2), 0);
  EXPECT_EQ(r, (std::vector<Ipp32u>{0, 0}));
  // r holds zeros from the previous call, so XOR with 0 has to copy the source rather than leave
  // the destination alone.
  ASSERT_EQ(ippsXorC_32u(u.data(), 0, r.data(), 2), 0);
  EXPECT_EQ(r, u);
  ASSERT_EQ(ippsOrC_32u(u.data(), 1, r.data(), 2), 0);
  EXPECT_EQ(r[0], 0xF0F0F0F1u);
  w = u;
  ASSERT_EQ(ippsAndC_32u_I(0xFFu, w.data(), 2), 0);
  EXPECT_EQ(w, (std::vector<Ipp32u>{0xF0u, 0x78u}));
  // Continues from the masked values: 0xF0 and 0x78 turn into 0x0F and 0x87.
  ASSERT_EQ(ippsXorC_32u_I(0xFFu, w.data(), 2), 0);
  EXPECT_EQ(w, (std::vector<Ipp32u>{0x0Fu, 0x87u}));
}

// The plain constant division never traps: zero, null and the one overflowing
// quotient are handled.
TEST(PlainDivC, TruncatesAndNeverTraps) {
  std::vector<Ipp32s> v{7, -7};
  // Truncation gives 3 for 7 / 2, where the rounding division of two arrays gives 4.
  ippsDivC_32s_ISfs(2, v.data(), 2, 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{3, -3}));
  v = {INT_MIN, 6, INT_MAX};
  // INT_MIN / -1 is 2^31, which does not fit and makes the x86 division instruction fault; the
  // result is limited to INT_MAX.
  ippsDivC_32s_ISfs(-1, v.data(), 3, 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{INT_MAX, -6, -INT_MAX}));
  // Division by zero leaves the array untouched, so the expected values are those of the previous
  // step.
  ippsDivC_32s_ISfs(0, v.data(), 3, 0);
  EXPECT_EQ(v, (std::vector<Ipp32s>{INT_MAX, -6, -INT_MAX}));
  ippsDivC_32s_ISfs(3, nullptr, 3, 0);
  ippsDivC_32s_ISfs(3, v.data(), -1, 0);
  std::vector<Ipp32s> d(3, 1);
  // A zero divisor, a null source and a null destination are tried in turn, and d must still hold
  // its ones afterwards.
  ippsDivC_32s_Sfs(v.data(), 0, d.data(), 3, 0);
  ippsDivC_32s_Sfs(nullptr, 2, d.data(), 3, 0);
  ippsDivC_32s_Sfs(v.data(), 2, nullptr, 3, 0);
  EXPECT_EQ(d, (std::vector<Ipp32s>{1, 1, 1}));
  ippsDivC_32s_Sfs(v.data(), 5, d.data(), 3, 7);  // the scale factor is not applied
  EXPECT_EQ(d, (std::vector<Ipp32s>{INT_MAX / 5, -1, -INT_MAX / 5}));
}
