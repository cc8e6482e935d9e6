#include "rtl/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rtl::WaitStatus;

TEST(Semaphore, ReleasePastTheMaximumFailsAndChangesNothing) {
  TSemaphore* s = Create<TSemaphore>(1, 2);
  EXPECT_TRUE(s->Release());
  EXPECT_EQ(s->Count(), 2);
  EXPECT_FALSE(s->Release());
  EXPECT_FALSE(s->Release(0));
  EXPECT_EQ(s->Count(), 2);
  EXPECT_EQ(s->Acquire(0), wrSignaled);
  EXPECT_EQ(s->Acquire(0), wrSignaled);
  EXPECT_EQ(s->Acquire(0), wrTimeout);
  rtl::SemaphoreObject raw(0, 3);
  std::int32_t prev = -1;
  EXPECT_FALSE(raw.Release(4, &prev));
  EXPECT_EQ(prev, -1);
  EXPECT_TRUE(raw.Release(3, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_THROW(rtl::SemaphoreObject(3, 2), EArgumentException);
  s->Free();
}

TEST(Semaphore, WakeUpsFromAnotherThreadAreNotLost) {
  auto sem = std::make_shared<rtl::SemaphoreObject>(0, 1000);
  std::shared_ptr<rtl::Waitable> w = sem;
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i)
      while (!sem->Release())
        std::this_thread::yield();
  });
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(rtl::WaitForObject(w, 5000).Status, WaitStatus::Signaled);
  producer.join();
  EXPECT_EQ(sem->Count(), 0);
}

TEST(WaitAny, ReturnsTheIndexOfTheObjectThatEndedTheWait) {
  auto ev = std::make_shared<rtl::EventObject>(false, false);
  auto sem = std::make_shared<rtl::SemaphoreObject>(0, 1);
  auto mtx = rtl::MutexObject::Make(false);
  std::shared_ptr<rtl::Waitable> objs[] = {ev, sem, mtx};

  // The mutex belongs to another thread: nothing is ready, the wait times out.
  std::atomic<bool> owned{false}, release{false};
  std::thread owner([&] {
    ASSERT_EQ(rtl::WaitForObject(objs[2], 0).Status, WaitStatus::Signaled);
    owned = true;
    while (!release)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(mtx->Release());
  });
  while (!owned)
    std::this_thread::sleep_for(1ms);
  auto t0 = std::chrono::steady_clock::now();
  rtl::WaitResult r = rtl::WaitForObjects(objs, 3, false, 30);
  EXPECT_EQ(r.Status, WaitStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);

  // A release from another thread ends the wait on that object.
  std::thread signaller([&] {
    std::this_thread::sleep_for(10ms);
    sem->Release();
  });
  r = rtl::WaitForObjects(objs, 3, false, 5000);
  signaller.join();
  EXPECT_EQ(r.Status, WaitStatus::Signaled);
  EXPECT_EQ(r.Index, 1);
  EXPECT_EQ(sem->Count(), 0);

  // Several ready: the lowest index wins, and an auto-reset event is taken.
  sem->Release();
  ev->Set();
  r = rtl::WaitForObjects(objs, 3, false, 0);
  EXPECT_EQ(r.Index, 0);
  EXPECT_FALSE(ev->IsSet());
  r = rtl::WaitForObjects(objs, 3, false, 0);
  EXPECT_EQ(r.Index, 1);

  release = true;
  owner.join();
  r = rtl::WaitForObjects(objs, 3, false, 1000);
  EXPECT_EQ(r.Status, WaitStatus::Signaled);
  EXPECT_EQ(r.Index, 2);
  EXPECT_TRUE(mtx->Release());
}

