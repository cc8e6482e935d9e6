// Clock threads and the master clock, notify threads, main-thread
// notification and the operation queue across threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pins/CVStdOperations.h"
#include "rtl/tests/LiveThreads.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRNotifyThread.h"
#include "signal/threads/TRVariantStorages.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class TGeneratorStub : public TComponent {
public:
  using TComponent::TComponent;
};

// Waits (polling) until pred holds or the time is up; returns pred().
template <class P>
bool WaitUntil(P pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = SteadyClock::now() + limit;
  while (!pred()) {
    if (SteadyClock::now() > end)
      return pred();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Threads of this process whose name is the timer's.
int TimerThreads() {
  int n = 0;
  for (const auto& [id, name] : testkit::LiveThreads())
    n += name == "mmtimer";
  return n;
}

class ClockTest : public ::testing::Test {
protected:
  void SetUp() override {
    owner_.reset(Create<TGeneratorStub>(nullptr));
    ASSERT_EQ(TRLiveClockCount(), 0);
  }
  void TearDown() override {
    TRSetManualMasterClock(false);
    TRSetTimerStartForTest(nullptr);
    EXPECT_TRUE(WaitUntil([] { return TRLiveClockCount() == 0; }));
    EXPECT_FALSE(TRMasterClockExists());
  }
  std::unique_ptr<TComponent, TObjectFree> owner_;
};

// The release schedule, tick by tick, with the timer replaced by hand.
TEST_F(ClockTest, ReleasesFollowTheAccumulatedTime) {
  struct Case {
    Int64 interval;
    std::vector<Int64> afterTick;  // releases so far after ticks 1, 2, ...
  };
  const Case cases[] = {
      {10000, {0, 1, 2, 3, 4, 5}},                                // 1 ms: from the second tick on
      {25000, {0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6}},  // 2.5 ms: 3rd, 6th, 8th, 11th, 13th, 16th
      {5000, {1, 3, 5, 7}},                                       // 0.5 ms: several per tick
      {200000, std::vector<Int64>(20, 0)},                        // 20 ms: nothing in the first 20 ticks
  };
  TRSetManualMasterClock(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    auto clock = TTRClockGen::New(owner_.get(), c.interval, nullptr);
    EXPECT_TRUE(TRMasterClockExists());
    EXPECT_EQ(TRMasterClockTimerID(), 0u);
    for (std::size_t i = 0; i < c.afterTick.size(); ++i) {
      TRMasterClockTick();
      EXPECT_EQ(clock->ReleaseCount(), c.afterTick[i]) << "after tick " << i + 1;
    }
    // Without an event the thread still consumes its wake-ups.
    EXPECT_TRUE(WaitUntil([&] { return clock->Pending() == 0; }));
  }
}

// A clock that joins a master clock already running counts from its own
// start, not from the master's.
TEST_F(ClockTest, AClockJoiningLaterCountsFromItsOwnStart) {
  TRSetManualMasterClock(true);
  auto first = TTRClockGen::New(owner_.get(), 30000, nullptr);  // 3 ms
  for (int i = 0; i < 5; ++i)
    TRMasterClockTick();
  EXPECT_EQ(first->ReleaseCount(), 1);
  auto second = TTRClockGen::New(owner_.get(), 20000, nullptr);  // 2 ms
  const Int64 firstAfter[] = {1, 2, 2, 2, 3};
  const Int64 secondAfter[] = {0, 0, 1, 1, 2};
  for (int i = 0; i < 5; ++i) {
    TRMasterClockTick();
    EXPECT_EQ(first->ReleaseCount(), firstAfter[i]) << "after tick " << i + 1;
    EXPECT_EQ(second->ReleaseCount(), secondAfter[i]) << "after tick " << i + 1;
  }
  // Dropping the first leaves the second on the same master clock.
  first.reset();
  EXPECT_TRUE(TRMasterClockExists());
  TRMasterClockTick();
  EXPECT_EQ(second->ReleaseCount(), 2);
  TRMasterClockTick();
  EXPECT_EQ(second->ReleaseCount(), 3);
}

TEST_F(ClockTest, PendingWakeUpsStopAtTheMaximum) {
  TRSetManualMasterClock(true);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> calls{0};
  auto clock = TTRClockGen::New(owner_.get(), 1, [&] {
    if (calls++ == 0)
      open.wait();
  });
  TRMasterClockTick();  // 9999 releases
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  TRMasterClockTick();  // 10000 more, most of them past the maximum
  EXPECT_EQ(clock->ReleaseCount(), 19999);
  EXPECT_EQ(clock->Pending(), TTRClockGen::MaxPending);
  gate.set_value();
  clock->Terminate();  // returns although wake-ups are still pending
  EXPECT_TRUE(clock->Finished());
}

TEST_F(ClockTest, MasterClockLivesExactlyWhileClocksDo) {
  EXPECT_EQ(TimerThreads(), 0);  // no clock, no timer thread
  auto a = TTRClockGen::New(owner_.get(), 100000, [] {});
  auto b = TTRClockGen::New(owner_.get(), 200000, [] {});
  const UINT first = TRMasterClockTimerID();
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(WaitUntil([] { return TimerThreads() == 1; }));  // one timer for every clock
  a.reset();
  EXPECT_TRUE(TRMasterClockExists());
  b.reset();
  EXPECT_FALSE(TRMasterClockExists());
  EXPECT_EQ(TRMasterClockTimerID(), 0u);
  EXPECT_EQ(TimerThreads(), 0);
  auto c = TTRClockGen::New(owner_.get(), 100000, [] {});
  EXPECT_NE(TRMasterClockTimerID(), 0u);
  EXPECT_NE(TRMasterClockTimerID(), first);
  EXPECT_TRUE(WaitUntil([] { return TimerThreads() == 1; }));
}

TEST_F(ClockTest, FailingTimerStartIsReported) {
  TRSetTimerStartForTest([](UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) -> MMRESULT { return 0; });
  EXPECT_THROW(TTRClockGen::New(owner_.get(), 10000, [] {}), EOutOfResources);
  EXPECT_EQ(TRLiveClockCount(), 0);
  EXPECT_FALSE(TRMasterClockExists());
}

// Events against the monotonic clock, at two intervals at once. The bounds
// are generous: this checks that the clock keeps time, the benchmark
// measures how well.
TEST_F(ClockTest, EventsKeepTimeWithTheMonotonicClock) {
  struct Probe {
    Int64 interval;  // 100 ns units
    std::atomic<int> events{0};
    std::atomic<Int64> lastNs{0};
  };
  Probe probes[2];
  probes[0].interval = 100000;  // 10 ms
  probes[1].interval = 232200;  // 23.22 ms
  const auto start = SteadyClock::now();
  std::vector<std::shared_ptr<TTRClockGen>> clocks;
  for (Probe& p : probes)
    clocks.push_back(TTRClockGen::New(owner_.get(), p.interval, [&p, start] {
      p.lastNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count());
      p.events.fetch_add(1);
    }));
  std::this_thread::sleep_for(1500ms);
  // The counts are taken before the time: events are never early, so no
  // more than the elapsed time allows can have come. (Ending the clocks may
  // take long on a loaded machine; events during it are not counted.)
  int counts[2];
  Int64 lastNs[2];
  for (int i = 0; i < 2; ++i) {
    counts[i] = probes[i].events.load();
    lastNs[i] = probes[i].lastNs.load();
  }
  const double elapsedMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  clocks.clear();
  for (int i = 0; i < 2; ++i) {
    const Probe& p = probes[i];
    SCOPED_TRACE(p.interval);
    const int n = counts[i];
    const double intervalMs = p.interval / 10000.0;
    const double expected = elapsedMs / intervalMs;
    // Generous lower bound: this runs beside other tests and under the
    // thread sanitizer; the drift itself is measured by bench/clocks.
    EXPECT_GT(n, expected * 0.5);
    EXPECT_LE(n, expected + 1);
    // The n-th event is due n intervals after the start.
    EXPECT_NEAR(lastNs[i] / 1e6, n * intervalMs, 500.0);
  }
}

// Event n of a clock comes n intervals after the clock was made, counted on
// the monotonic clock: never before, whatever the clocks made earlier and
// however long the events take (a late event does not push the later ones
// back). Lateness is only bounded loosely here; bench/clocks measures it.
TEST_F(ClockTest, EventsAreNeverEarlyAndLatenessDoesNotAddUp) {
  struct Probe {
    Int64 interval;  // 100 ns units
    Int64 slowUntil;  // events before this one sleep 3 intervals
    SteadyClock::time_point start;
    std::vector<SteadyClock::time_point> times;
  };
  // 2.5, 7.3 and 11.1 ms: not whole milliseconds
  Probe probes[] = {{25000, 0, {}, {}}, {73000, 0, {}, {}}, {111000, 4, {}, {}}};
  probes[0].times.reserve(200);
  probes[1].times.reserve(200);
  probes[2].times.reserve(200);
  std::vector<std::shared_ptr<TTRClockGen>> clocks;
  for (Probe& p : probes) {
    // Made at odd moments, so that no two clocks share a phase.
    std::this_thread::sleep_for(1300us);
    p.start = SteadyClock::now();
    clocks.push_back(TTRClockGen::New(owner_.get(), p.interval, [&p] {
      if (p.times.size() < p.times.capacity())
        p.times.push_back(SteadyClock::now());
      if (static_cast<Int64>(p.times.size()) < p.slowUntil)
        std::this_thread::sleep_for(std::chrono::nanoseconds(p.interval * 300));
    }));
  }
  std::this_thread::sleep_for(300ms);
  const auto stopping = SteadyClock::now();
  clocks.clear();
  const auto stopped = SteadyClock::now();
  for (Probe& p : probes) {
    SCOPED_TRACE(p.interval);
    const auto interval = std::chrono::nanoseconds(p.interval * 100);
    ASSERT_GE(p.times.size(), 3u);
    for (std::size_t i = 0; i < p.times.size(); ++i)
      EXPECT_GE(p.times[i], p.start + static_cast<int>(i + 1) * interval) << "event " << i + 1 << " came early";
    // Every event due well before the stop has come, the slow ones made up
    // (the allowance is 200 ms, for a loaded machine or a sanitizer).
    const Int64 dueAtStop = (stopping - p.start) / interval;
    const Int64 dueAtEnd = (stopped - p.start) / interval;
    EXPECT_GE(static_cast<Int64>(p.times.size()), dueAtStop - 200 * 10000 / p.interval);
    EXPECT_LE(static_cast<Int64>(p.times.size()), dueAtEnd);
  }
}

TEST_F(ClockTest, TerminateInsideTheEventEndsTheClockWithoutWaiting) {
  std::atomic<int> calls{0};
  std::shared_ptr<TTRClockGen> clock;
  std::atomic<bool> ready{false};
  std::promise<void> ended;
  auto made = TTRClockGen::New(owner_.get(), 10000, [&] {
    if (!ready.load())
      return;
    if (++calls == 3) {
      clock->Terminate();  // returns at once on the clock's own thread
      clock.reset();       // the owner lets go here; the thread frees itself after the event
      ended.set_value();
    }
  });
  clock = std::move(made);
  ready = true;
  ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(WaitUntil([] { return TRLiveClockCount() == 0; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(ClockTest, OwnerMayStillFreeAClockThatEndedItself) {
  std::atomic<int> calls{0};
  std::atomic<TTRClockGen*> self{nullptr};
  auto clock = TTRClockGen::New(owner_.get(), 10000, [&] {
    if (TTRClockGen* me = self.load(); me && ++calls == 2)
      me->Terminate();
  });
  self = clock.get();
  ASSERT_TRUE(WaitUntil([&] { return clock->Finished(); }));
  EXPECT_FALSE(TRMasterClockExists());  // an ended clock no longer holds the timer
  EXPECT_EQ(TRLiveClockCount(), 1);     // still the owner's
  clock->Terminate();                   // again, from outside: harmless
  clock.reset();                        // and freed once, by the owner
  EXPECT_EQ(TRLiveClockCount(), 0);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ClockTest, TerminateFromOutsideWaitsForTheRunningEvent) {
  std::atomic<bool> inEvent{false}, eventDone{false};
  std::atomic<int> calls{0};
  auto clock = TTRClockGen::New(owner_.get(), 10000, [&] {
    ++calls;
    inEvent = true;
    std::this_thread::sleep_for(50ms);
    eventDone = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return inEvent.load(); }));
  clock->Terminate();
  EXPECT_TRUE(eventDone.load());
  const int after = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after);
}

TEST_F(ClockTest, ALeakedClockDoesNotHangTheUnitEnd) {
  auto leaked = TTRClockGen::New(owner_.get(), 100000, [] {});
  TRSetClockFinalizeTimeout(100);
  const auto t0 = SteadyClock::now();
  TRClockGenUnit.Finalize();
  EXPECT_LT(SteadyClock::now() - t0, 2s);
  TRSetClockFinalizeTimeout(5000);
}

// ------------------------------------------------------------ clock thread
// One event per release of the semaphore, on the thread itself, named after
// the owner; releases beyond the maximum change nothing; Terminate waits.
TEST(ClockThread, EachReleaseOfItsSemaphoreGivesOneEventOnTheThread) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  owner->SetName("Out1");
  std::atomic<int> calls{0};
  std::atomic<bool> onOther{true};
  const auto caller = std::this_thread::get_id();
  auto thread = TTRClockThread::New(owner.get(), [&] {
    onOther = onOther && std::this_thread::get_id() != caller;
    ++calls;
  });
  EXPECT_EQ(thread->Name(), "Out1.TTRClockThread");
  ASSERT_NE(thread->GetHandle(), 0u);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 0);  // nothing without a release
  ASSERT_TRUE(ReleaseSemaphore(thread->GetHandle(), 3, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 3; }));
  EXPECT_TRUE(onOther.load());
  // A release past the maximum fails as a whole.
  EXPECT_FALSE(ReleaseSemaphore(thread->GetHandle(), TTRClockThread::MaxPending + 1, nullptr));
  thread->Terminate();
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(thread->EventCount(), 3);
}

