// Multimedia timers: one thread per timer, sleeping to absolute deadlines on
// the monotonic clock, so a periodic timer keeps its long-run rate.
#include <pthread.h>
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

struct MMTimer {
  UINT id = 0;
  UINT delay = 1;
  LPTIMECALLBACK proc = nullptr;
  DWORD_PTR user = 0;
  UINT flags = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool killed = false;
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
  if (t.flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) {
    SetEvent(static_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(t.proc)));
    return;
  }
  CatchAll([&] { t.proc(t.id, 0, t.user, 0, 0); });
}

void Loop(std::shared_ptr<MMTimer> t) {
  t->threadId.store(rtl::CurrentThreadId());
  (void)pthread_setname_np(pthread_self(), "mmtimer");
  // Timer callbacks pace audio: ask for a higher priority, best effort
  // (it needs privileges; without them nothing changes).
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
  const auto period = std::chrono::milliseconds(t->delay);
  auto deadline = Clock::now() + period;
  const bool periodic = (t->flags & TIME_PERIODIC) != 0;
  for (;;) {
    {
      std::unique_lock lk(t->mu);
      if (t->cv.wait_until(lk, deadline, [&] { return t->killed; }))
        return;
    }
    Fire(*t);
    if (!periodic)
      break;
    {
      std::lock_guard lk(t->mu);
      if (t->killed)
        return;
    }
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

MMRESULT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

DWORD timeGetTime() { return GetTickCount(); }
