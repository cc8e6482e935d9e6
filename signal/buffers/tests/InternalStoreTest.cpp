// The block pool and the shared containers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "rtl/Messages.h"
#include "signal/buffers/TRInternalStore.h"
#include "signal/buffers/TRInternalStoreTesting.h"

#include <cstdlib>
#include <new>
#include <set>
#include <vector>

// Allocation failure on demand for this executable: while armed on a thread,
// that thread's next allocations through operator new succeed a given number
// of times and then raise bad_alloc. The sanitizers' runtimes bring their
// own operator new (the thread sanitizer's cannot be replaced, the address
// sanitizer's pairs its other forms with its own delete), so the cases that
// need it skip there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define FV_ALLOC_FAULT 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define FV_ALLOC_FAULT 0
#endif
#endif
#ifndef FV_ALLOC_FAULT
#define FV_ALLOC_FAULT 1
#endif

namespace alloc_fault {
constinit thread_local long tLeft = -1;  // -1: never fail
struct Armed {
  explicit Armed(long succeed) { tLeft = succeed; }
  ~Armed() { tLeft = -1; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};
}  // namespace alloc_fault

#if FV_ALLOC_FAULT
void* operator new(std::size_t n) {
  if (alloc_fault::tLeft == 0)
    throw std::bad_alloc();
  if (alloc_fault::tLeft > 0)
    --alloc_fault::tLeft;
  if (void* p = std::malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

class InternalStore : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::SetMainThread();
    TRStartQuietBufferPool();
  }
  // The free list of one size, or nullptr when the pool has none.
  static const TTRPoolListInfo* Find(const std::vector<TTRPoolListInfo>& lists, Cardinal size) {
    for (auto& l : lists)
      if (l.Size == size)
        return &l;
    return nullptr;
  }
  static std::optional<TTRPoolListInfo> List(Cardinal size) {
    auto lists = TRBufferManager()->Lists();
    if (auto* l = Find(lists, size))
      return *l;
    return std::nullopt;
  }
};

TEST_F(InternalStore, AllocationSizesArePowersOfTwoFromFourUpToOneGiB) {
  struct Case {
    Cardinal in, out;
  } cases[] = {{0, 4},           {1, 4},           {4, 4},           {5, 8},          {513, 1024},
               {1000, 1024},     {1024, 1024},     {1025, 2048},     {1u << 30, 1u << 30},
               {(1u << 30) + 1, 1u << 30},         {0xFFFFFFFFu, 1u << 30}};
  for (auto c : cases)
    EXPECT_EQ(TTRSmartBuffer::CalculateAllocationSize(c.in), c.out) << c.in;
}

TEST_F(InternalStore, BlocksAreAlignedAndReusedLastInFirstOut) {
  const Cardinal size = 4096;
  void* a = TRBufferAllocate(size);
  void* b = TRBufferAllocate(size);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 32, 0u);
  TRBufferDeallocate(a, size);
  TRBufferDeallocate(b, size);
  EXPECT_EQ(TRBufferAllocate(size), b);
  EXPECT_EQ(TRBufferAllocate(size), a);
  TRBufferDeallocate(a, size);
  TRBufferDeallocate(b, size);
  EXPECT_EQ(TRBufferAllocate(0), nullptr);
}

TEST_F(InternalStore, RequestsBeyondOneGiBAreRefusedWithoutAllocating) {
  EXPECT_THROW(TRBufferAllocate((1u << 30) + 1), EOutOfMemory);
  EXPECT_THROW(TRBufferAllocate(0xFFFFFFFFu), EOutOfMemory);
  EXPECT_THROW(TTRSmartMemoryBuffer(0xFFFFFFF0u, false), EOutOfMemory);
  EXPECT_FALSE(List((1u << 30) + 1).has_value());
}

TEST_F(InternalStore, TrimmingScheduleAfterAReturn) {
  const Cardinal size = 4096;
  void* blocks[3] = {TRBufferAllocate(size), TRBufferAllocate(size), TRBufferAllocate(size)};
  for (void* p : blocks)
    TRBufferDeallocate(p, size);  // 3 free blocks, allowance 3 + 8
  auto* pool = TRBufferManager();
  // Ticks 1..8 free nothing, 9, 10 and 11 free one block each, then the list goes.
  const std::size_t expectFree[] = {3, 3, 3, 3, 3, 3, 3, 3, 2, 1, 0};
  for (int tick = 0; tick < 11; ++tick) {
    pool->TimerEvent();
    auto l = List(size);
    if (tick < 10) {
      ASSERT_TRUE(l.has_value()) << "tick " << tick + 1;
      EXPECT_EQ(l->FreeCount, expectFree[tick]) << "tick " << tick + 1;
    } else {
      EXPECT_FALSE(l.has_value()) << "the list is gone after tick 11";
    }
  }
  // A block freed later brings the list back.
  void* p = TRBufferAllocate(size);
  TRBufferDeallocate(p, size);
  ASSERT_TRUE(List(size).has_value());
  EXPECT_EQ(List(size)->FreeCount, 1u);
  TRMemoryCleanUp();
  EXPECT_FALSE(List(size).has_value());
}

TEST_F(InternalStore, AListWithEveryBlockInUseGoesAfterEightTicksAndComesBack) {
  const Cardinal size = 4096;
  void* p = TRBufferAllocate(size);  // allowance 0 + 8
  for (int tick = 0; tick < 7; ++tick)
    TRBufferManager()->TimerEvent();
  EXPECT_TRUE(List(size).has_value());
  TRBufferManager()->TimerEvent();
  EXPECT_FALSE(List(size).has_value());
  TRBufferDeallocate(p, size);
  ASSERT_TRUE(List(size).has_value());
  EXPECT_EQ(List(size)->FreeCount, 1u);
}

