// The network broadcast base and its publishing points through a derived
// broadcast on our run time: the local sink on a free port, points refused,
// refused for their password and let in by Digest, the stop thread; and, with
// a writer whose EndWriting is held, a start right after a stop and a close
// while the stop thread still ends the writing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "media/GZWMTypesTesting.h"
#include "media/PXWMFBaseComponent.h"
#include "pins/CVStdOperations.h"
#include "platform/win/WinApi.h"
#include "platform/wmf/tests/WmfPointServer.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// Supplies what the base needs to open: an audio implementation and a profile, here system profile
// 11 from the handler, so no profile file is needed.
class WmfTestBroadcast : public TPXASFBaseBroadcast {
public:
  explicit WmfTestBroadcast(TComponent* AOwner) : TPXASFBaseBroadcast(AOwner) {
    FImpl.reset(new TFVWMFBaseAudioImpl(this));
    Profile()->SetOnProfileLoad(TPXASFProfileLoadEvent([](TObject*, Ref<IWMProfile>& p, bool& loaded) {
      // The manager is asked for when the profile is loaded, so it comes from the module bound at
      // that time. If there is none or the load fails, loaded becomes false.
      Ref<IWMProfileManager> pm;
      WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
      loaded = pm && Succeeded(pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(p.out())));
    }));
  }
  // The downcast holds because the constructor puts an object of this type into FImpl.
  TFVWMFBaseAudioImpl* Audio() { return static_cast<TFVWMFBaseAudioImpl*>(FImpl.get()); }

protected:
  void EnableChanged() override {}
};

// A file logger of the same profile.
class WmfWrapTestLogger : public TFVWMFBaseLogger {
public:
  // Set up like the broadcast above, so that both run the same audio and profile path and differ
  // only in where the data goes.
  explicit WmfWrapTestLogger(TComponent* AOwner) : TFVWMFBaseLogger(AOwner) {
    FImpl.reset(new TFVWMFBaseAudioImpl(this));
    Profile()->SetOnProfileLoad(TPXASFProfileLoadEvent([](TObject*, Ref<IWMProfile>& p, bool& loaded) {
      Ref<IWMProfileManager> pm;
      WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
      loaded = pm && Succeeded(pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(p.out())));
    }));
  }
  TFVWMFBaseAudioImpl* Audio() { return static_cast<TFVWMFBaseAudioImpl*>(FImpl.get()); }

protected:
  void EnableChanged() override {}
};

// Binding with port 0 lets the system choose a free port, and getsockname tells which. The socket
// never listens and is closed again, so a connection to that port is refused.
int WmfClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// ------------------------------------------------------------ the wrapping module
// Wraps the real writer and sinks: EndWriting can be held on a latch, chosen
// factories and calls fail with a chosen code, chosen interfaces are hidden;
// everything else goes to the real objects.
struct WmfWrapControl {
  std::mutex m;
  std::map<std::string, HRESULT> fail;  // factory or call name -> its result
  std::vector<GUID> hidden;             // interfaces no wrapped object answers
  // S_OK means that no failure is set and the caller goes on to the real object. The lock is
  // needed because wrapped calls also come from the stop thread.
  HRESULT Fails(const std::string& name) {
    std::lock_guard l(m);
    const auto it = fail.find(name);
    return it == fail.end() ? S_OK : it->second;
  }
  // Compares exact identifiers: hiding a derived interface does not hide the one it derives from.
  bool Hides(const GUID& iid) {
    std::lock_guard l(m);
    return std::find(hidden.begin(), hidden.end(), iid) != hidden.end();
  }
  // Both lists go under one lock, so a call on another thread sees either the old settings or
  // none.
  void Reset() {
    std::lock_guard l(m);
    fail.clear();
    hidden.clear();
  }
};
WmfWrapControl g_wmfWrap;

// The test sets hold to keep EndWriting from going on, waiting counts the threads that have
// arrived there, and ended counts the real EndWriting calls that have returned. One condition
// variable serves both directions, so each change is announced with notify_all.
struct WmfLatch {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int waiting = 0;
  int ended = 0;
};
WmfLatch g_wmfLatch;

