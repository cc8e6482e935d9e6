// The DirectShow graph view on the run time: a sox-made WAV rendered and
// playing, its changes sent from a worker thread; both forms show what an
// independent walk of the COM graph finds. Then a worker sends changes and
// stops while the user-interface thread repaints a thousand times.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include "controls/FMX.PXDSGraphView.h"
#include "controls/PXDSGraphView.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/tests/DSTestFiles.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/fmx/Forms.h"
#include "platform/mm/TestWaveDevice.h"
#include "platform/vcl/Forms.h"

namespace {

// Owns an object made with Create and releases it through TObjectFree rather than plain delete.
template <class T>
using GVTOwned = std::unique_ptr<T, TObjectFree>;

// Lets a Ref serve as the out parameter of a COM call. COM hands such an interface out with a
// reference already added, so the walk below never releases filters, enumerators or pins by hand.
template <class I>
I** GVTOut(Ref<I>& r) {
  return reinterpret_cast<I**>(r.out());
}

// What a view or a walk of the graph shows: filters with their pin names,
// and the connections as (filter, output, filter, input) names.
struct GVTPicture {
  // Equality compares the names in order, so a view that lists the same filters or pins in another
  // order counts as different. Links is a set, so there the order plays no part.
  struct Filter {
    String Name;
    std::vector<String> Inputs, Outputs;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  std::vector<Filter> Filters;
  std::set<std::tuple<String, String, String, String>> Links;
};

// Returns the pin's name, or an empty string when the query fails. The name of the owning filter
// is written only if filterName is given and the filter answers; otherwise the caller's string
// stays as it was.
String GVTPinName(IPin* pin, String* filterName = nullptr) {
  PIN_INFO info{};
  if (pin->QueryPinInfo(&info) != S_OK)
    return String();
  if (info.pFilter) {
    if (filterName) {
      FILTER_INFO fi{};
      if (info.pFilter->QueryFilterInfo(&fi) == S_OK) {
        *filterName = com::FromWide(fi.achName);
        // QueryFilterInfo adds a reference to the graph it reports. Without this release the graph
        // would outlive its owner.
        if (fi.pGraph)
          fi.pGraph->_Release();
      }
    }
    // QueryPinInfo likewise adds a reference to the filter, which has to be dropped whether or not
    // its name was wanted.
    info.pFilter->_Release();
  }
  return com::FromWide(info.achName);
}

// The graph as the COM interfaces list it, without the owner's wrappers.
GVTPicture GVTWalk(IGraphBuilder* graph) {
  GVTPicture pic;
  Ref<IEnumFilters> filters;
  EXPECT_EQ(S_OK, graph->EnumFilters(GVTOut(filters)));
  for (;;) {
    Ref<IBaseFilter> f;
    if (filters->Next(1, GVTOut(f), nullptr) != S_OK || !f)
      break;
    GVTPicture::Filter entry;
    FILTER_INFO fi{};
    if (f->QueryFilterInfo(&fi) == S_OK) {
      entry.Name = com::FromWide(fi.achName);
      if (fi.pGraph)
        fi.pGraph->_Release();
    }
    Ref<IEnumPins> pins;
    EXPECT_EQ(S_OK, f->EnumPins(GVTOut(pins)));
    for (;;) {
      Ref<IPin> pin;
      if (pins->Next(1, GVTOut(pin), nullptr) != S_OK || !pin)
        break;
      PIN_DIRECTION dir;
      pin->QueryDirection(&dir);
      const String name = GVTPinName(pin.get());
      (dir == PINDIR_INPUT ? entry.Inputs : entry.Outputs).push_back(name);
      Ref<IPin> peer;
      // Only the output end records a connection, so each is entered once. An unconnected pin
      // fails ConnectedTo and adds no link.
      if (dir == PINDIR_OUTPUT && pin->ConnectedTo(GVTOut(peer)) == S_OK && peer) {
        String peerFilter;
        const String peerName = GVTPinName(peer.get(), &peerFilter);
        pic.Links.insert({entry.Name, name, peerFilter, peerName});
      }
    }
    pic.Filters.push_back(std::move(entry));
  }
  return pic;
}

// Rebuilds the same kind of picture from what a view holds, so that it can be compared with
// GVTWalk by plain equality.
GVTPicture GVTShown(const TPXDSGraphViewCore* view) {
  GVTPicture pic;
  for (auto& p : view->Proxies()) {
    GVTPicture::Filter entry{p->Filter().Name, {}, {}};
    for (auto& pin : p->Filter().Inputs)
      entry.Inputs.push_back(pin.Name);
    for (auto& pin : p->Filter().Outputs)
      entry.Outputs.push_back(pin.Name);
    pic.Filters.push_back(std::move(entry));
  }
  // A line holds indexes, not names: From and To choose proxies, OutputIndex and InputIndex choose
  // pins within those two filters. A line with From 0, OutputIndex 0, To 1, InputIndex 0 joins the
  // first output of the first filter to the first input of the second.
  for (const TPXDSGraphLine& l : view->Lines()) {
    const TPXDSFilterInfo& from = view->Proxies()[static_cast<std::size_t>(l.From)]->Filter();
    const TPXDSFilterInfo& to = view->Proxies()[static_cast<std::size_t>(l.To)]->Filter();
    pic.Links.insert({from.Name, from.Outputs[static_cast<std::size_t>(l.OutputIndex)].Name, to.Name,
                      to.Inputs[static_cast<std::size_t>(l.InputIndex)].Name});
  }
  return pic;
}

// Builds one graph watched by two views, one on an FMX form and one on a VCL form. Each view is
// owned by its form, so the view pointers are plain ones and end with the forms.
class GraphViewOnTheRunTime : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    rtl::InitializeUnit(FMXPXDSGraphViewUnit);
    fmx::EnsureApp();
    PaintwrapStart();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    // Two seconds of a 440 Hz sine at half volume, in 16-bit stereo at 44100 Hz.
    ASSERT_TRUE(dstest::Shell("sox -q -n -r 44100 -c 2 -b 16 '" + wav.Path + "' synth 2 sine 440 vol 0.5"));
    owner = Create<TQBComponent>(nullptr);
    graph = Create<TDSGraph>(owner, owner->Lock());
    form.reset(Create<fmx::TForm>(nullptr));
    form->SetClientSize(600, 300);
    fmxView = Create<TPXDSGraphView>(form.get());
    fmxView->SetParent(form.get());
    vclForm.reset(Create<TForm>(nullptr));
    vclView = Create<Vcl::TPXDSGraphView>(vclForm.get());
    vclView->SetParent(vclForm.get());
    vclView->SetAutoSize(true);
    // Both views are linked before the graph exists, so creating it and rendering the file happen
    // with the views already listening on the pin.
    ASSERT_TRUE(fmxView->GraphPin()->Connect(graph->GraphPin()));
    ASSERT_TRUE(vclView->GraphPin()->Connect(graph->GraphPin()));
    ASSERT_TRUE(graph->CreateGraph());
    ASSERT_EQ(S_OK, graph->Graph()->RenderFile(com::ToWide(wav.Path).c_str(), nullptr));
    ASSERT_TRUE(graph->SetMediaEvent());
    ASSERT_TRUE(graph->GetMediaControl());
  }
  // The order matters: playing stops first, the forms take their views away while the graph's pin
  // still exists, then the graph goes, and last the owner whose lock the graph was given.
  void TearDown() override {
    graph->Stop(false);
    form.reset();
    vclForm.reset();
    graph->Free();
    owner->Free();
    mm::SetWaveBackends({});
  }
  // A change sent on another thread; true once both views refreshed.
  bool ChangeFromAWorker() {
    // The counts are read before the worker starts, so a refresh that comes early is still seen as
    // new.
    const int f = fmxView->Core()->RefreshCount(), v = vclView->Core()->RefreshCount();
    std::thread worker([this] { graph->GraphPin()->Notify(MakeOp<TCVPXGraphChangeOperation>(graph)); });
    // This thread handles no messages while it waits here, so Notify must return without waiting
    // for the user-interface thread; otherwise the two would block each other.
    worker.join();
    return ProcessMessagesUntil(
        [&] { return fmxView->Core()->RefreshCount() > f && vclView->Core()->RefreshCount() > v; }, 5000);
  }

