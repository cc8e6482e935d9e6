// Argument rules, statuses, destination sizes, mappings and the unsafe inputs
// that the engine refuses or keeps inside the images.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "resize/ResizeTesting.h"
#include "resize/tests/ResizeHarness.h"

using namespace rt;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Elements hold their own index modulo 256, so in a single-channel image of up to 256 pixels a
// value tells which source pixel was sampled.
struct Img8 {
  int w, h;
  std::vector<Ipp8u> px;
  Img8(int w_, int h_, int n = 1) : w(w_), h(h_), px(std::size_t(w_) * h_ * n) {
    std::iota(px.begin(), px.end(), 0);
  }
};

// Both images are packed without padding. The destination is refilled with 0xEE on each call, so
// untouched pixels can be recognised afterwards.
IppStatus resize8(const Img8& s, IppiRect roi, std::vector<Ipp8u>& dst, int dw, int dh, double xf, double yf,
                  int m) {
  dst.assign(std::size_t(dw) * dh, 0xEE);
  return ippiResize_8u_C1R(s.px.data(), IppiSize{s.w, s.h}, s.w, roi, dst.data(), dw, IppiSize{dw, dh}, xf, yf, m);
}

// ------------------------------------------------------------------ statuses
TEST(ResizeStatus, ChecksComeInTheirOrder) {
  Img8 s(10, 10);
  std::vector<Ipp8u> d(100, 0xEE);
  const IppiSize ss{10, 10}, ds{10, 10};
  const IppiRect roi{0, 0, 10, 10};
  // Several rows break more than one rule at once, and the expected status tells which check runs
  // first. The row with its region outside the image also has an empty destination, zero factors
  // and interpolation 3, yet must give 29.
  struct Case {
    const char* what;
    const Ipp8u* src;
    Ipp8u* dst;
    IppiSize srcSize;
    IppiRect roi;
    IppiSize dstSize;
    double xf, yf;
    int interp;
    IppStatus want;
  };
  Ipp8u* D = d.data();
  const Ipp8u* S = s.px.data();
  const Case cases[] = {
      {"null source", nullptr, D, ss, roi, ds, 1, 1, 1, -8},
      {"null destination", S, nullptr, ss, roi, ds, 1, 1, 1, -8},
      {"null before sizes", nullptr, D, IppiSize{0, 0}, roi, ds, 0, 0, 3, -8},
      {"zero source width", S, D, IppiSize{0, 10}, roi, ds, 1, 1, 1, -6},
      {"negative roi x", S, D, ss, IppiRect{-1, 0, 5, 5}, ds, 1, 1, 1, -6},
      {"zero roi height", S, D, ss, IppiRect{0, 0, 5, 0}, ds, 1, 1, 1, -6},
      {"roi x at the width", S, D, ss, IppiRect{10, 0, 5, 5}, ds, 1, 1, 1, 29},
      {"roi y past the height", S, D, ss, IppiRect{0, 12, 5, 5}, ds, 1, 1, 1, 29},
      {"outside before destination size", S, D, ss, IppiRect{10, 0, 5, 5}, IppiSize{0, 0}, 0, 0, 3, 29},
      {"zero destination", S, D, ss, roi, IppiSize{0, 5}, 1, 1, 1, -6},
      {"destination before factor", S, D, ss, roi, IppiSize{5, -1}, 0, 1, 1, -6},
      {"zero factor", S, D, ss, roi, ds, 0.0, 1, 1, -23},
      {"negative factor", S, D, ss, roi, ds, 1, -0.5, 1, -23},
      {"factor before interpolation", S, D, ss, roi, ds, 0.0, 1, 3, -23},
      {"interpolation 3", S, D, ss, roi, ds, 1, 1, 3, -22},
      {"super-sampling up", S, D, ss, roi, ds, 2.0, 1, 8, -22},
      {"super-sampling down", S, D, ss, roi, ds, 0.5, 0.5, 8, 0},
      {"under half a pixel", S, D, ss, roi, ds, 0.04, 1, 2, -201},
      {"under half a pixel, super-sampling", S, D, ss, roi, ds, 1, 0.04, 8, -201},
  };
  for (const Case& c : cases) {
    // Refilled for each case because a successful one leaves its pixels behind.
    std::fill(d.begin(), d.end(), 0xEE);
    EXPECT_EQ(ippiResize_8u_C1R(c.src, c.srcSize, 10, c.roi, c.dst, 10, c.dstSize, c.xf, c.yf, c.interp), c.want)
        << c.what;
    if (c.want != 0) {
      EXPECT_EQ(std::count(d.begin(), d.end(), 0xEE), 100) << c.what << ": written on failure";
    }
  }
}

