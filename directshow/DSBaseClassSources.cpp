// Push-source filters and the audio media types they offer.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSSampleState.h"
#include "rtl/SysUtils.h"
#include "signal/buffers/TRInternalStore.h"

namespace {

constexpr Cardinal kWaveFormatExSize = 18;
// The extensible record holds at most 22 bytes after its first 18.
constexpr Cardinal kMaxExtraBytes = sizeof(TFVWaveFormatExtensible) - kWaveFormatExSize;

// How long SendData goes on asking a committed allocator for a buffer.
constexpr auto kDeliveryBufferPatience = std::chrono::seconds(2);

// The part of a buffer of Room bytes that holds whole units; all of it when
// it holds less than one.
long WholeUnits(long Room, long Unit) { return Unit > 1 && Room >= Unit ? Room - Room % Unit : Room; }

// Cuts a block sent in pieces and stamps each piece: a stop is the
// proportion of the whole span the bytes sent so far cover, so every piece
// starts where the previous one ended.
class TDSBlockPieces {
public:
  TDSBlockPieces(Integer Size, REFERENCE_TIME Start, REFERENCE_TIME End, bool Stamped, bool Sync)
      : Rest(Size), FStart(Start), FEnd(End), FCur(Start), FDivisor(Size == 0 ? 1 : Size),
        FStamp(Stamped && (Start != 0 || End != 0)), FSync(Sync) {}
  // The size of the next piece for a buffer of Room bytes, counted as sent.
  Integer Next(Int64 Room) {
    const auto n = static_cast<Integer>(std::min<Int64>(Room, Rest));
    Rest -= n;
    FSent += n;
    return n;
  }
  // Stamps the piece Next gave last (when the block is stamped). The last
  // piece of a block with bytes (most often the only one) stops at the
  // block's end.
  template <class TSample>
  void Stamp(TSample& Sample) {
    if (!FStamp)
      return;
    REFERENCE_TIME stop =
        FSent == FDivisor
            ? FEnd
            : FStart + static_cast<REFERENCE_TIME>(static_cast<__int128>(FEnd - FStart) * FSent / FDivisor);
    Sample.SetTime(&FCur, &stop);
    FCur = stop;
    Sample.SetSyncPoint(FSync ? -1 : 0);
  }
  Integer Rest;  // bytes not yet cut

private:
  REFERENCE_TIME FStart, FEnd, FCur;
  Int64 FSent = 0;
  Int64 FDivisor;
  bool FStamp, FSync;
};

Cardinal CappedFormatSize(const TFVWaveFormatExtensible& f) {
  return kWaveFormatExSize + std::min<Cardinal>(f.Format.cbSize, kMaxExtraBytes);
}

// Allocates the record's format block; E_OUTOFMEMORY when task memory fails.
HRESULT AllocFormat(AM_MEDIA_TYPE& mt, Cardinal size) {
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!mt.pbFormat) {
    mt.cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  mt.cbFormat = size;
  return S_OK;
}

// A retry cannot help after these answers: the allocator is gone or stopped.
bool DeliveryEnded(HRESULT hr) {
  return hr == VFW_E_NOT_COMMITTED || hr == E_NOINTERFACE || hr == VFW_E_NOT_CONNECTED || hr == E_POINTER;
}

}  // namespace

HRESULT CreateAudioMediaType(const TFVWaveFormatExtensible* WaveFormat, AM_MEDIA_TYPE& MediaType, Integer) {
  if (!WaveFormat)
    return E_POINTER;
  DSInitMediaType(MediaType);
  MediaType.majortype = MEDIATYPE_Audio;
  MediaType.subtype = MEDIASUBTYPE_PCM;
  MediaType.bFixedSizeSamples = -1;
  MediaType.bTemporalCompression = 0;
  MediaType.lSampleSize = 1;
  MediaType.formattype = FORMAT_WaveFormatEx;
  MediaType.pUnk = nullptr;
  const bool plain = WaveFormat->Format.nChannels < 3 && WaveFormat->Format.wBitsPerSample < 17;
  const Cardinal size = plain ? kWaveFormatExSize : CappedFormatSize(*WaveFormat);
  if (HRESULT hr = AllocFormat(MediaType, size); Failed(hr))
    return hr;
  std::memcpy(MediaType.pbFormat, WaveFormat, size);
  auto* ex = reinterpret_cast<WAVEFORMATEX*>(MediaType.pbFormat);
  if (plain) {
    ex->wFormatTag = 1;
    ex->cbSize = 0;
  } else {
    ex->cbSize = static_cast<WORD>(size - kWaveFormatExSize);
  }
  return S_OK;
}

