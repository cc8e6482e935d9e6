// The signal pins: buffer sources that replay their start to late sinks and
// stop the sinks they lose, and the sinks that hand everything to one event.
#include <typeinfo>

#include "signal/buffers/TRRealBuffer.h"
#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/streams/TRStreamTypes.h"
#include "rtl/Scope.h"

namespace {

// The stream I of Handler (counted), or null.
template <class I>
Ref<I> PeerAs(ICVStream* Handler) {
  Ref<I> out;
  if (Handler)
    Supports<I>(Handler, out);
  return out;
}

// Whether anything but the sending call holds the operation.
bool KeptElsewhere(const TCVSuppliedBufferOperation* AOperation) {
  const bool kept = AOperation->RefCount() > 1;
  // Pairs with the release of a receiver that dropped its reference.
  std::atomic_thread_fence(std::memory_order_acquire);
  return kept;
}

bool IsSignalChain(const GUID& ID) {
  return ID == TRUniversalBufferStreamID || ID == ICVTRGenericStream::IID;
}

bool IsChannelChain(const GUID& ID, const GUID& Typed) {
  return ID == Typed || ID == ICVTRChannelStream::IID;
}

}  // namespace

// ============================================================ TTRCVSourcePin
TTRCVSourcePin::TTRCVSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                               const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent,
                               Integer AMaxConnections, TCVPinEvent AOnConnect)
    : TCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, AMaxConnections),
      OperationEvent(std::move(AOperationEvent)),
      OnConnect(std::move(AOnConnect)) {
  AddType(ICVClockStream::IID, TCVSubmit::Of<&TTRCVSourcePin::ClockNotification>(this));
  AddType(TRUniversalBufferStreamID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}

TCVNotifyResult TTRCVSourcePin::SubmitBuffer(const Ref<ITRData>& Buffer) {
  // The operation lends the caller's handle to the deliveries; when a
  // receiver kept it, it takes a handle of its own before the caller gets
  // its handle back. Callers treat a failed send as one that reached nobody.
  try {
    // The receivers read the handle first past the pins' sections: its lines
    // (the interface, what lies before it and the line after it, where its
    // class keeps its fields) are asked for now, so that waiting for them
    // runs alongside.
    if (const auto* at = reinterpret_cast<const char*>(Buffer.get()))
      for (int line = -1; line < 3; ++line)
        __builtin_prefetch(at - 64 * line);
    OpRef op = TCVSuppliedBufferOperation::Lend(Buffer.get());
    const auto* supplied = static_cast<const TCVSuppliedBufferOperation*>(op->Instance());
    // However the send ends (EndLoan does not throw).
    rtl::ScopeExit endLoan([supplied] { supplied->Buffer.EndLoan(KeptElsewhere(supplied)); });
    return Notify(op);
  } catch (...) {
    return 0;
  }
}

void TTRCVSourcePin::Stop() { Notify(MakeOp<TCVStopOperation>()); }
void TTRCVSourcePin::EndStop() { Notify(MakeOp<TCVEndStopOperation>()); }
void TTRCVSourcePin::FileEndNoStop() { Notify(MakeOp<TCVFileEndNoStopOperation>()); }

TCVNotifyResult TTRCVSourcePin::Notify(const OpRef& Operation) {
  TCVNotifyResult result = TCVSourcePin::Notify(Operation);
  // Buffers, nearly every operation sent, are neither a start nor a stop:
  // their exact class answers that without walking the class tree twice.
  if (!Operation || typeid(*Operation->Instance()) == typeid(TCVSuppliedBufferOperation))
    return result;
  // Kept after the send that carried it returned.
  if (OpIs<TCVStartOperation>(Operation)) {
    std::lock_guard lk(FQBDataSection);
    FStartOperation = Operation;
  } else if (OpIs<TCVStopOperation>(Operation)) {
    OpRef old;
    {
      std::lock_guard lk(FQBDataSection);
      old = std::move(FStartOperation);
      FStartOperation = OpRef();
    }
  }
  return result;
}

OpRef TTRCVSourcePin::StartOperation() {
  std::lock_guard lk(FQBDataSection);
  return FStartOperation;
}

bool TTRCVSourcePin::IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) {
  bool result = TCVSourcePin::IntConnect(ASink, AAfterPin);
  OpRef start;
  TCVPinEvent onConnect;
  {
    std::lock_guard lk(FQBDataSection);
    start = FStartOperation;
    onConnect = OnConnect;
  }
  // A sink that joins a running stream learns its format before any buffer.
  if (start)
    NotifyPin(ASink, start);
  if (onConnect)
    onConnect(this);
  return result;
}

