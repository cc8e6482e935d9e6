#include "rtl/SyncObjs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace rtl {

Cardinal CurrentThreadId() noexcept {
  static std::atomic<Cardinal> next{1};
  thread_local const Cardinal id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// A waiting thread's wake-up. It is counted: a thread that changes an object
// holds the waiters it found until it has woken them, after it released the
// kernel lock, so that a woken waiter does not at once block on that lock.
struct Waiter {
  Cardinal self = 0;  // the waiting thread
  // What it waits for (valid while it is registered).
  const std::shared_ptr<Waitable>* objects = nullptr;
  std::size_t count = 0;
  bool waitAll = false;
  std::condition_variable cv;
  std::atomic<int> refs{1};
  void Hold() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Drop() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
};

// One lock guards the state of every waitable object, so that a wait on
// several objects sees and takes them at once.
class Kernel {
public:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static void Register(Waitable& w, Waiter* waiter) { w.waiters_.push_back(waiter); }
  static void Unregister(Waitable& w, Waiter* waiter) {
    auto& v = w.waiters_;
    v.erase(std::remove(v.begin(), v.end(), waiter), v.end());
    w.WaitEnded(waiter->self);
  }
  static bool Ready(Waitable& w, Cardinal self) { return w.ReadyFor(self); }
  // The threads waiting on w whose wait w would end now: a wait-any, or a
  // wait-all whose other objects are ready for it.
  static std::vector<Cardinal> ThreadsReleasedBy(const Waitable& w) {
    std::vector<Cardinal> threads;
    for (const Waiter* waiter : w.waiters_) {
      bool ready = true;
      if (waiter->waitAll)
        for (std::size_t i = 0; i < waiter->count && ready; ++i)
          ready = waiter->objects[i].get() == &w || waiter->objects[i]->ReadyFor(waiter->self);
      if (ready)
        threads.push_back(waiter->self);
    }
    return threads;
  }
  static bool Take(Waitable& w, Cardinal self) { return w.Take(self); }
  static void PulsePassed(Waitable& w, Cardinal self) { w.WaitEnded(self); }
  static void Abandon(MutexObject& m, Cardinal self);
};

namespace {

// The mutexes the calling thread owns; those still owned when the thread
// ends are abandoned.
struct OwnedMutexes {
  Cardinal self = CurrentThreadId();
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

}  // namespace

namespace {

// The waiters found under the kernel lock by the calling thread, woken by
// WakeHeld once the lock is released. Plain thread-local storage, so that it
// stays usable while the thread ends (abandoned mutexes wake waiters then).
constexpr int kHeldWakeups = 16;
thread_local Waiter* t_held[kHeldWakeups];
thread_local int t_heldCount = 0;

// Wakes the waiters held by the calling thread; call it without the kernel
// lock, after the change that was made under it.
void WakeHeld() noexcept {
  const int n = t_heldCount;
  t_heldCount = 0;
  for (int i = 0; i < n; ++i) {
    t_held[i]->cv.notify_all();
    t_held[i]->Drop();
  }
}

// Releases the kernel lock, then wakes the waiters found under it.
class KernelSection {
public:
  KernelSection() : lk_(Kernel::Lock()) {}
  ~KernelSection() {
    lk_.unlock();
    WakeHeld();
  }

private:
  std::unique_lock<std::mutex> lk_;
};

}  // namespace

Waitable::~Waitable() = default;

void Waitable::WakeWaiters() {
  for (Waiter* w : waiters_) {
    if (t_heldCount < kHeldWakeups) {
      w->Hold();
      t_held[t_heldCount++] = w;
    } else {
      w->cv.notify_all();  // more than are held: woken under the lock
    }
  }
}

std::vector<Cardinal> Waitable::WaitingThreads() const {
  std::vector<Cardinal> threads;
  for (const Waiter* w : waiters_)
    threads.push_back(w->self);
  return threads;
}

// -------------------------------------------------------------------- event
void EventObject::Set() {
  KernelSection lk;
  state_ = true;
  WakeWaiters();
}

void EventObject::Reset() {
  std::lock_guard lk(Kernel::Lock());
  state_ = false;
}

void EventObject::Pulse() {
  KernelSection lk;
  state_ = false;
  // Only waits the pulse ends now: a wait-all still missing another object
  // must not keep it to end later (with no such wait, the pulse is lost).
  if (manual_) {
    pulsed_ = Kernel::ThreadsReleasedBy(*this);
  } else {
    // One thread that no pulse released yet: one still holding an earlier
    // pulse (not run yet) has its release.
    for (Cardinal t : Kernel::ThreadsReleasedBy(*this)) {
      if (std::find(pulsed_.begin(), pulsed_.end(), t) == pulsed_.end()) {
        pulsed_.push_back(t);
        break;
      }
    }
  }
  WakeWaiters();
}

bool EventObject::IsSet() const {
  std::lock_guard lk(Kernel::Lock());
  return state_;
}

bool EventObject::ReadyFor(Cardinal self) const {
  return state_ || std::find(pulsed_.begin(), pulsed_.end(), self) != pulsed_.end();
}

bool EventObject::Take(Cardinal self) {
  const auto it = std::find(pulsed_.begin(), pulsed_.end(), self);
  if (it != pulsed_.end())
    pulsed_.erase(it);  // the pulse, not the state
  else if (!manual_)
    state_ = false;
  return false;
}

// A pulsed thread whose wait ended otherwise (another object, a time-out)
// loses the pulse: it must not satisfy a later wait.
void EventObject::WaitEnded(Cardinal self) {
  pulsed_.erase(std::remove(pulsed_.begin(), pulsed_.end(), self), pulsed_.end());
}

// ---------------------------------------------------------------- semaphore
SemaphoreObject::SemaphoreObject(std::int32_t initial, std::int32_t maximum) : count_(initial), max_(maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum)
    throw EArgumentException("Invalid semaphore count");
}

bool SemaphoreObject::Release(std::int32_t n, std::int32_t* previous) {
  KernelSection lk;
  if (n <= 0 || n > max_ - count_)
    return false;
  if (previous)
    *previous = count_;
  count_ += n;
  WakeWaiters();
  return true;
}

std::int32_t SemaphoreObject::Count() const {
  std::lock_guard lk(Kernel::Lock());
  return count_;
}

// -------------------------------------------------------------------- mutex
std::shared_ptr<MutexObject> MutexObject::Make(bool initialOwner) {
  auto m = std::make_shared<MutexObject>();
  if (initialOwner) {
    std::lock_guard lk(Kernel::Lock());
    m->Take(CurrentThreadId());
  }
  return m;
}

bool MutexObject::Take(Cardinal self) {
  if (owner_ == self) {
    ++depth_;
    return false;
  }
  owner_ = self;
  depth_ = 1;
  const bool wasAbandoned = abandoned_;
  abandoned_ = false;
  // Take runs on the thread that becomes the owner.
  t_owned.list.push_back(weak_from_this());
  return wasAbandoned;
}

bool MutexObject::Release() {
  KernelSection lk;
  if (owner_ != CurrentThreadId() || depth_ == 0)
    return false;
  if (--depth_ == 0) {
    owner_ = 0;
    auto& v = t_owned.list;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [this](const std::weak_ptr<MutexObject>& w) {
                             auto p = w.lock();
                             return !p || p.get() == this;
                           }),
            v.end());
    WakeWaiters();
  }
  return true;
}

