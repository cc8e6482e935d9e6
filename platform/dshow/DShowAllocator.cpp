// The memory allocator: a fixed set of samples over one block, handed out by
// GetBuffer and returned by the samples' last Release.
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "directshow/DSSampleState.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowRuntime.h"

namespace dshow {
namespace {

class TMemAllocator;

// Mapped blocks freed by allocators, kept for the next commit that needs a
// block of that size: a graph built again (or a multiplexer committed again)
// then finds its pages already faulted in, and clears only the bytes its last
// user could have written instead of faulting and clearing every page anew.
// At most MaxBlocks blocks and MaxBytes bytes, the most recently freed first;
// a block that does not fit pushes out the oldest ones. Its own lock; never
// taken with another lock held inside it.
class TMappedBlockCache {
public:
  static constexpr std::size_t MaxBlocks = 4;
  static constexpr std::size_t MaxBytes = 16u << 20;

  // A mapped block of at least size bytes (at most twice that), zeroed, or
  // nullptr; *mapped is its real size.
  BYTE* Take(std::size_t size, std::size_t* mapped) {
    TEntry got{};
    {
      std::lock_guard lock(FLock);
      // The most recently freed block of exactly that size, else the smallest
      // larger one that wastes at most the size again.
      auto best = FEntries.end();
      for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (it->size < size || it->size - size > size)
          continue;
        if (best == FEntries.end() || it->size < best->size)
          best = it;
        if (it->size == size)
          break;
      }
      if (best == FEntries.end())
        return nullptr;
      got = *best;
      FBytes -= got.size;
      FEntries.erase(best);
    }
    if (got.dirtyEnd > got.dirtyBegin)
      std::memset(got.data + got.dirtyBegin, 0, got.dirtyEnd - got.dirtyBegin);
    *mapped = got.size;
    return got.data;
  }
  // Keeps a mapped block whose bytes outside [dirtyBegin, dirtyEnd) are zero,
  // or unmaps it.
  void Put(BYTE* data, std::size_t size, std::size_t dirtyBegin, std::size_t dirtyEnd) {
    std::vector<TEntry> dropped;
    if (size > MaxBytes) {
      ::munmap(data, size);
      return;
    }
    {
      std::lock_guard lock(FLock);
      while (!FEntries.empty() && (FEntries.size() >= MaxBlocks || FBytes + size > MaxBytes)) {
        dropped.push_back(FEntries.back());
        FBytes -= FEntries.back().size;
        FEntries.pop_back();
      }
      FEntries.insert(FEntries.begin(), TEntry{data, size, dirtyBegin, dirtyEnd});
      FBytes += size;
    }
    for (const TEntry& e : dropped)
      ::munmap(e.data, e.size);
  }
  // Unmaps every kept block.
  void Flush() {
    std::vector<TEntry> dropped;
    {
      std::lock_guard lock(FLock);
      dropped.swap(FEntries);
      FBytes = 0;
    }
    for (const TEntry& e : dropped)
      ::munmap(e.data, e.size);
  }
  MappedBlockCacheState State() {
    std::lock_guard lock(FLock);
    return {FEntries.size(), FBytes};
  }

