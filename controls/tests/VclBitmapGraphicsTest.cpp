// GDI+ drawing on a class-library bitmap's canvas keeps alpha, as the basic
// control's off-screen picture needs: a clear to $00000000 leaves transparent
// pixels, translucent drawing leaves premultiplied ones, and the picture
// composites by its alpha.
#include <gtest/gtest.h>

#include "controls/FMX.NKBasicControl.h"
#include "platform/vcl/Forms.h"

namespace {

int VBGChannelDiff(Cardinal a, Cardinal b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8)
    worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

TEST(VclBitmapGraphics, AClearToTransparentAndTranslucentDrawingKeepTheirAlpha) {
  Application()->Initialize();
  PaintwrapStart();
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
  b->SetSize(8, 4);
  {
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(b->Canvas());
    g->Clear(0x00000000);
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0x80FF0000).get(), MakeRectF(0, 0, 4, 4));
    g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFF00FF00).get(), MakeRectF(4, 0, 2, 4));
  }
  struct Row {
    Integer X, Y;
    Cardinal Want;  // premultiplied
  };
  for (const Row& r : {Row{1, 1, 0x80800000}, Row{4, 2, 0xFF00FF00}, Row{7, 3, 0x00000000}, Row{6, 0, 0x00000000}}) {
    SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y));
    EXPECT_LE(VBGChannelDiff(static_cast<const Cardinal*>(b->ScanLine(r.Y))[r.X], r.Want), 1);
  }
  // The picture as a GDI+ bitmap: the same pixels, straight alpha when read.
  Ref<IGPBitmap> gb = Make<TGPBitmap, IGPBitmap>(b.get());
  EXPECT_EQ(gb->GetPixel(7, 3) >> 24, 0u);
  EXPECT_LE(VBGChannelDiff(gb->GetPixel(1, 1), 0x80FF0000), 2);
  // Drawn over opaque blue by another bitmap's canvas.
  std::unique_ptr<TBitmap, TObjectFree> over(Create<TBitmap>());
  over->SetSize(8, 4);
  over->Canvas()->Brush()->Color = clBlue;
  over->Canvas()->FillRect(Rect(0, 0, 8, 4));
  over->Canvas()->Draw(0, 0, b.get());
  EXPECT_EQ(static_cast<const Cardinal*>(over->ScanLine(3))[7], 0xFF0000FFu);
  EXPECT_LE(VBGChannelDiff(static_cast<const Cardinal*>(over->ScanLine(1))[1], 0xFF80007F), 1);
}

}  // namespace
