// The copying and in-place transform filters and their pins.
#include <cstring>

#include "directshow/DSBaseClass.h"

// ------------------------------------------------------- TDSTransformFilter
TDSTransformFilter::TDSTransformFilter(const String& objectName, IInterface* unk, const CLSID& clsid)
    : TDSBaseFilter(objectName, unk, clsid), FcsReceive(new TGZSafeSection) {}

// The output pin is released first because its seeking pass-thru was created with the input pin's
// pointer.
TDSTransformFilter::~TDSTransformFilter() {
  FOutput.reset();
  FInput.reset();
}

// Fills both slots with pins that point back to this filter; GetPin calls it under FLock when it
// finds a slot empty.
void TDSTransformFilter::CreatePins() {
  HRESULT hr = S_OK;
  FInput.reset(Create<TDSTransformInputPin>("Transform input pin", this, hr, u"XForm In"));
  DSAssert(Succeeded(hr), "Transform input pin");
  FOutput.reset(Create<TDSTransformOutputPin>("Transform output pin", this, hr, u"XForm Out"));
  DSAssert(Succeeded(hr), "Transform output pin");
}

// Pins are made on first demand. The test is repeated under FLock so that a second caller which
// waited there does not replace the pins the first one has just created.
TDSBasePin* TDSTransformFilter::GetPin(Integer n) {
  if (!FInput || !FOutput) {
    TDSLock guard(*FLock);
    if (!FInput || !FOutput)
      CreatePins();
  }
  if (n == 0)
    return FInput.get();
  if (n == 1)
    return FOutput.get();
  return nullptr;
}

// Maps the ids handed out by the pins' QueryId back to pins: "In" becomes index 0, "Out" index 1.
// A null or unknown id gives VFW_E_NOT_FOUND, with *ppPin already cleared.
HRESULT TDSTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin)
    return E_POINTER;
  *ppPin = nullptr;
  const std::u16string id = Id ? std::u16string(Id) : std::u16string();
  Integer n;
  if (id == u"In")
    n = 0;
  else if (id == u"Out")
    n = 1;
  else
    return VFW_E_NOT_FOUND;
  TDSBasePin* pin = GetPin(n);
  if (!pin)
    return E_OUTOFMEMORY;
  *ppPin = static_cast<IPin*>(pin);
  // The caller receives a counted reference and has to release it.
  pin->_AddRef();
  return S_OK;
}

// Four situations are told apart: already paused, no connected input, no connected output, and a
// complete chain. StartStreaming and the base Pause run just for the last one; the half-connected
// cases merely change FState.
HRESULT TDSTransformFilter::Pause() {
  TDSLock guard(*FLock);
  HRESULT hr = S_OK;
  if (FState.load() == State_Paused) {
    // nothing to do
  } else if (!FInput || !FInput->IsConnected()) {
    // With no source on the input, downstream would wait for data that does not come, so end of
    // stream is sent from here. FEOSDelivered limits this to one delivery until Stop clears it.
    if (FOutput && !FEOSDelivered) {
      FOutput->DeliverEndOfStream();
      FEOSDelivered = true;
    }
    FState.store(State_Paused);
  } else if (!FOutput->IsConnected()) {
    FState.store(State_Paused);
  } else {
    // Coming back from the running state skips StartStreaming, because streaming has already
    // begun. The receive lock keeps samples out of Transform while it runs.
    if (FState.load() == State_Stopped) {
      TDSLock receive(*FcsReceive);
      hr = StartStreaming();
    }
    if (Succeeded(hr))
      hr = TDSBaseFilter::Pause();
  }
  // Clearing FQualityChanged allows NoteSampleSkipped to send its event once more after this
  // pause.
  FSampleSkipped.store(false);
  FQualityChanged.store(false);
  return hr;
}

