#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestFilters.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "rtl/tests/Watchdog.h"

using namespace dshowtest;

namespace {

// A source connected to a renderer (a TestRenderer or one made from it) in a
// new graph.
template <class R = TestRenderer>
struct ChainOf {
  TestSource* source;
  R* renderer;
  Ref<IBaseFilter> sourceRef, rendererRef;
  ChainOf(IGraphBuilder* graph, const std::string& tag, StateLog* log)
      : source(Create<TestSource>(tag + "source", log)),
        renderer(Create<R>(tag + "renderer", log)),
        sourceRef(source),
        rendererRef(renderer) {
    const std::u16string s = com::ToWide(tag + "Source"), r = com::ToWide(tag + "Renderer");
    EXPECT_EQ(graph->AddFilter(source, s.c_str()), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer, r.c_str()), S_OK);
    EXPECT_EQ(graph->Connect(source->Out(), renderer->In()), S_OK);
  }
};
using Chain = ChainOf<>;

}  // namespace

TEST(FilterGraphThreads, RunsDownstreamFirstAndCompletes) {
  StateLog log;  // outlives the graph, whose end stops the filters
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Chain chain(graph.get(), "", &log);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  Ref<IMediaEvent> events = As<IMediaEvent>(graph);
  long code = 0;
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  ASSERT_EQ(control->Run(), S_OK);
  // No clock was chosen: the graph took one and gave it to every filter.
  Ref<IReferenceClock> clock;
  ASSERT_EQ(As<IMediaFilter>(graph)->GetSyncSource(reinterpret_cast<IReferenceClock**>(clock.out())), S_OK);
  EXPECT_TRUE(clock);
  ASSERT_EQ(chain.source->Push(0, 20), S_OK);
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i)
    expected.push_back(i);
  EXPECT_EQ(chain.renderer->Rendered(), expected);
  const std::vector<std::string> order = {"renderer pause", "source pause", "renderer run",
                                          "source run",     "renderer stop", "source stop"};
  EXPECT_EQ(log.entries, order);
}

TEST(FilterGraphThreads, CompletionWaitsForEveryRenderer) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Chain first(graph.get(), "a ", nullptr), second(graph.get(), "b ", nullptr);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  Ref<IMediaEventEx> events = As<IMediaEventEx>(graph);
  OAEVENT handle = 0;
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(first.source->Push(0, 3), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Whenever the first renderer's end arrives, it is not the graph's.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT);
  ASSERT_EQ(second.source->Push(0, 3), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  control->Stop();
}

TEST(FilterGraphThreads, DefaultClockIsTheRenderersElseTheSystemClock) {
  for (bool rendererClock : {true, false}) {
    SCOPED_TRACE(rendererClock ? "renderer clock" : "system clock");
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Chain chain(graph.get(), "", nullptr);
    Ref<IReferenceClock> own = CreateObject<IReferenceClock>(CLSID_SystemClock);
    if (rendererClock)
      chain.renderer->clock = own;
    ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
    Ref<IReferenceClock> chosen, sourceClock;
    ASSERT_EQ(As<IMediaFilter>(graph)->GetSyncSource(reinterpret_cast<IReferenceClock**>(chosen.out())), S_OK);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen.get() == own.get(), rendererClock);
    chain.source->GetSyncSource(reinterpret_cast<IReferenceClock**>(sourceClock.out()));
    EXPECT_EQ(sourceClock.get(), chosen.get());
    chain.renderer->clock.reset();
    As<IMediaFilter>(graph)->SetSyncSource(nullptr);
  }
}

// A pin of a running filter cannot connect: Render tries the stock filters,
// each refused, and takes every one it added out of the graph again, though
// the graph keeps the filters a program added while it is not stopped.
TEST(FilterGraphThreads, RenderOfARunningFiltersPinLeavesNoStockFilterBehind) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  auto* source = Create<TestSource>("source", nullptr);
  Ref<IBaseFilter> sourceRef(source);
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  HRESULT render;
  {
    testkit::Watchdog dog("Render (it keeps removing a stock filter the running graph refuses to let go)");
    render = graph->Render(source->Out());
  }
  EXPECT_TRUE(Failed(render));
  EXPECT_EQ(FilterCount(graph.get()), 1u);
  EXPECT_EQ(graph->RemoveFilter(source), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);
  Ref<IPin> peer;
  EXPECT_EQ(source->Out()->ConnectedTo(reinterpret_cast<IPin**>(peer.out())), VFW_E_NOT_CONNECTED);
}

