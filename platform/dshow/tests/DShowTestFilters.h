// Test filters on the filter bases of directshow/: a source whose output pin
// delivers numbered PCM samples on the caller's thread, and a renderer that
// counts what it renders. Both log their state changes into a shared list.
#pragma once

#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"

namespace dshowtest {

// One log is shared by several filters through plain pointers, so the entries of all of them stand
// in the order in which their Add calls got the lock. Whoever makes it must keep it alive as long
// as the filters.
struct StateLog {
  std::mutex lock;
  std::vector<std::string> entries;
  void Add(const std::string& e) {
    std::lock_guard g(lock);
    entries.push_back(e);
  }
};

// A filter's name and the log its state changes go to.
struct Logged {
  std::string name;
  StateLog* log;
  // The base class call is an argument here, so it has already run: the entry is written after the
  // state change was tried, and also when it failed. hr comes back untouched. A filter named "src"
  // logs "src pause".
  HRESULT operator()(const char* what, HRESULT hr) const {
    if (log)
      log->Add(name + " " + what);
    return hr;
  }
};

inline void PcmType(AM_MEDIA_TYPE& mt) {
  DSInitMediaType(mt);
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 4;
  mt.formattype = FORMAT_None;
}

class TestSource;

class TestSourcePin : public TDSBaseOutputPin {
public:
  TestSourcePin(TDSBaseFilter* f, HRESULT& hr) : TDSBaseOutputPin("source pin", f, f->Lock(), hr, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    PcmType(*mt);
    return S_OK;
  }
  // Asks for 4 buffers of 256 bytes, whatever the input pin wished for. GetDeliveryBuffer in Push
  // waits while downstream holds all four.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{4, 256, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
};

class TestSource : public TDSBaseFilter {
public:
  TestSource(const std::string& name, StateLog* log)
      : TDSBaseFilter("source", nullptr, GUID_NULL), FLogged{name, log} {
    HRESULT hr = S_OK;
    FPin.reset(Create<TestSourcePin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }
  HRESULT Stop() override { return FLogged("stop", TDSBaseFilter::Stop()); }
  HRESULT Pause() override { return FLogged("pause", TDSBaseFilter::Pause()); }
  HRESULT Run(REFERENCE_TIME t) override { return FLogged("run", TDSBaseFilter::Run(t)); }
  IPin* Out() { return FPin.get(); }
  // Delivers count samples of 1 ms each from first on, then the end of stream.
  HRESULT Push(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      // Times restart at 0 with each call: Push(5, 2) stamps sample 5 with 0 to 10000 and sample 6
      // with 10000 to 20000, in units of 100 ns.
      REFERENCE_TIME start = (i - first) * 10000LL, stop = start + 10000;
      Ref<IMediaSample> s;
      HRESULT hr = FPin->GetDeliveryBuffer(s, &start, &stop, 0);
      if (Failed(hr))
        return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      // Only the low byte of the number travels, so sample 256 arrives as 0.
      p[0] = static_cast<BYTE>(i);
      s->SetActualDataLength(4);
      s->SetTime(&start, &stop);
      hr = FPin->Deliver(s.get());
      // S_FALSE ends the run as well: downstream takes no more, and no end of stream follows.
      if (hr != S_OK)
        return hr;
    }
    return FPin->DeliverEndOfStream();
  }

private:
  Logged FLogged;
  std::unique_ptr<TestSourcePin, TObjectFree> FPin;
};


class TestRenderer : public TDSBaseRenderer {
public:
  static HRESULT& Hr() {
    // A static, because the base constructor needs an HRESULT reference before any member of this
    // class exists. All test renderers share it.
    static HRESULT hr = S_OK;
    return hr;
  }
  TestRenderer(const std::string& name, StateLog* log)
      : TDSBaseRenderer(GUID_NULL, u"renderer", nullptr, Hr()), FLogged{name, log} {}
  HRESULT DoRenderSample(IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Samples arrive on the thread that calls Push, while Rendered may be called from another one.
    std::lock_guard g(FRendered);
    rendered.push_back(p[0]);
    return S_OK;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    // Must be set before the renderer is asked for a clock; while it is null the base class
    // answers.
    if (iid == IReferenceClock::IID && clock)
      return clock->QueryInterface(iid, obj);
    return TDSBaseRenderer::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT Stop() override { return FLogged("stop", TDSBaseRenderer::Stop()); }
  HRESULT Pause() override { return FLogged("pause", TDSBaseRenderer::Pause()); }
  HRESULT Run(REFERENCE_TIME t) override { return FLogged("run", TDSBaseRenderer::Run(t)); }
  IPin* In() { return GetPin(0); }
  std::vector<int> Rendered() {
    std::lock_guard g(FRendered);
    return rendered;
  }

  Ref<IReferenceClock> clock;  // answered as the renderer's own when set

private:
  Logged FLogged;
  std::mutex FRendered;
  std::vector<int> rendered;
};

}  // namespace dshowtest
