// The pin base, its connection negotiation, and the output and input pins.
#include <algorithm>
#include <cstring>

#include "directshow/DSBaseClass.h"

namespace {
// Results that say no more than "not this media type". The negotiation passes over them to the
// next type, while another failure, such as E_OUTOFMEMORY, is kept as a candidate for the final
// result.
bool IsQuietRefusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED; }
}  // namespace

// ---------------------------------------------------------------- TDSBasePin
TDSBasePin::TDSBasePin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock, HRESULT&,
                       const std::u16string& name, PIN_DIRECTION dir)
    : TDSDualUnknown(objectName, nullptr), FPinName(name), Fdir(dir), FLock(lock), FFilter(filter) {
  DSAssert(filter != nullptr, "Filter = nil !");
  DSAssert(lock != nullptr, "Lock = nil !");
}

TDSBasePin::~TDSBasePin() { QBDSFreeMediaType(Fmt); }

HRESULT TDSBasePin::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IPin::IID)
    return GetInterface(static_cast<IPin*>(this), obj);
  if (iid == IQualityControl::IID)
    return GetInterface(static_cast<IQualityControl*>(this), obj);
  return TDSDualUnknown::NonDelegatingQueryInterface(iid, obj);
}

// Holding a pin keeps its whole filter alive, since the count passed on and returned is the
// filter's. FRef serves only the assertions in this pair of methods; nothing is deleted when it
// reaches 0.
std::int32_t TDSBasePin::NonDelegatingAddRef() {
  const Integer n = FRef.fetch_add(1) + 1;
  DSAssert(n > 0, "Pin reference count <= 0 !");
  return FFilter->_AddRef();
}

std::int32_t TDSBasePin::NonDelegatingRelease() {
  const Integer n = FRef.fetch_sub(1) - 1;
  DSAssert(n >= 0, "Pin reference count < 0 !");
  return FFilter->_Release();
}

// For paths that already have an error to return. A failing BreakConnect is asserted and not
// handed back, so it cannot replace the first error.
void TDSBasePin::BreakConnectChecked() {
  const HRESULT hr = BreakConnect();
  DSAssert(Succeeded(hr), "BreakConnect failed");
}

// Holds FLock for the whole negotiation, so another thread that takes the same lock cannot connect
// or disconnect the pin halfway through.
HRESULT TDSBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin)
    return E_POINTER;
  TDSLock guard(*FLock);
  if (FConnected)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !FCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  DisplayPinInfo(pReceivePin);
  const HRESULT hr = AgreeMediaType(pReceivePin, pmt);
  if (Failed(hr)) {
    BreakConnectChecked();
    return hr;
  }
  return S_OK;
}

// A complete pmt gets exactly one attempt. With a null or partial pmt the type lists of both pins
// are tried, and a partial one filters them. A pin whose enumerator cannot be had is passed over.
HRESULT TDSBasePin::AgreeMediaType(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  DSAssert(pReceivePin != nullptr, "ReceivePin = nil !");
  if (pmt && !DSIsPartialMediaType(*pmt))
    return AttemptConnection(pReceivePin, pmt);
  HRESULT remembered = S_OK;
  bool haveRemembered = false;
  for (int i = 0; i < 2; ++i) {
    Ref<IEnumMediaTypes> e;
    HRESULT hr;
    // With FTryMyTypesFirst false, pass 0 asks the peer and pass 1 this pin. With true the peer is
    // asked at i == 1, so this pin's own list goes first.
    if (i == (FTryMyTypesFirst ? 1 : 0))
      hr = pReceivePin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(e.out()));
    else
      hr = EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(e.out()));
    if (Failed(hr) || !e)
      continue;
    hr = TryMediaTypes(pReceivePin, pmt, e.get());
    if (Succeeded(hr))
      return S_OK;
    // An error of the second pass replaces that of the first here, whereas TryMediaTypes keeps the
    // first one it meets.
    if (!IsQuietRefusal(hr)) {
      remembered = hr;
      haveRemembered = true;
    }
  }
  return haveRemembered ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Tries the enumerated types in order until one connects. If three types fail with
// VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY and E_FAIL, the result is E_OUTOFMEMORY. If the failures
// are all quiet, or no type matches pmt, it is VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT TDSBasePin::TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (Failed(hr))
    return hr;
  HRESULT remembered = S_OK;
  bool haveRemembered = false;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &mt, &fetched) != S_OK || !mt)
      break;
    // Next hands the type over to the caller, and hold frees it on every way out of this round,
    // including the early return. The connection does not need it any longer, because SetMediaType
    // stores a copy.
    std::unique_ptr<AM_MEDIA_TYPE, void (*)(AM_MEDIA_TYPE*)> hold(mt, &QBDSDeleteMediaType);
    if (pmt == nullptr || DSMatchesPartialMediaType(*mt, *pmt)) {
      hr = AttemptConnection(pReceivePin, mt);
      if (Succeeded(hr))
        return S_OK;  // connected, whatever success completed it
      if (Failed(hr) && !IsQuietRefusal(hr) && !haveRemembered) {
        remembered = hr;
        haveRemembered = true;
      }
    }
  }
  return haveRemembered ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
}

// One complete attempt with one type. A failure undoes the steps before it, so TryMediaTypes can
// call this again with the next type. Connect holds FLock around it.
HRESULT TDSBasePin::AttemptConnection(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (Failed(hr)) {
    BreakConnectChecked();
    return hr;
  }
  DisplayTypeInfo(pReceivePin, pmt);
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    // The peer is stored before SetMediaType, ReceiveConnection and CompleteConnect run, so
    // ConnectedTo already answers while they work. The failure path below clears it again.
    FConnected = pReceivePin;
    hr = SetMediaType(pmt);
    if (Succeeded(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (Succeeded(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (Succeeded(hr))
          return hr;
        // The peer has already accepted in ReceiveConnection. Without this call it would stay
        // connected to a pin that has given up.
        pReceivePin->Disconnect();
      }
    }
  } else if (Succeeded(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // Only S_OK itself accepts a type. Another success code, such as S_FALSE, would otherwise be
    // returned as success without a connection, so it becomes a refusal, as do the two general
    // errors.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnectChecked();
  FConnected.reset();
  return hr;
}

// The accepting side, called from the peer's AttemptConnection. It sets the type and completes its
// own half only; the connector runs its CompleteConnect after this returns and calls Disconnect
// here if that fails.
HRESULT TDSBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt)
    return E_POINTER;
  TDSLock guard(*FLock);
  if (FConnected)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !FCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (Failed(hr)) {
    BreakConnectChecked();
    return hr;
  }
  DisplayTypeInfo(pConnector, pmt);
  hr = CheckMediaType(pmt);
  if (hr != S_OK) {
    BreakConnectChecked();
    if (Succeeded(hr) || hr == E_FAIL || hr == E_INVALIDARG)
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  FConnected = pConnector;
  hr = SetMediaType(pmt);
  if (Succeeded(hr)) {
    hr = CompleteConnect(pConnector);
    if (Succeeded(hr))
      return S_OK;
  }
  FConnected.reset();
  BreakConnectChecked();
  return hr;
}

HRESULT TDSBasePin::Disconnect() {
  TDSLock guard(*FLock);
  // Unlike Connect, this makes no exception for FCanReconnectWhenActive. DisconnectInternal has no
  // state check, so its caller answers for that and for the lock.
  if (!IsStopped())
    return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// S_FALSE means there was nothing to break. If BreakConnect fails, FConnected stays set, so the
// pin still counts as connected and the call can be repeated.
HRESULT TDSBasePin::DisconnectInternal() {
  if (!FConnected)
    return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (Failed(hr))
    return hr;
  FConnected.reset();
  return S_OK;
}

HRESULT TDSBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin)
    return E_POINTER;
  // The copy takes a reference and detach passes it to the caller, who has to release it. An
  // unconnected pin gives null together with VFW_E_NOT_CONNECTED.
  Ref<IPin> peer = FConnected;
  *pPin = peer.detach();
  return *pPin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TDSBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  TDSLock guard(*FLock);
  if (FConnected) {
    DSCopyMediaType(*pmt, Fmt);
    return S_OK;
  }
  // Initialised on this path too, so the caller is not left with a record of random contents.
  DSInitMediaType(*pmt);
  return VFW_E_NOT_CONNECTED;
}

// The result is a copy, taken under the lock, and the caller has to free its format block.
AM_MEDIA_TYPE TDSBasePin::CurrentMediaType() const {
  AM_MEDIA_TYPE copy;
  TDSLock guard(*FLock);
  DSCopyMediaType(copy, Fmt);
  return copy;
}

HRESULT TDSBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  pInfo->pFilter = FFilter ? FFilter->AsBaseFilter() : nullptr;
  // This reference belongs to the caller, who must release pFilter after use.
  if (pInfo->pFilter)
    pInfo->pFilter->_AddRef();
  // Names longer than the record's field are cut to 127 characters.
  const std::size_t n = std::min<std::size_t>(FPinName.size(), MAX_PIN_NAME - 1);
  // n counts characters while memcpy takes bytes: a name of 5 characters copies 10 bytes and gets
  // its terminator at index 5.
  std::memcpy(pInfo->achName, FPinName.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  pInfo->dir = Fdir;
  return S_OK;
}

HRESULT TDSBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir)
    return E_POINTER;
  *pPinDir = Fdir;
  return S_OK;
}

