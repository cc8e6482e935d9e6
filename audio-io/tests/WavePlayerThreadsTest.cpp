// The wave file player pacing itself on its clock thread: the interval is one
// block's exact duration and every sample arrives in order.
#include <gtest/gtest.h>

#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"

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

}  // namespace