// Forwards to the real writer, with a reference count of its own, and steps in at QueryInterface,
// BeginWriting and EndWriting.
class WmfHeldWriter : public TInterfacedObject, public IWMWriter, public IWMWriterAdvanced {
public:
  // The advanced interface is fetched once and used without a check afterwards, so the inner
  // writer has to support it.
  explicit WmfHeldWriter(Ref<IWMWriter> inner) : inner_(std::move(inner)) { Supports<IWMWriterAdvanced>(inner_, adv_); }
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    // Tested first, so that even an interface this class implements can be made to look missing.
    if (g_wmfWrap.Hides(iid)) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    if (iid == IInterface::IID || iid == IWMWriter::IID) {
      *obj = static_cast<IWMWriter*>(this);
    } else if (iid == IWMWriterAdvanced::IID) {
      *obj = static_cast<IWMWriterAdvanced*>(this);
    } else {
      // An interface not wrapped here, such as the header info, comes from the inner writer
      // directly. Calls through it do not pass this object.
      return inner_->QueryInterface(iid, obj);
    }
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT SetProfileByID(REFGUID g) override { return inner_->SetProfileByID(g); }
  HRESULT SetProfile(IWMProfile* p) override { return inner_->SetProfile(p); }
  HRESULT SetOutputFilename(LPCWSTR n) override { return inner_->SetOutputFilename(n); }
  HRESULT GetInputCount(DWORD* c) override { return inner_->GetInputCount(c); }
  HRESULT GetInputProps(DWORD n, IWMInputMediaProps** p) override { return inner_->GetInputProps(n, p); }
  HRESULT SetInputProps(DWORD n, IWMInputMediaProps* p) override { return inner_->SetInputProps(n, p); }
  HRESULT GetInputFormatCount(DWORD n, DWORD* c) override { return inner_->GetInputFormatCount(n, c); }
  HRESULT GetInputFormat(DWORD n, DWORD f, IWMInputMediaProps** p) override { return inner_->GetInputFormat(n, f, p); }
  HRESULT BeginWriting() override {
    const HRESULT hr = g_wmfWrap.Fails("BeginWriting");
    return Failed(hr) ? hr : inner_->BeginWriting();
  }
  HRESULT EndWriting() override {
    if (const HRESULT hr = g_wmfWrap.Fails("EndWriting"); Failed(hr)) {
      // The real writer is still ended, so its encoders are released and its sinks told, and only
      // then is the chosen code returned. This way leaves the latch and its counters alone.
      inner_->EndWriting();
      return hr;
    }
    {
      std::unique_lock l(g_wmfLatch.m);
      // Counting up before the wait tells the test that this thread has arrived. Without hold the
      // wait returns at once, and the limit of 20 seconds lets a test that goes wrong end instead
      // of hanging.
      ++g_wmfLatch.waiting;
      g_wmfLatch.cv.notify_all();
      g_wmfLatch.cv.wait_for(l, std::chrono::seconds(20), [] { return !g_wmfLatch.hold; });
      --g_wmfLatch.waiting;
    }
    // Called with the latch's mutex released, so the test can use the latch meanwhile. The count
    // below goes up only after the real call has returned, so a test that sees it knows the
    // writing is over.
    const HRESULT hr = inner_->EndWriting();
    std::lock_guard l(g_wmfLatch.m);
    ++g_wmfLatch.ended;
    g_wmfLatch.cv.notify_all();
    return hr;
  }
  HRESULT AllocateSample(DWORD s, INSSBuffer** b) override { return inner_->AllocateSample(s, b); }
  HRESULT WriteSample(DWORD n, QWORD t, DWORD f, INSSBuffer* b) override { return inner_->WriteSample(n, t, f, b); }
  HRESULT Flush() override { return inner_->Flush(); }
  HRESULT GetSinkCount(DWORD* c) override { return adv_->GetSinkCount(c); }
  HRESULT GetSink(DWORD n, IWMWriterSink** s) override { return adv_->GetSink(n, s); }
  HRESULT AddSink(IWMWriterSink* s) override { return adv_->AddSink(s); }
  HRESULT RemoveSink(IWMWriterSink* s) override { return adv_->RemoveSink(s); }
  HRESULT WriteStreamSample(WORD a, QWORD b, DWORD c, QWORD d, DWORD e, INSSBuffer* f) override {
    return adv_->WriteStreamSample(a, b, c, d, e, f);
  }
  HRESULT SetLiveSource(BOOL f) override { return adv_->SetLiveSource(f); }
  HRESULT IsRealTime(BOOL* f) override { return adv_->IsRealTime(f); }
  HRESULT GetWriterTime(QWORD* t) override { return adv_->GetWriterTime(t); }
  HRESULT SetSyncTolerance(DWORD w) override { return adv_->SetSyncTolerance(w); }
  HRESULT GetSyncTolerance(DWORD* w) override { return adv_->GetSyncTolerance(w); }

private:
  Ref<IWMWriter> inner_;
  Ref<IWMWriterAdvanced> adv_;
};

