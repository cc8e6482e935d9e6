#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "platform/fmx/Forms.h"
#include "platform/gdiplus/tests/BmpTestFiles.h"
#include "platform/vcl/VclTesting.h"
#include "rtl/Messages.h"
#include "rtl/Streams.h"

FV_VCL_LEAK_SUPPRESSIONS()

using namespace fmx;

namespace {

struct FmxFixture : ::testing::Test {
  void SetUp() override { EnsureApp(); }
};

// A control that records what reaches it.
class TFmxProbeControl : public TControl {
public:
  explicit TFmxProbeControl(TComponent* AOwner) : TControl(AOwner) {}
  std::vector<String> Log;
  bool HandleWheel = false;
  void MouseDown(TMouseButton B, TShiftState S, Single X, Single Y) override {
    Log.push_back(Name() + " down " + std::to_string(int(X)) + "," + std::to_string(int(Y)));
  }
  void MouseUp(TMouseButton B, TShiftState S, Single X, Single Y) override { Log.push_back(Name() + " up"); }
  void MouseMove(TShiftState S, Single X, Single Y) override {
    Log.push_back(Name() + " move " + std::to_string(int(X)) + "," + std::to_string(int(Y)));
  }
  void MouseWheel(TShiftState S, Integer D, bool& Handled) override {
    Log.push_back(Name() + " wheel " + std::to_string(D));
    Handled = HandleWheel;
  }
  void DoMouseEnter() override { Log.push_back(Name() + " enter"); }
  void DoMouseLeave() override { Log.push_back(Name() + " leave"); }

protected:
  void Paint() override {
    Canvas()->Fill()->SetColor(0xFF0000FF);
    Canvas()->FillRect(LocalRect(), 0, 0, 1);
  }
};

TEST_F(FmxFixture, MatrixComposesRowVectorsAsTheCanvasApplies) {
  const TMatrix t = TMatrix::CreateTranslation(10, 20);
  const TMatrix r = TMatrix::CreateRotation(static_cast<Single>(M_PI / 2));
  // Rotation first, then translation: (1, 0) -> (0, 1) -> (10, 21).
  const TPointF p = (r * t).Map({1, 0});
  EXPECT_NEAR(p.X, 10, 1e-5);
  EXPECT_NEAR(p.Y, 21, 1e-5);
  const TPointF q = (t * r).Map({1, 0});  // (11, 20) turned: (-20, 11)
  EXPECT_NEAR(q.X, -20, 1e-4);
  EXPECT_NEAR(q.Y, 11, 1e-4);
}

TEST_F(FmxFixture, BitmapPixelsArePremultipliedTopDownArgb) {
  TBitmap* b = Create<TBitmap>(4, 3);
  std::unique_ptr<TBitmap, TObjectFree> own(b);
  ASSERT_EQ(b->Stride(), 16);
  ASSERT_TRUE(b->Canvas()->BeginScene());
  b->Canvas()->Fill()->SetColor(0x80FF0000);  // 50 % red
  b->Canvas()->FillRect(RectF(0, 0, 4, 1), 0, 0, 1);
  b->Canvas()->EndScene();
  EXPECT_EQ(b->Pixel(0, 0), 0x80800000u);  // premultiplied, in the top row
  EXPECT_EQ(b->GetPixel(3, 0), 0x80FF0000u);
  EXPECT_EQ(b->Pixel(0, 1), 0u);
  EXPECT_THROW(b->SetSize(-1, 2), EInvalidOperation);
  EXPECT_EQ(b->Width(), 4);
}

// An image the bitmap cannot take (a side above 32767) is refused with the
// bitmap's own picture kept.
TEST_F(FmxFixture, AnImageTooLargeForABitmapLeavesItsPictureAsItWas) {
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(3, 2));
  b->Bits()[4] = 0xFF00FF00u;  // pixel (1, 1)
  for (QSize size : {QSize(40000, 1), QSize(1, 40000)}) {
    SCOPED_TRACE(size.width());
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "PNG"));
    EXPECT_THROW(b->LoadFromBytes(std::vector<Byte>(bytes.begin(), bytes.end())), EInvalidOperation);
    EXPECT_EQ(b->Width(), 3);
    EXPECT_EQ(b->Height(), 2);
    EXPECT_EQ(b->Pixel(1, 1), 0xFF00FF00u);
  }
}