HRESULT DSCreateBasicAudioMediaType(const TFVWaveFormatExtensible* WaveFormat, AM_MEDIA_TYPE* MediaType,
                                    Integer SetFormat) {
  if (!MediaType || !WaveFormat)
    return E_UNEXPECTED;
  DSInitMediaType(*MediaType);
  const WORD tag = WaveFormat->Format.wFormatTag;
  MediaType->majortype = MEDIATYPE_Audio;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    MediaType->subtype = WaveFormat->SubFormat;
  } else {
    MediaType->subtype = MEDIASUBTYPE_PCM;
    MediaType->subtype.D1 = tag;
  }
  MediaType->formattype = FORMAT_WaveFormatEx;
  MediaType->bFixedSizeSamples = -1;
  MediaType->bTemporalCompression = 0;
  MediaType->lSampleSize = WaveFormat->Format.nBlockAlign;
  MediaType->pUnk = nullptr;
  if (SetFormat == 0)
    return S_OK;
  const Cardinal size = tag == 1 ? kWaveFormatExSize : CappedFormatSize(*WaveFormat);
  if (HRESULT hr = AllocFormat(*MediaType, size); Failed(hr))
    return hr;
  if (tag == 1) {
    std::memset(MediaType->pbFormat, 0, size);
    std::memcpy(MediaType->pbFormat, WaveFormat, 16);
  } else {
    std::memcpy(MediaType->pbFormat, WaveFormat, size);
    reinterpret_cast<WAVEFORMATEX*>(MediaType->pbFormat)->cbSize = static_cast<WORD>(size - kWaveFormatExSize);
  }
  return S_OK;
}

// ------------------------------------------------------- shared samples
class TDSSharedSample;

// The free samples of a pin's SendShared; the pin holds the pool, each sample
// only knows it (a sample released after the pin ended frees itself). A
// sample that no downstream filter kept goes back to the sender as soon as
// its delivery returns and waits for the next piece as the spare, which only
// the sender touches; the free list takes those released later, on any
// thread.
struct TDSSharedSamplePool {
  std::mutex Lock;
  std::vector<TDSSharedSample*> Free;  // with Lock
  TDSSharedSample* Spare = nullptr;    // the sender's
  ~TDSSharedSamplePool();
  // The spare, a free sample, or a new one (the sender's call).
  TDSSharedSample* Take(const std::shared_ptr<TDSSharedSamplePool>& Self);
};

// A sample over a part of a shared container's memory, which it holds as an
// owner while it is out. Its count starts at 0 while it is free; the last
// Release lets the container go and returns the sample to its pool. The
// memory is the container's: a property record naming another buffer, or a
// length past the part, is refused.
class TDSSharedSample final : public TDSSampleState {
public:
  explicit TDSSharedSample(std::weak_ptr<TDSSharedSamplePool> APool) : FPool(std::move(APool)) {}

  // Points the free sample at Size bytes from Data inside Block and holds
  // Block; the count becomes 1 (the caller's reference).
  void Attach(TTRSmartBuffer* ABlock, BYTE* AData, long ASize) {
    ABlock->AddReff(true);
    FBlock = ABlock;
    ResetState(AData, ASize);
    FRefs.store(1, std::memory_order_relaxed);
  }

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<IMediaSample2, IMediaSample>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return FRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int32_t _Release() noexcept override {
    const std::int32_t n = FRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0)
      Recycle();
    return n;
  }
  // For the sender holding a reference after the delivery: when it is the
  // only one (no downstream filter kept the sample; no one else can take a
  // reference then), the sample is free again without a locked step and
  // lets its container go. False while a reference is out elsewhere.
  bool Reclaim() noexcept {
    if (FRefs.load(std::memory_order_acquire) != 1)
      return false;
    FRefs.store(0, std::memory_order_relaxed);
    if (TTRSmartBuffer* block = std::exchange(FBlock, nullptr))
      block->RemoveReff(true);
    return true;
  }