TEST(ClockThread, AFailingEventCostsOneCallAndTheOwnerMayEndItFromTheEvent) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::atomic<int> calls{0};
  std::shared_ptr<TTRClockThread> thread;
  std::promise<void> ended;
  std::atomic<bool> ready{false};
  auto made = TTRClockThread::New(owner.get(), [&] {
    while (!ready.load())
      std::this_thread::yield();
    if (++calls == 1)
      throw std::runtime_error("tick failed");
    thread->Terminate();
    thread.reset();  // the last reference, inside the event
    ended.set_value();
  });
  thread = std::move(made);
  ready = true;
  ReleaseSemaphore(thread->GetHandle(), 1, nullptr);
  HANDLE h = thread->GetHandle();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  ReleaseSemaphore(h, 1, nullptr);
  ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(calls.load(), 2);
}

// A lookout is called on the thread before each wait and bounds it: one that
// gives the releases of a keeper due every 5 ms paces the events by itself;
// a release from elsewhere still gives its event; one that fails leaves the
// thread waiting for releases only.
TEST(ClockThread, ALookoutBeforeEachWaitMayGiveTheReleasesItself) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::atomic<int> calls{0}, looks{0}, given{0}, failures{0};
  std::atomic<bool> failing{false};
  std::atomic<HANDLE> handle{0};
  std::atomic<std::thread::id> eventThread{}, lookThread{};
  const auto start = SteadyClock::now();
  constexpr auto period = 5ms;
  auto thread = TTRClockThread::New(
      owner.get(), [&] {
        eventThread = std::this_thread::get_id();
        ++calls;
      },
      [&]() -> Cardinal {
        ++looks;
        lookThread = std::this_thread::get_id();
        if (failing.load()) {
          ++failures;
          throw std::runtime_error("no time");
        }
        if (!handle.load())
          return 1;
        const auto passed = SteadyClock::now() - start;
        const int due = static_cast<int>(passed / period);
        if (due > given.load()) {
          ReleaseSemaphore(handle.load(), due - given.load(), nullptr);
          given = due;
        }
        return static_cast<Cardinal>(
            std::chrono::ceil<std::chrono::milliseconds>(period * (due + 1) - passed).count());
      });
  handle = thread->GetHandle();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 10; }));
  EXPECT_GE(looks.load(), calls.load());
  ASSERT_TRUE(ReleaseSemaphore(thread->GetHandle(), 1, nullptr));
  // Waits for the failing call itself: a call already past its count of
  // looks when `failing` is set may be the one that fails.
  failing = true;
  ASSERT_TRUE(WaitUntil([&] { return failures.load() > 0; }));
  // Every release so far, the keeper's and the one from here, gave its event.
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == given.load() + 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), given.load() + 1);  // nothing without a release
  ASSERT_TRUE(ReleaseSemaphore(thread->GetHandle(), 2, nullptr));
  EXPECT_TRUE(WaitUntil([&] { return calls.load() == given.load() + 3; }));
  thread->Terminate();
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(lookThread.load(), eventThread.load());
  EXPECT_NE(lookThread.load(), std::this_thread::get_id());
}