// The lock order is FLock, then FcsReceive. Code that holds the receive lock must not wait for
// FLock, or it can deadlock with Stop.
HRESULT TDSTransformFilter::Stop() {
  TDSLock guard(*FLock);
  if (FState.load() == State_Stopped)
    return S_OK;
  if (!FInput || !FInput->IsConnected() || !FOutput->IsConnected()) {
    FState.store(State_Stopped);
    FEOSDelivered = false;
    return S_OK;
  }
  // Decommitting the input allocator releases a streaming thread blocked in
  // GetBuffer before the receive lock is taken.
  FInput->Inactive();
  // Once this lock is obtained, a Receive in progress has finished, so StopStreaming runs with no
  // Transform under way.
  TDSLock receive(*FcsReceive);
  FOutput->Inactive();
  const HRESULT hr = StopStreaming();
  // A failing StopStreaming leaves FState as it was and hands the error to the caller.
  if (Succeeded(hr)) {
    FState.store(State_Stopped);
    FEOSDelivered = false;
  }
  return hr;
}

// Marks a dropped frame for the next output buffer request. The exchange returns the old value, so
// just the first drop since Pause raises the event.
void TDSTransformFilter::NoteSampleSkipped() {
  FSampleSkipped.store(true);
  if (!FQualityChanged.exchange(true))
    NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
}

// Runs under the receive lock taken by the input pin's Receive. An input sample yields at most one
// output sample: S_OK from Transform delivers it, S_FALSE drops it, and a failure goes back to the
// sender.
HRESULT TDSTransformFilter::Receive(IMediaSample* Sample) {
  AM_SAMPLE2_PROPERTIES* props = FInput->SampleProps();
  // Samples of another stream id bypass Transform and go downstream as they came.
  if (props->dwStreamId != AM_STREAM_MEDIA)
    return FOutput->InputPin() ? FOutput->InputPin()->Receive(Sample) : VFW_E_NOT_CONNECTED;
  Ref<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(Sample, out);
  if (Failed(hr))
    return hr;
  hr = Transform(Sample, out.get());
  if (Failed(hr))
    return hr;
  if (hr == S_OK) {
    hr = FOutput->InputPin() ? FOutput->InputPin()->Receive(out.get()) : VFW_E_NOT_CONNECTED;
    // The skip mark is cleared whatever the receiver answers, since it concerned the frame before
    // this one.
    FSampleSkipped.store(false);
    return hr;
  }
  if (hr == S_FALSE) {
    // Upstream gets S_OK for a dropped frame, because a source takes S_FALSE from Receive as a
    // request to stop sending.
    NoteSampleSkipped();
    return S_OK;
  }
  return hr;
}

// Obtains an output buffer and gives it the input's timing and flags before Transform fills in the
// data.
HRESULT TDSTransformFilter::InitializeOutputSample(IMediaSample* Sample, Ref<IMediaSample>& OutSample) {
  OutSample.reset();
  const AM_SAMPLE2_PROPERTIES* props = FInput->SampleProps();
  // These hints tell the allocator that the preceding frame was dropped or that this one is no
  // sync point.
  DWORD flags = FSampleSkipped.load() ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
    flags |= AM_GBF_NOTASYNCPOINT;
  // Times are passed on when the input's flags mark them valid. The pointers lead to local copies,
  // so the pin's own properties cannot be altered through them.
  REFERENCE_TIME start = props->tStart, stop = props->tStop;
  HRESULT hr = FOutput->GetDeliveryBuffer(OutSample, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                          (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, flags);
  if (Failed(hr))
    return hr;
  if (!OutSample)
    return E_UNEXPECTED;
  Ref<IMediaSample2> out2;
  if (Succeeded(OutSample->QueryInterface(IID_IMediaSample2, out2.out())) && out2) {
    AM_SAMPLE2_PROPERTIES outProps{};
    // Sixteen bytes cover cbData, both flag words and lActual, so the output keeps its own data
    // length when the properties are written back.
    hr = out2->GetProperties(16, reinterpret_cast<BYTE*>(&outProps));
    DSAssert(Succeeded(hr), "GetProperties failed");
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // The type-changed flag is kept from the output, as it speaks of the output's format; the
    // remaining flags come from the input.
    outProps.dwSampleFlags =
        (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    // The first 32 bytes end after tStop, which leaves the output's stream id, media type and
    // buffer fields untouched.
    outProps.cbData = 32;
    out2->SetProperties(32, reinterpret_cast<const BYTE*>(&outProps));
    // The copied discontinuity flag already tells the receiver about a gap, so the skip mark has
    // served its purpose.
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
      FSampleSkipped.store(false);
  } else {
    // Without IMediaSample2 the attributes go through the individual setters, and the media times
    // are carried over as well.
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
      OutSample->SetTime(&start, &stop);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)
      OutSample->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
      OutSample->SetDiscontinuity(TRUE);
      FSampleSkipped.store(false);
    }
    LONGLONG mStart, mEnd;
    if (Sample->GetMediaTime(&mStart, &mEnd) == S_OK)
      OutSample->SetMediaTime(&mStart, &mEnd);
  }
  return S_OK;
}

