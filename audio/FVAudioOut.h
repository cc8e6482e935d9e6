// TFVAudioOut plays the audio stream of its input pin on a wave-out device,
// and TFVAudioOutDevice is the device it plays on.
//
// TFVAudioOut receives the stream's operations on whatever thread delivers
// them, queues them and executes them in order. Each stream opens the device
// (chosen by name) paused; the device starts once more than PrefillInterval
// ms are written, or at the stream's stop. Every block the device returns is
// freed on the output's wave thread; when the output is the chain's master
// pump (MasterPumping.Enabled and it won the pump request) each returned
// block also ticks ClockOutputPin and pulls the next buffer from upstream, on
// the wave thread. Failures go to OnError / OnWarning on the thread where
// they happen; without an OnError handler that sets Handled, Error raises
// ETRException ("%s - %u - %x"), except on the wave thread, which never lets
// an exception escape (it reports through OnWarning instead).
//
// Locks, in this order: the component's lock (write sections for arriving
// and executed operations, a stop section for closing and destruction), the
// audio parameters' lock (open and pump flags, the written blocks), the wave
// thread's lock. The upstream chain never runs under the parameters' lock.
//
// Pulls never overlap: a source hands each block over with its own lock
// released, so two threads pulling at once could deliver two blocks in the
// opposite order. One thread pulls at a time (nested pulls on it run
// inline); a pull asked for on another thread meanwhile is queued to the wave
// thread, and the wave thread waits for a running pull only at the start of
// a record, where it holds no lock.
// A start that must re-open the device while the wave thread is the one
// executing it is handed to the main thread, which must run its message loop.
//
// The device is chosen by name: the device name, a list of alternative
// names, the installed devices, and the device selection dialog.
//
// Names compare exactly (case-sensitive), except "Default" in any case,
// which means the system's default device (WAVE_MAPPER). The choice is made
// anew at every open and probe, never cached. A device whose capabilities
// cannot be read is reported through the warning handler and skipped.
//
// Ownership: TFVAudioOutDevice owns its AlternativeDevices collection; it is
// owned by its output and shares the output's lock. The dialog runs through
// a replaceable hook (FVSetDeviceSelectDialog); without one it does nothing
// and answers False.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/FVBasicAudioOut.h"
#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVWaveThread.h"
#include "pins/QBComponent.h"
#include "platform/mm/WaveApi.h"
#include "rtl/Lists.h"
#include "signal/threads/TRNotifyThread.h"
#include "signal/threads/TRVariantStorages.h"

class TFVAudioOutDevice;
struct TFVDeviceTable;  // FVDeviceChoice.h

// How a device list reports a failure: (text, result code).
using TFVDeviceWarning = std::function<void(const String& ErrorText, Integer ErrorCode)>;

class TFVAudioOutDeviceItem : public TQBCollectionItem {
  FV_CLASS(TFVAudioOutDeviceItem, TQBCollectionItem)
  explicit TFVAudioOutDeviceItem(TCollection* Collection) : TQBCollectionItem(Collection) {}

  String GetDisplayName() const override { return DeviceName(); }
  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }
  void DefineProperties(TFiler* Filer) override;

private:
  String FDeviceName;
};

class TFVAudioOutDeviceItems : public TQBCollection {
  FV_CLASS(TFVAudioOutDeviceItems, TQBCollection)
  explicit TFVAudioOutDeviceItems(TFVAudioOutDevice* AOwnerProperty);

  TFVAudioOutDeviceItem* GetItem(Integer Index) const;
  void SetItem(Integer Index, TFVAudioOutDeviceItem* Value);
  TFVAudioOutDeviceItem* Add();
  TFVAudioOutDevice* GetOwnerProperty() const { return FOwnerProperty; }

  // The number of items named exactly AName.
  Integer GetCountChannelsOfDevice(const String& AName) const;
  // The name a new item gets: the first non-empty installed device name
  // used by the fewest items (ties keep the earlier device); "Default" when
  // no device has a name.
  String GetNewDevice() const;

protected:
  void NewItemCreated(TCollectionItem* Item) override;

private:
  TFVAudioOutDevice* FOwnerProperty;
};

