/*
 * Connects the pins of three filter kinds to one processing path. The kinds differ in their pin
 * types and in the buffer interface they hand to ProcessBy, which runs the derived filter's
 * DoProcessData and submits the result. The common base handles the start of a stream and the
 * teardown of the pins.
 */
#include "generic/TRBasicGenericFilter.h"

void TTRCommonFilter::BeforeDestruction() {
  {
    // The input is disconnected and both pins are released under the stop lock. The inner scope
    // frees the lock before the base teardown runs.
    auto stop = FLock->StopLock();
    if (FInputPin)
      FInputPin->Disconnect();
    FInputPin.reset();
    FOutputPin.reset();
  }
  TTRBasicCommonFilter::BeforeDestruction();
}

TCVNotifyResult TTRCommonFilter::SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                              TCVNotifyState State) {
  if (auto* start = OpAs<TCVStartSampleRateOperation>(Operation)) {
    FStreamStarted.store(true);
    // The rate is set before the operation is passed on, so SampleRate is current when downstream
    // filters react. This operation skips the base dispatch.
    SetSampleRate(start->SampleRate);
    return OutputPinsNotify(Operation);
  }
  return TTRBasicCommonFilter::SinkDispatch(Sender, DataTypeID, Operation, State);
}

TTRBasicGenericFilter::TTRBasicGenericFilter(TComponent* AOwner) : TTRCommonFilter(AOwner) {
  MakePins<TTRCVBinarySinkPin, TTRCVBinarySourcePin>();
}

TCVNotifyResult TTRBasicGenericFilter::IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer,
                                                          const Ref<ITRDataBuffer>& OutBuffer) {
  return ProcessBy<ITRBlockBuffer>(this, InBuffer, OutBuffer);
}

TTRBasicGenericReal::TTRBasicGenericReal(TComponent* AOwner) : TTRCommonFilter(AOwner) {
  MakePins<TTRCVRealSinkPin, TTRCVRealSourcePin>();
}

TCVNotifyResult TTRBasicGenericReal::IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer,
                                                        const Ref<ITRDataBuffer>& OutBuffer) {
  return ProcessBy<ITRRealBuffer>(this, InBuffer, OutBuffer);
}

TTRBasicGenericRealMatrix::TTRBasicGenericRealMatrix(TComponent* AOwner) : TTRCommonFilter(AOwner) {
  // The sink type is the general one, so a buffer that is no ITRRealBufferArray is turned away in
  // Process, which returns 0.
  MakePins<TTRCVSinkPin, TTRCVRealMatrixSourcePin>();
}

TCVNotifyResult TTRBasicGenericRealMatrix::IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer,
                                                              const Ref<ITRDataBuffer>& OutBuffer) {
  return ProcessBy<ITRRealBufferArray>(this, InBuffer, OutBuffer);
}

FV_PUBLISHED(TTRCommonFilter, .Prop("InputPin", &TTRCommonFilter::InputPin).Prop("OutputPin", &TTRCommonFilter::OutputPin))
FV_PUBLISHED(TTRBasicGenericFilter, )
FV_PUBLISHED(TTRBasicGenericReal, )
FV_PUBLISHED(TTRBasicGenericRealMatrix, )
