// A first-in first-out queue of notify operations between the thread that
// receives them (a pin delivery, any thread) and the thread that processes
// them. Guarded by a pin-framework lock: the owner component's lock when
// given (shared, re-entrant on the thread that holds it), else its own.
//
// While the lock is stopped (its owner is being destroyed), every call made
// by another thread does nothing and returns 0 or null.
#pragma once

#include <deque>

#include "pins/CVPinsBase.h"

class TTROperationList : public TObject {
public:
  explicit TTROperationList(Ref<ICVLock> ALock = nullptr);
  // Waits, through a stop section, for other holders of the lock to leave
  // before the queued operations are released.
  ~TTROperationList() override;

  // Appends at the tail; with SingleItem, then drops older entries so that
  // only AValue is left. Returns the number of entries afterwards.
  Integer Push(const OpRef& AValue, bool SingleItem = false);
  // Inserts at the head (puts an operation back): the next Pop returns it.
  Integer PushBack(const OpRef& AValue);
  // The head entry, removed; null when empty.
  OpRef Pop();
  // The head entry, kept; null when empty.
  OpRef Peek();
  Integer ItemsCount();
  void Clear();

  const Ref<ICVLock>& Lock() const { return FLock; }

private:
  Ref<ICVLock> FLock;
  std::deque<OpRef> FList;
};
