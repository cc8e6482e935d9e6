// The network broadcast base, its local broadcast and client list, its stop
// thread, and the publishing points it pushes to.
#include <algorithm>

#include "media/PXWMFBaseComponent.h"
#include "pins/CVStdOperations.h"
#include "signal/streams/TRStreamTypes.h"

// ------------------------------------------------------------ stop thread
// Ends the writing on a thread of its own; holds its own reference to the
// writer so that a Close meanwhile cannot pull it away.
class TPXASFBroadcastThread : public TQBThread {
public:
  // FWriter is copied here, on the thread that calls IntStop, so the new thread never reads the
  // impl's FWriter while Close may be clearing it.
  TPXASFBroadcastThread(TPXASFBaseBroadcast* AOwner, TFVWMFBaseAudioImpl* AImpl)
      : TQBThread(TQBThread::GetComponentName(AOwner) + ".TPXASFBroadcastThread"), FImpl(AImpl),
        FWriter(AImpl->FWriter) {}

protected:
  // FRunning stays true for as long as EndWriting takes and is cleared only after it returns. This
  // is why StartStreaming, IntStop and a new audio start first call WaitForStartReady: until then
  // the flags still describe the old stream.
  void Execute() override {
    SetName();
    try {
      // Two stops in quick succession can create two threads. The second finds FRunning already
      // false and skips EndWriting, so one BeginWriting is ended once.
      if (FImpl->FRunning.load()) {
        if (FWriter) {
          const HRESULT hr = FWriter->EndWriting();
          if (Failed(hr))
            FImpl->FOwner->Warning("Failed to end writing.", hr);
        }
        FImpl->FRunning.store(false);
      }
      FImpl->FAudioStarted.store(false);
      FImpl->FAudioIsInitialized = false;
    } catch (...) {
    }
    // Stands outside the try block so that the writer reference is given up after an exception
    // too. If Close has already dropped the others, this is where the writer goes.
    FWriter = nullptr;
  }

private:
  // A plain pointer that does not keep the impl alive. The broadcast must therefore wait for the
  // thread before the impl goes, which Close and BeforeDestruction do.
  TFVWMFBaseAudioImpl* FImpl;
  Ref<IWMWriter> FWriter;
};

namespace {

// The point's callback: statuses and credential requests.
class TPXASFPointWriterCallBack : public TInterfacedObject, public IWMStatusCallback, public IWMCredentialCallback {
public:
  FV_INTERFACES(IWMStatusCallback, IWMCredentialCallback)
  explicit TPXASFPointWriterCallBack(TPXASFPublishingPoint* AOwner) : FOwner(AOwner) {}
  // Only the status code is passed on; the result, the data type and the value that come with it
  // are dropped.
  HRESULT OnStatus(WMT_STATUS Status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    return FOwner.Call(S_OK, [&](TPXASFPublishingPoint* o) { return o->DoOnStatus(Status); });
  }
  HRESULT AcquireCredentials(WCHAR*, WCHAR*, WCHAR* user, DWORD cchUser, WCHAR* password, DWORD cchPassword, HRESULT,
                             DWORD* flags) override {
    // The realm, the site and the earlier result are not handed over, so the point answers with
    // the same FCredentials whichever server asks.
    return FOwner.Call(E_FAIL, [&](TPXASFPublishingPoint* o) {
      return o->DoAcquireCredentials(user, cchUser, password, cchPassword, flags);
    });
  }
  void Detach() { FOwner.Detach(); }

private:
  TPXWMFCallbackOwner<TPXASFPublishingPoint> FOwner;
};

}  // namespace

