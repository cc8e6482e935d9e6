// A whole chain on its own threads: generator -> generic filter (gain on the
// left channel, an offset on the right, in OnProcessData) -> audio-to-real ->
// real sinks, plus an audio sink on the filter's output for the stamps and a
// sink that joins late. Pumped by the generator's own clock on manual time,
// or by a scripted device output pulling from a thread of its own. Every
// value is checked against the ramp the generator makes, computed here.
#include <gtest/gtest.h>

#include <thread>

#include "audio/FVAudioToReal.h"
#include "audio/FVBasicGenericFilter.h"
#include "audio/tests/GenTestKit.h"
#include "signal/threads/TRClockGen.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;
using streamtest::TRampGen;
using streamtest::TScriptedMaster;

constexpr Cardinal kRate = 44100;
constexpr Cardinal kSize = 441;  // 10 ms per buffer

// The parameter: true when pumped by the device.
struct ChainThreads : streamtest::TStreamTestOf<::testing::TestWithParam<bool>> {
  void SetUp() override {
    TRSetManualMasterClock(true);
    TStreamTestOf::SetUp();
    sinks = Create<TBox>(form);
    master = Create<TScriptedMaster>(form);
    master->Claims = GetParam();
    gen = Create<TRampGen>(form);
    gen->AudioFormat()->SetSampleRate(kRate);
    gen->AudioFormat()->SetBufferSize(kSize);
    filter = Create<TFVSimpleGenericFilter>(form);
    filter->SetOnProcessData(TFVProcessAudioNotify(
        [](TObject*, const Ref<IFVAudioBuffer>& in, Ref<IFVAudioBuffer>& out, bool&) {
          for (Cardinal f = 0; f < in->GetSize(); ++f) {
            out->SetItem(f, 0, in->GetItem(f, 0) * 2);
            out->SetItem(f, 1, in->GetItem(f, 1) + 100);
          }
        }));
    toReal = Create<TFVAudioToReal>(form);
    ASSERT_TRUE(toReal->InputPin()->Connect(filter->OutputPin()));
    for (Integer c = 0; c < 2; ++c)
      ASSERT_TRUE(sinks->Add(Create<TTRCVRealSinkPin>(sinks, sinks->Lock, channel[c].Event()))
                      ->Connect(toReal->OutputPins()->GetPin(c)));
    audioSink = sinks->Add(Create<TFVCVAudioSinkPin>(sinks, sinks->Lock, audio.Event()));
    ASSERT_TRUE(audioSink->Connect(filter->OutputPin()));
    ASSERT_TRUE(master->Pin->Connect(filter->OutputPin()));
    // The last link starts the stream.
    ASSERT_TRUE(filter->InputPin()->Connect(gen->OutputPin()));
  }
  void TearDown() override {
    // The generator goes first, so that its clock no longer delivers while
    // the components downstream are freed (a pin freed during a delivery to
    // it from another thread is not waited for by the pin framework).
    gen->Free();
    TStreamTestOf::TearDown();
    TRSetManualMasterClock(false);
  }
  // Makes n more buffers: ticks of the manual master clock, or pulls from the
  // device's thread.
  void Pump(int n) {
    const int target = audio.Count<TCVSuppliedBufferOperation>() + n;
    if (GetParam()) {
      std::thread device([&] {
        for (int k = 0; k < n; ++k)
          master->Pull();
      });
      device.join();
    } else {
      // A release falls due once more than one interval (10 ticks) passed.
      for (int k = 0; k < 10 * n + 1; ++k)
        TRMasterClockTick();
    }
    // Every sink of the filter's output has had the buffers.
    for (TLog* l : {&channel[0], &channel[1], &audio})
      ASSERT_TRUE(l->WaitFor<TCVSuppliedBufferOperation>(target));
  }
  // Channel c of buffers [first, first + count) of the current stream, as the
  // ramp, the gain and the offset give them.
  static std::vector<double> Expected(int c, Cardinal buffer) {
    std::vector<double> v(kSize);
    for (Cardinal f = 0; f < kSize; ++f) {
      const Integer x = TRampGen::Expected(buffer, kSize, f);
      v[f] = c == 0 ? 2.0 * x : x + 100.0;
    }
    return v;
  }

  TBox* sinks = nullptr;
  TScriptedMaster* master = nullptr;
  TRampGen* gen = nullptr;
  TFVSimpleGenericFilter* filter = nullptr;
  TFVAudioToReal* toReal = nullptr;
  TFVCVAudioSinkPin* audioSink = nullptr;
  TLog channel[2], audio, late;
};

TEST_P(ChainThreads, EveryValueAndStampFollowsTheRampAndRestartsAtZero) {
  EXPECT_EQ(gen->SelfPumping(), !GetParam());
  EXPECT_EQ(gen->HasClock(), !GetParam());
  Pump(3);
  // The generator may run ahead of the check (its clock keeps ticking): the
  // first three buffers are compared.
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto got = channel[c].Buffers();
    ASSERT_GE(got.size(), 3u);
    for (Cardinal n = 0; n < 3; ++n)
      EXPECT_EQ(streamtest::RealsOf(got[n]), Expected(c, n)) << "buffer " << n;
    auto* start = OpAs<TCVStartSampleRateOperation>(channel[c].Ops()[0]);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->SampleRate, double(kRate));
  }
  auto stamps = [&] {
    std::vector<std::pair<Int64, Int64>> s;
    for (const Ref<ITRData>& b : audio.Buffers()) {
      Ref<IFVAudioBuffer> a = TFVAudioBuffer::CreateUniversal(b.get());
      s.emplace_back(a->GetTimeStamp()->BeginTime(), a->GetTimeStamp()->EndTime());
    }
    return s;
  };
  auto first = stamps();
  ASSERT_GE(first.size(), 3u);
  for (Int64 n = 0; n < 3; ++n)
    EXPECT_EQ(first[n], std::make_pair(n * 100000, (n + 1) * 100000));

  // A sink that joins the running stream learns its format, then that it runs.
  filter->SendResumeCommand();
  auto* lateSink = sinks->Add(Create<TFVCVAudioSinkPin>(sinks, sinks->Lock, late.Event()));
  ASSERT_TRUE(lateSink->Connect(filter->OutputPin()));
  const auto kinds = late.Kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "Start");
  EXPECT_EQ(kinds[1], "Resume");

  // Stop from the filter (it goes upstream), then start again: the ramp goes
  // on and the stamps restart at 0.
  filter->SendStopCommand();
  EXPECT_FALSE(gen->Running());
  EXPECT_FALSE(gen->HasClock());
  const int made = gen->Made.load();
  audio.Clear();
  channel[0].Clear();
  channel[1].Clear();
  filter->SendStartCommand(16, 2, kRate);
  EXPECT_TRUE(gen->Running());
  Pump(2);
  auto again = stamps();
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[0], std::make_pair(Int64(0), Int64(100000)));
  EXPECT_EQ(again[1], std::make_pair(Int64(100000), Int64(200000)));
  const auto got = channel[0].Buffers();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(streamtest::RealsOf(got[0]), Expected(0, made));
}

INSTANTIATE_TEST_SUITE_P(Pumps, ChainThreads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByTheDevice" : "ByItsOwnClock"; });

}  // namespace
