/*
 * Passes blocks and stream starts to the user's handlers, and lets SendData submit extra blocks
 * straight to the output pin.
 */
#include "generic/TRGenericFilter.h"
#include "rtl/Palette.h"

void TTRGenericFilter::DoProcessData(Ref<ITRBlockBuffer> InBuffer, Ref<ITRBlockBuffer>& OutBuffer,
                                     bool& SendOutputData) {
  // The getter's lock is released before the call. Without a handler, OutBuffer and SendOutputData
  // stay as the caller set them.
  if (TTRFilterNotify handler = GetOnProcessData())
    TRCallFilterHandler<TTRCBlockBuffer>(this, handler, InBuffer, OutBuffer, SendOutputData);
}

void TTRGenericFilter::SetSampleRate(double ARate) {
  // The base takes the rate first, so OnStart runs after it.
  TTRBasicGenericFilter::SetSampleRate(ARate);
  if (TTRStartNotify handler = GetOnStart())
    handler(this, ARate);
}

void TTRGenericFilter::SendData(TTRCBlockBuffer ABuffer) {
  if (FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer.GetIntf()));
}

FV_PUBLISHED(TTRGenericFilter,
             .Prop("OnStart", &TTRGenericFilter::GetOnStart, &TTRGenericFilter::SetOnStart)
                 .Prop("OnProcessData", &TTRGenericFilter::GetOnProcessData, &TTRGenericFilter::SetOnFilterData))

namespace TRGenericFilter {
void Register() { RegisterComponents("Tremsa", {&TTRGenericFilter::StaticClassInfo()}); }
}  // namespace TRGenericFilter
