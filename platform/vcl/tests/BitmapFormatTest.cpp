// The bitmap's pixel format: premultiplied ARGB rows, kept through drawing,
// loading and saving.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <unistd.h>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/VclQt.h"

namespace {

template <class T>
using BFOwned = std::unique_ptr<T, TObjectFree>;

int BFChannelDiff(Cardinal a, Cardinal b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8)
    worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

// Pixels written into a bitmap's rows, drawn over opaque white by another
// bitmap's canvas: premultiplied pixels blend by their alpha; a colour above
// its alpha (written without alpha) is opaque.
TEST(BitmapFormatTest, PixelsDrawOverACanvasByTheirAlphaTable) {
  Application()->Initialize();
  struct Row {
    const char* Name;
    Cardinal Pixel, Want;
  };
  const Row rows[] = {
      {"opaque", 0xFF0000FF, 0xFF0000FF},
      {"half red, premultiplied", 0x80800000, 0xFFFF7F7F},
      {"transparent", 0x00000000, 0xFFFFFFFF},
      {"quarter grey", 0x40404040, 0xFFFFFFFF},
      {"written without alpha", 0x00102030, 0xFF102030},
  };
  BFOwned<TBitmap> src(Create<TBitmap>());
  src->SetSize(int(std::size(rows)), 1);
  for (std::size_t i = 0; i < std::size(rows); ++i)
    static_cast<Cardinal*>(src->ScanLine(0))[i] = rows[i].Pixel;
  BFOwned<TBitmap> dst(Create<TBitmap>());
  dst->SetSize(int(std::size(rows)), 1);
  dst->Canvas()->Brush()->Color = clWhite;
  dst->Canvas()->FillRect(Rect(0, 0, int(std::size(rows)), 1));
  dst->Canvas()->Draw(0, 0, src.get());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_LE(BFChannelDiff(static_cast<const Cardinal*>(dst->ScanLine(0))[i], rows[i].Want), 1)
        << std::hex << static_cast<const Cardinal*>(dst->ScanLine(0))[i];
  }
}

// New pixels are opaque black and opaque drawing stays opaque; a
// transparent pixel of the rows shows what lies below where the bitmap is
// drawn.
TEST(BitmapFormatTest, TransparentPixelsShowWhatLiesBelow) {
  Application()->Initialize();
  BFOwned<TBitmap> b(Create<TBitmap>());
  b->SetSize(3, 2);
  EXPECT_EQ(static_cast<const Cardinal*>(b->ScanLine(1))[2], 0xFF000000u);
  b->Canvas()->Brush()->Color = clRed;
  b->Canvas()->FillRect(Rect(0, 0, 3, 2));
  EXPECT_EQ(static_cast<const Cardinal*>(b->ScanLine(0))[0], 0xFFFF0000u);
  // The picture as drawn elsewhere: transparent where the rows are.
  static_cast<Cardinal*>(b->ScanLine(1))[1] = 0;
  BFOwned<TBitmap> over(Create<TBitmap>());
  over->SetSize(3, 2);
  over->Canvas()->Brush()->Color = clBlue;
  over->Canvas()->FillRect(Rect(0, 0, 3, 2));
  over->Canvas()->Draw(0, 0, b.get());
  EXPECT_EQ(static_cast<const Cardinal*>(over->ScanLine(1))[1], 0xFF0000FFu);
  EXPECT_EQ(static_cast<const Cardinal*>(over->ScanLine(1))[0], 0xFFFF0000u);
}

