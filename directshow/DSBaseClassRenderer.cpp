// The renderer base and its input pin.
#include "directshow/DSBaseClass.h"
#include "directshow/DSManualTimer.h"
#include "rtl/Messages.h"

namespace {

// The number of the registered "AMUnblock" message, registered on first use
// and kept for the process.
UINT UnblockMessage() {
  static const UINT number = RegisterWindowMessage("AMUnblock");
  return number;
}

// Waits for object (and event, when given) in slices of at most 10 ms. On
// the main thread the sent messages and synchronized calls are delivered
// between slices, so a worker's SendMessage cannot deadlock the waiting
// thread, and with a window the window's messages numbered msg are taken
// out and dispatched. From the first such pass on the thread runs at the
// highest priority so its queue does not pile up; the old priority comes
// back at the end, and when posted messages then wait an "AMUnblock" thread
// message is posted (replacing earlier ones) so later message waits wake.
DWORD WaitDispatchingMessages(HANDLE object, DWORD timeout, HWND wnd = 0, UINT msg = 0, HANDLE event = 0) {
  // The object stands first, so WAIT_OBJECT_0 means object and WAIT_OBJECT_0 + 1 means event; when
  // both are set the lower index is reported. A null event is left out through count.
  const HANDLE objects[2] = {object, event};
  const DWORD count = event ? 2 : 1;
  DWORD start = timeout != 0 && timeout != INFINITE ? GetTickCount() : 0;
  bool peeked = false;
  bool raised = false;
  int oldPriority = THREAD_PRIORITY_NORMAL;
  DWORD result;
  for (;;) {
    // A look without waiting comes first, so an object that is already set returns before any
    // message is taken out or the priority is touched.
    result = WaitForMultipleObjects(count, objects, FALSE, 0);
    if (result < WAIT_OBJECT_0 + count || result == WAIT_FAILED)
      break;
    // INFINITE is the largest DWORD, so it too gives slices of 10 ms; a remainder of 4 gives a
    // slice of 4.
    const DWORD slice = std::min<DWORD>(timeout, 10);
    // Queue input is reported as WAIT_OBJECT_0 + count, which passes the test below and goes on to
    // the message handling. Posted messages may end the slice only with a window, since without
    // one nothing here removes them.
    result = MsgWaitForMultipleObjects(count, objects, FALSE, slice, QS_SENDMESSAGE | (wnd ? QS_POSTMESSAGE : 0));
    if (result < WAIT_OBJECT_0 + count || result == WAIT_FAILED)
      break;
    if (result == WAIT_TIMEOUT && timeout <= 10)
      break;  // the whole remaining time has passed
    // Queue input, or a 10 ms slice.
    MSG m;
    if (wnd)
      while (PeekMessage(&m, wnd, msg, msg, PM_REMOVE))
        DispatchMessage(&m);
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // delivers sent messages
    // Charges the time since the last pass and moves start on, so no span counts twice: with 25
    // left and 15 elapsed, 10 remain and the next slice is the last. The unsigned subtraction
    // stays right when the tick count wraps.
    if (timeout != INFINITE && timeout != 0) {
      const DWORD now = GetTickCount();
      const DWORD elapsed = now - start;
      timeout = elapsed > timeout ? 0 : timeout - elapsed;
      start = now;
    }
    if (!peeked) {
      peeked = true;
      oldPriority = GetThreadPriority(GetCurrentThread());
      // A thread already at this level or above is left alone. So is one whose priority could not
      // be read, as the error value is larger than any priority.
      if (oldPriority < THREAD_PRIORITY_HIGHEST)
        raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != FALSE;
    }
  }
  if (raised) {
    SetThreadPriority(GetCurrentThread(), oldPriority);
    // The high word tells what is in the queue now; the low word would tell only what was added
    // since the last look.
    if ((GetQueueStatus(QS_POSTMESSAGE) >> 16) & QS_POSTMESSAGE) {
      const UINT unblock = UnblockMessage();
      MSG m;
      while (PeekMessage(&m, HWND_THREAD_MESSAGES, unblock, unblock, PM_REMOVE)) {
      }
      // Messages that a peek has already seen no longer count as new input and do not end a later
      // message wait; a freshly posted one does.
      PostThreadMessage(GetCurrentThreadId(), unblock, 0, 0);
    }
  }
  return result;
}

}  // namespace

