/*
 * Checks the aligned allocator and the zero, move, copy and set routines at the level of single
 * bytes. Destinations are longer than the requested run and hold known values around it, so a
 * write outside the run shows up as a changed neighbour. Floating-point fills are compared by bit
 * pattern, because ordinary comparison cannot match a NaN or tell -0.0 from 0.0.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;

TEST(AlignedBlocks, AlignmentSlotAndRejectedSizes) {
  EXPECT_EQ(MallocAligned32(0), nullptr);
  EXPECT_EQ(MallocAligned32(-5), nullptr);
  EXPECT_EQ(MallocAligned32(std::numeric_limits<int>::min()), nullptr);
  FreeAligned32(nullptr);
  std::vector<void*> blocks;
  // The sizes fall on both sides of the 32-byte alignment, and the blocks stay allocated together
  // until the loop that frees them.
  for (int n : {1, 3, 31, 32, 33, 1000, 4096, 65537}) {
    void* p = MallocAligned32(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u) << n;
    std::memset(p, 0x5A, n);  // the whole block is usable (ASan checks the bounds)
    blocks.push_back(p);
  }
  for (void* p : blocks) FreeAligned32(p);
  // The largest request is computed without overflow: it either succeeds with a
  // full block or returns null.
  if (void* big = MallocAligned32(std::numeric_limits<int>::max())) FreeAligned32(big);
}

TEST(CopyMoveSetZero, ExactBytes) {
  std::vector<Ipp64fc> z(5, Ipp64fc{1.5, -2.5});
  EXPECT_EQ(ippsZero_64fc(z.data(), 3), 0);
  // -0.0 also equals 0, so the sign bit of the real part is tested separately.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(z[i].re == 0 && z[i].im == 0 && !std::signbit(z[i].re));
  EXPECT_EQ(z[3].re, 1.5);
  EXPECT_EQ(z[3].im, -2.5);

  // Moves overlapping either way and onto themselves.
  std::vector<Ipp8u> b(10);
  std::iota(b.begin(), b.end(), 0);
  // The destination starts one byte above the source; a plain ascending byte loop would spread the
  // first 0 over the whole run.
  EXPECT_EQ(ippsMove_8u(b.data(), b.data() + 1, 8), 0);
  EXPECT_EQ(b, (std::vector<Ipp8u>{0, 0, 1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(ippsMove_8u(b.data() + 1, b.data(), 9), 0);
  EXPECT_EQ(b, (std::vector<Ipp8u>{0, 1, 2, 3, 4, 5, 6, 7, 9, 9}));
  EXPECT_EQ(ippsMove_8u(b.data(), b.data(), 10), 0);
  std::vector<double> d{1, 2, 3, 4, 5};
  EXPECT_EQ(ippsMove_64f(d.data() + 1, d.data(), 4), 0);
  EXPECT_EQ(d, (std::vector<double>{2, 3, 4, 5, 5}));
  // Element 2 is both the last one read and the first one written, so it must be read before it is
  // overwritten.
  EXPECT_EQ(ippsMove_64f(d.data(), d.data() + 2, 3), 0);
  EXPECT_EQ(d, (std::vector<double>{2, 3, 2, 3, 4}));

  // Odd lengths and misaligned destinations copy exactly len elements.
  std::vector<Ipp8u> src(100), dst(110, 0xEE);
  std::iota(src.begin(), src.end(), 1);
  // The offsets shift the destination against word boundaries, and 97 bytes leave a tail after any
  // group of 2, 4 or 8.
  for (int off = 0; off < 4; ++off) {
    std::fill(dst.begin(), dst.end(), 0xEE);
    ASSERT_EQ(ippsCopy_8u(src.data(), dst.data() + off, 97), 0);
    EXPECT_EQ(std::memcmp(dst.data() + off, src.data(), 97), 0);
    EXPECT_EQ(dst[off + 97], 0xEE);
    if (off) {
      EXPECT_EQ(dst[off - 1], 0xEE);
    }
  }
  std::fill(dst.begin(), dst.end(), 0xEE);
  ASSERT_EQ(ippsSet_8u(7, dst.data() + 1, 33), 0);
  EXPECT_EQ(dst[0], 0xEE);
  EXPECT_EQ(dst[33], 7);
  EXPECT_EQ(dst[34], 0xEE);
}

TEST(CopyMoveSetZero, SetKeepsBitPatterns) {
  // The low bits carry a payload, which would be lost if the fill replaced this value with a
  // standard NaN.
  const double nan = std::bit_cast<double>(std::uint64_t(0x7FF800000000BEEFull));
  std::vector<double> d(7);
  ASSERT_EQ(ippsSet_64f(nan, d.data(), 7), 0);
  for (double x : d) EXPECT_TRUE(oracle::SameBits(x, nan));
  const float fnan = std::bit_cast<float>(std::uint32_t(0x7FC0ABCDu));
  std::vector<float> f(5);
  ASSERT_EQ(ippsSet_32f(fnan, f.data(), 5), 0);
  for (float x : f) EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0x7FC0ABCDu);
  std::vector<Ipp64fc> c(3);
  // The two parts differ, so swapping them or dropping the sign of zero would be noticed.
  ASSERT_EQ(ippsSet_64fc(Ipp64fc{-0.0, nan}, c.data(), 3), 0);
  for (auto x : c) EXPECT_TRUE(oracle::SameBits(x.re, -0.0) && oracle::SameBits(x.im, nan));
  std::vector<Ipp32s> w(3);
  ASSERT_EQ(ippsSet_32s(-7, w.data(), 3), 0);
  EXPECT_EQ(w, (std::vector<Ipp32s>{-7, -7, -7}));
}