TEST(WaitAll, TakesEverythingAtOnceOrNothing) {
  auto ev = std::make_shared<rtl::EventObject>(true, true);
  auto sem = std::make_shared<rtl::SemaphoreObject>(0, 2);
  std::shared_ptr<rtl::Waitable> objs[] = {ev, sem};
  EXPECT_EQ(rtl::WaitForObjects(objs, 2, true, 20).Status, WaitStatus::Timeout);
  sem->Release();
  EXPECT_EQ(rtl::WaitForObjects(objs, 2, true, 0).Status, WaitStatus::Signaled);
  EXPECT_EQ(sem->Count(), 0);
  EXPECT_TRUE(ev->IsSet());  // manual reset stays set
  std::shared_ptr<rtl::Waitable> twice[] = {ev, ev};
  EXPECT_EQ(rtl::WaitForObjects(twice, 2, true, 0).Status, WaitStatus::Failed);
  EXPECT_EQ(rtl::WaitForObjects(objs, 0, false, 0).Status, WaitStatus::Failed);
}

TEST(Mutex, AbandonedWhenItsOwnerEndsAndRecursiveForTheOwner) {
  TMutex* m = Create<TMutex>();
  std::thread t([&] {
    EXPECT_EQ(m->Acquire(), wrSignaled);
    EXPECT_EQ(m->Acquire(), wrSignaled);  // recursive
  });
  t.join();
  EXPECT_EQ(m->Acquire(100), wrAbandoned);
  EXPECT_TRUE(m->Release());
  EXPECT_FALSE(m->Release());  // not the owner any more
  EXPECT_EQ(m->Acquire(0), wrSignaled);
  std::thread other([&] {
    EXPECT_EQ(m->Acquire(10), wrTimeout);
    EXPECT_FALSE(m->Release());
  });
  other.join();
  EXPECT_TRUE(m->Release());
  m->Free();
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  TEvent* e = Create<TEvent>(false, false);
  std::atomic<int> woken{0};
  std::thread a([&] {
    if (e->WaitFor(2000) == wrSignaled)
      ++woken;
  });
  std::thread b([&] {
    if (e->WaitFor(2000) == wrSignaled)
      ++woken;
  });
  std::this_thread::sleep_for(20ms);
  e->SetEvent();
  for (int i = 0; i < 2000 && woken.load() == 0; ++i)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(woken.load(), 1);
  e->SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  e->Free();
}

// Each pulse of an auto-reset event releases a waiting thread that no pulse
// released yet: here the first waiter, once pulsed, still needs a semaphore
// (a wait-all), and the later pulses must reach the second waiter.
TEST(Event, EachAutoResetPulseReleasesAnotherWaiter) {
  auto ev = std::make_shared<rtl::EventObject>(false, false);
  auto sem = std::make_shared<rtl::SemaphoreObject>(0, 1);
  const std::shared_ptr<rtl::Waitable> both[] = {ev, sem};
  std::atomic<bool> firstDone{false}, secondDone{false};
  std::thread first([&] {
    EXPECT_EQ(rtl::WaitForObjects(both, 2, true, 3000).Status, WaitStatus::Signaled);
    firstDone = true;
  });
  std::this_thread::sleep_for(30ms);  // the first waits first: a pulse picks it first
  std::thread second([&] {
    EXPECT_EQ(rtl::WaitForObject(ev, 3000).Status, WaitStatus::Signaled);
    secondDone = true;
  });
  // A waiter may not wait yet when a pulse comes: pulse until it is released.
  for (int i = 0; i < 1000 && !secondDone; ++i) {
    ev->Pulse();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(secondDone);
  EXPECT_FALSE(firstDone);
  sem->Release();
  for (int i = 0; i < 1000 && !firstDone; ++i) {
    std::this_thread::sleep_for(1ms);
    if (i > 100)
      ev->Pulse();
  }
  first.join();
  second.join();
  EXPECT_TRUE(firstDone);
  EXPECT_FALSE(ev->IsSet());
}

// A pulse releases only waiters whose wait it ends at once: a wait-all that
// still needs a semaphore is passed over for one waiting on the event alone,
// and does not keep the pulse to end its wait when the semaphore comes later.
TEST(Event, APulseIsNotKeptForAWaitAllThatCannotEndYet) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    auto ev = std::make_shared<rtl::EventObject>(manual, false);
    auto sem = std::make_shared<rtl::SemaphoreObject>(0, 1);
    const std::shared_ptr<rtl::Waitable> both[] = {ev, sem};
    std::atomic<bool> firstDone{false}, secondDone{false};
    std::thread first([&] {
      EXPECT_EQ(rtl::WaitForObjects(both, 2, true, 5000).Status, WaitStatus::Signaled);
      firstDone = true;
    });
    std::this_thread::sleep_for(30ms);  // the first waits first
    std::thread second([&] {
      EXPECT_EQ(rtl::WaitForObject(ev, 5000).Status, WaitStatus::Signaled);
      secondDone = true;
    });
    // The second may not wait yet when a pulse comes: pulse until it is released.
    for (int i = 0; i < 2000 && !secondDone; ++i) {
      ev->Pulse();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(secondDone);
    // No pulse since: the semaphore alone does not end the wait-all.
    sem->Release();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(firstDone);
    EXPECT_EQ(sem->Count(), 1);
    for (int i = 0; i < 2000 && !firstDone; ++i) {
      ev->Pulse();
      std::this_thread::sleep_for(1ms);
    }
    first.join();
    second.join();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(sem->Count(), 0);
    EXPECT_FALSE(ev->IsSet());
  }
}

