#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controls/QBGDIPlusProperties.h"

namespace {

// A worker sets the pen, its brush and the brush's stops while this thread
// paints with what they hand out: every paint sees whole lists and values.
TEST(QBGDIPlusPropertiesThreadsTest, WorkersSetWhileThePainterPaints) {
  auto lock = TQBLock::Create();
  std::atomic<int> notified{0};
  std::unique_ptr<TQBGPPen, TObjectFree> pen(
      Create<TQBGPPen>(nullptr, lock, [&](TObject*) { notified.fetch_add(1, std::memory_order_relaxed); }));
  pen->Brush()->SetBrushType(BrushTypeLinearGradient);
  pen->Brush()->SetEndColor(0xFF0000FF);
  constexpr int kRounds = 10000;
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::thread worker([&] {
    try {
      for (int i = 0; i < kRounds && !stop.load(); ++i) {
        pen->SetWidth(Single(1 + i % 5));
        pen->Brush()->SetColor(0xFF000000u | Cardinal(i));
        TQBGPInterpolationColors* stops = pen->Brush()->InterpolationColors();
        stops->BeginUpdate();
        stops->Clear();
        const int n = 2 + i % 3;
        for (int k = 0; k < n; ++k)
          stops->Add(0xFF000000u | Cardinal(k * 40), Single(k) / Single(n - 1));
        stops->EndUpdate();
      }
    } catch (...) {
      failed = true;
    }
  });
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(16, 8, PixelFormat32bppARGB);
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
  int paints = 0;
  for (; paints < kRounds; ++paints) {
    // Whole stop lists only: a half-written one would be refused and drawn
    // as the plain gradient, which the stop count below would not show, so
    // check the list itself too.
    const std::vector<TGPInterpolationColor> stops = pen->Brush()->InterpolationColors()->GetItems();
    if (!stops.empty()) {
      ASSERT_GE(stops.size(), 2u);
      ASSERT_EQ(stops.back().Position, 1.0f);
    }
    Ref<IGPPen> p = pen->GetGPPen(MakeRectF(0, 0, 16, 8));
    g->DrawLine(p.get(), 0.0f, 4.0f, 16.0f, 4.0f);
  }
  stop = true;
  worker.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(paints, kRounds);
  EXPECT_GT(notified.load(), 0);
}

}  // namespace
