#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fft/FFTKernels.h"
#include "fft/tests/FFTTestUtil.h"

using namespace ffttest;

namespace {

enum Layout { CCS, Pack, Perm };
const char* kLayoutName[] = {"CCS", "Pack", "Perm"};

using RealFn = IppStatus (*)(const Ipp64f*, Ipp64f*, const FFTSpec*, Ipp8u*);
const RealFn kFwd[] = {ippsFFTFwd_RToCCS_64f, fftFwd_RToPack_64f, fftFwd_RToPerm_64f};
const RealFn kInv[] = {ippsFFTInv_CCSToR_64f, fftInv_PackToR_64f, fftInv_PermToR_64f};

std::size_t layoutLength(Layout l, std::size_t N) { return l == CCS ? (N == 1 ? 2 : N + 2) : N; }

// Spectrum X[0..N/2] (long double) written in a layout.
std::vector<double> toLayout(const std::vector<cld>& X, std::size_t N, Layout l, long double scale) {
  std::vector<double> out(layoutLength(l, N));
  if (N == 1) {
    out[0] = double(X[0].real() * scale);
    if (l == CCS)
      out[1] = 0.0;
    return out;
  }
  auto put = [&](std::size_t pos, long double v) { out[pos] = double(v * scale); };
  switch (l) {
    case CCS:
      for (std::size_t k = 0; k <= N / 2; ++k) {
        put(2 * k, X[k].real());
        put(2 * k + 1, k == 0 || k == N / 2 ? 0.0L : X[k].imag());
      }
      break;
    case Pack:
      put(0, X[0].real());
      for (std::size_t k = 1; k < N / 2; ++k) {
        put(2 * k - 1, X[k].real());
        put(2 * k, X[k].imag());
      }
      put(N - 1, X[N / 2].real());
      break;
    case Perm:
      put(0, X[0].real());
      put(1, X[N / 2].real());
      for (std::size_t k = 1; k < N / 2; ++k) {
        put(2 * k, X[k].real());
        put(2 * k + 1, X[k].imag());
      }
      break;
  }
  return out;
}

double relErrReal(const std::vector<double>& a, const std::vector<double>& r) {
  long double num = 0, den = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    num += ((long double)a[i] - r[i]) * ((long double)a[i] - r[i]);
    den += (long double)r[i] * r[i];
  }
  return den == 0 ? double(std::sqrt(num)) : double(std::sqrt(num / den));
}

struct RealReference {
  std::vector<double> x;   // signal
  std::vector<cld> X;      // its unscaled spectrum, k = 0..N/2
  std::vector<double> y;   // unscaled inverse of the spectrum `S` below, N values
  std::vector<cld> S;      // a Hermitian spectrum k = 0..N/2 (R0, R(N/2) real)
};

RealReference naiveReal(int n, unsigned seed) {
  const std::size_t N = std::size_t(1) << n;
  RealReference r;
  r.x = randomReal(N, seed);
  std::vector<cld> xc(N);
  for (std::size_t i = 0; i < N; ++i)
    xc[i] = r.x[i];
  auto X = naiveDft(xc, -1);
  r.X.assign(X.begin(), X.begin() + N / 2 + 1);
  auto sv = randomReal(N + 2, seed + 1);
  std::vector<cld> full(N);
  r.S.resize(N / 2 + 1);
  for (std::size_t k = 0; k <= N / 2; ++k)
    r.S[k] = cld(sv[2 * k], (k == 0 || 2 * k == N) ? 0.0 : sv[2 * k + 1]);
  for (std::size_t k = 0; k < N; ++k)
    full[k] = k <= N / 2 ? r.S[k] : std::conj(r.S[N - k]);
  auto y = naiveDft(full, +1);
  r.y.resize(N);
  for (std::size_t i = 0; i < N; ++i)
    r.y[i] = double(y[i].real());
  return r;
}

