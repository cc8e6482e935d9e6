#include "media/FVDSAudioOut.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "rtl/Palette.h"

namespace {

// The class id stamped on the push-source filter (never registered).
constexpr GUID kAudioSourceClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

// Pulls are skipped while more buffers than this are in flight or queued.
constexpr Integer kPullThrottle = 50;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The monotonic clock in 100 ns units.
REFERENCE_TIME MonotonicUnits() {
  return std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10000000>>>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The default stream format of a graph built before any stream: 11025 Hz
// 16-bit stereo, extensible PCM.
TFVWaveFormatExtensible DefaultFormat() {
  TFVWaveFormatExtensible f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = 11025;
  f.Format.nAvgBytesPerSec = 11025 * 4;
  f.Format.nBlockAlign = 4;
  f.Format.wBitsPerSample = 16;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = 3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

}  // namespace

// ------------------------------------------------------------ TFVPlayerThread
TFVPlayerThread::TFVPlayerThread(TFVDSAudioOut* AOwner)
    : TQBThread(GetComponentName(AOwner) + ".TFVPlayerThread"), FOwner(AOwner) {
  SetPriority(tpHighest);
}

void TFVPlayerThread::TerminatedSet() {
  FWakeEvent.SetEvent();
  FInProcessingEvent.SetEvent();
}

void TFVPlayerThread::Stop() {
  TThread::Terminate();
  if (Started())
    WaitFor();
}

void TFVPlayerThread::Execute() {
  SetName();
  while (!Terminated()) {
    FInProcessingEvent.WaitFor(INFINITE);
    if (Terminated())
      break;
    const Cardinal wait = FOwner->PrefillInterval() + 10;
    const bool timedOut = FWakeEvent.WaitFor(wait) == wrTimeout;
    if (Terminated())
      break;
    CatchAll([&] { FOwner->PlayBuffers(timedOut); });
  }
}

// -------------------------------------------------------------- TFVDSAudioOut
TFVDSAudioOut::TFVDSAudioOut(TComponent* AOwner) : TFVBasicAudioOut(AOwner) {
  FBufferQueue.reset(Create<TTROperationList>());
  FOperationQueue.reset(Create<TTROperationList>(Ref<ICVLock>(FLock)));
  FMainThreadNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject* s) { MainThreadStop(s); })));
  FGraph = Create<TDSGraph>(this, FLock, TDSGraphNotifyEvent([this](long e, LONG_PTR p1, LONG_PTR p2) {
                              GraphEvent(e, p1, p2);
                            }));
  SetEnabled(true);
  FPrefillInterval = 300;
  FAudioTargets = Create<TDSSwitches>(this, FLock, TDSSwitches::TDSConnectEvent([this](bool c) { return OnConnect(c); }),
                                      true);
  FClockThread = TTRClockThread::New(this, [this] { OnThreadClockEvent(); }, [this] { return ClockLookout(); });
  FAudioOutputDevice = Create<TDSAudioOutputDevice>(this, FLock, FGraph->HiddenForm(),
                                                    TNotifyEvent([this](TObject* s) { OnDeviceChanged(s); }),
                                                    TDSGetDeviceBaseFilter([this] { return GetAudioCapFilter(); }));
  // The player thread last: it calls into the output at once.
  if (!Designing())
    FPlayerThread = TFVPlayerThread::New(this);
  FIsPump = false;
  CleanUp();
}

void TFVDSAudioOut::BeforeDestruction() {
  FDestroying = true;
  {
    auto stop = FLock->StopLock();
    {
      // Unlinked under the pin's destroy lock, as a pin ends: a delivery
      // still under way (an upstream thread may be inside StartRun, the
      // graph running with the lock given away) ends before the graph goes,
      // and none comes after.
      auto deliveries = InputPin()->DestroyLockIntf()->DestroyLock();
      InputPin()->Disconnect();
    }
    Stop(true);
    DestroyGraph();
    CleanUp();
  }
  // The threads end before anything they call into goes; they may be
  // waiting for the lock, so none of its sections is held here.
  if (FPlayerThread)
    FPlayerThread->Stop();
  if (FClockThread)
    FClockThread->Terminate();
  FPlayerThread.reset();
  FClockThread.reset();
  TFVBasicAudioOut::BeforeDestruction();
}

TFVDSAudioOut::~TFVDSAudioOut() {
  FAudioTargets->Free();
  FOperationQueue.reset();
  FAudioOutputDevice->Free();
  FMainThreadNotify.reset();
  FGraph->Free();
  FBufferQueue.reset();
}