Cardinal MutexObject::Owner() const {
  std::lock_guard lk(Kernel::Lock());
  return owner_;
}

namespace {
OwnedMutexes::~OwnedMutexes() {
  KernelSection lk;
  for (auto& w : list)
    if (auto m = w.lock())
      Kernel::Abandon(*m, self);
  list.clear();
}
}  // namespace

void Kernel::Abandon(MutexObject& m, Cardinal self) {
  if (m.owner_ != self)
    return;
  m.owner_ = 0;
  m.depth_ = 0;
  m.abandoned_ = true;
  m.WakeWaiters();
}

// --------------------------------------------------------------------- waits
WaitResult WaitForObjects(const std::shared_ptr<Waitable>* objects, std::size_t count, bool waitAll,
                          Cardinal timeoutMs) {
  WaitResult r;
  if (count == 0 || !objects)
    return r;
  for (std::size_t i = 0; i < count; ++i) {
    if (!objects[i])
      return r;
    if (waitAll)
      for (std::size_t j = 0; j < i; ++j)
        if (objects[j].get() == objects[i].get())
          return r;
  }
  const Cardinal self = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Made when the thread first has to sleep; a waker may still hold it after
  // the wait ended.
  Waiter* waiter = nullptr;
  struct DropWaiter {
    Waiter*& w;
    ~DropWaiter() {
      if (w)
        w->Drop();
    }
  } dropWaiter{waiter};
  bool registered = false;
  bool timedOut = false;
  std::unique_lock lk(Kernel::Lock());
  auto unregister = [&] {
    if (registered)
      for (std::size_t i = 0; i < count; ++i)
        Kernel::Unregister(*objects[i], waiter);
  };
  for (;;) {
    if (!waitAll) {
      for (std::size_t i = 0; i < count; ++i) {
        if (Kernel::Ready(*objects[i], self)) {
          const bool abandoned = Kernel::Take(*objects[i], self);
          unregister();
          r.Status = abandoned ? WaitStatus::Abandoned : WaitStatus::Signaled;
          r.Index = static_cast<int>(i);
          return r;
        }
      }
    } else {
      bool all = true;
      for (std::size_t i = 0; i < count && all; ++i)
        all = Kernel::Ready(*objects[i], self);
      if (all) {
        r.Status = WaitStatus::Signaled;
        r.Index = 0;
        for (std::size_t i = 0; i < count; ++i) {
          if (Kernel::Take(*objects[i], self) && r.Status != WaitStatus::Abandoned) {
            r.Status = WaitStatus::Abandoned;
            r.Index = static_cast<int>(i);
          }
        }
        unregister();
        return r;
      }
      // A pulse that found this wait ready has passed when another object
      // was taken before the waiter ran: it must not end the wait later.
      for (std::size_t i = 0; i < count; ++i)
        Kernel::PulsePassed(*objects[i], self);
    }
    if (timedOut || timeoutMs == 0) {
      unregister();
      r.Status = WaitStatus::Timeout;
      r.Index = -1;
      return r;
    }
    if (!registered) {
      waiter = new Waiter;
      waiter->self = self;
      waiter->objects = objects;
      waiter->count = count;
      waiter->waitAll = waitAll;
      for (std::size_t i = 0; i < count; ++i)
        Kernel::Register(*objects[i], waiter);
      registered = true;
    }
    if (timeoutMs == INFINITE)
      waiter->cv.wait(lk);
    else
      timedOut = waiter->cv.wait_until(lk, deadline) == std::cv_status::timeout;
  }
}

}  // namespace rtl

