/*
 * Announces the sample rate of an arriving audio stream downstream and hands each channel's
 * real-valued buffer to the output pin with the same index.
 */
#include "audio/FVAudioToReal.h"
#include "rtl/Palette.h"

TCVBasicPin* TFVAudioToReal::CreateSourcePin() {
  return Create<TTRCVRealSourcePin>(this, Ref<ICVLock>(FLock), Ref<ICVLock>(), SourceEvent(), true);
}

void TFVAudioToReal::AudioStreamStart(const TFVWaveFormatExtensible* AWaveFormat) {
  auto w = FLock->WriteLock();
  // Without the write lock or a format, nothing is stored or dispatched, and the previous format
  // stays.
  if (!w || !AWaveFormat)
    return;
  FWaveFormat = *AWaveFormat;
  OperationDispatch(MakeOp<TCVStartSampleRateOperation>(static_cast<double>(AWaveFormat->Format.nSamplesPerSec)));
}

void TFVAudioToReal::SplitBuffer(Integer AChannel, const Ref<ITRRealBuffer>& Buffer) {
  // With two channels, only 0 and 1 pass; a buffer for another index is dropped silently.
  if (AChannel < 0 || AChannel >= GetCountChannels())
    return;
  if (auto* pin = dynamic_cast<TTRCVSourcePin*>(FOutputPins->GetPin(AChannel)))
    pin->SubmitBuffer(Ref<ITRData>(Buffer));
}

namespace FVAudioToReal {
void RegisterPkg() { RegisterComponents(PalettePage, {&TFVAudioToReal::StaticClassInfo()}); }
}  // namespace FVAudioToReal

FV_PUBLISHED(TFVAudioToReal, .Prop("Normalize", &TFVAudioToReal::Normalize, &TFVAudioToReal::SetNormalize)
                                 .Default(false))
