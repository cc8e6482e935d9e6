// The video renderer fed frames of known pixels on the test's own thread (the
// graph has no clock, so each frame is shown as it arrives), its accepted
// types, and IVideoWindow placing the window and draining its input.
#include <QTest>
#include <QWidget>

#include <cstring>

#include "platform/dshow/video/tests/DShowVideoTestUtil.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/VclTesting.h"

using namespace dshowtest;

// Drives the video renderer through a filter graph, with a source filter whose pixels are computed
// from their coordinates, so every expected picture can be worked out again. SetUp puts both
// filters in the graph, Connect sets the source's type and joins the pins, and Push copies bytes
// into a sample and delivers it once the graph runs. Picture then reads back what the pane shows.
// The window tests push no frames: they call IVideoWindow and look at its answers and at the
// pane's parent, bounds, visibility and messages.
FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// An RGB video type over a VIDEOINFOHEADER; height < 0 is top-down.
void RgbType(AM_MEDIA_TYPE& mt, int width, int height, int bits, const GUID& subtype, DWORD compression = BI_RGB) {
  DSInitMediaType(mt);
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  mt.formattype = FORMAT_VideoInfo;
  mt.bFixedSizeSamples = TRUE;
  // Rows are rounded up to a multiple of four bytes: 33 pixels of 24 bits take 99 bytes, and (99 +
  // 3) & ~3 gives 100.
  const std::size_t stride = (static_cast<std::size_t>(width) * (bits / 8) + 3) & ~std::size_t{3};
  // The sign of the height only tells the row order, so the size uses its absolute value: 30 by
  // -12 at 24 bits is 92 * 12 = 1104 bytes.
  mt.lSampleSize = static_cast<ULONG>(stride * static_cast<std::size_t>(height < 0 ? -height : height));
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = static_cast<WORD>(bits);
  vih.bmiHeader.biCompression = compression;
  // The format block comes from the COM task allocator because whoever frees a media type releases
  // the block with CoTaskMemFree.
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof vih));
  std::memcpy(mt.pbFormat, &vih, sizeof vih);
  mt.cbFormat = sizeof vih;
}

