// The standard typed pins: single values (Single, Real, Integer, Int64, string,
// Boolean, date/time, with or without a range) and clock ticks.
//
// A source pin keeps its current value, sends it as a supplied-value operation
// when it changes and hands it to every sink that links later (nsNewLink); a
// sink pin stores what arrives and raises its change event. Events run on the
// sending thread, outside every pin lock. Value fields are read and written
// under the pin's own lock, so a value set on one thread and copied for a new
// link on another is never torn.
//
// The standard stream interfaces and operations are in CVStdOperations.h, the
// standard converters in CVStdConverters.h; CVStdTypesUnit registers both.
#pragma once

#include <functional>
#include <initializer_list>

#include "pins/CVPins.h"
#include "pins/CVStdOperations.h"
#include "rtl/UnitInit.h"

// ------------------------------------------------------------------ events
using TCVPinEvent = std::function<void(TCVBasicPin* Sender)>;
// The dispatch event of sinks and state pins: for operations that are not the
// pin's own values. Leave Handled True to end the delivery there.
using TCVPinDispatchEvent = std::function<TCVNotifyResult(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                          const OpRef& Operation, TCVNotifyState State,
                                                          bool& Handled)>;
// The notification event of typed source pins: Handler is the peer's stream
// interface the pin chose; leave Handled True to deliver nothing.
using TCVPinNotificationEvent = std::function<TCVNotifyResult(ICVBasicStream* Handler, PDataTypeID DataTypeID,
                                                              const OpRef& Operation, TCVNotifyState State,
                                                              bool& Handled)>;
using TCVFloatPinNotificationEvent = TCVPinNotificationEvent;
using TCVStringPinNotificationEvent = TCVPinNotificationEvent;
using TCVBoolPinNotificationEvent = TCVPinNotificationEvent;
using TCVClockPinNotificationEvent = std::function<TCVNotifyResult(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                                   const OpRef& Operation, TCVNotifyState State)>;
using TCVClockEvent = std::function<void(TCVPin* Sender)>;

using TCVFloatChangeEvent = std::function<void(TCVPin* Sender, Single AValue, bool AOnConnect)>;
using TCVStringChangeEvent = std::function<void(TCVPin* Sender, const String& AValue, bool AOnConnect)>;
using TCVIntegerChangeEvent = std::function<void(TCVPin* Sender, Integer AValue, bool AOnConnect)>;
using TCVInt64ChangeEvent = std::function<void(TCVPin* Sender, Int64 AValue, bool AOnConnect)>;
using TCVRealChangeEvent = std::function<void(TCVPin* Sender, double AValue, bool AOnConnect)>;
using TCVDateTimeChangeEvent = std::function<void(TCVPin* Sender, TDateTime AValue, bool AOnConnect)>;
using TCVBoolChangeEvent = std::function<void(TCVPin* Sender, bool AValue, bool AOnConnect)>;
using TCVIntValueRangeChangeEvent = std::function<void(TCVPin* Sender, Integer AValue, Integer AMin, Integer AMax,
                                                       bool ARangesFilled, bool AOnConnect)>;
using TCVIntRangeChangeEvent = std::function<void(TCVPin* Sender, Integer AMin, Integer AMax, bool AOnConnect)>;
using TCVInt64ValueRangeChangeEvent =
    std::function<void(TCVPin* Sender, Int64 AValue, Int64 AMin, Int64 AMax, bool ARangesFilled, bool AOnConnect)>;
using TCVInt64RangeChangeEvent = std::function<void(TCVPin* Sender, Int64 AMin, Int64 AMax, bool AOnConnect)>;
using TCVInt64DateTimeValueRangeChangeEvent =
    std::function<void(TCVPin* Sender, Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime,
                       TDateTime AMaxTime, bool ARangesFilled, bool AOnConnect)>;
using TCVInt64DateTimeRangeChangeEvent = std::function<void(TCVPin* Sender, Int64 AMin, Int64 AMax,
                                                            TDateTime AMinTime, TDateTime AMaxTime, bool AOnConnect)>;

// The first of Types that Handler implements: its stream interface (with a
// reference the caller releases) and its position; null when none.
ICVBasicStream* CVFindPeerStream(ICVStream* Handler, std::initializer_list<GUID> Types, int* AIndex);

