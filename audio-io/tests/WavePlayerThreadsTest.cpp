// The wave file player pacing itself on its clock thread (the interval is one
// block's exact duration and every sample arrives in order), and pulled by a
// wave-out output that pumps it from its device's wave thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/AudioOutTestKit.h"

namespace {

class WavePlayerThreads : public streamtest::TStreamTest {};

TEST_F(WavePlayerThreads, SelfPacedPlaysTheWholeFileOnItsClock) {
  playertest::TTempDir dir;
  const std::string file = dir / "s.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 2 -b 16 '" + file + "' synth 0.5 sine 440"));
  const playertest::Bytes ref = playertest::SoxRaw(file);
  auto* player = Create<TFVWavePlayer>(form);
  auto* sink = Create<playertest::TCollector>(form);
  ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->SetBufferSize(400);
  player->Start();
  EXPECT_TRUE(player->IsPump());
  EXPECT_EQ(player->ClockInterval(), 400LL * 10000000 / 8000);
  ASSERT_TRUE(sink->Log.WaitFor<TCVSuppliedBufferOperation>(10));
  player->Stop();
  EXPECT_EQ(player->ClockInterval(), 0);
  EXPECT_TRUE(sink->Joined() == ref);
}

// A sink that only counts the frames it receives (any thread).
class TFrameCounter : public streamtest::TBox {
public:
  explicit TFrameCounter(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSinkPin>(this, Lock, [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      if (auto* b = OpAs<TCVSuppliedBufferOperation>(op))
        Frames += TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
      return TCVNotifyResult(0);
    }));
  }
  TFVCVAudioSinkPin* Pin = nullptr;
  std::atomic<Int64> Frames{0};
};

// A player feeding a wave-out output on the test device in virtual time,
// pulled by the output (master pumping) or paced by its own clock.
class PlayerIntoWaveOut : public streamtest::TStreamTest {
protected:
  // A fresh chain: player -> output.
  void NewChain(bool AMasterPumping = true) {
    chain.reset();
    chain = std::make_unique<audiotest::Chain>();
    chain->backend->SetCompletion(mm::TestCompletion::VirtualClock);
    chain->out->MasterPumping()->Enabled = AMasterPumping;
    chain->out->InputPin()->Disconnect();
    player = Create<TFVWavePlayer>(chain->host);
    ASSERT_TRUE(chain->out->InputPin()->Connect(player->OutputPin()));
  }
  void TearDown() override {
    chain.reset();
    TRSetManualMasterClock(false);
    streamtest::TStreamTest::TearDown();
  }
  // Lets `ms` of virtual time pass in steps of 10 ms, each step waiting until
  // the output has handed the device what the pulls brought.
  void Play(int ms) {
    for (int t = 0; t < ms; t += 10) {
      auto dev = chain->Device();
      const Int64 before = chain->out->BlocksReturned();
      const std::size_t queued = dev->Queued();
      dev->Advance(10000);
      const std::size_t done = queued - std::min(queued, dev->Queued());
      audiotest::Chain::Until([&] {
        return chain->out->BlocksReturned() >= before + static_cast<Int64>(done) && chain->out->QueuedOperations() == 0;
      });
    }
  }
  playertest::TTempDir dir;
  std::unique_ptr<audiotest::Chain> chain;
  TFVWavePlayer* player = nullptr;
};

// A looping file shorter than the output's prefill wraps several times while
// the output is still filling its device: every pull must still bring a
// block, or the output runs out of pulls and playback stalls.
TEST_F(PlayerIntoWaveOut, LoopingFileShorterThanThePrefillKeepsPlaying) {
  for (Integer size : {256, 300, 1024}) {
    SCOPED_TRACE("BufferSize " + std::to_string(size));
    const std::string file = dir / ("short" + std::to_string(size) + ".wav");
    ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 1 -b 16 '" + file + "' synth 0.1 sine 300-2000"));
    const playertest::Bytes ref = playertest::SoxRaw(file);
    ASSERT_EQ(ref.size(), 1600u);
    NewChain();
    player->SetFileName(file);
    player->SetBufferSize(size);
    player->SetLoop(true);
    player->Start();
    ASSERT_FALSE(player->IsPump());  // the output pulls
    Play(2000);
    const playertest::Bytes played = chain->Device()->Played();
    // Two seconds less the prefill: at least 15 rounds of the file, each the
    // file from its first sample.
    ASSERT_GE(played.size(), 15 * ref.size());
    for (std::size_t k = 0; k + ref.size() <= played.size(); k += ref.size())
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), played.begin() + static_cast<std::ptrdiff_t>(k))) << "round " << k / ref.size();
    EXPECT_EQ(chain->out->Underruns(), 0);
    player->Stop();
  }
}

}  // namespace

