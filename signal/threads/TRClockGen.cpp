#include "signal/threads/TRClockGen.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/WinApi.h"

// ------------------------------------------------------------------ TQBThread
TQBThread::TQBThread(const String& AName) : TThread(false), FName(AName) {}

String TQBThread::GetComponentName(TComponent* AComponent) {
  if (!AComponent)
    throw EArgumentException("A thread needs its owner component to be named");
  return AComponent->Name().empty() ? AComponent->ClassName() : AComponent->Name();
}

void TQBThread::SetName() const { NameThreadForDebugging(FName); }

void TQBThread::Release::operator()(TQBThread* thread) const noexcept {
  if (!thread)
    return;
  if (thread->Started() && thread->ThreadID() == rtl::CurrentThreadId() && !thread->Finished()) {
    // The last reference went away inside the thread's own body: it cannot
    // wait for itself, so it ends after the body returns and frees itself.
    thread->SetFreeOnTerminate(true);
    thread->TThread::Terminate();
    return;
  }
  CatchAll([thread] { thread->Free(); });
}

// ------------------------------------------------------------- master clock
//
// Time is the monotonic clock in nanoseconds (QueryPerformanceCounter). A
// clock's origin is the time it was made; release n of a clock falls
// due once the time since its origin is past n intervals. Each release is
// counted from the origin, never from the previous release, so lateness does
// not add up. The master clock's one timer is moved, after every round, to
// the earliest time at which any clock has a release due, so it wakes when
// a release is due rather than on a fixed grid.
namespace {

// One tick of a master clock run by hand, in nanoseconds.
constexpr Int64 ManualTickNs = 1000000;

Int64 MonotonicNs() {
  LONGLONG now = 0;
  QueryPerformanceCounter(&now);
  return now;
}

struct TSMediaMasterClock {
  std::vector<TTRClockGen*> FClockList;  // registration order, not owned
  UINT uTimerID = 0;
  UInt64 Generation = 0;  // what the timer passes back, never reused
  bool Manual = false;    // ticked by hand, on a time of its own
  Int64 ManualNow = 0;    // that time, ns
  Int64 NextDue = INT64_MAX;  // where the timer is set, ns

  Int64 Now() const { return Manual ? ManualNow : MonotonicNs(); }
};

struct ClockState {
  std::recursive_mutex Lock;  // the clock lock
  TSMediaMasterClock* Master = nullptr;
  UInt64 NextGeneration = 1;
  bool Manual = false;
  TRTimerStartFn TimerStart = nullptr;
};

// Never destroyed: a timer callback or a leaked clock may still come here
// while the process ends.
ClockState& CS() {
  static ClockState* s = new ClockState;
  return *s;
}

std::atomic<std::int32_t> gLiveClocks{0};
std::atomic<Cardinal> gFinalizeTimeoutMs{5000};

}  // namespace

struct TRMasterClockAccess {
  // Every clock, last to first, gets the releases due by now; then the
  // timer is set to the next time a release falls due.
  static void TickAll(TSMediaMasterClock& m, Int64 now) {
    Int64 next = INT64_MAX;
    for (auto it = m.FClockList.rbegin(); it != m.FClockList.rend(); ++it) {
      (*it)->Tick(now);
      next = std::min(next, (*it)->NextDueTime());
    }
    SetNextDue(m, next, true);
  }
  // Moves the timer to next when forced or when next comes earlier.
  static void SetNextDue(TSMediaMasterClock& m, Int64 next, bool force) {
    if (!force && next >= m.NextDue)
      return;
    m.NextDue = next;
    if (m.uTimerID != 0)
      timeSetNextDue(m.uTimerID, next);
  }
  // A clock counts from the moment it was made (taken in its constructor,
  // before the thread and the timer are started); on a master clock run by
  // hand, from the hand-run time at registration.
  static void Attach(TTRClockGen* c, const TSMediaMasterClock& m) {
    if (m.Manual)
      c->FOrigin = m.ManualNow;
    c->FReleases.store(0, std::memory_order_relaxed);
  }
  static Int64 NextDueTime(const TTRClockGen* c) { return c->NextDueTime(); }
  static bool& Registered(TTRClockGen* c) { return c->FRegistered; }
};