// The submit steps of the typed pins that send: the first of Types that the
// peer implements, the notification event (Handled left True ends there), then
// Choose(index of the type, operation, new link) gives the operation to
// deliver (null: none). The result is the event's, else empty.
template <class F>
TCVNotifyResult CVSubmitTyped(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                              TCVNotifyState State, std::initializer_list<GUID> Types,
                              const TCVPinNotificationEvent& Event, F&& Choose);

// ------------------------------------------------------------ clock pins
// A source pin without a connection limit that offers the clock stream.
class TCVClockSourcePin : public TCVSourcePin {
  FV_CLASS(TCVClockSourcePin, TCVSourcePin)
  explicit TCVClockSourcePin(TComponent* AOwner, TCVClockPinNotificationEvent APinNotificationEvent = {});
  TCVClockSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                    TCVClockPinNotificationEvent APinNotificationEvent = {});

  // Sends one clock tick to every sink.
  void Clock();
  bool ImplementsStream(const GUID& ID) const override { return ID == ICVClockStream::IID; }
  // Operations that sinks send upstream.
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;
  virtual TCVNotifyResult SubmitClock(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);
  TCVClockPinNotificationEvent OnPinNotificationEvent;
};

class TCVClockSinkPin : public TCVSinkPin {
  FV_CLASS(TCVClockSinkPin, TCVSinkPin)
  TCVClockSinkPin(TComponent* AOwner, TCVClockEvent AOnClock, TCVClockPinNotificationEvent AOnPinNotificationEvent = {},
                  TObject* ACustomData = nullptr);
  TCVClockSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVClockEvent AOnClock,
                  TCVClockPinNotificationEvent AOnPinNotificationEvent = {}, TObject* ACustomData = nullptr);

  bool ImplementsStream(const GUID& ID) const override { return ID == ICVClockStream::IID; }
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;
  virtual TCVNotifyResult SubmitClock(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);
  TCVClockPinNotificationEvent OnPinNotificationEvent;
  TCVClockEvent OnClock;
};

// --------------------------------------------------------- source pins
class TCVStdSourcePin : public TCVClockSourcePin {
  FV_CLASS(TCVStdSourcePin, TCVClockSourcePin)
  TCVStdSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect, TCVClockPinNotificationEvent APinNotificationEvent = {});
  TCVStdSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                  TCVPinEvent AOnDisconnect, TCVClockPinNotificationEvent APinNotificationEvent = {});
  void BeforeDisconnectFrom(TCVBasicPin* APin) override;
  TCVPinEvent OnDisconnect;

protected:
  // The submit steps shared by the typed source pins: the first of Types that
  // the peer implements, the notification event, then Choose(index of the
  // type, operation, new link) gives the operation to deliver (null: none).
  template <class F>
  TCVNotifyResult SubmitTyped(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                              TCVNotifyState State, std::initializer_list<GUID> Types,
                              const TCVPinNotificationEvent& Event, F&& Choose);
  // Copies taken under the pin's own lock.
  template <class T>
  T Read(const T& Field) {
    auto r = FIntLock->ReadLock();
    return Field;
  }
};

// A source of Single values.
class TCVFloatSourcePin : public TCVStdSourcePin {
  FV_CLASS(TCVFloatSourcePin, TCVStdSourcePin)
  explicit TCVFloatSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect = {});
  TCVFloatSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                    TCVPinEvent AOnDisconnect = {});
  Single Value() { return Read(FValue); }
  // Sends only when the value differs.
  void SetValue(Single AValue);
  // Stores and sends, even the current value.
  void Send(Single AValue);
  virtual TCVNotifyResult SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State);
  TCVFloatPinNotificationEvent PinNotificationEvent;

protected:
  Single FValue = 0;
};

class TCVStringSourcePin : public TCVStdSourcePin {
  FV_CLASS(TCVStringSourcePin, TCVStdSourcePin)
  explicit TCVStringSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect = {});
  TCVStringSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                     TCVPinEvent AOnDisconnect = {});
  String Value() { return Read(FValue); }
  void SetValue(const String& AValue);
  void Send(const String& AText);
  virtual TCVNotifyResult SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State);
  TCVStringPinNotificationEvent PinNotificationEvent;

protected:
  String FValue;
};

