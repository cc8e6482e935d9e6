// Writing wave and AVI files through the API, read back by sox, ffmpeg and
// our own reader.
#include <fcntl.h>

#include <chrono>
#include <limits>
#include <thread>

#include "platform/avifile/tests/AviTestUtil.h"
#include "rtl/tests/LimitFileSize.h"

using namespace avitest;

namespace {

AVISTREAMINFOW AudioInfo(const Bytes& fmt) {
  AVISTREAMINFOW i{};
  i.fccType = streamtypeAUDIO;
  i.dwScale = rtl::GetLE16(&fmt[12]);
  i.dwRate = rtl::GetLE32(&fmt[8]);
  i.dwSampleSize = rtl::GetLE16(&fmt[12]);
  return i;
}

// Writes data in pieces of `piece` samples starting at `start`.
void WriteSamples(PAVISTREAM s, std::int32_t start, const Bytes& data, std::uint32_t align, std::size_t piece = 700) {
  std::size_t total = data.size() / align;
  for (std::size_t at = 0; at < total; at += piece) {
    std::size_t n = std::min(piece, total - at);
    std::int32_t written = 0, bytes = 0;
    ASSERT_EQ(AVIStreamWrite(s, start + static_cast<std::int32_t>(at), static_cast<std::int32_t>(n),
                             data.data() + at * align, static_cast<std::int32_t>(n * align), AVIIF_KEYFRAME,
                             &written, &bytes),
              S_OK);
    ASSERT_EQ(written, static_cast<std::int32_t>(n));
    ASSERT_EQ(bytes, static_cast<std::int32_t>(n * align));
  }
}

// Creates path with one audio stream of the given format and data.
void CreateAudioFile(const std::string& path, const Bytes& fmt, const Bytes& data) {
  FileRef f;
  ASSERT_EQ(Open(f, path, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE), S_OK);
  StreamRef s;
  AVISTREAMINFOW info = AudioInfo(fmt);
  ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
  ASSERT_EQ(AVIStreamSetFormat(s.p, 0, fmt.data(), static_cast<std::int32_t>(fmt.size())), S_OK);
  WriteSamples(s.p, 0, data, rtl::GetLE16(&fmt[12]));
  EXPECT_EQ(AVIStreamLength(s.p), static_cast<std::int32_t>(data.size() / rtl::GetLE16(&fmt[12])));
}

Bytes SoxRaw(const std::string& path, const std::string& opts) {
  std::string raw = path + ".raw";
  EXPECT_EQ(Shell("sox -D '" + path + "' -t raw " + opts + " '" + raw + "'"), 0) << path;
  return ReadFile(raw);
}

Bytes Extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t valid, std::uint32_t mask,
                 std::uint16_t sub) {
  Bytes f = PcmFormat(channels, rate, bits, 40);
  rtl::SetLE16(f.data(), WAVE_FORMAT_EXTENSIBLE);
  rtl::SetLE16(&f[16], 22);
  rtl::SetLE16(&f[18], valid);
  rtl::SetLE32(&f[20], mask);
  GUID g = WaveSubFormat(sub);
  std::memcpy(f.data() + 24, &g, 16);
  return f;
}

struct WaveCase {
  const char* name;
  Bytes fmt;
  const char* rawOpts;
};

TEST(WaveWrite, SoxReadsWhatWeWrite) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  Bytes floatFmt = PcmFormat(2, 16000, 32, 18);
  rtl::SetLE16(floatFmt.data(), WAVE_FORMAT_IEEE_FLOAT);
  // Float samples inside (-1, 1) on a 2^-10 grid pass through sox unchanged.
  Bytes floatData(16000 * 8);
  for (std::size_t i = 0; i < floatData.size() / 4; ++i) {
    float v = static_cast<float>((static_cast<int>(i * 7919 % 2001) - 1000) / 1024.0);
    std::memcpy(floatData.data() + i * 4, &v, 4);
  }
  std::vector<WaveCase> cases = {
      {"pcm16_18", PcmFormat(2, 44100, 16, 18), "-e signed -b 16 -L"},
      {"pcm8", PcmFormat(1, 8000, 8, 18), "-e unsigned -b 8"},
      {"pcm24_ext", Extensible(2, 48000, 24, 24, 3, WAVE_FORMAT_PCM), "-e signed -b 24 -L"},
      {"pcm16_ext6", Extensible(6, 44100, 16, 16, 0x3F, WAVE_FORMAT_PCM), "-e signed -b 16 -L"},
      {"float", floatFmt, "-e floating-point -b 32 -L"},
  };
  TempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t align = rtl::GetLE16(&c.fmt[12]);
    Bytes data = std::string(c.name) == "float" ? floatData : Ramp(std::size_t{align} * 5001 + (align == 1 ? 0 : 0));
    std::string path = dir / (std::string(c.name) + ".wav");
    CreateAudioFile(path, c.fmt, data);
    Bytes back = SoxRaw(path, c.rawOpts);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    // And our reader finds the same.
    FileRef f;
    ASSERT_EQ(Open(f, path), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_TRUE(ReadAll(s.p) == data);
  }
  // The odd-sized 8-bit data chunk got its pad byte.
  Bytes b = ReadFile(dir / "pcm8.wav");
  EXPECT_EQ(b.size() % 2, 0u);
  EXPECT_EQ(rtl::GetLE32(&b[4]) + 8, b.size());
}