// Runs on the multimedia timer thread. The user value is the renderer pointer SendEndOfStream
// passed along, so the renderer must still exist when the timer fires.
void DSRendererTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  CatchAll([&] { reinterpret_cast<TDSBaseRenderer*>(user)->TimerCallback(); });
}

// --------------------------------------------------------------- TDSAMEvent
TDSAMEvent::TDSAMEvent(bool ManualReset) : FEvent(CreateEvent(nullptr, ManualReset ? TRUE : FALSE, FALSE, nullptr)) {}
TDSAMEvent::~TDSAMEvent() {
  if (FEvent)
    CloseHandle(FEvent);
}

// ------------------------------------------------------ TDSRendererInputPin
TDSRendererInputPin::TDSRendererInputPin(TDSBaseRenderer* Renderer, HRESULT& hr, const std::u16string& Name)
    : TDSBaseInputPin("Renderer pin", Renderer, Renderer->Lock(), hr, Name), FRenderer(Renderer) {}

HRESULT TDSRendererInputPin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  return DSDupWideString(u"In", Id);
}
HRESULT TDSRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) { return FRenderer->CheckMediaType(mt); }
HRESULT TDSRendererInputPin::GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  return FRenderer->GetMediaType(Position, MediaType);
}
HRESULT TDSRendererInputPin::Active() { return FRenderer->Active(); }
// Clearing the error flag lets the pin's Receive report a failure again in the next run.
HRESULT TDSRendererInputPin::Inactive() {
  FRunTimeError.store(false);
  DropSampleMediaType();
  return FRenderer->Inactive();
}
HRESULT TDSRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  const HRESULT hr = TDSBasePin::SetMediaType(mt);
  return Failed(hr) ? hr : FRenderer->SetMediaType(mt);
}
// The renderer is asked first, so when it refuses, the base pin's step is not reached.
HRESULT TDSRendererInputPin::CompleteConnect(IPin* ReceivePin) {
  const HRESULT hr = FRenderer->CompleteConnect(ReceivePin);
  return Failed(hr) ? hr : TDSBasePin::CompleteConnect(ReceivePin);
}
// The renderer must go first because it checks that the pin is still connected. Its S_FALSE for an
// unconnected pin is no failure, so the base still runs; VFW_E_NOT_STOPPED ends here and leaves
// the base untouched.
HRESULT TDSRendererInputPin::BreakConnect() {
  const HRESULT hr = FRenderer->BreakConnect();
  return Failed(hr) ? hr : TDSBaseInputPin::BreakConnect();
}

// The renderer's Receive is called without locks because it waits for the render time. Only a
// failure takes the filter lock, and FRunTimeError limits the report to one until Inactive clears
// it; failures during a stop, a flush or an abort are not reported.
HRESULT TDSRendererInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = FRenderer->Receive(pSample);
  if (Failed(hr)) {
    TDSLock guard(*FLock);
    if (!IsStopped() && !IsFlushing() && !FRenderer->Aborted() && !FRunTimeError.load()) {
      FRenderer->NotifyEvent(EC_ERRORABORT, hr, 0);
      {
        // The end of the stream follows the error so that the graph does not go on waiting for
        // this renderer to complete. The check under the renderer lock keeps EC_COMPLETE from
        // being sent twice.
        TDSLock renderer(FRenderer->RendererLock());
        if (FRenderer->IsStreaming() && !FRenderer->IsEndOfStreamDelivered())
          FRenderer->NotifyEndOfStream();
      }
      FRunTimeError.store(true);
    }
  }
  return hr;
}

