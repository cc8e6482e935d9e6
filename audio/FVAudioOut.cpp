#include "audio/FVAudioOut.h"
#include "rtl/Palette.h"

#include <cstring>

#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

// One block written to the device; listed in the audio parameters from its
// write until the device returns it or the stream is stopped. The output
// frees it; the buffer reference keeps the samples alive until then.
class TFVWaveBuffer : public TObject {
public:
  HWAVEOUT HOut = nullptr;
  WAVEHDR WaveHdr{};
  Ref<IFVAudioBuffer> Data;
};

namespace {

const char* const kCantOpen = "Can't open audio device.";
const char* const kCantPause = "Can't pause audio device.";
const char* const kCantRestart = "Can't restart audio device.";
const char* const kCantWrite = "Can't write to audio device.";

// A record of the output's own on its wave thread: a pull handed over by
// another thread (outside the driver's message numbers).
constexpr UINT kPullRecord = 0x7FFF;

// The output whose wave thread runs the current thread's handler, if any.
thread_local const TFVAudioOut* tlsWaveThreadOutput = nullptr;

// The driver callback: only queues to the wave thread named by the instance
// (0: a probe, whose messages are ignored).
void FVWaveOutCallback(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (dwInstance)
    reinterpret_cast<TFVWaveThread*>(dwInstance)->PushRecord(uMsg, hwo, reinterpret_cast<WAVEHDR*>(dwParam1));
}

DWORD OpenFlags(UINT id) {
  return CALLBACK_FUNCTION | WAVE_ALLOWSYNC | (id == WAVE_MAPPER ? 0 : WAVE_MAPPED);
}

// The format a pump request probes the device with: mono 16-bit 11025 Hz PCM.
TFVWaveFormatExtensible ProbeFormat() { return FVMakeWaveFormat(11025, 16, 1, SPEAKER_FRONT_LEFT); }

bool SameStreamFormat(const TFVWaveFormatExtensible& a, const TFVWaveFormatExtensible& b) {
  return FVIsEqualAudioFormat(a, b) && a.Format.wBitsPerSample == b.Format.wBitsPerSample &&
         a.Format.nBlockAlign == b.Format.nBlockAlign;
}

}  // namespace

// ------------------------------------------------------------------ life
TFVAudioOut::TFVAudioOut(TComponent* AOwner) : TFVBasicAudioOut(AOwner) {
  if (!ComponentState().Contains(csDesigning)) {
    FProcessNotify = Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject* Sender) { DoProgress(Sender); }));
    FNotifyThread = TTRNotifyThread::New(this, [this](TObject* Sender) { StopEvent(Sender); });
  }
  FParams = Ref<IFVAudioParams>(new TFVAudioParams);
  FDevice = Create<TFVAudioOutDevice>(this, FLock, [this](const String& Text, Integer Code) { Warning(Text, Code); });
  FBufferQueue = Create<TTROperationList>(FLock);
}

void TFVAudioOut::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FDestroying = true;
    if (InputPin())
      InputPin()->Disconnect();
    Stop(true);
  }
  if (FNotifyThread) {
    FNotifyThread->Terminate();
    FNotifyThread.reset();
  }
  TFVBasicAudioOut::BeforeDestruction();
}

TFVAudioOut::~TFVAudioOut() {
  if (FProcessNotify)
    FProcessNotify->Free();
  FBufferQueue->Free();
  FDevice->Free();
}

void TFVAudioOut::DefineProperties(TFiler* Filer) {
  TFVBasicAudioOut::DefineProperties(Filer);
  // An older file's switch: read and forgotten.
  Filer->DefineProperty(
      "PreFillEnabled", [](TReader* R) { R->ReadBoolean(); }, nullptr, false);
}

// ---------------------------------------------------------------- events
void TFVAudioOut::Error(const String& ErrorText, Integer ErrorCode) {
  bool handled = false;
  if (auto handler = OnError())
    handler(this, ErrorText, ErrorCode, handled);
  if (!handled)
    throw ETRException(Format("%s - %u - %x", {ErrorText, static_cast<Cardinal>(ErrorCode),
                                                static_cast<Cardinal>(ErrorCode)}));
}

