// The push sink against a loopback publishing point with Digest, a wrong
// password, a point that is not there, the point's answer at the end, and
// ffmpeg listening for the POST: what arrives decodes as the file sink's
// copy of the same writing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/wmf/WmfInternal.h"
#include "platform/wmf/tests/WmfPointServer.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// Answers credential requests with a fixed user and password; counts them
// and keeps the result WMT_STOPPED came with.
class WmfPushCredentials : public TInterfacedObject, public IWMStatusCallback, public IWMCredentialCallback {
public:
  // Tests register only the status interface; the sink has to find the credential interface on the
  // same object through this list.
  FV_INTERFACES(IWMStatusCallback, IWMCredentialCallback)
  WmfPushCredentials(std::u16string user, std::u16string password)
      : user_(std::move(user)), password_(std::move(password)) {}
  // Keeps only the result of WMT_STOPPED; other statuses are accepted and ignored.
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (status == WMT_STOPPED)
      stopped = hr;
    return S_OK;
  }
  HRESULT AcquireCredentials(WCHAR*, WCHAR*, WCHAR* user, DWORD cchUser, WCHAR* password, DWORD cchPassword,
                             HRESULT, DWORD* flags) override {
    ++calls;
    // With >= there is always room for the closing zero: "ann" has 3 characters and needs a buffer
    // of at least 4. Both lengths are checked before either buffer is written.
    if (user_.size() >= cchUser || password_.size() >= cchPassword)
      return E_INVALIDARG;
    // Sizes are in bytes, two for each character, and the added one copies the closing zero along.
    std::memcpy(user, user_.c_str(), (user_.size() + 1) * 2);
    std::memcpy(password, password_.c_str(), (password_.size() + 1) * 2);
    *flags = 0;
    return S_OK;
  }
  // Atomic, so the test may read the values whichever thread the sink calls back on.
  std::atomic<int> calls{0};
  // S_FALSE is a result no test expects, so a WMT_STOPPED that never came cannot pass for a good
  // end.
  std::atomic<HRESULT> stopped{S_FALSE};

private:
  std::u16string user_, password_;
};

class WmfPushThreadsTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(wmf::WmfUnit); }

  // Without credentials the sink gets no callback at all, which is how the tests make a sink that
  // has nobody to ask. Registering comes before Connect, because Connect is what asks.
  Ref<IWMWriterPushSink> MakePush(WmfPushCredentials* credentials) {
    Ref<IWMWriterPushSink> push;
    EXPECT_EQ(WMCreateWriterPushSink(reinterpret_cast<IWMWriterPushSink**>(push.out())), S_OK);
    if (credentials) {
      Ref<IWMRegisterCallback> reg;
      EXPECT_TRUE(Supports<IWMRegisterCallback>(push, reg));
      EXPECT_EQ(reg->Advise(static_cast<IWMStatusCallback*>(credentials), nullptr), S_OK);
    }
    return push;
  }

  // Writes 1.5 s of PCM (system profile 11) into a file sink and the push sink;
  // the file's decoded samples.
  std::vector<std::uint8_t> WriteThrough(IWMWriterPushSink* push) {
    // The push sink has to be connected already. One writer feeds both sinks, so the file and the
    // pushed stream come from the same samples and times. The returned samples are the input
    // itself, which PCM must give back bit for bit.
    Ref<IWMWriter> writer;
    EXPECT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
    Ref<IWMWriterAdvanced> advanced;
    EXPECT_TRUE(Supports<IWMWriterAdvanced>(writer, advanced));
    Ref<IWMProfileManager> pm;
    WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
    Ref<IWMProfile> profile;
    pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(profile.out()));
    EXPECT_EQ(writer->SetProfile(profile.get()), S_OK);
    Ref<IWMWriterFileSink> file;
    WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out()));
    const std::string path = scratch_.Path("file.asf");
    EXPECT_EQ(file->Open(WmfU16(path).c_str()), S_OK);
    // Both sinks are added before BeginWriting, so each one gets the stream from its header on.
    advanced->AddSink(file.get());
    advanced->AddSink(push);
    EXPECT_EQ(writer->BeginWriting(), S_OK);
    // 66150 stereo frames of 4 bytes are 1.5 s at 44.1 kHz, or 264600 bytes. That is exactly 15
    // pieces of 17640; the loop copies full pieces only, so the size has to stay a multiple of
    // that.
    std::vector<std::uint8_t> samples(66150 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
    QWORD time = 0;
    for (std::size_t at = 0; at < samples.size(); at += 17640) {
      Ref<INSSBuffer> s;
      writer->AllocateSample(17640, reinterpret_cast<INSSBuffer**>(s.out()));
      BYTE* p = nullptr;
      s->GetBuffer(&p);
      std::memcpy(p, samples.data() + at, 17640);
      EXPECT_EQ(writer->WriteSample(0, time, 0, s.get()), S_OK);
      // Each piece holds 4410 frames, 100 ms, which is 1,000,000 units of 100 ns. The last piece
      // starts at 14,000,000.
      time += 1000000;
    }
    EXPECT_EQ(writer->EndWriting(), S_OK);
    return samples;
  }

  // Leaves the raw samples beside the source under the added ending .raw, so decoding two files of
  // one test does not mix their results.
  std::vector<std::uint8_t> Decode(const std::string& asf) {
    const std::string raw = asf + ".raw";
    EXPECT_EQ(WmfRun("ffmpeg -v error -y -i '" + asf + "' -f s16le '" + raw + "'").code, 0);
    return WmfReadFile(raw);
  }

  WmfScratch scratch_;
};