// ------------------------------------------------------------ notify thread
TEST(NotifyThread, EachNotifyGivesOneCallInOrderOnTheThread) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  owner->SetName("AudioOut1");
  std::atomic<int> calls{0};
  std::atomic<TObject*> sender{nullptr};
  char name[32] = {};
  std::atomic<std::thread::id> where{};
  auto t = TTRNotifyThread::New(owner.get(), [&](TObject* s) {
    if (calls.load() == 0)
      pthread_getname_np(pthread_self(), name, sizeof name);
    sender = s;
    where = std::this_thread::get_id();
    ++calls;
  });
  t->Notify();
  t->Notify();
  t->Notify();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 3; }));
  EXPECT_EQ(sender.load(), t.get());
  EXPECT_NE(where.load(), std::this_thread::get_id());
  EXPECT_EQ(t->Name(), "AudioOut1.TTRNotifyThread");
  EXPECT_STREQ(name, "AudioOut1.TTRNo");  // the system keeps 15 bytes
}

TEST(NotifyThread, ExcessWakeUpsAreDroppedAndTerminateWaitsForTheHandler) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> firstDone{false};
  auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) {
    if (calls++ == 0) {
      open.wait();
      std::this_thread::sleep_for(20ms);
      firstDone = true;
    }
  });
  t->Notify();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  for (int i = 0; i < 2500; ++i)
    t->Notify();  // 2000 kept, the rest lost without an error
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.set_value();
  });
  t->Terminate();  // returns after the running handler; pending wake-ups are dropped
  EXPECT_TRUE(firstDone.load());
  EXPECT_EQ(calls.load(), 1);
  opener.join();

  // Without the termination, all 2000 kept wake-ups run.
  std::promise<void> gate2;
  std::shared_future<void> open2 = gate2.get_future().share();
  std::atomic<int> calls2{0};
  auto t2 = TTRNotifyThread::New(owner.get(), [&](TObject*) {
    if (calls2++ == 0)
      open2.wait();
  });
  t2->Notify();
  ASSERT_TRUE(WaitUntil([&] { return calls2.load() == 1; }));
  for (int i = 0; i < 2500; ++i)
    t2->Notify();
  gate2.set_value();
  EXPECT_TRUE(WaitUntil([&] { return calls2.load() == 1 + TTRNotifyThread::MaxPending; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls2.load(), 1 + TTRNotifyThread::MaxPending);
}

TEST(NotifyThread, HandlerMayEndItsOwnThread) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  // Terminate from the handler returns at once instead of waiting for itself.
  {
    std::shared_ptr<TTRNotifyThread> t;
    std::promise<void> back;
    std::atomic<int> calls{0};
    t = TTRNotifyThread::New(owner.get(), [&](TObject*) {
      ++calls;
      t->Terminate();
      back.set_value();
    });
    t->Notify();
    t->Notify();
    ASSERT_EQ(back.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(WaitUntil([&] { return t->Finished(); }));
    EXPECT_EQ(calls.load(), 1);
  }
  // Dropping the last reference from the handler (the owner destroyed from
  // inside its own notification) frees the thread after the handler.
  {
    auto* holder = new std::shared_ptr<TTRNotifyThread>;
    std::promise<void> back;
    *holder = TTRNotifyThread::New(owner.get(), [&](TObject*) {
      delete holder;
      back.set_value();
    });
    (*holder)->Notify();
    ASSERT_EQ(back.get_future().wait_for(5s), std::future_status::ready);
  }
}

TEST(NotifyThread, AFailingHandlerDoesNotEndTheThread) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::atomic<int> calls{0};
  auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) {
    ++calls;
    throw Exception("handler failed");
  });
  t->Notify();
  t->Notify();
  EXPECT_TRUE(WaitUntil([&] { return calls.load() == 2; }));
}