// ------------------------------------------------------------- TObject forms
TWaitResult TSynchroObject::WaitFor(Cardinal timeoutMs) {
  rtl::WaitResult r = rtl::WaitForObject(object_, timeoutMs);
  switch (r.Status) {
    case rtl::WaitStatus::Signaled: return wrSignaled;
    case rtl::WaitStatus::Abandoned: return wrAbandoned;
    case rtl::WaitStatus::Timeout: return wrTimeout;
    default: return wrError;
  }
}

TEvent::TEvent(bool manualReset, bool initialState) {
  object_ = std::make_shared<rtl::EventObject>(manualReset, initialState);
}
void TEvent::SetEvent() { ev().Set(); }
void TEvent::ResetEvent() { ev().Reset(); }

TSemaphore::TSemaphore(std::int32_t initial, std::int32_t maximum) {
  object_ = std::make_shared<rtl::SemaphoreObject>(initial, maximum);
}
bool TSemaphore::Release(std::int32_t n) { return static_cast<rtl::SemaphoreObject&>(*object_).Release(n); }
std::int32_t TSemaphore::Count() const { return static_cast<rtl::SemaphoreObject&>(*object_).Count(); }

TMutex::TMutex(bool initialOwner) { object_ = rtl::MutexObject::Make(initialOwner); }
bool TMutex::Release() { return static_cast<rtl::MutexObject&>(*object_).Release(); }
