// Reading real files made by sox and ffmpeg, compared with their own decoding.
#include <cmath>

#include "platform/avifile/tests/AviTestUtil.h"

using namespace avitest;

namespace {

// One sound written by sox in one sample layout. The two option strings must describe the same
// layout, since the test compares bytes: what the reader returns for `encode` has to equal the
// headerless dump made with `rawOpts`.
struct PcmCase {
  const char* name;
  const char* encode;   // sox output options
  const char* rawOpts;  // sox raw options giving the same sample bytes
  int channels;
  int bits;
  // In the table, plain PCM is expected only up to 16 bits and two channels. The 24-bit, 32-bit
  // integer and six-channel files carry the extensible tag, and float has its own.
  std::uint16_t tag;    // tag of the format block
};
// The case by its name in test lists (not a dump of its bytes).
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

class PcmRead : public ::testing::TestWithParam<PcmCase> {};

// sox makes a wave file and also unpacks it to raw samples. The reader must then report a matching
// format, length and timing, and return those same samples.
TEST_P(PcmRead, SameSamplesAsSox) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  const PcmCase& c = GetParam();
  TempDir dir;
  std::string wav = dir / "in.wav", raw = dir / "ref.raw";
  // 0.7 s at 22050 Hz gives 15435 frames, the length expected further down.
  ASSERT_EQ(Shell("sox -R -n -r 22050 -c " + std::to_string(c.channels) + " " + c.encode + " " + wav +
                " synth 0.7 sine 100-7000 sine 440-900 sine 50 sine 3000 sine 10000 sine 1000-20 vol 0.9"),
            0);
  // -D turns dithering off, so the reference holds the file's samples unaltered.
  ASSERT_EQ(Shell("sox -D " + wav + " -t raw " + c.rawOpts + " " + raw), 0);
  Bytes ref = ReadFile(raw);
  ASSERT_FALSE(ref.empty());

  AVIFileInit();
  FileRef f;
  ASSERT_EQ(Open(f, wav), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  StreamRef none;
  // The index counts streams of the requested type. A wave file has one audio stream, so audio
  // index 1 and text index 0 both find nothing, and the output pointer stays null.
  EXPECT_EQ(AVIFileGetStream(f.p, &none.p, streamtypeAUDIO, 1), AVIERR_NODATA);
  EXPECT_EQ(AVIFileGetStream(f.p, &none.p, streamtypeTEXT, 0), AVIERR_NODATA);
  EXPECT_EQ(none.p, nullptr);

  AVISTREAMINFOW info = InfoOf(s.p);
  Bytes fmt = FormatOf(s.p);
  // The reads below go up to offset 17, where the size field of the extra bytes ends, so a shorter
  // block must stop the test here.
  ASSERT_GE(fmt.size(), 18u);
  std::uint16_t align = rtl::GetLE16(&fmt[12]);
  EXPECT_EQ(rtl::GetLE16(fmt.data()), c.tag);
  EXPECT_EQ(rtl::GetLE16(&fmt[2]), c.channels);
  EXPECT_EQ(rtl::GetLE32(&fmt[4]), 22050u);
  // Bytes of one frame over all channels: 24-bit stereo gives 2 * 24 / 8 = 6, six channels of 16
  // bits give 12.
  EXPECT_EQ(align, c.channels * c.bits / 8);
  // Offset 16 counts the bytes after the 18-byte base, so an extensible block with 22 extra bytes
  // is 40 long.
  EXPECT_EQ(rtl::GetLE16(&fmt[16]) + 18u, fmt.size());
  EXPECT_EQ(info.fccType, streamtypeAUDIO);
  EXPECT_EQ(info.dwSampleSize, align);
  EXPECT_EQ(info.dwStart, 0u);
  // Length counts frames, not bytes: the 8-bit stereo reference has 30870 bytes, and 30870 / 2 =
  // 15435.
  EXPECT_EQ(info.dwLength, ref.size() / align);
  EXPECT_EQ(info.dwLength, 15435u);  // 0.7 s
  // One sample lasts exactly one frame.
  EXPECT_EQ(static_cast<std::uint64_t>(info.dwScale) * 22050, info.dwRate);
  EXPECT_EQ(AVIStreamLength(s.p), 15435);
  EXPECT_EQ(AVIStreamStart(s.p), 0);
  // 11025 frames are exactly half a second, so the conversion must come out even in both
  // directions.
  EXPECT_EQ(AVIStreamSampleToTime(s.p, 22050 / 2), 500);
  EXPECT_EQ(AVIStreamTimeToSample(s.p, 500), 22050 / 2);

  Bytes ours = ReadAll(s.p, 997);
  ASSERT_EQ(ours.size(), ref.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both buffers.
  EXPECT_TRUE(ours == ref) << c.name;

  // A read from the middle into a buffer holding 3.5 samples gives 3.
  Bytes part(static_cast<std::size_t>(align) * 7 / 2);
  std::int32_t bytes = 0, samples = 0;
  // Ten samples are asked for, but the buffer decides: with 4-byte frames it has 4 * 7 / 2 = 14
  // bytes, so 3 frames and 12 bytes come back, never a part of a frame.
  ASSERT_EQ(AVIStreamRead(s.p, 1234, 10, part.data(), static_cast<std::int32_t>(part.size()), &bytes, &samples), S_OK);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(bytes, 3 * align);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + bytes, ref.begin() + 1234 * align));
  // The stream and file references are let go before AVIFileExit, so no interface outlives the
  // library's use.
  s.reset();
  f.reset();
  AVIFileExit();
}

