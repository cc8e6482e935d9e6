#include "signal/buffers/TRInternalStore.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pins/QBComponent.h"
#include "rtl/SysUtils.h"
#include "signal/primitives/TRMemoryRoutines.h"

namespace {

std::atomic<TTRSmartBufferManager*> GManager{nullptr};

void* HeapBlock(Cardinal ASize) {
  if (ASize == 0)
    return nullptr;
  if (ASize > TRMaxBlockSize)
    throw EOutOfMemory(Format("Out of memory: %u bytes asked, the largest block is 1073741824 bytes", {ASize}));
  void* p = MallocAligned32(static_cast<int>(ASize));
  if (!p)
    throw EOutOfMemory("Out of memory");
  return p;
}

// ------------------------------------------------------- thread caches
// A thread's cache is valid while its epoch equals GEpoch. The epoch moves on
// whenever the pool is created or ended, at every trimming tick and at every
// clean-up; a thread whose cache is out of date hands all of it to the
// running pool (or to the heap when there is none) at its next pool call.
using namespace TRStoreDetail;

constexpr std::size_t kRefill = 8;  // blocks taken from a shared list at once

constexpr std::size_t DepthFor(Cardinal ASize) { return ASize <= 65536 ? kCacheDepth : 2; }

// Ends every shelved object, then hands every cached block to Into (or to the
// heap when Into is null). While the objects end, the cache is out of use and
// marked as flushing, so the blocks they give back go straight to the running
// pool's shared lists (or to the heap) instead of into the cache again.
void FlushCache(TThreadCache& c, TTRSmartBufferManager* Into) noexcept {
  c.Epoch = 0;
  if (!c.Flushing) {
    c.Flushing = true;
    for (TShelfBin& shelf : c.Shelf)
      while (shelf.Count > 0) {
        void* obj = shelf.Objs[--shelf.Count];
        shelf.Kind(obj);
      }
    c.Flushing = false;
  }
  for (TCacheBin& bin : c.Bins) {
    if (bin.Count == 0)
      continue;
    bool kept = false;
    if (Into) {
      try {
        Into->SharedDeallocate(bin.Blocks, bin.Count, bin.Size);
        kept = true;
      } catch (...) {
        // No room on the shared list: the blocks go back to the heap.
      }
    }
    if (!kept)
      for (Cardinal i = 0; i < bin.Count; ++i)
        FreeAligned32(bin.Blocks[i]);
    bin.Count = 0;
  }
}

struct TCacheOwner {
  ~TCacheOwner() {
    tCache.Ended = true;
    FlushCache(tCache, GManager.load(std::memory_order_acquire));
  }
};

// Brings the calling thread's cache up to date; returns the running pool.
TTRSmartBufferManager* SyncCache(TThreadCache& c) noexcept {
  const std::uint64_t e = GEpoch.load(std::memory_order_seq_cst);
  TTRSmartBufferManager* m = GManager.load(std::memory_order_seq_cst);
  if ((c.Epoch == e && m) || c.Flushing)
    return m;
  FlushCache(c, m);
  if (m && !c.Ended) {
    if (!c.Registered) {
      static thread_local TCacheOwner owner;
      (void)owner;
      c.Registered = true;
    }
    c.Epoch = e;
  }
  return m;
}

void NewEpoch() noexcept { GEpoch.fetch_add(1, std::memory_order_seq_cst); }

TCacheBin* BinFor(TThreadCache& c, Cardinal ASize) noexcept {
  for (TCacheBin& bin : c.Bins)
    if (bin.Size == ASize)
      return &bin;
  return nullptr;
}

TCacheBin* FreeBinFor(TThreadCache& c, Cardinal ASize) noexcept {
  if (TCacheBin* bin = BinFor(c, ASize))
    return bin;
  for (TCacheBin& bin : c.Bins)
    if (bin.Count == 0) {
      bin.Size = ASize;
      return &bin;
    }
  return nullptr;
}

[[gnu::noinline]] void* SlowAllocate(Cardinal ASize) {
  TThreadCache& c = tCache;
  TTRSmartBufferManager* m = SyncCache(c);
  if (!m)
    return HeapBlock(ASize);
  if (c.Epoch != 0)
    if (TCacheBin* bin = FreeBinFor(c, ASize)) {
      // Take a few free blocks at once; the last one taken is handed out.
      std::size_t n = m->SharedAllocateSome(ASize, bin->Blocks + bin->Count,
                                            std::min(kRefill, DepthFor(ASize) - bin->Count));
      if (n > 0) {
        bin->Count += static_cast<Cardinal>(n);
        return bin->Blocks[--bin->Count];
      }
    }
  return m->SharedAllocate(ASize);
}

[[gnu::noinline]] void SlowDeallocate(void* DataPtr, Cardinal ASize) {
  TThreadCache& c = tCache;
  TTRSmartBufferManager* m = SyncCache(c);
  if (!m) {
    FreeAligned32(DataPtr);
    return;
  }
  if (c.Epoch != 0)
    if (TCacheBin* bin = FreeBinFor(c, ASize)) {
      const std::size_t depth = DepthFor(ASize);
      if (bin->Count >= depth) {
        // Full: the older half goes to the shared list.
        const std::size_t half = depth / 2;
        m->SharedDeallocate(bin->Blocks, half, ASize);
        std::copy(bin->Blocks + half, bin->Blocks + bin->Count, bin->Blocks);
        bin->Count -= static_cast<Cardinal>(half);
      }
      bin->Blocks[bin->Count++] = DataPtr;
      return;
    }
  m->SharedDeallocate(&DataPtr, 1, ASize);
}

void InitStore() {
  auto* m = new TTRSmartBufferManager();
  delete GManager.exchange(m, std::memory_order_seq_cst);
  NewEpoch();
}

void FiniStore() {
  // From here on blocks go straight to the heap, also those still in use.
  TTRSmartBufferManager* m = GManager.exchange(nullptr, std::memory_order_seq_cst);
  NewEpoch();
  delete m;
}

}  // namespace

