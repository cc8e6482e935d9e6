// The engine against the per-pixel model, over a table of sizes, factors,
// layouts, regions and methods, with canaries around every destination.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "resize/ResizeTesting.h"
#include "resize/tests/ResizeHarness.h"

using namespace rt;

namespace {

const Layout kLayouts[] = {Layout::C1_8u, Layout::C3_8u, Layout::C4_8u, Layout::C1_16u};
const int kMethods[] = {1, 2, 4, 8, 16};

struct Size2 {
  int w, h;
};

std::string describe(Layout l, int w, int h, IppiRect roi, int dw, int dh, double xf, double yf, int m) {
  std::ostringstream o;
  o.precision(17);
  o << nameOf(l) << " src " << w << "x" << h << " roi (" << roi.x << "," << roi.y << "," << roi.width << ","
    << roi.height << ") dst " << dw << "x" << dh << " factors " << xf << "," << yf << " method " << m;
  return o.str();
}

IppStatus runCase(Layout l, const Source& src, IppiRect roi, int dw, int dh, double xf, double yf, int m) {
  Canvas c(l, dw, dh);
  const std::vector<std::uint8_t> before = src.bytes;
  const IppStatus st = callEntry(src, roi, c, xf, yf, m);
  EXPECT_EQ(before, src.bytes) << "the source was modified";
  const ref::Result want = model(src, roi, dw, dh, xf, yf, m);
  EXPECT_TRUE(matches(want, st, c)) << describe(l, src.img.width, src.img.height, roi, dw, dh, xf, yf, m);
  return st;
}

// Each test runs with the best kernel set, with the AVX2 one and with the
// portable one (a set the processor lacks falls back to the next one).
class KernelSets : public ::testing::TestWithParam<resize_testing::KernelLevel> {
protected:
  void SetUp() override { resize_testing::LimitKernels(GetParam()); }
  void TearDown() override { resize_testing::LimitKernels(resize_testing::KernelLevel::Best); }
};

// Whole images and regions, every method and layout, factors up and down with
// whole and fractional ratios.
TEST_P(KernelSets, TableOfCasesMatchesModel) {
  std::mt19937 rng(1234);
  const Size2 sizes[] = {{1, 1}, {3, 2}, {2, 5}, {5, 7}, {8, 8}, {13, 11}, {31, 24}};
  const double factors[][2] = {{1.0, 1.0},   {0.5, 0.5},       {2.0, 2.0},  {1.5, 0.75},    {0.4, 0.3},
                               {1.0 / 3, 1.0 / 3}, {3.7, 2.2}, {0.25, 1.0}, {2.0 / 3, 2.0 / 3}, {0.9, 1.3}};
  for (Layout l : kLayouts) {
    for (const Size2& s : sizes) {
      const Source src(l, s.w, s.h, rng, s.w % 3);
      const IppiRect rois[] = {{0, 0, s.w, s.h},
                               {s.w / 3, s.h / 4, std::max(1, s.w / 2), std::max(1, s.h / 2)},
                               {s.w - 1, s.h / 2, 10, 10},
                               {s.w / 2, s.h - 1, s.w, 3}};
      for (const IppiRect& roi : rois) {
        for (const auto& f : factors) {
          const int dw = int(std::ceil(f[0] * roi.width)) + 1, dh = int(std::ceil(f[1] * roi.height)) + 1;
          for (int m : kMethods)
            runCase(l, src, roi, dw, dh, f[0], f[1], m);
        }
      }
    }
  }
}

// Images with only extremes (overshoot clamping) and smooth ramps, and a
// destination smaller than the scaled region.
TEST_P(KernelSets, EdgesRampsAndSmallDestinationsMatchModel) {
  std::mt19937 rng(99);
  for (Layout l : kLayouts) {
    for (int mode : {1, 2}) {
      const Source src(l, 19, 17, rng, 1, mode);
      const IppiRect roi{2, 1, 15, 15};
      int geometry = 0;
      for (double f : {4.0, 0.45, 1.25, 0.1}) {
        for (int m : kMethods) {
          if (!checksContent(geometry++, mode - 1, 2))
            continue;
          runCase(l, src, roi, 200, 200, f, f, m);
          runCase(l, src, roi, 5, 4, f, f, m);
        }
      }
    }
  }
}

// Random sizes, steps, regions, factors and destination sizes; every byte around
// the destination is a canary, every source buffer is exactly as long as its rows.
TEST_P(KernelSets, RandomCasesStayInsideTheirRegions) {
  std::mt19937 rng(GetParam() == resize_testing::KernelLevel::Base ? 7 : 8);
  std::uniform_real_distribution<double> logf(std::log(0.08), std::log(6.0));
  int resized = 0;
  const int draws = sweepDraws(2000);
  for (int iter = 0; iter < draws; ++iter) {
    const Layout l = kLayouts[rng() % 4];
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
    const Source src(l, w, h, rng, int(rng() % 4));
    IppiRect roi{int(rng() % w), int(rng() % h), 1 + int(rng() % (w + 3)), 1 + int(rng() % (h + 3))};
    double xf = std::exp(logf(rng)), yf = std::exp(logf(rng));
    if (rng() % 5 == 0)
      xf = 1.0 / double(1 + rng() % 4);
    if (rng() % 5 == 0)
      yf = 1.0 / double(1 + rng() % 4);
    const int dw = 1 + int(rng() % 60), dh = 1 + int(rng() % 60);
    const int m = kMethods[rng() % 5];
    resized += runCase(l, src, roi, dw, dh, xf, yf, m) == 0;
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_GT(resized, draws / 2);  // most cases produce pixels, not just statuses
}

INSTANTIATE_TEST_SUITE_P(Resize, KernelSets,
                         ::testing::Values(resize_testing::KernelLevel::Best, resize_testing::KernelLevel::Avx2,
                                           resize_testing::KernelLevel::Base),
                         [](const auto& info) {
                           switch (info.param) {
                             case resize_testing::KernelLevel::Base: return std::string("Portable");
                             case resize_testing::KernelLevel::Avx2: return std::string("Avx2");
                             default: return std::string("Best");
                           }
                         });

// The centred variant against the model of its geometry followed by the
// general or super-sampling path.
TEST(ResizeCenter, MatchesModel) {
  std::mt19937 rng(5);
  struct Case {
    int w, h;
    IppiRect roi;
    int dw, dh;
    double xf, yf, xc, yc;
  };
  const Case cases[] = {
      {10, 10, {0, 0, 10, 10}, 10, 10, 2.0, 2.0, 5, 5},       {10, 10, {0, 0, 10, 10}, 10, 10, 1.0, 1.0, 5, 5},
      {16, 12, {2, 1, 12, 10}, 20, 15, 1.3, 0.7, 7.25, 6.5},   {16, 12, {0, 0, 16, 12}, 9, 9, 0.5, 0.5, 8, 6},
      {16, 12, {0, 0, 16, 12}, 30, 30, 3.0, 2.5, 3.3, 9.9},    {20, 20, {5, 5, 20, 20}, 12, 12, 0.3, 0.3, 10, 10},
      {9, 9, {0, 0, 9, 9}, 40, 40, 0.75, 0.75, -20, 4},        {9, 9, {0, 0, 9, 9}, 8, 8, 1.0, 1.0, 100, 4},
  };
  for (const Case& cs : cases) {
    const Source src(Layout::C4_8u, cs.w, cs.h, rng);
    for (int m : kMethods) {
      Canvas c(Layout::C4_8u, cs.dw, cs.dh);
      const IppStatus st =
          ippiResizeCenter_8u_C4R(src.bytes.data(), IppiSize{cs.w, cs.h}, src.step, cs.roi, c.origin(), c.step,
                                  IppiSize{cs.dw, cs.dh}, cs.xf, cs.yf, cs.xc, cs.yc, m);
      const ref::Center g = ref::center(cs.w, cs.h, cs.roi.x, cs.roi.y, cs.roi.width, cs.roi.height, cs.dw, cs.dh,
                                        cs.xf, cs.yf, cs.xc, cs.yc);
      ASSERT_EQ(g.status, 0);
      ref::Result want;
      if (m == 8 && cs.xf <= 1 && cs.yf <= 1)
        want = ref::superSample(src.img, g.roiX, g.roiY, g.roiW, g.roiH, g.dw, g.dh, cs.xf, cs.yf);
      else
        want = ref::general(src.img, g.roiX, g.roiY, g.roiW, g.roiH, g.dw, g.dh, cs.xf, cs.yf, g.xShift, g.yShift,
                            m, resizeLanczosTable);
      want.dstX = g.dx;
      want.dstY = g.dy;
      EXPECT_TRUE(matches(want, st, c)) << "centre case " << cs.w << "x" << cs.h << " factors " << cs.xf << ","
                                        << cs.yf << " centre " << cs.xc << "," << cs.yc << " method " << m;
    }
  }
}

// Each source row is filtered horizontally at most once per call.
TEST(ResizeRowCache, NoSourceRowIsFilteredTwice) {
  std::mt19937 rng(3);
  const Source src(Layout::C1_8u, 40, 30, rng);
  for (int m : {2, 4, 16}) {
    for (double yf : {3.0, 1.0, 0.45, 0.1}) {
      Canvas c(Layout::C1_8u, 80, 200);
      resize_stats::EnableRowCounting(true);
      ASSERT_EQ(callEntry(src, IppiRect{0, 0, 40, 30}, c, 2.0, yf, m), 0);
      const auto rows = resize_stats::FilteredRows();
      resize_stats::EnableRowCounting(false);
      EXPECT_LE(rows, 30u) << "method " << m << " yFactor " << yf;
    }
  }
}

}  // namespace
