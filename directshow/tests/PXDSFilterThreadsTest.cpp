// The graph-hosted component base (its notify thread runs) with a concrete
// test component whose items record what the base asks of them.
#include <gtest/gtest.h>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/PXDSFilter.h"
#include "platform/dshow/DShowRuntime.h"

namespace {

// Shared by all recording items, which write through it unchecked, so it must point to a live log
// whenever an item may be called.
std::vector<std::string>* gLog = nullptr;

class RecordingItem : public TPXDSBasicFilterItem {
public:
  RecordingItem(TPXDSCommonFilter* AOwner, std::string AName) : TPXDSBasicFilterItem(AOwner), name(std::move(AName)) {}
  void DisconnectInterfaces() override { gLog->push_back(name + ".Disconnect"); }
  void ClearBuffers() override { gLog->push_back(name + ".ClearBuffers"); }
  void ClearQueues() override { gLog->push_back(name + ".ClearQueues"); }
  // Each true stands for one block taken and one log entry; an empty item returns false and logs
  // nothing, so the log length counts the blocks.
  bool ProcessBuffers() override {
    if (buffers == 0)
      return false;
    --buffers;
    gLog->push_back(name + ".Buffer");
    return true;
  }
  bool DispatchQueue(bool) override {
    if (queued == 0)
      return false;
    --queued;
    gLog->push_back(name + ".Dispatch");
    return true;
  }
  void DoStop() override { gLog->push_back(name + ".DoStop"); }
  void DoStart() override { gLog->push_back(name + ".DoStart"); }
  void IntStop() override { gLog->push_back(name + ".IntStop"); }
  std::string name;
  int buffers = 0, queued = 0;
};

constexpr GUID kSourceClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

class TestComponent : public TPXDSCommonFilter {
public:
  // The order of adoption matters: the expected logs have A visited before B in every step.
  explicit TestComponent(TComponent* AOwner) : TPXDSCommonFilter(AOwner) {
    a = AdoptItem(Create<RecordingItem>(this, "A"));
    b = AdoptItem(Create<RecordingItem>(this, "B"));
  }
  bool BuildComponentGraph() override {
    // Fails before a graph exists, so the base has nothing of this build to run.
    if (!buildSucceeds)
      return false;
    FGraph->CreateGraph();
    Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(kSourceClsid));
    source->SetFormat(FVMakeWaveFormat(44100, 16, 2, 3), false, 23);
    FGraph->Graph()->AddFilter(source.get(), u"AudioSource [0]");
    FFilter->SetBaseFilter(source.get());
    FGraph->SetMediaEvent();
    FGraph->GetMediaControl();
    // Set only after the graph, its filter and the media interfaces are in place.
    FOpened = true;
    return true;
  }
  bool buildSucceeds = true;
  RecordingItem* a = nullptr;
  RecordingItem* b = nullptr;
};

class ComponentBase : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    gLog = &log;
    c = Create<TestComponent>(nullptr);
    // Keeps each error as "text|code" and marks it handled, so tests can compare the whole list.
    c->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer code, bool& handled) {
      errors.push_back(t + "|" + IntToStr(code));
      handled = true;
    }));
  }
  void TearDown() override {
    // Must come before the log pointer is cleared, since freeing an open component still calls its
    // items.
    c->Free();
    gLog = nullptr;
  }
  std::vector<std::string> log;
  std::vector<String> errors;
  TestComponent* c = nullptr;
};

TEST_F(ComponentBase, StartsItemsRunsAndEndsKeepingOrClearingQueues) {
  c->DestroyGraph();  // never opened: nothing at all
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(c->GetGraph());
  EXPECT_TRUE(c->Running());
  EXPECT_EQ((std::vector<std::string>{"A.DoStart", "B.DoStart"}), log);
  log.clear();
  // Each step runs over both items before the next begins. With false no ClearQueues appears in
  // the log, while TryEndAVI further down does clear the queues.
  c->EndAVI(false);
  EXPECT_FALSE(c->Opened());
  EXPECT_EQ((std::vector<std::string>{"A.IntStop", "B.IntStop", "A.ClearBuffers", "B.ClearBuffers",
                                      "A.Disconnect", "B.Disconnect", "A.DoStop", "B.DoStop"}),
            log);
  EXPECT_EQ(nullptr, c->Graph()->Graph());
  EXPECT_EQ(nullptr, c->Filter()->BaseFilter());

  ASSERT_TRUE(c->GetGraph());
  log.clear();
  c->TryEndAVI();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "A.ClearQueues"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ComponentBase, FreeingAnOpenComponentTearsItsGraphDown) {
  ASSERT_TRUE(c->GetGraph());
  log.clear();
  // Freeing stops, clears and disconnects the items as EndAVI does, but DoStop is not called.
  c->Free();
  // Gives TearDown a live component to free; creating it adds nothing to the log compared below.
  c = Create<TestComponent>(nullptr);
  EXPECT_EQ((std::vector<std::string>{"A.IntStop", "B.IntStop", "A.ClearBuffers", "B.ClearBuffers",
                                      "A.Disconnect", "B.Disconnect"}),
            log);
}

TEST_F(ComponentBase, AFailedBuildStillStartsItemsAndReportsTheRun) {
  c->buildSucceeds = false;
  // The failed build is cleaned up first, without IntStop as nothing ran, and then the items still
  // get DoStart. The caller learns of the failure from the false result and the single error.
  EXPECT_FALSE(c->GetGraph());
  EXPECT_FALSE(c->Running());
  EXPECT_EQ((std::vector<std::string>{"A.ClearBuffers", "B.ClearBuffers", "A.Disconnect", "B.Disconnect",
                                      "A.DoStart", "B.DoStart"}),
            log);
  EXPECT_EQ(std::vector<String>{"Can't start DirectShow graph.|0"}, errors);
}

TEST_F(ComponentBase, DispatchPassesRestartAfterEachItemThatWorked) {
  c->a->queued = 2;
  c->b->queued = 1;
  // A works and the pass starts over, A works again, then A is empty and B gets its turn: A, A, B.
  // Without the restart the order would be A, B, A.
  c->ProcessStreams(true);
  EXPECT_EQ((std::vector<std::string>{"A.Dispatch", "A.Dispatch", "B.Dispatch"}), log);
  log.clear();
  // At most 11 grabbed blocks per wake-up; the rest wait for the next one.
  c->a->buffers = 8;
  c->b->buffers = 8;
  // A gives all 8 blocks and B the remaining 3 of the 11, which leaves 5 in B. Both dispatch
  // counts are already zero, so the log holds buffer entries alone.
  c->NewThreadFrame(nullptr);
  EXPECT_EQ(11u, log.size());
  EXPECT_EQ(5, c->b->buffers);
  EXPECT_NE(nullptr, c->NotifyThread());
}

}  // namespace
