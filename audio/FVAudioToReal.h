// The audio-to-real splitter: each channel of an audio stream as a real
// buffer (one Real per sample) on its own output pin, optionally normalised
// to -1..1 (8-bit: (byte - 127) / 128, 16-bit: / 32768, 24-bit: / 2^23,
// 32-bit: / 2^31). The output pins also drive the standard float and real
// sinks. Each channel's stream opens with a start that carries the rate.
#pragma once

#include "audio/FVCommonSplitter.h"

class TFVAudioToReal : public TFVCommonSplitter {
  FV_CLASS(TFVAudioToReal, TFVCommonSplitter)
  using TFVCommonSplitter::TFVCommonSplitter;

  TCVBasicPin* CreateSourcePin() override;
  void AudioStreamStart(const TFVWaveFormatExtensible* AWaveFormat) override;
  bool GetNormalize() override { return FNormalize.load(); }
  void SplitBuffer(Integer AChannel, const Ref<ITRRealBuffer>& Buffer) override;

  bool Normalize() const { return FNormalize.load(); }
  void SetNormalize(bool Value) { FNormalize.store(Value); }

protected:
  std::atomic<bool> FNormalize{false};
};

namespace FVAudioToReal {
// The palette page of the component.
inline constexpr const char* PalettePage = "Fonvel";
// Puts TFVAudioToReal on its palette page and registers it for form files.
void RegisterPkg();
}  // namespace FVAudioToReal