// A Notify that comes while the thread is between its last handler call and
// its sleep must still wake it, and so must a Terminate: the thread announces
// its sleep in the same word Notify changes, and these ping-pongs hit that
// window thousands of times. A lost wake-up leaves a round unanswered.
// The same for a call held back by NotifyLater and then woken by Wake.
TEST(NotifyThread, NoWakeUpIsLostWhileTheThreadGoesToSleep) {
  struct Row {
    const char* name;
    void (*post)(TTRNotifyThread&);
    int rounds;
  };
  const Row rows[] = {
      {"Notify", [](TTRNotifyThread& t) { t.Notify(); }, 20000},
      {"NotifyLater, Wake",
       [](TTRNotifyThread& t) {
         t.NotifyLater();
         t.Wake();
       },
       5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
    std::atomic<int> calls{0};
    auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) {
      calls.fetch_add(1, std::memory_order_release);
      calls.notify_one();
    });
    for (int round = 1; round <= row.rounds; ++round) {
      row.post(*t);
      const auto end = SteadyClock::now() + 5s;
      for (int seen = calls.load(std::memory_order_acquire); seen < round; seen = calls.load(std::memory_order_acquire))
        ASSERT_LT(SteadyClock::now(), end) << "the wake-up of round " << round << " was lost";
    }
    EXPECT_EQ(calls.load(), row.rounds);
  }
}

