// Test harness: images in exact-size buffers (so AddressSanitizer sees any read
// outside them), destinations inside a canvas of canary bytes, and calls of the
// five entry points with the same arguments as the model in ResizeReference.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resize/ResizeEngine.h"
#include "resize/ResizeKernels.h"
#include "resize/tests/ResizeReference.h"

// Under AddressSanitizer or ThreadSanitizer every check costs several times
// its plain time. The long sweeps then check each geometry (layout, region,
// factors, destination size: where a read or write past a buffer would show)
// with one of their image contents in turn instead of with every one, and draw
// a quarter of their random rows; every kernel set still meets every layout,
// region, factor and row tail. The plain build runs every case.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RESIZE_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RESIZE_TESTS_SANITIZED 1
#endif
#endif
#ifndef RESIZE_TESTS_SANITIZED
#define RESIZE_TESTS_SANITIZED 0
#endif

namespace rt {

inline constexpr bool kSanitized = RESIZE_TESTS_SANITIZED != 0;

// Whether a sweep checks image content `content` (of `contents`) for its
// geometry number `geometry`: always in the plain build; under a sanitizer one
// content per geometry, in turn, so that each content still meets every layout.
inline bool checksContent(int geometry, int content, int contents) {
  return !kSanitized || geometry % contents == content;
}

// The number of random draws of a sweep: `plain` in the plain build, a quarter
// of them under a sanitizer.
inline int sweepDraws(int plain) { return kSanitized ? plain / 4 : plain; }

enum class Layout { C1_8u, C3_8u, C4_8u, C1_16u };

inline int channelsOf(Layout l) { return l == Layout::C3_8u ? 3 : l == Layout::C4_8u ? 4 : 1; }
inline int elemBytes(Layout l) { return l == Layout::C1_16u ? 2 : 1; }
inline const char* nameOf(Layout l) {
  switch (l) {
    case Layout::C1_8u: return "8u_C1";
    case Layout::C3_8u: return "8u_C3";
    case Layout::C4_8u: return "8u_C4";
    default: return "16u_C1";
  }
}

// A source image in a buffer of exactly the bytes that its rows span.
struct Source {
  Layout layout;
  ref::Image img;
  int step = 0;
  std::vector<std::uint8_t> bytes;

  Source(Layout l, int w, int h, std::mt19937& rng, int pad = 0, int mode = 0) : layout(l) {
    img.width = w;
    img.height = h;
    img.channels = channelsOf(l);
    img.bytesPerElement = elemBytes(l);
    const int pixBytes = img.channels * img.bytesPerElement;
    step = w * pixBytes + pad * img.bytesPerElement;
    bytes.assign(std::size_t(step) * (h - 1) + std::size_t(w) * pixBytes, 0);
    img.data.resize(std::size_t(w) * h * img.channels);
    const std::uint32_t maxv = img.bytesPerElement == 2 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < img.channels; ++c) {
          std::uint32_t v;
          if (mode == 0)
            v = rng() % (maxv + 1);
          else if (mode == 1)  // hard edges: extremes only
            v = (rng() & 1) ? maxv : 0;
          else  // smooth ramps
            v = (x * 37 + y * 11 + c * 50) % (maxv + 1);
          set(x, y, c, v);
        }
  }
  void set(int x, int y, int c, std::uint32_t v) {
    img.data[(std::size_t(y) * img.width + x) * img.channels + c] = v;
    std::uint8_t* p = bytes.data() + std::size_t(y) * step + (std::size_t(x) * img.channels + c) * img.bytesPerElement;
    if (img.bytesPerElement == 2) {
      const std::uint16_t s = static_cast<std::uint16_t>(v);
      std::memcpy(p, &s, 2);
    } else {
      *p = static_cast<std::uint8_t>(v);
    }
  }
};

constexpr std::uint8_t kCanary = 0xA5;