// A PNG with alpha loads premultiplied and saves back with the same alpha.
// Rectangles on a bitmap's canvas: the pen's outline covers the rectangle's
// first and last columns and rows (the right and bottom edges outside), the
// brush the rest; a clear pen or brush leaves what lies below.
TEST(BitmapFormatTest, CanvasRectanglesCoverTheirEdgesAndInteriorTable) {
  Application()->Initialize();
  struct Row {
    const char* Name;
    TRect R;
    TColor Pen, Brush;
    TPenStyle PenStyle;
    TBrushStyle BrushStyle;
    Integer PenWidth;
  } rows[] = {
      {"red outline, white inside", Rect(2, 1, 9, 7), clRed, clWhite, psSolid, bsSolid, 1},
      {"pen and brush of one colour", Rect(1, 2, 8, 9), clBlue, clBlue, psSolid, bsSolid, 1},
      {"clear brush", Rect(2, 1, 9, 7), clRed, clWhite, psSolid, bsClear, 1},
      {"clear pen", Rect(2, 1, 9, 7), clRed, clWhite, psClear, bsSolid, 1},
      {"one column", Rect(4, 2, 5, 8), clRed, clWhite, psSolid, bsSolid, 1},
      {"two by two", Rect(4, 2, 6, 4), clRed, clWhite, psSolid, bsSolid, 1},
      {"pen width 0 draws one pixel wide", Rect(0, 0, 12, 10), clNavy, clYellow, psSolid, bsSolid, 0},
      {"partly outside the bitmap", Rect(-3, -2, 5, 4), clRed, clWhite, psSolid, bsSolid, 1},
      {"empty", Rect(5, 5, 5, 9), clRed, clWhite, psSolid, bsSolid, 1},
  };
  constexpr int W = 12, H = 10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    BFOwned<TBitmap> b(Create<TBitmap>());
    b->SetSize(W, H);
    TCanvas* c = b->Canvas();
    c->Brush()->Color = clGreen;
    c->FillRect(Rect(0, 0, W, H));
    c->Pen()->Color = r.Pen;
    c->Pen()->Style = r.PenStyle;
    c->Pen()->Width = r.PenWidth;
    c->Brush()->Color = r.Brush;
    c->Brush()->Style = r.BrushStyle;
    c->Rectangle(r.R.Left, r.R.Top, r.R.Right, r.R.Bottom);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= r.R.Left && x < r.R.Right && y >= r.R.Top && y < r.R.Bottom;
        const bool edge = in && (x == r.R.Left || x == r.R.Right - 1 || y == r.R.Top || y == r.R.Bottom - 1);
        TColor want = clGreen;
        if (edge && r.PenStyle != psClear)
          want = r.Pen;
        else if (in && r.BrushStyle != bsClear)
          want = r.Brush;
        if (c->Pixel(x, y) != want && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << c->Pixel(x, y) << ", not " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A guest that leaves its own state on a bitmap canvas's painter (another
// transform, antialiasing, a composition mode, a clip, pen and brush) gets
// it back exactly once before the canvas draws, before a new size ends the
// painter and before the bitmap goes; the canvas's pictures do not change.
TEST(BitmapFormatTest, CanvasTakesItsPainterBackFromAGuest) {
  Application()->Initialize();
  constexpr int W = 14, H = 10;
  const auto draw = [](TCanvas* c, int Step) {
    switch (Step) {
      case 0:
        c->Brush()->Color = clWhite;
        c->FillRect(Rect(0, 0, W, H));
        break;
      case 1:
        c->Pen()->Color = clRed;
        c->Brush()->Color = clYellow;
        c->Rectangle(1, 1, 8, 6);
        break;
      case 2:
        c->Pen()->Width = 2;
        c->MoveTo(2, 8);
        c->LineTo(12, 3);
        break;
      case 3:
        c->Pen()->Width = 1;
        c->Ellipse(6, 2, 13, 9);
        break;
      default:
        c->Pen()->Width = 3;
        c->Brush()->Style = bsClear;
        c->Rectangle(3, 3, 11, 9);
        break;
    }
  };
  constexpr int kSteps = 5;
  BFOwned<TBitmap> want(Create<TBitmap>()), got(Create<TBitmap>());
  want->SetSize(W, H);
  got->SetSize(W, H);
  for (int step = 0; step < kSteps; ++step)
    draw(want->Canvas(), step);
  int returned = 0;
  const int key = 0;
  const auto lend = [&](TBitmap* b) {
    TCanvasTarget* t = b->Canvas()->Target();
    ASSERT_TRUE(t->KeepsGuestState());
    QPainter* p = t->Begin();
    ASSERT_NE(p, nullptr);
    t->ReturnGuest();
    p->save();
    t->SetGuest(&key, [&returned, p] {
      p->restore();
      ++returned;
    });
    p->setTransform(QTransform::fromTranslate(3, 2));
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->setClipRect(0, 0, 4, 4);
    p->setPen(QPen(Qt::green, 3));
    p->setBrush(Qt::blue);
    t->End(p);
  };
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    lend(got.get());
    draw(got->Canvas(), step);
    EXPECT_EQ(returned, step + 1);
    EXPECT_EQ(got->Canvas()->Target()->Guest(), nullptr);
  }
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (got->Canvas()->Pixel(x, y) != want->Canvas()->Pixel(x, y) && wrong++ < 3)
        ADD_FAILURE() << "pixel " << x << "," << y;
  EXPECT_EQ(wrong, 0);
  // A new size ends the painter: the guest's state goes back first, and the
  // next canvas call draws on the new rows with the canvas's own state.
  lend(got.get());
  got->SetSize(W + 2, H);
  EXPECT_EQ(returned, kSteps + 1);
  got->Canvas()->Brush()->Style = bsSolid;
  got->Canvas()->Brush()->Color = clBlue;
  got->Canvas()->FillRect(Rect(W, 0, W + 2, 1));
  EXPECT_EQ(got->Canvas()->Pixel(W + 1, 0), clBlue);
  EXPECT_EQ(returned, kSteps + 1);
  // So does the bitmap's end.
  lend(got.get());
  got.reset();
  EXPECT_EQ(returned, kSteps + 2);
}

TEST(BitmapFormatTest, LoadAndSaveKeepAlpha) {
  Application()->Initialize();
  const std::string path = std::string(::testing::TempDir()) + "bitmap_format_" + std::to_string(::getpid()) + ".png";
  QImage img(2, 1, QImage::Format_ARGB32);
  img.setPixel(0, 0, 0x80FF0000);  // straight half red
  img.setPixel(1, 0, 0xFF00FF00);
  ASSERT_TRUE(img.save(QString::fromStdString(path)));
  BFOwned<TBitmap> b(Create<TBitmap>());
  b->LoadFromFile(path);
  ASSERT_EQ(b->Width(), 2);
  EXPECT_LE(BFChannelDiff(static_cast<const Cardinal*>(b->ScanLine(0))[0], 0x80800000), 1);
  EXPECT_EQ(static_cast<const Cardinal*>(b->ScanLine(0))[1], 0xFF00FF00u);
  b->SaveToFile(path);
  const QImage back = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
  std::remove(path.c_str());
  EXPECT_LE(BFChannelDiff(back.pixel(0, 0), 0x80FF0000), 2);
  EXPECT_EQ(back.pixel(1, 0), 0xFF00FF00u);
}

}  // namespace