// EndOfStream and BeginFlush count as done when there is no output pin, whereas EndFlush requires
// one.
HRESULT TDSTransformFilter::EndOfStream() { return FOutput ? FOutput->DeliverEndOfStream() : S_OK; }
HRESULT TDSTransformFilter::BeginFlush() { return FOutput ? FOutput->DeliverBeginFlush() : S_OK; }
HRESULT TDSTransformFilter::EndFlush() {
  DSAssert(FOutput != nullptr, "Output pin = nil !");
  return FOutput->DeliverEndFlush();
}
HRESULT TDSTransformFilter::NewSegment(REFERENCE_TIME Start, REFERENCE_TIME Stop, double Rate) {
  return FOutput ? FOutput->DeliverNewSegment(Start, Stop, Rate) : S_OK;
}

// ------------------------------------------------------ TDSTransformInputPin
TDSTransformInputPin::TDSTransformInputPin(const String& objectName, TDSTransformFilter* filter, HRESULT& hr,
                                           const std::u16string& name)
    : TDSBaseInputPin(objectName, filter, filter->Lock(), hr, name), FTransformFilter(filter) {}

// The id must stay equal to the string FindPin compares with. The duplicate belongs to the caller.
HRESULT TDSTransformInputPin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  return DSDupWideString(u"In", Id);
}

// S_FALSE from CheckInputType is a refusal too. With the output connected, the new type must also
// be transformable into the output's current type, so a reconnected input cannot contradict the
// downstream side.
HRESULT TDSTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  HRESULT hr = FTransformFilter->CheckInputType(mt);
  if (hr != S_OK)
    return hr;
  TDSTransformOutputPin* out = FTransformFilter->Output();
  if (out && out->IsConnected())
    return FTransformFilter->CheckTransform(mt, out->AMMediaType());
  return S_OK;
}

// The pin stores the type first, so the filter does not hear of a type the pin failed to take.
HRESULT TDSTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  HRESULT hr = TDSBasePin::SetMediaType(mt);
  if (Failed(hr))
    return hr;
  DSAssert(Succeeded(FTransformFilter->CheckInputType(mt)), "CheckInputType");
  return FTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// The filter can veto the partner before the base tests run. A plain S_FALSE is no veto here,
// unlike in CheckMediaType.
HRESULT TDSTransformInputPin::CheckConnect(IPin* Pin) {
  const HRESULT hr = FTransformFilter->CheckConnect(PINDIR_INPUT, Pin);
  return Failed(hr) ? hr : TDSBaseInputPin::CheckConnect(Pin);
}

// Requires a stopped pin. The filter is told before the base class does its part of the
// disconnect.
HRESULT TDSTransformInputPin::BreakConnect() {
  DSAssert(IsStopped(), "Pin not stopped");
  FTransformFilter->BreakConnect(PINDIR_INPUT);
  return TDSBaseInputPin::BreakConnect();
}

HRESULT TDSTransformInputPin::CompleteConnect(IPin* ReceivePin) {
  const HRESULT hr = FTransformFilter->CompleteConnect(PINDIR_INPUT, ReceivePin);
  return Failed(hr) ? hr : TDSBaseInputPin::CompleteConnect(ReceivePin);
}

