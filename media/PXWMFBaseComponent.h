// The Windows Media components' common base (errors, warnings, the status
// queue to the main thread, the credential record and its answer), the writer
// sink base with its writer implementation objects, and the file logger base.
//
// Threads: status codes arrive on the run time's threads and are only queued
// in a TPXWMFStatusQueue (never under the component lock), then handled on
// the main thread (HandleStatusEvent). Error and Warning run on the caller's thread.
// Writer calls run under a write section of the component lock, except
// WriteSample (every section released, with a local reference to the writer
// and a copy of the PCM input numbers) and EndWriting (a stop section).
//
// Ownership: the component owns its notifier, status list, pins, profile and
// implementation object; the implementation object holds the writer and its
// advanced interface while open; the sink holds its status callback object.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/FVAudioOut.h"
#include "audio/FVSimpleAudioBuffer.h"
#include "media/GZWMTypes.h"
#include "media/PXASFProfile.h"
#include "pins/CVStdTypes.h"
#include "signal/threads/TRClockGen.h"

// ------------------------------------------------------------ statuses
enum TPXWMFStatus : std::int32_t {
  wmsError, wmsOpened, wmsBufferingStarted, wmsBufferingStopped, wmsEndOfFile, wmsEndOfSegment,
  wmsEndOfStreaming, wmsLocating, wmsConnecting, wmsNoRights, wmsMissingCodec, wmsStarted, wmsStopped,
  wmsClosed, wmsStriding, wmsTimer, wmsIndexProgress, wmsSaveAsStart, wmsSaveAsStop, wmsNewSourceFlags,
  wmsNewMetaData, wmsBackupRestoreBegin, wmsSourceSwitch, wmsAcquireLicence, wmsIndividualize,
  wmsNeedsIndividualization, wmsNoRightsEx, wmsBackupRestoreEnd, wmsBackupRestoreConnecting,
  wmsBackupRestoreDisconnecting, wmsErrorWithUrl, wmsRestrictedLicence, wmsClientConnect, wmsClientDisconnect,
  wmsNativeOutputPropsChanged, wmsReconnectStart, wmsReconnectEnd, wmsClientConnectEx, wmsClientDisconnectEx,
  wmsSetFECSpan, wmsPrerollReady, wmsPrerollComplete, wmsClientProperties, wmsLicenceUrlSignatureState
};

using TPXWMFStatusEvent = TEventHandler<void(TObject* Sender, TPXWMFStatus AStatus)>;

class TPXWMFBaseComponent;

