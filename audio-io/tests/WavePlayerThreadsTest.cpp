// The wave file player pacing itself on its clock thread (the interval is one
// block's exact duration and every sample arrives in order), and pulled by a
// wave-out output that pumps it from its device's wave thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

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

// A sink that, while it takes the first block, has another thread pull the
// player and waits for that pull: the pin gives the player's lock away while
// it sends, so the pull gets in; it must not make and send the next block
// beside this one (the two could reach the device swapped), but leave it to
// the sending thread once the first send has returned.
class TPullingWhileTaking : public streamtest::TBox {
public:
  TPullingWhileTaking(TComponent* owner, TFVWavePlayer* APlayer) : TBox(owner), Player(APlayer) {
    Pin = Add(Create<TFVCVAudioSinkPin>(this, Lock, [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      auto* b = OpAs<TCVSuppliedBufferOperation>(op);
      if (!b)
        return TCVNotifyResult(0);
      const auto* p = static_cast<const std::uint8_t*>(TFVAudioBuffer::CreateUniversal(b->Buffer.get())->ByteRead());
      Blocks.emplace_back(std::this_thread::get_id(), p[0] | p[1] << 8);
      if (Blocks.size() == 1) {
        auto un = Lock->UnlockAll();  // the other pull's block may come here
        std::thread other([this] { Player->Pump(); });
        other.join();
      }
      return TCVNotifyResult(0);
    }));
  }
  TFVWavePlayer* Player;
  TFVCVAudioSinkPin* Pin = nullptr;
  std::vector<std::pair<std::thread::id, int>> Blocks;  // receiving thread, first sample
};

TEST_F(WavePlayerThreads, APullFromAnotherThreadDuringASendIsServedAfterItInOrder) {
  playertest::TTempDir dir;
  const std::string file = dir / "ramp.wav";
  // Sample k of the file is k: each block's first sample says which it is.
  std::vector<std::int16_t> ramp(64);
  for (std::size_t k = 0; k < ramp.size(); ++k)
    ramp[k] = static_cast<std::int16_t>(k);
  const std::string raw = dir / "ramp.raw";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(ramp.data()), static_cast<std::streamsize>(ramp.size() * 2));
  ASSERT_TRUE(playertest::Run("sox -t raw -r 8000 -e signed -b 16 -c 1 '" + raw + "' '" + file + "'"));
  auto* player = Create<TFVWavePlayer>(form);
  player->SetClockSource(csExternal);
  player->SetBufferSize(16);
  auto* sink = Create<TPullingWhileTaking>(form, player);
  ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->Start();
  ASSERT_TRUE(player->Opened());
  player->Pump();  // its own block, then the one it owes the other thread
  ASSERT_EQ(sink->Blocks.size(), 2u);
  EXPECT_EQ(sink->Blocks[0].second, 0);
  EXPECT_EQ(sink->Blocks[1].second, 16);
  EXPECT_EQ(sink->Blocks[1].first, std::this_thread::get_id());
  player->Pump();  // no pull is owed twice
  ASSERT_EQ(sink->Blocks.size(), 3u);
  EXPECT_EQ(sink->Blocks[2].second, 32);
  player->Stop();
}

// A name set while another thread stops the player is kept (the stop lets
// the setter's section pass): the next start plays the new file.
TEST_F(WavePlayerThreads, AFileNameSetWhileAnotherThreadStopsThePlayerIsKept) {
  playertest::TTempDir dir;
  const std::string first = dir / "first.wav", second = dir / "second.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 1 -b 16 '" + first + "' synth 0.1 sine 440"));
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 2 -b 16 '" + second + "' synth 0.1 sine 440"));
  auto* player = Create<TFVWavePlayer>(form);
  player->SetClockSource(csExternal);
  // The sink holds the stop on the stopping thread until the name is set.
  std::atomic<bool> stopping{false}, named{false};
  auto* box = Create<streamtest::TBox>(form);
  auto* sink = playertest::StopHoldingSink(box, stopping, named);
  ASSERT_TRUE(sink->Connect(player->OutputPin()));
  player->SetFileName(first);
  player->Start();
  ASSERT_TRUE(player->Opened());
  std::thread stopper([&] { player->Stop(); });
  for (int i = 0; i < 5000 && !stopping; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(stopping);
  player->SetFileName(second);
  named = true;
  stopper.join();
  EXPECT_FALSE(player->Opened());
  EXPECT_EQ(player->FileName(), second);
  player->Start();
  ASSERT_TRUE(player->Opened());
  EXPECT_EQ(player->WaveFormat().Format.nChannels, 2);
  player->Stop();
  // The holder refers to this test's locals: it goes before they do.
  box->Free();
}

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

