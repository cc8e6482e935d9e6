/*
 * Each converter joins a sink pin to a source pin. In the buffer converters MakePins stores a
 * conversion function, InputOperation applies it to what the sink receives, and OutputOperation
 * hands operations dispatched to the output pin to SourceOperationEvent. In the text converters
 * MakeTextPins ties the sink's change event directly to the string output.
 * TRRegisterStreamConverters lists which pair of stream types each class serves.
 */
#include "signal/streams/TRStreamConverters.h"

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/buffers/TRRealMatrixBuffer.h"

// Runs as the input pin's operation event. Without an output pin it returns 0 and sends nothing;
// otherwise the sender gets the result of the output's Notify.
TCVNotifyResult TTRCVBufferFormatConverter::InputOperation(const OpRef& Operation) {
  TCVSourcePin* out = FOutputPin;
  if (!out)
    return 0;
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  // A supplied operation with a null buffer falls through and is forwarded as it came, so FConvert
  // is not called with null. The converted buffer travels in a new operation, which leaves the
  // incoming one unchanged for its other holders.
  if (supplied && supplied->Buffer && FConvert)
    return out->Notify(MakeOp<TCVSuppliedBufferOperation>(FConvert(supplied->Buffer)));
  return out->Notify(Operation);
}

TCVNotifyResult TTRCVBufferFormatConverter::OutputOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                            const OpRef& Operation, TCVNotifyState State) {
  // A null type pointer becomes GUID_NULL, since it cannot be dereferenced.
  return SourceOperationEvent(Sender, DataTypeID ? *DataTypeID : GUID_NULL, Operation, State);
}

namespace {

// Byte views and matrices share the incoming container: no data is copied.
Ref<ITRData> ToBinary(const Ref<ITRData>& ABuffer) { return Ref<ITRData>(TTRBlockBuffer::CreateUniversal(ABuffer.get())); }

Ref<ITRData> ToRealMatrix(const Ref<ITRData>& ABuffer) {
  return Ref<ITRData>(TTRRealMatrixBuffer::CreateUniversal(ABuffer.get()));
}

// Unlike the views above, this makes a real buffer from the integer samples. The local reference
// keeps the integer view alive while the pointer from Read() is in use.
Ref<ITRData> IntegerToReal(const Ref<ITRData>& ABuffer) {
  Ref<ITRIntegerBuffer> in = TTRIntegerBuffer::CreateUniversal(ABuffer.get());
  return Ref<ITRData>(TTRRealBuffer::CreateIntegerData(in->Read(), in->GetSize()));
}

}  // namespace

TTRCVIntToBinaryFormatConverter::TTRCVIntToBinaryFormatConverter() {
  MakePins<TTRCVIntegerSinkPin, TTRCVBinarySourcePin>(&ToBinary);
}
TTRCVRealToBinaryFormatConverter::TTRCVRealToBinaryFormatConverter() {
  MakePins<TTRCVRealSinkPin, TTRCVBinarySourcePin>(&ToBinary);
}
TTRCVComplexToBinaryFormatConverter::TTRCVComplexToBinaryFormatConverter() {
  MakePins<TTRCVComplexSinkPin, TTRCVBinarySourcePin>(&ToBinary);
}
TTRCVIntToRealFormatConverter::TTRCVIntToRealFormatConverter() {
  // The extra argument reaches the source pin as AUseFloat, which adds the plain float stream.
  // Sinks linked that way get only the last sample of each buffer: 1, 2, 3 sends 3.
  MakePins<TTRCVIntegerSinkPin, TTRCVRealSourcePin>(&IntegerToReal, true);
}
TTRCVRealToRealMatrixFormatConverter::TTRCVRealToRealMatrixFormatConverter() {
  MakePins<TTRCVRealSinkPin, TTRCVRealMatrixSourcePin>(&ToRealMatrix);
}

// ------------------------------------------------------------ value to text
namespace {

// In is the sink class, Event its change event and Format the function from value to text. The
// output pin is made first because the sink's event captures it; its own operation event stays
// empty, so operations dispatched to it return 0.
template <class In, class Event, class Format>
void MakeTextPins(TCVStdFormatConverter* conv, const Ref<ICVLock>& lock, TCVPinDispatchEvent forwarder,
                  Format format, TCVSinkPin*& in, TCVSourcePin*& out) {
  auto* o = Create<TTRCVStringSourcePin>(conv, lock, Ref<ICVLock>(), TTROperationEvent());
  {
    // If creating the sink throws, the output pin is freed again. CatchAll keeps a second
    // exception from escaping during unwinding, which would end the program.
    rtl::ScopeFail undo([o] { CatchAll([o] { o->Free(); }); });
    in = Create<In>(conv, lock, Event([o, format](TCVPin*, auto v, bool) {
                      // Each change sends one supplied string; the pin and the flag are ignored.
                      // The raw pointer means the output pin must outlive the sink's deliveries.
                      o->Notify(MakeOp<TCVSuppliedStringOperation>(format(v)));
                    }),
                    std::move(forwarder));
  }
  out = o;
}

}  // namespace