// Factors and centres that are not numbers, infinite or absurdly large are
// refused before any conversion.
TEST(ResizeStatus, NonFiniteAndHugeFactorsAndCentres) {
  Img8 s(10, 10, 4);
  std::vector<Ipp8u> d(400, 0xEE);
  const IppiRect roi{0, 0, 10, 10};
  // -0.0 is in the list because it is not greater than zero. Method 8 must also report -23 here,
  // before its own refusal of enlarging factors, which gives -22.
  for (double bad : {kNaN, kInf, -kInf, 1e300, -0.0}) {
    for (int m : {1, 2, 4, 8, 16}) {
      EXPECT_EQ(ippiResize_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, bad, 1.0, m), -23) << bad;
      EXPECT_EQ(ippiResize_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, 0.5, bad, m), -23) << bad;
      EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, bad, 1.0, 5, 5, m),
                -23);
    }
  }
  // Zero is a valid centre, so -1e12, which is finite but beyond the integer range, takes the
  // place of -0.0.
  for (double bad : {kNaN, kInf, -kInf, 1e300, -1e12}) {
    EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, 1, 1, bad, 5, 2), -6);
    EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, 1, 1, 5, bad, 2), -6);
  }
  // Counted before the calls below, some of which may succeed and write.
  EXPECT_EQ(std::count(d.begin(), d.end(), 0xEE), 400);
  // Large but finite centres and factors keep the geometry inside the integer range.
  for (double c : {-2e9, 2e9, 1e9})
    for (double f : {1e-9, 1.0, 1e6, 2e9}) {
      const IppStatus st =
          ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, f, f, c, c, 2);
      // The exact status depends on the combination. The point is that each one ends in a defined
      // status and not in an overflowing conversion.
      EXPECT_TRUE(st == -6 || st == 29 || st == -201 || st == 0) << st;
    }
  // The largest factors keep the destination size rule in range.
  EXPECT_EQ(ippiResize_8u_C4R(s.px.data(), {10, 10}, 40, roi, d.data(), 40, {10, 10}, 2e9, 2e9, 1), 0);
  // 10 pixels at 2e9 scale to 2e10, beyond `int`, but the requested 10 is smaller and is kept. The
  // first sample lies a tiny fraction into pixel 0.
  EXPECT_EQ(d[0], s.px[0]);
}

TEST(ResizeStatus, CentredEntryChecksDestinationFirstAndSourceLast) {
  Img8 s(10, 10, 4);
  std::vector<Ipp8u> d(400, 0xEE);
  // A null destination comes before the geometry's own checks.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {0, 0}, 40, {0, 0, 10, 10}, nullptr, 40, {10, 10}, 1, 1, 5, 5, 1),
            -8);
  // A null source is reported only after the geometry has passed.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(nullptr, {0, 0}, 40, {0, 0, 10, 10}, d.data(), 40, {10, 10}, 1, 1, 5, 5, 1), -6);
  // A region that starts at the image's width is reported as outside even though the source is
  // null as well.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(nullptr, {10, 10}, 40, {10, 0, 10, 10}, d.data(), 40, {10, 10}, 1, 1, 5, 5, 1),
            29);
  // Same null source, but with valid geometry, so the pointer is now the first thing to fail.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(nullptr, {10, 10}, 40, {0, 0, 10, 10}, d.data(), 40, {10, 10}, 1, 1, 5, 5, 1),
            -8);
  // A centre far away leaves nothing to draw: the source region lands outside the image.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, {0, 0, 10, 10}, d.data(), 40, {10, 10}, 1, 1, 100, 5,
                                    1),
            29);
  // An empty destination rectangle is refused by the driver.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, {0, 0, 10, 10}, d.data(), 40, {10, 10}, 1, 1, 5, 5.5,
                                    1),
            0);
  // The call before this one succeeded and wrote pixels, so the canvas is reset for the count at
  // the end.
  std::fill(d.begin(), d.end(), 0xEE);
  // At factor 0.05 the 10 columns cover 4.75 to 5.25 of the destination. The start rounds up to 5
  // and the end down to 5, so the width is 0.
  EXPECT_EQ(ippiResizeCenter_8u_C4R(s.px.data(), {10, 10}, 40, {0, 0, 10, 10}, d.data(), 40, {10, 10}, 0.05, 1, 5, 5,
                                    1),
            -6);
  EXPECT_EQ(std::count(d.begin(), d.end(), 0xEE), 400);
}

