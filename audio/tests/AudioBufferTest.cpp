// The audio buffer: its storage block and time stamp, construction and format,
// sample access, sharing and resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/tests/AudioTestSupport.h"
#include "rtl/SysUtils.h"

namespace {

using namespace audiotest;

// Takes interleaved left and right samples at 44100 Hz. The frame count is half the sample count,
// so {1, 2, 3, 4} makes two frames and an odd last sample would be left out. The vector ends with
// this function, so the returned buffer must hold its own copy of the samples.
AB Stereo16(std::initializer_list<std::int16_t> samples) {
  std::vector<std::int16_t> v(samples);
  return TFVAudioBuffer::CreateData(v.data(), 44100, 16, 2, static_cast<Cardinal>(v.size() / 2));
}

// Returns the text of the ERangeError that fn raises. The fallback text matches no expected
// message, so a call that fails to raise shows up as a mismatch. Exceptions of other types pass
// through and fail the test.
std::string RangeMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ERangeError& e) {
    return e.Message;
  }
  return "no error";
}

// ---------------------------------------------------------------- stamps
TEST(AudioBufferStamp, BelongsToTheBlockAndFollowsCopyOnWrite) {
  AB a = TFVAudioBuffer::CreateSize(8000, 16, 1, 4);
  TPXTimeStamp* ts = a->GetTimeStamp();
  EXPECT_FALSE(ts->Available());
  EXPECT_EQ(ts->BeginTime(), 0);
  EXPECT_EQ(ts->EndTime(), 0);

  AB b = TFVAudioBuffer::CreateUniversal(a.get());
  // The stamp is written through a's handle while the block is shared, and b reads the same times
  // afterwards. Stamp writes therefore do not trigger copy-on-write, unlike sample writes.
  EXPECT_EQ(Copies([&] {
              ts->SetBegin(100);
              ts->SetEnd(200);
            }),
            0u);
  EXPECT_EQ(b->GetTimeStamp()->BeginTime(), 100);
  EXPECT_EQ(b->GetTimeStamp()->EndTime(), 200);
  EXPECT_FALSE(b->GetTimeStamp()->Available());  // begin and end leave the flag alone
  EXPECT_EQ(Obj(a)->GetBuffer(), Obj(b)->GetBuffer());

  // The flag is set while both handles still share the block, so the copy made by the next write
  // has a flag to carry along.
  a->GetTimeStamp()->SetAvailable(true);
  b->SetItem(0, 0, 7);  // b moves to a copy that carries the stamp
  EXPECT_NE(Obj(a)->GetBuffer(), Obj(b)->GetBuffer());
  EXPECT_TRUE(b->GetTimeStamp()->Available());
  EXPECT_EQ(b->GetTimeStamp()->BeginTime(), 100);
  // The blocks are separate now, so this stamp write reaches b alone and a keeps 100.
  b->GetTimeStamp()->SetBegin(5);
  EXPECT_EQ(a->GetTimeStamp()->BeginTime(), 100);
}