// S_OK alone means that data may flow. S_FALSE marks a flush, which is no error, and the order of
// the tests lets a flush take precedence over the stopped state.
HRESULT TDSTransformInputPin::CheckStreaming() {
  TDSTransformOutputPin* out = FTransformFilter->Output();
  DSAssert(out != nullptr, "Output pin = nil !");
  if (!out->IsConnected())
    return VFW_E_NOT_CONNECTED;
  if (FFlushing.load())
    return S_FALSE;
  if (IsStopped())
    return VFW_E_WRONG_STATE;
  if (FRunTimeError.load())
    return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Holds the receive lock across the base call and the transform, so samples are handled one at a
// time and Stop waits for the current one. The filter sees the sample after S_OK from the base;
// other results go straight back to the sender.
HRESULT TDSTransformInputPin::Receive(IMediaSample* pSample) {
  TDSLock receive(FTransformFilter->ReceiveLock());
  HRESULT hr = TDSBaseInputPin::Receive(pSample);
  if (hr == S_OK)
    hr = FTransformFilter->Receive(pSample);
  return hr;
}

// The receive lock makes end of stream wait for a sample still in Transform, so it cannot overtake
// that sample's output.
HRESULT TDSTransformInputPin::EndOfStream() {
  TDSLock receive(FTransformFilter->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr == S_OK)
    hr = FTransformFilter->EndOfStream();
  return hr;
}

// Takes FLock and not the receive lock: a streaming thread may hold the latter while blocked
// downstream, and the flush is what has to free it.
HRESULT TDSTransformInputPin::BeginFlush() {
  TDSLock guard(*FLock);
  TDSTransformOutputPin* out = FTransformFilter->Output();
  if (!IsConnected() || !out || !out->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // This pin enters the flush before the message goes downstream, so a sample arriving in between
  // is met here first.
  HRESULT hr = TDSBaseInputPin::BeginFlush();
  if (Failed(hr))
    return hr;
  return FTransformFilter->BeginFlush();
}

HRESULT TDSTransformInputPin::EndFlush() {
  TDSLock guard(*FLock);
  TDSTransformOutputPin* out = FTransformFilter->Output();
  if (!IsConnected() || !out || !out->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // The order is the reverse of BeginFlush: downstream leaves the flush first, then this pin
  // admits samples again. If the downstream step fails, the base EndFlush is not run.
  HRESULT hr = FTransformFilter->EndFlush();
  if (Failed(hr))
    return hr;
  return TDSBaseInputPin::EndFlush();
}

// Records the segment on this pin and then relays it; the caller gets the downstream result.
HRESULT TDSTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  TDSBasePin::NewSegment(tStart, tStop, dRate);
  return FTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ----------------------------------------------------- TDSTransformOutputPin
TDSTransformOutputPin::TDSTransformOutputPin(const String& objectName, TDSTransformFilter* filter, HRESULT& hr,
                                             const std::u16string& name)
    : TDSBaseOutputPin(objectName, filter, filter->Lock(), hr, name), FTransformFilter(filter) {}

TDSTransformOutputPin::~TDSTransformOutputPin() { FPosition.reset(); }

// Seeking is answered by a pass-thru built on the input pin, which sends requests towards the
// source. It is created on first request, and both interfaces come from that one object.
HRESULT TDSTransformOutputPin::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IID_IMediaPosition || iid == IID_IMediaSeeking) {
    if (!FPosition) {
      const HRESULT hr = DSCreateSeekingPassThru(GetOwner(), false, static_cast<IPin*>(FTransformFilter->Input()),
                                                 FPosition);
      if (Failed(hr))
        return hr;
    }
    return FPosition->QueryInterface(iid, obj);
  }
  return TDSBaseOutputPin::NonDelegatingQueryInterface(iid, obj);
}

HRESULT TDSTransformOutputPin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  return DSDupWideString(u"Out", Id);
}

// S_FALSE from AlterQuality means the filter has not dealt with the request, which then travels
// upstream through the input pin. S_OK or an error ends it here.
HRESULT TDSTransformOutputPin::Notify(IBaseFilter*, Quality q) {
  const HRESULT hr = FTransformFilter->AlterQuality(q);
  if (hr != S_FALSE)
    return hr;
  return FTransformFilter->Input()->PassNotify(q);
}

