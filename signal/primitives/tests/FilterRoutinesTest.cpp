/*
 * Compares the convolution, correlation, FIR and spectrum primitives with direct sums accumulated
 * in long double. Problem sizes are spread so that short inputs and long ones, which may go
 * through an FFT, meet the same oracle. The FIR tests also check the state object: it carries
 * input history from one call to the next, must be freed by its own routine, and is recognised by
 * a tag. Other checks pin which error wins when several arguments are bad.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"

using namespace trbuiltin;

namespace {
// The same n and seed give the same sequence, which lets a test rebuild an input after it has been
// overwritten.
std::vector<double> Random(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}
std::vector<Ipp64fc> RandomC(int n, unsigned seed) {
  auto r = Random(2 * n, seed);
  std::vector<Ipp64fc> v(n);
  for (int i = 0; i < n; ++i) v[i] = {r[2 * i], r[2 * i + 1]};
  return v;
}
// Computes the full linear convolution, a.size() + b.size() - 1 values. Both inputs must be
// non-empty, or the unsigned length can wrap. For {1, 2} and {1, 1, 1} the second value is 1*1 +
// 2*1 = 3.
std::vector<double> ConvOracle(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<long double> r(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) r[i + j] += (long double)a[i] * b[j];
  return std::vector<double>(r.begin(), r.end());
}
// Sums a[i] * b[lag + i] and drops pairs that fall outside b, so a lag without overlap yields 0.
// For {1, 2}, {3, 4, 5} and lag -1 only i = 1 remains: 2*3 = 6.
double CrossOracle(const std::vector<double>& a, const std::vector<double>& b, long lag) {
  long double s = 0;
  for (long i = 0; i < (long)a.size(); ++i)
    if (lag + i >= 0 && lag + i < (long)b.size()) s += (long double)a[i] * b[lag + i];
  return (double)s;
}
}  // namespace

TEST(Convolution, EveryPathMatchesDirectSums) {
  std::vector<double> d(4);
  const std::vector<double> a{1, 2}, b{1, 1, 1};
  ASSERT_EQ(ippsConv_64f(a.data(), 2, b.data(), 3, d.data()), 0);
  EXPECT_EQ(d, (std::vector<double>{1, 3, 3, 2}));
  ASSERT_EQ(ippsConv_64f(b.data(), 3, a.data(), 2, d.data()), 0);
  EXPECT_EQ(d, (std::vector<double>{1, 3, 3, 2}));
  struct Case {
    int l1, l2;
    const char* path;
  };
  // The path names only reach failure messages; nothing asserts which path ran. If the size
  // thresholds in the primitive change, these sizes must be chosen again, or the test will pass
  // while covering fewer paths.
  const Case cases[] = {{100, 40, "direct, short"},   {5000, 31, "direct in blocks"}, {200, 40, "one FFT"},
                        {40, 200, "one FFT, swapped"}, {4000, 40, "overlap-save"},     {1000, 1, "tap of one"},
                        {3000, 1000, "one FFT, long"}, {9000, 33, "overlap-save, many blocks"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto x = Random(c.l1, c.l1), h = Random(c.l2, c.l2 + 1);
    // The output is prefilled with 99, so an element left unwritten shows up as a large error.
    std::vector<double> out(c.l1 + c.l2 - 1, 99);
    ASSERT_EQ(ippsConv_64f(x.data(), c.l1, h.data(), c.l2, out.data()), 0);
    const auto want = ConvOracle(x, h);
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - want[i]));
    EXPECT_LT(worst, 1e-11);
  }
}

TEST(Convolution, OutputLengthThatDoesNotFitIsRejected) {
  double a[2] = {1, 2}, d[2] = {7, 7};
  // INT_MAX + 2 - 1 does not fit an int. The call must refuse before reading, since a has only two
  // elements, and d must stay untouched.
  EXPECT_EQ(ippsConv_64f(a, INT_MAX, a, 2, d), ippsts::SizeErr);
  EXPECT_EQ(d[0], 7);
  EXPECT_EQ(ippsConv_64f(a, 2, a, 0, d), ippsts::SizeErr);
  // Length 0 and a null pointer are both wrong here; the pointer error takes precedence.
  EXPECT_EQ(ippsConv_64f(a, 0, nullptr, 2, d), ippsts::NullPtrErr);
}

TEST(Correlation, AutoCorrelationBothPaths) {
  for (int n : {5, 599, 700, 2000}) {
    const auto x = Random(n, n);
    // The lag counts cover lag zero alone, about half the signal, and three lags beyond the data,
    // where the result must be 0.
    for (int m : {1, n / 2 + 1, n + 3}) {
      std::vector<double> d(m, 99), da(m), db(m);
      ASSERT_EQ(ippsAutoCorr_64f(x.data(), n, d.data(), m), 0);
      ASSERT_EQ(ippsAutoCorr_NormA_64f(x.data(), n, da.data(), m), 0);
      ASSERT_EQ(ippsAutoCorr_NormB_64f(x.data(), n, db.data(), m), 0);
      for (int k = 0; k < m; ++k) {
        const double want = k < n ? CrossOracle(x, x, k) : 0.0;
        ASSERT_NEAR(d[k], want, 1e-11) << n << " " << m << " " << k;
        // NormA divides each lag by n, while NormB divides by n - k, the number of overlapping
        // pairs. Past the data NormB must give 0 and not divide by zero or a negative count.
        ASSERT_NEAR(da[k], want / n, 1e-13);
        ASSERT_NEAR(db[k], k < n ? want / (n - k) : 0.0, 1e-11);
      }
    }
  }
  // The raw sums are 3, 2, 1; divided by 3, 2, 1 overlapping pairs they all become 1, and the two
  // lags beyond the data stay 0.
  const std::vector<double> ones{1, 1, 1};
  std::vector<double> nb(5, 9);
  ASSERT_EQ(ippsAutoCorr_NormB_64f(ones.data(), 3, nb.data(), 5), 0);
  EXPECT_EQ(nb, (std::vector<double>{1, 1, 1, 0, 0}));
}

TEST(Correlation, ComplexAutoCorrelationConjugatesTheFirstFactor) {
  for (int n : {4, 95, 96, 300}) {
    const auto x = RandomC(n, n);
    const int m = n + 2;
    std::vector<Ipp64fc> d(m), dn(m);
    ASSERT_EQ(ippsAutoCorr_64fc(x.data(), n, d.data(), m), 0);
    ASSERT_EQ(ippsAutoCorr_NormB_64fc(x.data(), n, dn.data(), m), 0);
    for (int k = 0; k < m; ++k) {
      long double re = 0, im = 0;
      for (int j = 0; j + k < n; ++j) {
        // Expands conj(x[j]) * x[j + k]. Conjugating the other factor would keep the real part and
        // flip the sign of the imaginary one.
        re += (long double)x[j].re * x[j + k].re + (long double)x[j].im * x[j + k].im;
        im += (long double)x[j].re * x[j + k].im - (long double)x[j].im * x[j + k].re;
      }
      ASSERT_NEAR(d[k].re, (double)re, 1e-11) << n << " " << k;
      ASSERT_NEAR(d[k].im, (double)im, 1e-11) << n << " " << k;
      if (k < n) {
        ASSERT_NEAR(dn[k].im, (double)im / (n - k), 1e-11);
      }
    }
    std::vector<Ipp64fc> da(m);
    ASSERT_EQ(ippsAutoCorr_NormA_64fc(x.data(), n, da.data(), m), 0);
    EXPECT_NEAR(da[1].re, d[1].re / n, 1e-13);
  }
}

TEST(Correlation, CrossCorrelation) {
  const std::vector<double> a{1, 2}, b{3, 4, 5};
  std::vector<double> d(4, 9);
  // The last argument is the lowest lag, so d covers lags -1 to 2: 2*3 = 6, 3 + 8 = 11, 4 + 10 =
  // 14 and 1*5 = 5.
  ASSERT_EQ(ippsCrossCorr_64f(a.data(), 2, b.data(), 3, d.data(), 4, -1), 0);
  EXPECT_EQ(d, (std::vector<double>{6, 11, 14, 5}));
  // Lags -5 to -2 all lie below -1, the lowest lag with any overlap, so the whole output must be
  // overwritten with zeros.
  ASSERT_EQ(ippsCrossCorr_64f(a.data(), 2, b.data(), 3, d.data(), 4, -5), 0);
  EXPECT_EQ(d, (std::vector<double>{0, 0, 0, 0}));
  ASSERT_EQ(ippsCrossCorr_64f(a.data(), 2, b.data(), 3, d.data(), 4, -3), 0);
  EXPECT_EQ(d, (std::vector<double>{0, 0, 6, 11}));
  struct Case {
    int l1, l2, m, low;
  };
  // Direct and FFT paths, lags cut at both ends.
  const Case cases[] = {{50, 70, 200, -80}, {1500, 1200, 1400, -700}, {900, 2000, 3500, -1200}, {2000, 600, 900, 100}};
  for (const auto& c : cases) {
    const auto x = Random(c.l1, c.l1), y = Random(c.l2, c.l2 + 7);
    std::vector<double> out(c.m, 99);
    ASSERT_EQ(ippsCrossCorr_64f(x.data(), c.l1, y.data(), c.l2, out.data(), c.m, c.low), 0);
    for (int n = 0; n < c.m; ++n) ASSERT_NEAR(out[n], CrossOracle(x, y, n + c.low), 1e-10) << c.l1 << " " << n;
    const auto xc = RandomC(c.l1, 1), yc = RandomC(c.l2, 2);
    std::vector<Ipp64fc> oc(c.m);
    ASSERT_EQ(ippsCrossCorr_64fc(xc.data(), c.l1, yc.data(), c.l2, oc.data(), c.m, c.low), 0);
    // Every 37th complex lag is compared; the real results above are compared at every lag.
    for (int n = 0; n < c.m; n += 37) {
      long double re = 0, im = 0;
      const long lag = n + c.low;
      for (long i = 0; i < c.l1; ++i)
        if (lag + i >= 0 && lag + i < c.l2) {
          re += (long double)xc[i].re * yc[lag + i].re + (long double)xc[i].im * yc[lag + i].im;
          im += (long double)xc[i].re * yc[lag + i].im - (long double)xc[i].im * yc[lag + i].re;
        }
      ASSERT_NEAR(oc[n].re, (double)re, 1e-10);
      ASSERT_NEAR(oc[n].im, (double)im, 1e-10);
    }
  }
}

TEST(FIR, SplitCallsEqualOneCallOnEveryPath) {
  for (int taps : {1, 5, 31, 32, 128}) {
    const auto h = Random(taps, taps);
    const auto x = Random(3000, 99);
    const auto dly = Random(taps, 5);
    // Oracle: y[n] = sum h[k] x[n-k], with x[-1] = dly[0], x[-2] = dly[1], ...
    std::vector<double> want(x.size());
    for (int n = 0; n < (int)x.size(); ++n) {
      long double s = 0;
      for (int k = 0; k < taps; ++k) s += (long double)h[k] * (n - k >= 0 ? x[n - k] : dly[k - n - 1]);
      want[n] = (double)s;
    }
    // Each split adds up to 3000 samples. The part of 7 is shorter than most of the tap counts, so
    // the state must merge new samples with older history instead of replacing it. Filtering
    // changes the state, hence a fresh one for each split.
    for (std::vector<int> split : {std::vector<int>{3000}, {1500, 1500}, {7, 600, 2393}, {511, 512, 1977}}) {
      FIRState_64f* st = nullptr;
      ASSERT_EQ(ippsFIRInitAlloc_64f(&st, h.data(), taps, dly.data()), 0);
      std::vector<double> y(x.size());
      int at = 0;
      for (int part : split) {
        ASSERT_EQ(ippsFIR_64f(x.data() + at, y.data() + at, part, st), 0);
        at += part;
      }
      for (std::size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], want[n], 1e-12) << taps << " " << n;
      ASSERT_EQ(ippsFIRFree_64f(st), 0);
    }
  }
}

TEST(FIR, InPlaceAndZeroDelayLine) {
  const auto h = Random(64, 1);
  auto x = Random(2048, 2);
  // Two states are needed because the first run advances its history; reusing it would start the
  // in-place run from a different delay line.
  FIRState_64f* a = nullptr;
  FIRState_64f* b = nullptr;
  ASSERT_EQ(ippsFIRInitAlloc_64f(&a, h.data(), 64, nullptr), 0);
  ASSERT_EQ(ippsFIRInitAlloc_64f(&b, h.data(), 64, nullptr), 0);
  std::vector<double> y(x.size());
  ASSERT_EQ(ippsFIR_64f(x.data(), y.data(), 2048, a), 0);
  ASSERT_EQ(ippsFIR_64f(x.data(), x.data(), 2048, b), 0);
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(x[i], y[i], 1e-15);
  // x now holds the filter output, so its first input is regenerated from the seed. With a null
  // delay line the history is zero and y[0] is just h[0] * x[0].
  EXPECT_NEAR(y[0], h[0] * Random(2048, 2)[0], 1e-15);
  ippsFIRFree_64f(a);
  ippsFIRFree_64f(b);
}

TEST(FIR, StateChecks) {
  const double taps[2] = {1, 2};
  FIRState_64f* st = nullptr;
  EXPECT_EQ(ippsFIRInitAlloc_64f(&st, taps, 0, nullptr), ippsts::FIRLenErr);
  EXPECT_EQ(ippsFIRInitAlloc_64f(nullptr, taps, 2, nullptr), ippsts::NullPtrErr);
  // The null taps pointer is reported ahead of the zero length, and st must still be null after
  // all three failures.
  EXPECT_EQ(ippsFIRInitAlloc_64f(&st, nullptr, 0, nullptr), ippsts::NullPtrErr);
  EXPECT_EQ(st, nullptr);
  // A block that is not a state: -17, nothing freed (ASan would report it).
  alignas(16) unsigned char fake[sizeof(FIRState_64f)] = {1, 2, 3, 4};
  auto* bad = reinterpret_cast<FIRState_64f*>(fake);
  double x[4] = {}, y[4] = {};
  EXPECT_EQ(ippsFIRFree_64f(bad), ippsts::ContextMatchErr);
  EXPECT_EQ(ippsFIR_64f(x, y, 4, bad), ippsts::ContextMatchErr);
  // With length 0 the size error comes before the tag check; the same block with length 4 gives
  // the context error.
  EXPECT_EQ(ippsFIR_64f(x, y, 0, bad), ippsts::SizeErr);
  EXPECT_EQ(ippsFIRFree_64f(nullptr), ippsts::NullPtrErr);
  // The second tag is accepted by the free routine; a state it does not own is
  // left alone.
  FIRState_64f borrowed{};
  borrowed.tag = kFIRTag64fAlt;
  borrowed.owned = 0;
  EXPECT_EQ(ippsFIRFree_64f(&borrowed), 0);
  // The filter call is stricter than the free call: it refuses the second tag.
  EXPECT_EQ(ippsFIR_64f(x, y, 4, &borrowed), ippsts::ContextMatchErr);
}

TEST(Spectrum, ConjCcsCompletesTheUpperHalf) {
  // Element n - i becomes the conjugate of element i: s[3] comes from s[2] and s[4] from s[1]. The
  // 9s are placeholders to be overwritten.
  std::vector<Ipp64fc> s{{1, 0}, {2, 3}, {4, 5}, {9, 9}, {9, 9}};
  ASSERT_EQ(ippsConjCcs_64fc_I(s.data(), 5), 0);
  EXPECT_EQ(s[3].re, 4);
  EXPECT_EQ(s[3].im, -5);
  EXPECT_EQ(s[4].re, 2);
  EXPECT_EQ(s[4].im, -3);
  // With an even length the middle element is its own mirror, so two[1] must keep its imaginary
  // part and not be conjugated.
  std::vector<Ipp64fc> two{{1, 1}, {2, 2}};
  ASSERT_EQ(ippsConjCcs_64fc_I(two.data(), 2), 0);
  EXPECT_EQ(two[1].im, 2);
}
