// The video renderer on directshow/'s video renderer base: checks and keeps
// the input's RGB format, copies each frame into the window's frame store
// (upright, 32-bit) and answers IVideoWindow over the window's stored state.
#include <cstring>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/dshow/video/DShowVideo.h"
#include "platform/dshow/video/DShowVideoWindow.h"

namespace dshow {
namespace {

// Limit for both sides. The largest frame is 16384 x 16384 x 4 bytes = 1 GiB, so the size products
// below stay far inside a 64-bit size_t.
constexpr std::int32_t MaxSide = 16384;

// The layout of an accepted input format.
struct RgbFormat {
  int width = 0, height = 0;  // height > 0
  int bytesPerPixel = 0;      // 3 or 4
  bool bottomUp = true;
  std::size_t stride = 0;     // rows padded to 4 bytes
};

// Whether mt is uncompressed RGB24 or RGB32 video with a VIDEOINFOHEADER the
// renderer can show; its layout in f.
bool ParseRgbType(const AM_MEDIA_TYPE& mt, RgbFormat& f) {
  // The size test comes before the header is read, so a short format block is refused instead of
  // being read past its end.
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
      mt.cbFormat < sizeof(VIDEOINFOHEADER))
    return false;
  int bits = 0;
  if (mt.subtype == MEDIASUBTYPE_RGB32)
    bits = 32;
  else if (mt.subtype == MEDIASUBTYPE_RGB24)
    bits = 24;
  else
    return false;
  VIDEOINFOHEADER vih;
  // Copied out because pbFormat is a plain byte pointer with no promise of alignment for the
  // struct.
  std::memcpy(&vih, mt.pbFormat, sizeof vih);
  const BITMAPINFOHEADER& b = vih.bmiHeader;
  // The bit count must agree with the subtype, as the copy loop steps by it. The lower bound on
  // biHeight also keeps the negation below from overflowing for the smallest 32-bit value.
  if (b.biCompression != BI_RGB || b.biBitCount != bits || b.biWidth <= 0 || b.biWidth > MaxSide ||
      b.biHeight == 0 || b.biHeight < -MaxSide || b.biHeight > MaxSide)
    return false;
  f.width = b.biWidth;
  f.height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
  f.bottomUp = b.biHeight > 0;
  f.bytesPerPixel = bits / 8;
  // Rounds the row up to a multiple of 4. A width of 5 in RGB24 has 15 bytes: (15 + 3) & ~3 = 16.
  // In RGB32 it has 20, and (20 + 3) & ~3 = 20.
  f.stride = (static_cast<std::size_t>(f.width) * f.bytesPerPixel + 3) & ~std::size_t{3};
  return true;
}

// Three parties meet in FShared: the streaming thread stores frames, IVideoWindow callers change
// the window state, and the window functions read both. FShared->lock guards the state, the pixels
// and FFormat. Methods change data under the lock, leave it, and only then call VideoWindowApply
// or VideoWindowRepaint; keep that order in new ones.
class TVideoRenderer final : public TDSBaseVideoRenderer, public TDispatchWithoutTypeInfo<IVideoWindow> {
public:
  explicit TVideoRenderer(HRESULT& hr)
      : TDSBaseVideoRenderer(CLSID_VideoRenderer, u"Video Renderer", nullptr, hr),
        FShared(std::make_shared<VideoShared>()) {}
  void BeforeDestruction() override {
    // The window is ended first, while the filter is still whole; the base teardown comes after
    // it.
    VideoWindowEnd(FShared);
    TDSBaseVideoRenderer::BeforeDestruction();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    // IVideoWindow derives from IDispatch, so one pointer answers both. The cast picks that base
    // among the several interfaces this object has.
    if (iid == IVideoWindow::IID || iid == IDispatch::IID)
      return GetInterface(static_cast<IVideoWindow*>(this), obj);
    return TDSBaseVideoRenderer::NonDelegatingQueryInterface(iid, obj);
  }

  VideoShared& Shared() { return *FShared; }

