#include "pins/CVPinsLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "rtl/SyncObjs.h"

// ------------------------------------------------------------ thread identity
Cardinal CVCurrentThreadId() noexcept { return rtl::CurrentThreadId(); }

// ------------------------------------------------------------------- timing
namespace {
std::atomic<int> g_stepMicros{1000};
std::atomic<int> g_maxSteps{20};
}  // namespace

void CVSetLockTiming(const TCVLockTiming& timing) {
  g_stepMicros.store(std::max(1, timing.StepMicroseconds));
  g_maxSteps.store(std::max(1, timing.MaxWaitSteps));
}

TCVLockTiming CVGetLockTiming() { return {g_stepMicros.load(), g_maxSteps.load()}; }

// ----------------------------------------------------------------- listeners
namespace {

struct ListenerList {
  std::recursive_mutex section;
  std::vector<Ref<ICVLockListener>> items;
};
std::atomic<int> g_listenerCount{0};

ListenerList& Listeners() {
  // Never destroyed: locks may report events during static destruction.
  static ListenerList* list = new ListenerList;
  return *list;
}

inline void Report(TCVLock* lock, TCVLockSection* section, Byte code) {
  if (g_listenerCount.load(std::memory_order_relaxed) == 0)
    return;
  ListenerList& l = Listeners();
  std::lock_guard<std::recursive_mutex> g(l.section);
  for (const auto& listener : l.items)
    CatchAll([&] { listener->LockEvent(lock, section, code, CVCurrentThreadId()); });
}

}  // namespace

void CVAddLockListener(const Ref<ICVLockListener>& listener) {
  if (!listener)
    return;
  ListenerList& l = Listeners();
  std::lock_guard<std::recursive_mutex> g(l.section);
  l.items.push_back(listener);
  g_listenerCount.store(static_cast<int>(l.items.size()));
}

void CVRemoveLockListener(const Ref<ICVLockListener>& listener) {
  ListenerList& l = Listeners();
  std::lock_guard<std::recursive_mutex> g(l.section);
  auto it = std::find(l.items.begin(), l.items.end(), listener);
  if (it != l.items.end())
    l.items.erase(it);
  g_listenerCount.store(static_cast<int>(l.items.size()));
}

const String& CVLockEventName(Byte code) {
  static const std::array<String, 20> names = [] {
    const char* raw[20] = {"None", "Error", "Create", "Destroy", "BeginWriteCreate", "WriteCreate",
                           "BeginWriteDestroy", "WriteDestroy", "BeginReadCreate", "ReadCreate",
                           "BeginReadDestroy", "ReadDestroy", "BeginStopCreate", "StopCreate",
                           "BeginStopDestroy", "StopDestroy", "BeginUnlockCreate", "UnlockCreate",
                           "BeginUnlockDestroy", "UnlockDestroy"};
    std::array<String, 20> out;
    for (int i = 0; i < 20; ++i) {
      out[i] = raw[i];
      out[i].resize(18, ' ');
    }
    return out;
  }();
  static const String empty(18, ' ');
  return code < 20 ? names[code] : empty;
}

// ------------------------------------------------- locks owned by a thread
// Every thread keeps the locks it owns, so that a thread that ends while
// owning a lock frees it (the lock would otherwise stay owned for ever).
struct TCVOwnedLocks {
  // Plain pointers: a lock this thread owns is held alive by the sections
  // that own it, so it cannot end while it is listed here.
  std::vector<TCVLock*> locks;
  ~TCVOwnedLocks() {
    Cardinal me = CVCurrentThreadId();
    auto held = std::move(locks);
    for (TCVLock* l : held)
      l->Abandon(me);
  }
  static TCVOwnedLocks& Mine() {
    thread_local TCVOwnedLocks owned;
    return owned;
  }
  void Add(TCVLock* lock) { locks.push_back(lock); }
  void Remove(TCVLock* lock) {
    for (auto it = locks.end(); it != locks.begin();)
      if (*--it == lock) {
        locks.erase(it);
        return;
      }
  }
};

// Sections are made and ended at every step of every pin: their memory is
// kept per thread for the next section of the same size instead of going back
// to the heap each time.
template <std::size_t Size>
struct TCVSectionCache {
  static constexpr int Keep = 64;
  void* free[Keep];
  int count = 0;
  ~TCVSectionCache() {
    while (count > 0)
      ::operator delete(free[--count]);
  }
  static TCVSectionCache& Mine() {
    thread_local TCVSectionCache cache;
    return cache;
  }
  static void* Allocate() {
    TCVSectionCache& c = Mine();
    return c.count > 0 ? c.free[--c.count] : ::operator new(Size);
  }
  static void Release(void* p) {
    TCVSectionCache& c = Mine();
    if (c.count < Keep)
      c.free[c.count++] = p;
    else
      ::operator delete(p);
  }
};

