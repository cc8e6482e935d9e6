// A lock-protected FIFO of time-stamped data blocks. Each block is one
// allocation: the 40-byte header followed by a copy of the data.
//
// Producers (Add, AddMulti) run on streaming threads and never wait for a
// consumer; the queue has no limit. Get hands the head block to the caller,
// who owns it from then on and frees it with DestroyBlock. The queue frees the
// blocks still queued when it ends. HasData is a hint read without the locks.
//
// Producers and consumers take different locks: Add links the block behind
// the incoming list under FSection; Get hands out blocks from the list of
// taken blocks under FTakeSection and, when that is empty, moves the whole
// incoming list there at once. A producer and a consumer thus meet once per
// batch, not once per block; the taken blocks are always the older ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "rtl/SyncObjs.h"
#include "rtl/System.h"

struct TGZDSBufferQueueNodeHeader;
using PGZDSBufferQueueNodeHeader = TGZDSBufferQueueNodeHeader*;

struct TGZDSBufferQueueNodeHeader {
  PGZDSBufferQueueNodeHeader NextNode;
  NativeUInt MemHandle;  // the block's allocation
  Integer BufferSize;    // data bytes behind the header
  Int64 TimeStart;       // 100 ns units
  Int64 TimeEnd;
  // The data that follow the header.
  std::uint8_t* Data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};
static_assert(sizeof(TGZDSBufferQueueNodeHeader) == 40);

class TPXDSBufferQueue : public TObject {
public:
  ~TPXDSBufferQueue() override;

  // Appends a block with a copy of ASize bytes at AData. A negative size, a
  // nil AData with a positive size or a failed allocation add nothing and
  // answer false.
  bool Add(Int64 AStart, Int64 AEnd, const void* AData, Integer ASize);
  // Appends one block whose data are the pieces Data[i] of Sizes[i] bytes one
  // after another. Refused (false, nothing added) when Data is shorter than
  // Sizes, a size is negative, a piece with bytes has no address or the total
  // passes the 32-bit range.
  bool AddMulti(Int64 AStart, Int64 AEnd, std::span<const void* const> Data, std::span<const Integer> Sizes);
  // Unlinks and answers the head block; nullptr when empty.
  PGZDSBufferQueueNodeHeader Get();
  static void DestroyBlock(PGZDSBufferQueueNodeHeader Node) noexcept;
  bool HasData() const noexcept {
    return FTaken.load(std::memory_order_acquire) || FFirstNode.load(std::memory_order_acquire);
  }
  void Clear();

private:
  static PGZDSBufferQueueNodeHeader NewBlock(Int64 AStart, Int64 AEnd, Integer ASize) noexcept;
  void Append(PGZDSBufferQueueNodeHeader Node);

  // The producers' side and the consumers' side on cache lines of their own.
  alignas(64) std::mutex FSection;  // the incoming list
  std::atomic<PGZDSBufferQueueNodeHeader> FFirstNode{nullptr};
  PGZDSBufferQueueNodeHeader FLastNode = nullptr;
  alignas(64) std::mutex FTakeSection;  // the taken list; taken before FSection when both are held
  std::atomic<PGZDSBufferQueueNodeHeader> FTaken{nullptr};
};