// An output type can be judged only against the input's type, so the input must be connected
// first.
HRESULT TDSTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  TDSTransformInputPin* in = FTransformFilter->Input();
  if (!in || !in->IsConnected())
    return E_INVALIDARG;
  return FTransformFilter->CheckTransform(in->AMMediaType(), mt);
}

HRESULT TDSTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  TDSTransformInputPin* in = FTransformFilter->Input();
  DSAssert(in && in->IsConnected() && in->AMMediaType()->majortype != GUID_NULL, "Input not connected");
  HRESULT hr = TDSBasePin::SetMediaType(mt);
  if (Failed(hr))
    return hr;
  return FTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

// The chain is built from the source downwards: connecting the output before the input gives
// E_UNEXPECTED.
HRESULT TDSTransformOutputPin::CheckConnect(IPin* Pin) {
  TDSTransformInputPin* in = FTransformFilter->Input();
  DSAssert(in != nullptr, "Input pin = nil !");
  if (!in->IsConnected())
    return E_UNEXPECTED;
  const HRESULT hr = FTransformFilter->CheckConnect(PINDIR_OUTPUT, Pin);
  return Failed(hr) ? hr : TDSBaseOutputPin::CheckConnect(Pin);
}

HRESULT TDSTransformOutputPin::BreakConnect() {
  DSAssert(IsStopped(), "Pin not stopped");
  FTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return TDSBaseOutputPin::BreakConnect();
}

HRESULT TDSTransformOutputPin::CompleteConnect(IPin* ReceivePin) {
  const HRESULT hr = FTransformFilter->CompleteConnect(PINDIR_OUTPUT, ReceivePin);
  return Failed(hr) ? hr : TDSBaseOutputPin::CompleteConnect(ReceivePin);
}

// Output types depend on the input type. Without a connected input the list is simply empty, and
// VFW_S_NO_MORE_ITEMS ends the enumeration without an error.
HRESULT TDSTransformOutputPin::GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  TDSTransformInputPin* in = FTransformFilter->Input();
  if (!in || !in->IsConnected())
    return VFW_S_NO_MORE_ITEMS;
  return FTransformFilter->GetOutMediaType(Position, MediaType);
}

HRESULT TDSTransformOutputPin::DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* Prop) {
  return FTransformFilter->DecideBufferSize(Alloc, Prop);
}

// ---------------------------------------------------- TDSTransInPlaceFilter
TDSTransInPlaceFilter::TDSTransInPlaceFilter(const String& objectName, IInterface* unk, const CLSID& clsid,
                                             HRESULT&, bool ModifiesData)
    : TDSTransformFilter(objectName, unk, clsid), FModifiesData(ModifiesData) {}

// A slot that is already filled is kept. If the output pin cannot be made, the input pin is
// dropped too, so a later GetPin starts again from two empty slots.
void TDSTransInPlaceFilter::CreatePins() {
  HRESULT hr = S_OK;
  if (!FInput) {
    FInput.reset(Create<TDSTransInPlaceInputPin>("TransInPlace input pin", this, hr, u"Input"));
    DSAssert(Succeeded(hr), "TransInPlace input pin");
  }
  if (FInput && !FOutput) {
    FOutput.reset(Create<TDSTransInPlaceOutputPin>("TransInPlace output pin", this, hr, u"Output"));
    DSAssert(Succeeded(hr), "TransInPlace output pin");
    if (!FOutput)
      FInput.reset();
  }
}

TDSBasePin* TDSTransInPlaceFilter::GetPin(Integer n) {
  // An index outside 0..1 gives nullptr, as for the copying transform.
  return TDSTransformFilter::GetPin(n);
}

// The cast relies on CreatePins having filled the slot with an in-place pin; an empty slot gives
// nullptr.
TDSTransInPlaceInputPin* TDSTransInPlaceFilter::InputPin() const {
  return static_cast<TDSTransInPlaceInputPin*>(FInput.get());
}
TDSTransInPlaceOutputPin* TDSTransInPlaceFilter::OutputPin() const {
  return static_cast<TDSTransInPlaceOutputPin*>(FOutput.get());
}