#define CV_SECTION_CACHED(T)                                                              \
  static void* operator new(std::size_t n) {                                              \
    return n == sizeof(T) ? TCVSectionCache<sizeof(T)>::Allocate() : ::operator new(n);   \
  }                                                                                       \
  static void operator delete(void* p, std::size_t n) {                                   \
    if (n == sizeof(T))                                                                   \
      TCVSectionCache<sizeof(T)>::Release(p);                                             \
    else                                                                                  \
      ::operator delete(p);                                                               \
  }

// ------------------------------------------------------------------ TCVLock
TCVLock::TCVLock() = default;
TCVLock::~TCVLock() = default;

void TCVLock::AfterConstruction() { Report(this, nullptr, cvleCreate); }
void TCVLock::BeforeDestruction() { Report(this, nullptr, cvleDestroy); }

Ref<ICVLock> CVCreateLock() { return Make<TCVLock, ICVLock>(); }

int& TCVLock::Passes(Cardinal me) {
  for (auto& p : passes_)
    if (p.first == me)
      return p.second;
  passes_.emplace_back(me, 0);
  return passes_.back().second;
}

void TCVLock::DropPass(Cardinal me) {
  for (auto it = passes_.begin(); it != passes_.end(); ++it)
    if (it->first == me) {
      if (--it->second <= 0)
        passes_.erase(it);
      return;
    }
}

void TCVLock::SetOwner(Cardinal me, int depth) {
  owner_ = me;
  depth_ = depth;
}

void TCVLock::ClearOwner() {
  owner_ = 0;
  depth_ = 0;
  cv_.notify_all();
}

TCVLock::Attempt TCVLock::TryEnter(Cardinal me, int waitSteps) {
  bool newOwner = false;
  {
    std::unique_lock<std::mutex> g(m_);
    if (owner_ == me && depth_ > 0) {
      ++depth_;
      return Attempt::Acquired;
    }
    if (inStop_ == 0 && owner_ != 0) {
      auto wait = std::chrono::microseconds(static_cast<long long>(waitSteps) * g_stepMicros.load());
      cv_.wait_for(g, wait, [&] { return owner_ == 0 || inStop_ > 0; });
    }
    if (inStop_ > 0) {
      // A stop is in progress: the section passes without the lock.
      ++Passes(me);
      return Attempt::Passed;
    }
    if (owner_ != 0)
      return Attempt::Failed;
    SetOwner(me, 1);
    newOwner = true;
  }
  if (newOwner)
    TCVOwnedLocks::Mine().Add(this);
  return Attempt::Acquired;
}

void TCVLock::Leave(Cardinal me) {
  bool released = false;
  {
    std::lock_guard<std::mutex> g(m_);
    bool hasPass = false;
    for (auto& p : passes_)
      if (p.first == me)
        hasPass = true;
    if (hasPass) {
      DropPass(me);
    } else if (owner_ == me && depth_ > 0) {
      if (--depth_ == 0) {
        ClearOwner();
        released = true;
      }
    }
  }
  if (released)
    TCVOwnedLocks::Mine().Remove(this);
}

void TCVLock::EnterStop(Cardinal me) {
  bool newOwner = false;
  {
    std::unique_lock<std::mutex> g(m_);
    ++inStop_;
    cv_.notify_all();  // waiting sections pass at once
    if (owner_ == me && depth_ > 0) {
      ++depth_;
    } else {
      cv_.wait(g, [&] { return owner_ == 0; });
      SetOwner(me, 1);
      newOwner = true;
    }
  }
  if (newOwner)
    TCVOwnedLocks::Mine().Add(this);
}

void TCVLock::LeaveStop(Cardinal me) {
  {
    std::lock_guard<std::mutex> g(m_);
    --inStop_;
  }
  Leave(me);
}

int TCVLock::TakeAll(Cardinal me) {
  int taken = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    if (owner_ != me)
      return 0;  // free, or owned by another thread: nothing to take
    taken = depth_;
    ClearOwner();
  }
  TCVOwnedLocks::Mine().Remove(this);
  return taken;
}

void TCVLock::GiveBack(Cardinal me, int count) {
  if (count <= 0)
    return;
  bool newOwner = false;
  {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return owner_ == 0 || owner_ == me || inStop_ > 0; });
    if (owner_ == me) {
      depth_ += count;
    } else if (owner_ == 0) {
      SetOwner(me, count);
      newOwner = true;
    } else {
      // A stop is in progress: the counts become passes of this thread.
      Passes(me) += count;
    }
  }
  if (newOwner)
    TCVOwnedLocks::Mine().Add(this);
}

