// The drawing wrapper: failures as exceptions with their status, the
// helpers, and the bridges to the class library's canvases and bitmaps.
#include <gtest/gtest.h>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Resources.h"
#include "signal/ui/Paintwrap.h"

namespace {

// Runs f and turns its outcome into a status that a table can compare. A normal return gives Ok,
// so a call that wrongly succeeds shows up as a mismatch. Exceptions other than EGPException pass
// through and fail the test.
template <class F>
GpStatus PwStatusOf(F&& f) {
  try {
    f();
  } catch (const EGPException& e) {
    return e.Status;
  }
  return GpStatus::Ok;
}

TEST(PaintwrapDrawTest, FailuresRaiseWithTheirStatus) {
  struct Row {
    const char* name;
    std::function<void()> call;
    GpStatus status;
  };
  // Each call is stored as a function and runs only in the loop below, inside PwStatusOf, so
  // building the table throws nothing.
  const Row rows[] = {
      {"hatch style 53", [] { Make<TGPHatchBrush, IGPBrush>(TGPHatchStyle(53), 0xFF000000); }, GpStatus::InvalidParameter},
      {"pen of negative width", [] { Make<TGPPen, IGPPen>(TGPColor(0xFF000000), -2.0f); }, GpStatus::InvalidParameter},
      {"dash with a zero",
       [] { Make<TGPPen, IGPPen>(TGPColor(0xFF000000), 1.0f)->SetDashPattern({2, 0}); }, GpStatus::InvalidParameter},
      {"odd compound array",
       [] { Make<TGPPen, IGPPen>(TGPColor(0xFF000000), 1.0f)->SetCompoundArray({0, 0.5f, 1}); },
       GpStatus::InvalidParameter},
      {"blend of one entry",
       [] {
         Make<TGPLinearGradientBrush>(MakeRectF(0, 0, 5, 5), 0, 0, LinearGradientModeVertical)->SetBlend({{0, 0}});
       },
       GpStatus::InvalidParameter},
      {"bitmap 0 x 0", [] { Make<TGPBitmap, IGPBitmap>(0, 0); }, GpStatus::InvalidParameter},
      {"null pen", [] {
         // Bitmap and graphics are both valid here, which leaves the pen as the one bad argument.
         // The cast picks the image constructor, as TGPGraphics is also made from a TCanvas*.
         Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
         Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()))->DrawLine(nullptr, 0.0f, 0.0f, 1.0f, 1.0f);
       }, GpStatus::InvalidParameter},
      {"a second lock", [] {
         Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
         // This lock is deliberately left open: the next one must fail although both only read the
         // same area.
         b->LockBits(MakeRect(0, 0, 2, 2), ImageLockModeRead, PixelFormat32bppARGB);
         b->LockBits(MakeRect(0, 0, 2, 2), ImageLockModeRead, PixelFormat32bppARGB);
       }, GpStatus::WrongState},
      {"a canvas that does not paint", [] {
         // A bare canvas with no bitmap or window behind it. The row accepts the exception from
         // the construction as well as from Clear.
         std::unique_ptr<TCanvas, TObjectFree> c(Create<TCanvas>());
         Make<TGPGraphics, IGPGraphics>(c.get())->Clear(0);
       }, GpStatus::ObjectBusy},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PwStatusOf(r.call), r.status);
  }
}