// -------------------------------------------------------------- operations
TCVNotifyResult TFVDSAudioOut::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) {
  auto section = FLock->WriteLock();
  if (!section || !Operation || FDestroying)
    return 0;
  if (OpIs<TCVTRPauseOperation>(Operation)) {
    IntPause();
  } else if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    FStartResumed = false;
    FStartInterval = 0;
    ++FStreamNumber;
    const WAVEFORMATEX& f = start->WaveFormat.Format;
    if (f.nSamplesPerSec == 0 || f.nChannels == 0 || f.nBlockAlign == 0) {
      // Such a stream cannot be timed or cut: it is refused, and what it
      // sends is dropped (no stream is open) until the next valid start.
      if (FIsOpen)
        Stop(false);
      RefuseStream();
      FGraph->Error("Invalid wave format.", 0);
      return 0;
    }
    if (!FVIsSameSampleStream(FWaveFormat, start->WaveFormat)) {
      // An open stream ends as AudioStreamStart ends it for a restart in the
      // same format: the pump claimed for the new stream just before its
      // start stays (Close's own stop would drop it).
      if (FIsOpen)
        Stop(false);
      Close();
    }
    FWaveFormat = start->WaveFormat;
    AudioStreamStart();
  } else if (auto* request = OpAs<TCVPumpRequestOperation>(Operation)) {
    if (MasterPumpingEnabled()) {
      const Integer priority = MasterPumpingPriority();
      if (!(request->PumpType == ptHardware && request->PumpPriority >= priority)) {
        request->Pump = this;
        request->PumpPriority = priority;
        request->PumpType = ptHardware;
        FIsPump = true;
      }
    }
  } else if (OpIs<TCVStopOperation>(Operation)) {
    if (!FStartResumed) {
      if (FIntPaused)
        IntResume();
      else if (Opened())
        StartRun();
      FStartResumed = true;
      ProcessQueue();
      if (FPlayerThread)
        FPlayerThread->WakeUp();
    }
    // A buffer taken from the queue is sent under the send section: held
    // by another thread, a send may be under way.
    const bool sending = !FSendSection.try_lock();
    if (!sending)
      FSendSection.unlock();
    if (FReferenceClock) {
      AskStop();
    } else if (FPlayerThread && FResumed && !FIntPaused &&
               (sending || FBufferQueue->ItemsCount() > 0 || FCurrentAudioTime > 0) &&
               FOperationQueue->ItemsCount() == 0) {
      // No clock ticks to end this stop once the queue drained: the player
      // thread ends it when it has sent the buffers accepted before it and
      // the renderer has played them.
      AskStop();
      FPlayerThread->WakeUp();
    } else {
      ControlledStop();
    }
  } else if (OpIs<TCVFlushStreamOperation>(Operation)) {
    Flush();
  } else {
    // A start cancels the last run's stop as it arrives, in the order of
    // the operations: it is dispatched later, and a stop that came between
    // must hold.
    if (OpIs<TCVStartPumpOperation>(Operation))
      FStopped = false;
    PushBounded(FOperationQueue.get(), Operation);
    if (!(FResumed && FStartResumed))
      ProcessQueue();
    if (!FAdvised)
      ProcessQueue();
  }
  return 0;
}

void TFVDSAudioOut::PushBounded(TTROperationList* Queue, const OpRef& Operation) {
  std::lock_guard g(FListCriticalSection);
  if (Queue->Push(Operation) <= MaxQueued)
    return;
  // Past the bound the oldest supplied buffer goes; operations queued before
  // it keep their place.
  std::vector<OpRef> before;
  bool dropped = false;
  while (OpRef op = Queue->Pop()) {
    if (OpIs<TCVSuppliedBufferOperation>(op)) {
      dropped = true;
      break;
    }
    before.push_back(op);
  }
  for (auto it = before.rbegin(); it != before.rend(); ++it)
    Queue->PushBack(*it);
  if (!dropped)
    return;
  ++FDroppedBuffers;
  if (!FDropWarned.exchange(true))
    FGraph->Warning("Audio output queue full; buffers dropped.", 0);
}

void TFVDSAudioOut::ClearQueues() {
  std::lock_guard g(FListCriticalSection);
  FOperationQueue->Clear();
  FBufferQueue->Clear();
  ++FFlushes;
}