HRESULT TDSRendererInputPin::EndOfStream() {
  if (!FRenderer->TryEndOfStream())
    return CheckStreaming();
  TDSLock guard(*FLock);
  TDSLock renderer(FRenderer->RendererLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  hr = FRenderer->EndOfStream();
  if (Succeeded(hr))
    hr = TDSBasePin::EndOfStream();
  return hr;
}

HRESULT TDSRendererInputPin::BeginFlush() {
  TDSLock guard(*FLock);
  {
    // The base pin begins its flush before the renderer waits for Receive, so the streaming thread
    // finds IsFlushing true when it gets the filter lock back and drops its sample.
    TDSLock renderer(FRenderer->RendererLock());
    TDSBaseInputPin::BeginFlush();
    FRenderer->BeginFlush();
  }
  return FRenderer->ResetEndOfStream();
}

HRESULT TDSRendererInputPin::EndFlush() {
  TDSLock guard(*FLock);
  TDSLock renderer(FRenderer->RendererLock());
  const HRESULT hr = FRenderer->EndFlush();
  return Failed(hr) ? hr : TDSBaseInputPin::EndFlush();
}

// ---------------------------------------------------------- TDSBaseRenderer
TDSBaseRenderer::TDSBaseRenderer(const CLSID& RendererClass, const std::u16string& Name, IInterface* Unk, HRESULT&)
    : TDSBaseFilter(com::FromWide(Name.c_str()), Unk, RendererClass),
      FRenderEvent(new TDSAMEvent(true)),
      FThreadSignal(new TDSAMEvent(true)),
      FCompleteEvent(new TDSAMEvent(true)),
      FRendererLock(new TGZSafeSection),
      FObjectCreationLock(new TGZSafeSection) {
  // The event starts unset, but a new renderer has no state change pending; without this GetState
  // would report an intermediate state.
  Ready();
}

// Done before the destructor because StopStreaming calls the virtual OnStopStreaming, which no
// longer reaches a derived class once the base destructor runs. The timer goes first, as its
// callback uses this object.
void TDSBaseRenderer::BeforeDestruction() {
  ResetEndOfStreamTimer();
  StopStreaming();
  if (auto* pos = FPosition.exchange(nullptr))
    pos->NonDelegatingRelease();
  FQSink.reset();
  TDSBaseFilter::BeforeDestruction();
}

// The pin is declared before the renderer lock and would by default be destroyed after it. The
// explicit reset frees it while the locks and events still exist.
TDSBaseRenderer::~TDSBaseRenderer() { FInputPin.reset(); }

HRESULT TDSBaseRenderer::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IID_IMediaPosition || iid == IID_IMediaSeeking)
    return GetMediaPositionInterface(iid, obj);
  return TDSBaseFilter::NonDelegatingQueryInterface(iid, obj);
}

// Makes the single pin on first use and returns it without adding a reference; nullptr means a
// wrong index or a failed creation. GetMediaPositionInterface calls this with the same lock held,
// so the lock must allow re-entry.
TDSBasePin* TDSBaseRenderer::GetPin(Integer n) {
  TDSLock guard(*FObjectCreationLock);
  if (n != 0)
    return nullptr;
  if (!FInputPin) {
    HRESULT hr = S_OK;
    FInputPin.reset(Create<TDSRendererInputPin>(this, hr, u"In"));
    if (Failed(hr))
      FInputPin.reset();
  }
  return FInputPin.get();
}

HRESULT TDSBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin)
    return E_POINTER;
  *ppPin = nullptr;
  const String id = com::FromWide(Id);
  // Accepts "In" in any mix of case, which covers the id that QueryId gives out.
  if (id.size() != 2 || (id[0] != 'I' && id[0] != 'i') || (id[1] != 'N' && id[1] != 'n'))
    return VFW_E_NOT_FOUND;
  TDSBasePin* pin = GetPin(0);
  DSAssert(pin != nullptr, "Pin = nil !");
  *ppPin = static_cast<IPin*>(pin);
  pin->_AddRef();
  return S_OK;
}

