// Decoding and encoding checked against sox: files made by sox are decoded
// through the manager and compared with sox's own decoding sample by sample;
// our encoded files are decoded by sox.
#include <numbers>

#include "platform/acm/AcmCodec.h"
#include "platform/avifile/AviFile.h"
#include "platform/acm/tests/AcmTestSupport.h"

using namespace acmtest;

namespace {

#define REQUIRE_SOX()                         \
  do {                                        \
    if (!HaveSox())                           \
      GTEST_SKIP() << "sox is not installed"; \
  } while (0)

// 16-bit PCM of the same channels and rate as `src`, as the manager suggests it.
std::vector<std::uint8_t> Pcm16For(const WAVEFORMATEX* src) {
  std::vector<std::uint8_t> rec(64, 0);
  auto* dst = reinterpret_cast<WAVEFORMATEX*>(rec.data());
  dst->wFormatTag = WAVE_FORMAT_PCM;
  dst->wBitsPerSample = 16;
  MMRESULT r = acmFormatSuggest(nullptr, src, dst, static_cast<std::uint32_t>(rec.size()),
                                ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE);
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  return rec;
}

// Format and whole data of a file's audio stream, read through the file layer
// as the wave player reads it.
bool ReadThroughAviFile(const std::string& path, Wave& w) {
  AVIFileInit();
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  bool ok = false;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
    if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) == AVIERR_OK) {
      std::int32_t fmtSize = 0, bytes = 0, samples = 0;
      std::int32_t start = AVIStreamStart(stream), length = AVIStreamLength(stream);
      if (AVIStreamReadFormat(stream, 0, nullptr, &fmtSize) == AVIERR_OK && fmtSize > 0) {
        w.fmt.assign(static_cast<std::size_t>(fmtSize), 0);
        AVIStreamReadFormat(stream, 0, w.fmt.data(), &fmtSize);
        // Records from files are checked with their size before use.
        EXPECT_EQ(acm::CheckFormatRecord(w.fmt.data(), w.fmt.size()), MMSYSERR_NOERROR);
        w.fmt.resize(std::max<std::size_t>(w.fmt.size(), 40), 0);
        if (AVIStreamRead(stream, start, length, nullptr, 0, &bytes, &samples) == AVIERR_OK) {
          w.data.assign(static_cast<std::size_t>(bytes), 0);
          ok = AVIStreamRead(stream, start, length, w.data.data(), bytes, &bytes, &samples) == AVIERR_OK &&
               static_cast<std::size_t>(bytes) == w.data.size();
        }
      }
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return ok;
}