INSTANTIATE_TEST_SUITE_P(
    Sox, PcmRead,
    ::testing::Values(PcmCase{"u8", "-b 8 -e unsigned", "-e unsigned -b 8", 2, 8, WAVE_FORMAT_PCM},
                      PcmCase{"s16", "-b 16 -e signed", "-e signed -b 16 -L", 2, 16, WAVE_FORMAT_PCM},
                      PcmCase{"s24", "-b 24 -e signed", "-e signed -b 24 -L", 2, 24, WAVE_FORMAT_EXTENSIBLE},
                      PcmCase{"s32", "-b 32 -e signed", "-e signed -b 32 -L", 1, 32, WAVE_FORMAT_EXTENSIBLE},
                      PcmCase{"f32", "-b 32 -e floating-point", "-e floating-point -b 32 -L", 2, 32,
                              WAVE_FORMAT_IEEE_FLOAT},
                      PcmCase{"s16x6", "-b 16 -e signed", "-e signed -b 16 -L", 6, 16, WAVE_FORMAT_EXTENSIBLE}),
    [](const ::testing::TestParamInfo<PcmCase>& i) { return std::string(i.param.name); });

// Standard G.711 expansions, to compare whole files with sox's decoding.
std::int16_t ALawToLinear(std::uint8_t a) {
  // A-law bytes are stored with every other bit flipped; this undoes it.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  // Segment 0 is linear and adds only half a step, 8. Higher segments also add the implied leading
  // bit, 0x100, and double with each segment. Stored 0x2A becomes 0x7F: (240 + 264) << 6 = 32256,
  // negative because the sign bit is clear.
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}
std::int16_t MuLawToLinear(std::uint8_t u) {
  // Mu-law bytes are stored inverted.
  u = static_cast<std::uint8_t>(~u);
  // 0x84 is the bias of the code; it is added before the segment shift and taken off after it.
  // Stored 0x00 becomes 0xFF: (120 + 132) << 7 = 32256, which gives 132 - 32256 = -32124.
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  // After the inversion a set top bit means negative, the opposite of A-law above.
  return static_cast<std::int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// `blockAlign` covers all channels, while `samplesPerBlock` counts frames. Mono IMA: 256 bytes
// less a 4-byte header leave 504 four-bit codes, plus the sample in the header, 505. Mono MS
// ADPCM: 249 bytes after a 7-byte header give 498 codes, plus two header samples, 500.
struct CodedCase {
  const char* name;
  const char* encode;
  int channels;
  std::uint16_t tag;
  std::uint16_t blockAlign;
  std::uint32_t samplesPerBlock;
};
// The case by its name in test lists (not a dump of its bytes).
void PrintTo(const CodedCase& c, std::ostream* os) { *os << c.name; }

class CodedRead : public ::testing::TestWithParam<CodedCase> {};

// Compressed files are read as whole blocks with exact timing; the block
// contents are checked against sox's decoding where the block shows samples.
TEST_P(CodedRead, BlocksFormatAndTiming) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  const CodedCase& c = GetParam();
  TempDir dir;
  std::string wav = dir / "in.wav", raw = dir / "ref.raw";
  ASSERT_EQ(Shell("sox -R -n -r 8000 -c " + std::to_string(c.channels) + " " + c.encode + " " + wav +
                " synth 0.9 sine 100-3000 sine 700 vol 0.8"),
            0);
  ASSERT_EQ(Shell("sox -D " + wav + " -t raw -e signed -b 16 -L " + raw), 0);
  Bytes refBytes = ReadFile(raw);
  std::vector<std::int16_t> ref(refBytes.size() / 2);
  std::memcpy(ref.data(), refBytes.data(), ref.size() * 2);
  // 0.9 s at 8000 Hz, taken from the sox command rather than from the decoded reference.
  std::size_t frames = 7200;

  FileRef f;
  ASSERT_EQ(Open(f, wav), S_OK);
  StreamRef s;
  // Type 0 accepts a stream of any kind.
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, 0, 0), S_OK);
  AVISTREAMINFOW info = InfoOf(s.p);
  Bytes fmt = FormatOf(s.p);
  EXPECT_EQ(rtl::GetLE16(fmt.data()), c.tag);
  EXPECT_EQ(rtl::GetLE16(&fmt[2]), c.channels);
  EXPECT_EQ(rtl::GetLE16(&fmt[12]), c.blockAlign);
  EXPECT_EQ(rtl::GetLE16(&fmt[16]) + 18u, fmt.size());
  EXPECT_EQ(info.dwSampleSize, c.blockAlign);
  // Rounded up, because a partly used last block is still stored whole: 7200 frames make 15 blocks
  // of 505, or 23 GSM blocks of 320.
  std::uint32_t blocks = static_cast<std::uint32_t>((frames + c.samplesPerBlock - 1) / c.samplesPerBlock);
  EXPECT_EQ(info.dwLength, blocks);
  // Duration of one block: samplesPerBlock frames at 8000 Hz, exactly.
  EXPECT_EQ(static_cast<std::uint64_t>(info.dwScale) * 8000, static_cast<std::uint64_t>(info.dwRate) * c.samplesPerBlock);
  // With one frame per block only the ratio checked above is fixed; for real blocks the two fields
  // themselves are.
  if (c.samplesPerBlock > 1) {
    EXPECT_EQ(info.dwScale, c.samplesPerBlock);
    EXPECT_EQ(info.dwRate, 8000u);
  }
  // The time at the end of the stream, with the fraction dropped: 15 * 505 * 1000 / 8000 = 946.875
  // gives 946 ms.
  EXPECT_EQ(AVIStreamSampleToTime(s.p, static_cast<std::int32_t>(blocks)),
            static_cast<std::int32_t>(std::uint64_t{blocks} * c.samplesPerBlock * 1000 / 8000));

  Bytes data = ReadAll(s.p, 5);
  ASSERT_EQ(data.size(), std::size_t{blocks} * c.blockAlign);
  // GSM matches none of these branches, as its blocks hold no sample in plain form; for it the
  // size check above is the last one.
  if (c.tag == WAVE_FORMAT_ALAW || c.tag == WAVE_FORMAT_MULAW) {
    // G.711 uses one byte per sample and channel, so the byte count equals the count of decoded
    // 16-bit values.
    ASSERT_EQ(ref.size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::int16_t v = c.tag == WAVE_FORMAT_ALAW ? ALawToLinear(data[i]) : MuLawToLinear(data[i]);
      ASSERT_EQ(v, ref[i]) << "sample " << i;
    }
  } else if (c.tag == WAVE_FORMAT_IMA_ADPCM) {
    // Each block starts with its first sample per channel, verbatim.
    for (std::uint32_t b = 0; b < blocks; ++b)
      for (int ch = 0; ch < c.channels; ++ch) {
        // The IMA header takes 4 bytes per channel, one channel after the other. In stereo, block
        // 1 of channel 1 starts at 512 + 4 = 516 and matches reference value 505 * 2 + 1 = 1011.
        std::int16_t head = rtl::GetLE16s(&data[b * c.blockAlign + 4u * ch]);
        std::size_t at = (std::size_t{b} * c.samplesPerBlock) * c.channels + ch;
        ASSERT_LT(at, ref.size());
        ASSERT_EQ(head, ref[at]) << "block " << b;
      }
  } else if (c.tag == WAVE_FORMAT_ADPCM) {
    // Block header: predictors, deltas, sample 1s, sample 2s; sample 2 plays first.
    for (std::uint32_t b = 0; b < blocks; ++b)
      for (int ch = 0; ch < c.channels; ++ch) {
        std::size_t base = b * c.blockAlign;
        // Predictors take one byte per channel and deltas two, so the first samples start at 3 *
        // channels and the second ones at 5 * channels: 6 and 10 in stereo.
        std::int16_t s1 = rtl::GetLE16s(&data[base + 3u * c.channels + 2u * ch]);
        std::int16_t s2 = rtl::GetLE16s(&data[base + 5u * c.channels + 2u * ch]);
        std::size_t at = (std::size_t{b} * c.samplesPerBlock) * c.channels + ch;
        ASSERT_EQ(s2, ref[at]) << "block " << b;
        // The reference is interleaved, so the next frame of the same channel lies `channels`
        // values further on.
        ASSERT_EQ(s1, ref[at + c.channels]) << "block " << b;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sox, CodedRead,
    ::testing::Values(CodedCase{"alaw", "-e a-law", 1, WAVE_FORMAT_ALAW, 1, 1},
                      CodedCase{"mulaw", "-e u-law", 2, WAVE_FORMAT_MULAW, 2, 1},
                      CodedCase{"ima_mono", "-e ima-adpcm", 1, WAVE_FORMAT_IMA_ADPCM, 256, 505},
                      CodedCase{"ima_stereo", "-e ima-adpcm", 2, WAVE_FORMAT_IMA_ADPCM, 512, 505},
                      CodedCase{"msadpcm_mono", "-e ms-adpcm", 1, WAVE_FORMAT_ADPCM, 256, 500},
                      CodedCase{"msadpcm_stereo", "-e ms-adpcm", 2, WAVE_FORMAT_ADPCM, 512, 500},
                      CodedCase{"gsm", "-e gsm-full-rate", 1, WAVE_FORMAT_GSM610, 65, 320}),
    [](const ::testing::TestParamInfo<CodedCase>& i) { return std::string(i.param.name); });

bool HaveFfmpeg() { return HaveTool("ffmpeg"); }

// ffmpeg both writes the AVI and decodes it again, so the reader's bytes are compared with an
// independent demuxer's.
TEST(AviRead, PcmAudioSameAsFfmpeg) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string avi = dir / "a.avi", raw = dir / "ref.raw";
  // The bar separates the expressions of the two channels, hence the 4-byte sample size below.
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=sin(300*t*t*6.28)|0.3*sin(900*t):s=22050:d=0.8' "
                "-c:a pcm_s16le " + avi),
            0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + avi + " -f s16le " + raw), 0);
  Bytes ref = ReadFile(raw);
  FileRef f;
  ASSERT_EQ(Open(f, avi), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  AVISTREAMINFOW info = InfoOf(s.p);
  EXPECT_EQ(info.dwSampleSize, 4u);
  EXPECT_EQ(static_cast<std::uint64_t>(info.dwScale) * 22050, info.dwRate);
  EXPECT_EQ(info.dwLength, ref.size() / 4);
  EXPECT_EQ(ReadAll(s.p, 1000), ref);
}