void TFVAudioOut::Warning(const String& ErrorText, Integer ErrorCode) {
  if (auto handler = OnWarning())
    handler(this, ErrorText, ErrorCode);
}

void TFVAudioOut::ReportQuietly(const String& ErrorText, Integer ErrorCode) {
  if (auto handler = OnError()) {
    bool handled = false;
    handler(this, ErrorText, ErrorCode, handled);
    return;
  }
  Warning(ErrorText, ErrorCode);
}

void TFVAudioOut::Report(const String& ErrorText, Integer ErrorCode) {
  // Neither destruction nor the wave thread may raise.
  if (FDestroying || OnWaveThread())
    ReportQuietly(ErrorText, ErrorCode);
  else
    Error(ErrorText, ErrorCode);
}

bool TFVAudioOut::OnWaveThread() const { return tlsWaveThreadOutput == this; }

// ----------------------------------------------------------------- state
bool TFVAudioOut::IsOpen() { return FParams->GetIsOpen(); }

Integer TFVAudioOut::BlocksListed() {
  TFVAudioParamsLock l(FParams.get());
  return FParams->GetList()->Count();
}

Integer TFVAudioOut::QueuedOperations() { return FBufferQueue->ItemsCount(); }

Integer TFVAudioOut::PullsWaiting() {
  std::lock_guard g(FPullMutex);
  return FPullsWaiting;
}

void TFVAudioOut::ResetForPrefill() {
  FStartResumed = false;
  FPaused = true;
  FStartInterval = 0;
}

// ------------------------------------------------------------- arrivals
void TFVAudioOut::DropQueuedBuffers() {
  // Control operations stay: a dropped start or stop would leave the stream
  // counts wrong and the next stream unplayable.
  std::vector<OpRef> keep;
  while (OpRef op = FBufferQueue->Pop())
    if (!OpAs<TCVSuppliedOperation>(op))
      keep.push_back(op);
  for (auto& op : keep)
    FBufferQueue->Push(op);
}

void TFVAudioOut::Flush() {
  auto w = FLock->WriteLock();
  DropQueuedBuffers();
  TFVAudioParamsLock l(FParams.get());
  if (!FParams->GetIsOpen())
    return;
  ResetForPrefill();
  waveOutReset(HOut);
  waveOutPause(HOut);
}

TCVNotifyResult TFVAudioOut::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) {
  auto w = FLock->WriteLock();
  if (!w) {
    // Another thread closes the device (it holds the stop section): for good
    // when the output is destroyed, otherwise to open it again for a new
    // stream, and what arrives now belongs to that stream (a start pump sent
    // from inside a pull, say): it waits and runs once the device is open.
    if (FDestroying)
      return 0;
    if (auto* request = OpAs<TCVPumpRequestOperation>(Operation)) {
      // A query is answered now: its sender reads the answer on return.
      if (Enabled() && MasterPumpingEnabled())
        PumpRequest(request);
      return 0;
    }
    {
      std::lock_guard g(FLateMutex);
      FLateOperations.push_back(Operation);
    }
    if (FProcessNotify)
      FProcessNotify->Notify(true);
    return 0;
  }
  if (Arrive(Operation))
    return 0;
  if (!FResumed || !FStartResumed)
    ProcessQueue(false);
  Integer stopping, listed;
  {
    TFVAudioParamsLock l(FParams.get());
    stopping = FStopping;
    listed = FParams->GetList()->Count();
  }
  // With more than one block on the device and no start or stop pending, the
  // queue is worked off as blocks come back.
  if (stopping < 1 && listed > 1)
    return 0;
  ProcessQueue(false);
  return 0;
}

bool TFVAudioOut::Arrive(const OpRef& Operation) {
  if (OpAs<TCVTRResumeOperation>(Operation)) {
    IntResume();
  } else if (auto* request = OpAs<TCVPumpRequestOperation>(Operation); request && Enabled()) {
    // A query: the sender reads the answer as soon as the send returns, so it
    // is answered now, never queued behind blocks still on the device (a
    // player that restarts while blocks play would otherwise pump itself).
    if (MasterPumpingEnabled())
      PumpRequest(request);
    return true;
  } else if (OpAs<TCVFlushStreamOperation>(Operation)) {
    Flush();
  } else if (Enabled()) {
    if (OpAs<TCVStopOperation>(Operation)) {
      ++FStopping;
      // A stream shorter than the prefill still plays.
      if (!FStartResumed && FPaused) {
        IntResume();
        FStartResumed = true;
      }
    } else if (OpAs<TCVStartWaveOperation>(Operation)) {
      ++FStopping;
    }
    FBufferQueue->Push(Operation);
  } else if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    SetAudioFormat(&start->WaveFormat);
  } else if (OpAs<TCVStopOperation>(Operation)) {
    ClearAudioFormat();
  }
  return false;
}

