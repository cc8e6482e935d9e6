// Multimedia timers: one thread per timer, sleeping to absolute deadlines on
// the monotonic clock, so a periodic timer keeps its long-run rate. The next
// deadline of a running timer can be moved (timeSetNextDue), so one timer
// can wake exactly when its user next needs it instead of on a fixed grid.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/win/WinApi.h"

namespace {

using Clock = std::chrono::steady_clock;

// The last part of a wait that is slept separately (see Loop).
constexpr auto kFinalStretch = std::chrono::milliseconds(2);

struct MMTimer {
  UINT id = 0;
  UINT delay = 1;
  LPTIMECALLBACK proc = nullptr;
  DWORD_PTR user = 0;
  UINT flags = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool killed = false;            // under mu
  bool hasDue = false;            // under mu: due replaces the next deadline
  Clock::time_point due{};        // under mu
  Clock::time_point created{};
  std::thread thread;
  std::atomic<Cardinal> threadId{0};
};

struct TimerTable {
  std::mutex mu;
  std::unordered_map<UINT, std::shared_ptr<MMTimer>> timers;
  UINT next = 1;
};

// Never destroyed: timer threads may still run while the process ends.
TimerTable& T() {
  static TimerTable* t = new TimerTable;
  return *t;
}

void Fire(const MMTimer& t) {
  const auto event = static_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(t.proc));
  if (t.flags & TIME_CALLBACK_EVENT_PULSE) {
    PulseEvent(event);
    return;
  }
  if (t.flags & TIME_CALLBACK_EVENT_SET) {
    SetEvent(event);
    return;
  }
  CatchAll([&] { t.proc(t.id, 0, t.user, 0, 0); });
}

// Timer callbacks pace audio: the thread asks for a real-time policy (the
// lowest real-time priority, enough to run before every ordinary thread),
// and failing that (it needs privileges) for a higher priority; without
// either nothing changes. Threads a callback starts do not inherit the
// real-time policy. A timer slack of 1 ns keeps the kernel from deferring
// the wake-ups (the default lets it move them by 50 us).
void RaisePriority() {
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
    return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10);
}

void Loop(std::shared_ptr<MMTimer> t) {
  t->threadId.store(rtl::CurrentThreadId());
  (void)pthread_setname_np(pthread_self(), "mmtimer");
  RaisePriority();
  const auto period = std::chrono::milliseconds(t->delay);
  // Counted from the call that made the timer, not from the thread's start.
  auto deadline = t->created + period;
  const bool periodic = (t->flags & TIME_PERIODIC) != 0;
  for (;;) {
    {
      std::unique_lock lk(t->mu);
      for (;;) {
        if (t->killed)
          return;
        if (t->hasDue) {
          deadline = t->due;
          t->hasDue = false;
        }
        const auto now = Clock::now();
        if (now >= deadline)
          break;
        // A long sleep ends a little early and the rest is slept again: a
        // processor left idle for long can take a good part of a
        // millisecond to wake, one that has just run wakes at once. Woken
        // early by a kill or a new due time, both seen above.
        t->cv.wait_until(lk, deadline - now > kFinalStretch ? deadline - kFinalStretch : deadline);
      }
    }
    Fire(*t);
    if (!periodic)
      break;
    deadline += period;
    // After a long stall (a suspended machine), start afresh instead of
    // firing a burst to catch up.
    const auto now = Clock::now();
    if (now - deadline > std::chrono::seconds(1))
      deadline = now + period;
  }
  // A one-shot timer ends itself, unless timeKillEvent has taken it already
  // (it then joins this thread).
  std::lock_guard lk(T().mu);
  auto it = T().timers.find(t->id);
  if (it != T().timers.end() && it->second == t) {
    T().timers.erase(it);
    t->thread.detach();
  }
}

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
  if (delay < 1 || delay > 1000000 || !proc)
    return 0;
  auto t = std::make_shared<MMTimer>();
  t->delay = delay;
  t->proc = proc;
  t->user = user;
  t->flags = flags;
  t->created = Clock::now();
  // The table lock is held until the thread is stored, so that a one-shot
  // timer ending at once finds it.
  std::lock_guard lk(T().mu);
  do {
    t->id = T().next++;
  } while (t->id == 0 || T().timers.count(t->id));
  try {
    t->thread = std::thread(Loop, t);
  } catch (...) {
    return 0;
  }
  T().timers.emplace(t->id, t);
  return t->id;
}

MMRESULT timeKillEvent(UINT timerId) {
  std::shared_ptr<MMTimer> t;
  {
    std::lock_guard lk(T().mu);
    auto it = T().timers.find(timerId);
    if (it == T().timers.end())
      return TIMERR_INVALPARAM;
    t = std::move(it->second);
    T().timers.erase(it);
  }
  {
    std::lock_guard lk(t->mu);
    t->killed = true;
    t->cv.notify_all();
  }
  if (t->threadId.load() == rtl::CurrentThreadId())
    t->thread.detach();  // from inside the callback: the loop ends after it
  else if (t->thread.joinable())
    t->thread.join();
  return TIMERR_NOERROR;
}

MMRESULT timeSetNextDue(UINT timerId, LONGLONG due) {
  std::shared_ptr<MMTimer> t;
  {
    std::lock_guard lk(T().mu);
    auto it = T().timers.find(timerId);
    if (it == T().timers.end())
      return TIMERR_INVALPARAM;
    t = it->second;
  }
  std::lock_guard lk(t->mu);
  t->due = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(due)));
  t->hasDue = true;
  t->cv.notify_all();
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

DWORD timeGetTime() { return GetTickCount(); }
