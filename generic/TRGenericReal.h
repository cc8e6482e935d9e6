// The generic filter of real buffers: each buffer goes to OnProcessData as
// value objects (see TRCRealBuffer.h); OnStart gets the new rate of every
// stream. Both run on the delivering thread, with no lock of the component
// held. A form file may hold the handler under the legacy name
// "OnFilterData": it is read into OnProcessData and never written.
#pragma once

#include "generic/TRBasicGenericFilter.h"
#include "generic/TRCRealBuffer.h"
#include "generic/TRGenericEvents.h"

class TTRGenericReal : public TTRBasicGenericReal {
  FV_CLASS(TTRGenericReal, TTRBasicGenericReal)
  using TTRBasicGenericReal::TTRBasicGenericReal;

  using TTRFilterNotify = TEventHandler<void(TObject* Sender, TTRCRealBuffer InBuffer, TTRCRealBuffer& OutBuffer,
                                             bool& SendOutputData)>;

  TTRFilterNotify GetOnProcessData() const { return TRCopyEvent(FLock, FOnProcessData); }
  void SetOnFilterData(TTRFilterNotify Value) { TRStoreEvent(FLock, FOnProcessData, std::move(Value)); }
  TTRStartNotify GetOnStart() const { return TRCopyEvent(FLock, FOnStart); }
  void SetOnStart(TTRStartNotify Value) { TRStoreEvent(FLock, FOnStart, std::move(Value)); }

  void DefineProperties(TFiler* Filer) override;
  void ReadCompProperty(TReader* Reader) { TRReadLegacyEvent(Reader, this, "OnProcessData"); }
  void WriteCompProperty(TWriter*) {}

  bool GetHasEvent() override { return static_cast<bool>(GetOnProcessData()); }
  void DoProcessData(Ref<ITRRealBuffer> InBuffer, Ref<ITRRealBuffer>& OutBuffer, bool& SendOutputData) override;
  // Stores the rate, then tells OnStart the new rate.
  void SetSampleRate(double ARate) override;
  void SendData(TTRCRealBuffer ABuffer);

private:
  TTRFilterNotify FOnProcessData;  // with FLock
  TTRStartNotify FOnStart;         // with FLock
};

// Registers the unit's class for form files (palette page "Tremsa").
namespace TRGenericReal {
void Register();
}
