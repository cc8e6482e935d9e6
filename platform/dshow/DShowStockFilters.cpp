// Stock filters of playback on directshow/'s bases: the Null Renderer (drops
// every sample at its time on the graph's clock), the Sample Grabber (an
// in-place filter that shows each sample to a callback and may keep the
// last) and the Infinite Pin Tee (one input copied to every connected output;
// a free output is always there).
//
// Threads and locks: samples arrive on the upstream streaming thread. The
// grabber's settings and kept buffer have a lock of their own; its callback
// runs on the streaming thread without that lock. The tee's output list
// changes only under the filter lock while the filter is stopped; its
// streaming thread reads the list under the receive lock.
#include <cstring>
#include <mutex>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowPlayback.h"
#include "platform/dshow/DShowRuntime.h"

namespace dshow {
namespace {

// ------------------------------------------------------------ Null Renderer
class TNullRenderer final : public TDSBaseRenderer {
public:
  explicit TNullRenderer(HRESULT& hr) : TDSBaseRenderer(CLSID_NullRenderer, u"Null Renderer", nullptr, hr) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// ----------------------------------------------------------- Sample Grabber
// The grabber's input: with the output free it still takes samples while
// streaming (the grabber then ends the stream).
class TGrabberInputPin final : public TDSTransInPlaceInputPin {
public:
  TGrabberInputPin(TDSTransInPlaceFilter* filter, HRESULT& hr)
      : TDSTransInPlaceInputPin("Sample Grabber input pin", filter, hr, u"Input"), FGrabber(filter) {}
  HRESULT CheckStreaming() override {
    if (FGrabber->Output() && !FGrabber->Output()->IsConnected())
      return TDSBaseInputPin::CheckStreaming();
    return TDSTransInPlaceInputPin::CheckStreaming();
  }

private:
  TDSTransInPlaceFilter* FGrabber;
};

class TSampleGrabber final : public TDSTransInPlaceFilter, public ISampleGrabber {
public:
  explicit TSampleGrabber(HRESULT& hr)
      : TDSTransInPlaceFilter("Sample Grabber", nullptr, CLSID_SampleGrabber, hr, false) {
    FFilterName = u"SampleGrabber";
  }
  void CreatePins() override {
    if (!FInput) {
      HRESULT hr = S_OK;
      FInput.reset(Create<TGrabberInputPin>(this, hr));
    }
    TDSTransInPlaceFilter::CreatePins();
  }
  ~TSampleGrabber() override { QBDSFreeMediaType(FAccept); }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == ISampleGrabber::IID)
      return GetInterface(static_cast<ISampleGrabber*>(this), obj);
    return TDSTransInPlaceFilter::NonDelegatingQueryInterface(iid, obj);
  }

  // The type set through SetMediaType: GUID_NULL matches any; a format type
  // without a format block matches on the three GUIDs alone.
  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    std::lock_guard g(FGrabLock);
    if (!FHasAccept)
      return S_OK;
    if (FAccept.cbFormat == 0 || !FAccept.pbFormat) {
      const bool same = (FAccept.majortype == GUID_NULL || FAccept.majortype == mt->majortype) &&
                        (FAccept.subtype == GUID_NULL || FAccept.subtype == mt->subtype) &&
                        (FAccept.formattype == GUID_NULL || FAccept.formattype == mt->formattype);
      return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return DSMatchesPartialMediaType(*mt, FAccept) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    ISampleGrabberCB* cb = nullptr;
    long which = 0;
    {
      std::lock_guard g(FGrabLock);
      cb = FCallback;
      which = FWhich;
      if (FBuffer) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const long n = std::max(sample->GetActualDataLength(), 0L);
        FKept.assign(p, p + n);
        FHasKept = true;
        FKeptTimes = sample->GetTime(&FKeptStart, &FKeptStop);
        FKeptSync = sample->IsSyncPoint() == S_OK;
        FKeptDiscontinuity = sample->IsDiscontinuity() == S_OK;
        FKeptPreroll = sample->IsPreroll() == S_OK;
      }
    }
    if (cb) {
      REFERENCE_TIME start = 0, stop = 0;
      sample->GetTime(&start, &stop);
      const double at = static_cast<double>(start) / 1e7;
      if (which == 1) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        cb->BufferCB(at, p, sample->GetActualDataLength());
      } else {
        cb->SampleCB(at, sample);
      }
    }
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    if (FDoneOneShot)
      return S_FALSE;
    if (!Output()->IsConnected()) {
      // A grabber whose output is free ends the stream: its samples go to
      // the callback (and the kept buffer) only.
      if (Input()->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return S_OK;
      const HRESULT hr = Transform(sample);
      if (Failed(hr))
        return hr;
      if (!OneShot())
        return S_OK;
      // One sample is all: the stream ends here, as at its end.
      FDoneOneShot = true;
      EndHere();
      return S_FALSE;
    }
    const HRESULT hr = TDSTransInPlaceFilter::Receive(sample);
    if (OneShot() && Succeeded(hr)) {
      // One sample is all: the stream ends here.
      FDoneOneShot = true;
      Output()->DeliverEndOfStream();
      return S_FALSE;
    }
    return hr;
  }
  // With the output free the base stops at once; a sample in flight on the
  // streaming thread (and its callback) is waited for here instead.
  HRESULT Stop() override {
    if (!Input() || !Input()->IsConnected() || Output()->IsConnected())
      return TDSTransInPlaceFilter::Stop();
    TDSLock guard(*FLock);
    if (FState.load() == State_Stopped)
      return S_OK;
    FInput->Inactive();
    TDSLock receive(*FcsReceive);
    const HRESULT hr = StopStreaming();
    if (Succeeded(hr)) {
      FState.store(State_Stopped);
      FEOSDelivered = false;
    }
    return hr;
  }
  HRESULT EndOfStream() override {
    if (FDoneOneShot)
      return S_OK;
    if (Output()->IsConnected())
      return TDSTransInPlaceFilter::EndOfStream();
    EndHere();
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = TDSTransInPlaceFilter::Run(start);
    if (Succeeded(hr) && FEndPending.exchange(false))
      NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
  }
  HRESULT StartStreaming() override {
    FDoneOneShot = false;
    FEndPending.store(false);
    return S_OK;
  }
  HRESULT EndFlush() override {
    FDoneOneShot = false;
    FEndPending.store(false);
    return TDSTransInPlaceFilter::EndFlush();
  }

