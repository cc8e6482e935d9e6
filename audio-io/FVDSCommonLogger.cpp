#include "audio-io/FVDSCommonLogger.h"

#include <typeinfo>
#include <utility>

#include "audio/FVSimpleAudioBuffer.h"
#include "rtl/Messages.h"
#include "signal/streams/TRStreamTypes.h"

TFVDSCommonLogger::TFVDSCommonLogger(TComponent* AOwner) : TFVCommonLogger(AOwner) {
  FEnabled = true;
  FGraph = Create<TDSGraph>(this, FLock);
  FGraph->SetMsgEvent(TWndMethod([this](TMessage& m) { WndProc(m); }));
}

TFVDSCommonLogger::~TFVDSCommonLogger() {
  FGraph->Free();
  ClearAudioFormat();
}

void TFVDSCommonLogger::BeforeDestruction() {
  TFVCommonLogger::BeforeDestruction();
  auto s = FLock->StopLock();
  FAudioSyncQueue->Clear();
  if (FAudioStarted.load() || FGraph->Graph())
    EndAudio();
}

void TFVDSCommonLogger::Close() {
  SetEnabled(false);
  {
    auto in = FInputLock->WriteLock();
    WaitForWorker();
    FAudioSyncQueue->Clear();
    EndAudio();
  }
  TFVCommonLogger::Close();
}

void TFVDSCommonLogger::SetOnProgress(TFVDSLoggerProgressEvent Value) {
  if (auto w = FLock->WriteLock()) {
    FHasProgress.store(static_cast<bool>(Value));
    FOnProgress = std::move(Value);
  }
}

bool TFVDSCommonLogger::GetGraph() {
  const bool ready = BuildGraph();
  if (!ready)
    DisconnectInterfaces();
  return ready;
}

void TFVDSCommonLogger::DestroyGraph() {
  // The stream ends before the graph stops: a compressor pads the frames of
  // its last block and sends it, and the multiplexer finishes the file with
  // it. A stop alone would drop what the compressor holds.
  if (FReady.load() && FAudioSourceObject)
    FAudioSourceObject->SourcePin()->DeliverEndOfStream();
  FReady.store(false);
  FGraph->Stop(false);
  FGraph->UnregisterGraph();
  DisconnectInterfaces();
}

void TFVDSCommonLogger::DisconnectInterfaces() {
  FReady.store(false);
  FGraph->DestroyGraph();
  FMediaSeeking.reset();
  FFileFilter.reset();
  FSinkFilter.reset();
  FAudioSourceObject = nullptr;
  FAudioSourceFilter.reset();
}

namespace {

// The audio handles the upstream sends are of exactly the audio handle class:
// that class's identity answers without walking the class tree (nullptr for
// any other handle).
TFVAudioBuffer* ExactAudioHandle(ITRData* AData) {
  TObject* handle = AData ? AData->GetInstance() : nullptr;
  return handle && typeid(*handle) == typeid(TFVAudioBuffer) ? static_cast<TFVAudioBuffer*>(handle) : nullptr;
}

}  // namespace

