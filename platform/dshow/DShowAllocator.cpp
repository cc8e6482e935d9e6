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

// The allocator's block, zeroed. A large one is mapped pages that the system
// zeroes as they are first touched: a block of large buffers that a stream
// fills only in part (compressed packets) then costs no clearing and no pages
// it never uses.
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
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED)
        throw std::bad_alloc();
      FData = static_cast<BYTE*>(p);
    } else {
      FData = static_cast<BYTE*>(std::calloc(size ? size : 1, 1));
      if (!FData)
        throw std::bad_alloc();
    }
    FSize = size;
  }
  void clear() {
    if (FSize >= MappedBytes)
      ::munmap(FData, FSize);
    else
      std::free(FData);
    FData = nullptr;
    FSize = 0;
  }

private:
  static constexpr std::size_t MappedBytes = 256 * 1024;
  BYTE* FData = nullptr;
  std::size_t FSize = 0;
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

HRESULT CreateMemAllocator(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TMemAllocator, IMemAllocator>(outer, iid, obj);
}

}  // namespace dshow