void TFVDSAudioOut::ForgetSourceFilter() {
  Ref<IBaseFilter> last;  // released outside the list section
  std::lock_guard g(FListCriticalSection);
  FAudioSourceObject = nullptr;
  last.swap(FAudioSourceFilter);
}

void TFVDSAudioOut::Flush() {
  // No section of the component's lock: the list section alone orders the
  // flush against the queues and a send about to start (PlayOneBuffer).
  Ref<IBaseFilter> keep;
  TDSAudioSourceFilter* source;
  {
    std::lock_guard g(FListCriticalSection);
    ClearQueues();
    keep = FAudioSourceFilter;
    source = FAudioSourceObject;
  }
  if (!source)
    return;
  // A buffer taken from the queue before the flush may be on its way,
  // waiting for the renderer's sample, or the end of stream waiting for the
  // device to play the last blocks. The renderer's flush gives either back
  // and refuses what arrives until the flush ends, so the flush ends only
  // once that send has returned. Its thread holds no section of the lock
  // while FInSending is set: this wait may be made under one.
  source->Flush([this] {
    while (FInSending)
      SleepMs(1);
  });
}

void TFVDSAudioOut::ProcessQueue(bool SendHere) {
  {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    if (OpRef op = FOperationQueue->Pop())
      IntDispatch(op);
  }
  // An accepted buffer is sent once this section is released: by the clock
  // thread itself while the graph runs and no other send is under way (one
  // thread woken per buffer instead of two), else by the player thread, woken
  // for it.
  if (!FPlayerWakePending.exchange(false))
    return;
  if (SendHere && FResumed && !FIntPaused && FSendSection.try_lock()) {
    std::lock_guard sending(FSendSection, std::adopt_lock);
    ++FSentByClock;
    SendQueued();
    return;
  }
  if (FPlayerThread)
    FPlayerThread->WakeUp();
}

void TFVDSAudioOut::IntDispatch(const OpRef& Operation) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  if (OpIs<TCVStartPumpOperation>(Operation)) {
    if (!FIsPump)
      return;
    MasterPump();
    MasterPump();
    if (PrefillInterval() > 0) {
      FInPrefill = true;
      FPrefillPlayed = 0;
      MasterPump();
      FInPrefill = false;
      // The prefill's pull gives the lock away while it waits, and a short
      // stream may play whole meanwhile (a busy machine): the buffers played
      // then did not arm the clock's advise, and no later buffer will. The
      // advise is armed now, or no tick would ever come to end the stream.
      if (FPrefillPlayed > 0 && FOldAdviseFreq == -1)
        ArmAdvise(FPrefillPlayed);
    } else {
      MasterPump();
      StartRun();
    }
  } else if (OpIs<TCVTRResumeOperation>(Operation)) {
    if (FIntPaused)
      IntResume();
    if (!FAdvised)
      MasterPump();
  } else if (OpIs<TCVTRPauseOperation>(Operation)) {
    IntPause();
  } else if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation)) {
    if (supplied->Buffer)
      RenderAudio(TFVAudioBuffer::CreateUniversal(supplied->Buffer.get()));
  }
}

void TFVDSAudioOut::RenderAudio(const Ref<IFVAudioBuffer>& Buffer) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  if (FPaused || !FAudioSourceObject || !FIsOpen || !Buffer || Buffer->GetSize() < 1)
    return;
  PushBounded(FBufferQueue.get(), MakeOp<TCVSuppliedBufferOperation>(Ref<ITRData>(Buffer)));
  ++FCountBuffers;
  if (!FStartResumed) {
    const Cardinal rate = FWaveFormat.Format.nSamplesPerSec;
    FStartInterval += static_cast<Cardinal>(static_cast<Cardinal>(Buffer->GetSize()) * 1000u) / rate;
    if (FStartInterval > static_cast<Int64>(PrefillInterval())) {
      if (FIntPaused)
        IntResume();
      else if (Opened())
        StartRun();
      FStartResumed = true;
    }
  }
  FPlayerWakePending = true;
}

void TFVDSAudioOut::PlayBuffers(bool TimedOut) {
  // Buffers the clock thread sent since this thread last ran count as the
  // wake-ups it would have had for them: the output was not idle.
  if (FSentByClock.exchange(0) > 0)
    TimedOut = false;
  if (!FResumed || TimedOut) {
    MasterPump();
    // A stop may find nothing left to send (no buffer came to arm the
    // clock's advise, or the last one went before the stop): no tick and
    // no send would end it, so an idle wake-up looks too.
    if (FStopped) {
      std::lock_guard sending(FSendSection);
      EndDrainedStop();
    }
    return;
  }
  std::lock_guard sending(FSendSection);
  SendQueued();
  EndDrainedStop();
}

