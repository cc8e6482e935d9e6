// Locks of the pin framework.
//
// TCVLock is a recursive lock owned by one thread at a time. Nobody locks or
// unlocks it by hand: ReadLock/WriteLock/StopLock/UnlockAll hand out counted
// sections, and the lock is held exactly as long as a section lives.
//
// Rules (see README.md in this folder):
//  - Read and write sections exclude each other alike; one thread nests freely.
//  - A section is ended on the thread that made it.
//  - While a stop section lives, other threads' read/write sections do not wait:
//    they pass without the lock (ReadLock/WriteLock then return none).
//  - A waiting section retries with waits of 1, 2, ..., 20 ms, then 20 ms each;
//    after the 20th failure it gives up its slave lock (the owner component's
//    lock) once, for the rest of its life, so that two threads that took a pin
//    lock and a component lock in opposite orders cannot block each other.
//  - The lock is free once every section has ended, in any order: counts are
//    kept per thread. A thread that ends while owning the lock frees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "rtl/System.h"

// The pin framework's exception: a message only.
FV_EXCEPTION(ECVException, Exception);

class TCVLock;
class TCVDestroyLock;
class TCVLockSection;

struct ICVLockSection : IInterface {
  FV_IID("{01621A5C-9936-4BEB-BF6F-5D6754E65786}");
};

struct ICVLock : IInterface {
  FV_IID("{66C8D1BF-FA12-48E8-B0C9-60A652FA80D9}");
  virtual Ref<ICVLockSection> ReadLock() = 0;
  virtual Ref<ICVLockSection> WriteLock() = 0;
  virtual Ref<ICVLockSection> StopLock() = 0;
  virtual Ref<ICVLockSection> UnlockAll() = 0;
  virtual Ref<ICVLockSection> UnlockAllLockInOrder(const Ref<ICVLock>& AFirstLock) = 0;
  virtual TCVLock* Instance() = 0;
};

struct ICVDestroyLockSection : IInterface {
  FV_IID("{913E5C19-E2E0-4937-8435-3A8838AE90C4}");
};

struct ICVDestroyLock : IInterface {
  FV_IID("{941BEB02-70F3-4FC6-ACAA-0754D6CB8A0A}");
  virtual Ref<ICVDestroyLockSection> Lock() = 0;
  virtual Ref<ICVDestroyLockSection> DestroyLock() = 0;
  virtual Ref<ICVDestroyLockSection> DestroyUnlockLock() = 0;
  virtual TCVDestroyLock* Instance() = 0;
};

struct ICVLockListener : IInterface {
  FV_IID("{1EDD88CA-D8DC-46B3-B3EA-42FD5DD8D1C8}");
  virtual void LockEvent(TCVLock* ALock, TCVLockSection* ASection, Byte AEventCode, Cardinal AThreadID) = 0;
};

// Lock event codes reported to lock listeners.
enum : Byte {
  cvleNone = 0, cvleError = 1, cvleCreate = 2, cvleDestroy = 3,
  cvleBeginWriteCreate = 4, cvleWriteCreate = 5, cvleBeginWriteDestroy = 6, cvleWriteDestroy = 7,
  cvleBeginReadCreate = 8, cvleReadCreate = 9, cvleBeginReadDestroy = 10, cvleReadDestroy = 11,
  cvleBeginStopCreate = 12, cvleStopCreate = 13, cvleBeginStopDestroy = 14, cvleStopDestroy = 15,
  cvleBeginUnlockCreate = 16, cvleUnlockCreate = 17, cvleBeginUnlockDestroy = 18, cvleUnlockDestroy = 19,
};
// The 20 event names, each padded with blanks to 18 characters.
const String& CVLockEventName(Byte code);

// Lock listeners: a process-wide list, called in order under one section, only
// while at least one listener is registered.
void CVAddLockListener(const Ref<ICVLockListener>& listener);
void CVRemoveLockListener(const Ref<ICVLockListener>& listener);

// Identifier of the calling thread (never 0).
Cardinal CVCurrentThreadId() noexcept;

// Retry timing of lock attempts; tests shrink it. Waits run from 1 to
// MaxWaitSteps steps of StepMicroseconds each.
struct TCVLockTiming {
  int StepMicroseconds = 1000;
  int MaxWaitSteps = 20;
};
void CVSetLockTiming(const TCVLockTiming& timing);
TCVLockTiming CVGetLockTiming();

class TCVLock final : public TObject, public ICVLock {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<ICVLock>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override {
    return static_cast<std::int32_t>((word_.fetch_add(1, std::memory_order_relaxed) & kRefMask) + 1);
  }
  std::int32_t _Release() noexcept override {
    auto n = static_cast<std::int32_t>((word_.fetch_sub(1, std::memory_order_acq_rel) & kRefMask) - 1);
    if (n == 0)
      Free();
    return n;
  }
  std::int32_t RefCount() const noexcept {
    return static_cast<std::int32_t>(word_.load(std::memory_order_relaxed) & kRefMask);
  }
  TCVLock();
  ~TCVLock() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // A plain read or write section: none when it passed during a stop.
  Ref<ICVLockSection> ReadLock() override;
  Ref<ICVLockSection> WriteLock() override;
  Ref<ICVLockSection> StopLock() override;
  // None when the calling thread does not own the lock (and no listener
  // waits for the section's events): there is nothing to give away.
  Ref<ICVLockSection> UnlockAll() override;
  Ref<ICVLockSection> UnlockAllLockInOrder(const Ref<ICVLock>& AFirstLock) override;
  TCVLock* Instance() override { return this; }