  // ------------------------------------------------------------ rendering
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    RgbFormat f;
    return mt && ParseRgbType(*mt, f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
    RgbFormat f;
    if (!mt || !ParseRgbType(*mt, f))
      return VFW_E_TYPE_NOT_ACCEPTED;
    // Parsing is done before the lock is taken, so a refused type leaves the old FFormat in place
    // and DoRenderSample sees either the old layout or the new one, never a mix.
    std::lock_guard g(FShared->lock);
    FFormat = f;
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* ReceivePin) override {
    // The base goes first: when it fails, the window state has not been touched and nothing needs
    // undoing.
    const HRESULT hr = TDSBaseVideoRenderer::CompleteConnect(ReceivePin);
    if (Failed(hr))
      return hr;
    {
      std::lock_guard g(FShared->lock);
      VideoWindowState& st = FShared->state;
      st.connected = true;
      st.width = FFormat.width;  // a new connection shows the video at its own size
      st.height = FFormat.height;
    }
    VideoWindowApply(FShared);
    return S_OK;
  }
  HRESULT BreakConnect() override {
    {
      std::lock_guard g(FShared->lock);
      FShared->state.connected = false;
      // Drops the last picture so that it does not show up again in a later connection. FFormat is
      // not reset here.
      FShared->pixels.clear();
    }
    VideoWindowApply(FShared);
    return TDSBaseVideoRenderer::BreakConnect();
  }
  HRESULT Active() override {
    bool show;
    {
      std::lock_guard g(FShared->lock);
      // Only a hidden window with AutoShow on is changed; with AutoShow off the caller has to show
      // it through put_Visible or put_WindowState.
      show = FShared->state.autoShow && !FShared->state.visible;
      if (show)
        FShared->state.visible = true;
    }
    if (show)
      VideoWindowApply(FShared);
    return TDSBaseVideoRenderer::Active();
  }
  // A pause from stopped completes once the first frame (or the end of the
  // stream) arrived, so a paused graph shows its first frame.
  HRESULT Pause() override {
    TDSLock guard(*FLock);
    // Read before the base call, which changes the state. Pausing from running or pausing again
    // does not wait for a new frame, and without a connection there is no frame to wait for.
    const bool waitForFrame = GetRealState() == State_Stopped && IsConnected();
    const HRESULT hr = TDSBaseVideoRenderer::Pause();
    if (Succeeded(hr) && waitForFrame)
      NotReady();
    return hr;
  }
  // The first sample takes the full path, so it is stored, counted and repainted like one that is
  // shown while running.
  void OnReceiveFirstSample(IMediaSample* sample) override { DoRenderSample(sample); }
  // Copies the frame into the store, upright and 32-bit. A sample shorter
  // than a frame is not shown (the last frame stays).
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    // A sample without data is skipped with S_OK, since an error would go upstream and could stop
    // the stream over one frame.
    if (!sample || Failed(sample->GetPointer(&p)) || !p)
      return S_OK;
    const long length = sample->GetActualDataLength();
    {
      std::lock_guard g(FShared->lock);
      const RgbFormat f = FFormat;
      // A width of 0 means no type was set yet. The sign is tested before the cast, which would
      // turn a negative length into a huge one. A 5 x 3 RGB24 frame needs 16 * 3 = 48 bytes, row
      // padding included.
      if (f.width == 0 || length < 0 || static_cast<std::size_t>(length) < f.stride * f.height)
        return S_OK;
      std::vector<std::uint32_t>& px = FShared->pixels;
      px.resize(static_cast<std::size_t>(f.width) * f.height);
      for (int y = 0; y < f.height; ++y) {
        // The store is top-down. For a bottom-up frame of height 3, y = 0 reads source row 2 and y
        // = 2 reads row 0; a top-down frame is read in order.
        const BYTE* row = p + f.stride * static_cast<std::size_t>(f.bottomUp ? f.height - 1 - y : y);
        std::uint32_t* out = px.data() + static_cast<std::size_t>(y) * f.width;
        // Source bytes lie as blue, green, red: 10 20 30 (hex) becomes 0xFF302010. Alpha is forced
        // to opaque, so the fourth byte of RGB32 is ignored.
        for (int x = 0; x < f.width; ++x, row += f.bytesPerPixel)
          out[x] = 0xFF000000u | (std::uint32_t{row[2]} << 16) | (std::uint32_t{row[1]} << 8) | row[0];
      }
      // Set under the same lock as the pixels, so whoever reads the store with the lock held gets
      // a size that fits them.
      FShared->width = f.width;
      FShared->height = f.height;
    }
    // Reached only for frames that were stored; skipped samples returned earlier. The counter is
    // atomic, as VideoRendererFrames reads it without the lock.
    FShared->frames.fetch_add(1);
    VideoWindowRepaint(FShared);
    return S_OK;
  }

