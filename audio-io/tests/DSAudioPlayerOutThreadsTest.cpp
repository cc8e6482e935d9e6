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
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"
#include "platform/mm/WaveApi.h"
#include "rtl/Messages.h"
#include "rtl/tests/Watchdog.h"

namespace {

using playertest::Bytes;

// The run time started, a folder, the errors the components report; the wave
// backends are the fixture's.
class TPlayerIntoOutputTest : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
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
  std::mutex m;
  std::vector<String> errors;
};

class DSAudioPlayerIntoOutput : public TPlayerIntoOutputTest {
protected:
  void SetUp() override {
    TPlayerIntoOutputTest::SetUp();
    played = dir / "played.raw";
    mm::AlsaWaveOptions o;
    o.config = "pcm.fvdsplay { type file slave.pcm { type null } file \"" + played + "\" format raw }\n";
    o.outputs = {"fvdsplay"};
    o.default_output = "fvdsplay";
    mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  }

  std::string played;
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

// The real-time null device, with its own count of what it played kept per
// session: the last position it reported before the session's first reset
// (the renderer resets the device as it closes it), against the bytes written
// by then. Asked before the reset, the device reports where it stands.
class TCountingNullBackend : public mm::WaveBackend {
public:
  struct Session {
    std::atomic<std::uint64_t> Played{0}, Written{0};
    std::atomic<bool> Ended{false};
    WORD Align = 1;
  };
  std::vector<std::shared_ptr<Session>> Sessions() {
    std::lock_guard g(FMu);
    return FSessions;
  }

  std::string Name() const override { return FNull->Name(); }
  std::size_t OutputCount() override { return FNull->OutputCount(); }
  std::size_t InputCount() override { return FNull->InputCount(); }
  MMRESULT OutputInfo(std::size_t i, mm::WaveDeviceInfo& info) override { return FNull->OutputInfo(i, info); }
  MMRESULT InputInfo(std::size_t i, mm::WaveDeviceInfo& info) override { return FNull->InputInfo(i, info); }
  MMRESULT OpenInput(std::size_t i, const mm::WaveFormat& f, DWORD flags, std::shared_ptr<mm::WaveInStream> st,
                     std::unique_ptr<mm::WaveInPort>& port) override {
    return FNull->OpenInput(i, f, flags, std::move(st), port);
  }
  MMRESULT OpenOutput(std::size_t i, const mm::WaveFormat& f, DWORD flags, std::shared_ptr<mm::WaveOutStream> st,
                      std::unique_ptr<mm::WaveOutPort>& port) override {
    if (!st)
      return FNull->OpenOutput(i, f, flags, nullptr, port);
    auto session = std::make_shared<Session>();
    session->Align = f.block_align;
    auto counted = std::make_shared<TStream>(std::move(st), session);
    std::unique_ptr<mm::WaveOutPort> inner;
    const MMRESULT r = FNull->OpenOutput(i, f, flags, counted, inner);
    if (r != MMSYSERR_NOERROR)
      return r;
    port = std::make_unique<TPort>(std::move(inner), counted, session);
    std::lock_guard g(FMu);
    FSessions.push_back(session);
    return r;
  }

private:
  class TStream : public mm::WaveOutStream {
  public:
    TStream(std::shared_ptr<mm::WaveOutStream> AInner, std::shared_ptr<Session> ASession)
        : Inner(std::move(AInner)), FSession(std::move(ASession)) {}
    const mm::WaveFormat& Format() const override { return Inner->Format(); }
    mm::WaveOutState State() override { return Inner->State(); }
    std::size_t Fetch(std::uint64_t& pos, void* dst, std::size_t n) override { return Inner->Fetch(pos, dst, n); }
    std::vector<std::uint64_t> BlockEnds() override { return Inner->BlockEnds(); }
    void Played(std::uint64_t pos) override {
      // The device thread and writers (through Update) both report.
      std::uint64_t was = FSession->Played.load();
      while (!FSession->Ended && pos > was && !FSession->Played.compare_exchange_weak(was, pos)) {
      }
      Inner->Played(pos);
    }
    std::shared_ptr<mm::WaveOutStream> Inner;

