/*
 * Transforms one complex and one real signal once per order to get reference results, then has
 * eight threads repeat both calls 20 times and compares the output byte for byte. The threads
 * share the inputs, references and specifications, while outputs and work memory are local to
 * each. Failures meet in one atomic counter, read after the joins.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fft/tests/FFTTestUtil.h"

using namespace ffttest;

namespace {

// One specification serves eight threads at once, each with its own buffers:
// every thread gets the result of a lone call.
TEST(FFTThreads, OneSpecificationManyCallers) {
  for (int n : {9, 13}) {
    SpecHolder c, r;
    r.real = true;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&c.spec, n, 2, 0), 0);
    ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r.spec, n, 2, 0), 0);
    const std::size_t N = std::size_t(1) << n;
    auto x = randomComplex(N, 11);
    auto xr = randomReal(N, 12);
    std::vector<Ipp64fc> want(N);
    std::vector<double> wantR(N);
    ASSERT_EQ(ippsFFTFwd_CToC_64fc(x.data(), want.data(), c.spec, nullptr), 0);
    ASSERT_EQ(fftFwd_RToPack_64f(xr.data(), wantR.data(), r.spec, nullptr), 0);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        int size = 0;
        fftGetBufSize_C_64fc(c.spec, &size);
        std::vector<Ipp8u> work(std::size_t(size) + 16);
        std::vector<Ipp64fc> y(N);
        std::vector<double> yr(N);
        for (int i = 0; i < 20; ++i) {
          Ipp8u* buf = (t % 2) ? work.data() : nullptr;  // half the threads let the call allocate
          // Exact comparison, no tolerance: output must be bit-identical whether the work buffer
          // is passed or null. A complex value is two 8-byte doubles, hence N * 16.
          if (ippsFFTFwd_CToC_64fc(x.data(), y.data(), c.spec, buf) != 0 ||
              std::memcmp(y.data(), want.data(), N * 16) != 0)
            ++mismatches;
          if (fftFwd_RToPack_64f(xr.data(), yr.data(), r.spec, buf) != 0 ||
              std::memcmp(yr.data(), wantR.data(), N * 8) != 0)
            ++mismatches;
        }
      });
    // The lambdas hold references to this iteration's locals, so every thread must finish before
    // those are destroyed.
    for (auto& th : threads)
      th.join();
    EXPECT_EQ(mismatches.load(), 0) << "order " << n;
  }
}

}  // namespace
