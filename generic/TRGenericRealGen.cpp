/*
 * Calls a copy of the OnGenerate handler for each real buffer, so a handler replaced during the
 * call takes effect from the next one.
 */
#include "generic/TRGenericRealGen.h"
#include "rtl/Palette.h"

void TTRGenericRealGen::Generate(Ref<ITRRealBuffer>& OutBuffer, bool& Populated, bool& Finished) {
  TRCallGenHandler<TTRCRealBuffer>(this, GetOnGenerate(), OutBuffer, Populated, Finished);
}

FV_PUBLISHED(TTRGenericRealGen,
             .Prop("OnGenerate", &TTRGenericRealGen::GetOnGenerate, &TTRGenericRealGen::SetOnGenerate))

namespace TRGenericRealGen {
void Register() { RegisterComponents("Tremsa", {&TTRGenericRealGen::StaticClassInfo()}); }
}  // namespace TRGenericRealGen
