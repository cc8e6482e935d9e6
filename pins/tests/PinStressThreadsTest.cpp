// Several threads link, unlink and send on shared pins at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "pins/CVPins.h"

namespace {

using namespace std::chrono_literals;

constexpr GUID IX = GUID::Literal("{5E000000-0000-0000-0000-0000000000A1}");

TCVNotifyResult SendX(TCVPin*, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                      TCVNotifyState State) {
  void* p = nullptr;
  if (!Handler || Handler->QueryInterface(*DataTypeID, &p) != S_OK)
    return 0;
  return static_cast<ICVBasicStream*>(p)->DispatchData(DataTypeID, Operation, State);
}

class TCountingSink : public TCVSinkPin {
public:
  using TCVSinkPin::TCVSinkPin;
  bool ImplementsStream(const GUID& id) const override { return id == IX; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override {
    Received.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<int> Received{0};
};

class TCountingSource : public TCVSourcePin {
public:
  using TCVSourcePin::TCVSourcePin;
  bool ImplementsStream(const GUID& id) const override { return id == IX; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override {
    Upstream.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<int> Upstream{0};
};

class TNode : public TComponent {
public:
  explicit TNode(TComponent* owner) : TComponent(owner) {}
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TCountingSource> Out;
  PinPtr<TCountingSink> In;
  void Build() {
    Out.reset(Create<TCountingSource>(this, Lock, nullptr, 0));
    Out->AddType(IX);
    In.reset(Create<TCountingSink>(this, Lock));
    In->AddType(IX);
  }
  void BeforeDestruction() override {
    Out.reset();
    In.reset();
    TComponent::BeforeDestruction();
  }
};

// Runs each body on its own thread for a bounded time, then sets stop and
// waits for all of them (a thread that does not end is a deadlock).
void RunForAWhile(const std::vector<std::function<void()>>& bodies, std::atomic<bool>& stop) {
  std::vector<std::future<void>> threads;
  for (auto& body : bodies)
    threads.push_back(std::async(std::launch::async, body));
  std::this_thread::sleep_for(1500ms);
  stop = true;
  for (auto& f : threads)
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << "deadlock";
  for (auto& f : threads)
    f.get();
}

TEST(PinStress, LinkUnlinkAndSendFromSeveralThreads) {
  CVRegisterDefaultHandler(IX, SendX);
  Integer baseline = CVPinCount();
  TComponent* form = Create<TComponent>(nullptr);
  constexpr int kNodes = 6;
  std::vector<TNode*> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(Create<TNode>(form));
    nodes.back()->Build();
  }
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      TNode* a = nodes[rng() % kNodes];
      TNode* b = nodes[rng() % kNodes];
      switch (rng() % 6) {
        case 0:
          b->In->Connect(a->Out.get());
          break;
        case 1:
          a->Out->Connect(b->In.get());
          break;
        case 2:
          b->In->Connect(nullptr);
          break;
        case 3:
          a->Out->DisconnectFrom(b->In.get());
          break;
        case 4:
          b->In->Notify(MakeOp<TCVStopOperation>());
          break;
        default:
          a->Out->Notify(MakeOp<TCVClockOperation>());
          sends.fetch_add(1);
          break;
      }
    }
  };
  std::vector<std::function<void()>> bodies;
  for (unsigned t = 0; t < 4; ++t)
    bodies.push_back([&worker, t] { worker(1234 + t); });
  RunForAWhile(bodies, stop);
  EXPECT_GT(sends.load(), 0);

  // The graph is consistent: every sink's source lists it, and every source's
  // sink names it as its source.
  for (TNode* n : nodes) {
    if (TCVBasicPin* src = n->In->GetSourcePin()) {
      EXPECT_TRUE(src->IsConnectedTo(n->In.get()));
    }
    for (Integer i = 0; i < n->Out->GetSinkCount(); ++i)
      EXPECT_EQ(n->Out->GetSink(i)->GetConnectedPin(0), n->Out.get());
  }
  form->Free();
  EXPECT_EQ(CVPinCount(), baseline) << "no pin leaked";
}

// ---------------------------------------------------------------------------
// One producer streams while other threads link, unlink and free pins: two
// linkers on the same sinks, direct and through automatic converters, and a
// thread that makes, links and frees whole sinks.

constexpr GUID IY = GUID::Literal("{5E000000-0000-0000-0000-0000000000B2}");

// A sink that takes one type only and counts what reaches it.
class TTypedSink : public TCVSinkPin {
public:
  TTypedSink(TComponent* owner, const Ref<ICVLock>& lock, const GUID& type)
      : TCVSinkPin(owner, lock), Type(type) {}
  bool ImplementsStream(const GUID& id) const override { return id == Type; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    Received.fetch_add(1, std::memory_order_relaxed);
    if (OnData)
      OnData(op);
    return 0;
  }
  const GUID Type;
  std::atomic<int> Received{0};
  std::function<void(const OpRef&)> OnData;
};

class TTypedSource : public TCVSourcePin {
public:
  TTypedSource(TComponent* owner, const Ref<ICVLock>& lock, const GUID& type)
      : TCVSourcePin(owner, lock, nullptr, 0), Type(type) {}
  bool ImplementsStream(const GUID& id) const override { return id == Type; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
  const GUID Type;
};

// Turns IX into IY: whatever reaches the input goes on through the output.
class TXToY : public TCVFormatConverter {
  FV_CLASS(TXToY, TCVFormatConverter)
  TXToY() {
    auto* out = Create<TTypedSource>(this, FLock, IY);
    out->AddType(IY);
    auto* in = Create<TTypedSink>(this, FLock, IX);
    in->AddType(IX);
    in->OnData = [out](const OpRef& op) { out->Notify(op); };
    SetPins(in, out);
  }
};

}  // namespace

FV_PUBLISHED(TXToY, )

namespace {

// A component with one sink of a given type.
class TSinkBox : public TComponent {
public:
  TSinkBox(TComponent* owner, const GUID& type) : TComponent(owner) {
    In.reset(Create<TTypedSink>(this, Lock, type));
    In->AddType(type);
  }
  void BeforeDestruction() override {
    In.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TTypedSink> In;
};

TEST(PinStress, PinsComeAndGoWhileAProducerStreams) {
  CVRegisterDefaultHandler(IX, SendX);
  CVRegisterDefaultHandler(IY, SendX);
  CVRegisterTypeConverter(IX, IY, CVConverterClass<TXToY>());
  const Integer baseline = CVPinCount();
  TComponent* form = Create<TComponent>(nullptr);
  auto* producer = Create<TNode>(form);
  producer->Build();
  TCountingSource* out = producer->Out.get();
  // Sinks shared by the two linkers: two direct, two through converters.
  std::vector<TSinkBox*> shared;
  for (const GUID& t : {IX, IX, IY, IY})
    shared.push_back(Create<TSinkBox>(form, t));

  std::atomic<bool> stop{false};
  std::atomic<long> sends{0}, made{0};
  auto producing = [&] {
    while (!stop.load()) {
      out->Notify(MakeOp<TCVClockOperation>());
      sends.fetch_add(1);
    }
  };
  auto linking = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      TTypedSink* s = shared[rng() % shared.size()]->In.get();
      switch (rng() % 5) {
        case 0:
        case 1:
          s->Connect(out);
          break;
        case 2:
          s->Disconnect();
          break;
        case 3:
          out->DisconnectFrom(s);
          break;
        default:
          s->Notify(MakeOp<TCVStopOperation>());  // upstream, through a converter when there is one
          break;
      }
    }
  };
  // Makes a sink, links it (directly or through a converter), lets a few
  // sends reach it and frees it while the producer goes on.
  auto churning = [&] {
    std::mt19937 rng(99);
    while (!stop.load()) {
      auto* box = Create<TSinkBox>(form, rng() % 2 ? IX : IY);
      box->In->Connect(out);
      for (int i = 0; i < 3 && !stop.load(); ++i)
        std::this_thread::yield();
      box->Free();
      made.fetch_add(1);
    }
  };
  RunForAWhile({producing, [&] { linking(11); }, [&] { linking(12); }, churning}, stop);
  EXPECT_GT(sends.load(), 0);
  EXPECT_GT(made.load(), 0);

