/*
 * Runs a worker thread that takes wave records from a queue and passes them to a handler, and
 * checks the starting state and the lock of the audio parameters object. Most of the thread cases
 * hold the handler inside its first call, change the queue meanwhile, then release it and compare
 * what it saw. Header pointers are plain numbers here and serve as record ids. Each thread case
 * calls Terminate before the state its handler refers to goes out of scope.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/FVWaveThread.h"

namespace {

// The result is only stored and compared here, never dereferenced, so no real header has to exist.
WAVEHDR* Hdr(std::uintptr_t n) { return reinterpret_cast<WAVEHDR*>(n); }

// Records what the handler saw; can hold the handler inside a call until
// released, to make the interleavings of the cases below certain.
struct Recorder {
  // Guards the record and the flags inside and released; holdFirst is set before the thread is
  // made.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uintptr_t> seen;
  bool holdFirst = false;
  bool inside = false;
  bool released = false;

  // The handler keeps a pointer to this recorder, so the recorder must outlive the last call.
  TFVWaveProcessMessage Handler() {
    return [this](UINT msg, void* hwo, WAVEHDR* hdr) {
      std::unique_lock l(m);
      EXPECT_EQ(msg, MM_WOM_DONE);
      EXPECT_EQ(hwo, reinterpret_cast<void*>(0x1234));
      // Recorded before the hold, so the first record counts as seen while its call is still
      // blocked.
      seen.push_back(reinterpret_cast<std::uintptr_t>(hdr));
      if (holdFirst && seen.size() == 1) {
        inside = true;
        cv.notify_all();
        // The wait gives up the mutex, which lets Seen, WaitInside and Release run during the held
        // call.
        cv.wait(l, [&] { return released; });
      }
      cv.notify_all();
    };
  }
  void WaitInside() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return inside; });
  }
  void Release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
  // Waits for at least n records; callers compare the exact list afterwards.
  void WaitCount(std::size_t n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return seen.size() >= n; });
  }
  std::vector<std::uintptr_t> Seen() {
    std::lock_guard l(m);
    return seen;
  }
};

struct WaveThreadFixture : ::testing::Test {
  TComponent* owner = Create<TComponent>(nullptr);
  // Runs after the test body, so the owner outlives the body's local thread reference.
  ~WaveThreadFixture() override { owner->Free(); }
  void* Dev() { return reinterpret_cast<void*>(0x1234); }
};

TEST_F(WaveThreadFixture, HandsRecordsOverInPushOrderEachOnce) {
  Recorder r;
  r.holdFirst = true;
  auto t = TFVWaveThread::New(owner, r.Handler());
  // The first record keeps the handler busy while three more queue up.
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  r.WaitInside();
  for (std::uintptr_t i = 2; i <= 4; ++i)
    t->PushRecord(MM_WOM_DONE, Dev(), Hdr(i));
  r.Release();
  r.WaitCount(4);
  t->Terminate();
  EXPECT_EQ(r.Seen(), (std::vector<std::uintptr_t>{1, 2, 3, 4}));
  EXPECT_EQ(t->Name(), "TComponent.TFVWaveThread");
}

TEST_F(WaveThreadFixture, TerminateDropsWhatIsStillQueuedAndLaterPushes) {
  Recorder r;
  r.holdFirst = true;
  auto t = TFVWaveThread::New(owner, r.Handler());
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  r.WaitInside();
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(2));
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(3));
  // Terminate needs a thread of its own: called here it would block, and the Release further down
  // that ends the held call would never be reached.
  std::thread terminator([&] { t->Terminate(); });
  // Terminate has to wait for the running call; the flag is already set.
  while (!t->Terminated())
    std::this_thread::yield();
  // Pushed once the flag is set; neither this record nor the queued 2 and 3 may reach the handler.
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(9));
  r.Release();
  terminator.join();
  EXPECT_EQ(r.Seen(), (std::vector<std::uintptr_t>{1}));
  EXPECT_EQ(t->PendingRecords(), 0u);
}

TEST_F(WaveThreadFixture, ClearRecordsWhileTheHandlerRuns) {
  Recorder r;
  r.holdFirst = true;
  auto t = TFVWaveThread::New(owner, r.Handler());
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  r.WaitInside();
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(2));
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(3));
  // Taken while the handler is held in its call on the worker, so this line would block if the
  // worker kept the lock during that call.
  t->Lock();
  t->ClearRecords();
  t->Unlock();
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(4));
  r.Release();
  r.WaitCount(2);
  t->Terminate();
  EXPECT_EQ(r.Seen(), (std::vector<std::uintptr_t>{1, 4}));
}

TEST_F(WaveThreadFixture, PopOnAnEmptyQueueLeavesTheOutputsAlone) {
  Recorder r;
  auto t = TFVWaveThread::New(owner, r.Handler());
  // Starting values to compare against: a failed pop must leave msg at 7 and hdr at 5.
  UINT msg = 7;
  void* hwo = Dev();
  WAVEHDR* hdr = Hdr(5);
  EXPECT_FALSE(t->PopRecord(msg, hwo, hdr));
  EXPECT_EQ(msg, 7u);
  EXPECT_EQ(hdr, Hdr(5));
  EXPECT_EQ(t->PendingRecords(), 0u);
  t->Terminate();
}

// More records than the wake-up counter holds: every one is still handled,
// none waits for a wake-up that never comes.
TEST_F(WaveThreadFixture, RecordsBeyondTheWakeUpMaximumAreNotStranded) {
  Recorder r;
  r.holdFirst = true;
  auto t = TFVWaveThread::New(owner, r.Handler());
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  r.WaitInside();
  // Record 1 is already in the handler, so ids 2 to n put MaxPending + 499 records in the queue at
  // once.
  const std::uintptr_t n = TFVWaveThread::MaxPending + 500;
  for (std::uintptr_t i = 2; i <= n; ++i)
    t->PushRecord(MM_WOM_DONE, Dev(), Hdr(i));
  r.Release();
  r.WaitCount(n);
  t->Terminate();
  auto seen = r.Seen();
  ASSERT_EQ(seen.size(), n);
  for (std::uintptr_t i = 0; i < n; ++i)
    ASSERT_EQ(seen[i], i + 1);
}

TEST_F(WaveThreadFixture, ANodeThatCannotBeHadDropsOnlyThatRecord) {
  Recorder r;
  r.holdFirst = true;
  auto t = TFVWaveThread::New(owner, r.Handler());
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  r.WaitInside();
  // Set after record 1 has left the queue, so the single failure hits record 2 and record 3 is
  // queued as usual.
  t->FailNodeAllocationsForTest(1);
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(2));
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(3));
  r.Release();
  r.WaitCount(2);
  t->Terminate();
  EXPECT_EQ(r.Seen(), (std::vector<std::uintptr_t>{1, 3}));
  EXPECT_EQ(t->DroppedRecords(), 1u);
}

TEST_F(WaveThreadFixture, AFailingHandlerDoesNotEndTheThread) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  auto t = TFVWaveThread::New(owner, [&](UINT, void*, WAVEHDR*) {
    std::lock_guard l(m);
    ++calls;
    cv.notify_all();
    // Thrown after the count, so a count of 2 shows that the thread outlived the first exception.
    throw Exception("handler failed");
  });
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(1));
  t->PushRecord(MM_WOM_DONE, Dev(), Hdr(2));
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return calls == 2; });
  }
  t->Terminate();
  EXPECT_EQ(calls, 2);
}

TEST(AudioParams, StartsClosedWithoutPumpAndAnEmptyListUnderARecursiveLock) {
  Ref<IFVAudioParams> p(new TFVAudioParams);
  EXPECT_FALSE(p->GetIsOpen());
  EXPECT_FALSE(p->GetIsPump());
  EXPECT_EQ(p->GetList()->Count(), 0);
  TFVAudioParamsLock outer(p.get());
  // Taken on the same thread as outer, so it would block if the lock were not recursive.
  TFVAudioParamsLock inner(p.get());
  p->SetIsOpen(true);
  p->SetIsPump(true);
  p->GetList()->Add(p.get());
  EXPECT_TRUE(p->GetIsOpen());
  EXPECT_TRUE(p->GetIsPump());
  EXPECT_EQ(p->GetList()->Count(), 1);
}

}  // namespace
