/*
 * Implements the typed pins that carry clock ticks, numbers, strings, booleans and times between
 * components. A source pin stores a value under its lock, releases the lock and calls Notify; the
 * submit function given to AddType then picks the peer's stream interface and passes the operation
 * to it. A sink pin takes the operation in DispatchData, stores the value and raises its change
 * event, while operations it does not know go to its dispatch event. State pins do both, so they
 * keep one value that either side can change. A peer on a new link is sent the stored value in
 * place of the operation, which lets it start with current data. At unit start the stream types
 * are registered before the converters.
 */
#include "pins/CVStdTypes.h"

#include <algorithm>
#include <cmath>

#include "pins/CVStdConverters.h"

// Asks the peer for each type in the order given and stops at the first one it has, so the list is
// an order of preference. With {Real, Float} and a peer that has only Float, AIndex becomes 1. The
// caller owns the reference that QueryInterface took and must call _Release. When nothing matches,
// the result is null and AIndex keeps its old value.
ICVBasicStream* CVFindPeerStream(ICVStream* Handler, std::initializer_list<GUID> Types, int* AIndex) {
  if (!Handler)
    return nullptr;
  int i = 0;
  for (const GUID& g : Types) {
    void* p = nullptr;
    if (Handler->QueryInterface(g, &p) == S_OK && p) {
      if (AIndex)
        *AIndex = i;
      // The void pointer is read as ICVBasicStream whichever ID was asked for. That holds only as
      // long as every stream interface of a pin is the same ICVBasicStream object.
      return static_cast<ICVBasicStream*>(p);
    }
    ++i;
  }
  return nullptr;
}

// ============================================================ clock pins
TCVClockSourcePin::TCVClockSourcePin(TComponent* AOwner, TCVClockPinNotificationEvent APinNotificationEvent)
    : TCVSourcePin(AOwner, -1), OnPinNotificationEvent(std::move(APinNotificationEvent)) {
  // The submit function is bound to this type ID, so Notify reaches SubmitClock for peers linked
  // as clocks. The value pins inherit this constructor step, so they have the clock type as well
  // as their own data types, and have it first.
  AddType(ICVClockStream::IID, TCVSubmit::Of<&TCVClockSourcePin::SubmitClock>(this));
}

TCVClockSourcePin::TCVClockSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                     const Ref<ICVLock>& AInputOwnerLock,
                                     TCVClockPinNotificationEvent APinNotificationEvent)
    : TCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, -1), OnPinNotificationEvent(std::move(APinNotificationEvent)) {
  AddType(ICVClockStream::IID, TCVSubmit::Of<&TCVClockSourcePin::SubmitClock>(this));
}

// A tick carries no value and changes no field of the pin, so no lock is taken here and each call
// sends a new operation.
void TCVClockSourcePin::Clock() { Notify(MakeOp<TCVClockOperation>()); }

// Operations that arrive at a source pin are only reported to the owner through the event. Without
// a handler the answer is 0.
TCVNotifyResult TCVClockSourcePin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  return OnPinNotificationEvent ? OnPinNotificationEvent(this, DataTypeID, Operation, State) : 0;
}

namespace {
TCVNotifyResult DeliverClock(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                             TCVNotifyState State) {
  // The list holds one type, so the index is of no interest and null is passed for it. A peer
  // without a clock stream is skipped silently.
  if (ICVBasicStream* peer = CVFindPeerStream(Handler, {ICVClockStream::IID}, nullptr)) {
    peer->DispatchData(DataTypeID, Operation, State);
    // Balances the reference that CVFindPeerStream handed over; leaving it out would keep the peer
    // referenced after each tick.
    peer->_Release();
  }
  // The peer's own result is dropped, so the sender of a tick sees 0 whether or not the tick was
  // delivered.
  return 0;
}
}  // namespace

TCVNotifyResult TCVClockSourcePin::SubmitClock(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                               TCVNotifyState State) {
  return DeliverClock(Handler, DataTypeID, Operation, State);
}

TCVClockSinkPin::TCVClockSinkPin(TComponent* AOwner, TCVClockEvent AOnClock,
                                 TCVClockPinNotificationEvent AOnPinNotificationEvent, TObject* ACustomData)
    : TCVSinkPin(AOwner, ACustomData), OnPinNotificationEvent(std::move(AOnPinNotificationEvent)),
      OnClock(std::move(AOnClock)) {
  // A sink registers a submit function too, so that what it notifies goes to its peer by the same
  // DeliverClock path as ticks from a source pin.
  AddType(ICVClockStream::IID, TCVSubmit::Of<&TCVClockSinkPin::SubmitClock>(this));
}

TCVClockSinkPin::TCVClockSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVClockEvent AOnClock,
                                 TCVClockPinNotificationEvent AOnPinNotificationEvent, TObject* ACustomData)
    : TCVSinkPin(AOwner, AOwnerLock, ACustomData), OnPinNotificationEvent(std::move(AOnPinNotificationEvent)),
      OnClock(std::move(AOnClock)) {
  AddType(ICVClockStream::IID, TCVSubmit::Of<&TCVClockSinkPin::SubmitClock>(this));
}

// The notification event sees every operation first and alone decides the result. OnClock follows
// for clock operations only, and it runs whatever the first event returned.
TCVNotifyResult TCVClockSinkPin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  TCVNotifyResult result = OnPinNotificationEvent ? OnPinNotificationEvent(this, DataTypeID, Operation, State) : 0;
  // Supplied values derive from TCVClockOperation, so by the class tree a value such as
  // TCVSuppliedSingleOperation is a tick as well. A stop or start operation is not, and reaches
  // only the notification event.
  if (OnClock && OpIs<TCVClockOperation>(Operation))
    OnClock(this);
  return result;
}