// Calls held back by NotifyLater are not lost: each runs once Wake or a
// Notify comes.
TEST(NotifyThread, HeldBackCallsRunOnWakeOrTheNextNotify) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::atomic<int> calls{0};
  auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) { ++calls; });
  for (int i = 0; i < 3; ++i)
    t->NotifyLater();
  t->Wake();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 3; }));
  for (int i = 0; i < 3; ++i)
    t->NotifyLater();
  t->Notify();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 7; }));
}

TEST(NotifyThread, NotifiesFromSeveralThreadsEachGiveOneCall) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  std::atomic<int> calls{0};
  auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) { ++calls; });
  // 4 x 500: never more than the 2000 that may be pending, so none is dropped.
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        t->Notify();
        if (i % 16 == 0)
          std::this_thread::yield();  // let the thread sleep now and then
      }
    });
  for (auto& s : senders)
    s.join();
  EXPECT_TRUE(WaitUntil([&] { return calls.load() == 2000; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 2000);
}

TEST(NotifyThread, TerminateEndsAThreadThatIsGoingToSleep) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TGeneratorStub>(nullptr));
  for (int i = 0; i < 100; ++i) {
    std::atomic<int> calls{0};
    auto t = TTRNotifyThread::New(owner.get(), [&](TObject*) { ++calls; });
    t->Notify();
    if (i % 2)
      while (calls.load() == 0)
        std::this_thread::yield();
    auto ended = std::async(std::launch::async, [&] { t->Terminate(); });
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready) << "round " << i;
    EXPECT_TRUE(t->Finished());
  }
}

