// The generic filter of real matrices: each buffer goes to OnProcessData as
// matrix value objects (see TRCRealMatrixBuffer.h), on the delivering thread
// with no lock of the component held. A form file may hold the handler under
// the legacy name "OnFilterData": it is read into OnProcessData and never
// written.
#pragma once

#include "generic/TRBasicGenericFilter.h"
#include "generic/TRCRealMatrixBuffer.h"
#include "generic/TRGenericEvents.h"

class TTRGenericRealMatrix : public TTRBasicGenericRealMatrix {
  FV_CLASS(TTRGenericRealMatrix, TTRBasicGenericRealMatrix)
  using TTRBasicGenericRealMatrix::TTRBasicGenericRealMatrix;

  using TTRMatrixFilterNotify = TEventHandler<void(TObject* Sender, TTRCRealMatrixBuffer InBuffer,
                                                   TTRCRealMatrixBuffer& OutBuffer, bool& SendOutputData)>;

  TTRMatrixFilterNotify GetOnProcessData() const { return TRCopyEvent(FLock, FOnProcessData); }
  void SetOnFilterData(TTRMatrixFilterNotify Value) { TRStoreEvent(FLock, FOnProcessData, std::move(Value)); }

  void DefineProperties(TFiler* Filer) override;
  void ReadCompProperty(TReader* Reader) { TRReadLegacyEvent(Reader, this, "OnProcessData"); }
  void WriteCompProperty(TWriter*) {}

  bool GetHasEvent() override { return static_cast<bool>(GetOnProcessData()); }
  void DoProcessData(Ref<ITRRealBufferArray> InBuffer, Ref<ITRRealBufferArray>& OutBuffer,
                     bool& SendOutputData) override;
  void SendData(TTRCRealMatrixBuffer ABuffer);

private:
  TTRMatrixFilterNotify FOnProcessData;  // with FLock
};

// Registers the unit's class for form files (palette page "Tremsa").
namespace TRGenericRealMatrix {
void Register();
}
