// The base of the components that play a media file through a DirectShow
// graph and deliver its content on pins (decoded audio, the undecoded audio
// stream as binary blocks, text samples as strings), and what it owns: the
// playback settings (rate, preroll), the graph object the grabbers share, the
// sample grabbers and the manual reference clock. A derived player builds the
// graph, positions it and delivers the data through the virtual operations.
//
// Threads: property setters, Open and Close run on the caller's thread;
// graph events, the stream-end message 0x8004 and OnStop run on the main
// thread (the graph owner's window, the stop notifier); grabber callbacks run
// on DirectShow's streaming threads and only copy the sample into their
// queue, then wake the graph object's notify thread, which calls
// NewThreadBuffer once per grabbed sample. On the manual clock, unpaused, the
// thread is woken once per few samples, and whenever a streaming thread is
// about to wait for a step of that clock (the clock's OnWait).
//
// Locks: the component's lock (write sections; a stop section for
// teardown), then the graph object's section, which serialises the grabbers'
// callbacks; they take it on a streaming thread inside the graph's and the
// filters' locks, so no one holds it while taking one of those. Running,
// pausing and stopping the graph run with every section released
// (UnlockAll). The graph object's running flag is an atomic read by the
// callbacks before they take the section: a teardown clears it, stops the
// graph and passes the section once before it releases the graph, so a
// callback never waits for a teardown that waits for it.
//
// The delivery section orders the sending of grabbed blocks: a pin gives the
// component's lock away while it sends, so without it a stop could send the
// queued rest and its stop operations (or a seek its flush) while the notify
// thread still holds blocks it took earlier. The delivery takes it before the
// component's lock and holds it for the whole wake-up; anyone else takes it
// only inside a stop section (other threads' sections then pass, so the
// delivery it waits for runs to its end). It is recursive: a receiver may
// stop or seek the player from inside a delivery.
//
// Ownership: the player owns its pins, graph owner, settings, graph object,
// grabbers (each owning its queue and its callback object, freed only once
// the grabber is out of the graph), the manual timer and the notifier. The
// pins go first, in BeforeDestruction while the player is whole: every pin
// calls into the player's virtual operations, and a linked component's
// thread (an output's pulls) may be delivering through one; freeing the pin
// waits for such a delivery and lets no later one in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/FVStreamTypes.h"
#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClass.h"
#include "directshow/DSBufferQueue.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSManualTimer.h"
#include "directshow/DSSampleGrabber.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "signal/streams/TRStreamTypes.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRNotifyThread.h"

class TPXDSPlayer;

// ------------------------------------------------------- playback settings
// A setting of the player's graph, applied when the graph starts or resumes
// unless UseCurrent is set (then it is only stored).
class TDSPlaybackProperty : public TQBOptionalSettingProperty {
  FV_CLASS(TDSPlaybackProperty, TQBOptionalSettingProperty)
  explicit TDSPlaybackProperty(TPXDSPlayer* APlayer);
  // Applies the setting to the graph (nothing here).
  void Apply() { NotifyProp(); }

protected:
  TPXDSPlayer* FPlayer;
};

class TDSPlaybackRate : public TDSPlaybackProperty {
  FV_CLASS(TDSPlaybackRate, TDSPlaybackProperty)
  explicit TDSPlaybackRate(TPXDSPlayer* APlayer) : TDSPlaybackProperty(APlayer) {}
  double Rate() const { return FLock->Getter(FRate); }
  void SetRate(double Value) { FLock->Setter(FRate, Value); }
  // The graph's rate: IMediaSeeking, else IMediaPosition, else 1.0.
  double GetCurrentRate();

protected:
  void NotifyProp() override;

private:
  double FRate = 1.0;
};

class TDSPlaybackPrefill : public TDSPlaybackProperty {
  FV_CLASS(TDSPlaybackPrefill, TDSPlaybackProperty)
  using TDSPlaybackProperty::TDSPlaybackProperty;
  // 100-ns units.
  Int64 Interval() const { return FLock->Getter(FInterval); }
  void SetInterval(Int64 Value) { FLock->Setter(FInterval, Value); }
  // The graph's preroll (100 ns): IMediaSeeking, else IMediaPosition, else 0.
  Int64 GetCurrentInterval();

protected:
  void NotifyProp() override;

private:
  Int64 FInterval = 0;
};

