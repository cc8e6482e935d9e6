// What the logger tests share: a source that sends a stream of known samples
// into a logger, and readers of what the logger wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <string>
#include <vector>

#include "audio-io/FVWaveLogger.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "rtl/tests/LimitFileSize.h"

namespace loggertest {

using playertest::Bytes;

// A component with one audio source pin.
class TSource : public streamtest::TBox {
public:
  explicit TSource(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSourcePin>(this, Lock, Ref<ICVLock>(), TTROperationEvent()));
  }
  void Start(const TFVWaveFormatExtensible& AFormat) { Pin->Notify(MakeOp<TCVStartWaveOperation>(&AFormat, false)); }
  // Sends ABytes (whole frames of AFormat) as one buffer.
  void Send(const TFVWaveFormatExtensible& AFormat, const std::uint8_t* ABytes, std::size_t ASize) {
    const Cardinal frames = static_cast<Cardinal>(ASize / AFormat.Format.nBlockAlign);
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateWaveFormat(&AFormat, frames);
    std::copy(ABytes, ABytes + ASize, b->Write());
    Pin->SubmitBuffer(Ref<ITRData>(b.get()));
  }
  // Sends AAll in buffers of AFrames frames (the last one shorter).
  void SendAll(const TFVWaveFormatExtensible& AFormat, const Bytes& AAll, std::size_t AFrames) {
    const std::size_t step = AFrames * AFormat.Format.nBlockAlign;
    for (std::size_t at = 0; at < AAll.size(); at += step)
      Send(AFormat, AAll.data() + at, std::min(step, AAll.size() - at));
  }
  void Stop() { Pin->Stop(); }
  TFVCVAudioSourcePin* Pin = nullptr;
};

// 16-bit PCM of the audio line.
inline TFVWaveFormatExtensible Pcm16(Cardinal ARate, Cardinal AChannels) {
  return FVMakeWaveFormat(ARate, 16, AChannels, AChannels == 2 ? 3u : FVLowestSpeakers(AChannels));
}

// AFrames frames of AChannels 16-bit samples that never repeat within a
// file of test size (a step pattern per channel).
inline Bytes Ramp16(std::size_t AFrames, Cardinal AChannels, int ASeed = 1) {
  Bytes b;
  b.reserve(AFrames * AChannels * 2);
  for (std::size_t f = 0; f < AFrames; ++f)
    for (Cardinal c = 0; c < AChannels; ++c) {
      const auto v = static_cast<std::uint16_t>((f * 7 + c * 1000 + ASeed * 3001) * 37);
      b.push_back(static_cast<std::uint8_t>(v & 0xFF));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  return b;
}

inline Bytes Slice(const Bytes& AAll, std::size_t AFrom, std::size_t ASize) {
  return Bytes(AAll.begin() + static_cast<std::ptrdiff_t>(AFrom),
               AAll.begin() + static_cast<std::ptrdiff_t>(AFrom + ASize));
}

inline Bytes Join(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

using testkit::LimitFileSize;

// The output of a shell command (empty on failure).
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof(buf), p))
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace loggertest
