// The compression chain checked against real tools: files made by sox are
// decoded through the chain and compared with sox's own decoding; rate
// changes are compared with ffmpeg's soxr resampler (the layer's own
// converter against it at a higher precision); our GSM output is read back by
// sox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "audio/FVAcmCompressor.h"
#include "audio/tests/AudioUnits.h"
#include "platform/acm/tests/AcmTestSupport.h"

using namespace acmtest;

namespace {

bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

#define REQUIRE_TOOL(have, name)                \
  do {                                          \
    if (!(have))                                \
      GTEST_SKIP() << name " is not installed"; \
  } while (0)

// Feeds `input` to an open chain in pieces of `piece` bytes (the last one
// shorter), then ends it; returns every byte that came out.
Bytes RunChain(TFVAcmCompressor& c, const Bytes& input, std::size_t piece) {
  Bytes out;
  auto take = [&](const Ref<IFVAudioBuffer>& buf, Integer n) {
    EXPECT_GE(n, 0);
    if (n <= 0)
      return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    std::memcpy(out.data() + at, buf->Read(), static_cast<std::size_t>(n));
  };
  for (std::size_t pos = 0; pos < input.size(); pos += piece) {
    const auto len = static_cast<Cardinal>(std::min(piece, input.size() - pos));
    auto in = TFVAudioBuffer::CreateData(input.data() + pos, 8000, 8, 1, len);
    Ref<IFVAudioBuffer> result;
    Integer n = -1;
    c.CompressBuffer(in, result, n);
    EXPECT_EQ(c.LastResult(), MMSYSERR_NOERROR);
    take(result, n);
  }
  Ref<IFVAudioBuffer> result;
  Integer n = -1;
  c.CompressEnd(result, n);
  take(result, n);
  return out;
}

WAVEFORMATEX Gsm() {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_GSM610;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.nAvgBytesPerSec = 1625;
  w.nBlockAlign = 65;
  w.cbSize = 2;
  return w;
}

struct GsmRecord {
  WAVEFORMATEX w = Gsm();
  std::uint16_t samplesPerBlock = 320;
} __attribute__((packed));

TEST(AcmCompressor, OpensTheStagesTheFormatsNeed) {
  const GsmRecord gsm;
  auto pcm16m44 = Pcm(1, 44100, 16), pcm8m22 = Pcm(1, 22050, 8), pcm16m8 = Pcm(1, 8000, 16);
  WAVEFORMATEX mp3 = Pcm(2, 44100, 16);
  mp3.wFormatTag = 0x55;
  struct Case {
    const char* name;
    const void* from;
    const void* to;
    bool opened;
    bool allStages;
  };
  const Case cases[] = {
      {"PCM already in the codec's PCM form: stage 3 only", &pcm16m8, &gsm, true, false},
      {"another rate and width: all three", &pcm8m22, &gsm, true, true},
      {"PCM to PCM of another rate", &pcm16m44, &pcm16m8, true, true},
      {"decoding to the same rate still decodes first", &gsm, &pcm16m8, true, true},
      {"no codec for the destination", &pcm16m44, &mp3, false, false},
      {"no codec for the source", &mp3, &pcm16m44, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFVAcmCompressor comp;
    EXPECT_EQ(comp.OpenCompressor(static_cast<const WAVEFORMATEX*>(c.from), static_cast<const WAVEFORMATEX*>(c.to)),
              c.opened);
    EXPECT_EQ(comp.GetOpened(), c.opened);
    if (c.opened)
      EXPECT_EQ(comp.NeedsConversion(), c.allStages);
    else
      EXPECT_NE(comp.LastResult(), MMSYSERR_NOERROR);
  }
}

// The result buffer grows to what a block needs; a closed chain gives nothing.
TEST(AcmCompressor, GrowsTheResultAndGivesNothingWhenClosed) {
  TFVAcmCompressor comp;
  auto from = Pcm(1, 8000, 16), to = Pcm(2, 48000, 32);
  Bytes input(3200 * 2, 0);
  auto in = TFVAudioBuffer::CreateData(input.data(), 8000, 8, 1, static_cast<Cardinal>(input.size()));
  Ref<IFVAudioBuffer> out;
  Integer n = -1;
  comp.CompressBuffer(in, out, n);
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(comp.OpenCompressor(&from, &to));
  comp.CompressBuffer(in, out, n);
  EXPECT_GT(n, 3200 * 2 * 3);  // six times the bytes, less the resampler's delay
  EXPECT_GE(out->GetByteSize(), static_cast<Cardinal>(n));
  comp.CloseCompressor();
  EXPECT_FALSE(comp.GetOpened());
  comp.CompressBuffer(in, out, n);
  EXPECT_EQ(n, 0);
}

// A corrupt block fails its stage: no bytes come out, the failure is kept.
TEST(AcmCompressor, ACorruptBlockGivesNoOutput) {
  WAVEFORMATEX ima{};
  ima.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  ima.nChannels = 1;
  ima.nSamplesPerSec = 8000;
  ima.nBlockAlign = 256;
  ima.wBitsPerSample = 4;
  ima.cbSize = 2;
  struct {
    WAVEFORMATEX w;
    std::uint16_t spb;
  } __attribute__((packed)) rec{ima, 505};
  auto pcm = Pcm(1, 8000, 16);
  TFVAcmCompressor comp;
  ASSERT_TRUE(comp.OpenCompressor(&rec.w, &pcm));
  Bytes block(256, 0);
  block[2] = 200;  // step index beyond the table
  auto in = TFVAudioBuffer::CreateData(block.data(), 8000, 8, 1, 256);
  Ref<IFVAudioBuffer> out;
  Integer n = -1;
  comp.CompressBuffer(in, out, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(comp.LastResult(), ACMERR_NOTPOSSIBLE);
}

struct DecodeCase {
  const char* name;
  const char* encoding;
  int rate;
  int channels;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class AcmCompressorSox : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AcmCompressorSox, DecodesAsSoxDoes) {
  REQUIRE_TOOL(HaveSox(), "sox");
  const DecodeCase& c = GetParam();
  TempDir dir;
  std::string wav = dir / "x.wav", raw = dir / "ref.raw";
  ASSERT_TRUE(Shell("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.encoding +
                    " " + wav + " synth 0.7 pinknoise sine 300-2000 vol 0.8"));
  ASSERT_TRUE(Shell("sox -D " + wav + " -t raw -e signed -b 16 -L " + raw));
  Wave w;
  ASSERT_TRUE(ParseWave(ReadFile(wav), w));
  auto ref = AsS16(ReadFile(raw));
  ASSERT_FALSE(ref.empty());
  const auto pcm = Pcm(static_cast<std::uint16_t>(c.channels), static_cast<std::uint32_t>(c.rate), 16);
  // Pieces that cut blocks: the unconsumed rest waits for the next call.
  for (std::size_t piece : {std::size_t(1024), std::size_t(333)}) {
    SCOPED_TRACE(piece);
    TFVAcmCompressor comp;
    ASSERT_TRUE(comp.OpenCompressor(w.format(), &pcm));
    auto ours = AsS16(RunChain(comp, w.data, piece));
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_EQ(FirstDifference(ours, ref), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AcmCompressorSox,
                         ::testing::Values(DecodeCase{"ima", "-e ima-adpcm", 44100, 2},
                                           DecodeCase{"msadpcm", "-e ms-adpcm", 22050, 2},
                                           DecodeCase{"gsm", "-e gsm-full-rate", 8000, 1},
                                           DecodeCase{"alaw", "-e a-law", 8000, 1},
                                           DecodeCase{"mulaw", "-e u-law", 16000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  const char* make;  // sox arguments of the source file
  int rate, channels, toRate;
  const char* band;  // sox effects that band-limit the source (our converter's pairs)
  int precision;     // of ffmpeg's soxr resampler
  int bound;         // largest difference of a sample
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class AcmCompressorRate : public ::testing::TestWithParam<RateCase> {};

// Rate changes fed in 1024-frame blocks, then the end: as many frames as
// ffmpeg's soxr resampler gives for the same input, every sample within the
// row's bound.
//
// A pair left to soxr runs the same high quality soxr (20 bits) as the
// reference: within 2 (its rounding against ffmpeg's, from 16-bit samples).
// The layer's own converter (most pairs) has a filter of its own, so it is
// compared with soxr at 28 bits on a source faded in and out (no edge with
// content above the band) and band-limited to 0.75 of the lower rate's
// Nyquist. There both filters are flat to far better than 0.001 dB (ours
// within 1e-6 dB up to 0.88 of Nyquist, soxr's passband reaches 0.91),
// both are linear in phase with the start delay removed, so they agree to
// about 1e-4 of the signal plus each side's rounding: within 2 measured, a
// bound of 4. GSM's decoder adds coding noise up to 4 kHz, in the band where
// the two filters' transitions differ (ours from 0.886 of Nyquist, soxr's
// from 0.913): there the measured difference is 73, and the bound 100. A
// delay or phase off by a fraction of a sample, a misplaced cutoff or a
// filter of less quality fails these bounds many times over (a one-sample
// shift of this source moves samples by thousands).
TEST_P(AcmCompressorRate, MatchesFfmpegSoxr) {
  REQUIRE_TOOL(HaveSox(), "sox");
  REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg");
  const RateCase& c = GetParam();
  TempDir dir;
  std::string src = dir / "src.wav", pcmWav = dir / "pcm.wav", ref = dir / "ref.raw";
  ASSERT_TRUE(Shell("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.make +
                    " " + src + " synth 1.3 pinknoise sine 200-3000 vol 0.7 " + c.band));
  ASSERT_TRUE(Shell("sox -D " + src + " -e signed -b 16 " + pcmWav));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + pcmWav + " -af aresample=resampler=soxr:precision=" +
                    std::to_string(c.precision) + " -ar " + std::to_string(c.toRate) + " -f s16le " + ref));
  Wave w;
  ASSERT_TRUE(ParseWave(ReadFile(src), w));
  const auto to = Pcm(static_cast<std::uint16_t>(c.channels), static_cast<std::uint32_t>(c.toRate), 16);
  TFVAcmCompressor comp;
  ASSERT_TRUE(comp.OpenCompressor(w.format(), &to));
  EXPECT_TRUE(comp.NeedsConversion());
  const std::size_t piece = w.format()->wFormatTag == WAVE_FORMAT_PCM ? 1024u * w.format()->nBlockAlign : 65u * 3;
  auto ours = AsS16(RunChain(comp, w.data, piece));
  auto theirs = AsS16(ReadFile(ref));
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours.size(), theirs.size());
  int worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
    if (std::abs(ours[i] - theirs[i]) > worst) {
      worst = std::abs(ours[i] - theirs[i]);
      at = i;
    }
  EXPECT_LE(worst, c.bound) << "at sample " << at;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AcmCompressorRate,
    ::testing::Values(RateCase{"up44to48", "-e signed -b 16", 44100, 2, 48000, "fade 0.05 1.3 0.05 sinc -16537", 28, 4},
                      RateCase{"down48to44", "-e signed -b 16", 48000, 2, 44100, "fade 0.05 1.3 0.05 sinc -16537", 28, 4},
                      RateCase{"gsm8to44", "-e gsm-full-rate", 8000, 1, 44100, "fade 0.05 1.3 0.05 sinc -3000", 28, 100},
                      RateCase{"soxrPair44056to48", "-e signed -b 16", 44056, 2, 48000, "", 20, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// PCM to GSM through all three stages loses no frame: sox reads our file
// back with every frame of the resampled input (the last block padded).
TEST(AcmCompressorGsm, ThreeStagesLoseNoFrame) {
  REQUIRE_TOOL(HaveSox(), "sox");
  TempDir dir;
  std::string src = dir / "src.wav", ours = dir / "ours.wav", back = dir / "back.raw";
  ASSERT_TRUE(Shell("sox -R -n -r 22050 -c 2 -b 16 " + src + " synth 1.1 sine 440 vol 0.5"));
  Wave w;
  ASSERT_TRUE(ParseWave(ReadFile(src), w));
  const GsmRecord gsm;
  TFVAcmCompressor comp;
  ASSERT_TRUE(comp.OpenCompressor(w.format(), &gsm.w));
  EXPECT_TRUE(comp.NeedsConversion());
  Bytes coded = RunChain(comp, w.data, 1024 * 4);
  ASSERT_EQ(coded.size() % 65, 0u);
  WriteFile(ours, MakeWave(&gsm, sizeof(gsm), coded));
  ASSERT_TRUE(Shell("sox " + ours + " -t raw -e signed -b 16 -L " + back));
  const std::size_t frames = ReadFile(back).size() / 2;
  const std::size_t inFrames = w.data.size() / 4;
  const std::size_t expected = (inFrames * 8000 + 22049) / 22050;  // every resampled frame
  EXPECT_GE(frames, expected);
  EXPECT_LT(frames, expected + 320);  // and at most one padded block more
  // It sounds like the input: a 440 Hz tone, not silence or noise.
  auto pcm = AsS16(ReadFile(back));
  double energy = 0;
  for (auto s : pcm)
    energy += double(s) * s;
  EXPECT_GT(energy / static_cast<double>(pcm.size()), 1e6);
}

}  // namespace
