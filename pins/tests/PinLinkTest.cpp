#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pins/CVPins.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;
using pintest::SendThrough;

constexpr GUID IA = GUID::Literal("{A0000000-0000-0000-0000-00000000000A}");
constexpr GUID IB = GUID::Literal("{B0000000-0000-0000-0000-00000000000B}");
constexpr GUID IC = GUID::Literal("{C0000000-0000-0000-0000-00000000000C}");
constexpr GUID ID_ = GUID::Literal("{D0000000-0000-0000-0000-00000000000D}");

// The send function of the test types: delivers through the handler's stream
// interface of the link's type.

struct Delivery {
  std::string pin;
  GUID type;
  TCVNotifyState state;
  Cardinal op;
};
std::vector<Delivery> g_log;

// A pin that accepts a list of types and records what it receives.
template <class Base>
class TRecordingPin : public Base {
public:
  template <class... A>
  TRecordingPin(std::string name, std::vector<GUID> accepts, A&&... args)
      : Base(std::forward<A>(args)...), Tag(std::move(name)), Accepts(std::move(accepts)) {}
  bool ImplementsStream(const GUID& id) const override {
    return std::find(Accepts.begin(), Accepts.end(), id) != Accepts.end();
  }
  TCVNotifyResult DispatchData(PDataTypeID id, const OpRef& op, TCVNotifyState state) override {
    g_log.push_back({Tag, *id, state, op->Instance()->FOperationID});
    if (OnData)
      return OnData(op);
    return Result;
  }
  std::string Tag;
  std::vector<GUID> Accepts;
  TCVNotifyResult Result = 0;
  std::function<TCVNotifyResult(const OpRef&)> OnData;
};
using TSink = TRecordingPin<TCVSinkPin>;
using TSource = TRecordingPin<TCVSourcePin>;

// A converter from IA to IC: forwards operations downstream, and upstream
// operations from its output on to its input's source.
class TAToC : public TCVFormatConverter {
  FV_CLASS(TAToC, TCVFormatConverter)
  class TOut : public TRecordingPin<TCVSourcePin> {
  public:
    TOut(TAToC* conv) : TRecordingPin("conv.out", {IC}, conv, conv->FLock, nullptr), Conv(conv) {}
    TCVNotifyResult DispatchData(PDataTypeID id, const OpRef& op, TCVNotifyState state) override {
      return Conv->SourceOperationEvent(this, *id, op, state);
    }
    TAToC* Conv;
  };
  TAToC() {
    auto* in = Create<TSink>("conv.in", std::vector<GUID>{IA}, this, FLock);
    in->AddType(IA);
    auto* out = Create<TOut>(this);
    out->AddType(IC);
    in->OnData = [out](const OpRef& op) { return out->Notify(op); };
    SetPins(in, out);
    ++Made;
  }
  ~TAToC() override { ++Freed; }
  static inline int Made = 0;
  static inline int Freed = 0;
};

}  // namespace

FV_PUBLISHED(TAToC, )

namespace {

class PinLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const GUID& g : {IA, IB, IC, ID_})
      CVRegisterDefaultHandler(g, SendThrough);
    CVRegisterTypeConverter(IA, IC, CVConverterClass<TAToC>());
    g_log.clear();
    form = Create<TBox>(nullptr);
    form->SetName("Form1");
    a = Create<TBox>(form);
    a->SetName("A");
    b = Create<TBox>(form);
    b->SetName("B");
    c = Create<TBox>(form);
    c->SetName("C");
    baseline = CVPinCount();
  }
  void TearDown() override {
    form->Free();
    EXPECT_EQ(CVPinCount(), baseline) << "every pin ended with its component";
  }
  TSource* Source(TBox* box, std::string name, std::vector<GUID> types, Integer max = 0) {
    auto* p = box->Add(Create<TSource>(name, types, box, box->Lock, nullptr, max));
    for (auto& t : types)
      p->AddType(t);
    return p;
  }
  TSink* Sink(TBox* box, std::string name, std::vector<GUID> types) {
    auto* p = box->Add(Create<TSink>(name, types, box, box->Lock));
    for (auto& t : types)
      p->AddType(t);
    return p;
  }
  std::string Order() {
    std::string s;
    for (auto& d : g_log)
      s += d.pin + ";";
    return s;
  }

  TBox* form = nullptr;
  TBox *a = nullptr, *b = nullptr, *c = nullptr;
  Integer baseline = 0;
};

