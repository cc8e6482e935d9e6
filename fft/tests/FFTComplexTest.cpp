#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fft/FFTKernels.h"
#include "fft/tests/FFTTestUtil.h"

using namespace ffttest;

namespace {

struct Reference {
  std::vector<Ipp64fc> in;
  std::vector<long double> fwd, inv;  // unscaled forward and inverse DFT of `in`, (re, im) pairs
};

Reference naiveReference(int n, unsigned seed) {
  Reference r;
  r.in = randomComplex(std::size_t(1) << n, seed);
  std::vector<cld> x(r.in.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = cld(r.in[i].re, r.in[i].im);
  for (int sign : {-1, 1}) {
    auto& out = sign < 0 ? r.fwd : r.inv;
    for (const cld& v : naiveDft(x, sign)) {
      out.push_back(v.real());
      out.push_back(v.imag());
    }
  }
  return r;
}

Reference fftwReference(int n, unsigned seed) {
  Reference r;
  const std::size_t N = std::size_t(1) << n;
  r.in = randomComplex(N, seed);
  auto* a = fftw_alloc_complex(N);
  auto* b = fftw_alloc_complex(N);
  for (int dir : {FFTW_FORWARD, FFTW_BACKWARD}) {
    fftw_plan p = fftw_plan_dft_1d(int(N), a, b, dir, FFTW_ESTIMATE);
    std::memcpy(a, r.in.data(), N * 16);
    fftw_execute(p);
    auto& out = dir == FFTW_FORWARD ? r.fwd : r.inv;
    out.assign(&b[0][0], &b[0][0] + 2 * N);
    fftw_destroy_plan(p);
  }
  fftw_free(a);
  fftw_free(b);
  return r;
}

// Runs every flag and direction, out of place and in place, with and without a
// caller work buffer, against the reference.
void checkAgainst(const Reference& ref, int n, double tol, std::vector<int> flags = {1, 2, 4, 8}) {
  const std::size_t N = std::size_t(1) << n;
  for (int flag : flags) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, flag, 0), 0);
    int size = -1;
    ASSERT_EQ(fftGetBufSize_C_64fc(h.spec, &size), 0);
    std::vector<Ipp8u> buf(std::size_t(size) + 8);
    std::vector<Ipp64fc> out(N), inplace(N);
    for (bool inverse : {false, true}) {
      const auto& want = inverse ? ref.inv : ref.fwd;
      const long double sc = flagScale(flag, inverse, N);
      auto run = inverse ? ippsFFTInv_CToC_64fc : ippsFFTFwd_CToC_64fc;
      ASSERT_EQ(run(ref.in.data(), out.data(), h.spec, nullptr), 0);
      EXPECT_LT(relErr(out, want.data(), N, sc), tol) << "order " << n << " flag " << flag << " inverse " << inverse;
      inplace = ref.in;
      // A caller buffer that is not 16-byte aligned is aligned by the transform.
      ASSERT_EQ(run(inplace.data(), inplace.data(), h.spec, size ? buf.data() + 8 : nullptr), 0);
      EXPECT_EQ(0, std::memcmp(inplace.data(), out.data(), N * 16)) << "in place differs, order " << n;
    }
  }
}

class ComplexTransform : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    const char* which = GetParam();
    if (std::strcmp(which, "avx2") == 0) {
      __builtin_cpu_init();
      if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 on this machine";
      fftimpl::selectKernels(&fftimpl::avx2::kKernels);
    } else if (std::strcmp(which, "avx512") == 0) {
      if (fvcpu::DetectedLevel() != fvcpu::Level::Avx512)
        GTEST_SKIP() << "no AVX-512 on this machine";
      fftimpl::selectKernels(&fftimpl::avx512::kKernels);
    } else {
      fftimpl::selectKernels(&fftimpl::generic::kKernels);
    }
  }
  void TearDown() override { fftimpl::selectKernels(nullptr); }
};

TEST_P(ComplexTransform, SmallOrdersMatchLongDoubleDft) {
  for (int n = 0; n <= 10; ++n)
    checkAgainst(naiveReference(n, 100 + n), n, tolerance(n));
}

TEST_P(ComplexTransform, LargeOrdersMatchFftw) {
  // 11 in passes, 12 to 16 passes of order 11 joined by radix-2, radix-4,
  // radix-8, two levels of radix-4 and radix-8 then radix-4 passes, 17 and 18
  // one four-step level, 19 and 20 rows by the block path, 21 two levels. 17 may run its
  // top level in another split than fftSplitOrderTable's (rows of 1024). From
  // 17 to 20 the column twiddles are products of lane and base factors, on
  // columns of 512 with rows of 512 (18) and of 2048 (20).
  // Sanitizer builds: one flag per order (every flag still runs).
  for (int n : {11, 12, 13, 14})
    checkAgainst(fftwReference(n, 200 + n), n, tolerance(n),
                 kLight ? std::vector<int>{1 << (n - 11)} : std::vector<int>{1, 2, 4, 8});
  checkAgainst(fftwReference(15, 215), 15, tolerance(15), {2});
  checkAgainst(fftwReference(16, 216), 16, tolerance(16), kLight ? std::vector<int>{2} : std::vector<int>{2, 8});
  checkAgainst(fftwReference(17, 217), 17, tolerance(17), {2});
  checkAgainst(fftwReference(18, 218), 18, tolerance(18), {8});
  checkAgainst(fftwReference(20, 220), 20, tolerance(20), {4});
}

