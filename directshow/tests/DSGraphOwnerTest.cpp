// The graph owner over the run time's filter graph: building, errors, the
// running object table, media events on the main thread, the graph link and
// the read-only wrappers.
#include <gtest/gtest.h>

#include <memory>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSBaseClassNames.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/PXDSFilter.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/Scope.h"

namespace {

// The tests drive a TDSGraph that works under its owner component and that component's lock. The
// fixture records what the graph sends back: media events through the callback given at creation,
// operations through a sink pin connected in SetUp, and errors through a handler that a test
// installs when it wants one. Media events and posted messages arrive only while a test processes
// messages, so those tests pump with a time limit before they check. The last test leaves the
// fixture's graph alone and builds a fresh component with its own hidden form for each row.
constexpr GUID kSourceClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

// A filter with one audio input pin that takes every sample.
class SinkFilter : public TDSBaseFilter {
public:
  class InPin : public TDSBaseInputPin {
  public:
    InPin(SinkFilter* f, HRESULT& hr) : TDSBaseInputPin("in", f, f->Lock(), hr, u"In") {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
      // A null type or one that is not audio is refused with S_FALSE, so a caller has to compare
      // with S_OK; a test for success would let it through.
      return mt && mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    }
  };
  SinkFilter() : TDSBaseFilter("sink", nullptr, GUID{}) {
    HRESULT hr = S_OK;
    // The pin takes the filter's lock from the base class, which is complete by the time this
    // constructor body runs.
    FPin.reset(Create<InPin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }

private:
  std::unique_ptr<InPin, TObjectFree> FPin;
};

class GraphOwner : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    rtl::InitializeUnit(PXStreamTypesUnit);
    owner = Create<TQBComponent>(nullptr);
    owner->SetName("Player1");
    graph = Create<TDSGraph>(owner, owner->Lock(), [this](long code, LONG_PTR p1, LONG_PTR p2) {
      events.push_back({code, p1, p2});
    });
    // The view is connected before any test body runs, so viewOps holds the operations from the
    // first one on and tests can check exact totals.
    view = Create<TCVPXGraphSinkPin>(owner, owner->Lock(),
                                     [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState, bool& h) {
                                       viewOps.push_back(op);
                                       h = true;
                                       return TCVNotifyResult(0);
                                     });
    ASSERT_TRUE(view->Connect(graph->GraphPin()));
  }
  // The graph and the view were both created on the owner's lock, so the owner goes last. A test
  // that frees the graph itself must set the pointer to null, or it would be freed again here.
  void TearDown() override {
    if (graph)
      graph->Free();
    view->Free();
    owner->Free();
  }
  // An error handler that takes every failure and records it.
  void TakeErrors() {
    // Without this handler a failure raises ETRException. With handled set to true the failing
    // call returns false instead, and the entry reads as text and code, for example "Can't start
    // DirectShow graph.|0".
    graph->SetOnError(TTRErrorEvent([this](TObject* sender, const String& text, Integer code, bool& handled) {
      EXPECT_EQ(sender, owner);
      errors.push_back(text + "|" + IntToStr(code));
      handled = true;
    }));
  }

  struct Event {
    long code;
    LONG_PTR p1, p2;
  };
  TQBComponent* owner = nullptr;
  TDSGraph* graph = nullptr;
  TCVPXGraphSinkPin* view = nullptr;
  std::vector<Event> events;
  std::vector<OpRef> viewOps;
  std::vector<String> errors;
};