// ------------------------------------------------- graph object, grabbers
class TPXDSGraphObject : public TObject {
public:
  // The notify thread is made unless AOwner is being designed.
  TPXDSGraphObject(TComponent* AOwner, TDSGraph* AGraph, TNotifyEvent AOnNotify);
  ~TPXDSGraphObject() override;
  void BeforeDestruction() override;

  bool Running() const { return FRunning.load(); }
  void SetRunning(bool Value) { FRunning.store(Value); }
  std::recursive_mutex& GraphSection() { return FGraphSection; }
  TTRNotifyThread* NotifyThread() const { return FNotifyThread.get(); }
  TDSGraph* Graph() const { return FGraph; }

  // Grabbed blocks wake the notify thread once per WakeBatch of them while
  // batching is on, else each one. Batching is for a graph on the manual
  // clock only: a streaming thread waits there for a step that the blocks
  // held back would bring, and the clock's OnWait wakes the thread first.
  static constexpr int WakeBatch = 8;
  bool Batching() const { return FBatching.load(); }
  // Turning it off wakes the thread for the blocks held back.
  void SetBatching(bool Value);
  // A grabber queued a block (in the graph section).
  void BlockQueued();
  // Runs now what the notify thread has pending.
  void WakeNotifyThread() {
    if (FNotifyThread)
      FNotifyThread->Wake();
  }

private:
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FBatching{false};
  int FHeldBack = 0;  // blocks since the last wake-up; with the graph section
  std::recursive_mutex FGraphSection;
  std::shared_ptr<TTRNotifyThread> FNotifyThread;
  TDSGraph* FGraph;  // the player's, not owned
};

class TPXBasicSampleGrabber : public TObject {
public:
  explicit TPXBasicSampleGrabber(TPXDSGraphObject* AGraphObject) : FGraphObject(AGraphObject) {}
  ~TPXBasicSampleGrabber() override { DisconnectInterfaces(); }
  // Unhooks the callback, releases the filter and frees the callback object.
  // Call it once the graph no longer streams (stopped).
  void DisconnectInterfaces();
  ISampleGrabber* SampleGrabber() const { return FSampleGrabber.get(); }
  IBaseFilter* SampleGrabberFtr() const { return FSampleGrabberFtr.get(); }

protected:
  Ref<ISampleGrabber> FSampleGrabber;
  Ref<IBaseFilter> FSampleGrabberFtr;
  TPXDSGraphObject* FGraphObject;
  std::unique_ptr<TDSSampleGrabberCB, TObjectFree> FGrabberCB;
};

class TPXSampleGrabber : public TPXBasicSampleGrabber {
public:
  explicit TPXSampleGrabber(TPXDSGraphObject* AGraphObject);
  ~TPXSampleGrabber() override;
  // Makes the Sample Grabber, adds it to the graph as FilterName and sets it
  // up for MediaType; a failure reports ErrorText through the graph owner.
  bool CreateGrabber(const String& FilterName, const String& ErrorText, const AM_MEDIA_TYPE& MediaType);
  void ClearQueue() { FBufferQueue->Clear(); }
  bool HasData() const { return FBufferQueue->HasData(); }
  // The oldest block, owned by the caller (TPXDSBufferQueue::DestroyBlock);
  // nullptr when empty.
  PGZDSBufferQueueNodeHeader GetBufferData() { return FBufferQueue->Get(); }
  // The grabber callback (streaming thread).
  void NewBuffer(double SampleTime, IMediaSample* Sample);

private:
  std::unique_ptr<TPXDSBufferQueue, TObjectFree> FBufferQueue;
};

// ------------------------------------------------------------- the player
using TQBProgressEvent = TEventHandler<void(TObject* Sender, Int64 A, Int64 B, Int64 C)>;

// The messages of the graph owner's window a player uses.
constexpr UINT WM_PXDS_POSITION = 0x8003;
constexpr UINT WM_PXDS_STREAMEND = 0x8004;

