/*
 * Carries an audio stream from the input pin to the output pin and lets a derived filter work on
 * the buffers between them. SinkDispatch sorts the operations and makes sure a buffer has a time
 * stamp before BufferOperation takes it; IntBufferOperation runs the processing step and submits
 * the result. SourceDispatch sends requests from downstream on towards the source, or turns them
 * round into SinkDispatch when the input is unlinked. Starts, stops and buffers share the running
 * time, which the first two set to 0 and buffers move on.
 */
#include "audio/FVCommonFilter.h"

TFVCommonFilter::TFVCommonFilter(TComponent* AOwner) : TTRBasicCommonFilter(AOwner) {
  FInputPin.reset(Create<TFVCVAudioSinkPin>(
      this, FInputLock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return SinkDispatch(s, id, op, st);
      })));
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      this, FOutputLock, FInputLock,
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return SourceDispatch(s, id, op, st);
      })));
  // The output depends on the input (the framework refuses loops through it).
  FOutputPin->AddFunctionSource(FInputPin.get());
}

void TFVCommonFilter::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FInputPin->Disconnect();
    FInputPin.reset();
    FOutputPin.reset();
  }
  TTRBasicCommonFilter::BeforeDestruction();
}

TCVNotifyResult TFVCommonFilter::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                              TCVNotifyState State) {
  auto w = FInputLock->WriteLock();
  // If the section cannot be entered, the operation is dropped and answered with 0.
  if (!w)
    return 0;
  // The start is not forwarded here, because AudioStreamStart does that itself, and only when
  // CanStart agrees.
  if (OpIs<TCVStartWaveOperation>(Operation)) {
    AudioStreamStart(Operation);
    return 0;
  }
  if (OpIs<TCVStopOperation>(Operation)) {
    // The filter resets its own stream state before downstream hears of the stop.
    StreamStop();
    return OutputPinsNotify(Operation);
  }
  if (OpIs<TCVPumpRequestOperation>(Operation)) {
    PumpRequest(Operation);
    return 0;
  }
  if (OpIs<TCVStartPumpOperation>(Operation)) {
    StartPump(Operation);
    return 0;
  }
  if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation)) {
    // Anything but an audio buffer raises the interface-cast error here.
    Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateUniversal(supplied->Buffer.get());
    if (buffer->GetTimeStamp()->Available()) {
      FCurrentTime.store(buffer->GetTimeStamp()->EndTime());
      return BufferOperation(Operation, State);
    }
    StampBuffer(buffer.get());
    // A new operation carries the stamped buffer, so the processing sees the stamp whichever
    // object CreateUniversal returned.
    return BufferOperation(MakeOp<TCVSuppliedBufferOperation>(Ref<ITRData>(buffer)), State);
  }
  return OutputPinsNotify(Operation);
}

void TFVCommonFilter::StampBuffer(IFVAudioBuffer* ABuffer) {
  TPXTimeStamp& stamp = *ABuffer->GetTimeStamp();
  const Int64 begin = FCurrentTime.load();
  // A buffer that claims a rate of 0 lasts no time (instead of a division
  // by zero on the delivering thread).
  const Cardinal rate = ABuffer->GetSamplesPerSecond();
  // The end is the time of every frame counted since the running time last
  // moved otherwise (a start, a stamped buffer, another rate): buffer
  // lengths cut to 100 ns each would add up to a drift.
  if (begin != FCountEnd || rate != FCountRate || FCountFrames > (Int64(1) << 40)) {
    // Starts a new count at the running time. FCountEnd begins at -1, which no running time
    // counted from 0 matches, so the first buffer comes through here too.
    FCountBase = begin;
    FCountFrames = 0;
    FCountRate = rate;
  }
  FCountFrames += static_cast<Int64>(ABuffer->GetSize());
  // At 44100 Hz, three buffers of 1000 frames end at 3000 * 10000000 / 44100 = 680272, while three
  // lengths cut to 226757 each would reach only 680271.
  const Int64 end = rate ? FCountBase + FCountFrames * 10000000 / rate : begin;
  // Kept so that the next call can tell whether something else has moved the running time in
  // between.
  FCountEnd = end;
  stamp.SetAvailable(true);
  stamp.SetBegin(begin);
  stamp.SetEnd(end);
  FCurrentTime.store(end);
}

