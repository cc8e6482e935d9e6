// The base of the components that write an incoming audio stream somewhere
// (a file, a graph): the input pin, the stream's format, and the opening and
// closing of the destination through BeginAudio / EndAudio, with each buffer
// handed to RenderAudio.
//
// Threads and locks:
//  - Operations arrive on the upstream component's thread, under the input
//    lock (a view of the component lock).
//  - The destination is opened on the main thread. A buffer that finds no
//    open destination off the main thread switches on the synchronous mode:
//    a start is queued, the buffer behind it, and every later operation
//    behind them, until the main thread has replayed the queue in order.
//  - With the base's worker thread (SetThreaded), buffers are rendered there
//    under the processing lock, which the worker takes alone: RenderAudio
//    must never take the component lock. Without it, they are rendered on
//    the delivering thread.
//  - The destination is opened and closed only while the worker is idle:
//    every close (a stop, a file-name change, Close, destruction) first waits
//    until the worker has rendered everything queued, with no lock given up.
//
// Ownership: the logger owns its pins, the format copy, the queue and the
// notifier.
#pragma once

#include <atomic>
#include <memory>

#include "audio/FVStreamTypes.h"
#include "audio/FVWaveFormat.h"
#include "audio/TRBasicCommonFilter.h"
#include "pins/CVStdTypes.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRVariantStorages.h"

class TFVCommonLogger : public TTRBasicThreadedEnableFilter {
  FV_CLASS(TFVCommonLogger, TTRBasicThreadedEnableFilter)
  explicit TFVCommonLogger(TComponent* AOwner);
  ~TFVCommonLogger() override;
  void BeforeDestruction() override;

  // Closes the destination (after the worker has written what it holds).
  virtual void Close();

  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value) {
    FLock->Setter(FFileName, Value);
    FFileNameVersion.fetch_add(1, std::memory_order_release);
  }
  // Opening the destination on enabling goes through the main thread.
  void SetEnabled(bool Value) override;

  // Pins; owned, valid as long as the logger.
  TFVCVAudioSinkPin* InputPin() const { return FInputPin.get(); }
  TCVStringSinkPin* FileNamePin() const { return FFileNamePin.get(); }

  // Whether operations wait for the main thread now.
  bool InSyncMode() const { return FInSyncMode.load(); }
  // Whether a destination is open.
  bool Started() const { return FStarted.load(); }
  // A copy of the stream's format; false when none is known.
  bool AudioFormat(TFVWaveFormatExtensible& AFormat) const;

protected:
  TCVNotifyResult FilterPump(const OpRef& Operation) override;

  virtual TCVNotifyResult AudioSinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State);
  // False only when the lock was refused.
  virtual bool IntAudioDispatch(const OpRef& Operation, bool AFromMainThread);
  virtual bool LoggerBufferOperation(const OpRef& Operation);
  // On the main thread, worker idle, under the component lock.
  virtual void BeginAudio(const TFVWaveFormatExtensible* AFormat) = 0;
  // Worker idle, under the component lock.
  virtual void EndAudio() = 0;
  // On the worker or the delivering thread, under the processing lock.
  virtual bool RenderAudio(const Ref<IFVAudioBuffer>& ABuffer) = 0;

  void SetAudioFormat(const TFVWaveFormatExtensible* AFormat);
  void ClearAudioFormat();
  void IntBeginAudio(const TFVWaveFormatExtensible* AFormat);
  // Waits for the worker to drain, then closes the destination when open.
  void IntEndAudio();
  bool IntLoggerSingleOperation(const OpRef& Operation);
  void MainThreadDataProcess();
  void ProcessStreams(bool AFromMainThread);
  // Returns once the worker holds nothing (at once without one, or on it).
  void WaitForWorker();
  bool Designing() const { return ComponentState().Contains(csDesigning); }

  PinPtr<TFVCVAudioSinkPin> FInputPin;
  PinPtr<TCVStringSinkPin> FFileNamePin;
  String FFileName;  // with FLock
  // Counts the changes of FFileName, each counted after it is made: a reader
  // that found FCurrentFileName equal to FFileName while the count was n knows
  // them still equal while it stays n (FCurrentFileName only ever takes
  // FFileName's value).
  std::atomic<unsigned> FFileNameVersion{0};
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainThreadNotify;
  std::atomic<bool> FInSyncMode{false};
  std::unique_ptr<TTROperationList, TObjectFree> FAudioSyncQueue;  // on FLock
  std::unique_ptr<TFVWaveFormatExtensible> FWaveFormat;            // with FLock
  String FCurrentFileName;                                         // with FLock
  std::atomic<bool> FStarted{false};
  // Set when a start of another format ended the destination mid-stream: the
  // next opening must not replace what was written. Cleared by a stop.
  bool FKeepFile = false;  // with the input lock
};