class TFVAudioOutDevice : public TQBPersistent {
  FV_CLASS(TFVAudioOutDevice, TQBPersistent)
  // AOwner: the output (GetOwner); ALock: its lock; AWarning: its warning
  // report (may be empty).
  TFVAudioOutDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TFVDeviceWarning AWarning = {});
  ~TFVAudioOutDevice() override;

  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }
  TFVAudioOutDeviceItems* AlternativeDevices() const { return FAlternativeDevices; }
  void SetDevices(TFVAudioOutDeviceItems* Value) { FAlternativeDevices->Assign(Value); }
  void DefineProperties(TFiler* Filer) override;

  // Appends the name of every wave-out device, in device order. A device
  // whose capabilities fail is reported and ends the listing.
  void GetDeviceList(TStrings* Values) const;
  // The first device named exactly AName; WAVE_MAPPER when none.
  UINT GetDeviceIDFromName(const String& AName) const;
  // The device to open: "Default", the named device, each alternative in
  // turn, else WAVE_MAPPER.
  UINT GetDeviceID() const;
  // Lets the user choose among "None", "Default" and the installed devices;
  // True and DeviceName set on OK.
  bool ShowDeviceSelctDialog();

  void SetWarning(TFVDeviceWarning AWarning) { FWarning = std::move(AWarning); }

  // The wave-out devices, reported through the warning.
  TFVDeviceTable Devices() const;

private:
  TFVAudioOutDeviceItems* FAlternativeDevices;
  String FDeviceName = "Default";
  TFVDeviceWarning FWarning;
};

// The device selection dialog: given the list ("None", "Default", then the
// devices) and the current name, sets ASelection and answers True on OK.
using TFVDeviceSelectDialog =
    std::function<bool(const TStrings& AList, const String& ACurrent, String& ASelection)>;
// Installs the dialog (empty: none, every call answers False) and returns
// the previous one.
TFVDeviceSelectDialog FVSetDeviceSelectDialog(TFVDeviceSelectDialog ADialog);
// The dialog installed now (empty: none); every device choice shows this one.
TFVDeviceSelectDialog FVGetDeviceSelectDialog();

// ------------------------------------------------------------ the output
FV_EXCEPTION(ETRException, Exception);

using TTRErrorEvent =
    TEventHandler<void(TObject* Sender, const String& ErrorText, Integer ErrorCode, bool& Handled)>;
using TTRWarningEvent = TEventHandler<void(TObject* Sender, const String& ErrorText, Integer ErrorCode)>;

class TFVWaveBuffer;

class TFVAudioOut : public TFVBasicAudioOut {
  FV_CLASS(TFVAudioOut, TFVBasicAudioOut)
  explicit TFVAudioOut(TComponent* AOwner);
  ~TFVAudioOut() override;
  void BeforeDestruction() override;
  void DefineProperties(TFiler* Filer) override;

  Cardinal PrefillInterval() const { return FLock->Getter(FPrefillInterval); }
  void SetPrefillInterval(Cardinal Value) { FLock->Setter(FPrefillInterval, Value); }
  TFVAudioOutDevice* Device() const { return FDevice; }
  void SetDevice(TFVAudioOutDevice* Value) { FDevice->Assign(Value); }
  // The events are read and set under their own mutex, from any thread.
  TTRErrorEvent OnError() const {
    std::lock_guard g(FEventMutex);
    return FOnError;
  }
  void SetOnError(TTRErrorEvent Value) {
    std::lock_guard g(FEventMutex);
    FOnError = std::move(Value);
  }
  TTRWarningEvent OnWarning() const {
    std::lock_guard g(FEventMutex);
    return FOnWarning;
  }
  void SetOnWarning(TTRWarningEvent Value) {
    std::lock_guard g(FEventMutex);
    FOnWarning = std::move(Value);
  }

  // Drops the queued buffers (control operations stay queued) and, when the
  // device is open, resets it and starts the prefill again.
  void Flush();
  TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                               TCVNotifyState State) override;

  // Reports a failure: OnError, then ETRException unless handled.
  void Error(const String& ErrorText, Integer ErrorCode);
  void Warning(const String& ErrorText, Integer ErrorCode);

  // What the output holds now, for tests and monitors: whether a device is
  // open, the blocks written and not yet returned, the operations queued.
  bool IsOpen();
  Integer BlocksListed();
  Integer QueuedOperations();
  // Blocks that came back while the device ran dry after the prefill, and
  // blocks written to a device that had nothing left to play.
  Int64 Underruns() const { return FUnderruns.load(); }
  // Blocks the device returned as played, since creation: counted once the
  // wave thread has freed them, or has left them to the stop that a pull
  // on that thread caused.
  Int64 BlocksReturned() const { return FBlocksReturned.load(); }
  // Pulls the wave thread holds back until another thread's pull is done.
  Integer PullsWaiting();