// Status codes from the run time's threads, handed to a handler on the main
// thread in their order of arrival. Made on the main thread; an inactive
// queue (a designed component's) takes nothing. After Shutdown nothing more
// is taken or handed on; the notifier goes with the queue, on the main thread.
class TPXWMFStatusQueue {
public:
  using THandler = std::function<void(Integer AStatus)>;
  TPXWMFStatusQueue(bool AActive, THandler AHandler);
  ~TPXWMFStatusQueue();
  // Any thread: queue the code and wake the main thread.
  void Queue(Integer AStatus);
  // Hands on what is queued (the notifier's handler; main thread).
  void Drain();
  void Shutdown();

private:
  std::mutex FLock;
  std::vector<Integer> FList;
  bool FClosed = false;
  THandler FHandler;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FNotify;
  // False once the queue is gone: a handler may free the component that owns it.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The owner a callback object of the run time reports to: callbacks (run-time
// threads) reach it under a mutex, and the owner detaches itself, waiting for
// a callback in progress, before it goes; after that callbacks get ADefault.
template <class T>
class TPXWMFCallbackOwner {
public:
  explicit TPXWMFCallbackOwner(T* AOwner) : FOwner(AOwner) {}
  template <class F>
  HRESULT Call(HRESULT ADefault, F AFunction) {
    std::lock_guard g(FMutex);
    return FOwner ? AFunction(FOwner) : ADefault;
  }
  void Detach() {
    std::lock_guard g(FMutex);
    FOwner = nullptr;
  }

private:
  std::recursive_mutex FMutex;
  T* FOwner;
};

// How the writer implementation objects reach their owner component.
struct IPXWMFBaseComponent : IInterface {
  FV_IID("{ABD92F5E-E2A6-4A4C-900A-963ACB5C3218}");
  virtual TPXWMFBaseComponent* GetInstance() = 0;
  virtual Ref<IQBLock> GetLock() = 0;
  virtual void Error(const String& AMessage, Integer ACode) = 0;
  virtual void Warning(const String& AMessage, Integer ACode) = 0;
  virtual bool GetEnabled() = 0;
  virtual TPXASFProfile* GetProfile() = 0;
  virtual bool Open() = 0;
  virtual void QueryPins() = 0;
  virtual void Close() = 0;
  virtual void Stop() = 0;
};

// ------------------------------------------------------------ credentials
// Stored in form files as they are (plain text): UserName and Password.
// Besides the owner's lock, the values have a small lock of their own, so
// that a credential request of the run time can read them while the owner's
// lock is held elsewhere (a player's Open holds it while the reader opens).
class TPXASFCredentials : public TQBPersistent {
  FV_CLASS(TPXASFCredentials, TQBPersistent)
  TPXASFCredentials(TPersistent* AOwner, const Ref<IQBLock>& ALock) : TQBPersistent(AOwner, ALock) {}
  String UserName() const { return FLock->Getter(FUserName); }
  void SetUserName(const String& Value) { SetValue(FUserName, Value); }
  String Password() const { return FLock->Getter(FPassword); }
  void SetPassword(const String& Value) { SetValue(FPassword, Value); }
  // Both values, read under their own lock only.
  void ReadAnswer(String& AUserName, String& APassword) const;

private:
  void SetValue(String& AField, const String& AValue);

  mutable std::mutex FValuesLock;  // over the writes of both values and ReadAnswer
  String FUserName;
  String FPassword;
};

// The answer to a credential request: both values copied under their own
// lock (never the owner's), each buffer zero-filled over its stated length,
// then filled.
// A value that does not fit its buffer (its length at or beyond the stated
// length) gives E_INVALIDARG and fills nothing; flags 0.
HRESULT PXWMFAnswerCredentials(TPXASFCredentials* ACredentials, WCHAR* AUser, DWORD AUserLength, WCHAR* APassword,
                               DWORD APasswordLength, DWORD* AFlags);

// ------------------------------------------------------------ base component
class TPXWMFBaseComponent : public TQBComponent, public IPXWMFBaseComponent {
  FV_CLASS(TPXWMFBaseComponent, TQBComponent)
  explicit TPXWMFBaseComponent(TComponent* AOwner);
  ~TPXWMFBaseComponent() override;
  void BeforeDestruction() override;

  // The component counts nothing: the interface never frees it.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return -1; }
  std::int32_t _Release() noexcept override { return -1; }

  TPXWMFBaseComponent* GetInstance() override { return this; }
  Ref<IQBLock> GetLock() override { return FLock; }
  // OnError, then ETRException ("%s - %u - %x") unless handled.
  void Error(const String& AMessage, Integer ACode) override;
  void Warning(const String& AMessage, Integer ACode) override;

  TTRErrorEvent OnError() const;
  void SetOnError(TTRErrorEvent Value);
  TTRWarningEvent OnWarning() const;
  void SetOnWarning(TTRWarningEvent Value);

  // Status producers (any thread): queue the code and wake the main thread,
  // where HandleStatusEvent gets it.
  void QueueStatus(Integer AStatus) { FStatusQueue.Queue(AStatus); }

protected:
  virtual void HandleStatusEvent(TObject* Sender, Integer AStatus) = 0;

private:
  TPXWMFStatusQueue FStatusQueue;
  mutable std::mutex FEventMutex;
  TTRErrorEvent FOnError;
  TTRWarningEvent FOnWarning;
};

// ------------------------------------------------------------ implementation objects
class TGZWMFBaseImpl : public TObject {
public:
  explicit TGZWMFBaseImpl(IPXWMFBaseComponent* AOwner);
  ~TGZWMFBaseImpl() override;
  virtual void IntStop();
  // The profile set on the writer once per open. False (reported) when no
  // profile could be produced or the writer refused it.
  bool LoadProfile();
  void SetAudioFormat(const TFVWaveFormatExtensible* AFormat);
  void ClearAudioFormat();

