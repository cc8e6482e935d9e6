// The worker thread of the threaded filter base: operations reach FilterPump
// in order, on the worker, under the processing lock; a wait for the queue
// returns only once everything pushed before it is done; a throwing
// FilterPump does not end the worker; turning the worker off drains it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "audio/TRBasicCommonFilter.h"

namespace {

class TRecordingFilter : public TTRBasicThreadedEnableFilter {
public:
  using TTRBasicThreadedEnableFilter::TTRBasicThreadedEnableFilter;

  TCVNotifyResult FilterPump(const OpRef& Operation) override {
    // Still inside the processing lock: a second section on another thread
    // would have to wait, so holding it here is checked by the counter.
    const int inside = ++Inside;
    EXPECT_EQ(inside, 1);
    {
      std::lock_guard lk(Mu);
      Seen.push_back(Operation.get());
      Threads.push_back(std::this_thread::get_id());
    }
    if (ThrowOn == Operation.get()) {
      --Inside;
      throw std::runtime_error("from the filter");
    }
    --Inside;
    return 0;
  }
  std::mutex Mu;
  std::vector<const void*> Seen;
  std::vector<std::thread::id> Threads;
  std::atomic<int> Inside{0};
  const void* ThrowOn = nullptr;
};

struct FilterThread : ::testing::Test {
  void SetUp() override { filter = Create<TRecordingFilter>(nullptr); }
  void TearDown() override {
    if (filter)
      filter->Free();
  }
  TRecordingFilter* filter = nullptr;
};

TEST_F(FilterThread, OperationsReachFilterPumpInOrderOnTheWorker) {
  filter->SetThreaded(true);
  ASSERT_NE(filter->FilterThread(), nullptr);
  std::vector<OpRef> ops;
  for (int i = 0; i < 2000; ++i)
    ops.push_back(MakeOp<TCVStopOperation>());
  filter->ThrowOn = ops[10].get();
  // Two delivering threads push their halves; each half keeps its order.
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i)
      filter->PushOperation(ops[static_cast<std::size_t>(i)]);
  });
  for (int i = 1000; i < 2000; ++i)
    filter->PushOperation(ops[static_cast<std::size_t>(i)]);
  a.join();
  filter->FilterThread()->WaitForQueueEmpty();
  ASSERT_EQ(filter->Seen.size(), 2000u);
  const std::unordered_set<const void*> firstHalf = [&] {
    std::unordered_set<const void*> h;
    for (std::size_t i = 0; i < 1000; ++i)
      h.insert(ops[i].get());
    return h;
  }();
  std::vector<const void*> first, second;
  for (const void* p : filter->Seen)
    (firstHalf.count(p) ? first : second).push_back(p);
  ASSERT_EQ(first.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(first[i], ops[i].get());
    ASSERT_EQ(second[i], ops[1000 + i].get());
  }
  for (const std::thread::id& t : filter->Threads)
    EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(FilterThread, WithoutWorkerThePushRunsAtOnceAndTurningItOffDrains) {
  const OpRef op = MakeOp<TCVStopOperation>();
  filter->PushOperation(op);
  ASSERT_EQ(filter->Seen.size(), 1u);
  EXPECT_EQ(filter->Threads[0], std::this_thread::get_id());

  filter->SetThreaded(true);
  for (int i = 0; i < 500; ++i)
    filter->PushOperation(op);
  filter->SetThreaded(false);
  EXPECT_EQ(filter->FilterThread(), nullptr);
  EXPECT_EQ(filter->Seen.size(), 501u);
}

// The worker switched on and off while another thread delivers: every
// operation reaches FilterPump once, in the order it was pushed.
TEST_F(FilterThread, SwitchingTheWorkerWhileOperationsArriveLosesNoneAndKeepsTheOrder) {
  std::vector<OpRef> ops;
  for (int i = 0; i < 200000; ++i)
    ops.push_back(MakeOp<TCVStopOperation>());
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (const OpRef& op : ops)
      filter->PushOperation(op);
    done = true;
  });
  int switches = 0;
  for (bool on = true; !done; on = !on, ++switches)
    filter->SetThreaded(on);
  pusher.join();
  filter->SetThreaded(false);
  EXPECT_GT(switches, 0);
  ASSERT_EQ(filter->Seen.size(), ops.size());
  std::size_t misplaced = 0;
  for (std::size_t i = 0; i < ops.size(); ++i)
    misplaced += filter->Seen[i] != ops[i].get() ? 1 : 0;
  EXPECT_EQ(misplaced, 0u);
}

TEST_F(FilterThread, FreeingWithQueuedOperationsEndsTheWorker) {
  filter->SetThreaded(true);
  for (int i = 0; i < 1000; ++i)
    filter->PushOperation(MakeOp<TCVStopOperation>());
  filter->Free();
  filter = nullptr;
  SUCCEED();
}

}  // namespace