TEST_F(InternalStore, TheMainLoopTimerGivesIdleMemoryBack) {
  const Cardinal size = 4096;
  void* a = TRBufferAllocate(size);
  TRBufferDeallocate(a, size);  // 1 free block: gone after 9 ticks of 200 ms
  ASSERT_TRUE(List(size).has_value());
  EXPECT_TRUE(ProcessMessagesUntil([&] { return !List(size).has_value(); }, 6000));
}

TEST_F(InternalStore, ContainerCounts) {
  auto* c = new TTRSmartMemoryBuffer(Cardinal{0}, false);
  EXPECT_EQ(c->AllocatedSize(), 4u);
  c->AddReff(true);
  EXPECT_TRUE(c->SingleOwner());
  c->AddReff(true);
  EXPECT_FALSE(c->SingleOwner());
  c->RemoveOwnerShip();
  c->RemoveOwnerShip();
  c->RemoveOwnerShip();  // never below 0
  EXPECT_EQ(c->CountOwners(), 0);
  EXPECT_EQ(c->CountTransports(), 2);
  c->RemoveReff(true);  // 0 owners stay 0, one transport left
  EXPECT_EQ(c->CountOwners(), 0);
  EXPECT_EQ(c->CountTransports(), 1);
  c->RemoveReff(false);  // the last transport frees the container
}

TEST_F(InternalStore, ClonesKeepTheBlockSizeButNotTheNumber) {
  auto* c = new TTRSmartMemoryBuffer(Cardinal{1000}, false);
  c->AddReff(true);
  c->SetBufferNumber(42);
  c->SetBufferNumberAvailable(true);
  auto* bytes = static_cast<std::uint8_t*>(c->GetRawData());
  for (int i = 0; i < 1024; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  auto before = TTRSmartBuffer::CopyCount();
  auto* kept = static_cast<TTRSmartMemoryBuffer*>(c->Clone(true));
  auto* fresh = static_cast<TTRSmartMemoryBuffer*>(c->Clone(false));
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), before + 2);
  EXPECT_EQ(kept->AllocatedSize(), 1024u);
  EXPECT_EQ(fresh->AllocatedSize(), 1024u);
  EXPECT_EQ(std::memcmp(kept->GetRawData(), bytes, 1024), 0);
  EXPECT_FALSE(kept->GetBufferNumberAvailable());
  EXPECT_EQ(kept->GetBufferNumber(), 0);
  EXPECT_EQ(kept->CountOwners(), 0);
  EXPECT_EQ(kept->CountTransports(), 0);
  for (auto* x : {kept, fresh}) {
    x->AddReff(true);
    x->RemoveReff(true);
  }
  c->RemoveReff(true);
}

TEST_F(InternalStore, ContainerObjectsComeFromThePool) {
  // A dropped container leaves its object on the free list of its own size,
  // and the next container takes it from there.
  auto* c = new TTRSmartMemoryBuffer(Cardinal{16}, false);
  c->AddReff(true);
  void* where = c;
  c->RemoveReff(true);
  auto* d = new TTRSmartMemoryBuffer(Cardinal{16}, false);
  EXPECT_EQ(static_cast<void*>(d), where);
  d->AddReff(true);
  d->RemoveReff(true);
}

TEST_F(InternalStore, BuffersOutlivingThePoolGoBackToTheHeap) {
  auto* c = new TTRSmartMemoryBuffer(Cardinal{64}, false);
  c->AddReff(true);
  void* block = TRBufferAllocate(128);
  rtl::FinalizeUnits();
  EXPECT_EQ(TRBufferManager(), nullptr);
  // Both end without a pool; the sanitizer builds check that nothing leaks or
  // touches the freed pool.
  c->RemoveReff(true);
  TRBufferDeallocate(block, 128);
  void* p = TRBufferAllocate(64);
  EXPECT_NE(p, nullptr);
  TRBufferDeallocate(p, 64);
  rtl::InitializeUnit(TRInternalStoreUnit);
  EXPECT_NE(TRBufferManager(), nullptr);
}

}  // namespace

namespace {

// A full cache hands its older half to the shared list. When the list cannot
// grow partway through, no block may end up both on the list and still in the
// cache: each would be handed out twice.
TEST_F(InternalStore, AFailedHandBackOfACacheHandsNoBlockOutTwice) {
  if (!FV_ALLOC_FAULT)
    GTEST_SKIP() << "operator new is the sanitizer's own here";
  constexpr Cardinal size = 4096;
  for (long succeed : {0L, 1L, 2L, 3L}) {
    SCOPED_TRACE(testing::Message() << succeed << " allocations succeed");
    TRStartQuietBufferPool();
    std::vector<void*> blocks;
    for (std::size_t i = 0; i <= TRStoreDetail::kCacheDepth; ++i)
      blocks.push_back(TRBufferAllocate(size));
    for (std::size_t i = 0; i < TRStoreDetail::kCacheDepth; ++i)
      TRBufferDeallocate(blocks[i], size);  // fills the cache
    {
      alloc_fault::Armed fault(succeed);
      TRBufferDeallocate(blocks[TRStoreDetail::kCacheDepth], size);  // the cache is full: half of it goes to the list
    }
    std::vector<void*> again;
    for (std::size_t i = 0; i < 2 * TRStoreDetail::kCacheDepth; ++i)
      again.push_back(TRBufferAllocate(size));
    const std::set<void*> distinct(again.begin(), again.end());
    EXPECT_EQ(distinct.size(), again.size()) << "a block was handed out twice";
    for (void* p : distinct)
      TRBufferDeallocate(p, size);
  }
}

}  // namespace