// -------------------------------------------------------- main-thread notify
// The test thread is the main thread; ProcessMessages pumps its queue.
class MainNotifyTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(rtl::IsMainThread()); }
  void TearDown() override { ProcessMessages(); }
};

TEST_F(MainNotifyTest, OnTheMainThreadRunsAtOnceUnlessPosted) {
  int calls = 0;
  TObject* sender = nullptr;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> n(Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject* s) {
    ++calls;
    sender = s;
  })));
  n->Notify();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, n.get());
  n->Notify(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(n->Signaled());
  ProcessMessages();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(n->Signaled());
}

TEST_F(MainNotifyTest, NotificationsFromManyThreadsCoalesceOnTheMainLoop) {
  std::atomic<int> calls{0};
  std::thread::id where;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> n(Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) {
    ++calls;
    where = std::this_thread::get_id();
  })));
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k)
        n->Notify();
    });
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(calls.load(), 0);  // nothing runs off the main thread
  ProcessMessages();
  EXPECT_EQ(calls.load(), 1);  // 8000 notifications, one call
  EXPECT_EQ(where, std::this_thread::get_id());

  // While the handler runs, a new notification posts again: one more call.
  std::atomic<int> calls2{0};
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> m;
  m.reset(Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) {
    if (++calls2 == 1)
      std::thread([&] { m->Notify(); }).join();
  })));
  std::thread([&] { m->Notify(); }).join();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return calls2.load() == 2; }, 2000));
}