void TFVDSAudioOut::EndDrainedStop() {
  // With the send section held no buffer taken from the queues is still on
  // its way: empty queues are all sent. The renderer still holds the last
  // of them (the device's queue): the graph stops once it has played them.
  const Cardinal stream = FStreamNumber.load();
  if (FStopped && FBufferQueue->ItemsCount() == 0 && FOperationQueue->ItemsCount() == 0) {
    PlayOutRenderer();
    AskMainThreadStop(stream);
  }
}

void TFVDSAudioOut::AskMainThreadStop(Cardinal Stream) {
  FDrainedStream = Stream;
  FMainThreadNotify->Notify(false);
}

void TFVDSAudioOut::PlayOutRenderer() {
  auto section = FLock->WriteLock();
  if (!section || FEndOfStreamSent || !FIsOpen || !FResumed || FIntPaused)
    return;
  TDSAudioSourceFilter* source = FAudioSourceObject;
  if (!source)
    return;
  const Ref<IBaseFilter> keep = FAudioSourceFilter;
  FEndOfStreamSent = true;
  // The renderer passes the end of stream on once its device played every
  // block; a stop of the graph or a flush (both await FInSending, maybe
  // under a section of the lock) hands it back at once. FInSending ends
  // before the lock is taken again, or the two would wait for each other.
  FInSending = true;
  FPlayingOut = true;
  auto unlocked = FLock->UnlockAll();
  source->SourcePin()->DeliverEndOfStream();
  FPlayingOut = false;
  FInSending = false;
}

void TFVDSAudioOut::SendQueued() {
  for (;;) {
    Ref<IFVAudioBuffer> buffer;
    unsigned flushes;
    {
      std::lock_guard g(FListCriticalSection);
      OpRef op = FBufferQueue->Pop();
      if (!op)
        return;
      flushes = FFlushes;
      if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(op))
        buffer = TFVAudioBuffer::CreateUniversal(supplied->Buffer.get());
    }
    if (buffer)
      PlayOneBuffer(buffer, flushes);
  }
}

void TFVDSAudioOut::PlayOneBuffer(const Ref<IFVAudioBuffer>& Buffer, unsigned AFlushes) {
  auto section = FLock->WriteLock();
  // A flush or a stop (and the start of another stream) that came after the
  // buffer left the queue has dropped it with the rest.
  if (!section || !FIsOpen || FIntPaused || FFlushes != AFlushes)
    return;
  Int64 duration;
  const Int64 start = FCurrentAudioTime;
  TPXTimeStamp* stamp = Buffer->GetTimeStamp();
  const Cardinal rate = FWaveFormat.Format.nSamplesPerSec;
  if (stamp && stamp->Available()) {
    duration = stamp->EndTime() - stamp->BeginTime();
    FUnstampedFrames = 0;
    FUnstampedBase = start + duration;
  } else {
    // Timed from the frames sent since the last stamp (or the start): a
    // rounded duration added per buffer would drift.
    if (rate != FUnstampedRate) {
      FUnstampedRate = rate;
      FUnstampedFrames = 0;
      FUnstampedBase = start;
    }
    FUnstampedFrames += static_cast<Int64>(Buffer->GetSize());
    duration = FUnstampedBase + FUnstampedFrames * 10000000 / rate - start;
  }
  FCurrentAudioTime = start + duration;
  if (FInPrefill) {
    FPrefillPlayed = duration;
  } else {
    const Int64 old = FOldAdviseFreq;
    if (old - 10 > duration || old + 10 < duration || !FAdvised)
      ArmAdvise(duration);
  }
  TDSAudioSourceFilter* source = FAudioSourceObject;
  const Integer bytes = static_cast<Integer>(Buffer->GetByteSize());
  if (bytes > 0 && source) {
    {
      // A flush takes no section of the component's lock: it is checked
      // for again where it clears the queues.
      std::lock_guard g(FListCriticalSection);
      if (FFlushes != AFlushes)
        return;
      FInSending = true;
    }
    const Int64 stop = FCurrentAudioTime;
    auto unlocked = FLock->UnlockAll();
    source->SendData(Buffer->Read(), bytes, start, stop, true);
    FInSending = false;
  }
}