TCVNotifyResult TCVClockSinkPin::SubmitClock(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                             TCVNotifyState State) {
  return DeliverClock(Handler, DataTypeID, Operation, State);
}

// =========================================================== source pins
TCVStdSourcePin::TCVStdSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect,
                                 TCVClockPinNotificationEvent APinNotificationEvent)
    : TCVClockSourcePin(AOwner, std::move(APinNotificationEvent)), OnDisconnect(std::move(AOnDisconnect)) {}

TCVStdSourcePin::TCVStdSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                 const Ref<ICVLock>& AInputOwnerLock, TCVPinEvent AOnDisconnect,
                                 TCVClockPinNotificationEvent APinNotificationEvent)
    : TCVClockSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(APinNotificationEvent)),
      OnDisconnect(std::move(AOnDisconnect)) {}

// The owner's handler is called before the base class does its part, so it can still react to the
// pin that is about to go. The base call must stay, whether or not a handler is set.
void TCVStdSourcePin::BeforeDisconnectFrom(TCVBasicPin* APin) {
  if (OnDisconnect)
    OnDisconnect(APin);
  TCVClockSourcePin::BeforeDisconnectFrom(APin);
}

// A Real operation leaving through a Float interface travels as a Single.
static OpRef RealAsSingle(const OpRef& Operation) {
  // Only the operation's class decides. A Real value range also derives from
  // TCVSuppliedRealOperation, so it shrinks to its bare value and loses Min and Max. A pure range
  // operation has no value and passes through unchanged, as does any stop or start operation. The
  // incoming operation is never altered, since other peers may be sent the same one; a new one is
  // made instead.
  if (auto* r = OpAs<TCVSuppliedRealOperation>(Operation))
    return MakeOp<TCVSuppliedSingleOperation>(static_cast<Single>(r->Value));
  return Operation;
}

// --- Float
TCVFloatSourcePin::TCVFloatSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, std::move(AOnDisconnect)) {
  // The base constructor has added the clock type by now; this adds the value stream beside it,
  // with a submit function of its own.
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVFloatSourcePin::SubmitData>(this));
}
TCVFloatSourcePin::TCVFloatSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                     const Ref<ICVLock>& AInputOwnerLock, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOnDisconnect)) {
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVFloatSourcePin::SubmitData>(this));
}
// Sends only on a real change: setting 0.5 twice in a row notifies once. NaN compares unequal to
// itself, so a NaN is sent each time it is set.
void TCVFloatSourcePin::SetValue(Single AValue) {
  {
    // The test and the store share one write lock, so two threads that set the same new value
    // cannot both find it changed. The inner block ends the lock before Notify, which keeps it
    // from being held by this method while peers run their handlers.
    auto w = FIntLock->WriteLock();
    if (FValue == AValue)
      return;
    FValue = AValue;
  }
  // The operation is built from the argument, not from FValue, because another thread may have
  // replaced the field since the lock was released.
  Notify(MakeOp<TCVSuppliedSingleOperation>(AValue));
}
// Stores and sends without comparing, for streams where a repeated value still counts as a new
// sample. Sending 0.5 twice notifies twice, where SetValue would notify once.
void TCVFloatSourcePin::Send(Single AValue) {
  {
    auto w = FIntLock->WriteLock();
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedSingleOperation>(AValue));
}
TCVNotifyResult TCVFloatSourcePin::SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                              TCVNotifyState State) {
  // The one-entry list means that a peer is served through its Float interface only. The callback
  // chooses what is sent, and the pin's notification event is passed along for the helper to use.
  return SubmitTyped(Handler, DataTypeID, Operation, State, {ICVFloatStream::IID}, PinNotificationEvent,
                     [this](int, const OpRef& op, bool newLink) {
                       // A newly linked peer has missed earlier values, so it gets the stored one,
                       // whatever operation caused the call. On an existing link the operation
                       // goes out as it is.
                       return newLink ? MakeOp<TCVSuppliedSingleOperation>(Value()) : op;
                     });
}

// --- String
TCVStringSourcePin::TCVStringSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, std::move(AOnDisconnect)) {
  AddType(ICVStringStream::IID, TCVSubmit::Of<&TCVStringSourcePin::SubmitData>(this));
}
TCVStringSourcePin::TCVStringSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                       const Ref<ICVLock>& AInputOwnerLock, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOnDisconnect)) {
  AddType(ICVStringStream::IID, TCVSubmit::Of<&TCVStringSourcePin::SubmitData>(this));
}
// Compares the whole text with the stored one under the write lock, so equal text is not sent
// again. An empty text is a value like any other and is sent if the stored text was not empty.
void TCVStringSourcePin::SetValue(const String& AValue) {
  {
    auto w = FIntLock->WriteLock();
    if (FValue == AValue)
      return;
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedStringOperation>(AValue));
}
// Unlike SetValue, this also sends text equal to the stored one, so a repeated line in a log or a
// message stream is not lost.
void TCVStringSourcePin::Send(const String& AText) {
  {
    auto w = FIntLock->WriteLock();
    FValue = AText;
  }
  Notify(MakeOp<TCVSuppliedStringOperation>(AText));
}
TCVNotifyResult TCVStringSourcePin::SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                               TCVNotifyState State) {
  return SubmitTyped(Handler, DataTypeID, Operation, State, {ICVStringStream::IID}, PinNotificationEvent,
                     [this](int, const OpRef& op, bool newLink) {
                       // The stored text is read at the moment of linking, so a new peer starts
                       // with the latest text and not with the one that was current when the
                       // operation was made.
                       return newLink ? MakeOp<TCVSuppliedStringOperation>(Value()) : op;
                     });
}

