// A highest-priority worker that runs one handler once per wake-up, away from
// the thread that detects the condition (a device callback, for instance).
//
// Notify never blocks and may come from any thread; each call gives one
// handler call, in order, on the notify thread (up to 2000 pending; more are
// dropped). The handler may end the thread (Terminate, or dropping the last
// reference): it then returns at once and the thread ends after the handler.
//
// The pending wake-ups are a counter in one atomic word, beside a flag the
// thread sets just before it sleeps on that word (a futex, without spinning
// first): a Notify while the thread is awake (running the handler, or about
// to take the next wake-up) costs one atomic update, and only a Notify that
// finds the flag set wakes the thread.
//
// NotifyLater counts a handler call without waking a sleeping thread: a
// producer that hands over items in quick succession wakes the thread once
// for several of them, and calls Wake (or Notify) when the thread must run
// them now, for instance before the producer itself waits for their effect.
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
  // As Notify, but a sleeping thread is left asleep: the call runs once
  // Notify or Wake comes (at once when the thread is awake).
  void NotifyLater();
  // Wakes a sleeping thread that has calls pending.
  void Wake();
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

  // Sets bits; with Wake, also clears the sleeping flag and wakes the thread
  // if it was set.
  void Post(std::uint32_t (*next)(std::uint32_t), bool Wake = true);
  // One more call pending, up to MaxPending.
  static std::uint32_t OneMore(std::uint32_t s);
  // Sleeps while the word still holds Seen; wakes the sleeping thread.
  void SleepOn(std::uint32_t Seen);
  void WakeSleeper();

  TNotifyEvent FOnNotify;
  std::atomic<std::uint32_t> FState{0};
};
