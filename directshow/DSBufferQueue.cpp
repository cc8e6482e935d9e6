#include "directshow/DSBufferQueue.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Freed blocks kept for the next Add, up to 1 MiB in all. A stream sends
// blocks of one size, made on a streaming thread and freed on a component's
// thread: taking one back from here costs a short lock, where the C library
// allocator has the two threads meet on its arena lock for every block and
// hands the memory back to the system between bursts. The newest block goes
// out first (it is the one most likely still cached); a block goes out only
// for a size it fits without wasting more than half of it. Under the address
// sanitizer nothing is kept, so that it still sees every block's lifetime.
class TBlockCache {
public:
  void* Take(std::size_t bytes) noexcept {
    std::lock_guard lock(FLock);
    TEntry* e = FHead;
    if (!e || e->Capacity < bytes || e->Capacity / 2 > bytes)
      return nullptr;
    FHead = e->Next;
    FBytes -= e->Capacity;
    return e;
  }
  bool Keep(void* mem) noexcept {
#ifdef __SANITIZE_ADDRESS__
    (void)mem;
    return false;
#else
    const std::size_t capacity = ::malloc_usable_size(mem);
    std::lock_guard lock(FLock);
    if (capacity > MaxBytes - FBytes)
      return false;
    auto* e = static_cast<TEntry*>(mem);
    e->Next = FHead;
    e->Capacity = capacity;
    FHead = e;
    FBytes += capacity;
    return true;
#endif
  }

private:
  struct TEntry {
    TEntry* Next;
    std::size_t Capacity;
  };
  static constexpr std::size_t MaxBytes = std::size_t{1} << 20;
  std::mutex FLock;
  TEntry* FHead = nullptr;
  std::size_t FBytes = 0;
};

// Lives as long as the process: blocks may be freed by threads that outlast
// static destruction.
TBlockCache& BlockCache() {
  static TBlockCache* cache = new TBlockCache;
  return *cache;
}

}  // namespace

TPXDSBufferQueue::~TPXDSBufferQueue() { Clear(); }

PGZDSBufferQueueNodeHeader TPXDSBufferQueue::NewBlock(Int64 AStart, Int64 AEnd, Integer ASize) noexcept {
  const std::size_t bytes = sizeof(TGZDSBufferQueueNodeHeader) + static_cast<std::size_t>(ASize);
  void* mem = BlockCache().Take(bytes);
  if (!mem)
    mem = std::malloc(bytes);
  if (!mem)
    return nullptr;
  auto* node = static_cast<PGZDSBufferQueueNodeHeader>(mem);
  node->NextNode = nullptr;
  node->MemHandle = reinterpret_cast<NativeUInt>(mem);
  node->BufferSize = ASize;
  node->TimeStart = AStart;
  node->TimeEnd = AEnd;
  return node;
}

void TPXDSBufferQueue::Append(PGZDSBufferQueueNodeHeader Node) {
  std::lock_guard lock(FSection);
  if (FLastNode)
    FLastNode->NextNode = Node;
  else
    FFirstNode.store(Node, std::memory_order_release);
  FLastNode = Node;
}

bool TPXDSBufferQueue::Add(Int64 AStart, Int64 AEnd, const void* AData, Integer ASize) {
  if (ASize < 0 || (ASize > 0 && !AData))
    return false;
  const PGZDSBufferQueueNodeHeader node = NewBlock(AStart, AEnd, ASize);
  if (!node)
    return false;
  if (ASize > 0)
    std::memcpy(node->Data(), AData, static_cast<std::size_t>(ASize));
  Append(node);
  return true;
}

bool TPXDSBufferQueue::AddMulti(Int64 AStart, Int64 AEnd, std::span<const void* const> Data,
                                std::span<const Integer> Sizes) {
  if (Data.size() < Sizes.size())
    return false;
  Int64 total = 0;
  for (std::size_t i = 0; i < Sizes.size(); ++i) {
    if (Sizes[i] < 0 || (Sizes[i] > 0 && !Data[i]))
      return false;
    total += Sizes[i];
    if (total > std::numeric_limits<Integer>::max())
      return false;
  }
  const PGZDSBufferQueueNodeHeader node = NewBlock(AStart, AEnd, static_cast<Integer>(total));
  if (!node)
    return false;
  std::uint8_t* out = node->Data();
  for (std::size_t i = 0; i < Sizes.size(); ++i) {
    if (Sizes[i] > 0)
      std::memcpy(out, Data[i], static_cast<std::size_t>(Sizes[i]));
    out += Sizes[i];
  }
  Append(node);
  return true;
}

PGZDSBufferQueueNodeHeader TPXDSBufferQueue::Get() {
  // An empty queue answers without a lock: a block appended meanwhile is the
  // one a Get just before it would have missed too.
  if (!HasData())
    return nullptr;
  std::lock_guard take(FTakeSection);
  PGZDSBufferQueueNodeHeader node = FTaken.load(std::memory_order_relaxed);
  if (!node) {
    if (!FFirstNode.load(std::memory_order_acquire))
      return nullptr;
    std::lock_guard lock(FSection);
    node = FFirstNode.load(std::memory_order_relaxed);
    FFirstNode.store(nullptr, std::memory_order_relaxed);
    FLastNode = nullptr;
  }
  FTaken.store(node->NextNode, std::memory_order_release);
  node->NextNode = nullptr;
  return node;
}

void TPXDSBufferQueue::DestroyBlock(PGZDSBufferQueueNodeHeader Node) noexcept {
  if (!Node)
    return;
  void* mem = reinterpret_cast<void*>(Node->MemHandle);
  if (!BlockCache().Keep(mem))
    std::free(mem);
}

void TPXDSBufferQueue::Clear() {
  PGZDSBufferQueueNodeHeader taken, incoming;
  {
    std::lock_guard take(FTakeSection);
    std::lock_guard lock(FSection);
    taken = FTaken.exchange(nullptr, std::memory_order_acquire);
    incoming = FFirstNode.exchange(nullptr, std::memory_order_acquire);
    FLastNode = nullptr;
  }
  for (PGZDSBufferQueueNodeHeader list : {taken, incoming})
    while (list) {
      const PGZDSBufferQueueNodeHeader next = list->NextNode;
      DestroyBlock(list);
      list = next;
    }
}