// Trivially constructed and destroyed, so reaching it needs no guard.
// Initial-exec: the library is loaded with the program, and the cache is
// reached on every pool call.
std::atomic<std::uint64_t> TRStoreDetail::GEpoch{1};
[[gnu::tls_model("initial-exec")]] constinit thread_local TThreadCache TRStoreDetail::tCache{};

constinit const rtl::Unit TRInternalStoreUnit{"TRInternalStore", &InitStore, &FiniStore, {}};

// ------------------------------------------------------------ free lists
TTRSmartBufferList::~TTRSmartBufferList() {
  for (void* p : BufferList)
    FreeAligned32(p);
}

void* TTRSmartBufferList::Allocate() {
  FCountDown = static_cast<Cardinal>(BufferList.size()) + 8;
  if (!BufferList.empty()) {
    void* p = BufferList.back();
    BufferList.pop_back();
    return p;
  }
  return HeapBlock(FSize);
}

void TTRSmartBufferList::Deallocate(void* DataPtr) {
  BufferList.push_back(DataPtr);
  FCountDown = static_cast<Cardinal>(BufferList.size()) + 8;
}

bool TTRSmartBufferList::DownSize() {
  if (FCountDown != 0) {
    --FCountDown;
    while (BufferList.size() > FCountDown) {
      FreeAligned32(BufferList.back());
      BufferList.pop_back();
    }
  }
  return FCountDown == 0;
}

// ------------------------------------------------------------------ pool
TTRSmartBufferManager::TTRSmartBufferManager() {
  ChainsList.reserve(32);
  FTimer = Create<TQBTimer>(nullptr);
  FTimer->SetInterval(200);
  FTimer->SetOnTimer(TNotifyEvent(std::function<void(TObject*)>([this](TObject* Sender) { TimerEvent(Sender); }), "TimerEvent"));
}

TTRSmartBufferManager::~TTRSmartBufferManager() {
  TObject::Free(FTimer);
  FTimer = nullptr;
  ReleaseMemory();
}

TTRSmartBufferList& TTRSmartBufferManager::ListOf(Cardinal ASize) {
  for (auto& list : ChainsList)
    if (list->Size() == ASize)
      return *list;
  ChainsList.push_back(std::make_unique<TTRSmartBufferList>(ASize));
  return *ChainsList.back();
}

void* TTRSmartBufferManager::Allocate(Cardinal ASize) { return TRBufferAllocate(ASize); }

void TTRSmartBufferManager::Deallocate(void* DataPtr, Cardinal ASize) { TRBufferDeallocate(DataPtr, ASize); }

void* TTRSmartBufferManager::SharedAllocate(Cardinal ASize) {
  if (ASize == 0)
    return nullptr;
  if (ASize > TRMaxBlockSize)
    return HeapBlock(ASize);  // raises
  std::lock_guard lock(FLock);
  return ListOf(ASize).Allocate();
}

