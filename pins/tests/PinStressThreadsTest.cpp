// Several threads link, unlink and send on shared pins at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  std::vector<std::future<void>> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.push_back(std::async(std::launch::async, worker, 1234 + t));
  std::this_thread::sleep_for(1500ms);
  stop = true;
  for (auto& f : threads)
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << "deadlock";
  for (auto& f : threads)
    f.get();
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

}  // namespace
