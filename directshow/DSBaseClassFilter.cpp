// The COM object, the filter base and the enumerators.
#include <algorithm>
#include <cstring>

#include "directshow/DSBaseClass.h"

// ------------------------------------------------------------ TDSDualUnknown
TDSDualUnknown::TDSDualUnknown(const String& name, IInterface* unk) : FOwner(unk), FName(name) {
  // The back pointer lets the inner unknown reach the NonDelegating methods of the object that
  // contains it.
  FInner.self = this;
}

// An aggregated object sends interface requests to its owner, so callers see one identity
// whichever interface they hold. Without an owner the inner unknown answers.
HRESULT TDSDualUnknown::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (FOwner)
    return FOwner->QueryInterface(iid, obj);
  return FInner.QueryInterface(iid, obj);
}
// With an owner, calls here count on the owner, and FRefCount then changes only through Inner.
std::int32_t TDSDualUnknown::_AddRef() noexcept { return FOwner ? FOwner->_AddRef() : NonDelegatingAddRef(); }
std::int32_t TDSDualUnknown::_Release() noexcept { return FOwner ? FOwner->_Release() : NonDelegatingRelease(); }

// This is the entry that does not delegate. It clears the result before asking, so a failed
// request leaves no stale pointer behind.
HRESULT TDSDualUnknown::Inner::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  // The method is noexcept, so an exception that got past this block, such as one thrown by
  // DSAssert, would end the process.
  try {
    return self->NonDelegatingQueryInterface(iid, obj);
  } catch (...) {
    *obj = nullptr;
    return E_UNEXPECTED;
  }
}
std::int32_t TDSDualUnknown::Inner::_AddRef() noexcept { return self->NonDelegatingAddRef(); }
std::int32_t TDSDualUnknown::Inner::_Release() noexcept { return self->NonDelegatingRelease(); }

// This ends the chain of overrides: a derived class tests its own ids first and falls back to
// here. The plain unknown is FInner and not this, because the public methods would send an owner's
// calls straight back to the owner.
HRESULT TDSDualUnknown::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IInterface::IID)
    return GetInterface(static_cast<IInterface*>(&FInner), obj);
  *obj = nullptr;
  return E_NOINTERFACE;
}

std::int32_t TDSDualUnknown::NonDelegatingAddRef() { return FRefCount.fetch_add(1) + 1; }

std::int32_t TDSDualUnknown::NonDelegatingRelease() {
  // Only the thread that takes the count from 1 to 0 sees n as 0, so Free runs once. The result
  // comes from the local n because the object must not be touched after Free.
  const std::int32_t n = FRefCount.fetch_sub(1) - 1;
  if (n == 0)
    Free();
  return n;
}

// ------------------------------------------------------------- TDSBaseFilter
TDSBaseFilter::TDSBaseFilter(const String& name, IInterface* unk, const CLSID& clsid)
    : TDSDualUnknown(name, unk), FCLSID(clsid), FLock(new TGZSafeSection) {
  DSAssert(FLock != nullptr, "Lock = nil !");
}

// The HRESULT parameter is unnamed and never written, so the caller's variable keeps the value it
// had.
TDSBaseFilter::TDSBaseFilter(const String& name, IInterface* unk, const CLSID& clsid, HRESULT&)
    : TDSBaseFilter(name, unk, clsid) {}

TDSBaseFilter::~TDSBaseFilter() {
  FFilterName.clear();
  FClock.reset();
}

HRESULT TDSBaseFilter::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IBaseFilter::IID)
    return GetInterface(static_cast<IBaseFilter*>(this), obj);
  return TDSDualUnknown::NonDelegatingQueryInterface(iid, obj);
}

HRESULT TDSBaseFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID)
    return E_POINTER;
  *pClassID = FCLSID;
  return S_OK;
}

