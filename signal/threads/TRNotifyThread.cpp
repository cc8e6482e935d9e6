#include "signal/threads/TRNotifyThread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

TTRNotifyThread::TTRNotifyThread(TComponent* AOwner, TNotifyEvent AOnNotify)
    : TQBThread(GetComponentName(AOwner) + ".TTRNotifyThread"), FOnNotify(std::move(AOnNotify)) {
  SetPriority(tpHighest);
}

// The word is a futex: std::atomic::wait would spin and yield the processor
// several times before it sleeps, which costs more than it saves at the pace
// of the wake-ups here (one per block of a stream).
void TTRNotifyThread::SleepOn(std::uint32_t Seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&FState), FUTEX_WAIT_PRIVATE, Seen, nullptr, nullptr, 0);
}

void TTRNotifyThread::WakeSleeper() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&FState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void TTRNotifyThread::Post(std::uint32_t (*next)(std::uint32_t), bool Wake) {
  std::uint32_t s = FState.load(std::memory_order_relaxed);
  std::uint32_t n;
  do {
    n = next(s);
    if (Wake)
      n &= ~kSleeping;
    if (n == s)
      return;
  } while (!FState.compare_exchange_weak(s, n, std::memory_order_seq_cst, std::memory_order_relaxed));
  // The thread set the flag before it compared the word with its sleeping
  // value; the word has changed since, so it either sees the change or is
  // woken here.
  if (Wake && (s & kSleeping))
    WakeSleeper();
}

std::uint32_t TTRNotifyThread::OneMore(std::uint32_t s) {
  return (s & kCount) >= static_cast<std::uint32_t>(MaxPending) ? s : s + 1;
}

void TTRNotifyThread::Notify() { Post(OneMore); }

void TTRNotifyThread::NotifyLater() { Post(OneMore, false); }

void TTRNotifyThread::Wake() {
  // Only a sleeping thread with calls pending; an idle one sleeps on.
  std::uint32_t s = FState.load(std::memory_order_relaxed);
  while ((s & kSleeping) && (s & kCount))
    if (FState.compare_exchange_weak(s, s & ~kSleeping, std::memory_order_seq_cst, std::memory_order_relaxed)) {
      WakeSleeper();
      return;
    }
}

void TTRNotifyThread::Terminate() {
  TThread::Terminate();
  // Waiting for itself would never end.
  if (!Started() || ThreadID() == rtl::CurrentThreadId())
    return;
  WaitFor();
}

void TTRNotifyThread::TerminatedSet() {
  // Ends a sleep even with wake-ups at the maximum; those pending are dropped.
  Post([](std::uint32_t s) { return s | kStop; });
}

void TTRNotifyThread::Execute() {
  SetName();
  std::uint32_t s = FState.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kStop) || Terminated())
      break;
    if (s & kCount) {
      // Take one wake-up, then run the handler once for it. The thread is
      // awake: a flag left by NotifyLater goes.
      if (!FState.compare_exchange_weak(s, (s - 1) & ~kSleeping, std::memory_order_seq_cst, std::memory_order_acquire))
        continue;
      if (Terminated())
        break;
      if (FOnNotify)
        CatchAll([this] { FOnNotify(this); });  // a failing handler does not end the thread
      s = FState.load(std::memory_order_acquire);
      continue;
    }
    // Nothing pending: say so, then sleep until the word changes.
    if (!(s & kSleeping)) {
      if (!FState.compare_exchange_weak(s, s | kSleeping, std::memory_order_seq_cst, std::memory_order_acquire))
        continue;
      s |= kSleeping;
    }
    SleepOn(s);
    s = FState.load(std::memory_order_acquire);
  }
}
