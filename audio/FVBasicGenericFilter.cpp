/*
 * Runs an application handler over audio buffers, on the delivering thread or on the main thread.
 * InternalOperation chooses: without synchronisation it calls DoProcessData directly, otherwise it
 * queues the input and suppresses the normal send, and SyncBuffer later processes a copy and
 * submits it. The start, stop and end-stop commands enter the chain through the input pin when
 * that is linked, else through the output pin.
 */
#include "audio/FVBasicGenericFilter.h"

#include <cmath>

TFVBasicGenericFilter::TFVBasicGenericFilter(TComponent* AOwner) : TFVCommonFilter(AOwner) {
  FBufferQueue = Create<TTRMainThreadBufferQueue>(
      TTRMainThreadBufferQueue::TOnBuffer([this](TObject* s, const Ref<ITRData>& d) { SyncBuffer(s, d); }));
}

void TFVBasicGenericFilter::BeforeDestruction() {
  // The base frees the pins first, so they deliver nothing more into the queue when it is freed.
  // The null set afterwards is what ClearQueue, QueuedCount and InternalOperation test for.
  TFVCommonFilter::BeforeDestruction();
  if (FBufferQueue) {
    FBufferQueue->Free();
    FBufferQueue = nullptr;
  }
}

TFVWaveFormatExtensible TFVBasicGenericFilter::GetVC_WaveFormat() {
  auto r = FLock->ReadLock();
  return FGenericWaveFormat;
}

void TFVBasicGenericFilter::ClearQueue() {
  if (FBufferQueue)
    FBufferQueue->Clear();
}

// The process flag is ignored, so the handler runs even while the output is unlinked. The output
// takes over the input's data before the handler check, so without a handler the audio passes
// through unchanged.
void TFVBasicGenericFilter::InternalOperation(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                                              bool, bool& SendOutputData) {
  if (OutBuffer && InBuffer)
    OutBuffer->Assign(Ref<ITRDataBuffer>(InBuffer));
  auto w = FOutputLock->WriteLock();
  if (!w || !GetHasEvent())
    return;
  if (FSynchronizeType != stNone) {
    if (FBufferQueue)
      FBufferQueue->AddBuffer(Ref<ITRData>(InBuffer), FSynchronizeType == stQueue);
    // The caller must not send now, since SyncBuffer submits the output once the main thread has
    // processed it.
    SendOutputData = false;
    return;
  }
  DoProcessData(InBuffer, OutBuffer, SendOutputData);
}

void TFVBasicGenericFilter::SyncBuffer(TObject*, const Ref<ITRData>& AData) {
  Ref<IFVAudioBuffer> buffer;
  if (!Supports<IFVAudioBuffer>(AData, buffer))
    return;
  Ref<IFVAudioBuffer> out = TFVAudioBuffer::CreateCopy(buffer.get());
  auto w = FOutputLock->WriteLock();
  if (!w)
    return;
  bool sendOutputData = true;
  // Enabled is read when the buffer's turn comes, not when it was queued; if the filter is off by
  // then, the copy goes out unprocessed.
  if (IsEnabled()) {
    // A failing handler sends nothing for this buffer; the buffers queued
    // behind it are still delivered.
    try {
      DoProcessData(buffer, out, sendOutputData);
    } catch (...) {
      return;
    }
  }
  if (sendOutputData && FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(out));
}

void TFVBasicGenericFilter::AudioStreamStart(const OpRef& Operation) {
  // The format is stored, and the write section ended, before OnStart runs, so the handler can
  // already read the new format through GetVC_WaveFormat.
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    auto w = FLock->WriteLock();
    FGenericWaveFormat = start->WaveFormat;
  }
  if (OnStart)
    OnStart(this);
  TFVCommonFilter::AudioStreamStart(Operation);
}

void TFVBasicGenericFilter::StreamStop() {
  auto w = FLock->WriteLock();
  TFVCommonFilter::StreamStop();
  ClearQueue();
  // The handler runs after the queue has been cleared and the running time set back to 0.
  if (OnStop)
    OnStop(this);
}