TEST(PaintwrapDrawTest, FileErrorsNameTheFile) {
  const String missing = ::testing::TempDir() + "/paintwrap-missing.png";
  try {
    Make<TGPBitmap, IGPBitmap>(missing);
    // FAIL() records the failure and returns from the test; it doesn't throw, so the handler below
    // can't swallow it.
    FAIL();
  } catch (const EGPException& e) {
    EXPECT_EQ(e.Status, GpStatus::FileNotFound);
    EXPECT_NE(e.Message.find(missing), String::npos) << e.Message;
  }
  try {
    Make<TGPBitmap, IGPBitmap>(HINSTANCE(0), String("NO_SUCH_BITMAP_RESOURCE"));
    FAIL();
  } catch (const EGPException& e) {
    EXPECT_NE(e.Message.find("NO_SUCH_BITMAP_RESOURCE"), String::npos) << e.Message;
  }
  // The length is given because the data contains zero bytes: built from the literal alone, the
  // view would end after the first byte.
  vcl::RegisterResource("PAINTWRAP_TRUNCATED", std::string_view("\x28\0\0\0\x10\0", 6));
  try {
    Make<TGPBitmap, IGPBitmap>(HINSTANCE(0), String("PAINTWRAP_TRUNCATED"));
    FAIL();
  } catch (const EGPException& e) {
    EXPECT_EQ(e.Status, GpStatus::UnknownImageFormat);
    EXPECT_NE(e.Message.find("PAINTWRAP_TRUNCATED"), String::npos) << e.Message;
  }
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
  // The bitmap is valid, so only the missing directory can make Save fail. The text of the
  // exception is checked, not its status.
  const String badDir = ::testing::TempDir() + "/no-such-dir/x.png";
  try {
    b->Save(badDir);
    FAIL();
  } catch (const EGPException& e) {
    EXPECT_NE(e.Message.find(badDir), String::npos) << e.Message;
  }
}

TEST(PaintwrapDrawTest, Helpers) {
  struct Row {
    TGPRectF in;
    Single dx, dy;
    TGPRectF out;
  };
  // Each side moves by dx or dy, so the size changes by twice that: X 10 - 2 = 8, Width 20 + 2 * 2
  // = 24. In the last row the left side would go to 13 and the right to 11; they meet at 12 with
  // width 0, while the height still shrinks normally from 4 to 2.
  const Row rows[] = {{{10, 10, 20, 10}, 2, 1, {8, 9, 24, 12}},
                      {{10, 10, 20, 10}, -2, -1, {12, 11, 16, 8}},
                      {{10, 10, 4, 4}, -3, -1, {12, 11, 0, 2}}};  // crossing sides meet in the middle
  for (const Row& r : rows) {
    const TGPRectF o = GPInflateRectF(r.in, r.dx, r.dy);
    EXPECT_FLOAT_EQ(o.X, r.out.X);
    EXPECT_FLOAT_EQ(o.Y, r.out.Y);
    EXPECT_FLOAT_EQ(o.Width, r.out.Width);
    EXPECT_FLOAT_EQ(o.Height, r.out.Height);
  }
  EXPECT_EQ(MakeColor(0x80, 0x11, 0x22, 0x33), 0x80112233u);
  // The alpha already in the colour (FF) is replaced by the one given, not combined with it.
  EXPECT_EQ(MakeARGBColor(0x40, 0xFF112233), 0x40112233u);
  EXPECT_EQ(GetAlpha(0x7F000000), 0x7F);
  // Alpha is dropped and red and blue change places: 11 22 33 becomes 33 22 11.
  EXPECT_EQ(ARGBToColorRef(0xFF112233), 0x00332211u);
  EXPECT_EQ(MakeSizeF(3).Height, 3.0f);
  EXPECT_EQ(GPStatusText(GpStatus::InvalidParameter), "InvalidParameter");
}

TEST(PaintwrapDrawTest, HalfAlphaRedReadsBackUnchanged) {
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(8, 4, PixelFormat32bppARGB);
  {
    // The inner scope releases the graphics, and so ends the drawing, before the bits are locked.
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0x80FF0000).get(), MakeRectF(0, 0, 4, 4));
  }
  TGPBitmapData d = b->LockBits(MakeRect(0, 0, 8, 4), ImageLockModeRead, PixelFormat32bppARGB);
  const auto* px = static_cast<const Cardinal*>(d.Scan0);
  EXPECT_EQ(px[0], 0x80FF0000u);
  // Stride counts bytes, so it is divided by 4 to step in 32-bit pixels. With a stride of 32 this
  // is index 3 * 8 + 3 = 27, the bottom right pixel of the 4 x 4 fill.
  EXPECT_EQ(px[3 * (d.Stride / 4) + 3], 0x80FF0000u);
  EXPECT_EQ(px[4], 0u);  // untouched: transparent
  b->UnlockBits(d);
}

