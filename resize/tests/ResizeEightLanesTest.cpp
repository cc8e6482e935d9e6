// The eight-lane cubic paths (and the 16-bit Lanczos ones) in every kernel set:
// the horizontal 16-bit cubic pass of single rows against the extended-precision
// Newton form, value by value, and whole resizes of every layout against the
// per-pixel model, over row tails, region edges, windows of taps and gathered
// taps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "resize/ResizeKernelTable.h"
#include "resize/ResizeTesting.h"
#include "resize/tests/ResizeHarness.h"

using namespace rt;
using resize_testing::KernelLevel;

namespace {

class EightLanes : public ::testing::TestWithParam<KernelLevel> {
protected:
  void SetUp() override { resize_testing::LimitKernels(GetParam()); }
  void TearDown() override { resize_testing::LimitKernels(KernelLevel::Best); }
};

// A row of samples drawn in one of several ways: uniform, the two extremes,
// dark (values that give sums near zero), a bright plateau with a little noise,
// and smooth ramps.
std::vector<std::uint16_t> makeRow(std::mt19937& rng, int len, int mode) {
  std::vector<std::uint16_t> row(static_cast<std::size_t>(len));
  for (int x = 0; x < len; ++x) {
    std::uint32_t v;
    switch (mode) {
      case 0: v = rng() & 0xFFFF; break;
      case 1: v = (rng() & 1) ? 65535 : 0; break;
      case 2: v = rng() % 200; break;
      case 3: v = 65535 - rng() % 8; break;
      default: v = static_cast<std::uint32_t>(x * 977 + 13) % 65536; break;
    }
    row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(v);
  }
  return row;
}

// The value of one column as the model computes it.
float modelColumn(const std::uint16_t* p, float tf) {
  const ref::ld t = tf;
  const ref::ld d = t + 1, e = t * (t + 1) / 2, f = (t - 1) * e / 3;
  return float(ref::newton(p[-1], p[0], p[1], p[2], d, e, f));
}

// Fractions as the driver produces them, and the ones its edge moves give:
// ordinary ones, 0, 2, negative ones (left edge), tiny ones and multiples of
// 1/16, which make exact single-precision ties common.
float drawFraction(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  switch (rng() % 8) {
    case 0: return 0.0f;
    case 1: return 2.0f;
    case 2: return -u(rng);
    case 3: return 1.0f + u(rng);
    case 4: return (rng() & 1 ? 1e-9f : -3e-8f) * u(rng);
    case 5: return float(rng() % 33) / 16.0f;
    default: return u(rng);
  }
}

// The driver's Newton coefficients of column i (fraction t): four tables of W.
void driverCoef(std::vector<double>& coef, int W, int i, float tf) {
  const long double t = tf;
  const long double e = t * (t + 1.0L) / 2.0L;
  coef[std::size_t(i)] = double(t + 1.0L);
  coef[std::size_t(W + i)] = double(e);
  coef[std::size_t(2 * W + i)] = double((t - 1.0L) * e / 3.0L);
  coef[std::size_t(3 * W + i)] = double(t);
}

// Horizontal pass of single rows: every value equals the model's bit for bit,
// with and without the per-call tables, for every width's tail, for windows of
// adjacent taps (enlarging and reducing steps) and gathered taps (steep
// reductions, unordered columns).
TEST_P(EightLanes, RowsMatchTheNewtonFormValueByValue) {
  std::mt19937 rng(4321);
  const ResizeKernelSet<Ipp16u>& ks = resize_detail::Kernels().w1;
  long checked = 0;
  const int draws = sweepDraws(4000);
  for (int iter = 0; iter < draws; ++iter) {
    const int W = 1 + int(rng() % 200);
    const int geometry = int(rng() % 5);
    const double step = geometry == 0 ? 2.0 / 3.0 : geometry == 1 ? 1.5 : geometry == 2 ? 5.5 : 0.2 + (rng() % 100) / 25.0;
    const int len = int(std::ceil(step * W)) + 8;
    const std::vector<std::uint16_t> row = makeRow(rng, len, int(rng() % 5));
    std::vector<std::ptrdiff_t> cols(static_cast<std::size_t>(W));
    std::vector<float> tf(static_cast<std::size_t>(W));
    for (int i = 0; i < W; ++i) {
      std::ptrdiff_t j = 1 + std::ptrdiff_t(step * i);
      if (geometry == 4)
        j = 1 + std::ptrdiff_t(rng() % std::uint32_t(len - 3));  // any order
      cols[std::size_t(i)] = std::min<std::ptrdiff_t>(j, len - 3);
      tf[std::size_t(i)] = drawFraction(rng);
    }
    // The driver's tables.
    std::vector<double> coef(4 * std::size_t(W)), w(4 * std::size_t(W));
    for (int i = 0; i < W; ++i) {
      driverCoef(coef, W, i, tf[std::size_t(i)]);
      resizeCubicWeights(tf[std::size_t(i)], W, w.data() + i);
    }
    std::vector<ResizeLaneBlock> blocks(std::size_t(W / 8 + 1));
    resizeCubicPlan16(cols.data(), coef.data(), W, w.data(), blocks.data());
    const ResizeLanePlan plan{w.data(), blocks.data(), nullptr};
    for (const ResizeLanePlan* pl : {&plan, static_cast<const ResizeLanePlan*>(nullptr)}) {
      std::vector<float> out(std::size_t(W) + 4, -1.0f);
      ks.cubicRow(row.data(), out.data(), W, cols.data(), coef.data(), 1, pl);
      for (int i = 0; i < W; ++i) {
        const float want = modelColumn(row.data() + cols[std::size_t(i)], tf[std::size_t(i)]);
        const float got = out[std::size_t(i)];
        ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0)
            << "column " << i << " of " << W << ": " << got << ", expected " << want << " (fraction "
            << tf[std::size_t(i)] << ", column " << cols[std::size_t(i)] << ", step " << step << ", tables "
            << (pl != nullptr) << ")";
        ++checked;
      }
      for (int i = W; i < W + 4; ++i)
        ASSERT_EQ(out[std::size_t(i)], -1.0f) << "written past the row at " << i;
    }
  }
  EXPECT_GT(checked, 50L * draws);
}