// ---------------------------------------------------------- storage block
TEST(AudioBufferBlock, CloneAndCopyFrom) {
  // Byte i of the large block holds i, so an untouched byte can be told from a copied one by its
  // value. The small block gets a different fill for the same reason.
  TFVSmartAudioBuffer big(256), small(64);
  for (Cardinal i = 0; i < 256; ++i)
    big.Block()[i] = static_cast<std::uint8_t>(i);
  std::memset(small.Block(), 0xEE, 64);
  big.SetTimeStampBegin(42);
  // Clone hands over a raw pointer, which the unique_ptr takes into ownership. With false only the
  // first 40 bytes are compared, the part before the sample data, along with the size and the
  // stamp. With true all 256 bytes must match.
  std::unique_ptr<TTRSmartBuffer> clone(big.Clone(false));
  auto* c = static_cast<TFVSmartAudioBuffer*>(clone.get());
  EXPECT_EQ(c->AllocatedSize(), 256u);
  EXPECT_EQ(std::memcmp(c->Block(), big.Block(), 40), 0);
  EXPECT_EQ(c->GetTimeStampBegin(), 42);
  std::unique_ptr<TTRSmartBuffer> full(big.Clone(true));
  EXPECT_EQ(std::memcmp(static_cast<TFVSmartAudioBuffer*>(full.get())->Block(), big.Block(), 256), 0);

  small.CopyFrom(big);  // 64 bytes either way
  EXPECT_EQ(std::memcmp(small.Block(), big.Block(), 64), 0);
  std::memset(small.Block(), 0x11, 64);
  // Copying from the smaller block stops at its length: byte 63 is the last one overwritten, and
  // byte 64 still holds its original 64.
  big.CopyFrom(small);
  EXPECT_EQ(big.Block()[63], 0x11);
  EXPECT_EQ(big.Block()[64], 64);
}

// The sizes are chosen around 32-bit arithmetic. 2^27 frames of 8 bytes make 2^30 bytes, and
// 128-byte frames times 0xFFFFFFFF do not fit in 32 bits at all. The resize asks for 2^30 frames
// of 4 bytes, exactly 2^32, which would wrap to 0 and look like a tiny request. After the refusal
// the buffer must still have its four frames.
TEST(AudioBufferBlock, OversizedBlocksAreRefusedBeforeAllocation) {
  EXPECT_THROW(TFVAudioBuffer::CreateSize(44100, 32, 2, 1u << 27), ERangeError);
  EXPECT_THROW(TFVAudioBuffer::CreateSize(44100, 32, 32, 0xFFFFFFFFu), ERangeError);
  AB b = TFVAudioBuffer::CreateSize(44100, 16, 2, 4);
  EXPECT_THROW(b->Resize(0x40000000u, true), ERangeError);
  EXPECT_EQ(b->GetSize(), 4u);
}