TTRCVTimeToStringFormatConverter::TTRCVTimeToStringFormatConverter() {
  TCVSinkPin* in = nullptr;
  TCVSourcePin* out = nullptr;
  MakeTextPins<TCVDateTimeSinkPin, TCVDateTimeChangeEvent>(
      this, FLock, Forwarder(), [](TDateTime v) { return DateTimeToStr(v); }, in, out);
  // Reached only when both pins exist, so a failed construction never hands over half a pair.
  SetPins(in, out);
}

TTRCVIntegerToStringFormatConverter::TTRCVIntegerToStringFormatConverter() {
  TCVSinkPin* in = nullptr;
  TCVSourcePin* out = nullptr;
  MakeTextPins<TCVIntegerSinkPin, TCVIntegerChangeEvent>(
      this, FLock, Forwarder(), [](Integer v) { return IntToStr(v); }, in, out);
  SetPins(in, out);
}

TTRCVRealToStringFormatConverter::TTRCVRealToStringFormatConverter() {
  TCVSinkPin* in = nullptr;
  TCVSourcePin* out = nullptr;
  MakeTextPins<TCVRealSinkPin, TCVRealChangeEvent>(
      this, FLock, Forwarder(), [](double v) { return FloatToStr(static_cast<Extended>(v)); }, in, out);
  SetPins(in, out);
}

// The first identifier is the stream type taken in, the second the type given out. Both must match
// the pins the class creates in its constructor, so a change to one side needs the same change
// here.
void TRRegisterStreamConverters() {
  CVRegisterTypeConverter(ICVTRIntegerStream::IID, ICVTRBinaryStream::IID,
                          CVConverterClass<TTRCVIntToBinaryFormatConverter>());
  CVRegisterTypeConverter(ICVTRRealStream::IID, ICVTRBinaryStream::IID,
                          CVConverterClass<TTRCVRealToBinaryFormatConverter>());
  CVRegisterTypeConverter(ICVTRComplexStream::IID, ICVTRBinaryStream::IID,
                          CVConverterClass<TTRCVComplexToBinaryFormatConverter>());
  CVRegisterTypeConverter(ICVTRIntegerStream::IID, ICVTRRealStream::IID,
                          CVConverterClass<TTRCVIntToRealFormatConverter>());
  // The three text converters take the standard single-value streams, not the signal line's buffer
  // streams, yet their output is registered as the signal line's string stream.
  CVRegisterTypeConverter(ICVDateTimeStream::IID, ICVTRStringStream::IID,
                          CVConverterClass<TTRCVTimeToStringFormatConverter>());
  CVRegisterTypeConverter(ICVIntegerStream::IID, ICVTRStringStream::IID,
                          CVConverterClass<TTRCVIntegerToStringFormatConverter>());
  CVRegisterTypeConverter(ICVRealStream::IID, ICVTRStringStream::IID,
                          CVConverterClass<TTRCVRealToStringFormatConverter>());
  CVRegisterTypeConverter(ICVTRRealStream::IID, ICVTRRealMatrixStream::IID,
                          CVConverterClass<TTRCVRealToRealMatrixFormatConverter>());
}

FV_PUBLISHED(TTRCVBufferFormatConverter, )
FV_PUBLISHED(TTRCVIntToBinaryFormatConverter, )
FV_PUBLISHED(TTRCVRealToBinaryFormatConverter, )
FV_PUBLISHED(TTRCVComplexToBinaryFormatConverter, )
FV_PUBLISHED(TTRCVIntToRealFormatConverter, )
FV_PUBLISHED(TTRCVRealToRealMatrixFormatConverter, )
FV_PUBLISHED(TTRCVTimeToStringFormatConverter, )
FV_PUBLISHED(TTRCVIntegerToStringFormatConverter, )
FV_PUBLISHED(TTRCVRealToStringFormatConverter, )
