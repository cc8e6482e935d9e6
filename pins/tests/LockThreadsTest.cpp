#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "pins/CVPinsLock.h"

namespace {

using namespace std::chrono_literals;

// Records the lock events of one lock.
class Recorder : public TInterfacedObject, public ICVLockListener {
public:
  FV_INTERFACES(ICVLockListener)
  TCVLock* watched = nullptr;
  std::mutex m;
  std::vector<std::pair<Byte, Cardinal>> events;
  void LockEvent(TCVLock* lock, TCVLockSection*, Byte code, Cardinal thread) override {
    if (lock != watched)
      return;
    std::lock_guard<std::mutex> g(m);
    events.emplace_back(code, thread);
  }
  int Count(Byte code) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto& e : events)
      n += e.first == code;
    return n;
  }
};

class LockTest : public ::testing::Test {
protected:
  void SetUp() override { CVSetLockTiming({50, 20}); }  // the 1..20 step ladder in 50 us steps
  void TearDown() override { CVSetLockTiming({1000, 20}); }
};

// Runs fn on another thread and fails the test instead of hanging.
template <class F>
void OnThread(F fn) {
  auto done = std::async(std::launch::async, fn);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "deadlock";
  done.get();
}

TEST_F(LockTest, NestsOnOneThreadAndFreesWhenTheLastSectionEnds) {
  Ref<ICVLock> lock = CVCreateLock();
  TCVLock* l = lock->Instance();
  {
    auto a = lock->ReadLock();
    auto b = lock->WriteLock();
    auto c = lock->ReadLock();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(l->CountLocks(), 3);
    EXPECT_EQ(l->OwningThread(), CVCurrentThreadId());
    // End out of order.
    b.reset();
    a.reset();
    EXPECT_EQ(l->CountLocks(), 1);
  }
  EXPECT_EQ(l->OwningThread(), 0u);
  EXPECT_EQ(l->CountLocks(), 0);
}

TEST_F(LockTest, WaiterGetsTheLockWhenTheOwnerEndsAndGivesItsSlaveUpOnce) {
  Ref<ICVLock> pinLock = CVCreateLock();
  Ref<ICVLock> ownerLock = CVCreateLock();
  Ref<Recorder> rec = Make<Recorder>();
  rec->watched = ownerLock->Instance();
  CVAddLockListener(rec.get());

  std::latch pinHeld(1), ownerHeld(1);
  std::atomic<bool> gotPin{false};
  // Thread A holds the pin lock and then wants the owner lock.
  auto a = std::async(std::launch::async, [&] {
    auto pin = pinLock->WriteLock();
    pinHeld.count_down();
    ownerHeld.wait();
    auto own = ownerLock->WriteLock();  // blocks until B gives the owner lock up
    EXPECT_TRUE(own);
  });
  // Thread B holds the owner lock and then wants the pin lock with the owner as slave.
  auto b = std::async(std::launch::async, [&] {
    pinHeld.wait();
    auto own = ownerLock->WriteLock();
    ownerHeld.count_down();
    auto pin = pinLock->Instance()->WriteSection(ownerLock);
    gotPin = true;
  });
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready) << "lock-order deadlock";
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready) << "lock-order deadlock";
  a.get();
  b.get();
  EXPECT_TRUE(gotPin);
  EXPECT_EQ(rec->Count(cvleBeginUnlockCreate), 1);  // the slave was given up exactly once
  EXPECT_EQ(rec->Count(cvleUnlockDestroy), 1);
  CVRemoveLockListener(rec.get());
  EXPECT_EQ(pinLock->Instance()->OwningThread(), 0u);
  EXPECT_EQ(ownerLock->Instance()->OwningThread(), 0u);
}

TEST_F(LockTest, StopLetsOtherThreadsPassAndCountsThem) {
  Ref<ICVLock> lock = CVCreateLock();
  TCVLock* l = lock->Instance();
  auto stop = lock->StopLock();
  ASSERT_TRUE(stop);
  EXPECT_TRUE(l->InStop());
  OnThread([&] {
    EXPECT_FALSE(lock->WriteLock());  // passes at once: none
    auto pinSection = l->WriteSection(nullptr);  // a pin's section is returned anyway
    EXPECT_TRUE(pinSection);
    EXPECT_NE(l->OwningThread(), CVCurrentThreadId());
  });
  EXPECT_EQ(l->CountLocks(), 1);
  stop.reset();
  EXPECT_EQ(l->OwningThread(), 0u);
  EXPECT_FALSE(l->InStop());
  // After the stop the lock works normally on another thread.
  OnThread([&] { EXPECT_TRUE(lock->WriteLock()); });
}

