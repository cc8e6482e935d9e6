/*
 * Controls a DirectShow graph for playback and carries the sample blocks out of it. Grabber
 * filters call NewBuffer on the graph's streaming threads; it copies each block into a queue, and
 * TPXDSGraphObject decides whether its notify thread wakes at once or later. The control methods
 * work under FLock but release it around Run, Pause and Stop, while the grabber callbacks use the
 * graph object's section and its Running flag. The graph runs on its own clock or on a manual
 * timer that the player steps. Graph events arrive in GraphEvent, and a stream's end is posted as
 * a window message.
 */
#include "media/PXDSPlayer.h"

#include <cmath>
#include <cstring>

#include "platform/com/ComApi.h"


namespace {
// A frame step completed (not in the run time's event list).
constexpr long kEcStepComplete = 0x24;
}  // namespace

// ------------------------------------------------------- playback settings
TDSPlaybackProperty::TDSPlaybackProperty(TPXDSPlayer* APlayer)
    : TQBOptionalSettingProperty(APlayer, APlayer->Lock()), FPlayer(APlayer) {}

// Hands the rate to the graph by IMediaSeeking, or by IMediaPosition if the first is absent or
// refuses. With UseCurrent set the graph keeps the rate it has.
void TDSPlaybackRate::NotifyProp() {
  TDSPlaybackProperty::NotifyProp();
  if (UseCurrent())
    return;
  const double rate = Rate();
  IMediaSeeking* seeking = FPlayer->MediaSeeking();
  IMediaPosition* position = FPlayer->MediaPosition();
  // Stays E_NOTIMPL when neither interface exists, which keeps the warning below silent.
  HRESULT hr = E_NOTIMPL;
  if (seeking && Succeeded(hr = seeking->SetRate(rate)))
    return;
  if (position) {
    const HRESULT put = position->put_Rate(rate);
    if (Succeeded(put))
      return;
    // The more telling error is kept. If seeking fails with E_FAIL and position answers E_NOTIMPL,
    // the warning carries E_FAIL; any other failure of position replaces it.
    if (put != E_NOTIMPL)
      hr = put;
  }
  // A graph that refuses the rate plays on at its own: say so. E_NOTIMPL
  // from both means there is nothing to apply it to yet (an empty graph).
  if (hr != E_NOTIMPL)
    FPlayer->Graph()->Warning("Can't set playback rate.", hr);
}

// Asks in the same order as the setter and gives 1.0, normal speed, when no interface answers.
double TDSPlaybackRate::GetCurrentRate() {
  double rate = 1.0;
  if (IMediaSeeking* seeking = FPlayer->MediaSeeking())
    if (Succeeded(seeking->GetRate(&rate)))
      return rate;
  // Set again because the failed call above may have written to it.
  rate = 1.0;
  if (IMediaPosition* position = FPlayer->MediaPosition())
    if (Succeeded(position->get_Rate(&rate)))
      return rate;
  return 1.0;
}

// Interval counts units of 100 ns while put_PrerollTime wants seconds: 5000000 becomes 0.5.
void TDSPlaybackPrefill::NotifyProp() {
  TDSPlaybackProperty::NotifyProp();
  if (UseCurrent())
    return;
  // The seeking interface has no preroll setter.
  if (IMediaPosition* position = FPlayer->MediaPosition())
    position->put_PrerollTime(static_cast<double>(Interval()) / 10000000.0);
}

// IMediaSeeking already answers in 100 ns units and its value is returned as it is. IMediaPosition
// answers in seconds, so 0.25 becomes 2500000, rounded so that a floating-point error does not
// cost a unit. Without an answer the result is 0.
Int64 TDSPlaybackPrefill::GetCurrentInterval() {
  if (IMediaSeeking* seeking = FPlayer->MediaSeeking()) {
    LONGLONG preroll = 0;
    if (Succeeded(seeking->GetPreroll(&preroll)))
      return preroll;
  }
  if (IMediaPosition* position = FPlayer->MediaPosition()) {
    REFTIME seconds = 0;
    if (Succeeded(position->get_PrerollTime(&seconds)))
      return static_cast<Int64>(std::llround(seconds * 10000000.0));
  }
  return 0;
}

