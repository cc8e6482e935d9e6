// The generic generator of byte blocks: OnGenerate fills each buffer through
// a value object (see TRCBlockBuffer.h) on the pump's thread, inside the
// component's write section. Without a handler every buffer is zeros.
#pragma once

#include "generic/TRCBlockBuffer.h"
#include "generic/TRCommonBufferGen.h"
#include "generic/TRGenericEvents.h"

class TTRGenericGen : public TTRCommonBlockGen {
  FV_CLASS(TTRGenericGen, TTRCommonBlockGen)
  using TTRCommonBlockGen::TTRCommonBlockGen;

  using TTRBlockBufferGenEvent =
      TEventHandler<void(TObject* Sender, TTRCBlockBuffer& OutBuffer, bool& Populated, bool& Finished)>;

  TTRBlockBufferGenEvent GetOnGenerate() const { return TRCopyEvent(FLock, FOnGenerate); }
  void SetOnGenerate(TTRBlockBufferGenEvent Value) { TRStoreEvent(FLock, FOnGenerate, std::move(Value)); }
  void Generate(Ref<ITRBlockBuffer>& OutBuffer, bool& Populated, bool& Finished) override;

private:
  TTRBlockBufferGenEvent FOnGenerate;  // with FLock
};

// Registers the unit's class for form files (palette page "Tremsa").
namespace TRGenericGen {
void Register();
}