  IPXWMFBaseComponent* FOwner;
  Ref<IQBLock> FLock;
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FRunning{false};
  bool FProfileLoaded = false;
  Ref<IWMWriter> FWriter;
  Ref<IWMWriterAdvanced> FWriterAdvanced;
  std::unique_ptr<TFVWaveFormatExtensible> FWaveFormat;
};

class TGZWMFBaseSinkImpl : public TGZWMFBaseImpl {
public:
  using TGZWMFBaseImpl::TGZWMFBaseImpl;
  virtual void StartStreaming();
  virtual bool Open() { return FOwner->Open(); }
  virtual void Close() { FOwner->Close(); }

  std::vector<Integer> FChannelsList;  // per writer input: 2 = a PCM audio input
  // Samples written since the inputs were configured (times come from it).
  Int64 FWrittenSamples = 0;
  bool FWriteWarned = false;
  bool FAllocateWarned = false;
};

class TFVWMFBaseAudioImpl : public TGZWMFBaseSinkImpl {
public:
  using TGZWMFBaseSinkImpl::TGZWMFBaseSinkImpl;
  void IntStop() override;
  virtual void TryStart();
  virtual void AudioStart(const TFVWaveFormatExtensible* AFormat);
  void AudioInit(const TFVWaveFormatExtensible* AFormat);
  void PlayAudio(const Ref<IFVAudioBuffer>& ABuffer);

  Int64 FCurrentAudioTime = 0;
  std::atomic<bool> FAudioStarted{false};
  bool FAudioIsInitialized = false;
};

void GWMFAudioInit(TGZWMFBaseSinkImpl* AImpl, const TFVWaveFormatExtensible* AFormat);
void GWMFSendAudio(TGZWMFBaseSinkImpl* AImpl, const Ref<IFVAudioBuffer>& ABuffer, Int64& ATime);
HRESULT GZWMFFindInputFormat(IWMWriter* AWriter, DWORD AInputNo, const GUID& ASubType, Ref<IWMInputMediaProps>& AProps);
HRESULT GZWMFFindVideoInputFormat(IWMWriter* AWriter, DWORD AInputNo, Ref<IWMInputMediaProps>& AProps);
struct TGZBitmapInfoHeader {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
DWORD GZWMFGetBitmapSize(const TGZBitmapInfoHeader& AHeader);

// ------------------------------------------------------------ writer sink base
class TPXWMFBaseSink : public TPXWMFBaseComponent {
  FV_CLASS(TPXWMFBaseSink, TPXWMFBaseComponent)
  explicit TPXWMFBaseSink(TComponent* AOwner);
  ~TPXWMFBaseSink() override;
  void BeforeDestruction() override;

  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value);
  TPXASFProfile* Profile() const { return FProfile; }
  void SetProfile(TPXASFProfile* Value) { FProfile->Assign(Value); }
  bool LiveSource() const { return FLock->Getter(FLiveSource); }
  void SetLiveSource(bool Value) { FLock->Setter(FLiveSource, Value); }
  TCVBoolSinkPin* EnablePin() const { return FEnablePin.get(); }
  bool Opened() const { return FImpl && FImpl->FOpened.load(); }
  bool GetVC_Opened() const { return Opened(); }
  void SetOpened(bool Value);
  TPXWMFStatusEvent OnStatus() const { return FLock->Getter(FOnStatus); }
  void SetOnStatus(const TPXWMFStatusEvent& Value) {
    auto w = FLock->WriteLock();
    FOnStatus = Value;
  }
  TGZWMFBaseImpl* Impl() const { return FImpl.get(); }

  bool GetEnabled() override { return Enabled(); }
  TPXASFProfile* GetProfile() override { return FProfile; }
  void QueryPins() override {}
  HRESULT DoOnStatus(WMT_STATUS AStatus);

protected:
  void HandleStatusEvent(TObject* Sender, Integer AStatus) override;
  virtual void EnableChanged() = 0;
  // The end of every sink's open, its sinks added to the writer: the writer
  // takes the live-source flag, the sink counts as open and the profile
  // loads. A writer without a profile has nothing to write, so the sink
  // closes again and reports it (and closes too when loading throws).
  bool FinishOpen();