// Exact single-precision ties that a double-precision sum misses: on a ramp of
// slope b = 2^(m - 9) x odd, the cubic at t = odd / 2^m is a + (t + 1) b, an odd
// multiple of 2^-9 between 2^15 and 2^16, i.e. the midpoint between two floats,
// which the Newton form reaches exactly while rounded weights land beside it.
// The model rounds it to even; so must every kernel.
TEST_P(EightLanes, ExactTiesOnRampsRoundToEven) {
  std::mt19937 rng(99);
  const ResizeKernelSet<Ipp16u>& ks = resize_detail::Kernels().w1;
  int ties = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const int m = 18 + int(rng() % 5);
    const int odd = (rng() & 1 ? 1 : -1) * int(1 + 2 * (rng() % 2));
    const std::int32_t slope = (std::int32_t(1) << (m - 9)) * odd;
    const int len = 6;
    const std::int32_t a = 32768 + std::int32_t(rng() % 8192) + (slope < 0 ? -5 * slope : 0);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(len));
    for (int x = 0; x < len; ++x)
      row[std::size_t(x)] = static_cast<std::uint16_t>(a + slope * x);
    const int W = 8 + int(rng() % 17);
    std::vector<std::ptrdiff_t> cols(std::size_t(W), 1);
    std::vector<float> tf(static_cast<std::size_t>(W));
    std::vector<double> coef(4 * std::size_t(W)), w(4 * std::size_t(W));
    for (int i = 0; i < W; ++i) {
      cols[std::size_t(i)] = 1 + (i % 3);
      tf[std::size_t(i)] = float(std::ldexp(double(1 + 2 * (rng() % (1u << (m - 1)))), -m));
      driverCoef(coef, W, i, tf[std::size_t(i)]);
      resizeCubicWeights(tf[std::size_t(i)], W, w.data() + i);
    }
    std::vector<ResizeLaneBlock> blocks(std::size_t(W / 8 + 1));
    resizeCubicPlan16(cols.data(), coef.data(), W, w.data(), blocks.data());
    const ResizeLanePlan plan{w.data(), blocks.data(), nullptr};
    std::vector<float> out(static_cast<std::size_t>(W));
    ks.cubicRow(row.data(), out.data(), W, cols.data(), coef.data(), 1, &plan);
    for (int i = 0; i < W; ++i) {
      const float want = modelColumn(row.data() + cols[std::size_t(i)], tf[std::size_t(i)]);
      const long double exact = (long double)row[std::size_t(cols[std::size_t(i)] - 1)] +
                                ((long double)tf[std::size_t(i)] + 1.0L) * slope;
      ties += (long double)want != exact;
      ASSERT_EQ(out[std::size_t(i)], want) << "column " << i << " fraction 2^-" << m << " x "
                                           << std::ldexp(double(tf[std::size_t(i)]), m) << " slope " << slope;
    }
  }
  EXPECT_GT(ties, 1000);  // the values really are ties (none is a float)
}

