/*
 * Builds locks that pair one underlying lock, newly created or shared, with a notification of
 * their own.
 */
#include "pins/QBLock.h"

TQBLock::TQBLock(TQBPropUpdateFunc ANotify) : TQBBasicLock(std::move(ANotify)), FLock(CVCreateLock()) {}

TQBLock::TQBLock(const Ref<IQBLock>& ALock, TQBPropUpdateFunc ANotify) : TQBBasicLock(std::move(ANotify)) {
  // Checked before ALock is dereferenced below. Instance() forwards to the underlying lock, so a
  // copy of a copy adds no chain.
  if (!ALock)
    throw ECVException("A lock copy needs a lock to share.");
  // The shared TCVLock, held through its own interface.
  FLock = Ref<ICVLock>(ALock->Instance());
}

Ref<IQBLock> TQBLock::Create(TQBPropUpdateFunc ANotify) { return Make<TQBLock, IQBLock>(std::move(ANotify)); }

Ref<IQBLock> TQBLock::CreateCopy(const Ref<IQBLock>& ALock, TQBPropUpdateFunc ANotify) {
  return Make<TQBLock, IQBLock>(ALock, std::move(ANotify));
}