  // ISampleGrabber
  HRESULT SetOneShot(BOOL OneShot) override {
    std::lock_guard g(FGrabLock);
    FOneShot = OneShot != FALSE;
    return S_OK;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override {
    std::lock_guard g(FGrabLock);
    QBDSFreeMediaType(FAccept);
    FHasAccept = pType != nullptr;
    if (pType)
      DSCopyMediaType(FAccept, *pType);
    return S_OK;
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override {
    if (!pType)
      return E_POINTER;
    TDSLock lock(*FLock);
    if (!Input() || !Input()->IsConnected())
      return VFW_E_NOT_CONNECTED;
    DSCopyMediaType(*pType, *Input()->AMMediaType());
    return S_OK;
  }
  HRESULT SetBufferSamples(BOOL BufferThem) override {
    std::lock_guard g(FGrabLock);
    FBuffer = BufferThem != FALSE;
    return S_OK;
  }
  HRESULT GetCurrentBuffer(long* pBufferSize, long* pBuffer) override {
    if (!pBufferSize)
      return E_POINTER;
    std::lock_guard g(FGrabLock);
    if (!FBuffer)
      return E_INVALIDARG;
    if (!FHasKept)
      return VFW_E_WRONG_STATE;
    const long n = static_cast<long>(FKept.size());
    if (!pBuffer) {
      *pBufferSize = n;
      return S_OK;
    }
    if (*pBufferSize < n)
      return E_OUTOFMEMORY;
    std::memcpy(pBuffer, FKept.data(), FKept.size());
    *pBufferSize = n;
    return S_OK;
  }
  // A sample of its own (one buffer of a memory allocator of its own) with a
  // copy of the kept bytes, times and flags; the caller holds its reference.
  HRESULT GetCurrentSample(IMediaSample** ppSample) override {
    if (!ppSample)
      return E_POINTER;
    *ppSample = nullptr;
    std::vector<BYTE> bytes;
    HRESULT times = S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false, preroll = false;
    {
      std::lock_guard g(FGrabLock);
      if (!FBuffer)
        return E_INVALIDARG;
      if (!FHasKept)
        return VFW_E_WRONG_STATE;
      bytes = FKept;
      times = FKeptTimes;
      start = FKeptStart;
      stop = FKeptStop;
      sync = FKeptSync;
      discontinuity = FKeptDiscontinuity;
      preroll = FKeptPreroll;
    }
    Ref<IMemAllocator> allocator;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(allocator.out()));
    if (Failed(hr))
      return hr;
    ALLOCATOR_PROPERTIES want{1, std::max<long>(static_cast<long>(bytes.size()), 1), 1, 0}, got{};
    if (Failed(hr = allocator->SetProperties(&want, &got)) || Failed(hr = allocator->Commit()))
      return hr;
    Ref<IMediaSample> sample;
    hr = allocator->GetBuffer(reinterpret_cast<IMediaSample**>(sample.out()), nullptr, nullptr, 0);
    // The sample keeps its allocator; its block goes when the sample does.
    allocator->Decommit();
    if (Failed(hr))
      return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    if (times == S_OK)
      sample->SetTime(&start, &stop);
    else if (times == VFW_S_NO_STOP_TIME)
      sample->SetTime(&start, nullptr);
    else
      sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(sync);
    sample->SetDiscontinuity(discontinuity);
    sample->SetPreroll(preroll);
    *ppSample = sample.detach();
    return S_OK;
  }
  HRESULT SetCallback(ISampleGrabberCB* pCallback, long WhichMethodToCallback) override {
    if (WhichMethodToCallback != 0 && WhichMethodToCallback != 1)
      return E_INVALIDARG;
    std::lock_guard g(FGrabLock);
    FCallback = pCallback;
    FWhich = WhichMethodToCallback;
    return S_OK;
  }

  // Output() of the base, as the in-place output pin.
  TDSTransformOutputPin* Output() const { return TDSTransformFilter::Output(); }

private:
  bool OneShot() {
    std::lock_guard g(FGrabLock);
    return FOneShot;
  }
  // With the output free the stream ends here: the graph hears of it as of a
  // renderer's end (it counts such a grabber among its renderers), once it
  // runs: an end that comes while paused is told on Run.
  void EndHere() {
    FEndPending.store(true);
    if (State() == State_Running && FEndPending.exchange(false))
      NotifyEvent(EC_COMPLETE, S_OK, 0);
  }

  std::mutex FGrabLock;
  AM_MEDIA_TYPE FAccept{};      // with FGrabLock
  bool FHasAccept = false;      // with FGrabLock
  bool FOneShot = false;        // with FGrabLock
  bool FBuffer = false;         // with FGrabLock
  std::vector<BYTE> FKept;      // with FGrabLock
  bool FHasKept = false;        // with FGrabLock
  HRESULT FKeptTimes = VFW_E_SAMPLE_TIME_NOT_SET;  // with FGrabLock: GetTime's answer
  REFERENCE_TIME FKeptStart = 0, FKeptStop = 0;    // with FGrabLock
  bool FKeptSync = false, FKeptDiscontinuity = false, FKeptPreroll = false;  // with FGrabLock
  ISampleGrabberCB* FCallback = nullptr;  // with FGrabLock; not counted
  long FWhich = 0;                         // with FGrabLock
  std::atomic<bool> FDoneOneShot{false};
  // With the output free: the stream ended while paused, EC_COMPLETE not yet sent.
  std::atomic<bool> FEndPending{false};
};

// ------------------------------------------------------- Infinite Pin Tee
class TInfTee;

class TTeeInput final : public TDSBaseInputPin {
public:
  TTeeInput(TInfTee* tee, HRESULT& hr);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT BreakConnect() override;

private:
  TInfTee* FTee;
};

class TTeeOutput final : public TDSBaseOutputPin {
public:
  TTeeOutput(TInfTee* tee, HRESULT& hr, const std::u16string& name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(IPin* receivePin) override;

private:
  TInfTee* FTee;
};

class TInfTee final : public TDSBaseFilter {
public:
  TInfTee() : TDSBaseFilter("Infinite Pin Tee", nullptr, CLSID_InfTee) {
    FFilterName = u"Infinite Pin Tee";
    HRESULT hr = S_OK;
    FInput.reset(Create<TTeeInput>(this, hr));
    AddOutput();
  }
  ~TInfTee() override {
    FOutputs.clear();
    FInput.reset();
  }
  Integer GetPinCount() override {
    TDSLock lock(*FLock);
    return static_cast<Integer>(1 + FOutputs.size());
  }
  TDSBasePin* GetPin(Integer n) override {
    TDSLock lock(*FLock);
    if (n == 0)
      return FInput.get();
    return n > 0 && static_cast<std::size_t>(n) <= FOutputs.size() ? FOutputs[static_cast<std::size_t>(n - 1)].get()
                                                                    : nullptr;
  }
  // A new free output once the last one is connected (with FLock).
  void AddOutput() {
    HRESULT hr = S_OK;
    const std::u16string name = u"Output" + com::ToWide(std::to_string(++FMadeOutputs));
    FOutputs.emplace_back(Create<TTeeOutput>(this, hr, name));
    IncrementPinVersion();
  }
  void OutputConnected() {
    TDSLock lock(*FLock);
    if (!FOutputs.empty() && FOutputs.back()->IsConnected())
      AddOutput();
  }
  TTeeInput* Input() const { return FInput.get(); }
  TGZSafeSection& ReceiveLock() { return FReceive; }
  // Calls f on every connected output (under the receive lock or FLock).
  template <class F>
  HRESULT ForEachOutput(F&& f) {
    HRESULT result = S_OK;
    for (auto& o : FOutputs)
      if (o->IsConnected()) {
        const HRESULT hr = f(o.get());
        if (Failed(hr) && Succeeded(result))
          result = hr;
      }
    return result;
  }

private:
  std::unique_ptr<TTeeInput, TObjectFree> FInput;
  std::vector<std::unique_ptr<TTeeOutput, TObjectFree>> FOutputs;
  int FMadeOutputs = 0;
  TGZSafeSection FReceive;
};

TTeeInput::TTeeInput(TInfTee* tee, HRESULT& hr)
    : TDSBaseInputPin("Tee input", tee, tee->Lock(), hr, u"Input"), FTee(tee) {}

HRESULT TTeeInput::CheckMediaType(const AM_MEDIA_TYPE*) { return S_OK; }

HRESULT TTeeInput::Receive(IMediaSample* sample) {
  TDSLock receive(FTee->ReceiveLock());
  HRESULT hr = TDSBaseInputPin::Receive(sample);
  if (hr != S_OK)
    return hr;
  const AM_SAMPLE2_PROPERTIES* props = SampleProps();
  BYTE* src = nullptr;
  sample->GetPointer(&src);
  const long n = std::max(sample->GetActualDataLength(), 0L);
  bool anyTaken = false;
  FTee->ForEachOutput([&](TTeeOutput* o) {
    Ref<IMediaSample> out;
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    const bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    HRESULT r = o->GetDeliveryBuffer(out, timed ? &start : nullptr, timed ? &stop : nullptr, 0);
    if (Failed(r) || !out || out->GetSize() < n)
      return Failed(r) ? r : E_FAIL;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    out->SetActualDataLength(n);
    if (timed)
      out->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
    out->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? TRUE : FALSE);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
    r = o->Deliver(out.get());
    anyTaken = anyTaken || r == S_OK;
    return r;
  });
  // The stream goes on while any branch takes it.
  return anyTaken ? S_OK : S_FALSE;
}

HRESULT TTeeInput::EndOfStream() {
  TDSLock receive(FTee->ReceiveLock());
  return FTee->ForEachOutput([](TTeeOutput* o) { return o->DeliverEndOfStream(); });
}

HRESULT TTeeInput::BeginFlush() {
  TDSLock lock(*FLock);
  TDSBaseInputPin::BeginFlush();
  return FTee->ForEachOutput([](TTeeOutput* o) { return o->DeliverBeginFlush(); });
}

HRESULT TTeeInput::EndFlush() {
  TDSLock lock(*FLock);
  FTee->ForEachOutput([](TTeeOutput* o) { return o->DeliverEndFlush(); });
  return TDSBaseInputPin::EndFlush();
}

HRESULT TTeeInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  TDSBasePin::NewSegment(tStart, tStop, dRate);
  return FTee->ForEachOutput([&](TTeeOutput* o) { return o->DeliverNewSegment(tStart, tStop, dRate); });
}

