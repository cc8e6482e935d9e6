/*
 * Passes operations from a filter's sink side to its output pin, either on the caller's thread or
 * through a worker's queue. A supplied buffer is copied and the copy submitted; other operations
 * are forwarded as they are. In the threaded variant, PushOperation either queues for the worker
 * or runs ProcessOperation directly, and both ways meet in FilterPump under FProcessingLock.
 * FThreadMutex guards which worker is current or draining, while the worker's own FMu guards its
 * queue and busy flag.
 */
#include "audio/TRBasicCommonFilter.h"

TTRBasicThreadedFilter::TTRBasicThreadedFilter(TComponent* AOwner)
    : TQBComponent(AOwner), FInputLock(TQBLock::CreateCopy(FLock)), FOutputLock(TQBLock::CreateCopy(FLock)) {}

TCVNotifyResult TTRBasicThreadedFilter::FilterPump(const OpRef& Operation) { return OutputPinsNotify(Operation); }

TCVNotifyResult TTRBasicThreadedFilter::IntSingleOperation(const OpRef& Operation) {
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation);
  if (!supplied)
    return OutputPinsNotify(Operation);
  Ref<ITRDataBuffer> buffer;
  if (!supplied->Buffer || !Supports<ITRDataBuffer>(supplied->Buffer, buffer))
    return OutputPinsNotify(Operation);
  return IntSingleBufferOperation(buffer);
}

// The source stays untouched: IntBufferOperation gets it as input and its copy as output. The
// result is 0 when there is no buffer or the copy does not offer ITRDataBuffer.
TCVNotifyResult TTRBasicThreadedFilter::IntSingleBufferOperation(const Ref<ITRDataBuffer>& ABuffer) {
  Ref<ITRDataBuffer> out;
  if (!ABuffer || !Supports<ITRDataBuffer>(ABuffer->MakeCopy(), out))
    return 0;
  return IntBufferOperation(ABuffer, out);
}

TCVNotifyResult TTRBasicThreadedFilter::BufferOperation(const OpRef& Operation, TCVNotifyState) {
  return IntSingleOperation(Operation);
}

TCVNotifyResult TTRBasicThreadedFilter::SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                     TCVNotifyState State) {
  // StreamStop runs before the stop is forwarded, so this filter has handled it before the output
  // side hears of it.
  if (OpIs<TCVStopOperation>(Operation)) {
    StreamStop();
    return OutputPinsNotify(Operation);
  }
  if (OpIs<TCVSuppliedBufferOperation>(Operation))
    return BufferOperation(Operation, State);
  return OutputPinsNotify(Operation);
}

TCVNotifyResult TTRBasicThreadedFilter::OutputPinsNotify(const OpRef& Operation) {
  TTRCVSourcePin* out = GetOutputPin();
  return out ? out->Notify(Operation) : 0;
}

TCVNotifyResult TTRBasicThreadedFilter::IntBufferOperation(const Ref<ITRDataBuffer>&,
                                                           const Ref<ITRDataBuffer>& OutBuffer) {
  TTRCVSourcePin* out = GetOutputPin();
  return out ? out->SubmitBuffer(Ref<ITRData>(OutBuffer)) : 0;
}

// ------------------------------------------------------------ TTRFilterThread
TTRFilterThread::TTRFilterThread(TTRBasicThreadedEnableFilter* AFilter)
    : TQBThread(GetComponentName(AFilter) + ".TTRFilterThread"), FFilter(AFilter) {}

void TTRFilterThread::PushOperation(const OpRef& Operation) {
  {
    std::lock_guard lk(FMu);
    FQueue.push_back(Operation);
  }
  FWake.notify_one();
}

void TTRFilterThread::WaitForQueueEmpty() {
  std::unique_lock lk(FMu);
  // An empty queue is not enough: with one operation queued, Execute pops it and the queue is
  // empty while the work still runs, so FBusy must be false too. Finished() ends the wait when no
  // worker is left to signal.
  FEmpty.wait(lk, [this] { return (FQueue.empty() && !FBusy) || Finished(); });
}

bool TTRFilterThread::QueueEmpty() {
  std::lock_guard lk(FMu);
  return FQueue.empty() && !FBusy;
}

void TTRFilterThread::Clear() {
  std::lock_guard lk(FMu);
  FQueue.clear();
  // An operation already running is not cancelled; in that case Execute notifies the waiters once
  // it is done.
  if (!FBusy)
    FEmpty.notify_all();
}

void TTRFilterThread::TerminatedSet() {
  // Holding FMu keeps this wake-up from falling between the worker's check of Terminated() and its
  // going to sleep, where it would be lost.
  std::lock_guard lk(FMu);
  FWake.notify_all();
}

