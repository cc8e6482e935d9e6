// The time base of the signal line and the bridge to the main thread.
//
//  - TQBThread: base of the worker threads; a name made of the owner and the
//    thread class, shown by debuggers and system tools (cut to 15 bytes there).
//  - TTRClockGen: a thread that calls its event once per interval. One shared
//    master clock (a multimedia timer) keeps time for every clock thread and
//    releases each clock's semaphore once per elapsed interval: release n of
//    a clock is due n intervals after the clock was made, on the monotonic
//    clock, and the timer wakes at the next due time of any clock. The timer
//    exists only while at least one clock exists.
//  - TTRMainThreadNotify: runs a handler on the main thread on behalf of any
//    thread. Notifications coalesce: many calls before the main loop gets to
//    them give one handler call.
//
// Ownership of threads: make them with New, which returns a shared pointer.
// Dropping the last reference on another thread terminates the thread and
// waits for it; dropping it on the thread itself (from inside its event)
// ends the thread after the event returns and frees it then. So an owner can
// never free a thread that already freed itself, and a thread never waits for
// itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/win/WinApi.h"
#include "rtl/Classes.h"
#include "rtl/Messages.h"
#include "rtl/SyncObjs.h"
#include "rtl/Threads.h"
#include "rtl/TypInfo.h"
#include "rtl/UnitInit.h"

extern const rtl::Unit TRClockGenUnit;

// ------------------------------------------------------------------ TQBThread
class TQBThread : public TThread {
public:
  explicit TQBThread(const String& AName);

  // AComponent's Name, or its class name when the name is empty. Raises
  // EArgumentException for a null component.
  static String GetComponentName(TComponent* AComponent);
  const String& Name() const { return FName; }

  // Releases a thread held by a shared pointer (see the header comment).
  struct Release {
    void operator()(TQBThread* thread) const noexcept;
  };

protected:
  // Announces the name for the calling thread; the first step of Execute.
  void SetName() const;

  template <class T, class... Args>
  static std::shared_ptr<T> MakeShared(Args&&... args) {
    return std::shared_ptr<T>(Create<T>(std::forward<Args>(args)...), Release{});
  }

private:
  String FName;
};

// ---------------------------------------------------------------- TTRClockGen
using TTRClockGenEvent = std::function<void()>;

class TTRClockGen : public TQBThread {
public:
  // The number of pending wake-ups a clock keeps at most.
  static constexpr std::int32_t MaxPending = 10000;

  // AInterval in 100-nanosecond units; raises ERangeError unless positive,
  // and EOutOfResources when the master clock cannot start.
  TTRClockGen(TComponent* AOwner, Int64 AInterval, TTRClockGenEvent AEvent);
  ~TTRClockGen() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  static std::shared_ptr<TTRClockGen> New(TComponent* AOwner, Int64 AInterval, TTRClockGenEvent AEvent) {
    return MakeShared<TTRClockGen>(AOwner, AInterval, std::move(AEvent));
  }

  // From the clock's own thread (inside the event): returns at once, the
  // event is not called again and the thread ends after it returns. From any
  // other thread: returns once the event has returned and the thread ended.
  // Idempotent.
  void Terminate();

  Int64 Interval() const { return FInterval; }
  // Releases given by the master clock so far (wake-ups dropped at the
  // maximum included).
  Int64 ReleaseCount() const { return FReleases.load(std::memory_order_relaxed); }
  // Wake-ups not yet consumed.
  std::int32_t Pending() const { return FSemaphore.Count(); }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  friend struct TRMasterClockAccess;
  // Under the clock lock: gives the releases due by now (monotonic ns).
  void Tick(Int64 now);
  // Under the clock lock: when the next release falls due (monotonic ns).
  Int64 NextDueTime() const;

  TTRClockGenEvent FEvent;
  mutable TSemaphore FSemaphore{0, MaxPending};
  const Int64 FInterval;
  Int64 FOrigin = 0;                // when the clock was made, ns (see Attach)
  std::atomic<Int64> FReleases{0};  // written under the clock lock
  bool FRegistered = false;  // under the clock lock
};

