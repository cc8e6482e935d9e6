#include "generic/basic/FVGenericGen.h"
#include "rtl/Palette.h"

namespace fvbasic {

TFVGenericGen::TFVAudioBufferGenEvent TFVGenericGen::GetOnGenerate() const {
  auto r = FLock->ReadLock();
  return FOnGenerate;
}

void TFVGenericGen::SetOnGenerate(TFVAudioBufferGenEvent Value) {
  auto w = FLock->WriteLock();
  FOnGenerate = std::move(Value);
}

void TFVGenericGen::Generate(Ref<IFVAudioBuffer>& OutBuffer, bool& Populated, bool& Finished) {
  // The pump holds the section already; the lock admits its owner again.
  auto w = FLock->WriteLock();
  // A copy: the handler may replace itself.
  const TFVAudioBufferGenEvent handler = FOnGenerate;
  if (handler)
    handler(this, OutBuffer, Populated, Finished);
  else if (OutBuffer)
    OutBuffer->Zero();
}

FV_PUBLISHED(TFVGenericGen, .Prop("OnGenerate", &TFVGenericGen::GetOnGenerate, &TFVGenericGen::SetOnGenerate))

namespace FVGenericGen {
void Register() { RegisterComponents(PalettePage, {&TFVGenericGen::StaticClassInfo()}); }
}  // namespace FVGenericGen

}  // namespace fvbasic