class FrameSourcePin : public TDSBaseOutputPin {
public:
  FrameSourcePin(TDSBaseFilter* f, HRESULT& hr) : TDSBaseOutputPin("frame pin", f, f->Lock(), hr, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    // Only the major type and subtype are compared; the sizes and the bit count in the format
    // block play no part here.
    return mt->majortype == Type.mt.majortype && mt->subtype == Type.mt.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    // The pin offers exactly one type, at position 0.
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    DSCopyMediaType(*mt, Type.mt);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    // Two buffers, each 16 bytes larger than a frame, with alignment 1 and no prefix. A 32 by 16
    // frame of 32 bits asks for 2048 + 16 = 2064 bytes, so a sample's capacity is not the length
    // of its frame.
    ALLOCATOR_PROPERTIES want{2, static_cast<long>(Type.mt.lSampleSize) + 16, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
  // Must be set before the pins are joined, as Connect does: the type check, the offered type and
  // the buffer size all come from it.
  DSMediaTypeHolder Type;
};

// Delivers the frames a test gives it on the test's thread.
class FrameSource : public TDSBaseFilter {
public:
  FrameSource() : TDSBaseFilter("frame source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    FPin.reset(Create<FrameSourcePin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }
  FrameSourcePin* Out() { return FPin.get(); }
  HRESULT Push(const std::vector<BYTE>& bytes) {
    Ref<IMediaSample> s;
    HRESULT hr = FPin->GetDeliveryBuffer(s, nullptr, nullptr, 0);
    if (Failed(hr))
      return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // The bytes must fit the buffer, whose size was fixed from the type at connection time; a
    // frame of a larger layout needs a new Connect first.
    std::memcpy(p, bytes.data(), bytes.size());
    // The buffer is larger than a frame, so this length is what tells the renderer how much
    // picture arrived.
    s->SetActualDataLength(static_cast<long>(bytes.size()));
    return FPin->Deliver(s.get());
  }

private:
  std::unique_ptr<FrameSourcePin, TObjectFree> FPin;
};

// The colour of pixel (x, y) of the upright picture, 0xFFRRGGBB.
Cardinal Colour(int x, int y) {
  // Pixel (3, 2) has red 21, green 26 and blue 11, giving 0xFF151A0B. Red follows the column and
  // green the row, so a mirrored or upside-down picture or swapped channels show up as a
  // difference.
  return 0xFF000000u | static_cast<Cardinal>((x * 7) & 0xFF) << 16 | static_cast<Cardinal>((y * 13) & 0xFF) << 8 |
         static_cast<Cardinal>((x * y + 5) & 0xFF);
}

// The bytes of the upright picture in the layout of the type.
std::vector<BYTE> FrameBytes(int width, int height, int bits) {
  const int h = height < 0 ? -height : height;
  const std::size_t bpp = static_cast<std::size_t>(bits / 8);
  const std::size_t stride = (width * bpp + 3) & ~std::size_t{3};
  std::vector<BYTE> out(stride * h, 0xEE);  // padding that must not show
  for (int y = 0; y < h; ++y) {
    // A positive height stores the bottom row first: with 16 rows, y = 0 goes to row 15. With a
    // negative height, y = 0 is the first row in memory.
    BYTE* row = out.data() + stride * static_cast<std::size_t>(height > 0 ? h - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      const Cardinal c = Colour(x, y);
      BYTE* p = row + x * bpp;
      // Blue comes first in memory, so 0xFF151A0B is written as 0B 1A 15.
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      if (bpp == 4)
        p[3] = 0x7F;
    }
  }
  return out;
}

class VideoRenderer : public ::testing::Test {
protected:
  void SetUp() override {
    StartVideoRunTime();
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    renderer = CreateObject<IBaseFilter>(CLSID_VideoRenderer);
    source = Make<FrameSource, IBaseFilter>();
    // A plain pointer to the same object, valid only as long as source holds it.
    src = static_cast<FrameSource*>(source.get());
    ASSERT_EQ(graph->AddFilter(source.get(), u"Frames"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Video Renderer"), S_OK);
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
    window = As<IVideoWindow>(renderer);
    ASSERT_TRUE(window);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the graph may be missing.
    if (graph)
      As<IMediaControl>(graph)->Stop();
  }
  IPin* RendererInput() {
    Ref<IEnumPins> e;
    renderer->EnumPins(Out(e));
    Ref<IPin> p;
    e->Next(1, Out(p), nullptr);
    return p.get();  // the filter holds it
  }
  HRESULT Connect(int width, int height, int bits) {
    // The type left from an earlier connection still owns its format block. RgbType overwrites
    // that pointer, so the block has to be freed first.
    QBDSFreeMediaType(src->Out()->Type.mt);
    RgbType(src->Out()->Type.mt, width, height, bits, bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
    return graph->ConnectDirect(src->Out(), RendererInput(), nullptr);
  }

  Ref<IGraphBuilder> graph;
  Ref<IBaseFilter> renderer, source;
  FrameSource* src = nullptr;
  Ref<IVideoWindow> window;
};

// A negative height means top-down rows, as in RgbType.
struct Layout {
  const char* name;
  int width, height, bits;
};

}  // namespace

TEST_F(VideoRenderer, ShowsEachLayoutUpright) {
  for (const Layout& l : {Layout{"RGB32 bottom-up", 32, 16, 32}, Layout{"RGB32 top-down", 32, -16, 32},
                          Layout{"RGB24 bottom-up, padded rows", 33, 17, 24}, Layout{"RGB24 top-down", 30, -12, 24}}) {
    SCOPED_TRACE(l.name);
    ASSERT_EQ(Connect(l.width, l.height, l.bits), S_OK);
    ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
    ASSERT_EQ(src->Push(FrameBytes(l.width, l.height, l.bits)), S_OK);
    Integer W = 0, H = 0;
    const std::vector<Cardinal> shown = Picture(renderer.get(), W, H);
    const int h = l.height < 0 ? -l.height : l.height;
    ASSERT_EQ(W, l.width);
    ASSERT_EQ(H, h);
    // The expected picture depends only on width and row count, so both row orders must end up the
    // same way round.
    std::vector<Cardinal> expected;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < l.width; ++x)
        expected.push_back(Colour(x, y));
    EXPECT_EQ(FirstDifference(shown, expected), -1);

    // A sample shorter than a frame is not shown: the last frame stays.
    std::vector<BYTE> shorter = FrameBytes(l.width, l.height, l.bits);
    shorter.resize(shorter.size() - 1);
    // Zeros would show as black, so a renderer that drew this sample, even in part, would no
    // longer match the expected picture.
    std::fill(shorter.begin(), shorter.end(), 0);
    ASSERT_EQ(src->Push(shorter), S_OK);
    EXPECT_EQ(FirstDifference(Picture(renderer.get(), W, H), expected), -1);

    // The graph is stopped before its pins are parted. Disconnect releases only the pin it is
    // given, so both ends are named, leaving them free for the next layout.
    ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
    ASSERT_EQ(graph->Disconnect(src->Out()), S_OK);
    ASSERT_EQ(graph->Disconnect(RendererInput()), S_OK);
  }
}

TEST_F(VideoRenderer, AcceptsUncompressedRgb32AndRgb24Only) {
  struct Case {
    const char* name;
    int width, height, bits;
    GUID subtype;
    DWORD compression;
    bool accepted;
  };
  const GUID yuy2 = MEDIASUBTYPE_YUY2;
  // The 20000 pixel case needs only 20000 * 4 * 8 = 640000 bytes, so its refusal is about the
  // width and not about a size that overflows.
  for (const Case& c : {Case{"RGB32", 8, 8, 32, MEDIASUBTYPE_RGB32, BI_RGB, true},
                        Case{"RGB24 top-down", 8, -8, 24, MEDIASUBTYPE_RGB24, BI_RGB, true},
                        Case{"bits not the subtype's", 8, 8, 24, MEDIASUBTYPE_RGB32, BI_RGB, false},
                        Case{"bit fields", 8, 8, 32, MEDIASUBTYPE_RGB32, BI_BITFIELDS, false},
                        Case{"RGB565", 8, 8, 16, MEDIASUBTYPE_RGB565, BI_RGB, false},
                        Case{"YUY2", 8, 8, 16, yuy2, BI_RGB, false},
                        Case{"no width", 0, 8, 32, MEDIASUBTYPE_RGB32, BI_RGB, false},
                        Case{"no height", 8, 0, 32, MEDIASUBTYPE_RGB32, BI_RGB, false},
                        Case{"too wide", 20000, 8, 32, MEDIASUBTYPE_RGB32, BI_RGB, false}}) {
    SCOPED_TRACE(c.name);
    DSMediaTypeHolder t;
    RgbType(t.mt, c.width, c.height, c.bits, c.subtype, c.compression);
    // Any answer other than S_OK counts as a refusal, including success codes such as S_FALSE.
    EXPECT_EQ(RendererInput()->QueryAccept(&t.mt) == S_OK, c.accepted);
  }
  DSMediaTypeHolder cut;
  RgbType(cut.mt, 8, 8, 32, MEDIASUBTYPE_RGB32);
  // Only the stated length shrinks; the block itself stays whole, so the renderer has to go by
  // cbFormat to notice.
  cut.mt.cbFormat = sizeof(VIDEOINFOHEADER) - 1;  // a format block too short to hold the bitmap header
  EXPECT_NE(RendererInput()->QueryAccept(&cut.mt), S_OK);
}

TEST_F(VideoRenderer, VideoWindowNeedsAConnectionAndTheGraphAVideoRenderer) {
  long v = 0;
  EXPECT_EQ(window->get_Visible(&v), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(window->put_Visible(OATRUE), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 10, 10), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(dshow::VideoRendererPane(renderer.get()), nullptr);
  // A graph without a video renderer has no video window.
  Ref<IGraphBuilder> other = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IVideoWindow> none;
  EXPECT_EQ(other->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(none.out())), E_NOINTERFACE);
  // With one, the graph answers its window.
  Ref<IVideoWindow> forwarded;
  ASSERT_EQ(graph->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(forwarded.out())), S_OK);
  // The graph hands out the renderer's own interface pointer, not a wrapper around it.
  EXPECT_EQ(forwarded.get(), window.get());
}

TEST_F(VideoRenderer, WindowFollowsItsOwnerPositionAndState) {
  ASSERT_EQ(Connect(32, 16, 32), S_OK);
  // Defaults after the connection: the video's size, shown when the graph plays.
  long l = -1, t = -1, w = 0, h = 0, v = 0;
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
  ASSERT_EQ(window->get_AutoShow(&v), S_OK);
  EXPECT_EQ(v, OATRUE);
  BSTR caption = nullptr;
  ASSERT_EQ(window->get_Caption(&caption), S_OK);
  EXPECT_EQ(com::FromWide(caption), "ActiveMovie Window");
  SysFreeString(caption);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 0, 10), E_INVALIDARG);

  TForm* host = TCustomForm::CreateNew<TForm>(nullptr);
  host->SetBounds(0, 0, 200, 100);
  host->Show();
  ASSERT_EQ(window->put_WindowStyle(0x44000000), S_OK);
  ASSERT_EQ(window->put_Owner(static_cast<OAHWND>(host->Handle())), S_OK);
  // The position is now relative to the owner. The test runs on the main thread, so the widgets
  // have changed by the time each call returns and no messages need processing before the checks.
  ASSERT_EQ(window->SetWindowPosition(5, 6, 64, 32), S_OK);
  ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
  TWinControl* pane = dshow::VideoRendererPane(renderer.get());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Parent(), host);
  // Right and bottom are position plus size: 5 + 64 = 69 and 6 + 32 = 38.
  EXPECT_EQ(pane->BoundsRect(), (TRect{5, 6, 69, 38}));
  EXPECT_TRUE(pane->Visible());
  ASSERT_EQ(window->put_Visible(OAFALSE), S_OK);
  EXPECT_FALSE(pane->Visible());

