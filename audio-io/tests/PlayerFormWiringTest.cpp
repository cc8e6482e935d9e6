// A form file wires the player's and the logger's events to the form's
// handlers by name, the handlers run, and the form saves the text it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio-io/FVWaveLogger.h"
#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "rtl/Filer.h"
#include "rtl/Messages.h"

namespace {

// The form class: its handlers are what the events name.
class TWiredPlayerForm : public TComponent {
  FV_CLASS(TWiredPlayerForm, TComponent)
  using TComponent::TComponent;

  struct TProgressCall {
    TObject* Sender;
    Int64 Start, Stop, Current;
  };

  TFVWavePlayer* Player1 = nullptr;
  TFVWaveLogger* Logger1 = nullptr;
  std::vector<TProgressCall> Progress;
  std::vector<TObject*> Stops;
  std::vector<String> Errors;

  void Player1Progress(TObject* Sender, Int64 AStart, Int64 AStop, Int64 ACurrent) {
    Progress.push_back({Sender, AStart, AStop, ACurrent});
  }
  void Player1Stop(TObject* Sender) { Stops.push_back(Sender); }
  void AnyError(TObject*, const String& AText, Integer, bool& AHandled) {
    Errors.push_back(AText);
    AHandled = true;
  }
  void Player1Caption(TObject*, const String&) {}
  void Logger1Progress(TObject*, Int64, Int64) {}
};
FV_PUBLISHED(TWiredPlayerForm,
             .Field("Player1", &TWiredPlayerForm::Player1)
                 .Field("Logger1", &TWiredPlayerForm::Logger1)
                 .Method("Player1Progress", &TWiredPlayerForm::Player1Progress)
                 .Method("Player1Stop", &TWiredPlayerForm::Player1Stop)
                 .Method("AnyError", &TWiredPlayerForm::AnyError)
                 .Method("Player1Caption", &TWiredPlayerForm::Player1Caption)
                 .Method("Logger1Progress", &TWiredPlayerForm::Logger1Progress))

class PlayerFormWiring : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    RegisterClasses({&TWiredPlayerForm::StaticClassInfo(), &TFVWavePlayer::StaticClassInfo(),
                     &TFVWaveLogger::StaticClassInfo()});
  }
  using FormPtr = std::unique_ptr<TWiredPlayerForm, TObjectFree>;
  static FormPtr Load(const String& text) {
    FormPtr f(Create<TWiredPlayerForm>(nullptr));
    ReadComponentFromText(text, f.get());
    return f;
  }
  // A short name of its own, so that the form's line keeps it whole.
  static std::string ShortName(const char* ext) {
    return (std::filesystem::temp_directory_path() / ("pfw" + std::to_string(::getpid()) + ext)).string();
  }
  void TearDown() override {
    std::remove(ShortName(".wav").c_str());
    streamtest::TStreamTest::TearDown();
  }
};

TEST_F(PlayerFormWiring, PlayerEventsNamedInTheFormRunTheFormsHandlers) {
  const std::string file = ShortName(".wav");
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 1 -b 16 '" + file + "' synth 0.5 sine 440"));
  // Disabled, so that the stored text is what the player shows after its stop.
  // The segment's stop is written although it is the constructor's value.
  const String text =
      "object WiredPlayerForm: TWiredPlayerForm\n"
      "  object Player1: TFVWavePlayer\n"
      "    Enabled = False\n"
      "    FileName = '" + file + "'\n"
      "    ClockSource = csExternal\n"
      "    PlaySegment.StopSample = 100\n"
      "    BufferSize = 1000\n"
      "    OnProgress = Player1Progress\n"
      "    OnStop = Player1Stop\n"
      "    OnCaptionText = Player1Caption\n"
      "    OnError = AnyError\n"
      "  end\n"
      "end\n";
  FormPtr wired = Load(text);
  TFVWavePlayer* player = wired->Player1;
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->ClockSource(), csExternal);
  EXPECT_EQ(player->OnProgress.Name, "Player1Progress");
  EXPECT_EQ(player->OnStop.Name, "Player1Stop");
  EXPECT_TRUE(player->OnCaptionText);
  EXPECT_TRUE(player->OnError);

  auto* sink = Create<playertest::TCollector>(form);
  ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  player->Start();
  ASSERT_TRUE(player->Opened());
  for (int n = 0; player->Opened() && n < 100; ++n) {
    player->Pump();
    ProcessMessages();
  }
  ProcessMessages();
  EXPECT_FALSE(player->Opened());
  EXPECT_EQ(sink->Joined().size(), 4000u * 2);

  // One progress call per block, from the player, over the whole run.
  ASSERT_EQ(wired->Progress.size(), 4u);
  for (std::size_t i = 0; i < wired->Progress.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wired->Progress[i].Sender, player);
    EXPECT_EQ(wired->Progress[i].Start, 0);
    EXPECT_EQ(wired->Progress[i].Stop, 3999);
    EXPECT_EQ(wired->Progress[i].Current, Int64(1000) * Int64(i + 1));
  }
  ASSERT_EQ(wired->Stops.size(), 1u);
  EXPECT_EQ(wired->Stops[0], player);
  EXPECT_TRUE(wired->Errors.empty());

  // The link is not the form's: without it the text is the one read.
  sink->Pin->Connect(nullptr);
  EXPECT_EQ(WriteComponentToText(wired.get()), text);
}

