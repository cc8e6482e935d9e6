// The system's own DirectShow filter framework: media-type and pin helpers,
// the aggregatable COM object, the filter base with its pin and media-type
// enumerators, the pin bases and their connection negotiation, the transform
// and in-place transform filters, the position pass-through objects and the
// renderer and video renderer bases.
//
// Ownership and lifetime:
//  - A filter counts its own references (or its outer object's when
//    aggregated). Its pins forward every reference to the filter and are
//    destroyed by it. Enumerators hold a reference on what they enumerate.
//  - A filter holds its graph and the graph's event sink without references:
//    the graph outlives its membership (JoinFilterGraph(nullptr) ends it).
//  - Media type records are owned as the helpers below state: a record owns
//    its format block (task memory) and one reference on pUnk.
//
// Locks: a filter's lock (FLock) is shared by its pins and is taken before the
// transform's receive lock and the renderer's lock. No method holds a lock of
// its own while it waits for a render time. Flags read across threads without
// a lock are atomics. Methods answer HRESULTs; a broken internal invariant
// raises EAssertionFailed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "directshow/GZDirectShow.h"

FV_EXCEPTION(EAssertionFailed, Exception);

// Raises EAssertionFailed with the text when cond is false.
void DSAssert(bool cond, const char* text);

// The critical section that a filter shares with its pins. Recursive.
class TGZSafeSection : public TObject {
public:
  void Enter() { FSection.lock(); }
  void Leave() { FSection.unlock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FSection;
};
using TDSLock = std::lock_guard<TGZSafeSection>;

// ------------------------------------------------- media-type and pin helpers
// Public helpers. Returned interfaces carry one reference (held by the Ref).
Ref<IPin> QBDSGetPin(IBaseFilter* filter, PIN_DIRECTION dir);
Ref<IPin> QBDSGetInputPin(IBaseFilter* filter);
// Every pin of the filter in that direction, in the filter's order.
std::vector<Ref<IPin>> QBDSGetPins(IBaseFilter* filter, PIN_DIRECTION dir);
Ref<IPin> QBDSGetOutputPin(IBaseFilter* filter);
Ref<IPin> QBDSGetPreviewOutputPin(IBaseFilter* filter);
bool QBGetFilterConnectedPin(IBaseFilter* target, IBaseFilter* start, Ref<IPin>& upstream, Ref<IPin>& downstream);
bool QBDSIsFourCC(const GUID& subtype);
DWORD QBGetPinFourCC(IBaseFilter* filter, String& name, Ref<IBaseFilter>& foundFilter, Ref<IPin>& foundPin,
                     const String& ignoreName);
// Frees the record's format block and pUnk; the record stays usable.
void QBDSFreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a task-memory record and what it owns (nullptr allowed).
void QBDSDeleteMediaType(AM_MEDIA_TYPE* pmt);
bool DSIsEqualMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
Byte DSGetMediaStreamDataType(const AM_MEDIA_TYPE& mt);
String DSGetFOURCC(DWORD code);

// Services of the framework's classes.
void DSInitMediaType(AM_MEDIA_TYPE& mt);
// Overwrites target (callers free it first) with a deep copy of source.
void DSCopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source);
bool DSIsPartialMediaType(const AM_MEDIA_TYPE& mt);
bool DSMatchesPartialMediaType(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE& partial);
// A task-memory copy of text (nullptr for an empty text).
HRESULT DSDupWideString(const std::u16string& text, LPWSTR* p);
HRESULT DSCreateMemAllocator(Ref<IMemAllocator>& alloc);
HRESULT DSCreateSeekingPassThru(IUnknown* outer, bool isRenderer, IPin* pin, Ref<IUnknown>& result);
Int64 DSMulDiv64(Int64 a, Int64 b, Int64 c, Int64 d);
Integer DSClampTimeDiff(Int64 t);
bool DSSyncTimerKillAvailable();
UINT DSTimeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags);
void DSRendererTimerProc(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);
void DSRecordPerfValue(DWORD id, DWORD value);
String DSLeftText(const String& text, Integer count);

