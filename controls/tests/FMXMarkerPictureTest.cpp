// The markers drawn on the FMX canvas, against a reviewed picture.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

#include "controls/FMX.QBControl.h"

namespace {

// 13 shapes in a row, plain and transposed, each with size 4 and extra 1,
// an outline pen of 1 and a translucent fill, on white.
std::unique_ptr<fmx::TBitmap, TObjectFree> QBMarkerSheet() {
  std::unique_ptr<fmx::TBitmap, TObjectFree> b(Create<fmx::TBitmap>(13 * 20, 2 * 20));
  fmx::TCanvas* c = b->Canvas();
  c->BeginScene();
  c->Clear(0xFFFFFFFF);
  {
    std::unique_ptr<TQBCanvasImpl, TObjectFree> impl(Create<TQBCanvasImpl>(c));
    impl->GetPen()->SetColor(static_cast<TColor>(0xFF202080u));
    impl->GetBrush()->SetColor(static_cast<TColor>(0x80FF8000u));
    for (int row = 0; row < 2; ++row)
      for (int shape = 0; shape < 13; ++shape) {
        const Integer x = shape * 20 + 10, y = row * 20 + 10;
        // Transposed markers exchange X and Y: pass them exchanged so the
        // marker lands in its cell.
        if (row == 0)
          TRDisplayMarkerDrawSize(impl.get(), x, y, static_cast<TTRDisplayMarkerShape>(shape), 4, 1, false);
        else
          TRDisplayMarkerDrawSize(impl.get(), y, x, static_cast<TTRDisplayMarkerShape>(shape), 4, 1, true);
      }
  }
  c->EndScene();
  return b;
}

TEST(FMXMarkerPicture, SheetMatchesTheReviewedPicture) {
  fmx::EnsureApp();
  auto sheet = QBMarkerSheet();
  const QImage got = QImage(reinterpret_cast<const uchar*>(sheet->Bits()), sheet->Width(), sheet->Height(),
                            sheet->Stride(), QImage::Format_ARGB32_Premultiplied)
                         .convertToFormat(QImage::Format_RGB32);
  const QString reviewed = QStringLiteral(FV_SOURCE_DIR "/controls/tests/fmx_markers.png");
  if (std::getenv("FV_UPDATE_TESTDATA")) {
    ASSERT_TRUE(got.save(reviewed));
    GTEST_SKIP() << "wrote " << reviewed.toStdString();
  }
  const QImage want = QImage(reviewed).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), got.size());
  // Every channel within 24 on all but 0.5 % of the pixels (antialiasing).
  int off = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 || std::abs(qBlue(a) - qBlue(b)) > 24)
        ++off;
    }
  EXPECT_LE(off, got.width() * got.height() / 200) << off << " pixels differ";
}

}  // namespace