TEST_F(PlayerFormWiring, ErrorHandlersNamedInTheFormHandleTheErrors) {
  const String missing = ShortName("-missing.wav");
  const String text =
      "object WiredPlayerForm: TWiredPlayerForm\n"
      "  object Player1: TFVWavePlayer\n"
      "    Enabled = False\n"
      "    FileName = '" + missing + "'\n"
      "    PlaySegment.StopSample = 100\n"
      "    OnError = AnyError\n"
      "  end\n"
      "  object Logger1: TFVWaveLogger\n"
      "    OnProgress = Logger1Progress\n"
      "    OnError = AnyError\n"
      "    FileMode = fmAppend\n"
      "    Compression.Compressions = <\n"
      "      item\n"
      "      end>\n"
      "  end\n"
      "end\n";
  FormPtr wired = Load(text);
  ASSERT_NE(wired->Player1, nullptr);
  ASSERT_NE(wired->Logger1, nullptr);
  EXPECT_EQ(wired->Logger1->OnProgress.Name, "Logger1Progress");
  EXPECT_EQ(wired->Logger1->FileMode(), fmAppend);

  // The player's failure to open goes to the handler, which handles it.
  wired->Player1->Start();
  EXPECT_FALSE(wired->Player1->Opened());
  ASSERT_EQ(wired->Errors.size(), 1u);
  EXPECT_NE(wired->Errors[0].find(missing), String::npos) << wired->Errors[0];

  // The logger's handler is the same method; reported through it, not raised.
  wired->Logger1->Error("Can't open file : x .", 5);
  ASSERT_EQ(wired->Errors.size(), 2u);
  EXPECT_EQ(wired->Errors[1], "Can't open file : x .");

  wired->Player1->SetEnabled(false);
  EXPECT_EQ(WriteComponentToText(wired.get()), text);
}

// A handler of another signature is refused with a clear error, and the form
// keeps nothing it made.
TEST_F(PlayerFormWiring, AHandlerOfAnotherSignatureIsRefused) {
  const String text =
      "object WiredPlayerForm: TWiredPlayerForm\n"
      "  object Player1: TFVWavePlayer\n"
      "    Enabled = False\n"
      "    OnProgress = Player1Stop\n"
      "  end\n"
      "end\n";
  FormPtr wired(Create<TWiredPlayerForm>(nullptr));
  EXPECT_THROW(ReadComponentFromText(text, wired.get()), EReadError);
  EXPECT_EQ(wired->ComponentCount(), 0);
  EXPECT_EQ(wired->Player1, nullptr);
}

// The play segment reads back as it was written, whatever its bounds: a stop
// of 0 is written like any other (the reader's default is 100).
TEST_F(PlayerFormWiring, ThePlaySegmentRoundTripsThroughTheForm) {
  struct Case {
    Int64 start, stop;
  };
  for (const Case c : {Case{0, 0}, Case{0, 100}, Case{100, 100}, Case{30, 50}, Case{0, Int64(1) << 40}}) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop);
    FormPtr saved(Create<TWiredPlayerForm>(nullptr));
    auto* player = Create<TFVWavePlayer>(saved.get());
    player->SetName("Player1");
    player->SetEnabled(false);
    player->PlaySegment()->SetStopSample(c.stop);
    player->PlaySegment()->SetStartSample(c.start);
    const String text = WriteComponentToText(saved.get());
    FormPtr back = Load(text);
    ASSERT_NE(back->Player1, nullptr);
    EXPECT_EQ(back->Player1->PlaySegment()->StartSample(), c.start) << text;
    EXPECT_EQ(back->Player1->PlaySegment()->StopSample(), c.stop) << text;
  }
}

}  // namespace