// ------------------------------------------------------------ publishing points
TPXASFPublishingPoint::TPXASFPublishingPoint(TCollection* Collection) : TQBCollectionItem(Collection) {
  // Gives null when there is no collection or its owner is not a broadcast. Such a point can still
  // be edited, but CreatePoint refuses it.
  FOwner = dynamic_cast<TPXASFBaseBroadcast*>(Collection ? Collection->GetOwner() : nullptr);
  FCredentials = Create<TPXASFCredentials>(this, FLock);
  // The callback holds a bare pointer back to this point while the push sink may hold the
  // callback, so BeforeDestruction has to cut the link from callback to point.
  FPointStatusCallback = Ref<IWMStatusCallback>(Create<TPXASFPointWriterCallBack>(this));
  // The queue's handler captures this, so the queue must be shut down before the point's members
  // are destroyed.
  FStatusQueue = std::make_unique<TPXWMFStatusQueue>(!FOwner || !FOwner->ComponentState().Contains(csDesigning),
                                                     [this](Integer s) { HandleStatusEvent(this, s); });
}

TPXASFPublishingPoint::~TPXASFPublishingPoint() {
  FCredentials->Free();
}

// The order matters. Detaching first stops new statuses from reaching the point, then the queue is
// shut down, and only then is the callback reference released. With the first two steps swapped, a
// status could still arrive for a queue that has been shut down.
void TPXASFPublishingPoint::BeforeDestruction() {
  if (auto* cb = dynamic_cast<TPXASFPointWriterCallBack*>(FPointStatusCallback.get()))
    cb->Detach();
  FStatusQueue->Shutdown();
  FPointStatusCallback = nullptr;
  TQBCollectionItem::BeforeDestruction();
}

String TPXASFPublishingPoint::GetDisplayName() const {
  const String url = ServerURL();
  return url.empty() ? String("(Unspecified)") : url;
}

// Makes the push sink and connects it, but does not add it to the writer; Open does that when this
// returns true. False means either a point skipped on purpose (no URL, disabled, no owner) or a
// failure already reported through Error. Open treats both alike and goes on to the next point,
// unless Error throws.
bool TPXASFPublishingPoint::CreatePoint() {
  const String url = ServerURL();
  if (url.empty() || !Enabled() || !FOwner)
    return false;
  HRESULT hr = WMCreateWriterPushSink(reinterpret_cast<IWMWriterPushSink**>(FPushSink.out()));
  if (Failed(hr)) {
    FOwner->Error("Failed to create PushSink.", hr);
    return false;
  }
  if (!Supports<IWMRegisterCallback>(FPushSink, FRegisterCallback))
    FOwner->Warning("Failed to get IWMRegisterCallback.", E_NOINTERFACE);
  // The callback answers the server's credential request during Connect.
  if (FRegisterCallback)
    FRegisterCallback->Advise(FPointStatusCallback.get(), FOwner);
  // The template is optional: an empty one is passed to Connect as a null pointer, not as an empty
  // string.
  const String tmpl = TemplateURL();
  const UnicodeString16 url16 = UTF8ToUTF16(url), tmpl16 = UTF8ToUTF16(tmpl);
  hr = FPushSink->Connect(url16.c_str(), tmpl.empty() ? nullptr : tmpl16.c_str(), AutoDestroy() ? 1 : 0);
  // This registration lasts only for the Connect call. Open advises the same callback again for
  // the session with its own context, and Close must unadvise with that one.
  if (FRegisterCallback)
    FRegisterCallback->Unadvise(FPointStatusCallback.get(), FOwner);
  if (Failed(hr)) {
    // Both references are dropped before Error, because Error can throw and the point must not
    // keep a sink that never connected.
    FRegisterCallback = nullptr;
    FPushSink = nullptr;
    FOwner->Error(Format("Failed to connect to server %s.", {url}), hr);
    return false;
  }
  return true;
}

// Runs on the caller's side of the push sink and only queues. The OnStatus handler is called
// later, when the queue invokes HandleStatusEvent, so a slow handler does not hold up this call.
HRESULT TPXASFPublishingPoint::DoOnStatus(WMT_STATUS AStatus) {
  FStatusQueue->Queue(AStatus);
  return S_OK;
}

HRESULT TPXASFPublishingPoint::DoAcquireCredentials(WCHAR* AUser, DWORD AUserLength, WCHAR* APassword,
                                                    DWORD APasswordLength, DWORD* AFlags) {
  return PXWMFAnswerCredentials(FCredentials, AUser, AUserLength, APassword, APasswordLength, AFlags);
}