void TFVDSAudioOut::ArmAdvise(Int64 Period) {
  if (!FReferenceClock)
    return;
  if (FAdvised)
    FReferenceClock->Unadvise(FAdviseCookie);
  REFERENCE_TIME now = 0;
  FReferenceClock->GetTime(&now);
  FOldAdviseFreq = static_cast<Integer>(Period);
  FAdvised = true;
  if (Succeeded(FReferenceClock->AdvisePeriodic(now + Period, Period, static_cast<HSEMAPHORE>(FClockThread->GetHandle()),
                                                &FAdviseCookie)))
    SetLookout(FReferenceClock, now + Period, Period);
  else
    SetLookout(nullptr, 0, 0);
}

void TFVDSAudioOut::OnThreadClockEvent() {
  if (!Opened())
    return;
  {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    --FCountBuffers;
  }
  MasterPump();
  // A stop ends once nothing is left to play: neither accepted buffers nor
  // operations still waiting for their tick. The player thread ends it: it
  // waits there for the renderer to play what it holds.
  const Cardinal stream = FStreamNumber.load();
  if (FStopped && FBufferQueue->ItemsCount() == 0 && FOperationQueue->ItemsCount() == 0) {
    if (FPlayerThread)
      FPlayerThread->WakeUp();
    else
      AskMainThreadStop(stream);
  }
  ProcessQueue(true);
}

void TFVDSAudioOut::SetLookout(const Ref<IReferenceClock>& Clock, REFERENCE_TIME Start, REFERENCE_TIME Period) {
  std::lock_guard g(FLookoutSection);
  FLookoutClock = Period > 0 ? Clock : Ref<IReferenceClock>();
  FLookoutStart = Start;
  FLookoutPeriod = Period;
  FLookoutExpected = 0;
}

Cardinal TFVDSAudioOut::ClockLookout() {
  Ref<IReferenceClock> clock;
  REFERENCE_TIME start, period;
  const REFERENCE_TIME before = MonotonicUnits();
  {
    std::lock_guard g(FLookoutSection);
    if (!FLookoutClock)
      return INFINITE;
    // Right after a release the next one is still about a period away: the
    // wait comes from the last read, and the clock is read again only once
    // that wait has passed (one read per release).
    if (FLookoutExpected > 0 && before + 10000 < FLookoutExpected)
      return static_cast<Cardinal>((FLookoutExpected - before + 9999) / 10000);
    clock = FLookoutClock;
    start = FLookoutStart;
    period = FLookoutPeriod;
  }
  // Reading the time gives the release that is due (the run time's clocks
  // signal their due advises to whoever reads them).
  REFERENCE_TIME now = 0;
  if (Failed(clock->GetTime(&now)))
    return INFINITE;
  // The advise is due at start, start + period, ...: the first one still
  // ahead, rounded up to the millisecond (so never 0).
  const REFERENCE_TIME next = now < start ? start : start + ((now - start) / period + 1) * period;
  {
    std::lock_guard g(FLookoutSection);
    if (FLookoutClock == clock && FLookoutStart == start && FLookoutPeriod == period)
      FLookoutExpected = before + (next - now);
  }
  return static_cast<Cardinal>(std::min<REFERENCE_TIME>((next - now + 9999) / 10000, INFINITE - 1));
}

void TFVDSAudioOut::MasterPump() {
  if (FCountBuffers > kPullThrottle || FOperationQueue->ItemsCount() > kPullThrottle)
    return;
  if (FIsPump)
    InputPin()->MasterPump(this);
  ClockOutputPin()->Clock();
  if (FCountBuffers >= 1)
    return;
  SleepMs(1);
  InputPin()->MasterPump(this);
  ClockOutputPin()->Clock();
}

// ------------------------------------------------------------ stream start
void TFVDSAudioOut::AudioStreamStart() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  if (FIsOpen) {
    Stop(false);
    Close();
    FOpened = false;
  }
  try {
    IntStart();
  } catch (...) {
    RefuseStream();
    throw;
  }
  FIsOpen = true;
  FStopped = false;
  FEndOfStreamSent = false;
  FDropWarned = false;
  FResumed = false;
  FIntPaused = false;
  // A graph whose source could not be rendered plays nothing.
  if (FRenderFailed)
    RefuseStream();
}