// Makes a T and hands it out as *out with one reference: S_OK, or
// E_OUTOFMEMORY with *out nullptr.
template <class T, class I, class... A>
HRESULT DSNewInterface(I** out, A&&... args) {
  *out = nullptr;
  try {
    *out = Make<T, I>(std::forward<A>(args)...).detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A media type record owned by scope (freed with QBDSFreeMediaType).
struct DSMediaTypeHolder {
  AM_MEDIA_TYPE mt;
  DSMediaTypeHolder() { DSInitMediaType(mt); }
  ~DSMediaTypeHolder() { QBDSFreeMediaType(mt); }
  DSMediaTypeHolder(const DSMediaTypeHolder&) = delete;
  DSMediaTypeHolder& operator=(const DSMediaTypeHolder&) = delete;
};

// ---------------------------------------------------------- the COM object
// An aggregatable COM object: with an outer unknown its IUnknown calls go to
// it, otherwise to the non-delegating operations. The count starts at 0;
// the object frees itself when it returns to 0.
class TDSDualUnknown : public TObject, public IInterface {
public:
  TDSDualUnknown(const String& name, IInterface* unk);
  ~TDSDualUnknown() override = default;

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override;
  std::int32_t _Release() noexcept override;

  virtual HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj);
  virtual std::int32_t NonDelegatingAddRef();
  virtual std::int32_t NonDelegatingRelease();

  // The outer unknown (nullptr when none), not counted by this object.
  IInterface* GetOwner() const { return FOwner; }
  // The non-delegating unknown an aggregating object holds; valid while the
  // object lives.
  IInterface* GetNonDelegatingUnknown() { return &FInner; }
  const String& ObjectName() const { return FName; }

protected:
  // Answers obj with p, adding a reference through p.
  template <class I>
  static HRESULT GetInterface(I* p, void** obj) {
    *obj = p;
    p->_AddRef();
    return S_OK;
  }

  std::atomic<std::int32_t> FRefCount{0};
  IInterface* FOwner;
  String FName;

private:
  struct Inner final : IInterface {
    TDSDualUnknown* self;
    HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
    std::int32_t _AddRef() noexcept override;
    std::int32_t _Release() noexcept override;
  } FInner;
};

// Routes the IUnknown methods of every interface base of a class to the
// dual unknown.
#define DS_DECLARE_IUNKNOWN                                                      \
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {        \
    return TDSDualUnknown::QueryInterface(iid, obj);                             \
  }                                                                              \
  std::int32_t _AddRef() noexcept override { return TDSDualUnknown::_AddRef(); } \
  std::int32_t _Release() noexcept override { return TDSDualUnknown::_Release(); }

class TDSBasePin;

// ----------------------------------------------------------- the filter base
class TDSBaseFilter : public TDSDualUnknown, public IBaseFilter {
public:
  TDSBaseFilter(const String& name, IInterface* unk, const CLSID& clsid);
  TDSBaseFilter(const String& name, IInterface* unk, const CLSID& clsid, HRESULT& hr);
  ~TDSBaseFilter() override;
  DS_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;

  // IPersist, IMediaFilter, IBaseFilter
  HRESULT GetClassID(CLSID* pClassID) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

  void FilterLock() { FLock->Enter(); }
  void FilterUnlock() { FLock->Leave(); }
  virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
  bool IsActive();
  bool IsStopped() const { return FState.load() == State_Stopped; }
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() const { return FGRaph; }
  HRESULT ReconnectPin(IPin* Pin, const AM_MEDIA_TYPE* pmt);
  virtual Integer GetPinVersion();
  void IncrementPinVersion() { FPinVersion.fetch_add(1); }
  virtual Integer GetPinCount() = 0;
  // A pin of the filter, not counted; nullptr outside 0 .. count - 1.
  virtual TDSBasePin* GetPin(Integer n) = 0;

  FILTER_STATE State() const { return FState.load(); }
  IFilterGraph* GRaph() const { return FGRaph; }
  TGZSafeSection* Lock() const { return FLock.get(); }
  // The filter's own IBaseFilter, not counted.
  IBaseFilter* AsBaseFilter() { return this; }
  // The clock, not counted; valid while the filter holds it (under FLock).
  IReferenceClock* Clock() const { return FClock.get(); }
  REFERENCE_TIME StartTime() const { return FStart.load(); }

protected:
  std::atomic<FILTER_STATE> FState{State_Stopped};
  Ref<IReferenceClock> FClock;  // with FLock
  std::atomic<REFERENCE_TIME> FStart{0};
  CLSID FCLSID;
  std::unique_ptr<TGZSafeSection, TObjectFree> FLock;
  std::u16string FFilterName;
  IFilterGraph* FGRaph = nullptr;
  std::atomic<IMediaEventSink*> FSink{nullptr};
  std::atomic<Integer> FPinVersion{1};
};

// ------------------------------------------------------------- enumerators
class TDSEnumPins : public TInterfacedObject, public IEnumPins {
public:
  TDSEnumPins(TDSBaseFilter* filter, TDSEnumPins* other);
  ~TDSEnumPins() override;
  FV_INTERFACES(IEnumPins)
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cPins) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** ppEnum) override;