  private:
    std::shared_ptr<Session> FSession;
  };
  class TPort : public mm::WaveOutPort {
  public:
    TPort(std::unique_ptr<mm::WaveOutPort> AInner, std::shared_ptr<TStream> AStream, std::shared_ptr<Session> ASession)
        : FInner(std::move(AInner)), FStream(std::move(AStream)), FSession(std::move(ASession)) {}
    MMRESULT Check(mm::WaveCall call, const WAVEHDR* hdr) override {
      if ((call == mm::WaveCall::Reset || call == mm::WaveCall::Close) && !FSession->Ended) {
        FInner->Update();
        if (const auto stream = FStream.lock())
          FSession->Written = stream->Inner->State().end;
        FSession->Ended = true;
      }
      return FInner->Check(call, hdr);
    }
    void Update() override { FInner->Update(); }
    void Close() override { FInner->Close(); }

  private:
    std::unique_ptr<mm::WaveOutPort> FInner;
    // Weak: the stream leads to the device's engine, which owns this port.
    std::weak_ptr<TStream> FStream;
    std::shared_ptr<Session> FSession;
  };

  std::shared_ptr<mm::WaveBackend> FNull = mm::CreateNullWaveBackend();
  std::mutex FMu;
  std::vector<std::shared_ptr<Session>> FSessions;
};

// The player into the output on a wave backend of the test's choice.
class DSAudioPlayerIntoOutputOn : public TPlayerIntoOutputTest {
protected:
  // Output (holding the pump) and player, connected; errors and stops kept.
  void Build() {
    out = Create<TFVDSAudioOut>(form);
    Collect(out->Graph());
    out->MasterPumping()->Enabled = true;
    player = Create<TFVDSAudioPlayer>(form);
    Collect(player->Graph());
    player->SetOnStop(TNotifyEvent([this](TObject*) { ++stops; }));
    ASSERT_TRUE(out->InputPin()->Connect(player->OutputPin()));
  }
  // Plays the file until the player stopped and the output closed its
  // stream; then lets the main thread's messages run a while, so that a
  // second stop would have come.
  bool PlayToEnd(const std::string& file) {
    player->SetFileName(file);
    player->SetEnabled(true);
    if (!player->Running())
      return false;
    const bool ended = ProcessMessagesUntil([&] { return stops > 0 && !player->Running() && !out->IsOpen(); }, 30000);
    ProcessMessagesUntil([] { return false; }, 300);
    return ended;
  }

  TFVDSAudioOut* out = nullptr;
  TFVDSAudioPlayer* player = nullptr;
  int stops = 0;
};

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

// Files through the player into the output on the real-time null device: the
// device's own count of the frames it played when the stream closes is the
// file's frame count, and the run ends with one stop. A WAV whose `fmt`
// states a block size of 0 plays as one that states it.
TEST_F(DSAudioPlayerIntoOutputOn, EveryFrameOfTheFileReachesTheNullDeviceBeforeTheStreamCloses) {
  auto backend = std::make_shared<TCountingNullBackend>();
  mm::SetWaveBackends({backend});
  struct Row {
    const char* name;
    double seconds;
    bool zeroAlign;
  };
  for (const Row& row : {Row{"three.wav", 3.0, false}, Row{"noalign.wav", 1.0, true}}) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / row.name;
    ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth " + std::to_string(row.seconds) +
                                " sine 330 sine 550 vol 0.5"));
    const std::uint64_t frames = playertest::SoxRaw(file).size() / 4;
    ASSERT_GT(frames, 0u);
    if (row.zeroAlign) {
      ASSERT_TRUE(playertest::ZeroBlockAlign(file));
    }
    errors.clear();
    stops = 0;
    const std::size_t before = backend->Sessions().size();
    Build();
    ASSERT_TRUE(PlayToEnd(file)) << (Errors().empty() ? String() : Errors().front());
    EXPECT_EQ(stops, 1);
    const auto sessions = backend->Sessions();
    ASSERT_EQ(sessions.size(), before + 1) << (Errors().empty() ? String() : Errors().front());
    const auto& s = *sessions.back();
    ASSERT_TRUE(s.Ended);
    EXPECT_EQ(s.Written / s.Align, frames);
    EXPECT_EQ(s.Played / s.Align, frames) << "of " << s.Written / s.Align << " written";
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    player->Free();
    out->Free();
  }
}