// 16-bit BMPs: 5 or 6 bits a channel scaled to the full range, as other
// readers take them (31 of 31 is 255, 16 of 31 is 132).
TEST_F(FmxFixture, SixteenBitBmpsKeepTheirFullRange) {
  const auto le = bmptest::PutLe;
  // A file of one row of three pixels; masks follow the 40-byte header.
  auto file = [&](std::uint32_t compression, std::vector<std::uint32_t> masks, std::vector<std::uint16_t> pixels) {
    std::vector<Byte> d{'B', 'M'};
    const std::uint32_t offset = 14 + 40 + 4 * std::uint32_t(masks.size());
    le(d, offset + 8, 4), le(d, 0, 4), le(d, offset, 4);
    le(d, 40, 4), le(d, 3, 4), le(d, 1, 4), le(d, 1, 2), le(d, 16, 2), le(d, compression, 4);
    le(d, 8, 4), le(d, 0, 4), le(d, 0, 4), le(d, 0, 4), le(d, 0, 4);
    for (std::uint32_t m : masks)
      le(d, m, 4);
    for (std::uint16_t px : pixels)
      le(d, px, 2);
    le(d, 0, 2);
    return d;
  };
  struct Row {
    const char* Name;
    std::vector<Byte> Bytes;
    TAlphaColor Second;
  };
  const Row rows[] = {
      {"5-5-5", file(0, {}, {0x7FFF, 0x7C00, 16 << 10}), 0xFFFF0000},
      {"5-6-5 bit fields", file(3, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x07E0, 16 << 11}), 0xFF00FF00},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
    b->LoadFromBytes(r.Bytes);
    ASSERT_EQ(b->Width(), 3);
    EXPECT_EQ(b->GetPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b->GetPixel(1, 0), r.Second);
    EXPECT_EQ(b->GetPixel(2, 0), 0xFF840000u);
  }
}

// A BMP file whose uncompressed rows do not all fit in its bytes is refused
// (the bitmap's picture kept), rather than loaded at its header's size with
// the missing rows filled in; whole files and RLE files still load.
TEST_F(FmxFixture, BmpFileRowsMustFitItsBytes) {
  bool haveFfmpeg = false;
  const std::vector<bmptest::RowsCase> rows = bmptest::RowsMustFitCases("fmx", haveFfmpeg);
  const std::pair<const char*, std::function<void(TBitmap*, const std::vector<Byte>&)>> readers[] = {
      {"LoadFromBytes", [](TBitmap* b, const std::vector<Byte>& v) { b->LoadFromBytes(v); }},
      {"LoadFromStream",
       [](TBitmap* b, const std::vector<Byte>& v) {
         std::unique_ptr<TMemoryStream, TObjectFree> s(Create<TMemoryStream>());
         s->WriteBuffer(v.data(), static_cast<Int64>(v.size()));
         s->SetPosition(0);
         b->LoadFromStream(s.get());
       }},
  };
  for (const auto& [reader, read] : readers)
    for (const bmptest::RowsCase& row : rows) {
      SCOPED_TRACE(std::string(reader) + ": " + row.name);
      std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(3, 2));
      b->Bits()[4] = 0xFF00FF00u;  // pixel (1, 1)
      if (row.w == 0) {
        EXPECT_THROW(read(b.get(), row.bytes), EInvalidOperation);
        EXPECT_EQ(b->Width(), 3);
        EXPECT_EQ(b->Height(), 2);
        EXPECT_EQ(b->Pixel(1, 1), 0xFF00FF00u);
      } else {
        read(b.get(), row.bytes);
        EXPECT_EQ(b->Width(), row.w);
        EXPECT_EQ(b->Height(), row.h);
        EXPECT_EQ(b->GetPixel(0, 0) >> 24, 0xFFu);
      }
    }
  if (!haveFfmpeg)
    GTEST_SKIP() << "ffmpeg not installed: its files not read";
}

