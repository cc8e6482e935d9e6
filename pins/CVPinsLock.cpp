#include "pins/CVPinsLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "rtl/SyncObjs.h"
#include "rtl/ThreadSlot.h"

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

// ------------------------------------------------------- per-thread state
// Every thread keeps the locks it owns, so that a thread that ends while
// owning a lock frees it (the lock would otherwise stay owned for ever), and
// keeps the memory of ended sections for the next section of the same kind:
// sections are made and ended at every step of every pin.
namespace {

constexpr int kSectionKinds = 4;
constexpr int kKeepSections = 64;
constexpr int kKeepDestroyHolds = 32;

struct TCVThreadState {
  Cardinal id = CVCurrentThreadId();
  // Plain pointers: a lock this thread owns is held alive by the sections
  // that own it, so it cannot end while it is listed here.
  std::vector<TCVLock*> owned;
  void* free[kSectionKinds][kKeepSections];
  int count[kSectionKinds] = {};
  // The destroy locks of this thread's stack holds, in the order taken (a
  // lock once per hold); a lock outlives the holds on it.
  TCVDestroyLock* destroyHolds[kKeepDestroyHolds];
  int destroyHoldCount = 0;
  ~TCVThreadState();
};

// The thread's state, or nullptr once it has ended (rtl/ThreadSlot.h).
inline TCVThreadState* State() { return rtl::ThreadSlot<TCVThreadState>::Get(); }

inline Cardinal ThreadId() {
  TCVThreadState* s = State();
  return s ? s->id : CVCurrentThreadId();
}

void AddOwned(TCVLock* lock) {
  if (TCVThreadState* s = State())
    s->owned.push_back(lock);
}

void RemoveOwned(TCVLock* lock) {
  TCVThreadState* s = State();
  if (!s)
    return;
  auto& v = s->owned;
  for (auto it = v.end(); it != v.begin();)
    if (*--it == lock) {
      v.erase(it);
      return;
    }
}

void* AllocateSection(int kind, std::size_t size) {
  TCVThreadState* s = State();
  if (s && s->count[kind] > 0)
    return s->free[kind][--s->count[kind]];
  return ::operator new(size);
}

void ReleaseSection(int kind, void* p) {
  TCVThreadState* s = State();
  if (s && s->count[kind] < kKeepSections)
    s->free[kind][s->count[kind]++] = p;
  else
    ::operator delete(p);
}

}  // namespace

struct TCVOwnedLocks {
  static void AbandonAll(TCVThreadState& s) {
    auto held = std::move(s.owned);
    for (TCVLock* l : held)
      l->Abandon(s.id);
  }
};

namespace {
TCVThreadState::~TCVThreadState() {
  TCVOwnedLocks::AbandonAll(*this);
  for (int k = 0; k < kSectionKinds; ++k)
    while (count[k] > 0)
      ::operator delete(free[k][--count[k]]);
}
}  // namespace