// ------------------------------------------------- graph object, grabbers
TPXDSGraphObject::TPXDSGraphObject(TComponent* AOwner, TDSGraph* AGraph, TNotifyEvent AOnNotify) : FGraph(AGraph) {
  // In the designer no thread is made, so the methods here must cope with a null FNotifyThread.
  if (!AOwner->ComponentState().Contains(csDesigning))
    FNotifyThread = TTRNotifyThread::New(AOwner, std::move(AOnNotify));
}

// The thread is told to end and then released before the base teardown, while the object it serves
// is still whole.
void TPXDSGraphObject::BeforeDestruction() {
  if (FNotifyThread)
    FNotifyThread->Terminate();
  FNotifyThread.reset();
  TObject::BeforeDestruction();
}

TPXDSGraphObject::~TPXDSGraphObject() = default;

void TPXDSGraphObject::SetBatching(bool Value) {
  {
    // A callback deciding how to wake the thread holds the section: once it
    // is passed, every later block sees the new setting.
    std::lock_guard g(FGraphSection);
    FBatching = Value;
    // The count belongs to the old setting; a new batch starts from zero.
    FHeldBack = 0;
  }
  // Blocks held back under batching have not woken the thread yet. Without this call they would
  // wait for the next block, which may never come.
  if (!Value)
    WakeNotifyThread();
}

// Called by NewBuffer with the graph section held. That section also covers the change in
// SetBatching, so the count needs no lock of its own and the relaxed read is enough.
void TPXDSGraphObject::BlockQueued() {
  if (!FNotifyThread)
    return;
  // Only the last block of a batch wakes the thread. If WakeBatch were 4, blocks 1 to 3 would go
  // to NotifyLater, and the fourth would reset the count and call Notify.
  if (FBatching.load(std::memory_order_relaxed) && ++FHeldBack < WakeBatch) {
    FNotifyThread->NotifyLater();
    return;
  }
  FHeldBack = 0;
  FNotifyThread->Notify();
}

// The callback is taken out of the filter before anything is released, so the filter is not left
// with a pointer to a callback object that is gone. Can be called again, as empty references are
// skipped.
void TPXBasicSampleGrabber::DisconnectInterfaces() {
  if (FSampleGrabber)
    FSampleGrabber->SetCallback(nullptr, 0);
  FSampleGrabber.reset();
  FSampleGrabberFtr.reset();
  FGrabberCB.reset();
}

TPXSampleGrabber::TPXSampleGrabber(TPXDSGraphObject* AGraphObject) : TPXBasicSampleGrabber(AGraphObject) {
  FBufferQueue.reset(Create<TPXDSBufferQueue>());
}

// The callback is detached before the queue goes, because NewBuffer writes into the queue.
TPXSampleGrabber::~TPXSampleGrabber() {
  DisconnectInterfaces();
  FBufferQueue.reset();
}

// Creates the grabber filter, adds it to the graph and sets its callback and media type. Each
// failure is reported with ErrorText and gives false; what was made until then stays in the
// members until DisconnectInterfaces.
bool TPXSampleGrabber::CreateGrabber(const String& FilterName, const String& ErrorText,
                                     const AM_MEDIA_TYPE& MediaType) {
  TDSGraph* owner = FGraphObject->Graph();
  // The callback holds a bare pointer to this grabber, so it must be detached before the grabber
  // ends.
  FGrabberCB.reset(Create<TDSSampleGrabberCB>(
      TDSBufferNotifyEvent([this](double t, IMediaSample* s) { NewBuffer(t, s); })));
  HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::IID,
                                reinterpret_cast<void**>(FSampleGrabberFtr.out()));
  if (Failed(hr) || !FSampleGrabberFtr) {
    FSampleGrabberFtr.reset();
    owner->Error(ErrorText, hr);
    return false;
  }
  IGraphBuilder* graph = owner->Graph();
  // A missing graph is turned into E_POINTER and so takes the same error path as a refused filter.
  hr = graph ? graph->AddFilter(FSampleGrabberFtr.get(), com::ToWide(FilterName).c_str()) : E_POINTER;
  if (Failed(hr)) {
    owner->Error(ErrorText, hr);
    return false;
  }
  FSampleGrabberFtr->QueryInterface(ISampleGrabber::IID, reinterpret_cast<void**>(FSampleGrabber.out()));
  if (!FSampleGrabber) {
    owner->Error(ErrorText, E_NOINTERFACE);
    return false;
  }
  // The grabber need not keep a copy of its own, since NewBuffer reads the sample directly.
  // One-shot is off, as it would stop the graph after the first sample.
  FSampleGrabber->SetBufferSamples(FALSE);
  FSampleGrabber->SetOneShot(FALSE);
  // The 0 selects SampleCB, which delivers the IMediaSample with its time stamps; 1 would select
  // BufferCB and deliver only a time and the bytes.
  hr = FSampleGrabber->SetCallback(FGrabberCB.get(), 0);
  if (Failed(hr)) {
    owner->Error(ErrorText, hr);
    return false;
  }
  // The media type limits what the filter accepts when its pins are connected, so it has to be set
  // before that happens.
  hr = FSampleGrabber->SetMediaType(&MediaType);
  if (Failed(hr)) {
    owner->Error(ErrorText, hr);
    return false;
  }
  return true;
}