TEST(PaintwrapDrawTest, GraphicsKeepsItsImage) {
  Ref<IGPGraphics> g;
  {
    Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(3, 3);
    // After this block the graphics holds the only reference to the bitmap; if it kept none, Clear
    // below would draw on a freed image.
    g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
  }
  EXPECT_NO_THROW(g->Clear(0xFF00FF00));
  auto* tg = static_cast<TGPGraphics*>(g.get());
  Ref<IGPBitmap> b;
  // Takes a new reference through the graphics, so the pixels can still be read once the graphics
  // is gone.
  ASSERT_TRUE(Supports<IGPBitmap>(tg->GetImage(), b));
  g = nullptr;  // ends the drawing
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF00FF00u);
}

TEST(PaintwrapDrawTest, ClassLibraryBitmapsAndCanvases) {
  std::unique_ptr<TBitmap, TObjectFree> vb(Create<TBitmap>());
  vb->SetSize(6, 4);
  // The class library's bitmap, top row first, into the wrapper's.
  static_cast<Cardinal*>(vb->ScanLine(0))[0] = 0xFFFF0000;
  // Together with the red pixel at the top left, this bottom right one would reveal a copy that is
  // upside down or mirrored.
  static_cast<Cardinal*>(vb->ScanLine(3))[5] = 0xFF0000FF;
  static_cast<Cardinal*>(vb->ScanLine(2))[2] = 0x00102030;  // no alpha: opaque
  static_cast<Cardinal*>(vb->ScanLine(2))[3] = 0x80400000;  // premultiplied half red
  Ref<IGPBitmap> gb = Make<TGPBitmap, IGPBitmap>(vb.get());
  EXPECT_EQ(gb->GetWidth(), 6u);
  EXPECT_EQ(gb->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(gb->GetPixel(5, 3), 0xFF0000FFu);
  EXPECT_EQ(gb->GetPixel(2, 2), 0xFF102030u);
  EXPECT_EQ(gb->GetPixel(3, 2) >> 24, 0x80u);
  // Undoing the premultiplication gives 0x40 * 255 / 0x80 = 127.5, so either rounding is accepted.
  EXPECT_NEAR(int((gb->GetPixel(3, 2) >> 16) & 0xFF), 0x80, 1);
  // Drawing on its canvas goes through the canvas's own painter, upright.
  {
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(vb->Canvas());
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFF00FF00).get(), MakeRectF(0, 0, 2, 1));
  }
  // Pixel 1 is read because pixel 0 was already set to red above. The mask leaves alpha out of the
  // comparison.
  EXPECT_EQ(static_cast<const Cardinal*>(vb->ScanLine(0))[1] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(static_cast<const Cardinal*>(vb->ScanLine(1))[1] & 0xFFFFFF, 0u);
}


