/*
 * Passes real buffers and stream starts to the user's handlers, and adds the legacy event name to
 * what the form reader accepts.
 */
#include "generic/TRGenericReal.h"
#include "rtl/Palette.h"

void TTRGenericReal::DefineProperties(TFiler* Filer) {
  TTRBasicGenericReal::DefineProperties(Filer);
  TRDefineLegacyEvent(Filer, this);
}

void TTRGenericReal::DoProcessData(Ref<ITRRealBuffer> InBuffer, Ref<ITRRealBuffer>& OutBuffer,
                                   bool& SendOutputData) {
  // Works on a copy of the handler. Without one, OutBuffer and SendOutputData keep the caller's
  // values.
  if (TTRFilterNotify handler = GetOnProcessData())
    TRCallFilterHandler<TTRCRealBuffer>(this, handler, InBuffer, OutBuffer, SendOutputData);
}

void TTRGenericReal::SetSampleRate(double ARate) {
  TTRBasicGenericReal::SetSampleRate(ARate);
  // Passes the rate the base now holds, read back through SampleRate(), rather than the argument.
  if (TTRStartNotify handler = GetOnStart())
    handler(this, SampleRate());
}

void TTRGenericReal::SendData(TTRCRealBuffer ABuffer) {
  // Without an output pin the buffer is dropped silently.
  if (FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer.GetIntf()));
}

FV_PUBLISHED(TTRGenericReal,
             .Prop("OnStart", &TTRGenericReal::GetOnStart, &TTRGenericReal::SetOnStart)
                 .Prop("OnProcessData", &TTRGenericReal::GetOnProcessData, &TTRGenericReal::SetOnFilterData))

namespace TRGenericReal {
void Register() { RegisterComponents("Tremsa", {&TTRGenericReal::StaticClassInfo()}); }
}  // namespace TRGenericReal