// Runs on a streaming thread of the graph, so it copies the block and leaves all further work to
// the notify thread.
void TPXSampleGrabber::NewBuffer(double, IMediaSample* Sample) {
  // The flag first: a teardown clears it before it stops the graph and then
  // takes the section, so no callback waits for it here.
  if (!FGraphObject->Running() || !Sample)
    return;
  std::lock_guard g(FGraphObject->GraphSection());
  // Asked again because a teardown may have cleared the flag between the first test and the entry
  // into the section.
  if (!FGraphObject->Running())
    return;
  BYTE* data = nullptr;
  if (Failed(Sample->GetPointer(&data)) || !data)
    return;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without stamps is queued with both times 0.
  if (Failed(Sample->GetTime(&start, &stop)))
    start = stop = 0;
  // The filled part of the buffer, which may be smaller than its capacity. Empty samples are
  // dropped.
  const long length = Sample->GetActualDataLength();
  if (length <= 0)
    return;
  // Only a block that the queue has accepted counts towards a wake-up.
  if (FBufferQueue->Add(start, stop, data, static_cast<Integer>(length)))
    FGraphObject->BlockQueued();
}

// ------------------------------------------------------------- the player
TPXDSPlayer::TPXDSPlayer(TComponent* AOwner) : TQBComponent(AOwner) {
  // The order matters: the graph object is given the graph, and the three grabbers are given the
  // graph object.
  FGraph = Create<TDSGraph>(this, FLock, TDSGraphNotifyEvent([this](long e, LONG_PTR p1, LONG_PTR p2) {
                              GraphEvent(e, p1, p2);
                            }));
  FGraph->SetMsgEvent(TWndMethod([this](TMessage& m) { WndProc(m); }));
  FGraphObject.reset(
      Create<TPXDSGraphObject>(this, FGraph, TNotifyEvent([this](TObject* s) { NewThreadBuffer(s); })));
  FAudioSampleGrabber.reset(Create<TPXSampleGrabber>(FGraphObject.get()));
  FTextSampleGrabber.reset(Create<TPXSampleGrabber>(FGraphObject.get()));
  FRawAudioSampleGrabber.reset(Create<TPXSampleGrabber>(FGraphObject.get()));
  FEnablePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
  FFileNamePin.reset(Create<TCVStringSinkPin>(
      this, FLock, TCVStringChangeEvent([this](TCVPin*, const String& v, bool) { SetFileName(v); })));
  FProgressPin.reset(Create<TCVInt64TimeRangedStatePin>(
      this, FLock,
      TCVInt64DateTimeValueRangeChangeEvent(
          [this](TCVPin* p, Int64 v, Int64 mn, Int64 mx, TDateTime t0, TDateTime t1, bool a, bool c) {
            OnProgressEvent(p, v, mn, mx, t0, t1, a, c);
          })));
  // One handler serves all three output pins; the sender it gets tells them apart.
  auto dispatch = TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    return DispatchOperation(s, id, op, st);
  });
  FAudioOutputPin.reset(Create<TFVCVAudioSourcePin>(this, FLock, Ref<ICVLock>(), dispatch));
  FRawAudioOutputPin.reset(Create<TTRCVBinarySourcePin>(this, FLock, Ref<ICVLock>(), dispatch));
  FTextOutputPin.reset(Create<TTRCVStringSourcePin>(this, FLock, Ref<ICVLock>(), dispatch));
  FPausePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetPaused(v); })));
  FClockPin.reset(Create<TCVClockSinkPin>(this, FLock, TCVClockEvent([this](TCVPin*) { Clock(); })));
  FClockPin->OnPinNotificationEvent = [this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    return ClockDispatchOperation(s, id, op, st);
  };
  FAudioOutputPin->AddFunctionSource(FClockPin.get());
  FRawAudioOutputPin->AddFunctionSource(FClockPin.get());
  FTextOutputPin->AddFunctionSource(FClockPin.get());
  FPlaybackRate = Create<TDSPlaybackRate>(this);
  FPlaybackPrefill = Create<TDSPlaybackPrefill>(this);
  // The designer has no manual timer, so other methods test FManualTimer before they use it.
  if (!Designing()) {
    FManualTimer.reset(Create<TGZDSManualTimer>());
    // A streaming thread about to wait for a step: the blocks held back go
    // now, and with them the pulls that step the clock.
    FManualTimer->SetOnWait([this] { FGraphObject->WakeNotifyThread(); });
  }
  FMainStopNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject* s) { SyncStopNotify(s); })));
}

