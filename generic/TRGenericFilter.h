// The generic filter of byte blocks: each buffer goes to OnProcessData as
// value objects (see TRCBlockBuffer.h). OnStart gets the rate of every new
// stream. Both run on the thread that delivers the buffer or the start, with
// no lock of the component held.
#pragma once

#include "generic/TRBasicGenericFilter.h"
#include "generic/TRCBlockBuffer.h"
#include "generic/TRGenericEvents.h"

class TTRGenericFilter : public TTRBasicGenericFilter {
  FV_CLASS(TTRGenericFilter, TTRBasicGenericFilter)
  using TTRBasicGenericFilter::TTRBasicGenericFilter;

  using TTRFilterNotify = TEventHandler<void(TObject* Sender, TTRCBlockBuffer InBuffer, TTRCBlockBuffer& OutBuffer,
                                             bool& SendOutputData)>;

  TTRFilterNotify GetOnProcessData() const { return TRCopyEvent(FLock, FOnProcessData); }
  void SetOnFilterData(TTRFilterNotify Value) { TRStoreEvent(FLock, FOnProcessData, std::move(Value)); }
  TTRStartNotify GetOnStart() const { return TRCopyEvent(FLock, FOnStart); }
  void SetOnStart(TTRStartNotify Value) { TRStoreEvent(FLock, FOnStart, std::move(Value)); }

  bool GetHasEvent() override { return static_cast<bool>(GetOnProcessData()); }
  void DoProcessData(Ref<ITRBlockBuffer> InBuffer, Ref<ITRBlockBuffer>& OutBuffer, bool& SendOutputData) override;
  void SetSampleRate(double ARate) override;
  // Sends ABuffer's data on the output, as one more buffer.
  void SendData(TTRCBlockBuffer ABuffer);

private:
  TTRFilterNotify FOnProcessData;  // with FLock
  TTRStartNotify FOnStart;         // with FLock
};

// Registers the unit's class for form files (palette page "Tremsa").
namespace TRGenericFilter {
void Register();
}