struct DecodeCase {
  const char* name;
  const char* encoding;
  int rate;
  int channels;
};
// The case by its name in test lists (not a dump of its bytes).
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SoxDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SoxDecode, MatchesSoxSampleBySample) {
  REQUIRE_SOX();
  const DecodeCase& c = GetParam();
  TempDir dir;
  std::string wav = dir / "x.wav", raw = dir / "ref.raw";
  ASSERT_TRUE(Shell("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.encoding + " " +
                  wav + " synth 0.7 pinknoise sine 300-2000 vol 0.8"));
  ASSERT_TRUE(Shell("sox -D " + wav + " -t raw -e signed -b 16 -L " + raw));
  Wave w, walked;
  ASSERT_TRUE(ReadThroughAviFile(wav, w));
  ASSERT_TRUE(ParseWave(ReadFile(wav), walked));
  EXPECT_EQ(w.data, walked.data);
  auto ref = AsS16(ReadFile(raw));
  ASSERT_FALSE(ref.empty());

  auto dstFmt = Pcm16For(w.format());
  // Pieces that are not whole blocks, so the unconsumed rest is carried.
  for (std::size_t piece : {std::size_t(1000), std::size_t(7), w.data.size()}) {
    Bytes out;
    ASSERT_TRUE(Convert(w.format(), dstFmt.data(), w.data, piece, out)) << c.name << " piece " << piece;
    auto ours = AsS16(out);
    // sox decodes whole blocks, as we do.
    EXPECT_EQ(ours.size(), ref.size()) << c.name;
    long diff = FirstDifference(ours, ref);
    EXPECT_EQ(diff, -1) << c.name << " piece " << piece << ": first difference at sample " << diff << " ours "
                        << (diff >= 0 ? ours[diff] : 0) << " sox " << (diff >= 0 ? ref[diff] : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SoxDecode,
    ::testing::Values(DecodeCase{"ima_mono_8k", "-e ima-adpcm", 8000, 1}, DecodeCase{"ima_stereo_44k", "-e ima-adpcm", 44100, 2},
                      DecodeCase{"ms_mono_8k", "-e ms-adpcm", 8000, 1}, DecodeCase{"ms_stereo_22k", "-e ms-adpcm", 22050, 2},
                      DecodeCase{"gsm", "-e gsm-full-rate", 8000, 1}, DecodeCase{"alaw", "-e a-law", 8000, 2},
                      DecodeCase{"ulaw", "-e u-law", 8000, 1}, DecodeCase{"float32", "-e floating-point -b 32", 44100, 2},
                      DecodeCase{"float64", "-e floating-point -b 64", 22050, 1},
                      DecodeCase{"u8", "-e unsigned -b 8", 11025, 1}, DecodeCase{"s16", "-b 16", 44100, 2},
                      DecodeCase{"s24", "-b 24", 48000, 2}, DecodeCase{"s32", "-e signed -b 32", 44100, 1},
                      DecodeCase{"s16_6ch", "-b 16", 48000, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A sweep as 16-bit PCM: tonal, so the ADPCM codecs can follow it.
std::vector<std::int16_t> Sweep(std::size_t frames, int channels, double rate) {
  std::vector<std::int16_t> v(frames * channels);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    double f = 200 + 2500.0 * i / frames;
    phase += 2 * std::numbers::pi * f / rate;
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<std::int16_t>(std::lround(12000 * std::sin(phase + c)));
  }
  return v;
}

struct EncodeCase {
  const char* name;
  std::uint16_t tag;
  const char* soxEncoding;
  int rate;
  int channels;
  double minSnr;  // of the decoded signal against the input
};
// The case by its name in test lists (not a dump of its bytes).
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class SoxEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(SoxEncode, SoxDecodesOurOutput) {
  REQUIRE_SOX();
  const EncodeCase& c = GetParam();
  TempDir dir;
  auto input = Sweep(static_cast<std::size_t>(c.rate) * 13 / 10, c.channels, c.rate);
  Bytes pcm = FromS16(input);
  WAVEFORMATEX src = Pcm(static_cast<std::uint16_t>(c.channels), static_cast<std::uint32_t>(c.rate), 16);
  std::vector<std::uint8_t> rec(64, 0);
  auto* dst = reinterpret_cast<WAVEFORMATEX*>(rec.data());
  dst->wFormatTag = c.tag;
  ASSERT_EQ(acmFormatSuggest(nullptr, &src, dst, static_cast<std::uint32_t>(rec.size()), ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  std::size_t fmtSize = 18 + dst->cbSize;

  // The frames that do not fill a block are carried to the next call: any
  // cutting of the input gives the same bytes as one call.
  Bytes whole, pieces, tiny;
  ASSERT_TRUE(Convert(&src, dst, pcm, pcm.size(), whole));
  ASSERT_TRUE(Convert(&src, dst, pcm, 1002, pieces));
  ASSERT_TRUE(Convert(&src, dst, pcm, 6, tiny));
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(tiny, whole);
  // END pads the last block: nothing of the input is lost.
  std::size_t frames = input.size() / c.channels;
  std::uint16_t spb = c.tag == WAVE_FORMAT_ALAW || c.tag == WAVE_FORMAT_MULAW
                          ? 1
                          : rtl::GetLE16(&rec[18]);
  EXPECT_EQ(whole.size(), (frames + spb - 1) / spb * dst->nBlockAlign);

  std::string wav = dir / "ours.wav", raw = dir / "ref.raw";
  WriteFile(wav, MakeWave(dst, fmtSize, whole));
  ASSERT_TRUE(Shell("sox -D " + wav + " -t raw -e signed -b 16 -L " + raw));
  auto soxDecoded = AsS16(ReadFile(raw));
  ASSERT_GE(soxDecoded.size(), input.size());
  double ours = Snr(input, soxDecoded);
  EXPECT_GE(ours, c.minSnr);
  // About as close as sox's own encoder gets.
  std::string in = dir / "in.wav", soxOut = dir / "sox.wav", soxRaw = dir / "sox.raw";
  WriteFile(in, MakeWave(&src, 16, pcm));
  ASSERT_TRUE(Shell("sox -D " + in + " " + c.soxEncoding + " " + soxOut));
  ASSERT_TRUE(Shell("sox -D " + soxOut + " -t raw -e signed -b 16 -L " + soxRaw));
  double theirs = Snr(input, AsS16(ReadFile(soxRaw)));
  EXPECT_GE(ours, theirs - 3) << "sox's own encoder: " << theirs << " dB";

  // Our decoder reads our file as sox does.
  auto pcmFmt = Pcm16For(dst);
  Bytes back;
  ASSERT_TRUE(Convert(dst, pcmFmt.data(), whole, 4096, back));
  EXPECT_EQ(FirstDifference(AsS16(back), soxDecoded), -1);
  EXPECT_EQ(AsS16(back).size(), soxDecoded.size());

  if (c.tag == WAVE_FORMAT_ALAW || c.tag == WAVE_FORMAT_MULAW) {
    // G.711 is deterministic: our bytes are sox's bytes.
    Wave w;
    ASSERT_TRUE(ParseWave(ReadFile(soxOut), w));
    EXPECT_EQ(w.data, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoxEncode,
                         ::testing::Values(EncodeCase{"ima_mono", WAVE_FORMAT_IMA_ADPCM, "-e ima-adpcm", 8000, 1, 15},
                                           EncodeCase{"ima_stereo", WAVE_FORMAT_IMA_ADPCM, "-e ima-adpcm", 22050, 2, 25},
                                           EncodeCase{"ms_mono", WAVE_FORMAT_ADPCM, "-e ms-adpcm", 8000, 1, 20},
                                           EncodeCase{"ms_stereo", WAVE_FORMAT_ADPCM, "-e ms-adpcm", 44100, 2, 25},
                                           EncodeCase{"gsm", WAVE_FORMAT_GSM610, "-e gsm-full-rate", 8000, 1, 5},
                                           EncodeCase{"alaw", WAVE_FORMAT_ALAW, "-e a-law", 8000, 2, 30},
                                           EncodeCase{"ulaw", WAVE_FORMAT_MULAW, "-e u-law", 8000, 1, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Width conversions that sox can make too: same values.
TEST(SoxWidth, NarrowingAndWideningMatchSox) {
  REQUIRE_SOX();
  TempDir dir;
  std::string in = dir / "in.wav";
  ASSERT_TRUE(Shell("sox -R -n -r 22050 -c 2 -b 24 " + in + " synth 0.3 pinknoise vol 0.9"));
  Wave w;
  ASSERT_TRUE(ParseWave(ReadFile(in), w));
  struct Target {
    const char* args;
    std::uint16_t bits;
  };
  for (Target t : {Target{"-e unsigned -b 8", 8}, Target{"-e signed -b 16", 16}, Target{"-e signed -b 32", 32}}) {
    std::string out = dir / "out.wav";
    ASSERT_TRUE(Shell("sox -D " + in + " " + t.args + " " + out));
    Wave ref;
    ASSERT_TRUE(ParseWave(ReadFile(out), ref));
    WAVEFORMATEX dst = Pcm(2, 22050, t.bits);
    Bytes ours;
    ASSERT_TRUE(Convert(w.format(), &dst, w.data, 999, ours));
    EXPECT_EQ(ours, ref.data) << t.args;
  }
}

}  // namespace
