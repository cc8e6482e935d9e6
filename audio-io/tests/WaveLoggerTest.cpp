// The wave file logger on the delivering thread (no worker, no threads):
// what it writes is read back by sox and ffmpeg; the three file modes, the
// compressed formats, AVI output, a file-name change, a format change and
// the errors that must leave files on disk as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/LoggerTestKit.h"
#include "rtl/Messages.h"

namespace {

using loggertest::Bytes;
using loggertest::Capture;
using loggertest::Join;
using loggertest::Pcm16;
using loggertest::Ramp16;
using loggertest::Slice;
using loggertest::TSource;
using playertest::ReadFile;
using playertest::SoxRaw;
using playertest::TCollector;
using playertest::TTempDir;

class WaveLogger : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    logger = Create<TFVWaveLogger>(form);
    logger->OnError = TTRErrorEvent([this](TObject*, const String& text, Integer, bool& handled) {
      errors.push_back(text);
      handled = true;
    });
    source = Create<TSource>(form);
    ASSERT_TRUE(logger->InputPin()->Connect(source->Pin));
  }
  // A sox file: `opts` before the name.
  std::string Make(const std::string& name, const std::string& opts, double seconds, const std::string& synth) {
    const std::string file = dir / name;
    playertest::Run("sox -n " + opts + " '" + file + "' synth " + std::to_string(seconds) + " " + synth);
    return file;
  }
  // Logs AData (in AFormat) into AFile in buffers of AFrames.
  void Log(const std::string& AFile, const TFVWaveFormatExtensible& AFormat, const Bytes& AData,
           std::size_t AFrames = 1000) {
    logger->SetFileName(AFile);
    source->Start(AFormat);
    source->SendAll(AFormat, AData, AFrames);
    source->Stop();
  }
  TTempDir dir;
  TFVWaveLogger* logger = nullptr;
  TSource* source = nullptr;
  std::vector<String> errors;
};

// ------------------------------------------------------------ player -> logger
struct FixtureCase {
  const char* name;
  const char* opts;  // sox options of the source file
};

const FixtureCase kFixtures[] = {
    {"pcm8 mono", "-r 8000 -c 1 -e unsigned -b 8"},
    {"pcm16 stereo", "-r 44100 -c 2 -e signed -b 16"},
    {"pcm24 stereo", "-r 44100 -c 2 -e signed -b 24"},
    {"pcm32 mono", "-r 8000 -c 1 -e signed -b 32"},
    {"pcm16 6-channel extensible", "-r 48000 -c 6 -e signed -b 16"},
    {"float", "-r 8000 -c 2 -e floating-point -b 32"},
    {"a-law", "-r 8000 -c 1 -e a-law"},
    {"mu-law", "-r 8000 -c 2 -e mu-law"},
    {"ima adpcm", "-r 11025 -c 2 -e ima-adpcm"},
    {"ms adpcm", "-r 8000 -c 1 -e ms-adpcm"},
    {"gsm", "-r 8000 -c 1 -e gsm-full-rate"},
};

// Every fixture played into the logger reads back with sox as the samples
// the player delivered (PCM: as sox reads the source itself).
TEST_F(WaveLogger, EveryFixtureThroughPlayerAndLoggerReadsBackWithSox) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    const std::string in = Make("in.wav", c.opts, 0.3, "sine 300-3000 sine 500");
    const std::string out = dir / "out.wav";
    auto* player = Create<TFVWavePlayer>(form);
    player->SetClockSource(csExternal);
    player->SetBufferSize(1000);
    auto* sink = Create<TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    ASSERT_TRUE(logger->InputPin()->Connect(player->OutputPin()));
    logger->SetFileName(out);
    player->SetFileName(in);
    player->Start();
    for (int n = 0; player->Opened() && n < 10000; ++n)
      player->Pump();
    player->Stop();
    EXPECT_FALSE(logger->Started());
    const Bytes played = sink->Joined();
    ASSERT_FALSE(played.empty());
    const Bytes written = SoxRaw(out);
    EXPECT_EQ(written.size(), played.size());
    EXPECT_TRUE(written == played);
    if (std::string(c.opts).find("-e signed") != std::string::npos ||
        std::string(c.opts).find("unsigned") != std::string::npos) {
      EXPECT_TRUE(written == SoxRaw(in));
    }
    Int64 frames = 0;
    for (Cardinal n : sink->Sizes())
      frames += n;
    EXPECT_EQ(logger->SamplesCount(), frames);
    logger->InputPin()->Disconnect();
    player->Free();
    sink->Free();
    std::filesystem::remove(out);
  }
  EXPECT_TRUE(errors.empty());
}