private:
  // The last reference went: the container is let go and the sample goes
  // back to its pool (or ends with the pool gone).
  void Recycle() noexcept {
    if (TTRSmartBuffer* block = std::exchange(FBlock, nullptr))
      block->RemoveReff(true);
    ResetState(nullptr, 0);
    if (std::shared_ptr<TDSSharedSamplePool> pool = FPool.lock()) {
      try {
        std::lock_guard g(pool->Lock);
        pool->Free.push_back(this);
        return;
      } catch (...) {
      }
    }
    delete this;
  }

  std::atomic<std::int32_t> FRefs{0};
  std::weak_ptr<TDSSharedSamplePool> FPool;
  TTRSmartBuffer* FBlock = nullptr;  // held as an owner while out
};

TDSSharedSamplePool::~TDSSharedSamplePool() {
  for (TDSSharedSample* s : Free)
    delete s;
  delete Spare;
}

TDSSharedSample* TDSSharedSamplePool::Take(const std::shared_ptr<TDSSharedSamplePool>& Self) {
  if (Spare)
    return std::exchange(Spare, nullptr);
  {
    std::lock_guard g(Lock);
    if (!Free.empty()) {
      TDSSharedSample* s = Free.back();
      Free.pop_back();
      return s;
    }
  }
  return new TDSSharedSample(Self);
}

// -------------------------------------------------------- TDSBaseSourceFilter
TDSBaseSourceFilter::TDSBaseSourceFilter(const String& Name, IInterface* Unk, const CLSID& clsid)
    : TDSBaseFilter(Name, Unk, clsid) {}

TDSBaseSourceFilter::TDSBaseSourceFilter(const String& Name, IInterface* Unk, const CLSID& clsid, HRESULT&)
    : TDSBaseFilter(Name, Unk, clsid) {}

TDSBaseSourceFilter::~TDSBaseSourceFilter() {
  std::lock_guard guard(FPinsLock);
  // Each pin takes itself off the list as it ends.
  while (!FPinsList.empty()) {
    TDSSourceStreamPin* pin = FPinsList.back();
    TObjectFree{}(pin);
    if (!FPinsList.empty() && FPinsList.back() == pin)
      FPinsList.pop_back();
  }
}

HRESULT TDSBaseSourceFilter::AddPin(TDSSourceStreamPin* APin) {
  std::lock_guard guard(FPinsLock);
  FPinsList.push_back(APin);
  IncrementPinVersion();
  return S_OK;
}

HRESULT TDSBaseSourceFilter::RemovePin(TDSSourceStreamPin* APin) {
  std::lock_guard guard(FPinsLock);
  auto it = std::find(FPinsList.begin(), FPinsList.end(), APin);
  if (it != FPinsList.end()) {
    FPinsList.erase(it);
    IncrementPinVersion();
  }
  return S_OK;
}

Integer TDSBaseSourceFilter::GetPinCount() {
  std::lock_guard guard(FPinsLock);
  return static_cast<Integer>(FPinsList.size());
}

TDSBasePin* TDSBaseSourceFilter::GetPin(Integer Index) {
  std::lock_guard guard(FPinsLock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= FPinsList.size())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FPinsList[static_cast<std::size_t>(Index)];
}