// --- Real
TCVRealSourcePin::TCVRealSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, std::move(AOnDisconnect)) {
  // Both value types share one submit function, which finds out for itself which interface the
  // peer has. The order of these two calls is separate from the order of preference in SubmitData.
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVRealSourcePin::SubmitData>(this));
  AddType(ICVRealStream::IID, TCVSubmit::Of<&TCVRealSourcePin::SubmitData>(this));
}
TCVRealSourcePin::TCVRealSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                   const Ref<ICVLock>& AInputOwnerLock, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOnDisconnect)) {
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVRealSourcePin::SubmitData>(this));
  AddType(ICVRealStream::IID, TCVSubmit::Of<&TCVRealSourcePin::SubmitData>(this));
}
// The comparison is made on the full double. Two doubles that differ only beyond Single precision
// therefore count as a change, and a Float peer can receive the same Single twice.
void TCVRealSourcePin::SetValue(double AValue) {
  {
    auto w = FIntLock->WriteLock();
    if (FValue == AValue)
      return;
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedRealOperation>(AValue));
}
// Sends even an unchanged value. One Real operation serves every peer, and the narrowing for Float
// peers happens later, in SubmitData.
void TCVRealSourcePin::Send(double AValue) {
  {
    auto w = FIntLock->WriteLock();
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedRealOperation>(AValue));
}
TCVNotifyResult TCVRealSourcePin::SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                             TCVNotifyState State) {
  // Real stands before Float so that a peer with both gets full precision. The index in the
  // callback is the position in this list: 0 for Real, 1 for Float.
  return SubmitTyped(Handler, DataTypeID, Operation, State, {ICVRealStream::IID, ICVFloatStream::IID},
                     PinNotificationEvent, [this](int index, const OpRef& op, bool newLink) {
                       if (newLink) {
                         // The value is read once and then used in the form the peer's interface
                         // needs. A stored 0.1 goes to a Real peer as that double and to a Float
                         // peer as the nearest Single, about 0.100000001.
                         double v = Value();
                         return index == 0 ? MakeOp<TCVSuppliedRealOperation>(v)
                                           : MakeOp<TCVSuppliedSingleOperation>(static_cast<Single>(v));
                       }
                       // Float sinks look for a Single operation and would not recognise a Real
                       // one as a value, so index 1 needs the conversion on each later send, not
                       // just on linking.
                       return index == 1 ? RealAsSingle(op) : op;
                     });
}

