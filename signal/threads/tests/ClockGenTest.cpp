// Clocks and notify threads: what is decided before any thread runs, and the
// operation queue on one thread.
#include <gtest/gtest.h>

#include <climits>

#include "pins/CVStdOperations.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRNotifyThread.h"
#include "signal/threads/TRVariantStorages.h"

// Checks results that need no waiting: clock creation refused for a bad interval, the name a
// thread takes from its owner, and the queue's order, reference counts and lock re-entry. The stub
// component serves as owner in the clock and naming tests. The queue tests compare operations by
// identity, so each entry must come back as the very object pushed.
class TAudioOutStub : public TComponent {
  FV_CLASS(TAudioOutStub, TComponent)
  using TComponent::TComponent;
};

FV_PUBLISHED(TAudioOutStub, )

namespace {

TEST(ClockGen, IntervalMustBePositive) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TAudioOutStub>(nullptr));
  // A baseline rather than zero: the check is that a refused clock leaves the count unchanged.
  const std::int32_t live = TRLiveClockCount();
  for (Int64 interval : {Int64(0), Int64(-1), Int64(-10000), INT64_MIN}) {
    SCOPED_TRACE(interval);
    EXPECT_THROW(TTRClockGen::New(owner.get(), interval, [] {}), ERangeError);
    EXPECT_EQ(TRLiveClockCount(), live);
    EXPECT_FALSE(TRMasterClockExists());
  }
}

TEST(ClockGen, ThreadNamesComeFromOwnerAndClass) {
  EXPECT_THROW(TQBThread::GetComponentName(nullptr), EArgumentException);
  std::unique_ptr<TComponent, TObjectFree> unnamed(Create<TAudioOutStub>(nullptr));
  // With no name set, the class name stands in.
  EXPECT_EQ(TQBThread::GetComponentName(unnamed.get()), "TAudioOutStub");
  std::unique_ptr<TComponent, TObjectFree> named(Create<TAudioOutStub>(nullptr));
  named->SetName("AudioOut1");
  EXPECT_EQ(TQBThread::GetComponentName(named.get()), "AudioOut1");
}

OpRef Op() { return MakeOp<TCVNotifyOperation>(); }

TEST(OperationList, FirstInFirstOutWithPutBack) {
  TTROperationList list;
  OpRef a = Op(), b = Op(), c = Op();
  EXPECT_EQ(list.Push(a), 1);
  EXPECT_EQ(list.Push(b), 2);
  // PushBack inserts at the head, so the queue is now c, a, b and c overtakes both earlier
  // entries.
  EXPECT_EQ(list.PushBack(c), 3);
  EXPECT_EQ(list.ItemsCount(), 3);
  EXPECT_EQ(list.Peek(), c);
  EXPECT_EQ(list.Pop(), c);
  EXPECT_EQ(list.Pop(), a);
  EXPECT_EQ(list.Pop(), b);
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Peek(), nullptr);
  EXPECT_EQ(list.ItemsCount(), 0);
}

TEST(OperationList, SingleItemKeepsOnlyTheNewest) {
  TTROperationList list;
  OpRef a = Op(), b = Op(), c = Op();
  list.Push(a);
  list.Push(b);
  EXPECT_EQ(list.Push(c, true), 1);
  EXPECT_EQ(list.Pop(), c);
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(OperationList, HoldsOneReferencePerEntryAndReleasesThem) {
  auto* raw = Create<TCVNotifyOperation>();
  OpRef a(raw);
  {
    TTROperationList list;
    list.Push(a);
    list.Push(a);
    // One reference from a plus one per entry: the same operation queued twice is held twice, not
    // merged.
    EXPECT_EQ(raw->RefCount(), 3);
    list.Clear();
    EXPECT_EQ(raw->RefCount(), 1);
    EXPECT_EQ(list.ItemsCount(), 0);
    // Left queued on purpose, so that the list's destructor has an entry to release.
    list.Push(a);
    EXPECT_EQ(raw->RefCount(), 2);
  }
  EXPECT_EQ(raw->RefCount(), 1);  // freeing the queue releases what it held
}

TEST(OperationList, SharedOwnerLockIsReentrant) {
  Ref<ICVLock> owner = CVCreateLock();
  TTROperationList list(owner);
  EXPECT_EQ(list.Lock(), owner);
  // Declared after list, so this section ends before the list's destructor asks for its stop
  // section.
  Ref<ICVLockSection> held = owner->WriteLock();
  ASSERT_TRUE(held);
  EXPECT_EQ(list.Push(Op()), 1);  // the same thread enters again
  EXPECT_NE(list.Pop(), nullptr);
}

}  // namespace