HRESULT TDSBaseSourceFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin)
    return E_POINTER;
  *ppPin = nullptr;
  const std::u16string id = Id ? std::u16string(Id) : std::u16string();
  std::lock_guard guard(FPinsLock);
  for (TDSSourceStreamPin* pin : FPinsList) {
    DSAssert(pin != nullptr, "Pin = nil !");
    if (pin->Name() == id) {
      *ppPin = static_cast<IPin*>(pin);
      pin->_AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// --------------------------------------------------------- TDSSourceStreamPin
TDSSourceStreamPin::TDSSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter, TGZSafeSection* Lock,
                                       HRESULT& hr, const std::u16string& Name)
    : TDSBaseOutputPin(ObjectName, Filter, Lock, hr, Name), FSourceFilter(Filter) {
  FSourceFilter->AddPin(this);
}

TDSSourceStreamPin::~TDSSourceStreamPin() { FSourceFilter->RemovePin(this); }

HRESULT TDSSourceStreamPin::DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* propInputRequest) {
  if (!propInputRequest)
    return E_POINTER;
  TDSLock guard(*FSourceFilter->Lock());
  const HRESULT hr = IntDecideBufferSize(Alloc, propInputRequest);
  ALLOCATOR_PROPERTIES actual{};
  if (Succeeded(hr) && Alloc && Succeeded(Alloc->GetProperties(&actual))) {
    // An allocator may round the size up past a whole unit: a piece never
    // ends inside a frame.
    const long unit = std::max<long>(1, PieceUnit());
    FPieceUnit.store(unit);
    FPieceSize.store(WholeUnits(actual.cbBuffer, unit));
  }
  return hr;
}

HRESULT TDSSourceStreamPin::Active() {
  const HRESULT hr = TDSBaseOutputPin::Active();
  FActive.store(Succeeded(hr));
  return hr;
}

HRESULT TDSSourceStreamPin::Inactive() {
  FActive.store(false);
  return TDSBaseOutputPin::Inactive();
}

HRESULT TDSSourceStreamPin::GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  if (!MediaType)
    return E_POINTER;
  TDSLock guard(*FSourceFilter->Lock());
  return IntGetMediaType(Position, MediaType);
}

HRESULT TDSSourceStreamPin::SetOneBuffer(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props, Int64 Size) {
  if (!Alloc)
    return E_POINTER;
  if (Size < 0 || Size > std::numeric_limits<long>::max())
    return E_FAIL;
  props->cBuffers = 1;
  props->cbBuffer = static_cast<long>(Size);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = Alloc->SetProperties(props, &actual);
  if (Failed(hr))
    return hr;
  return actual.cbBuffer < props->cbBuffer ? E_FAIL : S_OK;
}

bool TDSSourceStreamPin::SendBlock(const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                                   REFERENCE_TIME EndTime, bool Stamped, bool SyncPoint) {
  if (!IsConnected() || DataSize < 0 || (DataSize > 0 && !Data))
    return false;
  const auto* src = static_cast<const BYTE*>(Data);
  TDSBlockPieces pieces(DataSize, StartTime, EndTime, Stamped, SyncPoint);
  HRESULT last = S_OK;
  do {
    Ref<IMediaSample> sample;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryBufferPatience;
    for (;;) {
      HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, 0);
      if (Succeeded(hr) && sample)
        break;
      if (DeliveryEnded(hr) || !IsConnected() || std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long room = WholeUnits(sample->GetSize(), FPieceUnit.load());
    if (room <= 0 && pieces.Rest > 0)
      return false;  // a buffer that holds nothing would never finish the block
    const Integer n = pieces.Next(room);
    BYTE* dst = nullptr;
    if (n > 0) {
      if (Failed(sample->GetPointer(&dst)) || !dst)
        return false;
      std::memcpy(dst, src, static_cast<std::size_t>(n));
    }
    src += n;
    sample->SetActualDataLength(n);
    pieces.Stamp(*sample);
    last = Deliver(sample.get());
    if (Failed(last))
      return false;  // the rest would follow a hole in the stream
  } while (pieces.Rest > 0);
  return Succeeded(last);
}

bool TDSSourceStreamPin::SendShared(TTRSmartBuffer* Block, const void* Data, Integer DataSize,
                                    REFERENCE_TIME StartTime, REFERENCE_TIME EndTime, bool Stamped, bool SyncPoint) {
  if (!IsConnected() || !FActive.load() || !Block || DataSize < 0 || (DataSize > 0 && !Data))
    return false;
  // Pieces as the allocator's buffers would cut them: downstream filters
  // size their own buffers after the agreed one.
  const long room = FPieceSize.load();
  if (room <= 0 && DataSize > 0)
    return false;
  if (!FSharedSamples)
    FSharedSamples = std::make_shared<TDSSharedSamplePool>();
  auto* src = static_cast<BYTE*>(const_cast<void*>(Data));
  TDSBlockPieces pieces(DataSize, StartTime, EndTime, Stamped, SyncPoint);
  HRESULT last = S_OK;
  do {
    const Integer n = pieces.Next(room);
    TDSSharedSample* s = FSharedSamples->Take(FSharedSamples);
    s->Attach(Block, src, n);
    Ref<IMediaSample> sample = Ref<IMediaSample>::Adopt(s);  // the reference Attach gave
    src += n;
    pieces.Stamp(*s);
    last = Deliver(s);
    if (s->Reclaim()) {
      sample.detach();  // the reference Reclaim took back
      FSharedSamples->Spare = s;
    }
    if (Failed(last))
      return false;
  } while (pieces.Rest > 0);
  return Succeeded(last);
}

// ---------------------------------------------------- TDSAudioSourceStreamPin
TDSAudioSourceStreamPin::TDSAudioSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter,
                                                 TGZSafeSection* Lock, HRESULT& hr, const std::u16string& Name)
    : TDSSourceStreamPin(ObjectName, Filter, Lock, hr, Name) {}