class TCVRealSourcePin : public TCVStdSourcePin {
  FV_CLASS(TCVRealSourcePin, TCVStdSourcePin)
  explicit TCVRealSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect = {});
  TCVRealSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                   TCVPinEvent AOnDisconnect = {});
  double Value() { return Read(FValue); }
  void SetValue(double AValue);
  void Send(double AValue);
  virtual TCVNotifyResult SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State);
  TCVPinNotificationEvent PinNotificationEvent;

protected:
  double FValue = 0;
};

class TCVRealRangedSourcePin : public TCVStdSourcePin {
  FV_CLASS(TCVRealRangedSourcePin, TCVStdSourcePin)
  explicit TCVRealRangedSourcePin(TComponent* AOwner, TCVPinEvent AOnDisconnect = {});
  TCVRealRangedSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                         TCVPinEvent AOnDisconnect = {});
  double Value() { return Read(FValue); }
  double Min() { return Read(FMin); }
  double Max() { return Read(FMax); }
  void SetValue(double AValue);
  void SetMin(double AValue);
  void SetMax(double AValue);
  // Stores the three and sends them; SubmitRange stores and sends the range alone.
  void SubmitValueRange(double AValue, double AMin, double AMax);
  void SubmitRange(double AMin, double AMax);
  // Stores the value without sending it.
  void StoreValue(double AValue) {
    auto w = FIntLock->WriteLock();
    FValue = AValue;
  }
  virtual TCVNotifyResult SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State);
  TCVPinNotificationEvent PinNotificationEvent;

protected:
  double FValue = 0, FMin = 0, FMax = 0;
};

// ----------------------------------------------------------- sink pins
class TCVStdSinkPin : public TCVSinkPin {
  FV_CLASS(TCVStdSinkPin, TCVSinkPin)
  explicit TCVStdSinkPin(TComponent* AOwner, TCVPinDispatchEvent AOnPinDispatchEvent = {},
                         TObject* ACustomData = nullptr);
  TCVStdSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVPinDispatchEvent AOnPinDispatchEvent,
                TObject* ACustomData = nullptr);
  TCVPinDispatchEvent OnPinDispatchEvent;

protected:
  // An operation that is not one of the pin's values: the dispatch event.
  TCVNotifyResult DispatchOther(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State);
  template <class T>
  T Read(const T& Field) {
    auto r = FIntLock->ReadLock();
    return Field;
  }
  template <class T>
  void Store(T& Field, const T& Value) {
    auto w = FIntLock->WriteLock();
    Field = Value;
  }
};

// Declares a sink with one value field and a change event.
#define CV_VALUE_SINK(Class, T, EventType)                                                                     \
  class Class : public TCVStdSinkPin {                                                                         \
    FV_CLASS(Class, TCVStdSinkPin)                                                                             \
    Class(TComponent* AOwner, EventType AOnDataChange, TCVPinDispatchEvent AOnPinDispatchEvent = {},           \
          TObject* ACustomData = nullptr)                                                                      \
        : TCVStdSinkPin(AOwner, std::move(AOnPinDispatchEvent), ACustomData),                                  \
          OnDataChange(std::move(AOnDataChange)) {}                                                            \
    Class(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, EventType AOnDataChange,                         \
          TCVPinDispatchEvent AOnPinDispatchEvent = {}, TObject* ACustomData = nullptr)                        \
        : TCVStdSinkPin(AOwner, AOwnerLock, std::move(AOnPinDispatchEvent), ACustomData),                      \
          OnDataChange(std::move(AOnDataChange)) {}                                                            \
    T Value() { return Read(FValue); }                                                                         \
    bool ImplementsStream(const GUID& ID) const override;                                                      \
    TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override; \
    EventType OnDataChange;                                                                                    \
                                                                                                               \
  protected:                                                                                                   \
    T FValue{};                                                                                                \
  }

CV_VALUE_SINK(TCVFloatSinkPin, Single, TCVFloatChangeEvent);
CV_VALUE_SINK(TCVStringSinkPin, String, TCVStringChangeEvent);
CV_VALUE_SINK(TCVIntegerSinkPin, Integer, TCVIntegerChangeEvent);
CV_VALUE_SINK(TCVInt64SinkPin, Int64, TCVInt64ChangeEvent);
CV_VALUE_SINK(TCVRealSinkPin, double, TCVRealChangeEvent);
CV_VALUE_SINK(TCVDateTimeSinkPin, TDateTime, TCVDateTimeChangeEvent);
CV_VALUE_SINK(TCVBoolSinkPin, bool, TCVBoolChangeEvent);

