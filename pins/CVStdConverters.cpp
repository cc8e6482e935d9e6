/*
 * Builds the format converters that join a stream of one value type to a stream of another:
 * integers to Single, Real or text, floats to Real or text, ranged integers to ranged Real. A
 * converter owns no conversion state; its input pin calls a change handler, which casts or formats
 * the value and sends it straight out of the output pin. Operations that carry no value bypass the
 * handler and are passed on as they are. The type pairs become known to the pin system through
 * CVRegisterStandardConverters, which has to run before they can be found there.
 */
#include "pins/CVStdConverters.h"

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

// Splits traffic in two. A supplied value is marked unhandled and not passed on here, because its
// type is the input's and the output must send the converted one instead. Anything else goes to
// the output pin unchanged, and that pin's result becomes the answer.
TCVNotifyResult TCVStdFormatConverter::ForwardOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                        const OpRef& Operation, TCVNotifyState State, bool& Handled) {
  if (OpIs<TCVSuppliedOperation>(Operation)) {
    Handled = false;
    return 0;
  }
  // Handled keeps the value the caller gave it on this path. With no output pin the answer is 0.
  return FOutputPin ? FOutputPin->Notify(Operation) : 0;
}

namespace {
// A value with its range travels as a ranged Real; a value alone as a Single.
// The Single is rounded from the integer itself: through the Real a 64-bit
// value may round twice, to the wrong neighbour.
template <class T>
void SendRanged(TCVSourcePin* o, T v, T mn, T mx, bool filled) {
  // The cast is unchecked, so a converter using this helper must name TCVRealRangedSourcePin as
  // its output type.
  auto* out = static_cast<TCVRealRangedSourcePin*>(o);
  if (filled) {
    out->SubmitValueRange(static_cast<double>(v), static_cast<double>(mn), static_cast<double>(mx));
  } else {
    // mn and mx are ignored here. The Real is stored before the Single is announced. Example of
    // the double rounding, for v = 2^60 + 2^36 + 1: Singles there lie 2^37 apart, so v is just
    // above the midpoint and goes up to 2^60 + 2^37. A double drops the final 1, leaving an exact
    // tie that would go to the even neighbour, 2^60.
    out->StoreValue(static_cast<double>(v));
    out->Notify(MakeOp<TCVSuppliedSingleOperation>(static_cast<Single>(v)));
  }
}

// Makes the converter's pins: In(converter, lock, value handler, forwarder) and
// Out(converter, lock, no input lock).
template <class In, class Out, class Handler>
void MakePins(TCVStdFormatConverter* conv, const Ref<ICVLock>& lock, Handler handler,
              TCVPinDispatchEvent forwarder, TCVSinkPin*& in, TCVSourcePin*& out) {
  // The output comes first because handler(o) captures its raw pointer. The input must therefore
  // never deliver a value after the output is gone.
  Out* o = Create<Out>(conv, lock, Ref<ICVLock>());
  rtl::ScopeFail drop([o] { o->Free(); });  // no input pin: the output goes too
  // The ranged inputs install no range handler: a range alone goes nowhere.
  if constexpr (requires { &In::OnRangeChange; })
    in = Create<In>(conv, lock, handler(o), decltype(In::OnRangeChange)(), std::move(forwarder));
  else
    in = Create<In>(conv, lock, handler(o), std::move(forwarder));
  // Set only once both pins exist; if creating the input throws, the caller's pointers stay as
  // they were.
  out = o;
}
}  // namespace

// Defines a converter's constructor. The handler factory is the variadic tail because the
// preprocessor splits arguments at commas inside braces or square brackets, so a lambda with two
// captures would otherwise break apart. Both pins share FLock, and SetPins is reached only when
// MakePins has succeeded.
#define CV_CONVERTER_BODY(Class, InPin, OutPin, ...)                                              \
  Class::Class() {                                                                                \
    TCVSinkPin* in = nullptr;                                                                     \
    TCVSourcePin* out = nullptr;                                                                  \
    MakePins<InPin, OutPin>(this, FLock, __VA_ARGS__, Forwarder(), in, out);                      \
    SetPins(in, out);                                                                             \
  }