// ------------------------------------------------------------ file modes
TEST_F(WaveLogger, AppendOntoSoxFileEqualsSoxConcatenation) {
  const std::string a = Make("a.wav", "-r 44100 -c 2 -b 16", 0.2, "sine 440");
  const std::string b = Make("b.wav", "-r 44100 -c 2 -b 16", 0.15, "sine 200-2000");
  const std::string out = dir / "out.wav";
  std::filesystem::copy_file(a, out);
  playertest::Run("sox '" + a + "' '" + b + "' '" + (dir / "ab.wav") + "'");
  logger->SetFileMode(fmAppend);
  Log(out, Pcm16(44100, 2), SoxRaw(b), 777);
  EXPECT_TRUE(SoxRaw(out) == SoxRaw(dir / "ab.wav"));
  EXPECT_EQ(logger->SamplesCount(), 44100 * 35 / 100);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WaveLogger, OverrideWritesFromTheCurrentSample) {
  const std::string a = Make("a.wav", "-r 8000 -c 1 -b 16", 0.5, "sine 440");
  const std::string out = dir / "out.wav";
  std::filesystem::copy_file(a, out);
  const Bytes old = SoxRaw(a);
  const Bytes ramp = Ramp16(1500, 1);
  logger->SetFileMode(fmOverride);
  logger->SetCurrentSample(1000);
  Log(out, Pcm16(8000, 1), ramp, 256);
  EXPECT_TRUE(SoxRaw(out) == Join(Join(Slice(old, 0, 2000), ramp), Slice(old, 5000, old.size() - 5000)));
  EXPECT_EQ(logger->SamplesCount(), 4000);
  EXPECT_EQ(logger->CurrentSample(), 2500);
  EXPECT_TRUE(errors.empty());
}

// A missing file is created in every mode; an existing one is replaced by
// fmTruncate only.
TEST_F(WaveLogger, ModesOnMissingAndExistingFiles) {
  struct Case {
    const char* name;
    TFVLoggerFileMode mode;
    bool exists;
    bool keepsOld;
  } cases[] = {
      {"truncate existing", fmTruncate, true, false},
      {"truncate missing", fmTruncate, false, false},
      {"append missing", fmAppend, false, false},
      {"override missing", fmOverride, false, false},
      {"append existing", fmAppend, true, true},
  };
  const Bytes ramp = Ramp16(3000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out.wav";
    std::filesystem::remove(out);
    Bytes old;
    if (c.exists) {
      Make("out.wav", "-r 22050 -c 2 -b 16", 0.1, "sine 440");
      old = SoxRaw(out);
    }
    logger->SetFileMode(c.mode);
    logger->SetCurrentSample(0);
    Log(out, Pcm16(22050, 2), ramp);
    EXPECT_TRUE(SoxRaw(out) == (c.keepsOld ? Join(old, ramp) : ramp));
  }
  EXPECT_TRUE(errors.empty());
}

// ------------------------------------------------------------ compression
struct CompressionCase {
  const char* name;
  const char* encoding;  // sox option of a file holding the wanted format
  const char* codec;     // ffprobe's codec name
  int samplesPerBlock;
};

const CompressionCase kCompressions[] = {
    {"ima adpcm", "ima-adpcm", "adpcm_ima_wav", 505},
    {"ms adpcm", "ms-adpcm", "adpcm_ms", 500},
    {"a-law", "a-law", "pcm_alaw", 1},
    {"mu-law", "u-law", "pcm_mulaw", 1},
    {"gsm", "gsm-full-rate", "gsm_ms", 320},
};

