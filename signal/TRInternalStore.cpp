/*
 * Supplies reference-counted memory buffers and the pool of aligned blocks behind them. A request
 * goes through TRBufferAllocate to the manager, which keeps one free list per exact size and turns
 * to the heap when that list is empty; released blocks return to their list, and a timer trims
 * lists that stay idle. The manager exists between the unit's start and end; without it the same
 * functions use the heap directly. That works for blocks of either origin, because the pool also
 * gets its blocks from HeapBlock.
 */
#include "signal/TRInternalStore.h"

#include <cstring>

#include "pins/QBComponent.h"
#include "rtl/SysUtils.h"
#include "signal/TRMemoryRoutines.h"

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

void InitStore() {
  auto* m = new TTRSmartBufferManager();
  // The new manager is published before the previous one, if any, is deleted.
  delete GManager.exchange(m, std::memory_order_acq_rel);
}

void FiniStore() {
  // From here on blocks go straight to the heap, also those still in use.
  delete GManager.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace

constinit const rtl::Unit TRInternalStoreUnit{"TRInternalStore", &InitStore, &FiniStore, {}};

// ------------------------------------------------------------ free lists
TTRSmartBufferList::~TTRSmartBufferList() {
  for (void* p : BufferList)
    FreeAligned32(p);
}

void* TTRSmartBufferList::Allocate() {
  // Counted before a block is taken out. Any use of the list restarts the countdown, so a busy
  // list is not trimmed.
  FCountDown = static_cast<Cardinal>(BufferList.size()) + 8;
  if (!BufferList.empty()) {
    void* p = BufferList.back();
    BufferList.pop_back();
    return p;
  }
  return HeapBlock(FSize);
}

void TTRSmartBufferList::Deallocate(void* DataPtr) {
  // If this throws, the list has not taken the block, and TRBufferDeallocate gives it to the heap
  // instead.
  BufferList.push_back(DataPtr);
  FCountDown = static_cast<Cardinal>(BufferList.size()) + 8;
}

// Runs once per timer tick and returns true when the list can be dropped. A list left alone with 3
// free blocks starts at 11: eight ticks only count down to 3, then ticks 9, 10 and 11 free one
// block each, and the countdown is at 0. At 0 the list holds no blocks.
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
  // The timer goes first, because its handler captures this and works on the lists.
  TObject::Free(FTimer);
  FTimer = nullptr;
  ReleaseMemory();
}

void* TTRSmartBufferManager::Allocate(Cardinal ASize) {
  if (ASize == 0)
    return nullptr;
  // Refused before the search, so that no list is created for a size that can't be served.
  if (ASize > TRMaxBlockSize)
    return HeapBlock(ASize);  // raises
  std::lock_guard lock(FLock);
  for (auto& list : ChainsList)
    if (list->Size() == ASize)
      return list->Allocate();
  ChainsList.push_back(std::make_unique<TTRSmartBufferList>(ASize));
  return ChainsList.back()->Allocate();
}

void TTRSmartBufferManager::Deallocate(void* DataPtr, Cardinal ASize) {
  if (!DataPtr)
    return;
  std::lock_guard lock(FLock);
  for (auto& list : ChainsList)
    if (list->Size() == ASize) {
      list->Deallocate(DataPtr);
      return;
    }
  // The list can be gone while its blocks are still in use, after a trim or ReleaseMemory, so a
  // returning block may have to start a new one.
  ChainsList.push_back(std::make_unique<TTRSmartBufferList>(ASize));
  ChainsList.back()->Deallocate(DataPtr);
}

// Frees only the blocks waiting in the lists. Those in use are not tracked here and come back
// through Deallocate later.
void TTRSmartBufferManager::ReleaseMemory() {
  std::lock_guard lock(FLock);
  ChainsList.clear();
}

void TTRSmartBufferManager::TimerEvent(TObject*) noexcept {
  std::lock_guard lock(FLock);
  try {
    // Runs from the end, so erasing an entry shifts only entries already visited.
    for (std::size_t i = ChainsList.size(); i-- > 0;)
      if (ChainsList[i]->DownSize())
        ChainsList.erase(ChainsList.begin() + static_cast<std::ptrdiff_t>(i));
  } catch (...) {
  }
}

std::vector<TTRPoolListInfo> TTRSmartBufferManager::Lists() {
  std::lock_guard lock(FLock);
  std::vector<TTRPoolListInfo> out;
  for (auto& list : ChainsList)
    out.push_back({list->Size(), list->FreeCount(), list->CountDown()});
  return out;
}

// The acquire load pairs with the exchange in InitStore, so a caller that sees the pointer also
// sees a fully built manager.
TTRSmartBufferManager* TRBufferManager() noexcept { return GManager.load(std::memory_order_acquire); }

void* TRBufferAllocate(Cardinal ASize) {
  if (TTRSmartBufferManager* m = TRBufferManager())
    return m->Allocate(ASize);
  return HeapBlock(ASize);
}

