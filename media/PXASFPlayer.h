// The base of the components that play Windows Media files and network
// streams through the reader (IWMReader), and the typed list of the open
// file's header attributes.
//
// A derived player receives the decoded samples (ProcessSample), delivers
// them on its pins, keeps the format and position fields and starts the
// playback (TryStart). The base owns the reader, opens a file or URL and waits
// for the reader's open report (at most Timeout ms), passes statuses on to the
// main thread (OnPlayerStatus), answers credential requests, and drives the
// reader's clock: its own (csInternal), or a user clock advanced by
// FPumpStepTime on each clock-pin tick or Pump (csExternal).
//
// Threads: the reader calls OnStatus, ProcessSample and AcquireCredentials
// on its own thread through the callback object, which the player detaches
// (under the callback's own mutex) before anything else in its destruction,
// so a late report reaches nobody. OnStatus never takes the component lock:
// Open waits for it while holding a write section. Statuses and progress
// reports reach the application on the main thread (TTRMainThreadNotify).
//
// Locks: the component's lock (write sections for the setters, Open, Close,
// Pause, Resume, pumping; a stop section for IntStop and the destruction).
// The reader's Close, which waits for the reader's thread, runs with every
// section released, so a ProcessSample that takes the component lock meanwhile
// does not wait for a Close that waits for it. FProgressSection guards
// FCurrentPlayTime. The attribute list fills under a read section of the
// player's lock and a mutex of its own.
//
// Ownership: the player owns its pins, the attribute list, the credentials,
// the buffer queue, the open event, the notify threads and the callback
// object (counted; the reader holds a reference from its Open to its Close).
// An open that fails or times out closes and releases its reader at once.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "directshow/DSBufferQueue.h"
#include "media/PXWMFBaseComponent.h"
#include "pins/CVStdTypes.h"
#include "rtl/SyncObjs.h"
#include "signal/threads/TRNotifyThread.h"

class TPXASFBasicPlayer;

using BYTE_ARRAY = std::vector<BYTE>;

// ------------------------------------------------------------ attributes
// One header attribute: its stream number (0: the whole file) and name.
class TPXASFAttribute : public TObject {
public:
  TPXASFAttribute(const String& AName, Integer AChannel) : FChannel(AChannel), FName(AName) {}
  Integer Channel() const { return FChannel; }
  const String& Name() const { return FName; }

private:
  Integer FChannel;
  String FName;
};

// One kind of attribute: its value of type T.
template <class T>
class TPXASFValueAttribute : public TPXASFAttribute {
public:
  TPXASFValueAttribute(const String& AName, Integer AChannel, T AValue)
      : TPXASFAttribute(AName, AChannel), FValue(std::move(AValue)) {}
  const T& Value() const { return FValue; }

private:
  T FValue;
};

// DWORD, QWORD and WORD values (zero-extended).
class TPXASFInt64Attribute : public TPXASFValueAttribute<Int64> {
public:
  using TPXASFValueAttribute::TPXASFValueAttribute;
};
class TPXASFStringAttribute : public TPXASFValueAttribute<String> {
public:
  using TPXASFValueAttribute::TPXASFValueAttribute;
};
class TPXASFBinaryAttribute : public TPXASFValueAttribute<BYTE_ARRAY> {
public:
  using TPXASFValueAttribute::TPXASFValueAttribute;
};
// A 32-bit value, True when not zero.
class TPXASFBooleanAttribute : public TPXASFValueAttribute<bool> {
public:
  using TPXASFValueAttribute::TPXASFValueAttribute;
};
class TPXASFGUIDAttribute : public TPXASFValueAttribute<GUID> {
public:
  using TPXASFValueAttribute::TPXASFValueAttribute;
};

// The attribute object of a header value, or null when the type is unknown
// or the value is shorter than its type (a string is read up to its first
// zero or its last whole character).
TPXASFAttribute* PXASFMakeAttribute(const String& AName, Integer AChannel, WMT_ATTR_DATATYPE AType,
                                    const BYTE* AValue, DWORD ALength);