HRESULT TDSBasePin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  return DSDupWideString(FPinName, Id);
}

HRESULT TDSBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  // A refusal is not an error here: E_FAIL from CheckMediaType comes out as S_FALSE. Callers must
  // therefore compare with S_OK, as Succeeded would hold for both answers.
  const HRESULT hr = CheckMediaType(pmt);
  return Failed(hr) ? S_FALSE : hr;
}

HRESULT TDSBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  return DSNewInterface<TDSEnumMediaTypes>(ppEnum, this, nullptr);
}

HRESULT TDSBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT TDSBasePin::EndOfStream() { return S_OK; }

HRESULT TDSBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  FStart = tStart;
  FStop = tStop;
  FRate = dRate;
  return S_OK;
}

HRESULT TDSBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT TDSBasePin::SetSink(IQualityControl* piqc) {
  TDSLock guard(*FLock);
  FQSink = piqc;
  return S_OK;
}

HRESULT TDSBasePin::Inactive() {
  FRunTimeError.store(false);
  return S_OK;
}

HRESULT TDSBasePin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt)
    return E_POINTER;
  // Passing the pin's own type must do nothing, because the free below would destroy the source
  // before it is copied.
  if (mt == &Fmt)
    return S_OK;
  QBDSFreeMediaType(Fmt);
  DSCopyMediaType(Fmt, *mt);
  return S_OK;
}

HRESULT TDSBasePin::CheckConnect(IPin* Pin) {
  PIN_DIRECTION peer;
  const HRESULT hr = Pin->QueryDirection(&peer);
  if (Failed(hr))
    return hr;
  DSAssert((peer == PINDIR_INPUT || peer == PINDIR_OUTPUT) && (Fdir == PINDIR_INPUT || Fdir == PINDIR_OUTPUT),
           "Pin direction");
  // A connection needs opposite directions: an output pin offered another output gets
  // VFW_E_INVALID_DIRECTION.
  return peer == Fdir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// ----------------------------------------------------------- TDSBaseOutputPin
TDSBaseOutputPin::TDSBaseOutputPin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock,
                                   HRESULT& hr, const std::u16string& name)
    : TDSBasePin(objectName, filter, lock, hr, name, PINDIR_OUTPUT) {}

// Also fetches the peer's IMemInputPin, which CompleteConnect and Deliver depend on; a peer
// without it cannot be connected. BreakConnect drops the pointer, and the next attempt fetches it
// anew.
HRESULT TDSBaseOutputPin::CheckConnect(IPin* Pin) {
  HRESULT hr = TDSBasePin::CheckConnect(Pin);
  if (Failed(hr))
    return hr;
  hr = Pin->QueryInterface(IID_IMemInputPin, FInputPin.out());
  if (Failed(hr))
    return hr;
  return S_OK;
}

HRESULT TDSBaseOutputPin::CompleteConnect(IPin*) {
  FAllocator.reset();
  return DecideAllocator(FInputPin.get(), FAllocator);
}