namespace {

void MasterClockTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  std::lock_guard lk(CS().Lock);
  // A timer that is being killed may still tick once; it must not tick the
  // clocks of a newer master clock.
  if (CS().Master && CS().Master->Generation == user)
    TRMasterClockAccess::TickAll(*CS().Master, CS().Master->Now());
}

void RegisterClock(TTRClockGen* clock) {
  std::lock_guard lk(CS().Lock);
  if (!CS().Master) {
    auto* m = new TSMediaMasterClock;
    m->Generation = CS().NextGeneration++;
    m->Manual = CS().Manual;
    if (!m->Manual) {
      TRTimerStartFn start = CS().TimerStart ? CS().TimerStart : &timeSetEvent;
      m->uTimerID = start(1, 0, &MasterClockTimerProc, static_cast<DWORD_PTR>(m->Generation),
                          TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
      if (m->uTimerID == 0) {
        delete m;
        throw EOutOfResources("The master clock's timer could not be started");
      }
    }
    CS().Master = m;
  }
  TSMediaMasterClock& m = *CS().Master;
  TRMasterClockAccess::Attach(clock, m);
  m.FClockList.push_back(clock);
  TRMasterClockAccess::Registered(clock) = true;
  TRMasterClockAccess::SetNextDue(m, TRMasterClockAccess::NextDueTime(clock), false);
}

void UnregisterClock(TTRClockGen* clock) {
  TSMediaMasterClock* dead = nullptr;
  {
    std::lock_guard lk(CS().Lock);
    if (!TRMasterClockAccess::Registered(clock))
      return;
    TRMasterClockAccess::Registered(clock) = false;
    if (TSMediaMasterClock* m = CS().Master) {
      std::erase(m->FClockList, clock);
      if (m->FClockList.empty()) {
        dead = m;
        CS().Master = nullptr;
      }
    }
  }
  // The timer is stopped outside the clock lock: stopping waits for a tick
  // in progress, and a tick takes that lock.
  if (dead) {
    if (dead->uTimerID)
      timeKillEvent(dead->uTimerID);
    delete dead;
  }
}

}  // namespace

std::int32_t TRLiveClockCount() { return gLiveClocks.load(); }

bool TRMasterClockExists() {
  std::lock_guard lk(CS().Lock);
  return CS().Master != nullptr;
}

UINT TRMasterClockTimerID() {
  std::lock_guard lk(CS().Lock);
  return CS().Master ? CS().Master->uTimerID : 0;
}

void TRSetManualMasterClock(bool manual) {
  std::lock_guard lk(CS().Lock);
  CS().Manual = manual;
}

void TRSetTimerStartForTest(TRTimerStartFn fn) {
  std::lock_guard lk(CS().Lock);
  CS().TimerStart = fn;
}

void TRMasterClockTick() {
  std::lock_guard lk(CS().Lock);
  if (TSMediaMasterClock* m = CS().Master) {
    if (m->Manual)
      m->ManualNow += ManualTickNs;
    TRMasterClockAccess::TickAll(*m, m->Now());
  }
}

void TRSetClockFinalizeTimeout(Cardinal ms) { gFinalizeTimeoutMs.store(ms); }

// ---------------------------------------------------------------- TTRClockGen
namespace {
Int64 CheckedInterval(Int64 AInterval) {
  // Releases are counted in whole intervals: one that is not positive would
  // give an endless number of them.
  if (AInterval <= 0)
    throw ERangeError("Clock interval must be greater than zero, got " + std::to_string(AInterval));
  return AInterval;
}

// One interval in nanoseconds; 128 bits, as intervals go up to 2^63 - 1
// units of 100 ns.
__int128 IntervalNs(Int64 interval) { return static_cast<__int128>(interval) * 100; }
}  // namespace

TTRClockGen::TTRClockGen(TComponent* AOwner, Int64 AInterval, TTRClockGenEvent AEvent)
    : TQBThread(GetComponentName(AOwner) + ".TTRClockGen"), FEvent(std::move(AEvent)),
      FInterval(CheckedInterval(AInterval)) {
  FOrigin = MonotonicNs();
  gLiveClocks.fetch_add(1);
}