  // Every link left is whole from both sides, and a send reaches each sink once.
  for (TSinkBox* b : shared)
    b->In->Received = 0;
  out->Notify(MakeOp<TCVClockOperation>());
  for (TSinkBox* b : shared) {
    TCVBasicPin* src = b->In->GetSourcePin();
    EXPECT_EQ(src == out, out->IsConnectedTo(b->In.get()));
    EXPECT_EQ(b->In->Received.load(), src ? 1 : 0);
  }
  form->Free();
  EXPECT_EQ(CVPinCount(), baseline) << "every pin and converter ended";
}

// ---------------------------------------------------------------------------
// Members of a state group send while another thread links and unlinks them:
// a group dissolves (and is freed) when its next-to-last member leaves, which
// must wait for a send that is copying the group's members.

constexpr GUID ISG = GUID::Literal("{5E000000-0000-0000-0000-0000000000C3}");

class TGroupStatePin : public TCVStatePin {
public:
  TGroupStatePin(TComponent* owner, const Ref<ICVLock>& lock) : TCVStatePin(owner, lock) { AddType(ISG); }
  bool ImplementsStream(const GUID& id) const override { return id == ISG; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override {
    Received.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<int> Received{0};
};

class TGroupBox : public TComponent {
public:
  explicit TGroupBox(TComponent* owner) : TComponent(owner) { State.reset(Create<TGroupStatePin>(this, Lock)); }
  void BeforeDestruction() override {
    State.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TGroupStatePin> State;
};

TEST(PinStress, StateGroupMembersSendWhileTheGroupFormsAndDissolves) {
  CVRegisterDefaultHandler(ISG, SendX);
  TComponent* form = Create<TComponent>(nullptr);
  std::vector<TGroupBox*> boxes;
  for (int i = 0; i < 4; ++i)
    boxes.push_back(Create<TGroupBox>(form));
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0};
  auto sending = [&](TGroupStatePin* pin) {
    while (!stop.load()) {
      pin->Notify(MakeOp<TCVNotifyOperation>());
      sends.fetch_add(1);
    }
  };
  auto linking = [&] {
    std::mt19937 rng(31);
    while (!stop.load()) {
      TGroupStatePin* a = boxes[rng() % boxes.size()]->State.get();
      TGroupStatePin* b = boxes[rng() % boxes.size()]->State.get();
      if (rng() % 2)
        a->Connect(b);
      else
        a->Disconnect();
    }
  };
  RunForAWhile({[&] { sending(boxes[0]->State.get()); }, [&] { sending(boxes[1]->State.get()); }, linking}, stop);
  EXPECT_GT(sends.load(), 0);

  // Every pin that names a group is among its members.
  for (TGroupBox* b : boxes) {
    if (TCVStateDispatcher* g = b->State->Dispatcher()) {
      EXPECT_TRUE(g->IsConnectedTo(b->State.get()));
    }
  }
  form->Free();
  EXPECT_TRUE(TCVStateDispatcher::Groups(false).empty()) << "every group went with its members";
}

// Members are made, joined and freed while two others send to their group: a
// delivery reaches only members the group still lists, each held while it
// receives, so none is called once freed.
TEST(PinStress, StateGroupMembersAreFreedWhileOthersSend) {
  CVRegisterDefaultHandler(ISG, SendX);
  TComponent* form = Create<TComponent>(nullptr);
  TGroupBox* a = Create<TGroupBox>(form);
  TGroupBox* b = Create<TGroupBox>(form);
  ASSERT_TRUE(a->State->Connect(b->State.get()));
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0}, made{0};
  auto sending = [&](TGroupStatePin* pin) {
    while (!stop.load()) {
      pin->Notify(MakeOp<TCVNotifyOperation>());
      sends.fetch_add(1);
    }
  };
  auto churning = [&] {
    while (!stop.load()) {
      TGroupBox* c = Create<TGroupBox>(form);
      c->State->Connect(a->State.get());
      c->Free();
      made.fetch_add(1);
    }
  };
  RunForAWhile({[&] { sending(a->State.get()); }, [&] { sending(b->State.get()); }, churning}, stop);
  EXPECT_GT(sends.load(), 0);
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(a->State->Dispatcher(), b->State->Dispatcher());
  EXPECT_EQ(a->State->PinCount(), 2);
  form->Free();
}

// Several threads link and unlink members of one state group at once: the
// shared pin is linked with the pins of each thread (to the pin, or to the
// group by its name), so one thread's link joins the group (or finds it
// dissolving) while another's unlink of the next-to-last member dissolves it.
// Every link asked for is made.
struct GroupLinkCase {
  const char* name;
  bool byName;  // through the group's name, as a form or an editor links
};

class StateGroupLinkers : public ::testing::TestWithParam<GroupLinkCase> {};

TEST_P(StateGroupLinkers, LinkAndUnlinkMembersOfOneGroupWhileOthersSend) {
  const bool byName = GetParam().byName;
  CVRegisterDefaultHandler(ISG, SendX);
  TComponent* form = Create<TComponent>(nullptr);
  std::vector<TGroupBox*> boxes;
  for (int i = 0; i < 5; ++i)
    boxes.push_back(Create<TGroupBox>(form));
  TGroupStatePin* shared = boxes[0]->State.get();
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0}, links{0}, failedLinks{0};
  auto link = [&](TGroupStatePin* from, TGroupStatePin* to) {
    return byName ? from->LinkToStateByName("Shared") && to->LinkToStateByName("Shared") : from->Connect(to);
  };
  auto sending = [&](TGroupStatePin* pin) {
    while (!stop.load()) {
      pin->Notify(MakeOp<TCVNotifyOperation>());
      sends.fetch_add(1);
    }
  };
  auto linking = [&](unsigned seed, std::vector<TGroupStatePin*> own) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      TGroupStatePin* mine = own[rng() % own.size()];
      bool linked = true;
      switch (rng() % 7) {
        case 0:
        case 1:
          linked = link(shared, mine);
          break;
        case 2:
        case 3:
          linked = link(mine, shared);
          break;
        case 4:
          mine->DisconnectFrom(shared);
          break;
        case 5:
          mine->Disconnect();
          break;
        default:
          if (rng() % 4 == 0)
            shared->Disconnect();
          break;
      }
      links.fetch_add(1);
      if (!linked)
        failedLinks.fetch_add(1);
    }
  };
  RunForAWhile({[&] { linking(7, {boxes[1]->State.get(), boxes[2]->State.get()}); },
                [&] { linking(8, {boxes[3]->State.get(), boxes[4]->State.get()}); },
                [&] { linking(9, {boxes[2]->State.get(), boxes[3]->State.get()}); },
                [&] { sending(shared); }, [&] { sending(boxes[3]->State.get()); }},
               stop);
  EXPECT_GT(sends.load(), 0);
  EXPECT_GT(links.load(), 0);
  EXPECT_EQ(failedLinks.load(), 0) << "a link that met a dissolving group is made in another";