// What a reader finds in a wave file whose writer died mid-stream (a copy of
// the bytes taken while the file is still open): a valid file whose header
// states only data already written, the samples a prefix of what was
// written; sox agrees. A writer faster than real time finds the header at
// most 4 MiB behind its data; one that pauses a quarter second finds it
// stating everything at its next write.
TEST(WaveWrite, AFileCutOffMidStreamReadsAsAValidPrefix) {
  TempDir dir;
  const Bytes fmt = PcmFormat(2, 44100, 16, 18);
  constexpr std::size_t Piece = 64 * 1024, Lag = 4 * 1024 * 1024;
  const Bytes data = Ramp(82 * Piece);  // past the lag, not a multiple of it
  const std::string path = dir / "live.wav", cut = dir / "cut.wav";
  FileRef f;
  ASSERT_EQ(Open(f, path, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE), S_OK);
  StreamRef s;
  AVISTREAMINFOW info = AudioInfo(fmt);
  ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
  ASSERT_EQ(AVIStreamSetFormat(s.p, 0, fmt.data(), static_cast<std::int32_t>(fmt.size())), S_OK);
  // The stated data as a reader of the file as it stands finds it.
  const auto statedNow = [&](std::size_t written, bool sox) -> std::size_t {
    WriteFile(cut, ReadFile(path));
    FileRef r;
    EXPECT_EQ(Open(r, cut), S_OK);
    StreamRef rs;
    EXPECT_EQ(AVIFileGetStream(r.p, &rs.p, streamtypeAUDIO, 0), S_OK);
    if (!rs.p)
      return 0;
    const Bytes got = ReadAll(rs.p);
    EXPECT_LE(got.size(), written);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    if (sox && HaveTool("sox")) {
      EXPECT_TRUE(SoxRaw(cut, "-e signed -b 16 -L") == got);
    }
    return got.size();
  };
  const auto write = [&](std::size_t at) {
    const std::size_t n = std::min(Piece, data.size() - at);
    std::int32_t written = 0;
    ASSERT_EQ(AVIStreamWrite(s.p, static_cast<std::int32_t>(at / 4), static_cast<std::int32_t>(n / 4),
                             data.data() + at, static_cast<std::int32_t>(n), AVIIF_KEYFRAME, &written, nullptr),
              S_OK);
  };
  // Written as fast as it goes, looked at after the first write, around the
  // first 4 MiB and at the end.
  for (std::size_t k = 0; k < 81; ++k) {
    ASSERT_NO_FATAL_FAILURE(write(k * Piece));
    const std::size_t written = (k + 1) * Piece;
    if (k == 0 || k == 63 || k == 64 || k == 80) {
      SCOPED_TRACE("after " + std::to_string(written) + " bytes");
      const std::size_t stated = statedNow(written, k == 0 || k == 64);
      EXPECT_GT(stated, 0u);
      EXPECT_LT(written - stated, Lag);
    }
  }
  // A writer that paused: its next write states all it has written.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NO_FATAL_FAILURE(write(81 * Piece));
  EXPECT_EQ(statedNow(data.size(), false), data.size());
  // Finalised: every byte, sizes exact.
  s.reset();
  f.reset();
  const Bytes b = ReadFile(path);
  EXPECT_EQ(rtl::GetLE32(&b[4]) + 8, b.size());
  FileRef r;
  ASSERT_EQ(Open(r, path), S_OK);
  StreamRef rs;
  ASSERT_EQ(AVIFileGetStream(r.p, &rs.p, streamtypeAUDIO, 0), S_OK);
  EXPECT_TRUE(ReadAll(rs.p) == data);
}

TEST(WaveWrite, CompressedBlocksRoundTrip) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  TempDir dir;
  for (const char* enc : {"ima-adpcm", "ms-adpcm", "gsm-full-rate", "a-law"}) {
    SCOPED_TRACE(enc);
    std::string src = dir / (std::string(enc) + "-src.wav"), out = dir / (std::string(enc) + "-out.wav");
    ASSERT_EQ(Shell("sox -R -n -r 8000 -c 1 -e " + std::string(enc) + " " + src + " synth 0.6 sine 200-2000"), 0);
    Bytes fmt, data;
    {
      FileRef f;
      ASSERT_EQ(Open(f, src), S_OK);
      StreamRef s;
      ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
      fmt = FormatOf(s.p);
      data = ReadAll(s.p);
    }
    CreateAudioFile(out, fmt, data);
    EXPECT_EQ(SoxRaw(out, "-e signed -b 16 -L"), SoxRaw(src, "-e signed -b 16 -L"));
    // A fact chunk tells the frames of the whole blocks.
    Bytes b = ReadFile(out);
    std::size_t fact = 12 + 8 + fmt.size() + (fmt.size() & 1);
    ASSERT_EQ(std::memcmp(b.data() + fact, "fact", 4), 0);
    std::uint32_t spb = rtl::GetLE16(fmt.data()) == WAVE_FORMAT_ALAW ? 1 : rtl::GetLE16(&fmt[18]);
    EXPECT_EQ(rtl::GetLE32(&b[fact + 8]), data.size() / rtl::GetLE16(&fmt[12]) * spb);
  }
}

TEST(WaveWrite, AppendAndOverrideExistingFile) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  TempDir dir;
  std::string path = dir / "a.wav";
  ASSERT_EQ(Shell("sox -R -n -r 22050 -c 2 -b 16 " + path + " synth 0.5 sine 300-900"), 0);
  Bytes original = SoxRaw(path, "-e signed -b 16 -L");
  Bytes more = Ramp(4 * 3000, 7);
  Bytes patch = Ramp(4 * 100, 9);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE | OF_SHARE_EXCLUSIVE), S_OK);
    // A second exclusive writer is refused while the first holds the file.
    FileRef g;
    EXPECT_EQ(Open(g, path, OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_FILEOPEN);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    std::int32_t len = AVIStreamLength(s.p);
    ASSERT_EQ(len, static_cast<std::int32_t>(original.size() / 4));
    // The same layout given as an 18-byte block is accepted; another is not.
    Bytes same = PcmFormat(2, 22050, 16, 18), other = PcmFormat(1, 22050, 16, 18);
    EXPECT_EQ(AVIStreamSetFormat(s.p, 0, same.data(), 18), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(s.p, 0, other.data(), 18), AVIERR_UNSUPPORTED);
    WriteSamples(s.p, len, more, 4);
    WriteSamples(s.p, 1000, patch, 4);
    EXPECT_EQ(AVIStreamLength(s.p), len + 3000);
    StreamRef t;
    EXPECT_EQ(AVIFileCreateStream(f.p, &t.p, static_cast<const AVISTREAMINFOW*>(nullptr)), AVIERR_BADPARAM);
  }
  Bytes expect = original;
  expect.insert(expect.end(), more.begin(), more.end());
  std::copy(patch.begin(), patch.end(), expect.begin() + 1000 * 4);
  EXPECT_TRUE(SoxRaw(path, "-e signed -b 16 -L") == expect);
}