// ------------------------------------------------------------------ geometry
TEST(ResizeGeometry, DestinationSizeRule) {
  Img8 s(10, 10);
  std::vector<Ipp8u> d;
  struct Case {
    double xf;
    int dstW;
    IppStatus want;
    int written;
  };
  // On 10 columns, 0.04 scales to 0.4 and is refused, while 0.05 reaches 0.5 and is raised to one
  // pixel. 0.299999995 counts as 3 despite falling just short. In the last column of the table, a
  // request smaller than the scaled size is kept and a larger one is cut.
  const Case cases[] = {
      {0.04, 20, -201, 0}, {0.05, 20, 0, 1},          {0.299999995, 20, 0, 3},
      {0.3, 2, 0, 2},      {2.0, 30, 0, 20},          {2.0, 7, 0, 7},
  };
  for (const Case& c : cases) {
    // The vertical factor 0.1 turns the 10 rows into the single row that is requested, so only the
    // width varies.
    EXPECT_EQ(resize8(s, {0, 0, 10, 10}, d, c.dstW, 1, c.xf, 0.1, 2), c.want) << c.xf;
    int written = 0;
    // Counting this way works because the source values stay below 100 and cannot be mistaken for
    // the 0xEE fill.
    for (int i = 0; i < c.dstW; ++i)
      written += d[i] != 0xEE;
    EXPECT_EQ(written, c.written) << c.xf;
  }
}

TEST(ResizeGeometry, RegionIsClippedToTheImage) {
  Img8 s(10, 4);
  std::vector<Ipp8u> d;
  // A 10-column region starting at the last column is one column wide.
  ASSERT_EQ(resize8(s, {9, 0, 10, 4}, d, 5, 4, 1.0, 1.0, 1), 0);
  // The requested width of 5 shrinks to 1, so column 0 holds the image's column 9 and column 1
  // keeps its fill.
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(d[std::size_t(y) * 5], s.px[std::size_t(y) * 10 + 9]);
    EXPECT_EQ(d[std::size_t(y) * 5 + 1], 0xEE);
  }
}

TEST(ResizeGeometry, NearestSamplesCellCentres) {
  Img8 s(8, 1);
  std::vector<Ipp8u> d;
  // Sample positions are (i + 0.5) / factor. Doubling gives 0.25, 0.75, 1.25 and so on, so each
  // source pixel appears twice; halving gives 1, 3, 5, 7.
  ASSERT_EQ(resize8(s, {0, 0, 8, 1}, d, 16, 1, 2.0, 1.0, 1), 0);
  EXPECT_EQ(std::vector<Ipp8u>(d.begin(), d.begin() + 6), (std::vector<Ipp8u>{0, 0, 1, 1, 2, 2}));
  ASSERT_EQ(resize8(s, {0, 0, 8, 1}, d, 4, 1, 0.5, 1.0, 1), 0);
  EXPECT_EQ(std::vector<Ipp8u>(d.begin(), d.begin() + 4), (std::vector<Ipp8u>{1, 3, 5, 7}));
}

TEST(ResizeGeometry, LinearMapsCornerToCorner) {
  Img8 s(4, 4);
  for (auto& v : s.px)
    v = Ipp8u(v * 10);
  std::vector<Ipp8u> d;
  // The step is 3/7, so destination index 7 falls on source index 3 in both directions. The far
  // corners must be exact despite the rounding gathered along the way.
  ASSERT_EQ(resize8(s, {0, 0, 4, 4}, d, 8, 8, 2.0, 2.0, 2), 0);
  EXPECT_EQ(d[0], s.px[0]);
  EXPECT_EQ(d[7], s.px[3]);
  EXPECT_EQ(d[63], s.px[15]);
}

