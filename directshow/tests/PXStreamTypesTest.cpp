// The graph link: change operations reach the views with their owner, nothing
// is kept for views that link later, and the stream type is registered once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "directshow/PXStreamTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

struct GraphLink : ::testing::Test {
  void SetUp() override {
    // SetUp runs this for each test, so the registration has already happened when a test body
    // starts.
    rtl::InitializeUnit(PXStreamTypesUnit);
    form = Create<TBox>(nullptr);
    owner = Create<TBox>(form);
    view = Create<TBox>(form);
    // The source pin's upstream event writes to the fixture's own log, so a test can tell whether
    // anything travelled back towards the owner.
    source = owner->Add(Create<TCVPXGraphSourcePin>(owner, owner->Lock, nullptr, upstreamEvent()));
  }
  // The owner and the view were created with the form as their owner, so freeing the form is the
  // only cleanup the fixture does.
  void TearDown() override { form->Free(); }

  TTROperationEvent upstreamEvent() {
    // The lambda copies the shared pointer instead of capturing the fixture, so the log lives as
    // long as the pin holds the event.
    return [log = upstream](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      log->push_back(op);
      return TCVNotifyResult(0);
    };
  }
  // A view's sink pin that records what it is handed.
  TCVPXGraphSinkPin* Sink(std::shared_ptr<std::vector<OpRef>> log) {
    return view->Add(Create<TCVPXGraphSinkPin>(
        view, view->Lock, [log](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState, bool& handled) {
          log->push_back(op);
          handled = true;
          return TCVNotifyResult(0);
        }));
  }

  TBox* form = nullptr;
  TBox* owner = nullptr;
  TBox* view = nullptr;
  TCVPXGraphSourcePin* source = nullptr;
  std::shared_ptr<std::vector<OpRef>> upstream = std::make_shared<std::vector<OpRef>>();
};

TEST_F(GraphLink, ViewsReceiveChangesWithTheOwnerAndLateViewsNothingEarlier) {
  auto early = std::make_shared<std::vector<OpRef>>();
  ASSERT_TRUE(Sink(early)->Connect(source));
  source->Notify(MakeOp<TCVPXGraphChangeOperation>(owner));
  ASSERT_EQ(early->size(), 1u);
  auto* change = OpAs<TCVPXGraphChangeOperation>(early->back());
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->Graph(), owner);

  auto late = std::make_shared<std::vector<OpRef>>();
  ASSERT_TRUE(Sink(late)->Connect(source));
  // Checked before the next Notify, while an empty log can still tell a replayed change from a new
  // operation.
  EXPECT_TRUE(late->empty()) << "a change is not kept for views that link later";

  // A second operation must reach both views. This proves the late link works, so its empty log
  // above was not caused by a failed connection.
  source->Notify(MakeOp<TCVStopOperation>());
  EXPECT_TRUE(OpIs<TCVStopOperation>(early->back()));
  EXPECT_TRUE(OpIs<TCVStopOperation>(late->back()));
  EXPECT_TRUE(upstream->empty());
}

TEST_F(GraphLink, BothPinsListTheGraphStreamRegisteredOnce) {
  EXPECT_TRUE(source->ImplementsStream(ICVPXGraphStream::IID));
  auto log = std::make_shared<std::vector<OpRef>>();
  EXPECT_TRUE(Sink(log)->ImplementsStream(ICVPXGraphStream::IID));
  // SetUp has already started the unit, so this repeats the start. The name must still be found
  // under the same identifier afterwards.
  rtl::InitializeUnit(PXStreamTypesUnit);
  EXPECT_EQ(CVGetStreamTypeName(ICVPXGraphStream::IID), "DirectShow Graph synchronization");
}

}  // namespace