void TFVAudioOut::TakeLateOperations() {
  std::vector<OpRef> late;
  {
    std::lock_guard g(FLateMutex);
    late.swap(FLateOperations);
  }
  for (const OpRef& op : late)
    Arrive(op);
}

// ------------------------------------------------------------- execution
bool TFVAudioOut::ProcessQueue(bool AFromWOMDone) {
  auto w = FLock->WriteLock();
  if (!w)
    return false;
  for (;;) {
    // What came while the device was being re-opened follows what was
    // queued before it.
    TakeLateOperations();
    OpRef op = FBufferQueue->Pop();
    if (!op)
      return true;
    if (!IntDispatch(op, AFromWOMDone))
      return false;
  }
}

bool TFVAudioOut::IntDispatch(const OpRef& Operation, bool AFromWOMDone) {
  auto w = FLock->WriteLock();
  if (!w)
    return false;
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    if (FParams->GetIsOpen()) {
      const TFVWaveFormatExtensible* held = GetAudioFormat();
      if (!FStopped && held && SameStreamFormat(*held, start->WaveFormat)) {
        // The same stream announced again: the device stays as it is.
        --FStopping;
        return true;
      }
      // Re-opening waits for the wave thread: never from that thread. Decided
      // before anything changes, so the operation runs whole on the main thread.
      if (AFromWOMDone || OnWaveThread()) {
        FBufferQueue->PushBack(Operation);
        if (FProcessNotify)
          FProcessNotify->Notify(true);
        return false;
      }
    }
    --FStopping;
    FStartResumed = false;
    FStartInterval = 0;
    FPaused = true;
    FResumed = false;
    // Every stream opens paused for the prefill, whatever the start says.
    const TFVWaveFormatExtensible format = start->WaveFormat;
    AudioStreamStart(&format);
    FStopped = false;
    return true;
  }
  if (OpAs<TCVStartPumpOperation>(Operation)) {
    if (FParams->GetIsPump() && MasterPumpingEnabled()) {
      // Two pulls start a prefilled stream, one an unprefilled one.
      if (PrefillInterval() != 0)
        Pull();
      Pull();
    }
    return true;
  }
  if (OpAs<TCVStopOperation>(Operation)) {
    --FStopping;
    FStopped = true;
    if (!OpAs<TCVEndStopOperation>(Operation) && FNotifyThread)
      FNotifyThread->Notify();
    return true;
  }
  if (OpAs<TCVTRPauseOperation>(Operation)) {
    IntPause();
    return true;
  }
  if (auto* request = OpAs<TCVPumpRequestOperation>(Operation)) {
    if (MasterPumpingEnabled())
      PumpRequest(request);
    return true;
  }
  if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation)) {
    // Waits for a holder of the parameters (a block being returned).
    FParams->Lock();
    FParams->Unlock();
    if (!supplied->Buffer)
      return true;
    Play(TFVAudioBuffer::CreateUniversal(supplied->Buffer.get()));
    if (MasterPumpingEnabled() && !FStartResumed)
      Pull();
    return true;
  }
  return true;
}