bool TDSTransInPlaceFilter::TypesMatch() {
  return DSIsEqualMediaType(*FInput->AMMediaType(), *FOutput->AMMediaType());
}

// Decides whether Receive has to copy. The comparison is by address: with one shared allocator the
// upstream buffer can travel on as it is, and two empty slots also count as equal.
bool TDSTransInPlaceFilter::UsingDifferentAllocators() {
  return InputPin()->PeekAllocator().get() != OutputPin()->PeekAllocator().get();
}

// Sizes the output allocator after the input's, so that a copied sample fits. An input with 4
// buffers of 65536 bytes leads to the same request, and a grant of 3 buffers gives E_FAIL.
HRESULT TDSTransInPlaceFilter::DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* propInputRequest) {
  ALLOCATOR_PROPERTIES request{};
  if (FInput && FInput->IsConnected() && InputPin()->PeekAllocator()) {
    const HRESULT hr = InputPin()->PeekAllocator()->GetProperties(&request);
    if (Failed(hr))
      return hr;
  } else {
    // With no input allocator to follow, one buffer of one byte serves as a token request.
    request.cBuffers = 1;
    request.cbBuffer = 1;
  }
  propInputRequest->cBuffers = std::max<long>(request.cBuffers, 1);
  propInputRequest->cbBuffer = std::max<long>(request.cbBuffer, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = Alloc->SetProperties(propInputRequest, &actual);
  if (Failed(hr))
    return hr;
  // SetProperties can succeed and still grant less than asked, so the granted values are compared
  // as well.
  if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer || actual.cbAlign < request.cbAlign)
    return E_FAIL;
  return S_OK;
}

// Keeps both connections on one media type. A new output connection reconnects the input with the
// output's type; a new input connection reconnects the output when the types differ. That
// condition ends the exchange: once the input has taken over the output's type, the types match
// and S_OK is returned.
HRESULT TDSTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* ReceivePin) {
  DSAssert(FInput && FOutput, "Pins = nil !");
  if (!FGRaph)
    return VFW_E_NOT_IN_GRAPH;
  if (dir == PINDIR_OUTPUT) {
    if (FInput->IsConnected())
      return ReconnectPin(static_cast<IPin*>(FInput.get()), FOutput->AMMediaType());
    return S_OK;
  }
  if (FOutput->IsConnected() && !TypesMatch())
    return ReconnectPin(static_cast<IPin*>(FOutput.get()), FInput->AMMediaType());
  return S_OK;
}

// Builds a sample from the output pin's allocator with the data and attributes of Source. It gives
// nullptr when no fitting buffer can be had or the properties are refused, which Receive reports
// as E_UNEXPECTED.
Ref<IMediaSample> TDSTransInPlaceFilter::Copy(IMediaSample* Source) {
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime can also succeed with a start time alone; that is not S_OK, and the sample then counts
  // as untimed.
  const bool timed = Source->GetTime(&start, &stop) == S_OK;
  Ref<IMediaSample> dest;
  HRESULT hr = OutputPin()->PeekAllocator()
                   ? OutputPin()->PeekAllocator()->GetBuffer(reinterpret_cast<IMediaSample**>(dest.out()),
                                                             timed ? &start : nullptr, timed ? &stop : nullptr,
                                                             FSampleSkipped.load() ? AM_GBF_PREVFRAMESKIPPED : 0)
                   : E_NOINTERFACE;
  if (Failed(hr) || !dest)
    return nullptr;
  // The destination must hold the whole data length: a smaller buffer is
  // refused, never overrun.
  const long length = Source->GetActualDataLength();
  if (length < 0 || dest->GetSize() < length)
    return nullptr;
  Ref<IMediaSample2> dest2;
  if (Succeeded(dest->QueryInterface(IID_IMediaSample2, dest2.out())) && dest2) {
    // The properties up to the media type: the buffer fields stay the
    // destination's own.
    constexpr DWORD kThroughMediaType = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
    // The input pin holds the properties of the sample being received, so Copy has to run within
    // that sample's Receive.
    AM_SAMPLE2_PROPERTIES props = *FInput->SampleProps();
    props.cbData = kThroughMediaType;
    if (Failed(dest2->SetProperties(kThroughMediaType, reinterpret_cast<const BYTE*>(&props))))
      return nullptr;
  } else {
    if (timed)
      dest->SetTime(&start, &stop);
    if (Source->IsSyncPoint() == S_OK)
      dest->SetSyncPoint(TRUE);
    // A frame dropped earlier makes this one discontinuous even if the source did not flag it.
    if (Source->IsDiscontinuity() == S_OK || FSampleSkipped.load())
      dest->SetDiscontinuity(TRUE);
    if (Source->IsPreroll() == S_OK)
      dest->SetPreroll(TRUE);
    // GetMediaType hands over an allocated copy, which is freed below once the destination has
    // been given the type.
    AM_MEDIA_TYPE* mt = nullptr;
    if (Source->GetMediaType(&mt) == S_OK && mt)
      dest->SetMediaType(mt);
    QBDSDeleteMediaType(mt);
  }
  FSampleSkipped.store(false);
  LONGLONG mStart, mEnd;
  if (Source->GetMediaTime(&mStart, &mEnd) == S_OK)
    dest->SetMediaTime(&mStart, &mEnd);
  dest->SetActualDataLength(length);
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  Source->GetPointer(&from);
  dest->GetPointer(&to);
  if (length > 0 && from && to)
    std::memcpy(to, from, static_cast<std::size_t>(length));
  return dest;
}