// ------------------------------------------------------------ construction
TEST(AudioBufferCreate, FormatOfEveryConstructor) {
  // valid is the number of bits asked for and width the container they are stored in: 12 bits take
  // 16 and 20 bits take 24. step is the bytes per frame, channels times width / 8, so stereo at 20
  // bits gives 2 * 3 = 6.
  struct Case {
    const char* name;
    AB buffer;
    Cardinal channels, valid, width, rate, step, frames;
    std::uint32_t mask;
  };
  const std::int16_t data[] = {1, 2, 3, 4, 5, 6};
  TFVWaveFormatExtensible fmt = FVMakeWaveFormat(22050, 20, 3, 0x7);
  fmt.Format.wBitsPerSample = 99;  // container, block align and tag are not read
  fmt.Format.nBlockAlign = 1;
  // The constructors treat speaker sets differently. CreateSizeEx cuts a set down to the channel
  // count, so left, centre and back left on two channels become 0x1 + 0x4 = 0x5. A short set stays
  // short, and an empty one gives the default for the channel count. CreateDataEx keeps all three
  // speakers on two channels: 0x1 + 0x10 + 0x800 = 0x811.
  const Case cases[] = {
      {"Create", TFVAudioBuffer::Create(), 1, 8, 8, 11025, 1, 0, 1},
      {"CreateSize stereo", TFVAudioBuffer::CreateSize(44100, 16, 2, 100), 2, 16, 16, 44100, 4, 100, 3},
      {"CreateSize 12 bits", TFVAudioBuffer::CreateSize(8000, 12, 1, 10), 1, 12, 16, 8000, 2, 10, 1},
      {"CreateSize 20 bits", TFVAudioBuffer::CreateSize(8000, 20, 2, 3), 2, 20, 24, 8000, 6, 3, 3},
      {"CreateSize 32 channels", TFVAudioBuffer::CreateSize(8000, 8, 32, 1), 32, 8, 8, 8000, 32, 1, 0},
      {"CreateSizeEx cut", TFVAudioBuffer::CreateSizeEx(8000, 16, 2, 1, {spFrontLeft, spFrontCenter, spBackLeft}), 2,
       16, 16, 8000, 4, 1, 0x5},
      {"CreateSizeEx short mask", TFVAudioBuffer::CreateSizeEx(8000, 16, 3, 1, {spFrontLeft}), 3, 16, 16, 8000, 6, 1,
       0x1},
      {"CreateSizeEx empty", TFVAudioBuffer::CreateSizeEx(8000, 16, 3, 1, {}), 3, 16, 16, 8000, 6, 1, 0x7},
      {"CreateData", TFVAudioBuffer::CreateData(data, 48000, 16, 2, 3), 2, 16, 16, 48000, 4, 3, 3},
      {"CreateDataEx as passed", TFVAudioBuffer::CreateDataEx(data, 48000, 16, 2, 3, {spFrontLeft, spBackLeft, spTopCenter}),
       2, 16, 16, 48000, 4, 3, 0x811},
      {"CreateWaveFormat", TFVAudioBuffer::CreateWaveFormat(&fmt, 5), 3, 20, 24, 22050, 9, 5, 0x7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AB& b = c.buffer;
    EXPECT_EQ(b->GetChannels(), c.channels);
    EXPECT_EQ(b->GetBitsPerSample(), c.valid);
    EXPECT_EQ(b->GetSampleBitWidth(), c.width);
    EXPECT_EQ(b->GetSamplesPerSecond(), c.rate);
    EXPECT_EQ(b->GetDataStep(), c.step);
    EXPECT_EQ(b->GetSize(), c.frames);
    EXPECT_EQ(b->GetByteSize(), c.frames * c.step);
    EXPECT_EQ(FVMaskOf(b->GetChannelMask()), c.mask);
    // The samples start right after the format header: 18 bytes of base format plus the 22 of
    // extension that cbSize reports.
    EXPECT_EQ(b->GetDataOffset(), 40u);
    const TFVWaveFormatExtensible f = b->GetWaveFormat();
    EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, c.rate * c.step);
    EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_FALSE(b->GetTimeStamp()->Available());
  }
  AB d = TFVAudioBuffer::CreateData(data, 48000, 16, 2, 3);
  EXPECT_EQ(std::memcmp(d->Read(), data, sizeof data), 0);
}

TEST(AudioBufferCreate, WrappingOrAssigningAnythingButAnAudioBlockIsACastError) {
  // An integer buffer is a valid data buffer but holds another kind of block, so this checks the
  // block's type and not just for null.
  Ref<ITRIntegerBuffer> ints = TTRIntegerBuffer::CreateSize(4);
  EXPECT_THROW(TFVAudioBuffer::CreateUniversal(ints.get()), EIntfCastError);
  EXPECT_THROW(TFVAudioBuffer::CreateUniversal(nullptr), EIntfCastError);
  AB b = Stereo16({1, 2});
  // A failed Assign must leave b on its old block, which the sample read afterwards confirms.
  EXPECT_THROW(b->Assign(ints), EIntfCastError);
  EXPECT_EQ(b->GetItem(0, 1), 2);
  AB c = TFVAudioBuffer::CreateSize(8000, 24, 1, 7);
  b->Assign(c);  // takes the other block, format included
  EXPECT_EQ(Obj(b)->GetBuffer(), Obj(c)->GetBuffer());
  EXPECT_EQ(b->GetSampleBitWidth(), 24u);
  EXPECT_EQ(b->GetSize(), 7u);
}