// The sinks: each answers its own interface and IWMRegisterCallback unless hidden.
template <class Sink>
class WmfWrappedSinkBase : public TInterfacedObject, public Sink, public IWMRegisterCallback {
public:
  // Like the writer's wrapper: the callback interface is fetched once, and Advise and Unadvise
  // rely on the inner sink having it.
  explicit WmfWrappedSinkBase(Ref<Sink> inner) : inner_(std::move(inner)) { Supports<IWMRegisterCallback>(inner_, reg_); }
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    *obj = nullptr;
    if (g_wmfWrap.Hides(iid))
      return E_NOINTERFACE;
    if (iid == IInterface::IID || iid == IWMWriterSink::IID || iid == Sink::IID)
      *obj = static_cast<Sink*>(this);
    else if (iid == IWMRegisterCallback::IID)
      *obj = static_cast<IWMRegisterCallback*>(this);
    else
      return Extra(iid, obj);
    // Reached only for the interfaces answered in this method. Extra returns directly and has to
    // add its own reference.
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT OnHeader(INSSBuffer* h) override { return inner_->OnHeader(h); }
  HRESULT IsRealTime(BOOL* f) override { return inner_->IsRealTime(f); }
  HRESULT AllocateDataUnit(DWORD n, INSSBuffer** b) override { return inner_->AllocateDataUnit(n, b); }
  HRESULT OnDataUnit(INSSBuffer* b) override { return inner_->OnDataUnit(b); }
  HRESULT OnEndWriting() override { return inner_->OnEndWriting(); }
  HRESULT Advise(IWMStatusCallback* cb, void* ctx) override { return reg_->Advise(cb, ctx); }
  HRESULT Unadvise(IWMStatusCallback* cb, void* ctx) override { return reg_->Unadvise(cb, ctx); }

protected:
  // For interfaces that only one kind of sink has. QueryInterface has already checked the hidden
  // list and set the result to null, so an override has to fill in the pointer and add a reference
  // when it answers.
  virtual HRESULT Extra(const GUID&, void**) { return E_NOINTERFACE; }
  Ref<Sink> inner_;
  Ref<IWMRegisterCallback> reg_;
};

class WmfWrappedFileSink : public WmfWrappedSinkBase<IWMWriterFileSink> {
public:
  using WmfWrappedSinkBase::WmfWrappedSinkBase;
  HRESULT Open(LPCWSTR name) override { return inner_->Open(name); }
};

class WmfWrappedPushSink : public WmfWrappedSinkBase<IWMWriterPushSink> {
public:
  using WmfWrappedSinkBase::WmfWrappedSinkBase;
  HRESULT Connect(LPCWSTR url, LPCWSTR tmpl, BOOL autoDestroy) override {
    return inner_->Connect(url, tmpl, autoDestroy);
  }
  HRESULT Disconnect() override { return inner_->Disconnect(); }
  HRESULT EndSession() override { return inner_->EndSession(); }
};