void TTRFilterThread::Execute() {
  SetName();
  for (;;) {
    OpRef op;
    {
      std::unique_lock lk(FMu);
      FWake.wait(lk, [this] { return !FQueue.empty() || Terminated(); });
      // Termination comes before pending work: what is still queued is dropped, and waiters are
      // released.
      if (Terminated()) {
        FQueue.clear();
        FBusy = false;
        FEmpty.notify_all();
        return;
      }
      op = std::move(FQueue.front());
      FQueue.pop_front();
      FBusy = true;
    }
    // Runs without FMu, so other threads can go on queueing meanwhile.
    FFilter->ProcessOperation(op);
    // The reference is let go before FBusy clears, so a released waiter does not find the worker
    // still holding the operation.
    op = nullptr;
    std::lock_guard lk(FMu);
    FBusy = false;
    if (FQueue.empty())
      FEmpty.notify_all();
  }
}

// ------------------------------------------------ TTRBasicThreadedEnableFilter
TTRBasicThreadedEnableFilter::TTRBasicThreadedEnableFilter(TComponent* AOwner)
    : TTRBasicThreadedFilter(AOwner), FProcessingLock(TQBLock::Create()) {}

TTRBasicThreadedEnableFilter::~TTRBasicThreadedEnableFilter() = default;

void TTRBasicThreadedEnableFilter::BeforeDestruction() {
  std::shared_ptr<TTRFilterThread> worker;
  {
    std::lock_guard g(FThreadMutex);
    // Moved out under the mutex but released after it, so the worker's shutdown never runs with
    // FThreadMutex held.
    worker = std::move(FFilterThread);
  }
  worker.reset();
  TTRBasicThreadedFilter::BeforeDestruction();
}

bool TTRBasicThreadedEnableFilter::Threaded() const {
  std::lock_guard g(FThreadMutex);
  return FFilterThread != nullptr;
}

TTRFilterThread* TTRBasicThreadedEnableFilter::FilterThread() const {
  std::lock_guard g(FThreadMutex);
  return FFilterThread.get();
}

void TTRBasicThreadedEnableFilter::SetThreaded(bool Value) {
  if (Value) {
    if (Threaded())
      return;
    auto worker = std::shared_ptr<TTRFilterThread>(Create<TTRFilterThread>(this), TQBThread::Release{});
    std::lock_guard g(FThreadMutex);
    FFilterThread = std::move(worker);
    return;
  }
  // Deliveries go on meanwhile: from here they run at once, but only after
  // the worker has done what it took before (in order, nothing dropped).
  std::shared_ptr<TTRFilterThread> worker;
  {
    std::lock_guard g(FThreadMutex);
    if (!FFilterThread)
      return;
    worker = std::move(FFilterThread);
    // Both pointers change under one lock, so QueueToWorker sees the worker as either current or
    // draining, with no gap in which a delivery could overtake queued ones.
    FDrainingThread = worker;
  }
  worker->WaitForQueueEmpty();
  {
    std::lock_guard g(FThreadMutex);
    FDrainingThread.reset();
  }
  worker.reset();
}

bool TTRBasicThreadedEnableFilter::QueueToWorker(const OpRef& Operation) {
  std::shared_ptr<TTRFilterThread> draining;
  {
    // Queued under the mutex: a worker being turned off takes nothing after
    // it has been taken away.
    std::lock_guard g(FThreadMutex);
    if (FFilterThread) {
      FFilterThread->PushOperation(Operation);
      return true;
    }
    // The shared copy keeps the thread object alive during the wait below, even if SetThreaded
    // drops its own references first.
    draining = FDrainingThread;
  }
  // The worker itself must not wait here: FBusy stays true until its current operation returns, so
  // it would wait for itself.
  if (draining && !draining->OnThisThread())
    draining->WaitForQueueEmpty();
  return false;
}

void TTRBasicThreadedEnableFilter::PushOperation(const OpRef& Operation) {
  if (!QueueToWorker(Operation))
    ProcessOperation(Operation);
}

void TTRBasicThreadedEnableFilter::ProcessOperation(const OpRef& Operation) {
  CatchAll([&] {
    // Serialises the worker with callers that run operations directly; without a granted lock the
    // operation is not pumped.
    auto p = FProcessingLock->WriteLock();
    if (p)
      FilterPump(Operation);
  });
}

void TTRBasicThreadedEnableFilter::SetEnabled(bool Value) {
  FLock->Setter(FEnabled, Value, [this] { EnabledChanged(); });
}

FV_PUBLISHED(TTRBasicThreadedFilter, )
FV_PUBLISHED(TTRBasicThreadedEnableFilter,
             .Prop("Enabled", &TTRBasicThreadedEnableFilter::Enabled, &TTRBasicThreadedEnableFilter::SetEnabled)
                 .Default(true))
FV_PUBLISHED(TTRBasicCommonFilter, )