TTRClockGen::~TTRClockGen() {
  // Also the path of a construction that failed after registering.
  UnregisterClock(this);
  gLiveClocks.fetch_sub(1);
}

void TTRClockGen::AfterConstruction() {
  // Registered before the body starts: it may collect wake-ups already.
  RegisterClock(this);
  TQBThread::AfterConstruction();
}

void TTRClockGen::BeforeDestruction() {
  UnregisterClock(this);
  TQBThread::BeforeDestruction();
}

void TTRClockGen::Terminate() {
  TThread::Terminate();
  if (!Started() || ThreadID() == rtl::CurrentThreadId())
    return;  // on its own thread: the loop ends after the event returns
  WaitFor();
}

void TTRClockGen::TerminatedSet() {
  // Wakes the body so it sees the flag; at the maximum it is awake anyway.
  FSemaphore.Release(1);
}

Int64 TTRClockGen::NextDueTime() const {
  // Strictly past the boundary: the first nanosecond after it.
  const __int128 due =
      static_cast<__int128>(FOrigin) + (static_cast<__int128>(FReleases.load(std::memory_order_relaxed)) + 1) *
                                           IntervalNs(FInterval) + 1;
  return due > INT64_MAX ? INT64_MAX : static_cast<Int64>(due);
}

void TTRClockGen::Tick(Int64 now) {
  // Whole intervals strictly past since the origin: a time exactly on a
  // boundary has not passed it yet.
  const __int128 elapsed = static_cast<__int128>(now) - FOrigin;
  if (elapsed <= 0)
    return;
  const Int64 due = static_cast<Int64>((elapsed - 1) / IntervalNs(FInterval));
  const Int64 released = FReleases.load(std::memory_order_relaxed);
  if (due <= released)
    return;
  // Those past the maximum are dropped, and counted as given.
  const Int64 n = due - released;
  FReleases.store(due, std::memory_order_relaxed);
  const Int64 room = MaxPending - FSemaphore.Count();
  const Int64 give = n < room ? n : room;
  if (give > 0)
    FSemaphore.Release(static_cast<std::int32_t>(give));
}

void TTRClockGen::Execute() {
  SetName();
  while (!Terminated()) {
    if (FSemaphore.WaitFor(INFINITE) != wrSignaled)
      break;
    if (Terminated())
      break;
    if (FEvent)
      CatchAll([this] { FEvent(); });  // a failing event costs one tick, not the clock
  }
  // A clock that ended no longer needs the timer.
  UnregisterClock(this);
}

// ------------------------------------------------------------- TTRClockThread
TTRClockThread::TTRClockThread(TComponent* AOwner, TTRClockGenEvent AEvent, TTRClockLookout ALookout)
    : TQBThread(GetComponentName(AOwner) + ".TTRClockThread"), FEvent(std::move(AEvent)),
      FLookout(std::move(ALookout)) {
  FSemaphore = CreateSemaphore(nullptr, 0, MaxPending, nullptr);
  if (!FSemaphore)
    throw EOutOfResources("The clock thread's semaphore could not be made");
  // As high as the threads it hands its work to: a woken player thread then
  // does not preempt it just before it goes back to wait.
  SetPriority(tpHighest);
}

TTRClockThread::~TTRClockThread() {
  if (FSemaphore)
    CloseHandle(FSemaphore);
}

void TTRClockThread::Terminate() {
  TThread::Terminate();
  if (!Started() || ThreadID() == rtl::CurrentThreadId())
    return;
  WaitFor();
}

void TTRClockThread::TerminatedSet() {
  // Wakes the body so it sees the flag; at the maximum it is awake anyway.
  ReleaseSemaphore(FSemaphore, 1, nullptr);
}

void TTRClockThread::Execute() {
  SetName();
  while (!Terminated()) {
    Cardinal wait = INFINITE;
    if (FLookout)
      CatchAll([&] { wait = FLookout(); });  // on a failure it stays INFINITE
    const DWORD got = WaitForSingleObject(FSemaphore, wait);
    if (got == WAIT_TIMEOUT)
      continue;  // look again
    if (got != WAIT_OBJECT_0)
      break;
    if (Terminated())
      break;
    FEvents.fetch_add(1, std::memory_order_relaxed);
    if (FEvent)
      CatchAll([this] { FEvent(); });
  }
}

