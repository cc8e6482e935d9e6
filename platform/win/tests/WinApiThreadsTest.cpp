#include "platform/win/WinApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/Messages.h"

namespace {

using namespace std::chrono_literals;

TEST(Waits, AnyOverAnEventASemaphoreAndAMutex) {
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE sem = CreateSemaphore(nullptr, 0, 1, nullptr);
  HANDLE mtx = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE all[] = {ev, sem, mtx};

  std::atomic<bool> owned{false}, release{false};
  std::thread owner([&] {
    EXPECT_EQ(WaitForSingleObject(mtx, INFINITE), WAIT_OBJECT_0);
    owned = true;
    while (!release)
      Sleep(1);
    EXPECT_TRUE(ReleaseMutex(mtx));
  });
  while (!owned)
    Sleep(1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 20), WAIT_TIMEOUT);

  std::thread setter([&] {
    Sleep(10);
    SetEvent(ev);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0 + 0);
  setter.join();

  std::thread releaser([&] {
    Sleep(10);
    ReleaseSemaphore(sem, 1, nullptr);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0 + 1);
  releaser.join();

  release = true;
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0 + 2);
  owner.join();
  EXPECT_TRUE(ReleaseMutex(mtx));

  // Wait-all: only when every object is ready.
  SetEvent(ev);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // the timed-out wait took nothing
  SetEvent(ev);
  ReleaseSemaphore(sem, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 100), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mtx));
  for (HANDLE h : all)
    CloseHandle(h);
}

TEST(Waits, AnAbandonedMutexIsReportedAsSuch) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE mtx = CreateMutex(nullptr, FALSE, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mtx, 0), WAIT_OBJECT_0); }).join();
  HANDLE both[] = {ev, mtx};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mtx));  // the waiter owns it now
  EXPECT_EQ(WaitForSingleObject(mtx, 0), WAIT_OBJECT_0);  // no longer abandoned
  EXPECT_TRUE(ReleaseMutex(mtx));
  CloseHandle(ev);
  CloseHandle(mtx);
}

TEST(Waits, ClosingAHandleWhileAnotherThreadWaitsIsHarmless) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    // A wait that began before the close times out; one that the scheduler
    // started only after it finds the handle closed. Neither hangs or crashes.
    DWORD r = WaitForSingleObject(ev, 50);
    EXPECT_TRUE(r == WAIT_TIMEOUT || r == WAIT_FAILED) << r;
  });
  while (!started)
    std::this_thread::yield();
  Sleep(10);
  EXPECT_TRUE(CloseHandle(ev));
  waiter.join();
}

// A name lasts while a handle is open on its object: a wait that still holds
// the object after the last close does not keep it, and the name then makes a
// new object.
TEST(Waits, ANameEndsWithItsLastHandleWhileAWaitHoldsTheObject) {
  HANDLE named = CreateEvent(nullptr, TRUE, FALSE, "fv-test-waited-name");
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    HANDLE both[] = {named, stop};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, 5000);
    EXPECT_TRUE(r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED) << r;
  });
  while (!started)
    std::this_thread::yield();
  Sleep(20);  // the wait holds the object
  EXPECT_TRUE(CloseHandle(named));
  HANDLE again = CreateEvent(nullptr, TRUE, FALSE, "fv-test-waited-name");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(SetEvent(again));  // a new object: the waiter does not see it
  SetEvent(stop);
  waiter.join();
  CloseHandle(again);
  CloseHandle(stop);
}