HRESULT TDSBaseRenderer::GetMediaPositionInterface(const GUID& IID, void** Obj) {
  TDSLock guard(*FObjectCreationLock);
  if (!FPosition) {
    HRESULT hr = S_OK;
    TDSBasePin* pin = GetPin(0);
    auto* pos = Create<TDSRendererPosPassThru>("Renderer TDSPosPassThru", GetOwner(), hr, static_cast<IPin*>(pin),
                                               false);
    if (Failed(hr)) {
      pos->Free();
      return E_NOINTERFACE;
    }
    // The position object is created with this filter's owner as its outer object. The
    // non-delegating count is its own; a delegated reference would count the owner and keep the
    // renderer alive through its own member.
    pos->NonDelegatingAddRef();
    FPosition.store(pos, std::memory_order_release);  // whole before a streaming thread can see it
  }
  return FPosition.load()->NonDelegatingQueryInterface(IID, Obj);
}

HRESULT TDSBaseRenderer::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  if (!pGraph) {
    TDSLock guard(*FObjectCreationLock);
    // Leaving the graph drops the position object; the next position query makes a new one.
    if (auto* pos = FPosition.exchange(nullptr))
      pos->NonDelegatingRelease();
  }
  return TDSBaseFilter::JoinFilterGraph(pGraph, pName);
}

// The signal is manual-reset: once set, it ends the current render wait and each later one until
// it is reset here.
HRESULT TDSBaseRenderer::SourceThreadCanWait(bool CanWait) {
  if (CanWait)
    FThreadSignal->Reset();
  else
    FThreadSignal->SetEv();
  return S_OK;
}

HRESULT TDSBaseRenderer::WaitForRenderTime() {
  // The thread signal stands first, so a state change or flush wins when the render time has come
  // as well.
  const HANDLE handles[2] = {FThreadSignal->Handle(), FRenderEvent->Handle()};
  OnWaitStart();
  DWORD r;
  do {
    r = WaitForMultipleObjects(2, handles, FALSE, 10000);
  } while (r == WAIT_TIMEOUT);
  OnWaitEnd();
  if (r == WAIT_OBJECT_0)
    return VFW_E_STATE_CHANGED;
  // Not under the renderer lock: a flush holds it while it waits for this
  // thread to leave Receive.
  SignalTimerFired();
  return S_OK;
}

// The result steers ScheduleSample: S_OK renders at once, S_FALSE waits for the start time, a
// failure rejects the sample. A sample without times, or a filter without a clock, is rendered at
// once.
HRESULT TDSBaseRenderer::GetSampleTimes(IMediaSample* MediaSample, REFERENCE_TIME& StartTime,
                                        REFERENCE_TIME& EndTime) {
  if (Failed(MediaSample->GetTime(&StartTime, &EndTime)))
    return S_OK;
  if (EndTime < StartTime)
    return VFW_E_START_TIME_AFTER_END;
  if (!FClock)
    return S_OK;
  return ShouldDrawSampleNow(MediaSample, StartTime, EndTime);
}

// True promises that the render event is set or that the clock will set it, so the wait in
// WaitForRenderTime can end. False means nothing was scheduled and the sample must not be waited
// for.
bool TDSBaseRenderer::ScheduleSample(IMediaSample* MediaSample) {
  if (!MediaSample)
    return false;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT hr = GetSampleTimes(MediaSample, start, stop);
  if (Failed(hr))
    return false;
  if (hr == S_OK) {
    FRenderEvent->SetEv();
    return true;
  }
  // The render event may still be set by StartStreaming for a sample that
  // waited since the pause; this sample waits for its own time.
  FRenderEvent->Reset();
  DWORD_PTR cookie = 0;
  // The clock sets the event at the run's start plus the sample's start, in units of 100 ns: with
  // FStart 50000000 and start 400000 it fires at 50400000, 40 ms into the run.
  const HRESULT advise = FClock->AdviseTime(FStart.load(), start, FRenderEvent->Handle(), &cookie);
  FAdvisedCookie.store(cookie);
  if (Succeeded(advise))
    return true;
  DSAssert(cookie == 0, "Advise cookie set after a failed advise");
  return false;
}

// S_OK tells that an advise was pending, S_FALSE that there was none, so a second call in a row
// gives S_FALSE. The render event is reset in both cases.
HRESULT TDSBaseRenderer::CancelNotification() {
  TDSLock renderer(*FRendererLock);
  const DWORD_PTR cookie = FAdvisedCookie.load();
  DSAssert(cookie == 0 || FClock, "Advise without a clock");
  if (cookie) {
    FClock->Unadvise(cookie);
    SignalTimerFired();
  }
  FRenderEvent->Reset();
  return cookie ? S_OK : S_FALSE;
}

