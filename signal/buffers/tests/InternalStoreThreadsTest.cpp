// The block pool and shared buffers used from several threads at once, with
// the trimming tick and clean-up running beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/Messages.h"
#include "signal/buffers/TRInternalStoreTesting.h"
#include "signal/buffers/TRRealBuffer.h"

namespace {

class InternalStoreThreads : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::SetMainThread();
    rtl::InitializeUnit(TRSimpleDataBufferUnit);
    TRStartQuietBufferPool();
  }
  static std::size_t FreeCount(Cardinal size) {
    for (auto& l : TRBufferManager()->Lists())
      if (l.Size == size)
        return l.FreeCount;
    return 0;
  }
};

constexpr int kThreads = 6;

// A block stamped with a pattern of its holder; a block handed to two holders
// at once shows up as a broken stamp (and as a race under the thread checker).
void Stamp(void* p, Cardinal size, std::uint32_t tag) {
  auto* w = static_cast<std::uint32_t*>(p);
  for (Cardinal i = 0; i < size / 4; ++i)
    w[i] = tag ^ i;
}

bool StampHolds(const void* p, Cardinal size, std::uint32_t tag) {
  auto* w = static_cast<const std::uint32_t*>(p);
  for (Cardinal i = 0; i < size / 4; ++i)
    if (w[i] != (tag ^ i))
      return false;
  return true;
}

TEST_F(InternalStoreThreads, BlocksPassBetweenThreadsWithoutEverBeingHandedOutTwice) {
  // Producers take blocks, stamp them and queue them; consumers check and
  // free them, so blocks leave one thread's cache and enter another's while
  // the main thread ticks and cleans up.
  const Cardinal sizes[] = {64, 4096, 4100, 70000};
  struct Item {
    void* p;
    Cardinal size;
    std::uint32_t tag;
  };
  std::mutex lock;
  std::deque<Item> queue;
  std::atomic<int> producersLeft{kThreads / 2};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 3000; ++i) {
        const Cardinal size = sizes[(i + t) % 4];
        const std::uint32_t tag = (std::uint32_t(t) << 24) | i;
        void* p = TRBufferAllocate(size);
        if (reinterpret_cast<std::uintptr_t>(p) % 32 != 0)
          ++bad;
        Stamp(p, size, tag);
        if (i % 3 == 0) {  // some blocks come back on the thread that took them
          if (!StampHolds(p, size, tag))
            ++bad;
          TRBufferDeallocate(p, size);
          continue;
        }
        std::lock_guard g(lock);
        queue.push_back({p, size, tag});
      }
      --producersLeft;
    });
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&] {
      for (;;) {
        Item item{};
        {
          std::lock_guard g(lock);
          if (queue.empty()) {
            if (producersLeft == 0)
              return;
          } else {
            item = queue.front();
            queue.pop_front();
          }
        }
        if (!item.p) {
          std::this_thread::yield();
          continue;
        }
        if (!StampHolds(item.p, item.size, item.tag))
          ++bad;
        TRBufferDeallocate(item.p, item.size);
      }
    });
  for (int i = 0; producersLeft > 0; ++i) {
    TRBufferManager()->TimerEvent();
    if (i % 16 == 15)
      TRMemoryCleanUp();
    std::this_thread::yield();
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(queue.empty());
}

TEST_F(InternalStoreThreads, SharedBuffersAreWrittenCopyOnWriteFromManyThreads) {
  // Every thread makes buffers, shares them with the next thread through a
  // slot, and writes its own copies; a writer never disturbs another owner.
  constexpr Cardinal kCount = 512;
  std::mutex lock;
  std::vector<Ref<ITRRealBuffer>> slots(kThreads);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1500; ++i) {
        const double mark = t * 100000.0 + i;
        Ref<ITRRealBuffer> mine = TTRRealBuffer::CreateSize(kCount + Cardinal(i % 3) * 300);
        double* w = mine->Write();
        w[0] = mark;
        w[mine->GetSize() - 1] = mark;
        Ref<ITRRealBuffer> given = As<ITRRealBuffer>(mine->MakeCopy());
        Ref<ITRRealBuffer> taken;
        {
          std::lock_guard g(lock);
          taken = std::move(slots[static_cast<std::size_t>(t)]);  // what the previous thread left for us
          slots[static_cast<std::size_t>((t + 1) % kThreads)] = std::move(given);
        }
        if (taken) {
          const double seen = taken->Read()[0];
          if (taken->Read()[taken->GetSize() - 1] != seen)
            ++bad;
          double* m = taken->Modify();  // copies while its maker may still hold it
          m[0] = -1;
          m[taken->GetSize() - 1] = -1;
        }
        // Our own data stays ours whatever the next thread does with its copy.
        if (mine->Read()[0] != mark || mine->Read()[mine->GetSize() - 1] != mark)
          ++bad;
      }
    });
  for (int i = 0; i < 20; ++i) {
    TRBufferManager()->TimerEvent();
    std::this_thread::yield();
  }
  for (auto& th : threads)
    th.join();
  slots.clear();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(InternalStoreThreads, HandlesDroppedOnOtherThreadsAreReusedThereWithoutEverBeingHandedOutTwice) {
  // Producers make buffers, stamp them and queue them; consumers check and
  // drop them, so whole handles land on the consumers' shelves, and make
  // their own buffers of the same sizes from there, while the main thread
  // ticks and cleans up.
  const Cardinal counts[] = {64, 512, 700};
  struct Item {
    Ref<ITRRealBuffer> b;
    double tag;
  };
  std::mutex lock;
  std::deque<Item> queue;
  std::atomic<int> producersLeft{kThreads / 2};
  std::atomic<int> bad{0};
  auto stamp = [](ITRRealBuffer* b, double tag) {
    double* w = b->Write();
    for (Cardinal i = 0; i < b->GetSize(); ++i)
      w[i] = tag + i;
  };
  auto holds = [](ITRRealBuffer* b, double tag) {
    const double* r = b->Read();
    for (Cardinal i = 0; i < b->GetSize(); ++i)
      if (r[i] != tag + i)
        return false;
    return true;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const double tag = t * 1e7 + i * 1e3;
        Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(counts[(i + t) % 3]);
        stamp(b.get(), tag);
        std::lock_guard g(lock);
        queue.push_back({std::move(b), tag});
      }
      --producersLeft;
    });
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        Item item{};
        {
          std::lock_guard g(lock);
          if (queue.empty()) {
            if (producersLeft == 0)
              return;
          } else {
            item = std::move(queue.front());
            queue.pop_front();
          }
        }
        if (!item.b) {
          std::this_thread::yield();
          continue;
        }
        if (!holds(item.b.get(), item.tag))
          ++bad;
        const Cardinal n = item.b->GetSize();
        item.b = nullptr;  // shelved here
        Ref<ITRRealBuffer> own = TTRRealBuffer::CreateSize(n);
        const double tag = -(t * 1e7 + i * 1e3);
        stamp(own.get(), tag);
        if (own->GetSize() != n || !holds(own.get(), tag))
          ++bad;
      }
    });
  for (int i = 0; producersLeft > 0; ++i) {
    TRBufferManager()->TimerEvent();
    if (i % 16 == 15)
      TRMemoryCleanUp();
    std::this_thread::yield();
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(queue.empty());
}

