// The signal filter bases of the generic components, on the signal line's
// filter chain (TTRBasicCommonFilter). Every buffer is processed inline, on
// the thread that delivers it: the output buffer starts as a new handle on the
// input's container (no copy); when GetHasEvent is true, DoProcessData may
// change it, replace its contents or clear SendOutputData; the output is sent
// when SendOutputData is still true. An exception from DoProcessData sends
// nothing and goes no further (the delivering thread goes on).
//
// A start-sample-rate operation reaches SetSampleRate before it goes on.
//
// Ownership: the filter owns both pins; buffers are reference-counted and none
// is kept after a delivery returns. No lock is held around DoProcessData.
#pragma once

#include "audio/TRBasicCommonFilter.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/buffers/TRRealMatrixBuffer.h"

class TTRCommonFilter : public TTRBasicCommonFilter {
  FV_CLASS(TTRCommonFilter, TTRBasicCommonFilter)
  using TTRBasicCommonFilter::TTRBasicCommonFilter;
  void BeforeDestruction() override;

  TTRCVSourcePin* GetOutputPin() override { return FOutputPin.get(); }
  TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                               TCVNotifyState State) override;
  // The rate of a new stream; stored here.
  virtual void SetSampleRate(double ARate) { FSampleRate.store(ARate); }
  double SampleRate() const { return FSampleRate.load(); }

  // Valid as long as the filter.
  TTRCVSinkPin* InputPin() const { return FInputPin.get(); }
  TTRCVSourcePin* OutputPin() const { return FOutputPin.get(); }

protected:
  // Makes the pins (called by the derived constructor).
  template <class SinkPin, class SourcePin>
  void MakePins() {
    FInputPin.reset(Create<SinkPin>(
        this, FInputLock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
          return SinkDispatch(s, id, op, st);
        })));
    FOutputPin.reset(Create<SourcePin>(
        this, FOutputLock, FInputLock,
        TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) -> TCVNotifyResult {
          // Operations from downstream go upstream.
          return FInputPin && FInputPin->IsConnected() ? FInputPin->Notify(op) : 0;
        })));
    FOutputPin->AddFunctionSource(FInputPin.get());
  }
  // In and out as interface I, then fn(in, out, send); sends out when send
  // stays true. Nothing is sent when either is not an I or fn throws.
  template <class I, class F>
  TCVNotifyResult Process(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer, F&& fn) {
    Ref<I> in, out;
    if (!Supports<I>(InBuffer, in) || !Supports<I>(OutBuffer, out))
      return 0;
    bool send = true;
    try {
      fn(in, out, send);
    } catch (...) {
      return 0;
    }
    if (!send || !out || !FOutputPin)
      return 0;
    return FOutputPin->SubmitBuffer(Ref<ITRData>(out));
  }

  // Process for a filter Self with GetHasEvent and DoProcessData on I.
  template <class I, class Self>
  TCVNotifyResult ProcessBy(Self* ASelf, const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer) {
    return Process<I>(InBuffer, OutBuffer, [ASelf](Ref<I>& in, Ref<I>& out, bool& send) {
      if (ASelf->GetHasEvent())
        ASelf->DoProcessData(in, out, send);
    });
  }

  PinPtr<TTRCVSinkPin> FInputPin;
  PinPtr<TTRCVSourcePin> FOutputPin;
  std::atomic<double> FSampleRate{0};
};

// The byte-block filter base.
class TTRBasicGenericFilter : public TTRCommonFilter {
  FV_CLASS(TTRBasicGenericFilter, TTRCommonFilter)
  explicit TTRBasicGenericFilter(TComponent* AOwner);
  TCVNotifyResult IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer) override;
  virtual bool GetHasEvent() = 0;
  virtual void DoProcessData(Ref<ITRBlockBuffer> InBuffer, Ref<ITRBlockBuffer>& OutBuffer, bool& SendOutputData) = 0;
};

// The real-buffer filter base.
class TTRBasicGenericReal : public TTRCommonFilter {
  FV_CLASS(TTRBasicGenericReal, TTRCommonFilter)
  explicit TTRBasicGenericReal(TComponent* AOwner);
  TCVNotifyResult IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer) override;
  virtual bool GetHasEvent() = 0;
  virtual void DoProcessData(Ref<ITRRealBuffer> InBuffer, Ref<ITRRealBuffer>& OutBuffer, bool& SendOutputData) = 0;
};

// The real-matrix filter base (no sample rate of its own to report).
class TTRBasicGenericRealMatrix : public TTRCommonFilter {
  FV_CLASS(TTRBasicGenericRealMatrix, TTRCommonFilter)
  explicit TTRBasicGenericRealMatrix(TComponent* AOwner);
  TCVNotifyResult IntBufferOperation(const Ref<ITRDataBuffer>& InBuffer, const Ref<ITRDataBuffer>& OutBuffer) override;
  virtual bool GetHasEvent() = 0;
  virtual void DoProcessData(Ref<ITRRealBufferArray> InBuffer, Ref<ITRRealBufferArray>& OutBuffer,
                             bool& SendOutputData) = 0;
};