// Clocks constructed and not yet destroyed, process-wide.
std::int32_t TRLiveClockCount();
// Whether the master clock (and so its timer) exists now.
bool TRMasterClockExists();
// The running timer's id, 0 when none.
UINT TRMasterClockTimerID();
// Test support: with manual on, master clocks made from now on start no
// timer and keep a time of their own, which TRMasterClockTick moves on by
// 1 ms before it gives the releases due.
void TRSetManualMasterClock(bool manual);
void TRMasterClockTick();
// Test support: the function that starts the master clock's timer (null:
// timeSetEvent), to see how a failing start is reported.
using TRTimerStartFn = MMRESULT (*)(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags);
void TRSetTimerStartForTest(TRTimerStartFn fn);
// How long the unit's end waits for clocks still alive, in ms (default
// 5000). After that it reports the leak on stderr and goes on.
void TRSetClockFinalizeTimeout(Cardinal ms);

// ------------------------------------------------------------- TTRClockThread
// A thread that calls its event once for every release of its semaphore.
// The semaphore's handle goes to whoever keeps the time (a reference clock's
// periodic advise releases it once per period). The event runs on the
// thread; nothing it raises leaves the thread. Made with New and freed by
// its owner as TTRClockGen is (see the header comment).
//
// A keeper that gives what is due whenever its time is read can be looked at
// instead of waking a thread of its own for each release: with a lookout, the
// thread calls it before each wait and waits at most the milliseconds it
// returns (INFINITE: until released). The lookout reads the keeper's time,
// which may release the semaphore, and returns the time until the next
// release is expected. A lookout that fails counts as INFINITE.
using TTRClockLookout = std::function<Cardinal()>;

class TTRClockThread : public TQBThread {
public:
  // The number of pending releases the semaphore keeps at most.
  static constexpr std::int32_t MaxPending = 10000;

  // Raises EOutOfResources when the semaphore cannot be made.
  TTRClockThread(TComponent* AOwner, TTRClockGenEvent AEvent, TTRClockLookout ALookout = nullptr);
  ~TTRClockThread() override;

  static std::shared_ptr<TTRClockThread> New(TComponent* AOwner, TTRClockGenEvent AEvent,
                                             TTRClockLookout ALookout = nullptr) {
    return MakeShared<TTRClockThread>(AOwner, std::move(AEvent), std::move(ALookout));
  }

  // The semaphore (a handle of platform/win), valid for the thread's life.
  HANDLE GetHandle() const { return FSemaphore; }
  // From the thread itself: returns at once and the thread ends after the
  // event. From any other thread: returns once the thread ended. Idempotent.
  void Terminate();
  // Events called so far.
  Int64 EventCount() const { return FEvents.load(std::memory_order_relaxed); }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  TTRClockGenEvent FEvent;
  const TTRClockLookout FLookout;
  HANDLE FSemaphore = 0;
  std::atomic<Int64> FEvents{0};
};

// -------------------------------------------------------- TTRMainThreadNotify
// The message the notifiers post to their shared hidden window.
constexpr UINT TRMainThreadNotifyMessage = WM_APP + 0x600;  // 0x8600

class TTRMainThreadNotify : public TObject {
public:
  // Create and free notifiers on the main thread.
  explicit TTRMainThreadNotify(TNotifyEvent AOnNotify);
  ~TTRMainThreadNotify() override;
  void BeforeDestruction() override;

  // On the main thread without ForcePost: runs the handler at once. Else
  // posts one message unless one is already on its way; the handler then
  // runs from the main thread's message loop. Any thread.
  void Notify(bool ForcePost = false);
  // Clears the pending mark, then runs the handler.
  void DoNotify();

  // The id the posted message carries; never reused in the process.
  UInt64 Id() const { return FId; }
  bool Signaled() const { return FSignaled.load(std::memory_order_acquire); }

private:
  TNotifyEvent FOnNotify;
  std::atomic<bool> FSignaled{false};
  const UInt64 FId;
  bool FRegistered = false;
};

// The shared hidden window, 0 while no notifier exists.
HWND TRMainWindowHandle();