TEST_F(WmfPushThreadsTest, DigestAsksForCredentialsOnceAndNeverSendsThePassword) {
  WMF_REQUIRE_TOOL("ffmpeg");
  WmfPointServer server("ann", "s3cret!");
  Ref<WmfPushCredentials> credentials(Create<WmfPushCredentials>(u"ann", u"s3cret!"));
  Ref<IWMWriterPushSink> push = MakePush(credentials.get());
  ASSERT_EQ(push->Connect(WmfU16(server.Url()).c_str(), u"tmpl-a", FALSE), S_OK);
  // The callback has been asked by the time Connect returns, before anything is written.
  EXPECT_EQ(credentials->calls.load(), 1);
  const std::vector<std::uint8_t> samples = WriteThrough(push.get());
  // The body is recorded on the server's own thread, so it may only be read once the last chunk is
  // in.
  ASSERT_TRUE(server.WaitComplete());
  const auto requests = server.Requests();
  // The first request carries no valid answer and is refused with a nonce; the second answers that
  // nonce and carries the stream.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].admitted);
  EXPECT_TRUE(requests[1].admitted);
  for (const auto& r : requests) {
    EXPECT_EQ(r.head.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.parsed.method, "POST");
    EXPECT_EQ(r.parsed.target, "/point");
    EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-template"), "tmpl-a");
    // The third argument of Connect travels in this header: FALSE gives "0", and TRUE gives "1" in
    // the next test.
    EXPECT_EQ(wmf::WmfHttpField(r.parsed, "x-wm-auto-destroy"), "0");
    EXPECT_EQ(wmf::WmfHttpField(r.parsed, "transfer-encoding"), "chunked");
  }
  EXPECT_EQ(requests[1].body.find("s3cret"), std::string::npos);
  const std::string pushed = scratch_.Path("pushed.asf");
  // The joined chunks must form a complete ASF file by themselves, which ffmpeg can decode without
  // the server's help.
  WmfWriteFile(pushed, std::vector<std::uint8_t>(requests[1].body.begin(), requests[1].body.end()));
  EXPECT_TRUE(Decode(pushed) == samples);
  EXPECT_TRUE(Decode(scratch_.Path("file.asf")) == samples);
}

