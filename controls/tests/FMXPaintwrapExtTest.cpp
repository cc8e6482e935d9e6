// GDI+ drawing with FMX pictures.
#include <gtest/gtest.h>

#include "controls/FMX.PaintwrapExt.h"
#include "controls/FMX.QBControl.h"

namespace {

template <class T>
using PWOwned = std::unique_ptr<T, TObjectFree>;

struct PWFixture : ::testing::Test {
  void SetUp() override {
    fmx::EnsureApp();
    PaintwrapStart();
  }
};

TEST_F(PWFixture, ReleasingWithoutDrawingLeavesTheCanvas) {
  PWOwned<fmx::TBitmap> b(Create<fmx::TBitmap>(6, 4));
  ASSERT_TRUE(b->Canvas()->BeginScene());
  b->Canvas()->Clear(0xFF336699);
  { Ref<IGPGraphics> g(new TGPFMXGraphics(b->Canvas())); }
  b->Canvas()->EndScene();
  for (Integer y = 0; y < 4; ++y)
    for (Integer x = 0; x < 6; ++x)
      ASSERT_EQ(b->GetPixel(x, y), 0xFF336699u);
}

TEST_F(PWFixture, HalfTransparentRedReadsBackUnchanged) {
  PWOwned<fmx::TBitmap> b(Create<fmx::TBitmap>(8, 8));
  ASSERT_TRUE(b->Canvas()->BeginScene());
  {
    Ref<IGPGraphics> g(new TGPFMXGraphics(b->Canvas()));
    Ref<IGPBrush> red(new TGPSolidBrush(0x80FF0000));
    g->FillRectangle(red.get(), TGPRectF{2, 2, 4, 4});
  }
  b->Canvas()->EndScene();
  EXPECT_EQ(b->GetPixel(2, 2), 0x80FF0000u);
  EXPECT_EQ(b->GetPixel(5, 5), 0x80FF0000u);
  EXPECT_EQ(b->Pixel(3, 3), 0x80800000u);  // premultiplied in the FMX bitmap
  EXPECT_EQ(b->GetPixel(1, 1), 0u);
  EXPECT_EQ(b->GetPixel(6, 6), 0u);
  // Through the canvas abstraction: the composite stays on whole pixels
  // despite the abstraction's half-pixel shift.
  PWOwned<fmx::TBitmap> c(Create<fmx::TBitmap>(8, 8));
  ASSERT_TRUE(c->Canvas()->BeginScene());
  {
    PWOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(c->Canvas()));
    Ref<IGPGraphics> g = impl->GetGraphics();
    Ref<IGPBrush> red(new TGPSolidBrush(0x80FF0000));
    g->FillRectangle(red.get(), TGPRectF{1, 1, 6, 6});
  }
  c->Canvas()->EndScene();
  EXPECT_EQ(c->GetPixel(1, 1), 0x80FF0000u);
  EXPECT_EQ(c->GetPixel(6, 6), 0x80FF0000u);
  EXPECT_EQ(c->GetPixel(0, 0), 0u);
  EXPECT_EQ(c->GetPixel(7, 7), 0u);
}

// Drawing on a canvas whose matrix moves it up and left (a host scrolled
// off the top left of its form) reaches every pixel of the canvas, not only
// those the off-screen bitmap's size covers from the local origin.
TEST_F(PWFixture, ACanvasMovedUpAndLeftIsCoveredToItsFarEdges) {
  struct Row {
    Single DX, DY;
  };
  for (const Row& r : {Row{-5, -3}, Row{2, 1}, Row{0, 0}, Row{-40, 0}}) {
    SCOPED_TRACE(std::to_string(r.DX) + "," + std::to_string(r.DY));
    PWOwned<fmx::TBitmap> b(Create<fmx::TBitmap>(12, 10));
    ASSERT_TRUE(b->Canvas()->BeginScene());
    b->Canvas()->SetMatrix(fmx::TMatrix::CreateTranslation(r.DX, r.DY));
    {
      Ref<IGPGraphics> g(new TGPFMXGraphics(b->Canvas()));
      Ref<IGPBrush> red(new TGPSolidBrush(0xFFFF0000));
      g->FillRectangle(red.get(), TGPRectF{0, 0, 100, 100});
    }
    b->Canvas()->EndScene();
    for (Integer y = 0; y < 10; ++y)
      for (Integer x = 0; x < 12; ++x)
        ASSERT_EQ(b->Pixel(x, y), x >= r.DX && y >= r.DY ? 0xFFFF0000u : 0u) << x << "," << y;
  }
}

TEST_F(PWFixture, BitmapSnapshotKeepsTopLeftAndPixels) {
  struct Row {
    Integer W, H;
  };
  for (const Row& r : {Row{1, 1}, Row{5, 3}}) {
    SCOPED_TRACE(std::to_string(r.W) + "x" + std::to_string(r.H));
    PWOwned<fmx::TBitmap> b(Create<fmx::TBitmap>(r.W, r.H));
    b->Bits()[0] = 0xFF112233;                                                // top left
    b->Bits()[static_cast<std::size_t>(r.W) * r.H - 1] = 0x80402010;          // bottom right, premultiplied
    Ref<IGPBitmap> g(new TGPFMXBitmap(b.get()));
    EXPECT_EQ(g->GetWidth(), Cardinal(r.W));
    EXPECT_EQ(g->GetPixel(0, 0), r.W * r.H == 1 ? 0x80804020u : 0xFF112233u);
    if (r.W * r.H > 1) {
      EXPECT_EQ(g->GetPixel(r.W - 1, r.H - 1), 0x80804020u);
    }
    b->Bits()[0] = 0;  // a snapshot: later changes are not seen
    EXPECT_NE(g->GetPixel(0, 0), 0u);
  }
  PWOwned<fmx::TBitmap> empty(Create<fmx::TBitmap>());
  EXPECT_THROW(TGPFMXBitmap(empty.get()), EGPException);
}

}  // namespace