void TFVAudioOut::PumpRequest(TCVPumpRequestOperation* ARequest) {
  const Integer priority = MasterPumpingPriority();
  if (ARequest->PumpType == ptHardware && ARequest->PumpPriority >= priority)
    return;  // claimed by an output of at least the same priority
  const UINT id = FDevice->GetDeviceID();
  bool ok;
  {
    TFVAudioParamsLock l(FParams.get());
    ok = FParams->GetIsOpen() && id == FOpenDeviceID;  // the device is ours already
  }
  if (!ok) {
    const TFVWaveFormatExtensible probe = ProbeFormat();
    HWAVEOUT h = nullptr;
    ok = waveOutOpen(&h, id, &probe.Format, reinterpret_cast<DWORD_PTR>(&FVWaveOutCallback), 0, OpenFlags(id)) ==
         MMSYSERR_NOERROR;
    if (ok)
      waveOutClose(h);
  }
  if (!ok) {
    FParams->SetIsPump(false);
    return;
  }
  ARequest->Pump = this;
  ARequest->PumpPriority = priority;
  ARequest->PumpType = ptHardware;
  FParams->SetIsPump(true);
}

void TFVAudioOut::AudioStreamStart(const TFVWaveFormatExtensible* AWaveFormat) {
  if (!Enabled())
    return;
  if (FParams->GetIsOpen())
    Stop(false);
  MMRESULT result, pauseResult = MMSYSERR_NOERROR;
  std::shared_ptr<TFVWaveThread> failedThread;
  {
    TFVAudioParamsLock l(FParams.get());
    FParams->SetIsOpen(true);
    FWaveThread = TFVWaveThread::New(this, [this](UINT uMsg, void* hwo, WAVEHDR* hdr) { ProcessMessage(uMsg, hwo, hdr); });
    const UINT id = FDevice->GetDeviceID();
    result = waveOutOpen(&HOut, id, &AWaveFormat->Format, reinterpret_cast<DWORD_PTR>(&FVWaveOutCallback),
                         reinterpret_cast<DWORD_PTR>(FWaveThread.get()), OpenFlags(id));
    SetAudioFormat(AWaveFormat);
    if (result != MMSYSERR_NOERROR) {
      // Nothing stays open after a failed open: no thread, no handle.
      HOut = nullptr;
      FParams->SetIsOpen(false);
      failedThread = std::move(FWaveThread);
    } else {
      FOpenDeviceID = id;
      FWriteFailed = false;
      pauseResult = waveOutPause(HOut);
    }
  }
  if (failedThread) {
    failedThread->Terminate();
    failedThread.reset();
    ClearAudioFormat();
    Report(kCantOpen, static_cast<Integer>(result));
    return;
  }
  if (pauseResult != MMSYSERR_NOERROR)
    Report(kCantPause, static_cast<Integer>(pauseResult));
}

void TFVAudioOut::Play(const Ref<IFVAudioBuffer>& ABuffer) {
  if (!Enabled())
    return;
  MMRESULT result;
  {
    TFVAudioParamsLock l(FParams.get());
    if (!FParams->GetIsOpen() || !HOut)
      return;  // no device for this stream: its buffers are dropped
    auto* block = Create<TFVWaveBuffer>();
    block->Data = ABuffer;
    // The samples the device reads belong to this buffer alone.
    block->Data->Unique(true);
    block->HOut = HOut;
    block->WaveHdr.lpData = reinterpret_cast<char*>(const_cast<std::uint8_t*>(block->Data->Read()));
    block->WaveHdr.dwBufferLength = block->Data->GetByteSize();
    block->WaveHdr.dwUser = reinterpret_cast<DWORD_PTR>(block);
    waveOutPrepareHeader(HOut, &block->WaveHdr, sizeof(WAVEHDR));
    TList* list = FParams->GetList();
    if (list->Count() == 0 && FStartResumed && !FPaused && !FStopped)
      ++FUnderruns;  // the device had run dry
    list->Add(block);
    result = waveOutWrite(HOut, &block->WaveHdr, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
      // The block will never come back: unlist and free it now.
      waveOutUnprepareHeader(HOut, &block->WaveHdr, sizeof(WAVEHDR));
      list->Remove(block);
      block->Free();
    }
  }
  if (result != MMSYSERR_NOERROR) {
    if (!FWriteFailed.exchange(true))
      Warning(kCantWrite, static_cast<Integer>(result));
    return;
  }
  if (!FStartResumed) {
    // A header without a rate adds no time.
    if (const Cardinal rate = ABuffer->GetSamplesPerSecond())
      FStartInterval += static_cast<Int64>(ABuffer->GetSize()) * 1000 / rate;
    if (FStartInterval > static_cast<Int64>(PrefillInterval())) {
      if (FPaused)
        IntResume();
      FStartResumed = true;
    }
  }
}

