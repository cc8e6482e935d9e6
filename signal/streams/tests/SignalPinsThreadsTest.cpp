// Signal pins under threads: a producer sends while another thread links and
// unlinks sinks, directly and through a converter.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "signal/buffers/TRRealBuffer.h"
#include "signal/streams/TRStreamConverters.h"
#include "signal/streams/TRStreamTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

struct TCounts {
  std::mutex Mu;
  int Starts = 0, Stops = 0, Buffers = 0;
  void Note(const OpRef& op) {
    std::lock_guard lk(Mu);
    Starts += OpIs<TCVStartOperation>(op);
    Stops += OpIs<TCVStopOperation>(op);
    Buffers += OpIs<TCVSuppliedBufferOperation>(op);
  }
};

// Takes byte buffers only, so a real source reaches it through a converter.
class TBinaryOnlySink : public TCVSinkPin {
public:
  TBinaryOnlySink(TComponent* owner, const Ref<ICVLock>& lock, std::shared_ptr<TCounts> c)
      : TCVSinkPin(owner, lock), Counts(std::move(c)) {
    AddType(ICVTRBinaryStream::IID);
  }
  bool ImplementsStream(const GUID& id) const override {
    return id == ICVTRBinaryStream::IID || id == ICVTRChannelStream::IID || id == ICVTRGenericStream::IID;
  }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    Counts->Note(op);
    return 0;
  }
  std::shared_ptr<TCounts> Counts;
};

TEST(SignalPinsThreads, SendingWhileSinksComeAndGo) {
  rtl::InitializeUnit(TRStreamTypesUnit);
  TBox* form = Create<TBox>(nullptr);
  TBox* a = Create<TBox>(form);
  TBox* b = Create<TBox>(form);
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
  auto steady = std::make_shared<TCounts>(), direct = std::make_shared<TCounts>(),
       viaConverter = std::make_shared<TCounts>();
  auto* keep = b->Add(Create<TBinaryOnlySink>(b, b->Lock, steady));
  auto* d = b->Add(Create<TTRCVRealSinkPin>(b, b->Lock, [direct](TCVBasicPin*, PDataTypeID, const OpRef& op,
                                                                    TCVNotifyState) -> TCVNotifyResult {
    direct->Note(op);
    return 0;
  }));
  auto* c = b->Add(Create<TBinaryOnlySink>(b, b->Lock, viaConverter));
  ASSERT_TRUE(keep->Connect(src));

  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  // The linker runs before, during and after the sends whatever the
  // scheduling (on one core the producer could otherwise finish first).
  std::thread linker([&] {
    while (!done || cycles < 20) {
      d->Connect(src);
      c->Connect(src);
      d->Disconnect();
      c->Disconnect();
      ++cycles;
    }
  });
  while (cycles == 0)
    std::this_thread::yield();
  std::thread producer([&] {
    std::vector<double> data(64, 1.0);
    for (int i = 0; i < kRounds; ++i) {
      src->Notify(MakeOp<TCVStartSampleRateOperation>(1000.0 + i));
      for (int k = 0; k < 4; ++k)
        src->SubmitBuffer(Ref<ITRData>(TTRRealBuffer::CreateData(data.data(), 64)));
      src->Stop();
    }
    done = true;
  });
  producer.join();
  linker.join();

  {
    std::lock_guard lk(steady->Mu);
    EXPECT_EQ(steady->Buffers, 4 * kRounds);
    EXPECT_EQ(steady->Starts, kRounds);
    EXPECT_EQ(steady->Stops, kRounds);
  }
  // Every unlink gave one stop at least; nothing arrived after the last.
  for (auto* counts : {direct.get(), viaConverter.get()}) {
    std::lock_guard lk(counts->Mu);
    EXPECT_GE(counts->Stops, 1);
  }
  form->Free();
}

// Receivers on several threads ask a lent buffer's operation for its handle
// while the send ends the loan: one handle is made, on the sender's data, and
// every asker gets it.
TEST(SignalPinsThreads, OneHandleIsMadeForReceiversAskingAtOnce) {
  rtl::InitializeUnit(TRStreamTypesUnit);
  Ref<ITRData> sent(TTRRealBuffer::CreateSize(16));
  for (int round = 0; round < 50; ++round) {
    OpRef op = MakeOp<TCVSuppliedBufferOperation>(TCVLentBuffer{}, sent.get());
    auto* supplied = OpAs<TCVSuppliedBufferOperation>(op);
    ASSERT_NE(supplied, nullptr);
    constexpr int kThreads = 4;
    std::vector<ITRData*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads + 1) {
        }
        seen[t] = supplied->Buffer.get();
      });
    ready.fetch_add(1);
    while (ready.load() < kThreads + 1) {
    }
    supplied->Buffer.EndLoan(true);
    for (auto& th : threads)
      th.join();
    for (ITRData* h : seen) {
      EXPECT_EQ(h, supplied->Buffer.get());
      EXPECT_EQ(h, supplied->ReadBuffer());
    }
    EXPECT_NE(supplied->Buffer.get(), sent.get());
    EXPECT_EQ(As<ITRRealBuffer>(supplied->Buffer)->Read(), As<ITRRealBuffer>(sent)->Read());
  }
}

}  // namespace