// --- Real with a range
TCVRealRangedSourcePin::TCVRealRangedSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, std::move(AOnDisconnect)) {
  // Three types lead to the one SubmitData. The ranged stream has an ID only and no interface
  // struct of its own, which is why a constant stands here in place of an IID member.
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
  AddType(ICVRealStream::IID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
  AddType(CVRangedRealStreamID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
}
TCVRealRangedSourcePin::TCVRealRangedSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                               const Ref<ICVLock>& AInputOwnerLock, TCVPinEvent AOnDisconnect)
    : TCVStdSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOnDisconnect)) {
  AddType(ICVFloatStream::IID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
  AddType(ICVRealStream::IID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
  AddType(CVRangedRealStreamID, TCVSubmit::Of<&TCVRealRangedSourcePin::SubmitData>(this));
}
// Sends the new value together with the bounds in force. These are copied while the lock is held,
// so they belong to the moment at which the value was stored.
void TCVRealRangedSourcePin::SetValue(double AValue) {
  double mn, mx;
  {
    auto w = FIntLock->WriteLock();
    if (FValue == AValue)
      return;
    FValue = AValue;
    mn = FMin;
    mx = FMax;
  }
  // SubmitValueRange takes the write lock itself, so it is called after the block above has let go
  // of it. It stores all three numbers again before it notifies.
  SubmitValueRange(AValue, mn, mx);
}
// A changed bound is sent as a range without a value. With bounds 0 and 100, SetMin(10) sends the
// range 10 to 100 and leaves the stored value as it is, even if that value now lies below 10.
void TCVRealRangedSourcePin::SetMin(double AValue) {
  double mx;
  {
    auto w = FIntLock->WriteLock();
    if (FMin == AValue)
      return;
    FMin = AValue;
    mx = FMax;
  }
  SubmitRange(AValue, mx);
}
// The mirror of SetMin: the lower bound is copied under the lock and sent with the new upper one.
void TCVRealRangedSourcePin::SetMax(double AValue) {
  double mn;
  {
    auto w = FIntLock->WriteLock();
    if (FMax == AValue)
      return;
    FMax = AValue;
    mn = FMin;
  }
  SubmitRange(mn, AValue);
}
// Replaces value and bounds in one locked step, so a reader that takes the lock cannot see a new
// value with old bounds. It does not compare, and so it notifies on each call. The numbers are
// stored as given, with no clamping and no check that AMin is below AMax.
void TCVRealRangedSourcePin::SubmitValueRange(double AValue, double AMin, double AMax) {
  {
    auto w = FIntLock->WriteLock();
    FValue = AValue;
    FMin = AMin;
    FMax = AMax;
  }
  Notify(MakeOp<TCVSuppliedRealValueRangeOperation>(AValue, AMin, AMax));
}
// Stores both bounds and sends them without a value. Real peers get this operation unchanged, and
// a sink that knows only values passes it to its dispatch event.
void TCVRealRangedSourcePin::SubmitRange(double AMin, double AMax) {
  {
    auto w = FIntLock->WriteLock();
    FMin = AMin;
    FMax = AMax;
  }
  Notify(MakeOp<TCVSuppliedRealRangeOperation>(AMin, AMax));
}
TCVNotifyResult TCVRealRangedSourcePin::SubmitData(ICVStream* Handler, PDataTypeID DataTypeID,
                                                   const OpRef& Operation, TCVNotifyState State) {
  // Here the ranged stream comes last, so a peer that has Real or Float as well is served through
  // the plain interface. The index is 0 for Real, 1 for Float and 2 for the ranged stream.
  return SubmitTyped(Handler, DataTypeID, Operation, State,
                     {ICVRealStream::IID, ICVFloatStream::IID, CVRangedRealStreamID}, PinNotificationEvent,
                     [this](int index, const OpRef& op, bool newLink) {
                       if (newLink) {
                         double v, mn, mx;
                         {
                           // All three fields are copied under one read lock. Reading them one by
                           // one could pair a value with bounds that were set a moment later.
                           auto r = FIntLock->ReadLock();
                           v = FValue;
                           mn = FMin;
                           mx = FMax;
                         }
                         if (index == 0)
                           return MakeOp<TCVSuppliedRealOperation>(v);
                         if (index == 1)
                           return MakeOp<TCVSuppliedSingleOperation>(static_cast<Single>(v));
                         // Only the ranged interface gets the bounds on a new link. With value 5
                         // in 0 to 10, it receives all three numbers, while a Real peer receives
                         // just 5.
                         return MakeOp<TCVSuppliedRealValueRangeOperation>(v, mn, mx);
                       }
                       // A value range sent to a Real peer needs no conversion, because it is
                       // itself a TCVSuppliedRealOperation and can be read for its value. For a
                       // Float peer it becomes a plain Single.
                       return index == 1 ? RealAsSingle(op) : op;
                     });
}

// ============================================================= sink pins
TCVStdSinkPin::TCVStdSinkPin(TComponent* AOwner, TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVSinkPin(AOwner, ACustomData), OnPinDispatchEvent(std::move(AOnPinDispatchEvent)) {}

TCVStdSinkPin::TCVStdSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                             TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVSinkPin(AOwner, AOwnerLock, ACustomData), OnPinDispatchEvent(std::move(AOnPinDispatchEvent)) {}

// The common end for operations that a typed sink does not handle itself, such as start, stop or
// flush. The owner's event supplies the result, and without one the answer is 0.
TCVNotifyResult TCVStdSinkPin::DispatchOther(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  if (!OnPinDispatchEvent)
    return 0;
  // The flag starts as true and exists for the event's signature; it is not looked at after the
  // call, so a handler affects the sender only through its return value.
  bool handled = true;
  return OnPinDispatchEvent(this, DataTypeID, Operation, State, handled);
}


// Body of a sink with a single value type. The value is copied out of the operation and stored
// before the event is raised, so a handler that reads the pin already finds the new value. The
// last event argument is true when the value came with a new link and is not a fresh change. A
// recognised value ends here with 0 and does not reach the dispatch event.
#define CV_SIMPLE_SINK_BODY(Class, Stream, Op)                                                                  \
  bool Class::ImplementsStream(const GUID& ID) const { return ID == Stream::IID; }                             \
  TCVNotifyResult Class::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) { \
    if (auto* op = OpAs<Op>(Operation)) {                                                                       \
      auto v = op->Value;                                                                                       \
      Store(FValue, v);                                                                                         \
      if (OnDataChange)                                                                                         \
        OnDataChange(this, v, (State & nsNewLink) != 0);                                                        \
      return 0;                                                                                                 \
    }                                                                                                           \
    return DispatchOther(DataTypeID, Operation, State);                                                         \
  }

// Each sink matches one stream and one operation class, with no conversion between number types.
// An Integer operation that reaches the Float sink, for example, is not taken as a value and goes
// to DispatchOther.
CV_SIMPLE_SINK_BODY(TCVFloatSinkPin, ICVFloatStream, TCVSuppliedSingleOperation)
CV_SIMPLE_SINK_BODY(TCVStringSinkPin, ICVStringStream, TCVSuppliedStringOperation)
CV_SIMPLE_SINK_BODY(TCVIntegerSinkPin, ICVIntegerStream, TCVSuppliedIntegerOperation)
CV_SIMPLE_SINK_BODY(TCVInt64SinkPin, ICVInt64Stream, TCVSuppliedInt64Operation)
CV_SIMPLE_SINK_BODY(TCVDateTimeSinkPin, ICVDateTimeStream, TCVSuppliedDateTimeOperation)
CV_SIMPLE_SINK_BODY(TCVBoolSinkPin, ICVBoolStream, TCVSuppliedBoolOperation)

bool TCVRealSinkPin::ImplementsStream(const GUID& ID) const {
  // Two IDs are accepted because DispatchData can read both forms, so a source can link through
  // either precision.
  return ID == ICVRealStream::IID || ID == ICVFloatStream::IID;
}
TCVNotifyResult TCVRealSinkPin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  double v;
  // Either operation class ends up as a double. Widening a Single is exact: 0.5 stays 0.5, and a
  // rounded 0.1 keeps its rounding error. Anything else leaves before the store, so v is always
  // set when it is used.
  if (auto* r = OpAs<TCVSuppliedRealOperation>(Operation))
    v = r->Value;
  else if (auto* s = OpAs<TCVSuppliedSingleOperation>(Operation))
    v = static_cast<double>(s->Value);
  else
    return DispatchOther(DataTypeID, Operation, State);
  Store(FValue, v);
  if (OnDataChange)
    OnDataChange(this, v, (State & nsNewLink) != 0);
  return 0;
}

// Body of a sink for values with a range, with three cases. A value range replaces all three
// fields, a range replaces only the bounds, and a plain value replaces only the value. With bounds
// 0 and 100 stored, a plain 30 raises OnDataChange with 30, 0, 100 and false; the flag is true
// only when the bounds came with the value. The fields are written under one lock, and the events
// run after it is released, with the copied numbers.
#define CV_RANGED_SINK_BODY(Class, T, RangedStream, Stream, ValueRangeOp, RangeOp, ValueOp)                      \
  bool Class::ImplementsStream(const GUID& ID) const { return ID == RangedStream::IID || ID == Stream::IID; }  \
  TCVNotifyResult Class::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) { \
    bool onConnect = (State & nsNewLink) != 0;                                                                  \
    if (auto* op = OpAs<ValueRangeOp>(Operation)) {                                                             \
      T v = op->Value, mn = op->Min, mx = op->Max;                                                              \
      {                                                                                                         \
        auto w = FIntLock->WriteLock();                                                                         \
        FMin = mn;                                                                                              \
        FMax = mx;                                                                                              \
        FValue = v;                                                                                             \
      }                                                                                                         \
      if (OnDataChange)                                                                                         \
        OnDataChange(this, v, mn, mx, true, onConnect);                                                         \
      return 0;                                                                                                 \
    }                                                                                                           \
    if (auto* op = OpAs<RangeOp>(Operation)) {                                                                  \
      T mn = op->Min, mx = op->Max;                                                                             \
      {                                                                                                         \
        auto w = FIntLock->WriteLock();                                                                         \
        FMin = mn;                                                                                              \
        FMax = mx;                                                                                              \
      }                                                                                                         \
      if (OnRangeChange)                                                                                        \
        OnRangeChange(this, mn, mx, onConnect);                                                                 \
      return 0;                                                                                                 \
    }                                                                                                           \
    if (auto* op = OpAs<ValueOp>(Operation)) {                                                                  \
      T v = op->Value, mn, mx;                                                                                  \
      {                                                                                                         \
        auto w = FIntLock->WriteLock();                                                                         \
        FValue = v;                                                                                             \
        mn = FMin;                                                                                              \
        mx = FMax;                                                                                              \
      }                                                                                                         \
      if (OnDataChange)                                                                                         \
        OnDataChange(this, v, mn, mx, false, onConnect);                                                        \
      return 0;                                                                                                 \
    }                                                                                                           \
    return DispatchOther(DataTypeID, Operation, State);                                                         \
  }