// A stream is read from where it stands; one standing past its end holds no
// picture: the bitmap's own error, its picture kept.
TEST_F(FmxFixture, LoadFromStreamReadsFromItsPositionAndRefusesOnePastTheEnd) {
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(3, 2));
  b->Bits()[4] = 0xFF00FF00u;  // pixel (1, 1)
  QImage img(5, 4, QImage::Format_ARGB32);
  img.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(img.save(&buffer, "PNG"));
  std::unique_ptr<TMemoryStream, TObjectFree> s(Create<TMemoryStream>());
  s->WriteBuffer("abc", 3);
  s->WriteBuffer(png.constData(), png.size());
  for (Int64 past : {1, 1000}) {
    SCOPED_TRACE(past);
    s->SetPosition(s->Size() + past);
    EXPECT_THROW(b->LoadFromStream(s.get()), EInvalidOperation);
    EXPECT_EQ(b->Width(), 3);
    EXPECT_EQ(b->Height(), 2);
    EXPECT_EQ(b->Pixel(1, 1), 0xFF00FF00u);
  }
  s->SetPosition(3);
  b->LoadFromStream(s.get());
  EXPECT_EQ(b->Width(), 5);
  EXPECT_EQ(b->Height(), 4);
}

// A stream that says it holds more than the image reader takes (its lengths
// are ints) is refused before a byte is allocated or read: the bitmap's own
// error, its picture kept.
class FmxSizedStream : public TStream {
public:
  explicit FmxSizedStream(Int64 ASize) : FSize(ASize) {}
  Int64 Read(void*, Int64) override {
    ++Reads;
    return 0;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    if (Origin == soBeginning)
      FPosition = Offset;
    else if (Origin == soCurrent)
      FPosition += Offset;
    else
      FPosition = FSize + Offset;
    return FPosition;
  }
  Int64 Size() override { return FSize; }
  int Reads = 0;

private:
  Int64 FSize;
  Int64 FPosition = 0;
};

TEST_F(FmxFixture, LoadFromStreamRefusesAStreamLongerThanTheReaderTakes) {
  for (Int64 size : {Int64(1) << 62, std::numeric_limits<Int64>::max()}) {
    SCOPED_TRACE(size);
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(3, 2));
    b->Bits()[4] = 0xFF00FF00u;  // pixel (1, 1)
    std::unique_ptr<FmxSizedStream, TObjectFree> s(Create<FmxSizedStream>(size));
    s->SetPosition(5);
    EXPECT_THROW(b->LoadFromStream(s.get()), EInvalidOperation);
    EXPECT_EQ(s->Reads, 0);
    EXPECT_EQ(b->Width(), 3);
    EXPECT_EQ(b->Height(), 2);
    EXPECT_EQ(b->Pixel(1, 1), 0xFF00FF00u);
  }
}

TEST_F(FmxFixture, CanvasEdgesFollowPixelAreas) {
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(12, 12));
  TCanvas* c = b->Canvas();
  ASSERT_TRUE(c->BeginScene());
  c->Clear(0xFFFFFFFF);
  c->Stroke()->SetColor(0xFF000000);
  c->SetStrokeThickness(1);
  c->DrawRect(RectF(2.5f, 2.5f, 8.5f, 8.5f), 0, 0, 1);  // lines on pixel centres
  c->IntersectClipRect(RectF(0, 0, 6, 12));
  c->Fill()->SetColor(0xFFFF0000);
  c->FillRect(RectF(9, 0, 12, 12), 0, 0, 1);  // clipped away entirely
  c->EndScene();
  EXPECT_EQ(b->GetPixel(2, 5), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(8, 5), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(3, 5), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(10, 5), 0xFFFFFFFFu);
  // Outside a scene nothing draws.
  c->FillRect(RectF(0, 0, 12, 12), 0, 0, 1);
  EXPECT_EQ(b->GetPixel(3, 5), 0xFFFFFFFFu);
}

// A bitmap drawn on its own canvas shows its picture as it was before the
// call, as a copy of it drawn there would.
TEST_F(FmxFixture, ABitmapDrawnOnItsOwnCanvasDrawsItsPictureBeforeTheCall) {
  struct Row {
    const char* Name;
    TRectF Src, Dst;
  };
  const Row rows[] = {
      {"a part scaled up", RectF(10, 10, 35, 35), RectF(0, 0, 50, 50)},
      {"moved right by 10", RectF(0, 0, 40, 50), RectF(10, 0, 50, 50)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(50, 50));
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x)
        b->Bits()[y * 50 + x] = 0xFF000000u | Cardinal(x * 5) << 16 | Cardinal(255 - x * 5);
    std::unique_ptr<TBitmap, TObjectFree> before(Create<TBitmap>());
    before->Assign(b.get());
    std::unique_ptr<TBitmap, TObjectFree> want(Create<TBitmap>());
    want->Assign(b.get());
    ASSERT_TRUE(want->Canvas()->BeginScene());
    want->Canvas()->DrawBitmap(before.get(), r.Src, r.Dst, 1, true);
    want->Canvas()->EndScene();
    ASSERT_TRUE(b->Canvas()->BeginScene());
    b->Canvas()->DrawBitmap(b.get(), r.Src, r.Dst, 1, true);
    b->Canvas()->EndScene();
    int differing = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x)
        differing += b->Pixel(x, y) != want->Pixel(x, y);
    EXPECT_EQ(differing, 0);
  }
}