void TPXASFPublishingPoint::HandleStatusEvent(TObject*, Integer AStatus) {
  if (auto handler = OnStatus())
    handler(this, static_cast<TPXWMFStatus>(AStatus));
}

TPXASFPublishingPoints::TPXASFPublishingPoints(TPXASFBaseBroadcast* AOwner)
    : TQBCollection(AOwner, AOwner->Lock(), TPXASFPublishingPoint::StaticClassInfo()) {}

// ------------------------------------------------------------ local broadcast
String TPXASFClientConnection::Info(int AWhich) const {
  // A local reference keeps the interface alive through both calls, even if Close clears the
  // member in between.
  const Ref<IWMClientConnections2> intf = FOwner->FClientConnectionsIntf;
  if (!intf)
    return String();
  // AWhich selects one of the three strings of GetClientInfo and indexes this array, so it must be
  // 0, 1 or 2. The first call passes null buffers and only asks for the lengths. An empty string
  // comes back on failure, for a zero length and for one above 4096.
  DWORD lengths[3] = {0, 0, 0};
  if (Failed(intf->GetClientInfo(static_cast<DWORD>(FIndex), nullptr, &lengths[0], nullptr, &lengths[1], nullptr,
                                 &lengths[2])) ||
      lengths[AWhich] == 0 || lengths[AWhich] > 4096)
    return String();
  std::u16string text(lengths[AWhich], u'\0');
  DWORD n = lengths[AWhich];
  // The second call fetches just the chosen string; the other two pairs are null. With AWhich 1,
  // only the third and fourth pointer arguments are set.
  const HRESULT hr = intf->GetClientInfo(static_cast<DWORD>(FIndex), AWhich == 0 ? text.data() : nullptr,
                                         AWhich == 0 ? &n : nullptr, AWhich == 1 ? text.data() : nullptr,
                                         AWhich == 1 ? &n : nullptr, AWhich == 2 ? text.data() : nullptr,
                                         AWhich == 2 ? &n : nullptr);
  if (Failed(hr))
    return String();
  // The reported length counts the terminating null, which must not end up in the result. For
  // "viewer" the length is 7, and the text is cut back to 6 characters.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return UTF16ToUTF8(text);
}

void TPXASFClientConnections::Reset() { FList.clear(); }

// Asks the network sink each time and fits FList to the answer. Added slots stay empty until
// GetItem fills them, and slots past a smaller count are destroyed with their items. Without the
// interface, or when the call fails, the list is emptied and 0 returned.
Integer TPXASFClientConnections::Count() {
  DWORD n = 0;
  if (FOwner->FClientConnectionsIntf && Succeeded(FOwner->FClientConnectionsIntf->GetClientCount(&n))) {
    FList.resize(n);
    return static_cast<Integer>(n);
  }
  FList.clear();
  return 0;
}

// The sink is asked for the count only while the list is empty; otherwise the index is checked
// against the size left by the last Count. Callers that want to see newly connected clients must
// call Count first.
TPXASFClientConnection* TPXASFClientConnections::GetItem(Integer AIndex) {
  if (FList.empty())
    Count();
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  // Each call builds a new item and replaces the one at that index, so a pointer from an earlier
  // call for the same index must not be kept.
  FList[static_cast<std::size_t>(AIndex)].reset(Create<TPXASFClientConnection>(FOwner, AIndex));
  return FList[static_cast<std::size_t>(AIndex)].get();
}

TPXASFLocalBroadcast::TPXASFLocalBroadcast(TPXASFBaseBroadcast* AOwner, const Ref<IQBLock>& ALock)
    : TQBOptionalEnabledPersistent(AOwner, ALock), FOwner(AOwner) {
  FClientConnections.reset(Create<TPXASFClientConnections>(this));
}

TPXASFLocalBroadcast::~TPXASFLocalBroadcast() = default;

String TPXASFLocalBroadcast::HostURL() const { return FOwner->HostURL(); }

// ------------------------------------------------------------ broadcast
TPXASFBaseBroadcast::TPXASFBaseBroadcast(TComponent* AOwner) : TPXWMFBaseSink(AOwner) {
  FLiveSource = true;
  FPublishingPoints = Create<TPXASFPublishingPoints>(this);
  FLocalBroadcast = Create<TPXASFLocalBroadcast>(this, FLock);
}