private:
  bool AreWeOutOfSync() { return FFilter->GetPinVersion() != FVersion; }
  void Refresh();
  Integer FPosition = 0;
  Integer FPinCount = 0;
  TDSBaseFilter* FFilter;
  Integer FVersion = 0;
  std::vector<TDSBasePin*> FPinCache;
};

class TDSEnumMediaTypes : public TInterfacedObject, public IEnumMediaTypes {
public:
  TDSEnumMediaTypes(TDSBasePin* pin, TDSEnumMediaTypes* other);
  ~TDSEnumMediaTypes() override;
  FV_INTERFACES(IEnumMediaTypes)
  HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cMediaTypes) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** ppEnum) override;

private:
  bool AreWeOutOfSync();
  Cardinal FPosition = 0;
  TDSBasePin* FPin;
  Integer FVersion = 0;
};

// --------------------------------------------------------------- pin base
class TDSBasePin : public TDSDualUnknown, public IPin, public IQualityControl {
public:
  TDSBasePin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock, HRESULT& hr,
             const std::u16string& name, PIN_DIRECTION dir);
  ~TDSBasePin() override;
  DS_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;
  std::int32_t NonDelegatingAddRef() override;
  std::int32_t NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pPin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override;
  HRESULT SetSink(IQualityControl* piqc) override;

  bool IsConnected() const { return FConnected.get() != nullptr; }
  bool IsStopped() const { return FFilter->IsStopped(); }
  virtual Integer GetMediaTypeVersion() { return FTypeVersion.load(); }
  void IncrementTypeVersion() { FTypeVersion.fetch_add(1); }
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME Start) { return S_OK; }
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
  virtual HRESULT CheckConnect(IPin* Pin);
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* ReceivePin) { return S_OK; }
  virtual HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) { return E_UNEXPECTED; }

  // The connected peer, not counted; valid while connected.
  IPin* ConnectedPin() const { return FConnected.get(); }
  REFERENCE_TIME CurrentStartTime() const { return FStart; }
  REFERENCE_TIME CurrentStopTime() const { return FStop; }
  double CurrentRate() const { return FRate; }
  const std::u16string& Name() const { return FPinName; }
  // A deep copy of the connection type (kept after a disconnection), taken
  // under the filter lock; the caller owns it (free with QBDSFreeMediaType).
  AM_MEDIA_TYPE CurrentMediaType() const;
  // The connection type, owned by the pin; valid until the next SetMediaType.
  AM_MEDIA_TYPE* AMMediaType() { return &Fmt; }
  bool CanReconnectWhenActive() const { return FCanReconnectWhenActive; }
  void SetCanReconnectWhenActive(bool v) { FCanReconnectWhenActive = v; }
  TDSBaseFilter* Filter() const { return FFilter; }
  PIN_DIRECTION Direction() const { return Fdir; }
  void SetRunTimeError(bool v) { FRunTimeError.store(v); }
  bool RunTimeError() const { return FRunTimeError.load(); }

