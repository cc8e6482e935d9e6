// The wave format record, the speaker table, the format tests and the
// persistent format properties.
#include <gtest/gtest.h>

#include "audio/FVAudioFormat.h"
#include "audio/FVWaveFormat.h"
#include "audio/tests/AudioTestSupport.h"
#include "pins/QBLock.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"

namespace {

TEST(AudioFormatRecord, LayoutAndSpeakerTable) {
  // The record has a fixed binary layout: 18 bytes of basic format and 2 for the samples field put
  // the mask at 20, its 4 bytes put the sub-format at 24, and the 16-byte GUID ends at 40.
  // Checking it at compile time catches any padding.
  static_assert(sizeof(TFVWaveFormatExtensible) == 40);
  static_assert(offsetof(TFVWaveFormatExtensible, dwChannelMask) == 20);
  static_assert(offsetof(TFVWaveFormatExtensible, SubFormat) == 24);
  EXPECT_EQ(GetFVSpeakerValuesSize(), 18);
  EXPECT_EQ(GetFVSpeakerValues(4), spBackLeft);
  EXPECT_EQ(GetFVSpeakerValues(17), spTopBackRight);
  EXPECT_THROW(GetFVSpeakerValues(18), ERangeError);
  EXPECT_THROW(GetFVSpeakerValues(-1), ERangeError);
  // Each speaker is one bit at its place in the table: bits 0, 3 and 17 give 0x1 + 0x8 + 0x20000 =
  // 0x20009.
  EXPECT_EQ(FVMaskOf({spFrontLeft, spSubwoofer, spTopBackRight}), 0x20009u);
  const TFVWaveFormatExtensible d = FVDefaultWaveFormat();
  EXPECT_EQ(d.Format.nChannels, 1);
  EXPECT_EQ(d.Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(d.Format.nAvgBytesPerSec, 11025u);
  EXPECT_EQ(d.Format.nBlockAlign, 1);
  EXPECT_EQ(d.dwChannelMask, 1u);
}

// The cut keeps the lowest set bits, one for each channel. 0x15 has bits 0, 2 and 4, so two
// channels leave 0x5. A mask with fewer speakers than channels is not filled up: 0x1 with three
// channels stays 0x1.
TEST(AudioFormatRecord, MaskCutToTheChannelCount) {
  struct Case {
    std::uint32_t mask;
    Cardinal channels;
    std::uint32_t want;
  } cases[] = {
      {0x15, 2, 0x5}, {0x1, 3, 0x1}, {0x3F, 6, 0x3F}, {0x3F, 0, 0x0},
      {0x10001, 2, 0x10001},  // the second speaker is bit 16: the mask stays whole
      {0x30001, 2, 0x30001},  // bits above 16 are never cut
      {0xFFFFFFFF, 1, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(FVCutSpeakerMask(c.mask, c.channels), c.want);
  }
  EXPECT_EQ(FVLowestSpeakers(0), 0u);
  EXPECT_EQ(FVLowestSpeakers(32), 0u);
  EXPECT_EQ(FVLowestSpeakers(3), 7u);
}

// A standard format needs a usual rate, 8 or 16 bits and a mask that suits the channel count. Mono
// passes with mask 1 or 3 but not 4, stereo with 3 but not 1; a null pointer counts as not
// standard.
TEST(AudioFormatRecord, StandardAndEqualFormats) {
  struct Case {
    const char* name;
    Cardinal rate, bits, channels;
    std::uint32_t mask;
    bool standard;
  } cases[] = {
      {"mono 8-bit 8000 mask 1", 8000, 8, 1, 1, true},  {"mono mask 3", 44100, 16, 1, 3, true},
      {"stereo mask 1", 44100, 16, 2, 1, false},        {"24-bit", 44100, 24, 2, 3, false},
      {"48000 Hz", 48000, 16, 2, 3, false},             {"stereo 22050", 22050, 8, 2, 3, true},
      {"mono mask 4", 11025, 16, 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFVWaveFormatExtensible f = FVMakeWaveFormat(c.rate, c.bits, c.channels, c.mask);
    EXPECT_EQ(FVIsStandardFormat(&f), c.standard);
  }
  EXPECT_FALSE(FVIsStandardFormat(nullptr));

  TFVWaveFormatExtensible a = FVMakeWaveFormat(44100, 16, 2, 3), b = a;
  // The valid bits and the format tag do not count in the comparison, so the records are still
  // equal after both change. The speaker mask counts in the full comparison but not in the Std
  // one, which does look at the block size.
  b.Samples.wValidBitsPerSample = 13;
  b.Format.wFormatTag = 1;
  EXPECT_TRUE(FVIsEqualAudioFormat(a, b));
  b.dwChannelMask = 0x30;
  EXPECT_FALSE(FVIsEqualAudioFormat(a, b));
  EXPECT_TRUE(FVIsEqualAudioFormatStd(a.Format, b.Format));
  b.Format.nBlockAlign = 8;
  EXPECT_FALSE(FVIsEqualAudioFormatStd(a.Format, b.Format));
}

TEST(AudioFormatProperties, DefaultsDerivedFieldsAndBounds) {
  int changes = 0;
  // The callback counts change notifications, which lets the test show further down that setting
  // an equal value raises none.
  TFVOptionalAudioFormat f(nullptr, TQBLock::Create(), [&](TObject*) { ++changes; });
  // The pointer is taken once and read after every setter, so the object has to update this record
  // in place and not replace it.
  const PFVWaveFormatExtensible rec = f.GetWaveFormat();
  EXPECT_EQ(rec->Format.nChannels, 2);
  EXPECT_EQ(rec->Format.wBitsPerSample, 16);
  EXPECT_EQ(rec->Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(rec->Format.nBlockAlign, 4);
  EXPECT_EQ(rec->Format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(rec->dwChannelMask, 3u);
  EXPECT_EQ(rec->Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(rec->Format.cbSize, 22);
  EXPECT_EQ(rec->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(f.GetBufferSize(), 1024u);
  EXPECT_FALSE(f.Enabled());

  // The cases build on each other: each setter changes one property and the rest keep the values
  // of the case before. That is why the channel cases still show the 32 bits left by "bits 33".
  // The order of the rows matters.
  struct Case {
    const char* name;
    std::function<void()> set;
    Cardinal channels, valid, container, align, rate;
  } cases[] = {
      {"bits 20", [&] { f.SetBits(20); }, 2, 20, 24, 6, 11025},
      {"bits 24", [&] { f.SetBits(24); }, 2, 24, 24, 6, 11025},
      {"bits 12", [&] { f.SetBits(12); }, 2, 12, 16, 4, 11025},
      {"bits 0 clamps to 1", [&] { f.SetBits(0); }, 2, 1, 8, 2, 11025},
      {"bits 33 clamps to 32", [&] { f.SetBits(33); }, 2, 32, 32, 8, 11025},
      {"channels 0 clamps to 1", [&] { f.SetCountChannels(0); }, 1, 32, 32, 4, 11025},
      {"channels 33 clamps to 32", [&] { f.SetCountChannels(33); }, 32, 32, 32, 128, 11025},
      {"channels take the low 16 bits", [&] { f.SetCountChannels(0x10003); }, 3, 32, 32, 12, 11025},
      {"rate 0 is stored as 1", [&] { f.SetSampleRate(0); }, 3, 32, 32, 12, 1},
      {"rate 48000", [&] { f.SetSampleRate(48000); }, 3, 32, 32, 12, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    EXPECT_EQ(f.GetWaveFormat(), rec);  // always the same record
    EXPECT_EQ(f.GetCountChannels(), c.channels);
    EXPECT_EQ(rec->Format.nChannels, c.channels);
    // The valid bits hold the number asked for and the container rounds it up to whole bytes. 20
    // bits go into 24, so stereo takes 6 bytes a frame; 12 bits go into 16 and take 4.
    EXPECT_EQ(rec->Samples.wValidBitsPerSample, c.valid);
    EXPECT_EQ(rec->Format.wBitsPerSample, c.container);
    EXPECT_EQ(rec->Format.nBlockAlign, c.align);
    EXPECT_EQ(rec->Format.nSamplesPerSec, c.rate);
    EXPECT_EQ(rec->Format.nAvgBytesPerSec, c.rate * c.align);
  }
  f.SetChannelMask({spFrontCenter});
  EXPECT_EQ(rec->dwChannelMask, 4u);
  const int before = changes;
  f.SetChannelMask({spFrontCenter});  // no change, no notification
  EXPECT_EQ(changes, before);
  // Zero is raised to 1, as with the sample rate, so the buffer size cannot become zero this way.
  f.SetBufferSize(0);
  EXPECT_EQ(f.GetBufferSize(), 1u);
  f.SetEnabled(true);
  EXPECT_TRUE(f.Enabled());
}

TEST(AudioFormatProperties, PublishedWithTheirDefaults) {
  TFVAudioFormat f(nullptr, TQBLock::Create());
  const TClassInfo* ci = f.ClassInfo();
  ASSERT_NE(ci, nullptr);
  for (const char* name : {"Channels", "Bits", "SampleRate", "ChannelMask", "BufferSize"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsPublishedProp(&f, name));
  }
  EXPECT_EQ(GetOrdProp(&f, GetPropInfo(&f, "Bits")), 16);
  // Setting the property by name has to go through the same setter as a direct call: one channel
  // of 16 bits brings the block size down from 4 to 2.
  SetOrdProp(&f, GetPropInfo(&f, "Channels"), 1);
  EXPECT_EQ(f.GetWaveFormat()->Format.nBlockAlign, 2);
}

}  // namespace

// A component that publishes an audio format, as the generators do.
class TFormatHolder : public TQBComponent {
  FV_CLASS(TFormatHolder, TQBComponent)
  explicit TFormatHolder(TComponent* AOwner) : TQBComponent(AOwner) {
    FFormat = Create<TFVAudioFormat>(this, FLock);
  }
  // The holder creates the format in its constructor and frees it here, so the format lives
  // exactly as long as the holder.
  ~TFormatHolder() override { FFormat->Free(); }
  TFVAudioFormat* AudioFormat() const { return FFormat; }
  // Copies the values into the holder's own format and does not take over the pointer, so the
  // caller keeps ownership of what it passes.
  void SetAudioFormat(TFVAudioFormat* Value) { FFormat->Assign(Value); }

private:
  TFVAudioFormat* FFormat;
};
FV_PUBLISHED(TFormatHolder, .Prop("AudioFormat", &TFormatHolder::AudioFormat, &TFormatHolder::SetAudioFormat))

namespace {

// The channel mask reads back from a form file whole: the bits above the 18
// named speakers too (0x80000000 is "every speaker" in the record).
TEST(AudioFormatProperties, ChannelMaskRoundTripsThroughAForm) {
  RegisterClass(TFormatHolder::StaticClassInfo());
  // The masks cover none, some and all of the 18 named speakers, then the first bit above them
  // (0x40000), the top bit alone and with named speakers, and all 32 bits.
  for (const std::uint32_t mask : {0x3u, 0x0u, 0x3FFFFu, 0x40000u, 0x80000000u, 0x80000033u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mask);
    auto* saved = Create<TFormatHolder>(nullptr);
    // The component has no owner, so it is freed at the end of each pass.
    rtl::ScopeExit freeSaved([saved] { saved->Free(); });
    saved->SetName("Gen1");
    saved->AudioFormat()->SetChannelMask(FVSpeakersOf(mask));
    const String text = WriteComponentToText(saved);
    auto* back = Create<TFormatHolder>(nullptr);
    rtl::ScopeExit freeBack([back] { back->Free(); });
    ReadComponentFromText(text, back);
    EXPECT_EQ(FVMaskOf(back->AudioFormat()->GetChannelMask()), mask) << text;
    EXPECT_EQ(back->AudioFormat()->GetWaveFormat()->dwChannelMask, mask) << text;
    // Writing the component that was read must give the same text, which also catches changes in
    // anything else the form text holds.
    EXPECT_EQ(WriteComponentToText(back), text);
  }
}

}  // namespace
