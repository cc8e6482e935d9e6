/*
 * Runs a thread object's body on a std::thread and settles who ends and who frees the object.
 * Control passes from AfterConstruction through Start to Body, which runs Execute, then
 * DoTerminate, then sets finished_ and wakes waiters. mu_ guards finished_, destroying_ and
 * fatal_, while the flags other threads poll are atomics. destroying_ is the claim on the object:
 * if BeforeDestruction sets it first from another thread, Body does not free; otherwise a
 * FreeOnTerminate body claims and frees itself.
 */
#include "rtl/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "rtl/Messages.h"

TThread::TThread(bool createSuspended) : createSuspended_(createSuspended) {}

TThread::~TThread() {
  // Normally already joined by BeforeDestruction; this covers a plain delete.
  if (thread_.joinable()) {
    // join on the running thread itself throws, and destroying a joinable std::thread ends the
    // process, so this path gives the handle up.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      terminated_.store(true);
      thread_.join();
    }
  }
}

void TThread::AfterConstruction() {
  TObject::AfterConstruction();
  if (!createSuspended_)
    Start();
}

void TThread::Start() {
  std::lock_guard lk(mu_);
  if (started_.load())
    throw EThread("Thread already started");
  // Set before the thread exists, because the body can run at once and ask Started(); a failed
  // creation takes it back below.
  started_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { Body(); });
  } catch (const std::system_error& e) {
    started_.store(false);
    throw EThread(String("Thread creation error: ") + e.what());
  }
}

void TThread::Body() {
  threadId_.store(rtl::CurrentThreadId(), std::memory_order_release);
  // setpriority needs the kernel's thread id. A priority set before this point waits in priority_
  // and is applied next.
  nativeTid_.store(static_cast<long>(::syscall(SYS_gettid)));
  ApplyPriority();
  std::exception_ptr fatal;
  try {
    Execute();
  } catch (...) {
    // Kept rather than rethrown: an exception leaving a std::thread's function calls
    // std::terminate.
    fatal = std::current_exception();
  }
  {
    std::lock_guard lk(mu_);
    fatal_ = fatal;
  }
  CatchAll([this] { DoTerminate(); });
  bool selfFree = false;
  {
    // Start holds mu_ until thread_ is assigned, so detach below sees it.
    std::lock_guard lk(mu_);
    finished_ = true;
    if (freeOnTerminate_.load() && !destroying_) {
      destroying_ = true;
      selfFree = true;
      if (thread_.joinable())
        thread_.detach();
    }
    finishedCv_.notify_all();
  }
  rtl::Wake();  // a WaitFor on the main thread sleeps in the message queue
  if (selfFree)
    CatchAll([this] { Free(); });
}

void TThread::BeforeDestruction() {
  // A thread that frees itself skips the wait, since WaitFor raises on its own thread.
  const bool onSelf = started_.load() && ThreadID() == rtl::CurrentThreadId();
  if (!onSelf) {
    {
      std::lock_guard lk(mu_);
      destroying_ = true;
    }
    if (started_.load()) {
      Terminate();
      WaitFor();
      if (thread_.joinable())
        thread_.join();
    }
  }
  RemoveQueuedEvents(this);
  TObject::BeforeDestruction();
}

void TThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  TerminatedSet();
}

bool TThread::Finished() const {
  std::lock_guard lk(mu_);
  return finished_;
}

Integer TThread::WaitFor() {
  if (!started_.load())
    throw EThread("Cannot wait for a thread that was not started");
  if (ThreadID() == rtl::CurrentThreadId())
    throw EThread("Cannot call WaitFor on its own thread");
  if (rtl::IsMainThread()) {
    // The body may need the main thread (Synchronize, SendMessage, OnTerminate).
    while (!Finished())
      rtl::CheckSynchronize(10);
  } else {
    std::unique_lock lk(mu_);
    finishedCv_.wait(lk, [this] { return finished_; });
  }
  return ReturnValue();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lk(mu_);
  return fatal_;
}

void TThread::SetPriority(TThreadPriority p) {
  priority_.store(p);
  if (nativeTid_.load() != 0)
    ApplyPriority();
}

void TThread::ApplyPriority() {
  // Indexed by TThreadPriority in declaration order: tpIdle gives 19, tpNormal 0, tpTimeCritical
  // -15. A lower nice value means a higher priority.
  static const int nice[] = {19, 10, 5, 0, -5, -10, -15};
  long tid = nativeTid_.load();
  if (tid == 0)
    return;
  // Best effort: raising the priority needs privileges; failures are ignored.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice[static_cast<int>(priority_.load())]);
}

void TThread::NameThreadForDebugging(const String& name) {
  // The system keeps 15 bytes; cut at a character boundary.
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  // A byte of the form 10xxxxxx continues a UTF-8 character. If a two-byte character sits at bytes
  // 14 and 15, name[15] is such a byte and n drops from 15 to 14.
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
    --n;
  String cut = name.substr(0, n);
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

void TThread::DoTerminate() {
  if (OnTerminate)
    Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread* thread, std::function<void()> fn) { rtl::Synchronize(std::move(fn)); }

void TThread::Queue(TThread* thread, std::function<void()> fn) { rtl::QueueTagged(thread, std::move(fn)); }

void TThread::RemoveQueuedEvents(TThread* thread) { rtl::RemoveQueuedCalls(thread); }

Cardinal TThread::MainThreadId() { return rtl::MainThreadId(); }

void TThread::Yield() { std::this_thread::yield(); }

void TThread::Sleep(Cardinal ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
