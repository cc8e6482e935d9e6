// The base of the audio file players: output pin, enable/pause/clock pins,
// the play segment, the start sequence with its pump negotiation, block
// assembly from whatever ReadData delivers, looping, seeking, pause/resume
// and the stop paths.
//
// Pumping: a player paces itself with a clock thread (interval one block's
// duration, BufferSize x 10^7 / rate in 100-ns units; each tick sends blocks
// until the samples sent reach the clock's time, so a short block before a
// loop's restart is made up at once), or serves one block per
// distinct master-pump operation from the downstream master that claimed its
// pump request, or (ClockSource csExternal) one block per tick of its clock
// pin or call of Pump.
//
// Threads and locks: IntPump, block assembly and ReadData run on the pulling
// thread (clock thread, master's thread, clock source's thread) under a write
// section of the component's lock. Stops at the end of the segment run on the
// main thread (TTRMainThreadNotify). The clock thread is owned here; it is
// ended with the lock given away so that a tick in progress can finish.
//
// Ownership: the player owns its pins, segment and notifiers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "signal/threads/TRClockGen.h"
#include "signal/streams/TRStreamTypes.h"

// The part of the file to play; both samples inclusive. Negative values
// become 0; a start above the stop moves the stop to it and the reverse.
class TFVAudioPlayerSegment : public TQBOptionalDisabledPersistent {
  FV_CLASS(TFVAudioPlayerSegment, TQBOptionalDisabledPersistent)
  TFVAudioPlayerSegment(TComponent* AOwner, const Ref<IQBLock>& ALock);
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* ASource) override;

  Int64 StartSample() const { return FLock->Getter(FStartSample); }
  Int64 StopSample() const { return FLock->Getter(FStopSample); }
  void SetStartSample(Int64 Value);
  void SetStopSample(Int64 Value);

private:
  Int64 FStartSample = 0;
  Int64 FStopSample = 100;
};

using TFVAudioProgressEvent =
    TEventHandler<void(TObject* Sender, Int64 AStartSample, Int64 AEndSample, Int64 ACurrentSample)>;

class TFVCommonPlayer : public TQBComponent {
  FV_CLASS(TFVCommonPlayer, TQBComponent)
  explicit TFVCommonPlayer(TComponent* AOwner);
  ~TFVCommonPlayer() override;
  void BeforeDestruction() override;

  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  void Open();
  void Close();
  // One pull: externally clocked or paused players only.
  void Pump();
  void Pause();
  void Resume();

  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value);
  bool Paused() const { return FLock->Getter(FPaused); }
  void SetPaused(bool Value);
  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value);
  TTRClockSource ClockSource() const { return FLock->Getter(FClockSource); }
  void SetClockSource(TTRClockSource Value) { FLock->Setter(FClockSource, Value); }
  Integer PumpPriority() const { return FLock->Getter(FPumpPriority); }
  void SetPumpPriority(Integer Value) { FLock->Setter(FPumpPriority, Value); }
  bool RestartOnNewFile() const { return FLock->Getter(FRestartOnNewFile); }
  void SetRestartOnNewFile(bool Value) { FLock->Setter(FRestartOnNewFile, Value); }
  bool Loop() const { return FLock->Getter(FLoop); }
  void SetLoop(bool Value) { FLock->Setter(FLoop, Value); }
  Integer BufferSize() const { return FLock->Getter(FBufferSize); }
  void SetBufferSize(Integer Value) { FLock->Setter(FBufferSize, Value < 1 ? 1 : Value); }
  // Owned; valid as long as the player.
  TFVAudioPlayerSegment* PlaySegment() const { return FPlaySegment.get(); }
  void SetPlaySegment(TFVAudioPlayerSegment* Value) { FPlaySegment->Assign(Value); }

  TFVWaveFormatExtensible WaveFormat();
  Int64 SamplesCount();
  Int64 CurrentSample();
  void SetCurrentSample(Int64 Value);
  Int64 CurrentTime();
  void SetCurrentTime(Int64 Value);
  Int64 DurationTime();
  bool Opened() const { return FOpened.load(); }
  // Whether the player paces itself now (decided at each start).
  bool IsPump() const { return FIsPump.load(); }
  // The frame delay in milliseconds (set by the subclass when the file opens).
  Integer FrameDelay() const { return FLock->Getter(FFrameDelay); }
  // The self-paced clock's interval in 100-ns units (0 when no clock runs).
  Int64 ClockInterval();

  // Pins; owned, valid as long as the player.
  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }
  // Shares the position (value), the run (range) and its time in days; a
  // value set by another member of the group seeks there.
  TCVInt64TimeRangedStatePin* ProgressPin() const { return FProgressPin.get(); }
  // A name arriving here becomes FileName.
  TCVStringSinkPin* FileNamePin() const { return FFileNamePin.get(); }
  TCVBoolStatePin* PausePin() const { return FPausePin.get(); }
  TCVClockSinkPin* ClockPin() const { return FClockPin.get(); }

  // Called on the main thread: the run (first and last sample) and the next
  // sample to send, after each block; and when the player stops. Set them
  // while the player is stopped (or from a form file).
  TFVAudioProgressEvent OnProgress;
  TNotifyEvent OnStop;

