// The wave-out output on real devices: a generator -> filter -> output chain
// on the real-time null device in both pumping modes, the ALSA backend over
// its file plugin (the file holds the bytes played), and the default device
// of this machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "rtl/Scope.h"

#include "audio/FVCommonFilter.h"
#include "audio/FVCommonGen.h"
#include "audio/tests/AudioOutTestKit.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"

using namespace audiotest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr double kSeconds = 2;  // sanitizers slow everything: a shorter run
#else
constexpr bool kSanitized = false;
constexpr double kSeconds = 10;
#endif

// Makes K buffers of a ramp, then stops.
class TRealTimeRampGen : public TFVCommonGen {
public:
  explicit TRealTimeRampGen(TComponent* AOwner) : TFVCommonGen(AOwner) {}
  void Generate(Ref<IFVAudioBuffer>& ABuffer, bool& SendOutputData, bool& AStop) override {
    auto* p = reinterpret_cast<std::int16_t*>(ABuffer->Write());
    const Cardinal n = ABuffer->GetSize() * ABuffer->GetChannels();
    for (Cardinal i = 0; i < n; ++i)
      p[i] = static_cast<std::int16_t>(FValue++);
    SendOutputData = true;
    AStop = ++Generated >= Limit;
  }
  std::atomic<int> Generated{0};
  int Limit = 0;

private:
  std::uint32_t FValue = 0;
};

// Passes buffers on unchanged.
class TPassFilter : public TFVCommonFilter {
public:
  using TFVCommonFilter::TFVCommonFilter;
};

class RealTimeChain : public ::testing::TestWithParam<bool> {};

// Generator -> filter -> output on the real-time null device: after the
// prefill the device never runs dry, it plays exactly the K buffers made,
// then frees every block and ends its threads.
TEST_P(RealTimeChain, PlaysEveryBufferWithoutRunningDry) {
  const bool deviceDriven = GetParam();
  mm::SetWaveBackends({mm::CreateNullWaveBackend()});
  TComponent* host = Create<TComponent>(nullptr);
  rtl::ScopeExit cleanup([&] {
    if (host)
      host->Free();
    mm::UseDefaultWaveBackends();
  });
  auto* out = Create<TFVAudioOut>(host);
  auto* filter = Create<TPassFilter>(host);
  auto* gen = Create<TRealTimeRampGen>(host);
  const Cardinal frames = 1024;
  gen->AudioFormat()->SetSampleRate(44100);
  gen->AudioFormat()->SetCountChannels(2);
  gen->AudioFormat()->SetBits(16);
  gen->AudioFormat()->SetBufferSize(frames);
  gen->Limit = static_cast<int>(kSeconds * 44100 / frames);
  out->MasterPumping()->Enabled = deviceDriven;
  // Linked first, then started by a start sent up the chain (as a generic
  // filter's start command does), so the start runs outside any link.
  gen->SetEnabled(false);
  ASSERT_TRUE(out->InputPin()->Connect(filter->OutputPin()));
  ASSERT_TRUE(filter->InputPin()->Connect(gen->OutputPin()));
  gen->SetEnabled(true);
  filter->InputPin()->Notify(MakeOp<TCVStartSampleRateOperation>(44100.0));

  ASSERT_TRUE(ProcessMessagesUntil(
      [&] { return out->BlocksReturned() >= gen->Limit && out->BlocksListed() == 0; },
      static_cast<Cardinal>(kSeconds * 1000 * 3 + 5000)))
      << "made " << gen->Generated.load() << " of " << gen->Limit << ", returned " << out->BlocksReturned()
      << ", listed " << out->BlocksListed() << ", queued " << out->QueuedOperations();
  EXPECT_EQ(gen->Generated.load(), gen->Limit);
  EXPECT_EQ(out->BlocksReturned(), gen->Limit);
  if (!kSanitized) {
    EXPECT_EQ(out->Underruns(), 0);
  }
  host->Free();
  host = nullptr;
  EXPECT_EQ(TRLiveClockCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pumping, RealTimeChain, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DeviceDriven" : "SelfPaced"; });

// Through ALSA: its file plugin over the null PCM receives the stream's bytes.
TEST(AudioOutAlsa, TheFilePluginHoldsTheBytesPlayed) {
  char tmpl[] = "/tmp/fv_audioout_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl, played = dir + "/played.raw";
  rtl::ScopeExit removeDir([&] {
    std::remove(played.c_str());
    rmdir(dir.c_str());
  });
  mm::AlsaWaveOptions o;
  o.config = "pcm.fvplay { type file slave.pcm { type null } file \"" + played + "\" format raw }\n";
  o.outputs = {"fvplay"};
  o.default_output = "fvplay";
  auto alsa = mm::CreateAlsaWaveBackend(o);
  {
    Chain c;  // installs the test backend; replaced below
    mm::SetWaveBackends({alsa});
    if (waveOutOpen(nullptr, 0, &c.format.Format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
      GTEST_SKIP() << "ALSA cannot open its null plugin here";
    c.out->Device()->SetDeviceName("fvplay");
    c.Start();
    ASSERT_TRUE(c.out->IsOpen());
    for (int i = 0; i < 30; ++i)
      c.Send(1024);
    c.Stop();
    ASSERT_TRUE(Chain::Until([&] { return c.out->BlocksReturned() == 30; }));
    EXPECT_TRUE(c.Errors().empty());
    c.Close();  // closes the device: the file is complete
    std::ifstream f(played, std::ios::binary);
    std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.sent);
  }
}

// This machine's default device: ALSA's default, or the real-time null
// device when ALSA has none.
TEST(AudioOutDefault, PlaysAShortStreamOnTheDefaultDevice) {
  mm::UseDefaultWaveBackends();
  TComponent* host = Create<TComponent>(nullptr);
  rtl::ScopeExit cleanup([&] { host->Free(); });
  auto* source = Create<TScriptedSource>(host);
  auto* out = Create<TFVAudioOut>(host);
  std::vector<Warned> errors;
  out->SetOnError(TTRErrorEvent([&](TObject*, const String& t, Integer code, bool& handled) {
    errors.push_back({t, code});
    handled = true;
  }));
  ASSERT_TRUE(out->InputPin()->Connect(source->Out.get()));
  auto format = FVMakeWaveFormat(44100, 16, 2, 3);
  source->Out->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
  ASSERT_TRUE(out->IsOpen()) << (errors.empty() ? "" : errors[0].text);
  std::vector<std::uint8_t> silence(441 * 4, 0);
  for (int i = 0; i < 20; ++i)
    source->Out->SubmitBuffer(TFVAudioBuffer::CreateData(silence.data(), 44100, 16, 2, 441));
  source->Out->Stop();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return out->BlocksReturned() == 20; }, 10000));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