TEST_F(LockTest, StopWaitsForTheOwnerWhileItsWorkerPasses) {
  Ref<ICVLock> lock = CVCreateLock();
  std::latch held(1), stopping(1);
  std::atomic<bool> workerDone{false};
  auto worker = std::async(std::launch::async, [&] {
    auto s = lock->WriteLock();
    held.count_down();
    stopping.wait();
    std::this_thread::sleep_for(5ms);
    workerDone = true;
  });
  held.wait();
  auto stopper = std::async(std::launch::async, [&] {
    stopping.count_down();
    auto stop = lock->StopLock();  // waits for the worker's section to end
    EXPECT_TRUE(workerDone.load());
  });
  ASSERT_EQ(stopper.wait_for(10s), std::future_status::ready);
  worker.get();
  stopper.get();
  EXPECT_EQ(lock->Instance()->OwningThread(), 0u);
}

TEST_F(LockTest, UnlockAllGivesTheWholeRecursionAwayAndBack) {
  Ref<ICVLock> lock = CVCreateLock();
  TCVLock* l = lock->Instance();
  auto a = lock->WriteLock(), b = lock->WriteLock(), c = lock->ReadLock();
  {
    auto un = lock->UnlockAll();
    EXPECT_EQ(l->OwningThread(), 0u);
    // Meanwhile another thread can use the lock.
    OnThread([&] { EXPECT_TRUE(lock->WriteLock()); });
  }
  EXPECT_EQ(l->OwningThread(), CVCurrentThreadId());
  EXPECT_EQ(l->CountLocks(), 3);
}

TEST_F(LockTest, UnlockAllOnALockOwnedByAnotherThreadTakesNothing) {
  Ref<ICVLock> lock = CVCreateLock();
  std::latch held(1), done(1);
  auto owner = std::async(std::launch::async, [&] {
    auto s = lock->WriteLock();
    held.count_down();
    done.wait();
  });
  held.wait();
  Cardinal ownerId = lock->Instance()->OwningThread();
  {
    auto un = lock->UnlockAll();
    EXPECT_FALSE(un) << "nothing to give away: no section";
    EXPECT_EQ(lock->Instance()->OwningThread(), ownerId);
  }
  EXPECT_EQ(lock->Instance()->OwningThread(), ownerId);
  done.count_down();
  owner.get();
}

TEST_F(LockTest, UnlockAllLockInOrderTakesTheFirstLockBeforeTakingBack) {
  Ref<ICVLock> first = CVCreateLock();
  Ref<ICVLock> lock = CVCreateLock();
  Ref<Recorder> rec = Make<Recorder>();
  rec->watched = first->Instance();
  CVAddLockListener(rec.get());
  {
    auto s = lock->WriteLock();
    auto un = lock->UnlockAllLockInOrder(first);
  }
  CVRemoveLockListener(rec.get());
  EXPECT_EQ(rec->Count(cvleWriteCreate), 1);
  EXPECT_EQ(rec->Count(cvleWriteDestroy), 1);
  EXPECT_EQ(first->Instance()->OwningThread(), 0u);
  EXPECT_EQ(lock->Instance()->OwningThread(), 0u);
}

TEST_F(LockTest, AThreadThatEndsOwningTheLockFreesIt) {
  Ref<ICVLock> lock = CVCreateLock();
  ICVLockSection* leaked = nullptr;
  std::thread t([&] {
    // Keep a section beyond the thread's end: the thread ends owning the lock.
    auto s = lock->WriteLock();
    leaked = s.detach();
  });
  t.join();
  OnThread([&] {
    auto s = lock->WriteLock();
    EXPECT_TRUE(s);
  });
  EXPECT_EQ(lock->Instance()->OwningThread(), 0u);
  Ref<ICVLockSection>::Adopt(leaked).reset();  // ending it late changes nothing
  EXPECT_EQ(lock->Instance()->OwningThread(), 0u);
}