// Every connected pin is told to go inactive even after one has failed, and the state becomes
// stopped in either case. With results S_OK, E_FAIL, S_OK from three pins the call returns E_FAIL.
HRESULT TDSBaseFilter::Stop() {
  TDSLock guard(*FLock);
  HRESULT hr = S_OK;
  if (FState.load() != State_Stopped) {
    const Integer count = GetPinCount();
    for (Integer i = 0; i < count; ++i) {
      TDSBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT r = pin->Inactive();
        // The first failure is kept; later ones do not replace it.
        if (Failed(r) && Succeeded(hr))
          hr = r;
      }
    }
  }
  FState.store(State_Stopped);
  return hr;
}

// Pins are activated only on the way out of the stopped state. Coming from running, just the
// stored state changes.
HRESULT TDSBaseFilter::Pause() {
  TDSLock guard(*FLock);
  if (FState.load() == State_Stopped) {
    const Integer count = GetPinCount();
    for (Integer i = 0; i < count; ++i) {
      TDSBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT r = pin->Active();
        if (Failed(r))
          return r;
      }
    }
  }
  FState.store(State_Paused);
  return S_OK;
}

HRESULT TDSBaseFilter::Run(REFERENCE_TIME tStart) {
  // As Pause and Stop: a Stop from another thread must not pass between the
  // pins' start and the state stored.
  TDSLock guard(*FLock);
  // The start time is stored before any pin runs, so a StreamTime call made while the pins start
  // already uses the new base.
  FStart.store(tStart);
  if (FState.load() == State_Stopped) {
    // A stopped filter passes through Pause, so its pins get Active before Run. Pause takes FLock
    // again on this thread, so the lock has to be re-entrant.
    const HRESULT hr = Pause();
    if (Failed(hr))
      return hr;
  }
  // A Run on a filter that is already running replaces FStart but does not call the pins again.
  if (FState.load() != State_Running) {
    const Integer count = GetPinCount();
    for (Integer i = 0; i < count; ++i) {
      TDSBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT r = pin->Run(tStart);
        if (Failed(r))
          return r;
      }
    }
  }
  FState.store(State_Running);
  return S_OK;
}

// The timeout is ignored: the current state is returned at once, without a lock or a wait for a
// transition.
HRESULT TDSBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  *State = FState.load();
  return S_OK;
}

HRESULT TDSBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  TDSLock guard(*FLock);
  FClock = pClock;
  return S_OK;
}

HRESULT TDSBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock)
    return E_POINTER;
  // The pointer is read and counted under one lock, so SetSyncSource cannot swap the clock in
  // between. Without a clock the caller gets nullptr and S_OK.
  TDSLock guard(*FLock);
  *pClock = FClock.get();
  if (*pClock)
    (*pClock)->_AddRef();
  return S_OK;
}

HRESULT TDSBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  return DSNewInterface<TDSEnumPins>(ppEnum, this, nullptr);
}

HRESULT TDSBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin)
    return E_POINTER;
  *ppPin = nullptr;
  // A null Id is searched for as an empty name.
  const std::u16string id = Id ? std::u16string(Id) : std::u16string();
  TDSLock guard(*FLock);
  const Integer count = GetPinCount();
  for (Integer i = 0; i < count; ++i) {
    TDSBasePin* pin = GetPin(i);
    DSAssert(pin != nullptr, "Pin = nil !");
    if (pin->Name() == id) {
      *ppPin = static_cast<IPin*>(pin);
      // The caller receives a counted pin and has to release it.
      pin->_AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TDSBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  // Names longer than the record's field are cut to 127 characters.
  const std::size_t n = std::min<std::size_t>(FFilterName.size(), MAX_FILTER_NAME - 1);
  std::memcpy(pInfo->achName, FFilterName.data(), n * sizeof(WCHAR));
  // n is at most MAX_FILTER_NAME - 1, so the terminator stays inside the array.
  pInfo->achName[n] = 0;
  pInfo->pGraph = FGRaph;
  // The graph pointer is counted for the caller, who must release it as QBGetPinFourCC does.
  if (FGRaph)
    FGRaph->_AddRef();
  return S_OK;
}

// The event sink is looked up once, on joining. A null pGraph leaves sink null, so leaving the
// graph also stops the forwarding in NotifyEvent.
HRESULT TDSBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  TDSLock guard(*FLock);
  FGRaph = pGraph;
  IMediaEventSink* sink = nullptr;
  if (pGraph) {
    Ref<IMediaEventSink> s;
    if (Succeeded(pGraph->QueryInterface(IID_IMediaEventSink, s.out())) && s)
      sink = s.get();  // not held: the graph outlives its membership
  }
  FSink.store(sink);
  FFilterName = pName ? std::u16string(pName) : std::u16string();
  return S_OK;
}