TEST_F(InternalStoreThreads, AHandleReferencedFromManyThreadsEndsOnceAfterTheLastDrop) {
  // Every thread takes references to one handle and drops them, all at the
  // same time; the handle's custom item shows when the handle has ended (the
  // item is released exactly then, once).
  for (int round = 0; round < 200; ++round) {
    Ref<ITRRealBuffer> item = TTRRealBuffer::CreateSize(1);
    Ref<ITRRealBuffer> shared = TTRRealBuffer::CreateValue(round, 16);
    shared->AddCustom(item);
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, mine = shared] {
        ++ready;
        while (ready < 4)
          std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          Ref<ITRRealBuffer> extra = mine;
          if (extra->Read()[15] != round)
            ++bad;
        }
      });
    shared = nullptr;  // the threads hold the last references
    for (auto& th : threads)
      th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(TRBufferObjectOf(item.get())->RefCount(), 1);
  }
}

TEST_F(InternalStoreThreads, AThreadsShelvedHandlesEndWhenItEnds) {
  // 1500 doubles: a 16 KiB block.
  constexpr int kPerThread = 5;
  std::atomic<int> dropped{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      {
        Ref<ITRRealBuffer> held[kPerThread];
        for (auto& b : held)
          b = TTRRealBuffer::CreateSize(1500);
      }
      ++dropped;
      while (!done)
        std::this_thread::yield();
    });
  while (dropped < kThreads)
    std::this_thread::yield();
  // Kept whole on their threads' shelves, not on the shared list yet.
  EXPECT_EQ(FreeCount(16384), 0u);
  done = true;
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(FreeCount(16384), std::size_t{kThreads} * kPerThread);
  TRMemoryCleanUp();
  EXPECT_EQ(FreeCount(16384), 0u);
}

TEST_F(InternalStoreThreads, AThreadsCachedBlocksJoinTheSharedListsWhenItEnds) {
  const Cardinal size = 4096;
  constexpr int kPerThread = 5;
  std::atomic<int> holding{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      void* blocks[kPerThread];
      for (void*& p : blocks)
        p = TRBufferAllocate(size);
      ++holding;  // all blocks are taken before any comes back
      while (holding < kThreads)
        std::this_thread::yield();
      for (void* p : blocks)
        TRBufferDeallocate(p, size);
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(FreeCount(size), std::size_t{kThreads} * kPerThread);
  TRMemoryCleanUp();
  EXPECT_EQ(FreeCount(size), 0u);
}

TEST_F(InternalStoreThreads, AThreadCachesOnlyABoundedNumberOfBlocks) {
  // A thread that frees many blocks keeps only a few; the rest reach the
  // shared list at once, where the main thread's trimming sees them.
  const Cardinal size = 4096;
  constexpr int kBlocks = 200;
  std::atomic<bool> freed{false}, done{false};
  std::thread th([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i)
      blocks.push_back(TRBufferAllocate(size));
    for (void* p : blocks)
      TRBufferDeallocate(p, size);
    freed = true;
    while (!done)
      std::this_thread::yield();
  });
  while (!freed)
    std::this_thread::yield();
  EXPECT_GE(FreeCount(size), std::size_t{kBlocks} - 16);
  done = true;
  th.join();
  EXPECT_EQ(FreeCount(size), std::size_t{kBlocks});
  TRMemoryCleanUp();
}

}  // namespace