// Declares a sink with a value, a range and two events.
#define CV_RANGED_SINK(Class, T, ValueEvent, RangeEvent)                                                       \
  class Class : public TCVStdSinkPin {                                                                         \
    FV_CLASS(Class, TCVStdSinkPin)                                                                             \
    Class(TComponent* AOwner, ValueEvent AOnDataChange, RangeEvent AOnRangeChange = {},                        \
          TCVPinDispatchEvent AOnPinDispatchEvent = {}, TObject* ACustomData = nullptr)                        \
        : TCVStdSinkPin(AOwner, std::move(AOnPinDispatchEvent), ACustomData),                                  \
          OnDataChange(std::move(AOnDataChange)), OnRangeChange(std::move(AOnRangeChange)) {}                  \
    Class(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, ValueEvent AOnDataChange,                        \
          RangeEvent AOnRangeChange = {}, TCVPinDispatchEvent AOnPinDispatchEvent = {},                        \
          TObject* ACustomData = nullptr)                                                                      \
        : TCVStdSinkPin(AOwner, AOwnerLock, std::move(AOnPinDispatchEvent), ACustomData),                      \
          OnDataChange(std::move(AOnDataChange)), OnRangeChange(std::move(AOnRangeChange)) {}                  \
    T Value() { return Read(FValue); }                                                                         \
    T Min() { return Read(FMin); }                                                                             \
    T Max() { return Read(FMax); }                                                                             \
    bool ImplementsStream(const GUID& ID) const override;                                                      \
    TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override; \
    ValueEvent OnDataChange;                                                                                   \
    RangeEvent OnRangeChange;                                                                                  \
                                                                                                               \
  protected:                                                                                                   \
    T FMin{}, FMax{}, FValue{};                                                                                \
  }

CV_RANGED_SINK(TCVIntAndRangedSinkPin, Integer, TCVIntValueRangeChangeEvent, TCVIntRangeChangeEvent);
CV_RANGED_SINK(TCVInt64AndRangedSinkPin, Int64, TCVInt64ValueRangeChangeEvent, TCVInt64RangeChangeEvent);

// ----------------------------------------------------------- state pins
class TCVStdStatePin : public TCVStatePin {
  FV_CLASS(TCVStdStatePin, TCVStatePin)
  TCVStdStatePin(TComponent* AOwner, TCVPinEvent AOnDisconnect, TCVPinDispatchEvent AOnPinDispatchEvent,
                 TObject* ACustomData = nullptr);
  TCVStdStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVPinEvent AOnDisconnect,
                 TCVPinDispatchEvent AOnPinDispatchEvent, TObject* ACustomData = nullptr);
  void BeforeDisconnectFrom(TCVBasicPin* APin) override;
  TCVPinEvent OnDisconnect;
  TCVPinDispatchEvent OnPinDispatchEvent;

protected:
  TCVNotifyResult DispatchOther(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State);
};

// A Boolean shared by the members of a state group.
class TCVBoolStatePin : public TCVStdStatePin {
  FV_CLASS(TCVBoolStatePin, TCVStdStatePin)
  TCVBoolStatePin(TComponent* AOwner, TCVBoolChangeEvent AOnDataChange, TCVPinEvent AOnDisconnect = {},
                  TCVPinDispatchEvent AOnPinDispatchEvent = {}, TObject* ACustomData = nullptr);
  TCVBoolStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TCVBoolChangeEvent AOnDataChange,
                  TCVPinEvent AOnDisconnect = {}, TCVPinDispatchEvent AOnPinDispatchEvent = {},
                  TObject* ACustomData = nullptr);
  bool Value();
  // Sends only when the value differs; Send always.
  void SetValue(bool AValue);
  void Send(bool AValue);
  bool ImplementsStream(const GUID& ID) const override { return ID == ICVBoolStream::IID; }
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;
  virtual TCVNotifyResult SubmitData(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State);
  TCVBoolPinNotificationEvent PinNotificationEvent;
  TCVBoolChangeEvent OnDataChange;