// An output whose graph cannot render the stream (the device refuses its
// format) or cannot run it (the device is taken) reports it, and the player
// it pulls ends its run with one stop.
TEST_F(DSAudioPlayerIntoOutputOn, AStreamTheOutputCannotPlayEndsThePlayWithOneStop) {
  const std::string file = dir / "tune.wav";
  // Longer than 50 buffers: more than the output takes in without playing.
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 6 sine 440"));
  struct Row {
    const char* name;
    const char* error;
  };
  for (const Row& row : {Row{"render", "Can't render audio output."}, Row{"run", "Can't start render."}}) {
    SCOPED_TRACE(row.name);
    auto backend = std::make_shared<mm::TestWaveBackend>();
    backend->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({backend});
    HWAVEOUT taken = nullptr;
    if (std::string(row.name) == "render") {
      backend->FailOpen(mm::WaveBackend::kDefaultDevice, WAVERR_BADFORMAT);
    } else {
      backend->SetExclusive(true);
      WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
      ASSERT_EQ(waveOutOpen(&taken, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    errors.clear();
    stops = 0;
    Build();
    EXPECT_TRUE(PlayToEnd(file));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(player->Running());
    EXPECT_FALSE(out->IsOpen());
    const std::vector<String> e = Errors();
    EXPECT_NE(std::find(e.begin(), e.end(), row.error), e.end()) << (e.empty() ? String() : e.front());
    player->Free();
    out->Free();
    if (taken)
      waveOutClose(taken);
  }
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

// The player has read its file to the end and stopped; the output has sent
// the last blocks and waits, with the renderer's end of stream, until the
// device plays them (virtual time passes only while the device holds two
// blocks or more, so it still holds the last when the wait begins). A seek
// of the player in that wait, by time or by sample, returns: its flush
// ends the output's stream at once, and the player stays stopped. A stop
// of the player then returns too, and the stream ends once the device has
// played the last blocks.
TEST_F(DSAudioPlayerIntoOutputOn, ASeekOrStopDuringTheOutputsPlayOutReturnsAndTheStreamEnds) {
  auto backend = std::make_shared<mm::TestWaveBackend>();
  backend->SetCompletion(mm::TestCompletion::VirtualClock);
  mm::SetWaveBackends({backend});
  const std::string file = dir / "short.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 0.5 sine 330 vol 0.5"));
  struct Row {
    const char* name;
    std::function<void()> act;
    bool flushes;
  };
  const Row rows[] = {
      {"CurrentTime", [&] { player->SetCurrentTime(2500000); }, true},
      {"CurrentSample", [&] { player->SetCurrentSample(11025); }, true},
      {"stop", [&] { player->SetEnabled(false); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    errors.clear();
    stops = 0;
    Build();
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running()) << (Errors().empty() ? String() : Errors().front());
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
          if (out->PlayingOut())
            return true;
          if (auto d = backend->LastOutput(); d && d->Queued() >= 2)
            d->Advance(2000);
          return false;
        },
        30000));
    const auto device = backend->LastOutput();
    const std::size_t sessions = backend->Outputs().size();
    const std::size_t played = device->Played().size();
    EXPECT_LT(played, device->Written().size());
    EXPECT_EQ(stops, 1);
    {
      testkit::Watchdog dog(std::string(row.name) + " while the output plays out the file's last blocks");
      row.act();
    }
    if (row.flushes) {
      // No device time passes: the stream ends without playing on.
      EXPECT_TRUE(ProcessMessagesUntil([&] { return !out->IsOpen(); }, 10000));
      EXPECT_EQ(device->Played().size(), played);
    } else {
      EXPECT_TRUE(ProcessMessagesUntil(
          [&] {
            device->Advance(10000);
            return !out->IsOpen();
          },
          10000));
      EXPECT_EQ(device->Played().size(), device->Written().size());
    }
    ProcessMessagesUntil([] { return false; }, 300);
    EXPECT_FALSE(player->Running());
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(backend->Outputs().size(), sessions);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    player->Free();
    out->Free();
  }
}