TEST_F(GraphOwner, ErrorsRaiseWithCodesUnlessAHandlerTakesThem) {
  try {
    // No graph has been created yet, so there is nothing to start; the failure carries code 0,
    // which the message shows twice, as decimal and as hex.
    graph->Run();
    FAIL() << "no exception";
  } catch (const ETRException& e) {
    EXPECT_EQ("Can't start DirectShow graph. - 0 - 0", e.Message);
  }
  try {
    graph->Error("Can't build DirectShow graph.", E_FAIL);
    FAIL() << "no exception";
  } catch (const ETRException& e) {
    // The code is printed unsigned, first in decimal and then in hex: E_FAIL is 80004005 hex,
    // which is 2147500037.
    EXPECT_EQ("Can't build DirectShow graph. - 2147500037 - 80004005", e.Message);
  }
  TakeErrors();
  EXPECT_FALSE(graph->Run());
  EXPECT_FALSE(graph->CreateGraphBuilder());  // no capture builder class here
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("Can't start DirectShow graph.|0", errors[0]);
  // Only the text before the separator is compared, so the test does not depend on which error
  // code the failed creation gives.
  EXPECT_EQ("Can't build DirectShow graph builder.", errors[1].substr(0, errors[1].find('|')));

  int warnings = 0;
  graph->SetOnWarning(TTRWarningEvent([&](TObject*, const String& text, Integer code) {
    EXPECT_EQ("Can't set latency.", text);
    EXPECT_EQ(E_FAIL, code);
    ++warnings;
  }));
  // A success code gives no warning, so the two calls together raise the count to 1 only.
  graph->CheckWarning("Can't set latency.", S_OK);
  graph->CheckWarning("Can't set latency.", E_FAIL);
  EXPECT_EQ(1, warnings);
}

TEST_F(GraphOwner, BuildsOnceRunsAndAnnouncesEveryChange) {
  ASSERT_TRUE(graph->CreateGraph());
  IGraphBuilder* first = graph->Graph();
  // A second CreateGraph succeeds and keeps the existing builder, so interface pointers taken from
  // the first call stay valid.
  ASSERT_TRUE(graph->CreateGraph());
  EXPECT_EQ(first, graph->Graph());
  ASSERT_TRUE(graph->SetMediaEvent());
  ASSERT_TRUE(graph->GetMediaControl());
  int built = 0;
  graph->SetOnGraphBuilt(TNotifyEvent([&](TObject* sender) {
    EXPECT_EQ(sender, owner);
    ++built;
  }));
  // The two announcements together give one handler call and one change operation to the view, not
  // one of each per call.
  graph->GraphChanged();
  graph->GraphBuilt();
  EXPECT_EQ(1, built);
  ASSERT_EQ(1u, viewOps.size());
  auto* change = OpAs<TCVPXGraphChangeOperation>(viewOps[0]);
  ASSERT_NE(nullptr, change);
  EXPECT_EQ(graph, change->Graph());
  EXPECT_TRUE(graph->Run());
  graph->Stop(true);
  graph->DestroyGraph();
  EXPECT_EQ(nullptr, graph->Graph());
  EXPECT_EQ(nullptr, graph->MediaControl());
  // Run, Stop and DestroyGraph together add one more operation to the one seen before.
  EXPECT_EQ(2u, viewOps.size());

  // Freeing the owner sends one change and one stop.
  graph->Free();
  // Cleared so that TearDown does not free the graph a second time.
  graph = nullptr;
  ASSERT_EQ(4u, viewOps.size());
  EXPECT_TRUE(OpIs<TCVPXGraphChangeOperation>(viewOps[2]));
  EXPECT_TRUE(OpIs<TCVStopOperation>(viewOps[3]));
}