  // Lives as long as the process: allocators freed by other static objects'
  // ends may still give their blocks to it.
  static TMappedBlockCache& Instance() {
    static TMappedBlockCache* cache = new TMappedBlockCache;
    return *cache;
  }

private:
  struct TEntry {
    BYTE* data;
    std::size_t size;
    std::size_t dirtyBegin, dirtyEnd;
  };
  std::mutex FLock;
  std::vector<TEntry> FEntries;  // most recently freed first
  std::size_t FBytes = 0;
};

// The allocator's block, zeroed. A large one is mapped pages that the system
// zeroes as they are first touched: a block of large buffers that a stream
// fills only in part (compressed packets) then costs no clearing and no pages
// it never uses. A freed mapped block goes to the block cache with the range
// its users could have written (see MarkUsed), which is cleared when the
// cache hands it out again.
class TZeroedBlock {
public:
  TZeroedBlock() = default;
  TZeroedBlock(const TZeroedBlock&) = delete;
  TZeroedBlock& operator=(const TZeroedBlock&) = delete;
  ~TZeroedBlock() { clear(); }
  bool empty() const { return FSize == 0; }
  BYTE* data() { return FData; }
  // Throws std::bad_alloc.
  void assign(std::size_t size) {
    clear();
    if (size >= MappedBytes) {
      std::size_t mapped = 0;
      FData = TMappedBlockCache::Instance().Take(size, &mapped);
      if (!FData) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
          throw std::bad_alloc();
        FData = static_cast<BYTE*>(p);
        mapped = size;
      }
      FMapped = mapped;
    } else {
      FData = static_cast<BYTE*>(std::calloc(size ? size : 1, 1));
      if (!FData)
        throw std::bad_alloc();
    }
    FSize = size;
    FDirtyBegin = FDirtyEnd = 0;
  }
  // Notes that [p, p + n) of the block was handed to a user.
  void MarkUsed(const BYTE* p, std::size_t n) {
    const std::size_t b = static_cast<std::size_t>(p - FData), e = b + n;
    if (FDirtyEnd == FDirtyBegin) {
      FDirtyBegin = b;
      FDirtyEnd = e;
    } else {
      FDirtyBegin = std::min(FDirtyBegin, b);
      FDirtyEnd = std::max(FDirtyEnd, e);
    }
  }
  void clear() {
    if (FSize >= MappedBytes)
      TMappedBlockCache::Instance().Put(FData, FMapped, FDirtyBegin, FDirtyEnd);
    else
      std::free(FData);
    FData = nullptr;
    FSize = FMapped = 0;
    FDirtyBegin = FDirtyEnd = 0;
  }

private:
  static constexpr std::size_t MappedBytes = 256 * 1024;
  BYTE* FData = nullptr;
  std::size_t FSize = 0;
  std::size_t FMapped = 0;
  std::size_t FDirtyBegin = 0, FDirtyEnd = 0;  // what users could have written
};

// A sample over a part of the allocator's block. Its count starts at 0 while
// it is free; the last Release returns it to the allocator.
class TMediaSample final : public TDSSampleState {
public:
  TMediaSample(TMemAllocator* owner, BYTE* buffer, long size) : FOwner(owner) { ResetState(buffer, size); }

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<IMediaSample2, IMediaSample>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return FRefs.fetch_add(1) + 1; }
  std::int32_t _Release() noexcept override;

  // Clears the sample's state as GetBuffer hands it out.
  void Reset(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    ResetState(FBuffer, FSize);
    if (start) {
      FStart = *start;
      FFlags |= AM_SAMPLE_TIMEVALID;
      if (stop) {
        FStop = *stop;
        FFlags |= AM_SAMPLE_STOPVALID;
      }
    }
  }
  BYTE* Buffer() const { return FBuffer; }
  long Size() const { return FSize; }
  void SetBuffer(BYTE* buffer, long size) {
    FBuffer = buffer;
    FSize = size;
  }

private:
  std::atomic<std::int32_t> FRefs{0};
  TMemAllocator* FOwner;
};