namespace {

// Paced by its own clock, on a master clock run by hand so that ten seconds
// of clock time cost no real ten seconds: every elapsed interval (one
// block's exact duration) brings one block, the output keeps the device fed
// at the nominal rate, and what the device got is the file from its first
// sample, looped.
TEST_F(PlayerIntoWaveOut, SelfPacedKeepsTheNominalRateOverTenSeconds) {
  const std::string file = dir / "tone.wav";
  // Whole blocks, so that every pull brings a full block across the loop's
  // seam too.
  ASSERT_TRUE(playertest::Run("sox -r 44100 -n -c 2 -b 16 '" + file + "' synth 30720s sine 300-2000 vol 0.5"));
  const playertest::Bytes ref = playertest::SoxRaw(file);
  ASSERT_EQ(ref.size(), 30720u * 4);
  TRSetManualMasterClock(true);
  NewChain(false);
  auto* counter = Create<TFrameCounter>(chain->host);
  ASSERT_TRUE(counter->Pin->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->SetBufferSize(1024);
  player->SetLoop(true);
  player->Start();
  ASSERT_TRUE(player->IsPump());  // the output does not claim the pump
  const Int64 interval = player->ClockInterval();
  ASSERT_EQ(interval, 1024LL * 10000000 / 44100);
  // Blocks due after `ms` milliseconds of the master clock's time.
  const auto due = [&](Int64 ms) { return ms * 10000 / interval * 1024; };
  auto dev = chain->Device();
  ASSERT_TRUE(dev);
  std::size_t deviceMax = 0;
  Integer outputMax = 0;
  for (Int64 ms = 1; ms <= 10000; ++ms) {
    TRMasterClockTick();
    if (ms % 10 != 0)
      continue;
    // The clock thread pulls; the blocks reach the output.
    ASSERT_TRUE(audiotest::Chain::Until([&] { return counter->Frames.load() >= due(ms); })) << "at " << ms << " ms";
    ASSERT_EQ(counter->Frames.load(), due(ms)) << "at " << ms << " ms";
    ASSERT_TRUE(audiotest::Chain::Until([&] {
      return chain->out->BlocksListed() + chain->out->BlocksReturned() + chain->out->QueuedOperations() >= due(ms) / 1024;
    })) << "at " << ms << " ms";
    deviceMax = std::max(deviceMax, dev->Queued());
    outputMax = std::max(outputMax, chain->out->QueuedOperations());
    // The device plays the same 10 ms; the output answers each returned
    // block with the next one it holds.
    const Int64 before = chain->out->BlocksReturned();
    const std::size_t queued = dev->Queued();
    dev->Advance(10000);
    const std::size_t done = queued - std::min(queued, dev->Queued());
    ASSERT_TRUE(audiotest::Chain::Until([&] { return chain->out->BlocksReturned() >= before + static_cast<Int64>(done); }));
  }
  const Int64 frames = counter->Frames.load();
  EXPECT_EQ(frames, 430 * 1024);
  EXPECT_LT(std::abs(static_cast<double>(frames) - 441000.0), 441000.0 * 0.005);
  // The device held about the output's prefill (300 ms: 13 blocks, 14 when
  // written), the output a block or two more; it never ran dry after the
  // prefill.
  EXPECT_LE(deviceMax, 15u);
  EXPECT_LE(outputMax, 2);
  EXPECT_EQ(dev->UnderrunMicroseconds(), 0u);
  EXPECT_EQ(chain->out->Underruns(), 0);
  // What the device got is the file from its first sample, looped; the rest
  // waits in the output.
  const playertest::Bytes written = dev->Written();
  EXPECT_EQ(static_cast<Int64>(written.size() / 4096) + chain->out->QueuedOperations(), frames / 1024);
  for (std::size_t at = 0; at < written.size(); at += ref.size()) {
    const std::size_t n = std::min(ref.size(), written.size() - at);
    ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(n),
                           written.begin() + static_cast<std::ptrdiff_t>(at)))
        << "round " << at / ref.size();
  }
  player->Stop();
  EXPECT_EQ(player->ClockInterval(), 0);
}

}  // namespace
