// The GDI+-drawn basic control.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

#include "controls/FMX.NKBasicControl.h"
#include "platform/fmx/Forms.h"

namespace {

// Holds the objects that have no owner. A control created with the form as its owner stays a plain
// pointer, because the form frees it and a second release would be a double free.
template <class T>
using NKOwned = std::unique_ptr<T, TObjectFree>;

struct NKFixture : ::testing::Test {
  void SetUp() override {
    fmx::EnsureApp();
    PaintwrapStart();
  }
};

// A test instrument: a translucent face, an opaque bar and a diagonal line.
class TNKTestInstrument : public TNKBasicColorControl {
  FV_CLASS(TNKTestInstrument, TNKBasicColorControl)
  explicit TNKTestInstrument(TComponent* AOwner) : TNKBasicColorControl(AOwner) {}
  // One entry for each IntDraw, in call order, with its eight arguments as text, so a single
  // string comparison covers them all.
  std::vector<String> Calls;
  Integer SurfaceW = 0, SurfaceH = 0;
  bool Fill = false;
  void IntDraw(IGPGraphics* G, Single SX, Single SY, Single W, Single H, Single W2, Single H2, bool Layer,
               bool Second) override {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f %.1f %.1f %.1f %d %d", SX, SY, W, H, W2, H2, Layer, Second);
    Calls.push_back(buf);
    if (auto* tg = dynamic_cast<TGPGraphics*>(G); tg && tg->GetImage()) {
      SurfaceW = static_cast<Integer>(tg->GetImage()->GetWidth());
      SurfaceH = static_cast<Integer>(tg->GetImage()->GetHeight());
    }
    if (Fill) {
      Ref<IGPBrush> red(new TGPSolidBrush(0xFFFF0000));
      // One more than W and H: a rendering of 19 x 9 gives the 20 x 10 block that the clipping
      // table counts on.
      G->FillRectangle(red.get(), TGPRectF{0, 0, W + 1, H + 1});
      return;
    }
    Ref<IGPBrush> face(new TGPSolidBrush(0x8000A0FF));
    G->FillRectangle(face.get(), TGPRectF{1, 1, W - 2, H - 2});
    // Spans x 3 to 8 and y 3 to 7, so the pixel (5, 5) read by the copy test lies in it.
    Ref<IGPBrush> bar(new TGPSolidBrush(Color()));
    G->FillRectangle(bar.get(), TGPRectF{3, 3, 5, 4});
    Ref<IGPPen> pen(new TGPPen(0xFF008000, 1.5f));
    G->DrawLine(pen.get(), 0.0f, 0.0f, W - 1, H - 1);
  }
};
FV_PUBLISHED(TNKTestInstrument, )

TEST(NKAngles, HelpersTable) {
  struct Row {
    Single In, Normal, Small;
  };
  // 360 stays 360 and does not become 0, while -30 + 360 = 330 and 725 - 720 = 5. The small form
  // takes off another turn above 180: 190 - 360 = -170, but 180 itself stays.
  for (const Row& r : {Row{360, 360, 0}, Row{-30, 330, -30}, Row{725, 5, 5}, Row{190, 190, -170}, Row{180, 180, 180},
                       Row{-190, 170, 170}}) {
    SCOPED_TRACE(r.In);
    EXPECT_FLOAT_EQ(QBNormalizeAngle(r.In), r.Normal);
    if (r.In != 360) {
      EXPECT_FLOAT_EQ(QBNormalizeSmallAngle(r.In), r.Small);
    }
  }
  EXPECT_FLOAT_EQ(QBGetDegree(QBGetRadian(90)), 90);
}

// Far-out angles come back at once (subtracting 360 at a time never ended:
// from 2^33 on a single subtraction leaves the value as it was); values that
// are not finite give NaN.
TEST(NKAngles, HugeAndNonFiniteAnglesReturn) {
  struct Row {
    Single In, Normal, Small;
  };
  // The remainder is that of the stored Single, not of the decimal text. 1e10 is exact and leaves
  // 280; 1.0e20f is really 100000002004087734272 and leaves 272, where the decimal number would
  // leave 280. Above 180 the small angle is 360 less, so 280 gives -80. The last row is an exact
  // multiple and stays 360.
  for (const Row& r : {Row{1e10f, 280, -80}, Row{-1e10f, 80, 80}, Row{1.0e20f, 272, -88},
                       Row{360.0f * 33554432, 360, 0}}) {
    SCOPED_TRACE(r.In);
    EXPECT_FLOAT_EQ(QBNormalizeAngle(r.In), r.Normal);
    EXPECT_FLOAT_EQ(QBNormalizeSmallAngle(r.In), r.Small);
  }
  const Single inf = std::numeric_limits<Single>::infinity();
  for (Single x : {inf, -inf, std::numeric_limits<Single>::quiet_NaN()}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(std::isnan(QBNormalizeAngle(x)));
    EXPECT_TRUE(std::isnan(QBNormalizeSmallAngle(x)));
  }
  // A half is added before rounding to the nearest integer: 10.3 becomes 10.8 and then 11, 20.6
  // becomes 21.1 and then 21, 9.5 becomes 10.
  EXPECT_EQ(TNKBasicControl::PaintExtent(10.3f), 11);
  EXPECT_EQ(TNKBasicControl::PaintExtent(20.6f), 21);
  EXPECT_EQ(TNKBasicControl::PaintExtent(9.5f), 10);
  // Beyond the integers: held to them.
  EXPECT_EQ(TNKBasicControl::PaintExtent(3e9f), std::numeric_limits<Integer>::max());
  EXPECT_EQ(TNKBasicControl::PaintExtent(inf), std::numeric_limits<Integer>::max());
  EXPECT_LE(TNKBasicControl::PaintExtent(-3e9f), 0);
  // Needs a rule of its own, because C++ leaves the conversion of NaN to an integer undefined.
  EXPECT_EQ(TNKBasicControl::PaintExtent(std::numeric_limits<Single>::quiet_NaN()), 0);
}

TEST_F(NKFixture, PaintLayerAndCopyGiveTheSamePixels) {
  NKOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  form->SetClientSize(16, 12);
  // A transparent background, so the painted picture holds only the instrument's pixels and can be
  // compared with the copy and the layer.
  form->SetFillColor(0);
  auto* c = Create<TNKTestInstrument>(form.get());
  c->SetParent(form.get());
  c->SetBounds(0, 0, 16, 12);
  c->SetColor(0xFFFF0000);
  NKOwned<fmx::TBitmap> painted(Create<fmx::TBitmap>());
  form->PaintTo(painted.get());
  NKOwned<fmx::TBitmap> copied(Create<fmx::TBitmap>());
  c->CopyToBitmap(copied.get());
  NKOwned<fmx::TBitmap> layered(Create<fmx::TBitmap>(16, 12));
  {
    NKOwned<TQBLayerCollection> host(Create<TQBLayerCollection>());
    host->Add()->SetLayer(c);
    ASSERT_TRUE(layered->Canvas()->BeginScene());
    NKOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(layered->Canvas()));
    host->Paint(impl.get(), 16, 12, 1, 1);
    // Released by hand before EndScene: left to the end of the block, it would outlive the scene
    // it draws on.
    impl.reset();
    layered->Canvas()->EndScene();
  }
  ASSERT_EQ(copied->Width(), 16);
  ASSERT_EQ(c->Calls.size(), 3u);
  EXPECT_EQ(c->Calls[0], "1.0 1.0 16.0 12.0 16.0 12.0 0 0");  // paint
  EXPECT_EQ(c->Calls[1], "1.0 1.0 16.0 12.0 16.0 12.0 0 0");  // copy
  EXPECT_EQ(c->Calls[2], "1.0 1.0 16.0 12.0 16.0 12.0 1 1");  // the first layer
  int inked = 0;
  for (Integer y = 0; y < 12; ++y)
    for (Integer x = 0; x < 16; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      // Pixel gives the stored premultiplied value, so colour and alpha are compared without the
      // rounding of a conversion.
      ASSERT_EQ(copied->Pixel(x, y), painted->Pixel(x, y));
      ASSERT_EQ(layered->Pixel(x, y), painted->Pixel(x, y));
      inked += painted->Pixel(x, y) != 0;
    }
  // Guards against three equal but empty pictures. The face alone covers 14 x 10 = 140 pixels.
  EXPECT_GT(inked, 50);
  EXPECT_EQ(painted->GetPixel(5, 5), 0xFFFF0000u);
}

