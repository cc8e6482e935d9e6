#include "signal/threads/TRVariantStorages.h"

TTROperationList::TTROperationList(Ref<ICVLock> ALock) : FLock(ALock ? std::move(ALock) : CVCreateLock()) {}

TTROperationList::~TTROperationList() {
  Ref<ICVLockSection> stop = FLock->StopLock();
  FList.clear();
  // The stop section ends here, after the entries are released.
}

Integer TTROperationList::Push(const OpRef& AValue, bool SingleItem) {
  // Declared before the section, so released after it ends (as in Clear):
  // an operation's release may take locks or wait for a thread using us.
  std::deque<OpRef> dropped;
  Ref<ICVLockSection> s = FLock->WriteLock();
  if (!s)
    return 0;
  if (SingleItem)
    dropped.swap(FList);
  FList.push_back(AValue);
  return static_cast<Integer>(FList.size());
}

Integer TTROperationList::PushBack(const OpRef& AValue) {
  Ref<ICVLockSection> s = FLock->WriteLock();
  if (!s)
    return 0;
  FList.push_front(AValue);
  return static_cast<Integer>(FList.size());
}

OpRef TTROperationList::Pop() {
  OpRef result;
  {
    Ref<ICVLockSection> s = FLock->WriteLock();
    if (!s || FList.empty())
      return nullptr;
    result = std::move(FList.front());
    FList.pop_front();
  }
  return result;
}

OpRef TTROperationList::Peek() {
  Ref<ICVLockSection> s = FLock->WriteLock();
  if (!s || FList.empty())
    return nullptr;
  return FList.front();
}

Integer TTROperationList::ItemsCount() {
  Ref<ICVLockSection> s = FLock->ReadLock();
  if (!s)
    return 0;
  return static_cast<Integer>(FList.size());
}

void TTROperationList::Clear() {
  std::deque<OpRef> dropped;
  {
    Ref<ICVLockSection> s = FLock->WriteLock();
    if (!s)
      return;
    dropped.swap(FList);
  }
  // Released outside the lock: an operation's destructor may take locks.
}
