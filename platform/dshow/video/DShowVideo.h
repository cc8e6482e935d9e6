// The video renderer of the run time (CLSID_VideoRenderer, merit 0x800000):
// one input pin taking uncompressed RGB32 or RGB24 video (VIDEOINFOHEADER,
// bottom-up for a positive biHeight, top-down for a negative one), shown in a
// window of the class library (platform/vcl) that IVideoWindow places: its
// own top-level window, or a child of the owner window it is given.
//
// A library of its own (dshow_video) because it needs Qt; DShowVideoUnit
// registers the class with platform/com, and the run time's graph then
// renders video pins through it (the graph answers IVideoWindow while it
// holds one).
//
// Threads: frames arrive on the upstream streaming thread and are copied into
// a frame store; every widget call runs on the main thread (calls from other
// threads are queued to it, rtl::Queue). IVideoWindow may be called from any
// thread: its setters store the window's state and have it applied on the
// main thread, its getters read the stored state.
#pragma once

#include "directshow/GZDirectShow.h"
#include "rtl/UnitInit.h"

class TWinControl;

namespace dshow {

extern const rtl::Unit DShowVideoUnit;

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** obj);

// The control that shows a video renderer's frames, for hosts and tests that
// take pictures of it. Main thread only; nullptr for an object that is not a
// video renderer or whose window was not made yet. Valid until the renderer
// ends or disconnects.
TWinControl* VideoRendererPane(IUnknown* renderer);

// Frames a video renderer has shown since it was made (any thread).
std::uint64_t VideoRendererFrames(IUnknown* renderer);

}  // namespace dshow