TEST_F(NKFixture, PaintSurfaceIsTheRoundedSizePlusAHalf) {
  NKOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  auto* c = Create<TNKTestInstrument>(form.get());
  c->SetParent(form.get());
  c->SetBounds(0, 0, 10.3f, 20.6f);
  NKOwned<fmx::TBitmap> b(Create<fmx::TBitmap>());
  form->PaintTo(b.get());
  EXPECT_EQ(c->SurfaceW, 11);
  EXPECT_EQ(c->SurfaceH, 21);
  c->SetBounds(0, 0, 9.5f, 4);
  form->PaintTo(b.get());
  EXPECT_EQ(c->SurfaceW, 10);
}

TEST_F(NKFixture, IntRenderEqualsSourceOverWithinOneLevel) {
  NKOwned<TNKTestInstrument> c(Create<TNKTestInstrument>(nullptr));
  c->SetBounds(0, 0, 16, 12);
  NKOwned<fmx::TBitmap> drawing(Create<fmx::TBitmap>());
  c->CopyToBitmap(drawing.get());
  const Cardinal bw = 30, bh = 20;
  std::vector<Cardinal> buf(bw * bh);
  // The index times a constant, wrapped to 32 bits, gives the same noise on every run: index 1
  // gives 0x9E3779B1, shifted to 0x9E3779, hence 0xFF9E3779. With alpha 255, straight and
  // premultiplied values are the same.
  for (Cardinal i = 0; i < buf.size(); ++i)
    buf[i] = 0xFF000000u | (i * 2654435761u >> 8 & 0xFFFFFF);  // opaque noise
  // Built over a const pointer, the picture copies the pixels before the painter writes to it. So
  // buf keeps the bare noise, and IntRender starts from the same background as the expected
  // picture.
  QImage want(reinterpret_cast<const uchar*>(buf.data()), bw, bh, bw * 4, QImage::Format_ARGB32);
  want = want.convertToFormat(QImage::Format_ARGB32);
  {
    QPainter p(&want);
    p.drawImage(7, 5, QImage(reinterpret_cast<const uchar*>(drawing->Bits()), 16, 12, 64,
                             QImage::Format_ARGB32_Premultiplied));
  }
  c->IntRender(7, 5, 16, 12, buf.data(), bw, bh);
  int worst = 0;
  for (Cardinal y = 0; y < bh; ++y)
    for (Cardinal x = 0; x < bw; ++x) {
      const Cardinal got = buf[y * bw + x], exp = reinterpret_cast<const Cardinal*>(want.constScanLine(int(y)))[x];
      for (int s = 0; s < 24; s += 8) {
        const int diff = std::abs(int(got >> s & 0xFF) - int(exp >> s & 0xFF));
        worst = std::max(worst, diff);
      }
    }
  EXPECT_LE(worst, 1);
}