// --------------------------------------------------------------- samples
TEST(AudioBufferItems, StoredAndReadPerWidth) {
  // The two 16-bit conversions wrap instead of saturating: 70000 - 65536 = 4464, or 0x1170, stored
  // low byte first. 8-bit samples read back unsigned. A 12-bit sample uses its whole 16-bit
  // container, so -5 is stored as 0xFFFB.
  struct Case {
    const char* name;
    Cardinal bits;
    Integer in, out;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"8-bit keeps the low byte", 8, 0x1FF, 255, {0xFF}},
      {"16-bit 70000", 16, 70000, 4464, {0x70, 0x11}},
      {"16-bit -1", 16, -1, -1, {0xFF, 0xFF}},
      {"24-bit -1", 24, -1, -1, {0xFF, 0xFF, 0xFF}},
      {"24-bit max", 24, 8388607, 8388607, {0xFF, 0xFF, 0x7F}},
      {"32-bit min", 32, INT32_MIN, INT32_MIN, {0, 0, 0, 0x80}},
      {"12 bits in 16", 12, -5, -5, {0xFB, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AB b = TFVAudioBuffer::CreateSize(8000, c.bits, 2, 3);
    // Zeroing first gives the other samples a known value, so the last check can tell whether the
    // write spilled into the left neighbour.
    std::memset(b->Write(), 0, b->GetByteSize());
    b->SetItem(2, 1, c.in);
    EXPECT_EQ(b->GetItem(2, 1), c.out);
    const std::size_t S = c.bytes.size();
    // Frame 2, channel 1 is the sixth sample, so with S bytes per sample it occupies bytes 5*S up
    // to 6*S, the very end of the data.
    EXPECT_EQ(std::vector<std::uint8_t>(b->Read() + 2 * 2 * S + S, b->Read() + 2 * 2 * S + 2 * S), c.bytes);
    EXPECT_EQ(b->GetItem(2, 0), 0);
  }
}

// The buffer has five stereo frames, so channels 0 to 1 and indexes 0 to 4 are valid. Messages
// print the channel as unsigned, which turns -1 into 4294967295. The second handle shows that the
// range check comes before copy-on-write.
TEST(AudioBufferItems, BadChannelOrIndexRaisesAndChangesNothing) {
  AB b = Stereo16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  AB other = TFVAudioBuffer::CreateUniversal(b.get());
  struct Case {
    const char* name;
    std::function<void()> fn;
    const char* message;
  } cases[] = {
      {"GetItem channel", [&] { b->GetItem(0, 2); }, "Channel out of range = 2"},
      {"GetItem index", [&] { b->GetItem(5, 0); }, "Index out of range = 5"},
      {"SetItem channel", [&] { b->SetItem(0, 7, 1); }, "Channel out of range = 7"},
      {"SetItem index", [&] { b->SetItem(9, 0, 1); }, "Index out of range = 9"},
      {"IsEqualChannelValue", [&] { b->IsEqualChannelValue(2, 0); }, "Channel out of range = 2"},
      {"SetChannelValue", [&] { b->SetChannelValue(2, 0); }, "Channel out of range = 2"},
      {"AddChannelValue", [&] { b->AddChannelValue(-1, 0); }, "Channel out of range = 4294967295"},
      {"MulChannelValue", [&] { b->MulChannelValue(3, 2); }, "Channel out of range = 3"},
      {"GetChannel", [&] { b->GetChannel(2); }, "Channel out of range = 2"},
      {"GetChannelAsReal", [&] { b->GetChannelAsReal(9); }, "Channel out of range = 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeMessage(c.fn), c.message);
    EXPECT_EQ(Obj(b)->GetBuffer(), Obj(other)->GetBuffer());  // still shared: nothing written
  }
  EXPECT_TRUE(b->IsEqual(other));
}

TEST(AudioBufferItems, EqualityToValues) {
  AB b = Stereo16({3, 4, 3, 4});
  EXPECT_FALSE(b->IsEqualToValue(3));
  EXPECT_TRUE(b->IsEqualChannelValue(0, 3));
  EXPECT_TRUE(b->IsEqualChannelValue(1, 4));
  EXPECT_FALSE(b->IsEqualChannelValue(1, 3));
  // With no samples to contradict it, equality to any value holds, and even channel 5 of a stereo
  // buffer raises no error.
  AB empty = TFVAudioBuffer::CreateSize(8000, 16, 2, 0);
  EXPECT_TRUE(empty->IsEqualToValue(99));
  EXPECT_TRUE(empty->IsEqualChannelValue(5, 99));  // no frames: the channel is not looked at
  AB eight = TFVAudioBuffer::CreateSize(8000, 8, 1, 3);
  // SetValue counts from the 8-bit centre and stores 127, while the comparison takes the stored
  // value as it is. The same argument therefore does not fit both calls.
  eight->SetValue(0);
  EXPECT_TRUE(eight->IsEqualToValue(127));  // 8-bit samples compare as 0..255
  // Same bytes, different formats: equal.
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  // One frame of four 8-bit channels and one frame of two 16-bit channels are both four bytes
  // long. The comparison looks at the data and ignores channels, width and rate.
  EXPECT_TRUE(TFVAudioBuffer::CreateData(bytes, 8000, 8, 4, 1)->IsEqual(TFVAudioBuffer::CreateData(bytes, 44100, 16, 2, 1)));
}

TEST(AudioBufferShare, WritesCopyOnlyWhenShared) {
  AB a = Stereo16({1, 2, 3, 4});
  AB b = TFVAudioBuffer::CreateUniversal(a.get());
  EXPECT_EQ(Copies([&] { b->SetItem(0, 0, 9); }), 1u);
  EXPECT_EQ(a->GetItem(0, 0), 1);
  EXPECT_EQ(b->GetItem(0, 0), 9);
  EXPECT_EQ(b->GetItem(1, 1), 4);  // Modify kept the rest
  // The first write gave b a block of its own, so this one goes in place without a copy.
  EXPECT_EQ(Copies([&] { b->SetItem(1, 0, 9); }), 0u);
  Ref<ITRData> sent = a->MakeCopy();  // a send: a new owner, no copy
  // The sent data is wrapped in an audio handle again so that its block can be compared with a's.
  EXPECT_EQ(Obj(TFVAudioBuffer::CreateUniversal(sent.get()))->GetBuffer(), Obj(a)->GetBuffer());
}

// ---------------------------------------------------------------- header
TEST(AudioBufferHeader, LiesInTheHeaderStayInsideTheBlock) {
  struct Case {
    const char* name;
    void (*edit)(TFVWaveFormatExtensible&);
  } cases[] = {
      {"more channels than the block align holds", [](TFVWaveFormatExtensible& f) { f.Format.nChannels = 9; }},
      {"wider samples than the block align", [](TFVWaveFormatExtensible& f) { f.Format.wBitsPerSample = 32; }},
      {"block align 0", [](TFVWaveFormatExtensible& f) { f.Format.nBlockAlign = 0; }},
      {"mask with more speakers than channels", [](TFVWaveFormatExtensible& f) { f.dwChannelMask = 0x3FFFF; }},
      {"huge cbSize", [](TFVWaveFormatExtensible& f) { f.Format.cbSize = 60000; }},
      {"rate 0", [](TFVWaveFormatExtensible& f) { f.Format.nSamplesPerSec = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AB b = Stereo16({1, 2, 3, 4, 5, 6});
    AB good = Stereo16({1, 1, 1, 1, 1, 1});
    // Each case spoils the header of a fresh buffer after its block was allocated, so the format
    // no longer describes the real memory. PopulateCahces has to run after the edit and before any
    // operation.
    c.edit(*Obj(b)->GetModifyFormat());
    Obj(b)->PopulateCahces();
    // Every operation runs; the sanitizers see any access outside the block.
    const Cardinal frames = Obj(b)->SampleFrames();
    // A spoiled header may leave no frames at all, and frames - 1 would then wrap to the largest
    // Cardinal.
    if (frames)
      b->GetItem(frames - 1, 0);
    // The frame count itself is the first invalid index, so this must raise even when the count is
    // 0.
    EXPECT_THROW(b->GetItem(frames, 0), ERangeError);
    b->AddValue(1);
    b->MultiplyByReal(0.5);
    // With no channels, even channel 0 would be out of range and raise.
    if (b->GetChannels())
      b->AddChannelValue(0, 1);
    b->IsEqualToValue(0);
    // Add refuses a buffer of another width with ERangeError, which would end the test, so it runs
    // only when the edited header still says 16 bits.
    if (b->GetSampleBitWidth() == 16)
      b->Add(good);
    b->GetChannel(0);
    AB dest = TFVAudioBuffer::CreateSize(44100, 16, 6, 3);
    // dest has three frames, so the length is capped both by what b still claims and by what dest
    // can take. Its six channels make the channel counts differ in both directions of the copy.
    b->CopyTo(0, dest, 0, std::min<Cardinal>(frames, 3));
    dest->CopyTo(0, b, 0, std::min<Cardinal>(frames, 3));
    b->Resize(5, true);
  }
}

// ---------------------------------------------------------------- resize
TEST(AudioBufferResize, SizesBlocksAndData) {
  // Three frames fill the block at first. The samples 5 and 6 of the last frame serve as markers
  // for whether hidden frames survive shrinking.
  AB b = Stereo16({1, 2, 3, 4, 5, 6});
  TFVSmartAudioBuffer* block = Obj(b)->GetBuffer();
  b->Resize(1, true);
  EXPECT_EQ(b->GetSize(), 1u);
  b->Resize(3, true);  // back within the block: the frames come back
  // Shrinking changed only the frame count, so growing back needs no new block and finds the old
  // samples where they were.
  EXPECT_EQ(Obj(b)->GetBuffer(), block);
  EXPECT_EQ(b->GetItem(2, 1), 6);
  b->Resize(0, true);  // no frames, block kept
  EXPECT_EQ(b->GetSize(), 0u);
  EXPECT_EQ(b->GetByteSize(), 0u);
  EXPECT_EQ(Obj(b)->GetBuffer(), block);
  b->Resize(3, true);
  EXPECT_EQ(b->GetItem(2, 0), 5);

  // Growing past the block keeps header and frames, not the stamp.
  b->GetTimeStamp()->SetAvailable(true);
  // 1000 frames of 4 bytes exceed the old block, so a new one is made. The flag was set just
  // before, so finding it false afterwards means that the stamp was dropped and not merely never
  // set.
  b->Resize(1000, true);
  EXPECT_NE(Obj(b)->GetBuffer(), block);
  EXPECT_EQ(b->GetSize(), 1000u);
  EXPECT_EQ(b->GetSamplesPerSecond(), 44100u);
  EXPECT_EQ(b->GetItem(2, 1), 6);
  EXPECT_FALSE(b->GetTimeStamp()->Available());

  // A shared block is never grown in place, and shrinking leaves it shared.
  AB s = Stereo16({1, 2});
  AB t = TFVAudioBuffer::CreateUniversal(s.get());
  // Passing false gives up the samples but not the format: t still has two channels. Growing moves
  // t to a block of its own, so s keeps its single frame.
  t->Resize(2, false);
  EXPECT_NE(Obj(s)->GetBuffer(), Obj(t)->GetBuffer());
  EXPECT_EQ(t->GetChannels(), 2u);
  EXPECT_EQ(s->GetSize(), 1u);
  AB u = TFVAudioBuffer::CreateUniversal(s.get());
  // u shrinks to nothing on the same block while s still reports one frame, so the frame count
  // belongs to the handle and not to the shared block.
  u->Resize(0, false);
  EXPECT_EQ(Obj(s)->GetBuffer(), Obj(u)->GetBuffer());
  EXPECT_EQ(s->GetSize(), 1u);
}

}  // namespace
