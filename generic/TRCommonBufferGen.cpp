/*
 * Runs the start, stop and pump side of a buffer generator and builds its output pin. Operations
 * reaching the pin go through DispatchOperation under the write lock, and IntStartStream passes
 * the current size and rate on to the stream. In the block and real classes, IntPump makes a
 * buffer and gives it to PumpWith, which calls Generate. Size and rate are atomics, so their
 * setters take no lock, and the next IntPump uses a new size.
 */
#include "generic/TRCommonBufferGen.h"

#include <cmath>

void TTRCommonBufferGen::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FRunning.store(false);
    EndClock();
    FOutputPin.reset();
  }
  TTRBasicCommonGen::BeforeDestruction();
}

void TTRCommonBufferGen::SetBufferSize(Integer Value) {
  // IntPump casts the size to Cardinal, where a negative value would turn into a huge one.
  if (Value < 1)
    throw ERangeError("Buffer size out of range = " + std::to_string(Value));
  FBufferSize.store(Value);
}

void TTRCommonBufferGen::SetSampleRate(double Value) {
  // Written as a negated test so that NaN, which compares false with everything, is refused too.
  if (!(Value > 0) || !std::isfinite(Value))
    throw ERangeError("Sample rate out of range");
  FSampleRate.store(Value);
}

void TTRCommonBufferGen::IntStartStream() {
  StartStream(GetBufferSize());
  SetRate(GetSampleRate());
  FOutputPin->Notify(MakeOp<TCVStartSampleRateOperation>(GetSampleRate()));
}

void TTRCommonBufferGen::StartPump() {
  // An existing clock is kept, so a repeated start does not make a second one.
  if (!FSelfPump.load() || FInStartPump.load() || HasClock())
    return;
  // One buffer's duration in 100-ns units, never below one unit.
  const double interval = 1e7 * GetBufferSize() / GetSampleRate();
  // 1024 elements at rate 1000 give 10240000 units, or 1.024 s. The cap at 1e15 comes before
  // rounding, so a tiny rate cannot overflow Int64.
  MakeClock(std::max<Int64>(1, static_cast<Int64>(std::llround(std::min(interval, 1e15)))));
}

TCVNotifyResult TTRCommonBufferGen::DispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                      TCVNotifyState) {
  auto w = FLock->WriteLock();
  if (!w)
    return 0;
  if (OpIs<TCVStartSampleRateOperation>(Operation)) {
    // A start while running restarts nothing: it requests a pump and makes sure the clock exists.
    if (!FRunning.load()) {
      if (FEnabled.load())
        IntStart();
    } else {
      RequestPump();
      StartPump();
    }
  } else if (OpIs<TCVStopOperation>(Operation)) {
    IntStop();
  } else if (auto* pump = OpAs<TCVMasterPumpOperation>(Operation)) {
    MasterPump(pump->Pump, pump->FOperationID);
  } else if (OpIs<TCVQueryStreamOperation>(Operation)) {
    if (!FEnabled.load())
      FOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
  }
  return 0;
}

TTRCommonBlockGen::TTRCommonBlockGen(TComponent* AOwner) : TTRCommonBufferGen(AOwner) {
  // IntStartStream uses FOutputPin without a null test, so the constructor makes the pin.
  MakePin<TTRCVBinarySourcePin>();
}

void TTRCommonBlockGen::IntPump() {
  // Generate gets PumpWith's own reference, so a buffer it puts in b is the one sent.
  PumpWith(TTRBlockBuffer::CreateSize(static_cast<Cardinal>(GetBufferSize())),
           [this](Ref<ITRBlockBuffer>& b, bool& p, bool& f) { Generate(b, p, f); });
}

TTRCommonRealGen::TTRCommonRealGen(TComponent* AOwner) : TTRCommonBufferGen(AOwner) {
  MakePin<TTRCVRealSourcePin>();
}

void TTRCommonRealGen::IntPump() {
  PumpWith(TTRRealBuffer::CreateSize(static_cast<Cardinal>(GetBufferSize())),
           [this](Ref<ITRRealBuffer>& b, bool& p, bool& f) { Generate(b, p, f); });
}

FV_PUBLISHED(TTRCommonBufferGen,
             .Prop("BufferSize", &TTRCommonBufferGen::BufferSize, &TTRCommonBufferGen::SetBufferSize)
                 .Default(Integer(1024))
                 .Prop("SampleRate", &TTRCommonBufferGen::SampleRate, &TTRCommonBufferGen::SetSampleRate)
                 .Prop("OutputPin", &TTRCommonBufferGen::OutputPin))
FV_PUBLISHED(TTRCommonBlockGen, )
FV_PUBLISHED(TTRCommonRealGen, )
