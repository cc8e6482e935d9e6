// The accurate sums (fftDotProd_64f, fftSum_64f) against the exact sum formed
// by MPFR, on every kernel set: the stored double is one of the two doubles
// around the exact value (within one rounding), and where the x87 chain of
// extended additions gives another double, ours is the closer one.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fft/FFTHelpers.h"
#include "fft/FFTKernels.h"
#include "fft/tests/FFTTestUtil.h"

namespace {

// An MPFR number wide enough to hold the given sums exactly.
struct SumsExactReal {
  mpfr_t v;
  explicit SumsExactReal(mpfr_prec_t bits) { mpfr_init2(v, bits); mpfr_set_zero(v, 1); }
  ~SumsExactReal() { mpfr_clear(v); }
  SumsExactReal(const SumsExactReal&) = delete;
  SumsExactReal& operator=(const SumsExactReal&) = delete;
};

std::vector<const fftimpl::KernelSet*> sumsKernelSets() {
  std::vector<const fftimpl::KernelSet*> sets = {&fftimpl::generic::kKernels};
  if (fvcpu::Dispatch<int>::Available(fvcpu::Level::Avx2))
    sets.push_back(&fftimpl::avx2::kKernels);
  if (fvcpu::Dispatch<int>::Available(fvcpu::Level::Avx512))
    sets.push_back(&fftimpl::avx512::kKernels);
  return sets;
}

// The old chains: one running extended sum of the products from element 0;
// for the plain sum, two running sums (elements 0 and 2 of each four to the
// first, 1 and 3 to the second, the rest to the first).
double sumsX87Dot(const double* x, const double* y, std::size_t n) {
  volatile long double s = 0;
  for (std::size_t i = 0; i < n; ++i) s = s + static_cast<long double>(x[i]) * y[i];
  return static_cast<double>(s);
}
double sumsX87Sum(const double* x, std::size_t n) {
  volatile long double a = 0, b = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a = a + x[i];
    b = b + x[i + 1];
    a = a + x[i + 2];
    b = b + x[i + 3];
  }
  for (; i < n; ++i) a = a + x[i];
  return static_cast<double>(a + b);
}

// Bits that hold any sum of up to 2^31 of the terms exactly.
mpfr_prec_t sumsExactBits(const std::vector<double>& terms) {
  int top = -1100, bottom = 1100;
  for (double t : terms)
    if (t != 0) {
      top = std::max(top, std::ilogb(t));
      bottom = std::min(bottom, std::ilogb(t) - 53);
    }
  return top < bottom ? 64 : mpfr_prec_t(top - bottom + 40);
}

struct SumsTally {
  int cases = 0, nearest = 0, faithfulOnly = 0, x87Differs = 0;
};

// Checks one result against the exact sum; returns false on failure.
void sumsCheck(const char* what, double got, double x87, mpfr_t exact, SumsTally& tally) {
  const double down = mpfr_get_d(exact, MPFR_RNDD), up = mpfr_get_d(exact, MPFR_RNDU);
  const double nearest = mpfr_get_d(exact, MPFR_RNDN);
  ++tally.cases;
  EXPECT_TRUE(got == down || got == up) << what << ": " << got << " is not beside the exact sum (" << down
                                        << ", " << up << ")";
  if (got == nearest)
    ++tally.nearest;
  else
    ++tally.faithfulOnly;
  if (x87 != got && !(std::isnan(x87) && std::isnan(got))) {
    ++tally.x87Differs;
    const mpfr_prec_t bits = mpfr_get_prec(exact) + 2200;
    SumsExactReal dGot(bits), dOld(bits);
    mpfr_sub_d(dGot.v, exact, got, MPFR_RNDN);
    mpfr_sub_d(dOld.v, exact, x87, MPFR_RNDN);
    EXPECT_LE(mpfr_cmpabs(dGot.v, dOld.v), 0) << what << ": the x87 chain's " << x87 << " is closer than " << got;
  }
}