TEST(ResizeArithmetic, LinearHalfwayValuesRoundUp) {
  // Columns 10 and 11 met halfway: 10.5 x 64 = 672 between the passes, 11 at the end.
  std::vector<Ipp8u> s8(16);
  std::vector<Ipp16u> s16(16);
  for (int y = 0; y < 8; ++y) {
    s8[y * 2] = 10, s8[y * 2 + 1] = 11;
    s16[y * 2] = 1000, s16[y * 2 + 1] = 1001;
  }
  std::vector<Ipp8u> d8(3 * 8);
  std::vector<Ipp16u> d16(3 * 8);
  // Two columns at 1.5 become three with a step of 1/2, which puts column 1 exactly halfway. The
  // steps are in bytes, hence 4 and 6 for the 16-bit images.
  ASSERT_EQ(ippiResize_8u_C1R(s8.data(), {2, 8}, 2, {0, 0, 2, 8}, d8.data(), 3, {3, 8}, 1.5, 1.0, 2), 0);
  ASSERT_EQ(ippiResize_16u_C1R(s16.data(), {2, 8}, 4, {0, 0, 2, 8}, d16.data(), 6, {3, 8}, 1.5, 1.0, 2), 0);
  EXPECT_EQ(d8[1], 11);
  // The 16-bit path rounds 1000.5 up to 1001 in the first pass already, and the second pass keeps
  // it.
  EXPECT_EQ(d16[1], 1001);
}

TEST(ResizeArithmetic, FactorOneIsAnExactCopyForEveryMethod) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  for (Layout l : {Layout::C1_8u, Layout::C3_8u, Layout::C4_8u, Layout::C1_16u}) {
    // Both sides are at least 8, so none of the methods is replaced by a simpler one. At factor 1
    // the positions are whole, the interpolating weights fall on one sample and the super-sampling
    // cells are single pixels.
    const Source src(l, 23, 19, rng);
    for (int m : {1, 2, 4, 8, 16}) {
      Canvas c(l, 23, 19);
      ASSERT_EQ(callEntry(src, {0, 0, 23, 19}, c, 1.0, 1.0, m), 0);
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 23; ++x)
          for (int ch = 0; ch < channelsOf(l); ++ch)
            ASSERT_EQ(c.at(x, y, ch), src.img.at(x, y, ch)) << nameOf(l) << " method " << m;
    }
  }
}

// Small images fall back to simpler methods; a small region does not.
TEST(ResizeGeometry, SmallImagesDowngradeTheMethod) {
  std::mt19937 rng(2);
  struct Case {
    int w, h;
    int method, same;
  };
  // `same` is the method expected to give identical output. 100 x 3 with method 16 drops two
  // levels, to linear, and a side of 1 drops straight to nearest.
  const Case cases[] = {{7, 100, 16, 4}, {100, 3, 4, 2}, {100, 3, 16, 2}, {1, 100, 16, 1}, {100, 1, 2, 1}};
  for (const Case& cs : cases) {
    const Source src(Layout::C1_8u, cs.w, cs.h, rng);
    Canvas a(Layout::C1_8u, 40, 40), b(Layout::C1_8u, 40, 40);
    ASSERT_EQ(callEntry(src, {0, 0, cs.w, cs.h}, a, 1.7, 0.6, cs.method), 0);
    ASSERT_EQ(callEntry(src, {0, 0, cs.w, cs.h}, b, 1.7, 0.6, cs.same), 0);
    // The whole buffers are compared, so a difference in the written area would show as well as
    // one in the pixels.
    EXPECT_EQ(a.bytes, b.bytes) << cs.w << "x" << cs.h << " method " << cs.method;
  }
  // The region is only 2 x 2 but the image is large, so method 16 must stay in force and differ
  // from the cubic. The random pixels make equal results very unlikely.
  const Source big(Layout::C1_8u, 100, 100, rng);
  Canvas a(Layout::C1_8u, 9, 9), b(Layout::C1_8u, 9, 9);
  ASSERT_EQ(callEntry(big, {40, 40, 2, 2}, a, 4.5, 4.5, 16), 0);
  ASSERT_EQ(callEntry(big, {40, 40, 2, 2}, b, 4.5, 4.5, 4), 0);
  EXPECT_NE(a.bytes, b.bytes);
}