protected:
  void CreateStart(bool AFromConstructor) override;

  virtual void IntOpen() {}
  virtual void IntClose() {}
  virtual void IntStart(bool AForce) = 0;
  virtual void GenerateSoundFrame(Int64 ASample, Ref<IFVAudioBuffer>& ABlock);
  virtual void ResetPosition();
  // Reads up to ACount samples into AData; the samples read, 0 or less at the
  // end or on failure.
  virtual Integer ReadData(std::uint8_t* AData, Integer ACount) = 0;
  virtual void GenerateNewTextFrame() {}

  // A block of AFrames samples in the output format. The width is the
  // container's (wBitsPerSample): a 12-bit file's samples stay in 16 bits.
  Ref<IFVAudioBuffer> MakeBlock(Cardinal AFrames) const;
  void TryStart(bool AForce);
  // One pull; the samples of the blocks it sent (0 when it sent none or left
  // the pull to the thread that is sending).
  Integer IntPump();
  void MasterPump(TObject* Sender, Cardinal AOperationID);
  void CreateTimer();
  void RemoveTimer();
  void IntStop(bool ASendStop, bool ADestroyTimer, bool AEndStop);
  // Closes an open run; True when it did. OnStop is then due: the caller
  // runs CallOnStop once its sections have ended, touching nothing of the
  // player afterwards (the handler may free it or start it again).
  bool MainIntStop(bool ASendStop, bool ADestroyTimer, bool AEndStop);
  void CallOnStop();
  // SetEnabled without OnStop: True when it closed a run (OnStop is due).
  bool SetEnabledInt(bool Value);
  // Sends the pump request: afterwards FIsPump and FMasterPump say who pumps.
  void RequestPump(Single ADesiredRate);
  // Where a seek to ASample goes (with the write lock).
  Int64 SeekTarget(Int64 ASample) const;
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool Loading() const { return ComponentState().Contains(csLoading); }

  TCVNotifyResult AudioDispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  TCVNotifyResult ClockDispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  void DoStop();
  void DoExecuteStop();
  void DoProgress();

  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  PinPtr<TCVBoolStatePin> FEnablePin;
  PinPtr<TCVInt64TimeRangedStatePin> FProgressPin;
  PinPtr<TCVStringSinkPin> FFileNamePin;
  PinPtr<TCVBoolStatePin> FPausePin;
  PinPtr<TCVClockSinkPin> FClockPin;
  std::unique_ptr<TFVAudioPlayerSegment, TObjectFree> FPlaySegment;

  bool FEnabled = true;
  String FFileName;
  TTRClockSource FClockSource = csInternal;
  Integer FPumpPriority = 0;
  bool FRestartOnNewFile = true;
  bool FPaused = false;
  bool FLoop = false;
  Integer FBufferSize = 1024;
  Integer FFrameDelay = 0;
  TFVWaveFormatExtensible FWaveFormat{};
  Ref<IFVAudioBuffer> FInternalBuffer;
  Integer FInternalPosition = 0;
  Integer FInternalSize = 0;
  std::atomic<bool> FStreamStarted{false};
  Int64 FStartSample = 0, FStopSample = 0, FSample = 0, FLength = 0;

  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FStopNotify, FStoppingNotify, FProcessNotify;
  std::atomic<bool> FOpened{false};
  bool FRequestSendStop = false, FRequestDestroyTimer = false, FIsEndStop = false;
  std::atomic<bool> FIsPump{false};
  std::atomic<TObject*> FMasterPump{nullptr};
  bool FFirstRequest = true;
  bool FFirstBuffer = false;
  bool FRunning = false;
  Cardinal FLastOperationID = 0;
  std::atomic<bool> FInStartPump{false};
  bool FPumpNegotiated = false;  // TryStart asked for the pump (with the write lock)
  std::atomic<bool> FProgressDue{false};
  bool FReadEnded = false;  // the last block's read found the end of the data
  Integer FPumpCounter = 0;
  // The pull that is sending (with the write lock): its thread, its depth of
  // nested pulls on that thread, and the pulls of other threads it owes.
  std::thread::id FSendThread;
  Integer FSendDepth = 0;
  Integer FPendingPulls = 0;

  std::mutex FClockMu;
  std::shared_ptr<TTRClockGen> FClockGen;  // with FClockMu
};