TEST_F(LockTest, ASectionKeepsItsLockAliveAfterTheLastReference) {
  for (bool listening : {false, true}) {
    Ref<Recorder> rec = Make<Recorder>();
    if (listening)
      CVAddLockListener(rec.get());
    Ref<ICVLockSection> outer = CVCreateLock()->WriteLock();  // the only reference dies here
    ASSERT_TRUE(outer);
    TCVLock* l = static_cast<TCVLockSection*>(outer.get())->Lock();
    rec->watched = l;
    {
      auto inner = l->ReadLock();
      ASSERT_TRUE(inner);
      EXPECT_EQ(l->CountLocks(), 2);
      outer.reset();  // out of order: the inner section still holds the lock
      EXPECT_EQ(l->CountLocks(), 1);
      EXPECT_EQ(l->OwningThread(), CVCurrentThreadId());
    }
    // The lock ended with its last section (the address sanitizer checks that
    // nothing touched it afterwards, listeners included).
    if (listening) {
      EXPECT_EQ(rec->Count(cvleReadDestroy), 1);
      EXPECT_EQ(rec->Count(cvleWriteDestroy), 1);
      CVRemoveLockListener(rec.get());
    }
  }
}

TEST_F(LockTest, WaitsWithoutATimeLimitAreWokenByAnUncontendedLeave) {
  // A give-back after unlock-all and a stop wait without a time limit: the
  // owner's leave must wake them although it takes no mutex when nobody waits.
  for (int round = 0; round < 50; ++round) {
    Ref<ICVLock> lock = CVCreateLock();
    OnThread([&] {
      auto mine = lock->WriteLock();
      std::latch taken(1);
      std::future<void> other;
      {
        auto un = lock->UnlockAll();
        other = std::async(std::launch::async, [&] {
          auto s = lock->WriteLock();
          taken.count_down();
          std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        });
        taken.wait();
      }  // waits here for the other thread's leave
      EXPECT_EQ(lock->Instance()->OwningThread(), CVCurrentThreadId());
      other.get();
    });
    OnThread([&] {
      std::latch taken(1);
      auto other = std::async(std::launch::async, [&] {
        auto s = lock->WriteLock();
        taken.count_down();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
      });
      taken.wait();
      auto stop = lock->StopLock();  // waits for the owner's leave
      EXPECT_EQ(lock->Instance()->OwningThread(), CVCurrentThreadId());
      other.get();
    });
  }
}

// The stack section of the sends, in each of its four forms, against the
// section objects it stands for.
struct HoldForm {
  const char* name;
  bool section;  // Section (held even when it passed) or Lock (none then)
  bool write;
};
constexpr HoldForm kHoldForms[] = {
    {"LockRead", false, false}, {"LockWrite", false, true}, {"SectionRead", true, false}, {"SectionWrite", true, true}};

void TakeHold(TCVSectionHold& h, const HoldForm& f, const Ref<ICVLock>& lock, const Ref<ICVLock>& slave) {
  if (f.section)
    h.Section(lock->Instance(), slave, f.write);
  else
    h.Lock(lock.get(), f.write);
}

