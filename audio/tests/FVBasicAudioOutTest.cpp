// The audio output base: Enabled and its pin, the format copy, and the
// legacy names of older form files.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/FVBasicAudioOut.h"
#include "audio/tests/AudioUnits.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

// Gives the output base what the tests need: SinkDispatch answers 0 to whatever arrives, Keep
// passes a record on to SetAudioFormat, and EnableChanged only counts, so Changes tells how often
// the base called that hook.
class TTestAudioOut : public TFVBasicAudioOut {
  FV_CLASS(TTestAudioOut, TFVBasicAudioOut)
  explicit TTestAudioOut(TComponent* AOwner) : TFVBasicAudioOut(AOwner) {}
  TCVNotifyResult SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
  void Keep(const TFVWaveFormatExtensible* f) { SetAudioFormat(f); }
  int Changes = 0;

protected:
  void EnableChanged() override { ++Changes; }
};

class TTestForm : public TComponent {
  FV_CLASS(TTestForm, TComponent)
  using TComponent::TComponent;
};

}  // namespace

FV_PUBLISHED(TTestAudioOut, )
FV_PUBLISHED(TTestForm, )

namespace {

// Frees the root when the test leaves, also after a failed ASSERT. Components created with c as
// their owner go with it, so the tests hold plain pointers to them.
struct Owned {
  TComponent* c = Create<TTestForm>(nullptr);
  ~Owned() { c->Free(); }
};

TEST(BasicAudioOut, TheEnablePinSwitchesEnabledOnRealChangesOnly) {
  Owned host;
  auto* out = Create<TTestAudioOut>(host.c);
  auto* other = Create<TCVBoolStatePin>(host.c, TCVBoolChangeEvent());
  // Declared after host and so destroyed before it: the pin is let go while host still exists.
  PinPtr<TCVBoolStatePin> owner(other);
  ASSERT_TRUE(other->Connect(out->EnablePin()));
  // The group's value reaches the output; only changes call EnableChanged.
  struct Step {
    bool send;
    int changes;
  };
  // Settles the state at true first, so that base leaves out whatever calls were made on the way
  // there.
  other->Send(true);
  ASSERT_TRUE(out->Enabled());
  const int base = out->Changes;
  // The count is cumulative: false gives 1, false again stays at 1, true gives 2, true again stays
  // at 2, false gives 3.
  for (Step s : {Step{false, 1}, Step{false, 1}, Step{true, 2}, Step{true, 2}, Step{false, 3}}) {
    SCOPED_TRACE(s.changes);
    other->Send(s.send);
    EXPECT_EQ(out->Enabled(), s.send);
    EXPECT_EQ(out->Changes - base, s.changes);
  }
}

TEST(BasicAudioOut, KeepsAWholeCopyOfTheFormat) {
  Owned host;
  auto* out = Create<TTestAudioOut>(host.c);
  TFVWaveFormatExtensible f{};
  // Non-zero filler, so that the memcmp below notices bytes that were left out or cleared.
  std::memset(static_cast<void*>(&f), 0x5A, sizeof f);
  f.Format.cbSize = 0;  // a plain record still gets all 40 bytes kept
  out->Keep(&f);
  ASSERT_NE(out->GetAudioFormat(), nullptr);
  EXPECT_NE(out->GetAudioFormat(), &f);
  EXPECT_EQ(std::memcmp(out->GetAudioFormat(), &f, sizeof f), 0);
  // A setter that freed its old copy before reading the argument would read freed memory here, as
  // the argument is that copy.
  const auto* held = out->GetAudioFormat();
  out->Keep(held);  // the held record itself: nothing changes
  EXPECT_EQ(out->GetAudioFormat(), held);
  out->Keep(nullptr);
  EXPECT_EQ(out->GetAudioFormat(), nullptr);
}

TEST(BasicAudioOut, OlderNamesAreReadIntoMasterPumpingAndNeverWritten) {
  // The reader creates Out1 from the class name in the text, so the class has to be registered
  // before reading.
  RegisterClasses({&TTestForm::StaticClassInfo(), &TTestAudioOut::StaticClassInfo()});
  const String text =
      "object Form1: TTestForm\n"
      "  object Out1: TTestAudioOut\n"
      "    PumpPriority = 7\n"
      "    EnableMasterPumping = True\n"
      "  end\n"
      "end\n";
  Owned form;
  ReadComponentFromText(text, form.c);
  auto* out = dynamic_cast<TTestAudioOut*>(form.c->FindComponent("Out1"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->MasterPumping()->Priority, 7);
  EXPECT_TRUE(out->MasterPumping()->Enabled);
  const String again = WriteComponentToText(form.c);
  EXPECT_EQ(again.find("PumpPriority"), String::npos) << again;
  EXPECT_EQ(again.find("EnableMasterPumping"), String::npos) << again;
  EXPECT_NE(again.find("MasterPumping.Enabled = True"), String::npos) << again;
  EXPECT_NE(again.find("MasterPumping.Priority = 7"), String::npos) << again;
}

}  // namespace