TEST(ResizeGeometry, CentredGeometryOfTheWorkedExample) {
  IppiRect roi{}, rect{};
  double xs = -1, ys = -1;
  // The region's left edge maps to 5 + 2 x (0 - 5) = -5, so the destination is covered from 0. Its
  // column 0 corresponds to source 5 - 5/2 = 2.5, that is column 2 with a shift of 0.5, and
  // ceil(15/2) = 8 columns are needed.
  ASSERT_EQ(resizeCenterGeometry(10, 10, {0, 0, 10, 10}, 10, 10, 2.0, 2.0, 5, 5, &roi, &rect, &xs, &ys), 0);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.width, 10);
  EXPECT_EQ(roi.x, 2);
  EXPECT_EQ(roi.width, 8);
  EXPECT_DOUBLE_EQ(xs, 0.5);
  // Factor 1 with the centre in the middle must give the identity: whole region, whole
  // destination, no shift.
  ASSERT_EQ(resizeCenterGeometry(12, 8, {0, 0, 12, 8}, 12, 8, 1.0, 1.0, 6, 4, &roi, &rect, &xs, &ys), 0);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 0);
  EXPECT_EQ(rect.width, 12);
  EXPECT_EQ(rect.height, 8);
  EXPECT_EQ(roi.x, 0);
  EXPECT_EQ(roi.width, 12);
  EXPECT_EQ(xs, 0.0);
  EXPECT_EQ(resizeCenterGeometry(12, 8, {0, 0, 12, 8}, 12, 8, 1.0, 1.0, 6, 4, nullptr, &rect, &xs, &ys), -8);
}

// ------------------------------------------------------------------ Lanczos helpers
TEST(ResizeLanczos, TableAndWeights) {
  EXPECT_EQ(resizeLanczosTable[0], 1.0f);
  // Index 50 is distance 0.5, at 100 entries per unit. The window is zero at whole distances other
  // than 0, and entries 100, 200 and 300 must be exactly 0 so that whole positions copy their
  // pixel.
  EXPECT_NEAR(resizeLanczosTable[50], 0.6079271, 1e-7);
  EXPECT_NEAR(resizeLanczosTable[150], -0.1350949, 1e-7);
  EXPECT_NEAR(resizeLanczosTable[250], 0.02431709, 1e-7);
  EXPECT_NEAR(resizeLanczosTable[299], 0.00001118, 1e-7);
  EXPECT_EQ(resizeLanczosTable[100], 0.0f);
  EXPECT_EQ(resizeLanczosTable[200], 0.0f);
  EXPECT_EQ(resizeLanczosTable[300], 0.0f);

  // Six weights are written per fraction, so `w` holds the sets for 0, 0.5 and 0.3 one after the
  // other.
  const float t[3] = {0.0f, 0.5f, 0.3f};
  float w[18];
  resizeLanczosWeights(t, 3, w);
  EXPECT_EQ(std::vector<float>(w, w + 6), (std::vector<float>{0, 0, 1, 0, 0, 0}));
  const double raw[6] = {0.02431709, -0.1350949, 0.6079271, 0.6079271, -0.1350949, 0.02431709};
  // The raw values for 0.5 add up to about 0.9943, not 1. Without the division a flat image would
  // come out slightly darker.
  const double sum = raw[0] + raw[1] + raw[2] + raw[3] + raw[4] + raw[5];
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(w[6 + k], raw[k] / sum, 1e-6);
  // The set for 0.3 is checked only for its sum.
  EXPECT_NEAR(w[12] + w[13] + w[14] + w[15] + w[16] + w[17], 1.0, 1e-6);
}

TEST(ResizeLanczos, CopyRow) {
  float a[5] = {1, 2, 3, 4, 5}, b[5] = {};
  EXPECT_EQ(resizeCopyRow(a, b, 5), 0);
  EXPECT_EQ(b[4], 5.0f);
  EXPECT_EQ(resizeCopyRow(nullptr, b, 5), -8);
  EXPECT_EQ(resizeCopyRow(a, b, 0), -6);
}