TEST_F(NKFixture, IntRenderClippingTableWithCanaries) {
  // At (-5, -3) the 20 x 10 block loses 5 columns and 3 rows, leaving 15 x 7 at the buffer's
  // corner; at (90, 45) only 10 x 5 fit. At (-20, 0) it ends just left of the buffer, so nothing
  // is drawn.
  struct Row {
    Integer AX, AY;
    Integer FirstCol, Cols, FirstRow, Rows;  // the red block expected in the buffer
  };
  // The control draws 20 x 10 opaque red pixels (AWidth 19, AHeight 9); the
  // buffer is 100 x 50.
  const Row rows[] = {
      {-5, 0, 0, 15, 0, 10}, {0, 0, 0, 20, 0, 10},  {90, 45, 90, 10, 45, 5}, {-5, -3, 0, 15, 0, 7},
      {100, 0, 0, 0, 0, 0},  {150, 0, 0, 0, 0, 0},  {0, 50, 0, 0, 0, 0},     {-20, 0, 0, 0, 0, 0},
      {-30, -40, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.AX) + "," + std::to_string(r.AY));
    NKOwned<TNKTestInstrument> c(Create<TNKTestInstrument>(nullptr));
    c->Fill = true;
    const Cardinal bw = 100, bh = 50, guard = 64;
    // 64 marked words on each side show writes before the first row or past the last. A row that
    // runs on into the next one stays inside the buffer and is found by the pixel comparison
    // instead.
    std::vector<Cardinal> mem(bw * bh + 2 * guard, 0xDEADBEEF);
    Cardinal* buf = mem.data() + guard;
    std::fill(buf, buf + bw * bh, 0xFF000000u);
    c->IntRender(r.AX, r.AY, 19, 9, buf, bw, bh);
    for (Cardinal i = 0; i < guard; ++i) {
      ASSERT_EQ(mem[i], 0xDEADBEEFu);
      ASSERT_EQ(mem[guard + bw * bh + i], 0xDEADBEEFu);
    }
    int red = 0;
    for (Integer y = 0; y < Integer(bh); ++y)
      for (Integer x = 0; x < Integer(bw); ++x) {
        const bool inBlock = x >= r.FirstCol && x < r.FirstCol + r.Cols && y >= r.FirstRow && y < r.FirstRow + r.Rows;
        const Cardinal px = buf[y * bw + x];
        ASSERT_EQ(px, inBlock ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
        red += inBlock;
      }
    // red counts the pixels where the table expects the block, so this confirms that the row's
    // block lies wholly inside the buffer.
    EXPECT_EQ(red, r.Cols * r.Rows);
  }
  // Invisible: the buffer stays.
  NKOwned<TNKTestInstrument> c(Create<TNKTestInstrument>(nullptr));
  c->Fill = true;
  c->SetVisible(false);
  std::vector<Cardinal> b(100 * 50, 0xFF000000u);
  c->IntRender(0, 0, 19, 9, b.data(), 100, 50);
  EXPECT_EQ(std::count(b.begin(), b.end(), 0xFF000000u), 5000);
}