// The format block of a file's audio stream.
Bytes FormatOf(const std::string& file) {
  PAVIFILE f = nullptr;
  PAVISTREAM s = nullptr;
  Bytes fmt;
  if (AVIFileOpenA(&f, file.c_str(), 0, nullptr) != AVIERR_OK)
    return fmt;
  if (AVIFileGetStream(f, &s, streamtypeAUDIO, 0) == AVIERR_OK) {
    std::int32_t cb = 0;
    AVIStreamReadFormat(s, 0, nullptr, &cb);
    fmt.resize(static_cast<std::size_t>(cb));
    AVIStreamReadFormat(s, 0, fmt.data(), &cb);
    AVIStreamRelease(s);
  }
  AVIFileRelease(f);
  return fmt;
}

// Logged through the first usable item (the list starts with an empty one):
// sox decodes the file as our own decoder does, nothing is lost at buffer
// boundaries or at the end, and ffprobe sees the codec, rate, channels and
// duration.
TEST_F(WaveLogger, CompressedLoggingDecodesAlikeWithSoxAndOurs) {
  const std::string in = Make("in.wav", "-r 8000 -c 1 -b 16", 0.5, "sine 300-3000");
  const Bytes input = SoxRaw(in);
  for (const CompressionCase& c : kCompressions) {
    SCOPED_TRACE(c.name);
    const Bytes fmt = FormatOf(Make("fmt.wav", std::string("-r 8000 -c 1 -e ") + c.encoding, 0.05, "sine 440"));
    ASSERT_GE(fmt.size(), 18u);
    TFVAudioCompression* comp = logger->Compression();
    comp->SetEnabled(true);
    while (comp->Compressions()->Count() > 1)
      comp->Compressions()->Delete(1);
    ASSERT_TRUE(comp->Compressions()->GetItem(0)->Format()->IsEmpty());
    comp->Compressions()->Add()->Format()->SetFormat(fmt.data(), static_cast<Integer>(fmt.size()));

    const std::string out = dir / (std::string("out-") + c.encoding + ".wav");
    logger->SetFileName(out);
    source->Start(Pcm16(8000, 1));
    EXPECT_TRUE(logger->Compressing());
    source->SendAll(Pcm16(8000, 1), input, 1024);
    source->Stop();

    const std::string probe = Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                      "-show_entries format=duration -of default=nw=1 '" + out + "'");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    const auto d = probe.find("duration=");
    ASSERT_NE(d, std::string::npos) << probe;
    EXPECT_NEAR(std::atof(probe.c_str() + d + 9), 0.5, c.samplesPerBlock / 8000.0 + 0.002) << probe;

    auto* player = Create<TFVWavePlayer>(form);
    player->SetClockSource(csExternal);
    auto* sink = Create<TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    player->SetFileName(out);
    player->Start();
    for (int n = 0; player->Opened() && n < 10000; ++n)
      player->Pump();
    const Bytes ours = sink->Joined();
    const Bytes sox = SoxRaw(out, "-e signed -b 16");
    EXPECT_GE(ours.size(), input.size());
    const std::size_t common = std::min(ours.size(), sox.size());
    ASSERT_GT(common, 0u);
    EXPECT_TRUE(Slice(ours, 0, common) == Slice(sox, 0, common));
    player->Free();
    sink->Free();
  }
  EXPECT_TRUE(errors.empty());
}

// ------------------------------------------------------------ AVI output
TEST_F(WaveLogger, PcmAviReadsBackWithFfmpeg) {
  const Bytes ramp = Ramp16(10000, 2);
  const std::string out = dir / "out.avi";
  Log(out, Pcm16(44100, 2), ramp, 1024);
  playertest::Run("ffmpeg -v error -y -i '" + out + "' -f s16le '" + (dir / "back.raw") + "'");
  EXPECT_TRUE(ReadFile(dir / "back.raw") == ramp);
  const std::string probe = Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                    "-of default=nw=1 '" + out + "'");
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  EXPECT_TRUE(errors.empty());
}