TEST_F(LockTest, StackSectionsHoldTheLockAsSectionObjectsDo) {
  for (const HoldForm& f : kHoldForms) {
    SCOPED_TRACE(f.name);
    Ref<ICVLock> lock = CVCreateLock();
    Ref<ICVLock> slave = CVCreateLock();
    TCVLock* l = lock->Instance();
    {
      // Nested with section objects, ended out of order.
      TCVSectionHold h;
      TakeHold(h, f, lock, slave);
      ASSERT_TRUE(h);
      auto inner = lock->ReadLock();
      TCVSectionHold again;
      TakeHold(again, f, lock, slave);
      EXPECT_EQ(l->CountLocks(), 3);
      EXPECT_EQ(l->OwningThread(), CVCurrentThreadId());
      h.Reset();
      EXPECT_FALSE(h);
      EXPECT_EQ(l->CountLocks(), 2);
      // Another thread waits until the last of them ends.
      std::atomic<bool> otherIn{false};
      auto other = std::async(std::launch::async, [&] {
        TCVSectionHold o;
        TakeHold(o, f, lock, slave);
        EXPECT_TRUE(o);
        otherIn = true;
      });
      std::this_thread::sleep_for(5ms);
      EXPECT_FALSE(otherIn.load());
      inner.reset();
      again.Reset();
      ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "deadlock";
      other.get();
      EXPECT_TRUE(otherIn.load());
    }
    EXPECT_EQ(l->OwningThread(), 0u);
    // During another thread's stop it passes: held only as a section.
    {
      auto stop = lock->StopLock();
      OnThread([&] {
        TCVSectionHold h;
        TakeHold(h, f, lock, slave);
        EXPECT_EQ(static_cast<bool>(h), f.section);
        EXPECT_NE(l->OwningThread(), CVCurrentThreadId());
      });
      EXPECT_EQ(l->CountLocks(), 1);
    }
    EXPECT_EQ(l->OwningThread(), 0u);
    // Lock listeners are told of it as of any section.
    Ref<Recorder> rec = Make<Recorder>();
    rec->watched = l;
    CVAddLockListener(rec.get());
    {
      TCVSectionHold h;
      TakeHold(h, f, lock, slave);
      EXPECT_TRUE(h);
    }
    CVRemoveLockListener(rec.get());
    EXPECT_EQ(rec->Count(f.write ? cvleWriteCreate : cvleReadCreate), 1);
    EXPECT_EQ(rec->Count(f.write ? cvleWriteDestroy : cvleReadDestroy), 1);
    EXPECT_EQ(l->OwningThread(), 0u);
  }
}

TEST_F(LockTest, EventNamesArePaddedTo18) {
  EXPECT_EQ(CVLockEventName(cvleCreate), "Create            ");
  EXPECT_EQ(CVLockEventName(cvleBeginUnlockDestroy), "BeginUnlockDestroy");
  for (Byte c = 0; c < 20; ++c)
    EXPECT_EQ(CVLockEventName(c).size(), 18u);
}

// The two ways a thread holds a destroy lock: the section object Lock hands
// out, and the stack hold of the sends.
enum class DestroyHoldKind { Section, Stack };

class DestroyHolder {
public:
  explicit DestroyHolder(DestroyHoldKind AKind) : kind_(AKind) {}
  bool Take(TCVDestroyLock* ALock) {
    if (kind_ == DestroyHoldKind::Section) {
      section_ = ALock->Lock();
      return static_cast<bool>(section_);
    }
    stack_.Lock(ALock);
    return static_cast<bool>(stack_);
  }
  void End() {
    section_.reset();
    stack_.Reset();
  }

private:
  DestroyHoldKind kind_;
  Ref<ICVDestroyLockSection> section_;
  TCVDestroyHold stack_;
};

class DestroyLock : public ::testing::TestWithParam<DestroyHoldKind> {
protected:
  // A held section of the kind under test, on the calling thread.
  bool Held(TCVDestroyLock* ALock) {
    DestroyHolder h(GetParam());
    return h.Take(ALock);
  }
};

TEST_P(DestroyLock, DestroyWaitsForOtherHoldersThenKeepsThemOut) {
  Ref<ICVDestroyLock> dl = Make<TCVDestroyLock, ICVDestroyLock>(nullptr);
  std::latch held(1), release(1), destroyed(1), probe(1);
  std::atomic<bool> destroyReturned{false};
  auto b = std::async(std::launch::async, [&] {
    {
      DestroyHolder s(GetParam());
      EXPECT_TRUE(s.Take(dl->Instance()));
      held.count_down();
      release.wait();
      std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(destroyReturned.load());
    }
    destroyed.wait();
    EXPECT_FALSE(Held(dl->Instance()));  // another thread destroys: none
    probe.count_down();
  });
  held.wait();
  release.count_down();
  auto d = dl->DestroyLock();
  destroyReturned = true;
  destroyed.count_down();
  probe.wait();
  EXPECT_TRUE(Held(dl->Instance()));  // the destroying thread itself gets in
  b.get();
  d.reset();
  EXPECT_FALSE(dl->Instance()->Destroying());
}