void TDSAudioSourceStreamPin::SetFormat(const TFVWaveFormatExtensible& AWaveFormat, bool BasicWaveFormatOnly,
                                        Integer AFrameDelay) {
  FWaveFormat = AWaveFormat;
  FBasicWaveFormatOnly = BasicWaveFormatOnly;
  FFrameDelay = static_cast<Cardinal>(AFrameDelay);
  if (FVIsStandardFormat(&FWaveFormat) || BasicWaveFormatOnly) {
    FWaveFormat.Format.wFormatTag = 1;
    FWaveFormat.Format.cbSize = 0;
  }
}

bool TDSAudioSourceStreamPin::SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                                       REFERENCE_TIME EndTime, bool SyncPoint) {
  return SendBlock(Data, DataSize, StartTime, EndTime, true, SyncPoint);
}

HRESULT TDSAudioSourceStreamPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt)
    return E_POINTER;
  if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || !mt->pbFormat)
    return E_INVALIDARG;
  // The buffer size is computed from the block: it must hold a whole record.
  if (mt->cbFormat < kWaveFormatExSize || reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nBlockAlign == 0)
    return E_INVALIDARG;
  return S_OK;
}

long TDSAudioSourceStreamPin::PieceUnit() {
  const AM_MEDIA_TYPE* mt = AMMediaType();
  if (!mt->pbFormat || mt->cbFormat < kWaveFormatExSize)
    return 1;
  return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nBlockAlign;
}

HRESULT TDSAudioSourceStreamPin::IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) {
  const AM_MEDIA_TYPE* mt = AMMediaType();
  if (!mt->pbFormat || mt->cbFormat < kWaveFormatExSize)
    return E_FAIL;
  const auto* f = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  const Int64 frames = static_cast<Int64>(f->nSamplesPerSec) * (static_cast<Int64>(FFrameDelay) + 2) / 1000 + 1;
  return SetOneBuffer(Alloc, props, static_cast<Int64>(f->nBlockAlign) * frames);
}

HRESULT TDSAudioSourceStreamPin::IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  if (Position < 0)
    return E_INVALIDARG;
  if (Position > 0)
    return VFW_S_NO_MORE_ITEMS;
  if (FBasicWaveFormatOnly)
    return DSCreateBasicAudioMediaType(&FWaveFormat, MediaType, -1);
  return CreateAudioMediaType(&FWaveFormat, *MediaType);
}

// ----------------------------------------------------- TDSTextSourceStreamPin
TDSTextSourceStreamPin::TDSTextSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter,
                                               TGZSafeSection* Lock, HRESULT& hr, const std::u16string& Name)
    : TDSSourceStreamPin(ObjectName, Filter, Lock, hr, Name) {}

