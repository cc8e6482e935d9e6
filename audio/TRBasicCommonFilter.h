// The signal line's filter bases: a component with an input side and an
// output side that turns each buffer it receives into an output buffer.
//
//  - TTRBasicThreadedFilter: the component lock and the two pin locks. The
//    input lock is the owner lock of input pins, the output lock that of
//    output pins (with the input lock as their input-owner lock). Both share
//    the component's underlying lock, so the three can never be taken in
//    opposite orders by two threads; a pin gives them all away while it sends.
//  - TTRBasicThreadedEnableFilter: Enabled (published, default True) and the
//    stream-started flag.
//  - TTRBasicCommonFilter: the buffer path. Every buffer is processed inline,
//    on the thread that delivers it: BufferOperation -> IntSingleOperation ->
//    IntSingleBufferOperation -> IntBufferOperation(in, out), where out is a
//    new handle on the input's block (no copy: a filter that writes it makes
//    it unique first, a filter that passes it on sends the data unchanged).
//
// Ownership: the filter owns its pins (made by the derived classes). Buffers
// are reference-counted; the filter keeps none after a delivery returns.
#pragma once

#include "pins/QBComponent.h"
#include "signal/streams/TRStreamTypes.h"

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

class TTRBasicThreadedEnableFilter : public TTRBasicThreadedFilter {
  FV_CLASS(TTRBasicThreadedEnableFilter, TTRBasicThreadedFilter)
  using TTRBasicThreadedFilter::TTRBasicThreadedFilter;

  bool IsEnabled() override { return FLock->Getter(FEnabled); }
  bool Enabled() const { return FLock->Getter(FEnabled); }
  // Stores under the lock; EnabledChanged runs only on a real change.
  void SetEnabled(bool Value) override;
  void StreamStop() override { FStreamStarted = false; }
  bool StreamStarted() const { return FStreamStarted.load(); }

protected:
  bool FEnabled = true;  // with FLock
  std::atomic<bool> FStreamStarted{false};
};

class TTRBasicCommonFilter : public TTRBasicThreadedEnableFilter {
  FV_CLASS(TTRBasicCommonFilter, TTRBasicThreadedEnableFilter)
  using TTRBasicThreadedEnableFilter::TTRBasicThreadedEnableFilter;
};