void TPXDSPlayer::BeforeDestruction() {
  {
    // Another thread's delivery still under way passes the lock, so the
    // pin's end it waits for comes.
    auto stop = FLock->StopLock();
    // The pins' callbacks call methods of this player, so the pins end here, while the player is
    // still complete.
    FPausePin.reset();
    FEnablePin.reset();
    FClockPin.reset();
    FProgressPin.reset();
    FFileNamePin.reset();
    FTextOutputPin.reset();
    FRawAudioOutputPin.reset();
    FAudioOutputPin.reset();
  }
  TQBComponent::BeforeDestruction();
}

TPXDSPlayer::~TPXDSPlayer() {
  // Goes first, since its callback runs SyncStopNotify on this player.
  FMainStopNotify.reset();
  FPlaybackRate->Free();
  FPlaybackPrefill->Free();
  FGraph->Free();
}

// An open player counts as success. Otherwise the state after BuildGraph is the answer, so a
// failed build gives false.
bool TPXDSPlayer::Open() {
  if (Opened())
    return true;
  // While this is set, MasterPump does not step the clock.
  FIsPump = true;
  BuildGraph();
  return Opened();
}

// Stops first, so that the graph is not taken apart while it plays. FOpened is cleared even when
// there was no graph to destroy.
void TPXDSPlayer::Close() {
  Stop();
  if (Opened())
    DestroyGraph();
  FOpened = false;
}

// Does nothing if the lock is not granted or the state is already the wanted one.
void TPXDSPlayer::SetOpened(bool Value) {
  auto section = FLock->WriteLock();
  if (!section || Value == Opened())
    return;
  if (Value)
    Open();
  else
    Close();
}

void TPXDSPlayer::DestroyGraph() {
  auto section = FLock->WriteLock();
  FGraph->UnregisterGraph();
  DisconnectInterfaces();
}

// Lets go of the interfaces and helper filters held for the graph. The manual timer is cleared but
// kept, as it belongs to the player and not to one graph.
void TPXDSPlayer::DisconnectInterfaces() {
  FMediaSeeking.reset();
  FMediaPosition.reset();
  FMediaFilter.reset();
  FGraph->ReleaseMediaEvent();
  FTextSampleGrabber->DisconnectInterfaces();
  FAudioSampleGrabber->DisconnectInterfaces();
  FRawAudioSampleGrabber->DisconnectInterfaces();
  if (FManualTimer)
    FManualTimer->Clear();
  FNullAudioRenderer.reset();
  FNullTextRenderer.reset();
}

// Receives what PostStreamEnd has posted. True tells the caller that the message is used up.
bool TPXDSPlayer::ProcessMessage(UINT Msg) {
  if (Msg != WM_PXDS_STREAMEND)
    return false;
  IntStop(RestartOnNewFile(), true, false);
  return true;
}

// Steps the clock for a request of the registered pump on the registered pin, once per operation.
// After the first request, IDs 7, 7, 8 give two steps; FFirstRequest lets the first one through
// even if its ID equals the one remembered.
void TPXDSPlayer::MasterPump(TCVBasicPin* Sender, TObject* APump, Cardinal OperationID) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  if (FIntRunning && !FIsPump && Sender == FPumpPin.load() && APump == FMasterPump.load() &&
      (OperationID != FLastOperationID || FFirstRequest)) {
    TimerClock(false);
    FLastOperationID = OperationID;
    FFirstRequest = false;
  }
}

// Clock pulses count only while the graph runs and the external clock is chosen; otherwise they
// are dropped.
void TPXDSPlayer::Clock() {
  if (FIntRunning && ClockSource() == csExternal)
    TimerClock(true);
}

