// The base of components that create audio: each pump makes one buffer of
// the configured format and size (AudioFormat), lets Generate fill it and
// sends it, unstamped, on the audio output pin (the first filter downstream
// stamps it).
//
// Pumping follows TTRBasicCommonGen: a clock thread whose interval is one
// buffer's duration when no device downstream claims the pump, else one
// buffer per master-pump operation. Generate runs on that thread, inside a
// write section of the component's lock; an exception it raises sends
// nothing for that pump and goes no further.
//
// Ownership: the generator owns its output pin, AudioFormat and the 16-bit
// mono work block (re-made when the format changes).
#pragma once

#include "audio/FVAudioFormat.h"
#include "audio/FVStreamTypes.h"
#include "audio/TRBasicCommonGen.h"
#include "signal/buffers/TRBlockBuffer.h"

class TFVCommonGen : public TTRBasicCommonGen {
  FV_CLASS(TFVCommonGen, TTRBasicCommonGen)
  explicit TFVCommonGen(TComponent* AOwner);
  void BeforeDestruction() override;

  TTRCVSourcePin* GetOutputPin() override { return FOutputPin.get(); }
  void IntStartStream() override;
  void StartPump() override;
  Integer GetBufferSize() override { return static_cast<Integer>(FAudioFormat->GetBufferSize()); }
  double GetSampleRate() override { return FAudioFormat->GetSampleRate(); }
  void IntPump() override;
  TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State) override;
  void StartStream(Integer ABufferSize) override {}
  void SetRate(double ARate) override {}

  // Fills ABuffer (made in the configured format); set SendOutputData False
  // to send nothing, AStop to stop the generator after this buffer.
  virtual void Generate(Ref<IFVAudioBuffer>& ABuffer, bool& SendOutputData, bool& AStop) = 0;

  // Copies the 16-bit mono samples of ABlock into every channel of AAudio
  // (AudioFormat's channel count, at most the buffer's), converted to the
  // buffer's sample width; as many frames as both hold.
  void PopulateAudio(const Ref<ITRBlockBuffer>& ABlock, const Ref<IFVAudioBuffer>& AAudio);

  // The clock interval of a self-pumping generator, 100-ns units: one
  // buffer's duration, 9,999,999 / (rate / size) rounded half to even.
  static Int64 ClockInterval(Cardinal ARate, Cardinal ABufferSize);

  // Owned; valid as long as the generator.
  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  TFVAudioFormat* AudioFormat() const { return FAudioFormat.get(); }
  void SetAudioFormat(TFVAudioFormat* Value) { FAudioFormat->Assign(Value); }
  // The work block (BufferSize x 2 bytes); read it under the component's lock.
  Ref<ITRBlockBuffer> WorkBlock();

protected:
  void DoFormatChange(TObject* Sender);

  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  std::unique_ptr<TFVAudioFormat, TObjectFree> FAudioFormat;
  Ref<ITRBlockBuffer> FIntVarBuffer;  // with FLock
};