// Adds the client connections to the shared part, and failure points for the three calls whose
// error texts are tested: Open, GetHostURL and SetMaximumClients.
class WmfWrappedNetworkSink : public WmfWrappedSinkBase<IWMWriterNetworkSink>, public IWMClientConnections2 {
public:
  explicit WmfWrappedNetworkSink(Ref<IWMWriterNetworkSink> inner) : WmfWrappedSinkBase(std::move(inner)) {
    Supports<IWMClientConnections2>(inner_, clients_);
  }
  // The second base brings in these methods once more, and the overrides in the first base do not
  // cover it. Without these definitions the class would stay abstract.
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return WmfWrappedSinkBase::QueryInterface(iid, obj);
  }
  HRESULT SetMaximumClients(DWORD n) override {
    const HRESULT hr = g_wmfWrap.Fails("SetMaximumClients");
    return Failed(hr) ? hr : inner_->SetMaximumClients(n);
  }
  HRESULT GetMaximumClients(DWORD* n) override { return inner_->GetMaximumClients(n); }
  HRESULT SetNetworkProtocol(std::int32_t p) override { return inner_->SetNetworkProtocol(p); }
  HRESULT GetNetworkProtocol(std::int32_t* p) override { return inner_->GetNetworkProtocol(p); }
  HRESULT GetHostURL(WCHAR* url, DWORD* cch) override {
    const HRESULT hr = g_wmfWrap.Fails("GetHostURL");
    return Failed(hr) ? hr : inner_->GetHostURL(url, cch);
  }
  HRESULT Open(DWORD* port) override {
    const HRESULT hr = g_wmfWrap.Fails("Open");
    return Failed(hr) ? hr : inner_->Open(port);
  }
  HRESULT Disconnect() override { return inner_->Disconnect(); }
  HRESULT Close() override { return inner_->Close(); }
  HRESULT GetClientCount(DWORD* n) override { return clients_->GetClientCount(n); }
  HRESULT GetClientProperties(DWORD n, WM_CLIENT_PROPERTIES* p) override {
    return clients_->GetClientProperties(n, p);
  }
  HRESULT GetClientInfo(DWORD n, WCHAR* a, DWORD* ca, WCHAR* p, DWORD* cp, WCHAR* d, DWORD* cd) override {
    return clients_->GetClientInfo(n, a, ca, p, cp, d, cd);
  }

protected:
  // Both versions get the pointer to the newer interface, which includes the older. When only
  // IWMClientConnections2 is hidden, a request for IWMClientConnections still gets here.
  HRESULT Extra(const GUID& iid, void** obj) override {
    if (iid != IWMClientConnections::IID && iid != IWMClientConnections2::IID)
      return E_NOINTERFACE;
    *obj = static_cast<IWMClientConnections2*>(this);
    AddRefImpl();
    return S_OK;
  }

private:
  Ref<IWMClientConnections2> clients_;
};

// Shared by the three sink entries. A failure set under the factory's own name is returned before
// the real sink is made. Otherwise the real sink is created and handed to the wrapper, and the
// caller gets one reference to the wrapper.
template <class Intf, class Wrapper, class Make>
HRESULT WmfWrapSinkEntry(const char* name, Intf** pp, Make make) {
  if (const HRESULT hr = g_wmfWrap.Fails(name); Failed(hr))
    return hr;
  Ref<Intf> inner;
  const HRESULT hr = make(reinterpret_cast<Intf**>(inner.out()));
  if (Failed(hr))
    return hr;
  *pp = Ref<Intf>(static_cast<Intf*>(Create<Wrapper>(inner))).detach();
  return S_OK;
}
HRESULT WmfWrappedFileSinkEntry(IWMWriterFileSink** pp) {
  return WmfWrapSinkEntry<IWMWriterFileSink, WmfWrappedFileSink>("WMCreateWriterFileSink", pp, &wmf::CreateFileSink);
}
HRESULT WmfWrappedPushSinkEntry(IWMWriterPushSink** pp) {
  return WmfWrapSinkEntry<IWMWriterPushSink, WmfWrappedPushSink>("WMCreateWriterPushSink", pp, &wmf::CreatePushSink);
}
HRESULT WmfWrappedNetworkSinkEntry(IWMWriterNetworkSink** pp) {
  return WmfWrapSinkEntry<IWMWriterNetworkSink, WmfWrappedNetworkSink>("WMCreateWriterNetworkSink", pp,
                                                                      &wmf::CreateNetworkSink);
}