// A file whose streams cannot be rendered leaves no source in the graph,
// also when the graph runs.
TEST(FilterGraphThreads, RenderFileOnARunningGraphLeavesNoSourceOfAFileItCannotRender) {
  const std::string avi = TempPath("mjpeg_only.avi");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -t 0.4 -c:v mjpeg " + avi));
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  auto* source = Create<TestSource>("source", nullptr);
  Ref<IBaseFilter> sourceRef(source);
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  const std::u16string path = com::ToWide(avi);
  EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterCount(graph.get()), 1u);
  ASSERT_EQ(control->Stop(), S_OK);
  // Stopped, the graph takes it out as it always did.
  EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterCount(graph.get()), 1u);
  std::remove(avi.c_str());
}

namespace {

// A renderer whose streaming thread lingers just after its render wait while
// asked to: where a thread that the scheduler put aside stays for a while.
class LingeringRenderer : public TestRenderer {
public:
  using TestRenderer::TestRenderer;
  void OnWaitEnd() override {
    if (linger.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::atomic<bool> linger{false};
};

}  // namespace

// A flush (a seek) comes while the streaming thread is leaving its render
// wait: the flush holds the renderer's lock while it waits for that thread to
// leave Receive, so the thread must not need that lock on its way out.
TEST(FilterGraphThreads, AFlushAsASampleLeavesItsRenderWait) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  ChainOf<LingeringRenderer> chain(graph.get(), "", nullptr);
  auto* source = chain.source;
  auto* renderer = chain.renderer;
  ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);  // every sample is due at once
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  renderer->linger = true;
  std::thread streaming([&] { source->Push(0, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the linger
  HRESULT flush;
  {
    testkit::Watchdog dog("the flush (it and the streaming thread wait for each other)");
    renderer->In()->BeginFlush();
    flush = renderer->In()->EndFlush();
  }
  EXPECT_EQ(flush, S_OK);
  streaming.join();
  renderer->linger = false;
  ASSERT_EQ(control->Stop(), S_OK);
}

namespace {

// A renderer that counts the ends of stream it signals to the graph.
class CountingRenderer : public TestRenderer {
public:
  using TestRenderer::TestRenderer;
  HRESULT NotifyEndOfStream() override {
    TDSLock lock(RendererLock());
    const HRESULT hr = TestRenderer::NotifyEndOfStream();
    if (IsEndOfStreamDelivered())
      signalled.fetch_add(1);
    return hr;
  }
  std::atomic<int> signalled{0};
};

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace

// A renderer that ended signals its end again when the paused graph runs on;
// the graph counts each renderer once, so its completion still waits for the
// renderer that has not ended.
TEST(FilterGraphThreads, ARendererThatEndedCountsOnceAcrossAPause) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  auto* sourceA = Create<TestSource>("a source", nullptr);
  auto* sourceB = Create<TestSource>("b source", nullptr);
  auto* ended = Create<CountingRenderer>("a renderer", nullptr);
  auto* playing = Create<TestRenderer>("b renderer", nullptr);
  Ref<IBaseFilter> refs[] = {Ref<IBaseFilter>(sourceA), Ref<IBaseFilter>(sourceB), Ref<IBaseFilter>(ended),
                             Ref<IBaseFilter>(playing)};
  ASSERT_EQ(graph->AddFilter(sourceA, u"a Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(ended, u"a Renderer"), S_OK);
  ASSERT_EQ(graph->AddFilter(sourceB, u"b Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(playing, u"b Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(sourceA->Out(), ended->In()), S_OK);
  ASSERT_EQ(graph->Connect(sourceB->Out(), playing->In()), S_OK);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  Ref<IMediaEvent> events = As<IMediaEvent>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(sourceA->Push(0, 3), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return ended->signalled.load() == 1; }));
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return ended->signalled.load() == 2; }));
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT) << "event " << code;
  ASSERT_EQ(sourceB->Push(0, 3), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(control->Stop(), S_OK);
}

// A Sample Grabber whose output is free ends its stream: it counts as one of
// the graph's renderers, alone or beside another, and the graph completes
// once every one of them has ended.
TEST(FilterGraphThreads, AGrabberWithAFreeOutputCountsAsARenderer) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a renderer" : "alone");
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    auto* source = Create<TestSource>("source", nullptr);
    Ref<IBaseFilter> sourceRef(source);
    Ref<IBaseFilter> grabber = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.get(), u"Grabber"), S_OK);
    ASSERT_EQ(graph->Connect(source->Out(), FilterPinOf(grabber.get(), PINDIR_INPUT).get()), S_OK);
    std::unique_ptr<Chain> other;
    if (beside)
      other = std::make_unique<Chain>(graph.get(), "b ", nullptr);
    Ref<IMediaControl> control = As<IMediaControl>(graph);
    Ref<IMediaEvent> events = As<IMediaEvent>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(source->Push(0, 5), S_OK);  // the end of stream taken too
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (other) {
      EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT) << "event " << code;
      ASSERT_EQ(other->source->Push(0, 3), S_OK);
    }
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