TEST_P(DestroyLock, DestroyingFromInsideOwnSectionIsAnErrorNotAHang) {
  // One section, and more nested on one thread than a thread lists by itself.
  for (int depth : {1, 40}) {
    Ref<ICVDestroyLock> dl = Make<TCVDestroyLock, ICVDestroyLock>(nullptr);
    std::vector<std::unique_ptr<DestroyHolder>> s;
    for (int k = 0; k < depth; ++k) {
      s.push_back(std::make_unique<DestroyHolder>(GetParam()));
      ASSERT_TRUE(s.back()->Take(dl->Instance()));
    }
    EXPECT_EQ(dl->Instance()->LockCount(), depth);
    EXPECT_THROW(dl->DestroyLock(), ECVException);
    EXPECT_FALSE(dl->Instance()->Destroying());
    // Ended out of order.
    for (int k = 0; k < depth; k += 2)
      s[k]->End();
    for (int k = 1; k < depth; k += 2)
      s[k]->End();
    EXPECT_EQ(dl->Instance()->LockCount(), 0);
    EXPECT_TRUE(dl->DestroyLock());
  }
}

// The owner lets the lock go as soon as its destruction has waited for the
// other threads' sections: a section that ends touches nothing of the lock
// once the destruction may go on (the sanitizer builds see a late touch).
TEST_P(DestroyLock, TheOwnerMayFreeTheLockAsSoonAsItsDestructionHasWaited) {
  for (int round = 0; round < 50; ++round) {
    Ref<ICVDestroyLock> dl = Make<TCVDestroyLock, ICVDestroyLock>(nullptr);
    TCVDestroyLock* lock = dl->Instance();
    std::latch held(1);
    std::thread holder([this, lock, &held] {
      DestroyHolder s(GetParam());
      EXPECT_TRUE(s.Take(lock));
      held.count_down();
      std::this_thread::yield();
    });
    held.wait();
    EXPECT_TRUE(dl->DestroyLock());
    dl.reset();  // the last reference: the lock is freed here
    holder.join();
  }
}

TEST_P(DestroyLock, DestroyUnlockLiftsTheDestructionForItsLife) {
  Ref<ICVDestroyLock> dl = Make<TCVDestroyLock, ICVDestroyLock>(nullptr);
  auto d = dl->DestroyLock();
  {
    auto u = dl->DestroyUnlockLock();
    EXPECT_FALSE(dl->Instance()->Destroying());
    OnThread([&] { EXPECT_TRUE(Held(dl->Instance())); });
  }
  EXPECT_TRUE(dl->Instance()->Destroying());
  OnThread([&] { EXPECT_FALSE(Held(dl->Instance())); });
}

// A destruction waits for the sections of both kinds that other threads hold.
TEST(DestroyLockKinds, DestroyWaitsForSectionsOfBothKinds) {
  Ref<ICVDestroyLock> dl = Make<TCVDestroyLock, ICVDestroyLock>(nullptr);
  std::latch held(2), release(1);
  std::atomic<int> ended{0};
  std::vector<std::future<void>> holders;
  for (DestroyHoldKind kind : {DestroyHoldKind::Section, DestroyHoldKind::Stack})
    holders.push_back(std::async(std::launch::async, [&, kind] {
      DestroyHolder s(kind);
      EXPECT_TRUE(s.Take(dl->Instance()));
      held.count_down();
      release.wait();
      std::this_thread::sleep_for(kind == DestroyHoldKind::Stack ? 20ms : 5ms);
      ++ended;
    }));
  held.wait();
  EXPECT_EQ(dl->Instance()->LockCount(), 2);
  release.count_down();
  auto d = dl->DestroyLock();
  EXPECT_EQ(ended.load(), 2);
  for (auto& h : holders)
    h.get();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DestroyLock, ::testing::Values(DestroyHoldKind::Section, DestroyHoldKind::Stack),
                         [](const ::testing::TestParamInfo<DestroyHoldKind>& info) {
                           return info.param == DestroyHoldKind::Section ? "Section" : "Stack";
                         });

TEST_F(LockTest, StressManyThreadsKeepMutualExclusion) {
  Ref<ICVLock> lock = CVCreateLock();
  Ref<ICVLock> slave = CVCreateLock();
  int counter = 0;  // guarded by lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) {
          auto s = lock->Instance()->WriteSection(slave);
          auto inner = lock->ReadLock();
          ++counter;
        } else {
          auto s = lock->WriteLock();
          {
            auto un = lock->UnlockAll();
          }
          ++counter;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(lock->Instance()->OwningThread(), 0u);
}

}  // namespace
