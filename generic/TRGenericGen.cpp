#include "generic/TRGenericGen.h"

void TTRGenericGen::Generate(Ref<ITRBlockBuffer>& OutBuffer, bool& Populated, bool& Finished) {
  TRCallGenHandler<TTRCBlockBuffer>(this, GetOnGenerate(), OutBuffer, Populated, Finished);
}

FV_PUBLISHED(TTRGenericGen, .Prop("OnGenerate", &TTRGenericGen::GetOnGenerate, &TTRGenericGen::SetOnGenerate))

namespace TRGenericGen {
void Register() { RegisterClasses({&TTRGenericGen::StaticClassInfo()}); }
}  // namespace TRGenericGen