TEST_F(PinLinkTest, LinkAgreesOnTheLastSharedPreferenceAndAnnouncesIt) {
  TSource* out = Source(a, "out", {IA, IB});
  TSink* in = Sink(b, "in", {IB, IA});
  ASSERT_TRUE(in->Connect(out));
  EXPECT_EQ(out->GetSinkCount(), 1);
  EXPECT_EQ(in->GetSourcePin(), out);
  EXPECT_EQ(out->GetConnectionID(in), IB);  // the source's last entry that the sink accepts
  ASSERT_EQ(g_log.size(), 1u);              // the new-link announcement
  EXPECT_EQ(g_log[0].pin, "in");
  EXPECT_EQ(g_log[0].state, nsNewLink | nsLastIteration);
  EXPECT_FALSE(out->Connect(out));
}

TEST_F(PinLinkTest, IncompatiblePinsAreRefusedWithoutAConverter) {
  TSource* out = Source(a, "out", {IB});
  TSink* in = Sink(b, "in", {ID_});
  EXPECT_FALSE(in->Connect(out));
  EXPECT_FALSE(out->Connect(in));
  EXPECT_EQ(out->GetSinkCount(), 0);
  EXPECT_EQ(in->GetSourcePin(), nullptr);
}

TEST_F(PinLinkTest, SendsToEverySinkInOrderWithTheLastIterationFlag) {
  TSource* out = Source(a, "out", {IA});
  TSink* s1 = Sink(b, "s1", {IA});
  TSink* s2 = Sink(c, "s2", {IA});
  ASSERT_TRUE(out->Connect(s1));
  ASSERT_TRUE(out->Connect(s2));
  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0].pin, "s1");
  EXPECT_EQ(g_log[0].state, 0);
  EXPECT_EQ(g_log[1].pin, "s2");
  EXPECT_EQ(g_log[1].state, nsLastIteration);
  // To one sink only: the last-iteration flag only when its entry is the last.
  g_log.clear();
  out->NotifyPin(s1, MakeOp<TCVClockOperation>());
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].state, 0);
}

TEST_F(PinLinkTest, SinksThatChangeTheDataMoveToTheEnd) {
  TSource* out = Source(a, "out", {IA});
  TSink* writer = Sink(b, "writer", {IA});
  TSink* reader = Sink(c, "reader", {IA});
  out->Connect(writer);
  out->Connect(reader);
  writer->Result = nrDataChanged;
  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(Order(), "writer;reader;");
  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(Order(), "reader;writer;");
}

TEST_F(PinLinkTest, AfterPinsOrderDelivery) {
  TSource* out = Source(a, "out", {IA});
  TSink* first = Sink(b, "first", {IA});
  TSink* second = Sink(c, "second", {IA});
  EXPECT_FALSE(out->ConnectAfter(second, first)) << "first is not linked yet";
  ASSERT_TRUE(first->Connect(out));
  ASSERT_TRUE(second->ConnectAfter(out, first));
  EXPECT_EQ(out->GetConnectedAfterForPin(second), first);
  first->Result = nrDataChanged;  // drifts to the end, but second must follow it
  out->Notify(MakeOp<TCVClockOperation>());
  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(Order(), "first;second;");
}

