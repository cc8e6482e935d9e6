#include "signal/threads/TRNotifyThread.h"

TTRNotifyThread::TTRNotifyThread(TComponent* AOwner, TNotifyEvent AOnNotify)
    : TQBThread(GetComponentName(AOwner) + ".TTRNotifyThread"), FOnNotify(std::move(AOnNotify)) {
  SetPriority(tpHighest);
}

void TTRNotifyThread::Post(std::uint32_t (*next)(std::uint32_t)) {
  std::uint32_t s = FState.load(std::memory_order_relaxed);
  std::uint32_t n;
  do {
    n = next(s);
    if (n == s)
      return;
  } while (!FState.compare_exchange_weak(s, n & ~kSleeping, std::memory_order_seq_cst, std::memory_order_relaxed));
  // The thread set the flag before it compared the word with its sleeping
  // value; the word has changed since, so it either sees the change or is
  // woken here.
  if (s & kSleeping)
    FState.notify_one();
}

void TTRNotifyThread::Notify() {
  Post([](std::uint32_t s) { return (s & kCount) >= static_cast<std::uint32_t>(MaxPending) ? s : s + 1; });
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
      // Take one wake-up, then run the handler once for it.
      if (!FState.compare_exchange_weak(s, s - 1, std::memory_order_seq_cst, std::memory_order_acquire))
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
    FState.wait(s, std::memory_order_acquire);
    s = FState.load(std::memory_order_acquire);
  }
}