// A stroke thickness that is not a number strokes nothing, solid or dashed
// (dashed, Qt's dasher never ended on it).
TEST_F(FmxFixture, StrokesOfAThicknessThatIsNoNumberDrawNothing) {
  for (const TStrokeDash dash : {sdSolid, sdDash}) {
    SCOPED_TRACE(dash == sdDash ? "dashed" : "solid");
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(20, 20));
    TCanvas* c = b->Canvas();
    ASSERT_TRUE(c->BeginScene());
    c->SetStrokeThickness(NAN);
    c->SetStrokeDash(dash);
    c->DrawLine({0, 10}, {20, 10}, 1);
    c->DrawRect(RectF(2, 2, 18, 18), 0, 0, 1);
    c->DrawEllipse(RectF(2, 2, 18, 18), 1);
    c->DrawPolygon({{1, 1}, {19, 1}, {10, 19}}, 1);
    c->EndScene();
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        ASSERT_EQ(b->Pixel(x, y), 0u) << x << "," << y;
  }
}

TEST_F(FmxFixture, SaveStateRestoresBrushesMatrixAndClip) {
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>(10, 10));
  TCanvas* c = b->Canvas();
  ASSERT_TRUE(c->BeginScene());
  c->Clear(0xFFFFFFFF);
  const TCanvasSaveState s = c->SaveState();
  c->Fill()->SetColor(0xFF00FF00);
  c->SetMatrix(TMatrix::CreateTranslation(3, 3));
  c->IntersectClipRect(RectF(0, 0, 1, 1));
  c->RestoreState(s);
  EXPECT_EQ(c->Fill()->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(c->Matrix(), TMatrix::Identity());
  c->Fill()->SetColor(0xFF0000FF);
  c->FillRect(RectF(0, 0, 10, 10), 0, 0, 1);
  c->EndScene();
  EXPECT_EQ(b->GetPixel(9, 9), 0xFF0000FFu);  // no clip left
}

TEST_F(FmxFixture, FormPaintsItsTreeIntoABitmap) {
  std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
  f->SetClientSize(40, 30);
  f->SetFillColor(0xFFFFFFFF);
  auto* outer = Create<TFmxProbeControl>(f.get());
  outer->SetParent(f.get());
  outer->SetBounds(10, 5, 20, 20);
  auto* inner = Create<TFmxProbeControl>(f.get());
  inner->SetParent(outer);
  inner->SetBounds(2, 2, 4, 4);
  inner->SetVisible(false);
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
  f->PaintTo(b.get());
  ASSERT_EQ(b->Width(), 40);
  EXPECT_EQ(b->GetPixel(9, 10), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(10, 5), 0xFF0000FFu);
  EXPECT_EQ(b->GetPixel(29, 24), 0xFF0000FFu);
  EXPECT_EQ(b->GetPixel(30, 24), 0xFFFFFFFFu);
}

// A paint handler that frees controls about to be painted (children of
// the control painting, or of the form): they are not painted.
TEST_F(FmxFixture, ControlsFreedByAPaintHandlerAreNotPainted) {
  for (const bool formChild : {false, true}) {
    SCOPED_TRACE(formChild ? "a later child of the form" : "a child of the control painting");
    std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
    f->SetClientSize(40, 30);
    auto* a = Create<TFmxProbeControl>(f.get());
    a->SetParent(f.get());
    a->SetBounds(0, 0, 20, 20);
    TControl* gone = Create<TFmxProbeControl>(f.get());
    gone->SetParent(formChild ? static_cast<TFmxObject*>(f.get()) : a);
    gone->SetBounds(formChild ? 20 : 5, 0, 10, 10);
    a->OnPaint = TOnPaintEvent([&gone](TObject*, TCanvas*, const TRectF&) {
      if (gone) {
        gone->Free();
        gone = nullptr;
      }
    });
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
    f->PaintTo(b.get());
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(b->GetPixel(2, 2), 0xFF0000FFu);  // a painted
    EXPECT_EQ(f->ComponentCount(), 1);
  }
}