// The player's header attributes, filled on first access after each open or
// close. Streams 0 up to the player's FChannels are listed (0 alone while a
// derived player has not set its channel count). Objects handed out stay
// valid until the list is filled again or freed.
class TPXASFAttributes : public TObject {
public:
  explicit TPXASFAttributes(TPXASFBasicPlayer* APlayer) : FPlayer(APlayer) {}
  void ClearList() { FPopulated.store(false); }
  void CheckList();
  Integer Count();
  // Raises EListError for an index outside 0..Count - 1.
  TPXASFAttribute* GetItem(Integer AIndex);

private:
  std::mutex FListMutex;
  std::vector<std::unique_ptr<TPXASFAttribute, TObjectFree>> FList;
  TPXASFBasicPlayer* FPlayer;
  std::atomic<bool> FPopulated{false};
};

// ------------------------------------------------------------ player
using TQBProgressEvent = TEventHandler<void(TObject* Sender, Int64 A, Int64 B, Int64 C)>;

class TPXASFBasicPlayer : public TPXWMFBaseComponent {
  FV_CLASS(TPXASFBasicPlayer, TPXWMFBaseComponent)
  explicit TPXASFBasicPlayer(TComponent* AOwner);
  ~TPXASFBasicPlayer() override;
  void BeforeDestruction() override;

  // True once the reader reported the open within Timeout.
  bool Open() override;
  void Close() override;
  void Start() { SetEnabled(true); }
  void Stop() override { SetEnabled(false); }
  void Pause();
  void Resume();
  void Pump();
  void IntPump();
  void IntStop();
  void StopBuffering();
  void MasterPump(TCVBasicPin* Sender, TObject* ASource, Cardinal AOperationID);

  // 100-ns units per sample; 0 for a rate of 0 or less.
  static Int64 GetDSTimePerSample(Integer ARate);
  bool GetInt64AttributeByName(const WCHAR* AName, Int64& AValue);
  bool GetBufferingState(Integer& APercent, Int64& ABufferingTime);

  // The reader's status entry (reader's thread).
  HRESULT OnStatus(WMT_STATUS AStatus, HRESULT AResult, WMT_ATTR_DATATYPE AType, BYTE* AValue, void* AContext);
  // A sample from the reader (reader's thread): ProcessSample, exceptions kept in.
  HRESULT DeliverSample(DWORD AOutputNum, Int64 ASampleTime, Int64 ASampleDuration, DWORD AFlags,
                        INSSBuffer* ASample, void* AContext);
  void SyncProgressEvent(TObject* Sender);

  // ---- properties
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value);
  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value);
  TPXASFCredentials* Credentials() const { return FCredentials; }
  void SetCredentials(TPXASFCredentials* Value) { FCredentials->Assign(Value); }
  Integer Timeout() const { return FTimeout.load(); }
  void SetTimeout(Integer Value) { FTimeout.store(Value); }
  bool Paused() const { return FPaused.load(); }
  void SetPaused(bool Value);
  Single PlaybackSpeed() const { return FPlaybackSpeed.load(); }
  void SetPlaybackSpeed(Single Value);
  TTRClockSource ClockSource() const { return FClockSource.load(); }
  void SetClockSource(TTRClockSource Value) {
    auto w = FLock->WriteLock();
    FClockSource.store(Value);
  }
  TPXASFAttributes* Attributes() const { return FAttributes.get(); }
  Int64 DurationTime() const { return FDurationPlayTime.load(); }
  Int64 CurrentTime();
  void SetCurrentTime(Int64 Value);
  bool Opened() const { return FOpened.load(); }
  void SetOpened(bool Value);
  TPXWMFStatusEvent OnPlayerStatus() const { return FLock->Getter(FOnPlayerStatus); }
  void SetOnPlayerStatus(const TPXWMFStatusEvent& Value) {
    auto w = FLock->WriteLock();
    FOnPlayerStatus = Value;
  }

  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }
  TCVBoolStatePin* PausePin() const { return FPausePin.get(); }
  TCVStringSinkPin* FileNamePin() const { return FFileNamePin.get(); }
  TCVClockSinkPin* ClockPin() const { return FClockPin.get(); }
  TCVInt64TimeRangedStatePin* ProgressPin() const { return FProgressPin.get(); }

  // For the attribute list.
  IWMHeaderInfo3* HeaderInfo() const { return FHeaderInfo3.get(); }
  Integer ChannelCount() const { return FChannels; }