protected:
  void EnableChanged() override;

private:
  friend class TFVWaveBuffer;
  bool ProcessQueue(bool AFromWOMDone);
  // An arriving operation, with the write lock: acts on it at once or
  // queues it. True when it was a query, answered.
  bool Arrive(const OpRef& Operation);
  // Queues what arrived while another thread held the stop section.
  void TakeLateOperations();
  bool IntDispatch(const OpRef& Operation, bool AFromWOMDone);
  void AudioStreamStart(const TFVWaveFormatExtensible* AWaveFormat);
  void Play(const Ref<IFVAudioBuffer>& ABuffer);
  void IntPause();
  void IntResume();
  void Stop(bool ClearPump);
  void PumpRequest(TCVPumpRequestOperation* ARequest);
  void ResetForPrefill();
  void DropQueuedBuffers();
  void ProcessMessage(UINT uMsg, void* hwo, WAVEHDR* AWaveHdr);
  void WOMDone(HWAVEOUT hwo, WAVEHDR* AWaveHdr);
  void DoProgress(TObject* Sender);
  void StopEvent(TObject* Sender) {}
  bool OnWaveThread() const;
  // Pulls one buffer from upstream, or leaves the pull to the wave thread
  // when another thread is pulling. AMayWait: on the wave thread at the
  // start of a record, which waits for the running pull instead.
  void Pull(bool AMayWait = false);
  // Error on a thread that must not raise: OnError when assigned, else
  // OnWarning.
  void ReportQuietly(const String& ErrorText, Integer ErrorCode);
  // Error, or ReportQuietly during destruction and on the wave thread.
  void Report(const String& ErrorText, Integer ErrorCode);

  HWAVEOUT HOut = nullptr;        // with the params' lock
  UINT FOpenDeviceID = WAVE_MAPPER;  // the device HOut was opened on
  Cardinal FPrefillInterval = 300;   // with FLock
  Ref<IFVAudioParams> FParams;
  std::atomic<bool> FStopped{false};
  TFVAudioOutDevice* FDevice;
  std::shared_ptr<TFVWaveThread> FWaveThread;  // with the params' lock
  std::atomic<Cardinal> FWaveThreadID{0};
  std::shared_ptr<TTRNotifyThread> FNotifyThread;
  TTRMainThreadNotify* FProcessNotify = nullptr;
  std::atomic<bool> FResumed{false};
  std::atomic<bool> FPaused{false};
  std::atomic<Integer> FMissedPumps{0};
  TTROperationList* FBufferQueue;
  std::atomic<bool> FStartResumed{false};
  std::atomic<Integer> FStopping{0};
  Int64 FStartInterval = 0;          // with FLock
  std::atomic<bool> FWriteFailed{false};  // a failed write was reported for this stream
  std::atomic<Int64> FUnderruns{0};
  std::atomic<Int64> FBlocksReturned{0};
  std::atomic<bool> FDestroying{false};
  std::mutex FPullMutex;
  std::condition_variable FPullIdle;
  std::thread::id FPuller;  // the thread inside a pull, with FPullMutex
  int FPullDepth = 0;       // its nested pulls, with FPullMutex
  int FPullsWaiting = 0;    // with FPullMutex
  std::mutex FLateMutex;
  std::vector<OpRef> FLateOperations;  // with FLateMutex
  mutable std::mutex FEventMutex;
  TTRErrorEvent FOnError;      // with FEventMutex
  TTRWarningEvent FOnWarning;  // with FEventMutex
};

namespace FVAudioOut {
// The palette page of the component.
inline constexpr const char* PalettePage = "Fonvel";
// Puts TFVAudioOut on its palette page and registers it for form files.
void RegisterPkg();
}  // namespace FVAudioOut