CV_CONVERTER_BODY(TCVIntToFloatFormatConverter, TCVIntegerSinkPin, TCVFloatSourcePin, [](TCVSourcePin* o) {
  return TCVIntegerChangeEvent([o](TCVPin*, Integer v, bool) {
    // A Single has 24 significant bits, so larger integers may be rounded: 16777217 is sent as
    // 16777216.
    static_cast<TCVFloatSourcePin*>(o)->Send(static_cast<Single>(v));
  });
})
CV_CONVERTER_BODY(TCVIntToRealFormatConverter, TCVIntegerSinkPin, TCVRealSourcePin, [](TCVSourcePin* o) {
  return TCVIntegerChangeEvent([o](TCVPin*, Integer v, bool) {
    static_cast<TCVRealSourcePin*>(o)->Send(static_cast<double>(v));
  });
})
CV_CONVERTER_BODY(TCVIntToStringFormatConverter, TCVIntegerSinkPin, TCVStringSourcePin, [](TCVSourcePin* o) {
  return TCVIntegerChangeEvent(
      [o](TCVPin*, Integer v, bool) { static_cast<TCVStringSourcePin*>(o)->Send(IntToStr(v)); });
})
CV_CONVERTER_BODY(TCVInt64ToFloatFormatConverter, TCVInt64SinkPin, TCVFloatSourcePin, [](TCVSourcePin* o) {
  return TCVInt64ChangeEvent([o](TCVPin*, Int64 v, bool) {
    // Cast directly from Int64, so it is rounded once; going through double could round twice.
    static_cast<TCVFloatSourcePin*>(o)->Send(static_cast<Single>(v));
  });
})
CV_CONVERTER_BODY(TCVInt64ToRealFormatConverter, TCVInt64SinkPin, TCVRealSourcePin, [](TCVSourcePin* o) {
  return TCVInt64ChangeEvent([o](TCVPin*, Int64 v, bool) {
    // Exact up to 2^53 in magnitude; beyond that neighbours merge, as 9007199254740993 becomes
    // 9007199254740992.
    static_cast<TCVRealSourcePin*>(o)->Send(static_cast<double>(v));
  });
})
CV_CONVERTER_BODY(TCVInt64ToStringFormatConverter, TCVInt64SinkPin, TCVStringSourcePin, [](TCVSourcePin* o) {
  return TCVInt64ChangeEvent(
      [o](TCVPin*, Int64 v, bool) { static_cast<TCVStringSourcePin*>(o)->Send(IntToStr(v)); });
})
CV_CONVERTER_BODY(TCVFloatToRealFormatConverter, TCVFloatSinkPin, TCVRealSourcePin, [](TCVSourcePin* o) {
  return TCVFloatChangeEvent([o](TCVPin*, Single v, bool) {
    static_cast<TCVRealSourcePin*>(o)->Send(static_cast<double>(v));
  });
})
CV_CONVERTER_BODY(TCVFloatToStringFormatConverter, TCVFloatSinkPin, TCVStringSourcePin, [](TCVSourcePin* o) {
  return TCVFloatChangeEvent([o](TCVPin*, Single v, bool) {
    // Widening is exact and does not restore the decimal the Single came from: 0.1 reaches
    // FloatToStr as about 0.10000000149.
    static_cast<TCVStringSourcePin*>(o)->Send(FloatToStr(static_cast<Extended>(v)));
  });
})
CV_CONVERTER_BODY(TCVRealToStringFormatConverter, TCVRealSinkPin, TCVStringSourcePin, [](TCVSourcePin* o) {
  return TCVRealChangeEvent([o](TCVPin*, double v, bool) {
    static_cast<TCVStringSourcePin*>(o)->Send(FloatToStr(static_cast<Extended>(v)));
  });
})
CV_CONVERTER_BODY(TCVIntToRealRangedFormatConverter, TCVIntAndRangedSinkPin, TCVRealRangedSourcePin,
                  [](TCVSourcePin* o) {
                    return TCVIntValueRangeChangeEvent(
                        [o](TCVPin*, Integer v, Integer mn, Integer mx, bool filled, bool) {
                          // One handler serves values with and without a range; filled tells them
                          // apart, and the last flag is unused.
                          SendRanged(o, v, mn, mx, filled);
                        });
                  })