// A paint handler that frees the control painting (its sender) or that
// control's parent: the painting goes on with the controls still there and
// touches neither freed one again (ASan sees any later use).
TEST_F(FmxFixture, APaintHandlerMayFreeItsSenderOrItsParent) {
  for (const bool parent : {false, true}) {
    SCOPED_TRACE(parent ? "frees the parent of its sender" : "frees its sender");
    // Form: P (0..20, holding A at 0..10 and S at 10..20) and L (20..30).
    std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
    f->SetClientSize(40, 30);
    f->SetFillColor(0xFFFFFFFF);
    TControl* p = Create<TControl>(f.get());
    p->SetParent(f.get());
    p->SetBounds(0, 0, 20, 20);
    TControl* a = Create<TFmxProbeControl>(f.get());
    a->SetParent(p);
    a->SetBounds(0, 0, 10, 10);
    auto* s = Create<TFmxProbeControl>(f.get());
    s->SetParent(p);
    s->SetBounds(10, 0, 10, 10);
    auto* l = Create<TFmxProbeControl>(f.get());
    l->SetParent(f.get());
    l->SetBounds(20, 0, 10, 10);
    TControl* gone = parent ? p : a;
    a->OnPaint = TOnPaintEvent([&gone](TObject*, TCanvas*, const TRectF&) {
      TControl* g = gone;
      gone = nullptr;
      g->Free();  // may free this handler too: last
    });
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
    f->PaintTo(b.get());
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(b->GetPixel(5, 5), 0xFF0000FFu);   // A painted before its handler ran
    EXPECT_EQ(b->GetPixel(15, 5), parent ? 0xFFFFFFFFu : 0xFF0000FFu);  // S only while P stays
    EXPECT_EQ(b->GetPixel(25, 5), 0xFF0000FFu);  // L painted after
    EXPECT_EQ(f->ComponentCount(), 3);
  }
}

