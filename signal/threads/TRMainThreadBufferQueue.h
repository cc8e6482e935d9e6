// Buffers handed from any thread to the main thread, one handler call per
// buffer, in the order they were added.
//
// Ownership: the queue holds one reference on every buffer it keeps until it
// has handed it over (or Clear drops it). Create and free the queue on the
// main thread (it owns a main-thread notifier); AddBuffer and Clear may be
// called from any thread.
//
// Keeping rule: AddBuffer with AKeepAll keeps every buffer; without it the
// queue keeps only the newest buffer not yet handed over (a slow main thread
// sees the latest data instead of falling behind).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "signal/threads/TRClockGen.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

class TTRMainThreadBufferQueue : public TObject {
public:
  using TOnBuffer = std::function<void(TObject* Sender, const Ref<ITRData>& AData)>;

  explicit TTRMainThreadBufferQueue(TOnBuffer AOnBuffer);
  ~TTRMainThreadBufferQueue() override;
  void BeforeDestruction() override;

  // Any thread. The handler runs later from the main thread's message loop,
  // never inside this call (also when called on the main thread).
  void AddBuffer(const Ref<ITRData>& Buffer, bool AKeepAll);
  // Any thread: drops every buffer not yet handed over. A buffer whose
  // handler already runs is not affected.
  void Clear();
  // Buffers waiting now.
  Integer Count();

private:
  // On the main thread: hands the waiting buffers over one at a time, so a
  // Clear between two handler calls drops the rest.
  void Deliver();

  TOnBuffer FOnBuffer;
  std::mutex FMu;                     // guards FBuffers
  std::deque<Ref<ITRData>> FBuffers;  // with FMu
  TTRMainThreadNotify* FNotify = nullptr;  // owned; made and freed on the main thread
};