// The same for the writer, kept apart from the template because this factory takes one argument
// more.
HRESULT WmfHeldWriterEntry(IUnknown* cert, IWMWriter** pp) {
  if (const HRESULT hr = g_wmfWrap.Fails("WMCreateWriter"); Failed(hr))
    return hr;
  Ref<IWMWriter> inner;
  const HRESULT hr = wmf::CreateWriter(cert, reinterpret_cast<IWMWriter**>(inner.out()));
  if (Failed(hr))
    return hr;
  *pp = Ref<IWMWriter>(static_cast<IWMWriter*>(Create<WmfHeldWriter>(inner))).detach();
  return S_OK;
}

// The real module with the writer wrapped.
void WmfRegisterHeldModule() {
  // Bindings made in SetUp or by an earlier test would still lead to the unwrapped factories, so
  // they are dropped before the new table is registered.
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  std::map<String, void*> entries;
  entries["WMCreateWriter"] = reinterpret_cast<void*>(static_cast<TWMCreateWriterProc>(&WmfHeldWriterEntry));
  entries["WMCreateWriterNetworkSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterNetworkSinkProc>(&WmfWrappedNetworkSinkEntry));
  entries["WMCreateWriterPushSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterPushSinkProc>(&WmfWrappedPushSinkEntry));
  entries["WMCreateWriterFileSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterFileSinkProc>(&WmfWrappedFileSinkEntry));
  entries["WMCreateProfileManager"] =
      reinterpret_cast<void*>(static_cast<TWMCreateProfileManagerProc>(&wmf::CreateProfileManager));
  win::RegisterModule(wmf::WmfModuleName, entries);
}

class WmfBroadcastComponentThreadsTest : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(wmf::WmfUnit);
    rtl::InitializeUnit(PXASFProfileUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    // The local sink listens on the loopback address only, so the test needs no outside network.
    wmf::SetNetworkSinkBindAddress("127.0.0.1");
    cast_ = Create<WmfTestBroadcast>(nullptr);
    // The handlers may run on the stop thread, so they collect under mu_ and the tests read the
    // lists under the same lock.
    cast_->SetOnError(TTRErrorEvent([this](TObject*, const String& m, Integer c, bool& handled) {
      std::lock_guard l(mu_);
      errors_.emplace_back(m, c);
      handled = true;
    }));
    cast_->SetOnWarning(TTRWarningEvent([this](TObject*, const String& m, Integer c) {
      std::lock_guard l(mu_);
      warnings_.emplace_back(m, c);
    }));
  }
  void TearDown() override {
    // Chosen failures are cleared and the latch is opened before the broadcast is freed. A stop
    // thread still held in EndWriting after a failed ASSERT would otherwise keep the clean-up
    // waiting.
    g_wmfWrap.Reset();
    {
      std::lock_guard l(g_wmfLatch.m);
      g_wmfLatch.hold = false;
      g_wmfLatch.cv.notify_all();
    }
    cast_->Free();
    // The wrapped module may still be registered, so the bindings are dropped and the real one is
    // put back for the next test.
    GZWMTypesUnbindForTesting();
    PXASFProfileUnbindForTesting();
    wmf::RegisterWmfModule();
  }
  // Feeds 16-bit stereo in blocks of 4410 frames, a tenth of a second each. For 0.25 seconds that
  // is 11025 frames or 44100 bytes, delivered as 4410, 4410 and 2205 frames.
  void Play(double seconds) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(seconds * 44100) * 4);
    // A fixed pattern gives the encoder something other than silence, and the same bytes in each
    // run.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint8_t>(i * 3 + (i >> 11));
    for (std::size_t at = 0; at < samples.size(); at += 4410 * 4) {
      // CreateData takes frames, so the number of bytes left is divided by the 4 bytes of a frame.
      // The last block may be shorter.
      const Cardinal n = static_cast<Cardinal>(std::min<std::size_t>(4410 * 4, samples.size() - at) / 4);
      cast_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data() + at, 44100, 16, 2, n));
    }
  }
  // Must describe the same samples that Play passes on: 2 channels of 16 bits make a block of 4
  // bytes, and 44100 * 4 gives 176400 bytes a second.
  TFVWaveFormatExtensible Format() {
    TFVWaveFormatExtensible f{};
    f.Format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    return f;
  }
  WmfTestBroadcast* cast_ = nullptr;
  // Guards the two lists below.
  std::mutex mu_;
  std::vector<std::pair<String, Integer>> errors_, warnings_;
};

