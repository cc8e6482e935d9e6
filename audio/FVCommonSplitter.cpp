/*
 * Takes interleaved audio apart into one buffer of reals per channel. Buffers reach SinkDispatch
 * from the input pin and go to Process, which picks a reader by sample width; Strip then collects
 * one channel's samples and hands them to SplitBuffer, where a descendant takes over. Stops and
 * resumes fan out to the output pins, while requests from those pins travel the other way through
 * SourceDispatch. Dispatching, splitting and changes of the pin count all take the component's
 * lock.
 */
#include "audio/FVCommonSplitter.h"

#include <algorithm>
#include <cstring>

#include "audio/IPPExtraFunctions.h"

TFVCommonSplitter::TFVCommonSplitter(TComponent* AOwner) : TQBComponent(AOwner) {
  FInputPin.reset(Create<TFVCVAudioSinkPin>(
      this, FLock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return SinkDispatch(s, id, op, st);
      })));
  FOutputPins.reset(Create<TCVPinList>(this, Ref<ICVLock>(FLock), true));
}

// SetCountChannels calls the pure virtual CreateSourcePin, which cannot run in this class's
// constructor, so the default pins wait until the object is complete.
void TFVCommonSplitter::AfterConstruction() {
  TQBComponent::AfterConstruction();
  SetCountChannels(2);
}

void TFVCommonSplitter::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    // The input is unlinked first, then the stop goes out while the output pins still exist. The
    // outputs are freed before the input because they were given the input pin as a function
    // source.
    FInputPin->Disconnect();
    Stop();
    FOutputPins.reset();
    FInputPin.reset();
  }
  TQBComponent::BeforeDestruction();
}

void TFVCommonSplitter::SetCountChannels(Integer Value) {
  Value = std::clamp<Integer>(Value, 1, 32);
  auto w = FLock->WriteLock();
  // Taking pins off the end leaves the remaining ones with their channel numbers. The clamp turns
  // 0 into 1 and 40 into 32, so at least one pin stays.
  while (FOutputPins->GetCount() > Value)
    FOutputPins->Delete(FOutputPins->GetCount() - 1);
  while (FOutputPins->GetCount() < Value) {
    TCVBasicPin* pin = CreateSourcePin();
    FOutputPins->Add(pin);
    // Each output depends on the input.
    if (auto* source = dynamic_cast<TCVSourcePin*>(pin))
      source->AddFunctionSource(FInputPin.get());
  }
}

// The list is null before the constructor makes it and after BeforeDestruction frees it; both
// count as no channels.
Integer TFVCommonSplitter::GetCountChannels() const { return FOutputPins ? FOutputPins->GetCount() : 0; }

TFVWaveFormatExtensible TFVCommonSplitter::WaveFormat() {
  auto r = FLock->ReadLock();
  return FWaveFormat;
}

void TFVCommonSplitter::Stop() { OperationDispatch(MakeOp<TCVStopOperation>()); }
void TFVCommonSplitter::Resume() { OperationDispatch(MakeOp<TCVTRResumeOperation>()); }

void TFVCommonSplitter::OperationDispatch(const OpRef& Operation) {
  if (!FOutputPins)
    return;
  for (Integer i = 0; i < FOutputPins->GetCount(); ++i)
    if (TCVBasicPin* pin = FOutputPins->GetPin(i))
      pin->Notify(Operation);
}

TCVNotifyResult TFVCommonSplitter::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) {
  auto w = FLock->WriteLock();
  if (!w)
    return 0;
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation))
    AudioStreamStart(&start->WaveFormat);
  else if (OpIs<TCVStopOperation>(Operation))
    Stop();
  else if (OpIs<TCVTRResumeOperation>(Operation))
    Resume();
  else if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation))
    Process(TFVAudioBuffer::CreateUniversal(supplied->Buffer.get()));
  return 0;
}

TCVNotifyResult TFVCommonSplitter::SourceDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                  const OpRef& Operation, TCVNotifyState State) {
  auto w = FLock->WriteLock();
  if (!w)
    return 0;
  // Answered here even when the input is linked. With four pins on a stereo stream, pins 2 and 3
  // get the ignore; a sender not in the list gives a negative index and no answer. While nChannels
  // is still zero, every listed pin is ignored.
  if (OpIs<TCVQueryStreamOperation>(Operation)) {
    const Integer index = FOutputPins->IndexOf(Sender);
    // This channel does not exist in the stream.
    if (index >= 0 && static_cast<Cardinal>(index) >= FWaveFormat.Format.nChannels)
      Sender->Notify(MakeOp<TCVIgnoreStreamOperation>());
    return 0;
  }
  if (FInputPin->IsConnected())
    return FInputPin->Notify(Operation);
  // Without a linked input, a stop from one output is handled like a stop from the input and so
  // reaches every output.
  return SinkDispatch(Sender, DataTypeID, Operation, State);
}