// On success FInReceive stays true and Receive must clear it; each failing path clears it here. It
// is set under the filter lock, so a flush or stop holding that lock sees no new sample enter.
HRESULT TDSBaseRenderer::PrepareReceive(IMediaSample* MediaSample) {
  TDSLock guard(*FLock);
  FInReceive.store(true);
  // This is the base input pin's Receive; the pin's own override would call back into the renderer
  // without end. S_FALSE counts as a refusal here too.
  HRESULT hr = FInputPin->InheritedReceive(MediaSample);
  if (hr != S_OK) {
    FInReceive.store(false);
    return E_FAIL;
  }
  AM_SAMPLE2_PROPERTIES* props = FInputPin->SampleProps();
  // The sample brings a new format, which must be in place before the sample is scheduled and
  // drawn.
  if (props->pMediaType) {
    hr = FInputPin->SetMediaType(props->pMediaType);
    if (Failed(hr)) {
      FInReceive.store(false);
      return hr;
    }
  }
  TDSLock renderer(*FRendererLock);
  if (auto* pos = FPosition.load(std::memory_order_acquire))
    pos->RegisterMediaTime(MediaSample);
  // While paused nothing is scheduled: the sample waits until StartStreaming sets the render
  // event.
  if (FIsStreaming.load() && !ScheduleSample(MediaSample)) {
    DSAssert(!FRenderEvent->Check(), "Render event set");
    DSAssert(CancelNotification() == S_FALSE, "Notification pending");
    FInReceive.store(false);
    return VFW_E_SAMPLE_REJECTED;
  }
  // The end of the latest sample, relative to the run's start; SendEndOfStream holds EC_COMPLETE
  // back until then.
  FSignalTime = props->tStop;
  if (!FIsStreaming.load())
    SetRepaintStatus(true);
  return S_OK;
}

// Carries one sample from check to drawing: PrepareReceive accepts and schedules it, a pause shows
// it as the first sample, WaitForRenderTime blocks without locks, and Render draws it under both.
// State and flush are tested again after each gap without the filter lock, since either may have
// changed meanwhile.
HRESULT TDSBaseRenderer::Receive(IMediaSample* MediaSample) {
  HRESULT hr = PrepareReceive(MediaSample);
  DSAssert(FInReceive.load() == Succeeded(hr), "InReceive");
  // A rejected sample is merely skipped: S_OK keeps the source sending, while other failures go
  // back to the pin, which reports them.
  if (Failed(hr))
    return hr == VFW_E_SAMPLE_REJECTED ? S_OK : hr;
  if (FState.load() == State_Paused) {
    PrepareRender();
    // The flag must fall before the filter lock is requested: a flush or stop holds that lock
    // while it waits for the flag, and the two would block each other. The same holds after the
    // render wait.
    FInReceive.store(false);
    {
      TDSLock guard(*FLock);
      // A flush that began since the checks dropped this sample.
      if (FState.load() == State_Stopped || FInputPin->IsFlushing())
        return S_OK;
      FInReceive.store(true);
      TDSLock renderer(*FRendererLock);
      OnReceiveFirstSample(MediaSample);
    }
    // The first sample completes the pause and releases callers waiting in GetState.
    Ready();
  }
  hr = WaitForRenderTime();
  if (Failed(hr)) {
    FInReceive.store(false);
    return S_OK;
  }
  PrepareRender();
  FInReceive.store(false);
  TDSLock guard(*FLock);
  if (FState.load() == State_Stopped || FInputPin->IsFlushing())
    return S_OK;
  TDSLock renderer(*FRendererLock);
  Render(MediaSample);
  SendEndOfStream();
  // The render event is manual-reset and would otherwise still be set for the next sample.
  CancelNotification();
  return S_OK;
}

HRESULT TDSBaseRenderer::Render(IMediaSample* MediaSample) {
  if (!MediaSample || !FIsStreaming.load())
    return S_FALSE;
  OnRenderStart(MediaSample);
  DoRenderSample(MediaSample);
  OnRenderEnd(MediaSample);
  return S_OK;
}