  dstest::TScratch wav{"graphview.wav"};
  std::shared_ptr<mm::TestWaveBackend> device;
  TQBComponent* owner = nullptr;
  TDSGraph* graph = nullptr;
  GVTOwned<fmx::TForm> form;
  GVTOwned<TForm> vclForm;
  TPXDSGraphView* fmxView = nullptr;
  Vcl::TPXDSGraphView* vclView = nullptr;
};

TEST_F(GraphViewOnTheRunTime, BothFormsShowWhatAWalkOfThePlayingGraphFinds) {
  ASSERT_TRUE(graph->Run());
  ASSERT_TRUE(ChangeFromAWorker());
  EXPECT_EQ(graph, fmxView->Graph());
  EXPECT_EQ(graph, vclView->Graph());
  const GVTPicture walked = GVTWalk(graph->Graph());
  // Guards against two empty pictures passing as equal: at least two filters and one connection
  // have to be there.
  ASSERT_GE(walked.Filters.size(), 2u);
  ASSERT_FALSE(walked.Links.empty());
  for (const TPXDSGraphViewCore* core : {fmxView->Core(), vclView->Core()}) {
    const GVTPicture shown = GVTShown(core);
    EXPECT_EQ(walked.Filters, shown.Filters);
    EXPECT_EQ(walked.Links, shown.Links);
    // One line per connection.
    EXPECT_EQ(walked.Links.size(), core->Lines().size());
  }
  EXPECT_EQ(fmxView->Core()->GraphSize(), vclView->Core()->GraphSize());
  // The control is one pixel larger than the graph it shows. FMX keeps its width as a Single,
  // hence the cast.
  EXPECT_FLOAT_EQ(static_cast<Single>(fmxView->Core()->GraphSize().cx + 1), fmxView->Width());
  EXPECT_EQ(vclView->Core()->GraphSize().cy + 1, vclView->Height());

  // The owner tears the graph down: both views come back to the empty frame.
  graph->Stop(false);
  graph->DestroyGraph();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return fmxView->Core()->Proxies().empty(); }, 5000));
  // With no filters left the graph size falls back to 20 by 20.
  EXPECT_EQ((TSize{20, 20}), vclView->Core()->GraphSize());

  // Unlinking the pin forgets the graph.
  ASSERT_TRUE(graph->CreateGraph());
  graph->GraphChanged();
  ProcessMessages();
  EXPECT_EQ(graph, fmxView->Graph());
  // Only the FMX view is unlinked. The VCL view is the counterpart that must still know the graph
  // afterwards.
  fmxView->GraphPin()->Disconnect();
  ProcessMessages();
  EXPECT_EQ(nullptr, fmxView->Graph());
  EXPECT_EQ(graph, vclView->Graph());
}

