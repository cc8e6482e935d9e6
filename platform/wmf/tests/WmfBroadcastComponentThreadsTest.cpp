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

class WmfTestBroadcast : public TPXASFBaseBroadcast {
public:
  explicit WmfTestBroadcast(TComponent* AOwner) : TPXASFBaseBroadcast(AOwner) {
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
// Wraps the real writer: EndWriting can be held on a latch; everything else
// goes to the real one.
struct WmfLatch {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int waiting = 0;
  int ended = 0;
};
WmfLatch g_wmfLatch;

class WmfHeldWriter : public TInterfacedObject, public IWMWriter, public IWMWriterAdvanced {
public:
  explicit WmfHeldWriter(Ref<IWMWriter> inner) : inner_(std::move(inner)) { Supports<IWMWriterAdvanced>(inner_, adv_); }
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (iid == IInterface::IID || iid == IWMWriter::IID) {
      *obj = static_cast<IWMWriter*>(this);
    } else if (iid == IWMWriterAdvanced::IID) {
      *obj = static_cast<IWMWriterAdvanced*>(this);
    } else {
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
  HRESULT BeginWriting() override { return inner_->BeginWriting(); }
  HRESULT EndWriting() override {
    {
      std::unique_lock l(g_wmfLatch.m);
      ++g_wmfLatch.waiting;
      g_wmfLatch.cv.notify_all();
      g_wmfLatch.cv.wait_for(l, std::chrono::seconds(20), [] { return !g_wmfLatch.hold; });
      --g_wmfLatch.waiting;
    }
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

HRESULT WmfHeldWriterEntry(IUnknown* cert, IWMWriter** pp) {
  Ref<IWMWriter> inner;
  const HRESULT hr = wmf::CreateWriter(cert, reinterpret_cast<IWMWriter**>(inner.out()));
  if (Failed(hr))
    return hr;
  *pp = Ref<IWMWriter>(static_cast<IWMWriter*>(Create<WmfHeldWriter>(inner))).detach();
  return S_OK;
}

// The real module with the writer wrapped.
void WmfRegisterHeldModule() {
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  std::map<String, void*> entries;
  entries["WMCreateWriter"] = reinterpret_cast<void*>(static_cast<TWMCreateWriterProc>(&WmfHeldWriterEntry));
  entries["WMCreateWriterNetworkSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterNetworkSinkProc>(&wmf::CreateNetworkSink));
  entries["WMCreateWriterPushSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterPushSinkProc>(&wmf::CreatePushSink));
  entries["WMCreateWriterFileSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterFileSinkProc>(&wmf::CreateFileSink));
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
    wmf::SetNetworkSinkBindAddress("127.0.0.1");
    cast_ = Create<WmfTestBroadcast>(nullptr);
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
    {
      std::lock_guard l(g_wmfLatch.m);
      g_wmfLatch.hold = false;
      g_wmfLatch.cv.notify_all();
    }
    cast_->Free();
    GZWMTypesUnbindForTesting();
    PXASFProfileUnbindForTesting();
    wmf::RegisterWmfModule();
  }
  void Play(double seconds) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(seconds * 44100) * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint8_t>(i * 3 + (i >> 11));
    for (std::size_t at = 0; at < samples.size(); at += 4410 * 4) {
      const Cardinal n = static_cast<Cardinal>(std::min<std::size_t>(4410 * 4, samples.size() - at) / 4);
      cast_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data() + at, 44100, 16, 2, n));
    }
  }
  TFVWaveFormatExtensible Format() {
    TFVWaveFormatExtensible f{};
    f.Format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    return f;
  }
  WmfTestBroadcast* cast_ = nullptr;
  std::mutex mu_;
  std::vector<std::pair<String, Integer>> errors_, warnings_;
};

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
  cast_->Close();
  EXPECT_FALSE(cast_->Opened());
  ASSERT_TRUE(server.WaitComplete());
  bool found = false;
  for (const auto& r : server.Requests()) {
    EXPECT_EQ(r.head.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.head.find("guess"), std::string::npos);
    if (r.complete) {
      found = true;
      EXPECT_EQ(r.parsed.target, "/point");
      EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-template"), "tmpl");
      EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-auto-destroy"), "0");
      EXPECT_GT(r.body.size(), 0.5 * 176400);
    }
  }
  EXPECT_TRUE(found);
  std::lock_guard l(mu_);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(WmfBroadcastComponentThreadsTest, AStartRightAfterAStopWaitsAndACloseWaitsForTheStopThread) {
  WmfRegisterHeldModule();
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
    std::unique_lock l(g_wmfLatch.m);
    ASSERT_TRUE(g_wmfLatch.cv.wait_for(l, std::chrono::seconds(20), [] { return g_wmfLatch.waiting == 1; }));
  }
  // A wave start meanwhile: it waits for the stop to end, then starts the new stream.
  std::thread release([] {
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
    EXPECT_EQ(g_wmfLatch.ended, 1);
    g_wmfLatch.hold = true;
  }
  // A close while the stop thread holds the writer: the close waits for it.
  std::thread release2([] {
    {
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
    EXPECT_EQ(g_wmfLatch.ended, 2);
    g_wmfLatch.ended = 0;
  }
  EXPECT_FALSE(cast_->Opened());
  std::lock_guard l(mu_);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(warnings_.empty());
}

}  // namespace