protected:
  bool FValue = false;
};

// The date/time of an Int64 position inside [AMin, AMax] mapped onto
// [AMinTime, AMaxTime], to the nearest millisecond. The arithmetic is wide
// enough for any Int64 range and the offset is clamped, so no range overflows.
TDateTime CVInt64ToTimeInRange(Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime, TDateTime AMaxTime);

// An Int64 position with its range and the time range it stands for, shared
// by the members of a state group.
class TCVInt64TimeRangedStatePin : public TCVStdStatePin {
  FV_CLASS(TCVInt64TimeRangedStatePin, TCVStdStatePin)
  TCVInt64TimeRangedStatePin(TComponent* AOwner, TCVInt64DateTimeValueRangeChangeEvent AOnDataChange,
                             TCVInt64DateTimeRangeChangeEvent AOnRangeChange = {}, TCVPinEvent AOnDisconnect = {},
                             TCVPinDispatchEvent AOnPinDispatchEvent = {}, TObject* ACustomData = nullptr);
  TCVInt64TimeRangedStatePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                             TCVInt64DateTimeValueRangeChangeEvent AOnDataChange,
                             TCVInt64DateTimeRangeChangeEvent AOnRangeChange = {}, TCVPinEvent AOnDisconnect = {},
                             TCVPinDispatchEvent AOnPinDispatchEvent = {}, TObject* ACustomData = nullptr);
  Int64 Value();
  Int64 Min();
  Int64 Max();
  TDateTime MinTime();
  TDateTime MaxTime();
  // Each stores the new value, when it differs, and sends all five.
  void SetValue(Int64 AValue);
  void SetMin(Int64 AValue);
  void SetMax(Int64 AValue);
  void SetMinTime(TDateTime AValue);
  void SetMaxTime(TDateTime AValue);
  void SubmitValueRange(Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime, TDateTime AMaxTime);
  void SubmitRange(Int64 AMin, Int64 AMax, TDateTime AMinTime, TDateTime AMaxTime);
  // The current position as a date/time.
  TDateTime CurrentTime();

  bool ImplementsStream(const GUID& ID) const override;
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;
  virtual TCVNotifyResult SubmitInt64(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);
  virtual TCVNotifyResult SubmitInt64Ranged(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State);
  virtual TCVNotifyResult SubmitDateTime(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  virtual TCVNotifyResult SubmitDateTimeRanged(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                               TCVNotifyState State);
  TCVInt64DateTimeValueRangeChangeEvent OnDataChange;
  TCVInt64DateTimeRangeChangeEvent OnRangeChange;

protected:
  struct Snapshot {
    Int64 Value, Min, Max;
    TDateTime MinTime, MaxTime;
  };
  Snapshot Take();
  TDateTime FMinTime = 0, FMaxTime = 0;
  Int64 FMin = 0, FMax = 0, FValue = 0;
};

// ------------------------------------------------------------- unit
// Registers the 13 standard stream types, the data stream's send function and
// the 11 standard converters (once per process).
extern const rtl::Unit CVStdTypesUnit;
void CVStdTypesInitialize();

// ------------------------------------------------------------- template bodies
template <class F>
TCVNotifyResult TCVStdSourcePin::SubmitTyped(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                             TCVNotifyState State, std::initializer_list<GUID> Types,
                                             const TCVPinNotificationEvent& Event, F&& Choose) {
  return CVSubmitTyped(Handler, DataTypeID, Operation, State, Types, Event, std::forward<F>(Choose));
}

template <class F>
TCVNotifyResult CVSubmitTyped(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                              TCVNotifyState State, std::initializer_list<GUID> Types,
                              const TCVPinNotificationEvent& Event, F&& Choose) {
  int index = -1;
  ICVBasicStream* peer = CVFindPeerStream(Handler, Types, &index);
  if (!peer)
    return 0;
  struct Release {
    ICVBasicStream* p;
    ~Release() { p->_Release(); }
  } release{peer};
  TCVNotifyResult result = 0;
  if (Event) {
    bool handled = true;
    result = Event(peer, DataTypeID, Operation, State, handled);
    if (handled)
      return result;
  }
  OpRef out = Choose(index, Operation, (State & nsNewLink) != 0);
  if (out)
    peer->DispatchData(DataTypeID, out, State);
  return result;
}
