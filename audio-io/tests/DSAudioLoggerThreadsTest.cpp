// The DirectShow audio logger writing AVI files through the run time's
// graph (push source, AVI multiplexer, File Writer, compression manager
// compressors): files checked with ffmpeg, ffprobe and sox; a compressor
// chosen by name, a first compressor that refuses the stream, file names
// changed and the logger disabled mid-stream, starts of the same and of
// another format, an unwritable path, and the idle position.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio-io/FVDSAudioLogger.h"
#include "audio-io/tests/LoggerTestKit.h"
#include "media/tests/DSFakeCompressors.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/ByteOrder.h"
#include "rtl/Messages.h"

namespace {

using loggertest::Bytes;
using loggertest::Join;
using loggertest::Pcm16;
using loggertest::Ramp16;
using loggertest::Slice;
using loggertest::TSource;
using playertest::SoxRaw;
using playertest::TTempDir;

// The samples ffmpeg decodes from a file, as 16-bit little-endian PCM.
Bytes DsLoggerFfmpegS16(const std::string& file) {
  const std::string raw = file + ".s16";
  if (!playertest::Run("ffmpeg -v error -y -i '" + file + "' -f s16le '" + raw + "'"))
    return {};
  Bytes b = playertest::ReadFile(raw);
  std::remove(raw.c_str());
  return b;
}

struct DsLoggerReport {
  String text;
  Integer code;
};

// The list name of the run time's compressor named AText, else the first
// whose name holds it.
String DsLoggerCompressorNamed(const String& AText) {
  TStringList names;
  TDSCompressionItem::StaticGetCompressorList(&names, CLSID_AudioCompressorCategory);
  for (Integer i = 0; i < names.Count(); ++i)
    if (names[i] == AText)
      return names[i];
  for (Integer i = 0; i < names.Count(); ++i)
    if (names[i].find(AText) != String::npos)
      return names[i];
  return "";
}

// The length an AVI file's first stream header states, as ffprobe reads it
// (in blocks). ffprobe's stream duration is no reading of it: for audio with
// a sample size, ffmpeg estimates that from the file's size, chunk headers
// and index included.
std::size_t DsLoggerStatedBlocks(const std::string& AFile) {
  return static_cast<std::size_t>(std::atoll(
      loggertest::Capture("ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" + AFile + "'").c_str()));
}

// The root mean square of frames [AFrom, ATo) of 16-bit samples.
double DsLoggerRms(const Bytes& ASamples, Cardinal AChannels, std::size_t AFrom, std::size_t ATo) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = AFrom * AChannels; i < ATo * AChannels && 2 * i + 1 < ASamples.size(); ++i, ++n) {
    const double v = static_cast<std::int16_t>(rtl::GetLE16(&ASamples[2 * i]));
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

class DSAudioLogger : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    logger = Create<TFVDSAudioLogger>(form);
    logger->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      errors.push_back({t, c});
      handled = true;
    }));
    logger->Graph()->SetOnWarning(
        TTRWarningEvent([this](TObject*, const String& t, Integer c) { warnings.push_back({t, c}); }));
    source = Create<TSource>(form);
    ASSERT_TRUE(logger->InputPin()->Connect(source->Pin));
  }
  // A file made by sox from a command holding %s for the file.
  std::string MakeFile(const std::string& name, const char* command) {
    const std::string file = dir / name;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, command, ("'" + file + "'").c_str());
    EXPECT_TRUE(playertest::Run(cmd));
    return file;
  }
  // Plays AFile through a wave file player (pulled on this thread) into the
  // logger; AEvery runs after each pull with the pull's number.
  void PlayInto(const std::string& AFile, const std::function<void(int)>& AEvery = {}) {
    TFVWavePlayer* player = Create<TFVWavePlayer>(form);
    player->SetClockSource(csExternal);
    player->SetBufferSize(1024);
    logger->InputPin()->Disconnect();
    ASSERT_TRUE(logger->InputPin()->Connect(player->OutputPin()));
    player->SetFileName(AFile);
    player->Start();
    ASSERT_TRUE(player->Opened());
    for (int n = 0; player->Opened() && n < 100000; ++n) {
      player->Pump();
      if (AEvery)
        AEvery(n);
    }
    player->Free();
    ProcessMessagesUntil([] { return false; }, 0);
  }
  // The samples our own decoder makes of a file (16-bit PCM).
  Bytes OurDecode(const std::string& AFile) {
    TFVWavePlayer* player = Create<TFVWavePlayer>(form);
    player->SetClockSource(csExternal);
    auto* sink = Create<playertest::TCollector>(form);
    EXPECT_TRUE(sink->Pin->Connect(player->OutputPin()));
    player->SetFileName(AFile);
    player->Start();
    for (int n = 0; player->Opened() && n < 100000; ++n)
      player->Pump();
    Bytes all = sink->Joined();
    player->Free();
    sink->Free();
    return all;
  }
  std::string Probe(const std::string& AFile) {
    return loggertest::Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                               "default=nw=1 '" +
                               AFile + "'");
  }
  TTempDir dir;
  TFVDSAudioLogger* logger = nullptr;
  TSource* source = nullptr;
  std::vector<DsLoggerReport> errors, warnings;
};