TEST_F(MainNotifyTest, StaleMessagesReachNoNotifier) {
  int oldCalls = 0, newCalls = 0;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> keep(Create<TTRMainThreadNotify>(TNotifyEvent([](TObject*) {})));
  auto* old = Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) { ++oldCalls; }));
  std::thread([&] { old->Notify(); }).join();
  old->Free();
  // Likely made at the freed one's address; the queued message names the
  // old notifier, so it must not call this one.
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> fresh(
      Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) { ++newCalls; })));
  ProcessMessages();
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 0);
  EXPECT_FALSE(fresh->Signaled());
}

TEST_F(MainNotifyTest, WindowLivesWhileNotifiersDo) {
  ASSERT_EQ(TRMainWindowHandle(), 0u);
  int calls = 0;
  auto* n = Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) { ++calls; }));
  const HWND first = TRMainWindowHandle();
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(IsWindow(first));
  n->Free();
  EXPECT_EQ(TRMainWindowHandle(), 0u);
  EXPECT_FALSE(IsWindow(first));
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> again(
      Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) { ++calls; })));
  EXPECT_NE(TRMainWindowHandle(), 0u);
  std::thread([&] { again->Notify(); }).join();
  ProcessMessages();
  EXPECT_EQ(calls, 1);
}

TEST_F(MainNotifyTest, SynchronousNotifyFromTheHandlerRecurses) {
  int depth = 0;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> n;
  n.reset(Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) {
    if (++depth < 3)
      n->Notify();
  })));
  n->Notify();
  EXPECT_EQ(depth, 3);
}

