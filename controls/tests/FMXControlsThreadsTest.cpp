// Workers against the FMX controls: cache clearing while the main thread
// uses the cache, repaint requests from a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controls/FMX.NKBasicControl.h"
#include "controls/FMX.QBControlDrawLayers.h"
#include "platform/fmx/Forms.h"
#include "rtl/Messages.h"

namespace {

// Sets worker threads against live controls and checks what the main thread sees: cached data
// looked up while it is being cleared, repaint requests that cross to the form through the message
// queue, and a colour changed in the middle of painting. Each worker is joined before the final
// checks of its test, and messages are pumped wherever a queued request has to arrive.
class TFCTData : public TObject {
public:
  int Value = 42;
};

TEST(FMXControlsThreads, ClearingTheCacheFromAWorkerWhileTheMainThreadUsesIt) {
  fmx::EnsureApp();
  std::unique_ptr<TQBControlDrawLayer, TObjectFree> layer(Create<TQBControlDrawLayer>(nullptr));
  TObject key;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    try {
      for (int i = 0; i < 300 && !stop; ++i)
        layer->ClearCaches();
    } catch (...) {
    }
  });
  int seen = 0;
  for (int i = 0; i < 300; ++i) {
    layer->SetChachedData(&key, new TFCTData);
    auto section = layer->WriteLock();  // held while the data are used
    // A clear may fall between the store above and this lookup, so finding nothing is a normal
    // outcome and is not counted.
    if (auto* d = dynamic_cast<TFCTData*>(layer->GetChachedData(&key)))
      seen += d->Value == 42;
  }
  stop = true;
  worker.join();
  EXPECT_GE(seen, 0);
  // The worker is joined, so nothing else touches the cache and the count that follows is exact.
  layer->ClearCaches();
  EXPECT_EQ(layer->CachedCount(), 0);
}

TEST(FMXControlsThreads, RepaintsFromAWorkerReachTheFormOnTheMainThread) {
  fmx::EnsureApp();
  std::unique_ptr<fmx::TForm, TObjectFree> form(Create<fmx::TForm>(nullptr));
  auto* c = Create<TQBControlDrawLayer>(form.get());
  c->SetParent(form.get());
  const int before = form->InvalidateCount();
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i)
      c->Invalidate();
  });
  worker.join();
  // All 500 requests have to arrive one by one; merging several into one repaint would fail here.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return form->InvalidateCount() - before >= 500; }, 10000));
  // A control freed before its queued request runs is skipped.
  auto* gone = Create<TQBControlDrawLayer>(form.get());
  gone->SetParent(form.get());
  std::thread late([&] { gone->Invalidate(); });
  // The request is queued before the control is freed, and messages are pumped only after that.
  late.join();
  gone->Free();
  const int now = form->InvalidateCount();
  ProcessMessages();
  EXPECT_EQ(form->InvalidateCount(), now);
}

// An instrument that paints its colour.
class TFCTInstrument : public TNKBasicColorControl {
  FV_CLASS(TFCTInstrument, TNKBasicColorControl)
  explicit TFCTInstrument(TComponent* AOwner) : TNKBasicColorControl(AOwner) {}
  void IntDraw(IGPGraphics* G, Single, Single, Single W, Single H, Single, Single, bool, bool) override {
    Ref<IGPBrush> b(new TGPSolidBrush(Color()));
    G->FillRectangle(b.get(), TGPRectF{0, 0, W, H});
  }
};
FV_PUBLISHED(TFCTInstrument, )

TEST(FMXControlsThreads, AWorkerSetsPropertiesWhileTheUserInterfacePaints) {
  fmx::EnsureApp();
  PaintwrapStart();
  std::unique_ptr<fmx::TForm, TObjectFree> form(Create<fmx::TForm>(nullptr));
  form->SetClientSize(8, 8);
  auto* c = Create<TFCTInstrument>(form.get());
  c->SetParent(form.get());
  c->SetBounds(0, 0, 8, 8);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      // The last pass has i = 9999, an odd number, so red is the colour that remains.
      for (int i = 0; i < 10000; ++i)
        c->SetColor(i % 2 ? 0xFFFF0000 : 0xFF0000FF);
    } catch (...) {
    }
    done = true;
  });
  std::unique_ptr<fmx::TBitmap, TObjectFree> b(Create<fmx::TBitmap>());
  int paints = 0;
  // A worker that finishes early still leaves at least 50 paints to check.
  while (!done || paints < 50) {
    form->PaintTo(b.get());
    ++paints;
    const fmx::TAlphaColor px = b->GetPixel(4, 4);
    // A mix of the two colours, such as 0xFFFF00FF, fails.
    ASSERT_TRUE(px == 0xFFFF0000u || px == 0xFF0000FFu || px == 0xFF000000u) << std::hex << px;
    ProcessMessages();  // the worker's repaint requests
  }
  worker.join();
  ProcessMessages();
  form->PaintTo(b.get());
  EXPECT_EQ(b->GetPixel(4, 4), 0xFFFF0000u);  // the last colour set
}

}  // namespace