// A sox file through the wave file player, uncompressed: ffmpeg reads back
// sox's own samples; the times count the samples written. The second row
// writes a shorter file over the first: the file ends where its RIFF does.
TEST_F(DSAudioLogger, SoxFileThroughThePlayerIsWrittenAsIs) {
  struct Row {
    const char* name;
    const char* make;
    Cardinal rate, channels;
  };
  const Row rows[] = {
      {"stereo 44.1 kHz", "sox -R -n -r 44100 -c 2 -b 16 %s synth 0.6 sine 100-8000 sine 300", 44100, 2},
      {"mono 8 kHz", "sox -R -n -r 8000 -c 1 -b 16 %s synth 0.4 pinknoise vol 0.5", 8000, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string in = MakeFile("in.wav", r.make);
    const std::string out = dir / "out.avi";
    logger->SetFileName(out);
    PlayInto(in);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].text);
    EXPECT_FALSE(logger->Ready());
    const Bytes ref = SoxRaw(in);
    ASSERT_FALSE(ref.empty());
    EXPECT_TRUE(DsLoggerFfmpegS16(out) == ref);
    const Bytes file = playertest::ReadFile(out);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.size(), 8u + rtl::GetLE32(&file[4]));
    const Int64 frames = static_cast<Int64>(ref.size() / (2 * r.channels));
    EXPECT_EQ(frames * 10000000 / r.rate, logger->CurrentTime());
    EXPECT_EQ("codec_name=pcm_s16le\nsample_rate=" + std::to_string(r.rate) + "\nchannels=" +
                  std::to_string(r.channels) + "\n",
              Probe(out));
    // Idle: the position is 0 and nothing is built.
    EXPECT_EQ(0, logger->CurrentSample());
    EXPECT_EQ(nullptr, logger->Graph()->Graph());
  }
}

// IMA ADPCM chosen by name: ffprobe sees the codec, rate, channels and
// length; sox decodes the stream (copied into a wave file) as our decoder
// does.
TEST_F(DSAudioLogger, ImaAdpcmChosenByName) {
  const String ima = DsLoggerCompressorNamed("IMA");
  ASSERT_FALSE(ima.empty());
  const std::string in = MakeFile("in.wav", "sox -R -n -r 22050 -c 2 -b 16 %s synth 1.1 sine 200-5000 sine 440");
  const std::string out = dir / "ima.avi";
  logger->SetFileName(out);
  logger->Compression()->SetEnabled(true);
  logger->Compression()->Compressions()->GetItem(0)->SetCompressor(ima);
  PlayInto(in, [&](int n) {
    if (n == 3) {
      ASSERT_TRUE(logger->AudioCompressorFilter());
      EXPECT_EQ(4 * 1024, logger->CurrentSample());
    }
  });
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].text);
  EXPECT_EQ("codec_name=adpcm_ima_wav\nsample_rate=22050\nchannels=2\n", Probe(out));
  // The length the stream header states (blocks of 1017 frames): the last
  // block is padded, so at most one block longer than the input.
  const double seconds = static_cast<double>(DsLoggerStatedBlocks(out)) * 1017 / 22050;
  EXPECT_GE(seconds, 1.1);
  EXPECT_LT(seconds, 1.1 + 1017.0 / 22050);

  const std::string copy = dir / "copy.wav";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -y -i '" + out + "' -c:a copy '" + copy + "'"));
  const Bytes sox = SoxRaw(copy, "-e signed -b 16");
  const Bytes ours = OurDecode(copy);
  const std::size_t common = std::min(sox.size(), ours.size());
  ASSERT_GT(common, 22050u * 4);
  EXPECT_TRUE(Slice(sox, 0, common) == Slice(ours, 0, common));
}