// Transform changes the very buffer that is delivered. When the two connections use different
// allocators, the data is therefore moved into an output buffer first and the upstream sample
// stays unmodified.
HRESULT TDSTransInPlaceFilter::Receive(IMediaSample* Sample) {
  if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
    return FOutput->Deliver(Sample);
  // With a shared allocator this just adds a reference to the incoming sample.
  Ref<IMediaSample> sample(Sample);
  if (UsingDifferentAllocators()) {
    sample = Copy(Sample);
    if (!sample)
      return E_UNEXPECTED;
  }
  HRESULT hr = Transform(sample.get());
  if (hr == S_OK)
    return FOutput->Deliver(sample.get());
  if (hr == S_FALSE) {
    NoteSampleSkipped();
    return S_OK;
  }
  return hr;
}

// -------------------------------------------------- TDSTransInPlaceInputPin
TDSTransInPlaceInputPin::TDSTransInPlaceInputPin(const String& objectName, TDSTransInPlaceFilter* filter,
                                                 HRESULT& hr, const std::u16string& name)
    : TDSTransformInputPin(objectName, filter, hr, name), FTIPFilter(filter) {}

// The type passes through unchanged, so with a connected output the downstream pin's own list is
// offered.
HRESULT TDSTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = nullptr;
  TDSTransInPlaceOutputPin* out = FTIPFilter->OutputPin();
  if (out && out->IsConnected())
    return out->ConnectedPin()->EnumMediaTypes(ppEnum);
  return TDSBasePin::EnumMediaTypes(ppEnum);
}

// A type must suit both the filter and the pin downstream, since no conversion takes place between
// them.
HRESULT TDSTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  const HRESULT hr = FTIPFilter->CheckInputType(mt);
  if (hr != S_OK)
    return hr;
  TDSTransInPlaceOutputPin* out = FTIPFilter->OutputPin();
  if (out && out->IsConnected())
    return out->ConnectedPin()->QueryAccept(mt);
  return S_OK;
}

// Offers the downstream allocator to the upstream pin, so that both connections can share buffers
// and Receive need not copy. The output pin records the same allocator.
HRESULT TDSTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator)
    return E_POINTER;
  *ppAllocator = nullptr;
  TDSLock guard(*FLock);
  TDSTransInPlaceOutputPin* out = FTIPFilter->OutputPin();
  if (out && out->IsConnected()) {
    const HRESULT hr = out->ConnectedIMemInputPin()->GetAllocator(ppAllocator);
    if (Succeeded(hr) && *ppAllocator)
      out->SetAllocator(*ppAllocator);
    return hr;
  }
  return TDSBaseInputPin::GetAllocator(ppAllocator);
}