HRESULT TTeeInput::BreakConnect() {
  // Outputs follow the input's type: they go with it.
  FTee->ForEachOutput([](TTeeOutput* o) {
    Ref<IPin> peer(o->ConnectedPin());
    if (peer)
      peer->Disconnect();
    return o->Disconnect();
  });
  return TDSBaseInputPin::BreakConnect();
}

TTeeOutput::TTeeOutput(TInfTee* tee, HRESULT& hr, const std::u16string& name)
    : TDSBaseOutputPin("Tee output", tee, tee->Lock(), hr, name), FTee(tee) {}

HRESULT TTeeOutput::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  TTeeInput* in = FTee->Input();
  if (!in->IsConnected())
    return VFW_E_NOT_CONNECTED;
  return DSIsEqualMediaType(*mt, *in->AMMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TTeeOutput::GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) {
  TTeeInput* in = FTee->Input();
  if (pos < 0)
    return E_INVALIDARG;
  if (pos > 0 || !in->IsConnected())
    return VFW_S_NO_MORE_ITEMS;
  DSCopyMediaType(*mt, *in->AMMediaType());
  return S_OK;
}

HRESULT TTeeOutput::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES upstream{4, 65536, 1, 0};
  if (IMemAllocator* a = FTee->Input()->Allocator())
    a->GetProperties(&upstream);
  ALLOCATOR_PROPERTIES want{std::max({request->cBuffers, upstream.cBuffers, 2L}),
                            std::max(request->cbBuffer, upstream.cbBuffer), std::max(request->cbAlign, 1L),
                            request->cbPrefix};
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = alloc->SetProperties(&want, &got);
  if (Failed(hr))
    return hr;
  return got.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT TTeeOutput::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = TDSBaseOutputPin::CompleteConnect(receivePin);
  if (Succeeded(hr))
    FTee->OutputConnected();
  return hr;
}

}  // namespace

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** obj) {
  return CreateFilterWithResult<TNullRenderer>(outer, iid, obj);
}
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** obj) {
  return CreateFilterWithResult<TSampleGrabber>(outer, iid, obj);
}
HRESULT CreateInfTee(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TInfTee, IBaseFilter>(outer, iid, obj);
}

}  // namespace dshow