void TPXDSPlayer::SetOptionalProperties() {
  FPlaybackRate->Apply();
  FPlaybackPrefill->Apply();
}

// Both interfaces are optional: a graph without one gives a warning and a null reference, and the
// playback settings test for null. They are applied last because they read these two references.
void TPXDSPlayer::GetMediaControlInterfaces() {
  IGraphBuilder* graph = FGraph->Graph();
  if (!graph)
    return;
  HRESULT hr = graph->QueryInterface(IMediaSeeking::IID, reinterpret_cast<void**>(FMediaSeeking.out()));
  if (Failed(hr) || !FMediaSeeking) {
    FMediaSeeking.reset();
    FGraph->Warning("Can't obtain IMediaSeeking.", hr);
  }
  hr = graph->QueryInterface(IMediaPosition::IID, reinterpret_cast<void**>(FMediaPosition.out()));
  if (Failed(hr) || !FMediaPosition) {
    FMediaPosition.reset();
    FGraph->Warning("Can't obtain IMediaPosition.", hr);
  }
  SetOptionalProperties();
}

void TPXDSPlayer::Pause() {
  // Taken before the state is read, so two callers can't both start a pause.
  auto section = FLock->WriteLock();
  if (Paused())
    return;
  if (Designing()) {
    FPaused = true;
    FPausePin->SetValue(true);
    return;
  }
  if (Enabled())
    SendPauseOperation();
  // A paused graph waits for no step: nothing may be held back.
  FGraphObject->SetBatching(false);
  if (FGraphObject->Running()) {
    // Marks the change while the lock is open below. The old value is put back afterwards, so a
    // stop already under way stays marked.
    const bool stopping = FStopping.exchange(true);
    HRESULT hr = E_FAIL;
    if (IMediaControl* control = FGraph->MediaControl()) {
      // The graph's call can wait for streaming threads, and these may need the lock, so it is
      // given up completely for the length of the call.
      auto unlocked = FLock->UnlockAll();
      hr = control->Pause();
    }
    // The graph's answer decides. S_FALSE, a pause not yet completed, counts as success; a missing
    // control interface leaves E_FAIL and the player unpaused.
    FPaused = Succeeded(hr);
    FStopping = stopping;
  } else {
    FPaused = true;
  }
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(false));
  // The pin shows the state reached, not the one asked for.
  FPausePin->SetValue(Paused());
}

// Cancels the pause. The graph itself is run again only if the player is enabled and open.
void TPXDSPlayer::Resume() {
  auto section = FLock->WriteLock();
  if (!Paused())
    return;
  FPaused = false;
  FPausePin->SetValue(false);
  if (Designing())
    return;
  if (Enabled()) {
    SendResumeOutput();
    if (Opened()) {
      if (IMediaControl* control = FGraph->MediaControl()) {
        auto unlocked = FLock->UnlockAll();
        control->Run();
      }
      // Rate and preroll are applied once more after each restart of the graph.
      SetOptionalProperties();
    }
  }
  // Must follow the change of FPaused, which it reads: batching is off during a pause and may come
  // back only now.
  UpdateWakeBatching();
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(Enabled()));
}

void TPXDSPlayer::SetPaused(bool Value) {
  auto section = FLock->WriteLock();
  if (Value == Paused())
    return;
  // Without a running graph only the flag and the pin change; no operations are sent.
  if (!FGraphObject->Running()) {
    FPaused = Value;
    FPausePin->SetValue(Value);
    return;
  }
  if (Value)
    Pause();
  else
    Resume();
}