// One data set of length n, placed `off` elements into its arrays, with NaN
// before and after it (a read beyond the data spoils the result).
struct SumsData {
  std::vector<double> xs, ys;
  const double* x;
  const double* y;
};

enum class SumsKind { Random, Cancelling, Wide, Integers };
const char* sumsKindName(SumsKind k) {
  switch (k) {
    case SumsKind::Random: return "random";
    case SumsKind::Cancelling: return "cancelling";
    case SumsKind::Wide: return "wide exponents";
    default: return "integers";
  }
}

SumsData sumsMake(SumsKind kind, std::size_t n, std::size_t off, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uni(-1, 1);
  std::vector<double> x(n), y(n);
  switch (kind) {
    case SumsKind::Random:  // every element carries 53 bits
      for (std::size_t i = 0; i < n; ++i) x[i] = uni(rng), y[i] = uni(rng);
      break;
    case SumsKind::Cancelling: {
      // The second half takes back the first in another order, each term off
      // by a relative 2^-30 or so: the exact sum is about 2^-40 of the sum of
      // the magnitudes, while the partial sums grow as in a random walk.
      const std::size_t h = n / 2;
      std::vector<std::size_t> perm(h);
      for (std::size_t i = 0; i < h; ++i) {
        x[i] = std::ldexp(uni(rng), int(rng() % 21) - 10);
        y[i] = uni(rng);
        perm[i] = i;
      }
      std::shuffle(perm.begin(), perm.end(), rng);
      for (std::size_t k = 0; k < h; ++k) {
        x[h + k] = -x[perm[k]] * (1 + std::ldexp(uni(rng), -30));
        y[h + k] = y[perm[k]] * (1 + std::ldexp(uni(rng), -30));
      }
      if (n % 2) x[n - 1] = y[n - 1] = 0x1p-20;
      break;
    }
    case SumsKind::Wide:
      // 2^-250 .. 2^250 per factor: products to 2^+-500, whose errors stay
      // above the subnormals.
      for (std::size_t i = 0; i < n; ++i)
        x[i] = std::ldexp(uni(rng), int(rng() % 501) - 250), y[i] = std::ldexp(uni(rng), int(rng() % 501) - 250);
      break;
    case SumsKind::Integers:
      // Integers whose sums (and products) outgrow 53 bits.
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = double(std::int64_t(rng() >> 11) - (std::int64_t(1) << 52));
        y[i] = double(std::int64_t(rng() % (1 << 26)) - (1 << 25));
      }
      break;
  }
  SumsData d;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  d.xs.assign(off, nan);
  d.ys.assign(off, nan);
  d.xs.insert(d.xs.end(), x.begin(), x.end());
  d.ys.insert(d.ys.end(), y.begin(), y.end());
  d.xs.resize(d.xs.size() + 40, nan);
  d.ys.resize(d.ys.size() + 40, nan);
  d.x = d.xs.data() + off;
  d.y = d.ys.data() + off;
  return d;
}

}  // namespace

