/*
 * Fills each audio buffer through a copy of the OnGenerate handler, or with zeros when none is
 * set.
 */
#include "generic/template/FVGenericGen.h"
#include "rtl/Palette.h"

namespace fvtemplate {

void TFVGenericGen::Generate(Ref<IFVAudioBuffer>& OutBuffer, bool& Populated, bool& Finished) {
  // TRCallGenHandler calls Zero on the buffer without a null test, so null has to stop here.
  if (!OutBuffer)
    return;
  // A copy: the handler may replace itself.
  const TFVAudioBufferGenEvent handler = FOnGenerate;
  TRCallGenHandler<TFVCAudioBuffer>(this, handler, OutBuffer, Populated, Finished);
}

FV_PUBLISHED(TFVGenericGen, .Prop("OnGenerate", &TFVGenericGen::GetOnGenerate, &TFVGenericGen::SetOnGenerate))

namespace FVGenericGen {
void Register() { RegisterComponents(PalettePage, {&TFVGenericGen::StaticClassInfo()}); }
}  // namespace FVGenericGen

}  // namespace fvtemplate