TEST(WaveWrite, ChunksAfterDataAreKeptAndGapsZeroFilled) {
  TempDir dir;
  std::string path = dir / "t.wav";
  Bytes fmt = PcmFormat(1, 8000, 16);
  Bytes data = Ramp(2 * 101);
  Bytes body;
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", data);
  Bytes info = List("INFO", Bytes{'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0});
  Chunk(body, "LIST", info);
  WriteFile(path, Riff("WAVE", body));
  Bytes more = Ramp(2 * 50, 3);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    WriteSamples(s.p, 111, more, 2);  // 10 samples past the end
    EXPECT_EQ(AVIStreamLength(s.p), 161);
  }
  Bytes b = ReadFile(path);
  EXPECT_EQ(rtl::GetLE32(&b[4]) + 8, b.size());
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(std::memcmp(b.data() + b.size() - 24, "LIST", 4), 0);
  FileRef f;
  ASSERT_EQ(Open(f, path), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  Bytes expect = data;
  expect.resize(2 * 111, 0);
  expect.insert(expect.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(s.p), expect);
}

// A write past the end that holds no whole sample writes nothing: the stream
// does not grow by a gap of zeros, and the file stays as it was.
TEST(WaveWrite, AWriteOfNoWholeSamplePastTheEndLeavesTheFile) {
  TempDir dir;
  std::string path = dir / "t.wav";
  Bytes body;
  Chunk(body, "fmt ", PcmFormat(1, 8000, 16));
  Chunk(body, "data", Ramp(2 * 101));
  Chunk(body, "LIST", List("INFO", Bytes{'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0}));
  const Bytes before = Riff("WAVE", body);
  struct Case {
    std::int32_t samples, cb;
  } cases[] = {{0, 0}, {1, 1}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples in " << c.cb << " bytes");
    WriteFile(path, before);
    {
      FileRef f;
      ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
      StreamRef s;
      ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
      const std::uint8_t one[2] = {1, 2};
      std::int32_t written = -1, bytes = -1;
      EXPECT_EQ(AVIStreamWrite(s.p, 150, c.samples, one, c.cb, AVIIF_KEYFRAME, &written, &bytes), S_OK);
      EXPECT_EQ(written, 0);
      EXPECT_EQ(bytes, 0);
      EXPECT_EQ(AVIStreamLength(s.p), 101);
    }
    EXPECT_TRUE(ReadFile(path) == before);
  }
}

// Data of more blocks than a stream can state (2^31 - 1): a write to the
// file would cut off what lies past them, so it is refused and the file kept.
TEST(WaveWrite, DataBeyondWhatTheStreamStatesIsNotCutOff) {
  TempDir dir;
  const std::string path = dir / "big.wav";
  const std::uint64_t data = 3ull << 30;  // 8-bit mono: 3 Gi blocks
  Bytes head;
  Chunk(head, "RIFF", Bytes{'W', 'A', 'V', 'E'}, static_cast<std::int64_t>(36 + data));
  Chunk(head, "fmt ", PcmFormat(1, 8000, 8));
  Chunk(head, "data", {}, static_cast<std::int64_t>(data));
  WriteFile(path, head);
  const std::uint64_t size = head.size() + data;
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    GTEST_SKIP() << "no room for a sparse file of 3 GiB";
  const std::uint8_t last = 0x5A;
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &last, 1, static_cast<off_t>(size - 1)), 1);
    ::close(fd);
  }
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(s.p), std::numeric_limits<std::int32_t>::max());
    const std::uint8_t one = 1;
    EXPECT_EQ(AVIStreamWrite(s.p, 0, 1, &one, 1, 0, nullptr, nullptr), AVIERR_UNSUPPORTED);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  std::uint8_t b = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, &b, 1, static_cast<off_t>(size - 1)), 1);
  ::close(fd);
  EXPECT_EQ(b, last);
}

// A block codec's stream cut inside its last block (IMA ADPCM, 256-byte
// blocks, the last one 100 bytes): the stream counts whole blocks, so the
// short one is left out when read, and a write continues the data on the
// block grid after the whole blocks, never behind the short one.
TEST(WaveWrite, AShortLastBlockIsLeftOutAndWritingKeepsTheBlockGrid) {
  Bytes fmt(20, 0);
  rtl::SetLE16(&fmt[0], WAVE_FORMAT_IMA_ADPCM);
  rtl::SetLE16(&fmt[2], 1);
  rtl::SetLE32(&fmt[4], 8000);
  rtl::SetLE32(&fmt[8], 8000 * 256 / 505);
  rtl::SetLE16(&fmt[12], 256);
  rtl::SetLE16(&fmt[14], 4);
  rtl::SetLE16(&fmt[16], 2);
  rtl::SetLE16(&fmt[18], 505);
  // Each block: its first sample, a step index within the table, then codes.
  Bytes data = Ramp(2 * 256 + 100);
  for (std::size_t b = 0; b < data.size(); b += 256) {
    rtl::SetLE16(&data[b], static_cast<std::uint16_t>(1000 * (b / 256 + 1)));
    data[b + 2] = 20;
    data[b + 3] = 0;
  }
  TempDir dir;
  const std::string path = dir / "short.wav";
  WriteFile(path, Wave(fmt, data));
  const Bytes whole(data.begin(), data.begin() + 512);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(InfoOf(s.p).dwLength, 2u);
    EXPECT_TRUE(ReadAll(s.p) == whole);
  }
  Bytes block = Ramp(256, 7);
  rtl::SetLE16(&block[0], 3000);
  block[2] = 30;
  block[3] = 0;
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    ASSERT_EQ(AVIStreamWrite(s.p, 2, 1, block.data(), 256, 0, nullptr, nullptr), S_OK);
  }
  Bytes want = whole;
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_TRUE(ReadAllAudio(path) == want);
  const Bytes b = ReadFile(path);
  ASSERT_GE(b.size(), 8u + want.size());
  EXPECT_EQ(rtl::GetLE32(&b[b.size() - want.size() - 4]), want.size());  // the data chunk's size
}

// A file whose writer stopped before it stated any size (RIFF and data sizes
// 0) holds data up to its end: continued, it ends with the data written, not
// with a second copy of the old data behind it.
TEST(WaveWrite, AnUnsizedFileIsContinuedWithoutACopyOfItsData) {
  TempDir dir;
  const std::string path = dir / "u.wav";
  Bytes data = Ramp(2 * 100);
  Bytes file;
  Chunk(file, "RIFF", Bytes{'W', 'A', 'V', 'E'}, 0);
  Chunk(file, "fmt ", PcmFormat(1, 8000, 16));
  const std::size_t dataStart = file.size() + 8;
  Chunk(file, "data", data, 0);
  WriteFile(path, file);
  const Bytes more = Ramp(2 * 50, 4);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    ASSERT_EQ(AVIStreamLength(s.p), 100);
    WriteSamples(s.p, 100, more, 2);
  }
  data.insert(data.end(), more.begin(), more.end());
  const Bytes b = ReadFile(path);
  EXPECT_EQ(b.size(), dataStart + data.size());
  ASSERT_GE(b.size(), dataStart);
  EXPECT_EQ(rtl::GetLE32(&b[4]) + 8, b.size());
  EXPECT_EQ(rtl::GetLE32(&b[dataStart - 4]), data.size());
  EXPECT_EQ(ReadAllAudio(path), data);
}