TEST(AviRead, AudioAfterVideoStream) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string avi = dir / "av.avi", raw = dir / "ref.raw";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i "
                "'sine=f=500:sample_rate=11025:d=1' -c:v mjpeg -c:a pcm_s16le " + avi),
            0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + avi + " -map 0:a -f s16le " + raw), 0);
  FileRef f;
  ASSERT_EQ(Open(f, avi), S_OK);
  StreamRef v, a;
  ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), S_OK);
  // Index 0 again, though the audio is the second stream in the file: the count runs within the
  // type.
  ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
  AVISTREAMINFOW vi = InfoOf(v.p);
  EXPECT_EQ(vi.dwLength, 10u);
  // Size 0 marks samples of varying size, so the byte count has to be asked for each read.
  EXPECT_EQ(vi.dwSampleSize, 0u);
  // A video sample is one chunk: the first frame is a JPEG image.
  std::int32_t need = 0, n = 0;
  // A null buffer only asks for the size, which the second read then uses for its buffer.
  ASSERT_EQ(AVIStreamRead(v.p, 0, 1, nullptr, 0, &need, &n), S_OK);
  ASSERT_GT(need, 4);
  Bytes frame(static_cast<std::size_t>(need));
  ASSERT_EQ(AVIStreamRead(v.p, 0, 1, frame.data(), need, &need, &n), S_OK);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(frame[0], 0xFF);
  EXPECT_EQ(frame[1], 0xD8);
  EXPECT_EQ(ReadAll(a.p), ReadFile(raw));
}