RealReference fftwReal(int n, unsigned seed) {
  const std::size_t N = std::size_t(1) << n;
  RealReference r;
  r.x = randomReal(N, seed);
  double* in = fftw_alloc_real(N);
  fftw_complex* out = fftw_alloc_complex(N / 2 + 1);
  fftw_plan p = fftw_plan_dft_r2c_1d(int(N), in, out, FFTW_ESTIMATE);
  std::memcpy(in, r.x.data(), N * 8);
  fftw_execute(p);
  r.X.resize(N / 2 + 1);
  for (std::size_t k = 0; k <= N / 2; ++k)
    r.X[k] = cld(out[k][0], out[k][1]);
  fftw_destroy_plan(p);
  auto sv = randomReal(N + 2, seed + 1);
  r.S.resize(N / 2 + 1);
  for (std::size_t k = 0; k <= N / 2; ++k) {
    r.S[k] = cld(sv[2 * k], (k == 0 || 2 * k == N) ? 0.0 : sv[2 * k + 1]);
    out[k][0] = sv[2 * k];
    out[k][1] = double(r.S[k].imag());
  }
  p = fftw_plan_dft_c2r_1d(int(N), out, in, FFTW_ESTIMATE);  // destroys `out`, which is ours to spoil
  fftw_execute(p);
  r.y.assign(in, in + N);
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
  return r;
}

void checkReal(const RealReference& ref, int n, double tol, std::vector<int> flags = {1, 2, 4, 8}) {
  const std::size_t N = std::size_t(1) << n;
  for (int flag : flags) {
    SpecHolder h;
    h.real = true;
    ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h.spec, n, flag, 0), 0);
    int size = 0;
    ASSERT_EQ(fftGetBufSize_R_64f(h.spec, &size), 0);
    std::vector<Ipp8u> buf(std::size_t(size) + 3);
    for (Layout l : {CCS, Pack, Perm}) {
      SCOPED_TRACE(testing::Message() << "order " << n << " flag " << flag << " " << kLayoutName[l]);
      // Forward, out of place and in place.
      const auto want = toLayout(ref.X, N, l, flagScale(flag, false, N));
      std::vector<double> out(layoutLength(l, N), 99.0);
      ASSERT_EQ(kFwd[l](ref.x.data(), out.data(), h.spec, nullptr), 0);
      EXPECT_LT(relErrReal(out, want), tol);
      if (l == CCS) {
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out.back(), 0.0);  // Im R(N/2), position N + 1 (N = 1: position 1)
      }
      std::vector<double> inplace(layoutLength(l, N), 0.0);
      std::copy(ref.x.begin(), ref.x.end(), inplace.begin());
      ASSERT_EQ(kFwd[l](inplace.data(), inplace.data(), h.spec, size ? buf.data() + 3 : nullptr), 0);
      EXPECT_EQ(0, std::memcmp(inplace.data(), out.data(), out.size() * 8));
      // Inverse of a Hermitian spectrum, out of place and in place.
      const auto spec = toLayout(ref.S, N, l, 1.0L);
      std::vector<double> y(N + 1, 99.0);
      ASSERT_EQ(kInv[l](spec.data(), y.data(), h.spec, nullptr), 0);
      EXPECT_EQ(y[N], 99.0) << "wrote past N values";
      y.resize(N);
      std::vector<double> wantY(N);
      for (std::size_t i = 0; i < N; ++i)
        wantY[i] = double(ref.y[i] * flagScale(flag, true, N));
      EXPECT_LT(relErrReal(y, wantY), tol);
      std::vector<double> yin = spec;
      ASSERT_EQ(kInv[l](yin.data(), yin.data(), h.spec, size ? buf.data() + 1 : nullptr), 0);
      EXPECT_EQ(0, std::memcmp(yin.data(), y.data(), N * 8));
    }
  }
}

std::vector<const fftimpl::KernelSet*> kernelSets() {
  std::vector<const fftimpl::KernelSet*> sets = {&fftimpl::generic::kKernels};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    sets.push_back(&fftimpl::avx2::kKernels);
  if (fvcpu::DetectedLevel() == fvcpu::Level::Avx512)
    sets.push_back(&fftimpl::avx512::kKernels);
  return sets;
}

TEST(RealTransform, SmallOrdersMatchLongDoubleDft) {
  for (int n = 0; n <= 11; ++n) {
    const auto ref = naiveReal(n, 500 + n);  // one reference for every set
    for (const auto* set : kernelSets()) {
      SCOPED_TRACE(set->name);
      fftimpl::selectKernels(set);
      checkReal(ref, n, tolerance(n));
    }
  }
  fftimpl::selectKernels(nullptr);
}