// 8-bit rows of one, three and four channels through the tap weights (by
// column, or by value for three channels): each value equals the model's bit
// for bit, with and without the table, for every width's tail and the
// fractions of drawFraction (those outside the bounds of the weighted sum go
// the exact way), on noisy rows, dark rows (sums near zero) and ramps whose
// cubics lie exactly on single-precision ties (slope 2^(m - 17) x odd at
// t = odd / 2^m: odd multiples of 2^-17 between 128 and 256).
TEST_P(EightLanes, EightBitRowsThroughTapWeightsMatchTheNewtonForm) {
  std::mt19937 rng(2024);
  long checked = 0;
  int ties = 0;
  const int draws = sweepDraws(3000);
  for (int iter = 0; iter < draws; ++iter) {
    const int n = iter % 4 == 3 ? 1 : 3 + iter % 4 % 2;  // 3, 4, 3, 1
    const ResizeKernelSet<Ipp8u>& ks =
        n == 1 ? resize_detail::Kernels().c1 : n == 3 ? resize_detail::Kernels().c3 : resize_detail::Kernels().c4;
    const int W = 1 + int(rng() % 90);
    const int kind = int(rng() % 3);
    const int m = 17 + int(rng() % 3);
    const int slope = (1 << (m - 17)) * (rng() & 1 ? 1 : 3);
    const double step = kind == 2 ? 0.0 : rng() & 1 ? 2.0 / 3.0 : 1.5;
    const int len = int(std::ceil(step * W)) + 8;
    std::vector<Ipp8u> row(std::size_t(n) * std::size_t(len));
    for (int x = 0; x < len; ++x)
      for (int c = 0; c < n; ++c) {
        const std::uint32_t v = kind == 0   ? rng() & 0xFF
                                : kind == 1 ? rng() % 6
                                            : 130 + c + slope * (x % 4);
        row[std::size_t(n * x + c)] = static_cast<Ipp8u>(v);
      }
    std::vector<std::ptrdiff_t> cols(static_cast<std::size_t>(W));
    std::vector<float> tf(static_cast<std::size_t>(W));
    std::vector<double> coef(4 * std::size_t(W));
    for (int i = 0; i < W; ++i) {
      cols[std::size_t(i)] = n * (kind == 2 ? 1 : 1 + std::ptrdiff_t(step * i));
      tf[std::size_t(i)] = kind == 2 ? float(std::ldexp(double(1 + 2 * (rng() % (1u << (m - 1)))), -m))
                                     : drawFraction(rng);
      driverCoef(coef, W, i, tf[std::size_t(i)]);
    }
    const int byValue = n == 3 ? 3 : 1;
    std::vector<double> w(4 * std::size_t(byValue) * std::size_t(W));
    resizeCubicWeights8(coef.data(), W, byValue, w.data());
    const ResizeLanePlan plan{w.data(), nullptr, nullptr};
    for (const ResizeLanePlan* pl : {&plan, static_cast<const ResizeLanePlan*>(nullptr)}) {
      std::vector<float> out(std::size_t(n) * std::size_t(W) + 4, -1.0f);
      ks.cubicRow(row.data(), out.data(), W, cols.data(), coef.data(), n, pl);
      for (int i = 0; i < W; ++i)
        for (int c = 0; c < n; ++c) {
          const Ipp8u* p = row.data() + cols[std::size_t(i)] + c;
          const ref::ld t = tf[std::size_t(i)];
          const ref::ld d = t + 1, e = t * (t + 1) / 2, f = (t - 1) * e / 3;
          const ref::ld exact = ref::newton(p[-n], p[0], p[n], p[2 * n], d, e, f);
          const float want = float(exact);
          const float got = out[std::size_t(n * i + c)];
          ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0)
              << n << " channels, value " << n * i + c << " of " << n * W << ": " << got << ", expected " << want
              << " (fraction " << tf[std::size_t(i)] << ", kind " << kind << ", table " << (pl != nullptr) << ")";
          ties += kind == 2 && (long double)want != exact;
          ++checked;
        }
      for (std::size_t i = std::size_t(n) * std::size_t(W) + 1; i < out.size(); ++i)
        ASSERT_EQ(out[i], -1.0f) << "written past the row at " << i;
    }
  }
  EXPECT_GT(checked, 200000L * draws / 3000);
  EXPECT_GT(ties, draws / 3);
}