  // --------------------------------------------------------- IVideoWindow
  HRESULT put_Caption(BSTR strCaption) override {
    // A null string clears the caption.
    return Set([&](VideoWindowState& s) { s.caption = strCaption ? com::FromWide(strCaption) : String(); });
  }
  HRESULT get_Caption(BSTR* strCaption) override {
    return Get(strCaption, [&](const VideoWindowState& s) {
      *strCaption = SysAllocString(com::ToWide(s.caption).c_str());
      // The caller owns the string and frees it with SysFreeString.
      return *strCaption ? S_OK : E_OUTOFMEMORY;
    });
  }
  HRESULT put_WindowStyle(long v) override { return Set([&](VideoWindowState& s) { s.style = v; }); }
  HRESULT get_WindowStyle(long* v) override { return GetValue(v, &VideoWindowState::style); }
  HRESULT put_WindowStyleEx(long v) override { return Set([&](VideoWindowState& s) { s.styleEx = v; }); }
  HRESULT get_WindowStyleEx(long* v) override { return GetValue(v, &VideoWindowState::styleEx); }
  // Any nonzero value counts as true and reads back as OATRUE, so 1 comes back as -1.
  HRESULT put_AutoShow(long v) override { return Set([&](VideoWindowState& s) { s.autoShow = v != OAFALSE; }); }
  HRESULT get_AutoShow(long* v) override {
    return Get(v, [&](const VideoWindowState& s) { return *v = s.autoShow ? OATRUE : OAFALSE, S_OK; });
  }
  HRESULT put_WindowState(long v) override {
    return Set([&](VideoWindowState& s) {
      s.windowState = v;
      s.visible = v != 0;  // SW_HIDE hides, every other state shows
    });
  }
  HRESULT get_WindowState(long* v) override { return GetValue(v, &VideoWindowState::windowState); }
  // Accepted without effect, but still answers VFW_E_NOT_CONNECTED while the input is free,
  // because Set checks that.
  HRESULT put_BackgroundPalette(long) override { return Set([](VideoWindowState&) {}); }
  HRESULT get_BackgroundPalette(long* v) override {
    return Get(v, [&](const VideoWindowState&) { return *v = OAFALSE, S_OK; });
  }
  HRESULT put_Visible(long v) override {
    return Set([&](VideoWindowState& s) {
      s.visible = v != OAFALSE;
      // Keeps the two values in step: a window hidden by state 0 and then made visible gets state
      // 1. Another state, such as 3, survives hiding and showing through this method.
      if (s.visible && s.windowState == 0)
        s.windowState = 1;
    });
  }
  HRESULT get_Visible(long* v) override {
    return Get(v, [&](const VideoWindowState& s) { return *v = s.visible ? OATRUE : OAFALSE, S_OK; });
  }
  HRESULT put_Left(long v) override { return Set([&](VideoWindowState& s) { s.left = v; }); }
  HRESULT get_Left(long* v) override { return GetValue(v, &VideoWindowState::left); }
  HRESULT put_Width(long v) override {
    // The size is checked before the connection, so a width of 0 gives E_INVALIDARG even on a free
    // input. SetWindowPosition has it the other way round.
    return v <= 0 ? E_INVALIDARG : Set([&](VideoWindowState& s) { s.width = v; });
  }
  HRESULT get_Width(long* v) override { return GetValue(v, &VideoWindowState::width); }
  HRESULT put_Top(long v) override { return Set([&](VideoWindowState& s) { s.top = v; }); }
  HRESULT get_Top(long* v) override { return GetValue(v, &VideoWindowState::top); }
  HRESULT put_Height(long v) override {
    return v <= 0 ? E_INVALIDARG : Set([&](VideoWindowState& s) { s.height = v; });
  }
  HRESULT get_Height(long* v) override { return GetValue(v, &VideoWindowState::height); }
  HRESULT put_Owner(OAHWND v) override { return Set([&](VideoWindowState& s) { s.owner = v; }); }
  HRESULT get_Owner(OAHWND* v) override { return GetValue(v, &VideoWindowState::owner); }
  HRESULT put_MessageDrain(OAHWND v) override { return Set([&](VideoWindowState& s) { s.drain = v; }); }
  HRESULT get_MessageDrain(OAHWND* v) override { return GetValue(v, &VideoWindowState::drain); }
  HRESULT get_BorderColor(long* v) override { return GetValue(v, &VideoWindowState::borderColor); }
  HRESULT put_BorderColor(long v) override { return Set([&](VideoWindowState& s) { s.borderColor = v; }); }
  HRESULT get_FullScreenMode(long* v) override {
    return Get(v, [&](const VideoWindowState&) { return *v = OAFALSE, S_OK; });
  }
  // This renderer shows video in a window only.
  HRESULT put_FullScreenMode(long v) override {
    if (!IsConnected())
      return VFW_E_NOT_CONNECTED;
    return v == OAFALSE ? S_OK : E_NOTIMPL;
  }
  HRESULT SetWindowForeground(long) override { return Set([](VideoWindowState&) {}); }
  // The window follows Qt's own palette and focus changes: nothing to do.
  HRESULT NotifyOwnerMessage(OAHWND, long, LONG_PTR, LONG_PTR) override {
    return IsConnected() ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT SetWindowPosition(long Left, long Top, long Width, long Height) override {
    if (Width <= 0 || Height <= 0)
      return IsConnected() ? E_INVALIDARG : VFW_E_NOT_CONNECTED;
    // One Set for all four values, so no reader sees the window half moved and it is applied once.
    return Set([&](VideoWindowState& s) {
      s.left = Left;
      s.top = Top;
      s.width = Width;
      s.height = Height;
    });
  }
  HRESULT GetWindowPosition(long* pLeft, long* pTop, long* pWidth, long* pHeight) override {
    // Get checks only the one pointer it is handed, so all four are checked here.
    if (!pLeft || !pTop || !pWidth || !pHeight)
      return E_POINTER;
    return Get(pLeft, [&](const VideoWindowState& s) {
      *pLeft = s.left;
      *pTop = s.top;
      *pWidth = s.width;
      *pHeight = s.height;
      return S_OK;
    });
  }
  HRESULT GetRestorePosition(long* pLeft, long* pTop, long* pWidth, long* pHeight) override {
    return GetWindowPosition(pLeft, pTop, pWidth, pHeight);
  }
  // The video's own size is the ideal one, smallest and largest.
  HRESULT GetMinIdealImageSize(long* pWidth, long* pHeight) override { return VideoSize(pWidth, pHeight); }
  HRESULT GetMaxIdealImageSize(long* pWidth, long* pHeight) override { return VideoSize(pWidth, pHeight); }
  HRESULT HideCursor(long v) override { return Set([&](VideoWindowState& s) { s.cursorHidden = v != OAFALSE; }); }
  HRESULT IsCursorHidden(long* v) override {
    return Get(v, [&](const VideoWindowState& s) { return *v = s.cursorHidden ? OATRUE : OAFALSE, S_OK; });
  }

private:
  // The pin may not exist yet, hence the null test.
  bool IsConnected() { return FInputPin && FInputPin->IsConnected(); }
  // Changes the stored state and has it applied; VFW_E_NOT_CONNECTED while
  // the input is free (there is no window then).
  template <class F>
  HRESULT Set(F change) {
    // Checked before the lock is taken. change then runs with the lock held, so it must not call
    // Set or Get itself.
    if (!IsConnected())
      return VFW_E_NOT_CONNECTED;
    {
      std::lock_guard g(FShared->lock);
      change(FShared->state);
    }
    VideoWindowApply(FShared);
    return S_OK;
  }
  template <class P, class F>
  HRESULT Get(P* out, F read) {
    if (!out)
      return E_POINTER;
    if (!IsConnected())
      return VFW_E_NOT_CONNECTED;
    std::lock_guard g(FShared->lock);
    return read(FShared->state);
  }
  // T is deduced from both arguments, so the field must have exactly the type of the out
  // parameter; bool fields such as visible need a Get that converts.
  template <class T>
  HRESULT GetValue(T* out, T VideoWindowState::*field) {
    return Get(out, [&](const VideoWindowState& s) { return *out = s.*field, S_OK; });
  }
  HRESULT VideoSize(long* pWidth, long* pHeight) {
    if (!pWidth || !pHeight)
      return E_POINTER;
    // Get is used for its checks and its lock, which FFormat needs. The size is that of the video,
    // so put_Width does not change it.
    return Get(pWidth, [&](const VideoWindowState&) {
      *pWidth = FFormat.width;
      *pHeight = FFormat.height;
      return S_OK;
    });
  }

  std::shared_ptr<VideoShared> FShared;
  RgbFormat FFormat;  // with FShared->lock
};

// The result is a borrowed pointer: the reference taken here is released on return, so the
// caller's own reference must keep the renderer alive while it is used.
TVideoRenderer* RendererOf(IUnknown* unknown) {
  if (!unknown)
    return nullptr;
  Ref<IVideoWindow> window;
  if (Failed(unknown->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(window.out()))) || !window)
    return nullptr;
  // Other objects can answer IVideoWindow too, such as a filter graph; the cast gives null for
  // those.
  return dynamic_cast<TVideoRenderer*>(window.get());
}

void VideoInit() { com::RegisterClass(CLSID_VideoRenderer, &CreateVideoRenderer); }
void VideoFini() { com::UnregisterClass(CLSID_VideoRenderer); }

}  // namespace

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** obj) {
  return CreateFilterWithResult<TVideoRenderer>(outer, iid, obj);
}

TWinControl* VideoRendererPane(IUnknown* renderer) {
  TVideoRenderer* r = RendererOf(renderer);
  return r ? VideoWindowPane(r->Shared()) : nullptr;
}

std::uint64_t VideoRendererFrames(IUnknown* renderer) {
  TVideoRenderer* r = RendererOf(renderer);
  // 0 also stands for an object that is not a video renderer.
  return r ? r->Shared().frames.load() : 0;
}

// constinit has it ready before any dynamic initialiser runs, so static objects elsewhere can
// refer to it.
constinit const rtl::Unit DShowVideoUnit{"DShowVideo", &VideoInit, &VideoFini, {&DShowUnit}};

}  // namespace dshow
