// Cross-checks against OpenCV's resize where the two define the same mapping:
// nearest neighbour at cell centres (INTER_NEAREST_EXACT) for whole up-scaling
// ratios and odd down-scaling ratios (even ones put the centre on a pixel border,
// which the two break differently), cell means (INTER_AREA) for whole
// down-scaling ratios, and the identity.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "resize/tests/ResizeHarness.h"

using namespace rt;

namespace {

int cvType(Layout l) {
  switch (l) {
    case Layout::C1_8u: return CV_8UC1;
    case Layout::C3_8u: return CV_8UC3;
    case Layout::C4_8u: return CV_8UC4;
    default: return CV_16UC1;
  }
}

// Runs both on the whole image and returns the largest difference (-1 on a size
// or status mismatch).
int compare(const Source& src, double f, int ours, int theirs) {
  const int w = src.img.width, h = src.img.height;
  const int dw = int(std::lround(w * f)), dh = int(std::lround(h * f));
  Canvas c(src.layout, dw, dh);
  if (callEntry(src, {0, 0, w, h}, c, f, f, ours) != 0)
    return -1;
  const cv::Mat in(h, w, cvType(src.layout), const_cast<std::uint8_t*>(src.bytes.data()), std::size_t(src.step));
  cv::Mat out;
  cv::resize(in, out, cv::Size(dw, dh), 0, 0, theirs);
  int worst = 0;
  const int n = channelsOf(src.layout);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int ch = 0; ch < n; ++ch) {
        const int theirsV = src.layout == Layout::C1_16u ? out.at<std::uint16_t>(y, x)
                                                         : out.ptr<std::uint8_t>(y)[x * n + ch];
        worst = std::max(worst, std::abs(int(c.at(x, y, ch)) - theirsV));
      }
  return worst;
}

const Layout kOpenCvLayouts[] = {Layout::C1_8u, Layout::C3_8u, Layout::C4_8u, Layout::C1_16u};

TEST(ResizeOpenCv, NearestAtCellCentresIsIdentical) {
  std::mt19937 rng(21);
  for (Layout l : kOpenCvLayouts) {
    const Source src(l, 96, 72, rng, 3);
    for (double f : {2.0, 4.0, 3.0, 1.0 / 3, 1.0})
      EXPECT_EQ(compare(src, f, 1, cv::INTER_NEAREST_EXACT), 0) << nameOf(l) << " factor " << f;
  }
}

TEST(ResizeOpenCv, CellMeansAgree) {
  std::mt19937 rng(22);
  for (Layout l : kOpenCvLayouts) {
    const Source src(l, 96, 72, rng, 1);
    // Halving: both round the mean of four half up.
    EXPECT_EQ(compare(src, 0.5, 8, cv::INTER_AREA), 0) << nameOf(l);
    // Larger cells: OpenCV rounds exact halves to even.
    EXPECT_LE(compare(src, 0.25, 8, cv::INTER_AREA), 1) << nameOf(l);
    EXPECT_LE(compare(src, 1.0 / 3, 8, cv::INTER_AREA), 1) << nameOf(l);
  }
}

TEST(ResizeOpenCv, EveryMethodKeepsTheImageAtFactorOne) {
  std::mt19937 rng(23);
  for (Layout l : kOpenCvLayouts) {
    const Source src(l, 40, 30, rng);
    const std::pair<int, int> methods[] = {{1, cv::INTER_NEAREST_EXACT}, {2, cv::INTER_LINEAR}, {4, cv::INTER_CUBIC},
                                           {8, cv::INTER_AREA},          {16, cv::INTER_LANCZOS4}};
    for (auto [ours, theirs] : methods)
      EXPECT_EQ(compare(src, 1.0, ours, theirs), 0) << nameOf(l) << " method " << ours;
  }
}

}  // namespace