// Two sinks relinked each after the other name each other: the send still
// reaches both, in some order, instead of reordering them for ever. Run in a
// child process that a hang cannot outlive.
TEST_F(PinLinkTest, SinksNamingEachOtherAsAfterPinsStillReceive) {
  TSource* out = Source(a, "out", {IA});
  TSink* first = Sink(b, "first", {IA});
  TSink* second = Sink(c, "second", {IA});
  ASSERT_TRUE(first->Connect(out));
  ASSERT_TRUE(second->Connect(out));
  ASSERT_TRUE(first->ConnectAfter(out, second));
  ASSERT_TRUE(second->ConnectAfter(out, first));
  ASSERT_EQ(out->GetConnectedAfterForPin(first), second);
  ASSERT_EQ(out->GetConnectedAfterForPin(second), first);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(2);
        g_log.clear();
        for (int k = 0; k < 3; ++k)
          out->Notify(MakeOp<TCVClockOperation>());
        const std::string order = Order();
        std::_Exit(order.size() == 3 * std::string("first;second;").size() && out->GetSinkCount() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PinLinkTest, MaximumConnectionsDropsTheOldestSink) {
  TSource* out = Source(a, "out", {IA}, 1);
  TSink* s1 = Sink(b, "s1", {IA});
  TSink* s2 = Sink(c, "s2", {IA});
  ASSERT_TRUE(out->Connect(s1));
  ASSERT_TRUE(out->Connect(s1));  // the same sink again: nothing dropped
  EXPECT_EQ(out->GetSinkCount(), 1);
  ASSERT_TRUE(out->Connect(s2));
  EXPECT_EQ(out->GetSinkCount(), 1);
  EXPECT_EQ(out->GetSink(0), s2);
  EXPECT_EQ(s1->GetSourcePin(), nullptr);
}

TEST_F(PinLinkTest, ConverterIsPlacedSharedAndFreedWithTheLastLink) {
  int made = TAToC::Made, freed = TAToC::Freed;
  TSource* out = Source(a, "out", {IA});
  TSink* s1 = Sink(b, "s1", {IC});
  TSink* s2 = Sink(c, "s2", {IC});
  ASSERT_TRUE(s1->Connect(out));
  ASSERT_TRUE(s2->Connect(out));
  EXPECT_EQ(TAToC::Made - made, 1) << "the second sink reuses the converter";
  EXPECT_EQ(out->GetConverterCount(), 1);
  EXPECT_TRUE(s1->GetFormatConverter());
  EXPECT_TRUE(s1->IsConnectedByConverterTo(out));
  EXPECT_EQ(out->GetConnectionID(s1), IA);
  EXPECT_EQ(s1->ConnectedID(), IC);

  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(Order(), "conv.in;s1;s2;") << "one delivery into the shared converter, which fans out";

  // Upstream from a sink through the converter reaches the source.
  g_log.clear();
  s2->Notify(MakeOp<TCVStopOperation>());
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].pin, "out");

  s1->Connect(nullptr);
  EXPECT_EQ(out->GetConverterCount(), 1);
  EXPECT_EQ(TAToC::Freed - freed, 0);
  out->DisconnectFrom(s2);  // dropped from the source side: the converter goes too
  EXPECT_EQ(out->GetConverterCount(), 0);
  EXPECT_EQ(TAToC::Freed - freed, 1);
  EXPECT_EQ(s2->GetSourcePin(), nullptr);
  EXPECT_EQ(s2->ConnectionSourcePin(), nullptr);
}

TEST_F(PinLinkTest, UnlinkFromEitherSideAndByDestruction) {
  TSource* out = Source(a, "out", {IA});
  TSink* s1 = Sink(b, "s1", {IA});
  TSink* s2 = Sink(c, "s2", {IA});
  out->Connect(s1);
  out->Connect(s2);
  s1->Connect(nullptr);
  EXPECT_EQ(out->GetSinkCount(), 1);
  EXPECT_FALSE(out->IsConnectedTo(s1));
  out->DisconnectFrom(s2);
  EXPECT_EQ(out->GetSinkCount(), 0);
  EXPECT_EQ(s2->GetSourcePin(), nullptr);
  // Destroying the sink's component unlinks it from the source.
  out->Connect(s1);
  b->Free();
  EXPECT_EQ(out->GetSinkCount(), 0);
  // Destroying the source's component unlinks every sink.
  out->Connect(s2);
  a->Free();
  EXPECT_EQ(s2->GetSourcePin(), nullptr);
  EXPECT_TRUE(s2->Connect(nullptr)) << "unlinking an unlinked sink is fine";
}

TEST_F(PinLinkTest, RelinkingASinkDropsItsOldSource) {
  TSource* o1 = Source(a, "o1", {IA});
  TSource* o2 = Source(c, "o2", {IA});
  TSink* in = Sink(b, "in", {IA});
  ASSERT_TRUE(in->Connect(o1));
  ASSERT_TRUE(in->Connect(o2));
  EXPECT_EQ(o1->GetSinkCount(), 0);
  EXPECT_EQ(o2->GetSinkCount(), 1);
  EXPECT_EQ(in->GetSourcePin(), o2);
}

TEST_F(PinLinkTest, AComponentsOutputMustNotFeedItsOwnInput) {
  TSource* out = Source(a, "out", {IA});
  TSink* in = Sink(a, "in", {IA});
  out->AddFunctionSource(in);
  EXPECT_TRUE(out->DependsOn(in));
  EXPECT_FALSE(in->Connect(out));
  // Through another component.
  TSink* bin = Sink(b, "in", {IA});
  TSource* bout = Source(b, "out", {IA});
  bout->AddFunctionSource(bin);
  ASSERT_TRUE(bin->Connect(out));
  EXPECT_FALSE(in->Connect(bout));
}