// A one-shot grabber whose output is free keeps the first sample and ends the
// stream there, as one with its output connected does: the samples after it
// are refused, and the graph completes once.
TEST(FilterGraphThreads, AOneShotGrabberWithAFreeOutputEndsAfterTheFirstSample) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  auto* source = Create<TestSource>("source", nullptr);
  Ref<IBaseFilter> sourceRef(source);
  Ref<IBaseFilter> grabber = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
  Ref<ISampleGrabber> g = As<ISampleGrabber>(grabber);
  ASSERT_EQ(g->SetOneShot(TRUE), S_OK);
  ASSERT_EQ(g->SetBufferSamples(TRUE), S_OK);
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabber.get(), u"Grabber"), S_OK);
  ASSERT_EQ(graph->Connect(source->Out(), FilterPinOf(grabber.get(), PINDIR_INPUT).get()), S_OK);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  Ref<IMediaEvent> events = As<IMediaEvent>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(source->Push(7, 5), S_FALSE);  // refused after the first
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT) << "event " << code;
  ASSERT_EQ(control->Stop(), S_OK);
  BYTE kept[4] = {};
  long size = sizeof kept;
  ASSERT_EQ(g->GetCurrentBuffer(&size, reinterpret_cast<long*>(kept)), S_OK);
  EXPECT_EQ(kept[0], 7);  // the first sample's number
}

namespace {

// A renderer that refuses to pause while asked to, and keeps the start time
// of its last run.
class RefusingRenderer : public TestRenderer {
public:
  using TestRenderer::TestRenderer;
  HRESULT Pause() override { return refusePause.load() ? E_FAIL : TestRenderer::Pause(); }
  HRESULT Run(REFERENCE_TIME t) override {
    start = t;
    return TestRenderer::Run(t);
  }
  std::atomic<bool> refusePause{false};
  std::atomic<REFERENCE_TIME> start{0};
};

}  // namespace

// A pause a filter refuses stops the running graph. The next run starts the
// stream anew at the clock's time, as a run after Stop does, not back at the
// stream time the graph had reached before the refused pause.
TEST(FilterGraphThreads, ARunAfterARefusedPauseStartsTheStreamAnew) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  ChainOf<RefusingRenderer> chain(graph.get(), "", nullptr);
  auto* renderer = chain.renderer;
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stream time the pause would keep
  renderer->refusePause = true;
  EXPECT_TRUE(Failed(control->Pause()));
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  renderer->refusePause = false;
  Ref<IReferenceClock> clock;
  ASSERT_EQ(As<IMediaFilter>(graph)->GetSyncSource(reinterpret_cast<IReferenceClock**>(clock.out())), S_OK);
  ASSERT_TRUE(clock);
  REFERENCE_TIME before = 0;
  ASSERT_EQ(clock->GetTime(&before), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_GE(renderer->start.load(), before);
  ASSERT_EQ(control->Stop(), S_OK);
}

namespace {

// Stops the graph, or has a filter refuse a pause (which stops it too).
struct GraphStop {
  const char* name;
  std::function<void(IMediaControl*, RefusingRenderer*)> stop;
};

}  // namespace

// A graph stopped while another thread waits for its completion ends that
// wait with the answer a wait on a stopped graph gets, not at the time-out
// (with INFINITE, never).
TEST(FilterGraphThreads, AStopEndsAWaitForCompletion) {
  const GraphStop stops[] = {
      {"Stop", [](IMediaControl* c, RefusingRenderer*) { c->Stop(); }},
      {"refused pause",
       [](IMediaControl* c, RefusingRenderer* r) {
         r->refusePause = true;
         c->Pause();
       }},
  };
  for (const GraphStop& s : stops) {
    SCOPED_TRACE(s.name);
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    ChainOf<RefusingRenderer> chain(graph.get(), "", nullptr);
    auto* renderer = chain.renderer;
    Ref<IMediaControl> control = As<IMediaControl>(graph);
    Ref<IMediaEvent> events = As<IMediaEvent>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wait has begun
      s.stop(control.get(), renderer);
    });
    long code = -1;
    EXPECT_EQ(events->WaitForCompletion(2000, &code), VFW_E_WRONG_STATE);
    EXPECT_EQ(code, 0);
    stopper.join();
    control->Stop();
  }
}