#define CV_SECTION_CACHED(T, kind)                                                        \
  static_assert((kind) < kSectionKinds);                                                  \
  static void* operator new(std::size_t n) {                                              \
    return n == sizeof(T) ? AllocateSection(kind, n) : ::operator new(n);                 \
  }                                                                                       \
  static void operator delete(void* p, std::size_t n) {                                   \
    if (n == sizeof(T))                                                                   \
      ReleaseSection(kind, p);                                                            \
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

bool TCVLock::TryTake(Cardinal me, int depth) {
  std::uint64_t w = word_.load(std::memory_order_relaxed);
  do {
    if (OwnerOf(w) != 0)
      return false;
  } while (!word_.compare_exchange_weak(w, w + (std::uint64_t(me) << 32) + 1, std::memory_order_acquire,
                                        std::memory_order_relaxed));
  depth_.store(depth, std::memory_order_relaxed);
  AddOwned(this);
  return true;
}

bool TCVLock::MarkWaiting() {
  std::uint64_t w = word_.load();
  for (;;) {
    if (OwnerOf(w) == 0)
      return false;
    if ((w & kWaiting) || word_.compare_exchange_weak(w, w | kWaiting))
      return true;
  }
}

void TCVLock::Release() {
  depth_.store(0, std::memory_order_relaxed);
  RemoveOwned(this);
  // Uncontended: owner to 0 and the ownership's reference dropped in one
  // step; nothing of the lock is touched afterwards unless it is to be freed.
  std::uint64_t w = word_.load(std::memory_order_relaxed);
  while (!(w & kWaiting)) {
    if (word_.compare_exchange_weak(w, (w & kRefMask) - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      if ((w & kRefMask) == 1)
        Free();
      return;
    }
  }
  // Somebody waits: wake them while the ownership's reference still keeps
  // the lock alive, then drop it.
  {
    std::lock_guard<std::mutex> g(m_);
    w = word_.load();
    while (!word_.compare_exchange_weak(w, w & kRefMask)) {
    }
    cv_.notify_all();
  }
  _Release();
}

bool TCVLock::TakeAtOnce(Cardinal me, int count) {
  // Only this thread makes itself the owner or ends its ownership, so a plain
  // look at the owner is exact for "do I own it".
  if (Owner() == me) {
    depth_.store(depth_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    return true;
  }
  return inStop_.load(std::memory_order_seq_cst) == 0 && TryTake(me, count);
}

TCVLock::Attempt TCVLock::TryEnter(Cardinal me, int waitSteps) {
  return TakeAtOnce(me, 1) ? Attempt::Acquired : TryEnterSlow(me, waitSteps);
}

Cardinal TCVLock::EnterAtOnce() {
  if (g_listenerCount.load(std::memory_order_relaxed) != 0)
    return 0;
  const Cardinal me = ThreadId();
  return TakeAtOnce(me, 1) ? me : 0;
}

TCVLock::Attempt TCVLock::TryEnterSlow(Cardinal me, int waitSteps) {
  std::unique_lock<std::mutex> g(m_);
  if (inStop_.load() == 0) {
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::microseconds(static_cast<long long>(waitSteps) * g_stepMicros.load());
    while (inStop_.load() == 0 && MarkWaiting())
      if (cv_.wait_until(g, until) == std::cv_status::timeout)
        break;
  }
  if (inStop_.load() > 0) {
    // A stop is in progress: the section passes without the lock, holding
    // a reference of its own.
    ++Passes(me);
    passCount_.fetch_add(1);
    _AddRef();
    return Attempt::Passed;
  }
  g.unlock();
  return TryTake(me, 1) ? Attempt::Acquired : Attempt::Failed;
}

void TCVLock::Leave(Cardinal me) {
  // Passes are made and dropped by their own thread, so when there are none
  // at all this thread has none either.
  if (passCount_.load(std::memory_order_relaxed) == 0 && Owner() == me) {
    int d = depth_.load(std::memory_order_relaxed) - 1;
    if (d > 0)
      depth_.store(d, std::memory_order_relaxed);
    else
      Release();
    return;
  }
  LeaveSlow(me);
}

void TCVLock::LeaveSlow(Cardinal me) {
  bool hadPass = false;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& p : passes_)
      if (p.first == me)
        hadPass = true;
    if (hadPass) {
      DropPass(me);
      passCount_.fetch_sub(1);
    }
  }
  if (hadPass) {
    _Release();
    return;
  }
  if (Owner() == me) {
    int d = depth_.load(std::memory_order_relaxed) - 1;
    if (d > 0)
      depth_.store(d, std::memory_order_relaxed);
    else
      Release();
  }
}

void TCVLock::EnterStop(Cardinal me) {
  std::unique_lock<std::mutex> g(m_);
  inStop_.fetch_add(1);
  cv_.notify_all();  // waiting sections pass at once
  if (Owner() == me) {
    depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  while (!TryTake(me, 1))
    if (MarkWaiting())
      cv_.wait(g);
}

void TCVLock::LeaveStop(Cardinal me) {
  {
    std::lock_guard<std::mutex> g(m_);
    inStop_.fetch_sub(1);
  }
  Leave(me);
}

int TCVLock::TakeAll(Cardinal me) {
  if (Owner() != me)
    return 0;  // free, or owned by another thread: nothing to take
  int taken = depth_.load(std::memory_order_relaxed);
  Release();
  return taken;
}

void TCVLock::GiveBack(Cardinal me, int count) {
  if (count <= 0 || TakeAtOnce(me, count))
    return;
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    if (TryTake(me, count))
      return;
    if (inStop_.load() > 0)
      break;
    if (MarkWaiting())
      cv_.wait(g);
  }
  // A stop is in progress: the counts become passes of this thread.
  Passes(me) += count;
  passCount_.fetch_add(count);
  word_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
}

void TCVLock::Abandon(Cardinal me) {
  int drop = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    if (Owner() == me) {
      depth_.store(0, std::memory_order_relaxed);
      std::uint64_t w = word_.load();
      while (!word_.compare_exchange_weak(w, w & kRefMask)) {
      }
      cv_.notify_all();
      drop = 1;
    }
    for (auto it = passes_.begin(); it != passes_.end();)
      if (it->first == me) {
        passCount_.fetch_sub(it->second);
        drop += it->second;
        it = passes_.erase(it);
      } else {
        ++it;
      }
  }
  while (drop-- > 0)
    _Release();
}