  std::unique_ptr<TGZWMFBaseImpl, TObjectFree> FImpl;  // made by the derived component
  bool FEnabled = true;
  bool FLiveSource = false;
  TPXASFProfile* FProfile = nullptr;
  Ref<IWMStatusCallback> FLocalStatusCallback;
  Ref<IWMRegisterCallback> FRegisterCallback;
  TPXWMFStatusEvent FOnStatus;

private:
  PinPtr<TCVBoolSinkPin> FEnablePin;
};

// ------------------------------------------------------------ file logger base
class TFVWMFBaseLogger : public TPXWMFBaseSink {
  FV_CLASS(TFVWMFBaseLogger, TPXWMFBaseSink)
  explicit TFVWMFBaseLogger(TComponent* AOwner);
  ~TFVWMFBaseLogger() override;

  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value) { FLock->Setter(FFileName, Value); }
  TCVStringSinkPin* FileNamePin() const { return FFileNamePin.get(); }

  bool Open() override;
  void Close() override;
  void Stop() override;
  virtual void IntStop();

private:
  PinPtr<TCVStringSinkPin> FFileNamePin;
  String FFileName;
  Ref<IWMWriterFileSink> FWriterFileSink;
};

// ------------------------------------------------------------ publishing points
class TPXASFBaseBroadcast;

class TPXASFPublishingPoint : public TQBCollectionItem {
  FV_CLASS(TPXASFPublishingPoint, TQBCollectionItem)
  explicit TPXASFPublishingPoint(TCollection* Collection);
  ~TPXASFPublishingPoint() override;
  void BeforeDestruction() override;
  String GetDisplayName() const override;

  TPXASFCredentials* Credentials() const { return FCredentials; }
  void SetCredentials(TPXASFCredentials* Value) { FCredentials->Assign(Value); }
  String ServerURL() const { return FLock->Getter(FServerURL); }
  void SetServerURL(const String& Value) { FLock->Setter(FServerURL, Value); }
  String TemplateURL() const { return FLock->Getter(FTemplateURL); }
  void SetTemplateURL(const String& Value) { FLock->Setter(FTemplateURL, Value); }
  // Passed to the push sink's Connect (True by default).
  bool AutoDestroy() const { return FLock->Getter(FAutoDestroy); }
  void SetAutoDestroy(bool Value) { FLock->Setter(FAutoDestroy, Value); }
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }
  TPXWMFStatusEvent OnStatus() const { return FLock->Getter(FOnStatus); }
  void SetOnStatus(const TPXWMFStatusEvent& Value) {
    auto w = FLock->WriteLock();
    FOnStatus = Value;
  }

  bool CreatePoint();
  HRESULT DoOnStatus(WMT_STATUS AStatus);
  HRESULT DoAcquireCredentials(WCHAR* AUser, DWORD AUserLength, WCHAR* APassword, DWORD APasswordLength,
                               DWORD* AFlags);
  void HandleStatusEvent(TObject* Sender, Integer AStatus);

  TPXASFBaseBroadcast* FOwner = nullptr;
  Ref<IWMWriterPushSink> FPushSink;
  Ref<IWMRegisterCallback> FRegisterCallback;
  Ref<IWMStatusCallback> FPointStatusCallback;
  bool FRegistered = false;

private:
  TPXASFCredentials* FCredentials = nullptr;
  String FServerURL;
  String FTemplateURL;
  bool FAutoDestroy = true;
  bool FEnabled = true;
  TPXWMFStatusEvent FOnStatus;
  std::unique_ptr<TPXWMFStatusQueue> FStatusQueue;
};