std::size_t TTRSmartBufferManager::SharedAllocateSome(Cardinal ASize, void** Out, std::size_t Count) {
  std::lock_guard lock(FLock);
  for (auto& list : ChainsList)
    if (list->Size() == ASize) {
      std::size_t n = 0;
      while (n < Count && list->FreeCount() > 0)
        Out[n++] = list->Allocate();
      return n;
    }
  return 0;
}

void TTRSmartBufferManager::SharedDeallocate(void* const* Blocks, std::size_t Count, Cardinal ASize) {
  if (Count == 0)
    return;
  std::lock_guard lock(FLock);
  TTRSmartBufferList& list = ListOf(ASize);
  std::size_t i = 0;
  try {
    for (; i < Count; ++i)
      if (Blocks[i])
        list.Deallocate(Blocks[i]);
  } catch (...) {
    // All or none: the callers keep every block when this raises, so the
    // ones already on the list come off again (the top of its stack; taking
    // them allocates nothing).
    while (i-- > 0)
      if (Blocks[i])
        list.Allocate();
    throw;
  }
}

void TTRSmartBufferManager::ReleaseMemory() {
  FlushCache(tCache, this);
  NewEpoch();
  std::lock_guard lock(FLock);
  ChainsList.clear();
}

void TTRSmartBufferManager::TimerEvent(TObject*) noexcept {
  // This thread's cache joins the lists now, the others' at their next call.
  FlushCache(tCache, this);
  NewEpoch();
  std::lock_guard lock(FLock);
  try {
    for (std::size_t i = ChainsList.size(); i-- > 0;)
      if (ChainsList[i]->DownSize())
        ChainsList.erase(ChainsList.begin() + static_cast<std::ptrdiff_t>(i));
  } catch (...) {
  }
}

std::vector<TTRPoolListInfo> TTRSmartBufferManager::Lists() {
  FlushCache(tCache, this);
  std::lock_guard lock(FLock);
  std::vector<TTRPoolListInfo> out;
  for (auto& list : ChainsList)
    out.push_back({list->Size(), list->FreeCount(), list->CountDown()});
  return out;
}

TTRSmartBufferManager* TRBufferManager() noexcept { return GManager.load(std::memory_order_acquire); }

void* TRBufferAllocate(Cardinal ASize) {
  if (ASize == 0)
    return nullptr;
  TThreadCache& c = tCache;
  if (c.Epoch == GEpoch.load(std::memory_order_relaxed))
    for (TCacheBin& bin : c.Bins)
      if (bin.Size == ASize) {
        if (bin.Count)
          return bin.Blocks[--bin.Count];
        break;
      }
  return SlowAllocate(ASize);
}

void TRBufferDeallocate(void* DataPtr, Cardinal ASize) noexcept {
  if (!DataPtr)
    return;
  TThreadCache& c = tCache;
  if (c.Epoch == GEpoch.load(std::memory_order_relaxed))
    for (TCacheBin& bin : c.Bins)
      if (bin.Size == ASize) {
        if (bin.Count < DepthFor(ASize)) {
          bin.Blocks[bin.Count++] = DataPtr;
          return;
        }
        break;
      }
  try {
    SlowDeallocate(DataPtr, ASize);
  } catch (...) {
    // No room to keep the block: it goes back to the heap.
    FreeAligned32(DataPtr);
  }
}

bool TRStoreDetail::ShelfPutSlow(TTRShelfKind Kind, Cardinal Size, void* Obj) noexcept {
  if (Size > TRShelfMaxSize || !Kind || !Obj)
    return false;
  TThreadCache& c = tCache;
  if (c.Epoch != GEpoch.load(std::memory_order_relaxed)) {
    if (c.Flushing)
      return false;
    SyncCache(c);
    if (c.Epoch == 0)
      return false;  // no running pool, or the thread is ending
  }
  TShelfBin* free = nullptr;
  for (TShelfBin& shelf : c.Shelf) {
    if (shelf.Kind == Kind && shelf.Size == Size) {
      if (shelf.Count >= kShelfDepth)
        return false;
      shelf.Objs[shelf.Count++] = Obj;
      return true;
    }
    if (!free && shelf.Count == 0)
      free = &shelf;
  }
  if (!free)
    return false;
  free->Kind = Kind;
  free->Size = Size;
  free->Objs[free->Count++] = Obj;
  return true;
}

void TRMemoryCleanUp() {
  if (TTRSmartBufferManager* m = TRBufferManager())
    m->ReleaseMemory();
}