// Every frame of the input is in the file, whatever the codec: a block
// codec's last block is padded, so ffmpeg and sox decode at least the
// input's frames and less than a block more, and the input's last frames
// are there as sound, not silence; the stream header's length and the index
// state exactly the blocks the file holds.
TEST_F(DSAudioLogger, EveryFrameIsWrittenWithTheLastBlockPadded) {
  struct Row {
    const char* compressor;  // "" for none
    Cardinal rate, channels;
    std::size_t blockFrames;
    const char* codec;
  };
  const Row rows[] = {
      {"IMA ADPCM", 22050, 2, 1017, "adpcm_ima_wav"},
      {"IMA ADPCM", 44100, 1, 2041, "adpcm_ima_wav"},
      {"ADPCM", 22050, 2, 1012, "adpcm_ms"},
      {"GSM 6.10", 8000, 1, 320, "gsm_ms"},
      {"CCITT A-Law", 22050, 1, 1, "pcm_alaw"},
      {"CCITT u-Law", 22050, 2, 1, "pcm_mulaw"},
      {"", 44100, 2, 1, "pcm_s16le"},
  };
  int file = 0;
  for (const Row& r : rows) {
    const std::string label = std::string(*r.compressor ? r.compressor : "PCM") + " " + std::to_string(r.rate) +
                              " Hz " + std::to_string(r.channels) + " ch";
    SCOPED_TRACE(label);
    char make[160];
    std::snprintf(make, sizeof make, "sox -R -n -r %u -c %u -b 16 %%s synth 1.5 sine 300-1500 vol 0.5", r.rate,
                  r.channels);
    const std::string in = MakeFile("in.wav", make);
    const std::string out = dir / ("out" + std::to_string(++file) + ".avi");
    logger->SetFileName(out);
    logger->Compression()->SetEnabled(*r.compressor != 0);
    if (*r.compressor) {
      const String name = DsLoggerCompressorNamed(r.compressor);
      ASSERT_FALSE(name.empty());
      logger->Compression()->Compressions()->GetItem(0)->SetCompressor(name);
    }
    PlayInto(in);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].text);
    EXPECT_EQ(std::string("codec_name=") + r.codec + "\nsample_rate=" + std::to_string(r.rate) +
                  "\nchannels=" + std::to_string(r.channels) + "\n",
              Probe(out));
    const Bytes input = SoxRaw(in);
    const std::size_t frameBytes = 2u * r.channels, frames = input.size() / frameBytes;
    ASSERT_EQ(static_cast<std::size_t>(r.rate) * 3 / 2, frames);

    const Bytes ffmpeg = DsLoggerFfmpegS16(out);
    const std::size_t decoded = ffmpeg.size() / frameBytes;
    EXPECT_GE(decoded, frames);
    EXPECT_LT(decoded, frames + r.blockFrames);
    // The input's last frames are in the file as they were sent.
    const std::size_t tail = std::min<std::size_t>(frames, 256);
    const double sent = DsLoggerRms(input, r.channels, frames - tail, frames);
    const double got = DsLoggerRms(ffmpeg, r.channels, frames - tail, frames);
    EXPECT_GT(got, 0.7 * sent);
    EXPECT_LT(got, 1.4 * sent);

    const std::string copy = dir / ("copy" + std::to_string(file) + ".wav");
    ASSERT_TRUE(playertest::Run("ffmpeg -v error -y -i '" + out + "' -c:a copy '" + copy + "'"));
    const std::size_t sox = SoxRaw(copy, "-e signed -b 16").size() / frameBytes;
    EXPECT_GE(sox, frames);
    EXPECT_LT(sox, frames + r.blockFrames);

    // The stream header's length and the index (the end of the last packet,
    // in blocks) state the blocks the file holds.
    EXPECT_EQ(decoded, DsLoggerStatedBlocks(out) * r.blockFrames);
    const std::string packets = loggertest::Capture(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts,duration -of csv=p=0 '" + out + "' | tail -1");
    long long pts = 0, duration = 0;
    ASSERT_EQ(2, std::sscanf(packets.c_str(), "%lld,%lld", &pts, &duration)) << packets;
    EXPECT_EQ(decoded, static_cast<std::size_t>(pts + duration) * r.blockFrames);
  }
}