// A fact chunk behind the data moves with the chunks after it: its count is
// written where it went, not at its old place, which the longer data covers.
TEST(WaveWrite, AFactChunkAfterTheDataMovesWithItsCount) {
  TempDir dir;
  std::string path = dir / "f.wav";
  const Bytes fmt = PcmFormat(1, 8000, 16);
  Bytes data = Ramp(2 * 100);
  Bytes fact(4);
  rtl::SetLE32(fact.data(), 100);
  Bytes body;
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", data);
  Chunk(body, "fact", fact);
  WriteFile(path, Riff("WAVE", body));
  const Bytes more = Ramp(2 * 50, 9);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    WriteSamples(s.p, 100, more, 2);
  }
  data.insert(data.end(), more.begin(), more.end());
  const Bytes b = ReadFile(path);
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(std::memcmp(b.data() + b.size() - 12, "fact", 4), 0);
  EXPECT_EQ(rtl::GetLE32(&b[b.size() - 4]), 150u);
  EXPECT_EQ(ReadAllAudio(path), data);
}

TEST(AviWrite, FfmpegReadsWhatWeWriteAndWeAppend) {
  if (!HaveTool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string path = dir / "o.avi";
  Bytes fmt = PcmFormat(2, 22050, 16, 18);
  Bytes data = Ramp(4 * 9000);
  CreateAudioFile(path, fmt, data);
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + path + " -f s16le " + dir / "o.raw"), 0);
  EXPECT_TRUE(ReadFile(dir / "o.raw") == data);
  // Continue the file: the index is rebuilt at the new end.
  Bytes more = Ramp(4 * 2500, 5);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(AVIStreamWrite(s.p, 5, 1, more.data(), 4, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_UNSUPPORTED);
    WriteSamples(s.p, 9000, more, 4);
  }
  data.insert(data.end(), more.begin(), more.end());
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + path + " -f s16le " + dir / "o2.raw"), 0);
  EXPECT_TRUE(ReadFile(dir / "o2.raw") == data);
  FileRef f;
  ASSERT_EQ(Open(f, path), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  EXPECT_EQ(AVIStreamLength(s.p), 11500);
  EXPECT_TRUE(ReadAll(s.p) == data);
}

// A continued file that reaches a size limit just before its new index ends
// with its last chunk, states the chunks, and no longer promises an index;
// its samples still read back, found by walking the movi list.
TEST(AviWrite, AContinuedFileWithoutRoomForItsIndexSaysSo) {
  TempDir dir;
  const Bytes fmt = PcmFormat(2, 8000, 16);
  const Bytes data = Ramp(4 * 3000), more = Ramp(4 * 2000, 3);
  const std::string first = dir / "first.avi", whole = dir / "whole.avi", cut = dir / "cut.avi";
  CreateAudioFile(first, fmt, data);
  WriteFile(whole, ReadFile(first));
  WriteFile(cut, ReadFile(first));
  auto carryOn = [&](const std::string& path) {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    WriteSamples(s.p, 3000, more, 4);
  };
  carryOn(whole);
  const Bytes w = ReadFile(whole);
  const std::string all(w.begin(), w.end());
  const std::size_t index = all.rfind("idx1");
  ASSERT_NE(index, std::string::npos);
  {
    testkit::LimitFileSize limit(index + 4);
    carryOn(cut);
  }
  Bytes expected(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(index));
  rtl::SetLE32(&expected[4], static_cast<std::uint32_t>(index - 8));
  const std::size_t flags = all.find("avih") + 8 + 12;
  ASSERT_NE(rtl::GetLE32(&expected[flags]) & AVIF_HASINDEX, 0u);
  rtl::SetLE32(&expected[flags], rtl::GetLE32(&expected[flags]) & ~AVIF_HASINDEX);
  EXPECT_TRUE(ReadFile(cut) == expected);
  FileRef f;
  ASSERT_EQ(Open(f, cut), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  Bytes both = data;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_TRUE(ReadAll(s.p) == both);
}

// Continuing a file rewrites its index: the old chunks keep their flags, so
// the frames between key frames do not become key frames.
TEST(AviWrite, AContinuedVideoKeepsItsKeyFrames) {
  if (!HaveTool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const std::string path = dir / "v.avi";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10:d=2 -c:v mpeg4 -g 10 " + path), 0);
  // The key frame marks of the video chunks in the file's idx1, in order.
  auto keyFrames = [&] {
    const Bytes b = ReadFile(path);
    const char id[] = "idx1";
    auto at = std::search(b.begin(), b.end(), id, id + 4);
    std::string marks;
    if (at == b.end() || b.end() - at < 8)
      return marks;
    const std::size_t pos = static_cast<std::size_t>(at - b.begin()) + 8;
    const std::size_t n = std::min<std::size_t>(rtl::GetLE32(&b[pos - 4]), b.size() - pos) / 16;
    for (std::size_t k = 0; k < n; ++k)
      if (std::memcmp(&b[pos + 16 * k], "00dc", 4) == 0)
        marks += (rtl::GetLE32(&b[pos + 16 * k + 4]) & AVIIF_KEYFRAME) ? 'K' : '.';
    return marks;
  };
  ASSERT_EQ(keyFrames(), "K.........K.........");
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIStreamLength(s.p), 20);
    std::int32_t need = 0;
    ASSERT_EQ(AVIStreamRead(s.p, 0, 1, nullptr, 0, &need, nullptr), S_OK);
    Bytes first(static_cast<std::size_t>(need));
    ASSERT_EQ(AVIStreamRead(s.p, 0, 1, first.data(), need, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamWrite(s.p, 20, 1, first.data(), need, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
  }
  EXPECT_EQ(keyFrames(), "K.........K.........K");
}

// Continuing a video brings every count of frames up to date: the main
// header's total, the stream header's length and the index, as ffprobe reads
// them.
TEST(AviWrite, AContinuedVideoStatesItsNewFrameCount) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const std::string path = dir / "v.avi";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x16:rate=10:d=1 -c:v rawvideo -pix_fmt bgr24 " +
                  path),
            0);
  const Bytes frame = Ramp(32 * 16 * 3, 7);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIStreamLength(s.p), 10);
    for (std::int32_t i = 10; i < 15; ++i)
      ASSERT_EQ(AVIStreamWrite(s.p, i, 1, frame.data(), static_cast<std::int32_t>(frame.size()), AVIIF_KEYFRAME,
                               nullptr, nullptr),
                S_OK);
  }
  const Bytes b = ReadFile(path);
  const std::string all(b.begin(), b.end());
  const std::size_t avih = all.find("avih"), strh = all.find("strh");
  ASSERT_NE(avih, std::string::npos);
  ASSERT_NE(strh, std::string::npos);
  EXPECT_EQ(rtl::GetLE32(&b[avih + 8 + 16]), 15u);  // total frames
  EXPECT_EQ(rtl::GetLE32(&b[strh + 8 + 32]), 15u);  // length
  const std::string out = dir / "probe.txt";
  ASSERT_EQ(Shell("(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_frames,nb_read_packets "
                  "-of csv=p=0 " + path + " > " + out + ")"),
            0);
  const Bytes probe = ReadFile(out);
  EXPECT_EQ(std::string(probe.begin(), probe.end()), "15,15\n");
}