void TCVLock::Abandon(Cardinal me) {
  std::lock_guard<std::mutex> g(m_);
  if (owner_ == me)
    ClearOwner();
  passes_.erase(std::remove_if(passes_.begin(), passes_.end(), [&](auto& p) { return p.first == me; }),
                passes_.end());
}

Cardinal TCVLock::OwningThread() const {
  std::lock_guard<std::mutex> g(m_);
  return owner_;
}

int TCVLock::CountLocks() const {
  std::lock_guard<std::mutex> g(m_);
  return depth_;
}

bool TCVLock::InStop() const {
  std::lock_guard<std::mutex> g(m_);
  return inStop_ > 0;
}

// ----------------------------------------------------------------- sections
class TCVUnlockSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVUnlockSection)
  TCVUnlockSection(TCVLock* lock, Ref<ICVLock> first) : TCVLockSection(lock), first_(std::move(first)) {}
  void AfterConstruction() override {
    Report(lock_, this, cvleBeginUnlockCreate);
    count_ = lock_->TakeAll(thread_);
    Report(lock_, this, cvleUnlockCreate);
  }
  void BeforeDestruction() override {
    Report(lock_, this, cvleBeginUnlockDestroy);
    Ref<ICVLockSection> firstSection;
    if (first_ && count_ > 0)
      firstSection = first_->Instance()->WriteSection(nullptr);
    lock_->GiveBack(thread_, count_);
    Report(lock_, this, cvleUnlockDestroy);
  }

private:
  Ref<ICVLock> first_;
  int count_ = 0;
};

class TCVReadWriteSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVReadWriteSection)
  TCVReadWriteSection(TCVLock* lock, Ref<ICVLock> slave, bool write)
      : TCVLockSection(lock), slave_(std::move(slave)), write_(write) {}
  void AfterConstruction() override {
    Report(lock_, this, write_ ? cvleBeginWriteCreate : cvleBeginReadCreate);
    const int maxSteps = g_maxSteps.load(std::memory_order_relaxed);
    for (int w = 1;;) {
      TCVLock::Attempt a = lock_->TryEnter(thread_, w);
      if (a != TCVLock::Attempt::Failed) {
        locked_ = a == TCVLock::Attempt::Acquired;
        break;
      }
      if (w < maxSteps)
        ++w;
      else if (slave_ && !slaveUnlock_)
        slaveUnlock_ = slave_->UnlockAll();
    }
    Report(lock_, this, write_ ? cvleWriteCreate : cvleReadCreate);
  }
  void BeforeDestruction() override {
    Report(lock_, this, write_ ? cvleBeginWriteDestroy : cvleBeginReadDestroy);
    lock_->Leave(thread_);
    Report(lock_, this, write_ ? cvleWriteDestroy : cvleReadDestroy);
    slaveUnlock_.reset();  // takes the slave lock back
  }
  bool Locked() const { return locked_; }

private:
  Ref<ICVLock> slave_;
  Ref<ICVLockSection> slaveUnlock_;
  bool write_;
  bool locked_ = false;
};

class TCVStopSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVStopSection)
  explicit TCVStopSection(TCVLock* lock) : TCVLockSection(lock) {}
  void AfterConstruction() override {
    Report(lock_, this, cvleBeginStopCreate);
    lock_->EnterStop(thread_);
    Report(lock_, this, cvleStopCreate);
  }
  void BeforeDestruction() override {
    Report(lock_, this, cvleBeginStopDestroy);
    lock_->LeaveStop(thread_);
    Report(lock_, this, cvleStopDestroy);
  }
};

Ref<ICVLockSection> TCVLock::ReadSection(const Ref<ICVLock>& slave) {
  return Make<TCVReadWriteSection, ICVLockSection>(this, slave, false);
}

Ref<ICVLockSection> TCVLock::WriteSection(const Ref<ICVLock>& slave) {
  return Make<TCVReadWriteSection, ICVLockSection>(this, slave, true);
}

namespace {
Ref<ICVLockSection> OnlyIfLocked(TCVReadWriteSection* s) {
  Ref<ICVLockSection> held(s);
  if (!s->Locked())
    held.reset();  // passed during a stop: dropped at once
  return held;
}
}  // namespace

Ref<ICVLockSection> TCVLock::ReadLock() { return OnlyIfLocked(Create<TCVReadWriteSection>(this, nullptr, false)); }

Ref<ICVLockSection> TCVLock::WriteLock() { return OnlyIfLocked(Create<TCVReadWriteSection>(this, nullptr, true)); }

Ref<ICVLockSection> TCVLock::StopLock() { return Make<TCVStopSection, ICVLockSection>(this); }

Ref<ICVLockSection> TCVLock::UnlockAll() { return Make<TCVUnlockSection, ICVLockSection>(this, nullptr); }

