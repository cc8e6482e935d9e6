// The audio generator base driven by a scripted device output (no threads):
// the start at the first link, one buffer per pull, what Generate decides,
// operations from downstream, PopulateAudio and the clock interval.
#include <gtest/gtest.h>

#include "audio/tests/GenTestKit.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;
using streamtest::TRampGen;
using streamtest::TScriptedMaster;

// Links a ramp generator to a scripted master that pulls by hand, so each buffer is made at a
// point the test chooses and no timing is involved.
class AudioGenerator : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    gen = Create<TRampGen>(form);
    master = Create<TScriptedMaster>(form);
  }
  // Kept out of SetUp because the link itself starts the generator, and the first test has to look
  // at it before that.
  void Link() { ASSERT_TRUE(master->Pin->Connect(gen->OutputPin())); }
  TRampGen* gen = nullptr;
  TScriptedMaster* master = nullptr;
};

TEST_F(AudioGenerator, StartsAtTheFirstLinkAndFollowsTheMasterThatClaimedThePump) {
  EXPECT_FALSE(gen->Running());
  Link();
  EXPECT_TRUE(gen->Running());
  EXPECT_EQ(gen->Master(), master);
  EXPECT_FALSE(gen->HasClock());
  // The order matters: the pump request goes out first so that a master can claim the pump, then
  // the start brings the format, and the start-pump names the master that was chosen.
  EXPECT_EQ(master->Log.Kinds(), (std::vector<std::string>{"PumpRequest", "Start", "StartPump"}));
  auto* start = OpAs<TCVStartWaveOperation>(master->Log.Ops()[1]);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->WaveFormat.Format.nChannels, 2);
  EXPECT_EQ(start->WaveFormat.Format.wBitsPerSample, 16);
  EXPECT_EQ(start->WaveFormat.Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(OpAs<TCVStartPumpOperation>(master->Log.Ops()[2])->Pump, master);

  for (int k = 0; k < 3; ++k)
    master->Pull();
  const auto buffers = master->Log.Buffers();
  ASSERT_EQ(buffers.size(), 3u);
  // The ramp runs on from buffer to buffer, so the first, second and last frames on both channels
  // would show a lost, repeated or swapped buffer. The generator leaves the stamp unavailable.
  for (Cardinal n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateUniversal(buffers[n].get());
    EXPECT_EQ(b->GetSize(), 1024u);
    EXPECT_EQ(b->GetChannels(), 2u);
    EXPECT_EQ(b->GetBitsPerSample(), 16u);
    EXPECT_EQ(b->GetSamplesPerSecond(), 11025u);
    EXPECT_FALSE(b->GetTimeStamp()->Available());
    for (Cardinal f : {0u, 1u, 1023u})
      for (Cardinal c : {0u, 1u})
        EXPECT_EQ(b->GetItem(f, c), TRampGen::Expected(n, 1024, f));
  }
}

TEST_F(AudioGenerator, OnePullGivesOneBufferOnlyFromTheMaster) {
  Link();
  // The operation is kept so that the same object can be sent twice. The generator answers it
  // once, while a new pull from the master gives a second buffer.
  OpRef pull = MakeOp<TCVMasterPumpOperation>(master);
  master->Pin->PlainNotify(pull);
  master->Pin->PlainNotify(pull);  // the same pull again, by another path
  EXPECT_EQ(master->Log.Buffers().size(), 1u);
  TBox* other = Create<TBox>(form);
  master->Pin->MasterPump(other);  // not the master that claimed the pump
  EXPECT_EQ(master->Log.Buffers().size(), 1u);
  master->Pull();
  EXPECT_EQ(master->Log.Buffers().size(), 2u);
}

