// The memory under every data buffer: a process-wide pool of 32-byte aligned
// blocks kept in one free list per exact byte size, and the shared data
// containers that buffer handles reference.
//
// The pool hands blocks out last-in first-out and never clears them. Free
// blocks go back to the heap only through trimming: a 200 ms timer on the
// thread that started the unit (the main thread) lowers each list's allowance
// by one per tick, gives back blocks above the allowance and drops a list whose
// allowance reached 0. A process that pumps no messages never trims; its lists
// keep their peak until TRMemoryCleanUp or the end of the unit.
//
// Each thread keeps a small cache of free blocks in front of the shared lists
// (a few sizes, a bounded number of blocks per size), so that creating and
// dropping buffers on one thread takes no lock once it is warm. A cache goes
// back to the shared lists when its thread ends, at every trimming tick (the
// thread hands it over at its next pool call), and before the lists are
// inspected or trimmed on the calling thread.
//
// Beside the blocks, each thread keeps a small shelf of whole unreferenced
// objects (a buffer handle with its container and block), so that a buffer
// dropped on a thread is taken back as it stands by the next one of its kind
// and size made there. The shelf follows the cache: it is emptied whenever
// the cache goes back (trimming tick, clean-up, inspection, thread end, end
// of the unit), and its objects end then, their blocks going to the shared
// lists (or to the heap once the pool has ended).
//
// After the unit has ended (or before it started) allocation and release go
// straight to the heap, so buffers that outlive the unit end safely.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/System.h"
#include "rtl/UnitInit.h"

extern const rtl::Unit TRInternalStoreUnit;

class TQBTimer;

// The largest block the pool hands out; no container may be asked for more.
inline constexpr std::uint64_t TRMaxBlockSize = std::uint64_t{1} << 30;

// One free list: blocks of exactly FSize bytes, used as a stack.
class TTRSmartBufferList {
public:
  explicit TTRSmartBufferList(Cardinal ASize) : FSize(ASize) {}
  ~TTRSmartBufferList();
  TTRSmartBufferList(const TTRSmartBufferList&) = delete;
  TTRSmartBufferList& operator=(const TTRSmartBufferList&) = delete;

  // Raises EOutOfMemory "Out of memory" when the heap has no block.
  void* Allocate();
  void Deallocate(void* DataPtr);
  // One trimming tick; true when the list has run out of allowance.
  bool DownSize();

  Cardinal Size() const { return FSize; }
  Cardinal CountDown() const { return FCountDown; }
  std::size_t FreeCount() const { return BufferList.size(); }

private:
  Cardinal FSize;
  std::vector<void*> BufferList;
  Cardinal FCountDown = 0;
};

struct TTRPoolListInfo {
  Cardinal Size = 0;
  std::size_t FreeCount = 0;
  Cardinal CountDown = 0;
};

// The pool. Exactly one exists while the unit runs (TRBufferManager()).
class TTRSmartBufferManager {
public:
  TTRSmartBufferManager();
  ~TTRSmartBufferManager();
  TTRSmartBufferManager(const TTRSmartBufferManager&) = delete;
  TTRSmartBufferManager& operator=(const TTRSmartBufferManager&) = delete;

  // Through the calling thread's cache, as TRBufferAllocate and
  // TRBufferDeallocate.
  void* Allocate(Cardinal ASize);
  void Deallocate(void* DataPtr, Cardinal ASize);
  // Frees every free block of the shared lists and of the calling thread's
  // cache; other threads hand their caches over at their next pool call.
  void ReleaseMemory();

  // The shared lists alone, under the lock (the thread caches refill and
  // spill through these). SharedAllocateSome takes up to Count free blocks
  // of ASize into Out and returns how many; it never goes to the heap.
  void* SharedAllocate(Cardinal ASize);
  std::size_t SharedAllocateSome(Cardinal ASize, void** Out, std::size_t Count);
  void SharedDeallocate(void* const* Blocks, std::size_t Count, Cardinal ASize);
  // One trimming tick (what the timer runs every 200 ms).
  void TimerEvent(TObject* Sender = nullptr) noexcept;

  // The free lists in creation order, for inspection (the calling thread's
  // cache joins them first).
  std::vector<TTRPoolListInfo> Lists();
  TQBTimer* Timer() const { return FTimer; }

private:
  TTRSmartBufferList& ListOf(Cardinal ASize);  // under FLock; creates it when missing

  std::mutex FLock;  // the lock of ChainsList and of every free list on it
  std::vector<std::unique_ptr<TTRSmartBufferList>> ChainsList;
  TQBTimer* FTimer = nullptr;
};

