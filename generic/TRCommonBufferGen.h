// The signal generator bases of the generic generators, on the signal line's
// generator (TTRBasicCommonGen): each pump makes one buffer of BufferSize
// elements, lets Generate fill it and sends it while Populated stays true; a
// Finished buffer stops the generator after it is sent. A start sent on the
// output carries SampleRate. Self-pumping runs a clock of one buffer's
// duration; otherwise one buffer per master-pump operation.
//
// Threads and locks: Generate runs on the pump's thread inside a write
// section of the component's lock. An exception from Generate sends nothing
// and stops nothing (the pump's thread goes on).
//
// Ownership: the generator owns its output pin.
#pragma once

#include "audio/TRBasicCommonGen.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

class TTRCommonBufferGen : public TTRBasicCommonGen {
  FV_CLASS(TTRCommonBufferGen, TTRBasicCommonGen)
  using TTRBasicCommonGen::TTRBasicCommonGen;
  void BeforeDestruction() override;

  TTRCVSourcePin* GetOutputPin() override { return FOutputPin.get(); }
  TTRCVSourcePin* OutputPin() const { return FOutputPin.get(); }
  void IntStartStream() override;
  void StartPump() override;
  TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State) override;
  Integer GetBufferSize() override { return FBufferSize.load(); }
  double GetSampleRate() override { return FSampleRate.load(); }
  // A size below 1 is refused (ERangeError), as is a rate that is not a
  // positive finite number.
  void SetBufferSize(Integer Value);
  void SetSampleRate(double Value);
  Integer BufferSize() const { return FBufferSize.load(); }
  double SampleRate() const { return FSampleRate.load(); }

protected:
  template <class SourcePin>
  void MakePin() {
    FOutputPin.reset(Create<SourcePin>(
        this, FLock, Ref<ICVLock>(),
        TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
          return DispatchOperation(s, id, op, st);
        })));
  }
  // One pump: ABuffer made, generate(ABuffer, populated, finished) run under
  // the write section, then sent and stopped as the flags say.
  template <class I, class F>
  void PumpWith(Ref<I> ABuffer, F&& generate) {
    bool populated = true;
    bool finished = false;
    {
      auto w = FLock->WriteLock();
      if (!w || !CanPump())
        return;
      try {
        generate(ABuffer, populated, finished);
      } catch (...) {
        return;
      }
    }
    if (populated && ABuffer && FOutputPin)
      FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer));
    if (finished)
      PostStop();
  }

  PinPtr<TTRCVSourcePin> FOutputPin;
  std::atomic<Integer> FBufferSize{1024};
  std::atomic<double> FSampleRate{1000.0};
};

class TTRCommonBlockGen : public TTRCommonBufferGen {
  FV_CLASS(TTRCommonBlockGen, TTRCommonBufferGen)
  explicit TTRCommonBlockGen(TComponent* AOwner);
  void IntPump() override;
  virtual void Generate(Ref<ITRBlockBuffer>& OutBuffer, bool& Populated, bool& Finished) = 0;
};

class TTRCommonRealGen : public TTRCommonBufferGen {
  FV_CLASS(TTRCommonRealGen, TTRCommonBufferGen)
  explicit TTRCommonRealGen(TComponent* AOwner);
  void IntPump() override;
  virtual void Generate(Ref<ITRRealBuffer>& OutBuffer, bool& Populated, bool& Finished) = 0;
};
