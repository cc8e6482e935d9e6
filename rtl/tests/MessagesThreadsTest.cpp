/*
 * Tests the message queue that ties worker threads to the main thread: posted and sent messages,
 * timers, queued calls and the run loop. The test thread plays the main thread, and messages from
 * workers and timers are handled only while it pumps. Most waits therefore go through
 * ProcessMessagesUntil, which stops at a condition or a time limit in milliseconds. Workers are
 * joined before the locals they refer to go away, and hooks that capture locals are reset at the
 * end of their test.
 */
#include "rtl/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "rtl/SyncObjs.h"
#include "rtl/Threads.h"

namespace {

using namespace std::chrono_literals;

class MainQueue : public ::testing::Test {
protected:
  void SetUp() override {
    // The calling thread must be known as the main one before it pumps, and pumping here keeps old
    // messages out of the next test.
    rtl::SetMainThread();
    ProcessMessages();  // leftovers of earlier tests
  }
};

TEST_F(MainQueue, PostsFromSeveralThreadsArriveInOrderPerSenderOnTheMainThread) {
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::vector<LPARAM>> got(kSenders);
  int offMain = 0;
  // The procedure fills the vectors without a lock because it is expected on the main thread
  // alone; offMain counts calls made elsewhere.
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (!rtl::IsMainThread())
      ++offMain;
    if (m.Msg == WM_USER + 1)
      got[m.WParam].push_back(m.LParam);
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([=] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(PostMessage(wnd, WM_USER + 1, static_cast<WPARAM>(s), i));
    });
  auto total = [&] {
    std::size_t n = 0;
    for (auto& g : got)
      n += g.size();
    return n;
  };
  // Waits for 4 * 500 = 2000 messages, at most ten seconds. Order is promised per sender, not
  // between senders, so the check below goes sender by sender.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return total() == kSenders * kEach; }, 10000));
  for (auto& t : senders)
    t.join();
  EXPECT_EQ(offMain, 0);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(got[s].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
      ASSERT_EQ(got[s][i], i) << "sender " << s;
  }
  DeallocateHWnd(wnd);
}

TEST_F(MainQueue, SendMessageFromAWorkerBlocksUntilTheMainThreadHandlesIt) {
  bool onMain = false;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    onMain = rtl::IsMainThread();
    m.Result = static_cast<LRESULT>(m.WParam) * 2;
  });
  std::atomic<bool> returned{false};
  std::atomic<LRESULT> result{0};
  std::thread worker([&] {
    // The result is stored before the flag, so once returned reads true the result is there as
    // well.
    result = SendMessage(wnd, WM_USER, 21, 0);
    returned = true;
  });
  // Gives the worker time to send. It must still be blocked afterwards, since this thread has not
  // pumped.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());  // nobody pumped yet
  EXPECT_TRUE(ProcessMessagesUntil([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_TRUE(onMain);
  // On the main thread the procedure is called directly.
  EXPECT_EQ(SendMessage(wnd, WM_USER, 5, 0), 10);
  DeallocateHWnd(wnd);
}

TEST_F(MainQueue, TimersFireOnTheMainThreadUntilKilled) {
  int ticks = 0;
  bool offMain = false;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER && m.WParam == 7) {
      ++ticks;
      offMain |= !rtl::IsMainThread();
    }
  });
  EXPECT_EQ(SetTimer(wnd, 7, 15), 7u);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return ticks >= 3; }, 3000));
  EXPECT_FALSE(offMain);
  EXPECT_TRUE(KillTimer(wnd, 7));
  EXPECT_FALSE(KillTimer(wnd, 7));
  int at = ticks;
  // The condition is never true, so this pumps for the full 60 ms, four periods of the 15 ms
  // timer, to show that no further tick comes.
  ProcessMessagesUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, at);
  EXPECT_EQ(SetTimer(HWND(12345), 1, 10), 0u);  // no such window
  DeallocateHWnd(wnd);
}

// A window timer asked for with id 0 gets id 1, and is that timer: its
// WM_TIMER carries 1 and KillTimer with 1 (or 0 again) stops it.
TEST_F(MainQueue, TimerIdZeroIsTheTimerOfTheIdReturned) {
  std::vector<WPARAM> ids;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER)
      ids.push_back(m.WParam);
  });
  const UINT_PTR id = SetTimer(wnd, 0, 10);
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return !ids.empty(); }, 3000));
  EXPECT_EQ(ids, std::vector<WPARAM>{id});
  EXPECT_TRUE(KillTimer(wnd, id));
  // Id 0 means timer 1 here too, and that one has just been stopped.
  EXPECT_FALSE(KillTimer(wnd, 0));
  ids.clear();
  ProcessMessagesUntil([] { return false; }, 40);
  EXPECT_TRUE(ids.empty());  // stopped
  EXPECT_EQ(SetTimer(wnd, 0, 10), 1u);
  EXPECT_EQ(SetTimer(wnd, 1, 10), 1u);  // the same timer, restarted
  EXPECT_TRUE(KillTimer(wnd, 0));
  EXPECT_FALSE(KillTimer(wnd, 1));
  DeallocateHWnd(wnd);
}