class TPXDSPlayer : public TQBComponent {
  FV_CLASS(TPXDSPlayer, TQBComponent)
  explicit TPXDSPlayer(TComponent* AOwner);
  // Frees the pins while the player is whole (see Ownership above).
  void BeforeDestruction() override;
  ~TPXDSPlayer() override;

  // ---- abstract operations of the derived player
  virtual void OnProgressEvent(TCVPin* Sender, Int64 Value, Int64 Min, Int64 Max, TDateTime MinTime,
                               TDateTime MaxTime, bool A, bool AOnConnect) = 0;
  virtual void SetEnabledInt(bool Value) = 0;
  virtual void SetFileNameInt(const String& Value) = 0;
  virtual void DisconnectInterfaces();
  virtual void IntStop(bool SendStop, bool EndStop, bool DestroyGraph) = 0;
  virtual void TryStart(bool Force) = 0;
  virtual void TimerClock(bool Wait) = 0;
  virtual void ResetClockSource() {}
  virtual void SendPauseOperation() = 0;
  virtual bool BuildGraph() = 0;
  virtual void WndProc(TMessage& Message) = 0;
  virtual void ReportPosition() = 0;
  virtual void ResetPosition(bool Run) = 0;
  virtual bool ProcessMessage(UINT Msg);
  virtual void SendResumeOutput() = 0;
  virtual void NewThreadBuffer(TObject* Sender) = 0;
  virtual TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State) = 0;
  virtual bool Open();

  void Close();
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  void Pause();
  void Resume();
  void Pump() { Clock(); }
  void Clock();
  void SetOptionalProperties();
  void GetMediaControlInterfaces();
  void MasterPump(TCVBasicPin* Sender, TObject* APump, Cardinal OperationID);

  // ---- properties
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value) { SetEnabledInt(Value); }
  // A copy under the lock: the file-name pin writes it from other threads.
  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value) { SetFileNameInt(Value); }
  bool Paused() const { return FPaused.load(); }
  void SetPaused(bool Value);
  TTRClockSource ClockSource() const { return FClockSource.load(); }
  void SetClockSource(TTRClockSource Value);
  Integer PumpPriority() const { return FLock->Getter(FPumpPriority); }
  void SetPumpPriority(Integer Value) { FLock->Setter(FPumpPriority, Value); }
  bool Loop() const { return FLoop.load(); }
  void SetLoop(bool Value) { FLoop.store(Value); }
  bool RestartOnNewFile() const { return FRestartOnNewFile.load(); }
  void SetRestartOnNewFile(bool Value) { FRestartOnNewFile.store(Value); }
  bool ExtractRawAudio() const { return FLock->Getter(FExtractRawAudio); }
  void SetExtractRawAudio(bool Value) { FLock->Setter(FExtractRawAudio, Value); }
  TDSPlaybackRate* PlaybackRate() const { return FPlaybackRate; }
  void SetPlaybackRate(TDSPlaybackRate* Value) { FPlaybackRate->Assign(Value); }
  TDSPlaybackPrefill* PlaybackPrefill() const { return FPlaybackPrefill; }
  void SetPlaybackPrefill(TDSPlaybackPrefill* Value) { FPlaybackPrefill->Assign(Value); }
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  bool Opened() const { return FOpened.load(); }
  bool GetVC_Opened() const { return Opened(); }
  void SetOpened(bool Value);
  // The format being delivered: zero when closed, the stream's while the
  // graph runs, else the audio grabber's connected format (zero when it
  // cannot be read).
  TFVWaveFormatExtensible GetWaveFormat();
  TQBProgressEvent OnProgress() const { return FOnProgress; }
  void SetOnProgress(TQBProgressEvent Value);
  // Runs on the main thread once a run stopped; it may free the player.
  TNotifyEvent OnStop() const { return FOnStop; }
  void SetOnStop(TNotifyEvent Value) { FOnStop = std::move(Value); }

  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }
  TCVStringSinkPin* FileNamePin() const { return FFileNamePin.get(); }
  TCVInt64TimeRangedStatePin* ProgressPin() const { return FProgressPin.get(); }
  TCVBoolStatePin* PausePin() const { return FPausePin.get(); }
  TCVClockSinkPin* ClockPin() const { return FClockPin.get(); }
  TTRCVStringSourcePin* TextOutputPin() const { return FTextOutputPin.get(); }

  // For the players' tests and views.
  IMediaSeeking* MediaSeeking() const { return FMediaSeeking.get(); }
  IMediaPosition* MediaPosition() const { return FMediaPosition.get(); }
  void SetMediaInterfacesForTest(IMediaSeeking* Seeking, IMediaPosition* Position) {
    FMediaSeeking = Seeking;
    FMediaPosition = Position;
  }
  TGZDSManualTimer* ManualTimer() const { return FManualTimer.get(); }
  TPXDSGraphObject* GraphObject() const { return FGraphObject.get(); }
  bool IsPump() const { return FIsPump.load(); }
  bool IntRunning() const { return FIntRunning.load(); }