HRESULT TDSBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo)
    *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT TDSBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  Ref<IReferenceClock> clock;
  {
    // The lock covers only the copy of the reference. GetTime runs outside it, and the local
    // reference keeps the clock alive if SetSyncSource replaces it meanwhile.
    TDSLock guard(*FLock);
    clock = FClock;
  }
  if (!clock)
    return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  if (Failed(hr))
    return hr;
  // With the clock at 15000000 and a start of 5000000 the stream time is 10000000, one second in
  // units of 100 ns. It is negative while the start still lies ahead.
  rtStream = now - FStart.load();
  return S_OK;
}

// A paused filter counts as active too.
bool TDSBaseFilter::IsActive() {
  TDSLock guard(*FLock);
  return FState.load() != State_Stopped;
}

// Reads the atomic sink without taking FLock. Outside a graph the event is dropped and S_OK
// returned.
HRESULT TDSBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = FSink.load();
  if (!sink)
    return S_OK;
  // For EC_COMPLETE the caller's second parameter is replaced by this filter's own IBaseFilter
  // pointer.
  if (EventCode == EC_COMPLETE)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT TDSBaseFilter::ReconnectPin(IPin* Pin, const AM_MEDIA_TYPE* pmt) {
  if (!FGRaph)
    return E_NOINTERFACE;
  Ref<IFilterGraph2> graph2;
  // ReconnectEx is tried first because it accepts the media type; the plain Reconnect below has no
  // place for pmt.
  if (Succeeded(FGRaph->QueryInterface(IID_IFilterGraph2, graph2.out())) && graph2)
    return graph2->ReconnectEx(Pin, pmt);
  return FGRaph->Reconnect(Pin);
}

Integer TDSBaseFilter::GetPinVersion() { return FPinVersion.load(); }

// ---------------------------------------------------------------- TDSEnumPins
TDSEnumPins::TDSEnumPins(TDSBaseFilter* filter, TDSEnumPins* other) : FFilter(filter) {
  // The enumerator keeps its filter alive until the destructor gives this reference back.
  FFilter->_AddRef();
  // A clone takes over the cache with the position, so it also passes over pins its source has
  // already delivered.
  if (other) {
    FPosition = other->FPosition;
    FPinCount = other->FPinCount;
    FVersion = other->FVersion;
    FPinCache = other->FPinCache;
  } else {
    FVersion = FFilter->GetPinVersion();
    FPinCount = FFilter->GetPinCount();
  }
}

TDSEnumPins::~TDSEnumPins() { FFilter->_Release(); }

// Starts again at the first pin but leaves FPinCache alone, which is what lets Next avoid
// delivering a pin twice.
void TDSEnumPins::Refresh() {
  FVersion = FFilter->GetPinVersion();
  FPinCount = FFilter->GetPinCount();
  FPosition = 0;
}