// E_NOTIMPL is the usual answer of a pin that has no demands of its own.
HRESULT TDSTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  TDSTransInPlaceOutputPin* out = FTIPFilter->OutputPin();
  if (out && out->IsConnected())
    return out->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
  return E_NOTIMPL;
}

// Settles whether the connections share one allocator. Sharing is possible unless upstream buffers
// are read-only and the filter modifies data; in that case the output gets a second allocator and
// Receive copies into it.
HRESULT TDSTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator)
    return E_POINTER;
  TDSLock guard(*FLock);
  FReadOnly = bReadOnly != 0;
  TDSTransInPlaceOutputPin* out = FTIPFilter->OutputPin();
  if (!out || !out->IsConnected())
    return TDSBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
  HRESULT hr;
  if (!FReadOnly || !FTIPFilter->ModifiesData()) {
    hr = out->ConnectedIMemInputPin()->NotifyAllocator(pAllocator, bReadOnly);
    if (Succeeded(hr))
      out->SetAllocator(pAllocator);
  } else {
    // The candidates are tried in order: the output's present allocator, the downstream pin's,
    // then a newly created one.
    Ref<IMemAllocator> outAlloc = out->PeekAllocator();
    if (!outAlloc) {
      hr = out->ConnectedIMemInputPin()->GetAllocator(reinterpret_cast<IMemAllocator**>(outAlloc.out()));
      if (Failed(hr) || !outAlloc)
        hr = DSCreateMemAllocator(outAlloc);
      if (Failed(hr))
        return hr;
      out->SetAllocator(outAlloc.get());
    }
    // One allocator on both sides would have Transform write into read-only buffers, so this
    // pairing is refused.
    if (outAlloc.get() == pAllocator)
      return E_FAIL;
    // The output buffers must be at least as many, as large and as aligned as the input's, because
    // Copy transfers the complete data of a sample.
    ALLOCATOR_PROPERTIES props{}, actual{};
    hr = pAllocator->GetProperties(&props);
    if (Succeeded(hr))
      hr = outAlloc->SetProperties(&props, &actual);
    if (Succeeded(hr) &&
        (actual.cBuffers < props.cBuffers || actual.cbBuffer < props.cbBuffer || actual.cbAlign < props.cbAlign))
      hr = E_FAIL;
    // The copies are writable, hence FALSE in place of the upstream read-only flag.
    if (Succeeded(hr))
      hr = out->ConnectedIMemInputPin()->NotifyAllocator(outAlloc.get(), FALSE);
  }
  // The pin adopts the allocator after the downstream side has agreed to the arrangement.
  if (Succeeded(hr))
    FAllocator = pAllocator;
  return hr;
}

// ------------------------------------------------- TDSTransInPlaceOutputPin
TDSTransInPlaceOutputPin::TDSTransInPlaceOutputPin(const String& objectName, TDSTransInPlaceFilter* filter,
                                                   HRESULT& hr, const std::u16string& name)
    : TDSTransformOutputPin(objectName, filter, hr, name), FTIPFilter(filter) {}

// Mirror image of the input pin: the types on offer are those of the upstream pin.
HRESULT TDSTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = nullptr;
  TDSTransInPlaceInputPin* in = FTIPFilter->InputPin();
  if (!in || !in->IsConnected())
    return VFW_E_NOT_CONNECTED;
  return in->ConnectedPin()->EnumMediaTypes(ppEnum);
}

// While streaming with separate allocators, the present type is the one accepted, as Copy moves
// the bytes without conversion. Otherwise the filter and the connected upstream pin both have to
// agree.
HRESULT TDSTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!FTIPFilter->IsStopped() && FTIPFilter->UsingDifferentAllocators())
    return DSIsEqualMediaType(*mt, Fmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  const HRESULT hr = FTIPFilter->CheckInputType(mt);
  if (hr != S_OK)
    return hr;
  TDSTransInPlaceInputPin* in = FTIPFilter->InputPin();
  if (in && in->IsConnected())
    return in->ConnectedPin()->QueryAccept(mt);
  return S_OK;
}
