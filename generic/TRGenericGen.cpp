/*
 * Calls a copy of the OnGenerate handler for each block, so a handler replaced during the call
 * takes effect from the next one.
 */
#include "generic/TRGenericGen.h"
#include "rtl/Palette.h"

void TTRGenericGen::Generate(Ref<ITRBlockBuffer>& OutBuffer, bool& Populated, bool& Finished) {
  TRCallGenHandler<TTRCBlockBuffer>(this, GetOnGenerate(), OutBuffer, Populated, Finished);
}

FV_PUBLISHED(TTRGenericGen, .Prop("OnGenerate", &TTRGenericGen::GetOnGenerate, &TTRGenericGen::SetOnGenerate))

namespace TRGenericGen {
void Register() { RegisterComponents("Tremsa", {&TTRGenericGen::StaticClassInfo()}); }
}  // namespace TRGenericGen
