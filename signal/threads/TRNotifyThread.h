// A highest-priority worker that runs one handler once per wake-up, away from
// the thread that detects the condition (a device callback, for instance).
//
// Notify never blocks and may come from any thread; each call gives one
// handler call, in order, on the notify thread (up to 2000 pending; more are
// dropped). The handler may end the thread (Terminate, or dropping the last
// reference): it then returns at once and the thread ends after the handler.
//
// The pending wake-ups are a counter in one atomic word, beside a flag the
// thread sets just before it sleeps on that word: a Notify while the thread is
// awake (running the handler, or about to take the next wake-up) costs one
// atomic update, and only a Notify that finds the flag set wakes the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "signal/threads/TRClockGen.h"

class TTRNotifyThread : public TQBThread {
public:
  static constexpr std::int32_t MaxPending = 2000;

  TTRNotifyThread(TComponent* AOwner, TNotifyEvent AOnNotify);

  static std::shared_ptr<TTRNotifyThread> New(TComponent* AOwner, TNotifyEvent AOnNotify) {
    return MakeShared<TTRNotifyThread>(AOwner, std::move(AOnNotify));
  }
  static std::shared_ptr<TTRNotifyThread> New(TComponent* AOwner, std::function<void(TObject*)> AOnNotify) {
    return New(AOwner, TNotifyEvent(std::move(AOnNotify)));
  }

  // One handler call later; no effect with MaxPending calls pending.
  void Notify();
  // Ends the thread: wake-ups still pending are dropped. From another thread
  // it returns once a running handler has returned; from the handler itself
  // it returns at once. Idempotent.
  void Terminate();

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  // FState: the pending count in the low bits, and two flags.
  static constexpr std::uint32_t kCount = 0x3FFFFFFFu;
  static constexpr std::uint32_t kSleeping = 0x40000000u;  // the thread sleeps, or is about to
  static constexpr std::uint32_t kStop = 0x80000000u;      // set once, by TerminatedSet

  // Sets bits and clears the sleeping flag; wakes the thread if it was set.
  void Post(std::uint32_t (*next)(std::uint32_t));

  TNotifyEvent FOnNotify;
  std::atomic<std::uint32_t> FState{0};
};
