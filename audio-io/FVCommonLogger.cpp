/*
 * Takes an audio stream from an input pin and writes it through BeginAudio, RenderAudio and
 * EndAudio. Under the input lock, a start-wave stores the format and, when enabled, opens the
 * destination; buffers go to the worker or are rendered in place, and a stop closes it. A buffer
 * that finds the destination closed switches to sync mode: it and the operations after it are
 * queued until the main thread replays them.
 */
#include "audio-io/FVCommonLogger.h"

#include <exception>

TFVCommonLogger::TFVCommonLogger(TComponent* AOwner) : TTRBasicThreadedEnableFilter(AOwner) {
  if (!Designing())
    FMainThreadNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { MainThreadDataProcess(); })));
  FFileNamePin.reset(Create<TCVStringSinkPin>(
      this, FLock, TCVStringChangeEvent([this](TCVPin*, const String& AValue, bool) { SetFileName(AValue); })));
  FInputPin.reset(Create<TFVCVAudioSinkPin>(
      this, FInputLock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return AudioSinkDispatch(s, id, op, st);
      })));
  FAudioSyncQueue.reset(Create<TTROperationList>(Ref<ICVLock>(FLock)));
}

TFVCommonLogger::~TFVCommonLogger() {
  auto s = FLock->StopLock();
  FMainThreadNotify.reset();
  FAudioSyncQueue.reset();
  FInputPin.reset();
  FFileNamePin.reset();
  ClearAudioFormat();
}

void TFVCommonLogger::BeforeDestruction() {
  {
    auto s = FLock->StopLock();
    FInputPin->Disconnect();
    IntEndAudio();
  }
  TTRBasicThreadedEnableFilter::BeforeDestruction();
}

void TFVCommonLogger::Close() {
  // Under the input lock, as every other close: no buffer reaches the worker
  // between its draining and the end of the destination.
  auto in = FInputLock->WriteLock();
  IntEndAudio();
}

bool TFVCommonLogger::AudioFormat(TFVWaveFormatExtensible& AFormat) const {
  auto r = FLock->ReadLock();
  if (!FWaveFormat)
    return false;
  AFormat = *FWaveFormat;
  return true;
}

void TFVCommonLogger::SetAudioFormat(const TFVWaveFormatExtensible* AFormat) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  ClearAudioFormat();
  // The whole 40-byte record, whatever cbSize says.
  if (AFormat)
    FWaveFormat = std::make_unique<TFVWaveFormatExtensible>(*AFormat);
}

void TFVCommonLogger::ClearAudioFormat() {
  auto w = FLock->WriteLock();
  FWaveFormat.reset();
}

void TFVCommonLogger::IntBeginAudio(const TFVWaveFormatExtensible* AFormat) {
  // The flag goes up first: if BeginAudio raises, the next IntEndAudio still calls EndAudio.
  FStarted.store(true);
  BeginAudio(AFormat);
}

// The worker may arrive here itself; waiting for its own queue would never end, so it skips the
// wait.
void TFVCommonLogger::WaitForWorker() {
  TTRFilterThread* worker = FilterThread();
  if (worker && !worker->OnThisThread())
    worker->WaitForQueueEmpty();
}

void TFVCommonLogger::IntEndAudio() {
  WaitForWorker();
  // Buffers already queued are drained before this point. The exchange lets one caller through per
  // start, so Close followed by BeforeDestruction calls EndAudio once.
  if (FStarted.exchange(false))
    EndAudio();
}

TCVNotifyResult TFVCommonLogger::AudioSinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                   TCVNotifyState) {
  auto in = FInputLock->WriteLock();
  if (!in)
    return 0;
  if (FInSyncMode.load()) {
    FAudioSyncQueue->Push(Operation);
    if (FMainThreadNotify)
      FMainThreadNotify->Notify();
  } else {
    IntAudioDispatch(Operation, false);
  }
  return 0;
}

