#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

// Starts GetBuffer on another thread; the allocator has no free sample.
std::future<HRESULT> BlockedGetBuffer(IMemAllocator* alloc, Ref<IMediaSample>& out) {
  return std::async(std::launch::async, [alloc, &out] { return alloc->GetBuffer(Out(out), nullptr, nullptr, 0); });
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { CloseHandle(h); }
  DWORD_PTR id() const { return reinterpret_cast<DWORD_PTR>(h); }
};

}  // namespace

TEST(MemAllocatorThreads, BlockedGetBufferIsWokenByReleaseOrDecommit) {
  for (bool byDecommit : {false, true}) {
    SCOPED_TRACE(byDecommit ? "decommit" : "release");
    Ref<IMemAllocator> alloc = CommittedAllocator(1, 32);
    Ref<IMediaSample> held, waited;
    ASSERT_EQ(alloc->GetBuffer(Out(held), nullptr, nullptr, 0), S_OK);
    std::future<HRESULT> result = BlockedGetBuffer(alloc.get(), waited);
    // Whichever comes first (the waiter blocking or this thread acting), the waiter's answer is fixed.
    if (byDecommit) {
      alloc->Decommit();
      EXPECT_EQ(result.get(), VFW_E_NOT_COMMITTED);
      EXPECT_FALSE(waited);
    } else {
      held.reset();
      EXPECT_EQ(result.get(), S_OK);
      EXPECT_TRUE(waited);
    }
  }
}

