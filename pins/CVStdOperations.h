// The standard stream interfaces (data type IDs) and notify operations of the
// pin framework. Part of the CVStdTypes unit; see CVStdTypes.h.
#pragma once

#include "pins/CVPinsBase.h"

// ------------------------------------------------------- stream interfaces
// A stream interface carries no data: its GUID is the data type ID that two
// pins agree on. Every one of them leads to the pin's one DispatchData.
#define CV_STREAM_INTERFACE(Name, Parent, Text) \
  struct Name : Parent {                        \
    FV_IID(Text);                               \
  }

CV_STREAM_INTERFACE(ICVClockStream, ICVBasicStream, "{48CDAF9F-00C7-4B45-999D-4EE25353A952}");
CV_STREAM_INTERFACE(ICVDataStream, ICVBasicStream, "{CFDF94D7-5134-49D9-AC65-902BBC1CD140}");
CV_STREAM_INTERFACE(ICVIntegerStream, ICVDataStream, "{92F6B47E-B46E-49BB-9A8E-676D3C2F2E66}");
CV_STREAM_INTERFACE(ICVInt64Stream, ICVDataStream, "{6D054E38-F733-4212-8D5A-0E866802F866}");
CV_STREAM_INTERFACE(ICVFloatStream, ICVDataStream, "{67F6997B-7EB4-4E2F-8320-4A512B5F2BC7}");
CV_STREAM_INTERFACE(ICVRealStream, ICVDataStream, "{208F9564-3C20-4C97-BB77-2FC5AE6E4194}");
CV_STREAM_INTERFACE(ICVBoolStream, ICVDataStream, "{7AA677AE-F983-4714-8E64-EC6F3D17695B}");
CV_STREAM_INTERFACE(ICVStringStream, ICVDataStream, "{25C048B4-89D4-4277-AA98-A835EB29F5C1}");
CV_STREAM_INTERFACE(ICVIntRangedStream, ICVDataStream, "{836EE1EA-B8BD-4E04-8225-6AB547D1A3C4}");
CV_STREAM_INTERFACE(ICVInt64RangedStream, ICVDataStream, "{B201C2F8-CA4D-4CF3-8E6D-E620D2B9D7EF}");
CV_STREAM_INTERFACE(ICVDateTimeStream, ICVDataStream, "{475D7D8B-4796-42A5-8F8E-B512B8FD2704}");
CV_STREAM_INTERFACE(ICVDateTimeRangedStream, ICVDataStream, "{92419B6E-F281-455A-852F-8253D761E30B}");

// Data type IDs registered by name only.
inline constexpr GUID CVRealComplexStreamID = GUID::Literal("{4CC4ADE6-E5AE-4E27-A9E7-42C14E062F41}");
inline constexpr GUID CVCharacterStreamID = GUID::Literal("{3241B885-95E1-495F-ACEC-4A1C98872B63}");
inline constexpr GUID CVRangedRealStreamID = GUID::Literal("{648AC95D-2772-427C-AD9D-2B7F1EDDE1A7}");

// The element of complex buffers.
struct TCVRealComplex {
  double Real;
  double Imaginary;
};

enum TCVPumpType { ptNone, ptSlave, ptMaster, ptHardware };

// --------------------------------------------------------------- operations
class TCVClockOperation : public TCVNotifyOperation {};
class TCVSuppliedOperation : public TCVClockOperation {};

template <class T>
class TCVSuppliedValueOf : public TCVSuppliedOperation {
public:
  explicit TCVSuppliedValueOf(T AValue) : Value(std::move(AValue)) {}
  const T Value;
};

class TCVSuppliedSingleOperation : public TCVSuppliedValueOf<Single> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedBoolOperation : public TCVSuppliedValueOf<bool> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedStringOperation : public TCVSuppliedValueOf<String> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedIntegerOperation : public TCVSuppliedValueOf<Integer> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedRealOperation : public TCVSuppliedValueOf<double> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedInt64Operation : public TCVSuppliedValueOf<Int64> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};
class TCVSuppliedDateTimeOperation : public TCVSuppliedValueOf<TDateTime> {
  using TCVSuppliedValueOf::TCVSuppliedValueOf;
};