Ref<ICVLockSection> TCVLock::UnlockAllLockInOrder(const Ref<ICVLock>& AFirstLock) {
  return Make<TCVUnlockSection, ICVLockSection>(this, AFirstLock);
}

// ------------------------------------------------------------ destroy lock
class TCVDestroyLockSection final : public TInterfacedObject, public ICVDestroyLockSection {
public:
  CV_SECTION_CACHED(TCVDestroyLockSection)
  FV_INTERFACES(ICVDestroyLockSection)
  TCVDestroyLockSection(TCVDestroyLock* lock, Cardinal thread) : ref_(lock), lock_(lock), thread_(thread) {}
  void BeforeDestruction() override { lock_->Unlock(thread_); }

private:
  Ref<ICVDestroyLock> ref_;
  TCVDestroyLock* lock_;
  Cardinal thread_;
};

class TCVDestroyLockLockSection final : public TInterfacedObject, public ICVDestroyLockSection {
public:
  FV_INTERFACES(ICVDestroyLockSection)
  explicit TCVDestroyLockLockSection(TCVDestroyLock* lock) : ref_(lock), lock_(lock) {}
  void BeforeDestruction() override { lock_->EndDestroy(); }

private:
  Ref<ICVDestroyLock> ref_;
  TCVDestroyLock* lock_;
};

class TCVDestroyLockUnlockSection final : public TInterfacedObject, public ICVDestroyLockSection {
public:
  FV_INTERFACES(ICVDestroyLockSection)
  TCVDestroyLockUnlockSection(TCVDestroyLock* lock, int count) : ref_(lock), lock_(lock), count_(count) {}
  void BeforeDestruction() override { lock_->RestoreDestroying(count_); }

private:
  Ref<ICVDestroyLock> ref_;
  TCVDestroyLock* lock_;
  int count_;
};

TCVDestroyLock::TCVDestroyLock(Ref<ICVLock> ownerLock) : ownerLock_(std::move(ownerLock)) {}

Ref<ICVDestroyLockSection> TCVDestroyLock::Lock() {
  Cardinal me = CVCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(m_);
    if (destroying_ != 0 && me != threadID_)
      return nullptr;  // another thread destroys the object
    ++lockCounter_;
    bool found = false;
    for (auto& h : holders_)
      if (h.first == me) {
        ++h.second;
        found = true;
      }
    if (!found)
      holders_.emplace_back(me, 1);
  }
  return Make<TCVDestroyLockSection, ICVDestroyLockSection>(this, me);
}

void TCVDestroyLock::Unlock(Cardinal thread) {
  std::lock_guard<std::mutex> g(m_);
  --lockCounter_;
  for (auto it = holders_.begin(); it != holders_.end(); ++it)
    if (it->first == thread) {
      if (--it->second == 0)
        holders_.erase(it);
      break;
    }
  cv_.notify_all();
}

Ref<ICVDestroyLockSection> TCVDestroyLock::DestroyLock() {
  Cardinal me = CVCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& h : holders_)
      if (h.first == me && threadID_ != me)
        throw ECVException("An object cannot be destroyed from inside its own locked section.");
    ++destroying_;
  }
  {
    Ref<ICVLockSection> unlock;
    if (ownerLock_)
      unlock = ownerLock_->UnlockAll();
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] {
      // Sections of the destroying thread itself (made after an earlier
      // DestroyLock) do not count.
      int own = 0;
      for (auto& h : holders_)
        if (h.first == me)
          own = h.second;
      return lockCounter_ - own == 0;
    });
  }
  {
    std::lock_guard<std::mutex> g(m_);
    threadID_ = me;
  }
  return Make<TCVDestroyLockLockSection, ICVDestroyLockSection>(this);
}

void TCVDestroyLock::EndDestroy() {
  std::lock_guard<std::mutex> g(m_);
  if (destroying_ > 0 && --destroying_ == 0)
    threadID_ = 0;
}

Ref<ICVDestroyLockSection> TCVDestroyLock::DestroyUnlockLock() {
  int old;
  {
    std::lock_guard<std::mutex> g(m_);
    old = std::exchange(destroying_, 0);
  }
  return Make<TCVDestroyLockUnlockSection, ICVDestroyLockSection>(this, old);
}

void TCVDestroyLock::RestoreDestroying(int count) {
  std::lock_guard<std::mutex> g(m_);
  destroying_ += count;
}

int TCVDestroyLock::LockCount() const {
  std::lock_guard<std::mutex> g(m_);
  return lockCounter_;
}

bool TCVDestroyLock::Destroying() const {
  std::lock_guard<std::mutex> g(m_);
  return destroying_ != 0;
}