namespace {

// A looping player pacing itself, on a master clock run by hand: however the
// run's end cuts the block before the loop restarts, the samples sent keep
// the clock's time, never behind it and less than one block ahead. A short
// block at the seam that only used up a whole interval would leave a device
// fed by the player a little shorter every round until it ran dry.
class WavePlayerLoopPace : public streamtest::TStreamTest {
protected:
  void TearDown() override {
    TRSetManualMasterClock(false);
    streamtest::TStreamTest::TearDown();
  }
  playertest::TTempDir dir;
};

TEST_F(WavePlayerLoopPace, SamplesSentKeepTheClocksTimeOverManyRounds) {
  struct PaceRow {
    const char* name;
    Cardinal rate;
    int channels;
    Int64 samples;  // the file's length
    Integer size;   // BufferSize
    Int64 first, last;  // an enabled segment (inclusive), or last < 0
  };
  const PaceRow rows[] = {
      {"a tail of 76 samples", 8000, 1, 1100, 1024, 0, -1},
      {"a file shorter than a block", 8000, 1, 300, 1024, 0, -1},
      {"a segment of 2000 in blocks of 768", 8000, 1, 4000, 768, 1000, 2999},
      {"44.1 kHz stereo, a tail of 904 samples", 44100, 2, 5000, 1024, 0, -1},
  };
  constexpr Int64 kTenMillion = 10000000;
  for (const PaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / ("pace" + std::to_string(row.samples) + "-" + std::to_string(row.rate) + ".wav");
    ASSERT_TRUE(playertest::Run("sox -r " + std::to_string(row.rate) + " -n -c " + std::to_string(row.channels) +
                                " -b 16 '" + file + "' synth " + std::to_string(row.samples) + "s sine 300-2000"));
    const playertest::Bytes all = playertest::SoxRaw(file);
    const std::size_t align = 2u * static_cast<std::size_t>(row.channels);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(row.samples) * align);
    const Int64 first = row.last < 0 ? 0 : row.first, last = row.last < 0 ? row.samples - 1 : row.last;
    const playertest::Bytes round(all.begin() + static_cast<std::ptrdiff_t>(first * static_cast<Int64>(align)),
                                  all.begin() + static_cast<std::ptrdiff_t>((last + 1) * static_cast<Int64>(align)));

    TRSetManualMasterClock(true);
    auto* player = Create<TFVWavePlayer>(form);
    auto* sink = Create<playertest::TCollector>(form);
    auto* counter = Create<TFrameCounter>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    ASSERT_TRUE(counter->Pin->Connect(player->OutputPin()));
    player->SetFileName(file);
    player->SetBufferSize(row.size);
    player->SetLoop(true);
    if (row.last >= 0) {
      player->PlaySegment()->SetStopSample(row.last);
      player->PlaySegment()->SetStartSample(row.first);
      player->PlaySegment()->SetEnabled(true);
    }
    player->Start();
    ASSERT_TRUE(player->IsPump());
    const Int64 interval = player->ClockInterval();
    ASSERT_EQ(interval, static_cast<Int64>(row.size) * kTenMillion / row.rate);
    // Twelve seconds of clock time, looked at every 40 ms.
    for (Int64 ms = 1; ms <= 12000; ++ms) {
      TRMasterClockTick();
      if (ms % 40 != 0)
        continue;
      // The clock's time so far (whole intervals, each given just past its
      // end), in samples x 10^7.
      const Int64 clock = (ms * 10000 - 1) / interval * interval * row.rate;
      // The clock thread sends on its own: no message to wait for.
      bool caughtUp = false;
      for (int spin = 0; spin < 20000 && !(caughtUp = counter->Frames.load() * kTenMillion >= clock); ++spin)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_TRUE(caughtUp)
          << "behind the clock at " << ms << " ms: " << counter->Frames.load() << " samples sent, "
          << clock / kTenMillion << " due";
      ASSERT_LT((counter->Frames.load() - row.size) * kTenMillion, clock) << "a block ahead at " << ms << " ms";
    }
    player->Stop();
    // Every round is the run from its first sample, nothing lost or doubled.
    const playertest::Bytes sent = sink->Joined();
    ASSERT_EQ(static_cast<Int64>(sent.size()), counter->Frames.load() * static_cast<Int64>(align));
    ASSERT_GT(sent.size(), 10 * round.size());
    for (std::size_t at = 0; at < sent.size(); at += round.size()) {
      const std::size_t n = std::min(round.size(), sent.size() - at);
      ASSERT_TRUE(std::equal(round.begin(), round.begin() + static_cast<std::ptrdiff_t>(n),
                             sent.begin() + static_cast<std::ptrdiff_t>(at)))
          << "round " << at / round.size();
    }
    TRSetManualMasterClock(false);
  }
}

}  // namespace