HRESULT TDSBaseRenderer::EndOfStream() {
  if (FState.load() == State_Stopped)
    return S_OK;
  FIsEOS = true;
  // No first sample can follow the end of the stream, so a pause waiting for one is completed
  // here.
  Ready();
  if (FIsStreaming.load())
    SendEndOfStream();
  return S_OK;
}

HRESULT TDSBaseRenderer::SendEndOfStream() {
  TDSLock renderer(*FRendererLock);
  // Nothing to do before the end has come, after it was delivered, or while a timer already waits
  // for it.
  if (!FIsEOS || FIsEOSDelivered || FEndOfStreamTimer.load() != 0)
    return S_OK;
  // A manually stepped clock has no real time to wait for: the last sample
  // was released by its step, and the end follows it at once.
  if (!FClock || dynamic_cast<TGZDSManualTimer*>(FClock.get()))
    return NotifyEndOfStream();
  REFERENCE_TIME now = 0;
  FClock->GetTime(&now);
  // The time left in ms. With FStart 100000000, FSignalTime 30000000 and now 128000000 it is 200,
  // so a timer starts; with now 129600000 it is 40 and the end is signalled at once.
  const Int64 delay = (FStart.load() + FSignalTime - now) / 10000;
  if (delay < 50)
    return NotifyEndOfStream();
  // The wait is capped at 1000000 ms. If the timer fires before the end is due, TimerCallback
  // comes back here and a new timer covers the rest.
  const UINT id = DSTimeSetEvent(static_cast<UINT>(std::min<Int64>(delay, 1000000)), 10, &DSRendererTimerProc,
                                 reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
  if (id == 0)
    return NotifyEndOfStream();
  // Both values are stored under the renderer lock, which TimerCallback takes first, so even a
  // timer that fires at once finds them complete.
  FEndOfStreamTimerClock = now;
  FEndOfStreamTimer.store(id);
  return S_OK;
}

void TDSBaseRenderer::TimerCallback() {
  TDSLock renderer(*FRendererLock);
  // Taking the id out claims the timer: 0 means that it was cancelled before the callback got the
  // lock.
  if (FEndOfStreamTimer.exchange(0) == 0)
    return;
  // A clock that stood still for the whole wait does not follow real time
  // (a manually stepped clock moves only when the graph is woken): waiting
  // again for it would never end, so the end is signalled now.
  REFERENCE_TIME now = FEndOfStreamTimerClock;
  if (FClock)
    FClock->GetTime(&now);
  if (FClock && now == FEndOfStreamTimerClock && FIsEOS && !FIsEOSDelivered)
    NotifyEndOfStream();
  else
    SendEndOfStream();
}

void TDSBaseRenderer::ResetEndOfStreamTimer() {
  if (const UINT id = FEndOfStreamTimer.exchange(0))
    timeKillEvent(id);
}

HRESULT TDSBaseRenderer::NotifyEndOfStream() {
  TDSLock renderer(*FRendererLock);
  DSAssert(!FIsEOSDelivered, "EC_COMPLETE already sent");
  // The end is not marked as delivered here, so StartStreaming can still send it later.
  if (!FIsStreaming.load())
    return S_OK;
  FEndOfStreamTimer.store(0);
  if (auto* pos = FPosition.load(std::memory_order_acquire))
    pos->EOS();
  FIsEOSDelivered = true;
  return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT TDSBaseRenderer::ResetEndOfStream() {
  ResetEndOfStreamTimer();
  TDSLock renderer(*FRendererLock);
  FIsEOS = false;
  FIsEOSDelivered = false;
  FSignalTime = 0;
  return S_OK;
}

// Called with the filter lock held. The signal must be set before the wait, or a thread waiting
// for its render time would not leave Receive. While paused the state is incomplete again until a
// new first sample or the end of the stream arrives.
HRESULT TDSBaseRenderer::BeginFlush() {
  if (FState.load() == State_Paused)
    NotReady();
  SourceThreadCanWait(false);
  CancelNotification();
  WaitForReceiveToComplete();
  return S_OK;
}

HRESULT TDSBaseRenderer::EndFlush() {
  if (auto* pos = FPosition.load(std::memory_order_acquire))
    pos->ResetMediaTime();
  DSAssert(CancelNotification() == S_FALSE, "Notification pending");
  SourceThreadCanWait(true);
  return S_OK;
}

void TDSBaseRenderer::WaitForReceiveToComplete() {
  // The streaming thread may be blocked in a SendMessage to this thread; without the peek neither
  // would go on.
  while (FInReceive.load()) {
    MSG m;
    PeekMessage(&m, 0, WM_NULL, WM_NULL, PM_NOREMOVE);  // delivers sent messages
    ::Sleep(1);
  }
  // Posted messages wait: a WM_NULL of the thread's own keeps later message
  // waits from sleeping past them.
  if ((GetQueueStatus(QS_POSTMESSAGE) >> 16) & QS_POSTMESSAGE)
    PostThreadMessage(GetCurrentThreadId(), WM_NULL, 0, 0);
}

HRESULT TDSBaseRenderer::Stop() {
  TDSLock guard(*FLock);
  if (FState.load() == State_Stopped)
    return S_OK;
  if (!FInputPin || !FInputPin->IsConnected()) {
    FState.store(State_Stopped);
    return S_OK;
  }
  TDSBaseFilter::Stop();
  // Decommitting makes a source thread blocked in GetBuffer return, so it cannot hang on a stopped
  // renderer.
  if (FInputPin->Allocator())
    FInputPin->Allocator()->Decommit();
  SetRepaintStatus(true);
  StopStreaming();
  // Stays set while stopped; Pause and Run reset it before samples wait again.
  SourceThreadCanWait(false);
  ResetEndOfStream();
  CancelNotification();
  DSAssert(CancelNotification() == S_FALSE, "Notification pending");
  DSAssert(!FRenderEvent->Check(), "Render event set");
  DSAssert(FEndOfStreamTimer.load() == 0, "Timer pending");
  Ready();
  WaitForReceiveToComplete();
  FAbort.store(false);
  return S_OK;
}

HRESULT TDSBaseRenderer::Pause() {
  TDSLock guard(*FLock);
  const FILTER_STATE old = FState.load();
  DSAssert(!FInputPin || !FInputPin->IsFlushing(), "Pause while flushing");
  if (old == State_Paused)
    return S_OK;
  if (!FInputPin || !FInputPin->IsConnected()) {
    FState.store(State_Paused);
    return S_OK;
  }
  HRESULT hr = TDSBaseFilter::Pause();
  if (Failed(hr))
    return hr;
  SetRepaintStatus(true);
  StopStreaming();
  SourceThreadCanWait(true);
  CancelNotification();
  ResetEndOfStreamTimer();
  if (FInputPin->Allocator())
    FInputPin->Allocator()->Commit();
  DSAssert(CancelNotification() == S_FALSE, "Notification pending");
  DSAssert(FEndOfStreamTimer.load() == 0, "Timer pending");
  if (old == State_Stopped)
    FAbort.store(false);
  return S_OK;
}

HRESULT TDSBaseRenderer::Run(REFERENCE_TIME StartTime) {
  // Under the filter lock, as Pause and Stop: otherwise a Stop from another
  // thread could end before this commits the allocator and starts streaming.
  TDSLock guard(*FLock);
  const FILTER_STATE old = FState.load();
  if (old == State_Running)
    return S_OK;
  if (!FInputPin || !FInputPin->IsConnected()) {
    // Without a connection no sample or end of stream will arrive, so completion is reported at
    // once and the graph need not wait for this renderer.
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    FState.store(State_Running);
    return S_OK;
  }
  Ready();
  HRESULT hr = TDSBaseFilter::Run(StartTime);
  if (Failed(hr))
    return hr;
  SourceThreadCanWait(true);
  SetRepaintStatus(false);
  if (FInputPin->Allocator())
    FInputPin->Allocator()->Commit();
  if (old == State_Stopped)
    FAbort.store(false);
  return StartStreaming();
}

// A timeout of 0 only polls. The state is filled in even when the result is
// VFW_S_STATE_INTERMEDIATE.
HRESULT TDSBaseRenderer::GetState(DWORD MSecs, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  const DWORD r = WaitDispatchingMessages(FCompleteEvent->Handle(), MSecs);
  *State = FState.load();
  return r == WAIT_TIMEOUT ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

HRESULT TDSBaseRenderer::StartStreaming() {
  if (FIsStreaming.load())
    return S_OK;
  FIsStreaming.store(true);
  // The 1 ms timer resolution must be given back once per request; the FIsStreaming tests here and
  // in StopStreaming keep the two calls paired.
  timeBeginPeriod(1);
  OnStartStreaming();
  // A sample that waits since the pause is rendered at once.
  FRenderEvent->SetEv();
  // An end of stream that came while paused (no sample waits then: it came
  // after the last one) is signalled now; otherwise nothing would signal it.
  SendEndOfStream();
  return S_OK;
}

HRESULT TDSBaseRenderer::StopStreaming() {
  TDSLock renderer(*FRendererLock);
  // FIsEOS is kept, so after a pause at the end of the stream the next StartStreaming signals the
  // end again.
  FIsEOSDelivered = false;
  if (FIsStreaming.exchange(false)) {
    OnStopStreaming();
    timeEndPeriod(1);
  }
  return S_OK;
}

HRESULT TDSBaseRenderer::Inactive() {
  if (auto* pos = FPosition.load(std::memory_order_acquire))
    pos->ResetMediaTime();
  return S_OK;
}

HRESULT TDSBaseRenderer::CompleteConnect(IPin*) {
  FAbort.store(false);
  // A pin connected while the filter runs gets no Run call of its own, so streaming starts here.
  if (FState.load() == State_Running) {
    const HRESULT hr = StartStreaming();
    if (Failed(hr))
      return hr;
    SetRepaintStatus(false);
  } else {
    SetRepaintStatus(true);
  }
  return S_OK;
}

HRESULT TDSBaseRenderer::BreakConnect() {
  FQSink.reset();
  if (!FInputPin->IsConnected())
    return S_FALSE;
  if (FState.load() != State_Stopped && !FInputPin->CanReconnectWhenActive())
    return VFW_E_NOT_STOPPED;
  SetRepaintStatus(false);
  ResetEndOfStream();
  FAbort.store(false);
  if (FState.load() == State_Running)
    StopStreaming();
  return S_OK;
}

// Sends at most one EC_REPAINT each time the repaint status is set, because sending clears it.
// After the end of the stream none is sent.
void TDSBaseRenderer::SendRepaint() {
  TDSLock renderer(*FRendererLock);
  DSAssert(FInputPin != nullptr, "Input pin = nil !");
  if (!FAbort.load() && FInputPin->IsConnected() && !FInputPin->IsFlushing() && !FIsEOS &&
      FRepaintStatus.load()) {
    NotifyEvent(EC_REPAINT, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(FInputPin.get())), 0);
    SetRepaintStatus(false);
  }
}

bool TDSBaseRenderer::OnDisplayChange() {
  TDSLock renderer(*FRendererLock);
  if (!FInputPin || !FInputPin->IsConnected())
    return false;
  NotifyEvent(EC_DISPLAY_CHANGED, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(FInputPin.get())), 0);
  // With the abort flag set, the pin's Receive does not report failures as errors while the graph
  // handles the display change.
  SetAbortSignal(true);
  return true;
}

// Tells the upstream pin directly when it offers IMediaEventSink, and the graph in either case; a
// null pin is skipped.
void TDSBaseRenderer::SendNotifyWindow(IPin* Pin, HWND Handle) {
  Ref<IMediaEventSink> sink;
  if (Pin && Succeeded(Pin->QueryInterface(IID_IMediaEventSink, sink.out())) && sink)
    sink->Notify(EC_NOTIFY_WINDOW, static_cast<LONG_PTR>(Handle), 0);
  NotifyEvent(EC_NOTIFY_WINDOW, static_cast<LONG_PTR>(Handle), 0);
}