CV_CONVERTER_BODY(TCVInt64ToRealRangedFormatConverter, TCVInt64AndRangedSinkPin, TCVRealRangedSourcePin,
                  [](TCVSourcePin* o) {
                    return TCVInt64ValueRangeChangeEvent([o](TCVPin*, Int64 v, Int64 mn, Int64 mx, bool filled, bool) {
                      SendRanged(o, v, mn, mx, filled);
                    });
                  })

void CVRegisterStandardConverters() {
  // Each entry maps a source stream and a target stream to the class that joins them. The pairs
  // must match the pin types in that class's CV_CONVERTER_BODY, since the handlers cast their
  // output pin without a check. No entry parses text or narrows Real to Single.
  CVRegisterTypeConverter(ICVIntegerStream::IID, ICVFloatStream::IID, CVConverterClass<TCVIntToFloatFormatConverter>());
  CVRegisterTypeConverter(ICVIntegerStream::IID, ICVRealStream::IID, CVConverterClass<TCVIntToRealFormatConverter>());
  CVRegisterTypeConverter(ICVIntegerStream::IID, ICVStringStream::IID,
                          CVConverterClass<TCVIntToStringFormatConverter>());
  CVRegisterTypeConverter(ICVInt64Stream::IID, ICVFloatStream::IID, CVConverterClass<TCVInt64ToFloatFormatConverter>());
  CVRegisterTypeConverter(ICVInt64Stream::IID, ICVRealStream::IID, CVConverterClass<TCVInt64ToRealFormatConverter>());
  CVRegisterTypeConverter(ICVInt64Stream::IID, ICVStringStream::IID,
                          CVConverterClass<TCVInt64ToStringFormatConverter>());
  CVRegisterTypeConverter(ICVFloatStream::IID, ICVRealStream::IID, CVConverterClass<TCVFloatToRealFormatConverter>());
  CVRegisterTypeConverter(ICVFloatStream::IID, ICVStringStream::IID,
                          CVConverterClass<TCVFloatToStringFormatConverter>());
  CVRegisterTypeConverter(ICVRealStream::IID, ICVStringStream::IID, CVConverterClass<TCVRealToStringFormatConverter>());
  // The ranged target is keyed by CVRangedRealStreamID, not ICVRealStream::IID, so these two
  // entries are separate from the plain Real ones.
  CVRegisterTypeConverter(ICVIntRangedStream::IID, CVRangedRealStreamID,
                          CVConverterClass<TCVIntToRealRangedFormatConverter>());
  CVRegisterTypeConverter(ICVInt64RangedStream::IID, CVRangedRealStreamID,
                          CVConverterClass<TCVInt64ToRealRangedFormatConverter>());
}

// The shared base is published too, though it is not registered as a converter; the eleven classes
// after it appear in both lists.
FV_PUBLISHED(TCVStdFormatConverter, )
FV_PUBLISHED(TCVIntToFloatFormatConverter, )
FV_PUBLISHED(TCVIntToRealFormatConverter, )
FV_PUBLISHED(TCVIntToStringFormatConverter, )
FV_PUBLISHED(TCVInt64ToFloatFormatConverter, )
FV_PUBLISHED(TCVInt64ToRealFormatConverter, )
FV_PUBLISHED(TCVInt64ToStringFormatConverter, )
FV_PUBLISHED(TCVFloatToRealFormatConverter, )
FV_PUBLISHED(TCVFloatToStringFormatConverter, )
FV_PUBLISHED(TCVRealToStringFormatConverter, )
FV_PUBLISHED(TCVIntToRealRangedFormatConverter, )
FV_PUBLISHED(TCVInt64ToRealRangedFormatConverter, )