void TFVAudioOut::IntPause() {
  FPaused = true;
  TFVAudioParamsLock l(FParams.get());
  waveOutPause(HOut);
}

void TFVAudioOut::IntResume() {
  if (!Enabled() || !FPaused)
    return;
  FResumed = true;
  FPaused = false;
  MMRESULT result = MMSYSERR_NOERROR;
  {
    TFVAudioParamsLock l(FParams.get());
    if (FParams->GetIsOpen())
      result = waveOutRestart(HOut);
  }
  if (result != MMSYSERR_NOERROR)
    Report(kCantRestart, static_cast<Integer>(result));
  while (FMissedPumps > 0) {
    --FMissedPumps;
    Pull();
  }
}

void TFVAudioOut::Stop(bool ClearPump) {
  auto stop = FLock->StopLock();
  std::shared_ptr<TFVWaveThread> thread;
  HWAVEOUT h;
  {
    TFVAudioParamsLock l(FParams.get());
    if (!FParams->GetIsOpen())
      return;
    thread = FWaveThread;
    thread->Lock();
    thread->ClearRecords();
    if (ClearPump)
      FParams->SetIsPump(false);
    thread->Unlock();
    FParams->SetIsOpen(false);
    h = HOut;
  }
  {
    // A wave thread waiting for another thread's pull gives up: the stream
    // ends (and the thread is about to be ended).
    std::lock_guard g(FPullMutex);
  }
  FPullIdle.notify_all();
  // A failing reset is reported once the device is closed: the teardown goes
  // on, with one more reset so that the device lets go of its blocks.
  const MMRESULT reset = waveOutReset(h);
  if (reset != MMSYSERR_NOERROR)
    waveOutReset(h);
  thread->Terminate();
  {
    TFVAudioParamsLock l(FParams.get());
    TList* list = FParams->GetList();
    for (Integer i = 0; i < list->Count(); ++i) {
      auto* block = static_cast<TFVWaveBuffer*>(list->Get(i));
      // A block the device still holds is left to it rather than freed under it.
      if (waveOutUnprepareHeader(h, &block->WaveHdr, sizeof(WAVEHDR)) != WAVERR_STILLPLAYING)
        block->Free();
    }
    list->Clear();
    waveOutClose(h);
    HOut = nullptr;
    FWaveThread.reset();
  }
  thread.reset();
  if (reset != MMSYSERR_NOERROR)
    Report(kCantRestart, static_cast<Integer>(reset));
}

void TFVAudioOut::EnableChanged() {
  TFVBasicAudioOut::EnableChanged();
  if (!Enabled())
    return;  // the device is left as it is; nothing is written or queued
  ResetForPrefill();
  if (const TFVWaveFormatExtensible* held = GetAudioFormat()) {
    const TFVWaveFormatExtensible format = *held;
    FResumed = false;
    AudioStreamStart(&format);
    FStopped = false;
  } else {
    IntPause();
  }
}

// ---------------------------------------------------------- wave thread
void TFVAudioOut::ProcessMessage(UINT uMsg, void* hwo, WAVEHDR* AWaveHdr) {
  rtl::ValueSetter<const TFVAudioOut*> mark(tlsWaveThreadOutput, this);
  try {
    if (uMsg == MM_WOM_DONE)
      WOMDone(static_cast<HWAVEOUT>(hwo), AWaveHdr);
    else if (uMsg == kPullRecord && FParams->GetIsOpen())
      Pull(true);
    // MM_WOM_OPEN and MM_WOM_CLOSE need nothing.
  } catch (const std::exception& e) {
    CatchAll([&] { ReportQuietly(e.what(), 0); });
  } catch (...) {
    CatchAll([&] { ReportQuietly("Unknown failure on the wave thread.", 0); });
  }
}