TEST_F(GraphOwner, MediaEventsReachTheHandlersOnTheMainThread) {
  ASSERT_TRUE(graph->CreateGraph());
  ASSERT_TRUE(graph->SetMediaEvent());
  int aborted = 0, lost = 0, starved = 0;
  graph->OnAborted = TNotifyEvent([&](TObject* s) {
    EXPECT_EQ(s, owner);
    ++aborted;
  });
  graph->OnDeviceLost = TNotifyEvent([&](TObject*) { ++lost; });
  graph->OnStarvation = TNotifyEvent([&](TObject*) { ++starved; });
  Ref<IMediaEventSink> sink;
  // The sink is the way a filter reports events to its graph, so the test can raise them without
  // any streaming.
  ASSERT_EQ(S_OK, graph->Graph()->QueryInterface(IMediaEventSink::IID, reinterpret_cast<void**>(sink.out())));
  sink->Notify(EC_ERRORABORT, 0x55, 0);
  sink->Notify(EC_STARVATION, 0, 0);
  sink->Notify(EC_DEVICE_LOST, 0, 0);
  // Notify only queues the events. The handlers run once the main thread processes messages, which
  // is why nothing may have arrived yet.
  EXPECT_TRUE(events.empty()) << "events are drained from the hidden window only";
  ASSERT_TRUE(ProcessMessagesUntil([&] { return events.size() >= 3; }, 2000));
  EXPECT_EQ(EC_ERRORABORT, events[0].code);
  EXPECT_EQ(0x55, events[0].p1);
  EXPECT_EQ(EC_STARVATION, events[1].code);
  EXPECT_EQ(EC_DEVICE_LOST, events[2].code);
  EXPECT_EQ(1, aborted);
  EXPECT_EQ(1, lost);
  EXPECT_EQ(1, starved);

  // Other messages go to the message handler.
  UINT seen = 0;
  // The capture is a local variable, which is still alive when TearDown frees the graph only if no
  // message is delivered after the test body; the wait below takes the one message posted.
  graph->SetMsgEvent([&](TMessage& m) { seen = m.Msg; });
  ASSERT_TRUE(graph->PostMessage(0x8003, 0, 0));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return seen != 0; }, 2000));
  EXPECT_EQ(0x8003u, seen);
}

TEST_F(GraphOwner, RegisteredGraphIsInTheRunningObjectTableWhileRegisterIsSet) {
  ASSERT_TRUE(graph->CreateGraph());
  // The name has to match the published one character for character: the address of the graph
  // interface and the process id in hex. Otherwise the lookups below would find nothing even while
  // the graph is registered.
  const String name = Format("!FilterGraph %8.8p pid %8.8x", {static_cast<void*>(graph->Graph()),
                                                                static_cast<Cardinal>(GetCurrentProcessId())});
  Ref<IRunningObjectTable> rot;
  ASSERT_EQ(S_OK, GetRunningObjectTable(0, reinterpret_cast<IRunningObjectTable**>(rot.out())));
  Ref<IMoniker> moniker;
  // The item moniker takes the "!" delimiter as a separate argument, so it is cut from the front
  // of the name.
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", com::ToWide(name.substr(1)).c_str(),
                                    reinterpret_cast<IMoniker**>(moniker.out())));
  auto running = [&] { return rot->IsRunning(moniker.get()) == S_OK; };

  graph->RegisterGraph();  // Register is off: nothing published
  EXPECT_FALSE(running());
  graph->SetRegister(true);
  EXPECT_TRUE(running());
  graph->SetRegister(false);
  EXPECT_FALSE(running());
  graph->SetRegister(true);
  // An explicit UnregisterGraph takes the entry out even though Register is still on.
  graph->UnregisterGraph();
  EXPECT_FALSE(running());
  graph->SetRegister(false);
  // With Register off again this publishes nothing, and the UnregisterGraph after it has to cope
  // with having no entry to remove.
  graph->RegisterGraph();
  graph->UnregisterGraph();
  EXPECT_FALSE(running());
}

