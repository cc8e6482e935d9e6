// What the player and logger tests share: a temporary folder, files made by
// sox and ffmpeg, their decoded bytes, and a sink that records what a player
// sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio-io/FVWavePlayer.h"
#include "platform/avifile/AviFile.h"
#include "audio/tests/StreamTestKit.h"

namespace playertest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder per test, removed afterwards.
class TTempDir {
public:
  TTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Path = std::filesystem::temp_directory_path() /
           ("audioio-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  std::filesystem::path Path;
};

// Runs a shell command; fails the test with its text when it fails.
inline bool Run(const std::string& command) {
  const int rc = std::system((command + " 2>/dev/null").c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

inline Bytes ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The samples of a file as sox decodes them, raw: in the file's own PCM
// encoding when AEncoding is empty, else with the given sox output options.
inline Bytes SoxRaw(const std::string& file, const std::string& AEncoding = "") {
  const std::string raw = file + ".raw";
  if (!Run("sox -D '" + file + "' " + AEncoding + " -t raw '" + raw + "'"))
    return {};
  Bytes b = ReadFile(raw);
  std::remove(raw.c_str());
  return b;
}

// Sets the block size a RIFF WAVE file's `fmt` chunk states to 0 (rate,
// channels and bits stay); false when the file has no such chunk.
inline bool ZeroBlockAlign(const std::string& file) {
  Bytes b = ReadFile(file);
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k)
      size = size << 8 | b[at + 4 + static_cast<std::size_t>(k)];
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= b.size()) {
      b[at + 8 + 12] = b[at + 8 + 13] = 0;
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                    static_cast<std::streamsize>(b.size()));
      return true;
    }
    at += 8 + size + (size & 1u);
  }
  return false;
}

// A sink that keeps every buffer and operation it receives.
class TCollector : public streamtest::TBox {
public:
  explicit TCollector(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSinkPin>(this, Lock, Log.Event()));
  }
  // The bytes of every buffer received, joined.
  Bytes Joined() const {
    Bytes all;
    for (const Ref<ITRData>& d : Log.Buffers()) {
      Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateUniversal(d.get());
      const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
      all.insert(all.end(), p, p + b->GetByteSize());
    }
    return all;
  }
  std::vector<Cardinal> Sizes() const {
    std::vector<Cardinal> s;
    for (const Ref<ITRData>& d : Log.Buffers())
      s.push_back(TFVAudioBuffer::CreateUniversal(d.get())->GetSize());
    return s;
  }
  TFVCVAudioSinkPin* Pin = nullptr;
  streamtest::TLog Log;
};

// An externally clocked wave file player feeding a collector; the errors it
// reports are kept (handled).
class TPlayerTest : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    player = Create<TFVWavePlayer>(form);
    player->SetClockSource(csExternal);
    player->OnError = TTRErrorEvent([this](TObject*, const String& text, Integer, bool& handled) {
      errors.push_back(text);
      handled = true;
    });
    sink = Create<TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  }
  // Pulls until the player stops by itself (at most `limit` pulls).
  int PlayOut(int limit = 100000) {
    int n = 0;
    while (player->Opened() && n < limit) {
      player->Pump();
      ++n;
    }
    return n;
  }
  void Pulls(int n) {
    for (int k = 0; k < n; ++k)
      player->Pump();
  }
  // Plays the file through with `size` samples per block; the bytes sent.
  Bytes PlayAll(const std::string& file, Integer size) {
    sink->Log.Clear();
    player->SetBufferSize(size);
    player->SetFileName(file);
    player->Start();
    EXPECT_TRUE(player->Opened());
    PlayOut();
    EXPECT_FALSE(player->Opened());
    return sink->Joined();
  }
  TTempDir dir;
  TFVWavePlayer* player = nullptr;
  TCollector* sink = nullptr;
  std::vector<String> errors;
};

// An AVI file with 2 s of audio at 1000 Hz (sample k of caption i holds
// i * 1000 + k), its stream starting at AStart, and a caption every half
// second (four of them; by default the third is empty).
inline std::string WriteCaptionedAvi(const std::string& path, std::uint32_t AStart = 0,
                                     const std::vector<std::string>& ACaptions = {"one", "two!", "", "four"}) {
  WAVEFORMATEX fmt{};
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 1;
  fmt.nSamplesPerSec = 1000;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 2;
  fmt.nAvgBytesPerSec = 2000;
  PAVIFILE f = nullptr;
  EXPECT_EQ(AVIFileOpenA(&f, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA ai{};
  ai.fccType = streamtypeAUDIO;
  ai.dwScale = 2;
  ai.dwRate = 2000;
  ai.dwSampleSize = 2;
  ai.dwStart = AStart;
  AVISTREAMINFOA ti{};
  ti.fccType = streamtypeTEXT;
  ti.dwScale = 1;
  ti.dwRate = 2;
  PAVISTREAM a = nullptr, t = nullptr;
  EXPECT_EQ(AVIFileCreateStream(f, &a, &ai), AVIERR_OK);
  EXPECT_EQ(AVIFileCreateStream(f, &t, &ti), AVIERR_OK);
  EXPECT_EQ(AVIStreamSetFormat(a, 0, &fmt, sizeof fmt), AVIERR_OK);
  std::vector<std::int16_t> samples(500);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 500; ++k)
      samples[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(i * 1000 + k);
    std::int32_t n = 0, bytes = 0;
    EXPECT_EQ(AVIStreamWrite(a, static_cast<std::int32_t>(AStart) + i * 500, 500, samples.data(), 1000, 0, &n, &bytes),
              AVIERR_OK);
    const std::string& cap = ACaptions.at(static_cast<std::size_t>(i));
    EXPECT_EQ(AVIStreamWrite(t, i, 1, const_cast<char*>(cap.data()), static_cast<std::int32_t>(cap.size()),
                             AVIIF_KEYFRAME, &n, nullptr),
              AVIERR_OK);
  }
  AVIStreamRelease(a);
  AVIStreamRelease(t);
  AVIFileRelease(f);
  return path;
}

// A sink pin in Box that holds the first stop it hears on the stopping
// thread (up to 5 s) until Released is set; Stopping tells that it came.
inline TFVCVAudioSinkPin* StopHoldingSink(streamtest::TBox* Box, std::atomic<bool>& Stopping,
                                          std::atomic<bool>& Released) {
  return Box->Add(Create<TFVCVAudioSinkPin>(
      Box, Box->Lock, TTROperationEvent([&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
        if (OpIs<TCVStopOperation>(op) && !Stopping.exchange(true))
          for (int i = 0; i < 5000 && !Released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return TCVNotifyResult(0);
      })));
}

}  // namespace playertest