// AFromMainThread matters only for a buffer that finds the destination closed; a start-wave opens
// it on whichever thread delivers it.
bool TFVCommonLogger::IntAudioDispatch(const OpRef& Operation, bool AFromMainThread) {
  auto in = FInputLock->WriteLock();
  if (!in)
    return false;
  // Buffers first: they are nearly every operation.
  if (OpIs<TCVSuppliedBufferOperation>(Operation)) {
    {
      bool changed;
      {
        auto r = FLock->ReadLock();
        changed = FCurrentFileName != FFileName;
      }
      // Checked before IsEnabled, so a new file name closes the old destination even while
      // disabled. The read lock is already released here, because IntEndAudio may wait for the
      // worker.
      if (changed) {
        FKeepFile = false;
        if (FStarted.load())
          IntEndAudio();
      }
    }
    if (!IsEnabled())
      return true;
    if (!FStarted.load()) {
      TFVWaveFormatExtensible format{};
      if (AudioFormat(format)) {
        if (AFromMainThread) {
          IntBeginAudio(&format);
        } else {
          // The buffer waits behind the start, so it is written once the
          // destination is open.
          FInSyncMode.store(true);
          // If the name changes at buffer 5, the queue holds start, 5, and buffers 6 and 7 line up
          // behind them. The main thread then opens the destination and writes 5, 6, 7.
          FAudioSyncQueue->Push(MakeOp<TCVStartWaveOperation>(&format, false));
          FAudioSyncQueue->Push(Operation);
          if (FMainThreadNotify)
            FMainThreadNotify->Notify();
          return true;
        }
      }
    }
    return LoggerBufferOperation(Operation);
  }
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    if (FStarted.load()) {
      // A new start while writing: the same format goes on into the open
      // destination; another one ends it (it is kept) and opens anew. Float
      // and integer samples of one layout are two formats.
      TFVWaveFormatExtensible known{};
      if (AudioFormat(known) && FVIsSameSampleStream(known, start->WaveFormat))
        return true;
      IntEndAudio();
      // What this stream wrote stays: the new format may only continue it.
      FKeepFile = true;
    }
    // Stored even while disabled, so enabling later can open the destination without another
    // start-wave.
    SetAudioFormat(&start->WaveFormat);
    if (IsEnabled())
      IntBeginAudio(&start->WaveFormat);
    return true;
  }
  if (OpIs<TCVStopOperation>(Operation)) {
    // EndAudio runs while the format is still stored. Clearing it afterwards keeps later buffers
    // from reopening the destination before a new start-wave.
    IntEndAudio();
    FKeepFile = false;
    ClearAudioFormat();
    return true;
  }
  return true;
}

bool TFVCommonLogger::LoggerBufferOperation(const OpRef& Operation) {
  // True means the worker took the buffer. Otherwise it is rendered on this thread under the
  // processing lock, or dropped when that lock is refused.
  if (QueueToWorker(Operation))
    return true;
  auto p = FProcessingLock->WriteLock();
  if (!p)
    return true;
  return IntLoggerSingleOperation(Operation);
}

TCVNotifyResult TFVCommonLogger::FilterPump(const OpRef& Operation) {
  IntLoggerSingleOperation(Operation);
  return 0;
}

bool TFVCommonLogger::IntLoggerSingleOperation(const OpRef& Operation) {
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied || !supplied->Buffer)
    return true;
  Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateUniversal(supplied->Buffer.get());
  if (!buffer)
    return true;
  return RenderAudio(buffer);
}

void TFVCommonLogger::MainThreadDataProcess() { ProcessStreams(true); }

void TFVCommonLogger::ProcessStreams(bool AFromMainThread) {
  // Held from the first Pop until sync mode is off: otherwise AudioSinkDispatch could queue an
  // operation after the last Pop, and it would be left behind when direct dispatch resumes.
  auto in = FInputLock->WriteLock();
  if (!in)
    return;
  // The whole queue is replayed even when an error is raised on the way;
  // the first error is raised again afterwards.
  std::exception_ptr first;
  while (OpRef op = FAudioSyncQueue->Pop()) {
    try {
      if (!IntAudioDispatch(op, AFromMainThread))
        break;
    } catch (...) {
      if (!first)
        first = std::current_exception();
    }
  }
  FInSyncMode.store(false);
  if (first)
    std::rethrow_exception(first);
}

void TFVCommonLogger::SetEnabled(bool Value) {
  auto w = FLock->WriteLock();
  if (!w || FEnabled == Value)
    return;
  FEnabled = Value;
  // Enabling in mid-stream also opens through the queue, with the format of the last start-wave.
  // With none stored, only sync mode is set and opening waits for a start-wave.
  if (Value && !FFileName.empty() && !FStarted.load()) {
    FInSyncMode.store(true);
    if (FWaveFormat)
      FAudioSyncQueue->PushBack(MakeOp<TCVStartWaveOperation>(FWaveFormat.get(), false));
  }
  EnabledChanged();
}

FV_PUBLISHED(TFVCommonLogger,
             .Prop("InputPin", [](const TFVCommonLogger& c) { return c.InputPin(); })
                 .Prop("FileNamePin", [](const TFVCommonLogger& c) { return c.FileNamePin(); })
                 .Prop("FileName", &TFVCommonLogger::FileName, &TFVCommonLogger::SetFileName))