// A continued file's main header states a buffer for its largest chunk, old
// or new, and the streams' bytes per second, as a new file's header does;
// also where the file's header stated neither.
TEST(AviWrite, AContinuedFilesMainHeaderCoversEveryChunk) {
  struct Case {
    const char* what;
    bool blankMainHeader;
    std::size_t firstPiece, morePiece;  // samples a chunk
  };
  for (const Case& c : {Case{"larger chunks appended", false, 100, 700},
                        Case{"a main header stating neither", true, 700, 100}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "a.avi";
    const Bytes fmt = PcmFormat(1, 8000, 16, 18);
    {
      FileRef f;
      ASSERT_EQ(Open(f, path, OF_CREATE | OF_WRITE), S_OK);
      StreamRef s;
      AVISTREAMINFOW info = AudioInfo(fmt);
      ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
      ASSERT_EQ(AVIStreamSetFormat(s.p, 0, fmt.data(), static_cast<std::int32_t>(fmt.size())), S_OK);
      WriteSamples(s.p, 0, Ramp(2 * 1400, 3), 2, c.firstPiece);
    }
    auto avih = [&](const Bytes& b) {
      const std::string all(b.begin(), b.end());
      return all.find("avih") + 8;
    };
    if (c.blankMainHeader) {
      Bytes b = ReadFile(path);
      rtl::SetLE32(&b[avih(b) + 4], 0);   // bytes per second
      rtl::SetLE32(&b[avih(b) + 28], 0);  // suggested buffer
      WriteFile(path, b);
    }
    {
      FileRef f;
      ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
      StreamRef s;
      ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
      WriteSamples(s.p, AVIStreamLength(s.p), Ramp(2 * 1400, 5), 2, c.morePiece);
    }
    const Bytes b = ReadFile(path);
    EXPECT_EQ(rtl::GetLE32(&b[avih(b) + 4]), 16000u);
    EXPECT_EQ(rtl::GetLE32(&b[avih(b) + 28]), 1400u);
  }
}

TEST(AviWrite, AppendToFfmpegFile) {
  if (!HaveTool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string path = dir / "f.avi";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i 'sine=f=440:sample_rate=8000:d=0.5' -c:a pcm_s16le " + path), 0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + path + " -f s16le " + dir / "a.raw"), 0);
  Bytes data = ReadFile(dir / "a.raw");
  Bytes more = Ramp(2 * 1234, 11);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
    WriteSamples(s.p, AVIStreamLength(s.p), more, 2);
  }
  data.insert(data.end(), more.begin(), more.end());
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -i " + path + " -f s16le " + dir / "b.raw"), 0);
  EXPECT_TRUE(ReadFile(dir / "b.raw") == data);
  // The extended index, which knows only the old chunks, is gone.
  Bytes b = ReadFile(path);
  EXPECT_EQ(std::search(b.begin(), b.end(), "indx", "indx" + 4), b.end());
  EXPECT_TRUE(ReadAllAudio(path) == data);
}

TEST(AviWrite, TextStreamBesideAudio) {
  TempDir dir;
  std::string path = dir / "cap.avi";
  Bytes fmt = PcmFormat(1, 1000, 16, 18);
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_CREATE | OF_WRITE), S_OK);
    StreamRef a, t;
    AVISTREAMINFOW ai = AudioInfo(fmt);
    ASSERT_EQ(AVIFileCreateStream(f.p, &a.p, &ai), S_OK);
    AVISTREAMINFOA ti{};
    ti.fccType = streamtypeTEXT;
    ti.dwScale = 1;
    ti.dwRate = 2;  // one caption every half second
    std::strcpy(ti.szName, "Captions");
    ASSERT_EQ(AVIFileCreateStream(f.p, &t.p, &ti), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(a.p, 0, fmt.data(), 18), S_OK);
    const char* caps[] = {"one", "two!", "", "four"};
    for (int i = 0; i < 4; ++i) {
      WriteSamples(a.p, i * 500, Ramp(1000, static_cast<std::uint8_t>(i)), 2);
      std::int32_t n = 0;
      ASSERT_EQ(AVIStreamWrite(t.p, i, 1, caps[i], static_cast<std::int32_t>(std::strlen(caps[i])), AVIIF_KEYFRAME,
                               &n, nullptr),
                S_OK);
      EXPECT_EQ(n, 1);
    }
    // Headers are fixed once data is written.
    StreamRef late;
    EXPECT_EQ(AVIFileCreateStream(f.p, &late.p, &ai), AVIERR_UNSUPPORTED);
  }
  FileRef f;
  ASSERT_EQ(Open(f, path), S_OK);
  StreamRef a, t;
  ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), S_OK);
  ASSERT_EQ(AVIFileGetStream(f.p, &t.p, streamtypeTEXT, 0), S_OK);
  AVISTREAMINFOA ti{};
  ASSERT_EQ(AVIStreamInfo(t.p, &ti, sizeof ti), S_OK);
  EXPECT_STREQ(ti.szName, "Captions");
  EXPECT_EQ(ti.dwLength, 4u);
  EXPECT_EQ(ti.dwSampleSize, 0u);
  EXPECT_EQ(AVIStreamLength(a.p), 2000);
  // Audio sample 1700 is at 1.7 s, which is caption 3.
  std::int32_t ms = AVIStreamSampleToTime(a.p, 1700);
  EXPECT_EQ(ms, 1700);
  EXPECT_EQ(AVIStreamTimeToSample(t.p, ms), 3);
  EXPECT_EQ(AVIStreamTimeToSample(t.p, 99999), 4);  // clamped to the end
  // Size query of captions 0..3, then whole captions while they fit.
  std::int32_t bytes = 0, n = 0;
  ASSERT_EQ(AVIStreamRead(t.p, 0, 4, nullptr, 0, &bytes, &n), S_OK);
  EXPECT_EQ(bytes, 11);
  EXPECT_EQ(n, 4);
  char buf[16] = {};
  ASSERT_EQ(AVIStreamRead(t.p, 0, 4, buf, 8, &bytes, &n), S_OK);
  EXPECT_EQ(n, 3);  // "one", "two!" and the empty one fit
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(bytes)), "onetwo!");
  EXPECT_EQ(AVIStreamRead(t.p, 3, 1, buf, 3, &bytes, &n), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(AVIStreamRead(t.p, 2, 1, buf, 3, &bytes, &n), S_OK);  // an empty caption
  EXPECT_EQ(n, 1);
  EXPECT_EQ(bytes, 0);
}