TEST_F(GraphViewOnTheRunTime, WorkerChangesWhileTheUserInterfaceRepaintsAThousandTimes) {
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  const int refreshedBefore = fmxView->Core()->RefreshCount();
  std::thread worker([&] {
    // Changes and stops, until the painting is over (and at least a few).
    for (int i = 0; (!done.load() || i < 8) && i < 20000; ++i) {
      // Rounds 0 and 1 send changes, round 2 a stop, and so on: every third operation is a stop.
      if (i % 3 == 2)
        graph->GraphPin()->Notify(MakeOp<TCVStopOperation>());
      else
        graph->GraphPin()->Notify(MakeOp<TCVPXGraphChangeOperation>(graph));
      sent.fetch_add(1);
      std::this_thread::yield();
    }
    // Whatever the loop sent last, the views finish with a change to act on. This one is not in
    // the sent count, which is why the limit on refreshes below adds 1.
    graph->GraphPin()->Notify(MakeOp<TCVPXGraphChangeOperation>(graph));
  });
  GVTOwned<fmx::TBitmap> bmp(Create<fmx::TBitmap>());
  for (int i = 0; i < 1000; ++i) {
    // Refreshes asked for by the worker run here, between two paints, so the picture can change
    // from one round to the next.
    ProcessMessages();
    form->PaintTo(bmp.get());
    // The VCL view repaints in rounds 0, 50 and so on up to 950, 20 times in all.
    if (i % 50 == 0)
      vclView->Repaint();
  }
  // Must come before the join, or the worker would go on to its 20000 rounds.
  done = true;
  worker.join();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !fmxView->Core()->Proxies().empty(); }, 5000));
  ProcessMessages();
  EXPECT_GT(sent.load(), 8);
  // Refreshes coalesce: never more than the operations sent (and the last change).
  EXPECT_LE(fmxView->Core()->RefreshCount() - refreshedBefore, sent.load() + 1);
  const GVTPicture walked = GVTWalk(graph->Graph());
  // The filters are checked on one view and the links on the other, so both have to be up to date
  // after the storm.
  EXPECT_EQ(walked.Filters, GVTShown(fmxView->Core()).Filters);
  EXPECT_EQ(walked.Links, GVTShown(vclView->Core()).Links);
}

}  // namespace
