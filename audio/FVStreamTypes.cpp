/*
 * Builds the operation that opens a wave stream, gives a source and a sink pin the audio type, and
 * turns audio buffers into integer, real or binary buffers. The source pin passes operations on
 * through its base and remembers a resume, which it hands to a sink that links later; a stop
 * clears it. A converter joins an audio sink pin to a source pin of another type through one
 * function, which views a generic buffer as audio and returns its first channel or its block. Init
 * enters the type and the converters in the stream registry.
 */
#include "audio/FVStreamTypes.h"

#include <cstring>

#include "audio/FVAudioBlockBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

// ------------------------------------------------------ TCVStartWaveOperation
TFVWaveFormatExtensible TCVStartWaveOperation::DefaultFormat() {
  TFVWaveFormatExtensible f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = 11024;
  f.Format.wBitsPerSample = 16;
  // 2 channels of 2 bytes make a 4-byte block, so the byte rate below is 11024 * 4 = 44096.
  f.Format.nBlockAlign = 4;
  f.Format.nAvgBytesPerSec = 11024 * 4;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = 3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Without a format the base's rate and the stored record both fall back to 11024 Hz, so the two
// agree.
TCVStartWaveOperation::TCVStartWaveOperation(const TFVWaveFormatExtensible* AWaveFormat, bool APaused)
    : TCVStartSampleRateOperation(AWaveFormat ? static_cast<double>(AWaveFormat->Format.nSamplesPerSec) : 11024.0),
      WaveFormat(AWaveFormat ? *AWaveFormat : DefaultFormat()),
      Paused(APaused) {}

// The base's rate and the record's nSamplesPerSec are independent here: a rate of 48000 with a
// 44100 Hz record keeps both numbers as passed.
TCVStartWaveOperation::TCVStartWaveOperation(Single ABufferRate, const WAVEFORMATEX* AWaveFormat, bool APaused)
    : TCVStartSampleRateOperation(ABufferRate), WaveFormat(DefaultFormat()), Paused(APaused) {
  // The initialiser list has already stored the default format.
  if (!AWaveFormat)
    return;
  // A plain record ends after these 18 bytes, so reading all 40 would run past it. The extensible
  // tail is filled in below; block align and byte rate stay as the caller gave them.
  std::memcpy(&WaveFormat.Format, AWaveFormat, sizeof(WAVEFORMATEX));
  WaveFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  WaveFormat.Format.cbSize = 22;
  WaveFormat.Samples.wValidBitsPerSample = WaveFormat.Format.wBitsPerSample;
  // The lowest nChannels speakers (none for 0 or 32 channels).
  const unsigned channels = (AWaveFormat->nChannels & 0xFF) % 32;
  // 6 channels give (1 << 6) - 1 = 63, bits 0 to 5. The modulo above keeps the shift below 32, the
  // limit for a 32-bit value.
  WaveFormat.dwChannelMask = (std::uint32_t{1} << channels) - 1;
  WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

// ----------------------------------------------------------------- the pins
namespace {

bool IsAudioChain(const GUID& ID) { return ID == ICVFVAudioStream::IID || ID == ICVTRChannelStream::IID; }

}  // namespace

TFVCVAudioSourcePin::TFVCVAudioSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                         const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVFVAudioStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}

bool TFVCVAudioSourcePin::ImplementsTyped(const GUID& ID) const { return IsAudioChain(ID); }

TCVNotifyResult TFVCVAudioSourcePin::Notify(const OpRef& Operation) {
  TCVNotifyResult result = TTRCVSourcePin::Notify(Operation);
  // Kept after the send that carried it returned; the old one is released
  // outside the section.
  OpRef old;
  if (OpIs<TCVTRResumeOperation>(Operation)) {
    std::lock_guard lk(FQBDataSection);
    old = std::exchange(FResumeOperation, Operation);
  } else if (OpIs<TCVStopOperation>(Operation)) {
    std::lock_guard lk(FQBDataSection);
    // From here a sink that links later gets no resume until another one has been sent.
    old = std::exchange(FResumeOperation, OpRef());
  }
  return result;
}

bool TFVCVAudioSourcePin::IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) {
  // The base goes first, so its replay of the start reaches the sink ahead of the resume below.
  bool result = TTRCVSourcePin::IntConnect(ASink, AAfterPin);
  // A counted copy taken under the section: the send below runs without the lock, and the
  // operation stays alive even if a stop clears the field meanwhile.
  OpRef resume = ResumeOperation();
  // A sink that joins a running stream learns that it runs.
  if (resume)
    NotifyPin(ASink, resume);
  return result;
}