TEST(AviWrite, CreateRules) {
  TempDir dir;
  FileRef f;
  EXPECT_EQ(Open(f, dir / "x.mp3", OF_CREATE | OF_WRITE), AVIERR_UNSUPPORTED);
  EXPECT_EQ(f.p, nullptr);
  EXPECT_EQ(Open(f, dir / "missing.wav"), AVIERR_FILEOPEN);
  EXPECT_EQ(Open(f, dir / "missing.wav", OF_WRITE), AVIERR_FILEOPEN);
  EXPECT_EQ(Open(f, dir.path()), AVIERR_FILEOPEN);  // a folder
  // Windows separators are taken as "/".
  ASSERT_EQ(Open(f, dir.path() + "\\sub.wav", OF_CREATE | OF_WRITE), S_OK);
  StreamRef s, t;
  Bytes fmt = PcmFormat(1, 8000, 16, 18);
  AVISTREAMINFOW ai = AudioInfo(fmt);
  ai.dwRate = 12345;  // a wrong byte rate is replaced by the exact timing
  ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &ai), S_OK);
  EXPECT_EQ(AVIFileCreateStream(f.p, &t.p, &ai), AVIERR_UNSUPPORTED);  // one stream per wave file
  std::int32_t w = 0;
  EXPECT_EQ(AVIStreamWrite(s.p, 0, 1, fmt.data(), 2, 0, &w, nullptr), AVIERR_BADFORMAT);  // no format yet
  Bytes bad = fmt;
  rtl::SetLE16(&bad[2], 40);
  EXPECT_EQ(AVIStreamSetFormat(s.p, 0, bad.data(), 18), AVIERR_BADFORMAT);
  ASSERT_EQ(AVIStreamSetFormat(s.p, 0, fmt.data(), 18), S_OK);
  AVISTREAMINFOW info = InfoOf(s.p);
  EXPECT_EQ(static_cast<std::uint64_t>(info.dwScale) * 8000, info.dwRate);
  EXPECT_EQ(AVIStreamWrite(s.p, -1, 1, fmt.data(), 2, 0, &w, nullptr), AVIERR_BADPARAM);
  // Past what the 32-bit RIFF sizes can hold: refused, nothing written.
  EXPECT_EQ(AVIStreamWrite(s.p, 0x7FFFFFFE, 1, fmt.data(), 2, 0, &w, nullptr), AVIERR_FILEWRITE);
  EXPECT_EQ(AVIStreamLength(s.p), 0);
  EXPECT_LT(ReadFile(dir / "sub.wav").size(), 100u);
  s.reset();
  f.reset();
  EXPECT_EQ(Open(f, dir / "sub.wav"), S_OK);
  StreamRef r;
  ASSERT_EQ(AVIFileGetStream(f.p, &r.p, 0, 0), S_OK);
  EXPECT_EQ(AVIStreamLength(r.p), 0);
  // A read-only file refuses writes.
  EXPECT_EQ(AVIStreamWrite(r.p, 0, 1, fmt.data(), 2, 0, &w, nullptr), AVIERR_READONLY);
  r.reset();
  f.reset();
  // An existing empty file keeps its format: the same one is accepted, another refused.
  ASSERT_EQ(Open(f, dir / "sub.wav", OF_WRITE), S_OK);
  ASSERT_EQ(AVIFileGetStream(f.p, &r.p, 0, 0), S_OK);
  Bytes stereo = PcmFormat(2, 8000, 16, 18);
  EXPECT_EQ(AVIStreamSetFormat(r.p, 0, stereo.data(), 18), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIStreamSetFormat(r.p, 0, fmt.data(), 18), S_OK);
  EXPECT_EQ(rtl::GetLE16(&FormatOf(r.p)[2]), 1);
  ASSERT_EQ(AVIStreamWrite(r.p, 0, 2, "abcd", 4, AVIIF_KEYFRAME, &w, nullptr), S_OK);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(AVIStreamLength(r.p), 2);
  // A buffer holding fewer blocks than asked for gives the whole blocks it
  // holds; a write inside the data keeps the length.
  std::int32_t bytes = 0;
  ASSERT_EQ(AVIStreamWrite(r.p, 2, 5, "efghijk", 7, AVIIF_KEYFRAME, &w, &bytes), S_OK);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(AVIStreamLength(r.p), 5);
  ASSERT_EQ(AVIStreamWrite(r.p, 1, 1, "xy", 2, AVIIF_KEYFRAME, &w, nullptr), S_OK);
  EXPECT_EQ(AVIStreamLength(r.p), 5);
  r.reset();
  f.reset();
  const Bytes b = ReadFile(dir / "sub.wav");
  ASSERT_GE(b.size(), 10u);
  EXPECT_EQ(0, std::memcmp(b.data() + b.size() - 10, "abxyefghij", 10));
}

}  // namespace