// The running pool, or nullptr before the unit started and after it ended.
TTRSmartBufferManager* TRBufferManager() noexcept;

// A block of exactly ASize bytes from the pool (nullptr for 0). Raises
// EOutOfMemory for sizes above the pool's limit or when the heap is exhausted.
void* TRBufferAllocate(Cardinal ASize);
// Gives a block back under the size it was allocated with.
void TRBufferDeallocate(void* DataPtr, Cardinal ASize) noexcept;
// Frees every free block and every free list; blocks in use are not affected.
void TRMemoryCleanUp();

// The shelf of whole objects. A kind is the function that ends an object of
// it (it must not throw); Size is the byte size of the object's data block
// (up to TRShelfMaxSize).
using TTRShelfKind = void (*)(void* Obj) noexcept;
inline constexpr Cardinal TRShelfMaxSize = 65536;

// The thread caches, seen here only so that the shelf's common case is inline
// where buffers are made and dropped; everything else about them belongs to
// the pool's source.
namespace TRStoreDetail {
inline constexpr std::size_t kCacheSizes = 8;   // distinct block sizes per thread
inline constexpr std::size_t kCacheDepth = 16;  // blocks per size (2 above 64 KiB)
inline constexpr std::size_t kShelfKinds = 4;   // distinct kinds and sizes of objects per thread
inline constexpr std::size_t kShelfDepth = 8;   // objects per kind and size

struct TCacheBin {
  Cardinal Size;
  Cardinal Count;
  void* Blocks[kCacheDepth];
};

struct TShelfBin {
  TTRShelfKind Kind;
  Cardinal Size;
  Cardinal Count;
  void* Objs[kShelfDepth];
};

struct TThreadCache {
  std::uint64_t Epoch;  // 0: not in use (never equal to GEpoch)
  bool Registered;      // the end-of-thread hand-over is set up
  bool Ended;           // the thread is ending: no caching any more
  bool Flushing;        // shelved objects are ending: their blocks bypass the cache
  TCacheBin Bins[kCacheSizes];
  TShelfBin Shelf[kShelfKinds];
};

// A cache is valid while its Epoch equals GEpoch.
extern std::atomic<std::uint64_t> GEpoch;
[[gnu::tls_model("initial-exec")]] extern constinit thread_local TThreadCache tCache;

// TRShelfPut when the cache is out of date or has no bin for the kind yet.
bool ShelfPutSlow(TTRShelfKind Kind, Cardinal Size, void* Obj) noexcept;
}  // namespace TRStoreDetail

// An unreferenced object of Kind and Size from the calling thread's shelf, or
// nullptr when there is none.
inline void* TRShelfTake(TTRShelfKind Kind, Cardinal Size) noexcept {
  TRStoreDetail::TThreadCache& c = TRStoreDetail::tCache;
  if (c.Epoch == TRStoreDetail::GEpoch.load(std::memory_order_relaxed))
    for (TRStoreDetail::TShelfBin& shelf : c.Shelf)
      if (shelf.Kind == Kind && shelf.Size == Size) {
        if (shelf.Count)
          return shelf.Objs[--shelf.Count];
        break;
      }
  return nullptr;
}

// Keeps an unreferenced object on the calling thread's shelf. False when the
// shelf has no room for it or the pool is not running: the caller ends it.
inline bool TRShelfPut(TTRShelfKind Kind, Cardinal Size, void* Obj) noexcept {
  TRStoreDetail::TThreadCache& c = TRStoreDetail::tCache;
  if (c.Epoch == TRStoreDetail::GEpoch.load(std::memory_order_relaxed))
    for (TRStoreDetail::TShelfBin& shelf : c.Shelf)
      if (shelf.Kind == Kind && shelf.Size == Size) {
        if (shelf.Count >= TRStoreDetail::kShelfDepth || !Obj)
          return false;
        shelf.Objs[shelf.Count++] = Obj;
        return true;
      }
  return TRStoreDetail::ShelfPutSlow(Kind, Size, Obj);
}

// The shared data container: counts the handles that own it and the handles
// that hold it at all (transports); it lives while a transport exists.
class TTRSmartBuffer {
public:
  TTRSmartBuffer() = default;
  // The copy constructor used by Clone: at this level nothing is taken over.
  TTRSmartBuffer(const TTRSmartBuffer& Other, bool Preserve);
  virtual ~TTRSmartBuffer() = default;
  TTRSmartBuffer& operator=(const TTRSmartBuffer&) = delete;