// ------------------------------------------------------------ the stream
TCVNotifyResult TFVDSCommonLogger::AudioSinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                     TCVNotifyState) {
  // A buffer's block header and block are asked for before the sections
  // below, so that waiting for them runs alongside.
  const TCVNotifyOperation* op = Operation ? Operation->Instance() : nullptr;
  if (op && typeid(*op) == typeid(TCVSuppliedBufferOperation)) {
    if (TFVAudioBuffer* audio = ExactAudioHandle(static_cast<const TCVSuppliedBufferOperation*>(op)->ReadBuffer())) {
      __builtin_prefetch(audio->GetConstFormat());
      __builtin_prefetch(audio->GetBuffer());
    }
  }
  TCVSectionHold in;
  in.Lock(FInputLock.get(), true);
  if (!in || !Operation)
    return 0;
  if (!IsEnabled()) {
    if (auto* start = OpAs<TCVStartWaveOperation>(Operation))
      SetAudioFormat(&start->WaveFormat);
    FCurrentEnabled = false;
    // A stream that ends while the logger is off still closes its file.
    if (!OpIs<TCVStopOperation>(Operation))
      return 0;
  } else {
    bool renamed;
    bool queued = false;
    String name;
    const bool buffer = OpIs<TCVSuppliedBufferOperation>(Operation);
    // The names are compared only after the file name changed since they
    // were last found equal.
    const unsigned version = FFileNameVersion.load(std::memory_order_acquire);
    renamed = false;
    if (version != FEqualNameVersion) {
      auto r = FLock->ReadLock();
      renamed = FCurrentFileName != FFileName;
      if (renamed)
        name = FFileName;
      else
        FEqualNameVersion = version;
    }
    if (buffer)
      queued = FAudioSyncQueue->ItemsCount() > 0;
    if (FAudioStarted.load() && (!FCurrentEnabled || renamed)) {
      FInSyncMode.store(true);
      if (renamed) {
        TFVWaveFormatExtensible format{};
        const bool known = AudioFormat(format);
        {
          auto w = FLock->WriteLock();
          FCurrentFileName = name;
        }
        FAudioSyncQueue->Push(MakeOp<TTRInternalStopOperation>());
        FAudioSyncQueue->Push(MakeOp<TFVInternalStartWaveOperation>(name, known ? &format : nullptr));
      }
    }
    FCurrentEnabled = true;
    // A buffer of the file being written, with nothing waiting before it:
    // what the queue's replay would do at once, without the queue.
    if (buffer && !queued && !FInSyncMode.load() && FAudioStarted.load() && !FHoldBuffers.load() &&
        !FilterThread()) {
      if (rtl::IsMainThread()) {
        LogBuffer(Operation, true);
      } else {
        try {
          LogBuffer(Operation, true);
        } catch (...) {
        }
      }
      return 0;
    }
  }
  FAudioSyncQueue->Push(Operation);
  if (FInSyncMode.load()) {
    if (FMainThreadNotify)
      FMainThreadNotify->Notify();
  } else if (rtl::IsMainThread()) {
    ProcessStreams(false);
  } else {
    // An error was reported through the graph owner; without a handler it
    // would raise on the upstream's streaming thread, which never sees one.
    try {
      ProcessStreams(false);
    } catch (...) {
    }
  }
  return 0;
}