void TFVAudioOut::WOMDone(HWAVEOUT hwo, WAVEHDR* AWaveHdr) {
  FParams->Lock();
  rtl::ScopeExit unlock([this] { FParams->Unlock(); });
  if (!FParams->GetIsOpen())
    return;  // the stop path frees the blocks
  TList* list = FParams->GetList();
  auto* block = reinterpret_cast<TFVWaveBuffer*>(AWaveHdr ? AWaveHdr->dwUser : 0);
  const bool listed = block && list->IndexOf(block) >= 0;
  const bool pump = FParams->GetIsPump();
  TCVClockSourcePin* clock = ClockOutputPin();
  if (pump || (clock && clock->IsConnected())) {
    // This thread's stream: a re-open from inside the pull gives the stream
    // another thread while this one still runs.
    const TFVWaveThread* stream = FWaveThread.get();
    FParams->Unlock();
    {
      rtl::ScopeExit relock([this] { FParams->Lock(); });
      // A block returned while the stream is paused (not prefilling) is
      // counted and pulled on resume.
      const bool held = pump && FPaused && FStartResumed;
      if (held)
        ++FMissedPumps;
      if (clock)
        clock->Clock();
      if (pump && !held)
        Pull(true);
    }
    const bool reopened = FParams->GetIsOpen() && FWaveThread.get() != stream;
    if (!FParams->GetIsOpen() || reopened) {
      // What the pull caused closed the stream meanwhile (a new stream
      // re-opens the device on the main thread, which may overtake this
      // thread). That stop frees every listed block once this handler
      // returns, this one too: it came back all the same.
      if (listed)
        ++FBlocksReturned;
      if (!reopened)
        return;
      // Re-opened on this very thread (the output enabled from the pull):
      // the close has freed this block already, and the list is the new
      // stream's, whose blocks may sit where this one was. Only its queue
      // goes on.
      unlock.Dismiss();
      FParams->Unlock();
      ProcessQueue(true);
      return;
    }
  }
  if (block && list->IndexOf(block) >= 0) {
    waveOutUnprepareHeader(hwo, AWaveHdr, sizeof(WAVEHDR));
    list->Remove(block);
    block->Free();
    ++FBlocksReturned;
  }
  if (FStopped && list->Count() == 0 && FNotifyThread)
    FNotifyThread->Notify();
  unlock.Dismiss();
  FParams->Unlock();
  ProcessQueue(true);
}

void TFVAudioOut::DoProgress(TObject*) { ProcessQueue(false); }

// ----------------------------------------------------------------- pulls
void TFVAudioOut::Pull(bool AMayWait) {
  const std::thread::id me = std::this_thread::get_id();
  {
    std::unique_lock l(FPullMutex);
    if (FPuller != me && FPuller != std::thread::id()) {
      if (AMayWait) {
        ++FPullsWaiting;
        FPullIdle.wait(l, [&] { return FPuller == std::thread::id() || !FParams->GetIsOpen(); });
        --FPullsWaiting;
        if (FPuller != std::thread::id() || !FParams->GetIsOpen())
          return;  // the stream ends
      } else {
        l.unlock();
        std::shared_ptr<TFVWaveThread> wave;
        {
          TFVAudioParamsLock p(FParams.get());
          wave = FWaveThread;
        }
        if (wave)
          wave->PushRecord(kPullRecord, nullptr, nullptr);
        else
          InputPin()->MasterPump(this);  // no device: nothing it plays to keep in order
        return;
      }
    }
    if (FPullDepth++ == 0)
      FPuller = me;
  }
  rtl::ScopeExit done([&] {
    {
      std::lock_guard g(FPullMutex);
      if (--FPullDepth == 0)
        FPuller = std::thread::id();
    }
    FPullIdle.notify_all();
  });
  InputPin()->MasterPump(this);
}

// ------------------------------------------------------------ registration
namespace FVAudioOut {
void RegisterPkg() { RegisterComponents(PalettePage, {&TFVAudioOut::StaticClassInfo()}); }
}  // namespace FVAudioOut

FV_PUBLISHED(TFVAudioOut,
             .Prop("PrefillInterval", &TFVAudioOut::PrefillInterval, &TFVAudioOut::SetPrefillInterval)
                 .Default(300)
                 .Prop("Device", &TFVAudioOut::Device, &TFVAudioOut::SetDevice)
                 .Prop("OnError", &TFVAudioOut::OnError, &TFVAudioOut::SetOnError)
                 .Prop("OnWarning", &TFVAudioOut::OnWarning, &TFVAudioOut::SetOnWarning))
