/*
 * Sets and reads thread priorities and asks for the message queue's status, from the main thread
 * and from workers, to show that both answers depend on the calling thread. The priority test puts
 * the old value back, and the queue test empties the queue before it posts and at its end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/win/WinApi.h"
#include "rtl/Messages.h"

namespace {

TEST(ThreadPriority, EachThreadKeepsTheValueItSet) {
  const HANDLE self = GetCurrentThread();
  const int old = GetThreadPriority(self);
  ASSERT_EQ(TRUE, SetThreadPriority(self, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, GetThreadPriority(self));
  int other = -100;
  std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, other);
  ASSERT_EQ(TRUE, SetThreadPriority(self, old));
  EXPECT_EQ(old, GetThreadPriority(self));

  struct Row {
    const char* name;
    HANDLE thread;
    int priority;
    DWORD error;
  };
  const Row rows[] = {
      {"another handle", HANDLE(12345), THREAD_PRIORITY_NORMAL, ERROR_INVALID_HANDLE},
      {"no such priority", self, 7, ERROR_INVALID_PARAMETER},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FALSE, SetThreadPriority(r.thread, r.priority));
    EXPECT_EQ(r.error, GetLastError());
    // A refused call must leave the priority as it was.
    EXPECT_EQ(old, GetThreadPriority(self));
  }
  EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(HANDLE(12345)));
}

TEST(QueueStatus, ReportsWhatWaitsInTheMainThreadsQueue) {
  rtl::SetMainThread();
  ProcessMessages();
  EXPECT_EQ(0u, GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE));
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  // The high word holds the kinds of message now waiting, hence the shift by 16.
  EXPECT_EQ(QS_POSTMESSAGE, GetQueueStatus(QS_POSTMESSAGE) >> 16);
  EXPECT_EQ(0u, GetQueueStatus(QS_SENDMESSAGE));
  // Starts at 1, so the 0 must come from the worker.
  DWORD fromWorker = 1;
  std::thread([&] { fromWorker = GetQueueStatus(QS_POSTMESSAGE); }).join();
  EXPECT_EQ(0u, fromWorker);  // other threads have no queue
  ProcessMessages();
  EXPECT_EQ(0u, GetQueueStatus(QS_POSTMESSAGE));
}

}  // namespace