TEST(AviRead, ImaAdpcmBlocksWithExactTiming) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string avi = dir / "ima.avi", raw = dir / "ref.raw";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i 'sine=f=440:sample_rate=22050:d=0.5' -c:a adpcm_ima_wav " + avi), 0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + avi + " -f s16le " + raw), 0);
  Bytes refBytes = ReadFile(raw);
  FileRef f;
  ASSERT_EQ(Open(f, avi), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  AVISTREAMINFOW info = InfoOf(s.p);
  Bytes fmt = FormatOf(s.p);
  // Stops on any other tag, since the field read at offset 18 has this meaning only for block
  // codecs such as this one.
  ASSERT_EQ(rtl::GetLE16(fmt.data()), WAVE_FORMAT_IMA_ADPCM);
  std::uint16_t align = rtl::GetLE16(&fmt[12]);
  std::uint16_t spb = rtl::GetLE16(&fmt[18]);
  EXPECT_EQ(info.dwSampleSize, align);
  EXPECT_EQ(info.dwScale, spb);
  EXPECT_EQ(info.dwRate, 22050u);
  Bytes data = ReadAll(s.p);
  EXPECT_EQ(data.size(), std::size_t{info.dwLength} * align);
  // The sound is mono, so two decoded bytes make one frame; ffmpeg's output must cover every block
  // in full, including the last.
  EXPECT_EQ(refBytes.size() / 2, std::size_t{info.dwLength} * spb);
  // The first two bytes of a block are its first sample, unencoded. Block b therefore matches the
  // reference at frame b * spb, which is byte b * spb * 2.
  for (std::uint32_t b = 0; b < info.dwLength; ++b)
    ASSERT_EQ(rtl::GetLE16(&data[b * align]), rtl::GetLE16(&refBytes[std::size_t{b} * spb * 2])) << "block " << b;
}

}  // namespace