TPXASFBaseBroadcast::~TPXASFBaseBroadcast() {
  FLocalBroadcast->Free();
  FPublishingPoints->Free();
}

void TPXASFBaseBroadcast::BeforeDestruction() {
  // Close returns early when it gets no lock or there is no FImpl, hence the separate wait after
  // it: the stop thread uses this object and must be finished either way.
  Close();
  WaitForStartReady();
  TPXWMFBaseSink::BeforeDestruction();
}

void TPXASFBaseBroadcast::WaitForStartReady() {
  // The local copy keeps the thread object alive while the lock is released below, when another
  // caller may reset or replace FThread.
  const std::shared_ptr<TPXASFBroadcastThread> thread = FThread;
  if (!thread)
    return;
  {
    // All lock levels are given up for the wait, so that others needing the lock, the stop
    // thread's own calls included, cannot deadlock with it. State read before this call may have
    // changed when it returns.
    auto u = FLock->UnlockAll();
    thread->WaitFor();
  }
  // Only the thread that was waited for is dropped; one that another caller stored meanwhile
  // stays.
  if (FThread == thread)
    FThread.reset();
}

// Also returns true when there is nothing to do: no lock, no FImpl, or already open. After the
// writer exists, each failure calls Close before Error, so the partly built chain is gone even if
// Error throws. Close does not look at FOpened and therefore works on a half-finished open.
bool TPXASFBaseBroadcast::Open() {
  auto w = FLock->WriteLock();
  if (!w || !FImpl || FImpl->FOpened.load())
    return true;
  HRESULT hr = WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(FImpl->FWriter.out()));
  if (Failed(hr)) {
    Error("Failed to create writer.", hr);
    return false;
  }
  if (FLocalBroadcast->Enabled()) {
    hr = WMCreateWriterNetworkSink(reinterpret_cast<IWMWriterNetworkSink**>(FNetworkSink.out()));
    if (Failed(hr)) {
      Close();
      Error("Failed to create network sink.", hr);
      return false;
    }
    // Open takes the port by pointer and can change it, so a local variable goes in and the result
    // is written back after success. PortNumber then shows the port actually opened, and a later
    // Open asks for that same one.
    DWORD port = FLocalBroadcast->FPortNumber;
    hr = FNetworkSink->Open(&port);
    if (Failed(hr)) {
      Close();
      Error(Format("Failed to open port %d.", {static_cast<Integer>(FLocalBroadcast->FPortNumber)}), hr);
      return false;
    }
    FLocalBroadcast->FPortNumber = port;
    DWORD cch = 0;
    hr = FNetworkSink->GetHostURL(nullptr, &cch);
    std::u16string url(cch > 0 && cch < 4096 ? cch : 1, u'\0');
    if (Succeeded(hr))
      hr = FNetworkSink->GetHostURL(url.data(), &cch);
    if (Failed(hr)) {
      Close();
      Error("Failed to get host URL.", hr);
      return false;
    }
    url.resize(std::char_traits<char16_t>::length(url.c_str()));
    FHostURL = UTF16ToUTF8(url);
  }
  if (!Supports<IWMWriterAdvanced>(FImpl->FWriter, FImpl->FWriterAdvanced)) {
    Close();
    Error("Failed to get IWMWriterAdvanced.", E_NOINTERFACE);
    return false;
  }
  // FNetworkSink is null when the local broadcast is disabled. The two optional interfaces cause
  // only warnings: without the first the client list stays empty, without the second no statuses
  // of this sink arrive.
  if (FNetworkSink) {
    if (!Supports<IWMClientConnections2>(FNetworkSink, FLocalBroadcast->FClientConnectionsIntf))
      Warning("Failed to get IWMClientConnections2.", E_NOINTERFACE);
    if (!Supports<IWMRegisterCallback>(FNetworkSink, FRegisterCallback))
      Warning("Failed to get IWMRegisterCallback.", E_NOINTERFACE);
    if (FRegisterCallback)
      FRegisterCallback->Advise(FLocalStatusCallback.get(), static_cast<IPXWMFBaseComponent*>(this));
    FImpl->FWriterAdvanced->AddSink(FNetworkSink.get());
  }
  try {
    for (Integer i = 0; i < FPublishingPoints->Count(); ++i) {
      TPXASFPublishingPoint* point = FPublishingPoints->GetItem(i);
      if (point->CreatePoint()) {
        // Set before AddSink because Close undoes only registered points; an exception from here
        // on still gets this point removed and its session ended.
        point->FRegistered = true;
        FImpl->FWriterAdvanced->AddSink(point->FPushSink.get());
        if (point->FRegisterCallback)
          point->FRegisterCallback->Advise(point->FPointStatusCallback.get(),
                                           static_cast<IPXWMFBaseComponent*>(this));
      }
    }
  } catch (...) {
    // A point's error without handler: the writer, the network sink and the
    // points made so far go with it, as on the other failures of the open.
    Close();
    throw;
  }
  return FinishOpen();
}

