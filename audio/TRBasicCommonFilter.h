// The signal line's filter bases: a component with an input side and an
// output side that turns each buffer it receives into an output buffer.
//
//  - TTRBasicThreadedFilter: the component lock and the two pin locks. The
//    input lock is the owner lock of input pins, the output lock that of
//    output pins (with the input lock as their input-owner lock). Both share
//    the component's underlying lock, so the three can never be taken in
//    opposite orders by two threads; a pin gives them all away while it sends.
//  - TTRBasicThreadedEnableFilter: Enabled (published, default True), the
//    stream-started flag, and an optional worker thread (SetThreaded): an
//    operation given to PushOperation is handed to FilterPump on that thread,
//    in order, under the processing lock. The processing lock is a lock of
//    its own (not the component's), so the worker never waits for a thread
//    that holds the component lock while it waits for the worker to drain.
//  - TTRBasicCommonFilter: the buffer path. Every buffer is processed inline,
//    on the thread that delivers it: BufferOperation -> IntSingleOperation ->
//    IntSingleBufferOperation -> IntBufferOperation(in, out), where out is a
//    new handle on the input's block (no copy: a filter that writes it makes
//    it unique first, a filter that passes it on sends the data unchanged).
//
// Ownership: the filter owns its pins (made by the derived classes). Buffers
// are reference-counted; the filter keeps none after a delivery returns.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "pins/QBComponent.h"
#include "signal/streams/TRStreamTypes.h"
#include "signal/threads/TRClockGen.h"

class TTRBasicThreadedFilter : public TQBComponent {
  FV_CLASS(TTRBasicThreadedFilter, TQBComponent)
  explicit TTRBasicThreadedFilter(TComponent* AOwner);

  virtual bool IsEnabled() { return true; }
  // Sends a pump operation on downstream.
  virtual TCVNotifyResult FilterPump(const OpRef& Operation);
  // A supplied-buffer operation handled whole: its buffer goes to
  // IntSingleBufferOperation; anything else is sent on downstream.
  virtual TCVNotifyResult IntSingleOperation(const OpRef& Operation);
  // One buffer: IntBufferOperation with a new handle on its block as output.
  virtual TCVNotifyResult IntSingleBufferOperation(const Ref<ITRDataBuffer>& ABuffer);
  // A supplied-buffer operation on its way in; processed inline.
  virtual TCVNotifyResult BufferOperation(const OpRef& Operation, TCVNotifyState State);
  virtual void EnabledChanged() {}
  virtual void StreamStop() {}
  virtual void StreamStart() {}
  // The operation event of the input pins: stops stop the stream and go on,
  // buffers go to BufferOperation, the rest goes on downstream.
  virtual TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                       TCVNotifyState State);
  // Sends through the output pin (nothing without one).
  virtual TCVNotifyResult OutputPinsNotify(const OpRef& Operation);
  // The output pin; owned by the derived class (null in the base).
  virtual TTRCVSourcePin* GetOutputPin() { return nullptr; }
  virtual void SetEnabled(bool Value) {}
  // The processing of one buffer into the output buffer; passes the output
  // on unchanged here.
  virtual TCVNotifyResult IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer);
  virtual bool CanInline() { return true; }

  const Ref<IQBLock>& InputLock() const { return FInputLock; }
  const Ref<IQBLock>& OutputLock() const { return FOutputLock; }

protected:
  Ref<IQBLock> FInputLock;
  Ref<IQBLock> FOutputLock;
};

class TTRBasicThreadedEnableFilter;

// The worker of a threaded filter: a thread named "<component>.TTRFilterThread"
// that takes the pushed operations in order and hands each to the filter's
// FilterPump under the filter's processing lock. Exceptions of FilterPump end
// at the thread's top (the operation counts as done). Operations still
// queued when the thread is terminated are dropped.
class TTRFilterThread : public TQBThread {
public:
  explicit TTRFilterThread(TTRBasicThreadedEnableFilter* AFilter);

  // Appends an operation; any thread.
  void PushOperation(const OpRef& Operation);
  // Returns once every operation pushed before the call has been handled
  // (nothing queued, nothing running) or the thread has ended. Never call it
  // on the worker itself, nor while holding the processing lock.
  void WaitForQueueEmpty();
  bool QueueEmpty();
  // Drops the queued operations (one that is running finishes).
  void Clear();
  // Whether the caller is this worker.
  bool OnThisThread() const { return ThreadID() == rtl::CurrentThreadId(); }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  TTRBasicThreadedEnableFilter* FFilter;
  std::mutex FMu;  // guards FQueue and FBusy
  std::condition_variable FWake, FEmpty;
  std::deque<OpRef> FQueue;
  bool FBusy = false;
};

class TTRBasicThreadedEnableFilter : public TTRBasicThreadedFilter {
  FV_CLASS(TTRBasicThreadedEnableFilter, TTRBasicThreadedFilter)
  explicit TTRBasicThreadedEnableFilter(TComponent* AOwner);
  ~TTRBasicThreadedEnableFilter() override;
  // Ends the worker (queued operations are dropped).
  void BeforeDestruction() override;

  bool IsEnabled() override { return FLock->Getter(FEnabled); }
  bool Enabled() const { return FLock->Getter(FEnabled); }
  // Stores under the lock; EnabledChanged runs only on a real change.
  void SetEnabled(bool Value) override;
  void StreamStop() override { FStreamStarted = false; }
  bool StreamStarted() const { return FStreamStarted.load(); }
  void StreamStart() override { FStreamStarted = true; }

  // Whether operations go through the worker thread. Turning it on starts the
  // worker; turning it off waits until the worker has drained, then ends it.
  // Call from the thread that owns the component, never from the worker;
  // operations may arrive meanwhile on other threads (none is lost, each
  // delivering thread's keep their order).
  bool Threaded() const;
  void SetThreaded(bool Value);
  // Hands an operation to FilterPump: on the worker when there is one, else
  // at once on the calling thread (under the processing lock).
  void PushOperation(const OpRef& Operation);
  // The worker, or null. Valid until SetThreaded(false) or destruction.
  TTRFilterThread* FilterThread() const;
  // Held by the worker for each FilterPump; independent of the component lock.
  const Ref<IQBLock>& ProcessingLock() const { return FProcessingLock; }

protected:
  // FilterPump under the processing lock, exceptions swallowed. The worker's
  // body for one operation.
  void ProcessOperation(const OpRef& Operation);
  // Queues the operation to the worker when there is one (True); else
  // returns False once a worker being turned off has done what it took, so
  // the caller may run the operation at once, in order.
  bool QueueToWorker(const OpRef& Operation);

  bool FEnabled = true;  // with FLock
  std::atomic<bool> FStreamStarted{false};
  Ref<IQBLock> FProcessingLock;
  // Made and ended on the owning thread only; the worker reads it never.
  // Delivering threads read both pointers and queue under FThreadMutex.
  mutable std::mutex FThreadMutex;
  std::shared_ptr<TTRFilterThread> FFilterThread;
  // A worker being turned off: operations that run at once wait for it.
  std::shared_ptr<TTRFilterThread> FDrainingThread;

  friend class TTRFilterThread;
};

class TTRBasicCommonFilter : public TTRBasicThreadedEnableFilter {
  FV_CLASS(TTRBasicCommonFilter, TTRBasicThreadedEnableFilter)
  using TTRBasicThreadedEnableFilter::TTRBasicThreadedEnableFilter;
};
