// The generic audio generator, value-class build: each pump's buffer (made in
// AudioFormat by TFVCommonGen) goes to OnGenerate as a TFVCAudioBuffer value
// object that wraps that very buffer. Populated false sends nothing for that
// pump; Finished stops the stream after the current buffer. Without a handler
// every buffer is silence (the buffer's Zero; for 8-bit audio its stored
// silence value).
//
// The handler runs on the pump's thread inside the generator's write section;
// SetOnGenerate takes the same lock.
#pragma once

#include "audio/FVCommonGen.h"
#include "generic/FVCAudioBuffer.h"
#include "generic/TRGenericEvents.h"

inline namespace fvtemplate {

class TFVGenericGen : public TFVCommonGen {
  FV_CLASS(TFVGenericGen, TFVCommonGen)
  using TFVCommonGen::TFVCommonGen;

  using TFVAudioBufferGenEvent =
      TEventHandler<void(TObject* Sender, TFVCAudioBuffer& OutBuffer, bool& Populated, bool& Finished)>;

  TFVAudioBufferGenEvent GetOnGenerate() const { return TRCopyEvent(FLock, FOnGenerate); }
  void SetOnGenerate(TFVAudioBufferGenEvent Value) { TRStoreEvent(FLock, FOnGenerate, std::move(Value)); }

  // Called by the pump with the write section held.
  void Generate(Ref<IFVAudioBuffer>& OutBuffer, bool& Populated, bool& Finished) override;

private:
  TFVAudioBufferGenEvent FOnGenerate;  // with FLock
};

namespace FVGenericGen {
inline constexpr const char* PalettePage = "Fonvel";
// Registers TFVGenericGen for form files; raises EFilerError when another
// class of that name (the other build's) is registered already.
void Register();
}  // namespace FVGenericGen

}  // namespace fvtemplate
