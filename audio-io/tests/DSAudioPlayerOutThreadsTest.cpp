// The DirectShow audio player into the DirectShow audio output on ALSA's file
// plugin over its null PCM (configured from a string): the output holds the
// pump and its renderer's clock pulls the player along on its manual clock;
// the file the plugin writes holds what was played. The wave file player
// plays into the same output.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio-io/FVDSAudioPlayer.h"
#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "media/FVDSAudioOut.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/WaveApi.h"
#include "rtl/Messages.h"

namespace {

using playertest::Bytes;

class DSAudioPlayerIntoOutput : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    played = dir / "played.raw";
    mm::AlsaWaveOptions o;
    o.config = "pcm.fvdsplay { type file slave.pcm { type null } file \"" + played + "\" format raw }\n";
    o.outputs = {"fvdsplay"};
    o.default_output = "fvdsplay";
    mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  }
  void TearDown() override {
    streamtest::TStreamTest::TearDown();
    mm::SetWaveBackends({});
  }
  // Keeps the errors either component reports (handled).
  void Collect(TDSGraph* Graph) {
    Graph->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer, bool& handled) {
      std::lock_guard g(m);
      errors.push_back(t);
      handled = true;
    }));
  }
  std::vector<String> Errors() {
    std::lock_guard g(m);
    return errors;
  }

  playertest::TTempDir dir;
  std::string played;
  std::mutex m;
  std::vector<String> errors;
};

// The 16-bit stereo frames of Raw without those that are silent. A real-time
// output that finds no data in time (a loaded machine) plays silence between
// the file's frames; what it was given must still be the file's frames, in
// order, none lost or repeated.
Bytes DSPlayOutAudibleFrames(const Bytes& Raw) {
  Bytes out;
  out.reserve(Raw.size());
  for (std::size_t i = 0; i + 4 <= Raw.size(); i += 4)
    if (Raw[i] | Raw[i + 1] | Raw[i + 2] | Raw[i + 3])
      out.insert(out.end(), Raw.begin() + static_cast<std::ptrdiff_t>(i),
                 Raw.begin() + static_cast<std::ptrdiff_t>(i + 4));
  return out;
}

}  // namespace

// An mp3 through the player, paced by the output's renderer on the ALSA
// device: what the device was given is ffmpeg's decoding of the file, with
// nothing but silence around or between its frames.
TEST_F(DSAudioPlayerIntoOutput, AnMp3PlaysIntoTheAlsaFilePluginAsFfmpegDecodesIt) {
  WAVEFORMATEX probe{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  if (waveOutOpen(nullptr, WAVE_MAPPER, &probe, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
    GTEST_SKIP() << "ALSA cannot open its null plugin here";
  const std::string file = dir / "song.mp3";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -f lavfi -i sine=f=330:d=1.2 -ar 44100 -ac 2 -c:a libmp3lame -b:a "
                              "128k '" +
                              file + "'"));
  const std::string decoded = file + ".s16";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -i '" + file + "' -f s16le '" + decoded + "'"));
  const Bytes ref = playertest::ReadFile(decoded);
  ASSERT_FALSE(ref.empty());

  auto* out = Create<TFVDSAudioOut>(form);
  Collect(out->Graph());
  out->MasterPumping()->Enabled = true;
  auto* player = Create<TFVDSAudioPlayer>(form);
  Collect(player->Graph());
  ASSERT_TRUE(out->InputPin()->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Running()) << (Errors().empty() ? String() : Errors().front());
  EXPECT_FALSE(player->IsPump());  // the output holds the pump
  EXPECT_TRUE(out->IsPump());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !player->Running() && !out->IsOpen(); }, 30000));
  EXPECT_TRUE(out->Resumed() || !out->IsOpen());
  out->Close();  // the device closes: the plugin's file is whole
  EXPECT_TRUE(Errors().empty()) << Errors().front();

  const Bytes got = playertest::ReadFile(played);
  ASSERT_GE(got.size(), ref.size());
  EXPECT_TRUE(DSPlayOutAudibleFrames(got) == DSPlayOutAudibleFrames(ref));
}

// A sox-made WAV through the wave file player, pulled by the same output on
// the ALSA device: the device was given the file's samples, with nothing but
// silence around or between them.
TEST_F(DSAudioPlayerIntoOutput, AWavFilePlaysIntoTheAlsaFilePluginAsSoxReadsIt) {
  WAVEFORMATEX probe{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  if (waveOutOpen(nullptr, WAVE_MAPPER, &probe, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
    GTEST_SKIP() << "ALSA cannot open its null plugin here";
  const std::string file = dir / "tune.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 1.2 sine 330 sine 550 vol 0.5"));
  const Bytes ref = playertest::SoxRaw(file);
  ASSERT_FALSE(ref.empty());

  auto* out = Create<TFVDSAudioOut>(form);
  Collect(out->Graph());
  out->MasterPumping()->Enabled = true;
  auto* player = Create<TFVWavePlayer>(form);
  ASSERT_TRUE(out->InputPin()->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->Start();
  EXPECT_FALSE(player->IsPump());  // the output holds the pump
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !player->Enabled() && !out->IsOpen(); }, 30000));
  out->Close();
  EXPECT_TRUE(Errors().empty()) << Errors().front();

  const Bytes got = playertest::ReadFile(played);
  ASSERT_GE(got.size(), ref.size());
  EXPECT_TRUE(DSPlayOutAudibleFrames(got) == DSPlayOutAudibleFrames(ref));
}

// A player linked to an output, freed with the output while the output's
// threads pull through the link (the player thread every wake-up while idle,
// and the clock thread too while playing): either may go first, idle or
// playing, and neither is called into once it is being freed (a late pull
// reaches a half-destroyed player as a pure virtual call, a late send a freed
// output: both end the process under the sanitizers).
TEST_F(DSAudioPlayerIntoOutput, EitherSideIsFreedFirstWhileTheOutputPulls) {
  struct Case {
    const char* name;
    bool playing;
    bool playerFirst;
  };
  const Case cases[] = {{"idle, player first", false, true},
                        {"idle, output first", false, false},
                        {"playing, player first", true, true},
                        {"playing, output first", true, false}};
  constexpr int kRounds = 20;
  WAVEFORMATEX probe{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  const bool device = waveOutOpen(nullptr, WAVE_MAPPER, &probe, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
  const std::string file = dir / "long.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 5 sine 330 vol 0.5"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.playing && !device)
      continue;  // ALSA cannot open its null plugin here
    for (int round = 0; round < kRounds; ++round) {
      auto* out = Create<TFVDSAudioOut>(form);
      Collect(out->Graph());
      out->MasterPumping()->Enabled = true;
      // The shortest wake-up of the output's player thread: it pulls most often.
      out->SetPrefillInterval(0);
      auto* player = Create<TFVDSAudioPlayer>(form);
      Collect(player->Graph());
      ASSERT_TRUE(out->InputPin()->Connect(player->OutputPin()));
      if (c.playing) {
        player->SetFileName(file);
        player->SetEnabled(true);
        ASSERT_TRUE(player->Running()) << (Errors().empty() ? String() : Errors().front());
        ASSERT_TRUE(ProcessMessagesUntil([&] { return out->Resumed(); }, 30000));
      }
      // Each round frees at another point of the pulls' period.
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 12));
      if (c.playerFirst) {
        player->Free();
        out->Free();
      } else {
        out->Free();
        player->Free();
      }
    }
  }
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}
