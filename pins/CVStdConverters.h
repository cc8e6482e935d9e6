// The standard format converters between the typed value streams. Each is a
// converter with a typed sink pin as input and a typed source pin as output;
// values are converted and sent on at once, every other operation passes
// through unchanged.
#pragma once

#include "pins/CVStdTypes.h"

// The common part: both pins share the converter's lock; the input's other
// operations go to the output's sinks.
class TCVStdFormatConverter : public TCVFormatConverter {
  FV_CLASS(TCVStdFormatConverter, TCVFormatConverter)
  TCVStdFormatConverter() = default;

protected:
  // The input pin's dispatch event: values end at the input pin (Handled
  // False); everything else is sent on through the output pin.
  TCVNotifyResult ForwardOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                   TCVNotifyState State, bool& Handled);
  TCVPinDispatchEvent Forwarder() {
    return [this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st, bool& h) {
      return ForwardOperation(s, id, op, st, h);
    };
  }
};

#define CV_STD_CONVERTER(Class)                \
  class Class : public TCVStdFormatConverter { \
    FV_CLASS(Class, TCVStdFormatConverter)     \
    Class();                                   \
  }

CV_STD_CONVERTER(TCVIntToFloatFormatConverter);
CV_STD_CONVERTER(TCVIntToRealFormatConverter);
CV_STD_CONVERTER(TCVIntToStringFormatConverter);
CV_STD_CONVERTER(TCVInt64ToFloatFormatConverter);
CV_STD_CONVERTER(TCVInt64ToRealFormatConverter);
CV_STD_CONVERTER(TCVInt64ToStringFormatConverter);
CV_STD_CONVERTER(TCVFloatToRealFormatConverter);
CV_STD_CONVERTER(TCVFloatToStringFormatConverter);
CV_STD_CONVERTER(TCVRealToStringFormatConverter);
CV_STD_CONVERTER(TCVIntToRealRangedFormatConverter);
CV_STD_CONVERTER(TCVInt64ToRealRangedFormatConverter);

// Registers the 11 converters, in their fixed order.
void CVRegisterStandardConverters();