// A first item whose compressor refuses the stream leaves the second's in
// use; with compression switched off the file is plain PCM.
TEST_F(DSAudioLogger, RefusingFirstCompressorLeavesTheSecond) {
  dsfakecomp::TDsFakeCompressorScope fakes({dsfakecomp::FakeCompressorEntry(
      "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\test\\refuse", "Refusing Compressor", {}, true)});
  const std::string in = MakeFile("in.wav", "sox -R -n -r 44100 -c 1 -b 16 %s synth 0.5 sine 300-3000");
  TFVDSAudioCompressionItems* items = logger->Compression()->Compressions();
  items->GetItem(0)->SetCompressor("Refusing Compressor");
  items->Add()->SetCompressor(DsLoggerCompressorNamed("IMA"));
  logger->Compression()->SetEnabled(true);
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "compression on" : "compression off");
    const std::string out = dir / (enabled ? "on.avi" : "off.avi");
    logger->SetFileName(out);
    logger->Compression()->SetEnabled(enabled);
    bool seen = false;
    PlayInto(in, [&](int n) {
      if (n == 2) {
        seen = true;
        IBaseFilter* f = logger->AudioCompressorFilter();
        EXPECT_EQ(enabled, f != nullptr);
        EXPECT_EQ(nullptr, dsfakecomp::AsFake(f));
      }
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(std::string("codec_name=") + (enabled ? "adpcm_ima_wav" : "pcm_s16le") +
                  "\nsample_rate=44100\nchannels=1\n",
              Probe(out));
  }
}

// A file name changed mid-stream closes the first file and opens the next
// before the next buffer, whose times start at 0: the two files join to the
// input. Disabled and enabled again with the same name, the file goes on
// with contiguous times and holds what came while enabled.
TEST_F(DSAudioLogger, FileNameChangeAndReEnableMidStream) {
  const auto f = Pcm16(44100, 2);
  const Bytes all = Ramp16(20 * 1024, 2);
  const std::size_t block = 1024 * 4;
  const std::string one = dir / "one.avi", two = dir / "two.avi", three = dir / "three.avi";

  logger->SetFileName(one);
  source->Start(f);
  for (int i = 0; i < 7; ++i)
    source->Send(f, all.data() + i * block, block);
  logger->SetFileName(two);
  for (int i = 7; i < 20; ++i)
    source->Send(f, all.data() + i * block, block);
  EXPECT_EQ(13 * 1024 * Int64(10000000) / 44100, logger->CurrentTime());
  source->Stop();
  EXPECT_TRUE(DsLoggerFfmpegS16(one) == Slice(all, 0, 7 * block));
  EXPECT_TRUE(DsLoggerFfmpegS16(two) == Slice(all, 7 * block, 13 * block));

  logger->SetFileName(three);
  source->Start(f);
  for (int i = 0; i < 20; ++i) {
    if (i == 5)
      logger->SetEnabled(false);
    if (i == 9)
      logger->SetEnabled(true);
    source->Send(f, all.data() + i * block, block);
  }
  ProcessMessagesUntil([&] { return !logger->InSyncMode(); }, 5000);
  EXPECT_EQ(16 * 1024 * Int64(10000000) / 44100, logger->CurrentTime());
  source->Stop();
  EXPECT_TRUE(DsLoggerFfmpegS16(three) == Join(Slice(all, 0, 5 * block), Slice(all, 9 * block, 11 * block)));
  EXPECT_TRUE(errors.empty());
}