// A changed pin set restarts the walk instead of failing. If pin A was delivered and B is then
// added, the position returns to 0, A is found in the cache and B is delivered.
HRESULT TDSEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins)
    return E_POINTER;
  ppPins[0] = nullptr;
  // Without pcFetched the caller could not learn of a partial result, so only requests for at most
  // one pin may omit it.
  if (pcFetched)
    *pcFetched = 0;
  else if (cPins > 1)
    return E_INVALIDARG;
  if (AreWeOutOfSync())
    Refresh();
  const Integer left = FPinCount - FPosition;
  // left is tested before the cast, since -1 would turn into a huge unsigned count. With 1 pin
  // left and 3 requested, n is 1.
  ULONG n = left > 0 ? std::min<ULONG>(static_cast<ULONG>(left), cPins) : 0;
  if (n == 0)
    return S_FALSE;
  ULONG fetched = 0;
  while (fetched < n) {
    if (FPosition >= FPinCount)
      break;  // the cache skipped pins: fewer than asked
    TDSBasePin* pin = FFilter->GetPin(FPosition);
    ++FPosition;
    if (!pin) {
      DSAssert(fetched == 0, "Pin = nil !");
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (std::find(FPinCache.begin(), FPinCache.end(), pin) != FPinCache.end())
      continue;
    ppPins[fetched] = static_cast<IPin*>(pin);
    pin->_AddRef();
    FPinCache.push_back(pin);
    ++fetched;
  }
  if (pcFetched)
    *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

// Moves by the full count or not at all: with 3 pins at position 1, Skip(2) reaches 3, while
// Skip(3) returns S_FALSE and stays at 1.
HRESULT TDSEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  const Integer left = FPinCount - FPosition;
  if (left < 0 || cPins > static_cast<ULONG>(left))
    return S_FALSE;
  FPosition += static_cast<Integer>(cPins);
  return S_OK;
}

HRESULT TDSEnumPins::Reset() {
  Refresh();
  // Only here are delivered pins forgotten, so that Next can return them again.
  FPinCache.clear();
  return S_OK;
}

HRESULT TDSEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  return DSNewInterface<TDSEnumPins>(ppEnum, FFilter, this);
}

// ----------------------------------------------------------- TDSEnumMediaTypes
TDSEnumMediaTypes::TDSEnumMediaTypes(TDSBasePin* pin, TDSEnumMediaTypes* other) : FPin(pin) {
  DSAssert(pin != nullptr, "Pin = nil !");
  FPin->_AddRef();
  if (other) {
    FPosition = other->FPosition;
    FVersion = other->FVersion;
  } else {
    FVersion = FPin->GetMediaTypeVersion();
  }
}

TDSEnumMediaTypes::~TDSEnumMediaTypes() { FPin->_Release(); }

bool TDSEnumMediaTypes::AreWeOutOfSync() { return FPin->GetMediaTypeVersion() != FVersion; }

// Unlike the pin enumerator, a changed version is an error here, and it lasts until Reset reads
// the new version.
HRESULT TDSEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes)
    return E_POINTER;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  if (pcFetched)
    *pcFetched = 0;
  else if (cMediaTypes > 1)
    return E_INVALIDARG;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    DSMediaTypeHolder scratch;
    // The position moves on before the type is fetched, even if that fetch then ends the loop.
    ++FPosition;
    if (FPin->GetMediaType(static_cast<Integer>(FPosition - 1), &scratch.mt) != S_OK)
      break;
    // Each record is a separate task-memory block, which the caller can free with
    // QBDSDeleteMediaType.
    auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!out)
      break;
    *out = scratch.mt;
    // The block and the unknown now belong to the caller.
    scratch.mt.pbFormat = nullptr;
    scratch.mt.cbFormat = 0;
    scratch.mt.pUnk = nullptr;
    ppMediaTypes[fetched++] = out;
  }
  if (pcFetched)
    *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT TDSEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (cMediaTypes == 0)
    return S_OK;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  // The move is kept even when the answer is S_FALSE. From 0, Skip(2) sets the position to 2 and
  // asks for type 1, the last one skipped.
  FPosition += cMediaTypes;
  DSMediaTypeHolder scratch;
  return FPin->GetMediaType(static_cast<Integer>(FPosition - 1), &scratch.mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT TDSEnumMediaTypes::Reset() {
  FPosition = 0;
  FVersion = FPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT TDSEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  return DSNewInterface<TDSEnumMediaTypes>(ppEnum, FPin, this);
}