TEST(Waits, MessageWaitEndsOnQueueInputOnTheMainThread) {
  rtl::SetMainThread();
  ProcessMessages();
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = 5; });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);

  std::atomic<LRESULT> result{0};
  std::thread sender([&] { result = SendMessage(wnd, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(rtl::CheckSynchronize());  // delivers the sent message
  sender.join();
  EXPECT_EQ(result.load(), 5);

  // Posted messages wake only when asked for, and stay queued.
  PostMessage(wnd, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 10, QS_SENDMESSAGE), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE), WAIT_OBJECT_0);
  EXPECT_TRUE(rtl::DispatchPending());
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE), WAIT_TIMEOUT);
  SetEvent(ev);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 10, QS_ALLINPUT), WAIT_OBJECT_0);

  // Another thread has no queue: a plain wait.
  std::thread other([&] {
    PostMessage(wnd, WM_USER, 0, 0);
    ResetEvent(ev);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
  });
  other.join();
  DeallocateHWnd(wnd);
  CloseHandle(ev);
}

// A wait-all ends once every object is signalled and queue input has come;
// with no objects, on the input alone.
TEST(Waits, MessageWaitAllNeedsTheObjectsAndQueueInput) {
  rtl::SetMainThread();
  ProcessMessages();
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, TRUE, 10, QS_POSTMESSAGE), WAIT_TIMEOUT);
  SetEvent(ev);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, TRUE, 10, QS_POSTMESSAGE), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // the timed-out wait took nothing

  PostMessage(wnd, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, TRUE, 500, QS_POSTMESSAGE), WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, TRUE, 10, QS_POSTMESSAGE), WAIT_TIMEOUT);
  SetEvent(ev);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, TRUE, 10, QS_POSTMESSAGE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // the auto-reset event was taken
  EXPECT_TRUE(rtl::DispatchPending());
  DeallocateHWnd(wnd);
  CloseHandle(ev);
}

std::atomic<int> g_ticks{0};
void CountTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  ++g_ticks;
  ++*reinterpret_cast<std::atomic<int>*>(user);
}

