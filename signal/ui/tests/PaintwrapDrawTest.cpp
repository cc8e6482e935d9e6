// The drawing wrapper: failures as exceptions with their status, the
// helpers, and the bridges to the class library's canvases and bitmaps.
#include <gtest/gtest.h>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Resources.h"
#include "signal/ui/Paintwrap.h"

namespace {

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
         Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
         Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()))->DrawLine(nullptr, 0.0f, 0.0f, 1.0f, 1.0f);
       }, GpStatus::InvalidParameter},
      {"a second lock", [] {
         Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
         b->LockBits(MakeRect(0, 0, 2, 2), ImageLockModeRead, PixelFormat32bppARGB);
         b->LockBits(MakeRect(0, 0, 2, 2), ImageLockModeRead, PixelFormat32bppARGB);
       }, GpStatus::WrongState},
      {"a canvas that does not paint", [] {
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
  vcl::RegisterResource("PAINTWRAP_TRUNCATED", std::string_view("\x28\0\0\0\x10\0", 6));
  try {
    Make<TGPBitmap, IGPBitmap>(HINSTANCE(0), String("PAINTWRAP_TRUNCATED"));
    FAIL();
  } catch (const EGPException& e) {
    EXPECT_EQ(e.Status, GpStatus::UnknownImageFormat);
    EXPECT_NE(e.Message.find("PAINTWRAP_TRUNCATED"), String::npos) << e.Message;
  }
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(2, 2);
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
  EXPECT_EQ(MakeARGBColor(0x40, 0xFF112233), 0x40112233u);
  EXPECT_EQ(GetAlpha(0x7F000000), 0x7F);
  EXPECT_EQ(ARGBToColorRef(0xFF112233), 0x00332211u);
  EXPECT_EQ(MakeSizeF(3).Height, 3.0f);
  EXPECT_EQ(GPStatusText(GpStatus::InvalidParameter), "InvalidParameter");
}

TEST(PaintwrapDrawTest, HalfAlphaRedReadsBackUnchanged) {
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(8, 4, PixelFormat32bppARGB);
  {
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0x80FF0000).get(), MakeRectF(0, 0, 4, 4));
  }
  TGPBitmapData d = b->LockBits(MakeRect(0, 0, 8, 4), ImageLockModeRead, PixelFormat32bppARGB);
  const auto* px = static_cast<const Cardinal*>(d.Scan0);
  EXPECT_EQ(px[0], 0x80FF0000u);
  EXPECT_EQ(px[3 * (d.Stride / 4) + 3], 0x80FF0000u);
  EXPECT_EQ(px[4], 0u);  // untouched: transparent
  b->UnlockBits(d);
}

TEST(PaintwrapDrawTest, GraphicsKeepsItsImage) {
  Ref<IGPGraphics> g;
  {
    Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(3, 3);
    g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
  }
  EXPECT_NO_THROW(g->Clear(0xFF00FF00));
  auto* tg = static_cast<TGPGraphics*>(g.get());
  Ref<IGPBitmap> b;
  ASSERT_TRUE(Supports<IGPBitmap>(tg->GetImage(), b));
  g = nullptr;  // ends the drawing
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF00FF00u);
}

TEST(PaintwrapDrawTest, ClassLibraryBitmapsAndCanvases) {
  std::unique_ptr<TBitmap, TObjectFree> vb(Create<TBitmap>());
  vb->SetSize(6, 4);
  // The class library's bitmap, top row first, into the wrapper's.
  static_cast<Cardinal*>(vb->ScanLine(0))[0] = 0xFFFF0000;
  static_cast<Cardinal*>(vb->ScanLine(3))[5] = 0xFF0000FF;
  static_cast<Cardinal*>(vb->ScanLine(2))[2] = 0x00102030;  // no alpha: opaque
  static_cast<Cardinal*>(vb->ScanLine(2))[3] = 0x80400000;  // premultiplied half red
  Ref<IGPBitmap> gb = Make<TGPBitmap, IGPBitmap>(vb.get());
  EXPECT_EQ(gb->GetWidth(), 6u);
  EXPECT_EQ(gb->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(gb->GetPixel(5, 3), 0xFF0000FFu);
  EXPECT_EQ(gb->GetPixel(2, 2), 0xFF102030u);
  EXPECT_EQ(gb->GetPixel(3, 2) >> 24, 0x80u);
  EXPECT_NEAR(int((gb->GetPixel(3, 2) >> 16) & 0xFF), 0x80, 1);
  // Drawing on its canvas goes through the canvas's own painter, upright.
  {
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(vb->Canvas());
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFF00FF00).get(), MakeRectF(0, 0, 2, 1));
  }
  EXPECT_EQ(static_cast<const Cardinal*>(vb->ScanLine(0))[1] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(static_cast<const Cardinal*>(vb->ScanLine(1))[1] & 0xFFFFFF, 0u);
}

}  // namespace