class TCVSuppliedRealValueRangeOperation : public TCVSuppliedRealOperation {
public:
  TCVSuppliedRealValueRangeOperation(double AValue, double AMin, double AMax)
      : TCVSuppliedRealOperation(AValue), Min(AMin), Max(AMax) {}
  const double Min, Max;
};
class TCVSuppliedInt64ValueRangeOperation : public TCVSuppliedInt64Operation {
public:
  TCVSuppliedInt64ValueRangeOperation(Int64 AValue, Int64 AMinValue, Int64 AMaxValue)
      : TCVSuppliedInt64Operation(AValue), Min(AMinValue), Max(AMaxValue) {}
  const Int64 Min, Max;
};
class TCVSuppliedDateTimeValueRangeOperation : public TCVSuppliedDateTimeOperation {
public:
  TCVSuppliedDateTimeValueRangeOperation(TDateTime AValue, TDateTime AMinValue, TDateTime AMaxValue)
      : TCVSuppliedDateTimeOperation(AValue), Min(AMinValue), Max(AMaxValue) {}
  const TDateTime Min, Max;
};
class TCVSuppliedIntValueRangeOperation : public TCVSuppliedOperation {
public:
  TCVSuppliedIntValueRangeOperation(Integer AValue, Integer AMin, Integer AMax) : Value(AValue), Min(AMin), Max(AMax) {}
  const Integer Value, Min, Max;
};

template <class T>
class TCVSuppliedRangeOf : public TCVSuppliedOperation {
public:
  TCVSuppliedRangeOf(T AMin, T AMax) : Min(AMin), Max(AMax) {}
  const T Min, Max;
};
class TCVSuppliedRealRangeOperation : public TCVSuppliedRangeOf<double> {
  using TCVSuppliedRangeOf::TCVSuppliedRangeOf;
};
class TCVSuppliedIntRangeOperation : public TCVSuppliedRangeOf<Integer> {
  using TCVSuppliedRangeOf::TCVSuppliedRangeOf;
};
class TCVSuppliedInt64RangeOperation : public TCVSuppliedRangeOf<Int64> {
  using TCVSuppliedRangeOf::TCVSuppliedRangeOf;
};
class TCVSuppliedDateTimeRangeOperation : public TCVSuppliedRangeOf<TDateTime> {
  using TCVSuppliedRangeOf::TCVSuppliedRangeOf;
};

class TCVClockNeededOperation : public TCVNotifyOperation {
public:
  explicit TCVClockNeededOperation(bool AEnabled) : Enabled(AEnabled) {}
  const bool Enabled;
};

// Pump negotiation. Pump is the requesting object (not owned).
class TCVMasterPumpOperation : public TCVNotifyOperation {
public:
  explicit TCVMasterPumpOperation(TObject* APump) : Pump(APump) {}
  TObject* const Pump;
};
// The one operation that receivers answer in place: a device output that
// claims the pump writes itself, its priority and ptHardware into the request,
// and the sender reads the fields when its send returns. The request travels
// down one chain on one thread at a time.
class TCVPumpRequestOperation : public TCVNotifyOperation {
public:
  TCVPumpRequestOperation() = default;
  TCVPumpRequestOperation(TObject* APump, TCVPumpType APumpType, Integer APumpPriority, Single ADesiredRate)
      : Pump(APump), PumpType(APumpType), PumpPriority(APumpPriority), DesiredRate(ADesiredRate) {}
  TObject* Pump = nullptr;
  TCVPumpType PumpType = ptNone;
  Integer PumpPriority = 0;
  Single DesiredRate = 0;
};
class TCVStartPumpOperation : public TCVNotifyOperation {
public:
  explicit TCVStartPumpOperation(TObject* APump) : Pump(APump) {}
  TObject* const Pump;
};

class TCVStartOperation : public TCVNotifyOperation {};
class TCVStartRateOperation : public TCVStartOperation {
public:
  explicit TCVStartRateOperation(Single ARate) : Rate(ARate) {}
  const Single Rate;
};
class TCVStopOperation : public TCVNotifyOperation {};
class TCVEndStopOperation : public TCVStopOperation {};
class TCVFileEndNoStopOperation : public TCVNotifyOperation {};
class TCVIgnoreStreamOperation : public TCVNotifyOperation {};
class TCVFlushStreamOperation : public TCVNotifyOperation {};
class TCVQueryStreamOperation : public TCVNotifyOperation {};

// The send function of the plain data stream type: delivers through the
// handler's ICVDataStream, or nothing when it lacks it.
TCVNotifyResult CVDataStreamSend(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                 TCVNotifyState State);

// Registers the 13 standard stream types by name and the send function of the
// plain data stream type (the start of the standard types unit; the standard
// converters are registered after them).
void CVRegisterStandardStreams();