void TTRCVSourcePin::IntDisconnect(TCVBasicPin* ASink, bool AKeepName) {
  // Sent while the link still stands, whether or not a stream runs. A sink
  // behind a converter gets its stop from the converter's output when that
  // drops it: sent from here it would cross the converter to every sink the
  // converter serves.
  if (ASink && LinkedDirectly(ASink))
    NotifyPin(ASink, MakeOp<TCVStopOperation>());
  TCVSourcePin::IntDisconnect(ASink, AKeepName);
}

bool TTRCVSourcePin::LinkedDirectly(TCVBasicPin* ASink) {
  auto r = ReadLock();
  int i = EntryIndex(ASink);
  return i >= 0 && FSinkPins[i].ConnectionPin == ASink;
}

bool TTRCVSourcePin::ImplementsStream(const GUID& ID) const { return IsSignalChain(ID) || ImplementsTyped(ID); }

TCVNotifyResult TTRCVSourcePin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  return OperationEvent ? OperationEvent(this, DataTypeID, Operation, State) : 0;
}

TCVNotifyResult TTRCVSourcePin::ClockNotification(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                                  TCVNotifyState State) {
  if (Ref<ICVClockStream> s = PeerAs<ICVClockStream>(Handler))
    s->DispatchData(DataTypeID, Operation, State);
  return 0;
}

TCVNotifyResult TTRCVSourcePin::NotificationHandler(ICVStream* Handler, PDataTypeID DataTypeID,
                                                    const OpRef& Operation, TCVNotifyState State) {
  // A new link gets the kept start through IntConnect instead.
  if (State & nsNewLink)
    return 0;
  if (Ref<ICVTRGenericStream> s = PeerAs<ICVTRGenericStream>(Handler))
    return s->DispatchData(DataTypeID, Operation, State);
  if (Ref<ICVDataStream> s = PeerAs<ICVDataStream>(Handler))
    return s->DispatchData(DataTypeID, Operation, State);
  return IntNotificationHandler(Handler, DataTypeID, Operation, State);
}

TCVNotifyResult TTRCVSourcePin::IntNotificationHandler(ICVStream*, PDataTypeID, const OpRef&, TCVNotifyState) {
  return 0;
}

// ============================================================== TTRCVSinkPin
TTRCVSinkPin::TTRCVSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TTROperationEvent AOperationEvent,
                           TCVPinDispatchEvent AOnPinDispatchEvent, TCVPinEvent AOnConnect, TCVPinEvent AOnDisconnect)
    : TCVStdSinkPin(AOwner, AOwnerLock, std::move(AOnPinDispatchEvent)),
      OperationEvent(std::move(AOperationEvent)),
      OnConnect(std::move(AOnConnect)),
      OnDisconnect(std::move(AOnDisconnect)) {
  SetIgnoreUpstream(true);
  AddType(TRUniversalBufferStreamID, TCVSubmit::Of<&TTRCVSinkPin::NotificationHandler>(this));
}

bool TTRCVSinkPin::ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  bool result = TCVStdSinkPin::ConnectAfter(OtherPin, NotifyAfterPin);
  if (result && OtherPin && OnConnect)
    OnConnect(this);
  return result;
}

void TTRCVSinkPin::BeforeDisconnect() {
  TCVStdSinkPin::BeforeDisconnect();
  if (OnDisconnect)
    OnDisconnect(this);
}

bool TTRCVSinkPin::ImplementsStream(const GUID& ID) const { return IsSignalChain(ID) || ImplementsTyped(ID); }

TCVNotifyResult TTRCVSinkPin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  return OperationEvent ? OperationEvent(this, DataTypeID, Operation, State) : 0;
}

TCVNotifyResult TTRCVSinkPin::NotificationHandler(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                                  TCVNotifyState State) {
  if (State & nsNewLink)
    return 0;
  if (Ref<ICVTRGenericStream> s = PeerAs<ICVTRGenericStream>(Handler))
    return s->DispatchData(DataTypeID, Operation, State);
  return 0;
}

// ========================================================== typed source pins
TTRCVBinarySourcePin::TTRCVBinarySourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                           const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVTRBinaryStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}
bool TTRCVBinarySourcePin::ImplementsTyped(const GUID& ID) const {
  return IsChannelChain(ID, ICVTRBinaryStream::IID);
}

TTRCVIntegerSourcePin::TTRCVIntegerSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                             const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVTRIntegerStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}
bool TTRCVIntegerSourcePin::ImplementsTyped(const GUID& ID) const {
  return IsChannelChain(ID, ICVTRIntegerStream::IID);
}

