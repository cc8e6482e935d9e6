// The base of every audio filter: one audio input pin, one audio output pin,
// the format of the current stream, time stamps for buffers that arrive
// without one, and the routing of the stream protocol between the pins.
//
// Routing. From upstream (SinkDispatch, under the input lock): a start-wave
// opens the stream (AudioStreamStart passes it on); a stop ends it and goes
// on; pump requests and start-pumps go on downstream; buffers are stamped
// when unstamped and processed; everything else goes on downstream. From
// downstream (SourceDispatch): a master pump goes upstream; anything else
// goes upstream when the input is linked, else it is handled as if it had
// arrived on the input (so a start or stop sent upstream comes back down).
//
// Stamps: running stream time from 0 at each start, in 100-ns units; a
// stamped buffer moves the running time to its end. A buffer's stamp is
// written on the delivering thread before it is processed.
//
// Ownership: the filter owns both pins; FWaveFormat is a copy held by value.
#pragma once

#include "audio/FVStreamTypes.h"
#include "audio/TRBasicCommonFilter.h"

class TFVCommonFilter : public TTRBasicCommonFilter {
  FV_CLASS(TFVCommonFilter, TTRBasicCommonFilter)
  explicit TFVCommonFilter(TComponent* AOwner);
  void BeforeDestruction() override;

  TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                               TCVNotifyState State) override;
  TTRCVSourcePin* GetOutputPin() override { return FOutputPin.get(); }
  TCVNotifyResult IntSingleOperation(const OpRef& Operation) override;
  TCVNotifyResult IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer) override;
  void StreamStop() override;

  // Operations that arrive on the output pin from downstream.
  virtual TCVNotifyResult SourceDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  // Calls FilterInternalOperation when AProcess.
  virtual void InternalOperation(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer, bool AProcess,
                                 bool& SendOutputData);
  // The processing of one buffer into OutBuffer; nothing here.
  virtual void FilterInternalOperation(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                                       bool& SendOutputData) {}
  // Whether the filter works only while its output is linked (True here); an
  // analyser or a logger that must see every buffer answers False.
  virtual bool NeedsOutput() { return true; }
  // Operation is a TCVStartWaveOperation: keeps its format, restarts the
  // running time and, when CanStart, passes it on downstream.
  virtual void AudioStreamStart(const OpRef& Operation);
  virtual void MasterPump(const OpRef& Operation);
  virtual bool CanStart() { return true; }
  virtual void PumpRequest(const OpRef& Operation);
  virtual void StartPump(const OpRef& Operation);

  // The pins live as long as the filter.
  TFVCVAudioSinkPin* InputPin() const { return FInputPin.get(); }
  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  // The format of the current stream (valid as long as the filter; read it
  // under the component's lock while a stream may start on another thread).
  const TFVWaveFormatExtensible* GetWaveFormat() const { return &FWaveFormat; }
  // The running stream time, 100-ns units.
  Int64 CurrentTime() const { return FCurrentTime.load(); }
  bool StartSent() const { return FStartSent.load(); }

protected:
  // Stamps an unstamped buffer with the running time and moves the running
  // time on by the buffer's duration; a stamped one moves it to its end.
  void StampBuffer(IFVAudioBuffer* ABuffer);

  PinPtr<TFVCVAudioSinkPin> FInputPin;
  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  TFVWaveFormatExtensible FWaveFormat{};      // with FLock
  std::atomic<Int64> FCurrentTime{0};
  // StampBuffer's frame count (with the input lock): FCountFrames frames at
  // FCountRate since FCountBase, ending at FCountEnd.
  Int64 FCountBase = 0, FCountFrames = 0, FCountEnd = -1;
  Cardinal FCountRate = 0;
  std::atomic<bool> FStartSent{false};
};