// Tries the input pin's allocator and, if that is missing or fails in any step, one from
// InitAllocator. S_OK is returned only with Alloc set; a success code with an empty Alloc ends as
// E_FAIL.
HRESULT TDSBaseOutputPin::DecideAllocator(IMemInputPin* Pin, Ref<IMemAllocator>& Alloc) {
  Alloc.reset();
  if (!Pin)
    return VFW_E_NOT_CONNECTED;
  ALLOCATOR_PROPERTIES props{};
  // The result needs no check: if the pin writes nothing, props stays zeroed, and the alignment of
  // 0 is raised to 1 below.
  Pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0)
    props.cbAlign = 1;
  // Sizes the allocator that the step found and announces it.
  auto settle = [&](HRESULT hr) {
    // Buffers are sized first, so the input pin is told only of an allocator that DecideBufferSize
    // has accepted. With an empty Alloc both steps are skipped and the code passes through.
    if (Succeeded(hr) && Alloc)
      hr = DecideBufferSize(Alloc.get(), &props);
    if (Succeeded(hr) && Alloc)
      hr = Pin->NotifyAllocator(Alloc.get(), FALSE);
    if (Failed(hr))
      Alloc.reset();
    return hr;
  };
  // The input pin's allocator first, else a new one.
  HRESULT hr = settle(Pin->GetAllocator(reinterpret_cast<IMemAllocator**>(Alloc.out())));
  if (Succeeded(hr) && Alloc)
    return S_OK;
  hr = settle(InitAllocator(Alloc));
  return Succeeded(hr) && Alloc ? S_OK : (Failed(hr) ? hr : E_FAIL);
}

HRESULT TDSBaseOutputPin::InitAllocator(Ref<IMemAllocator>& Alloc) { return DSCreateMemAllocator(Alloc); }

// Decommit comes first. If it fails, both the allocator and the input pin are kept, so a pin that
// stays connected still has what it needs.
HRESULT TDSBaseOutputPin::BreakConnect() {
  if (FAllocator) {
    const HRESULT hr = FAllocator->Decommit();
    if (Failed(hr))
      return hr;
    FAllocator.reset();
  }
  FInputPin.reset();
  return S_OK;
}

// The allocator gives out no buffers before Commit. Decommit in Inactive reverses this and also
// wakes a thread that waits in GetBuffer.
HRESULT TDSBaseOutputPin::Active() { return FAllocator ? FAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT TDSBaseOutputPin::Inactive() {
  FRunTimeError.store(false);
  return FAllocator ? FAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT TDSBaseOutputPin::GetDeliveryBuffer(Ref<IMediaSample>& Sample, REFERENCE_TIME* StartTime,
                                            REFERENCE_TIME* EndTime, DWORD Flags) {
  Sample.reset();
  if (!FAllocator)
    return E_NOINTERFACE;
  return FAllocator->GetBuffer(reinterpret_cast<IMediaSample**>(Sample.out()), StartTime, EndTime, Flags);
}

HRESULT TDSBaseOutputPin::Deliver(IMediaSample* Sample) {
  if (!FInputPin)
    return VFW_E_NOT_CONNECTED;
  // The peer's result goes back unchanged. A sending thread should stop on anything but S_OK,
  // since S_FALSE also means the sample was not taken.
  return FInputPin->Receive(Sample);
}

// Stream control goes through the peer's IPin in FConnected, while samples go through the
// IMemInputPin in FInputPin.
HRESULT TDSBaseOutputPin::DeliverEndOfStream() { return FConnected ? FConnected->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT TDSBaseOutputPin::DeliverBeginFlush() { return FConnected ? FConnected->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT TDSBaseOutputPin::DeliverEndFlush() { return FConnected ? FConnected->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT TDSBaseOutputPin::DeliverNewSegment(REFERENCE_TIME Start, REFERENCE_TIME Stop, double Rate) {
  return FConnected ? FConnected->NewSegment(Start, Stop, Rate) : VFW_E_NOT_CONNECTED;
}

// ------------------------------------------------------------ TDSBaseInputPin
TDSBaseInputPin::TDSBaseInputPin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock, HRESULT& hr,
                                 const std::u16string& name)
    : TDSBasePin(objectName, filter, lock, hr, name, PINDIR_INPUT) {}

TDSBaseInputPin::~TDSBaseInputPin() {
  DropSampleMediaType();
  FAllocator.reset();
}

HRESULT TDSBaseInputPin::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IMemInputPin::IID)
    return GetInterface(static_cast<IMemInputPin*>(this), obj);
  return TDSBasePin::NonDelegatingQueryInterface(iid, obj);
}

// Frees the type that Receive took from a sample. FSampleProps is cleared first if it points to
// the same record, so no dangling pointer remains. A type delivered through IMediaSample2 is not
// in FOwnedSampleType and is not freed.
void TDSBaseInputPin::DropSampleMediaType() {
  if (FOwnedSampleType) {
    if (FSampleProps.pMediaType == FOwnedSampleType)
      FSampleProps.pMediaType = nullptr;
    QBDSDeleteMediaType(std::exchange(FOwnedSampleType, nullptr));
  }
}

HRESULT TDSBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator)
    return E_POINTER;
  *ppAllocator = nullptr;
  TDSLock guard(*FLock);
  // Created on the first request and then kept, so later calls return the same allocator until
  // NotifyAllocator replaces it or BreakConnect drops it.
  if (!FAllocator) {
    const HRESULT hr = DSCreateMemAllocator(FAllocator);
    if (Failed(hr))
      return hr;
  }
  *ppAllocator = Ref<IMemAllocator>(FAllocator).detach();
  return S_OK;
}