TEST(MultimediaTimer, PeriodicOneMillisecondOverTwoSeconds) {
  std::atomic<int> count{0};
  const auto t0 = std::chrono::steady_clock::now();
  MMRESULT id = timeSetEvent(1, 0, CountTick, reinterpret_cast<DWORD_PTR>(&count), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const int n = count.load();
  // Absolute deadlines: never more ticks than milliseconds passed, and late
  // ticks are made up, so the count stays near the elapsed time.
  EXPECT_LE(n, elapsedMs + 1);
  EXPECT_GE(n, 0.75 * elapsedMs) << "elapsed " << elapsedMs << " ms";
  EXPECT_EQ(timeKillEvent(id), TIMERR_INVALPARAM);
}

TEST(MultimediaTimer, OneShotFiresOnceAndEndsItself) {
  std::atomic<int> count{0};
  MMRESULT id = timeSetEvent(5, 0, CountTick, reinterpret_cast<DWORD_PTR>(&count), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  for (int i = 0; i < 2000 && count.load() == 0; ++i)
    Sleep(1);
  // The timer leaves the table once its callback returned (a new due time
  // for it is refused then); its thread has stopped counting by then.
  const LONGLONG never = std::numeric_limits<LONGLONG>::max();
  for (int i = 0; i < 2000 && timeSetNextDue(id, never) == TIMERR_NOERROR; ++i)
    Sleep(1);
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(timeKillEvent(id), TIMERR_INVALPARAM);
  EXPECT_EQ(timeSetEvent(0, 0, CountTick, 0, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_PERIODIC), 0u);

  // Setting an event instead of calling back.
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  id = timeSetEvent(5, 0, reinterpret_cast<LPTIMECALLBACK>(ev), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  CloseHandle(ev);
}

struct SlowState {
  std::atomic<bool> inCallback{false};
  std::atomic<int> calls{0};
};
void SlowTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* s = reinterpret_cast<SlowState*>(user);
  s->inCallback = true;
  ++s->calls;
  std::this_thread::sleep_for(5ms);
  s->inCallback = false;
}

TEST(MultimediaTimer, KillNeverCallsBackAfterItReturns) {
  for (int round = 0; round < 5; ++round) {
    SlowState s;
    MMRESULT id = timeSetEvent(1, 0, SlowTick, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (!s.inCallback.load())
      std::this_thread::yield();
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);  // waits for the running callback
    EXPECT_FALSE(s.inCallback.load());
    const int calls = s.calls.load();
    Sleep(20);
    EXPECT_EQ(s.calls.load(), calls);
  }
}

struct SelfKill {
  std::atomic<UINT> id{0};
  std::atomic<int> calls{0};
  std::atomic<MMRESULT> result{999};
};
void KillFromInside(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* s = reinterpret_cast<SelfKill*>(user);
  if (++s->calls == 3)
    s->result = timeKillEvent(timerId);
}

TEST(MultimediaTimer, KillFromInsideTheCallbackDoesNotWaitForItself) {
  SelfKill s;
  s.id = timeSetEvent(1, 0, KillFromInside, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
  ASSERT_NE(s.id.load(), 0u);
  for (int i = 0; i < 5000 && s.result.load() == 999; ++i)
    Sleep(1);
  EXPECT_EQ(s.result.load(), TIMERR_NOERROR);
  Sleep(20);
  EXPECT_EQ(s.calls.load(), 3);
}

LONGLONG Now() {
  LONGLONG t = 0;
  QueryPerformanceCounter(&t);
  return t;
}

// A timer whose callback moves its own next expiry; records how early or
// late each expiry came.
struct Rescheduler {
  LONGLONG stepNs = 0;
  std::atomic<LONGLONG> due{0};
  std::atomic<int> calls{0};
  std::atomic<LONGLONG> earliest{INT64_MAX};  // smallest (fire time - due) seen
  std::atomic<LONGLONG> latest{INT64_MIN};
};
void Reschedule(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* r = reinterpret_cast<Rescheduler*>(user);
  const LONGLONG now = Now();
  if (const LONGLONG due = r->due.load(); due != 0) {
    const LONGLONG off = now - due;
    if (off < r->earliest.load())
      r->earliest = off;
    if (off > r->latest.load())
      r->latest = off;
  }
  ++r->calls;
  const LONGLONG next = now + r->stepNs;
  r->due = next;
  timeSetNextDue(timerId, next);
}

TEST(MultimediaTimer, CallbackMovesItsOwnNextExpiry) {
  // A 1 ms timer that asks to be woken 20 ms later each time: about 15
  // calls in 300 ms instead of 300, none before its due time.
  Rescheduler r;
  r.stepNs = 20'000'000;
  const auto started = std::chrono::steady_clock::now();
  MMRESULT id = timeSetEvent(1, 0, Reschedule, reinterpret_cast<DWORD_PTR>(&r), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  // A loaded machine may sleep longer than asked: bound the count by the time
  // that really passed, one call per 20 ms step plus the first.
  const auto passed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_GE(r.calls.load(), 3);
  EXPECT_LE(r.calls.load(), passed.count() / r.stepNs + 1);
  EXPECT_GE(r.earliest.load(), 0) << "an expiry came before its due time";
  EXPECT_LT(r.latest.load(), 200'000'000);  // generous: this only checks it fires
}

TEST(MultimediaTimer, NextExpiryMovedFromAnotherThread) {
  std::atomic<int> count{0};
  // Due in 100 s: it would not fire within the test unless moved.
  MMRESULT id = timeSetEvent(100000, 0, CountTick, reinterpret_cast<DWORD_PTR>(&count), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  Sleep(5);
  EXPECT_EQ(count.load(), 0);
  const LONGLONG due = Now() + 10'000'000;
  EXPECT_EQ(timeSetNextDue(id, due), TIMERR_NOERROR);
  for (int i = 0; i < 5000 && count.load() == 0; ++i)
    Sleep(1);
  EXPECT_GE(Now(), due);
  EXPECT_EQ(count.load(), 1);
  // The one-shot timer is gone after it fired; a time in the past fires a
  // periodic one at once.
  EXPECT_EQ(timeSetNextDue(id, due), TIMERR_INVALPARAM);
  EXPECT_EQ(timeSetNextDue(0, due), TIMERR_INVALPARAM);
  std::atomic<int> periodic{0};
  id = timeSetEvent(100000, 0, CountTick, reinterpret_cast<DWORD_PTR>(&periodic), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(timeSetNextDue(id, 0), TIMERR_NOERROR);
  for (int i = 0; i < 5000 && periodic.load() == 0; ++i)
    Sleep(1);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_EQ(periodic.load(), 1);  // then one period (100 s) later
}

}  // namespace

namespace {

struct WinEventThreadsLog {
  static std::vector<std::pair<HWINEVENTHOOK, DWORD>>& Calls() {
    static std::vector<std::pair<HWINEVENTHOOK, DWORD>> c;
    return c;
  }
  static void Proc(HWINEVENTHOOK hook, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
    // Only ever on the main thread: no lock needed for the log.
    EXPECT_TRUE(rtl::IsMainThread());
    Calls().push_back({hook, event});
  }
};

TEST(WindowEventThreads, AnEventRaisedElsewhereIsDeliveredOnTheMainThread) {
  ASSERT_TRUE(rtl::IsMainThread());
  WinEventThreadsLog::Calls().clear();
  const HWINEVENTHOOK stays = SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventThreadsLog::Proc, 0, 0, 0);
  const HWINEVENTHOOK leaves = SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventThreadsLog::Proc, 0, 0, 0);
  // Raised on the main thread itself, which hooked with SKIPOWNTHREAD: skipped.
  const HWINEVENTHOOK skips =
      SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventThreadsLog::Proc, 0, 0, WINEVENT_SKIPOWNTHREAD);
  std::thread raiser([] { NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, 0x10, OBJID_WINDOW, CHILDID_SELF); });
  raiser.join();
  EXPECT_TRUE(WinEventThreadsLog::Calls().empty());  // queued, not yet dispatched
  EXPECT_TRUE(UnhookWinEvent(leaves));             // gone before the delivery
  ProcessMessages();
  using Calls = std::vector<std::pair<HWINEVENTHOOK, DWORD>>;
  EXPECT_EQ(WinEventThreadsLog::Calls(),
            (Calls{{stays, EVENT_OBJECT_LOCATIONCHANGE}, {skips, EVENT_OBJECT_LOCATIONCHANGE}}));
  WinEventThreadsLog::Calls().clear();
  NotifyWinEvent(EVENT_OBJECT_SHOW, 0x10, OBJID_WINDOW, CHILDID_SELF);
  EXPECT_EQ(WinEventThreadsLog::Calls(), (Calls{{stays, EVENT_OBJECT_SHOW}}));
  EXPECT_TRUE(UnhookWinEvent(stays));
  EXPECT_TRUE(UnhookWinEvent(skips));
}

// A pulse releases the threads waiting at that moment and leaves the event
// reset; with nobody waiting it changes nothing.
TEST(Waits, APulseReleasesTheWaitersAndLeavesTheEventReset) {
  for (const BOOL manual : {TRUE, FALSE}) {
    SCOPED_TRACE(manual);
    HANDLE ev = CreateEvent(nullptr, manual, FALSE, nullptr);
    EXPECT_TRUE(PulseEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
      EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
      released = true;
    });
    // The waiter may not wait yet when a pulse comes: pulse until it is released.
    for (int i = 0; i < 2000 && !released; ++i) {
      EXPECT_TRUE(PulseEvent(ev));
      Sleep(1);
    }
    waiter.join();
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
  }
  SetLastError(0);
  EXPECT_FALSE(PulseEvent(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A timer that pulses its event leaves it reset between the pulses.
TEST(MultimediaTimer, APulsingTimerLeavesItsEventReset) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const MMRESULT id =
      timeSetEvent(5, 0, reinterpret_cast<LPTIMECALLBACK>(ev), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

}  // namespace
