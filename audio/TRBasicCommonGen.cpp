#include "audio/TRBasicCommonGen.h"

#include "rtl/SyncObjs.h"

TTRBasicCommonGen::TTRBasicCommonGen(TComponent* AOwner) : TQBComponent(AOwner) {}

void TTRBasicCommonGen::AfterConstruction() {
  // A generator made before its output is linked starts at the first link.
  if (TTRCVSourcePin* out = GetOutputPin())
    out->OnConnect = [this](TCVBasicPin*) {
      if (FStartOnLink.exchange(false))
        TryStart();
    };
  TQBComponent::AfterConstruction();
}

void TTRBasicCommonGen::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FStartOnLink.store(false);
    FRunning.store(false);
    EndClock();
  }
  TQBComponent::BeforeDestruction();
}

void TTRBasicCommonGen::CreateStart(bool) { TryStart(); }

bool TTRBasicCommonGen::GetCanStart() {
  TTRCVSourcePin* out = GetOutputPin();
  return FEnabled.load() && out && out->IsConnected();
}

void TTRBasicCommonGen::TryStart() {
  if (FRunning.load())
    return;
  if (!GetCanStart()) {
    FStartOnLink.store(true);
    return;
  }
  IntStart();
}

void TTRBasicCommonGen::RequestPump() {
  TTRCVSourcePin* out = GetOutputPin();
  TObject* pump = this;
  if (out) {
    OpRef request = MakeOp<TCVPumpRequestOperation>(this, ptMaster, 0, static_cast<Single>(GetSampleRate()));
    GQBPinQueryPumpOperation(out, nullptr, request, pump);
  }
  if (!pump || pump == this) {
    FPump.store(nullptr);
    FSelfPump.store(true);
  } else {
    EndClock();
    FPump.store(pump);
    FSelfPump.store(false);
  }
}

void TTRBasicCommonGen::IntStart() {
  FStopPosted.store(false);
  FLastPumpID.store(0);
  FHold.store(false);
  FRunning.store(true);
  FInStartPump.store(true);
  RequestPump();
  IntStartStream();
  FInStartPump.store(false);
  if (TObject* master = FPump.load()) {
    if (TTRCVSourcePin* out = GetOutputPin())
      out->Notify(MakeOp<TCVStartPumpOperation>(master));
  } else {
    StartPump();
  }
}

void TTRBasicCommonGen::IntStop() {
  const bool wasRunning = FRunning.exchange(false);
  // From another thread the clock ends first, so no buffer follows the stop.
  // On the clock's own thread everything is done while the clock is still
  // registered, and ending it comes last: a destroyer's EndClock waits for a
  // registered clock's tick, so nothing of this object is touched after it
  // may go on.
  const bool onClock = OnClockThread();
  if (!onClock)
    EndClock();
  FSelfPump.store(false);
  FPump.store(nullptr);
  if (wasRunning)
    if (TTRCVSourcePin* out = GetOutputPin())
      out->Stop();
  if (onClock)
    EndClock();
}

bool TTRBasicCommonGen::OnClockThread() {
  std::lock_guard lk(FClockMu);
  return FClockThread && FClockThread->ThreadID() == rtl::CurrentThreadId();
}

TCVNotifyResult TTRBasicCommonGen::DispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef&, TCVNotifyState) {
  return 0;
}

void TTRBasicCommonGen::MasterPump(TObject* Sender, Cardinal AOperationID) {
  if (!FRunning.load() || FSelfPump.load())
    return;
  TObject* master = FPump.load();
  if (master && Sender != master)
    return;
  // One buffer per pull, however many paths the pull took to get here.
  if (FLastPumpID.exchange(AOperationID) == AOperationID)
    return;
  PumpOnce();
}

void TTRBasicCommonGen::PumpOnce() {
  IntPump();
  if (FStopPosted.exchange(false))
    IntStop();
}

void TTRBasicCommonGen::ClockTick() {
  // The clock thread has no one to report to: a failing pump drops its
  // buffer and the next tick tries again.
  CatchAll([this] { PumpOnce(); });
}

bool TTRBasicCommonGen::HasClock() {
  std::lock_guard lk(FClockMu);
  return FClockThread != nullptr;
}

void TTRBasicCommonGen::MakeClock(Int64 AInterval) {
  std::lock_guard lk(FClockMu);
  if (FClockThread)
    return;
  FClockThread = TTRClockGen::New(this, AInterval, [this] { ClockTick(); });
}

void TTRBasicCommonGen::EndClock() {
  std::shared_ptr<TTRClockGen> clock;
  bool own = false;
  {
    std::lock_guard lk(FClockMu);
    own = FClockThread && FClockThread->ThreadID() == rtl::CurrentThreadId();
    clock.swap(FClockThread);
  }
  if (!clock)
    return;
  if (own) {
    // On the clock's own thread: nothing waits, and nothing of this object is
    // touched once the clock is unregistered.
    clock->Terminate();
    return;
  }
  // From another thread this waits for a tick in progress, which may wait
  // for the component's lock: the lock is given away meanwhile. From the
  // clock's own thread the clock ends after the tick.
  auto unlock = FLock->UnlockAll();
  clock->Terminate();
  clock.reset();
}

FV_PUBLISHED(TTRBasicCommonGen, .Prop("Enabled", &TTRBasicCommonGen::Enabled, &TTRBasicCommonGen::SetEnabled)
                                    .Default(true))
