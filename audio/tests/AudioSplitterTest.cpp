// The channel splitter and audio-to-real: pins per channel, which operations
// reach the channels, the sample values with and without normalisation, and
// headers that disagree with the stream.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/FVAudioToReal.h"
#include "audio/tests/StreamTestKit.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// Fixture that stands the splitter between two boxes: an audio source pin on `up` feeds it, and
// real sinks on `down` are linked to its outputs as a test asks for them. `SendSamples` pushes
// data in at the source, and the logs show what comes out at each channel or goes back upstream.
class AudioToReal : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    up = Create<TBox>(form);
    down = Create<TBox>(form);
    splitter = Create<TFVAudioToReal>(form);
    // The source pin's event writes to `upstream`, so an operation that the splitter passes back
    // from a channel ends up in that log.
    src = up->Add(Create<TFVCVAudioSourcePin>(up, up->Lock, nullptr, upstream.Event()));
    ASSERT_TRUE(splitter->InputPin()->Connect(src));
  }
  // Links a real sink to channel k.
  TLog& Channel(Integer k) {
    // Each log has its own heap allocation because the caller keeps the returned reference while
    // later calls grow the vector. Held by value, `left` would dangle once `Channel(1)` made the
    // vector reallocate.
    logs.push_back(std::make_unique<TLog>());
    auto* s = down->Add(Create<TTRCVRealSinkPin>(down, down->Lock, logs.back()->Event()));
    // This is an EXPECT because a gtest ASSERT needs a function that returns void, and this one
    // returns the log.
    EXPECT_TRUE(s->Connect(splitter->OutputPins()->GetPin(k)));
    sinks.push_back(s);
    return *logs.back();
  }
  // A buffer of one frame per sample value, every channel the same, in
  // AWidth-bit containers, sent with a start of its format.
  void SendSamples(Cardinal AWidth, Cardinal AChannels, const std::vector<std::uint32_t>& raw) {
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateSize(44100, AWidth, AChannels, static_cast<Cardinal>(raw.size()));
    std::uint8_t* p = b->Write();
    const Cardinal bytes = AWidth / 8;
    // Copies the low-order bytes of each value, which are its first bytes on a little-endian
    // machine: 0x800000 at 24 bits is stored as 00 00 80. With 16 bits and two channels, frame 1
    // of channel 1 starts at byte 1 * 2 * 2 + 1 * 2 = 6.
    for (std::size_t f = 0; f < raw.size(); ++f)
      for (Cardinal c = 0; c < AChannels; ++c)
        std::memcpy(p + f * bytes * AChannels + c * bytes, &raw[f], bytes);
    // The start takes its format from the buffer's own header, so the two agree, and it goes out
    // first, so a channel's log opens with it.
    const TFVWaveFormatExtensible w = b->GetWaveFormat();
    src->Notify(MakeOp<TCVStartWaveOperation>(&w, false));
    src->SubmitBuffer(Ref<ITRData>(b));
  }

  TBox* up = nullptr;
  TBox* down = nullptr;
  TFVAudioToReal* splitter = nullptr;
  TFVCVAudioSourcePin* src = nullptr;
  TLog upstream;
  std::vector<std::unique_ptr<TLog>> logs;
  std::vector<TTRCVRealSinkPin*> sinks;
};

TEST_F(AudioToReal, CountChannelsStaysWithinOneToThirtyTwo) {
  EXPECT_EQ(splitter->GetCountChannels(), 2);
  // The rows run on one splitter, so the pin list has to shrink as well as grow: 1, 32, 5, 1, 2.
  // Requests outside the range are clamped, not refused: 40 gives 32 and -3 gives 1.
  for (auto [asked, got] : {std::pair{0, 1}, std::pair{40, 32}, std::pair{5, 5}, std::pair{-3, 1}, std::pair{2, 2}}) {
    SCOPED_TRACE(asked);
    splitter->SetCountChannels(asked);
    EXPECT_EQ(splitter->GetCountChannels(), got);
    EXPECT_EQ(splitter->OutputPins()->GetCount(), got);
    for (Integer i = 0; i < got; ++i)
      EXPECT_TRUE(dynamic_cast<TTRCVRealSourcePin*>(splitter->OutputPins()->GetPin(i)));
  }
}

TEST_F(AudioToReal, SamplesBecomeRealsWithAndWithoutNormalising) {
  struct Row {
    const char* name;
    Cardinal width;
    std::vector<std::uint32_t> raw;
    std::vector<double> plain, normalised;
  };
  // The raw column holds bit patterns, not signed values. 8-bit samples have their zero at 127, so
  // 255 becomes 128 and 0 becomes -127; the wider ones are two's complement, so 0xFFFFFF at 24
  // bits is -1. Normalising divides by 2^(width - 1): 128 / 128 = 1.0 and -127 / 128 = -0.9921875.
  const Row rows[] = {
      {"8 bits", 8, {255, 127, 0}, {128, 0, -127}, {1.0, 0.0, -0.9921875}},
      {"16 bits", 16, {32767, 0x8000, 0}, {32767, -32768, 0}, {32767 / 32768.0, -1.0, 0.0}},
      {"24 bits", 24, {0x800000, 0x7FFFFF, 0xFFFFFF}, {-8388608, 8388607, -1}, {-1.0, 8388607 / 8388608.0, -1 / 8388608.0}},
      {"32 bits", 32, {0x80000000u, 0x7FFFFFFFu, 1}, {-2147483648.0, 2147483647.0, 1},
       {-1.0, 2147483647 / 2147483648.0, 1 / 2147483648.0}},
  };
  TLog& left = Channel(0);
  TLog& right = Channel(1);
  for (const Row& r : rows) {
    for (bool normalise : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.name << (normalise ? ", normalised" : ""));
      splitter->SetNormalize(normalise);
      // Both logs are emptied each round, so index 0 below means this round's start and buffer,
      // not those of an earlier format.
      left.Clear();
      right.Clear();
      SendSamples(r.width, 2, r.raw);
      ASSERT_EQ(left.Buffers().size(), 1u);
      ASSERT_EQ(right.Buffers().size(), 1u);
      // Exact comparison of doubles is sound here: the samples have at most 32 bits and the
      // divisor is a power of two, so no quotient is rounded.
      EXPECT_EQ(streamtest::RealsOf(left.Buffers()[0]), normalise ? r.normalised : r.plain);
      EXPECT_EQ(streamtest::RealsOf(right.Buffers()[0]), normalise ? r.normalised : r.plain);
      // Each channel's stream opens with the rate.
      auto* start = OpAs<TCVStartSampleRateOperation>(left.Ops()[0]);
      ASSERT_TRUE(start);
      EXPECT_EQ(start->SampleRate, 44100.0);
    }
  }
}