// The Int64 value range derives from the plain Int64 operation, so the macro has to test for it
// first, or its bounds could be passed over. The Integer value range has no such parent, but the
// same order serves both.
CV_RANGED_SINK_BODY(TCVIntAndRangedSinkPin, Integer, ICVIntRangedStream, ICVIntegerStream,
                    TCVSuppliedIntValueRangeOperation, TCVSuppliedIntRangeOperation, TCVSuppliedIntegerOperation)
CV_RANGED_SINK_BODY(TCVInt64AndRangedSinkPin, Int64, ICVInt64RangedStream, ICVInt64Stream,
                    TCVSuppliedInt64ValueRangeOperation, TCVSuppliedInt64RangeOperation, TCVSuppliedInt64Operation)


// ============================================================ state pins
TCVStdStatePin::TCVStdStatePin(TComponent* AOwner, TCVPinEvent AOnDisconnect, TCVPinDispatchEvent AOnPinDispatchEvent,
                               TObject* ACustomData)
    : TCVStatePin(AOwner, ACustomData), OnDisconnect(std::move(AOnDisconnect)),
      OnPinDispatchEvent(std::move(AOnPinDispatchEvent)) {}

TCVStdStatePin::TCVStdStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVPinEvent AOnDisconnect,
                               TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVStatePin(AOwner, AOwnerLock, ACustomData), OnDisconnect(std::move(AOnDisconnect)),
      OnPinDispatchEvent(std::move(AOnPinDispatchEvent)) {}

// Works as in the source pins: first the owner's handler, then the base class, which must be
// called in either case.
void TCVStdStatePin::BeforeDisconnectFrom(TCVBasicPin* APin) {
  if (OnDisconnect)
    OnDisconnect(APin);
  TCVStatePin::BeforeDisconnectFrom(APin);
}

// State pins have a base class other than the sinks, so this step is repeated here. The result is
// the event's own, or 0 without a handler.
TCVNotifyResult TCVStdStatePin::DispatchOther(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  if (!OnPinDispatchEvent)
    return 0;
  bool handled = true;
  return OnPinDispatchEvent(this, DataTypeID, Operation, State, handled);
}

// --- Boolean
TCVBoolStatePin::TCVBoolStatePin(TComponent* AOwner, TCVBoolChangeEvent AOnDataChange, TCVPinEvent AOnDisconnect,
                                 TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVStdStatePin(AOwner, std::move(AOnDisconnect), std::move(AOnPinDispatchEvent), ACustomData),
      OnDataChange(std::move(AOnDataChange)) {
  // This submit function covers the sending side. The receiving side is DispatchData, and both
  // work on the same FValue.
  AddType(ICVBoolStream::IID, TCVSubmit::Of<&TCVBoolStatePin::SubmitData>(this));
}

TCVBoolStatePin::TCVBoolStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVBoolChangeEvent AOnDataChange,
                                 TCVPinEvent AOnDisconnect, TCVPinDispatchEvent AOnPinDispatchEvent,
                                 TObject* ACustomData)
    : TCVStdStatePin(AOwner, AOwnerLock, std::move(AOnDisconnect), std::move(AOnPinDispatchEvent), ACustomData),
      OnDataChange(std::move(AOnDataChange)) {
  AddType(ICVBoolStream::IID, TCVSubmit::Of<&TCVBoolStatePin::SubmitData>(this));
}

// The result is copied before the read lock ends. The callback in SubmitData uses this method, so
// no write lock may be held by then.
bool TCVBoolStatePin::Value() {
  auto r = FIntLock->ReadLock();
  return FValue;
}

// Notifies only when the state flips: with true stored, SetValue(true) returns early and sends
// nothing. OnDataChange is not raised here, as it reports values that arrive from outside.
void TCVBoolStatePin::SetValue(bool AValue) {
  {
    auto w = FIntLock->WriteLock();
    if (FValue == AValue)
      return;
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedBoolOperation>(AValue));
}