namespace {

// What a logger writes (create, stream from the incoming format, format,
// keyframe writes, release stream then file) a player reads back with its own
// calls (8-bit-name information record, format size query).
TEST(WaveWrite, WhatALoggerWritesAPlayerReadsBack) {
  TempDir dir;
  std::string path = dir / "log.wav";
  Bytes fmt = Extensible(2, 44100, 24, 24, 3, WAVE_FORMAT_PCM);
  rtl::SetLE32(&fmt[8], 1000);  // a byte rate that does not fit the layout
  AVIFileInit();
  PAVIFILE file = nullptr;
  std::u16string name = U16(path);
  ASSERT_EQ(AVIFileOpenW(&file, name.c_str(), OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE, nullptr), S_OK);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeAUDIO;
  info.dwScale = rtl::GetLE16(&fmt[12]);
  info.dwRate = rtl::GetLE32(&fmt[8]);
  info.dwSampleSize = 24 / 8 * 2;
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileCreateStream(file, &stream, &info), S_OK);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, fmt.data(), 40), S_OK);
  std::int32_t pos = 0;
  Bytes all;
  for (int i = 0; i < 5; ++i) {
    Bytes buf = Ramp(6 * 1024, static_cast<std::uint8_t>(i + 20));
    std::int32_t n = 0;
    ASSERT_EQ(AVIStreamWrite(stream, pos, 1024, buf.data(), static_cast<std::int32_t>(buf.size()), AVIIF_KEYFRAME, &n,
                             nullptr),
              S_OK);
    pos += n;
    all.insert(all.end(), buf.begin(), buf.end());
  }
  EXPECT_EQ(AVIStreamLength(stream), 5 * 1024);
  AVIStreamRelease(stream);
  AVIFileRelease(file);

  ASSERT_EQ(AVIFileOpenW(&file, name.c_str(), 0, nullptr), S_OK);
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), S_OK);
  AVISTREAMINFOA ri{};
  ASSERT_EQ(AVIStreamInfo(stream, &ri, sizeof ri), S_OK);
  std::int32_t cb = 0;
  ASSERT_EQ(AVIStreamReadFormat(stream, 0, nullptr, &cb), S_OK);
  EXPECT_EQ(cb, 40);
  // Length and frame delay as a player computes them come out exact.
  EXPECT_EQ(ri.dwLength, 5u * 1024);
  EXPECT_EQ(static_cast<std::uint64_t>(ri.dwScale) * 1024 * 1000 / ri.dwRate, 23u);
  EXPECT_EQ(static_cast<std::uint64_t>(ri.dwScale) * 44100, ri.dwRate);
  Bytes back(all.size());
  std::int32_t bytes = 0, n = 0;
  ASSERT_EQ(AVIStreamRead(stream, 0, 5 * 1024, back.data(), static_cast<std::int32_t>(back.size()), &bytes, &n), S_OK);
  EXPECT_EQ(n, 5 * 1024);
  EXPECT_TRUE(back == all);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  AVIFileExit();
  if (HaveTool("sox")) {
    EXPECT_TRUE(SoxRaw(path, "-e signed -b 24 -L") == all);
  }
}

}  // namespace

namespace {

// A sink that keeps the positioned bytes in memory, and can refuse.
class MemorySink final : public avifile::ByteSink {
public:
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    if (failAfter >= 0 && writes++ >= failAfter)
      return false;
    if (offset + n > fullAt)
      return false;
    if (bytes.size() < offset + n)
      bytes.resize(offset + n);
    std::memcpy(bytes.data() + offset, data, n);
    return true;
  }
  bool Truncate(std::uint64_t size) override {
    if (size > fullAt && growthRefused)
      return false;
    bytes.resize(size);
    return true;
  }
  Bytes bytes;
  int failAfter = -1;
  int writes = 0;
  std::uint64_t fullAt = UINT64_MAX;  // writes that reach past it fail, as on a full disk
  bool growthRefused = false;         // and so does growing the file past it, as under a size limit
};

// Creates a file of the given kind on sink with one audio stream of format fmt.
void CreateOnSink(FileRef& f, StreamRef& s, avifile::Container kind, std::shared_ptr<avifile::ByteSink> sink,
                  const Bytes& fmt, bool callerLocks = false) {
  ASSERT_EQ(avifile::AVIFileCreateOnSink(&f.p, kind, std::move(sink), callerLocks), S_OK);
  AVISTREAMINFOW info = AudioInfo(fmt);
  ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
  ASSERT_EQ(AVIStreamSetFormat(s.p, 0, fmt.data(), static_cast<std::int32_t>(fmt.size())), S_OK);
}

// The same writer, over a file or a sink, with its own lock or its
// caller's, puts out the same bytes.
TEST(SinkWrite, SinkGetsTheFileBytes) {
  TempDir dir;
  const Bytes fmt = PcmFormat(2, 8000, 16);
  const Bytes data = Ramp(4000 * 4);
  for (auto kind : {avifile::Container::Wave, avifile::Container::Avi}) {
    const bool wave = kind == avifile::Container::Wave;
    const std::string path = dir / (wave ? "f.wav" : "f.avi");
    CreateAudioFile(path, fmt, data);
    for (const bool callerLocks : {false, true}) {
      auto sink = std::make_shared<MemorySink>();
      {
        FileRef f;
        StreamRef s;
        ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, kind, sink, fmt, callerLocks));
        WriteSamples(s.p, 0, data, 4);
      }
      EXPECT_TRUE(sink->bytes == ReadFile(path)) << (wave ? "wave" : "avi") << (callerLocks ? ", caller's lock" : "");
    }
  }
  FileRef none;
  EXPECT_EQ(avifile::AVIFileCreateOnSink(&none.p, avifile::Container::Wave, nullptr), AVIERR_BADPARAM);
}

TEST(SinkWrite, RefusedWriteFails) {
  const Bytes fmt = PcmFormat(1, 8000, 16);
  auto sink = std::make_shared<MemorySink>();
  FileRef f;
  StreamRef s;
  ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, avifile::Container::Wave, sink, fmt));
  sink->failAfter = sink->writes;
  const Bytes data = Ramp(200);
  EXPECT_EQ(AVIStreamWrite(s.p, 0, 100, data.data(), 200, 0, nullptr, nullptr), AVIERR_FILEWRITE);
}