bool TFVDSCommonLogger::IntAudioDispatch(const OpRef& Operation, bool AFromMainThread) {
  auto in = FInputLock->WriteLock();
  if (!in)
    return false;
  // Buffers first: they are nearly every operation.
  if (OpIs<TCVSuppliedBufferOperation>(Operation)) {
    if (!IsEnabled() || FHoldBuffers.load())
      return true;
    if (!FAudioStarted.load()) {
      TFVWaveFormatExtensible format{};
      if (AudioFormat(format)) {
        if (AFromMainThread) {
          IntBeginAudio(&format);
        } else {
          // The buffer waits behind the start for the replay.
          FInSyncMode.store(true);
          FAudioSyncQueue->PushBack(Operation);
          FAudioSyncQueue->PushBack(MakeOp<TCVStartWaveOperation>(&format, false));
          if (FMainThreadNotify)
            FMainThreadNotify->Notify();
          return true;
        }
      }
      if (FHoldBuffers.load())
        return true;
    }
    return LoggerBufferOperation(Operation);
  }
  if (auto* internal = OpAs<TFVInternalStartWaveOperation>(Operation)) {
    if (internal->FileName != FActiveFileName) {
      FActiveFileName = internal->FileName;
      SetAudioFormat(&internal->WaveFormat);
      FHoldBuffers.store(false);
      if (IsEnabled())
        IntBeginAudio(&internal->WaveFormat);
    }
    return true;
  }
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    if (FAudioStarted.load()) {
      TFVWaveFormatExtensible known{};
      const bool same = AudioFormat(known) && FVIsSameSampleStream(known, start->WaveFormat);
      if (!FBuildFailed.load()) {
        if (same)
          return true;  // the same stream goes on in the same file
        // Another format: the file ends here and is kept; its buffers wait
        // for a new file name or the stream's end.
        WaitForWorker();
        DestroyGraph();
        SetAudioFormat(&start->WaveFormat);
        FHoldBuffers.store(true);
        FGraph->Warning("Audio format changed, file closed.", 0);
        return true;
      }
      // After a graph that could not be built, a start builds again.
      WaitForWorker();
      DestroyGraph();
      FAudioStarted.store(false);
    }
    {
      auto w = FLock->WriteLock();
      FActiveFileName = FFileName;
      FCurrentFileName = FFileName;
    }
    SetAudioFormat(&start->WaveFormat);
    FHoldBuffers.store(false);
    if (IsEnabled())
      IntBeginAudio(&start->WaveFormat);
    return true;
  }
  if (OpIs<TTRInternalStopOperation>(Operation)) {
    WaitForWorker();
    FAudioStarted.store(false);
    FHoldBuffers.store(false);
    FBuildFailed.store(false);
    DestroyGraph();
    return true;
  }
  if (OpIs<TCVStopOperation>(Operation)) {
    IntEndAudio();
    if (FAudioStarted.load() || FGraph->Graph())
      EndAudio();
    FHoldBuffers.store(false);
    FBuildFailed.store(false);
    FActiveFileName.clear();
    ClearAudioFormat();
    return true;
  }
  return true;
}

void TFVDSCommonLogger::BeginAudio(const TFVWaveFormatExtensible*) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  FCurrentAudioTime = 0;
  FSamplesWritten = 0;
  FRate.store(FWaveFormat ? FWaveFormat->Format.nSamplesPerSec : 0);
  FAudioStarted.store(true);
  FHoldBuffers.store(false);
  FBuildFailed.store(false);
  // The name is taken whether or not the graph builds: a failed build waits
  // for the next start or a new name, it is not tried again per buffer.
  FCurrentFileName = FFileName;
  if (!GetGraph()) {
    FBuildFailed.store(true);
    FHoldBuffers.store(true);
    return;
  }
  StreamStart();
  if (FMediaSeeking)
    FMediaSeeking->SetTimeFormat(&TIME_FORMAT_SAMPLE);
}

void TFVDSCommonLogger::EndAudio() {
  auto w = FLock->WriteLock();
  StreamStop();
  // The queue is left alone: a stop replayed from it may have the next
  // stream's start and buffers behind it.
  DestroyGraph();
  FAudioStarted.store(false);
}

bool TFVDSCommonLogger::RenderAudio(const Ref<IFVAudioBuffer>& ABuffer) {
  PushBlock(TFVAudioBuffer::ObjectOf(ABuffer.get()));
  return true;
}

bool TFVDSCommonLogger::LoggerBufferOperation(const OpRef& Operation) { return LogBuffer(Operation, false); }

bool TFVDSCommonLogger::LogBuffer(const OpRef& Operation, bool ADelivering) {
  if (FilterThread())
    return TFVCommonLogger::LoggerBufferOperation(Operation);
  TCVSectionHold p;
  p.Lock(FProcessingLock.get(), true);
  if (!p)
    return true;
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied || !supplied->Buffer)
    return true;
  // Inside the delivery the push reads the upstream's own handle (the
  // graph's samples hold its block, not the handle); a replayed operation
  // is read through its own.
  ITRData* data = ADelivering ? supplied->ReadBuffer() : supplied->Buffer.get();
  TFVAudioBuffer* audio = ExactAudioHandle(data);
  if (!audio)
    audio = TFVAudioBuffer::ObjectOf(data);
  if (audio) {
    PushBlock(audio);
    return true;
  }
  return IntLoggerSingleOperation(Operation);  // another kind of handle
}

