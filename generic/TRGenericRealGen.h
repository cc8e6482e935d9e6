// The generic generator of real buffers: OnGenerate fills each buffer through
// a value object (see TRCRealBuffer.h) on the pump's thread, inside the
// component's write section. Without a handler every buffer is zeros.
#pragma once

#include "generic/TRCRealBuffer.h"
#include "generic/TRCommonBufferGen.h"
#include "generic/TRGenericEvents.h"

class TTRGenericRealGen : public TTRCommonRealGen {
  FV_CLASS(TTRGenericRealGen, TTRCommonRealGen)
  using TTRCommonRealGen::TTRCommonRealGen;

  using TTRRealBufferGenEvent =
      TEventHandler<void(TObject* Sender, TTRCRealBuffer& OutBuffer, bool& Populated, bool& Finished)>;

  TTRRealBufferGenEvent GetOnGenerate() const { return TRCopyEvent(FLock, FOnGenerate); }
  void SetOnGenerate(TTRRealBufferGenEvent Value) { TRStoreEvent(FLock, FOnGenerate, std::move(Value)); }
  void Generate(Ref<ITRRealBuffer>& OutBuffer, bool& Populated, bool& Finished) override;

private:
  TTRRealBufferGenEvent FOnGenerate;  // with FLock
};

// Registers the unit's class for form files (palette page "Tremsa").
namespace TRGenericRealGen {
void Register();
}