// -------------------------------------------------------- TTRMainThreadNotify
namespace {

struct NotifyNode {
  std::mutex Mu;
  std::unordered_map<UInt64, TTRMainThreadNotify*> List;
  HWND Wnd = 0;
  std::int32_t Count = 0;
};

NotifyNode& Node() {
  static NotifyNode* n = new NotifyNode;
  return *n;
}

std::atomic<HWND> gNotifyWnd{0};
std::atomic<UInt64> gNextNotifyId{1};

void NodeWndProc(TMessage& message) {
  if (message.Msg != TRMainThreadNotifyMessage) {
    message.Result = DefWindowProc(gNotifyWnd.load(), message.Msg, message.WParam, message.LParam);
    return;
  }
  TTRMainThreadNotify* target = nullptr;
  {
    std::lock_guard lk(Node().Mu);
    auto it = Node().List.find(static_cast<UInt64>(message.WParam));
    if (it != Node().List.end())
      target = it->second;
  }
  // Notifiers live and die on the main thread, where this runs, so the
  // one found stays alive at least until its handler starts.
  if (target)
    target->DoNotify();
}

void AddReff(TTRMainThreadNotify* item) {
  std::lock_guard lk(Node().Mu);
  if (Node().Count == 0) {
    Node().Wnd = AllocateHWnd(&NodeWndProc);
    gNotifyWnd.store(Node().Wnd);
  }
  Node().List[item->Id()] = item;
  ++Node().Count;
}

void RemoveReff(TTRMainThreadNotify* item) {
  std::lock_guard lk(Node().Mu);
  --Node().Count;
  Node().List.erase(item->Id());
  if (Node().Count == 0) {
    gNotifyWnd.store(0);
    DeallocateHWnd(Node().Wnd);
    Node().Wnd = 0;
  }
}

}  // namespace

HWND TRMainWindowHandle() { return gNotifyWnd.load(); }

TTRMainThreadNotify::TTRMainThreadNotify(TNotifyEvent AOnNotify) : FId(gNextNotifyId.fetch_add(1)) {
  AddReff(this);
  FRegistered = true;
  FOnNotify = std::move(AOnNotify);
}

TTRMainThreadNotify::~TTRMainThreadNotify() {
  if (FRegistered)
    RemoveReff(this);
}

void TTRMainThreadNotify::BeforeDestruction() {
  FOnNotify.Clear();
  if (FRegistered) {
    FRegistered = false;
    RemoveReff(this);
  }
  TObject::BeforeDestruction();
}

void TTRMainThreadNotify::Notify(bool ForcePost) {
  if (!ForcePost && rtl::IsMainThread()) {
    DoNotify();
    return;
  }
  if (FSignaled.exchange(true, std::memory_order_acq_rel))
    return;  // a message is on its way already
  // The message names the notifier by id: a message that outlives its
  // notifier cannot reach another one made at the same address.
  const HWND wnd = gNotifyWnd.load();
  if (!wnd || !PostMessage(wnd, TRMainThreadNotifyMessage, static_cast<WPARAM>(FId), 0))
    FSignaled.store(false, std::memory_order_release);
}

void TTRMainThreadNotify::DoNotify() {
  FSignaled.store(false, std::memory_order_release);
  if (FOnNotify)
    FOnNotify(this);
}

// ------------------------------------------------------------------------ unit
namespace {

void TRClockGenInit() {}

void TRClockGenFini() {
  // Every clock should be gone by now; one that leaked must not hang the
  // end of the process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gFinalizeTimeoutMs.load());
  while (gLiveClocks.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "TRClockGen: %d clock thread(s) still alive at the end; not waiting any longer\n",
                   static_cast<int>(gLiveClocks.load()));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

constinit const rtl::Unit TRClockGenUnit{"TRClockGen", &TRClockGenInit, &TRClockGenFini, {}};