// Whole cubic resizes (and 16-bit Lanczos ones) against the model, for every
// layout: destination widths with every remainder of eight, regions at the left
// and right edges of the image and inside it, factors that enlarge and reduce
// (with taps in windows, gathered, or too far apart for the per-call tables),
// and dark, extreme, noisy and smooth images.
TEST_P(EightLanes, ResizesMatchTheModel) {
  std::mt19937 rng(77);
  const double factors[][2] = {{1.5, 1.5}, {2.0 / 3.0, 2.0 / 3.0}, {0.2, 0.9}, {3.3, 0.5}, {1.0, 1.7}, {0.13, 1.0}};
  for (Layout l : {Layout::C1_16u, Layout::C1_8u, Layout::C3_8u, Layout::C4_8u}) {
    const int n = channelsOf(l);
    const std::uint32_t maxv = elemBytes(l) == 2 ? 65535 : 255;
    for (int mode = 0; mode < 5; ++mode) {
      const int w = 93, h = 11;
      const std::vector<std::uint16_t> row = makeRow(rng, w * h * n, mode);
      Source src(l, w, h, rng, int(rng() % 3));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < n; ++c) {
            const std::uint32_t v = row[std::size_t((y * w + x) * n + c)];
            src.set(x, y, c, maxv == 65535 ? v : mode == 2 ? v % 8 : v >> 8);
          }
      const IppiRect rois[] = {{0, 0, w, h}, {0, 2, 37, 8}, {w - 29, 0, 29, h}, {11, 3, 53, 6}, {w - 5, 1, 5, 9}};
      int geometry = 0;
      for (const IppiRect& roi : rois) {
        for (const auto& f : factors) {
          if (!checksContent(geometry++, mode, 5))
            continue;
          // The widest destination the factor allows, then narrower ones down
          // to seven columns less (every remainder of eight) for the whole
          // image, two of them for the regions.
          for (int extra = 0; extra < 8; extra += roi.width == w ? 1 : 5) {
            const int full = int(f[0] * roi.width + 1e-7);
            const int dw = std::max(1, full - extra), dh = std::max(1, int(f[1] * roi.height + 1e-7));
            for (int method : {4, 16}) {
              if (method == 16 && l != Layout::C1_16u)
                continue;
              Canvas c(l, dw, dh);
              const IppStatus st = callEntry(src, roi, c, f[0], f[1], method);
              const ref::Result want = model(src, roi, dw, dh, f[0], f[1], method);
              ASSERT_TRUE(matches(want, st, c))
                  << nameOf(l) << " method " << method << " mode " << mode << " roi (" << roi.x << "," << roi.y << ","
                  << roi.width << "," << roi.height << ") dst " << dw << "x" << dh << " factors " << f[0] << ","
                  << f[1];
            }
          }
        }
      }
    }
  }
}

