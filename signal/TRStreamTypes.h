// The buffer stream types of the signal line: their stream interfaces, the
// send function they share, the operations that carry a buffer or a sample
// rate, and a table of element sizes and buffer makers per data type.
#pragma once

#include <vector>

#include "pins/CVStdOperations.h"
#include "rtl/UnitInit.h"
#include "signal/TRSimpleDataBuffer.h"

// ------------------------------------------------------- stream interfaces
// What every signal pin implements to receive; not itself a stream type.
CV_STREAM_INTERFACE(ICVTRGenericStream, ICVDataStream, "{20ACBC6D-DA0D-4359-8C78-CE0067D009A0}");
CV_STREAM_INTERFACE(ICVTRChannelStream, ICVTRGenericStream, "{DB6DD866-611D-4DC4-B46F-459CF8F02ECD}");
CV_STREAM_INTERFACE(ICVTRBinaryStream, ICVTRChannelStream, "{BD807B57-05AE-44E0-A99F-3D9BAD83395E}");
CV_STREAM_INTERFACE(ICVTRRealStream, ICVTRChannelStream, "{58041272-EF20-4696-87E6-9EE46ABFBD89}");
CV_STREAM_INTERFACE(ICVTRIntegerStream, ICVTRChannelStream, "{473B965F-AB43-4493-B9E3-BEE9CF0803D4}");
CV_STREAM_INTERFACE(ICVTRComplexStream, ICVTRChannelStream, "{BD797143-D7C6-4033-B686-9ABA658346CF}");
CV_STREAM_INTERFACE(ICVTRStringStream, ICVTRChannelStream, "{939000AB-3C12-4A1D-89B5-33DA284E4929}");
CV_STREAM_INTERFACE(ICVTRRealMatrixStream, ICVTRChannelStream, "{3A3BA3E1-0184-41DA-AA08-5412DD5F2B83}");

// Data type IDs without an interface of their own.
inline constexpr GUID TRUniversalBufferStreamID = GUID::Literal("{949B7FD0-421F-4F1B-B8D2-87969D3E66E0}");
inline constexpr GUID TRPairedBuffersStreamID = GUID::Literal("{F4D70F89-B478-4D08-990F-AD03759D0E31}");
inline constexpr GUID TRUserControlStreamID = GUID::Literal("{9E7972F6-919B-491D-A094-18722B974429}");

// --------------------------------------------------------------- operations
// A buffer on its way: holds a handle of its own on the sender's data (no
// copy), so a receiver keeps the data for as long as it keeps the operation.
class TCVSuppliedBufferOperation : public TCVSuppliedOperation {
public:
  explicit TCVSuppliedBufferOperation(const Ref<ITRData>& ABuffer)
      : Buffer(ABuffer ? ABuffer->MakeCopy() : Ref<ITRData>()) {}
  const Ref<ITRData> Buffer;
};

// A supplied buffer that a media filter queues to handle later; consumers
// treat it as any supplied buffer.
class TCVInternalBufferOperation : public TCVSuppliedBufferOperation {
public:
  TCVInternalBufferOperation(bool AFlag, const Ref<ITRData>& ABuffer)
      : TCVSuppliedBufferOperation(ABuffer), Flag(AFlag) {}
  const bool Flag;
};

class TCVStartSampleRateOperation : public TCVStartRateOperation {
public:
  explicit TCVStartSampleRateOperation(double ASampleRate)
      : TCVStartRateOperation(static_cast<Single>(ASampleRate)), SampleRate(ASampleRate) {}
  const double SampleRate;
};

class TCVTRPauseOperation : public TCVNotifyOperation {};
class TCVTRResumeOperation : public TCVNotifyOperation {};

// ------------------------------------------------------------ send function
// The send function of every buffer stream type: delivers to the handler's
// ICVTRGenericStream; a sample-rate start reaching a real (integer) buffer
// stream is passed on with its rate divided by 8 (by 4). Nothing for a new
// link.
TCVNotifyResult DefaultTRChannelNotificationHandler(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID,
                                                    const OpRef& Operation, TCVNotifyState State);

// -------------------------------------------------------- stream-type table
using TTRCVCreateBufferFunction = Ref<ITRData> (*)(Integer ASize);
using TTRCVUpdateBufferFunction = void (*)(const Ref<ITRData>& Buffer, const OpRef& Operation);

struct TTRCVStreamTypeEntry {
  GUID ID;
  Integer SampleSize = 0;
  TTRCVCreateBufferFunction CreateFunction = nullptr;
  TTRCVUpdateBufferFunction UpdateFunction = nullptr;
};

// Adds a row, or updates the functions of the row with that ID (which keeps
// its size).
void TRRegisterStreamTypeEntry(const GUID& ID, Integer ASampleSize, TTRCVCreateBufferFunction ACreateFunction,
                               TTRCVUpdateBufferFunction AUpdateFunction);
// The row of ID; false when there is none.
bool TRFindStreamTypeEntry(const GUID& ID, TTRCVStreamTypeEntry& Entry);
// Every row, in the order added.
std::vector<TTRCVStreamTypeEntry> TRStreamTypeEntries();

// Registers the stream types, their send function and the table rows.
extern const rtl::Unit TRStreamTypesUnit;