// Switches between the graph's default clock and the manual timer. Without a media filter the
// choice is only remembered.
void TPXDSPlayer::SetClockSource(TTRClockSource Value) {
  auto section = FLock->WriteLock();
  if (!section || Value == ClockSource())
    return;
  ResetClockSource();
  FClockSource = Value;
  if (!FMediaFilter)
    return;
  // A filter graph takes a new sync source only while it is stopped, hence the stop here and the
  // run further down.
  IMediaControl* control = FGraph->MediaControl();
  if (control) {
    auto unlocked = FLock->UnlockAll();
    control->Stop();
  }
  Ref<IFilterGraph> graph;
  if (FGraph->Graph())
    FGraph->Graph()->QueryInterface(IFilterGraph::IID, reinterpret_cast<void**>(graph.out()));
  if (Value == csInternal) {
    if (graph)
      graph->SetDefaultSyncSource();
  } else if (FManualTimer) {
    // The manual clock starts where the graph's clock stands; at 0 when the
    // graph has no clock or it cannot be read.
    REFERENCE_TIME now = 0;
    Ref<IReferenceClock> current;
    if (Failed(FMediaFilter->GetSyncSource(reinterpret_cast<IReferenceClock**>(current.out()))) || !current ||
        Failed(current->GetTime(&now)))
      now = 0;
    // Taking over the old clock's time avoids a jump: if that clock stood at 30000000, the manual
    // one goes on from there and not from 0.
    FManualTimer->SetTime(now);
    // If the manual timer is refused, the graph goes back to its default clock so that it is not
    // left without one.
    if (Failed(FMediaFilter->SetSyncSource(FManualTimer.get())) && graph)
      graph->SetDefaultSyncSource();
  }
  if (Enabled() && control) {
    {
      auto unlocked = FLock->UnlockAll();
      control->Run();
    }
    SetOptionalProperties();
  }
  // Looks at the clock really in use, so the fallback above leaves batching off.
  UpdateWakeBatching();
}

void TPXDSPlayer::SetOnProgress(TQBProgressEvent Value) {
  auto section = FLock->WriteLock();
  FOnProgress = std::move(Value);
}

void TPXDSPlayer::SyncStopNotify(TObject*) {
  // A copy: the handler may free the player, and with it FOnStop.
  const TNotifyEvent handler = FOnStop;
  if (handler)
    handler(this);
}

void TPXDSPlayer::GraphEvent(long EventCode, LONG_PTR, LONG_PTR) {
  switch (EventCode) {
    case EC_COMPLETE:
      // From here Clock and MasterPump no longer step the timer.
      FIntRunning = false;
      if (!Loop())
        PostStreamEnd();
      // Reported before a looping player goes back to the start, so the end position is still
      // seen.
      ReportPosition();
      if (Loop())
        ResetPosition(true);
      break;
    case EC_ERRORABORT:
    case EC_DEVICE_LOST:
      // Here the stop is made directly, not by a posted message as at the normal end of a stream.
      Stop();
      break;
    case kEcStepComplete:
      ReportPosition();
      break;
    default:
      break;
  }
}

void TPXDSPlayer::PostStreamEnd() {
  // Set in any case, even if there is no hidden window to post to.
  FPumpEvent.SetEvent();
  if (FGraph->HiddenWindow())
    FGraph->PostMessage(WM_PXDS_STREAMEND, 0, 0);
}

TCVNotifyResult TPXDSPlayer::ClockDispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                    TCVNotifyState) {
  // Any operation other than a clock operation is answered with whether clock pulses are wanted
  // now: only when enabled and not paused.
  if (!OpIs<TCVClockOperation>(Operation))
    FClockPin->Notify(MakeOp<TCVClockNeededOperation>(Enabled() && !Paused()));
  return 0;
}

