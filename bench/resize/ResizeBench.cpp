// The resize engine beside OpenCV's cv::resize on one thread: 1920x1080 to
// 1280x720 ("down") and back ("up"), every method, 8u C1/C3/C4 and 16u C1.
// Cases are named resize_<method>_<type>_<dir>; the same cases with our kernel
// set held to AVX2 are resize_avx2_<method>_<type>_<dir>.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "resize/ResizeEngine.h"
#include "resize/ResizeTesting.h"

namespace {

struct Type {
  const char* name;
  int cvType;
  int channels;
  int bytes;
};
const Type kTypes[] = {{"8u_C1", CV_8UC1, 1, 1}, {"8u_C3", CV_8UC3, 3, 1}, {"8u_C4", CV_8UC4, 4, 1},
                       {"16u_C1", CV_16UC1, 1, 2}};

struct Method {
  const char* name;
  int ours;
  int peer;
};
const Method kMethods[] = {{"nearest", 1, cv::INTER_NEAREST_EXACT},
                           {"linear", 2, cv::INTER_LINEAR},
                           {"cubic", 4, cv::INTER_CUBIC},
                           {"super", 8, cv::INTER_AREA},
                           {"lanczos", 16, cv::INTER_LANCZOS4}};

cv::Mat makeImage(const Type& t, int w, int h) {
  cv::Mat m(h, w, t.cvType);
  std::mt19937 rng(7);
  // Smooth content with some noise, like a photograph.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * t.channels; ++x) {
      const int v = (x * 3 + y * 2) % 256 + int(rng() % 16);
      if (t.bytes == 2)
        m.ptr<std::uint16_t>(y)[x] = std::uint16_t(v * 257);
      else
        m.ptr<std::uint8_t>(y)[x] = std::uint8_t(std::min(v, 255));
    }
  }
  return m;
}

IppStatus ours(const Type& t, const cv::Mat& src, cv::Mat& dst, double f, int method) {
  const IppiSize ss{src.cols, src.rows};
  const IppiRect roi{0, 0, src.cols, src.rows};
  const IppiSize ds{dst.cols, dst.rows};
  const int sstep = int(src.step), dstep = int(dst.step);
  switch (t.channels * 10 + t.bytes) {
    case 11: return ippiResize_8u_C1R(src.ptr<Ipp8u>(), ss, sstep, roi, dst.ptr<Ipp8u>(), dstep, ds, f, f, method);
    case 31: return ippiResize_8u_C3R(src.ptr<Ipp8u>(), ss, sstep, roi, dst.ptr<Ipp8u>(), dstep, ds, f, f, method);
    case 41: return ippiResize_8u_C4R(src.ptr<Ipp8u>(), ss, sstep, roi, dst.ptr<Ipp8u>(), dstep, ds, f, f, method);
    default:
      return ippiResize_16u_C1R(src.ptr<Ipp16u>(), ss, sstep, roi, dst.ptr<Ipp16u>(), dstep, ds, f, f, method);
  }
}

void registerAll() {
  cv::setNumThreads(1);
  struct Dir {
    const char* name;
    int sw, sh, dw, dh;
    double f;
  };
  const Dir dirs[] = {{"down", 1920, 1080, 1280, 720, 2.0 / 3.0}, {"up", 1280, 720, 1920, 1080, 1.5}};
  using resize_testing::KernelLevel;
  for (const KernelLevel level : {KernelLevel::Best, KernelLevel::Avx2}) {
    if (level == KernelLevel::Avx2 && !resize_testing::KernelLevelAvailable(KernelLevel::Avx2))
      break;
    const std::string prefix = level == KernelLevel::Avx2 ? "resize_avx2_" : "resize_";
    for (const Method& m : kMethods) {
      for (const Type& t : kTypes) {
        for (const Dir& d : dirs) {
          if (m.ours == 8 && d.f > 1.0)
            continue;  // super-sampling only reduces
          fvbench::Compare(prefix + m.name + "_" + t.name + "_" + d.name, [=] {
            // Cases run one at a time, so each sets the level its group holds.
            resize_testing::LimitKernels(level);
            cv::setNumThreads(1);
            auto src = std::make_shared<const cv::Mat>(makeImage(t, d.sw, d.sh));
            auto dst = std::make_shared<cv::Mat>(d.dh, d.dw, t.cvType);
            auto peer = std::make_shared<cv::Mat>(d.dh, d.dw, t.cvType);
            if (ours(t, *src, *dst, d.f, m.ours) != 0)
              throw std::runtime_error("resize failed");
            return fvbench::Sides{[=] { ours(t, *src, *dst, d.f, m.ours); },
                                  [=] { cv::resize(*src, *peer, cv::Size(d.dw, d.dh), 0, 0, m.peer); }};
          });
        }
      }
    }
  }
}

// The nearest-neighbour lines against the machine's copy bandwidth in the
// same run: resize_nearest_<type>_<dir>_vs_copy times our resize beside a
// memcpy of as many bytes as the destination holds (a fresh source of that
// size, the destination the same), so a ratio near 1 says the resize runs at
// the speed of copying its output.
void registerCopyLines() {
  struct Line {
    const char* name;
    Type type;
    int sw, sh, dw, dh;
    double f;
  };
  const Line lines[] = {{"resize_nearest_8u_C4_down_vs_copy", kTypes[2], 1920, 1080, 1280, 720, 2.0 / 3.0},
                        {"resize_nearest_8u_C4_up_vs_copy", kTypes[2], 1280, 720, 1920, 1080, 1.5},
                        {"resize_nearest_8u_C1_down_vs_copy", kTypes[0], 1920, 1080, 1280, 720, 2.0 / 3.0}};
  for (const Line& l : lines) {
    fvbench::Compare(l.name, [=] {
      resize_testing::LimitKernels(resize_testing::KernelLevel::Best);
      auto src = std::make_shared<const cv::Mat>(makeImage(l.type, l.sw, l.sh));
      auto dst = std::make_shared<cv::Mat>(l.dh, l.dw, l.type.cvType);
      auto from = std::make_shared<cv::Mat>(makeImage(l.type, l.dw, l.dh));
      if (ours(l.type, *src, *dst, l.f, 1) != 0 || !dst->isContinuous() || !from->isContinuous())
        throw std::runtime_error("resize failed");
      const std::size_t bytes = dst->total() * dst->elemSize();
      return fvbench::Sides{[=] { ours(l.type, *src, *dst, l.f, 1); },
                            [=] { std::memcpy(dst->data, from->data, bytes); }};
    });
  }
}

const int registered = (registerAll(), registerCopyLines(), 0);

}  // namespace
