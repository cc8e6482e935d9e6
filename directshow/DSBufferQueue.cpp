#include "directshow/DSBufferQueue.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Blocks given back by DestroyBlock wait here for the next Add, so that a
// stream of blocks of one size runs without the allocator: the producing and
// the consuming thread would otherwise meet in the allocator's lock for every
// block, and a backlog freed at once would hand the heap back to the system
// only for the producer to fault it in again. Each slot holds one allocation
// or nothing; a slot is filled by compare-and-swap from empty and emptied by
// exchange, so no block is ever in two hands.
class SpareBlocks {
public:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kMaxBytes = 64 * 1024;  // bigger ones go back to the allocator

  ~SpareBlocks() {
    for (auto& slot : FSlots)
      std::free(slot.exchange(nullptr, std::memory_order_acquire));
  }
  // A kept allocation of at least `bytes`, or nullptr.
  void* Take(std::size_t bytes) noexcept {
    if (bytes > kMaxBytes)
      return nullptr;
    for (auto& slot : FSlots) {
      if (!slot.load(std::memory_order_relaxed))
        continue;
      void* mem = slot.exchange(nullptr, std::memory_order_acquire);
      if (!mem)
        continue;
      if (::malloc_usable_size(mem) >= bytes)
        return mem;
      std::free(mem);  // too small for this stream now
    }
    return nullptr;
  }
  // Keeps mem when it is small enough and a slot is free; frees it otherwise.
  void Give(void* mem) noexcept {
    if (::malloc_usable_size(mem) <= kMaxBytes)
      for (auto& slot : FSlots) {
        void* empty = nullptr;
        if (!slot.load(std::memory_order_relaxed) &&
            slot.compare_exchange_strong(empty, mem, std::memory_order_release, std::memory_order_relaxed))
          return;
      }
    std::free(mem);
  }

private:
  alignas(64) std::atomic<void*> FSlots[kSlots]{};
};

SpareBlocks g_spare;

}  // namespace

TPXDSBufferQueue::~TPXDSBufferQueue() { Clear(); }

PGZDSBufferQueueNodeHeader TPXDSBufferQueue::NewBlock(Int64 AStart, Int64 AEnd, Integer ASize) noexcept {
  const std::size_t bytes = sizeof(TGZDSBufferQueueNodeHeader) + static_cast<std::size_t>(ASize);
  void* mem = g_spare.Take(bytes);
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
  if (Node)
    g_spare.Give(reinterpret_cast<void*>(Node->MemHandle));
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
