// Workers set an instrument's property objects while the user-interface
// thread paints it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controls/tests/NKFaceInstrument.h"
#include "platform/fmx/Forms.h"
#include "rtl/Messages.h"

namespace {

TEST(NKPropertiesThreads, WorkersSetPropertyObjectsWhileTheUserInterfacePaints) {
  fmx::EnsureApp();
  PaintwrapStart();
  std::unique_ptr<fmx::TForm, TObjectFree> form(Create<fmx::TForm>(nullptr));
  // A small instrument: Qt fills the spans of larger drawings on threads of
  // its own, whose hand-over ThreadSanitizer cannot see in Qt's build.
  form->SetClientSize(16, 12);
  auto* c = Create<TNKFaceInstrument>(form.get());
  c->SetParent(form.get());
  c->SetBounds(0, 0, 16, 12);
  c->SetColor(0xFF2040C0);
  auto* extra = c->Caption()->AdditionalCaptions()->Add();
  // 10^4 property sets, both workers together: four a border round, three
  // a text round.
  constexpr int kBorderRounds = 1250, kTextRounds = 1667;
  std::atomic<int> finished{0};
  std::atomic<bool> failed{false};
  static const TNKBorderShape kShapes[] = {gbsEllipse, gbsRectangle, gbsRoundRectangle, gbsDiamond, gbsRoundDiamond};
  std::thread border([&] {
    try {
      for (int i = 0; i < kBorderRounds; ++i) {
        c->Border()->SetShape(kShapes[i % 5]);
        c->Border()->Width()->SetValue(Single(i % 7) / 100);
        c->Border()->SetColor(0xFF000000u | Cardinal(i * 977));
        c->Border()->BevelOuter()->SetStyle(TNKBevelStyle(i % 3));
      }
    } catch (...) {
      failed = true;
    }
    ++finished;
  });
  std::thread texts([&] {
    try {
      for (int i = 0; i < kTextRounds; ++i) {
        c->Caption()->SetText(i % 2 ? "a long caption text" : "V");
        c->Caption()->Font()->Size()->SetValue(Single(5 + i % 20) / 100);
        extra->SetText(std::to_string(i));
      }
    } catch (...) {
      failed = true;
    }
    ++finished;
  });
  std::unique_ptr<fmx::TBitmap, TObjectFree> b(Create<fmx::TBitmap>());
  int paints = 0;
  while (finished < 2 || paints < 20) {
    form->PaintTo(b.get());
    ++paints;
    ProcessMessages();  // the workers' repaint requests
  }
  border.join();
  texts.join();
  EXPECT_FALSE(failed.load());
  ProcessMessages();
  form->PaintTo(b.get());
  EXPECT_EQ(c->Border()->Shape(), kShapes[(kBorderRounds - 1) % 5]);
  EXPECT_EQ(extra->Text(), std::to_string(kTextRounds - 1));
  // The face is drawn in the control's colour inside the last frame.
  const TGPRectF f = c->LastFace;
  EXPECT_EQ(b->GetPixel(Integer(f.X + f.Width / 2), Integer(f.Y + f.Height * 0.85f)), 0xFF2040C0u);
  EXPECT_GE(c->RangeCount, 4 * kBorderRounds + 3 * kTextRounds);
}

}  // namespace