Cardinal TCVLock::OwningThread() const { return Owner(); }

int TCVLock::CountLocks() const { return Owner() != 0 ? depth_.load(std::memory_order_relaxed) : 0; }

bool TCVLock::InStop() const { return inStop_.load() > 0; }

// ----------------------------------------------------------------- sections
TCVLockSection::TCVLockSection(TCVLock* lock) : lock_(lock), thread_(ThreadId()) {}

TCVLockSection::~TCVLockSection() = default;

namespace {
// Keeps a lock alive while its listeners are told of a section's end: the end
// itself may drop the last reference.
Ref<ICVLock> KeepForListeners(TCVLock* lock) {
  return g_listenerCount.load(std::memory_order_relaxed) != 0 ? Ref<ICVLock>(lock) : nullptr;
}
}  // namespace

class TCVUnlockSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVUnlockSection, 0)
  TCVUnlockSection(TCVLock* lock, Ref<ICVLock> first)
      : TCVLockSection(lock), keep_(lock), first_(std::move(first)) {}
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
  Ref<ICVLock> keep_;  // the lock is not owned while the section lives
  Ref<ICVLock> first_;
  int count_ = 0;
};

class TCVReadWriteSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVReadWriteSection, 1)
  std::int32_t _Release() noexcept override { return ReleaseAs(this); }
  // The slave is used only while the section is made, when its maker holds
  // it; once given up, the slave's own unlock section keeps it.
  TCVReadWriteSection(TCVLock* lock, ICVLock* slave, bool write)
      : TCVLockSection(lock), slave_(slave), write_(write) {}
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
      else if (slave_ && !slaveGiven_) {
        slaveGiven_ = true;
        slaveUnlock_ = slave_->UnlockAll();
      }
    }
    slave_ = nullptr;  // not kept past its maker's call
    Report(lock_, this, write_ ? cvleWriteCreate : cvleReadCreate);
  }
  void BeforeDestruction() override {
    // The lock is alive through this thread's ownership or pass, which the
    // Leave may end.
    Ref<ICVLock> keep = KeepForListeners(lock_);
    Report(lock_, this, write_ ? cvleBeginWriteDestroy : cvleBeginReadDestroy);
    lock_->Leave(thread_);
    Report(lock_, this, write_ ? cvleWriteDestroy : cvleReadDestroy);
    slaveUnlock_.reset();  // takes the slave lock back
  }
  bool Locked() const { return locked_; }

private:
  ICVLock* slave_;
  Ref<ICVLockSection> slaveUnlock_;
  bool slaveGiven_ = false;
  bool write_;
  bool locked_ = false;
};

