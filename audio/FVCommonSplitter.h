// The base of components that split an interleaved audio stream into one
// stream per channel, each on an output pin of its own (OutputPins, in
// channel order; CountChannels 1..32, default 2).
//
// From the input (under the component's lock): a start-wave opens the stream
// (AudioStreamStart); a stop or a resume goes out on every channel; buffers
// are split; anything else, a pause included, stops here. From an output
// (downstream): a query for a channel the stream does not have is answered
// with an ignore-stream; anything else goes upstream, or is handled as an
// input operation when the input is not linked.
//
// Splitting reads each buffer by its own header (format, width, block
// align), so a stream whose start format disagrees with its buffers never
// reads outside a frame. Only linked channels (or channels with an event)
// cost anything.
//
// Ownership: the splitter owns its input pin and its pin list, which owns the
// output pins. Everything runs on the thread that delivers to the input.
#pragma once

#include "audio/FVStreamTypes.h"
#include "pins/QBComponent.h"

class TFVCommonSplitter : public TQBComponent {
  FV_CLASS(TFVCommonSplitter, TQBComponent)
  explicit TFVCommonSplitter(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Clamped to 1..32; pins are removed from the end or appended.
  virtual void SetCountChannels(Integer Value);
  // The pin for one more channel.
  virtual TCVBasicPin* CreateSourcePin() = 0;
  virtual void AudioStreamStart(const TFVWaveFormatExtensible* AWaveFormat) = 0;
  virtual void Stop();
  virtual void Resume();
  virtual void Process(const Ref<IFVAudioBuffer>& Buffer);
  // Sends through every output pin, in list order.
  virtual void OperationDispatch(const OpRef& Operation);
  virtual bool HasChannelEvent(Integer AChannel) { return false; }
  virtual bool GetNormalize() { return false; }
  // Channel AChannel of Buffer as reals, handed to SplitBuffer.
  virtual void Strip8Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer);
  virtual void Strip16Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer);
  virtual void Strip24Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer);
  virtual void Strip32Bits(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer);
  // One channel's reals; nothing here.
  virtual void SplitBuffer(Integer AChannel, const Ref<ITRRealBuffer>& Buffer) {}

  Integer GetCountChannels() const;
  void SetCountChannelsProp(Integer Value) { SetCountChannels(Value); }
  // Owned; valid as long as the splitter.
  TFVCVAudioSinkPin* InputPin() const { return FInputPin.get(); }
  TCVPinList* OutputPins() const { return FOutputPins.get(); }
  // A copy of the current stream's format.
  TFVWaveFormatExtensible WaveFormat();

protected:
  TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                               TCVNotifyState State);
  TCVNotifyResult SourceDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                 TCVNotifyState State);
  TTROperationEvent SourceEvent() {
    return [this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
      return SourceDispatch(s, id, op, st);
    };
  }
  // One channel as reals: each sample by AConvert, divided by AScale when
  // normalising.
  void Strip(Integer AChannel, const Ref<IFVAudioBuffer>& Buffer, Cardinal ABytes, double AScale,
             Integer (*AConvert)(const std::uint8_t*));

  PinPtr<TFVCVAudioSinkPin> FInputPin;
  std::unique_ptr<TCVPinList, TObjectFree> FOutputPins;
  TFVWaveFormatExtensible FWaveFormat{};  // with FLock
};
