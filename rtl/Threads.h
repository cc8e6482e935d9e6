// TThread: a thread object with a two-phase start. The body (Execute) starts
// after the object is whole (in AfterConstruction, unless created suspended),
// catches every exception (kept in FatalException), and a thread is ended by
// Terminate (a request Execute polls through Terminated) and WaitFor.
//
// Freeing a running thread terminates it and waits for it, in
// BeforeDestruction, while the derived object is still whole. A thread with
// FreeOnTerminate frees itself when its body returns; freeing it earlier from
// another thread is allowed too (it then waits, and the body does not free).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "rtl/SyncObjs.h"

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
using enum TThreadPriority;

class TThread : public TObject {
public:
  explicit TThread(bool createSuspended = false);
  ~TThread() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Starts a thread created suspended; raises EThread when it already runs.
  void Start();
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until the body has returned (OnTerminate included) and returns
  // ReturnValue. On the main thread, synchronized calls and sent messages
  // are handled meanwhile. Raises EThread when called on the thread itself.
  Integer WaitFor();
  bool Finished() const;
  bool Started() const { return started_.load(std::memory_order_acquire); }

  bool FreeOnTerminate() const { return freeOnTerminate_.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool v) { freeOnTerminate_.store(v, std::memory_order_release); }
  // Best effort: applied when permitted, otherwise ignored.
  TThreadPriority Priority() const { return priority_.load(); }
  void SetPriority(TThreadPriority p);
  // 0 until the body starts.
  Cardinal ThreadID() const { return threadId_.load(std::memory_order_acquire); }
  Integer ReturnValue() const { return returnValue_.load(); }
  void SetReturnValue(Integer v) { returnValue_.store(v); }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const;

  // The name shown by debuggers and system tools; cut to 15 bytes there.
  // Call from the thread itself (usually at the top of Execute).
  static void NameThreadForDebugging(const String& name);

  // Called on the main thread (through Synchronize) after Execute returns.
  std::function<void(TObject* sender)> OnTerminate;

  // Runs fn on the main thread and waits for it (see rtl::Synchronize).
  static void Synchronize(TThread* thread, std::function<void()> fn);
  void Synchronize(std::function<void()> fn) { Synchronize(this, std::move(fn)); }
  // Runs fn on the main thread later; calls queued by a thread that is freed
  // before they run are dropped.
  static void Queue(TThread* thread, std::function<void()> fn);
  void Queue(std::function<void()> fn) { Queue(this, std::move(fn)); }
  static void RemoveQueuedEvents(TThread* thread);

  static Cardinal CurrentThreadId() { return rtl::CurrentThreadId(); }
  static Cardinal MainThreadId();
  // Gives up the rest of the time slice.
  static void Yield();
  static void Sleep(Cardinal ms);

protected:
  virtual void Execute() = 0;
  // Runs OnTerminate on the main thread.
  virtual void DoTerminate();
  // Called by Terminate, on the calling thread, after the flag is set.
  virtual void TerminatedSet() {}

private:
  void Body();
  void ApplyPriority();

  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable finishedCv_;
  bool finished_ = false;
  bool destroying_ = false;
  bool createSuspended_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<TThreadPriority> priority_{tpNormal};
  std::atomic<Cardinal> threadId_{0};
  std::atomic<Integer> returnValue_{0};
  std::atomic<long> nativeTid_{0};
  std::exception_ptr fatal_;
};

// A thread that runs a function (TThread::CreateAnonymousThread).
class TAnonymousThread : public TThread {
public:
  explicit TAnonymousThread(std::function<void()> proc) : TThread(true), proc_(std::move(proc)) {
    SetFreeOnTerminate(true);
  }

protected:
  void Execute() override {
    if (proc_)
      proc_();
  }

private:
  std::function<void()> proc_;
};