TEST_F(WmfPushThreadsTest, AWrongPasswordNoAnswerAndNoServerAreRefused) {
  WmfPointServer server("ann", "s3cret!");
  Ref<WmfPushCredentials> wrong(Create<WmfPushCredentials>(u"ann", u"guess"));
  Ref<IWMWriterPushSink> push = MakePush(wrong.get());
  EXPECT_EQ(push->Connect(WmfU16(server.Url()).c_str(), nullptr, TRUE), NS_E_SERVER_ACCESSDENIED);
  // A second refusal ends the attempt; the callback is not asked again for another password.
  EXPECT_EQ(wrong->calls.load(), 1);
  // No wait is needed here: the server records a refused request before it sends the 401 that
  // Connect has just read.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].admitted);
  EXPECT_FALSE(requests[1].admitted);
  EXPECT_EQ(wmf::WmfHttpField(requests[0].parsed, "x-wm-template"), "");
  EXPECT_EQ(wmf::WmfHttpField(requests[0].parsed, "x-wm-auto-destroy"), "1");

  // Nobody to ask: refused after the first challenge.
  Ref<IWMWriterPushSink> alone = MakePush(nullptr);
  // The code is the same as for a wrong password, so a caller cannot tell the two cases apart by
  // it.
  EXPECT_EQ(alone->Connect(WmfU16(server.Url()).c_str(), nullptr, TRUE), NS_E_SERVER_ACCESSDENIED);

  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one. It is read back and the socket closed,
  // which leaves a port where a connection is refused.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const int closedPort = ntohs(sa.sin_port);
  ::close(fd);
  Ref<IWMWriterPushSink> none = MakePush(nullptr);
  EXPECT_EQ(none->Connect(WmfU16("http://127.0.0.1:" + std::to_string(closedPort) + "/x").c_str(), nullptr, TRUE),
            NS_E_CONNECTION_FAILURE);
  // URLs we do not push to.
  for (const char* bad : {"ftp://127.0.0.1/x", "http://user:pw@127.0.0.1/x", "http:///x", "http://h:99999/x"}) {
    SCOPED_TRACE(bad);
    // A foreign scheme, a user and password in the URL, a missing host and a port above 65535
    // count as bad arguments, not as failed connections.
    EXPECT_EQ(none->Connect(WmfU16(bad).c_str(), nullptr, TRUE), E_INVALIDARG);
  }
}

