/*
 * Delivers operations to peers on the plain data stream type and enters the standard stream types
 * in the framework's registry. The named types are registered first, then CVDataStreamSend as the
 * default handler for ICVDataStream.
 */
#include "pins/CVStdOperations.h"

TCVNotifyResult CVDataStreamSend(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                 TCVNotifyState State) {
  void* stream = nullptr;
  // A null handler is caught before the query, and it gets the same answer as a handler without
  // the interface.
  if (!Handler || Handler->QueryInterface(ICVDataStream::IID, &stream) != S_OK || !stream)
    return 0;
  // Every stream interface of a pin is its one ICVBasicStream.
  auto* basic = static_cast<ICVBasicStream*>(stream);
  TCVNotifyResult result = basic->DispatchData(DataTypeID, Operation, State);
  // Gives back the reference that QueryInterface took, after the dispatch, which still needs it.
  basic->_Release();
  return result;
}

void CVRegisterStandardStreams() {
  CVRegisterStream(ICVClockStream::IID, "Clock");
  CVRegisterStream(ICVIntegerStream::IID, "32 bit Integer");
  CVRegisterStream(ICVInt64Stream::IID, "64 bit Integer");
  CVRegisterStream(ICVFloatStream::IID, "Float");
  CVRegisterStream(ICVRealStream::IID, "Real");
  CVRegisterStream(CVRealComplexStreamID, "Real Complex");
  CVRegisterStream(ICVBoolStream::IID, "Boolean");
  CVRegisterStream(CVCharacterStreamID, "Character");
  CVRegisterStream(ICVStringStream::IID, "Sting");
  CVRegisterStream(ICVIntRangedStream::IID, "Ranged 32 bit Integer");
  CVRegisterStream(ICVInt64RangedStream::IID, "Ranged 64 bit Integer");
  CVRegisterStream(CVRangedRealStreamID, "Ranged Real");
  CVRegisterStream(ICVDateTimeStream::IID, "Date/Time");
  CVRegisterDefaultHandler(ICVDataStream::IID, CVDataStreamSend);
}