void TFVDSAudioOut::RefuseStream() {
  // The graph goes (the next stream builds it anew), and with the stream
  // what it queued; the upstream is asked to stop once the call that brought
  // the stream has returned, so that its run ends as any run does.
  Close();
  FIsOpen = false;
  FResumed = false;
  FIntPaused = false;
  FStopped = false;
  FRefusedStream = FStreamNumber.load();
  FMainThreadNotify->Notify(true);
}

void TFVDSAudioOut::IntStart() {
  FOldAdviseFreq = -1;
  Open();
  FResumed = false;
  FIntPaused = false;
  FCountBuffers = 0;
}

// ---------------------------------------------------------- graph building
void TFVDSAudioOut::SetOpened(bool Value) {
  if (Value == Opened())
    return;
  if (Value)
    Open();
  else
    Close();
}

void TFVDSAudioOut::Open() {
  if (Opened())
    return;
  FMAudio = FAudioOutputDevice->GetMoniker();
  InitCaptureFilters();
  const bool built = BuildGraph();
  FGraphBuilt = built;
  FOpened = built && FGraph->Graph() ? FGraph->GetMediaControl() : false;
}

bool TFVDSAudioOut::InitCaptureFilters() {
  try {
    FreeFilters();
    if (!FGraph->CreateGraph() || !FGraph->CreateGraphBuilder())
      return false;
    FGraph->RegisterAdditionalFilters();
    if (FMAudio) {
      HRESULT hr = FMAudio->BindToObject(nullptr, nullptr, IBaseFilter::IID,
                                         reinterpret_cast<void**>(FAudioRenderFilter.out()));
      if (Failed(hr) || !FAudioRenderFilter) {
        FAudioRenderFilter.reset();
        FGraph->Error("Can't create audio render filter.", hr);
        return false;
      }
      hr = FGraph->Graph()->AddFilter(FAudioRenderFilter.get(), u"Audio Render");
      if (Failed(hr)) {
        FAudioRenderFilter.reset();
        FGraph->Error("Can't add audio render filter.", hr);
        return false;
      }
      FAudioRenderFilter->QueryInterface(IBasicAudio::IID, reinterpret_cast<void**>(FBasicAudio.out()));
    }
    return true;
  } catch (...) {
    FreeFilters();
    return false;
  }
}

bool TFVDSAudioOut::BuildGraph() {
  if (!IntBuildGraph())
    return false;
  FGraph->RegisterGraph();
  FGraph->GraphChanged();
  GetAvailableDialogs();
  FGraph->GraphBuilt();
  return true;
}

bool TFVDSAudioOut::IntBuildGraph() {
  IGraphBuilder* graph = FGraph->Graph();
  if (!graph)
    return true;
  FGraph->RegisterGraph();
  if (!FGraph->GetMediaControl())
    return true;
  Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(kAudioSourceClsid));
  {
    std::lock_guard g(FListCriticalSection);  // Flush reads them without the component's lock
    FAudioSourceObject = source.get();
    FAudioSourceFilter = Ref<IBaseFilter>(source.get());
  }
  if (FWaveFormat.Format.nSamplesPerSec == 0)
    FWaveFormat = DefaultFormat();
  Cardinal delay = 1024000u / FWaveFormat.Format.nSamplesPerSec;
  if (delay == 0)
    delay = 1000;
  FFrameDelay = static_cast<Integer>(delay);
  FAudioSourceObject->SetFormat(FWaveFormat, false, FFrameDelay);
  HRESULT hr = graph->AddFilter(FAudioSourceFilter.get(), u"AudioSource");
  if (Failed(hr)) {
    FRenderFailed = true;
    FGraph->Error("Can't set audio source filter.", hr);
    return true;
  }
  ICaptureGraphBuilder2* builder = FGraph->GraphBuilder();
  hr = builder ? builder->RenderStream(nullptr, &MEDIATYPE_Audio, FAudioSourceFilter.get(), nullptr,
                                       FAudioRenderFilter.get())
               : E_POINTER;
  if (Failed(hr)) {
    FRenderFailed = true;
    FGraph->Error("Can't render audio output.", hr);
    return true;
  }
  FGraph->SetMediaEvent();
  hr = graph->QueryInterface(IMediaFilter::IID, reinterpret_cast<void**>(FMediaFilter.out()));
  if (Failed(hr) || !FMediaFilter) {
    FMediaFilter.reset();
    FGraph->Error("Can't obtain IMediaFilter.", hr);
  }
  return true;
}