// A second start of the same format while writing goes on in the same
// file; one of another format closes the file (kept) and drops its buffers
// until a new file name, which opens the next file in the new format.
TEST_F(DSAudioLogger, SecondStartKeepsTheFileOrEndsIt) {
  const auto f = Pcm16(44100, 2), g = Pcm16(22050, 1);
  const Bytes a = Ramp16(4096, 2, 1), b = Ramp16(4096, 2, 2), c = Ramp16(4096, 1, 3);
  const std::string same = dir / "same.avi", first = dir / "first.avi", next = dir / "next.avi";
  logger->SetFileName(same);
  source->Start(f);
  source->SendAll(f, a, 1024);
  source->Start(f);
  source->SendAll(f, b, 1024);
  EXPECT_EQ(8192 * Int64(10000000) / 44100, logger->CurrentTime());
  source->Stop();
  EXPECT_TRUE(DsLoggerFfmpegS16(same) == Join(a, b));

  logger->SetFileName(first);
  source->Start(f);
  source->SendAll(f, a, 1024);
  source->Start(g);
  source->SendAll(g, c, 1024);
  ASSERT_EQ(1u, warnings.size());
  logger->SetFileName(next);
  source->SendAll(g, c, 1024);
  source->Stop();
  EXPECT_TRUE(DsLoggerFfmpegS16(first) == a);
  EXPECT_TRUE(DsLoggerFfmpegS16(next) == c);
  EXPECT_EQ("codec_name=pcm_s16le\nsample_rate=22050\nchannels=1\n", Probe(next));
  EXPECT_TRUE(errors.empty());
}

// Float and integer samples of one layout are two formats: a start of the
// other one closes the file (kept with the float samples only).
TEST_F(DSAudioLogger, ARestartInAnotherSampleTypeOfTheSameLayoutEndsTheFile) {
  auto flt = FVMakeWaveFormat(48000, 32, 2, 3u);
  flt.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  const auto pcm = FVMakeWaveFormat(48000, 32, 2, 3u);
  Bytes floats;
  for (int i = 0; i < 4096; ++i) {
    const float v = static_cast<float>(i % 100) / 256.0f;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    floats.insert(floats.end(), p, p + 4);
  }
  const std::string out = dir / "float.avi";
  logger->SetFileName(out);
  source->Start(flt);
  source->SendAll(flt, floats, 1024);
  source->Start(pcm);
  source->SendAll(pcm, Bytes(floats.size(), 0x7F), 1024);
  source->Stop();
  EXPECT_EQ(1u, warnings.size());
  EXPECT_EQ("codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\n", Probe(out));
  const std::string raw = out + ".f32";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -y -i '" + out + "' -f f32le '" + raw + "'"));
  EXPECT_TRUE(playertest::ReadFile(raw) == floats);
  EXPECT_TRUE(errors.empty());
}

// An unwritable path: "Can't create file : %s ." with the code, the buffers
// dropped (not kept) until the next start; reading the position of an idle
// logger answers 0 and makes no file.
TEST_F(DSAudioLogger, UnwritablePathAndIdlePosition) {
  const std::string idle = dir / "idle.avi";
  logger->SetFileName(idle);
  EXPECT_EQ(0, logger->CurrentSample());
  EXPECT_FALSE(std::filesystem::exists(idle));

  const auto f = Pcm16(8000, 1);
  const std::string bad = dir / "missing/x.avi";
  logger->SetFileName(bad);
  source->Start(f);
  source->SendAll(f, Ramp16(8000, 1), 256);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Can't create file : " + bad + " .", errors[0].text);
  EXPECT_NE(0, errors[0].code);
  EXPECT_FALSE(logger->Ready());
  EXPECT_FALSE(logger->InSyncMode());
  // A new start of the same stream builds again (and fails again).
  source->Start(f);
  source->SendAll(f, Ramp16(1000, 1), 256);
  EXPECT_EQ(2u, errors.size());
  // The next start with a good name writes again.
  source->Stop();
  const std::string good = dir / "good.avi";
  logger->SetFileName(good);
  const Bytes ramp = Ramp16(3000, 1);
  source->Start(f);
  source->SendAll(f, ramp, 256);
  source->Stop();
  EXPECT_EQ(2u, errors.size());
  EXPECT_TRUE(DsLoggerFfmpegS16(good) == ramp);
}