void TFVBasicGenericFilter::SendStartCommand(Integer ABitsPerSample, Integer AChannels, double ASampleRate) {
  if (AChannels < 1 || AChannels > 32)
    throw ERangeError("Channel count out of range = " + std::to_string(AChannels));
  if (ABitsPerSample < 1 || ABitsPerSample > 32)
    throw ERangeError("Bits per sample out of range = " + std::to_string(ABitsPerSample));
  const double rate = std::nearbyint(ASampleRate);  // half to even in the default rounding mode
  // The negated range test also refuses NaN, for which every comparison is false. The upper bound
  // is the largest value the 32-bit rate field can hold.
  if (!(rate >= 1 && rate <= 4294967295.0))
    throw ERangeError("Sample rate out of range = " + FloatToStr(static_cast<Extended>(ASampleRate)));
  OpRef start;
  {
    auto w = FOutputLock->WriteLock();
    TFVWaveFormatExtensible& f = FGenericWaveFormat;
    f = TFVWaveFormatExtensible{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = static_cast<std::uint16_t>(AChannels);
    f.Format.wBitsPerSample = static_cast<std::uint16_t>(ABitsPerSample);
    f.Format.nBlockAlign = static_cast<std::uint16_t>(ABitsPerSample / 8 * AChannels);
    f.Format.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    // The extensible part adds 22 bytes to the 18 of the plain format header, which makes the
    // 40-byte structure.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = static_cast<std::uint16_t>(ABitsPerSample);
    // The shift needs 64 bits because 32 channels shift by 32. Two channels give (1 << 2) - 1 = 3,
    // and 32 channels give 0xFFFFFFFF.
    f.dwChannelMask = static_cast<std::uint32_t>((std::uint64_t{1} << AChannels) - 1);
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    start = MakeOp<TCVStartWaveOperation>(&f, false);
  }
  // The start is sent after the block has left the output lock, so its receivers do not run inside
  // that section.
  if (FInputPin->IsConnected())
    FInputPin->Notify(start);
  else
    FOutputPin->Notify(start);
}

// Unlike start and stop, pause and resume go downstream even when the input is linked.
void TFVBasicGenericFilter::SendPauseCommand() { FOutputPin->Notify(MakeOp<TCVTRPauseOperation>()); }
void TFVBasicGenericFilter::SendResumeCommand() { FOutputPin->Notify(MakeOp<TCVTRResumeOperation>()); }

void TFVBasicGenericFilter::SendStopCommand() {
  if (FInputPin->IsConnected())
    FInputPin->Notify(MakeOp<TCVStopOperation>());
  else
    FOutputPin->Stop();
}

void TFVBasicGenericFilter::SendEndStopCommand() {
  if (FInputPin->IsConnected())
    FInputPin->Notify(MakeOp<TCVEndStopOperation>());
  else
    FOutputPin->Notify(MakeOp<TCVEndStopOperation>());
}

void TFVSimpleGenericFilter::SetOnProcessData(TFVProcessAudioNotify Value) {
  // InternalOperation and SyncBuffer hold this lock while they call the handler, so a change from
  // another thread waits for a running call to end.
  auto w = FOutputLock->WriteLock();
  FOnProcessData = std::move(Value);
}

void TFVSimpleGenericFilter::DoProcessData(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                                           bool& SendOutputData) {
  // SyncBuffer does not ask GetHasEvent, so the handler may have been removed while a buffer was
  // queued; the buffer then goes on unchanged.
  if (FOnProcessData)
    FOnProcessData(this, InBuffer, OutBuffer, SendOutputData);
}

// Goes straight to the output pin, past the handler, the Enabled check and StampBuffer.
void TFVSimpleGenericFilter::SendData(const Ref<IFVAudioBuffer>& ABuffer) {
  if (ABuffer && FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer));
}

FV_PUBLISHED(TFVBasicGenericFilter,
             .Prop("SynchronizeType", &TFVBasicGenericFilter::SynchronizeType,
                   &TFVBasicGenericFilter::SetSynchronizeType)
                 .Default(stNone)
                 .Prop("OnStart", &TFVBasicGenericFilter::OnStart)
                 .Prop("OnStop", &TFVBasicGenericFilter::OnStop))
FV_PUBLISHED(TFVSimpleGenericFilter, .Prop("OnProcessData", &TFVSimpleGenericFilter::GetOnProcessData,
                                           &TFVSimpleGenericFilter::SetOnProcessData))
