// The generic audio generator, interface build: each pump's buffer (made in
// AudioFormat by TFVCommonGen) goes to OnGenerate as an IFVAudioBuffer the
// handler may fill or replace (the base sends whatever OutBuffer holds when
// the handler returns; nil sends nothing). Populated false sends nothing for
// that pump; Finished stops the stream after the current buffer. Without a
// handler every buffer is silence (the buffer's Zero).
//
// Generate and SetOnGenerate take the generator's write section; the handler
// runs on the pump's thread inside it.
#pragma once

#include "audio/FVCommonGen.h"

inline namespace fvbasic {

class TFVGenericGen : public TFVCommonGen {
  FV_CLASS(TFVGenericGen, TFVCommonGen)
  using TFVCommonGen::TFVCommonGen;

  using TFVAudioBufferGenEvent =
      TEventHandler<void(TObject* Sender, Ref<IFVAudioBuffer>& OutBuffer, bool& Populated, bool& Finished)>;

  TFVAudioBufferGenEvent GetOnGenerate() const;
  void SetOnGenerate(TFVAudioBufferGenEvent Value);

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

}  // namespace fvbasic