// ------------------------------------------------------------- containers
TTRSmartBuffer::TTRSmartBuffer(const TTRSmartBuffer&, bool) : TTRSmartBuffer() {}

void TTRSmartBuffer::AddReff(bool OwnsData) {
  const std::uint64_t add = kTransport + (OwnsData ? kOwner : 0);
  if (FCounts.load(std::memory_order_relaxed) == 0) {
    // No transport yet: the container is new and known only to the thread
    // that hands it to its first handle, so no locked step is needed.
    FCounts.store(add, std::memory_order_relaxed);
    return;
  }
  FCounts.fetch_add(add, std::memory_order_relaxed);
}

void TTRSmartBuffer::RemoveReff(bool OwnsData) {
  // Each count goes down by one only when it is above 0; the container goes
  // when the transports go from 1 to 0.
  std::uint64_t v = FCounts.load(std::memory_order_acquire);
  if ((v >> 32) == 1) {
    // The caller holds the one transport left, so no other thread can reach
    // the container any more: it goes without a locked step.
    delete this;
    return;
  }
  for (;;) {
    std::uint64_t owners = v & 0xFFFFFFFFu, transports = v >> 32;
    if (OwnsData && owners > 0)
      --owners;
    const bool last = transports == 1;
    if (transports > 0)
      --transports;
    const std::uint64_t nv = (transports << 32) | owners;
    if (nv == v)
      return;
    if (FCounts.compare_exchange_weak(v, nv, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      if (last)
        delete this;
      return;
    }
  }
}

void TTRSmartBuffer::RemoveOwnerShip() {
  std::uint64_t v = FCounts.load(std::memory_order_relaxed);
  while ((v & 0xFFFFFFFFu) > 0)
    if (FCounts.compare_exchange_weak(v, v - kOwner, std::memory_order_acq_rel, std::memory_order_relaxed))
      return;
}

TTRSmartBuffer* TTRSmartBuffer::Clone(bool Preserve) const {
  NoteCopy();
  return new TTRSmartBuffer(*this, Preserve);
}

Integer TTRSmartBuffer::CountOwners() {
  return static_cast<Integer>(FCounts.load(std::memory_order_acquire) & 0xFFFFFFFFu);
}

Integer TTRSmartBuffer::CountTransports() {
  return static_cast<Integer>(FCounts.load(std::memory_order_acquire) >> 32);
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(Cardinal ASize, bool) {
  if (ASize > TRMaxBlockSize)
    throw EOutOfMemory(Format("Out of memory: %u bytes asked, the largest block is 1073741824 bytes", {ASize}));
  FAllocatedSize = CalculateAllocationSize(ASize);
  FDataPtr = TRBufferAllocate(FAllocatedSize);
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(const void* Data, Cardinal ASize, bool ExactSize)
    : TTRSmartMemoryBuffer(ASize, ExactSize) {
  if (Data && ASize)
    std::memcpy(FDataPtr, Data, ASize);
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(const TTRSmartMemoryBuffer& Other, bool Preserve)
    : TTRSmartBuffer(Other, Preserve) {
  FAllocatedSize = Other.FAllocatedSize;
  FDataPtr = TRBufferAllocate(FAllocatedSize);
  if (Preserve)
    std::memcpy(FDataPtr, Other.FDataPtr, FAllocatedSize);
}

TTRSmartMemoryBuffer::~TTRSmartMemoryBuffer() {
  if (FDataPtr) {
    TRBufferDeallocate(FDataPtr, FAllocatedSize);
    FDataPtr = nullptr;
  }
}

TTRSmartBuffer* TTRSmartMemoryBuffer::Clone(bool Preserve) const {
  NoteCopy();
  return new TTRSmartMemoryBuffer(*this, Preserve);
}

void TTRSmartMemoryBuffer::CopyFrom(const TTRSmartMemoryBuffer& Other) {
  NoteCopy();
  Cardinal n = std::min(FAllocatedSize, Other.FAllocatedSize);
  if (n && FDataPtr != Other.FDataPtr)
    std::memcpy(FDataPtr, Other.FDataPtr, n);
}

void* TTRSmartMemoryBuffer::operator new(std::size_t size) {
  void* p = TRBufferAllocate(static_cast<Cardinal>(size));
  std::memset(p, 0, size);
  return p;
}

void TTRSmartMemoryBuffer::operator delete(void* p, std::size_t size) noexcept {
  TRBufferDeallocate(p, static_cast<Cardinal>(size));
}