  // Every pin that names a group is among its members, and every member of a
  // listed group names it. Linked by name, they all are in the one group that
  // the name finds.
  for (TGroupBox* b : boxes) {
    if (TCVStateDispatcher* g = b->State->Dispatcher()) {
      EXPECT_TRUE(g->IsConnectedTo(b->State.get()));
      if (byName) {
        EXPECT_EQ(g, TCVStateDispatcher::GetByName("Shared", false));
      }
    }
  }
  for (TCVStateDispatcher* g : TCVStateDispatcher::Groups(false)) {
    EXPECT_FALSE(g->Dissolved());
    for (auto& m : g->Members())
      EXPECT_EQ(m.RealPin->Dispatcher(), g);
  }
  form->Free();
  EXPECT_TRUE(TCVStateDispatcher::Groups(false).empty()) << "every group went with its members";
}

INSTANTIATE_TEST_SUITE_P(PinStress, StateGroupLinkers,
                         ::testing::Values(GroupLinkCase{"PinToPin", false}, GroupLinkCase{"ByGroupName", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state pin linked to a sink of another type joins it to its group through a
// converter. The group dissolves on another thread between the converter's
// entry and the sink's taking of its source (the leave clears the sink's
// source first): the link must not count as made in the group that went,
// with the sink holding a source and no group; it is made again.
class TXStatePin : public TCVStatePin {
public:
  TXStatePin(TComponent* owner, const Ref<ICVLock>& lock) : TCVStatePin(owner, lock) { AddType(IX); }
  bool ImplementsStream(const GUID& id) const override { return id == IX; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
};

class TXStateBox : public TComponent {
public:
  explicit TXStateBox(TComponent* owner) : TComponent(owner) { State.reset(Create<TXStatePin>(this, Lock)); }
  void BeforeDestruction() override {
    State.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TXStatePin> State;
};

// Calls back once, on the given thread, when a group first lists a member
// reached through a converter (under the group's lock, before the link goes on).
class TConverterEntryListener : public TInterfacedObject, public ICVPinListener {
public:
  FV_INTERFACES(ICVPinListener)
  TConverterEntryListener(std::thread::id thread, std::function<void(TCVBasicPin*)> hit)
      : thread_(thread), hit_(std::move(hit)) {}
  void PinCreated(TCVBasicPin*) override {}
  void PinDestroying(TCVBasicPin*, bool) override {}
  void PinChanged(TCVBasicPin*) override {}
  void PinConnected(TCVBasicPin*, TCVPinObject*) override {}
  void PinDisconnecting(TCVBasicPin*, TCVPinObject*) override {}
  void PinListCreated(TCVPinList*) override {}
  void PinListDestroying(TCVPinList*) override {}
  void PinListChanged(TCVPinList*) override {}
  void PinListPinAdded(TCVPinList*, TCVBasicPin*, Integer) override {}
  void PinListPinRemoving(TCVPinList*, TCVBasicPin*, Integer) override {}
  void PinListPinsSwapped(TCVPinList*, TCVBasicPin*, Integer, Integer, TCVBasicPin*) override {}
  void GroupCreated(TCVStateDispatcher*) override {}
  void GroupDestroying(TCVStateDispatcher*, bool) override {}
  void GroupChanged(TCVStateDispatcher* Group) override {
    if (std::this_thread::get_id() != thread_ || done_)
      return;
    for (auto& m : Group->Members())
      if (m.ConnectionPin != m.RealPin) {
        done_ = true;
        hit_(m.ConnectionPin);
        return;
      }
  }

private:
  std::thread::id thread_;
  std::function<void(TCVBasicPin*)> hit_;
  bool done_ = false;
};

TEST(PinStress, ALinkThroughAConverterWhoseGroupDissolvesMeanwhileIsMadeAgain) {
  CVRegisterDefaultHandler(IX, SendX);
  CVRegisterDefaultHandler(IY, SendX);
  CVRegisterTypeConverter(IX, IY, CVConverterClass<TXToY>());
  const Integer baseline = CVPinCount();
  TComponent* form = Create<TComponent>(nullptr);
  TXStatePin* state = Create<TXStateBox>(form)->State.get();
  auto* sink = Create<TSinkBox>(form, IY);

  // The dissolving thread takes the converter's input first, so the linking
  // thread waits there until the group has gone.
  std::promise<TCVBasicPin*> entered;
  std::promise<void> held;
  std::thread dissolver([&] {
    TCVBasicPin* convIn = entered.get_future().get();
    if (!convIn) {
      held.set_value();
      return;
    }
    auto section = convIn->WriteLock();
    held.set_value();
    state->Disconnect();  // the group's next-to-last member leaves
  });
  Ref<ICVPinListener> listener =
      Make<TConverterEntryListener, ICVPinListener>(std::this_thread::get_id(), [&](TCVBasicPin* convIn) {
        entered.set_value(convIn);
        held.get_future().wait();
      });
  CVAddPinListener(listener);
  const bool linked = state->Connect(sink->In.get());
  CVRemovePinListener(listener);
  bool hit = true;
  try {
    entered.set_value(nullptr);  // the listener never fired
    hit = false;
  } catch (const std::future_error&) {
  }
  dissolver.join();
  ASSERT_TRUE(hit) << "the link never went through a converter";

  // The unlink came first: the link is made again, in a new group.
  EXPECT_TRUE(linked);
  TCVStateDispatcher* g = sink->In->Dispatcher();
  ASSERT_NE(g, nullptr) << "linked in no group; source " << sink->In->GetSourcePin();
  EXPECT_EQ(state->Dispatcher(), g);
  EXPECT_TRUE(g->IsConnectedTo(sink->In.get()));
  EXPECT_EQ(sink->In->GetSourcePin(), state);
  sink->In->Received = 0;
  state->Notify(MakeOp<TCVClockOperation>());
  EXPECT_EQ(sink->In->Received.load(), 1);
  form->Free();
  EXPECT_EQ(CVPinCount(), baseline) << "every pin and converter ended";
}

}  // namespace
