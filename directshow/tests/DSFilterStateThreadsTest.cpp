// Filter state changes from two threads: Run against a Stop from another
// thread. The filter lock orders them, so the later one decides the state.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "directshow/DSBaseClass.h"
#include "directshow/tests/DSFakes.h"

namespace {

using namespace dsfakes;

// Holds a Run halfway until the test has stopped the filter, or for 300 ms:
// a Stop that waits for the filter lock cannot end while Run holds it.
class Gate {
public:
  void Hold() {
    std::unique_lock g(FLock);
    FEntered = true;
    FChanged.notify_all();
    FChanged.wait_for(g, std::chrono::milliseconds(300), [&] { return FReleased; });
  }
  bool WaitHeld() {
    std::unique_lock g(FLock);
    return FChanged.wait_for(g, std::chrono::seconds(5), [&] { return FEntered; });
  }
  void Release() {
    std::lock_guard g(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEntered = false, FReleased = false;
};

// Pauses F, runs it on a thread of its own held by the gate, stops it from
// this thread meanwhile; answers Run's result.
HRESULT RunAgainstStop(IBaseFilter* F, Gate& G) {
  EXPECT_EQ(S_OK, F->Pause());
  HRESULT run = E_UNEXPECTED;
  std::thread runner([&] { CatchAll([&] { run = F->Run(0); }); });
  EXPECT_TRUE(G.WaitHeld());
  EXPECT_EQ(S_OK, F->Stop());
  G.Release();
  runner.join();
  return run;
}

// ------------------------------------------------------------ a plain filter
class OnePinFilter : public TDSBaseFilter {
public:
  class Pin : public TDSBaseInputPin {
  public:
    Pin(OnePinFilter* f, HRESULT& hr) : TDSBaseInputPin("in", f, f->Lock(), hr, u"In"), filter(f) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Active() override {
      filter->active = true;
      return TDSBaseInputPin::Active();
    }
    HRESULT Inactive() override {
      filter->active = false;
      TDSBaseInputPin::Inactive();  // no allocator here to decommit
      return S_OK;
    }
    HRESULT Run(REFERENCE_TIME) override {
      filter->gate.Hold();
      filter->ranInactive = filter->ranInactive || !filter->active;
      return S_OK;
    }
    OnePinFilter* filter;
  };
  OnePinFilter() : TDSBaseFilter("one pin", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    pin.reset(Create<Pin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? pin.get() : nullptr; }

  std::unique_ptr<Pin, TObjectFree> pin;
  Gate gate;
  bool active = false, ranInactive = false;
};

TEST(DSFilterStateThreads, AFilterStoppedWhileItStartsRunningEndsStopped) {
  Unhook u;
  Ref<OnePinFilter> f(Create<OnePinFilter>());
  Ref<PeerPin> up(Create<PeerPin>(PINDIR_OUTPUT));
  u.peers.push_back(up);
  AM_MEDIA_TYPE mt = AudioType();
  ASSERT_EQ(S_OK, f->pin->ReceiveConnection(up.get(), &mt));
  EXPECT_EQ(S_OK, RunAgainstStop(f.get(), f->gate));
  EXPECT_EQ(State_Stopped, f->State());
  EXPECT_FALSE(f->active);
  EXPECT_FALSE(f->ranInactive) << "a pin ran after the Stop made it inactive";
  f->pin->Disconnect();
  QBDSFreeMediaType(mt);
}

// ---------------------------------------------------------------- a renderer
// An allocator that holds the commit of Run (the second one: Pause commits
// first) and remembers whether it was left committed.
class GateAllocator : public FakeAllocator {
public:
  HRESULT Commit() override {
    FakeAllocator::Commit();
    if (commits == 2)
      gate.Hold();
    committed = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    FakeAllocator::Decommit();
    committed = false;
    return S_OK;
  }
  Gate gate;
  bool committed = false;
};

class Renderer : public TDSBaseRenderer {
public:
  static HRESULT& Hr() {
    static HRESULT hr = S_OK;
    return hr;
  }
  Renderer() : TDSBaseRenderer(GUID_NULL, u"renderer", nullptr, Hr()) {}
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
};

TEST(DSFilterStateThreads, ARendererStoppedWhileItStartsRunningEndsStoppedAndDecommitted) {
  Ref<PeerPin> up(Create<PeerPin>(PINDIR_OUTPUT));
  Ref<GateAllocator> alloc(Create<GateAllocator>());
  Ref<FakeGraph> graph(Create<FakeGraph>());
  Ref<Renderer> r(Create<Renderer>());
  r->JoinFilterGraph(graph.get(), u"renderer");
  AM_MEDIA_TYPE mt = AudioType();
  auto* in = static_cast<TDSRendererInputPin*>(r->GetPin(0));
  ASSERT_EQ(S_OK, static_cast<IPin*>(in)->ReceiveConnection(up.get(), &mt));
  ASSERT_EQ(S_OK, static_cast<IMemInputPin*>(in)->NotifyAllocator(alloc.get(), FALSE));
  EXPECT_EQ(S_OK, RunAgainstStop(r.get(), alloc->gate));
  EXPECT_EQ(State_Stopped, r->State());
  EXPECT_FALSE(r->IsStreaming()) << "streaming after the Stop";
  EXPECT_FALSE(alloc->committed) << "the allocator was committed after the Stop";
  r->Stop();
  r->JoinFilterGraph(nullptr, nullptr);
  up->Unhook();
  static_cast<IPin*>(in)->Disconnect();
  QBDSFreeMediaType(mt);
}

}  // namespace
