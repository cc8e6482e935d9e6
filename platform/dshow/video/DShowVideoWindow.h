// The video renderer's window, shared between the renderer (streaming and
// caller threads) and the main thread that shows it.
//
// VideoShared is held by the renderer and by every call queued to the main
// thread, so a queued call never outlives what it uses. Its frame and window
// state are guarded by `lock`; pane and form belong to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "directshow/GZDirectShow.h"

class TCustomForm;
class TWinControl;

namespace dshow {

// What IVideoWindow sets; applied to the widgets on the main thread.
struct VideoWindowState {
  String caption = "ActiveMovie Window";
  long style = 0x06CF0000;  // WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
  long styleEx = 0;
  bool autoShow = true;
  bool visible = false;
  long windowState = 1;  // SW_SHOWNORMAL
  OAHWND owner = 0;
  OAHWND drain = 0;
  long left = 0, top = 0, width = 0, height = 0;
  long borderColor = 0;
  bool cursorHidden = false;
  bool connected = false;  // a window exists only while the pin is connected
};

class TVideoPane;

struct VideoShared {
  std::mutex lock;
  // with lock: the frame shown, 0xFFRRGGBB top row first
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  bool repaintQueued = false;
  bool applyQueued = false;
  bool ended = false;  // the renderer ended: no window is made any more
  VideoWindowState state;
  std::atomic<std::uint64_t> frames{0};
  // main thread only
  TVideoPane* pane = nullptr;
  TCustomForm* form = nullptr;
};

// Each may be called on any thread; the widgets change on the main thread
// (at once when called there).
void VideoWindowApply(const std::shared_ptr<VideoShared>& shared);
void VideoWindowRepaint(const std::shared_ptr<VideoShared>& shared);
// The renderer ends: the window goes.
void VideoWindowEnd(const std::shared_ptr<VideoShared>& shared);
// Main thread: the pane, nullptr when there is none.
TWinControl* VideoWindowPane(VideoShared& shared);

}  // namespace dshow
