/*
 * Checks the life of a thread object: start, termination, waiting, freeing, and calls passed to
 * the main thread. The bodies either loop until Terminate is called, wait for a gate that the test
 * opens, or end at once, so a test can decide what happens first. Destructors add to a shared
 * counter, which shows whether an object was freed once, twice or not at all. The fixture first
 * makes the thread that runs the test the main thread.
 */
#include "rtl/Threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rtl/Messages.h"

namespace {

using namespace std::chrono_literals;

// Atomic because a thread that frees itself does so while the test polls this value. Tests that
// use it set it to zero first.
std::atomic<int> g_destroyed{0};

class TCounter : public TThread {
public:
  explicit TCounter(bool suspended = false) : TThread(suspended) {}
  ~TCounter() override { ++g_destroyed; }
  std::atomic<int> Loops{0};
  // A plain string written by the thread, so it may be read only after WaitFor has returned.
  String Name;
  int Configured = 42;  // set in the constructor: Execute must see it
  std::atomic<int> SeenConfigured{0};

protected:
  void Execute() override {
    SeenConfigured = Configured;
    NameThreadForDebugging("AudioOut1.TTRNotifyThread");
    char buf[32] = {};
    // Linux limits a thread name to 15 bytes plus the terminator, so the long name comes back cut
    // short.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    Name = buf;
    while (!Terminated()) {
      ++Loops;
      std::this_thread::sleep_for(1ms);
    }
    SetReturnValue(7);
  }
};

class TThrower : public TThread {
protected:
  void Execute() override { throw EConvertError("from the body"); }
};

class TQuick : public TThread {
public:
  // The body waits until the gate is true, or ends at once if the pointer is null. The gate is not
  // owned and must outlive the thread.
  explicit TQuick(std::atomic<bool>* gate) : TThread(false), gate_(gate) {}
  ~TQuick() override { ++g_destroyed; }

protected:
  void Execute() override {
    while (gate_ && !gate_->load())
      std::this_thread::sleep_for(1ms);
  }

private:
  std::atomic<bool>* gate_;
};

class ThreadTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::SetMainThread(); }
};

TEST_F(ThreadTest, RunsTheBodyOnTheWholeObjectAndStopsOnTerminate) {
  g_destroyed = 0;
  TCounter* t = Create<TCounter>();
  // Waits for a few rounds so that Terminate meets a body that is already running.
  while (t->Loops.load() < 3)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(t->SeenConfigured.load(), 42);
  EXPECT_NE(t->ThreadID(), 0u);
  EXPECT_NE(t->ThreadID(), TThread::CurrentThreadId());
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 7);
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(t->Name, "AudioOut1.TTRNo");  // 15 bytes
  t->Free();
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST_F(ThreadTest, FreeTerminatesAndWaitsForARunningThread) {
  g_destroyed = 0;
  TCounter* t = Create<TCounter>();
  t->SetPriority(tpHighest);  // best effort: must not fail
  t->Free();
  EXPECT_EQ(g_destroyed.load(), 1);
  // Created suspended and never started: Free does not wait.
  TCounter* s = Create<TCounter>(true);
  EXPECT_FALSE(s->Started());
  EXPECT_THROW(s->WaitFor(), EThread);
  s->Free();
  EXPECT_EQ(g_destroyed.load(), 2);
}

TEST_F(ThreadTest, ExceptionsStayInTheThread) {
  TThrower* t = Create<TThrower>();
  t->WaitFor();
  ASSERT_TRUE(t->FatalException());
  EXPECT_THROW(std::rethrow_exception(t->FatalException()), EConvertError);
  t->Free();
}

TEST_F(ThreadTest, FreeOnTerminateFreesItself) {
  g_destroyed = 0;
  std::atomic<bool> gate{false};
  TQuick* t = Create<TQuick>(&gate);
  t->SetFreeOnTerminate(true);
  // The gate opens only after the flag is set; otherwise the body could end first and not free
  // itself. From here on t may be gone and must not be used.
  gate = true;
  for (int i = 0; i < 5000 && g_destroyed.load() == 0; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(g_destroyed.load(), 1);

  // Freed by its owner before the body ends: the owner's Free waits, the body does not free again.
  std::atomic<bool> gate2{false};
  TQuick* u = Create<TQuick>(&gate2);
  u->SetFreeOnTerminate(true);
  // Free blocks this thread until the body ends, so another thread has to open the gate.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate2 = true;
  });
  u->Free();
  opener.join();
  // Leaves time for a wrong second free to show up as a count of 3.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_destroyed.load(), 2);
}

TEST_F(ThreadTest, OnTerminateAndSynchronizeRunOnTheMainThreadWhileItWaits) {
  class TSync : public TThread {
  public:
    // Created suspended so that OnTerminate can be set before the body runs.
    TSync() : TThread(true) {}
    std::atomic<bool> SyncOnMain{false};

  protected:
    void Execute() override {
      Synchronize([this] { SyncOnMain = rtl::IsMainThread(); });
    }
  };
  TSync* t = Create<TSync>();
  bool terminateOnMain = false;
  t->OnTerminate = [&](TObject* sender) {
    terminateOnMain = rtl::IsMainThread() && sender == t;
  };
  t->Start();
  EXPECT_THROW(t->Start(), EThread);
  t->WaitFor();  // handles the synchronized calls meanwhile
  EXPECT_TRUE(t->SyncOnMain.load());
  EXPECT_TRUE(terminateOnMain);
  t->Free();
}

TEST_F(ThreadTest, WaitForOnTheMainThreadDeliversSentMessages) {
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = 9; });
  std::atomic<LRESULT> got{0};
  TThread* t = Create<TAnonymousThread>([&] {
    PostMessage(wnd, WM_USER, 0, 0);  // stays queued: WaitFor delivers only sent messages and calls
    got = SendMessage(wnd, WM_USER, 0, 0);
  });
  // An anonymous thread frees itself by default, but the test still uses t after it has ended.
  t->SetFreeOnTerminate(false);
  t->Start();
  t->WaitFor();
  EXPECT_EQ(got.load(), 9);
  t->Free();
  // Takes the posted message off the queue while its window still exists.
  ProcessMessages();
  DeallocateHWnd(wnd);
}

TEST_F(ThreadTest, AnonymousThreadRunsItsFunction) {
  std::atomic<int> ran{0};
  TThread* t = Create<TAnonymousThread>([&] { ++ran; });
  EXPECT_TRUE(t->FreeOnTerminate());
  // With FreeOnTerminate on, t may be freed at any time after this, so only ran is read below.
  t->Start();
  for (int i = 0; i < 5000 && ran.load() == 0; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