TEST(MemAllocatorThreads, SamplesCirculateBetweenThreads) {
  Ref<IMemAllocator> alloc = CommittedAllocator(2, 64);
  constexpr int Count = 2000;
  std::promise<void> done;
  std::vector<Ref<IMediaSample>> queue;
  std::mutex lock;
  std::condition_variable ready;
  std::thread consumer([&] {
    for (int i = 0; i < Count; ++i) {
      Ref<IMediaSample> s;
      {
        std::unique_lock l(lock);
        ready.wait(l, [&] { return !queue.empty(); });
        s = std::move(queue.front());
        queue.erase(queue.begin());
      }
      BYTE* p = nullptr;
      s->GetPointer(&p);
      EXPECT_EQ(p[0], static_cast<BYTE>(i));
    }
  });
  for (int i = 0; i < Count; ++i) {
    Ref<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(Out(s), nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    p[0] = static_cast<BYTE>(i);
    std::lock_guard l(lock);
    queue.push_back(std::move(s));
    ready.notify_one();
  }
  consumer.join();
  alloc->Decommit();
}

TEST(SystemClockThreads, TimeNeverGoesBackAndAdvisesFire) {
  Ref<IReferenceClock> clock = CreateObject<IReferenceClock>(CLSID_SystemClock);
  REFERENCE_TIME a = 0, b = 0;
  ASSERT_EQ(clock->GetTime(&a), S_OK);
  ASSERT_EQ(clock->GetTime(&b), S_OK);
  EXPECT_GE(b, a);

  Handle soon(CreateEvent(nullptr, FALSE, FALSE, nullptr)), past(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  DWORD_PTR c1 = 0, c2 = 0;
  ASSERT_EQ(clock->AdviseTime(b, 200000, soon.id(), &c1), S_OK);  // 20 ms on
  ASSERT_EQ(clock->AdviseTime(1, 1, past.id(), &c2), S_OK);       // long gone: at once
  EXPECT_NE(c1, c2);
  EXPECT_EQ(WaitForSingleObject(past.h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(soon.h, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  EXPECT_GE(after, b + 200000);
  // Fired one-shot advises are gone.
  EXPECT_EQ(clock->Unadvise(c1), S_FALSE);
}

TEST(SystemClockThreads, PeriodicAdviseReleasesUntilUnadvised) {
  Ref<IReferenceClock> clock = CreateObject<IReferenceClock>(CLSID_SystemClock);
  Handle sem(CreateSemaphore(nullptr, 0, 1000000, nullptr));
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(now, 20000, sem.id(), &cookie), S_OK);  // every 2 ms
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(WaitForSingleObject(sem.h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
}

// A periodic advise whose times pass the end of the 64-bit range is due no
// more: its semaphore is released for the periods that ended and nothing else.
TEST(SystemClockThreads, PeriodicAdviseNearTheEndOfTimeReleasesOnlyWhatIsDue) {
  Ref<IReferenceClock> clock = CreateObject<IReferenceClock>(CLSID_SystemClock);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  constexpr REFERENCE_TIME End = INT64_MAX;
  struct Row {
    const char* name;
    REFERENCE_TIME start, period;
    LONG releases;
  };
  const Row rows[] = {
      {"the longest period", now, End, 1},
      {"a start at the end", End - 5, 10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Handle sem(CreateSemaphore(nullptr, 0, 1000000, nullptr));
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(r.start, r.period, sem.id(), &cookie), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker's passes
    LONG previous = 0;
    ASSERT_TRUE(ReleaseSemaphore(sem.h, 1, &previous));
    EXPECT_EQ(previous, r.releases);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  }
}

TEST(SystemClockThreads, BadAdviseArguments) {
  Ref<IReferenceClock> clock = CreateObject<IReferenceClock>(CLSID_SystemClock);
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  DWORD_PTR cookie = 99;
  struct Row {
    const char* name;
    HRESULT hr;
    HRESULT expected;
  };
  const Row rows[] = {
      {"no event", clock->AdviseTime(0, 10, 0, &cookie), E_INVALIDARG},
      {"due at zero", clock->AdviseTime(0, 0, ev.id(), &cookie), E_INVALIDARG},
      {"no cookie", clock->AdviseTime(0, 10, ev.id(), nullptr), E_POINTER},
      {"zero period", clock->AdvisePeriodic(10, 0, ev.id(), &cookie), E_INVALIDARG},
      {"negative start", clock->AdvisePeriodic(-1, 10, ev.id(), &cookie), E_INVALIDARG},
      {"no semaphore", clock->AdvisePeriodic(10, 10, 0, &cookie), E_INVALIDARG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.hr, r.expected);
  }
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
  // A due time past the range of times is one that never comes.
  cookie = 0;
  ASSERT_EQ(clock->AdviseTime(INT64_MAX, 10, ev.id(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(WaitForSingleObject(ev.id(), 50), WAIT_TIMEOUT);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
}

TEST(AdviseSchedulerThreads, VirtualTimeReleasesOncePerPeriodPassed) {
  std::atomic<REFERENCE_TIME> now{0};
  dshow::TAdviseScheduler scheduler([&] { return now.load(); }, false);
  Handle sem(CreateSemaphore(nullptr, 0, 1000000, nullptr));
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR periodic = 0, once = 0;
  ASSERT_EQ(scheduler.AdvisePeriodic(230000, 230000, sem.id(), &periodic), S_OK);  // 23 ms
  ASSERT_EQ(scheduler.AdviseTime(5000000, 5000000, ev.id(), &once), S_OK);          // at 1 s
  // One device second in 1 ms steps: 43 periods of 23 ms end within it.
  for (int ms = 1; ms <= 1000; ++ms) {
    EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_TIMEOUT);
    now = ms * 10000LL;
    scheduler.Poke();
  }
  LONG previous = 0;
  ASSERT_TRUE(ReleaseSemaphore(sem.h, 1, &previous));
  EXPECT_EQ(previous, 43);
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_OBJECT_0);
  // A jump over several periods releases each of them.
  now = 2000000 + 10000000;
  scheduler.Poke();
  ASSERT_TRUE(ReleaseSemaphore(sem.h, 1, &previous));
  EXPECT_EQ(previous, 44 + 9);
  // The time read never goes back.
  now = 0;
  EXPECT_EQ(scheduler.Now(), 12000000);
}

// A real-time worker waits for the next advise as if its source ran at the
// monotonic clock's pace; a source that jumps ahead (a device taking its
// blocks at once) nudges it, and the advise fires long before that wait or
// the longest wait would end.
TEST(AdviseSchedulerThreads, ANudgeHasTheRealTimeWorkerLookAgain) {
  std::atomic<REFERENCE_TIME> now{0};
  const REFERENCE_TIME minute = 600000000;
  dshow::TAdviseScheduler scheduler([&] { return now.load(); }, true, minute);
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR once = 0;
  ASSERT_EQ(scheduler.AdviseTime(minute, minute, ev.id(), &once), S_OK);  // two minutes on
  EXPECT_EQ(WaitForSingleObject(ev.h, 20), WAIT_TIMEOUT);
  now = 2 * minute;
  // A nudge that comes while the worker is about to wait may be missed:
  // nudged again until the advise fires (or 10 s pass).
  bool fired = false;
  for (int i = 0; i < 1000 && !fired; ++i) {
    scheduler.Nudge();
    fired = WaitForSingleObject(ev.h, 10) == WAIT_OBJECT_0;
  }
  EXPECT_TRUE(fired);
  EXPECT_EQ(scheduler.PendingCount(), 0u);
}

// A nudge is never lost, whenever it comes. The hardest moment: a device
// that moves while the worker reads the time (the source nudges from inside
// that read) after the worker took the old time for its plan. Each round arms
// the source to jump a minute ahead at the worker's next read; the advise is
// due then, but the worker's own plan and its longest wait are a minute away.
TEST(AdviseSchedulerThreads, ANudgeDuringTheWorkersReadIsNotLost) {
  std::atomic<REFERENCE_TIME> now{0};
  std::atomic<bool> jumpAtNextRead{false};
  const REFERENCE_TIME minute = 600000000;
  dshow::TAdviseScheduler* self = nullptr;
  dshow::TAdviseScheduler scheduler(
      [&]() -> REFERENCE_TIME {
        const REFERENCE_TIME t = now.load();
        if (jumpAtNextRead.exchange(false)) {
          now = t + minute;
          self->Nudge();
        }
        return t;
      },
      true, minute);
  self = &scheduler;
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  for (int round = 1; round <= 100; ++round) {
    SCOPED_TRACE(round);
    DWORD_PTR once = 0;
    ASSERT_EQ(scheduler.AdviseTime(now.load(), minute, ev.id(), &once), S_OK);
    jumpAtNextRead = true;
    scheduler.Nudge();
    // Far longer than any scheduling delay, far shorter than the minute.
    ASSERT_EQ(WaitForSingleObject(ev.h, 20000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(scheduler.PendingCount(), 0u);
}

// Reading the time signals what is due, so the thread that waits for a
// periodic advise may look at the clock instead of being woken. The worker
// (here woken only by nudges: its own plan is minutes away) leaves a periodic
// advise LookerGrace past its due time to such a reader, and one that a
// reader signalled last LookerFallback; past that it signals it itself, and
// then leaves the next one only the grace again. A one-shot gets no slack.
TEST(AdviseSchedulerThreads, AReaderSignalsWhatIsDueAndTheWorkerLeavesItTheSlack) {
  using Scheduler = dshow::TAdviseScheduler;
  std::atomic<REFERENCE_TIME> now{0};
  // The time the worker read last, and the time of its last plan (made after
  // it signalled what it found due then). A worker's look that a nudge of an
  // earlier step started may still be under way when a step sets the time:
  // the step waits for a plan made at its own time.
  const std::thread::id testThread = std::this_thread::get_id();
  std::atomic<REFERENCE_TIME> workerRead{-1};
  std::atomic<REFERENCE_TIME> planned{-1};
  Scheduler scheduler(
      [&] {
        const REFERENCE_TIME t = now.load();
        if (std::this_thread::get_id() != testThread)
          workerRead = t;
        return t;
      },
      true, Scheduler::MaxWaitSource([&]() -> REFERENCE_TIME {
        planned = workerRead.load();
        return 0;
      }));
  const REFERENCE_TIME minute = 600000000;
  Handle sem(CreateSemaphore(nullptr, 0, 1000, nullptr));
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  const auto workerLooksAt = [&](REFERENCE_TIME t) {
    now = t;
    scheduler.Nudge();
    for (int i = 0; i < 10000 && planned.load() != t; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return planned.load() == t;
  };
  const auto released = [&] { return WaitForSingleObject(sem.h, 0) == WAIT_OBJECT_0; };
  DWORD_PTR periodic = 0;
  ASSERT_EQ(scheduler.AdvisePeriodic(minute, minute, sem.id(), &periodic), S_OK);
  ASSERT_TRUE(workerLooksAt(0));
  // Due at 1, 2, 3, 4 minutes.
  struct Step {
    const char* what;
    bool reader;  // the time is read, else the worker looks
    REFERENCE_TIME at;
    bool release;
  };
  const Step steps[] = {
      {"not yet due", true, minute - 1, false},
      {"a reader signals the first at its time", true, minute, true},
      {"the worker leaves the next to the reader", false, 2 * minute + Scheduler::LookerFallback - 1, false},
      {"and signals it at the end of the fallback", false, 2 * minute + Scheduler::LookerFallback, true},
      {"then it leaves the reader only the grace", false, 3 * minute + Scheduler::LookerGrace - 1, false},
      {"past the grace it signals it", false, 3 * minute + Scheduler::LookerGrace, true},
      {"the reader may look late", true, 4 * minute + 10000, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.reader) {
      now = s.at;
      EXPECT_EQ(scheduler.Now(), s.at);
    } else {
      ASSERT_TRUE(workerLooksAt(s.at));
    }
    EXPECT_EQ(released(), s.release);
    EXPECT_FALSE(released());  // one release per period passed
  }
  EXPECT_EQ(scheduler.Unadvise(periodic), S_OK);
  DWORD_PTR once = 0;
  ASSERT_EQ(scheduler.AdviseTime(now.load(), 1, ev.id(), &once), S_OK);
  now = now.load() + 1;
  scheduler.Nudge();
  EXPECT_EQ(WaitForSingleObject(ev.h, 10000), WAIT_OBJECT_0);
}

// Allocators on several threads commit and decommit blocks the cache hands
// between them; each block comes back zeroed although the last user wrote
// all of it, and the cache stays within its bound.
TEST(MemAllocatorThreads, MappedBlocksPassBetweenThreadsZeroed) {
  dshow::FlushMappedBlockCache();
  constexpr long Sizes[] = {256 * 1024, 300 * 1024, 512 * 1024};
  std::atomic<int> dirty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &Sizes, &dirty] {
      for (int round = 0; round < 30; ++round) {
        const long size = Sizes[(t + round) % 3];
        Ref<IMemAllocator> alloc = CreateObject<IMemAllocator>(CLSID_MemoryAllocator);
        ALLOCATOR_PROPERTIES want{1, size, 1, 0}, got{};
        if (alloc->SetProperties(&want, &got) != S_OK || alloc->Commit() != S_OK) {
          ++dirty;
          return;
        }
        Ref<IMediaSample> s;
        BYTE* p = nullptr;
        if (alloc->GetBuffer(Out(s), nullptr, nullptr, 0) != S_OK || s->GetPointer(&p) != S_OK) {
          ++dirty;
          return;
        }
        if (std::count(p, p + size, BYTE{0}) != size)
          ++dirty;
        std::memset(p, 0x3C + t, static_cast<std::size_t>(size));
        s.reset();
        alloc->Decommit();
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(dirty.load(), 0);
  const auto st = dshow::GetMappedBlockCacheState();
  EXPECT_LE(st.blocks, 4u);
  EXPECT_LE(st.bytes, std::size_t{16} << 20);
  dshow::FlushMappedBlockCache();
}