protected:
  void CreateStart(bool AFromConstructor) override;
  void HandleStatusEvent(TObject* Sender, Integer AStatus) override;

  // ---- the derived player's part
  // Starts playing FileName (opening it when needed); sets FRunning when it runs.
  virtual void TryStart(bool AContinue) = 0;
  // After a successful open.
  virtual void IntOpen() {}
  virtual void SendPauseOperation() = 0;
  virtual void SendResumeOutput() = 0;
  // On the reader's thread, before the waiting Open is woken: must not take
  // the component lock.
  virtual void ReaderOpened() = 0;
  virtual void NotifyThreadEvent(TObject* Sender) = 0;
  // The progress pin's unit in 100 ns.
  virtual Int64 GetConvertionUnit() { return 1; }
  virtual void OnProgressEvent(TCVPin* Sender, Int64 AValue, Int64 AMin, Int64 AMax, TDateTime AMinTime,
                               TDateTime AMaxTime, bool A, bool AOnConnect) = 0;
  // One decoded sample, on the reader's thread; the result goes back to the reader.
  virtual HRESULT ProcessSample(DWORD AOutputNum, Int64 ASampleTime, Int64 ASampleDuration, DWORD AFlags,
                                INSSBuffer* ASample, void* AContext) = 0;

  void OnClockEvent(TCVPin* Sender);
  TCVNotifyResult ClockDispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State);
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool Loading() const { return ComponentState().Contains(csLoading); }

  Integer FPumpPriority = 0;
  std::atomic<bool> FIsPump{false};
  std::atomic<Int64> FCurTime{0};
  std::atomic<TObject*> FMasterPump{nullptr};
  std::atomic<TCVBasicPin*> FPumpPin{nullptr};
  Cardinal FLastOperationID = 0;
  bool FFirstRequest = true;
  Ref<IWMReader> FReader;
  Ref<IWMReaderAdvanced> FAdvancedReader;
  Ref<IWMReaderAdvanced2> FAdvancedReader2;
  Ref<IWMHeaderInfo3> FHeaderInfo3;
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FRestartOnNewFile{true};
  Integer FBitsPerSample = 0;
  Integer FChannels = 0;
  Integer FBlockAlign = 0;
  Integer FSamplesPerSec = 0;
  Integer FSampleSize = 0;
  // 100 ns.
  std::atomic<Int64> FPumpStepTime{0};
  std::atomic<Int64> FDurationPlayTime{0};
  Int64 FCurrentPlayTime = 0;  // under FProgressSection
  std::mutex FProgressSection;
  std::unique_ptr<TPXDSBufferQueue, TObjectFree> FAudioBufferQueue;
  Cardinal FAudioStream = 0;
  std::shared_ptr<TTRNotifyThread> FNotifyThread;
  TQBProgressEvent FOnProgress;

private:
  // Takes the reader out of the fields and closes it with every section released.
  void ReleaseReader();

  PinPtr<TCVBoolStatePin> FEnablePin;
  PinPtr<TCVBoolStatePin> FPausePin;
  PinPtr<TCVStringSinkPin> FFileNamePin;
  PinPtr<TCVClockSinkPin> FClockPin;
  PinPtr<TCVInt64TimeRangedStatePin> FProgressPin;
  std::atomic<bool> FEnabled{true};
  String FFileName;
  std::unique_ptr<TPXASFAttributes, TObjectFree> FAttributes;
  std::atomic<Integer> FTimeout{30000};
  std::atomic<bool> FOpenResult{false};
  TEvent FOpenedEvent{false, false};
  // What a throwing ReaderOpened raised, for Open to raise on its caller's
  // thread (the reader's thread must not let it out).
  std::mutex FOpenErrorMutex;
  std::exception_ptr FOpenError;
  std::atomic<bool> FPaused{false};
  std::atomic<Single> FPlaybackSpeed{1.0f};
  TPXASFCredentials* FCredentials = nullptr;
  Ref<IWMReaderCallback> FPlayerCallBack;
  std::atomic<TTRClockSource> FClockSource{csInternal};
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FProgressNotifyThread;
  TPXWMFStatusEvent FOnPlayerStatus;
};