// ------------------------------------------------------------------ memory
TEST(ResizeMemory, AlignedBlocks) {
  EXPECT_EQ(resizeMalloc_32f(0), nullptr);
  EXPECT_EQ(resizeMalloc_8u(-3), nullptr);
  // A request no address space can hold must give null. If the size wrapped, a block far too small
  // could be returned.
  EXPECT_EQ(resizeMallocBytes(PTRDIFF_MAX, 8), nullptr);
  resizeFree(nullptr);
  for (int n : {1, 3, 100, 4097}) {
    void* blocks[4] = {resizeMalloc_32s(n), resizeMalloc_32f(n), resizeMalloc_16u(n), resizeMalloc_8u(n)};
    for (void* b : blocks) {
      ASSERT_NE(b, nullptr);
      // The blocks must start on a 32-byte boundary for each element type and also for small or
      // odd counts.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 32, 0u);
      resizeFree(b);
    }
  }
}

// Any allocation of a call that fails gives -9, releases the others and writes nothing.
TEST(ResizeMemory, FailedAllocationsWriteNothing) {
  std::mt19937 rng(4);
  for (Layout l : {Layout::C1_8u, Layout::C3_8u, Layout::C1_16u}) {
    const Source src(l, 20, 20, rng);
    for (int m : {1, 2, 4, 8, 16}) {
      // 0.5 gives whole super-sampling cells, 0.6 fractional ones and 1.7 an enlargement, so
      // different paths with their own buffers are covered. Method 8 refuses to enlarge, hence the
      // skip.
      for (double f : {0.5, 0.6, 1.7}) {
        if (m == 8 && f > 1)
          continue;
        int failures = 0;
        // Each round lets one more allocation through before the failure, until the call succeeds.
        // 16 is an upper bound on the rounds.
        for (int n = 0; n < 16; ++n) {
          Canvas c(l, 40, 40);
          resize_testing::FailAllocationAfter(n);
          const IppStatus st = callEntry(src, {0, 0, 20, 20}, c, f, f, m);
          // Reset straight after the call, before the checks below run, so that the setting
          // applies to the engine's call alone.
          resize_testing::FailAllocationAfter(-1);
          if (st == 0)
            break;  // every allocation of the call has now been seen
          ++failures;
          ASSERT_EQ(st, -9) << "method " << m << " failure " << n;
          // The permitted rectangle is empty, so a write anywhere in the canvas is reported.
          ASSERT_EQ(c.outsideWrites(0, 0, 0, 0), "") << "method " << m << " failure " << n;
        }
        // Without this the test would pass even if the injected failures never reached the engine.
        EXPECT_GT(failures, 0) << "method " << m;
      }
    }
  }
}

// ------------------------------------------------------------------ super-sampling
TEST(ResizeSuperSample, MeansRoundHalfUp) {
  const Ipp8u a[4] = {0, 0, 1, 1}, b[4] = {1, 1, 1, 2};
  Ipp8u d = 0;
  // The sum 2 times 0.25 is 0.5, which rounds up to 1. The second block sums to 5, a mean of 1.25,
  // and must round down to 1.
  ASSERT_EQ(ippiResize_8u_C1R(a, {2, 2}, 2, {0, 0, 2, 2}, &d, 1, {1, 1}, 0.5, 0.5, 8), 0);
  EXPECT_EQ(d, 1);
  ASSERT_EQ(ippiResize_8u_C1R(b, {2, 2}, 2, {0, 0, 2, 2}, &d, 1, {1, 1}, 0.5, 0.5, 8), 0);
  EXPECT_EQ(d, 1);
  const Ipp16u w[4] = {65535, 65535, 65535, 65535};
  Ipp16u dw = 0;
  // The mean of four maximal samples must stay at 65535, without the rounding term pushing it past
  // the 16-bit range.
  ASSERT_EQ(ippiResize_16u_C1R(w, {2, 2}, 4, {0, 0, 2, 2}, &dw, 2, {1, 1}, 0.5, 0.5, 8), 0);
  EXPECT_EQ(dw, 65535);
}