TEST_F(MainQueue, DestroyedWindowsAreHarmless) {
  int handled = 0;
  HWND wnd = AllocateHWnd([&](TMessage&) { ++handled; });
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_TRUE(PostMessage(wnd, WM_USER, 0, 0));
  // A posted message and a running timer are both pending when the window goes; neither may reach
  // the procedure.
  SetTimer(wnd, 1, 10);
  DeallocateHWnd(wnd);
  DeallocateHWnd(wnd);  // twice is harmless
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
  EXPECT_FALSE(PostMessage(~HWND(0), WM_USER, 0, 0));
  ProcessMessagesUntil([] { return false; }, 40);
  EXPECT_EQ(handled, 0);

  // A worker's SendMessage to a window that ends before the message is handled returns 0.
  HWND w2 = AllocateHWnd([&](TMessage& m) { m.Result = 1; });
  std::atomic<LRESULT> r{-1};
  std::thread worker([&] { r = SendMessage(w2, WM_USER, 0, 0); });
  // No timer is left, so the timeout falls to 0 only when the worker's message is waiting.
  while (rtl::NextTimeout() != 0)  // until the send is queued
    std::this_thread::sleep_for(1ms);
  // Ending the window releases the blocked sender; without that the join would wait forever.
  DeallocateHWnd(w2);
  worker.join();
  EXPECT_EQ(r.load(), 0);

  // A window may end itself from inside its own procedure.
  HWND self = 0;
  // The handle is captured by reference because it gets its value only after AllocateHWnd returns.
  self = AllocateHWnd([&](TMessage& m) {
    DeallocateHWnd(self);
    m.Result = 3;
  });
  EXPECT_EQ(SendMessage(self, WM_USER, 0, 0), 3);
  EXPECT_FALSE(IsWindow(self));
}

TEST_F(MainQueue, RunEndsOnTerminate) {
  int ticks = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    // Ticks are counted for timer messages only, and the second one ends the loop.
    if (m.Msg == WM_TIMER && ++ticks == 2)
      ::Terminate();
  });
  SetTimer(wnd, 1, 10);
  ::Run();
  EXPECT_EQ(ticks, 2);
  // Run clears the request as it returns, so the second Run below does not end at once because of
  // the first Terminate.
  EXPECT_FALSE(Terminated());
  DeallocateHWnd(wnd);

  // Terminate from another thread.
  std::thread t([] {
    std::this_thread::sleep_for(20ms);
    ::Terminate();
  });
  ::Run();
  t.join();
}

TEST_F(MainQueue, SynchronizeAndQueueRunOnTheMainThread) {
  std::vector<int> order;
  std::atomic<bool> done{false};
  bool syncOnMain = false;
  std::thread worker([&] {
    // Queue returns at once and Synchronize waits, yet both calls run in the order they were made,
    // hence 1, 2.
    rtl::Queue([&] { order.push_back(1); });
    rtl::Synchronize([&] {
      syncOnMain = rtl::IsMainThread();
      order.push_back(2);
    });
    // An exception thrown on the main thread is passed back to the waiting worker.
    EXPECT_THROW(rtl::Synchronize([] { throw ERangeError("bad"); }), ERangeError);
    done = true;
  });
  EXPECT_TRUE(ProcessMessagesUntil([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(syncOnMain);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Queued calls of a tag can be withdrawn before they run.
  int ran = 0;
  int tag;
  // The join makes sure the call is queued before it is withdrawn. Only the address of tag
  // matters, not its value.
  std::thread([&] { rtl::QueueTagged(&tag, [&] { ++ran; }); }).join();
  rtl::RemoveQueuedCalls(&tag);
  ProcessMessages();
  EXPECT_EQ(ran, 0);
}

TEST_F(MainQueue, ExceptionsInWindowProceduresGoToTheHandler) {
  std::string seen;
  rtl::SetExceptionHandler([&](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      seen = ex.Message;
    }
  });
  HWND wnd = AllocateHWnd([](TMessage&) { throw EConvertError("oops"); });
  PostMessage(wnd, WM_USER, 0, 0);
  ProcessMessages();
  EXPECT_EQ(seen, "oops");
  // The handler refers to the local string seen and must not outlive this test.
  rtl::SetExceptionHandler(nullptr);
  DeallocateHWnd(wnd);
}

TEST_F(MainQueue, WakeHookIsCalledWhenWorkArrives) {
  std::atomic<int> wakes{0};
  rtl::SetWakeHook([&] { ++wakes; });
  HWND wnd = AllocateHWnd([](TMessage&) {});
  std::thread([&] { PostMessage(wnd, WM_USER, 0, 0); }).join();
  EXPECT_GE(wakes.load(), 1);
  // A timeout of 0 means that work is waiting; DispatchPending then handles it and returns true.
  EXPECT_EQ(rtl::NextTimeout(), 0u);
  EXPECT_TRUE(rtl::DispatchPending());
  rtl::SetWakeHook(nullptr);
  DeallocateHWnd(wnd);
}

}  // namespace
