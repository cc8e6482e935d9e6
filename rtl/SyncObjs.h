// Synchronisation objects: recursive critical sections, events, semaphores
// with a maximum, mutexes that report abandonment, and waits on one or on
// several of them (any or all) with a time-out.
//
// The waitable objects (events, semaphores, mutexes) share one kernel so that
// a thread can wait on a mix of them at once; platform/win gives them
// handles. Times are in milliseconds; INFINITE waits without a time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/System.h"

constexpr Cardinal INFINITE = 0xFFFFFFFFu;

namespace rtl {

// Identity of the calling thread: a small number, never 0, never reused
// while the process runs.
Cardinal CurrentThreadId() noexcept;

// ------------------------------------------------------------------ kernel
enum class WaitStatus { Signaled, Abandoned, Timeout, Failed };

struct WaitResult {
  WaitStatus Status = WaitStatus::Failed;
  int Index = -1;  // the object that ended the wait (wait-any), or the abandoned one
};

class Waitable {
public:
  virtual ~Waitable();

protected:
  Waitable() = default;
  // Under the kernel lock: whether a wait by thread self would succeed now.
  virtual bool ReadyFor(Cardinal self) const = 0;
  // Under the kernel lock, when ReadyFor: takes the signal. Returns true when
  // what was taken was an abandoned mutex.
  virtual bool Take(Cardinal self) = 0;
  // Under the kernel lock: wakes every thread waiting on this object.
  void WakeWaiters();
  // Under the kernel lock: the threads waiting on this object now.
  std::vector<Cardinal> WaitingThreads() const;
  // Under the kernel lock: thread self no longer waits on this object.
  virtual void WaitEnded(Cardinal) {}

private:
  friend class Kernel;
  std::vector<struct Waiter*> waiters_;
};

class EventObject final : public Waitable {
public:
  EventObject(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}
  void Set();
  void Reset();
  // Releases the threads waiting now (a manual-reset event) or one of them
  // (auto-reset) and leaves the event reset.
  void Pulse();
  bool IsSet() const;

private:
  bool ReadyFor(Cardinal self) const override;
  bool Take(Cardinal self) override;
  void WaitEnded(Cardinal self) override;
  bool manual_;
  bool state_;
  std::vector<Cardinal> pulsed_;  // threads a pulse released that have not taken it yet
};

class SemaphoreObject final : public Waitable {
public:
  // Throws EArgumentException unless 0 <= initial <= maximum and maximum > 0.
  SemaphoreObject(std::int32_t initial, std::int32_t maximum);
  // Adds n (> 0). Fails and changes nothing when the count would pass the
  // maximum; *previous receives the count before.
  bool Release(std::int32_t n = 1, std::int32_t* previous = nullptr);
  std::int32_t Count() const;
  std::int32_t Maximum() const { return max_; }

private:
  bool ReadyFor(Cardinal) const override { return count_ > 0; }
  bool Take(Cardinal) override {
    --count_;
    return false;
  }
  std::int32_t count_;
  const std::int32_t max_;
};

// Recursive per thread. When the owning thread ends without releasing it,
// the mutex is abandoned: the next wait succeeds with WaitStatus::Abandoned.
class MutexObject final : public Waitable, public std::enable_shared_from_this<MutexObject> {
public:
  // With initialOwner the creating thread owns it once. Make it through
  // std::make_shared (ownership is tracked through weak references).
  MutexObject() = default;
  static std::shared_ptr<MutexObject> Make(bool initialOwner);
  // Fails when the calling thread is not the owner.
  bool Release();
  Cardinal Owner() const;

private:
  friend class Kernel;
  bool ReadyFor(Cardinal self) const override { return owner_ == 0 || owner_ == self; }
  bool Take(Cardinal self) override;
  Cardinal owner_ = 0;
  std::uint32_t depth_ = 0;
  bool abandoned_ = false;
};

// Waits until one (waitAll false: the first ready in order) or all of the
// objects can be taken, and takes it or them at once. Wait-all with the same
// object twice, or with no object, fails.
WaitResult WaitForObjects(const std::shared_ptr<Waitable>* objects, std::size_t count, bool waitAll,
                          Cardinal timeoutMs);
inline WaitResult WaitForObject(const std::shared_ptr<Waitable>& object, Cardinal timeoutMs) {
  return WaitForObjects(&object, 1, false, timeoutMs);
}

}  // namespace rtl

// ------------------------------------------------------------- TObject forms
enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
using enum TWaitResult;

// Recursive: the owning thread may enter again; each Enter needs its Leave.
class TCriticalSection : public TObject {
public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // For std::lock_guard and friends.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex mutex_;
};

// Interlocked operations on integers in memory, sequentially consistent.
// Increment and Decrement return the new value; Add, Exchange and
// CompareExchange the old one.
class TInterlocked {
public:
  template <class T>
  static T Increment(T& target) {
    return __atomic_add_fetch(&target, T(1), __ATOMIC_SEQ_CST);
  }
  template <class T>
  static T Decrement(T& target) {
    return __atomic_sub_fetch(&target, T(1), __ATOMIC_SEQ_CST);
  }
  template <class T>
  static T Add(T& target, T increment) {
    return __atomic_fetch_add(&target, increment, __ATOMIC_SEQ_CST);
  }
  template <class T>
  static T Exchange(T& target, T value) {
    return __atomic_exchange_n(&target, value, __ATOMIC_SEQ_CST);
  }
  template <class T>
  static T CompareExchange(T& target, T value, T comparand) {
    __atomic_compare_exchange_n(&target, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
  }
  template <class T>
  static T Read(const T& target) {
    return __atomic_load_n(&target, __ATOMIC_SEQ_CST);
  }
};

class TSynchroObject : public TObject {
public:
  virtual TWaitResult WaitFor(Cardinal timeoutMs = INFINITE);
  const std::shared_ptr<rtl::Waitable>& Object() const { return object_; }

protected:
  std::shared_ptr<rtl::Waitable> object_;
};

class TEvent : public TSynchroObject {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false);
  void SetEvent();
  void ResetEvent();

private:
  rtl::EventObject& ev() const { return static_cast<rtl::EventObject&>(*object_); }
};

// A manual-reset event, initially reset.
class TSimpleEvent : public TEvent {
public:
  TSimpleEvent() : TEvent(true, false) {}
};

class TSemaphore : public TSynchroObject {
public:
  TSemaphore(std::int32_t initial, std::int32_t maximum);
  // False, with no effect, past the maximum.
  bool Release(std::int32_t n = 1);
  TWaitResult Acquire(Cardinal timeoutMs = INFINITE) { return WaitFor(timeoutMs); }
  std::int32_t Count() const;
};

class TMutex : public TSynchroObject {
public:
  explicit TMutex(bool initialOwner = false);
  TWaitResult Acquire(Cardinal timeoutMs = INFINITE) { return WaitFor(timeoutMs); }
  // False when the calling thread does not own the mutex.
  bool Release();
};