TEST(RealTransform, FourStepOrdersMatchFftwInEveryKernelSet) {
  // 13: the joined complex half; 15 and 18: the top split of orders 14 and 17;
  // 16: the inverse's split pass feeding 128 rows of 256 points (out of place;
  // in place it runs before a bit reversal, and checkReal wants both equal).
  for (int n : {13, 15, 16, 18}) {
    const auto ref = fftwReal(n, 640 + n);
    for (const auto* set : kernelSets()) {
      SCOPED_TRACE(set->name);
      fftimpl::selectKernels(set);
      checkReal(ref, n, tolerance(n), {2});
    }
  }
  fftimpl::selectKernels(nullptr);
}

TEST(RealTransform, InverseInPlaceEqualsOutOfPlaceOnManySpectra) {
  // Out of place from CCS the split pass feeds the complex half's rows per
  // group of four (rows of 1024 by the block path for 20); in place it runs
  // over the whole spectrum first. Single values may come out of either in
  // their last bit, so several spectra. At 15 and 18 both run the split pass
  // whole into the work buffer (before, 15 and 18 took the grouped path out
  // of place, with rows of 512 points).
  struct Row {
    int order;
    int spectra;
  };
  const std::vector<Row> rows = kLight ? std::vector<Row>{{15, 4}, {18, 1}, {20, 1}}  // sanitizer builds
                                        : std::vector<Row>{{15, 16}, {18, 3}, {20, 1}};
  for (const Row row : rows) {
    const std::size_t N = std::size_t(1) << row.order;
    for (const auto* set : kernelSets()) {
      fftimpl::selectKernels(set);
      SpecHolder h;
      h.real = true;
      ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h.spec, row.order, 8, 0), 0);
      for (int k = 0; k < row.spectra; ++k) {
        SCOPED_TRACE(testing::Message() << set->name << " order " << row.order << " spectrum " << k);
        std::vector<double> ccs = randomReal(N + 2, 900 + 31 * row.order + k);
        ccs[1] = ccs[N + 1] = 0.0;
        std::vector<double> y(N), yin = ccs;
        ASSERT_EQ(ippsFFTInv_CCSToR_64f(ccs.data(), y.data(), h.spec, nullptr), 0);
        ASSERT_EQ(ippsFFTInv_CCSToR_64f(yin.data(), yin.data(), h.spec, nullptr), 0);
        ASSERT_EQ(0, std::memcmp(yin.data(), y.data(), N * 8));
      }
    }
  }
  fftimpl::selectKernels(nullptr);
}

TEST(RealTransform, LargeOrdersMatchFftw) {
  // Sanitizer builds: one flag per order (every flag still runs).
  for (int n : {12, 13, 14})
    checkReal(fftwReal(n, 600 + n), n, tolerance(n),
              kLight ? std::vector<int>{1 << (n - 12)} : std::vector<int>{1, 2, 4, 8});
  // Above 14 a sample of orders: four-step rows by kernel (17) and by the block
  // path (20).
  checkReal(fftwReal(17, 617), 17, tolerance(17), kLight ? std::vector<int>{4} : std::vector<int>{2, 4});
  checkReal(fftwReal(20, 620), 20, tolerance(20), {8});
}