// Buffers sent on another thread while the file must first be opened: the
// main thread replays the start and every buffer behind it, with or without
// the worker; positions are reported on the main thread.
TEST_F(DSAudioLogger, BuffersFromAnotherThreadAreAllWritten) {
  const auto f = Pcm16(22050, 2);
  const Bytes ramp = Ramp16(30 * 512, 2);
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "worker" : "inline");
    const std::string out = dir / (threaded ? "worker.avi" : "inline.avi");
    std::vector<Int64> reported;
    const auto mainThread = std::this_thread::get_id();
    bool offMain = false;
    logger->SetOnProgress(TFVDSLoggerProgressEvent([&](TObject*, Int64 sample) {
      reported.push_back(sample);
      offMain |= std::this_thread::get_id() != mainThread;
    }));
    logger->SetThreaded(threaded);
    logger->SetFileName(out);
    logger->SetEnabled(false);
    source->Start(f);
    logger->SetEnabled(true);
    std::atomic<bool> done{false};
    std::thread t([&] {
      source->SendAll(f, ramp, 512);
      source->Stop();
      done = true;
    });
    EXPECT_TRUE(ProcessMessagesUntil([&] { return done.load() && !logger->InSyncMode(); }, 20000));
    t.join();
    ProcessMessagesUntil([] { return false; }, 50);
    EXPECT_FALSE(logger->Ready());
    EXPECT_TRUE(DsLoggerFfmpegS16(out) == ramp);
    EXPECT_FALSE(offMain);
    // Coalesced on the main thread, rising, up to the last buffer's end.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(static_cast<Int64>(ramp.size() / 4), reported.back());
    for (std::size_t i = 1; i < reported.size(); ++i)
      EXPECT_LE(reported[i - 1], reported[i]);
    logger->SetOnProgress({});
    logger->SetThreaded(false);
  }
  EXPECT_TRUE(errors.empty());
}

// A stream that stops and starts again while its operations wait for the
// main thread: the replay closes the first run's file at the stop and writes
// the second run, started behind it, whole.
TEST_F(DSAudioLogger, ARestartQueuedBehindAStopIsReplayedWhole) {
  const auto f = Pcm16(8000, 1);
  const Bytes first = Ramp16(2048, 1, 1), second = Ramp16(1536, 1, 2);
  const std::string out = dir / "again.avi";
  logger->SetFileName(out);
  logger->SetEnabled(false);
  source->Start(f);
  logger->SetEnabled(true);
  ASSERT_TRUE(logger->InSyncMode());
  std::thread t([&] {
    source->SendAll(f, first, 256);
    source->Stop();
    source->Start(f);
    source->SendAll(f, second, 256);
    source->Stop();
  });
  t.join();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return !logger->InSyncMode(); }, 5000));
  EXPECT_FALSE(logger->Ready());
  EXPECT_TRUE(DsLoggerFfmpegS16(out) == second);
  EXPECT_TRUE(errors.empty());
}

// A stream that stops while the logger is off still closes its file, which
// holds what came while it was on.
TEST_F(DSAudioLogger, StopWhileDisabledClosesTheFile) {
  const auto f = Pcm16(8000, 1);
  const Bytes ramp = Ramp16(2048, 1);
  const std::string out = dir / "off.avi";
  logger->SetFileName(out);
  source->Start(f);
  source->SendAll(f, ramp, 256);
  logger->SetEnabled(false);
  source->SendAll(f, Ramp16(512, 1, 7), 256);
  EXPECT_TRUE(logger->Ready());
  source->Stop();
  EXPECT_FALSE(logger->Ready());
  EXPECT_EQ(nullptr, logger->Graph()->Graph());
  EXPECT_TRUE(DsLoggerFfmpegS16(out) == ramp);
}

}  // namespace
