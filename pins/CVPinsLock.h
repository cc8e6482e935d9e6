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

class TCVLock final : public TInterfacedObject, public ICVLock {
public:
  FV_INTERFACES(ICVLock)
  TCVLock();
  ~TCVLock() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // A plain read or write section: none when it passed during a stop.
  Ref<ICVLockSection> ReadLock() override;
  Ref<ICVLockSection> WriteLock() override;
  Ref<ICVLockSection> StopLock() override;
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
  friend class TCVReadWriteSection;
  friend class TCVStopSection;
  friend class TCVUnlockSection;
  friend struct TCVOwnedLocks;
  enum class Attempt { Acquired, Passed, Failed };

  Attempt TryEnter(Cardinal me, int waitSteps);
  void Leave(Cardinal me);          // ends one read/write/stop count of thread me
  void EnterStop(Cardinal me);
  void LeaveStop(Cardinal me);
  int TakeAll(Cardinal me);         // unlock-all: returns the count taken away
  void GiveBack(Cardinal me, int count);
  void Abandon(Cardinal me);        // the owning thread ended
  void SetOwner(Cardinal me, int depth);  // under m_
  void ClearOwner();                      // under m_
  int& Passes(Cardinal me);               // under m_
  void DropPass(Cardinal me);             // under m_

  mutable std::mutex m_;
  std::condition_variable cv_;
  Cardinal owner_ = 0;
  int depth_ = 0;
  int inStop_ = 0;
  // Sections that passed during a stop, per thread (few entries).
  std::vector<std::pair<Cardinal, int>> passes_;
};

// Makes a new lock.
Ref<ICVLock> CVCreateLock();

// Base of the lock sections: ended on the thread that made it.
class TCVLockSection : public TInterfacedObject, public ICVLockSection {
public:
  FV_INTERFACES(ICVLockSection)
  TCVLock* Lock() const { return lock_; }

protected:
  explicit TCVLockSection(TCVLock* lock) : lockRef_(lock), lock_(lock), thread_(CVCurrentThreadId()) {}
  Ref<ICVLock> lockRef_;  // keeps the lock alive while the section lives
  TCVLock* lock_;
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
  friend class TCVDestroyLockSection;
  friend class TCVDestroyLockLockSection;
  friend class TCVDestroyLockUnlockSection;
  void Unlock(Cardinal thread);
  void EndDestroy();
  void RestoreDestroying(int count);

  Ref<ICVLock> ownerLock_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  int lockCounter_ = 0;
  int destroying_ = 0;
  Cardinal threadID_ = 0;
  std::vector<std::pair<Cardinal, int>> holders_;
};
