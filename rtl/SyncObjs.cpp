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

struct Waiter {
  std::condition_variable cv;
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
  }
  static bool Ready(Waitable& w, Cardinal self) { return w.ReadyFor(self); }
  static bool Take(Waitable& w, Cardinal self) { return w.Take(self); }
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

Waitable::~Waitable() = default;

void Waitable::WakeWaiters() {
  for (Waiter* w : waiters_)
    w->cv.notify_all();
}

// -------------------------------------------------------------------- event
void EventObject::Set() {
  std::lock_guard lk(Kernel::Lock());
  state_ = true;
  WakeWaiters();
}

void EventObject::Reset() {
  std::lock_guard lk(Kernel::Lock());
  state_ = false;
}

bool EventObject::IsSet() const {
  std::lock_guard lk(Kernel::Lock());
  return state_;
}

bool EventObject::Take(Cardinal) {
  if (!manual_)
    state_ = false;
  return false;
}

// ---------------------------------------------------------------- semaphore
SemaphoreObject::SemaphoreObject(std::int32_t initial, std::int32_t maximum) : count_(initial), max_(maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum)
    throw EArgumentException("Invalid semaphore count");
}

bool SemaphoreObject::Release(std::int32_t n, std::int32_t* previous) {
  std::lock_guard lk(Kernel::Lock());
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
  std::lock_guard lk(Kernel::Lock());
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
  std::lock_guard lk(Kernel::Lock());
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
  Waiter waiter;
  bool registered = false;
  bool timedOut = false;
  std::unique_lock lk(Kernel::Lock());
  auto unregister = [&] {
    if (registered)
      for (std::size_t i = 0; i < count; ++i)
        Kernel::Unregister(*objects[i], &waiter);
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
    }
    if (timedOut || timeoutMs == 0) {
      unregister();
      r.Status = WaitStatus::Timeout;
      r.Index = -1;
      return r;
    }
    if (!registered) {
      for (std::size_t i = 0; i < count; ++i)
        Kernel::Register(*objects[i], &waiter);
      registered = true;
    }
    if (timeoutMs == INFINITE)
      waiter.cv.wait(lk);
    else
      timedOut = waiter.cv.wait_until(lk, deadline) == std::cv_status::timeout;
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