TEST_F(PinLinkTest, NestedSendsAreLimitedAndRecover) {
  TSource* out = Source(a, "out", {IA});
  TSink* in = Sink(b, "in", {IA});
  ASSERT_TRUE(out->Connect(in));
  int depth = 0;
  int maxDepth = 0;
  in->OnData = [&](const OpRef& op) -> TCVNotifyResult {
    if (!OpIs<TCVClockOperation>(op))
      return 0;
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    out->Notify(op);  // feeds itself
    --depth;
    return 0;
  };
  EXPECT_THROW(out->Notify(MakeOp<TCVClockOperation>()), ECVException);
  EXPECT_EQ(maxDepth, 201) << "201 nested sends proceed, the next one raises";
  in->OnData = nullptr;
  g_log.clear();
  out->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(g_log.size(), 1u) << "the pin sends normally after the exception unwound";
}

TEST_F(PinLinkTest, AReceiverMayCallBackIntoTheSendingComponent) {
  TSource* out = Source(a, "out", {IA});
  TSink* in = Sink(b, "in", {IA});
  ASSERT_TRUE(out->Connect(in));
  bool tookLock = false;
  in->OnData = [&](const OpRef&) -> TCVNotifyResult {
    // Another thread would wait here if the sender kept its locks; on this
    // thread check that the sender holds neither its pin nor its owner lock.
    tookLock = a->Lock->Instance()->OwningThread() == 0 && out->IntLock()->Instance()->OwningThread() == 0;
    return 0;
  };
  {
    auto ownerSection = a->Lock->WriteLock();  // the component sends while it holds its lock
    out->Notify(MakeOp<TCVClockOperation>());
    EXPECT_EQ(a->Lock->Instance()->CountLocks(), 1) << "taken back after the send";
  }
  EXPECT_TRUE(tookLock);
}

}  // namespace

// Data-type chains: filters whose output passes on the types of their input.
// The output's link is negotiated again whenever the input's link narrows the
// types, whichever end is linked first, through any number of filters and
// through a converter at the head of the chain.
TEST_F(PinLinkTest, AChainOfFiltersIsNegotiatedAgainWhenItsHeadIsLinked) {
  struct Row {
    const char* name;
    int filters;
    bool sinkFirst;  // the chain's end is linked before its head
    bool converter;  // the head offers IA only, turned into IC by a converter
  };
  const Row rows[] = {
      {"one filter, end first", 1, true, false},      {"one filter, head first", 1, false, false},
      {"two filters, end first", 2, true, false},     {"two filters, head first", 2, false, false},
      {"three filters, end first", 3, true, false},   {"three filters, head first", 3, false, false},
      {"converter, two filters, end first", 2, true, true},
      {"converter, two filters, head first", 2, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Unconstrained, a filter and the end sink agree on ID_ (the filter
    // output's strongest type); the head offers only IC (or IA, converted).
    const GUID only = IC;
    TBox* box = Create<TBox>(form);
    TSource* head = Source(box, "head", {row.converter ? IA : only});
    std::vector<TSource*> outs;
    std::vector<TSink*> ins;
    for (int f = 0; f < row.filters; ++f) {
      TBox* fb = Create<TBox>(box);
      TSink* in = Sink(fb, "f" + std::to_string(f) + ".in", {only, ID_});
      TSource* out = Source(fb, "f" + std::to_string(f) + ".out", {only, ID_});
      out->AddDataTypeSource(in);
      in->OnData = [out](const OpRef& op) { return out->Notify(op); };
      ins.push_back(in);
      outs.push_back(out);
    }
    TSink* end = Sink(box, "end", {only, ID_});
    auto linkInside = [&] {
      for (int f = 1; f < row.filters; ++f)
        ASSERT_TRUE(ins[f]->Connect(outs[f - 1]));
    };
    g_log.clear();
    if (row.sinkFirst) {
      ASSERT_TRUE(end->Connect(outs.back()));
      linkInside();
      EXPECT_EQ(outs.back()->GetConnectionID(end), ID_) << "nothing narrows the chain yet";
      ASSERT_TRUE(ins.front()->Connect(head));
    } else {
      ASSERT_TRUE(ins.front()->Connect(head));
      linkInside();
      ASSERT_TRUE(end->Connect(outs.back()));
    }
    for (size_t f = 0; f < outs.size(); ++f)
      EXPECT_EQ(outs[f]->GetConnectionID(f + 1 < outs.size() ? ins[f + 1] : end), only) << "filter " << f;
    EXPECT_EQ(end->ConnectedID(), only);
    // The end was told of its link in the type it now has.
    const Delivery* last = nullptr;
    for (auto& d : g_log)
      if (d.pin == "end")
        last = &d;
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->state & nsNewLink);
    EXPECT_EQ(last->type, only);
    // And data goes out in that type.
    g_log.clear();
    head->Notify(MakeOp<TCVClockOperation>());
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.back().pin, "end");
    EXPECT_EQ(g_log.back().type, only);
    box->Free();
  }
}