// Lengths 0 to 10^6 on every kernel set; the shorter ones at four offsets.
TEST(AccurateSums, WithinOneRoundingOfTheExactSumAndNeverFartherThanTheX87Chain) {
  std::vector<std::size_t> lengths = {0,  1,   2,   3,   4,    5,    7,     8,     9,     15,      16, 17,
                                      31, 32,  33,  63,  64,   65,   127,   128,   129,   1000,    4097,
                                      65541, 1000000};
  // Sanitizer builds stop at 65541 (the longest length takes no other path).
  if (ffttest::kLight)
    lengths.pop_back();
  const auto sets = sumsKernelSets();
  for (SumsKind kind : {SumsKind::Random, SumsKind::Cancelling, SumsKind::Wide, SumsKind::Integers}) {
    SumsTally dotTally, sumTally;
    for (std::size_t len : lengths)
      for (std::size_t off = 0; off < (len < 100000 ? 4u : 1u); ++off) {
        const SumsData d = sumsMake(kind, len, off, unsigned(len * 4 + off));
        // The exact sums, in as many bits as they need (a product's exact
        // value reaches 106 bits below its leading one).
        int top = -1100, bottom = 1100;
        for (std::size_t i = 0; i < len; ++i)
          if (const double p = d.x[i] * d.y[i]; p != 0) {
            top = std::max(top, std::ilogb(p) + 1);
            bottom = std::min(bottom, std::ilogb(p) - 107);
          }
        SumsExactReal sum(sumsExactBits(std::vector<double>(d.x, d.x + len)));
        SumsExactReal dot(top < bottom ? 64 : mpfr_prec_t(top - bottom + 60));
        for (std::size_t i = 0; i < len; ++i) {
          mpfr_add_d(sum.v, sum.v, d.x[i], MPFR_RNDN);
          // The product exactly as p + e (its error stays above the
          // subnormals on this data).
          const double p = d.x[i] * d.y[i], e = std::fma(d.x[i], d.y[i], -p);
          mpfr_add_d(dot.v, dot.v, p, MPFR_RNDN);
          mpfr_add_d(dot.v, dot.v, e, MPFR_RNDN);
        }
        const double oldDot = sumsX87Dot(d.x, d.y, len), oldSum = sumsX87Sum(d.x, len);
        for (const fftimpl::KernelSet* set : sets) {
          fftimpl::selectKernels(set);
          const std::string what = std::string(sumsKindName(kind)) + " " + set->name + " len " + std::to_string(len) +
                                   " offset " + std::to_string(off);
          double r = -7;
          fftDotProd_64f(d.x, d.y, int(len), &r);
          sumsCheck(("dot " + what).c_str(), r, oldDot, dot.v, dotTally);
          sumsCheck(("sum " + what).c_str(), fftSum_64f(d.x, int(len)), oldSum, sum.v, sumTally);
        }
        fftimpl::selectKernels(nullptr);
      }
    std::printf("[ table    ] %-15s dot: %d cases, %d nearest, %d faithful, x87 differs in %d | sum: %d cases, %d "
                "nearest, %d faithful, x87 differs in %d\n",
                sumsKindName(kind), dotTally.cases, dotTally.nearest, dotTally.faithfulOnly, dotTally.x87Differs,
                sumTally.cases, sumTally.nearest, sumTally.faithfulOnly, sumTally.x87Differs);
  }
}

