// The signal line's generator base: a component that produces one buffer per
// pump, either pumping itself from a clock thread or following a master pump
// downstream (a device output that claimed the pump request).
//
// Starting: CreateStart (the component's start hook) starts the generator
// once its output is linked; before that, the first link starts it. A start
// from downstream starts it too. Each start runs the pump negotiation
// (RequestPump), then IntStartStream (the stream's start operation), then:
// a claimed master gets a start-pump operation after the start; without a
// master the generator pumps itself (StartPump).
//
// Pumping: IntPump (the derived class's) runs once per clock tick of a self-
// pumping generator, or once per distinct master-pump operation from the
// master that claimed the pump. PostStop, called inside IntPump, stops the
// generator once IntPump has returned.
//
// Threads and locks: the state flags are atomics; IntPump takes the
// component's write section itself. The clock thread is owned here and ended
// by IntStop and by BeforeDestruction, which runs under a stop section of the
// component's lock so that a tick in progress passes without the lock.
#pragma once

#include <atomic>
#include <memory>

#include "pins/QBComponent.h"
#include "signal/threads/TRClockGen.h"
#include "signal/streams/TRStreamTypes.h"

class TTRBasicCommonGen : public TQBComponent {
  FV_CLASS(TTRBasicCommonGen, TQBComponent)
  explicit TTRBasicCommonGen(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The output pin; owned by the derived class.
  virtual TTRCVSourcePin* GetOutputPin() { return nullptr; }
  // Runs the pump request through the output pin: afterwards the generator
  // either follows the master that claimed it or pumps itself.
  virtual void RequestPump();
  // Sends the stream's start (the derived class's).
  virtual void IntStartStream() {}
  // Starts: pump negotiation, the stream's start, then the pump.
  virtual void IntStart();
  // Stops: ends the clock, forgets the master, sends a stop downstream.
  virtual void IntStop();
  // Called when the generator must pump itself (the derived class makes the
  // clock).
  virtual void StartPump() {}
  // Starts when it can (GetCanStart) and is not running; otherwise the first
  // link of the output starts it.
  virtual void TryStart();
  virtual Integer GetBufferSize() { return 0; }
  virtual double GetSampleRate() { return 0; }
  // Enabled and the output linked.
  virtual bool GetCanStart();
  // One buffer (the derived class's).
  virtual void IntPump() {}
  // Operations from downstream (the derived class's); the empty result here.
  virtual TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State);
  virtual void StartStream(Integer ABufferSize) {}
  virtual void SetRate(double ARate) {}

  // Serves one master-pump operation: one IntPump per distinct operation id
  // from the master that claimed the pump.
  void MasterPump(TObject* Sender, Cardinal AOperationID);
  // Asks for a stop once the current IntPump has returned (any thread).
  void PostStop() { FStopPosted.store(true); }

  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value) { FEnabled.store(Value); }
  bool Running() const { return FRunning.load(); }
  bool Held() const { return FHold.load(); }
  void SetHold(bool Value) { FHold.store(Value); }
  bool SelfPumping() const { return FSelfPump.load(); }
  // The master that claimed the pump (not owned), or null.
  TObject* Master() const { return FPump.load(); }
  // Whether a clock thread exists now.
  bool HasClock();
  bool OnClockThread();

protected:
  void CreateStart(bool AFromConstructor) override;
  // The clock thread's event: one pump, then a posted stop.
  void ClockTick();
  // Runs IntPump, then a stop that it posted.
  void PumpOnce();
  // Makes the clock thread (interval in 100-ns units) unless one exists.
  void MakeClock(Int64 AInterval);
  void EndClock();
  bool CanPump() const { return FRunning.load() && !FHold.load(); }

  std::atomic<bool> FRunning{false};
  std::atomic<bool> FHold{false};
  std::atomic<bool> FSelfPump{false};
  std::atomic<bool> FInStartPump{false};  // the start-pump guard
  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FStopPosted{false};
  std::atomic<bool> FStartOnLink{false};
  std::atomic<TObject*> FPump{nullptr};
  std::atomic<Cardinal> FLastPumpID{0};
  std::mutex FClockMu;                       // guards FClockThread
  std::shared_ptr<TTRClockGen> FClockThread;  // with FClockMu
};