// Sends the state again even if it has not changed, which can bring peers back in step.
void TCVBoolStatePin::Send(bool AValue) {
  {
    auto w = FIntLock->WriteLock();
    FValue = AValue;
  }
  Notify(MakeOp<TCVSuppliedBoolOperation>(AValue));
}

// Takes a value from a peer. It is stored and reported through OnDataChange but not sent on from
// here with Notify, so this method does not echo it back.
TCVNotifyResult TCVBoolStatePin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
  if (auto* op = OpAs<TCVSuppliedBoolOperation>(Operation)) {
    bool v = op->Value;
    {
      auto w = FIntLock->WriteLock();
      FValue = v;
    }
    if (OnDataChange)
      OnDataChange(this, v, (State & nsNewLink) != 0);
    return 0;
  }
  return DispatchOther(DataTypeID, Operation, State);
}

TCVNotifyResult TCVBoolStatePin::SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State) {
  // The value the group sends becomes this pin's value.
  if (auto* op = OpAs<TCVSuppliedBoolOperation>(Operation)) {
    // The lock lives only inside this block. It has to be free before the call below, since the
    // callback takes the read lock through Value().
    auto w = FIntLock->WriteLock();
    FValue = op->Value;
  }
  return CVSubmitTyped(Handler, DataTypeID, Operation, State, {ICVBoolStream::IID}, PinNotificationEvent,
                       [this](int, const OpRef& op, bool newLink) {
                         // By this point the value has been stored, so a new peer gets the same
                         // state as the operation carried, if it carried one.
                         return newLink ? MakeOp<TCVSuppliedBoolOperation>(Value()) : op;
                       });
}

// --- Int64 position with a time range
TDateTime CVInt64ToTimeInRange(Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime, TDateTime AMaxTime) {
  // Maps a position linearly to a time, where a TDateTime counts days. Position 50 in 0 to 200,
  // with times 1.0 to 2.0, gives 86400000 * 50 / 200 = 21600000 ms, or a quarter of a day, so the
  // result is 1.25. Positions outside the range are extrapolated: 300 gives 2.5.
  constexpr long double msPerDay = 86400000.0L;
  long double offset = 0;
  // An empty range would divide by zero. The offset then stays 0 and the result is AMinTime.
  if (AMax != AMin) {
    // Differences of two Int64 values need 65 bits: take them wide.
    const auto pos = static_cast<long double>(static_cast<__int128>(AValue) - AMin);
    // May be negative if AMax lies below AMin. The sign cancels against pos, so a reversed range
    // still maps AMin to AMinTime and AMax to AMaxTime.
    const auto span = static_cast<long double>(static_cast<__int128>(AMax) - AMin);
    long double ms = (static_cast<long double>(AMaxTime) - AMinTime) * msPerDay * pos / span;
    // The nearest whole millisecond, ties to even, kept within the Int64 range.
    constexpr long double limit = 9.2e18L;
    // This has to come before the clamp, which would turn an infinity into the limit and let a NaN
    // through.
    if (!std::isfinite(ms))
      ms = 0;
    // The rounding follows the current floating point mode, which by default takes 2.5 to 2 and
    // 3.5 to 4.
    offset = std::nearbyint(std::clamp(ms, -limit, limit));
  }
  // The start time is scaled to milliseconds, the whole offset is added, and the sum is scaled
  // back to days. Only the offset is rounded, so a fraction of a millisecond in AMinTime is kept.
  return static_cast<TDateTime>((static_cast<long double>(AMinTime) * msPerDay + offset) / msPerDay);
}

TCVInt64TimeRangedStatePin::TCVInt64TimeRangedStatePin(TComponent* AOwner,
                                                       TCVInt64DateTimeValueRangeChangeEvent AOnDataChange,
                                                       TCVInt64DateTimeRangeChangeEvent AOnRangeChange,
                                                       TCVPinEvent AOnDisconnect,
                                                       TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVStdStatePin(AOwner, std::move(AOnDisconnect), std::move(AOnPinDispatchEvent), ACustomData),
      OnDataChange(std::move(AOnDataChange)), OnRangeChange(std::move(AOnRangeChange)) {
  // Each of the four types has its own submit function, because each one gives a new peer a
  // different first operation. The function thus already knows the interface and need not search
  // through a list.
  AddType(ICVInt64Stream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitInt64>(this));
  AddType(ICVInt64RangedStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitInt64Ranged>(this));
  AddType(ICVDateTimeStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitDateTime>(this));
  AddType(ICVDateTimeRangedStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitDateTimeRanged>(this));
}

TCVInt64TimeRangedStatePin::TCVInt64TimeRangedStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                                       TCVInt64DateTimeValueRangeChangeEvent AOnDataChange,
                                                       TCVInt64DateTimeRangeChangeEvent AOnRangeChange,
                                                       TCVPinEvent AOnDisconnect,
                                                       TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData)
    : TCVStdStatePin(AOwner, AOwnerLock, std::move(AOnDisconnect), std::move(AOnPinDispatchEvent), ACustomData),
      OnDataChange(std::move(AOnDataChange)), OnRangeChange(std::move(AOnRangeChange)) {
  AddType(ICVInt64Stream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitInt64>(this));
  AddType(ICVInt64RangedStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitInt64Ranged>(this));
  AddType(ICVDateTimeStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitDateTime>(this));
  AddType(ICVDateTimeRangedStream::IID, TCVSubmit::Of<&TCVInt64TimeRangedStatePin::SubmitDateTimeRanged>(this));
}

// Copies all five fields under one read lock. Code that combines several of them should start from
// one snapshot, as a second call may see a later state.
TCVInt64TimeRangedStatePin::Snapshot TCVInt64TimeRangedStatePin::Take() {
  auto r = FIntLock->ReadLock();
  return {FValue, FMin, FMax, FMinTime, FMaxTime};
}