void TFVDSCommonLogger::PushBlock(TFVAudioBuffer* ABuffer) {
  // Only after a build that failed, or a file closed for another format:
  // the buffer is dropped (the build is not tried again per buffer).
  TDSAudioSourceFilter* source = FAudioSourceObject;
  if (!source || !FReady.load() || !ABuffer)
    return;
  const Int64 rate = ABuffer->GetSamplesPerSecond();
  if (rate <= 0)
    return;
  // Stamps from the running count: no drift, whatever the buffer sizes.
  const Int64 frames = ABuffer->GetSize();
  // Plain stores: only this path writes them, and readers want a value, not
  // an order with anything else.
  const Int64 written = FSamplesWritten.load(std::memory_order_relaxed);
  const Int64 start = written * 10000000 / rate;
  FSamplesWritten.store(written + frames, std::memory_order_release);
  const Int64 stop = (written + frames) * 10000000 / rate;
  FCurrentAudioTime.store(stop, std::memory_order_release);
  const auto bytes = static_cast<Integer>(ABuffer->GetByteSize());
  if (TFVSmartAudioBuffer* block = ABuffer->GetBuffer())
    source->SendSharedData(block, ABuffer->ByteRead(), bytes, start, stop, true);
  else
    source->SendData(ABuffer->ByteRead(), bytes, start, stop, true);
  ReportPosition();
}

// ------------------------------------------------------------ positions
Int64 TFVDSCommonLogger::CurrentSample() {
  auto r = FLock->ReadLock();
  return r ? IntCurrentSample() : 0;
}

// The seeking interface is held from the build until the graph is destroyed,
// which waits for the rendering path first.
Int64 TFVDSCommonLogger::IntCurrentSample() {
  const Int64 rate = FRate.load();
  if (!FReady.load() || rate <= 0)
    return 0;
  // A graph that answers no position (the run time's writer graphs have no
  // seeking renderer) is at the samples pushed into it: the file's time line.
  const Int64 pushed = FSamplesWritten.load();
  if (!FMediaSeeking)
    return pushed;
  GUID format{};
  LONGLONG position = 0;
  if (Failed(FMediaSeeking->GetTimeFormat(&format)) || Failed(FMediaSeeking->GetCurrentPosition(&position)))
    return pushed;
  if (format == TIME_FORMAT_SAMPLE)
    return position;
  if (format == TIME_FORMAT_MEDIA_TIME)
    return position * rate / 10000000;
  return 0;
}

void TFVDSCommonLogger::ReportPosition() {
  if (!FHasProgress.load())
    return;
  const Int64 sample = IntCurrentSample();
  {
    std::lock_guard lk(FPositionLock);
    if (sample == FLastSample)
      return;
    FLastSample = sample;
    if (std::exchange(FPositionPosted, true))
      return;
  }
  if (!FGraph->PostMessage(WM_DSLOGGERPOSITION, 0, 0)) {
    std::lock_guard lk(FPositionLock);
    FPositionPosted = false;
  }
}

void TFVDSCommonLogger::SyncReportPosition() {
  Int64 sample;
  {
    std::lock_guard lk(FPositionLock);
    sample = FLastSample;
    FPositionPosted = false;
  }
  TFVDSLoggerProgressEvent handler;
  {
    auto r = FLock->ReadLock();
    handler = FOnProgress;
  }
  if (handler)
    handler(this, sample);
}

void TFVDSCommonLogger::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DSLOGGERPOSITION)
    SyncReportPosition();
}

FV_PUBLISHED(TFVDSCommonLogger, .Prop("Graph", &TFVDSCommonLogger::Graph, &TFVDSCommonLogger::SetGraph)
                                     .Prop("_Graph", &TFVDSCommonLogger::GetHidden_, &TFVDSCommonLogger::SetHidden_)
                                     .Prop("OnProgress", &TFVDSCommonLogger::OnProgress,
                                           &TFVDSCommonLogger::SetOnProgress))