  virtual void AddReff(bool OwnsData);
  // Frees the container when the last transport goes.
  virtual void RemoveReff(bool OwnsData);
  virtual void RemoveOwnerShip();
  // True with fewer than two owners: a write needs no copy.
  virtual bool SingleOwner() { return (FCounts.load(std::memory_order_acquire) & 0xFFFFFFFFu) < 2; }
  // A new container of the same kind with both counts 0 and no number.
  virtual TTRSmartBuffer* Clone(bool Preserve) const;

  void EnterRead() { FCriticalSection.lock(); }
  void LeaveRead() { FCriticalSection.unlock(); }
  void EnterWrite() { FCriticalSection.lock(); }
  void LeaveWrite() { FCriticalSection.unlock(); }

  bool GetBufferNumberAvailable() const { return FBufferNumberAvailable.load(std::memory_order_relaxed); }
  void SetBufferNumberAvailable(bool AValue) { FBufferNumberAvailable.store(AValue, std::memory_order_relaxed); }
  Int64 GetBufferNumber() const { return FBufferNumber.load(std::memory_order_relaxed); }
  void SetBufferNumber(Int64 AValue) { FBufferNumber.store(AValue, std::memory_order_relaxed); }

  Integer CountOwners();
  Integer CountTransports();

  // For a handle that is about to be kept for reuse: when it holds the one
  // transport left, puts the container back in the state of a new one held by
  // one owning handle (no buffer number) and returns true. With other
  // transports it changes nothing and returns false.
  bool ResetForReuse() noexcept {
    if ((FCounts.load(std::memory_order_acquire) >> 32) != 1)
      return false;
    // The caller holds the one transport left: no other thread reaches the
    // container, so plain stores do.
    FCounts.store(kTransport + kOwner, std::memory_order_relaxed);
    FBufferNumberAvailable.store(false, std::memory_order_relaxed);
    FBufferNumber.store(0, std::memory_order_relaxed);
    return true;
  }

  // The block size for a data size: the smallest power of two from 4 to 2^30
  // that holds it (2^30 for anything larger).
  static Cardinal CalculateAllocationSize(Cardinal ASize) {
    if (ASize <= 4)
      return 4;
    if (ASize >= TRMaxBlockSize)
      return static_cast<Cardinal>(TRMaxBlockSize);
    return std::bit_ceil(ASize);
  }

  // Test hook: how many times container data was copied or a container was
  // cloned since the start of the process.
  static std::uint64_t CopyCount() noexcept { return FCopyCount.load(std::memory_order_relaxed); }
  static void NoteCopy() noexcept { FCopyCount.fetch_add(1, std::memory_order_relaxed); }

private:
  // Both counts in one atomic word (owners in the low half, transports in the
  // high half): a change of either or both is one indivisible step, so the
  // counts never need the critical section, which stays for the sections of
  // handles and descendants.
  static constexpr std::uint64_t kOwner = 1;
  static constexpr std::uint64_t kTransport = std::uint64_t{1} << 32;
  std::atomic<std::uint64_t> FCounts{0};
  std::recursive_mutex FCriticalSection;
  std::atomic<bool> FBufferNumberAvailable{false};
  std::atomic<Int64> FBufferNumber{0};
  static inline std::atomic<std::uint64_t> FCopyCount{0};
};

// A container whose data is one pool block of a power-of-two size; the
// container object itself lives in a pool block too (keyed by its size).
class TTRSmartMemoryBuffer : public TTRSmartBuffer {
public:
  // ExactSize has no effect: the block is always of the rounded size. Raises
  // EOutOfMemory for sizes above the pool's limit.
  TTRSmartMemoryBuffer(Cardinal ASize, bool ExactSize);
  // As above, then ASize bytes copied from Data when Data is not null.
  TTRSmartMemoryBuffer(const void* Data, Cardinal ASize, bool ExactSize);
  TTRSmartMemoryBuffer(const TTRSmartMemoryBuffer& Other, bool Preserve);
  ~TTRSmartMemoryBuffer() override;

  TTRSmartBuffer* Clone(bool Preserve) const override;
  void* GetRawData() const { return FDataPtr; }
  Cardinal AllocatedSize() const { return FAllocatedSize; }
  // Copies the smaller of the two block sizes from the start of Other's block.
  void CopyFrom(const TTRSmartMemoryBuffer& Other);
  static void ReleaseMemory() { TRMemoryCleanUp(); }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  void* FDataPtr = nullptr;
  Cardinal FAllocatedSize = 0;
};
