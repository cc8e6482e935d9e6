#include "audio/TRBasicCommonFilter.h"

TTRBasicThreadedFilter::TTRBasicThreadedFilter(TComponent* AOwner)
    : TQBComponent(AOwner), FInputLock(TQBLock::CreateCopy(FLock)), FOutputLock(TQBLock::CreateCopy(FLock)) {}

TCVNotifyResult TTRBasicThreadedFilter::FilterPump(const OpRef& Operation) { return OutputPinsNotify(Operation); }

TCVNotifyResult TTRBasicThreadedFilter::IntSingleOperation(const OpRef& Operation) {
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied)
    return OutputPinsNotify(Operation);
  Ref<ITRDataBuffer> buffer;
  if (!supplied->Buffer || !Supports<ITRDataBuffer>(supplied->Buffer, buffer))
    return OutputPinsNotify(Operation);
  return IntSingleBufferOperation(buffer);
}

TCVNotifyResult TTRBasicThreadedFilter::IntSingleBufferOperation(const Ref<ITRDataBuffer>& ABuffer) {
  Ref<ITRDataBuffer> out;
  if (!ABuffer || !Supports<ITRDataBuffer>(ABuffer->MakeCopy(), out))
    return 0;
  return IntBufferOperation(ABuffer, out);
}

TCVNotifyResult TTRBasicThreadedFilter::BufferOperation(const OpRef& Operation, TCVNotifyState) {
  return IntSingleOperation(Operation);
}

TCVNotifyResult TTRBasicThreadedFilter::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                     TCVNotifyState State) {
  if (OpIs<TCVStopOperation>(Operation)) {
    StreamStop();
    return OutputPinsNotify(Operation);
  }
  if (OpIs<TCVSuppliedBufferOperation>(Operation))
    return BufferOperation(Operation, State);
  return OutputPinsNotify(Operation);
}

TCVNotifyResult TTRBasicThreadedFilter::OutputPinsNotify(const OpRef& Operation) {
  TTRCVSourcePin* out = GetOutputPin();
  return out ? out->Notify(Operation) : 0;
}

TCVNotifyResult TTRBasicThreadedFilter::IntBufferOperation(const Ref<ITRDataBuffer>&,
                                                           const Ref<ITRDataBuffer>& OutBuffer) {
  TTRCVSourcePin* out = GetOutputPin();
  return out ? out->SubmitBuffer(Ref<ITRData>(OutBuffer)) : 0;
}

void TTRBasicThreadedEnableFilter::SetEnabled(bool Value) {
  FLock->Setter(FEnabled, Value, [this] { EnabledChanged(); });
}

FV_PUBLISHED(TTRBasicThreadedFilter, )
FV_PUBLISHED(TTRBasicThreadedEnableFilter,
             .Prop("Enabled", &TTRBasicThreadedEnableFilter::Enabled, &TTRBasicThreadedEnableFilter::SetEnabled)
                 .Default(true))
FV_PUBLISHED(TTRBasicCommonFilter, )