// Each getter takes a snapshot of its own, so Min() followed by Max() can return bounds from two
// different states if another thread writes in between.
Int64 TCVInt64TimeRangedStatePin::Value() { return Take().Value; }
Int64 TCVInt64TimeRangedStatePin::Min() { return Take().Min; }
Int64 TCVInt64TimeRangedStatePin::Max() { return Take().Max; }
TDateTime TCVInt64TimeRangedStatePin::MinTime() { return Take().MinTime; }
TDateTime TCVInt64TimeRangedStatePin::MaxTime() { return Take().MaxTime; }

// The time is not stored but worked out from one snapshot on each call, after the lock is
// released. It therefore follows any change of the position, the bounds or the times.
TDateTime TCVInt64TimeRangedStatePin::CurrentTime() {
  Snapshot s = Take();
  return CVInt64ToTimeInRange(s.Value, s.Min, s.Max, s.MinTime, s.MaxTime);
}

namespace {
template <class T, class F>
void SetAndSubmit(TCVInt64TimeRangedStatePin* pin, const Ref<ICVLock>& lock, T& field, T value, F submit) {
  {
    // Compares and stores in one locked step, as the other setters do. The submit callback takes
    // the same lock again for reading and for writing, so it must run after this block.
    auto w = lock->WriteLock();
    if (field == value)
      return;
    field = value;
  }
  submit();
}
}  // namespace

// A setter stores its one field and then sends the complete state. With value 5 in 0 to 10,
// SetMax(20) sends 5 with 0 and 20, so peers get the value again along with the new bound.
#define CV_TIME_RANGED_SETTER(Name, T, Field)                                                   \
  void TCVInt64TimeRangedStatePin::Name(T AValue) {                                             \
    SetAndSubmit(this, FIntLock, Field, AValue, [this] {                                        \
      Snapshot s = Take();                                                                      \
      SubmitValueRange(s.Value, s.Min, s.Max, s.MinTime, s.MaxTime);                            \
    });                                                                                         \
  }
CV_TIME_RANGED_SETTER(SetValue, Int64, FValue)
CV_TIME_RANGED_SETTER(SetMin, Int64, FMin)
CV_TIME_RANGED_SETTER(SetMax, Int64, FMax)
CV_TIME_RANGED_SETTER(SetMinTime, TDateTime, FMinTime)
CV_TIME_RANGED_SETTER(SetMaxTime, TDateTime, FMaxTime)

void TCVInt64TimeRangedStatePin::SubmitValueRange(Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime,
                                                  TDateTime AMaxTime) {
  {
    // The five fields change together, so no snapshot can mix old and new ones. When called from a
    // setter, this writes back the snapshot that the setter has just taken.
    auto w = FIntLock->WriteLock();
    FValue = AValue;
    FMin = AMin;
    FMax = AMax;
    FMinTime = AMinTime;
    FMaxTime = AMaxTime;
  }
  // The operation has room for the position and its bounds only; the two times stay in the pin.
  Notify(MakeOp<TCVSuppliedInt64ValueRangeOperation>(AValue, AMin, AMax));
}

// Changes the bounds and the times but leaves the position alone. As the time is derived from all
// of these, CurrentTime() can still change.
void TCVInt64TimeRangedStatePin::SubmitRange(Int64 AMin, Int64 AMax, TDateTime AMinTime, TDateTime AMaxTime) {
  {
    auto w = FIntLock->WriteLock();
    FMin = AMin;
    FMax = AMax;
    FMinTime = AMinTime;
    FMaxTime = AMaxTime;
  }
  // No single operation holds both kinds of range, so two are sent, first the positions and then
  // the times. Both come from the arguments and so belong together.
  Notify(MakeOp<TCVSuppliedInt64RangeOperation>(AMin, AMax));
  Notify(MakeOp<TCVSuppliedDateTimeRangeOperation>(AMinTime, AMaxTime));
}

// Accepts the same four IDs that the constructors register, so the receiving and sending sides
// agree. A new type has to be added in both places.
bool TCVInt64TimeRangedStatePin::ImplementsStream(const GUID& ID) const {
  return ID == ICVDateTimeStream::IID || ID == ICVDateTimeRangedStream::IID || ID == ICVInt64Stream::IID ||
         ID == ICVInt64RangedStream::IID;
}

TCVNotifyResult TCVInt64TimeRangedStatePin::DispatchData(PDataTypeID DataTypeID, const OpRef& Operation,
                                                         TCVNotifyState State) {
  const bool onConnect = (State & nsNewLink) != 0;
  Snapshot s;
  // The value range derives from TCVSuppliedInt64Operation and must be tested before it, or its
  // bounds could be passed over. In all three cases the times keep their stored values, as these
  // operations do not carry any.
  if (auto* op = OpAs<TCVSuppliedInt64ValueRangeOperation>(Operation)) {
    {
      auto w = FIntLock->WriteLock();
      FMin = op->Min;
      FMax = op->Max;
      FValue = op->Value;
      // The copy is made before the lock ends, so the handler gets one consistent set of numbers
      // even if another thread writes to the pin while the handler runs.
      s = {FValue, FMin, FMax, FMinTime, FMaxTime};
    }
    if (OnDataChange)
      OnDataChange(this, s.Value, s.Min, s.Max, s.MinTime, s.MaxTime, true, onConnect);
    return 0;
  }
  if (auto* op = OpAs<TCVSuppliedInt64RangeOperation>(Operation)) {
    {
      auto w = FIntLock->WriteLock();
      FMin = op->Min;
      FMax = op->Max;
      s = {FValue, FMin, FMax, FMinTime, FMaxTime};
    }
    // A bare range raises its own event, without a position; OnDataChange stays silent although
    // the stored position now relates to new bounds.
    if (OnRangeChange)
      OnRangeChange(this, s.Min, s.Max, s.MinTime, s.MaxTime, onConnect);
    return 0;
  }
  if (auto* op = OpAs<TCVSuppliedInt64Operation>(Operation)) {
    {
      auto w = FIntLock->WriteLock();
      FValue = op->Value;
      s = {FValue, FMin, FMax, FMinTime, FMaxTime};
    }
    // The false tells the handler that only the position is new. The bounds passed beside it are
    // the stored ones.
    if (OnDataChange)
      OnDataChange(this, s.Value, s.Min, s.Max, s.MinTime, s.MaxTime, false, onConnect);
    return 0;
  }
  // Date and time operations also end up here: they leave the stored position as it is and are
  // left to the owner's dispatch event.
  return DispatchOther(DataTypeID, Operation, State);
}

