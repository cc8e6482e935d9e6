// The derived bases of the filter framework (included by DSBaseClass.h):
// copying and in-place transforms, position pass-through objects, renderer
// and video renderer.
//
// Locks: the filter lock before the transform's receive lock or the
// renderer's lock. Transform's Receive and EndOfStream take only the receive
// lock; flushes only the filter lock. A renderer's streaming thread gives up
// both locks before it waits for a render time.
#pragma once

#include "directshow/DSBaseClass.h"

// Declares filters that take a sample on one input pin and deliver a processed one through one
// output pin. The filter owns both pins, and they point back to it without counting. A copying
// filter has to supply the type checks, the output types and the buffer size; an in-place filter
// answers most of these itself and needs only CheckInputType and a Transform on a single sample.
// The position objects stand beside this path: they carry seek requests for a pin, and the
// renderer kind also keeps the times of samples registered with it.
class TDSTransformFilter;
class TDSTransInPlaceFilter;

// ------------------------------------------------------ copying transform
class TDSTransformInputPin : public TDSBaseInputPin {
public:
  TDSTransformInputPin(const String& objectName, TDSTransformFilter* filter, HRESULT& hr,
                       const std::u16string& name);
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckConnect(IPin* Pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* ReceivePin) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT CheckStreaming() override;

protected:
  // Not counted: the filter owns this pin through FInput, and a reference back would form a cycle
  // that keeps both alive.
  TDSTransformFilter* FTransformFilter;
};

class TDSTransformOutputPin : public TDSBaseOutputPin {
public:
  TDSTransformOutputPin(const String& objectName, TDSTransformFilter* filter, HRESULT& hr,
                        const std::u16string& name);
  ~TDSTransformOutputPin() override;
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckConnect(IPin* Pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* ReceivePin) override;
  HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* Prop) override;

protected:
  // Not counted, for the same reason as in the input pin; here the owner is FOutput.
  TDSTransformFilter* FTransformFilter;
  Ref<IUnknown> FPosition;  // the seeking pass-through, made on first demand
};

// Base for filters that write their result into a second sample. The pure virtual methods are the
// decisions a derived class cannot avoid; the other hooks have defaults that accept or do nothing.
class TDSTransformFilter : public TDSBaseFilter {
public:
  TDSTransformFilter(const String& objectName, IInterface* unk, const CLSID& clsid);
  ~TDSTransformFilter() override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The count is fixed, so the loops in the base filter's Stop, Pause and Run ask for pins 0 and
  // 1.
  Integer GetPinCount() override { return 2; }
  // Must give a pin for both 0 and 1: a nullptr there makes TDSEnumPins::Next fail as out of sync,
  // while Stop, Pause and Run pass over it silently.
  TDSBasePin* GetPin(Integer n) override;

  // This is not pure, because an in-place filter implements the overload with one sample and would
  // otherwise stay abstract. A copying filter that forgets to override it compiles, but gets
  // E_UNEXPECTED from this default.
  virtual HRESULT Transform(IMediaSample* msIn, IMediaSample* msOut) { return E_UNEXPECTED; }
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* Allocator, ALLOCATOR_PROPERTIES* prop) = 0;
  virtual HRESULT GetOutMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) = 0;
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  // S_FALSE is a success code, so a caller that must tell it from S_OK has to compare the value; a
  // Succeeded test treats both alike.
  virtual HRESULT AlterQuality(const Quality& q) { return S_FALSE; }
  // One method serves both pins, and direction tells an override which side is meant. The default
  // accepts every type; the three connection hooks below work in the same way.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* pmt) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* Pin) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* ReceivePin) { return S_OK; }
  // Virtual as a whole, since the in-place filter replaces the complete step and not just
  // Transform.
  virtual HRESULT Receive(IMediaSample* Sample);
  // The new sample comes back through the Ref parameter, which holds the reference for the caller.
  virtual HRESULT InitializeOutputSample(IMediaSample* Sample, Ref<IMediaSample>& OutSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME Start, REFERENCE_TIME Stop, double Rate);

  // The pointer is borrowed: the filter keeps ownership, and the result is nullptr while no input
  // pin exists.
  TDSTransformInputPin* Input() const { return FInput.get(); }
  TDSTransformOutputPin* Output() const { return FOutput.get(); }
  // Gives access to the section itself, so that other classes can lock it. FcsReceive must already
  // be set, because it is dereferenced without a test.
  TGZSafeSection& ReceiveLock() { return *FcsReceive; }

