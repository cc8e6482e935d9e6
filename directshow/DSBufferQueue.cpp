/*
 * Queues timed data blocks in arrival order between threads that add and threads that take. Add
 * and AddMulti copy the caller's data into one allocation and append it to an incoming list under
 * FSection. Get serves from a separate taken list under FTakeSection and fetches the complete
 * incoming list when that one runs dry, so the two sides seldom meet. Where both locks are needed,
 * FTakeSection comes first.
 */
#include "directshow/DSBufferQueue.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

TPXDSBufferQueue::~TPXDSBufferQueue() { Clear(); }

// Header and payload share one allocation, recorded in MemHandle for DestroyBlock. ASize must not
// be negative, which the callers check.
PGZDSBufferQueueNodeHeader TPXDSBufferQueue::NewBlock(Int64 AStart, Int64 AEnd, Integer ASize) noexcept {
  void* mem = std::malloc(sizeof(TGZDSBufferQueueNodeHeader) + static_cast<std::size_t>(ASize));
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

// Joins the pieces into one block: sizes 3, 0 and 5 give 8 bytes, with the third piece at offset
// 3.
bool TPXDSBufferQueue::AddMulti(Int64 AStart, Int64 AEnd, std::span<const void* const> Data,
                                std::span<const Integer> Sizes) {
  if (Data.size() < Sizes.size())
    return false;
  Int64 total = 0;
  for (std::size_t i = 0; i < Sizes.size(); ++i) {
    if (Sizes[i] < 0 || (Sizes[i] > 0 && !Data[i]))
      return false;
    total += Sizes[i];
    // BufferSize is an Integer, so a larger sum is refused before anything is allocated.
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

// The returned block belongs to the caller, who must pass it to DestroyBlock.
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
    // Still not null: removing blocks requires FTakeSection, which is held here.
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
    std::free(reinterpret_cast<void*>(Node->MemHandle));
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
  // The detached lists are freed outside the locks, so other threads do not wait for it.
  for (PGZDSBufferQueueNodeHeader list : {taken, incoming})
    while (list) {
      const PGZDSBufferQueueNodeHeader next = list->NextNode;
      DestroyBlock(list);
      list = next;
    }
}
