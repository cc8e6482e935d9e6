// The FLAC decoder's input: which stream records it takes.
#include <cstring>

#include "platform/dshow/DShowFlac.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

// STREAMINFO of 44.1 kHz stereo 16-bit in blocks of 4096 samples.
std::vector<std::uint8_t> FlacInputStreamInfo() {
  // STREAMINFO is always 34 bytes, with its numbers stored high byte first. The frame sizes,
  // sample count and MD5 stay zero, which the format reads as unknown.
  std::vector<std::uint8_t> b(34, 0);
  b[0] = 0x10, b[2] = 0x10;        // smallest and largest block 4096
  // 44100 is 0x0AC44, so its last digit 4 is the high half of b[12]. The low half, 0010, holds
  // channels less one (001) and the top bit of the sample size less one; with the F of b[13] that
  // is 01111, 15, for 16 bits.
  b[10] = 0x0A, b[11] = 0xC4;      // rate 44100 (20 bits) ...
  b[12] = 0x42, b[13] = 0xF0;      // ... 2 channels, 16 bits
  return b;
}

// A FLAC stream's type as the FFmpeg source gives it, with the extradata given.
std::vector<std::uint8_t> FlacInputRecord(std::uint16_t tag, const std::vector<std::uint8_t>& extra) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = tag;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 44100;
  wf.nBlockAlign = 1;
  // Counts only the bytes that follow the structure, so it is 0 for a record without extradata.
  wf.cbSize = static_cast<std::uint16_t>(extra.size());
  std::vector<std::uint8_t> out(sizeof(wf));
  std::memcpy(out.data(), &wf, sizeof(wf));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace

TEST(FlacDecoderInput, TakesAFlacStreamWithItsStreamInfoAndNothingElse) {
  const std::vector<std::uint8_t> info = FlacInputStreamInfo();
  // After the marker comes a block header: type 0 with the last-block flag clear, then a 24-bit
  // length of 34.
  std::vector<std::uint8_t> marked = {'f', 'L', 'a', 'C', 0x00, 0, 0, 34};
  marked.insert(marked.end(), info.begin(), info.end());
  marked.insert(marked.end(), {0x84, 0, 0, 4, 1, 2, 3, 4});  // a last block after it
  std::vector<std::uint8_t> otherFirst = marked;
  otherFirst[4] = 0x04;  // a comment block first
  std::vector<std::uint8_t> noRate = info;
  // Clears all 20 bits of the rate but keeps the channel bits: b[12] goes from 0x42 to 0x02.
  noRate[10] = noRate[11] = 0, noRate[12] &= 0x0F;
  std::vector<std::uint8_t> tinyBlocks = info;
  // Both block sizes go from 0x1000 to 0x0008, below the 16 samples that FLAC allows as a minimum.
  tinyBlocks[0] = tinyBlocks[2] = 0, tinyBlocks[1] = tinyBlocks[3] = 8;
  // Subtypes made from a wave tag differ only in their first field, so the PCM one serves as the
  // template.
  GUID flacSubtype = MEDIASUBTYPE_PCM;
  flacSubtype.D1 = dshow::WaveTagFlac;
  struct Row {
    const char* what;
    GUID subtype;
    std::uint16_t tag;
    std::vector<std::uint8_t> extra;
    bool taken;
  };
  const Row rows[] = {
      {"STREAMINFO alone", flacSubtype, dshow::WaveTagFlac, info, true},
      {"\"fLaC\" and the metadata blocks", flacSubtype, dshow::WaveTagFlac, marked, true},
      {"another block before STREAMINFO", flacSubtype, dshow::WaveTagFlac, otherFirst, false},
      {"no extradata", flacSubtype, dshow::WaveTagFlac, {}, false},
      {"STREAMINFO cut short", flacSubtype, dshow::WaveTagFlac, {info.begin(), info.begin() + 20}, false},
      {"rate 0", flacSubtype, dshow::WaveTagFlac, noRate, false},
      {"blocks of 8 samples", flacSubtype, dshow::WaveTagFlac, tinyBlocks, false},
      {"another wave tag", [] { GUID g = MEDIASUBTYPE_PCM; g.D1 = 0x55; return g; }(), 0x55, info, false},
      {"PCM", MEDIASUBTYPE_PCM, 1, {}, false},
  };
  StartRunTime();
  Ref<IBaseFilter> decoder = CreateObject<IBaseFilter>(dshow::CLSID_FlacAudioDecoder);
  ASSERT_TRUE(decoder);
  // Its first pin is the input.
  Ref<IEnumPins> pins;
  ASSERT_EQ(decoder->EnumPins(Out(pins)), S_OK);
  IPin* first = nullptr;
  ULONG got = 0;
  ASSERT_EQ(pins->Next(1, &first, &got), S_OK);
  // Next hands over a reference, which Adopt takes on without adding another.
  Ref<IPin> in = Ref<IPin>::Adopt(first);
  PIN_DIRECTION dir{};
  ASSERT_EQ(in->QueryDirection(&dir), S_OK);
  ASSERT_EQ(dir, PINDIR_INPUT);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The media type only points into this buffer, so it must live until QueryAccept returns.
    std::vector<std::uint8_t> record = FlacInputRecord(row.tag, row.extra);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = row.subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = static_cast<ULONG>(record.size());
    mt.pbFormat = record.data();
    // A refusal must be exactly S_FALSE; an error code would fail the row too.
    EXPECT_EQ(in->QueryAccept(&mt), row.taken ? S_OK : S_FALSE);
  }
}