TTRCVRealSourcePin::TTRCVRealSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                       const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent,
                                       bool AUseFloat, TCVPinEvent AOnConnect)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1, std::move(AOnConnect)) {
  if (AUseFloat)
    AddType(ICVFloatStream::IID, TCVSubmit::Of<&TTRCVRealSourcePin::NotificationSingle>(this));
  AddType(ICVTRRealStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}
bool TTRCVRealSourcePin::ImplementsTyped(const GUID& ID) const { return IsChannelChain(ID, ICVTRRealStream::IID); }

TCVNotifyResult TTRCVRealSourcePin::NotificationSingle(ICVStream* Handler, PDataTypeID DataTypeID,
                                                       const OpRef& Operation, TCVNotifyState State) {
  if (State & nsNewLink)
    return 0;
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied)
    return 0;
  Ref<ITRRealBuffer> buffer;
  if (!Supports<ITRRealBuffer>(supplied->Buffer, buffer))
    return 0;
  // An empty buffer has no last sample: nothing is sent.
  const Cardinal size = buffer->GetSize();
  if (size == 0)
    return 0;
  const double value = buffer->GetItem(static_cast<Integer>(size - 1));
  if (Ref<ICVRealStream> s = PeerAs<ICVRealStream>(Handler))
    s->DispatchData(DataTypeID, MakeOp<TCVSuppliedRealOperation>(value), State);
  else if (Ref<ICVFloatStream> f = PeerAs<ICVFloatStream>(Handler)) {
    // A plain cast of a value beyond the single range is undefined; the
    // conversion primitive clamps it, as the buffer conversions do.
    Single single = 0;
    TRBasicDispatcher::ippsConvert_64f32f(&value, &single, 1);
    f->DispatchData(DataTypeID, MakeOp<TCVSuppliedSingleOperation>(single), State);
  }
  return 0;
}

TTRCVStringSourcePin::TTRCVStringSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                           const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVStringStream::IID, TCVSubmit::Of<&TTRCVStringSourcePin::NotificationString>(this));
  AddType(ICVTRStringStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}
bool TTRCVStringSourcePin::ImplementsTyped(const GUID& ID) const {
  return IsChannelChain(ID, ICVTRStringStream::IID);
}

TCVNotifyResult TTRCVStringSourcePin::NotificationString(ICVStream* Handler, PDataTypeID DataTypeID,
                                                         const OpRef& Operation, TCVNotifyState State) {
  if (State & nsNewLink || !OpIs<TCVSuppliedOperation>(Operation))
    return 0;
  if (Ref<ICVStringStream> s = PeerAs<ICVStringStream>(Handler))
    s->DispatchData(DataTypeID, Operation, State);
  return 0;
}

TTRCVRealMatrixSourcePin::TTRCVRealMatrixSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                                   const Ref<ICVLock>& AInputOwnerLock,
                                                   TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVTRRealMatrixStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}
bool TTRCVRealMatrixSourcePin::ImplementsTyped(const GUID& ID) const {
  return IsChannelChain(ID, ICVTRRealMatrixStream::IID);
}

// ============================================================ typed sink pins
#define TR_TYPED_SINK_BODY(Class, Stream)                                                                      \
  Class::Class(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TTROperationEvent AOperationEvent,          \
               TCVPinDispatchEvent AOnPinDispatchEvent)                                                        \
      : TTRCVSinkPin(AOwner, AOwnerLock, std::move(AOperationEvent), std::move(AOnPinDispatchEvent)) {        \
    AddType(Stream::IID, TCVSubmit::Of<&TTRCVSinkPin::NotificationHandler>(this));                             \
  }                                                                                                            \
  bool Class::ImplementsTyped(const GUID& ID) const { return IsChannelChain(ID, Stream::IID); }

TR_TYPED_SINK_BODY(TTRCVIntegerSinkPin, ICVTRIntegerStream)
TR_TYPED_SINK_BODY(TTRCVRealSinkPin, ICVTRRealStream)
TR_TYPED_SINK_BODY(TTRCVComplexSinkPin, ICVTRComplexStream)
TR_TYPED_SINK_BODY(TTRCVBinarySinkPin, ICVTRBinaryStream)

FV_PUBLISHED(TTRCVSourcePin, )
FV_PUBLISHED(TTRCVSinkPin, )
FV_PUBLISHED(TTRCVBinarySourcePin, )
FV_PUBLISHED(TTRCVIntegerSourcePin, )
FV_PUBLISHED(TTRCVRealSourcePin, )
FV_PUBLISHED(TTRCVStringSourcePin, )
FV_PUBLISHED(TTRCVRealMatrixSourcePin, )
FV_PUBLISHED(TTRCVIntegerSinkPin, )
FV_PUBLISHED(TTRCVRealSinkPin, )
FV_PUBLISHED(TTRCVComplexSinkPin, )
FV_PUBLISHED(TTRCVBinarySinkPin, )