// ------------------------------------------------------------ mid-stream changes
TEST_F(WaveLogger, FileNameChangeMidStreamGivesTwoFilesThatJoinToTheInput) {
  const Bytes ramp = Ramp16(6000, 2);
  const auto f = Pcm16(44100, 2);
  logger->SetFileName(dir / "one.wav");
  source->Start(f);
  source->SendAll(f, Slice(ramp, 0, 2500 * 4), 500);
  logger->SetFileName(dir / "two.wav");
  source->SendAll(f, Slice(ramp, 2500 * 4, 3500 * 4), 500);
  source->Stop();
  EXPECT_TRUE(Join(SoxRaw(dir / "one.wav"), SoxRaw(dir / "two.wav")) == ramp);
  EXPECT_EQ(SoxRaw(dir / "one.wav").size(), 2500u * 4);
  EXPECT_TRUE(errors.empty());
}

// A repeated start of the same format goes on in the same file; a start of
// another format ends it without replacing what it holds.
TEST_F(WaveLogger, RestartMidStreamKeepsTheFile) {
  const Bytes ramp = Ramp16(4000, 2);
  const auto f = Pcm16(44100, 2);
  const std::string out = dir / "out.wav";
  logger->SetFileName(out);
  source->Start(f);
  source->SendAll(f, Slice(ramp, 0, 8000), 500);
  source->Start(f);
  source->SendAll(f, Slice(ramp, 8000, 8000), 500);
  EXPECT_TRUE(errors.empty());
  const auto other = Pcm16(8000, 1);
  source->Start(other);
  source->SendAll(other, Ramp16(800, 1), 400);
  source->Stop();
  EXPECT_TRUE(SoxRaw(out) == ramp);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't open stream : " + out + " .");
}

// Float and integer samples of the same layout are two formats: a start of
// the other one ends the file (kept as it was) instead of writing its
// samples under the first one's header.
TEST_F(WaveLogger, RestartInAnotherSampleTypeOfTheSameLayoutEndsTheFile) {
  auto flt = FVMakeWaveFormat(48000, 32, 2, 3u);
  flt.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  const auto pcm = FVMakeWaveFormat(48000, 32, 2, 3u);
  Bytes floats;
  for (int i = 0; i < 2000; ++i) {
    const float v = static_cast<float>(i % 100) / 256.0f;  // exact through sox
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    floats.insert(floats.end(), b, b + 4);
  }
  const std::string out = dir / "out.wav";
  logger->SetFileName(out);
  source->Start(flt);
  source->SendAll(flt, floats, 250);
  source->Start(pcm);
  source->SendAll(pcm, Bytes(floats.size(), 0x7F), 250);
  source->Stop();
  // What the float stream wrote, as written.
  const Bytes back = SoxRaw(out, "-e floating-point -b 32");
  EXPECT_EQ(back.size(), floats.size());
  EXPECT_TRUE(back == floats);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't open stream : " + out + " .");
}

// ------------------------------------------------------------ bad input
// Each error is reported once, and a file that was there stays as it was.
TEST_F(WaveLogger, ErrorsAreReportedOnceAndLoseNothingOnDisk) {
  struct Case {
    const char* name;
    std::string file;
    TFVLoggerFileMode mode;
    std::string existing;  // bytes of a file already there ("" none; "sox" a sox file)
    std::string message;
  };
  const std::string damaged = "RIFF\x20\0\0\0WAVEfmt \x10\0\0\0broken";
  const std::vector<Case> cases = {
      {"folder missing", dir / "no/such/folder/out.wav", fmTruncate, "", "Can't open file : %s ."},
      {"no writer for the name", dir / "out.mp3", fmTruncate, "", "Can't open file : %s ."},
      {"append to a damaged file", dir / "bad.wav", fmAppend, damaged, "Can't open file : %s ."},
      {"override a damaged file", dir / "bad.wav", fmOverride, damaged, "Can't open file : %s ."},
      {"append another format", dir / "mono.wav", fmAppend, "sox", "Can't open stream : %s ."},
      {"a folder as the file", dir.Path.string(), fmAppend, "", "Can't open file : %s ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    if (c.existing == "sox")
      Make("mono.wav", "-r 8000 -c 1 -b 16", 0.1, "sine 440");
    else if (!c.existing.empty())
      std::ofstream(c.file, std::ios::binary).write(c.existing.data(), static_cast<std::streamsize>(c.existing.size()));
    const Bytes before = std::filesystem::is_regular_file(c.file) ? ReadFile(c.file) : Bytes();
    logger->SetFileMode(c.mode);
    Log(c.file, Pcm16(44100, 2), Ramp16(3000, 2), 500);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Format(c.message.c_str(), {String(c.file)}));
    if (!before.empty()) {
      EXPECT_TRUE(ReadFile(c.file) == before);
    }
  }
}

