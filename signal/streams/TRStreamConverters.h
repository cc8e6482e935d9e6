// The signal line's format converters: typed buffers to byte buffers, integer
// to real buffers, real buffers to real matrices, and single values to text
// for the string stream. A buffer crosses on the thread that delivered it,
// inside that delivery; every other operation passes through unchanged.
#pragma once

#include "pins/CVStdConverters.h"
#include "rtl/Scope.h"
#include "signal/streams/TRStreamTypes.h"

// Buffer to buffer: the input pin's operation event turns each supplied buffer
// into Convert(buffer) and sends it through the output pin.
class TTRCVBufferFormatConverter : public TCVFormatConverter {
  FV_CLASS(TTRCVBufferFormatConverter, TCVFormatConverter)
  TTRCVBufferFormatConverter() = default;

protected:
  using TConvert = Ref<ITRData> (*)(const Ref<ITRData>& ABuffer);
  template <class In, class Out, class... OutArgs>
  void MakePins(TConvert AConvert, OutArgs... AOutArgs);
  TCVNotifyResult InputOperation(const OpRef& Operation);
  TCVNotifyResult OutputOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                  TCVNotifyState State);
  TConvert FConvert = nullptr;
};

#define TR_BUFFER_CONVERTER(Class)                   \
  class Class : public TTRCVBufferFormatConverter {  \
    FV_CLASS(Class, TTRCVBufferFormatConverter)      \
    Class();                                         \
  }
TR_BUFFER_CONVERTER(TTRCVIntToBinaryFormatConverter);
TR_BUFFER_CONVERTER(TTRCVRealToBinaryFormatConverter);
TR_BUFFER_CONVERTER(TTRCVComplexToBinaryFormatConverter);
TR_BUFFER_CONVERTER(TTRCVIntToRealFormatConverter);
TR_BUFFER_CONVERTER(TTRCVRealToRealMatrixFormatConverter);
#undef TR_BUFFER_CONVERTER

// Value to text: the standard sink's change event sends the text as a
// supplied string through the string output.
#define TR_TEXT_CONVERTER(Class)                \
  class Class : public TCVStdFormatConverter {  \
    FV_CLASS(Class, TCVStdFormatConverter)      \
    Class();                                    \
  }
TR_TEXT_CONVERTER(TTRCVTimeToStringFormatConverter);
TR_TEXT_CONVERTER(TTRCVIntegerToStringFormatConverter);
TR_TEXT_CONVERTER(TTRCVRealToStringFormatConverter);
#undef TR_TEXT_CONVERTER

// Registers the eight converters, in their fixed order.
void TRRegisterStreamConverters();

// ------------------------------------------------------------- template body
template <class In, class Out, class... OutArgs>
void TTRCVBufferFormatConverter::MakePins(TConvert AConvert, OutArgs... AOutArgs) {
  FConvert = AConvert;
  Out* out = Create<Out>(this, FLock, Ref<ICVLock>(),
                         TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op,
                                                  TCVNotifyState st) { return OutputOperation(s, id, op, st); }),
                         AOutArgs...);
  In* in = nullptr;
  {
    rtl::ScopeFail undo([out] { CatchAll([out] { out->Free(); }); });
    in = Create<In>(this, FLock,
                    TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
                      return InputOperation(op);
                    }));
  }
  SetPins(in, out);
}