// The end of the stream is taken only when the point says so: after the last
// chunk a close, garbage or a refusal fails the end, unless the point took
// the stream in its first answer (a server may answer before the body).
TEST_F(WmfPushThreadsTest, TheEndSucceedsOnlyWhenThePointTakesTheStream) {
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  struct Row {
    const char* name;
    std::string early, last;
    HRESULT want;
  };
  // An empty last answer makes the server close the connection silently after the last chunk. The
  // 100 in the first four rows is only an interim answer, so the final one is still due; in the
  // last row the 200 has already settled it.
  const Row rows[] = {
      {"200 at the end", cont, ok, S_OK},
      {"closed at the end", cont, "", NS_E_CONNECTION_FAILURE},
      {"garbage at the end", cont, "garbage\r\n\r\n", NS_E_CONNECTION_FAILURE},
      {"500 at the end", cont, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       NS_E_CONNECTION_FAILURE},
      {"200 at once, closed at the end", ok, "", S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so WaitComplete below cannot be satisfied by the request of an
    // earlier row.
    WmfPointServer server;
    // Set before Connect, because the server copies both answers at the moment it lets the request
    // in.
    server.Answer(row.early, row.last);
    // Serves only to catch WMT_STOPPED; a server without a user never challenges, so the empty
    // credentials are not needed.
    Ref<WmfPushCredentials> status(Create<WmfPushCredentials>(u"", u""));
    Ref<IWMWriterPushSink> push = MakePush(status.get());
    ASSERT_EQ(push->Connect(WmfU16(server.Url()).c_str(), nullptr, TRUE), S_OK);
    Ref<INSSBuffer> unit;
    ASSERT_EQ(push->AllocateDataUnit(64, reinterpret_cast<INSSBuffer**>(unit.out())), S_OK);
    BYTE* p = nullptr;
    unit->GetBuffer(&p);
    // The sink is driven by hand here, without a writer, and the server only joins chunks, so any
    // bytes will do as header and data.
    std::memset(p, 0x5A, 64);
    unit->SetLength(64);
    ASSERT_EQ(push->OnHeader(unit.get()), S_OK);
    ASSERT_EQ(push->OnDataUnit(unit.get()), S_OK);
    EXPECT_EQ(push->OnEndWriting(), row.want);
    // The status has to carry the same result as the return value and must have been delivered
    // before OnEndWriting returns.
    EXPECT_EQ(status->stopped.load(), row.want);
    // The last chunk arrives in the failing rows too, so their failure comes from the answer and
    // not from a stream cut short.
    EXPECT_TRUE(server.WaitComplete());
  }
}

// A credential callback that calls back into the sink (to unregister, or to
// end the session) does not hang the Connect that asked it. In a child
// process that a hang cannot outlive.
class WmfPushCallingBack : public WmfPushCredentials {
public:
  WmfPushCallingBack(IWMWriterPushSink* sink, bool unadvise)
      : WmfPushCredentials(u"ann", u"s3cret!"), sink_(sink), unadvise_(unadvise) {}
  HRESULT AcquireCredentials(WCHAR* realm, WCHAR* site, WCHAR* user, DWORD cchUser, WCHAR* password,
                             DWORD cchPassword, HRESULT hrStatus, DWORD* flags) override {
    Ref<IWMRegisterCallback> reg;
    if (unadvise_ && Supports<IWMRegisterCallback>(sink_, reg))
      reg->Unadvise(static_cast<IWMStatusCallback*>(this), nullptr);
    else if (!unadvise_)
      sink_->EndSession();
    // The base class counts the call and fills the buffers, so after calling back the sink still
    // gets valid credentials and Connect can succeed.
    return WmfPushCredentials::AcquireCredentials(realm, site, user, cchUser, password, cchPassword, hrStatus,
                                                  flags);
  }

private:
  // A counted reference would close a circle in which sink and callback keep each other alive.
  IWMWriterPushSink* sink_;  // not a reference: the sink holds this callback
  bool unadvise_;
};

TEST_F(WmfPushThreadsTest, ACredentialCallbackMayCallBackIntoTheSink) {
  // In this style the child starts the test program anew instead of going on from a fork, which
  // matters in a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool unadvise : {true, false}) {
    SCOPED_TRACE(unadvise ? "Unadvise" : "EndSession");
    // If Connect hangs, the alarm ends the child by a signal after 3 s, which is not an exit with
    // code 0. Code 0 needs a successful Connect with exactly one question; _Exit leaves without
    // running destructors, so tearing down is not part of the check.
    EXPECT_EXIT(
        {
          ::alarm(3);
          WmfPointServer server("ann", "s3cret!");
          server.Answer("HTTP/1.1 100 Continue\r\n\r\n", "");
          Ref<IWMWriterPushSink> push = MakePush(nullptr);
          Ref<WmfPushCallingBack> cb(Create<WmfPushCallingBack>(push.get(), unadvise));
          Ref<IWMRegisterCallback> reg;
          Supports<IWMRegisterCallback>(push, reg);
          reg->Advise(static_cast<IWMStatusCallback*>(cb.get()), nullptr);
          const HRESULT hr = push->Connect(WmfU16(server.Url()).c_str(), nullptr, TRUE);
          std::_Exit(hr == S_OK && cb->calls.load() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(WmfPushThreadsTest, FfmpegListeningGetsWhatTheFileSinkHolds) {
  WMF_REQUIRE_TOOL("ffmpeg");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // The port is one the system just gave out. The socket is closed before ffmpeg starts, since
  // ffmpeg has to bind the same port itself.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/live";
  ::close(fd);
  const std::string received = scratch_.Path("received.asf");
  // WmfRun blocks until ffmpeg ends, so it gets its own thread. The 30 s limit makes sure that
  // joining it comes to an end even when nobody connects.
  std::thread listener([&] {
    WmfRun("timeout 30 ffmpeg -v error -y -listen 1 -i '" + url + "' -c copy -f asf '" + received + "'");
  });
  // A failed ASSERT returns early, and destroying a thread that is still joinable would end the
  // whole process; this joins it on every way out.
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{listener};
  Ref<IWMWriterPushSink> push = MakePush(nullptr);
  HRESULT hr = E_FAIL;
  // ffmpeg may not be listening yet, so a failed Connect is tried again every 50 ms, up to 400
  // times, which is about 20 s of waiting.
  for (int i = 0; i < 400 && Failed(hr); ++i) {
    hr = push->Connect(WmfU16(url).c_str(), nullptr, TRUE);
    if (Failed(hr))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(hr, S_OK);
  const std::vector<std::uint8_t> samples = WriteThrough(push.get());
  // Waits for ffmpeg to exit, so the received file is finished before it is decoded.
  listener.join();
  // The guard joins once more at the end, and joining a thread twice throws; an empty thread gives
  // it something to join.
  listener = std::thread([] {});
  EXPECT_TRUE(Decode(received) == samples);
}

}  // namespace