// Aliased strokes on a class-library bitmap's canvas (whose painter draws
// bottom-up) land on the same pixels as on a top-down bitmap of the wrapper;
// so do fills and antialiased drawing.
TEST(PaintwrapDrawTest, AliasedStrokesOnABitmapCanvasLandWhereTheyDoOnATopDownBitmap) {
  struct Row {
    const char* name;
    std::function<void(IGPGraphics*)> draw;
  };
  // Returns an owning reference. In the rows the temporary lives until the end of the full
  // expression, so the raw pointer from get() stays valid during the draw call.
  auto pen = [](Single w) { return Make<TGPPen, IGPPen>(TGPColor(0xFF000000), w); };
  const Row rows[] = {
      {"1-px horizontal line", [&](IGPGraphics* g) { g->DrawLine(pen(1).get(), 2.0f, 5.0f, 15.0f, 5.0f); }},
      {"1-px vertical line", [&](IGPGraphics* g) { g->DrawLine(pen(1).get(), 4.0f, 2.0f, 4.0f, 12.0f); }},
      {"1-px diagonal line", [&](IGPGraphics* g) { g->DrawLine(pen(1).get(), 1.0f, 1.0f, 15.0f, 11.0f); }},
      {"1-px rectangle", [&](IGPGraphics* g) { g->DrawRectangle(pen(1).get(), MakeRectF(3, 2, 10, 8)); }},
      {"1-px ellipse", [&](IGPGraphics* g) { g->DrawEllipse(pen(1).get(), MakeRectF(2, 2, 14, 10)); }},
      {"1-px dashed line",
       [&](IGPGraphics* g) { g->DrawLine(pen(1)->SetDashStyle(DashStyleDash), 1.0f, 7.0f, 18.0f, 7.0f); }},
      {"2-px line", [&](IGPGraphics* g) { g->DrawLine(pen(2).get(), 2.0f, 6.0f, 15.0f, 6.0f); }},
      {"3-px rectangle", [&](IGPGraphics* g) { g->DrawRectangle(pen(3).get(), MakeRectF(4, 3, 10, 8)); }},
      {"2-px inset rectangle",
       [&](IGPGraphics* g) { g->DrawRectangle(pen(2)->SetAlignment(PenAlignmentInset), MakeRectF(4, 3, 10, 8)); }},
      {"filled rectangle",
       [&](IGPGraphics* g) { g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFF000000).get(), MakeRectF(3, 4, 6, 5)); }},
      {"clipped 1-px rectangle and half-pixel fill", [&](IGPGraphics* g) {
         // The clip cuts off the right and bottom sides of the rectangle, which reaches 13, 10. It
         // must be reset before the fills, which lie wholly or partly outside it.
         g->SetClip(MakeRectF(0, 0, 9, 7));
         g->DrawRectangle(pen(1).get(), MakeRectF(3, 2, 10, 8));
         g->ResetClip();
         g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFF000000).get(), MakeRectF(10.5f, 8.5f, 5, 4));
         g->FillEllipse(Make<TGPSolidBrush, IGPBrush>(0x80FF0000).get(), MakeRectF(12.5f, 1.5f, 6, 5));
       }},
      {"antialiased 1-px line", [&](IGPGraphics* g) {
         g->SetSmoothingMode(SmoothingModeAntiAlias);
         g->DrawLine(pen(1).get(), 2.0f, 5.0f, 15.0f, 9.0f);
       }},
  };
  constexpr int W = 20, H = 16;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<TBitmap, TObjectFree> vb(Create<TBitmap>());
    vb->SetSize(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        static_cast<Cardinal*>(vb->ScanLine(y))[x] = 0xFFFFFFFF;
    {
      // A new graphics for each surface keeps clip and smoothing settings from reaching the next
      // run. Its scope ends before the pixels are read.
      Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(vb->Canvas());
      r.draw(g.get());
    }
    Ref<IGPBitmap> top = Make<TGPBitmap, IGPBitmap>(W, H);
    {
      Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(top.get()));
      g->Clear(0xFFFFFFFF);
      r.draw(g.get());
    }
    int differing = 0, drawn = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Both sides are addressed from the top row down, so a flipped drawing would differ: row 5
        // would land on row 16 - 1 - 5 = 10. Alpha is masked off on both.
        const Cardinal a = static_cast<const Cardinal*>(vb->ScanLine(y))[x] & 0xFFFFFF;
        const Cardinal b = top->GetPixel(x, y) & 0xFFFFFF;
        differing += a != b;
        drawn += b != 0xFFFFFF;
      }
    // Without this check, two surfaces left blank would count as equal.
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(differing, 0);
  }
  // The probe itself: a 1-px line at y = 5 covers row 5 on the canvas.
  std::unique_ptr<TBitmap, TObjectFree> vb(Create<TBitmap>());
  // The loop above only shows that the two surfaces agree, and they could both be off by the same
  // amount. This checks one line against fixed rows.
  vb->SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      static_cast<Cardinal*>(vb->ScanLine(y))[x] = 0xFFFFFFFF;
  // The temporary graphics is released at the end of this statement, before the rows are read.
  Make<TGPGraphics, IGPGraphics>(vb->Canvas())->DrawLine(pen(1).get(), 2.0f, 5.0f, 15.0f, 5.0f);
  // Column 8 lies well inside the line, which runs from 2 to 15. Two rows on either side catch a
  // line that is shifted or too thick.
  for (int y = 3; y <= 7; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(static_cast<const Cardinal*>(vb->ScanLine(y))[8] & 0xFFFFFF, y == 5 ? 0u : 0xFFFFFFu);
  }
}

}  // namespace