// Values at the edges of the double range, infinities and NaN: the vector
// kernels' double-double cannot hold these, and the slow paths must give the
// exact sum rounded (or IEEE's answer for infinite and NaN elements).
TEST(AccurateSums, EdgesOfTheRangeInfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<double> x, y;
  };
  std::vector<Row> rows = {
      {"partial sums beyond the range", {DBL_MAX, DBL_MAX, -DBL_MAX, 1e300}, {1, 1, 1, 1}},
      {"a sum beyond the range", {DBL_MAX, DBL_MAX / 2, 1}, {1, 1, 1}},
      {"products beyond the range", {1e300, 3, -1e300}, {1e10, 1, 1e10 * (1 - 0x1p-40)}},
      {"negative zeros", {-0.0, -0.0, -0.0}, {1, 1, 1}},
      {"products that cancel exactly", {1, -1}, {0x1p-1000, 0x1p-1000}},
  };
  // Products about 2^-1060 that carry all their bits, and subnormal elements:
  // the errors of the products fall below the smallest subnormal.
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> uni(1, 2);
  for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1001)}) {
    Row r{"tiny products", {}, {}};
    for (std::size_t i = 0; i < n; ++i) {
      r.x.push_back(std::ldexp(uni(rng), -530) * (i % 3 ? 1 : -1));
      r.y.push_back(std::ldexp(uni(rng), -531 - int(i % 5)));
    }
    rows.push_back(r);
    Row s{"subnormal elements", {}, {}};
    for (std::size_t i = 0; i < n; ++i) {
      s.x.push_back(std::ldexp(uni(rng), -1070) * (i % 2 ? 1 : -1));
      s.y.push_back(uni(rng) * 0x1p900);
    }
    rows.push_back(s);
  }
  const auto sets = sumsKernelSets();
  for (const Row& row : rows) {
    const std::size_t n = row.x.size();
    std::vector<double> terms(row.x);
    SumsExactReal sum(sumsExactBits(terms) + 64), dot(2400), prod(128);
    for (std::size_t i = 0; i < n; ++i) {
      mpfr_add_d(sum.v, sum.v, row.x[i], MPFR_RNDN);
      mpfr_set_d(prod.v, row.x[i], MPFR_RNDN);
      mpfr_mul_d(prod.v, prod.v, row.y[i], MPFR_RNDN);
      mpfr_add(dot.v, dot.v, prod.v, MPFR_RNDN);
    }
    SumsTally tally;
    for (const fftimpl::KernelSet* set : sets) {
      fftimpl::selectKernels(set);
      SCOPED_TRACE(std::string(row.name) + " " + set->name + " len " + std::to_string(n));
      double r = -7;
      fftDotProd_64f(row.x.data(), row.y.data(), int(n), &r);
      sumsCheck("dot", r, sumsX87Dot(row.x.data(), row.y.data(), n), dot.v, tally);
      const double s = fftSum_64f(row.x.data(), int(n));
      sumsCheck("sum", s, sumsX87Sum(row.x.data(), n), sum.v, tally);
      if (s == 0) {
        EXPECT_FALSE(std::signbit(s));  // sums start from +0.0
      }
      if (r == 0) {
        EXPECT_FALSE(std::signbit(r));
      }
    }
    fftimpl::selectKernels(nullptr);
  }
  struct Special {
    std::vector<double> x, y;
    double dot, sum;  // NaN: any NaN
  };
  const std::vector<Special> specials = {
      {{1, inf, 2}, {1, 1, 1}, inf, inf},
      {{1, -inf, 2}, {1, 2, 1}, -inf, -inf},
      {{inf, 1, -inf}, {1, 1, 1}, nan, nan},
      {{inf, 1}, {0, 1}, nan, inf},
      {{1, nan, 1}, {1, 1, 1}, nan, nan},
      {{DBL_MAX, DBL_MAX}, {1, 1}, inf, inf},
      {{-DBL_MAX, -DBL_MAX, 5}, {1, 1, 1}, -inf, -inf},
  };
  for (const fftimpl::KernelSet* set : sets) {
    fftimpl::selectKernels(set);
    for (const Special& c : specials) {
      for (std::size_t pad : {std::size_t(0), std::size_t(40)}) {
        // Also behind ordinary elements, so that they reach the vector loop.
        std::vector<double> x(pad, 0.5), y(pad, 0.25);
        x.insert(x.end(), c.x.begin(), c.x.end());
        y.insert(y.end(), c.y.begin(), c.y.end());
        SCOPED_TRACE(std::string(set->name) + " pad " + std::to_string(pad) + " first " + std::to_string(c.x[0]));
        double r = 0;
        fftDotProd_64f(x.data(), y.data(), int(x.size()), &r);
        const double s = fftSum_64f(x.data(), int(x.size()));
        EXPECT_TRUE(std::isnan(c.dot) ? std::isnan(r) : r == c.dot) << r;
        EXPECT_TRUE(std::isnan(c.sum) ? std::isnan(s) : s == c.sum) << s;
      }
    }
  }
  fftimpl::selectKernels(nullptr);
  double r = 7;
  fftDotProd_64f(nullptr, nullptr, 0, &r);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(fftSum_64f(nullptr, 0), 0.0);
  EXPECT_EQ(fftSum_64f(nullptr, -3), 0.0);
}