// A destination region of dstW x dstH pixels inside a canvas with a margin of
// canary bytes on every side and between rows.
struct Canvas {
  Layout layout;
  int dstW, dstH, margin, step;
  std::vector<std::uint8_t> bytes;
  Canvas(Layout l, int w, int h, int m = 3) : layout(l), dstW(w), dstH(h), margin(m) {
    const int pixBytes = channelsOf(l) * elemBytes(l);
    step = (w + 2 * m) * pixBytes + 5 * elemBytes(l);
    bytes.assign(std::size_t(step) * (h + 2 * m), kCanary);
  }
  std::uint8_t* origin() {
    return bytes.data() + std::size_t(step) * margin + std::size_t(margin) * channelsOf(layout) * elemBytes(layout);
  }
  // Element (x, y, c) relative to the region's origin.
  std::uint32_t at(int x, int y, int c) const {
    const std::uint8_t* p = bytes.data() + std::size_t(step) * (margin + y) +
                            (std::size_t(margin + x) * channelsOf(layout) + c) * elemBytes(layout);
    if (elemBytes(layout) == 2) {
      std::uint16_t s;
      std::memcpy(&s, p, 2);
      return s;
    }
    return *p;
  }
  // True when a byte outside [x0, x0 + w) x [y0, y0 + h) of the region was written.
  std::string outsideWrites(int x0, int y0, int w, int h) const {
    const int pixBytes = channelsOf(layout) * elemBytes(layout);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const long row = long(i / step) - margin;
      const long col = long(i % step) / pixBytes - margin;
      const bool inRow = long(i % step) < long(margin + dstW + margin) * pixBytes;
      const bool inside = inRow && row >= y0 && row < y0 + h && col >= x0 && col < x0 + w;
      if (!inside && bytes[i] != kCanary)
        return "byte written outside the region at canvas offset " + std::to_string(i) + " (row " +
               std::to_string(row) + ", column " + std::to_string(col) + ")";
    }
    return {};
  }
};

inline IppStatus callEntry(const Source& s, IppiRect roi, Canvas& dst, double xf, double yf, int interp) {
  const IppiSize ss{s.img.width, s.img.height};
  const IppiSize ds{dst.dstW, dst.dstH};
  switch (s.layout) {
    case Layout::C1_8u:
      return ippiResize_8u_C1R(s.bytes.data(), ss, s.step, roi, dst.origin(), dst.step, ds, xf, yf, interp);
    case Layout::C3_8u:
      return ippiResize_8u_C3R(s.bytes.data(), ss, s.step, roi, dst.origin(), dst.step, ds, xf, yf, interp);
    case Layout::C4_8u:
      return ippiResize_8u_C4R(s.bytes.data(), ss, s.step, roi, dst.origin(), dst.step, ds, xf, yf, interp);
    default:
      return ippiResize_16u_C1R(reinterpret_cast<const Ipp16u*>(s.bytes.data()), ss, s.step, roi,
                                reinterpret_cast<Ipp16u*>(dst.origin()), dst.step, ds, xf, yf, interp);
  }
}

// The model's answer for a plain entry point.
inline ref::Result model(const Source& s, IppiRect roi, int dstW, int dstH, double xf, double yf, int interp) {
  if (interp == 8 && xf <= 1.0 && yf <= 1.0)
    return ref::superSample(s.img, roi.x, roi.y, roi.width, roi.height, dstW, dstH, xf, yf);
  return ref::general(s.img, roi.x, roi.y, roi.width, roi.height, dstW, dstH, xf, yf, 0.0, 0.0, interp,
                      resizeLanczosTable);
}

// Compares the canvas with the model: status, the written area and the canaries.
inline ::testing::AssertionResult matches(const ref::Result& want, IppStatus got, const Canvas& c) {
  if (got != want.status)
    return ::testing::AssertionFailure() << "status " << got << ", expected " << want.status;
  if (got != 0) {
    const std::string o = c.outsideWrites(0, 0, 0, 0);
    if (!o.empty())
      return ::testing::AssertionFailure() << "status " << got << " but " << o;
    return ::testing::AssertionSuccess();
  }
  const int n = channelsOf(c.layout);
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int ch = 0; ch < n; ++ch) {
        const std::uint32_t w = want.pixels[(std::size_t(y) * want.width + x) * n + ch];
        const std::uint32_t g = c.at(want.dstX + x, want.dstY + y, ch);
        if (w != g)
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << ch << ": " << g
                                               << ", expected " << w << " (written area " << want.width << "x"
                                               << want.height << ")";
      }
  const std::string o = c.outsideWrites(want.dstX, want.dstY, want.width, want.height);
  if (!o.empty())
    return ::testing::AssertionFailure() << o;
  return ::testing::AssertionSuccess();
}

}  // namespace rt