  // Sections made by owners that pass a slave lock (a pin with its owner
  // component's lock); returned whether or not the lock was acquired.
  Ref<ICVLockSection> ReadSection(const Ref<ICVLock>& slave);
  Ref<ICVLockSection> WriteSection(const Ref<ICVLock>& slave);

  // Observers for tests and diagnostics.
  Cardinal OwningThread() const;
  int CountLocks() const;
  bool InStop() const;

private:
  friend class TCVLockSection;
  friend class TCVSectionHold;
  friend class TCVReadWriteSection;
  friend class TCVStopSection;
  friend class TCVUnlockSection;
  friend struct TCVOwnedLocks;
  enum class Attempt { Acquired, Passed, Failed };

  // The lock taken by thread me without waiting, count times: already its
  // own (count more), or free with no stop in progress.
  bool TakeAtOnce(Cardinal me, int count);
  Attempt TryEnter(Cardinal me, int waitSteps);
  // The lock taken at once by the calling thread, as a section's first try
  // takes it (already its own, or free with no stop in progress), when no
  // listener waits for section events: the thread, else 0.
  Cardinal EnterAtOnce();
  Attempt TryEnterSlow(Cardinal me, int waitSteps);
  void Leave(Cardinal me);          // ends one read/write/stop count of thread me
  void LeaveSlow(Cardinal me);
  bool TryTake(Cardinal me, int depth);   // owner_ from 0 to me
  void Release();                          // ends the ownership (may free the lock)
  void EnterStop(Cardinal me);
  void LeaveStop(Cardinal me);
  int TakeAll(Cardinal me);         // unlock-all: returns the count taken away
  void GiveBack(Cardinal me, int count);
  void Abandon(Cardinal me);        // the owning thread ended
  int& Passes(Cardinal me);               // under m_
  void DropPass(Cardinal me);             // under m_

  // One word holds the owning thread (high half), a "somebody waits" bit and
  // the reference count (low 31 bits), so that taking the lock uncontended is
  // one compare-and-swap that also counts the reference the ownership holds,
  // and ending it is one more. The owner goes from 0 to a thread only by
  // compare-and-swap; depth_ is written only by the owning thread; the
  // waiting bit is set and cleared under m_. Everything else is under m_.
  static constexpr std::uint64_t kRefMask = 0x7FFFFFFFu;
  static constexpr std::uint64_t kWaiting = 0x80000000u;
  static Cardinal OwnerOf(std::uint64_t w) { return static_cast<Cardinal>(w >> 32); }
  Cardinal Owner() const { return OwnerOf(word_.load(std::memory_order_relaxed)); }
  bool MarkWaiting();  // under m_: true when owned (and marked), false when free

  std::atomic<std::uint64_t> word_{0};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::atomic<int> depth_{0};
  std::atomic<int> inStop_{0};
  std::atomic<int> passCount_{0};   // sum of passes_
  // Sections that passed during a stop, per thread (few entries).
  std::vector<std::pair<Cardinal, int>> passes_;
};

// Makes a new lock.
Ref<ICVLock> CVCreateLock();

// A read or write section kept on the stack of the thread that takes it, for
// the sections taken at every step of a stream. It holds the lock exactly as
// a section object would: when the lock is taken at once, no object is made;
// otherwise (a wait, a stop in progress, lock listeners) it holds the
// section object the lock hands out, with all its rules. Ended on the thread
// that took it, like every section.
class TCVSectionHold {
public:
  TCVSectionHold() = default;
  TCVSectionHold(const TCVSectionHold&) = delete;
  TCVSectionHold& operator=(const TCVSectionHold&) = delete;
  ~TCVSectionHold() { Reset(); }

  // As ALock->ReadLock() / WriteLock(): nothing is held when the section
  // passed during a stop.
  void Lock(ICVLock* ALock, bool AWrite) {
    Reset();
    TCVLock* lock = ALock->Instance();
    if (lock && At(lock))
      return;
    slow_ = AWrite ? ALock->WriteLock() : ALock->ReadLock();
  }
  // As ALock->ReadSection(ASlave) / WriteSection(ASlave): held whether the
  // lock was taken or passed during a stop.
  void Section(TCVLock* ALock, const Ref<ICVLock>& ASlave, bool AWrite) {
    Reset();
    if (At(ALock))
      return;
    slow_ = AWrite ? ALock->WriteSection(ASlave) : ALock->ReadSection(ASlave);
  }
  void Reset() {
    if (TCVLock* lock = fast_) {
      fast_ = nullptr;
      lock->Leave(thread_);
    }
    slow_.reset();
  }
  explicit operator bool() const { return fast_ || slow_; }

private:
  bool At(TCVLock* ALock) {
    thread_ = ALock->EnterAtOnce();
    if (thread_ == 0)
      return false;
    fast_ = ALock;
    return true;
  }
  TCVLock* fast_ = nullptr;
  Cardinal thread_ = 0;
  Ref<ICVLockSection> slow_;
};