TEST_F(AudioToReal, ChannelsTheStreamLacksAnswerQueriesWithIgnore) {
  // The splitter starts with two pins, so the count has to be raised before channels 2 and 3 can
  // be linked.
  splitter->SetCountChannels(4);
  std::vector<TLog*> ch;
  for (Integer k = 0; k < 4; ++k)
    ch.push_back(&Channel(k));
  SendSamples(16, 2, {1, 2, 3});
  for (Integer k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ch[k]->Buffers().size(), k < 2 ? 1u : 0u);
    ch[k]->Clear();
    // The query travels from the sink back into the splitter. The log was cleared just before, so
    // what it holds now is the answer alone: nothing for the two channels the stream carries,
    // Ignore for the other two.
    sinks[k]->PlainNotify(MakeOp<TCVQueryStreamOperation>());
    EXPECT_EQ(ch[k]->Kinds(), k < 2 ? std::vector<std::string>{} : std::vector<std::string>{"Ignore"});
  }
  // Other operations from a channel go upstream.
  upstream.Clear();
  sinks[0]->PlainNotify(MakeOp<TCVStopOperation>());
  EXPECT_EQ(upstream.Kinds(), (std::vector<std::string>{"Stop"}));
}

TEST_F(AudioToReal, StopAndResumeReachEveryChannelAndPauseNone) {
  TLog& left = Channel(0);
  TLog& right = Channel(1);
  // No start is sent in this test, so resume and stop must pass without one. The pause goes first,
  // and the logs still have to open with the resume.
  src->Notify(MakeOp<TCVTRPauseOperation>());
  src->Notify(MakeOp<TCVTRResumeOperation>());
  src->Stop();
  for (TLog* l : {&left, &right})
    EXPECT_EQ(l->Kinds(), (std::vector<std::string>{"Resume", "Stop"}));
}

// Headers that a stream should not have: the buffer's own header decides,
// and nothing is read outside a frame.
TEST_F(AudioToReal, OddHeadersGiveNoOutputOrStayInsideTheFrame) {
  TLog& left = Channel(0);
  TLog& right = Channel(1);
  struct Row {
    const char* name;
    std::uint16_t width, align;
    std::size_t leftBuffers, rightBuffers, leftFrames;
  };
  const Row rows[] = {
      {"12-bit containers", 12, 4, 0, 0, 0},
      {"block align 0", 16, 0, 1, 1, 0},
      {"block align holds one channel", 16, 2, 1, 1, 0},  // the frame count comes from the buffer's own size rules
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Eight stereo 16-bit frames form a well-made buffer, whose header is then altered in place.
    // The second buffer is created only after that, because it takes its values from the header as
    // it stands at that moment.
    Ref<IFVAudioBuffer> b = streamtest::Audio16(44100, 2, 8, [](Cardinal f, Cardinal) { return Integer(f); });
    PFVWaveFormatExtensible h = TFVAudioBuffer::ObjectOf(b.get())->GetModifyFormat();
    h->Format.wBitsPerSample = r.width;
    h->Format.nBlockAlign = r.align;
    Ref<IFVAudioBuffer> odd = TFVAudioBuffer::CreateUniversal(b.get());  // caches from the changed header
    left.Clear();
    right.Clear();
    // No start operation precedes the buffer, so the splitter can learn the format from the
    // buffer's header alone.
    src->SubmitBuffer(Ref<ITRData>(odd));
    EXPECT_EQ(left.Buffers().size(), r.leftBuffers);
    EXPECT_EQ(right.Buffers().size(), r.rightBuffers);
    // With a block align of 0 a buffer still arrives at the channel, but it holds no frames.
    if (!left.Buffers().empty() && r.align == 0) {
      EXPECT_EQ(streamtest::RealsOf(left.Buffers()[0]).size(), r.leftFrames);
    }
  }
}

TEST_F(AudioToReal, IsRegisteredForFormFilesAndPublishesItsPins) {
  FVAudioToReal::RegisterPkg();
  // Compares addresses: the lookup by name has to return the class's own info object, not an equal
  // one.
  EXPECT_EQ(&FindClass("TFVAudioToReal"), &TFVAudioToReal::StaticClassInfo());
  EXPECT_STREQ(FVAudioToReal::PalettePage, "Fonvel");
}

}  // namespace
