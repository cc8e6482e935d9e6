// The DirectShow audio player on real files (made by sox and ffmpeg) through
// the run time's graph: stepped by an external clock into a collecting sink,
// pulled by a master, and its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio-io/FVDSAudioPlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/GenTestKit.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/Messages.h"

namespace {

using playertest::Bytes;

Bytes DsPlayerFfmpegRaw(const std::string& file) {
  const std::string raw = file + ".s16";
  if (!playertest::Run("ffmpeg -v error -y -i '" + file + "' -f s16le '" + raw + "'"))
    return {};
  std::ifstream in(raw, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DsPlayerReport {
  String text;
  Integer code;
};

class DSAudioPlayer : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    player = Create<TFVDSAudioPlayer>(form);
    player->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      errors.push_back({t, c});
      handled = true;
    }));
    sink = Create<playertest::TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  }
  void TearDown() override {
    player->Free();
    streamtest::TStreamTest::TearDown();
  }
  // Ticks the player from a clock thread of the test's own (each tick waits
  // for the audio it releases) while the main thread runs its messages,
  // until the stream ended there.
  void PumpToEnd() {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      for (int ticks = 0; ticks < 20000 && !done.load() && player->Running(); ++ticks)
        player->Pump();
    });
    ProcessMessagesUntil([&] { return !player->Running(); }, 20000);
    done = true;
    clock.join();
  }

  playertest::TTempDir dir;
  TFVDSAudioPlayer* player = nullptr;
  playertest::TCollector* sink = nullptr;
  std::vector<DsPlayerReport> errors;
};

}  // namespace

// An external clock steps the graph: the sink gets exactly the decoding of
// the file, and the graph tells which filter decoded it.
TEST_F(DSAudioPlayer, ExternallyClockedFilesDecodeAsTheReferenceTools) {
  struct Row {
    const char* name;
    const char* make;  // sox or ffmpeg command writing %s
    bool soxReference;
    const char* filterName;  // expected AudioFilterName ("" : not "PCM")
  };
  const Row rows[] = {
      {"pcm16.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 1.3 pinknoise vol 0.5", true, "PCM"},
      {"pcm24.wav", "sox -n -r 48000 -c 2 -b 24 %s synth 0.7 sine 300-3000", true, "PCM"},
      {"six.wav", "sox -n -r 22050 -c 6 -b 16 %s synth 0.5 sine 440", true, "PCM"},
      {"tone.flac", "sox -n -r 44100 -c 2 -b 16 %s synth 0.8 sine 500", false, ""},
      {"tone.mp3", "ffmpeg -v error -f lavfi -i sine=f=440:d=1 -ac 2 -c:a libmp3lame -b:a 128k %s", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / row.name;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, row.make, ("'" + file + "'").c_str());
    ASSERT_TRUE(playertest::Run(cmd));
    const Bytes ref = row.soxReference ? playertest::SoxRaw(file) : DsPlayerFfmpegRaw(file);
    ASSERT_FALSE(ref.empty());
    sink->Log.Clear();
    player->SetClockSource(csExternal);
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Opened()) << (errors.empty() ? String() : errors.back().text);
    if (*row.filterName)
      EXPECT_EQ(player->AudioFilterName(), row.filterName);
    else
      EXPECT_NE(player->AudioFilterName(), "PCM");
    PumpToEnd();
    const Bytes got = sink->Joined();
    EXPECT_EQ(got.size(), ref.size());
    EXPECT_TRUE(got == ref);
    EXPECT_FALSE(player->Enabled());
    player->Close();
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

TEST_F(DSAudioPlayer, Mp3NamesItsCodec) {
  const std::string file = dir / "c.mp3";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a libmp3lame '" + file + "'"));
  player->SetFileName(file);
  EXPECT_EQ(player->AudioCodec(), 0x55u);
  EXPECT_EQ(player->AudioCodecName(), "ISO/MPEG Layer 3 format tag");
}

// A missing or unknown file: the error names it, Enabled falls back.
TEST_F(DSAudioPlayer, AFileThatCannotOpenIsReportedAndDisablesThePlayer) {
  const std::string junk = dir / "junk.bin";
  {
    std::ofstream out(junk, std::ios::binary);
    out << "not a media file at all";
  }
  for (const std::string& file : {dir / "missing.wav", junk}) {
    SCOPED_TRACE(file);
    errors.clear();
    player->SetFileName(file);
    player->SetEnabled(true);
    EXPECT_FALSE(player->Enabled());
    EXPECT_FALSE(player->Opened());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].text, "Can't open file : " + file + " .");
    EXPECT_NE(errors[0].code, 0);
  }
}

// A master that claims the pump steps the graph once per new operation id;
// the first pull after a start is served even when its id repeats.
TEST_F(DSAudioPlayer, MasterPullsStepOncePerNewOperation) {
  const std::string file = dir / "m.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 2 sine 440"));
  auto* master = Create<streamtest::TScriptedMaster>(form);
  sink->Pin->Disconnect();
  ASSERT_TRUE(master->Pin->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Opened());
  EXPECT_FALSE(player->IsPump());
  auto frames = [&] {
    Int64 n = 0;
    for (const Ref<ITRData>& d : master->Log.Buffers())
      n += TFVAudioBuffer::CreateUniversal(d.get())->GetSize();
    return n;
  };
  // Waits until the frames received stop changing.
  auto settled = [&] {
    Int64 last = -1;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      const Int64 now = frames();
      if (now == last)
        return now;
      last = now;
    }
    return last;
  };
  const Int64 before = settled();  // what the graph delivered while it started
  const OpRef pull = MakeOp<TCVMasterPumpOperation>(master);
  master->Pin->Notify(pull);
  const Int64 afterOne = settled();
  EXPECT_GT(afterOne, before);
  // The same operation again: no step.
  master->Pin->Notify(pull);
  EXPECT_EQ(settled(), afterOne);
  // A new one: another step.
  master->Pull();
  EXPECT_GT(settled(), afterOne);
}