class TCVStopSection final : public TCVLockSection {
public:
  CV_SECTION_CACHED(TCVStopSection, 2)
  explicit TCVStopSection(TCVLock* lock) : TCVLockSection(lock), keep_(lock) {}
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

private:
  Ref<ICVLock> keep_;
};

namespace {
// Sections are made holding their one reference.
template <class T, class... Args>
Ref<ICVLockSection> MakeSection(Args&&... args) {
  return Ref<ICVLockSection>::Adopt(Create<T>(std::forward<Args>(args)...));
}

Ref<ICVLockSection> OnlyIfLocked(TCVReadWriteSection* s) {
  Ref<ICVLockSection> held = Ref<ICVLockSection>::Adopt(s);
  if (!s->Locked())
    held.reset();  // passed during a stop: dropped at once
  return held;
}
}  // namespace

Ref<ICVLockSection> TCVLock::ReadSection(const Ref<ICVLock>& slave) {
  return MakeSection<TCVReadWriteSection>(this, slave.get(), false);
}

Ref<ICVLockSection> TCVLock::WriteSection(const Ref<ICVLock>& slave) {
  return MakeSection<TCVReadWriteSection>(this, slave.get(), true);
}

Ref<ICVLockSection> TCVLock::ReadLock() { return OnlyIfLocked(Create<TCVReadWriteSection>(this, nullptr, false)); }

Ref<ICVLockSection> TCVLock::WriteLock() { return OnlyIfLocked(Create<TCVReadWriteSection>(this, nullptr, true)); }

Ref<ICVLockSection> TCVLock::StopLock() { return MakeSection<TCVStopSection>(this); }

// A thread that does not own the lock has nothing to give away and nothing to
// take back (its passes stay with it): no section is made, unless listeners
// are to be told of one. Every send of every pin asks this of the component
// locks, which a sending thread rarely holds.
Ref<ICVLockSection> TCVLock::UnlockAll() {
  if (g_listenerCount.load(std::memory_order_relaxed) == 0 && Owner() != ThreadId())
    return nullptr;
  return MakeSection<TCVUnlockSection>(this, nullptr);
}

Ref<ICVLockSection> TCVLock::UnlockAllLockInOrder(const Ref<ICVLock>& AFirstLock) {
  if (g_listenerCount.load(std::memory_order_relaxed) == 0 && Owner() != ThreadId())
    return nullptr;
  return MakeSection<TCVUnlockSection>(this, AFirstLock);
}

