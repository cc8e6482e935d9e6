#include "signal/threads/TRNotifyThread.h"

TTRNotifyThread::TTRNotifyThread(TComponent* AOwner, TNotifyEvent AOnNotify)
    : TQBThread(GetComponentName(AOwner) + ".TTRNotifyThread"), FOnNotify(std::move(AOnNotify)) {
  SetPriority(tpHighest);
}

void TTRNotifyThread::Notify() { FSemaphore.Release(1); }

void TTRNotifyThread::Terminate() {
  TThread::Terminate();
  // Waiting for itself would never end.
  if (!Started() || ThreadID() == rtl::CurrentThreadId())
    return;
  WaitFor();
}

void TTRNotifyThread::TerminatedSet() { FSemaphore.Release(1); }

void TTRNotifyThread::Execute() {
  SetName();
  while (!Terminated()) {
    if (FSemaphore.WaitFor(INFINITE) != wrSignaled)
      break;
    if (Terminated())
      break;
    if (FOnNotify)
      CatchAll([this] { FOnNotify(this); });  // a failing handler does not end the thread
  }
}