protected:
  void SyncStopNotify(TObject* Sender);
  void GraphEvent(long EventCode, LONG_PTR Param1, LONG_PTR Param2);
  void PostStreamEnd();
  TCVNotifyResult ClockDispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  // The audio grabber's connected format; false when it cannot be read.
  bool GetAudioFormat(TFVWaveFormatExtensible& Format);
  // Batches the notify thread's wake-ups while the graph runs unpaused on
  // the manual clock; otherwise wakes it for each block.
  void UpdateWakeBatching();
  void DestroyGraph();
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool Loading() const { return ComponentState().Contains(csLoading); }

  PinPtr<TFVCVAudioSourcePin> FAudioOutputPin;
  PinPtr<TTRCVBinarySourcePin> FRawAudioOutputPin;
  PinPtr<TTRCVStringSourcePin> FTextOutputPin;
  TDSGraph* FGraph = nullptr;  // owned
  TNotifyEvent FOnStop;
  std::atomic<bool> FOpened{false};
  Ref<IMediaSeeking> FMediaSeeking;
  Ref<IMediaPosition> FMediaPosition;
  Ref<IMediaFilter> FMediaFilter;
  Ref<IBaseFilter> FNullAudioRenderer;
  Ref<IBaseFilter> FNullTextRenderer;
  TDSPlaybackRate* FPlaybackRate = nullptr;        // owned
  TDSPlaybackPrefill* FPlaybackPrefill = nullptr;  // owned
  TFVWaveFormatExtensible FWaveFormat{};           // with the write section
  Cardinal FAudioCodec = 0;
  String FAudioFilterName;
  std::unique_ptr<TPXSampleGrabber, TObjectFree> FTextSampleGrabber, FAudioSampleGrabber, FRawAudioSampleGrabber;
  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FRestartOnNewFile{true};
  std::atomic<bool> FLoop{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FIntRunning{false};
  std::atomic<TTRClockSource> FClockSource{csInternal};
  Integer FPumpPriority = 0;
  String FFileName;  // with the write section
  TQBProgressEvent FOnProgress;
  std::unique_ptr<TGZDSManualTimer, TObjectFree> FManualTimer;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FIsPump{false};
  std::atomic<TObject*> FMasterPump{nullptr};
  std::mutex FPositionLock;
  std::unique_ptr<TPXDSGraphObject, TObjectFree> FGraphObject;
  std::recursive_mutex FDeliverySection;
  std::atomic<TCVBasicPin*> FPumpPin{nullptr};
  std::atomic<Cardinal> FLastOperationID{0};
  std::atomic<bool> FFirstRequest{true};
  TEvent FPumpEvent{false, false};
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainStopNotify;
  bool FExtractRawAudio = false;
  PinPtr<TCVStringSinkPin> FFileNamePin;
  PinPtr<TCVInt64TimeRangedStatePin> FProgressPin;
  PinPtr<TCVClockSinkPin> FClockPin;
  PinPtr<TCVBoolStatePin> FEnablePin;
  PinPtr<TCVBoolStatePin> FPausePin;
};
