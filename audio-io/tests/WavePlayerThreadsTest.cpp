// The wave file player pacing itself on its clock thread (the interval is one
// block's exact duration and every sample arrives in order), and pulled by a
// wave-out output that pumps it from its device's wave thread.
#include <gtest/gtest.h>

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

// A player feeding a wave-out output that pumps it (master pumping), on the
// test device in virtual time.
class PlayerIntoWaveOut : public streamtest::TStreamTest {
protected:
  // A fresh chain: player -> output.
  void NewChain() {
    chain.reset();
    chain = std::make_unique<audiotest::Chain>();
    chain->backend->SetCompletion(mm::TestCompletion::VirtualClock);
    chain->out->MasterPumping()->Enabled = true;
    chain->out->InputPin()->Disconnect();
    player = Create<TFVWavePlayer>(chain->host);
    ASSERT_TRUE(chain->out->InputPin()->Connect(player->OutputPin()));
  }
  void TearDown() override {
    chain.reset();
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