// Takes down whatever Open managed to build, so it serves for failed opens as well as complete
// ones. Writing must end first, while the sinks are still attached; then the sinks leave the
// writer, and only after that are they closed and released.
void TPXASFBaseBroadcast::Close() {
  auto w = FLock->WriteLock();
  if (!w || !FImpl)
    return;
  IntStop();
  // The stop thread holds its own reference to the writer; wait for it so
  // that nothing of this open outlives the close.
  WaitForStartReady();
  FHostURL.clear();
  FLocalBroadcast->ClientConnections()->Reset();
  FLocalBroadcast->FClientConnectionsIntf = nullptr;
  // Sinks and callbacks are attached only after Open has obtained FWriterAdvanced. If it is null,
  // there is nothing to detach and just the network sink may need closing.
  if (FImpl->FWriterAdvanced) {
    if (FRegisterCallback)
      FRegisterCallback->Unadvise(FLocalStatusCallback.get(), static_cast<IPXWMFBaseComponent*>(this));
    if (FNetworkSink)
      FImpl->FWriterAdvanced->RemoveSink(FNetworkSink.get());
    for (Integer i = 0; i < FPublishingPoints->Count(); ++i) {
      TPXASFPublishingPoint* point = FPublishingPoints->GetItem(i);
      // Points that were skipped or failed to connect hold no session, and their FPushSink may be
      // null.
      if (!point->FRegistered)
        continue;
      FImpl->FWriterAdvanced->RemoveSink(point->FPushSink.get());
      point->FPushSink->EndSession();
      if (point->FRegisterCallback)
        point->FRegisterCallback->Unadvise(point->FPointStatusCallback.get(), static_cast<IPXWMFBaseComponent*>(this));
      point->FRegistered = false;
      point->FPushSink = nullptr;
    }
  }
  if (FNetworkSink)
    FNetworkSink->Close();
  FRegisterCallback = nullptr;
  FImpl->FWriterAdvanced = nullptr;
  FNetworkSink = nullptr;
  FImpl->FWriter = nullptr;
  FImpl->FProfileLoaded = false;
  FImpl->FOpened.store(false);
}

void TPXASFBaseBroadcast::StartStreaming() {
  auto w = FLock->WriteLock();
  if (!w || !FImpl)
    return;
  // Must come before the FRunning test. While the stop thread is still ending the old stream
  // FRunning is true, and this start would be ignored.
  WaitForStartReady();
  if (FImpl->FRunning.load() || !FImpl->FWriter)
    return;
  if (FNetworkSink) {
    // MaxClients is applied at every start, so a changed value takes effect with the next one. A
    // failure does not prevent the broadcast.
    const HRESULT hr = FNetworkSink->SetMaximumClients(MaxClients());
    if (Failed(hr))
      Warning("Failed to set maximum clients.", hr);
  }
  const HRESULT hr = FImpl->FWriter->BeginWriting();
  if (Failed(hr)) {
    Error("Failed to begin writing.", hr);  // not running: the next stop has nothing to end
    return;
  }
  // Set only after BeginWriting succeeded, since IntStop relies on it to decide whether there is
  // writing to end.
  FImpl->FRunning.store(true);
}