TEST_F(FmxFixture, QtMouseWheelAndFocusReachTheControlUnderTheCursor) {
  std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
  f->SetClientSize(100, 80);
  auto* a = Create<TFmxProbeControl>(f.get());
  a->SetName("A");
  a->SetParent(f.get());
  a->SetBounds(10, 10, 40, 40);
  a->SetCanFocus(true);
  auto* b = Create<TFmxProbeControl>(f.get());
  b->SetName("B");
  b->SetParent(a);
  b->SetBounds(5, 5, 10, 10);
  f->Show();
  QWidget* w = f->Handle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::mouseMove(w, QPoint(20, 20));  // in A at (10, 10), in B at (5, 5)
  QTest::mouseMove(w, QPoint(40, 40));  // A only
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
  EXPECT_TRUE(a->IsFocused());  // B cannot take the focus: its parent does
  QWheelEvent wheel(QPointF(17, 17), w->mapToGlobal(QPointF(17, 17)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  const std::vector<String> wantB = {"B enter", "B move 5,5", "B leave", "B down 1,1", "B up", "B wheel -120"};
  EXPECT_EQ(b->Log, wantB);
  const std::vector<String> wantA = {"A enter", "A move 30,30", "A wheel -120"};
  EXPECT_EQ(a->Log, wantA);
}

TEST_F(FmxFixture, FreeingAParentKeepsItsChildrenWithTheirOwner) {
  std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
  auto* parent = Create<TFmxProbeControl>(nullptr);
  auto* child = Create<TFmxProbeControl>(f.get());
  child->SetParent(parent);
  parent->Free();
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_EQ(child->Owner(), f.get());
}

// A control whose leaving runs a handler (closing a hover panel, say).
class TFmxLeaveControl : public TFmxProbeControl {
public:
  using TFmxProbeControl::TFmxProbeControl;
  std::function<void()> OnLeave;
  void DoMouseLeave() override {
    TFmxProbeControl::DoMouseLeave();
    if (OnLeave)
      OnLeave();
  }
};

// A control whose focus change runs a handler (a popup that closes when its
// edit loses the focus, say).
class TFmxFocusControl : public TFmxProbeControl {
public:
  explicit TFmxFocusControl(TComponent* AOwner) : TFmxProbeControl(AOwner) { SetCanFocus(true); }
  std::function<void()> OnFocusChanged;

protected:
  void DoFocusChanged() override {
    if (OnFocusChanged)
      OnFocusChanged();
  }
};

// A control's own handler, run by one of its setters, may free it: the
// setter touches it no more (ASan sees any later use).
TEST_F(FmxFixture, ASetterWhoseHandlerFreesItsControlStopsThere) {
  struct Row {
    const char* Name;
    // Sets the handler that frees c up and calls the setter.
    std::function<void(TControl*&)> Run;
  };
  const std::vector<Row> rows = {
      {"a resize handler",
       [](TControl*& c) {
         c->OnResize = TNotifyEvent([&c](TObject* Sender) {
           c = nullptr;
           static_cast<TControl*>(Sender)->Free();  // the handler goes with it: last
         });
         c->SetWidth(30);
       }},
      {"a focus change on hiding",
       [](TControl*& c) {
         auto* f = static_cast<TFmxFocusControl*>(c);
         f->SetFocus();
         ASSERT_TRUE(f->IsFocused());
         f->OnFocusChanged = [&c] {
           TControl* gone = c;
           c = nullptr;
           gone->Free();
         };
         f->SetVisible(false);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
    TControl* c = Create<TFmxFocusControl>(f.get());
    c->SetParent(f.get());
    r.Run(c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(f->ComponentCount(), 0);
    EXPECT_EQ(f->Focused(), nullptr);
  }
}

// A focused control moved to another parent leaves the form's routing
// first; a focus handler that frees it then (an editor that closes when it
// loses the focus) leaves the new parent without it.
TEST_F(FmxFixture, AControlFreedByItsFocusHandlerWhileMovedJoinsNoParent) {
  std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
  f->SetClientSize(40, 30);
  auto* from = Create<TControl>(f.get());
  from->SetParent(f.get());
  auto* to = Create<TControl>(f.get());
  to->SetParent(f.get());
  TControl* editor = Create<TFmxFocusControl>(f.get());
  editor->SetParent(from);
  editor->SetFocus();
  ASSERT_TRUE(editor->IsFocused());
  static_cast<TFmxFocusControl*>(editor)->OnFocusChanged = [&editor] {
    TControl* gone = editor;
    editor = nullptr;
    gone->Free();
  };
  editor->SetParent(to);
  EXPECT_EQ(editor, nullptr);
  EXPECT_EQ(from->ChildrenCount(), 0);
  EXPECT_EQ(to->ChildrenCount(), 0);
  EXPECT_EQ(f->ComponentCount(), 2);
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
  f->PaintTo(b.get());
}

// A focus handler run while a focused control moves may free the parent it
// leaves, the one it joins or the whole form: nothing freed is touched after
// (ASan), and the control joins only a parent that is still there.
TEST_F(FmxFixture, AParentFreedByAFocusHandlerWhileAChildMovesIsLeftAlone) {
  enum Victim { OldParent, NewParent, Form };
  for (Victim v : {OldParent, NewParent, Form}) {
    SCOPED_TRACE(static_cast<int>(v));
    TForm* f = Create<TForm>(nullptr);
    f->SetClientSize(40, 30);
    TControl* from = Create<TControl>(f);
    from->SetParent(f);
    TControl* to = Create<TControl>(f);
    to->SetParent(f);
    std::unique_ptr<TFmxFocusControl, TObjectFree> editor(Create<TFmxFocusControl>(nullptr));
    editor->SetParent(from);
    editor->SetFocus();
    ASSERT_TRUE(editor->IsFocused());
    editor->OnFocusChanged = [&] {
      if (v == OldParent)
        FreeAndNil(from);
      else if (v == NewParent)
        FreeAndNil(to);
      else {
        FreeAndNil(f);
        from = to = nullptr;
      }
    };
    editor->SetParent(to);
    editor->OnFocusChanged = nullptr;
    EXPECT_EQ(editor->Parent(), v == OldParent ? to : nullptr);
    if (from) {
      EXPECT_EQ(from->ChildrenCount(), 0);
    }
    if (to) {
      EXPECT_EQ(to->ChildrenCount(), 1);
    }
    if (f) {
      EXPECT_EQ(f->ChildrenCount(), 1);
      std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
      f->PaintTo(b.get());
      f->Free();
    }
  }
}

// Handlers that free controls while the form routes the mouse: the routing
// stops at a control that is gone (ASan sees any later use of it).
TEST_F(FmxFixture, RoutingStopsAtAControlItsHandlerFreed) {
  struct Row {
    const char* Name;
    // Sets the handler up on a panel P (20..60) holding a button B (30..40)
    // and drives the form; the panel's leave and B's events are the handlers.
    std::function<void(TForm*, TFmxLeaveControl*, TControl*&)> Run;
  };
  const std::vector<Row> rows = {
      {"mouse up frees its sender",
       [](TForm* f, TFmxLeaveControl*, TControl*& b) {
         int clicks = 0;
         b->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
         b->OnMouseUp = TMouseEvent([&b](TObject* Sender, TMouseButton, TShiftState, Single, Single) {
           b = nullptr;
           static_cast<TControl*>(Sender)->Free();  // the handler goes with it: last
         });
         f->RouteMouseDown(mbLeft, {}, {35, 35});
         f->RouteMouseUp(mbLeft, {}, {35, 35});
         EXPECT_EQ(clicks, 0);
         f->RouteMouseMove({}, {35, 35});  // nothing captured any more
       }},
      {"leaving the panel frees the button entered",
       [](TForm* f, TFmxLeaveControl* p, TControl*& b) {
         p->OnLeave = [&b] {
           b->Free();
           b = nullptr;
         };
         f->RouteMouseMove({}, {25, 25});  // enters the panel
         f->RouteMouseMove({}, {35, 35});  // leaves it for the button
         EXPECT_EQ(p->Log, (std::vector<String>{"P enter", "P move 5,5", "P leave"}));
         f->RouteMouseMove({}, {25, 25});
         EXPECT_EQ(p->Log.back(), "P move 5,5");
       }},
      {"the focus leaving another control frees the button pressed",
       [](TForm* f, TFmxLeaveControl*, TControl*& b) {
         b->SetCanFocus(true);
         auto* edit = Create<TFmxFocusControl>(f);
         edit->SetParent(f);
         edit->SetBounds(70, 0, 10, 10);
         edit->SetFocus();
         edit->OnFocusChanged = [&b, edit] {
           if (!edit->IsFocused() && b) {
             b->Free();
             b = nullptr;
           }
         };
         f->RouteMouseDown(mbLeft, {}, {35, 35});
         EXPECT_EQ(f->Focused(), nullptr);
         f->RouteMouseUp(mbLeft, {}, {35, 35});
         edit->Free();
       }},
      {"the wheel frees its sender",
       [](TForm* f, TFmxLeaveControl* p, TControl*& b) {
         TControl* next = nullptr;
         b->OnMouseWheel = TMouseWheelEvent([&b, &next, f, p](TObject* Sender, TShiftState, Integer, bool&) {
           // The handler goes with its control: what it needs after is copied out.
           TControl*& made = next;
           TForm* form = f;
           TFmxObject* parent = p;
           b = nullptr;
           static_cast<TControl*>(Sender)->Free();
           // A control made now tends to get the freed one's memory: the
           // routing must not take it for the sender and go on to its parent.
           made = Create<TControl>(form);
           made->SetParent(parent);
         });
         f->RouteMouseWheel({}, -120, {35, 35});
         EXPECT_EQ(std::count(p->Log.begin(), p->Log.end(), "P wheel -120"), 0);
         next->Free();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TForm, TObjectFree> f(Create<TForm>(nullptr));
    f->SetClientSize(100, 80);
    auto* p = Create<TFmxLeaveControl>(f.get());
    p->SetName("P");
    p->SetParent(f.get());
    p->SetBounds(20, 20, 40, 40);
    TControl* b = Create<TControl>(f.get());
    b->SetParent(p);
    b->SetBounds(10, 10, 10, 10);
    r.Run(f.get(), p, b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(f->ComponentCount(), 1);
  }
}

// A worker's repaint request for a form freed before the request runs is
// dropped: it must reach neither freed memory nor the next form made (the
// allocator tends to give that one the same address).
TEST_F(FmxFixture, AWorkersRepaintOfAFormFreedMeanwhileIsDropped) {
  for (int i = 0; i < 8; ++i) {
    TForm* gone = Create<TForm>(nullptr);
    std::thread([gone] { gone->Invalidate(); }).join();
    gone->Free();
    std::unique_ptr<TForm, TObjectFree> next(Create<TForm>(nullptr));
    ProcessMessages();
    EXPECT_EQ(next->InvalidateCount(), 0) << "round " << i;
  }
}

}  // namespace
