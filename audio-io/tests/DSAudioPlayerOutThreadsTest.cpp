// The DirectShow audio player into the DirectShow audio output on ALSA's file
// plugin over its null PCM (configured from a string): the output holds the
// pump and its renderer's clock pulls the player along on its manual clock;
// the file the plugin writes holds what was played. The wave file player
// plays into the same output.
#include <gtest/gtest.h>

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
