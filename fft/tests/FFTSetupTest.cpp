/*
 * Tests the specification life cycle from creation through size queries to release, then the
 * aligned allocator and the tables that the transforms read. Results are checked as numeric status
 * codes and as fields read straight from the spec record. The debug hooks for counting
 * allocations, forcing failures and limiting memory are shared state, so the tests compare
 * differences in the count and put the failure and limit settings back before they end. Most
 * creation tests run the complex and the real variant through the same body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "fft/FFTTables.h"
#include "fft/tests/FFTTestUtil.h"

using namespace ffttest;

namespace {

TEST(FFTSpecCreate, StatusCodes) {
  // 0x1 is a marker that is never dereferenced. It cannot be mistaken for a real result, because
  // specs are aligned to 32 bytes.
  FFTSpec* s = reinterpret_cast<FFTSpec*>(0x1);
  for (auto init : {ippsFFTInitAlloc_C_64fc, ippsFFTInitAlloc_R_64f}) {
    EXPECT_EQ(init(nullptr, 4, 2, 0), -8);
    const auto before = fftdebug::allocationCount();
    EXPECT_EQ(init(&s, -1, 2, 0), -15);
    EXPECT_EQ(init(&s, 31, 2, 0), -15);
    // The accepted flags are 1, 2, 4 and 8, one at a time. 3 and 5 combine valid bits and must be
    // refused as well.
    for (int flag : {0, 3, 5, 16, -1})
      EXPECT_EQ(init(&s, 4, flag, 0), -16) << flag;
    EXPECT_EQ(fftdebug::allocationCount(), before) << "refused creation allocated";
    EXPECT_EQ(s, reinterpret_cast<FFTSpec*>(0x1)) << "refused creation wrote the out pointer";
  }
}

TEST(FFTSpecCreate, FieldsPerFlag) {
  struct Case {
    int flag, fwd, inv;
    // Order 6 means 64 points. Scaling one direction takes 1/64, scaling both takes 1/sqrt(64) =
    // 1/8 each, and no scaling stores 0. These are exact in binary, so the factor can be compared
    // with ==.
    double factor;
  } cases[] = {{1, 1, 0, 1.0 / 64}, {2, 0, 1, 1.0 / 64}, {4, 1, 1, 1.0 / 8}, {8, 0, 0, 0.0}};
  for (const auto& c : cases)
    for (bool real : {false, true}) {
      SpecHolder h;
      h.real = real;
      ASSERT_EQ((real ? ippsFFTInitAlloc_R_64f : ippsFFTInitAlloc_C_64fc)(&h.spec, 6, c.flag, 77), 0);
      EXPECT_EQ(h.spec->kind, real ? 9 : 7);
      EXPECT_EQ(h.spec->order, 6);
      EXPECT_EQ(h.spec->fwdScaling, c.fwd);
      EXPECT_EQ(h.spec->invScaling, c.inv);
      EXPECT_EQ(h.spec->factor, c.factor);
      EXPECT_EQ(h.spec->hint, 77);
      EXPECT_EQ(h.spec->owned, 1);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h.spec) % 32, 0u);
    }
}

TEST(FFTSpecCreate, SmallOrdersHaveNoTables) {
  for (int n = 0; n <= 3; ++n)
    for (bool real : {false, true}) {
      SpecHolder h;
      h.real = real;
      const auto before = fftdebug::allocationCount();
      ASSERT_EQ((real ? ippsFFTInitAlloc_R_64f : ippsFFTInitAlloc_C_64fc)(&h.spec, n, 2, 0), 0);
      EXPECT_EQ(fftdebug::allocationCount() - before, 1u);  // the record alone
      EXPECT_EQ(h.spec->bitRev, nullptr);
      EXPECT_EQ(h.spec->twiddles, nullptr);
      // Starting from -1 shows that the 0 was really written by the query.
      int size = -1;
      EXPECT_EQ((real ? fftGetBufSize_R_64f : fftGetBufSize_C_64fc)(h.spec, &size), 0);
      EXPECT_EQ(size, 0);
    }
}

TEST(FFTSpecCreate, WorkBufferSizes) {
  // Entry 0 belongs to order 12, the first that needs a work buffer. Each size is 64 * 2^s + 16
  // bytes, with s the order's entry in fftSplitOrderTable: order 12 has s = 4, giving 1024 + 16 =
  // 1040.
  const int expected[] = {1040, 2064, 4112, 8208, 8208, 16400, 32784, 32784, 32784, 16400, 16400};
  for (int n = 0; n <= 22; ++n) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, 8, 0), 0) << n;
    int size = -1;
    ASSERT_EQ(fftGetBufSize_C_64fc(h.spec, &size), 0);
    EXPECT_EQ(size, n < 12 ? 0 : expected[n - 12]) << "order " << n;
  }
  // A real specification of order n carries the complex plan of order n - 1;
  // from order 15 to 18 its inverse also writes the whole input of the
  // complex half (16 bytes a point) to the work buffer, at 18 ahead of the
  // work of the half's four-step plan.
  for (int n : {12, 13, 14, 15, 17, 18, 19}) {
    SpecHolder c, r;
    r.real = true;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&c.spec, n - 1, 2, 0), 0);
    ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r.spec, n, 2, 0), 0);
    int cs = -1, rs = -1;
    fftGetBufSize_C_64fc(c.spec, &cs);
    fftGetBufSize_R_64f(r.spec, &rs);
    // For n = 15 half is 16 << 14 = 262144 and cs is 4112, so the larger need, 262144 + 16 =
    // 262160, decides. For n = 18 both are live at once and add up: 2097152 + 16400 = 2113552. For
    // the other orders here the size is that of the complex plan alone.
    const int half = n >= 15 && n <= 18 ? 16 << (n - 1) : 0;
    EXPECT_EQ(rs, half == 0 ? cs : n == 18 ? cs + half : std::max(cs, half + 16)) << n;
  }
}

TEST(FFTSpecRelease, StatusCodesAndKinds) {
  FFTSpec *c = nullptr, *r = nullptr;
  ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&c, 5, 2, 0), 0);
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r, 5, 2, 0), 0);
  EXPECT_EQ(ippsFFTFree_C_64fc(nullptr), -8);
  EXPECT_EQ(ippsFFTFree_R_64f(nullptr), -8);
  EXPECT_EQ(ippsFFTFree_C_64fc(r), -17);  // nothing freed: r stays usable
  EXPECT_EQ(ippsFFTFree_R_64f(c), -17);
  int size = 0;
  EXPECT_EQ(fftGetBufSize_C_64fc(r, &size), -17);
  EXPECT_EQ(fftGetBufSize_R_64f(c, &size), -17);
  EXPECT_EQ(fftGetBufSize_C_64fc(c, nullptr), -8);
  EXPECT_EQ(fftGetBufSize_C_64fc(nullptr, &size), -8);
  // 32 real inputs give 17 complex outputs in CCS form, hence 34 doubles.
  std::vector<double> x(32, 1.0), y(34);
  EXPECT_EQ(ippsFFTFwd_RToCCS_64f(x.data(), y.data(), r, nullptr), 0);
  EXPECT_EQ(ippsFFTFree_R_64f(r), 0);
  EXPECT_EQ(ippsFFTFree_C_64fc(c), 0);
}

TEST(FFTSpecCreate, AllocationFailureLeavesNothing) {
  // Fail each allocation of a creation in turn: the creation reports -9, leaves
  // the out pointer alone and frees what it took (LeakSanitizer checks the rest).
  for (bool real : {false, true})
    for (int n : {4, 10, 12, 21}) {
      // k is the number of allocations allowed to succeed before one fails. The loop ends at the
      // first k that covers the whole creation, so each failure point before it has been tried.
      for (int k = 0;; ++k) {
        FFTSpec* s = reinterpret_cast<FFTSpec*>(0x1);
        fftdebug::failAllocationAfter(k);
        IppStatus st = (real ? ippsFFTInitAlloc_R_64f : ippsFFTInitAlloc_C_64fc)(&s, n, 2, 0);
        // -1 turns the forced failure off before any assertion can leave the test.
        fftdebug::failAllocationAfter(-1);
        if (st == 0) {
          // Success at k = 0 would mean that the hook had failed nothing.
          ASSERT_GT(k, 0);
          real ? ippsFFTFree_R_64f(s) : ippsFFTFree_C_64fc(s);
          break;
        }
        EXPECT_EQ(st, -9);
        EXPECT_EQ(s, reinterpret_cast<FFTSpec*>(0x1));
        // Bounds the loop if creation never succeeds; it permits up to ten allocations per
        // creation.
        ASSERT_LT(k, 10);
      }
    }
}

TEST(FFTSpecCreate, MemoryBeyondTheLimitIsRefused) {
  const auto saved = fftdebug::specMemoryLimit();
  // 64 MiB, low enough that order 22 is already refused for both variants.
  fftdebug::setSpecMemoryLimit(std::uint64_t(64) << 20);
  for (auto init : {ippsFFTInitAlloc_C_64fc, ippsFFTInitAlloc_R_64f}) {
    for (int n : {22, 26, 30}) {
      FFTSpec* s = nullptr;
      const auto before = fftdebug::allocationCount();
      EXPECT_EQ(init(&s, n, 2, 0), -9) << n;
      EXPECT_EQ(s, nullptr);
      EXPECT_LE(fftdebug::allocationCount() - before, 1u);  // at most the record, released again
    }
  }
  // The next test reads this limit. Only EXPECT checks stand above, so a failed check cannot skip
  // the restore.
  fftdebug::setSpecMemoryLimit(saved);
}

TEST(FFTSpecCreate, LargestOrderFailsCleanlyOrSucceeds) {
  // With the default limit (half the physical memory) order 30 either builds or
  // reports -9; it never takes more than the limit.
  if (fftdebug::specMemoryLimit() >= (std::uint64_t(20) << 30))
    GTEST_SKIP() << "machine large enough to build order 30; not done in a unit test";
  // Past the skip the limit is below 20 GiB, so here -9 is the one accepted result.
  for (auto init : {ippsFFTInitAlloc_C_64fc, ippsFFTInitAlloc_R_64f}) {
    FFTSpec* s = nullptr;
    EXPECT_EQ(init(&s, 30, 2, 0), -9);
  }
}

TEST(FFTAllocator, AlignmentAndEdges) {
  EXPECT_EQ(fftMalloc(0), nullptr);
  EXPECT_EQ(fftMalloc(-5), nullptr);
  EXPECT_EQ(fftMalloc_64f(0), nullptr);
  EXPECT_EQ(fftMalloc_64fc(-1), nullptr);
  EXPECT_EQ(fftMalloc_64f(INT64_MAX / 4), nullptr);  // count overflows the byte size
  EXPECT_EQ(fftMalloc(INT64_MAX), nullptr);
  fftFree(nullptr);
  std::vector<void*> blocks;
  // Sizes 1, 8, 15 and so on up to 197 are mostly not multiples of 64, so alignment cannot follow
  // from the size. The blocks stay allocated together until all are checked.
  for (int n = 1; n < 200; n += 7) {
    blocks.push_back(fftMalloc(n));
    blocks.push_back(fftMalloc_64f(n));
    blocks.push_back(fftMalloc_64fc(n));
  }
  for (void* p : blocks) {
    ASSERT_NE(p, nullptr);
    // 32 bytes as promised; whole cache lines for the AVX-512 kernels.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  }
  for (void* p : blocks)
    fftFree(p);
}

TEST(FFTTables, QuarterSine) {
  double* t = fftimpl::buildQuarterSine(6);
  ASSERT_NE(t, nullptr);
  // The table holds sin(2 pi i / 64) for i = 0 to 16. Up to 45 degrees (i = 8) it is computed as a
  // sine, above that as the cosine of the complement: entry 9 is cos(2 pi 7 / 64). Equality is
  // exact, so a change of formula in the builder can fail here even if it is as accurate.
  for (int i = 0; i <= 8; ++i)
    EXPECT_EQ(t[i], std::sin(6.283185307179586 * i / 64));
  for (int i = 9; i <= 16; ++i)
    EXPECT_EQ(t[i], std::cos(6.283185307179586 * (16 - i) / 64));
  EXPECT_EQ(t[16], 1.0);
  fftFree(t);
}

TEST(FFTTables, BitReversal) {
  for (int n : {2, 3, 4, 5, 8, 11}) {
    const int Q = (1 << n) / 4;
    // The -1 fill exposes entries left unwritten: one ends the pair loop and fails the zero check,
    // or counts as index 0 among the fixed points and leaves the set short.
    std::vector<std::int32_t> t(Q + 1, -1);
    fftimpl::buildBitRevTable(n, t.data());
    EXPECT_EQ(t[Q], 0);
    // Pairs up to the first entry below 2, then the fixed points from that 0.
    std::set<int> seen;
    int pos = 0;
    // Entries are four times the index. For n = 4, Q is 4: the pair (1, 2) comes first, then 0,
    // then the fixed point 3.
    for (; t[pos] >= 2; pos += 2) {
      const int i = t[pos] / 4, r = t[pos + 1] / 4;
      EXPECT_LT(i, r);
      EXPECT_EQ(std::uint64_t(r), fftimpl::reverseBits(i, n - 2));
      seen.insert(i);
      seen.insert(r);
    }
    EXPECT_EQ(t[pos], 0);
    seen.insert(0);
    for (++pos; pos < Q; ++pos) {
      const int i = t[pos] / 4;
      EXPECT_EQ(std::uint64_t(i), fftimpl::reverseBits(i, n - 2));
      seen.insert(i);
    }
    // Exactly Q slots were read, so Q distinct indices mean that none is repeated or left out.
    EXPECT_EQ(int(seen.size()), Q) << n;
  }
}

TEST(FFTTables, RadixTwiddlesAndSplitTables) {
  for (int n : {4, 6, 9}) {
    SpecHolder h;
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&h.spec, n, 2, 0), 0);
    const Ipp64fc* t = h.spec->twiddles;
    const int K = 1 << n;
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int j = 0; j <= K / 4; ++j)
      for (int e = 1; e <= 3; ++e) {
        // The powers w^j, w^2j and w^3j lie side by side, and j = K/4 is included, so K = 16 has
        // 15 entries. The negative sine is the forward direction.
        const Ipp64fc w = t[3 * j + e - 1];
        EXPECT_NEAR(w.re, (double)std::cos(2 * pi * e * j / K), 2.5e-16);
        EXPECT_NEAR(w.im, (double)-std::sin(2 * pi * e * j / K), 2.5e-16);
      }
    // w^(K/8) has both parts from the same table entry.
    const Ipp64fc w = t[3 * (K / 8)];
    EXPECT_EQ(w.re, -w.im);
  }
  SpecHolder r;
  r.real = true;
  ASSERT_EQ(ippsFFTInitAlloc_R_64f(&r.spec, 7, 2, 0), 0);
  ASSERT_NE(r.spec->realFwd, nullptr);
  const long double pi = 3.141592653589793238462643383279502884L;
  // The forward table holds the halved terms and the inverse table the plain w^k: at k = 0 they
  // are (0.5, 0.5) and (1, 0).
  for (int k = 0; k < 32; ++k) {
    const long double a = 2 * pi * k / 128;
    EXPECT_NEAR(r.spec->realFwd[k].re, (double)(0.5L * std::cos(a)), 2.5e-16);
    EXPECT_NEAR(r.spec->realFwd[k].im, (double)(0.5L - 0.5L * std::sin(a)), 2.5e-16);
    EXPECT_NEAR(r.spec->realInv[k].re, (double)std::cos(a), 2.5e-16);
    EXPECT_NEAR(r.spec->realInv[k].im, (double)-std::sin(a), 2.5e-16);
  }
}

TEST(FFTTables, SplitOrders) {
  // Zero marks orders without a split: those below 12, and 31, which lies beyond the largest
  // order, 30.
  const int want[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 7, 7, 8, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 0};
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(fftSplitOrderTable[i], want[i]) << i;
}

}  // namespace