// Hands the ending to a new thread and returns without waiting for it. Callers that need the
// writer to be finished, such as Close, must call WaitForStartReady afterwards. When nothing is
// running it does nothing, so repeated calls do no harm.
void TPXASFBaseBroadcast::IntStop() {
  auto s = FLock->StopLock();
  auto* impl = dynamic_cast<TFVWMFBaseAudioImpl*>(FImpl.get());
  if (!impl || !impl->FRunning.load())
    return;
  WaitForStartReady();
  FThread = std::shared_ptr<TPXASFBroadcastThread>(Create<TPXASFBroadcastThread>(this, impl), TQBThread::Release{});
}

void TPXASFBaseBroadcast::Disconnect() {
  auto w = FLock->WriteLock();
  // Concerns the clients of the local network sink only; publishing points keep their sessions.
  if (w && FNetworkSink)
    FNetworkSink->Disconnect();
}

// Turns pin operations into calls on the audio impl: a start passes the wave format, a stop ends
// the stream, and a supplied buffer is played. The result is 0 in every case, including operations
// it does not know.
TCVNotifyResult TPXASFBaseBroadcast::AudioSinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                       TCVNotifyState) {
  auto w = FLock->WriteLock();
  auto* impl = dynamic_cast<TFVWMFBaseAudioImpl*>(FImpl.get());
  if (!w || !impl)
    return 0;
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    // A start right after a stop waits for the stop thread, or it would be
    // taken as the old stream and then lost when the thread clears the flags.
    WaitForStartReady();
    impl->AudioStart(&start->WaveFormat);
  } else if (OpIs<TCVStopOperation>(Operation)) {
    Stop();
  } else if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation)) {
    // A missing buffer, or one for which CreateUniversal gives nothing, is passed over without an
    // error.
    if (supplied->Buffer)
      if (Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateUniversal(supplied->Buffer.get()))
        impl->PlayAudio(buffer);
  }
  return 0;
}

FV_PUBLISHED(TPXASFPublishingPoint,
             .Prop("Credentials", &TPXASFPublishingPoint::Credentials, &TPXASFPublishingPoint::SetCredentials)
                 .Prop("ServerURL", &TPXASFPublishingPoint::ServerURL, &TPXASFPublishingPoint::SetServerURL)
                 .Prop("TemplateURL", &TPXASFPublishingPoint::TemplateURL, &TPXASFPublishingPoint::SetTemplateURL)
                 .Prop("AutoDestroy", &TPXASFPublishingPoint::AutoDestroy, &TPXASFPublishingPoint::SetAutoDestroy)
                 .Default(true)
                 .Prop("Enabled", &TPXASFPublishingPoint::Enabled, &TPXASFPublishingPoint::SetEnabled)
                 .Default(true)
                 .Prop("OnStatus", &TPXASFPublishingPoint::OnStatus, &TPXASFPublishingPoint::SetOnStatus))
FV_PUBLISHED(TPXASFPublishingPoints, )
FV_PUBLISHED(TPXASFLocalBroadcast,
             .Prop("Enabled", &TPXASFLocalBroadcast::Enabled, &TPXASFLocalBroadcast::SetEnabled)
                 .Default(true)
                 .Prop("PortNumber", &TPXASFLocalBroadcast::PortNumber, &TPXASFLocalBroadcast::SetPortNumber)
                 .Default(0))
FV_PUBLISHED(TPXASFBaseBroadcast,
             .Prop("LocalBroadcast", &TPXASFBaseBroadcast::LocalBroadcast, &TPXASFBaseBroadcast::SetLocalBroadcast)
                 .Prop("MaxClients", &TPXASFBaseBroadcast::MaxClients, &TPXASFBaseBroadcast::SetMaxClients)
                 .Default(10)
                 .Prop("PublishingPoints", &TPXASFBaseBroadcast::PublishingPoints,
                       &TPXASFBaseBroadcast::SetPublishingPoints)
                 .Prop("OnStatus", &TPXWMFBaseSink::OnStatus, &TPXWMFBaseSink::SetOnStatus))
