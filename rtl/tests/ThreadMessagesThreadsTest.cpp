/*
 * Exercises the main thread's message queue: process-wide registered numbers, filtered peeks, and
 * which threads can post and peek at all. The fixture makes the running thread the main one and
 * empties its queue before each test, so a test finds only what it posted itself. Window
 * procedures given as lambdas keep a count or a flag, which tells a message that was merely taken
 * out from one that was dispatched or delivered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtl/Messages.h"

namespace {

class ThreadMessageQueue : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::SetMainThread();
    ProcessMessages();  // leftovers of earlier tests
  }
};

TEST_F(ThreadMessageQueue, RegisteredNumbersAreOnePerNameForTheProcess) {
  const UINT a = RegisterWindowMessage("ThreadMessageQueue.A");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(a, RegisterWindowMessage("threadmessagequeue.a"));
  EXPECT_NE(a, RegisterWindowMessage("ThreadMessageQueue.B"));
  // An empty name gets 0, which lies outside the 0xC000 to 0xFFFF range of real numbers.
  EXPECT_EQ(0u, RegisterWindowMessage(""));
  UINT fromWorker = 0;
  std::thread([&] { fromWorker = RegisterWindowMessage("ThreadMessageQueue.A"); }).join();
  EXPECT_EQ(a, fromWorker);
}

TEST_F(ThreadMessageQueue, PeekFiltersByWindowAndNumberAndRemovesOnlyWhenAsked) {
  int windowCalls = 0;
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1)
      ++windowCalls;
  });
  // The wParam values 1, 2 and 3 follow the posting order, so each row below can tell which
  // message a peek found.
  ASSERT_TRUE(PostMessage(wnd, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostThreadMessage(rtl::MainThreadId(), WM_USER + 2, 2, 0));
  ASSERT_TRUE(PostThreadMessage(rtl::MainThreadId(), WM_USER + 3, 3, 0));
  EXPECT_TRUE(rtl::HasPostedMessages());
  EXPECT_FALSE(rtl::HasSentMessages());

  struct Row {
    const char* name;
    HWND wnd;
    UINT min, max;
    bool found;
    WPARAM wParam;
  };
  const Row rows[] = {
      {"anything: the oldest", 0, 0, 0, true, 1},
      {"thread messages only", HWND_THREAD_MESSAGES, 0, 0, true, 2},
      {"the window only", wnd, 0, 0, true, 1},
      {"by number", 0, WM_USER + 3, WM_USER + 3, true, 3},
      {"window and a thread's number", wnd, WM_USER + 2, WM_USER + 3, false, 0},
      {"no such number", 0, WM_USER + 9, WM_USER + 9, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MSG m;
    // PM_NOREMOVE leaves all three messages in place, so no row depends on the rows before it.
    ASSERT_EQ(r.found, PeekMessage(&m, r.wnd, r.min, r.max, PM_NOREMOVE));
    if (r.found) {
      EXPECT_EQ(r.wParam, m.wParam);
    }
  }
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, HWND_THREAD_MESSAGES, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(0u, m.hwnd);
  EXPECT_FALSE(PeekMessage(&m, HWND_THREAD_MESSAGES, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessage(&m, wnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(wnd, m.hwnd);
  EXPECT_EQ(0, windowCalls);  // taken out, not dispatched
  DispatchMessage(&m);
  EXPECT_EQ(1, windowCalls);
  // A thread message left in the queue is dropped by the loop, harmlessly.
  ProcessMessages();
  EXPECT_FALSE(rtl::HasPostedMessages());
  EXPECT_EQ(1, windowCalls);
  DeallocateHWnd(wnd);
}

TEST_F(ThreadMessageQueue, OnlyTheMainThreadHasAQueueAndPeekDeliversSentMessages) {
  std::atomic<bool> sent{false};
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 4)
      sent = true;
  });
  // Both start as true, so the final checks pass only if the worker's calls really returned false.
  bool workerPosted = true, workerPeeked = true;
  std::thread worker([&] {
    workerPosted = PostThreadMessage(rtl::CurrentThreadId(), WM_USER + 5, 0, 0);
    MSG m;
    workerPeeked = PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
    ASSERT_TRUE(PostThreadMessage(rtl::MainThreadId(), WM_USER + 6, 0, 0));
    SendMessage(wnd, WM_USER + 4, 0, 0);
  });
  // The worker's send waits until a peek delivers it.
  MSG m;
  bool gotThreadMessage = false;
  // The filter names only WM_USER + 6, yet the same peek also lets the sent WM_USER + 4 through to
  // the window procedure. Joining the worker before this loop would deadlock, since the worker is
  // blocked in SendMessage until this thread peeks.
  while (!sent.load() || !gotThreadMessage)
    if (PeekMessage(&m, HWND_THREAD_MESSAGES, WM_USER + 6, WM_USER + 6, PM_REMOVE))
      gotThreadMessage = true;
  worker.join();
  EXPECT_FALSE(workerPosted);
  EXPECT_FALSE(workerPeeked);
  EXPECT_FALSE(PostThreadMessage(0, WM_USER + 5, 0, 0));
  DeallocateHWnd(wnd);
}

}  // namespace