protected:
  HRESULT AgreeMediaType(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt, IEnumMediaTypes* pEnum);
  HRESULT AttemptConnection(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);
  HRESULT DisconnectInternal();
  void BreakConnectChecked();
  // Diagnostic hooks on the connection paths; they do nothing.
  void DisplayPinInfo(IPin* ReceivePin) { (void)ReceivePin; }
  void DisplayTypeInfo(IPin* ReceivePin, const AM_MEDIA_TYPE* pmt) {
    (void)ReceivePin;
    (void)pmt;
  }

  std::u16string FPinName;
  Ref<IPin> FConnected;
  PIN_DIRECTION Fdir;
  TGZSafeSection* FLock;
  std::atomic<bool> FRunTimeError{false};
  bool FCanReconnectWhenActive = false;
  TDSBaseFilter* FFilter;
  Ref<IQualityControl> FQSink;
  std::atomic<Integer> FTypeVersion{1};
  AM_MEDIA_TYPE Fmt{};
  REFERENCE_TIME FStart = 0;
  REFERENCE_TIME FStop = 0x7FFFFFFFFFFFFFFF;
  double FRate = 1.0;
  std::atomic<Integer> FRef{0};
  bool FTryMyTypesFirst = false;
};

class TDSBaseOutputPin : public TDSBasePin {
public:
  TDSBaseOutputPin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock, HRESULT& hr,
                   const std::u16string& name);

  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckConnect(IPin* Pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* ReceivePin) override;

  virtual HRESULT DecideAllocator(IMemInputPin* Pin, Ref<IMemAllocator>& Alloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* propInputRequest) { return S_OK; }
  virtual HRESULT GetDeliveryBuffer(Ref<IMediaSample>& Sample, REFERENCE_TIME* StartTime, REFERENCE_TIME* EndTime,
                                    DWORD Flags);
  virtual HRESULT Deliver(IMediaSample* Sample);
  virtual HRESULT InitAllocator(Ref<IMemAllocator>& Alloc);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME Start, REFERENCE_TIME Stop, double Rate);

  // Not counted; valid while connected.
  IMemAllocator* Allocator() const { return FAllocator.get(); }
  IMemInputPin* InputPin() const { return FInputPin.get(); }

protected:
  Ref<IMemAllocator> FAllocator;
  Ref<IMemInputPin> FInputPin;
};

class TDSBaseInputPin : public TDSBasePin, public IMemInputPin {
public:
  TDSBaseInputPin(const String& objectName, TDSBaseFilter* filter, TGZSafeSection* lock, HRESULT& hr,
                  const std::u16string& name);
  ~TDSBaseInputPin() override;
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
  HRESULT ReceiveCanBlock() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override { return S_OK; }
  HRESULT Inactive() override;
  HRESULT BreakConnect() override;
  virtual HRESULT CheckStreaming();
  HRESULT PassNotify(const Quality& q);
  // The properties of the sample Receive handles last; owned by the pin.
  // pMediaType stays valid until the next Receive, Inactive or the pin's end.
  AM_SAMPLE2_PROPERTIES* SampleProps();

  bool IsReadOnly() const { return FReadOnly; }
  bool IsFlushing() const { return FFlushing.load(); }
  // Not counted; valid while the pin holds it.
  IMemAllocator* Allocator() const { return FAllocator.get(); }

protected:
  void DropSampleMediaType();
  Ref<IMemAllocator> FAllocator;
  bool FReadOnly = false;
  std::atomic<bool> FFlushing{false};
  AM_SAMPLE2_PROPERTIES FSampleProps{};
  // The changed type of the last sample without IMediaSample2, owned here.
  AM_MEDIA_TYPE* FOwnedSampleType = nullptr;
};

#include "directshow/DSBaseClassFilters.h"