void TFVCommonSplitter::Process(const Ref<IFVAudioBuffer>& Buffer) {
  auto w = FLock->WriteLock();
  if (!w || !Buffer)
    return;
  // By the buffer's own header: the stream's start may disagree with it.
  const Cardinal width = Buffer->GetSampleBitWidth();
  if (width != 8 && width != 16 && width != 24 && width != 32)
    return;
  // The buffer's count is capped at 32 while unsigned, so a huge value cannot turn negative in the
  // cast. Six channels with two pins give 2.
  const Integer channels =
      std::min<Integer>(static_cast<Integer>(std::min<Cardinal>(Buffer->GetChannels(), 32)), GetCountChannels());
  for (Integer i = 0; i < channels; ++i) {
    TCVBasicPin* pin = FOutputPins->GetPin(i);
    // Skipping here saves the conversion, so SplitBuffer is not called for a channel nobody uses.
    if (!HasChannelEvent(i) && !(pin && pin->IsConnected()))
      continue;
    switch (width) {
      case 8: Strip8Bits(i, Buffer); break;
      case 16: Strip16Bits(i, Buffer); break;
      case 24: Strip24Bits(i, Buffer); break;
      default: Strip32Bits(i, Buffer); break;
    }
  }
}

namespace {

Integer Read8(const std::uint8_t* p) { return Integer(*p) - 127; }
Integer Read16(const std::uint8_t* p) {
  std::int16_t v;
  // Copied bytewise because a sample need not lie at an address aligned for its type.
  std::memcpy(&v, p, 2);
  return v;
}
Integer Read24(const std::uint8_t* p) { return IPPExtraFunctions::Convert24BitTo32Bit(p); }
Integer Read32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void TFVCommonSplitter::Strip8Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer) {
  Strip(AChannel, Buffer, 1, 128.0, &Read8);
}
// The scale is the magnitude of the lowest 16-bit value, so normalising maps -32768 to -1.0 and
// 16384 to 0.5.
void TFVCommonSplitter::Strip16Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer) {
  Strip(AChannel, Buffer, 2, 32768.0, &Read16);
}
void TFVCommonSplitter::Strip24Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer) {
  Strip(AChannel, Buffer, 3, 8388608.0, &Read24);
}
void TFVCommonSplitter::Strip32Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer) {
  Strip(AChannel, Buffer, 4, 2147483648.0, &Read32);
}

void TFVCommonSplitter::Strip(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer, Cardinal ABytes, double AScale,
                              Integer (*AConvert)(const std::uint8_t*)) {
  auto w = FLock->WriteLock();
  if (!w || !Buffer || AChannel < 0)
    return;
  const Cardinal step = Buffer->GetDataStep();
  // In a 24-bit stereo frame of 6 bytes, channel 1 starts at byte 3 and just fits; channel 2 would
  // end at byte 9 and gets no frames. The division below drops an incomplete last frame: 1003
  // bytes at a step of 4 give 250.
  const Cardinal offset = static_cast<Cardinal>(AChannel) * ABytes;
  // A block align of 0, or one too small for the channel, gives no frames.
  const Cardinal frames = (step && offset + ABytes <= step) ? Buffer->GetByteSize() / step : 0;
  Ref<ITRRealBuffer> out = TTRRealBuffer::CreateSize(frames);
  if (frames) {
    const std::uint8_t* p = Buffer->Read() + offset;
    double* d = out->Write();
    // Asked once per channel, so all samples of one buffer are scaled alike. Without normalising,
    // the reals keep the integer sample values.
    const bool normalize = GetNormalize();
    for (Cardinal f = 0; f < frames; ++f, p += step)
      d[f] = normalize ? AConvert(p) / AScale : AConvert(p);
  }
  // Reached with an empty buffer too when no frame fits, so a descendant must accept a size of
  // zero.
  SplitBuffer(AChannel, out);
}

// The declared default has to match the count set in AfterConstruction. The setter goes through a
// plain method that calls the virtual SetCountChannels.
FV_PUBLISHED(TFVCommonSplitter,
             .Prop("CountChannels", &TFVCommonSplitter::GetCountChannels, &TFVCommonSplitter::SetCountChannelsProp)
                 .Default(2)
                 .Prop("InputPin", [](const TFVCommonSplitter& c) { return c.InputPin(); })
                 .Prop("OutputPins", [](const TFVCommonSplitter& c) { return c.OutputPins(); }))