// ---------------------------------------------------------- operation queue
TEST(OperationListThreads, OrderIsKeptPerProducer) {
  TTROperationList list;
  constexpr int kProducers = 4, kEach = 500;
  std::vector<std::vector<OpRef>> sent(kProducers);
  for (auto& s : sent)
    for (int i = 0; i < kEach; ++i)
      s.push_back(MakeOp<TCVNotifyOperation>());
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (const OpRef& op : sent[p])
        list.Push(op);
    });
  std::vector<std::size_t> next(kProducers, 0);
  int received = 0;
  const auto end = SteadyClock::now() + 10s;
  while (received < kProducers * kEach && SteadyClock::now() < end) {
    OpRef op = list.Pop();
    if (!op) {
      std::this_thread::yield();
      continue;
    }
    ++received;
    bool matched = false;
    for (int p = 0; p < kProducers && !matched; ++p)
      if (next[p] < sent[p].size() && sent[p][next[p]] == op) {
        ++next[p];
        matched = true;
      }
    EXPECT_TRUE(matched) << "operation out of order at " << received;
  }
  for (auto& t : producers)
    t.join();
  EXPECT_EQ(received, kProducers * kEach);
}

// An operation that runs a handler when it is released.
class TReleaseProbeOp : public TCVNotifyOperation {
public:
  explicit TReleaseProbeOp(std::function<void()> AOnRelease) : FOnRelease(std::move(AOnRelease)) {}
  void BeforeDestruction() override {
    FOnRelease();
    TCVNotifyOperation::BeforeDestruction();
  }

private:
  std::function<void()> FOnRelease;
};

// The entries that Push with SingleItem drops are released after the queue's
// lock: a release that waits for another thread using the queue (the last
// reference on a worker that drains it) does not wait for ever.
TEST(OperationListThreads, DroppedEntriesAreReleasedOutsideTheLock) {
  TTROperationList list;
  std::future<Integer> other;
  bool otherDone = false;
  list.Push(MakeOp<TReleaseProbeOp>([&] {
    other = std::async(std::launch::async, [&] { return list.ItemsCount(); });
    otherDone = other.wait_for(2s) == std::future_status::ready;
  }));
  OpRef newest = MakeOp<TCVNotifyOperation>();
  EXPECT_EQ(list.Push(newest, true), 1);
  EXPECT_TRUE(otherDone) << "the release waited for the queue's lock";
  EXPECT_EQ(other.get(), 1);
  EXPECT_EQ(list.Pop(), newest);
}

TEST(OperationListThreads, StoppedLockTurnsEveryCallIntoNothing) {
  Ref<ICVLock> owner = CVCreateLock();
  TTROperationList list(owner);
  OpRef a = MakeOp<TCVNotifyOperation>();
  list.Push(a);
  Ref<ICVLockSection> stop = owner->StopLock();
  std::thread([&] {
    EXPECT_EQ(list.Push(MakeOp<TCVNotifyOperation>()), 0);
    EXPECT_EQ(list.PushBack(MakeOp<TCVNotifyOperation>()), 0);
    EXPECT_EQ(list.Peek(), nullptr);
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.ItemsCount(), 0);
    list.Clear();
  }).join();
  stop = nullptr;
  EXPECT_EQ(list.ItemsCount(), 1);
  EXPECT_EQ(list.Pop(), a);
}

TEST(OperationListThreads, SharedOwnerLockBlocksWhileHeldElsewhere) {
  Ref<ICVLock> owner = CVCreateLock();
  TTROperationList list(owner);
  std::atomic<bool> pushed{false};
  Ref<ICVLockSection> held = owner->WriteLock();
  std::thread t([&] {
    list.Push(MakeOp<TCVNotifyOperation>());
    pushed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load());
  held = nullptr;
  t.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(list.ItemsCount(), 1);
}

}  // namespace