// ------------------------------------------------------------ destroy lock
// A section counts no reference on its lock: the lock's owner waits for
// every other thread's sections (DestroyLock) before it lets the lock go,
// and its own sections end before it does. The end touches the lock only
// under the lock's mutex, which the waiting destruction takes after it.
class TCVDestroyLockSection final : public TInterfacedObject, public ICVDestroyLockSection {
public:
  CV_SECTION_CACHED(TCVDestroyLockSection, 3)
  FV_INTERFACES(ICVDestroyLockSection)
  // Made with the one reference its maker hands out (no other thread can
  // reach it yet).
  TCVDestroyLockSection(TCVDestroyLock* lock, Cardinal thread) : lock_(lock), thread_(thread) {
    TakeFirstReference();
  }
  void BeforeDestruction() override { lock_->Unlock(thread_); }

private:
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

bool TCVDestroyLock::HoldAtOnce() {
  TCVThreadState* s = State();
  if (!s || s->destroyHoldCount == kKeepDestroyHolds)
    return false;
  std::uint64_t h = holds_.load(std::memory_order_relaxed);
  do {
    if (h & kDestroyFlag)
      return false;  // a destruction decides under the mutex
  } while (!holds_.compare_exchange_weak(h, h + 1, std::memory_order_acquire, std::memory_order_relaxed));
  s->destroyHolds[s->destroyHoldCount++] = this;
  return true;
}

void TCVDestroyLock::EndHold() noexcept {
  if (TCVThreadState* s = State()) {
    for (int k = s->destroyHoldCount; k-- > 0;)
      if (s->destroyHolds[k] == this) {
        for (int j = k + 1; j < s->destroyHoldCount; ++j)
          s->destroyHolds[j - 1] = s->destroyHolds[j];
        --s->destroyHoldCount;
        break;
      }
  }
  std::uint64_t h = holds_.load(std::memory_order_relaxed);
  while (!(h & kDestroyFlag))
    if (holds_.compare_exchange_weak(h, h - 1, std::memory_order_release, std::memory_order_relaxed))
      return;  // no destruction waits: the lock is not touched again
  // A destruction waits (or may, once the flag is set): counted out under
  // the mutex, after which this hold touches nothing of the lock.
  std::lock_guard<std::mutex> g(m_);
  holds_.fetch_sub(1, std::memory_order_release);
  cv_.notify_all();
}

int TCVDestroyLock::OwnHolds() const {
  TCVThreadState* s = State();
  int own = 0;
  if (s)
    for (int k = 0; k < s->destroyHoldCount; ++k)
      own += s->destroyHolds[k] == this;
  return own;
}

void TCVDestroyLock::SetDestroying(int count) {
  destroying_ = count;
  if (count != 0)
    holds_.fetch_or(kDestroyFlag, std::memory_order_relaxed);
  else
    holds_.fetch_and(~kDestroyFlag, std::memory_order_relaxed);
}

Ref<ICVDestroyLockSection> TCVDestroyLock::Lock() {
  Cardinal me = ThreadId();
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
  return Ref<ICVDestroyLockSection>::Adopt(Create<TCVDestroyLockSection>(this, me));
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
  // Only a destruction waits here: it counts itself in (under m_) before it
  // looks at the sections, and while DestroyUnlockLock has the count away,
  // RestoreDestroying wakes it instead.
  if (destroying_ != 0)
    cv_.notify_all();
}

Ref<ICVDestroyLockSection> TCVDestroyLock::DestroyLock() {
  Cardinal me = ThreadId();
  const int ownHolds = OwnHolds();
  {
    std::lock_guard<std::mutex> g(m_);
    bool inside = ownHolds > 0;
    for (auto& h : holders_)
      inside = inside || h.first == me;
    if (inside && threadID_ != me)
      throw ECVException("An object cannot be destroyed from inside its own locked section.");
    SetDestroying(destroying_ + 1);
  }
  {
    Ref<ICVLockSection> unlock;
    if (ownerLock_)
      unlock = ownerLock_->UnlockAll();
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] {
      // Sections of the destroying thread itself (made after an earlier
      // DestroyLock) do not count.
      int own = ownHolds;
      for (auto& h : holders_)
        if (h.first == me)
          own += h.second;
      const auto held = static_cast<int>(holds_.load(std::memory_order_acquire) & (kDestroyFlag - 1));
      return lockCounter_ + held - own == 0;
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
  if (destroying_ > 0) {
    SetDestroying(destroying_ - 1);
    if (destroying_ == 0)
      threadID_ = 0;
  }
}

Ref<ICVDestroyLockSection> TCVDestroyLock::DestroyUnlockLock() {
  int old;
  {
    std::lock_guard<std::mutex> g(m_);
    old = destroying_;
    SetDestroying(0);
  }
  return Make<TCVDestroyLockUnlockSection, ICVDestroyLockSection>(this, old);
}

void TCVDestroyLock::RestoreDestroying(int count) {
  std::lock_guard<std::mutex> g(m_);
  SetDestroying(destroying_ + count);
  cv_.notify_all();  // sections that ended meanwhile did not wake a destruction
}

int TCVDestroyLock::LockCount() const {
  std::lock_guard<std::mutex> g(m_);
  return lockCounter_ + static_cast<int>(holds_.load(std::memory_order_acquire) & (kDestroyFlag - 1));
}

bool TCVDestroyLock::Destroying() const {
  std::lock_guard<std::mutex> g(m_);
  return destroying_ != 0;
}