TEST(RealTransform, EdgeCases) {
  SpecHolder h0, h1, h4;
  h0.real = h1.real = h4.real = true;
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h0.spec, 0, 8, 0), 0);
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h1.spec, 1, 8, 0), 0);
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h4.spec, 4, 8, 0), 0);
  // N = 1: CCS (x0, 0), Pack and Perm (x0).
  const double x0 = 3.5;
  double ccs[3] = {7, 7, 7}, one[2] = {7, 7};
  ASSERT_EQ(ippsFFTFwd_RToCCS_64f(&x0, ccs, h0.spec, nullptr), 0);
  EXPECT_EQ(ccs[0], 3.5);
  EXPECT_EQ(ccs[1], 0.0);
  EXPECT_EQ(ccs[2], 7.0);
  for (auto f : {fftFwd_RToPack_64f, fftFwd_RToPerm_64f}) {
    ASSERT_EQ(f(&x0, one, h0.spec, nullptr), 0);
    EXPECT_EQ(one[0], 3.5);
    EXPECT_EQ(one[1], 7.0);
    one[0] = 7;
  }
  // Inverse of N = 1 writes one value, from every layout.
  for (auto f : kInv) {
    double spec[2] = {2.5, 0.0}, y[2] = {7, 7};
    ASSERT_EQ(f(spec, y, h0.spec, nullptr), 0);
    EXPECT_EQ(y[0], 2.5);
    EXPECT_EQ(y[1], 7.0);
  }
  // N = 2: R0 = x0 + x1, R1 = x0 - x1.
  const double x2[2] = {5, 2};
  double c2[4], p2[2];
  ASSERT_EQ(ippsFFTFwd_RToCCS_64f(x2, c2, h1.spec, nullptr), 0);
  EXPECT_EQ(c2[0], 7.0);
  EXPECT_EQ(c2[1], 0.0);
  EXPECT_EQ(c2[2], 3.0);
  EXPECT_EQ(c2[3], 0.0);
  for (auto f : {fftFwd_RToPack_64f, fftFwd_RToPerm_64f}) {
    ASSERT_EQ(f(x2, p2, h1.spec, nullptr), 0);
    EXPECT_EQ(p2[0], 7.0);
    EXPECT_EQ(p2[1], 3.0);
  }
  // An impulse gives R0 = 1, R(N/2) = 1 and every Xk = (1, 0), exactly.
  std::vector<double> imp(16, 0.0), perm(16);
  imp[0] = 1;
  ASSERT_EQ(fftFwd_RToPerm_64f(imp.data(), perm.data(), h4.spec, nullptr), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(perm[i], i % 2 == 0 || i == 1 ? 1.0 : 0.0) << i;
}

TEST(RealTransform, RoundTripEveryLayout) {
  // Flag 2 forward then inverse returns the input: max error below 1e-13 * max(1, log2 N).
  // 16 and 18: the inverse's complex half (joined, four-step) from the split
  // pass's whole output in the work buffer.
  for (int n : {0, 1, 2, 3, 4, 5, 10, 11, 14, 16, 18, 20}) {
    SpecHolder h;
    h.real = true;
    ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h.spec, n, 2, 0), 0);
    const std::size_t N = std::size_t(1) << n;
    auto x = randomReal(N, 900 + n);
    for (Layout l : {CCS, Pack, Perm}) {
      std::vector<double> buf(layoutLength(l, N));
      std::copy(x.begin(), x.end(), buf.begin());
      ASSERT_EQ(kFwd[l](buf.data(), buf.data(), h.spec, nullptr), 0);
      ASSERT_EQ(kInv[l](buf.data(), buf.data(), h.spec, nullptr), 0);
      double worst = 0;
      for (std::size_t i = 0; i < N; ++i)
        worst = std::max(worst, std::abs(buf[i] - x[i]));
      EXPECT_LT(worst, 1e-13 * std::max(1, n)) << "order " << n << " " << kLayoutName[l];
    }
  }
}

TEST(RealTransform, StatusCodes) {
  SpecHolder c, r;
  r.real = true;
  ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&c.spec, 5, 2, 0), 0);
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r.spec, 5, 2, 0), 0);
  std::vector<double> x(34, 1.0), y(34, 7.0);
  for (auto f : {kFwd[0], kFwd[1], kFwd[2], kInv[0], kInv[1], kInv[2]}) {
    EXPECT_EQ(f(x.data(), y.data(), nullptr, nullptr), -8);
    EXPECT_EQ(f(x.data(), y.data(), c.spec, nullptr), -17);
    EXPECT_EQ(f(nullptr, y.data(), r.spec, nullptr), -8);
    EXPECT_EQ(f(x.data(), nullptr, r.spec, nullptr), -8);
  }
  for (double v : y)
    EXPECT_EQ(v, 7.0);
  // A work allocation that fails is reported before anything is written.
  SpecHolder big;
  big.real = true;
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&big.spec, 14, 2, 0), 0);
  std::vector<double> bx(1 << 14, 1.0), by((1 << 14) + 2, 7.0);
  for (auto f : {kFwd[0], kFwd[1], kFwd[2], kInv[0], kInv[1], kInv[2]}) {
    fftdebug::failAllocationAfter(0);
    EXPECT_EQ(f(bx.data(), by.data(), big.spec, nullptr), -9);
    fftdebug::failAllocationAfter(-1);
  }
  for (double v : by)
    ASSERT_EQ(v, 7.0);
}