// A disk that fills up, or a size limit reached, just before the AVI index:
// the file then ends with its last chunk, its RIFF and movi sizes and its
// headers state the chunks, and the main header no longer promises an index,
// so it is the finished file without its index.
TEST(SinkWrite, AnAviIndexThatDoesNotFitLeavesTheChunksStated) {
  const Bytes fmt = PcmFormat(2, 8000, 16);
  const Bytes data = Ramp(4000 * 4);
  auto write = [&](MemorySink& sink, HRESULT& ended) {
    FileRef f;
    StreamRef s;
    ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, avifile::Container::Avi,
                                         std::shared_ptr<MemorySink>(&sink, [](MemorySink*) {}), fmt));
    WriteSamples(s.p, 0, data, 4);
    ended = AVIFileEndWrite(f.p);
  };
  MemorySink whole;
  HRESULT ended = E_FAIL;
  write(whole, ended);
  ASSERT_EQ(ended, S_OK);
  const std::string all(whole.bytes.begin(), whole.bytes.end());
  const std::size_t index = all.rfind("idx1");
  ASSERT_NE(index, std::string::npos);
  ASSERT_EQ(index + 8 + rtl::GetLE32(&whole.bytes[index + 4]), whole.bytes.size());

  Bytes expected(whole.bytes.begin(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(index));
  rtl::SetLE32(&expected[4], static_cast<std::uint32_t>(index - 8));
  const std::size_t flags = all.find("avih") + 8 + 12;
  ASSERT_EQ(rtl::GetLE32(&expected[flags]), AVIF_HASINDEX);
  rtl::SetLE32(&expected[flags], 0);
  for (bool growthRefused : {false, true}) {
    SCOPED_TRACE(growthRefused ? "size limit" : "full disk");
    MemorySink full;
    full.fullAt = index + 4;  // not even the index's chunk id fits
    full.growthRefused = growthRefused;
    write(full, ended);
    EXPECT_EQ(ended, AVIERR_FILEWRITE);
    EXPECT_TRUE(full.bytes == expected);
  }
}

// A file finished by AVIFileEndWrite is not written again by its release,
// unless something was written after it; either way it ends as one written
// in a single go.
TEST(SinkWrite, TheReleaseFinishesOnlyWhatChangedSinceEndWrite) {
  const Bytes fmt = PcmFormat(2, 8000, 16);
  const Bytes data = Ramp(4000 * 4);
  for (auto kind : {avifile::Container::Wave, avifile::Container::Avi}) {
    SCOPED_TRACE(kind == avifile::Container::Wave ? "wave" : "avi");
    auto once = std::make_shared<MemorySink>();
    {
      FileRef f;
      StreamRef s;
      ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, kind, once, fmt));
      WriteSamples(s.p, 0, data, 4);
    }
    for (bool moreAfter : {false, true}) {
      auto sink = std::make_shared<MemorySink>();
      sink->failAfter = 1 << 30;  // counts the writes
      {
        FileRef f;
        StreamRef s;
        ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, kind, sink, fmt));
        // Split where the single go starts a chunk too (pieces of 700 frames).
        const std::ptrdiff_t split = moreAfter ? 2800 * 4 : std::ptrdiff_t(data.size());
        const Bytes first(data.begin(), data.begin() + split);
        WriteSamples(s.p, 0, first, 4);
        ASSERT_EQ(AVIFileEndWrite(f.p), S_OK);
        if (moreAfter)
          WriteSamples(s.p, 2800, Bytes(data.begin() + split, data.end()), 4);
        const int before = sink->writes;
        s.reset();
        f.reset();
        if (!moreAfter)
          EXPECT_EQ(sink->writes, before);
        else
          EXPECT_GT(sink->writes, before);
      }
      EXPECT_TRUE(sink->bytes == once->bytes) << "more after: " << moreAfter;
    }
  }
}

}  // namespace

namespace {

// A sink that held bytes back and lost some tells the writer where they
// stopped getting there: the file then finishes exactly as one written with
// only the blocks (wave) or chunks (AVI) that lie below that point, and the
// next write goes on from there as if nothing had been lost.
TEST(SinkWrite, DroppingWhatDidNotGetThereFinishesTheFileWithWhatDid) {
  const Bytes fmt = PcmFormat(2, 8000, 16);
  const Bytes data = Ramp(4000 * 4);
  constexpr std::uint64_t Chunk = 8 + 700 * 4;  // an AVI chunk of one 700-frame write
  // A finished file of the first `frames` frames, written 700 at a time.
  auto made = [&](avifile::Container kind, std::size_t frames) {
    auto sink = std::make_shared<MemorySink>();
    FileRef f;
    StreamRef s;
    CreateOnSink(f, s, kind, sink, fmt);
    WriteSamples(s.p, 0, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frames * 4)), 4);
    EXPECT_EQ(AVIFileEndWrite(f.p), S_OK);
    return sink->bytes;
  };
  const Bytes fullAvi = made(avifile::Container::Avi, 4000);
  const std::string image(fullAvi.begin(), fullAvi.end());
  ASSERT_NE(image.find("movi"), std::string::npos);
  const std::uint64_t firstChunk = image.find("movi") + 4, waveData = 44;

  struct Case {
    const char* name;
    avifile::Container kind;
    std::uint64_t reached;
    std::size_t kept;  // frames the file keeps
  };
  const Case cases[] = {
      {"wave, inside a block", avifile::Container::Wave, waveData + 5001, 1250},
      {"wave, inside the header", avifile::Container::Wave, 20, 0},
      {"wave, everything", avifile::Container::Wave, UINT64_MAX, 4000},
      {"avi, inside the third chunk", avifile::Container::Avi, firstChunk + 2 * Chunk + 100, 1400},
      {"avi, at the end of the third chunk", avifile::Container::Avi, firstChunk + 3 * Chunk, 2100},
      {"avi, inside the headers", avifile::Container::Avi, 10, 0},
      {"avi, everything", avifile::Container::Avi, UINT64_MAX, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = made(c.kind, c.kept);
    for (bool goOn : {false, true}) {
      SCOPED_TRACE(goOn ? "written on" : "finished");
      auto sink = std::make_shared<MemorySink>();
      FileRef f;
      StreamRef s;
      ASSERT_NO_FATAL_FAILURE(CreateOnSink(f, s, c.kind, sink, fmt));
      WriteSamples(s.p, 0, data, 4);
      ASSERT_EQ(avifile::AVIFileDropUnwritten(f.p, c.reached), S_OK);
      EXPECT_EQ(AVIStreamLength(s.p), static_cast<std::int32_t>(c.kept));
      if (goOn) {
        WriteSamples(s.p, static_cast<std::int32_t>(c.kept),
                     Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.kept * 4), data.end()), 4);
        ASSERT_EQ(AVIFileEndWrite(f.p), S_OK);
        EXPECT_TRUE(sink->bytes == made(c.kind, 4000));
      } else {
        ASSERT_EQ(AVIFileEndWrite(f.p), S_OK);
        EXPECT_TRUE(sink->bytes == expected);
      }
    }
  }
  FileRef none;
  EXPECT_EQ(avifile::AVIFileDropUnwritten(none.p, 0), AVIERR_BADPARAM);
}

}  // namespace
