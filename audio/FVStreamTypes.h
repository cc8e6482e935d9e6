// Audio streams between components: the audio stream type "FV Audio buffer",
// the wave start operation that opens a stream, the audio pins, and the
// converters that let an audio output feed integer, real and binary buffer
// inputs.
//
// The stream protocol: a TCVStartWaveOperation (with the format) opens a
// stream, supplied-buffer operations carry IFVAudioBuffer data, pause and
// resume control it, a stop closes it. An audio source pin keeps the last
// start and the last resume it sent and replays both, in that order, to a
// sink that links while the stream runs; a stop forgets both.
//
// Ownership: pins are owned by their components; operations and buffers are
// reference-counted and immutable once sent. The kept operations are guarded
// by the source pin's data section, which is never held while sending.
#pragma once

#include "audio/FVSimpleAudioBuffer.h"
#include "signal/streams/TRStreamConverters.h"
#include "signal/streams/TRStreamTypes.h"

// The audio stream interface; its GUID is the audio data type ID.
CV_STREAM_INTERFACE(ICVFVAudioStream, ICVTRChannelStream, "{1D5BD085-492E-4979-8F76-9C97D5C3C5B6}");

// ------------------------------------------------------ TCVStartWaveOperation
// Opens an audio stream: the whole format, held by value, and whether the
// stream starts paused (a paused stream runs once a resume follows).
class TCVStartWaveOperation : public TCVStartSampleRateOperation {
public:
  // With a format: the rate is the format's; the 40 bytes are copied. Without
  // one: 2 channels of 16 bits at 11024 Hz (the start's own default).
  explicit TCVStartWaveOperation(const TFVWaveFormatExtensible* AWaveFormat, bool APaused = false);
  // From a plain 18-byte format: the rate is ABufferRate whatever the format
  // says; the format becomes extensible PCM with the lowest nChannels
  // speakers; without a format the default above.
  TCVStartWaveOperation(Single ABufferRate, const WAVEFORMATEX* AWaveFormat, bool APaused);
  static OpRef CreateWave(Single ABufferRate, const WAVEFORMATEX* AWaveFormat, bool APaused) {
    return MakeOp<TCVStartWaveOperation>(ABufferRate, AWaveFormat, APaused);
  }

  TFVWaveFormatExtensible WaveFormat{};
  bool Paused = false;

  // The default format of a start without one.
  static TFVWaveFormatExtensible DefaultFormat();
};

// ------------------------------------------------------------------ the pins
// The audio source: the base's start replay plus the last resume.
class TFVCVAudioSourcePin : public TTRCVSourcePin {
  FV_CLASS(TFVCVAudioSourcePin, TTRCVSourcePin)
  TFVCVAudioSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                      TTROperationEvent AOperationEvent);

  // Sends to every sink; afterwards a resume is kept, a stop forgets it.
  TCVNotifyResult Notify(const OpRef& Operation) override;
  // The kept start, the connect event, then the kept resume to the new sink.
  bool IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) override;
  // The resume kept for sinks that link later (null: none).
  OpRef ResumeOperation();

protected:
  bool ImplementsTyped(const GUID& ID) const override;
  OpRef FResumeOperation;  // with FQBDataSection
};

// The audio sink: everything that arrives goes to its operation event.
class TFVCVAudioSinkPin : public TTRCVSinkPin {
  FV_CLASS(TFVCVAudioSinkPin, TTRCVSinkPin)
  TFVCVAudioSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TTROperationEvent AOperationEvent,
                    TCVPinDispatchEvent AOnPinDispatchEvent = {});

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

// -------------------------------------------------------------- converters
// Channel 0 of each audio buffer as integers (sign-extended samples; 8-bit
// samples minus 127).
class TCVAudioToIntFormatConverter : public TTRCVBufferFormatConverter {
  FV_CLASS(TCVAudioToIntFormatConverter, TTRCVBufferFormatConverter)
  TCVAudioToIntFormatConverter();
};
// Channel 0 of each audio buffer as reals; the output also drives the
// standard float and real sinks.
class TCVAudioToRealFormatConverter : public TTRCVBufferFormatConverter {
  FV_CLASS(TCVAudioToRealFormatConverter, TTRCVBufferFormatConverter)
  TCVAudioToRealFormatConverter();
};
// Each audio buffer's block as bytes, shared (no copy): the 40-byte format
// header, then the samples.
class TCVAudioToBinaryFormatConverter : public TTRCVBufferFormatConverter {
  FV_CLASS(TCVAudioToBinaryFormatConverter, TTRCVBufferFormatConverter)
  TCVAudioToBinaryFormatConverter();
};

// Registers the audio stream type, its send function and the three
// converters (after the signal stream types).
extern const rtl::Unit FVStreamTypesUnit;
