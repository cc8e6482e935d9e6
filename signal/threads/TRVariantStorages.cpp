#include "signal/threads/TRVariantStorages.h"

TTROperationList::TTROperationList(Ref<ICVLock> ALock) : FLock(ALock ? std::move(ALock) : CVCreateLock()) {}

TTROperationList::~TTROperationList() {
  Ref<ICVLockSection> stop = FLock->StopLock();
  FList.clear();
  // The stop section ends here, after the entries are released.
}

Integer TTROperationList::Push(const OpRef& AValue, bool SingleItem) {
  Ref<ICVLockSection> s = FLock->WriteLock();
  if (!s)
    return 0;
  FList.push_back(AValue);
  if (SingleItem)
    while (FList.size() > 1)
      FList.pop_front();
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