TEST_F(GraphOwner, WrappersReadFiltersPinsAndConnections) {
  // The list can be asked before a graph exists and is then empty.
  EXPECT_EQ(0u, graph->Filters()->Count());
  ASSERT_TRUE(graph->CreateGraph());
  Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(kSourceClsid));
  source->SetFormat(FVMakeWaveFormat(44100, 16, 2, 3), false, 23);
  Ref<SinkFilter> sink(Create<SinkFilter>());
  ASSERT_EQ(S_OK, graph->Graph()->AddFilter(source.get(), u"Source"));
  ASSERT_EQ(S_OK, graph->Graph()->AddFilter(sink.get(), u"Sink"));
  // After adding or removing filters the test calls GraphChanged before it reads the wrapper list
  // again.
  graph->GraphChanged();
  ASSERT_EQ(2u, graph->Filters()->Count());
  EXPECT_TRUE(graph->ConnectFilterToPin(source.get(), sink->GetPin(0)));

  TDSFilter* src = nullptr;
  TDSFilter* snk = nullptr;
  // The test does not rely on the order of the list: the filter named "Source" goes to src and any
  // other to snk. If both had the same name, one pointer would stay null and the assertion below
  // would stop the test.
  for (Cardinal i = 0; i < 2; ++i)
    (graph->Filters()->GetFilter(i)->GetName() == "Source" ? src : snk) = graph->Filters()->GetFilter(i);
  ASSERT_TRUE(src && snk);
  EXPECT_EQ(1, src->GetPinCount());
  EXPECT_EQ(1, src->GetOutputPinCount());
  EXPECT_EQ(0, src->GetInputPinCount());
  // Pointers are compared, not names: the same pin has one wrapper whether it is reached by
  // overall index, by direction or, as below, from the pin at the other end of the connection.
  EXPECT_EQ(src->GetPin(0), src->GetOutputPin(0));
  EXPECT_EQ("Source.AudioOutput", src->GetPin(0)->GetPathName());
  EXPECT_TRUE(src->GetPin(0)->GetIsConnected());
  EXPECT_EQ(snk->GetInputPin(0), src->GetPin(0)->GetConnectedTo());
  EXPECT_EQ(src->GetPin(0), snk->GetPin(0)->GetConnectedTo());
  EXPECT_EQ(1, src->GetPin(0)->GetTypeCount());
  DSMediaTypeHolder mt;
  EXPECT_TRUE(src->GetPin(0)->GetType(0, mt.mt));
  EXPECT_EQ("Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 Channels",
            DSGetMediaTypeDescription(mt.mt));
  // Two filters have the indexes 0 and 1, so 2 is out of range. The source has no input pin, so
  // there even index 0 raises.
  EXPECT_THROW(graph->Filters()->GetFilter(2), EListError);
  EXPECT_THROW(src->GetInputPin(0), EListError);

  TStringList* names = Create<TStringList>();
  EXPECT_TRUE(graph->GetFilterList(names));
  EXPECT_EQ(2, names->Count());
  names->Free();

  // Removing the chain downstream of the source leaves the source alone.
  graph->DestroyDownstream(source.get());
  graph->GraphChanged();
  ASSERT_EQ(1u, graph->Filters()->Count());
  EXPECT_EQ("Source", graph->Filters()->GetFilter(0)->GetName());
  EXPECT_FALSE(graph->Filters()->GetFilter(0)->GetPin(0)->GetIsConnected());
  EXPECT_EQ(nullptr, graph->GetAudioRender());
}

}  // namespace

// A hidden form whose window outlives nothing of the form but its procedure
// slot, and whose own procedure counts the messages it gets after the
// component went.
class CountingForm final : public TDSHiddenForm {
public:
  // The counts live in the test and not in the form, so they can be written and read after the
  // form is gone.
  struct Counts {
    bool componentFreed = false;
    int afterFree = 0;
  };
  // The default procedure adds the flag as a number: 0 for a message before the component was
  // freed, 1 for each one after it.
  explicit CountingForm(Counts* counts) : FSlot(std::make_shared<TWndMethod>()) {
    *FSlot = [counts](TMessage&) { counts->afterFree += counts->componentFreed; };
    // The window procedure captures its own share of the slot and not the form. A message that is
    // being handled while the form is destroyed therefore still has a valid slot to return to.
    FHandle = AllocateHWnd([slot = FSlot](TMessage& m) {
      if (*slot)
        (*slot)(m);
    });
  }
  ~CountingForm() override { DeallocateHWnd(FHandle); }
  HWND Handle() const override { return FHandle; }
  // The caller gets the previous procedure back and can reinstall it later; once it does, messages
  // are counted again.
  TWndMethod ReplaceWindowProc(TWndMethod Proc) override { return std::exchange(*FSlot, std::move(Proc)); }
  void Show() override {}
  void Hide() override {}
  bool Visible() const override { return false; }
  Integer ClientWidth() const override { return 0; }
  Integer ClientHeight() const override { return 0; }
  void SetOnResize(TNotifyEvent) override {}
  TComponent* Form() const override { return nullptr; }

private:
  std::shared_ptr<TWndMethod> FSlot;
  HWND FHandle = 0;
};