// The allocator. One lock guards the properties, the commit state and the
// free list; GetBuffer waits on a condition of that lock, and Decommit wakes
// it. The block is freed when the allocator is decommitted and every sample
// has come back (or when the allocator ends).
class TMemAllocator final : public TInterfacedObject, public IMemAllocator {
public:
  FV_INTERFACES(IMemAllocator)
  ~TMemAllocator() override {
    for (TMediaSample* s : FSamples)
      delete s;
  }

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest || !pActual)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FCommitted)
      return VFW_E_ALREADY_COMMITTED;
    if (FOutstanding > 0)
      return VFW_E_BUFFERS_OUTSTANDING;
    const long align = pRequest->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0)
      return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
      return E_INVALIDARG;
    // Each buffer with its prefix starts on the alignment.
    const long long whole = (static_cast<long long>(pRequest->cbBuffer) + pRequest->cbPrefix + align - 1) / align * align;
    if (whole - pRequest->cbPrefix > 0x7FFFFFFF || whole * pRequest->cBuffers > (1LL << 31))
      return E_OUTOFMEMORY;
    FProps = *pRequest;
    FProps.cbBuffer = static_cast<long>(whole - pRequest->cbPrefix);
    FPropsSet = true;
    *pActual = FProps;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    if (!pProps)
      return E_POINTER;
    std::lock_guard lock(FLock);
    *pProps = FProps;
    return S_OK;
  }
  HRESULT Commit() override {
    std::lock_guard lock(FLock);
    if (FCommitted)
      return S_OK;
    if (!FPropsSet || FProps.cBuffers <= 0 || FProps.cbBuffer <= 0)
      return VFW_E_SIZENOTSET;
    // A commit while samples of the last one are still out keeps that block.
    if (!FBlock.empty() && FBlockProps.cBuffers == FProps.cBuffers && FBlockProps.cbBuffer == FProps.cbBuffer &&
        FBlockProps.cbPrefix == FProps.cbPrefix && FBlockProps.cbAlign == FProps.cbAlign) {
      FCommitted = true;
      return S_OK;
    }
    if (FOutstanding > 0)
      return VFW_E_BUFFERS_OUTSTANDING;
    const std::size_t stride = static_cast<std::size_t>(FProps.cbBuffer) + static_cast<std::size_t>(FProps.cbPrefix);
    try {
      FreeBlock();
      FBlock.assign(stride * static_cast<std::size_t>(FProps.cBuffers) + static_cast<std::size_t>(FProps.cbAlign));
      const auto base = reinterpret_cast<std::uintptr_t>(FBlock.data());
      const std::uintptr_t aligned = (base + static_cast<std::uintptr_t>(FProps.cbAlign) - 1) &
                                     ~(static_cast<std::uintptr_t>(FProps.cbAlign) - 1);
      BYTE* p = FBlock.data() + (aligned - base);
      FSamples.reserve(static_cast<std::size_t>(FProps.cBuffers));
      for (long i = 0; i < FProps.cBuffers; ++i) {
        FSamples.push_back(new TMediaSample(this, p + FProps.cbPrefix, FProps.cbBuffer));
        p += stride;
      }
    } catch (const std::bad_alloc&) {
      FreeBlock();
      return E_OUTOFMEMORY;
    }
    FFree = FSamples;
    FBlockProps = FProps;
    FCommitted = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    std::lock_guard lock(FLock);
    if (!FCommitted)
      return S_OK;
    FCommitted = false;
    if (FOutstanding == 0)
      FreeBlock();
    FWake.notify_all();
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override {
    if (!ppBuffer)
      return E_POINTER;
    *ppBuffer = nullptr;
    TMediaSample* sample = nullptr;
    {
      std::unique_lock lock(FLock);
      for (;;) {
        if (!FCommitted)
          return VFW_E_NOT_COMMITTED;
        if (!FFree.empty())
          break;
        if (dwFlags & AM_GBF_NOWAIT)
          return VFW_E_TIMEOUT;
        FWake.wait(lock);
      }
      sample = FFree.back();
      FFree.pop_back();
      ++FOutstanding;
      FBlock.MarkUsed(sample->Buffer() - FBlockProps.cbPrefix,
                      static_cast<std::size_t>(FBlockProps.cbPrefix) + static_cast<std::size_t>(sample->Size()));
    }
    // The sample keeps its allocator until it comes back.
    AddRefImpl();
    sample->Reset(pStartTime, pEndTime);
    sample->_AddRef();
    *ppBuffer = sample;
    return S_OK;
  }
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override {
    if (!pBuffer)
      return E_POINTER;
    auto* sample = static_cast<TMediaSample*>(pBuffer);
    {
      std::lock_guard lock(FLock);
      if (std::find(FSamples.begin(), FSamples.end(), sample) == FSamples.end() ||
          std::find(FFree.begin(), FFree.end(), sample) != FFree.end())
        return E_INVALIDARG;
      FFree.push_back(sample);
      --FOutstanding;
      if (!FCommitted && FOutstanding == 0)
        FreeBlock();
      FWake.notify_one();
    }
    ReleaseImpl();
    return S_OK;
  }

private:
  // With FLock, no sample outstanding.
  void FreeBlock() {
    for (TMediaSample* s : FSamples)
      delete s;
    FSamples.clear();
    FFree.clear();
    FBlock.clear();
  }

  std::mutex FLock;
  std::condition_variable FWake;
  ALLOCATOR_PROPERTIES FProps{0, 0, 1, 0};
  ALLOCATOR_PROPERTIES FBlockProps{0, 0, 0, 0};
  bool FPropsSet = false;
  bool FCommitted = false;
  long FOutstanding = 0;
  TZeroedBlock FBlock;
  std::vector<TMediaSample*> FSamples;  // owned
  std::vector<TMediaSample*> FFree;
};

std::int32_t TMediaSample::_Release() noexcept {
  const std::int32_t n = FRefs.fetch_sub(1) - 1;
  if (n == 0)
    FOwner->ReleaseBuffer(this);
  return n;
}

}  // namespace

MappedBlockCacheState GetMappedBlockCacheState() { return TMappedBlockCache::Instance().State(); }
void FlushMappedBlockCache() { TMappedBlockCache::Instance().Flush(); }

HRESULT CreateMemAllocator(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TMemAllocator, IMemAllocator>(outer, iid, obj);
}

}  // namespace dshow