// Four points are tried in one start: a port where nobody listens, a wrong password, a point
// without a URL, and one with the right password. The first two must each report an error without
// keeping the others or the local sink from running.
TEST_F(WmfBroadcastComponentThreadsTest, LocalSinkAndPointsRefusedDeniedAndLetIn) {
  WmfPointServer server("ann", "s3cret!");
  const String refusedUrl = "http://127.0.0.1:" + std::to_string(WmfClosedPort()) + "/none";
  TPXASFPublishingPoint* refused = cast_->PublishingPoints()->Add();
  refused->SetServerURL(refusedUrl);
  TPXASFPublishingPoint* denied = cast_->PublishingPoints()->Add();
  denied->SetServerURL(server.Url("/denied"));
  denied->Credentials()->SetUserName("ann");
  denied->Credentials()->SetPassword("guess");
  TPXASFPublishingPoint* skipped = cast_->PublishingPoints()->Add();
  EXPECT_EQ(skipped->GetDisplayName(), "(Unspecified)");
  TPXASFPublishingPoint* admitted = cast_->PublishingPoints()->Add();
  admitted->SetServerURL(server.Url());
  admitted->SetTemplateURL("tmpl");
  admitted->SetAutoDestroy(false);
  admitted->Credentials()->SetUserName("ann");
  admitted->Credentials()->SetPassword("s3cret!");
  // A limit above the allowed range is cut to 50 and not refused.
  cast_->SetMaxClients(100);
  EXPECT_EQ(cast_->MaxClients(), 50u);

  const TFVWaveFormatExtensible f = Format();
  cast_->Audio()->AudioStart(&f);
  ASSERT_TRUE(cast_->Opened());
  const Cardinal port = cast_->LocalBroadcast()->PortNumber();
  EXPECT_NE(port, 0u);
  EXPECT_EQ(cast_->HostURL(), "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(cast_->LocalBroadcast()->ClientConnections()->Count(), 0);
  {
    std::lock_guard l(mu_);
    // The errors come in the order of the points. The point without a URL adds none, which is why
    // there are exactly two.
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[0].first, "Failed to connect to server " + refusedUrl + ".");
    EXPECT_EQ(errors_[0].second, NS_E_CONNECTION_FAILURE);
    EXPECT_EQ(errors_[1].first, "Failed to connect to server " + server.Url("/denied") + ".");
    EXPECT_EQ(errors_[1].second, NS_E_SERVER_ACCESSDENIED);
  }
  EXPECT_FALSE(refused->FRegistered);
  EXPECT_FALSE(denied->FRegistered);
  EXPECT_TRUE(admitted->FRegistered);
  ASSERT_TRUE(cast_->Audio()->FRunning.load());
  Play(0.5);
  // The request to the point completes only when the writing ends, so the close has to come before
  // the wait for the server.
  cast_->Close();
  EXPECT_FALSE(cast_->Opened());
  ASSERT_TRUE(server.WaitComplete());
  bool found = false;
  for (const auto& r : server.Requests()) {
    // Digest proves knowledge of the password by a hash, so neither the right nor the wrong
    // password may appear in the head of a request, refused attempts included.
    EXPECT_EQ(r.head.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.head.find("guess"), std::string::npos);
    // The refused attempts are in the list as well. Target, template and body are checked on the
    // completed request.
    if (r.complete) {
      found = true;
      EXPECT_EQ(r.parsed.target, "/point");
      EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-template"), "tmpl");
      EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-auto-destroy"), "0");
      // Half a second of the input is 88200 bytes, and the body received has to be larger than
      // that.
      EXPECT_GT(r.body.size(), 0.5 * 176400);
    }
  }
  EXPECT_TRUE(found);
  std::lock_guard l(mu_);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(WmfBroadcastComponentThreadsTest, AStartRightAfterAStopWaitsAndACloseWaitsForTheStopThread) {
  WmfRegisterHeldModule();
  // With the local sink off and no point added, no network is involved and just the order of
  // start, stop and close is tested.
  cast_->LocalBroadcast()->SetEnabled(false);
  const TFVWaveFormatExtensible f = Format();
  cast_->Audio()->AudioStart(&f);
  ASSERT_TRUE(cast_->Audio()->FRunning.load());
  Play(0.2);
  {
    std::lock_guard l(g_wmfLatch.m);
    g_wmfLatch.hold = true;
  }
  // The stop returns at once; its thread waits in EndWriting.
  cast_->AudioSinkDispatch(nullptr, nullptr, MakeOp<TCVStopOperation>(), TCVNotifyState{});
  {
    // Waits until the stop thread really is inside EndWriting. Without this the start below could
    // come before the stop had got that far, and the test would prove nothing.
    std::unique_lock l(g_wmfLatch.m);
    ASSERT_TRUE(g_wmfLatch.cv.wait_for(l, std::chrono::seconds(20), [] { return g_wmfLatch.waiting == 1; }));
  }
  // A wave start meanwhile: it waits for the stop to end, then starts the new stream.
  std::thread release([] {
    // The dispatch below blocks this thread, so another has to open the latch. The pause gives the
    // start time to run into the stop that is still going on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard l(g_wmfLatch.m);
    g_wmfLatch.hold = false;
    g_wmfLatch.cv.notify_all();
  });
  cast_->AudioSinkDispatch(nullptr, nullptr, MakeOp<TCVStartWaveOperation>(&f), TCVNotifyState{});
  release.join();
  EXPECT_TRUE(cast_->Audio()->FAudioStarted.load());
  EXPECT_TRUE(cast_->Audio()->FRunning.load());
  {
    std::lock_guard l(g_wmfLatch.m);
    // The first writing had ended by the time the start returned. A start that did not wait could
    // have left the count at 0.
    EXPECT_EQ(g_wmfLatch.ended, 1);
    // Closed again for the second stream, whose writer is ended by the Close below.
    g_wmfLatch.hold = true;
  }
  // A close while the stop thread holds the writer: the close waits for it.
  std::thread release2([] {
    {
      // No fixed pause here: it opens the latch once EndWriting has been reached. Close blocks the
      // test's own thread until then, so this has to run beside it.
      std::unique_lock l(g_wmfLatch.m);
      g_wmfLatch.cv.wait_for(l, std::chrono::seconds(20), [] { return g_wmfLatch.waiting == 1; });
      g_wmfLatch.hold = false;
    }
    g_wmfLatch.cv.notify_all();
  });
  cast_->Close();
  release2.join();
  {
    std::lock_guard l(g_wmfLatch.m);
    // Two writings, two ends: when Close returns, the second EndWriting must have finished and not
    // just have begun.
    EXPECT_EQ(g_wmfLatch.ended, 2);
    // The latch is global and outlives the fixture, so the count is put back to 0 for later tests.
    g_wmfLatch.ended = 0;
  }
  EXPECT_FALSE(cast_->Opened());
  std::lock_guard l(mu_);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(warnings_.empty());
}

// Every error and warning text of the logger, the broadcast and its points,
// each reached by one failing call, factory or hidden interface of the run time.
TEST_F(WmfBroadcastComponentThreadsTest, EveryFailureOfTheRunTimeIsReportedWithItsTextAndCode) {
  WmfRegisterHeldModule();
  WmfScratch scratch;
  WmfPointServer server;
  enum Who { wLogger, wCast, wPoint };
  // A row uses either fail or hide, and warning says in which of the two lists the text has to
  // appear.
  struct Row {
    Who who;
    const char* fail;  // factory or call made to fail with E_ACCESSDENIED, or null
    GUID hide;         // an interface hidden, or GUID_NULL
    const char* text;
    HRESULT code;
    bool warning;
  };
  const HRESULT denied = E_ACCESSDENIED;
  const Row rows[] = {
      {wLogger, "WMCreateWriter", GUID_NULL, "Failed to create writer.", denied, false},
      {wLogger, "WMCreateWriterFileSink", GUID_NULL, "Failed to create file sink.", denied, false},
      {wLogger, nullptr, IWMWriterAdvanced::IID, "Failed to get IWMWriterAdvanced.", E_NOINTERFACE, false},
      {wLogger, nullptr, IWMRegisterCallback::IID, "Failed to get IWMRegisterCallback.", E_NOINTERFACE, true},
      {wLogger, "BeginWriting", GUID_NULL, "Failed to begin writing.", denied, false},
      {wLogger, "EndWriting", GUID_NULL, "Failed to end writing.", denied, true},
      {wCast, "WMCreateWriter", GUID_NULL, "Failed to create writer.", denied, false},
      {wCast, "WMCreateWriterNetworkSink", GUID_NULL, "Failed to create network sink.", denied, false},
      {wCast, "Open", GUID_NULL, "Failed to open port 0.", denied, false},
      {wCast, "GetHostURL", GUID_NULL, "Failed to get host URL.", denied, false},
      {wCast, nullptr, IWMWriterAdvanced::IID, "Failed to get IWMWriterAdvanced.", E_NOINTERFACE, false},
      {wCast, nullptr, IWMClientConnections2::IID, "Failed to get IWMClientConnections2.", E_NOINTERFACE, true},
      {wCast, nullptr, IWMRegisterCallback::IID, "Failed to get IWMRegisterCallback.", E_NOINTERFACE, true},
      {wCast, "SetMaximumClients", GUID_NULL, "Failed to set maximum clients.", denied, true},
      {wCast, "BeginWriting", GUID_NULL, "Failed to begin writing.", denied, false},
      {wCast, "EndWriting", GUID_NULL, "Failed to end writing.", denied, true},
      {wPoint, "WMCreateWriterPushSink", GUID_NULL, "Failed to create PushSink.", denied, false},
      {wPoint, nullptr, IWMRegisterCallback::IID, "Failed to get IWMRegisterCallback.", E_NOINTERFACE, true},
  };
  const TFVWaveFormatExtensible f = Format();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SCOPED_TRACE(row.who);
    // Clears the previous row's failure, which would otherwise add a second message to this one.
    g_wmfWrap.Reset();
    {
      std::lock_guard l(g_wmfWrap.m);
      if (row.fail)
        g_wmfWrap.fail[row.fail] = denied;
      if (row.hide != GUID_NULL)
        g_wmfWrap.hidden.push_back(row.hide);
    }
    // Fresh lists for each row, separate from those of the fixture, whose broadcast is not started
    // in this test.
    std::vector<std::pair<String, Integer>> errors, warnings;
    std::mutex mu;
    auto onError = TTRErrorEvent([&](TObject*, const String& m, Integer c, bool& handled) {
      std::lock_guard l(mu);
      errors.emplace_back(m, c);
      handled = true;
    });
    auto onWarning = TTRWarningEvent([&](TObject*, const String& m, Integer c) {
      std::lock_guard l(mu);
      warnings.emplace_back(m, c);
    });
    if (row.who == wLogger) {
      WmfWrapTestLogger* logger = Create<WmfWrapTestLogger>(nullptr);
      logger->SetOnError(onError);
      logger->SetOnWarning(onWarning);
      logger->SetFileName(scratch.Path("x.wma"));
      logger->Audio()->AudioStart(&f);
      // The row that fails EndWriting gets its warning only when the writing is stopped. Stop and
      // Free also run after a failed start, and the logger is gone before the lists are compared.
      logger->Stop();
      logger->Free();
    } else {
      WmfTestBroadcast* cast = Create<WmfTestBroadcast>(nullptr);
      cast->SetOnError(onError);
      cast->SetOnWarning(onWarning);
      if (row.who == wPoint) {
        // The local sink is wrapped too and would also warn about a missing IWMRegisterCallback.
        // With it off, the message can only come from the point, and the list holds one entry and
        // not two.
        cast->LocalBroadcast()->SetEnabled(false);
        cast->PublishingPoints()->Add()->SetServerURL(server.Url());
      }
      // Opened and started as an application does (the client limit is set there).
      if (cast->Open())
        cast->StartStreaming();
      // Called whether or not the broadcast opened, so the rows that fail early also go through
      // stop and close.
      cast->Stop();
      cast->Close();  // waits for the stop thread
      cast->Free();
    }
    std::lock_guard l(mu);
    const std::vector<std::pair<String, Integer>> want = {{row.text, static_cast<Integer>(row.code)}};
    // The whole list is compared and not searched, so a text reported twice or an extra message
    // fails the row. The line after it checks that nothing landed in the other list.
    EXPECT_EQ(row.warning ? warnings : errors, want);
    EXPECT_TRUE((row.warning ? errors : warnings).empty());
  }
}

}  // namespace