// A file 1000 frames short of the 4 GiB limit of RIFF sizes (sparse, so
// nothing large is written): what fits is written, the write that would pass
// the limit is refused and reported once for the whole stream, and the
// header stays true to the file.
TEST_F(WaveLogger, WriteBeyondTheRiffLimitIsReportedOnceAndTheFileStaysValid) {
  const std::string out = dir / "big.wav";
  const std::uint32_t data = 0xFFFFFFFFu - 36 - 8 - 4000;  // whole 4-byte frames below the limit
  Bytes h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
             1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      h[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(4, 36 + data);
  put(40, data - data % 4);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  std::filesystem::resize_file(out, h.size() + (data - data % 4));
  const auto size = std::filesystem::file_size(out);
  logger->SetFileMode(fmAppend);
  Log(out, Pcm16(44100, 2), Ramp16(4000, 2), 1000);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't write file : " + out + " .");
  // The first buffer fits exactly; the rest is refused.
  EXPECT_EQ(std::filesystem::file_size(out), size + 4000);
  Bytes head(44);
  std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 44);
  put(4, static_cast<std::uint32_t>(size + 4000 - 8));
  put(40, data - data % 4 + 4000);
  EXPECT_TRUE(head == h);
  EXPECT_EQ(logger->SamplesCount(), static_cast<Int64>(data / 4 + 1000));
}

// Times and samples convert in wide arithmetic: a time whose product with the
// rate passes the 64-bit range names the sample it means (far past any file,
// so the next buffer is refused and reported), never a wrapped one at the
// file's start that the buffer would overwrite; a sample whose time passes
// the range reads as the largest time, and a write from it is refused too.
TEST_F(WaveLogger, TimesFarPastTheFileConvertWithoutOverflow) {
  const auto f = Pcm16(8000, 1);
  const Bytes held = Ramp16(1000, 1), more = Ramp16(500, 1, 2);
  const struct {
    Int64 time, sample, back;
  } cases[] = {
      {10000000, 8000, 10000000},
      {2305843009213694, 1844674407370, 2305843009212500},  // time x rate just past 2^64
      {INT64_MAX, 7378697629483820, 9223372036854775000},
  };
  const std::function<void()> far[] = {
      [&] { logger->SetCurrentTime(2305843009213694); },
      [&] {
        logger->SetCurrentSample(INT64_MAX);
        EXPECT_EQ(logger->CurrentTime(), INT64_MAX);
      },
  };
  for (std::size_t round = 0; round < std::size(far); ++round) {
    SCOPED_TRACE(round);
    const std::string out = dir / ("far" + std::to_string(round) + ".wav");
    errors.clear();
    logger->SetFileName(out);
    source->Start(f);
    source->SendAll(f, held, 250);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.time);
      logger->SetCurrentTime(c.time);
      EXPECT_EQ(logger->CurrentSample(), c.sample);
      EXPECT_EQ(logger->CurrentTime(), c.back);
    }
    far[round]();
    source->SendAll(f, more, 250);
    source->Stop();
    EXPECT_TRUE(SoxRaw(out) == held);
    EXPECT_EQ(logger->SamplesCount(), 1000);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Can't write file : " + out + " .");
  }
}