protected:
  // Raises EC_QUALITY_CHANGE once per pause and notes the skipped sample.
  void NoteSampleSkipped();
  // Creates the pins (derived classes make their own kinds).
  virtual void CreatePins();

  // A plain bool, unlike the two flags below, so threads that share it need a common lock.
  bool FEOSDelivered = false;
  // Atomic, so it can be set and read on different threads without a lock.
  std::atomic<bool> FSampleSkipped{false};
  std::atomic<bool> FQualityChanged{false};
  // Declared before the pins on purpose of lifetime: members are destroyed in reverse order, so
  // the section still exists while the pins go away.
  std::unique_ptr<TGZSafeSection, TObjectFree> FcsReceive;
  std::unique_ptr<TDSTransformInputPin, TObjectFree> FInput;
  std::unique_ptr<TDSTransformOutputPin, TObjectFree> FOutput;
};

// ------------------------------------------------------- in-place transform
class TDSTransInPlaceInputPin : public TDSTransformInputPin {
public:
  TDSTransInPlaceInputPin(const String& objectName, TDSTransInPlaceFilter* filter, HRESULT& hr,
                          const std::u16string& name);
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // In-place work passes the same buffer from one connection to the other, so the allocator
  // methods of this pin affect the downstream side as well.
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  // bReadOnly says that the buffers of this allocator must not be written to, which matters to a
  // filter whose ModifiesData is true.
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The returned Ref holds its own reference, so the allocator stays valid for the caller even if
  // the pin changes to another one.
  Ref<IMemAllocator> PeekAllocator() const { return FAllocator; }
  bool ReadOnly() const { return FReadOnly; }

protected:
  // The owning filter under its in-place type, so that members such as ModifiesData can be reached
  // without a cast. It is not counted either.
  TDSTransInPlaceFilter* FTIPFilter;
};

class TDSTransInPlaceOutputPin : public TDSTransformOutputPin {
public:
  TDSTransInPlaceOutputPin(const String& objectName, TDSTransInPlaceFilter* filter, HRESULT& hr,
                           const std::u16string& name);
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // Only replaces the stored allocator. The downstream pin is not told here, so the caller has to
  // see to that.
  void SetAllocator(IMemAllocator* Allocator) { FAllocator = Allocator; }
  Ref<IMemAllocator> PeekAllocator() const { return FAllocator; }
  // The downstream pin's memory input interface, not counted.
  IMemInputPin* ConnectedIMemInputPin() const { return FInputPin.get(); }

protected:
  TDSTransInPlaceFilter* FTIPFilter;
};

// Base for filters that work inside the sample they receive. A derived class supplies
// CheckInputType and the Transform with one sample.
class TDSTransInPlaceFilter : public TDSTransformFilter {
public:
  TDSTransInPlaceFilter(const String& objectName, IInterface* unk, const CLSID& clsid, HRESULT& hr,
                        bool ModifiesData);

  TDSBasePin* GetPin(Integer n) override;
  // Any pair of types is accepted at this point.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* propInputRequest) override;
  // The filter offers no type list of its own; the in-place pins override EnumMediaTypes instead.
  HRESULT GetOutMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override { return E_UNEXPECTED; }
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* ReceivePin) override;
  HRESULT Receive(IMediaSample* Sample) override;
  // Changes or inspects the sample where it lies. Declaring this overload would hide the one with
  // two samples, so the using-declaration at the end of the class brings that one back, but as
  // private.
  virtual HRESULT Transform(IMediaSample* Sample) = 0;

  // A copy of Source in a buffer of the output allocator; nullptr when none.
  Ref<IMediaSample> Copy(IMediaSample* Source);
  // Gives the pin under its in-place type. The filter still owns it.
  TDSTransInPlaceInputPin* InputPin() const;
  TDSTransInPlaceOutputPin* OutputPin() const;
  bool TypesMatch();
  bool UsingDifferentAllocators();
  bool ModifiesData() const { return FModifiesData; }

protected:
  // Makes the in-place kinds of pins. A call from the base constructor would not reach this
  // override, because virtual calls during construction stay in the class being built.
  void CreatePins() override;
  bool FModifiesData;

private:
  using TDSTransformFilter::Transform;
};

