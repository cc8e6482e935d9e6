// Shared pieces of the video renderer's tests: the run time with the video
// renderer started, and pictures of the renderer's window.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/dshow/video/DShowVideo.h"
#include "platform/vcl/Controls.h"

namespace dshowtest {

inline void StartVideoRunTime() { rtl::InitializeUnit(dshow::DShowVideoUnit); }

// What the renderer's window shows now, 0xAARRGGBB top row first (after the
// main thread ran what was queued to it).
inline std::vector<Cardinal> Picture(IUnknown* renderer, Integer& W, Integer& H) {
  ProcessMessages();
  TWinControl* pane = dshow::VideoRendererPane(renderer);
  EXPECT_NE(pane, nullptr);
  if (!pane)
    return {};
  return pane->GrabPixels(W, H);
}

// The index of the first pixel that differs, -1 when none does.
inline long FirstDifference(const std::vector<Cardinal>& a, const std::vector<Cardinal>& b) {
  if (a.size() != b.size())
    return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return static_cast<long>(i);
  return -1;
}

}  // namespace dshowtest