// An instrument far larger than its form, or a rendering far larger than its
// buffer, draws the part that shows: no surface of its own size (one beyond
// 32767 pixels cannot be made at all), also one whose size lies beyond the
// integers.
TEST_F(NKFixture, AHugeInstrumentDrawsThePartThatShows) {
  struct Place {
    Single Size;
    Integer X, Y;
  };
  // 100000 is past the 32767 limit, 3e9 past the largest Integer. Even moved by -70000 the smaller
  // one still reaches 30000, so only left and top edges can show.
  const Place places[] = {{100000, 0, 0}, {100000, -60000, 3}, {100000, 5, -70000},
                          {3e9f, 0, 0},   {3e9f, -60000, 3},   {3e9f, 5, -70000}};
  for (const Place& at : places) {
    SCOPED_TRACE(std::to_string(at.Size) + " at " + std::to_string(at.X) + "," + std::to_string(at.Y));
    NKOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
    form->SetClientSize(40, 30);
    form->SetFillColor(0);
    auto* c = Create<TNKTestInstrument>(form.get());
    c->SetParent(form.get());
    c->Fill = true;
    c->SetBounds(static_cast<Single>(at.X), static_cast<Single>(at.Y), at.Size, at.Size);
    NKOwned<fmx::TBitmap> painted(Create<fmx::TBitmap>());
    ASSERT_NO_THROW(form->PaintTo(painted.get()));
    for (Integer y = 0; y < 30; ++y)
      for (Integer x = 0; x < 40; ++x)
        ASSERT_EQ(painted->Pixel(x, y), x >= at.X && y >= at.Y ? 0xFFFF0000u : 0u) << x << "," << y;

    std::vector<Cardinal> buf(100 * 50, 0xFF000000u);
    ASSERT_NO_THROW(c->IntRender(at.X, at.Y, at.Size, at.Size, buf.data(), 100, 50));
    for (Integer y = 0; y < 50; ++y)
      for (Integer x = 0; x < 100; ++x)
        ASSERT_EQ(buf[y * 100 + x], x >= at.X && y >= at.Y ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
  }
}

TEST_F(NKFixture, InvalidationOnlyOnChangesAndTheInterface) {
  NKOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  auto* c = Create<TNKTestInstrument>(form.get());
  c->SetParent(form.get());
  TObject key;
  // The cached entry is a witness: it must survive setters that change nothing and go with the
  // first real change.
  c->SetChachedData(&key, Create<TObject>());
  int n = form->InvalidateCount();
  c->SetColor(0xFF000000);  // its value: nothing
  c->SetAntiAlias(true);
  EXPECT_EQ(form->InvalidateCount(), n);
  EXPECT_EQ(c->CachedCount(), 1);
  c->SetColor(0xFF00FF00);
  EXPECT_GT(form->InvalidateCount(), n);
  EXPECT_EQ(c->CachedCount(), 0);  // a range change clears the layer caches
  n = form->InvalidateCount();
  c->InvalidateValue();
  EXPECT_EQ(form->InvalidateCount(), n + 1);
  Ref<INKBasicControl> intf;
  ASSERT_TRUE(Supports(static_cast<IInterface*>(static_cast<INKBasicControl*>(c)), intf));
  EXPECT_EQ(intf->GetInstance(), c);
  // Compares addresses: callers of the interface must get the control's own lock, not another one.
  EXPECT_EQ(intf->GetLock().get(), c->Lock().get());
}

}  // namespace