// ------------------------------------------------------ position objects
class TDSBaseDispatch : public TObject {
public:
  HRESULT GetTypeInfoCount(UINT* Count);
  // Takes the interface id in addition to the usual IDispatch arguments, so the helper is not tied
  // to one interface.
  HRESULT GetTypeInfo(const GUID& iid, UINT info, LCID lcid, ITypeInfo** tinfo);
  HRESULT GetIDsOfNames(const GUID& IID, LPOLESTR* Names, UINT NameCount, LCID LocaleID, DISPID* DispIDs);

private:
  // A std::mutex is not re-entrant: a method that holds it must not call another one that locks
  // it.
  std::mutex FLock;
  Ref<ITypeInfo> FTI;
};

class TDSMediaPosition : public TDSDualUnknown, public IMediaPosition {
public:
  TDSMediaPosition(const String& name, IInterface* unk);
  // hr is left untouched, so the caller has to initialise it before testing it.
  TDSMediaPosition(const String& name, IInterface* unk, HRESULT& hr) : TDSMediaPosition(name, unk) {}
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;
  // IMediaPosition derives from IDispatch, so the type information methods and Invoke have to be
  // implemented here too.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

protected:
  std::unique_ptr<TDSBaseDispatch, TObjectFree> FBaseDisp;
};

// Forwards IMediaSeeking and IMediaPosition to the peer of a pin. It answers
// both interfaces (position requests through the graph reach it). It holds a
// reference on the pin unless countPin is false: a renderer's own position
// object does not keep its renderer alive (the renderer owns both).
class TDSPosPassThru : public TDSMediaPosition, public IMediaSeeking {
public:
  TDSPosPassThru(const String& name, IInterface* unk, HRESULT& hr, IPin* Pin, bool countPin = true);
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;

  // The interface is returned in a Ref and stays valid for the caller while that Ref is held.
  HRESULT GetPeer(Ref<IMediaPosition>& MP);
  HRESULT GetPeerSeeking(Ref<IMediaSeeking>& MS);
  // There is nothing to refresh, because no interface of the peer is kept as a member.
  HRESULT ForceRefresh() { return S_OK; }
  // The base knows no sample times and fails; TDSRendererPosPassThru overrides this with the
  // registered ones.
  virtual HRESULT GetMediaTime(LONGLONG* StartTime, LONGLONG* EndTime) { return E_FAIL; }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;
  // IMediaPosition
  HRESULT get_Duration(REFTIME* plength) override;
  // REFTIME is a double in seconds, while the seeking methods use integers in the current time
  // format. In units of 100 ns, 1.5 seconds is 15000000.
  HRESULT put_CurrentPosition(REFTIME llTime) override;
  HRESULT get_CurrentPosition(REFTIME* pllTime) override;
  HRESULT get_StopTime(REFTIME* pllTime) override;
  HRESULT put_StopTime(REFTIME llTime) override;
  HRESULT get_PrerollTime(REFTIME* pllTime) override;
  HRESULT put_PrerollTime(REFTIME llTime) override;
  HRESULT put_Rate(double dRate) override;
  HRESULT get_Rate(double* pdRate) override;
  HRESULT CanSeekForward(LONG* pCanSeekForward) override;
  HRESULT CanSeekBackward(LONG* pCanSeekBackward) override;

protected:
  // This pointer is not counted. When countPin is false FPinHold does not protect it, and the
  // owner must keep the pin alive for as long as this object is used.
  IPin* FPin;
  Ref<IPin> FPinHold;
};

// Adds the media times of rendered samples to the forwarding, so a position can be given from what
// has reached the renderer.
class TDSRendererPosPassThru : public TDSPosPassThru {
public:
  TDSRendererPosPassThru(const String& name, IInterface* unk, HRESULT& hr, IPin* Pin, bool countPin = true);
  HRESULT RegisterMediaTime(IMediaSample* MediaSample);
  HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
  HRESULT ResetMediaTime();
  HRESULT EOS();
  // Start and end belong together and need a single hold of FPositionLock; otherwise the start of
  // one sample could be paired with the end of the next.
  HRESULT GetMediaTime(LONGLONG* StartTime, LONGLONG* EndTime) override;

protected:
  std::unique_ptr<TGZSafeSection, TObjectFree> FPositionLock;
  LONGLONG FStartMedia = 0;  // with FPositionLock
  LONGLONG FEndMedia = 0;    // with FPositionLock
  // Starts as true because a new object has no registered sample, and the two zeros above are not
  // real times yet.
  bool FReset = true;        // with FPositionLock
};

#include "directshow/DSBaseClassRenderers.h"