// Base of the lock sections: ended on the thread that made it. A section is
// made with one reference (taken over by the Ref that holds it) and counts
// its own references: the sole owner ends it without an atomic write.
class TCVLockSection : public TObject, public ICVLockSection {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<ICVLockSection>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int32_t _Release() noexcept override { return ReleaseAs(this); }
  TCVLock* Lock() const { return lock_; }

protected:
  explicit TCVLockSection(TCVLock* lock);
  ~TCVLockSection() override;
  // Drops one reference; the last one ends the section as a T (a final class
  // passes itself, so that the end is called directly).
  template <class T>
  static std::int32_t ReleaseAs(T* self) noexcept {
    if (self->refs_.load(std::memory_order_acquire) != 1) {
      std::int32_t n = self->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (n != 0)
        return n;
    }
    self->BeforeDestruction();  // direct when T is final
    delete self;
    return 0;
  }
  std::atomic<std::int32_t> refs_{1};
  TCVLock* lock_;   // referenced for the section's life
  Cardinal thread_;
};

// Keeps other threads out of an object while it is being destroyed.
class TCVDestroyLock final : public TInterfacedObject, public ICVDestroyLock {
public:
  FV_INTERFACES(ICVDestroyLock)
  // owner: the lock to give away completely while waiting (may be null).
  explicit TCVDestroyLock(Ref<ICVLock> ownerLock = nullptr);

  // A section that keeps destruction out; none while another thread destroys.
  Ref<ICVDestroyLockSection> Lock() override;
  // Waits until no other thread holds a section, then holds the object for
  // destruction. Raises ECVException when the calling thread itself holds a
  // section of this lock (it would wait for itself for ever).
  Ref<ICVDestroyLockSection> DestroyLock() override;
  // Lifts a destruction in progress for the section's life.
  Ref<ICVDestroyLockSection> DestroyUnlockLock() override;
  TCVDestroyLock* Instance() override { return this; }

  int LockCount() const;
  bool Destroying() const;

private:
  friend class TCVDestroyHold;
  friend class TCVDestroyLockSection;
  friend class TCVDestroyLockLockSection;
  friend class TCVDestroyLockUnlockSection;
  void Unlock(Cardinal thread);
  void EndDestroy();
  void RestoreDestroying(int count);
  // Stack holds (TCVDestroyHold): taken without the mutex while no
  // destruction is in progress, and listed with the calling thread's state
  // so that a destruction knows the holds of its own thread.
  bool HoldAtOnce();
  void EndHold() noexcept;
  void SetDestroying(int count);  // under m_
  int OwnHolds() const;           // the calling thread's stack holds

  // The stack holds (low bits) and whether a destruction is in progress
  // (kDestroyFlag, set and cleared under m_ with destroying_). A hold is
  // counted in only while the flag is clear; one that ends while it is set
  // is counted out under m_, which the waiting destruction takes after it.
  static constexpr std::uint64_t kDestroyFlag = std::uint64_t(1) << 32;
  std::atomic<std::uint64_t> holds_{0};
  Ref<ICVLock> ownerLock_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  int lockCounter_ = 0;
  int destroying_ = 0;
  Cardinal threadID_ = 0;
  std::vector<std::pair<Cardinal, int>> holders_;
};

// A destroy-lock section kept on the stack of the thread that takes it, for
// the sections of every send: without a destruction in progress it is taken
// and ended by one atomic step each and makes no object; otherwise it holds
// the section ICVDestroyLock::Lock hands out. Ended on the thread that took it.
class TCVDestroyHold {
public:
  TCVDestroyHold() = default;
  TCVDestroyHold(const TCVDestroyHold&) = delete;
  TCVDestroyHold& operator=(const TCVDestroyHold&) = delete;
  ~TCVDestroyHold() { Reset(); }

  // As ALock->Lock(): nothing is held while another thread destroys.
  void Lock(TCVDestroyLock* ALock) {
    Reset();
    if (ALock->HoldAtOnce()) {
      fast_ = ALock;
      return;
    }
    slow_ = ALock->Lock();
  }
  void Reset() noexcept {
    if (TCVDestroyLock* lock = fast_) {
      fast_ = nullptr;
      lock->EndHold();
    }
    slow_.reset();
  }
  explicit operator bool() const { return fast_ || slow_; }

private:
  TCVDestroyLock* fast_ = nullptr;
  Ref<ICVDestroyLockSection> slow_;
};