OpRef TFVCVAudioSourcePin::ResumeOperation() {
  std::lock_guard lk(FQBDataSection);
  return FResumeOperation;
}

TFVCVAudioSinkPin::TFVCVAudioSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                     TTROperationEvent AOperationEvent, TCVPinDispatchEvent AOnPinDispatchEvent)
    : TTRCVSinkPin(AOwner, AOwnerLock, std::move(AOperationEvent), std::move(AOnPinDispatchEvent)) {
  AddType(ICVFVAudioStream::IID, TCVSubmit::Of<&TTRCVSinkPin::NotificationHandler>(this));
}

bool TFVCVAudioSinkPin::ImplementsTyped(const GUID& ID) const { return IsAudioChain(ID); }

// -------------------------------------------------------------- converters
namespace {

// An item that is not an audio buffer raises the interface-cast error.
Ref<IFVAudioBuffer> AudioOf(const Ref<ITRData>& ABuffer) { return TFVAudioBuffer::CreateUniversal(ABuffer.get()); }

Ref<ITRData> FirstChannel(const Ref<ITRData>& ABuffer) { return Ref<ITRData>(AudioOf(ABuffer)->GetChannel(0)); }

Ref<ITRData> FirstChannelAsReal(const Ref<ITRData>& ABuffer) {
  return Ref<ITRData>(AudioOf(ABuffer)->GetChannelAsReal(0));
}

// The temporary view from AudioOf lives until the end of the full expression, so the raw pointer
// stays valid during CreateAudio.
Ref<ITRData> WholeBlock(const Ref<ITRData>& ABuffer) {
  return Ref<ITRData>(TFVAudioBlockBuffer::CreateAudio(AudioOf(ABuffer).get()));
}

}  // namespace

TCVAudioToIntFormatConverter::TCVAudioToIntFormatConverter() {
  MakePins<TFVCVAudioSinkPin, TTRCVIntegerSourcePin>(&FirstChannel);
}
TCVAudioToRealFormatConverter::TCVAudioToRealFormatConverter() {
  MakePins<TFVCVAudioSinkPin, TTRCVRealSourcePin>(&FirstChannelAsReal, true);
}
TCVAudioToBinaryFormatConverter::TCVAudioToBinaryFormatConverter() {
  MakePins<TFVCVAudioSinkPin, TTRCVBinarySourcePin>(&WholeBlock);
}

// ------------------------------------------------------------------- the unit
namespace {

void Init() {
  CVRegisterStream(ICVFVAudioStream::IID, "FV Audio buffer");
  CVRegisterDefaultHandler(ICVFVAudioStream::IID, &DefaultTRChannelNotificationHandler);
  CVRegisterTypeConverter(ICVFVAudioStream::IID, ICVTRIntegerStream::IID,
                          CVConverterClass<TCVAudioToIntFormatConverter>());
  CVRegisterTypeConverter(ICVFVAudioStream::IID, ICVTRRealStream::IID,
                          CVConverterClass<TCVAudioToRealFormatConverter>());
  CVRegisterTypeConverter(ICVFVAudioStream::IID, ICVTRBinaryStream::IID,
                          CVConverterClass<TCVAudioToBinaryFormatConverter>());
}

void Fini() {}

}  // namespace

// Listing TRStreamTypesUnit makes the signal types a dependency of this unit. constinit has the
// object ready before dynamic initialisers run.
constinit const rtl::Unit FVStreamTypesUnit{"FVStreamTypes", &Init, &Fini, {&TRStreamTypesUnit}};

FV_PUBLISHED(TFVCVAudioSourcePin, )
FV_PUBLISHED(TFVCVAudioSinkPin, )
FV_PUBLISHED(TCVAudioToIntFormatConverter, )
FV_PUBLISHED(TCVAudioToRealFormatConverter, )
FV_PUBLISHED(TCVAudioToBinaryFormatConverter, )