void TFVDSAudioOut::PopulateCrossbar(IBaseFilter* Filter) {
  if (!Filter)
    return;
  Ref<IEnumPins> pins;
  if (Failed(Filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return;
  for (;;) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || !pin)
      return;
    PIN_INFO info{};
    if (Failed(pin->QueryPinInfo(&info)))
      continue;
    if (info.pFilter)
      info.pFilter->_Release();
    if (info.dir == PINDIR_OUTPUT) {
      FAudioTargets->Rebuild(pin.get(), true);
      return;
    }
  }
}

void TFVDSAudioOut::PopulateAudioMixerTargets(IBaseFilter* Filter) { FAudioTargets->AddMixerInputs(Filter); }

// -------------------------------------------------------- run, pause, stop
void TFVDSAudioOut::StartRun() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  FCurrentAudioTime = 0;
  FUnstampedBase = 0;
  FUnstampedFrames = 0;
  FOldAdviseFreq = -1;
  IMediaControl* control = FGraph->MediaControl();
  if (!control) {
    if (FIsOpen)
      RefuseStream();
    FGraph->Error("Can't start render.", 0);
    return;
  }
  HRESULT hr;
  {
    auto unlocked = FLock->UnlockAll();
    hr = control->Run();
    if (Failed(hr))
      control->Stop();
  }
  if (Failed(hr)) {
    if (FIsOpen)
      RefuseStream();
    FGraph->Error("Can't start render.", hr);
    return;
  }
  FResumed = true;
  if ((FIsPump || ClockOutputPin()->IsConnected()) && FMediaFilter) {
    FReferenceClock.reset();
    hr = FMediaFilter->GetSyncSource(reinterpret_cast<IReferenceClock**>(FReferenceClock.out()));
    if (Failed(hr) || !FReferenceClock) {
      FReferenceClock.reset();
      FGraph->Error("Can't obtain the reggerence clock.", hr);
      return;
    }
  }
}

void TFVDSAudioOut::IntPause() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  IMediaControl* control = FGraph->MediaControl();
  if (!control)
    return;
  FOldAdviseFreq = -1;
  FIntPaused = true;
  auto unlocked = FLock->UnlockAll();
  control->Pause();
}

void TFVDSAudioOut::IntResume() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  IMediaControl* control = FGraph->MediaControl();
  if (!FIntPaused || !control)
    return;
  FResumed = true;
  FOldAdviseFreq = -1;
  FIntPaused = false;
  auto unlocked = FLock->UnlockAll();
  control->Run();
}

void TFVDSAudioOut::Enable() {
  FPaused = false;
  IntResume();
}

void TFVDSAudioOut::Disable() {
  FPaused = true;
  IntPause();
}

void TFVDSAudioOut::EnableChanged() {
  TFVBasicAudioOut::EnableChanged();
  if (Enabled())
    Enable();
  else
    Disable();
}

void TFVDSAudioOut::MainThreadStop(TObject*) {
  // A refused stream's upstream stops, unless another stream came since.
  const Cardinal refused = FRefusedStream.exchange(0);
  if (refused != 0 && refused == FStreamNumber.load() && !FIsOpen)
    InputPin()->Notify(MakeOp<TCVStopOperation>());
  // A late notification of a stream that ended otherwise finds nothing open,
  // or another stream, whose stop it does not end.
  if (FStopped && FDrainedStream.exchange(0) == FStreamNumber.load())
    ControlledStop();
}

void TFVDSAudioOut::Stop(bool ResetPump) {
  auto stop = FLock->StopLock();
  if (!FIsOpen)
    return;
  IntResume();
  {
    std::lock_guard g(FListCriticalSection);
    FBufferQueue->Clear();
    ++FFlushes;
  }
  if (FPlayerThread)
    FPlayerThread->PauseIt();
  IMediaControl* control = FGraph->MediaControl();
  if (control) {
    auto unlocked = FLock->UnlockAll();
    control->Stop();
  }
  // The player thread may be inside SendData, waiting for the renderer to
  // take a block, or playing out the end of stream; the graph's stop above
  // ends that wait, so it is awaited only now (a renderer that never takes
  // the block would keep it forever).
  while (FInSending)
    SleepMs(1);
  if (control) {
    // The advise is cancelled but FAdvised kept: the next buffer re-arms it
    // (FOldAdviseFreq -1) and cancels this stale cookie once more, which
    // removes nothing else (cookies are never reused).
    if (FAdvised && FReferenceClock)
      FReferenceClock->Unadvise(FAdviseCookie);
  }
  SetLookout(nullptr, 0, 0);
  if (FPlayerThread)
    FPlayerThread->ResumeIt();
  FOldAdviseFreq = -1;
  if (ResetPump)
    FIsPump = false;
  FIsOpen = false;
  FResumed = false;
  FIntPaused = false;
  FStopped = false;
  FEndOfStreamSent = false;
}