// A pulse finds a wait-all ready, but another thread takes its semaphore before
// the waiter runs: the pulse has passed, and the semaphore's return must not
// end the wait by itself.
TEST(Event, APulseIsNotKeptForAWaitAllThatLostItsOtherObject) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    auto ev = std::make_shared<rtl::EventObject>(manual, false);
    auto sem = std::make_shared<rtl::SemaphoreObject>(1, 1);
    const std::shared_ptr<rtl::Waitable> both[] = {ev, sem};
    bool shown = false;
    // The pulsing thread takes the semaphore at once; the waiter rarely runs
    // first (it then ends its wait, and the case is tried again).
    for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
      std::atomic<bool> done{false};
      std::thread waiter([&] {
        EXPECT_EQ(rtl::WaitForObjects(both, 2, true, 5000).Status, WaitStatus::Signaled);
        done = true;
      });
      std::this_thread::sleep_for(20ms);  // the waiter waits
      ev->Pulse();
      if (rtl::WaitForObject(sem, 0).Status == WaitStatus::Signaled) {
        shown = true;
        std::this_thread::sleep_for(50ms);  // the woken waiter finds the semaphore gone
        sem->Release();
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(done);
        EXPECT_EQ(sem->Count(), 1);
      }
      for (int i = 0; i < 2000 && !done; ++i) {
        ev->Pulse();
        std::this_thread::sleep_for(1ms);
      }
      waiter.join();
      EXPECT_TRUE(done);
      EXPECT_EQ(sem->Count(), 0);
      sem->Release();
    }
    EXPECT_TRUE(shown) << "the waiter always ran before the semaphore was taken";
  }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  TCriticalSection* cs = Create<TCriticalSection>();
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      cs->Enter();
      cs->Enter();
      ++counter;
      cs->Leave();
      cs->Leave();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
  cs->Free();
}

TEST(Interlocked, CountsFromSeveralThreadsAndReturnsAsDocumented) {
  Integer n = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      TInterlocked::Increment(n);
      TInterlocked::Add(n, 2);
      TInterlocked::Decrement(n);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(TInterlocked::Read(n), 40000);
  EXPECT_EQ(TInterlocked::Increment(n), 40001);
  EXPECT_EQ(TInterlocked::Add(n, Integer(9)), 40001);
  EXPECT_EQ(TInterlocked::Exchange(n, Integer(5)), 40010);
  EXPECT_EQ(TInterlocked::CompareExchange(n, Integer(6), Integer(4)), 5);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(TInterlocked::CompareExchange(n, Integer(6), Integer(5)), 5);
  EXPECT_EQ(n, 6);
}

TEST(ThreadId, DistinctPerThreadAndNeverZero) {
  Cardinal mine = rtl::CurrentThreadId();
  Cardinal other = 0;
  std::thread([&] { other = rtl::CurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, rtl::CurrentThreadId());
}

}  // namespace