class TPXASFPublishingPoints : public TQBCollection {
  FV_CLASS(TPXASFPublishingPoints, TQBCollection)
  explicit TPXASFPublishingPoints(TPXASFBaseBroadcast* AOwner);
  TPXASFPublishingPoint* Add() { return static_cast<TPXASFPublishingPoint*>(TQBCollection::Add()); }
  TPXASFPublishingPoint* GetItem(Integer Index) const { return static_cast<TPXASFPublishingPoint*>(Items(Index)); }
  void SetItem(Integer Index, TPXASFPublishingPoint* Value) { Items(Index)->Assign(Value); }
};

// ------------------------------------------------------------ network broadcast base
class TPXASFLocalBroadcast;

class TPXASFClientConnection : public TObject {
public:
  TPXASFClientConnection(TPXASFLocalBroadcast* AOwner, Integer AIndex) : FOwner(AOwner), FIndex(AIndex) {}
  String NetworkAddress() const { return Info(0); }
  String Port() const { return Info(1); }
  String DNSName() const { return Info(2); }

private:
  String Info(int AWhich) const;
  TPXASFLocalBroadcast* FOwner;
  Integer FIndex;
};

class TPXASFClientConnections : public TObject {
public:
  explicit TPXASFClientConnections(TPXASFLocalBroadcast* AOwner) : FOwner(AOwner) {}
  ~TPXASFClientConnections() override { Reset(); }
  void Reset();
  Integer Count();
  // Raises EListError for an index at or beyond the count.
  TPXASFClientConnection* GetItem(Integer AIndex);

private:
  TPXASFLocalBroadcast* FOwner;
  std::vector<std::unique_ptr<TPXASFClientConnection, TObjectFree>> FList;
};

class TPXASFLocalBroadcast : public TQBOptionalEnabledPersistent {
  FV_CLASS(TPXASFLocalBroadcast, TQBOptionalEnabledPersistent)
  TPXASFLocalBroadcast(TPXASFBaseBroadcast* AOwner, const Ref<IQBLock>& ALock);
  ~TPXASFLocalBroadcast() override;
  Cardinal PortNumber() const { return FLock->Getter(FPortNumber); }
  void SetPortNumber(Cardinal Value) { FLock->Setter(FPortNumber, Value); }
  TPXASFClientConnections* ClientConnections() const { return FClientConnections.get(); }
  String HostURL() const;

  TPXASFBaseBroadcast* FOwner;
  Ref<IWMClientConnections2> FClientConnectionsIntf;
  Cardinal FPortNumber = 0;

private:
  std::unique_ptr<TPXASFClientConnections, TObjectFree> FClientConnections;
};

class TPXASFBroadcastThread;

class TPXASFBaseBroadcast : public TPXWMFBaseSink {
  FV_CLASS(TPXASFBaseBroadcast, TPXWMFBaseSink)
  explicit TPXASFBaseBroadcast(TComponent* AOwner);
  ~TPXASFBaseBroadcast() override;
  void BeforeDestruction() override;

  Cardinal MaxClients() const { return FLock->Getter(FMaxClients); }
  void SetMaxClients(Cardinal Value) { FLock->SetterMax(FMaxClients, Value, 50u); }
  TPXASFPublishingPoints* PublishingPoints() const { return FPublishingPoints; }
  void SetPublishingPoints(TPXASFPublishingPoints* Value) { FPublishingPoints->Assign(Value); }
  TPXASFLocalBroadcast* LocalBroadcast() const { return FLocalBroadcast; }
  void SetLocalBroadcast(TPXASFLocalBroadcast* Value) { FLocalBroadcast->Assign(Value); }
  String HostURL() const { return FLock->Getter(FHostURL); }

  bool Open() override;
  void Close() override;
  void Stop() override { IntStop(); }
  virtual void IntStop();
  void StartStreaming();
  void Disconnect();
  // Waits, with the lock released, for a running stop thread to end.
  void WaitForStartReady();
  TCVNotifyResult AudioSinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State);

  Ref<IWMWriterNetworkSink> FNetworkSink;

private:
  Cardinal FMaxClients = 10;
  TPXASFPublishingPoints* FPublishingPoints = nullptr;
  TPXASFLocalBroadcast* FLocalBroadcast = nullptr;
  String FHostURL;
  // The last stop thread until it is waited for; each waiter holds its own share.
  std::shared_ptr<TPXASFBroadcastThread> FThread;
};