void TFVDSAudioOut::Close() {
  auto stop = FLock->StopLock();
  if (Opened())
    DestroyGraph();
  FreeFilters();
  FAudioOutputDevice->CloseDevice();
  FOpened = false;
}

void TFVDSAudioOut::DestroyGraph() {
  auto stop = FLock->StopLock();
  if (!FGraphBuilt)
    return;
  // Also when disabled: the player thread may wait in the paused graph with
  // a buffer, and the stop ends that send before the graph's end
  // disconnects the pins under it.
  Stop(true);
  FGraph->UnregisterGraph();
  FGraph->ReleaseMediaEvent();
  if (FAdvised && FReferenceClock)
    FReferenceClock->Unadvise(FAdviseCookie);
  FAdvised = false;
  SetLookout(nullptr, 0, 0);
  ForgetSourceFilter();
  FGraphBuilt = false;
}

void TFVDSAudioOut::FreeFilters() {
  auto stop = FLock->StopLock();
  FReferenceClock.reset();
  FMediaFilter.reset();
  if (FGraph->Graph()) {
    if (FDestroying)
      FGraph->ReleaseGraph();
    else
      FGraph->DestroyGraph();
  }
  FBasicAudio.reset();
  FAudioRenderFilter.reset();
  ForgetSourceFilter();
  FGraph->ReleaseMediaEvent();
  FAdvised = false;
  FRenderFailed = false;
  SetLookout(nullptr, 0, 0);
}

// ----------------------------------------------------------------- events
void TFVDSAudioOut::GraphEvent(long EventCode, LONG_PTR, LONG_PTR) {
  if (EventCode == EC_ERRORABORT || EventCode == EC_DEVICE_LOST)
    Stop(true);
}

void TFVDSAudioOut::OnDeviceChanged(TObject*) {
  Stop(false);
  Close();
}

bool TFVDSAudioOut::OnConnect(bool Connect) {
  if (Connect)
    Open();
  else
    Close();
  return true;
}

Ref<IBaseFilter> TFVDSAudioOut::GetAudioCapFilter() {
  Open();
  return FAudioRenderFilter;
}

// ------------------------------------------------------- volume and balance
Integer TFVDSAudioOut::GetVolume() {
  auto section = FLock->WriteLock();
  long v = 0;
  if (FBasicAudio && Succeeded(FBasicAudio->get_Volume(&v)))
    return static_cast<Integer>(v);
  return 0;
}

void TFVDSAudioOut::SetVolume(Integer V) {
  auto section = FLock->WriteLock();
  V = std::clamp<Integer>(V, -10000, 0);
  if (FBasicAudio)
    FBasicAudio->put_Volume(V);
}

Integer TFVDSAudioOut::GetBalance() {
  auto section = FLock->WriteLock();
  long v = 0;
  if (FBasicAudio && Succeeded(FBasicAudio->get_Balance(&v)))
    return static_cast<Integer>(v);
  return 0;
}

void TFVDSAudioOut::SetBalance(Integer V) {
  auto section = FLock->WriteLock();
  V = std::clamp<Integer>(V, -10000, 10000);
  if (FBasicAudio)
    FBasicAudio->put_Balance(V);
}

// ------------------------------------------------------------------ published
FV_PUBLISHED(TFVDSAudioOut,
             .Prop("PrefillInterval", &TFVDSAudioOut::PrefillInterval, &TFVDSAudioOut::SetPrefillInterval)
                 .Default(300)
                 .Prop("AudioOutputDevice", &TFVDSAudioOut::AudioOutputDevice, &TFVDSAudioOut::SetAudioOutputDevice)
                 .Prop("Graph", &TFVDSAudioOut::Graph, &TFVDSAudioOut::SetGraph)
                 .Prop("_Graph", &TFVDSAudioOut::GetHidden_, &TFVDSAudioOut::SetHidden_))

namespace FVDSAudioOut {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVDSAudioOut::StaticClassInfo()}); }
}  // namespace FVDSAudioOut