TEST(ResizeSuperSample, ThirdsAreWholeCells) {
  std::vector<Ipp8u> s(9 * 9);
  // Each 3 x 3 block has a constant base, and its middle column is 3 higher. That adds 9 over nine
  // pixels, so the mean is the base plus 1. The largest value is 60 + 180 + 3 = 243, which fits in
  // a byte.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      s[y * 9 + x] = Ipp8u((x / 3) * 30 + (y / 3) * 90 + (x % 3 == 1 ? 3 : 0));
  std::vector<Ipp8u> d(9);
  // 1.0 / 3 is not exact in binary, yet the cells must still cover exactly three columns and rows.
  // A drift would mix neighbouring blocks and change the means.
  ASSERT_EQ(ippiResize_8u_C1R(s.data(), {9, 9}, 9, {0, 0, 9, 9}, d.data(), 3, {3, 3}, 1.0 / 3, 1.0 / 3, 8), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(d[y * 3 + x], x * 30 + y * 90 + 1);
}

// Whole-ratio sums are 64-bit: cells of 512 x 512 16-bit samples do not wrap.
TEST(ResizeSuperSample, LargeCellsDoNotOverflow) {
  // 262144 samples of 65535 add up to about 1.7e10, four times the 32-bit range. The single zero
  // lowers the mean to about 65534.75.
  std::vector<Ipp16u> s(512 * 512, 65535);
  s[0] = 0;  // the mean rounds back up to 65535
  Ipp16u d = 0;
  ASSERT_EQ(ippiResize_16u_C1R(s.data(), {512, 512}, 1024, {0, 0, 512, 512}, &d, 2, {1, 1}, 1.0 / 512, 1.0 / 512, 8),
            0);
  EXPECT_EQ(d, 65535);
  // A mid-range value is checked too, because clamping at the top could make a wrong sum look
  // right in the check above. This sum, about 1.05e10, also exceeds 32 bits.
  std::fill(s.begin(), s.end(), 40000);
  ASSERT_EQ(ippiResize_16u_C1R(s.data(), {512, 512}, 1024, {0, 0, 512, 512}, &d, 2, {1, 1}, 1.0 / 512, 1.0 / 512, 8),
            0);
  EXPECT_EQ(d, 40000);
}

// A cell that reaches past the region is the mean of the part that exists.
TEST(ResizeSuperSample, PartialCellsKeepAUniformImageUniform) {
  for (Layout l : {Layout::C1_8u, Layout::C3_8u, Layout::C4_8u, Layout::C1_16u}) {
    std::mt19937 rng(1);
    Source src(l, 12, 12, rng);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
        for (int ch = 0; ch < channelsOf(l); ++ch)
          src.set(x, y, ch, 200);
    struct Case {
      IppiRect roi;
      double xf, yf;
    };
    // In each case at least one side scales to less than one pixel and is raised to one. Three
    // columns at 0.25 give 0.75, so the cell is 4 wide and only 3 columns exist; multiplying by
    // the factors would then give 150 and not 200.
    const Case cases[] = {{{0, 0, 3, 12}, 0.25, 0.5}, {{9, 0, 3, 12}, 0.25, 0.5}, {{0, 9, 12, 3}, 0.5, 0.25},
                          {{0, 0, 3, 3}, 0.2, 0.3},   {{2, 2, 7, 7}, 0.1, 0.1}};
    for (const Case& cs : cases) {
      Canvas c(l, 4, 4);
      ASSERT_EQ(callEntry(src, cs.roi, c, cs.xf, cs.yf, 8), 0);
      EXPECT_EQ(c.at(0, 0, 0), 200u) << nameOf(l) << " factors " << cs.xf << "," << cs.yf;
    }
  }
}

// ------------------------------------------------------------------ edges and large images
// Nearest neighbour raised to one pixel samples one past a one-column region at
// the image's right edge; the sample stays inside the image.
TEST(ResizeEdges, PositionsPastTheImageStayInside) {
  std::mt19937 rng(6);
  for (Layout l : {Layout::C1_8u, Layout::C4_8u}) {
    const Source src(l, 6, 6, rng);
    for (int m : {1, 2, 4, 16}) {
      Canvas c(l, 3, 3);
      // At factor 0.5 the nearest position is 0.5 / 0.5 = 1, column 6 of a 6-wide image, and must
      // fall back to 5. The others start at 0, but their windows reach past the edge. The image is
      // smaller than 8, so method 16 runs as the cubic here.
      ASSERT_EQ(callEntry(src, {5, 5, 1, 1}, c, 0.5, 0.5, m), 0);
      for (int ch = 0; ch < channelsOf(l); ++ch)
        EXPECT_EQ(c.at(0, 0, ch), src.img.at(5, 5, ch)) << nameOf(l) << " method " << m;
      // Half a pixel is raised to one, so only pixel (0, 0) of the 3 x 3 canvas may change.
      EXPECT_EQ(c.outsideWrites(0, 0, 1, 1), "");
    }
  }
}

// Bottom-up images (negative steps) are addressed from their first row upwards.
TEST(ResizeEdges, NegativeStepsMatchTheFlippedImage) {
  std::mt19937 rng(8);
  const Source src(Layout::C3_8u, 17, 13, rng);
  // The same pixels stored bottom-up.
  std::vector<Ipp8u> flipped(src.bytes.size() + 17 * 3);
  // Row y is stored at row 12 - y, so the image's first row is the last in memory. The pointer
  // passed to the engine addresses that row, and the negative step walks back from it.
  const int step = src.step;
  for (int y = 0; y < 13; ++y)
    std::memcpy(flipped.data() + std::size_t(12 - y) * step, src.bytes.data() + std::size_t(y) * step, 17 * 3);
  const Ipp8u* last = flipped.data() + std::size_t(12) * step;
  for (int m : {1, 2, 4, 8, 16}) {
    Canvas a(Layout::C3_8u, 30, 30), b(Layout::C3_8u, 30, 30);
    // Super-sampling accepts no enlargement, so method 8 gets a reducing factor.
    const double xf = m == 8 ? 0.6 : 1.6;
    ASSERT_EQ(callEntry(src, {1, 2, 15, 10}, a, xf, 0.7, m), 0);
    // The size and region are the same as for the upright image; only the pointer and the sign of
    // the step differ.
    ASSERT_EQ(ippiResize_8u_C3R(last, {17, 13}, -step, {1, 2, 15, 10}, b.origin(), b.step, {30, 30}, xf, 0.7, m),
              0);
    EXPECT_EQ(a.bytes, b.bytes) << "method " << m;
  }
}

// Row offsets past 2^31 bytes: an image whose rows lie 1 GiB apart.
TEST(ResizeEdges, OffsetsBeyond32Bits) {
  // The step itself still fits in an `int`, but row 2 already starts at 2^31, so an offset
  // computed in 32 bits would wrap.
  const std::size_t step = std::size_t(1) << 30;
  const int w = 8, h = 8;
  // The last row needs only its own pixels, not a full step. Both sides are 8, the smallest size
  // at which method 16 is not downgraded.
  const std::size_t bytes = step * (h - 1) + w * 4;
  // About 7 GiB of address space is mapped without reserving memory, and only the pages touched by
  // the eight rows are backed. A system that refuses the mapping skips the test.
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED)
    GTEST_SKIP() << "cannot reserve address space";
  Ipp8u* base = static_cast<Ipp8u*>(mem);
  // The largest value is 7 x 31 + 31 = 248, so the pattern does not wrap, and neighbouring rows
  // differ by 31.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x)
      base[std::size_t(y) * step + x] = Ipp8u(y * 31 + x);
  std::vector<Ipp8u> d(w * h * 4);
  for (int m : {1, 2, 4, 8, 16}) {
    std::fill(d.begin(), d.end(), 0);
    ASSERT_EQ(ippiResize_8u_C4R(base, {w, h}, int(step), {0, 0, w, h},
                                d.data(), w * 4, {w, h}, 1.0, 1.0, m),
              0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x)
        ASSERT_EQ(d[std::size_t(y) * w * 4 + x], Ipp8u(y * 31 + x)) << "method " << m;
  }
  // Downscaled and upscaled rows, compared with the same image at a small step.
  std::vector<Ipp8u> compact(w * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(compact.data() + y * w * 4, base + std::size_t(y) * step, w * 4);
  for (int m : {1, 2, 4, 8, 16}) {
    // Both outputs start with the same fill, so the part that stays unwritten compares equal:
    // method 8 at 0.5 fills only 4 x 4 of the 20 x 20 pixels, while 2.5 fills them all.
    std::vector<Ipp8u> a(20 * 20 * 4, 1), b(20 * 20 * 4, 1);
    const double f = m == 8 ? 0.5 : 2.5;
    ASSERT_EQ(ippiResize_8u_C4R(base, {w, h}, int(step), {0, 0, w, h}, a.data(), 80, {20, 20}, f, f, m), 0);
    ASSERT_EQ(ippiResize_8u_C4R(compact.data(), {w, h}, w * 4, {0, 0, w, h}, b.data(), 80, {20, 20}, f, f, m), 0);
    EXPECT_EQ(a, b) << "method " << m;
  }
  munmap(mem, bytes);
}

}  // namespace