// ASize must be the size given at allocation. It alone selects the list, and a wrong value would
// later hand the block to requests of another size.
void TRBufferDeallocate(void* DataPtr, Cardinal ASize) noexcept {
  if (!DataPtr)
    return;
  if (TTRSmartBufferManager* m = TRBufferManager()) {
    try {
      m->Deallocate(DataPtr, ASize);
      return;
    } catch (...) {
      // No room to keep the block: it goes back to the heap.
    }
  }
  FreeAligned32(DataPtr);
}

void TRMemoryCleanUp() {
  if (TTRSmartBufferManager* m = TRBufferManager())
    m->ReleaseMemory();
}

// ------------------------------------------------------------- containers
TTRSmartBuffer::TTRSmartBuffer(const TTRSmartBuffer&, bool) : TTRSmartBuffer() {}

namespace {

// Lowers a count by one when it is above 0; true when it went from 1 to 0.
bool DecrementIfPositive(std::atomic<Integer>& count) {
  // A failed exchange reloads v, so the test for above 0 is repeated on the current value. The
  // count can't fall below 0, and just one caller sees the step from 1 to 0.
  Integer v = count.load(std::memory_order_relaxed);
  while (v > 0)
    if (count.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return v == 1;
  return false;
}

}  // namespace

// Every reference counts as a transport, and as an owner only when OwnsData is true. OwnsData has
// to match in the later RemoveReff.
void TTRSmartBuffer::AddReff(bool OwnsData) {
  if (OwnsData)
    FCountOwners.fetch_add(1, std::memory_order_relaxed);
  FCountTransports.fetch_add(1, std::memory_order_relaxed);
}

void TTRSmartBuffer::RemoveReff(bool OwnsData) {
  if (OwnsData)
    DecrementIfPositive(FCountOwners);
  // The transports alone decide the lifetime: the last one deletes the object, so the caller must
  // not touch it afterwards.
  if (DecrementIfPositive(FCountTransports))
    delete this;
}

// Gives up ownership but keeps the reference, so the buffer stays alive.
void TTRSmartBuffer::RemoveOwnerShip() { DecrementIfPositive(FCountOwners); }

// No owner at all also counts as a single one.
bool TTRSmartBuffer::SingleOwner() { return FCountOwners.load(std::memory_order_acquire) < 2; }

TTRSmartBuffer* TTRSmartBuffer::Clone(bool Preserve) const {
  NoteCopy();
  return new TTRSmartBuffer(*this, Preserve);
}

Integer TTRSmartBuffer::CountOwners() { return FCountOwners.load(std::memory_order_acquire); }

Integer TTRSmartBuffer::CountTransports() { return FCountTransports.load(std::memory_order_acquire); }

// Rounds up to a power of two from 4 to 2^30, so that many different requests share few pool
// lists: 0 to 4 give 4, 5 gives 8, 1000 gives 1024. Anything above 2^30 is cut down to 2^30.
Cardinal TTRSmartBuffer::CalculateAllocationSize(Cardinal ASize) {
  for (int i = 2; i <= 30; ++i)
    if (ASize <= (Cardinal{1} << i))
      return Cardinal{1} << i;
  return Cardinal{1} << 30;
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(Cardinal ASize, bool) {
  // Has to precede the rounding, which would turn an oversized request into a block smaller than
  // asked. The bool parameter is ignored, and a size of 0 still gets a 4-byte block.
  if (ASize > TRMaxBlockSize)
    throw EOutOfMemory(Format("Out of memory: %u bytes asked, the largest block is 1073741824 bytes", {ASize}));
  FAllocatedSize = CalculateAllocationSize(ASize);
  FDataPtr = TRBufferAllocate(FAllocatedSize);
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(const void* Data, Cardinal ASize, bool ExactSize)
    : TTRSmartMemoryBuffer(ASize, ExactSize) {
  // Only ASize bytes are filled; the rest of the rounded block keeps whatever it held.
  if (Data && ASize)
    std::memcpy(FDataPtr, Data, ASize);
}

TTRSmartMemoryBuffer::TTRSmartMemoryBuffer(const TTRSmartMemoryBuffer& Other, bool Preserve)
    : TTRSmartBuffer(Other, Preserve) {
  FAllocatedSize = Other.FAllocatedSize;
  FDataPtr = TRBufferAllocate(FAllocatedSize);
  // Copies the whole rounded block, since the size originally asked for is not kept.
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
  // A buffer copied onto itself is skipped, as memcpy must not get overlapping ranges.
  if (n && FDataPtr != Other.FDataPtr)
    std::memcpy(FDataPtr, Other.FDataPtr, n);
}

void* TTRSmartMemoryBuffer::operator new(std::size_t size) {
  void* p = TRBufferAllocate(static_cast<Cardinal>(size));
  // A pooled block still holds old data, so it is cleared before the constructor runs.
  std::memset(p, 0, size);
  return p;
}

void TTRSmartMemoryBuffer::operator delete(void* p, std::size_t size) noexcept {
  // The object's exact size, not a rounded one, leads back to the list that operator new drew
  // from.
  TRBufferDeallocate(p, static_cast<Cardinal>(size));
}