bool TDSTextSourceStreamPin::SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                                      REFERENCE_TIME EndTime, bool SyncPoint) {
  return SendBlock(Data, DataSize, StartTime, EndTime, true, SyncPoint);
}

HRESULT TDSTextSourceStreamPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt)
    return E_POINTER;
  return mt->majortype == MEDIATYPE_Text ? S_OK : E_INVALIDARG;
}

HRESULT TDSTextSourceStreamPin::IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) {
  return SetOneBuffer(Alloc, props, FBufferSize);
}

HRESULT TDSTextSourceStreamPin::IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  if (Position < 0)
    return E_INVALIDARG;
  if (Position > 0)
    return VFW_S_NO_MORE_ITEMS;
  if (!MediaType)
    return E_UNEXPECTED;
  MediaType->majortype = MEDIATYPE_Text;
  MediaType->subtype = MEDIASUBTYPE_NULL;
  return S_OK;
}

// --------------------------------------------------- TDSBinarySourceStreamPin
TDSBinarySourceStreamPin::TDSBinarySourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter,
                                                   TGZSafeSection* Lock, HRESULT& hr, const std::u16string& Name)
    : TDSSourceStreamPin(ObjectName, Filter, Lock, hr, Name) {}

TDSBinarySourceStreamPin::~TDSBinarySourceStreamPin() { QBDSFreeMediaType(FMediaType); }

void TDSBinarySourceStreamPin::SetTheMediaType(const AM_MEDIA_TYPE& AMediaType) {
  if (&AMediaType == &FMediaType)
    return;
  QBDSFreeMediaType(FMediaType);
  DSCopyMediaType(FMediaType, AMediaType);
}

void TDSBinarySourceStreamPin::SetFormat(Integer ABufferSize) {
  if (ABufferSize >= 0)
    FBufferSize = static_cast<Cardinal>(ABufferSize);
}

bool TDSBinarySourceStreamPin::SendData(const void* Data, Integer DataSize) {
  return SendBlock(Data, DataSize, 0, 0, false, false);
}

HRESULT TDSBinarySourceStreamPin::CheckMediaType(const AM_MEDIA_TYPE* mt) { return mt ? S_OK : E_POINTER; }

HRESULT TDSBinarySourceStreamPin::IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) {
  return SetOneBuffer(Alloc, props, FBufferSize);
}

HRESULT TDSBinarySourceStreamPin::IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  if (Position < 0)
    return E_INVALIDARG;
  if (Position > 0)
    return VFW_S_NO_MORE_ITEMS;
  DSCopyMediaType(*MediaType, FMediaType);
  return S_OK;
}

// ------------------------------------------------------------ the filters
TDSAudioSourceFilter::TDSAudioSourceFilter(const CLSID& clsid) : TDSBaseSourceFilter("AudioSource", nullptr, clsid) {
  HRESULT hr = S_OK;
  FSourcePin = Create<TDSAudioSourceStreamPin>("AudioOutput", this, Lock(), hr, u"AudioOutput");
}

void TDSAudioSourceFilter::Flush(const std::function<void()>& WhileFlushing) {
  FSourcePin->DeliverBeginFlush();
  if (WhileFlushing)
    WhileFlushing();
  FSourcePin->DeliverEndFlush();
}

TDSTextSourceFilter::TDSTextSourceFilter(const String& AName, const CLSID& clsid)
    : TDSBaseSourceFilter(AName, nullptr, clsid) {
  HRESULT hr = S_OK;
  FSourcePin = Create<TDSTextSourceStreamPin>("TextOutput", this, Lock(), hr, u"TextOutput");
}

TDSBinarySourceFilter::TDSBinarySourceFilter(const String& AName, const CLSID& clsid)
    : TDSBaseSourceFilter(AName, nullptr, clsid) {
  HRESULT hr = S_OK;
  FSourcePin = Create<TDSBinarySourceStreamPin>("BinaryOutput", this, Lock(), hr, u"BinaryOutput");
}
