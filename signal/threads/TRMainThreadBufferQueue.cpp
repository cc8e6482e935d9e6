/*
 * Keeps buffers in a locked deque; adding one posts a wake-up through the notifier, whose callback
 * drains the deque on the main thread.
 */
#include "signal/threads/TRMainThreadBufferQueue.h"

TTRMainThreadBufferQueue::TTRMainThreadBufferQueue(TOnBuffer AOnBuffer) : FOnBuffer(std::move(AOnBuffer)) {
  FNotify = Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { Deliver(); }));
}

TTRMainThreadBufferQueue::~TTRMainThreadBufferQueue() {
  if (FNotify)
    FNotify->Free();
}

void TTRMainThreadBufferQueue::BeforeDestruction() {
  if (FNotify) {
    // Nulled below so that the destructor does not free the notifier a second time.
    FNotify->Free();
    FNotify = nullptr;
  }
  Clear();
  TObject::BeforeDestruction();
}

void TTRMainThreadBufferQueue::AddBuffer(const Ref<ITRData>& Buffer, bool AKeepAll) {
  if (!Buffer)
    return;
  std::deque<Ref<ITRData>> dropped;  // released after the lock, as in Clear
  {
    std::lock_guard lk(FMu);
    if (!AKeepAll)
      dropped.swap(FBuffers);
    FBuffers.push_back(Buffer);
  }
  if (FNotify)
    FNotify->Notify(true);
}

void TTRMainThreadBufferQueue::Clear() {
  std::deque<Ref<ITRData>> dropped;
  {
    std::lock_guard lk(FMu);
    dropped.swap(FBuffers);
  }
  // The buffers are released outside the lock.
}

Integer TTRMainThreadBufferQueue::Count() {
  std::lock_guard lk(FMu);
  return static_cast<Integer>(FBuffers.size());
}

void TTRMainThreadBufferQueue::Deliver() {
  // Wake-ups coalesce, so one has to drain everything: three buffers kept before the main loop
  // runs share one message, and this loop then makes three calls.
  for (;;) {
    Ref<ITRData> next;
    {
      std::lock_guard lk(FMu);
      if (FBuffers.empty())
        return;
      next = std::move(FBuffers.front());
      FBuffers.pop_front();
    }
    // The lock is released by now, so the handler may itself call AddBuffer or Clear without
    // deadlock.
    if (FOnBuffer)
      FOnBuffer(this, next);
  }
}