TEST(ComplexTransformLarge, DeepPlansMatchFftw) {
  // Rows through the block path (19) and a second four-step level (21), with the
  // kernels the machine picks.
  checkAgainst(fftwReference(19, 219), 19, tolerance(19), {1});
  checkAgainst(fftwReference(21, 221), 21, tolerance(21), {4});
}

TEST_P(ComplexTransform, ImpulseGivesExactOnes) {
  for (int n = 0; n <= 20; ++n) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, 8, 0), 0);
    const std::size_t N = std::size_t(1) << n;
    std::vector<Ipp64fc> x(N, Ipp64fc{0, 0});
    x[0] = {1, 0};
    for (auto run : {ippsFFTFwd_CToC_64fc, ippsFFTInv_CToC_64fc}) {
      std::vector<Ipp64fc> y(N);
      ASSERT_EQ(run(x.data(), y.data(), h.spec, nullptr), 0);
      std::size_t bad = 0;
      for (auto v : y)
        bad += !(v.re == 1.0 && v.im == 0.0);
      EXPECT_EQ(bad, 0u) << "order " << n;
    }
  }
}

TEST_P(ComplexTransform, RoundTripReturnsInput) {
  // Forward then inverse with flag 2: max error below 1e-13 * log2 N (1e-13 for N <= 2).
  for (int n : {0, 1, 2, 3, 4, 9, 10, 11, 12, 17, 20}) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, 2, 0), 0);
    const std::size_t N = std::size_t(1) << n;
    auto x = randomComplex(N, 300 + n);
    std::vector<Ipp64fc> y(N), z(N);
    ASSERT_EQ(ippsFFTFwd_CToC_64fc(x.data(), y.data(), h.spec, nullptr), 0);
    ASSERT_EQ(ippsFFTInv_CToC_64fc(y.data(), z.data(), h.spec, nullptr), 0);
    double worst = 0;
    for (std::size_t i = 0; i < N; ++i)
      worst = std::max({worst, std::abs(z[i].re - x[i].re), std::abs(z[i].im - x[i].im)});
    EXPECT_LT(worst, 1e-13 * std::max(1, n)) << "order " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ComplexTransform, ::testing::Values("generic", "avx2", "avx512"));

TEST(ComplexTransformArgs, StatusCodes) {
  SpecHolder c, r;
  ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&c.spec, 5, 2, 0), 0);
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r.spec, 5, 2, 0), 0);
  r.real = true;
  std::vector<Ipp64fc> x(32, Ipp64fc{1, 2}), y(32, Ipp64fc{7, 7});
  for (auto run : {ippsFFTFwd_CToC_64fc, ippsFFTInv_CToC_64fc}) {
    EXPECT_EQ(run(x.data(), y.data(), nullptr, nullptr), -8);
    EXPECT_EQ(run(x.data(), y.data(), r.spec, nullptr), -17);
    EXPECT_EQ(run(nullptr, y.data(), c.spec, nullptr), -8);
    EXPECT_EQ(run(x.data(), nullptr, c.spec, nullptr), -8);
  }
  for (auto v : y)  // nothing written by a refused call
    EXPECT_TRUE(v.re == 7 && v.im == 7);
}

TEST(ComplexTransformWork, NoAllocationWithCallerBuffer) {
  for (int n : {4, 9, 11, 12, 16}) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, 4, 0), 0);
    int size = 0;
    ASSERT_EQ(fftGetBufSize_C_64fc(h.spec, &size), 0);
    std::vector<Ipp8u> buf(std::size_t(size) + 1);
    const std::size_t N = std::size_t(1) << n;
    auto x = randomComplex(N, 7);
    std::vector<Ipp64fc> y(N);
    const auto before = fftdebug::allocationCount();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(ippsFFTFwd_CToC_64fc(x.data(), y.data(), h.spec, size ? buf.data() : nullptr), 0);
      ASSERT_EQ(ippsFFTInv_CToC_64fc(y.data(), y.data(), h.spec, size ? buf.data() : nullptr), 0);
    }
    EXPECT_EQ(fftdebug::allocationCount() - before, 0u) << "order " << n;
    // Without a buffer, orders that need one take one per call.
    const auto mid = fftdebug::allocationCount();
    ASSERT_EQ(ippsFFTFwd_CToC_64fc(x.data(), y.data(), h.spec, nullptr), 0);
    EXPECT_EQ(fftdebug::allocationCount() - mid, size ? 1u : 0u) << "order " << n;
  }
}

TEST(ComplexTransformWork, AllocationFailureReportsBeforeWriting) {
  SpecHolder h;
  ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, 12, 2, 0), 0);
  std::vector<Ipp64fc> x(4096, Ipp64fc{1, 1}), y(4096, Ipp64fc{5, 5});
  fftdebug::failAllocationAfter(0);
  EXPECT_EQ(ippsFFTFwd_CToC_64fc(x.data(), y.data(), h.spec, nullptr), -9);
  fftdebug::failAllocationAfter(-1);
  for (auto v : y)
    ASSERT_TRUE(v.re == 5 && v.im == 5);
}

}  // namespace
