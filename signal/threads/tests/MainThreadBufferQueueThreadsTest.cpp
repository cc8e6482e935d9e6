// The main-thread buffer queue fed from another thread: the handler runs on
// the main thread only, in the order buffers were added; without "keep all"
// the newest buffer wins; a clear drops what waits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "rtl/Messages.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/threads/TRMainThreadBufferQueue.h"

namespace {

using namespace std::chrono_literals;

Ref<ITRData> Numbered(std::uint8_t n) {
  return Ref<ITRData>(TTRBlockBuffer::CreateData(&n, 1));
}

std::uint8_t NumberOf(const Ref<ITRData>& d) {
  Ref<ITRBlockBuffer> b;
  return Supports<ITRBlockBuffer>(d, b) ? b->Read()[0] : 0xFF;
}

TEST(MainThreadBufferQueueThreads, HandsBuffersFromAWorkerToTheMainThread) {
  struct Row {
    const char* name;
    bool keepAll;
  };
  for (const Row& r : {Row{"keep all", true}, Row{"newest only", false}}) {
    SCOPED_TRACE(r.name);
    std::vector<std::uint8_t> got;
    bool offMain = false;
    auto* queue = Create<TTRMainThreadBufferQueue>(
        TTRMainThreadBufferQueue::TOnBuffer([&](TObject*, const Ref<ITRData>& d) {
          offMain |= !rtl::IsMainThread();
          got.push_back(NumberOf(d));
        }));
    std::thread worker([&] {
      for (std::uint8_t n = 0; n < 100; ++n)
        queue->AddBuffer(Numbered(n), r.keepAll);
    });
    worker.join();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return queue->Count() == 0 && !got.empty() && got.back() == 99; }, 5000));
    EXPECT_FALSE(offMain);
    if (r.keepAll) {
      ASSERT_EQ(got.size(), 100u);
      for (std::uint8_t n = 0; n < 100; ++n)
        EXPECT_EQ(got[n], n);
    } else {
      EXPECT_EQ(got, std::vector<std::uint8_t>{99});  // all were added before the main loop ran
    }
    // Added, then cleared before the main loop: never handed over.
    got.clear();
    std::thread late([&] { queue->AddBuffer(Numbered(7), true); });
    late.join();
    queue->Clear();
    ProcessMessages();
    EXPECT_TRUE(got.empty());
    queue->Free();
  }
}

// Data that runs a handler when it is released.
class TReleaseProbeData : public TInterfacedObject, public ITRData {
public:
  FV_INTERFACES(ITRData)
  explicit TReleaseProbeData(std::function<void()> AOnRelease) : FOnRelease(std::move(AOnRelease)) {}
  void BeforeDestruction() override {
    FOnRelease();
    TInterfacedObject::BeforeDestruction();
  }
  TObject* GetInstance() override { return this; }
  Ref<ITRData> MakeCopy() override { return nullptr; }
  void AddCustom(const Ref<ITRData>&) override {}
  Integer GetCustomCount() override { return 0; }
  Ref<ITRData> GetCustom(Integer) override { return nullptr; }

private:
  std::function<void()> FOnRelease;
};

// A buffer that AddBuffer drops (no "keep all") is released after the
// queue's lock: a release that waits for another thread asking the queue
// (or asks it itself) does not wait for ever.
TEST(MainThreadBufferQueueThreads, DroppedBuffersAreReleasedOutsideTheLock) {
  auto* queue = Create<TTRMainThreadBufferQueue>(TTRMainThreadBufferQueue::TOnBuffer());
  std::future<Integer> other;
  bool otherDone = false;
  queue->AddBuffer(Ref<ITRData>(Make<TReleaseProbeData, ITRData>([&] {
                     other = std::async(std::launch::async, [&] { return queue->Count(); });
                     otherDone = other.wait_for(2s) == std::future_status::ready;
                   })),
                   false);
  queue->AddBuffer(Numbered(1), false);
  EXPECT_TRUE(otherDone) << "the release waited for the queue's lock";
  EXPECT_EQ(other.get(), 1);
  queue->Free();
}

}  // namespace