TEST(SpectrumProducts, PackConjAndPerm) {
  // Products of spectra equal the spectra of correlation and convolution.
  const int n = 6;
  const std::size_t N = 64;
  SpecHolder h;
  h.real = true;
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&h.spec, n, 2, 0), 0);
  auto a = randomReal(N, 1), b = randomReal(N, 2);
  std::vector<double> conv(N, 0.0), corr(N, 0.0);
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) {
      conv[(i + j) % N] += a[i] * b[j];
      corr[(j + N - i) % N] += a[i] * b[j];  // sum_i a[i] b[i + lag]
    }
  std::vector<double> A(N), B(N), out(N);
  ASSERT_EQ(fftFwd_RToPerm_64f(a.data(), A.data(), h.spec, nullptr), 0);
  ASSERT_EQ(fftFwd_RToPerm_64f(b.data(), B.data(), h.spec, nullptr), 0);
  ASSERT_EQ(fftMulPerm_64f_I(A.data(), B.data(), int(N)), 0);
  ASSERT_EQ(fftInv_PermToR_64f(B.data(), out.data(), h.spec, nullptr), 0);
  for (std::size_t i = 0; i < N; ++i)
    EXPECT_NEAR(out[i], conv[i], 1e-12);
  ASSERT_EQ(fftFwd_RToPack_64f(a.data(), A.data(), h.spec, nullptr), 0);
  ASSERT_EQ(fftFwd_RToPack_64f(b.data(), B.data(), h.spec, nullptr), 0);
  ASSERT_EQ(fftMulPackConj_64f_I(B.data(), A.data(), int(N)), 0);  // A := B * conj(A)
  ASSERT_EQ(fftInv_PackToR_64f(A.data(), out.data(), h.spec, nullptr), 0);
  for (std::size_t i = 0; i < N; ++i)
    EXPECT_NEAR(out[i], corr[i], 1e-12);
}

TEST(SpectrumProducts, SmallAndOddLengths) {
  struct Case {
    int len;
    std::vector<double> s, d, perm, packConj;
  } cases[] = {
      {1, {3}, {2}, {6}, {6}},
      {2, {3, 4}, {2, 5}, {6, 20}, {6, 20}},
      // odd: d0 real, then pairs (1,2)
      {3, {2, 1, 2}, {3, 3, 4}, {6, 1 * 3 - 2 * 4, 1 * 4 + 2 * 3}, {6, 1 * 3 + 2 * 4, 2 * 3 - 1 * 4}},
      // even: d0, d1 real in Perm, pair (2,3); Pack: d0, pair (1,2), d3 real
      {4, {2, 3, 1, 2}, {5, 7, 3, 4}, {10, 21, 1 * 3 - 2 * 4, 1 * 4 + 2 * 3}, {10, 3 * 7 + 1 * 3, 1 * 7 - 3 * 3, 8}},
  };
  for (const auto& c : cases) {
    auto d = c.d;
    ASSERT_EQ(fftMulPerm_64f_I(c.s.data(), d.data(), c.len), 0);
    EXPECT_EQ(d, c.perm) << "perm len " << c.len;
    d = c.d;
    ASSERT_EQ(fftMulPackConj_64f_I(c.s.data(), d.data(), c.len), 0);
    EXPECT_EQ(d, c.packConj) << "pack len " << c.len;
  }
  double v = 1;
  for (auto f : {fftMulPerm_64f_I, fftMulPackConj_64f_I}) {
    EXPECT_EQ(f(nullptr, &v, 1), -8);
    EXPECT_EQ(f(&v, nullptr, 1), -8);
    EXPECT_EQ(f(&v, &v, 0), -6);
    EXPECT_EQ(f(&v, &v, -3), -6);
  }
}

}  // namespace
