// The audio value class: the sample layout per width, range rules, Zero,
// frame-wise operations by speaker, raw assignment in frames and the time
// stamp view.
#include <gtest/gtest.h>

#include "generic/FVCAudioBuffer.h"
#include "rtl/UnitInit.h"

namespace {

// Checks TFVCAudioBuffer on small hand-built buffers, by what the accessors return and by the
// bytes behind them. The recurring pattern is to put two objects on one block, change one and read
// the other. Two kinds of sharing are told apart that way: a value copied from another value keeps
// its contents when the first is written, while values built on one interface handle follow
// whatever that handle holds.
class AudioValueTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(FVSimpleAudioBufferUnit); }
};

TEST_F(AudioValueTest, SampleLayoutPerWidth) {
  struct Row {
    int bits, channels;
    Cardinal channel, frame;
    Integer value, readBack;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // The expected offset is frame * channels * bytes per sample plus channel * bytes per sample:
  // 24-bit stereo, frame 3, channel 1 gives 3 * 6 + 3 = 21. Bytes are stored low byte first. In
  // the 8-bit row 200 is stored as 0xC8 and comes back as a signed byte, -56.
  const Row rows[] = {
      {16, 2, 1, 0, -2, -2, 2, {0xFE, 0xFF}},
      {24, 2, 1, 3, -1, -1, 3 * 6 + 3, {0xFF, 0xFF, 0xFF}},
      {24, 2, 0, 0, 8388607, 8388607, 0, {0xFF, 0xFF, 0x7F}},
      {24, 2, 0, 1, -8388608, -8388608, 6, {0x00, 0x00, 0x80}},
      {32, 4, 3, 1, -5, -5, 1 * 16 + 12, {0xFB, 0xFF, 0xFF, 0xFF}},
      {8, 1, 0, 2, 200, -56, 2, {0xC8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, channel " << r.channel << ", frame " << r.frame);
    TFVCAudioBuffer b(44100, r.bits, r.channels, 4);
    b.Zero();
    // Taken after Zero and before the write, so it must go on showing silence: 127 at 8 bits, 0 at
    // the other widths.
    TFVCAudioBuffer shared(b);
    b.SetItem(r.channel, r.frame, r.value);
    EXPECT_EQ(b.GetItem(r.channel, r.frame), r.readBack);
    EXPECT_EQ(static_cast<Integer>(b[r.frame][r.channel]), r.readBack);
    EXPECT_EQ(std::vector<std::uint8_t>(b.Read() + r.offset, b.Read() + r.offset + r.bytes.size()), r.bytes);
    EXPECT_EQ(shared.GetItem(r.channel, r.frame), r.bits == 8 ? 127 : 0);  // copy-on-write
    // Out of range channels and frames read 0 and are not written.
    b.SetItem(r.channel + 5, 0, 1);
    // Frame 4 is one past the last of the four frames.
    b.SetItem(0, 4, 1);
    EXPECT_EQ(b.GetItem(r.channels, r.frame), 0);
    EXPECT_EQ(b.GetItem(0, 4), 0);
  }
}

TEST_F(AudioValueTest, ZeroByWidth) {
  TFVCAudioBuffer wide(8000, 16, 2, 3);
  // Fills the buffer first, so that Zero has something to clear.
  wide.Assign(7);
  wide.Zero();
  for (Cardinal i = 0; i < wide.GetByteSize(); ++i)
    EXPECT_EQ(wide.Read()[i], 0);
  TFVCAudioBuffer narrow(8000, 8, 1, 3);
  narrow.Zero();
  // At 8 bits the reference is what SetValue(0) on the interface stores, so both ways of silencing
  // a buffer must end in equal data.
  Ref<IFVAudioBuffer> ref = TFVAudioBuffer::CreateSize(8000, 8, 1, 3);
  ref->SetValue(0);
  EXPECT_TRUE(narrow.IsEqual(TFVCAudioBuffer(ref)));
}

TEST_F(AudioValueTest, ObjectsOnOneHandleFollowItsBlockAndFormat) {
  struct Case {
    const char* name;
    void (*act)(TFVCAudioBuffer& a);
  } cases[] = {
      {"resize", [](TFVCAudioBuffer& a) { a.Resize(5); a.Assign(2); }},
      {"copy on write", [](TFVCAudioBuffer& a) { a.SetItem(0, 0, 9); }},
      {"assign another format", [](TFVCAudioBuffer& a) {
         TFVCAudioBuffer s(44100, 8, 2, 4);
         s.Assign(5);
         a = s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IFVAudioBuffer> held = TFVAudioBuffer::CreateSize(8000, 16, 1, 3);
    held->SetValue(1);
    Ref<ITRData> other = held->MakeCopy();  // a second owner: writes copy
    // Both objects wrap one handle and only a is acted on. They start as 16-bit mono with three
    // frames; the last case turns the handle into 8-bit stereo with four.
    TFVCAudioBuffer a(held), b(held);
    c.act(a);
    other = nullptr;  // the block b saw last may be gone now
    ASSERT_EQ(b.GetSize(), a.GetSize());
    ASSERT_EQ(b.GetChannels(), a.GetChannels());
    EXPECT_EQ(b.GetSampleBitWidth(), a.GetSampleBitWidth());
    EXPECT_EQ(b.GetSamplesPerSecond(), a.GetSamplesPerSecond());
    EXPECT_EQ(b.Read(), held->ByteRead());
    EXPECT_TRUE(b.IsEqual(a));
    for (Cardinal f = 0; f < a.GetSize(); ++f)
      for (Cardinal ch = 0; ch < a.GetChannels(); ++ch)
        EXPECT_EQ(b.GetItem(ch, f), a.GetItem(ch, f)) << "frame " << f << ", channel " << ch;
    // After the resize this is frame 4, and after the format change channel 1, both outside the
    // shape b was built on. The write lands only if b checks its range against the handle's
    // present shape.
    const Cardinal lastFrame = a.GetSize() - 1, lastChannel = a.GetChannels() - 1;
    b.SetItem(lastChannel, lastFrame, 7);  // into the handle's block, where every holder reads
    EXPECT_EQ(a.GetItem(lastChannel, lastFrame), 7);
    // Zero goes by the handle's sample width now, not the one b saw first.
    TFVCAudioBuffer zero(static_cast<int>(a.GetSamplesPerSecond()), static_cast<int>(a.GetBitsPerSample()),
                         static_cast<int>(a.GetChannels()), static_cast<int>(a.GetSize()));
    // In the format case the handle is now 8-bit, where silence is not a zero byte, so clearing b
    // by its first width of 16 bits would not match.
    zero.Zero();
    b.Zero();
    EXPECT_TRUE(a.IsEqual(zero));
  }
}

TEST_F(AudioValueTest, FrameWiseOperationsPairSpeakersByPosition) {
  const Cardinal fl = 1u << 0, fr = 1u << 1, lfe = 1u << 3, tbc = 1u << 16, tbr = 1u << 17;
  struct Row {
    const char* name;
    Cardinal frameMask, bufferMask;
    std::vector<Integer> frame;     // the frame's values, channel by channel
    std::vector<Integer> expected;  // this buffer's channels after Assign
  };
  // Channels lie in ascending order of their mask bits, and values pair by speaker, not by index.
  // With the shifted masks, fr is the frame's second channel but the buffer's first, so 4 goes to
  // channel 0, and lfe has no partner and stays 0.
  const Row rows[] = {
      {"same masks", fl | fr, fl | fr, {3, 4}, {3, 4}},
      {"shifted masks", fl | fr, fr | lfe, {3, 4}, {4, 0}},
      {"speakers 16 and 17", fl | tbc | tbr, tbc | tbr, {1, 16, 17}, {16, 17}},
      {"nothing shared", fl, fr, {9}, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TFVCAudioBuffer src(8000, 16, int(r.frame.size()), 1, r.frameMask);
    for (Cardinal c = 0; c < r.frame.size(); ++c)
      src[0][c] = r.frame[c];
    // Three frames against the source's one: the single frame is applied to each of them.
    TFVCAudioBuffer dst(8000, 16, int(r.expected.size()), 3, r.bufferMask);
    dst.Zero();
    dst.Assign(src[0]);
    for (Cardinal f = 0; f < 3; ++f)
      for (Cardinal c = 0; c < r.expected.size(); ++c)
        EXPECT_EQ(dst.GetItem(c, f), r.expected[c]) << "frame " << f << " channel " << c;
    // Adding the same frame again doubles the paired channels, 3 to 6, and leaves the unpaired
    // ones at 0.
    dst.Add(src[0]);
    for (Cardinal c = 0; c < r.expected.size(); ++c)
      EXPECT_EQ(dst.GetItem(c, 2), 2 * r.expected[c]);
  }
}

TEST_F(AudioValueTest, RawAssignCountsFramesAndCopyCountsBytes) {
  TFVCAudioBuffer b(8000, 16, 2, 1);
  const std::int16_t samples[] = {1, 2, 3, 4, 5, 6};
  b.Assign(reinterpret_cast<const std::uint8_t*>(samples), 3);
  ASSERT_EQ(b.GetSize(), 3u);
  EXPECT_EQ(b.GetItem(1, 2), 6);
  // Four bytes are one 16-bit stereo frame, so the source is frames 1 and 2, {3, 4} and {5, 6},
  // inside the block that is being replaced. They must survive the resize to two frames.
  b.Assign(b.Read() + 4, 2);  // from its own data
  ASSERT_EQ(b.GetSize(), 2u);
  EXPECT_EQ(b.GetItem(0, 0), 3);
  EXPECT_EQ(b.GetItem(1, 1), 6);
  TFVCAudioBuffer shorter(8000, 16, 2, 1);
  shorter.Assign(9);
  // The shorter buffer has one frame, so only b's first four bytes change; its size and second
  // frame stay.
  b.Copy(shorter);
  EXPECT_EQ(b.GetItem(0, 0), 9);
  EXPECT_EQ(b.GetItem(1, 1), 6);
  EXPECT_THROW(b.Resize(-1), ERangeError);
}

TEST_F(AudioValueTest, AssignmentSharesAndTimeStampActsOnTheHandle) {
  Ref<IFVAudioBuffer> held = TFVAudioBuffer::CreateSize(8000, 16, 1, 2);
  TFVCAudioBuffer v(held);
  v.TimeStamp().SetAvailable(true);
  v.TimeStamp().SetBeginTime(100);
  v.TimeStamp().SetEndTime(250);
  EXPECT_TRUE(held->GetTimeStamp()->GetAvailable());
  EXPECT_EQ(held->GetTimeStamp()->GetBegin(), 100);
  EXPECT_EQ(held->GetTimeStamp()->GetEnd(), 250);
  TFVCAudioBuffer other(8000, 16, 1, 5);
  other.Assign(3);
  // Assigning to an object built on a handle changes what the handle holds, so held now reports
  // five frames. The data is shared with other, not copied, as the equal pointers show.
  v = other;
  EXPECT_EQ(held->GetSize(), 5u);
  // The interface takes the frame first and the channel second, the reverse of the value class's
  // GetItem(channel, frame).
  EXPECT_EQ(held->GetItem(4, 0), 3);
  EXPECT_EQ(v.Read(), other.Read());
  const TFVCAudioBuffer copy(v);
  EXPECT_TRUE(copy.IsEqual(v));
  EXPECT_EQ(copy.GetChannels(), 1u);
  EXPECT_EQ(copy.GetSamplesPerSecond(), 8000u);
}

}  // namespace