TCVNotifyResult TFVCommonFilter::SourceDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                                TCVNotifyState State) {
  // Tested before the link check, so a master pump is not turned round into SinkDispatch when the
  // input is unlinked.
  if (OpIs<TCVMasterPumpOperation>(Operation)) {
    MasterPump(Operation);
    return 0;
  }
  if (FInputPin && FInputPin->IsConnected())
    return FInputPin->Notify(Operation);
  return SinkDispatch(Sender, DataTypeID, Operation, State);
}

void TFVCommonFilter::AudioStreamStart(const OpRef& Operation) {
  auto* start = OpAs<TCVStartWaveOperation>(Operation);
  if (!start)
    return;
  auto w = FLock->WriteLock();
  if (!w)
    return;
  FCurrentTime.store(0);
  FWaveFormat = start->WaveFormat;
  FStreamStarted.store(true);
  if (CanStart()) {
    // Set before the notification, so StartSent already answers true if downstream asks while
    // handling the start. When CanStart refuses, the format is kept and the stream counts as
    // started, but this flag is left alone.
    FStartSent.store(true);
    OutputPinsNotify(Operation);
  }
  // Runs even when the start was withheld; a start that was passed on has reached downstream by
  // now.
  StreamStart();
}

void TFVCommonFilter::StreamStop() {
  TTRBasicCommonFilter::StreamStop();
  FStartSent.store(false);
  FCurrentTime.store(0);
}

void TFVCommonFilter::MasterPump(const OpRef& Operation) {
  if (FInputPin)
    FInputPin->Notify(Operation);
}

void TFVCommonFilter::PumpRequest(const OpRef& Operation) { OutputPinsNotify(Operation); }
void TFVCommonFilter::StartPump(const OpRef& Operation) { OutputPinsNotify(Operation); }

TCVNotifyResult TFVCommonFilter::IntSingleOperation(const OpRef& Operation) {
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied)
    return OutputPinsNotify(Operation);
  Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateUniversal(supplied->Buffer.get());
  return IntSingleBufferOperation(Ref<ITRDataBuffer>(buffer));
}

TCVNotifyResult TFVCommonFilter::IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer,
                                                    const Ref<ITRDataBuffer>& OutBuffer) {
  bool sendOutputData = true;
  Ref<IFVAudioBuffer> out;
  Supports<IFVAudioBuffer>(OutBuffer, out);
  // A disabled filter skips the processing and submits the output buffer as it was handed in.
  if (IsEnabled()) {
    Ref<IFVAudioBuffer> in;
    Supports<IFVAudioBuffer>(InBuffer, in);
    // False when the output is unlinked and the filter needs one. InternalOperation is called all
    // the same, so an override can choose to ignore the flag, as TFVBasicGenericFilter does.
    const bool process = (FOutputPin && FOutputPin->IsConnected()) || !NeedsOutput();
    InternalOperation(in, out, process, sendOutputData);
  }
  if (!sendOutputData || !FOutputPin)
    return 0;
  return FOutputPin->SubmitBuffer(Ref<ITRData>(out));
}

void TFVCommonFilter::InternalOperation(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                                        bool AProcess, bool& SendOutputData) {
  if (AProcess)
    FilterInternalOperation(InBuffer, OutBuffer, SendOutputData);
}

FV_PUBLISHED(TFVCommonFilter, .Prop("InputPin", [](const TFVCommonFilter& c) { return c.InputPin(); })
                                  .Prop("OutputPin", [](const TFVCommonFilter& c) { return c.OutputPin(); }))