// Fractional super-sampling (one-channel cells of up to four columns read
// eight at a time, pixels of three and four channels two at a time) against the
// model: every remainder of eight, regions at the edges, cells that reach past
// the region, and whole ratios for comparison.
TEST_P(EightLanes, SuperSamplingMatchesTheModel) {
  std::mt19937 rng(31);
  const double factors[][2] = {{2.0 / 3.0, 2.0 / 3.0}, {0.6, 0.7}, {0.62, 0.9}, {0.45, 0.7}, {0.9, 0.9},
                               {0.3, 0.5},            {0.5, 0.5}, {0.13, 1.0}};
  for (Layout l : {Layout::C1_8u, Layout::C1_16u, Layout::C3_8u, Layout::C4_8u}) {
    for (int mode = 0; mode < 3; ++mode) {
      const int w = 101, h = 13;
      Source src(l, w, h, rng, int(rng() % 3), mode);
      const IppiRect rois[] = {{0, 0, w, h}, {0, 2, 40, 9}, {w - 33, 1, 40, 12}, {7, 3, 61, 7}};
      int geometry = 0;
      for (const IppiRect& roi : rois) {
        for (const auto& f : factors) {
          if (!checksContent(geometry++, mode, 3))
            continue;
          const int full = int(f[0] * std::min(roi.width, w - roi.x) + 1e-7) + 1;
          for (int extra = 0; extra < 8; ++extra) {
            const int dw = std::max(1, full - extra), dh = int(f[1] * roi.height + 1e-7) + 1;
            Canvas c(l, dw, dh);
            const IppStatus st = callEntry(src, roi, c, f[0], f[1], 8);
            ASSERT_TRUE(matches(model(src, roi, dw, dh, f[0], f[1], 8), st, c))
                << nameOf(l) << " mode " << mode << " roi (" << roi.x << "," << roi.y << "," << roi.width << ","
                << roi.height << ") dst " << dw << "x" << dh << " factors " << f[0] << "," << f[1];
          }
        }
      }
    }
  }
}

// A wide image whose horizontal and vertical steps are multiples of 1/16: many
// cubic values of both passes lie exactly on rounding ties.
TEST_P(EightLanes, DyadicStepsMatchTheModel) {
  std::mt19937 rng(5);
  for (int mode : {0, 3, 4}) {
    const int w = 65, h = 6;
    const std::vector<std::uint16_t> row = makeRow(rng, w * h, mode);
    Source src(Layout::C1_16u, w, h, rng);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src.set(x, y, 0, row[std::size_t(y * w + x)]);
    // (roi - 1) / (factor x roi - 1) = 1/16: 16 destination lines per source line.
    const double fx = (16.0 * (w - 1) + 1) / w, fy = (16.0 * (h - 1) + 1) / h;
    const int dw = int(fx * w + 1e-7), dh = int(fy * h + 1e-7);
    for (int method : {4, 16}) {
      Canvas c(Layout::C1_16u, dw, dh);
      const IppStatus st = callEntry(src, IppiRect{0, 0, w, h}, c, fx, fy, method);
      ASSERT_TRUE(matches(model(src, IppiRect{0, 0, w, h}, dw, dh, fx, fy, method), st, c))
          << "method " << method << " mode " << mode;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resize, EightLanes, ::testing::Values(KernelLevel::Best, KernelLevel::Avx2, KernelLevel::Base),
                         [](const auto& info) {
                           switch (info.param) {
                             case KernelLevel::Base: return std::string("Portable");
                             case KernelLevel::Avx2: return std::string("Avx2");
                             default: return std::string("Best");
                           }
                         });

// The sets that the processor runs are the ones the engine reports.
TEST(EightLanesSets, AvailabilityIsConsistent) {
  EXPECT_TRUE(resize_testing::KernelLevelAvailable(KernelLevel::Base));
  if (resize_testing::KernelLevelAvailable(KernelLevel::Best)) {
    EXPECT_TRUE(resize_testing::KernelLevelAvailable(KernelLevel::Avx2));
  }
}

}  // namespace