namespace {
// Delivers through the peer's one interface: on a new link the pin's current
// value, otherwise the operation itself. The result is always empty.
template <class F>
TCVNotifyResult SubmitOne(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State,
                          const GUID& Type, F&& Current) {
  // The empty event argument means that the pin's notification event is not handed to the helper.
  // Current runs only for a new link, so ordinary sends take no snapshot.
  CVSubmitTyped(Handler, DataTypeID, Operation, State, {Type}, {},
                [&](int, const OpRef& op, bool newLink) { return newLink ? Current() : op; });
  return 0;
}
}  // namespace

TCVNotifyResult TCVInt64TimeRangedStatePin::SubmitInt64(ICVStream* Handler, PDataTypeID DataTypeID,
                                                        const OpRef& Operation, TCVNotifyState State) {
  // Even a plain Int64 peer gets the bounds on linking. That works because the value range is also
  // a TCVSuppliedInt64Operation, from which a sink without ranges can read just the value.
  return SubmitOne(Handler, DataTypeID, Operation, State, ICVInt64Stream::IID, [this] {
    Snapshot s = Take();
    return MakeOp<TCVSuppliedInt64ValueRangeOperation>(s.Value, s.Min, s.Max);
  });
}

TCVNotifyResult TCVInt64TimeRangedStatePin::SubmitInt64Ranged(ICVStream* Handler, PDataTypeID DataTypeID,
                                                              const OpRef& Operation, TCVNotifyState State) {
  return SubmitOne(Handler, DataTypeID, Operation, State, ICVInt64RangedStream::IID, [this] {
    Snapshot s = Take();
    return MakeOp<TCVSuppliedInt64ValueRangeOperation>(s.Value, s.Min, s.Max);
  });
}

TCVNotifyResult TCVInt64TimeRangedStatePin::SubmitDateTime(ICVStream* Handler, PDataTypeID DataTypeID,
                                                           const OpRef& Operation, TCVNotifyState State) {
  // A peer of this type is given the position as a time, for example 1.25 for position 50 in 0 to
  // 200 with times 1.0 to 2.0.
  return SubmitOne(Handler, DataTypeID, Operation, State, ICVDateTimeStream::IID,
                   [this] { return MakeOp<TCVSuppliedDateTimeOperation>(CurrentTime()); });
}

TCVNotifyResult TCVInt64TimeRangedStatePin::SubmitDateTimeRanged(ICVStream* Handler, PDataTypeID DataTypeID,
                                                                 const OpRef& Operation, TCVNotifyState State) {
  // The time is computed from the same snapshot as the bounds. Calling CurrentTime() here would
  // take a second one, and the time might then not fit the bounds sent with it.
  return SubmitOne(Handler, DataTypeID, Operation, State, ICVDateTimeRangedStream::IID, [this] {
    Snapshot s = Take();
    return MakeOp<TCVSuppliedDateTimeValueRangeOperation>(
        CVInt64ToTimeInRange(s.Value, s.Min, s.Max, s.MinTime, s.MaxTime), s.MinTime, s.MaxTime);
  });
}

// ================================================================= unit
void CVStdTypesInitialize() {
  // The streams come first because the converters are built on these types.
  CVRegisterStandardStreams();
  CVRegisterStandardConverters();
}

// With constinit the record is a compile-time constant, so it does not depend on the order in
// which other files initialize their globals.
constinit const rtl::Unit CVStdTypesUnit{"CVStdTypes", &CVStdTypesInitialize, nullptr, {}};

// Each pin class implemented above has its line here, with a base class placed before the classes
// derived from it.
FV_PUBLISHED(TCVClockSourcePin, )
FV_PUBLISHED(TCVClockSinkPin, )
FV_PUBLISHED(TCVStdSourcePin, )
FV_PUBLISHED(TCVFloatSourcePin, )
FV_PUBLISHED(TCVStringSourcePin, )
FV_PUBLISHED(TCVRealSourcePin, )
FV_PUBLISHED(TCVRealRangedSourcePin, )
FV_PUBLISHED(TCVStdSinkPin, )
FV_PUBLISHED(TCVFloatSinkPin, )
FV_PUBLISHED(TCVStringSinkPin, )
FV_PUBLISHED(TCVIntegerSinkPin, )
FV_PUBLISHED(TCVInt64SinkPin, )
FV_PUBLISHED(TCVRealSinkPin, )
FV_PUBLISHED(TCVDateTimeSinkPin, )
FV_PUBLISHED(TCVBoolSinkPin, )
FV_PUBLISHED(TCVIntAndRangedSinkPin, )
FV_PUBLISHED(TCVInt64AndRangedSinkPin, )
FV_PUBLISHED(TCVStdStatePin, )
FV_PUBLISHED(TCVBoolStatePin, )
FV_PUBLISHED(TCVInt64TimeRangedStatePin, )