// Reads the format agreed on the grabber's connection and returns it in the extensible form. On
// failure Format is left unchanged.
bool TPXDSPlayer::GetAudioFormat(TFVWaveFormatExtensible& Format) {
  ISampleGrabber* grabber = FAudioSampleGrabber->SampleGrabber();
  if (!grabber)
    return false;
  DSMediaTypeHolder held;
  // The size is checked before the block is read as WAVEFORMATEX.
  if (Failed(grabber->GetConnectedMediaType(&held.mt)) || held.mt.formattype != FORMAT_WaveFormatEx ||
      !held.mt.pbFormat || held.mt.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  TFVWaveFormatExtensible f{};
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(held.mt.pbFormat);
  // The tag alone is not enough: a block shorter than the extensible structure must not be copied
  // at its full size.
  if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && held.mt.cbFormat >= sizeof(TFVWaveFormatExtensible)) {
    std::memcpy(&f, held.mt.pbFormat, sizeof(f));
  } else {
    std::memcpy(&f.Format, wf, sizeof(WAVEFORMATEX));
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The 22 bytes by which the extensible structure exceeds the 18 of WAVEFORMATEX.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = wf->wBitsPerSample;
    // Sets one bit per channel from the lowest up: 2 channels give 3, 6 give 0x3F. From 32
    // channels on the full mask is used, since shifting a 32-bit value by 32 is undefined.
    f.dwChannelMask = wf->nChannels >= 32 ? 0xFFFFFFFFu : (1u << wf->nChannels) - 1;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  Format = f;
  return true;
}

// Blocks may be held back only if the graph waits on the manual timer, because it is that timer's
// OnWait hook that wakes the notify thread. With any other clock a held-back block could stay in
// the queue.
void TPXDSPlayer::UpdateWakeBatching() {
  bool manual = false;
  if (FGraphObject->Running() && !Paused() && FManualTimer && FMediaFilter) {
    Ref<IReferenceClock> clock;
    // Asks the graph for its actual clock rather than trusting ClockSource, which also holds when
    // the timer was refused.
    manual = Succeeded(FMediaFilter->GetSyncSource(reinterpret_cast<IReferenceClock**>(clock.out()))) &&
             clock.get() == static_cast<IReferenceClock*>(FManualTimer.get());
  }
  FGraphObject->SetBatching(manual);
}

// All zeros when closed. A running graph gives the stored format without asking the grabber;
// otherwise the grabber's connection is read.
TFVWaveFormatExtensible TPXDSPlayer::GetWaveFormat() {
  TFVWaveFormatExtensible f{};
  if (!Opened())
    return f;
  if (FGraphObject->Running())
    return FWaveFormat;
  if (!GetAudioFormat(f))
    f = TFVWaveFormatExtensible{};
  return f;
}

// ------------------------------------------------------------------ published
FV_PUBLISHED(TDSPlaybackProperty, )
FV_PUBLISHED(TDSPlaybackRate, .Prop("Rate", &TDSPlaybackRate::Rate, &TDSPlaybackRate::SetRate))
FV_PUBLISHED(TDSPlaybackPrefill,
             .Prop("Interval", &TDSPlaybackPrefill::Interval, &TDSPlaybackPrefill::SetInterval).Default(0))
FV_PUBLISHED(TPXDSPlayer,
             .Prop("EnablePin", [](const TPXDSPlayer& c) { return c.EnablePin(); })
                 .Prop("FileNamePin", [](const TPXDSPlayer& c) { return c.FileNamePin(); })
                 .Prop("ProgressPin", [](const TPXDSPlayer& c) { return c.ProgressPin(); })
                 .Prop("PausePin", [](const TPXDSPlayer& c) { return c.PausePin(); })
                 .Prop("ClockPin", [](const TPXDSPlayer& c) { return c.ClockPin(); })
                 .Prop("TextOutputPin", [](const TPXDSPlayer& c) { return c.TextOutputPin(); })
                 .Prop("Graph", &TPXDSPlayer::Graph, &TPXDSPlayer::SetGraph)
                 .Prop("Enabled", &TPXDSPlayer::Enabled, &TPXDSPlayer::SetEnabled)
                 .Default(true)
                 .Prop("Paused", &TPXDSPlayer::Paused, &TPXDSPlayer::SetPaused)
                 .Default(false)
                 .Prop("ClockSource", &TPXDSPlayer::ClockSource, &TPXDSPlayer::SetClockSource)
                 .Default(csInternal)
                 .Prop("PumpPriority", &TPXDSPlayer::PumpPriority, &TPXDSPlayer::SetPumpPriority)
                 .Default(0)
                 .Prop("Loop", &TPXDSPlayer::Loop, &TPXDSPlayer::SetLoop)
                 .Default(false)
                 .Prop("FileName", &TPXDSPlayer::FileName, &TPXDSPlayer::SetFileName)
                 .Prop("RestartOnNewFile", &TPXDSPlayer::RestartOnNewFile, &TPXDSPlayer::SetRestartOnNewFile)
                 .Default(true)
                 .Prop("PlaybackRate", &TPXDSPlayer::PlaybackRate, &TPXDSPlayer::SetPlaybackRate)
                 .Prop("PlaybackPrefill", &TPXDSPlayer::PlaybackPrefill, &TPXDSPlayer::SetPlaybackPrefill)
                 .Prop("ExtractRawAudio", &TPXDSPlayer::ExtractRawAudio, &TPXDSPlayer::SetExtractRawAudio)
                 .Default(false)
                 .Prop("OnProgress", &TPXDSPlayer::OnProgress, &TPXDSPlayer::SetOnProgress)
                 .Prop("OnStop", &TPXDSPlayer::OnStop, &TPXDSPlayer::SetOnStop)
                 .Prop("_Graph", &TPXDSPlayer::GetHidden_, &TPXDSPlayer::SetHidden_))
