/*
 * Wraps audio buffers in value objects for the user's handler, and adds the legacy event name to
 * what the form reader accepts.
 */
#include "generic/template/FVGenericFilter.h"
#include "rtl/Palette.h"

namespace fvtemplate {

void TFVGenericFilter::DefineProperties(TFiler* Filer) {
  TFVBasicGenericFilter::DefineProperties(Filer);
  TRDefineLegacyEvent(Filer, this);
}

void TFVGenericFilter::DoProcessData(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                                     bool& SendOutputData) {
  // A copy: the handler may replace itself.
  const TFVAudioFilterNotify handler = FOnProcessData;
  // FOnProcessData is read directly because the caller already holds the output lock. If the
  // handler or either buffer is missing, OutBuffer and SendOutputData stay as they came.
  if (handler && InBuffer && OutBuffer)
    TRCallFilterHandler<TFVCAudioBuffer>(this, handler, InBuffer, OutBuffer, SendOutputData);
}

void TFVGenericFilter::SendData(TFVCAudioBuffer ABuffer) {
  // Submits straight to the pin, without passing through DoProcessData.
  if (FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer.GetIntf()));
}

FV_PUBLISHED(TFVGenericFilter,
             .Prop("Enabled", &TFVGenericFilter::Enabled, &TFVGenericFilter::SetEnabled)
                 .Default(true)
                 .Prop("OnProcessData", &TFVGenericFilter::GetOnProcessData, &TFVGenericFilter::SetOnFilterData))

namespace FVGenericFilter {
void Register() { RegisterComponents(PalettePage, {&TFVGenericFilter::StaticClassInfo()}); }
}  // namespace FVGenericFilter

}  // namespace fvtemplate