HRESULT TDSBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  TDSLock guard(*FLock);
  FAllocator = pAllocator;
  FReadOnly = bReadOnly != 0;
  return S_OK;
}

HRESULT TDSBaseInputPin::BreakConnect() {
  if (FAllocator) {
    const HRESULT hr = FAllocator->Decommit();
    if (Failed(hr))
      return hr;
    FAllocator.reset();
  }
  return S_OK;
}

HRESULT TDSBaseInputPin::Inactive() {
  FRunTimeError.store(false);
  DropSampleMediaType();
  if (!FAllocator)
    return VFW_E_NO_ALLOCATOR;
  FFlushing.store(false);
  return FAllocator->Decommit();
}

// The order decides the answer: a stopped filter comes before a flush, and a flush before an
// earlier run-time error. As S_FALSE is a success code, callers have to compare with S_OK.
HRESULT TDSBaseInputPin::CheckStreaming() {
  DSAssert(IsConnected(), "Pin not connected");
  if (IsStopped())
    return VFW_E_WRONG_STATE;
  if (FFlushing.load())
    return S_FALSE;
  if (FRunTimeError.load())
    return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Decides whether the sample may be used and fills FSampleProps, which SampleProps hands out. The
// sample's data is not processed here.
HRESULT TDSBaseInputPin::Receive(IMediaSample* pSample) {
  DSAssert(pSample != nullptr, "Sample = nil !");
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  // Without this, storing a new type in FOwnedSampleType further down would leak the one from the
  // previous sample.
  DropSampleMediaType();
  Ref<IMediaSample2> sample2;
  if (Succeeded(pSample->QueryInterface(IID_IMediaSample2, sample2.out())) && sample2) {
    hr = sample2->GetProperties(sizeof(FSampleProps), reinterpret_cast<BYTE*>(&FSampleProps));
    if (Failed(hr))
      return hr;
  } else {
    // A sample without IMediaSample2 has its record built from single calls. cbData is set by hand
    // because SampleProps asserts that it is not 0.
    FSampleProps = AM_SAMPLE2_PROPERTIES{};
    FSampleProps.cbData = sizeof(FSampleProps);
    if (pSample->IsDiscontinuity() == S_OK)
      FSampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (pSample->IsPreroll() == S_OK)
      FSampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsSyncPoint() == S_OK)
      FSampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (Succeeded(pSample->GetTime(&FSampleProps.tStart, &FSampleProps.tStop)))
      FSampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    AM_MEDIA_TYPE* type = nullptr;
    if (pSample->GetMediaType(&type) == S_OK) {
      // The pin owns the copy until the next sample, Inactive or its end.
      FOwnedSampleType = type;
      FSampleProps.pMediaType = type;
      FSampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    } else if (type) {
      QBDSDeleteMediaType(type);
    }
    pSample->GetPointer(&FSampleProps.pbBuffer);
    FSampleProps.lActual = pSample->GetActualDataLength();
    FSampleProps.cbBuffer = pSample->GetSize();
  }
  // A type is checked only when the sample brings a new one; otherwise the type agreed on
  // connection still holds.
  if (!(FSampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
    return S_OK;
  hr = FSampleProps.pMediaType ? CheckMediaType(FSampleProps.pMediaType) : E_POINTER;
  if (hr == S_OK)
    return S_OK;
  // Set before the end of stream goes out. From now on CheckStreaming refuses samples with
  // VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears the flag.
  FRunTimeError.store(true);
  EndOfStream();
  FFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT TDSBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
  if (!nSamplesProcessed)
    return E_POINTER;
  *nSamplesProcessed = 0;
  if (nSamples <= 0)
    return S_OK;
  if (!pSamples)
    return E_POINTER;
  // Stops at the first result other than S_OK, with only the accepted samples counted: if the
  // third of five gives S_FALSE, the count is 2 and S_FALSE is returned.
  for (long i = 0; i < nSamples; ++i) {
    const HRESULT hr = Receive(pSamples[i]);
    if (hr != S_OK)
      return hr;
    ++*nSamplesProcessed;
  }
  return S_OK;
}

// S_FALSE promises that Receive will not block. It needs at least one connected output, and every
// connected peer must answer S_FALSE. Peers answering S_FALSE and S_OK give S_OK, and so does a
// filter with no connected output.
HRESULT TDSBaseInputPin::ReceiveCanBlock() {
  int outputs = 0;
  const Integer count = FFilter->GetPinCount();
  for (Integer i = 0; i < count; ++i) {
    TDSBasePin* pin = FFilter->GetPin(i);
    if (!pin)
      continue;
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (Failed(hr))
      return hr;
    if (dir != PINDIR_OUTPUT)
      continue;
    Ref<IPin> peer;
    if (Failed(pin->ConnectedTo(reinterpret_cast<IPin**>(peer.out()))))
      continue;
    DSAssert(peer != nullptr, "Peer = nil !");
    ++outputs;
    Ref<IMemInputPin> mem;
    if (Failed(peer->QueryInterface(IID_IMemInputPin, mem.out())) || !mem)
      return S_OK;
    if (mem->ReceiveCanBlock() != S_FALSE)
      return S_OK;
  }
  return outputs > 0 ? S_FALSE : S_OK;
}

// BeginFlush and EndFlush must alternate, which the assertions check. In between, Receive turns
// samples away with S_FALSE.
HRESULT TDSBaseInputPin::BeginFlush() {
  TDSLock guard(*FLock);
  DSAssert(!FFlushing.load(), "Already flushing");
  FFlushing.store(true);
  return S_OK;
}

HRESULT TDSBaseInputPin::EndFlush() {
  TDSLock guard(*FLock);
  DSAssert(FFlushing.load(), "Not flushing");
  FFlushing.store(false);
  FRunTimeError.store(false);
  return S_OK;
}

// Sends a quality message to the sink set by SetSink, else upstream to the connected output pin.
// VFW_E_NOT_FOUND means neither could take it.
HRESULT TDSBaseInputPin::PassNotify(const Quality& q) {
  Ref<IQualityControl> sink;
  {
    // The sink is copied under the lock but called after its release, so its Notify does not run
    // while this method holds FLock.
    TDSLock guard(*FLock);
    sink = FQSink;
  }
  if (sink)
    return sink->Notify(FFilter->AsBaseFilter(), q);
  Ref<IPin> peer = FConnected;
  Ref<IQualityControl> qc;
  if (peer && Succeeded(peer->QueryInterface(IID_IQualityControl, qc.out())) && qc)
    return qc->Notify(FFilter->AsBaseFilter(), q);
  return VFW_E_NOT_FOUND;
}

AM_SAMPLE2_PROPERTIES* TDSBaseInputPin::SampleProps() {
  DSAssert(FSampleProps.cbData != 0, "Sample properties not filled");
  return &FSampleProps;
}
