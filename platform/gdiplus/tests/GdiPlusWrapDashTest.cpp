// Path gradients in every wrap mode and compound pens with dashes.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/gdiplus/GdiPlusQt.h"

namespace {

using namespace gdiplus;

void WDEnsureApp() {
  static int argc = 1;
  static char arg0[] = "gdiplus_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QGuiApplication::instance())
    new QGuiApplication(argc, argv);  // lives for the process
}

struct WDSurface {
  std::unique_ptr<GpBitmap> Bitmap;
  std::unique_ptr<GpGraphics> G;
  WDSurface(int w, int h) {
    EXPECT_EQ(GpBitmap::Create(w, h, PixelFormat32bppARGB, Bitmap), GpStatus::Ok);
    EXPECT_EQ(GpGraphics::FromImage(Bitmap.get(), G), GpStatus::Ok);
  }
  ARGB At(int x, int y) const {
    ARGB c = 0;
    EXPECT_EQ(Bitmap->GetPixel(x, y, c), GpStatus::Ok);
    return c;
  }
};

int WDDiff(ARGB a, ARGB b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8)
    worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

// A path gradient over the square (0, 0)-(10, 10): black centre, white edge
// left and top (points 0, 1), red right and bottom (points 2, 3). Filling
// (0, 0)-(40, 20) shows its tiles. Probes sit at mirror images of one
// brush-space point (2.5, 5.5) near the white left edge: a tile repeats it,
// a flip mirrors it (7.5: near the red right edge), Clamp paints nothing
// outside the square.
TEST(GdiPlusWrapDashTest, PathGradientWrapModesTable) {
  WDEnsureApp();
  const GpPointF pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const ARGB surround[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000};
  struct Row {
    WrapMode Wrap;
    const char* Name;
    // The brush-space point each probe shows (x < 0: transparent).
    float X12, Y12;  // probe (12, 5): tile (1, 0)
    float X2, Y15;   // probe (2, 15): tile (0, 1)
  };
  const Row rows[] = {
      {WrapMode::Clamp, "clamp", -1, -1, -1, -1},
      {WrapMode::Tile, "tile", 2.5f, 5.5f, 2.5f, 5.5f},
      {WrapMode::TileFlipX, "flip x", 7.5f, 5.5f, 2.5f, 5.5f},
      {WrapMode::TileFlipY, "flip y", 2.5f, 5.5f, 2.5f, 4.5f},
      {WrapMode::TileFlipXY, "flip xy", 7.5f, 5.5f, 2.5f, 4.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<GpPathGradientBrush> brush;
    ASSERT_EQ(GpPathGradientBrush::Create(pts, 4, r.Wrap, brush), GpStatus::Ok);
    ASSERT_EQ(brush->SetSurroundColors(surround, 4), GpStatus::Ok);
    WDSurface s(40, 20);
    ASSERT_EQ(s.G->FillRectangle(brush.get(), GpRectF{0, 0, 40, 20}), GpStatus::Ok);
    // Inside the boundary every mode paints the gradient itself.
    EXPECT_LE(WDDiff(s.At(2, 5), brush->ColorAt(2.5f, 5.5f)), 1);
    if (r.X12 < 0) {
      EXPECT_EQ(s.At(12, 5), 0u);
      EXPECT_EQ(s.At(2, 15), 0u);
      EXPECT_EQ(s.At(35, 17), 0u);
    } else {
      EXPECT_LE(WDDiff(s.At(12, 5), brush->ColorAt(r.X12, r.Y12)), 1) << std::hex << s.At(12, 5);
      EXPECT_LE(WDDiff(s.At(2, 15), brush->ColorAt(r.X2, r.Y15)), 1) << std::hex << s.At(2, 15);
      EXPECT_EQ(s.At(35, 17) >> 24, 0xFFu);  // every tile covered
    }
  }
  // A triangle tiles its bounding square with nothing around it.
  const GpPointF tri[] = {{0, 0}, {10, 0}, {0, 10}};
  std::unique_ptr<GpPathGradientBrush> brush;
  ASSERT_EQ(GpPathGradientBrush::Create(tri, 3, WrapMode::Tile, brush), GpStatus::Ok);
  WDSurface s(30, 10);
  ASSERT_EQ(s.G->FillRectangle(brush.get(), GpRectF{0, 0, 30, 10}), GpStatus::Ok);
  EXPECT_EQ(s.At(12, 2) >> 24, 0xFFu);
  EXPECT_EQ(s.At(18, 8), 0u);
  EXPECT_EQ(s.At(28, 8), 0u);
}

// A compound pen of two bands drawn along a dash pattern: the bands appear
// only where the dashes are, with the gaps empty, in both styles.
TEST(GdiPlusWrapDashTest, CompoundPensFollowTheirDashes) {
  WDEnsureApp();
  const float bands[] = {0, 0.3f, 0.7f, 1};
  struct Row {
    const char* Name;
    DashStyle Style;
    // Along the line x = 0 .. 80 with a pen 4 wide: dash lengths in widths.
    std::vector<int> OnX, OffX;
  };
  const Row rows[] = {
      {"solid", DashStyle::Solid, {2, 14, 50}, {}},
      {"dash 3,1", DashStyle::Dash, {2, 10, 18, 42}, {13, 14, 29, 45}},
      {"dot 1,1", DashStyle::Dot, {1, 2, 9, 17}, {5, 6, 13, 14}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<GpPen> pen;
    ASSERT_EQ(GpPen::Create(0xFF000000, 4, pen), GpStatus::Ok);
    ASSERT_EQ(pen->SetCompoundArray(bands, 4), GpStatus::Ok);
    ASSERT_EQ(pen->SetDashStyle(r.Style), GpStatus::Ok);
    WDSurface s(80, 12);
    ASSERT_EQ(s.G->DrawLine(pen.get(), GpPointF{0, 6}, GpPointF{80, 6}), GpStatus::Ok);
    for (int x : r.OnX) {
      SCOPED_TRACE(x);
      // The two bands: rows 4 and 7 inked, the middle row 5..6 between them
      // lighter than either.
      EXPECT_GT(s.At(x, 4) >> 24, 0x80u);
      EXPECT_GT(s.At(x, 7) >> 24, 0x80u);
      EXPECT_LT(s.At(x, 5) >> 24, s.At(x, 4) >> 24);
    }
    for (int x : r.OffX) {
      SCOPED_TRACE(x);
      for (int y = 0; y < 12; ++y)
        EXPECT_EQ(s.At(x, y), 0u) << y;
    }
  }
}

}  // namespace