// A disk that fills up while the logger writes (LimitFileSize). The logger gathers about a second of the stream per write, so the
// failure shows at a close (a short stream) or at a later gathered write (a
// long one): either way it is reported once, the file keeps every buffer up
// to the first that did not fit, and the positions say what the file holds.
TEST_F(WaveLogger, DiskFullIsReportedOnceAndTheFileKeepsWhatFitted) {
  struct Case {
    const char* name;
    std::size_t frames;  // of the stream, in buffers of 1000
    rlim_t limit;        // bytes the file may hold
  };
  const Case cases[] = {
      {"fails only at the close", 22050, 60000},
      {"fails at a gathered write mid-stream", 3 * 44100, 300000},
  };
  const auto f = Pcm16(44100, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    const std::string out = dir / "full.wav";
    const Bytes ramp = Ramp16(c.frames, 2);
    {
      loggertest::LimitFileSize limit(c.limit);
      Log(out, f, ramp, 1000);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Can't write file : " + out + " .");
    const std::size_t fitted = (c.limit - 44) / 4000 * 1000;  // whole buffers behind the 44-byte header
    EXPECT_EQ(std::filesystem::file_size(out), 44 + fitted * 4);
    EXPECT_TRUE(SoxRaw(out) == Slice(ramp, 0, fitted * 4));
    EXPECT_EQ(logger->SamplesCount(), static_cast<Int64>(fitted));
  }
}

TEST_F(WaveLogger, NoRoomForThePadByteIsReportedAndTheSizesStillStateTheData) {
  // 8-bit mono: an odd number of data bytes needs a pad byte at the close,
  // and the file may hold exactly the data.
  const auto f = FVMakeWaveFormat(8000, 8, 1, FVLowestSpeakers(1));
  Bytes data(1001);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string out = dir / "odd.wav";
  {
    loggertest::LimitFileSize limit(44 + data.size());
    Log(out, f, data, 100);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't write file : " + out + " .");
  EXPECT_EQ(std::filesystem::file_size(out), 44 + data.size());
  EXPECT_TRUE(SoxRaw(out) == data);
}

TEST_F(WaveLogger, WithoutAHandlerAnErrorRaisesETRException) {
  logger->OnError = TTRErrorEvent();
  try {
    logger->Error("Can't open file : x .", static_cast<Integer>(AVIERR_FILEOPEN));
    FAIL();
  } catch (const ETRException& e) {
    EXPECT_EQ(e.Message, "Can't open file : x . - 2147762287 - 8004406F");
  }
}

// ------------------------------------------------------------ state
TEST_F(WaveLogger, DisabledLoggerKeepsTheFormatAndWritesNothing) {
  logger->SetEnabled(false);
  const std::string out = dir / "out.wav";
  logger->SetFileName(out);
  source->Start(Pcm16(44100, 2));
  source->SendAll(Pcm16(44100, 2), Ramp16(2000, 2), 500);
  TFVWaveFormatExtensible f{};
  EXPECT_TRUE(logger->AudioFormat(f));
  EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
  EXPECT_FALSE(std::filesystem::exists(out));
  logger->SetCurrentTime(10000000);
  EXPECT_EQ(logger->CurrentSample(), 44100);
  EXPECT_EQ(logger->CurrentTime(), 10000000);
  source->Stop();
  EXPECT_FALSE(logger->AudioFormat(f));
  EXPECT_EQ(logger->CurrentTime(), 0);
}

TEST_F(WaveLogger, ProgressReachesTheMainThreadWithTheLastPosition) {
  std::vector<std::pair<Int64, Int64>> seen;
  logger->OnProgress =
      TFVLoggerProgressEvent([&](TObject*, Int64 current, Int64 total) { seen.emplace_back(current, total); });
  Log(dir / "out.wav", Pcm16(8000, 1), Ramp16(2500, 1), 500);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !seen.empty() && seen.back().first == 2500; }, 5000));
  EXPECT_EQ(seen.back(), std::make_pair(Int64{2500}, Int64{2500}));
  EXPECT_EQ(logger->DurationTime(), 0);  // the format went with the stop
}

}  // namespace