  // The owner going first leaves the window whole; without an owner it is
  // its own top-level window again.
  host->Free();
  ASSERT_EQ(window->put_Owner(0), S_OK);
  EXPECT_NE(pane->Parent(), nullptr);
  // Starts at a value other than 0 so that a getter that writes nothing is caught.
  OAHWND owner = 1;
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0);
}

TEST_F(VideoRenderer, InputGoesToTheMessageDrain) {
  ASSERT_EQ(Connect(32, 16, 32), S_OK);
  std::vector<TMessage> got;
  // The handler keeps a reference to got, so the handle has to be released before got goes out of
  // scope.
  const HWND drain = AllocateHWnd([&](TMessage& m) { got.push_back(m); });
  ASSERT_EQ(window->put_MessageDrain(static_cast<OAHWND>(drain)), S_OK);
  ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
  TWinControl* pane = dshow::VideoRendererPane(renderer.get());
  ASSERT_NE(pane, nullptr);
  QTest::mouseClick(pane->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
  // The pane only posts its input; the handler sees it once the queue is run.
  ProcessMessages();
  // Other messages, such as a mouse move, may arrive too, so only the first and the last are
  // checked by kind.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].Msg, 0x0201u);  // WM_LBUTTONDOWN
  EXPECT_EQ(got[0].LParam, (4 << 16) | 3);
  EXPECT_EQ(got.back().Msg, 0x0202u);  // WM_LBUTTONUP
  // The drain is taken off the window before its handle is destroyed, so later input is not posted
  // to a handle that is gone.
  ASSERT_EQ(window->put_MessageDrain(0), S_OK);
  DeallocateHWnd(drain);
}