TEST_F(AudioGenerator, GenerateDecidesWhatIsSentAndWhenToStop) {
  Link();
  // The three calls take different ways: call 0 sends, call 1 makes a buffer that is held back,
  // and call 2 sends its buffer and then asks for the stop. The fourth pull makes nothing, so
  // three are made and two arrive.
  gen->Hook = [](int n, bool& send, bool& stop) {
    send = n != 1;
    stop = n == 2;
  };
  for (int k = 0; k < 4; ++k)
    master->Pull();
  EXPECT_EQ(gen->Made.load(), 3);  // nothing is made once stopped
  EXPECT_FALSE(gen->Running());
  master->Log.Kinds();
  // Keeps just buffers and stops, since the log also holds the operations from the link. The stop
  // has to come after the last buffer.
  std::vector<std::string> after;
  for (const std::string& k : master->Log.Kinds())
    if (k == "Buffer" || k == "Stop")
      after.push_back(k);
  EXPECT_EQ(after, (std::vector<std::string>{"Buffer", "Buffer", "Stop"}));
}

TEST_F(AudioGenerator, OperationsFromDownstream) {
  Link();
  // A stop sent upstream stops it, a start sent upstream starts it again.
  master->Pin->PlainNotify(MakeOp<TCVStopOperation>());
  EXPECT_FALSE(gen->Running());
  // Cleared after the stop, so the list below holds the full start sequence of a restart and
  // nothing older.
  master->Log.Clear();
  master->Pin->PlainNotify(MakeOp<TCVStartWaveOperation>(nullptr, false));
  EXPECT_TRUE(gen->Running());
  EXPECT_EQ(master->Log.Kinds(), (std::vector<std::string>{"PumpRequest", "Start", "StartPump"}));

  // Only a disabled generator answers a query with an ignore.
  master->Log.Clear();
  master->Pin->PlainNotify(MakeOp<TCVQueryStreamOperation>());
  EXPECT_TRUE(master->Log.Ops().empty());
  gen->SetEnabled(false);
  master->Pin->PlainNotify(MakeOp<TCVQueryStreamOperation>());
  EXPECT_EQ(master->Log.Kinds(), (std::vector<std::string>{"Ignore"}));
}

TEST_F(AudioGenerator, PopulateAudioSpreadsTheMonoBlockOverEveryChannelAndWidth) {
  const std::vector<std::int16_t> mono{0, 1000, -1000, 32767, -32767};
  // The block size is in bytes: five 16-bit samples take 10.
  Ref<ITRBlockBuffer> block = TTRBlockBuffer::CreateData(mono.data(), 10);
  struct Row {
    Cardinal bits;
    std::function<Int64(Int64)> scale;
  };
  // The wider formats scale the sample so that full scale stays full scale: 32767 becomes 8388607
  // at 24 bits and 2147483647 at 32. The product needs 64 bits before the division.
  const Row rows[] = {
      {16, [](Int64 v) { return v; }},
      {24, [](Int64 v) { return v * 8388607 / 32767; }},
      {32, [](Int64 v) { return v * 2147483647 / 32767; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bits);
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateSize(11025, r.bits, 2, 5);
    gen->PopulateAudio(block, b);
    for (Cardinal f = 0; f < 5; ++f) {
      EXPECT_EQ(b->GetItem(f, 0), r.scale(mono[f]));
      EXPECT_EQ(b->GetItem(f, 1), b->GetItem(f, 0));
    }
  }
}

TEST(AudioGeneratorClock, IntervalIsOneBuffersDuration) {
  struct Row {
    Cardinal rate, size;
    Int64 interval;
  };
  // The interval is in units of 100 ns: 1024 frames at 11025 Hz give 928798. A zero must not lead
  // to a division by zero; the last two rows agree with a zero counting as 1, since 1024 * 9999999
  // = 10239998976.
  for (const Row& r : {Row{11025, 1024, 928798}, Row{44100, 441, 100000}, Row{48000, 480, 100000},
                       Row{0, 1024, 10239998976}, Row{1, 0, 9999999}}) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.size);
    EXPECT_EQ(TFVCommonGen::ClockInterval(r.rate, r.size), r.interval);
  }
}

}  // namespace