// A component freed by one of its own graph handlers goes at once, inside the
// hidden window's procedure: the procedure touches nothing of it (nor of its
// form) afterwards, and further events queued for it are dropped.
TEST_F(GraphOwner, AComponentFreedByItsOwnHandlerIsNotTouchedAfterwards) {
  struct Row {
    const char* name;
    long code;                      // 0: a posted message to the message handler
    TNotifyEvent TDSGraph::*event;  // the handler that frees the component
  };
  const Row rows[] = {
      {"OnAborted", EC_ERRORABORT, &TDSGraph::OnAborted},
      {"OnStarvation", EC_STARVATION, &TDSGraph::OnStarvation},
      {"OnDeviceLost", EC_DEVICE_LOST, &TDSGraph::OnDeviceLost},
      {"message handler", 0, nullptr},
  };
  // Declared before the scope guard, so the factory that refers to it is removed first when the
  // test ends.
  CountingForm::Counts counts;
  DSSetHiddenFormFactory([&counts] { return std::make_unique<CountingForm>(&counts); });
  auto restore = rtl::ScopeExit([] { DSSetHiddenFormFactory({}); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared before the next component is created; a flag left from the previous row would count
    // that component's ordinary messages as late ones.
    counts = {};
    TPXDSBasicFilter* component = Create<TPXDSBasicFilter>(nullptr);
    // This local is the component's graph and hides the fixture's member of the same name, which
    // is a component.
    TDSGraph* owner = component->Graph();
    ASSERT_TRUE(owner->CreateGraph());
    ASSERT_TRUE(owner->SetMediaEvent());
    int calls = 0;
    // The handler that calls this belongs to the component being freed, but this lambda and what
    // it refers to are locals of the test, so the line after Free is still valid. The flag is set
    // only after Free returns, so messages sent during the teardown are not counted.
    auto freeIt = [&] {
      ++calls;
      component->Free();
      counts.componentFreed = true;
    };
    if (row.event) {
      owner->*row.event = TNotifyEvent([&](TObject* sender) {
        EXPECT_EQ(component, sender);
        freeIt();
      });
      Ref<IMediaEventSink> sink;
      ASSERT_EQ(S_OK, owner->Graph()->QueryInterface(IMediaEventSink::IID, reinterpret_cast<void**>(sink.out())));
      sink->Notify(row.code, 0, 0);
      // The second event is queued before the first is handled. The first frees the component, so
      // a second call would mean that a queued event still reached it.
      sink->Notify(row.code, 0, 0);
    } else {
      owner->SetMsgEvent([&](TMessage&) { freeIt(); });
      ASSERT_TRUE(owner->PostMessage(0x8003, 0, 0));
      ASSERT_TRUE(owner->PostMessage(0x8003, 0, 0));
    }
    ASSERT_TRUE(ProcessMessagesUntil([&] { return counts.componentFreed; }, 2000));
    // The wait above may end with messages still queued. This handles them, so that a late
    // delivery shows up in the two counts below.
    ProcessMessages();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, counts.afterFree) << "the freed form's procedure ran";
  }
}
