// The network sink on 127.0.0.1, port 0, beside a file sink on the same
// writer: ffmpeg from the start decodes what the file holds, one that joins
// later decodes its tail; ffprobe reads the live stream's format from the host
// URL; client information, its DNS name consistent across the length and the
// fill call and its own after a close and an open; a close from inside a
// status callback refused; MaxClients; clients that never ask (past the
// request timeout), ask too much or never read are dropped while the file
// misses nothing; silent connections past the pending limit and a process out
// of descriptors; a client still reading one stream gets nothing of the next.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// A writer of a system profile (11: PCM 44.1 kHz stereo) into a file and a network sink.
struct WmfCastRig {
  Ref<IWMWriter> writer;
  Ref<IWMWriterAdvanced> advanced;
  Ref<IWMWriterFileSink> file;
  Ref<IWMWriterNetworkSink> net;
  Ref<IWMClientConnections2> clients;
  DWORD port = 0;
  std::string url;
  QWORD time = 0;

  void Make(const std::string& path, DWORD profileIndex = 11) {
    ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
    ASSERT_TRUE(Supports<IWMWriterAdvanced>(writer, advanced));
    ASSERT_EQ(WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out())), S_OK);
    ASSERT_EQ(file->Open(WmfU16(path).c_str()), S_OK);
    ASSERT_EQ(WMCreateWriterNetworkSink(reinterpret_cast<IWMWriterNetworkSink**>(net.out())), S_OK);
    ASSERT_EQ(net->Open(&port), S_OK);
    ASSERT_NE(port, 0u);
    ASSERT_TRUE(Supports<IWMClientConnections2>(net, clients));
    DWORD cch = 0;
    ASSERT_EQ(net->GetHostURL(nullptr, &cch), S_OK);
    std::u16string text(cch, u'\0');
    ASSERT_EQ(net->GetHostURL(text.data(), &cch), S_OK);
    url = std::string(text.begin(), text.end() - 1);
    Ref<IWMProfileManager> pm;
    ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
    Ref<IWMProfile> profile;
    ASSERT_EQ(pm->LoadSystemProfile(profileIndex, reinterpret_cast<IWMProfile**>(profile.out())), S_OK);
    ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
    ASSERT_EQ(advanced->AddSink(file.get()), S_OK);
    ASSERT_EQ(advanced->AddSink(net.get()), S_OK);
  }
  // pace: a pause after each 100 ms buffer (a live source at a few times real time).
  void Write(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
             std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    const std::size_t chunk = 4410 * 4;
    for (std::size_t at = from; at < to; at += chunk) {
      const std::size_t n = std::min(chunk, to - at);
      Ref<INSSBuffer> sample;
      ASSERT_EQ(writer->AllocateSample(static_cast<DWORD>(n), reinterpret_cast<INSSBuffer**>(sample.out())), S_OK);
      BYTE* p = nullptr;
      sample->GetBuffer(&p);
      std::memcpy(p, bytes.data() + at, n);
      sample->SetLength(static_cast<DWORD>(n));
      ASSERT_EQ(writer->WriteSample(0, time, 0, sample.get()), S_OK);
      time += 1000000;
      if (pace.count() > 0)
        std::this_thread::sleep_for(pace);
    }
  }
  DWORD Count() {
    DWORD n = 0;
    clients->GetClientCount(&n);
    return n;
  }
  // Waits (at most 20 s) until the sink counts n clients.
  bool WaitForCount(DWORD n) {
    for (int i = 0; i < 2000; ++i) {
      if (Count() == n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A plain socket client of 127.0.0.1:port.
int WmfCastConnect(DWORD port, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

std::string WmfCastReadSome(int fd, std::size_t max = 256) {
  std::string out(max, '\0');
  const ssize_t n = ::recv(fd, out.data(), max, 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

class WmfBroadcastThreadsTest : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(wmf::WmfUnit);
    wmf::SetNetworkSinkBindAddress("127.0.0.1");
  }
  WmfScratch scratch_;
};

TEST_F(WmfBroadcastThreadsTest, ClientsFromTheStartAndLateDecodeWhatTheFileHolds) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  const std::string wav = scratch_.Path("in.wav");
  ASSERT_EQ(WmfRun("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 4 sine 300 sine 500 gain -3 2>/dev/null").code, 0);
  const std::vector<std::uint8_t> samples = WmfRawOf(scratch_, wav);
  WmfCastRig rig;
  const std::string path = scratch_.Path("cast.asf");
  rig.Make(path);
  ASSERT_EQ(rig.url, "http://127.0.0.1:" + std::to_string(rig.port) + "/");
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);

  const std::string early = scratch_.Path("early.raw"), late = scratch_.Path("late.raw");
  // The clients end with the stream (or when the sink closes): joined on every way out.
  struct Joiner {
    WmfCastRig& rig;
    std::thread a, b;
    ~Joiner() {
      rig.net->Close();
      if (a.joinable())
        a.join();
      if (b.joinable())
        b.join();
    }
  } clients{rig, {}, {}};
  clients.a = std::thread([&] { WmfRun("ffmpeg -v error -y -i '" + rig.url + "' -f s16le '" + early + "'"); });
  ASSERT_TRUE(rig.WaitForCount(1));
  // Who is connected.
  DWORD cch = 0, cchPort = 0, cchDns = 0;
  ASSERT_EQ(rig.clients->GetClientInfo(0, nullptr, &cch, nullptr, &cchPort, nullptr, &cchDns), S_OK);
  std::u16string address(cch, u'\0'), port(cchPort, u'\0'), dns(cchDns, u'\0');
  ASSERT_EQ(rig.clients->GetClientInfo(0, address.data(), &cch, port.data(), &cchPort, dns.data(), &cchDns), S_OK);
  EXPECT_EQ(address, std::u16string(u"127.0.0.1") + u'\0');
  EXPECT_GT(std::stoi(std::string(port.begin(), port.end() - 1)), 0);
  EXPECT_EQ(rig.clients->GetClientInfo(1, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);

  const auto pace = std::chrono::milliseconds(25);
  rig.Write(samples, 0, samples.size() / 2, pace);
  clients.b = std::thread([&] { WmfRun("ffmpeg -v error -y -i '" + rig.url + "' -f s16le '" + late + "'"); });
  ASSERT_TRUE(rig.WaitForCount(2));
  rig.Write(samples, samples.size() / 2, samples.size(), pace);
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  clients.a.join();
  clients.b.join();

  const std::string fromFile = scratch_.Path("file.raw");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + path + "' -f s16le '" + fromFile + "'").code, 0);
  const std::vector<std::uint8_t> whole = WmfReadFile(fromFile);
  EXPECT_TRUE(whole == samples);
  EXPECT_TRUE(WmfReadFile(early) == whole);
  const std::vector<std::uint8_t> tail = WmfReadFile(late);
  ASSERT_FALSE(tail.empty());
  ASSERT_LE(tail.size(), whole.size() / 2 + 3200);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.end() - static_cast<std::ptrdiff_t>(tail.size())));
  EXPECT_TRUE(rig.WaitForCount(0));
}

TEST_F(WmfBroadcastThreadsTest, MaxClientsRefusesBadAndSlowClientsAreDroppedTheFileMissesNothing) {
  WmfCastRig rig;
  const std::string path = scratch_.Path("cast.asf");
  rig.Make(path);
  ASSERT_EQ(rig.net->SetMaximumClients(1), S_OK);
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);

  // The first asks and never reads (a small receive buffer).
  const int slow = WmfCastConnect(rig.port, 4096);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(slow, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(rig.WaitForCount(1));
  // A second is refused while the first is there.
  const int second = WmfCastConnect(rig.port);
  ::send(second, get.data(), get.size(), 0);
  EXPECT_EQ(WmfCastReadSome(second, 12), "HTTP/1.1 503");
  ::close(second);
  // Request heads: over 8 KiB, or not HTTP, end the connection without an answer.
  for (const std::string& bad : {std::string("GET /") + std::string(9000, 'a'), std::string("NOT HTTP\r\n\r\n")}) {
    const int fd = WmfCastConnect(rig.port);
    ::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
    EXPECT_EQ(WmfCastReadSome(fd), "");
    ::close(fd);
  }
  // Ten seconds of stream: far more than the slow client's queue.
  std::vector<std::uint8_t> samples(10 * 44100 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  rig.Write(samples, 0, samples.size());
  EXPECT_TRUE(rig.WaitForCount(0));
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  ::close(slow);

  WMF_REQUIRE_TOOL("ffmpeg");
  const std::string raw = scratch_.Path("file.raw");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + path + "' -f s16le '" + raw + "'").code, 0);
  EXPECT_TRUE(WmfReadFile(raw) == samples);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

// A reverse lookup held on a latch: counts its calls, answers "peer.test"
// (as long as "127.0.0.1") or, the long one, a name longer than the address.
struct WmfLookupLatch {
  std::mutex m;
  std::condition_variable cv;
  bool hold = true;
  int calls = 0;

  void Answer(std::string& name, const char* answer) {
    std::unique_lock l(m);
    ++calls;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [this] { return !hold; });
    name = answer;
  }
  bool WaitForCall() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [this] { return calls > 0; });
  }
  void Release() {
    std::lock_guard l(m);
    hold = false;
    cv.notify_all();
  }
};
WmfLookupLatch g_wmfLookup;
WmfLookupLatch g_wmfLongLookup;
constexpr char WmfLongPeerName8[] = "client-seventeen.lookup.peer.test";
constexpr char16_t WmfLongPeerName[] = u"client-seventeen.lookup.peer.test";

bool WmfHeldLookup(const sockaddr_storage&, std::string& name) {
  g_wmfLookup.Answer(name, "peer.test");
  return true;
}

bool WmfHeldLongLookup(const sockaddr_storage&, std::string& name) {
  g_wmfLongLookup.Answer(name, WmfLongPeerName8);
  return true;
}

// The DNS name of client 0 through the two-call protocol.
std::u16string WmfCastDnsName(WmfCastRig& rig) {
  DWORD cchDns = 0;
  if (Failed(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr, &cchDns)))
    return u"?";
  std::u16string dns(cchDns, u'\0');
  if (Failed(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, dns.data(), &cchDns)))
    return u"?";
  dns.resize(std::char_traits<char16_t>::length(dns.c_str()));
  return dns;
}

TEST_F(WmfBroadcastThreadsTest, AClientsNameIsLookedUpOnceAwayFromTheCaller) {
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  const int fd = WmfCastConnect(rig.port);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(rig.WaitForCount(1));
  struct Restore {
    ~Restore() {
      g_wmfLookup.Release();
      wmf::SetReverseLookup(nullptr);
    }
  } restore;
  wmf::SetReverseLookup(&WmfHeldLookup);
  // While the lookup is held the caller gets the numeric address at once.
  EXPECT_EQ(WmfCastDnsName(rig), u"127.0.0.1");
  EXPECT_EQ(WmfCastDnsName(rig), u"127.0.0.1");
  ASSERT_TRUE(g_wmfLookup.WaitForCall());
  g_wmfLookup.Release();
  std::u16string name;
  for (int i = 0; i < 2000 && name != u"peer.test"; ++i) {
    name = WmfCastDnsName(rig);
    if (name != u"peer.test")
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(name, u"peer.test");
  {
    std::lock_guard l(g_wmfLookup.m);
    EXPECT_EQ(g_wmfLookup.calls, 1);  // once for the client, however often asked
  }
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  ::close(fd);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

// Restores the sink's request timeout (5 s) and the system's reverse lookup.
struct WmfCastSettingsGuard {
  ~WmfCastSettingsGuard() {
    wmf::SetNetworkSinkRequestTimeout(std::chrono::milliseconds(0));
    wmf::SetReverseLookup(nullptr);
  }
};

TEST_F(WmfBroadcastThreadsTest, ClientsSilentPastTheRequestTimeoutAreDroppedTheStreamingOneStays) {
  EXPECT_EQ(wmf::NetworkSinkRequestTimeout(), std::chrono::seconds(5));
  WmfCastSettingsGuard restore;
  wmf::SetNetworkSinkRequestTimeout(std::chrono::milliseconds(300));
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);

  // One says nothing, one stops in the middle of its head, one asks.
  const int silent = WmfCastConnect(rig.port);
  const int halfway = WmfCastConnect(rig.port);
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(halfway, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
  const int asking = WmfCastConnect(rig.port);
  const std::string get = half + "\r\n";
  ASSERT_EQ(::send(asking, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(WmfCastReadSome(asking, 12), "HTTP/1.1 200");

  // The silent two are closed by the sink (an orderly end, not the 5-s receive time-out).
  char byte = 0;
  for (const int fd : {silent, halfway}) {
    SCOPED_TRACE(fd == silent ? "silent" : "halfway");
    errno = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << std::strerror(errno);
  }
  // The client that asked streams on, the writer with it.
  std::vector<std::uint8_t> samples(44100 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 7);
  rig.Write(samples, 0, samples.size());
  EXPECT_EQ(rig.Count(), 1u);
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  for (const int fd : {silent, halfway, asking})
    ::close(fd);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

// Peers that connect and say nothing: the sink holds at most
// NetworkSinkPendingLimit of them, closing the oldest long before the request
// timeout; a client that then asks is served.
TEST_F(WmfBroadcastThreadsTest, SilentConnectionsPastThePendingLimitCloseTheOldestAnAskingClientIsServed) {
  WmfCastSettingsGuard restore;
  wmf::SetNetworkSinkRequestTimeout(std::chrono::seconds(60));
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  const std::size_t extra = 16, n = wmf::NetworkSinkPendingLimit + extra;
  std::vector<int> silent;
  for (std::size_t i = 0; i < n; ++i)
    silent.push_back(WmfCastConnect(rig.port));
  // The oldest `extra` are closed by the sink: an orderly end, within 3 s.
  std::vector<pollfd> oldest;
  for (std::size_t i = 0; i < extra; ++i)
    oldest.push_back({silent[i], POLLIN, 0});
  std::size_t closed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (closed < extra && std::chrono::steady_clock::now() < until) {
    ::poll(oldest.data(), oldest.size(), 100);
    for (pollfd& p : oldest)
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP))) {
        char byte = 0;
        EXPECT_EQ(::recv(p.fd, &byte, 1, 0), 0);
        p.fd = -1;
        ++closed;
      }
  }
  EXPECT_EQ(closed, extra);
  // The newest are held, and one that asks now is answered.
  std::vector<pollfd> newest;
  for (std::size_t i = extra; i < n; ++i)
    newest.push_back({silent[i], POLLIN, 0});
  EXPECT_EQ(::poll(newest.data(), newest.size(), 0), 0);
  const int asking = WmfCastConnect(rig.port);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(asking, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(WmfCastReadSome(asking, 12), "HTTP/1.1 200");
  EXPECT_TRUE(rig.WaitForCount(1));
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  ::close(asking);
  for (const int fd : silent)
    ::close(fd);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

// The process out of descriptors while a peer waits in the backlog: the
// serving thread waits for descriptors instead of polling the listening
// socket again at once (about a core's worth of time before), and serves
// the peer once there are some again.
TEST_F(WmfBroadcastThreadsTest, OutOfDescriptorsTheSinkWaitsWithoutSpinningAndServesThePeerAfterwards) {
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int highest = client;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  // Descriptors back and the limit as it was on every way out.
  struct Starved {
    rlimit old{};
    std::vector<int> fillers;
    void Restore() {
      for (const int fd : fillers)
        ::close(fd);
      fillers.clear();
      ::setrlimit(RLIMIT_NOFILE, &old);
    }
    ~Starved() { Restore(); }
  } starved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &starved.old), 0);
  rlimit low = starved.old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::dup(client)) >= 0;)
    starved.fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(rig.port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Two seconds of the process's processor time while nothing but the sink runs.
  auto used = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto before = used();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(used() - before);
  starved.Restore();
  EXPECT_LT(spent.count(), 200) << "the serving thread spun";
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(WmfCastReadSome(client, 12), "HTTP/1.1 200");
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  ::close(client);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

TEST_F(WmfBroadcastThreadsTest, FfprobeReadsTheLiveStreamsFormatFromTheHostUrl) {
  WMF_REQUIRE_TOOL("ffprobe");
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.wma"), 2);  // WMA 2, 64 kbps, 44.1 kHz, stereo
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  std::atomic<bool> probed{false};
  WmfCmdResult probe;
  struct Joiner {
    WmfCastRig& rig;
    std::thread t;
    ~Joiner() {
      rig.net->Close();
      if (t.joinable())
        t.join();
    }
  } client{rig, {}};
  client.t = std::thread([&] {
    probe = WmfRun("timeout 30 ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                   "default=nw=1 '" + rig.url + "'");
    probed = true;
  });
  ASSERT_TRUE(rig.WaitForCount(1));
  // A tone, fed as a live source until ffprobe has what it needs (at most 30 s of it).
  std::vector<std::uint8_t> tone(44100 * 4);
  for (std::size_t i = 0; i < tone.size() / 2; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * ((i / 2 / 50) % 2 ? 1 : -1));
    tone[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    tone[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  for (int second = 0; second < 30 && !probed; ++second)
    rig.Write(tone, 0, tone.size(), std::chrono::milliseconds(10));
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  client.t.join();
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out, "codec_name=wmav2\nsample_rate=44100\nchannels=2\n");
}

TEST_F(WmfBroadcastThreadsTest, ANameArrivingBetweenTheLengthAndTheFillCallsLeavesThePairConsistent) {
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  const int fd = WmfCastConnect(rig.port);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(rig.WaitForCount(1));
  WmfCastSettingsGuard restore;
  struct Release {
    ~Release() { g_wmfLongLookup.Release(); }
  } release;
  wmf::SetReverseLookup(&WmfHeldLongLookup);

  // The length call: the numeric address while the lookup is held.
  DWORD cchDns = 0;
  ASSERT_EQ(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr, &cchDns), S_OK);
  ASSERT_EQ(cchDns, 10u);  // "127.0.0.1"
  // The longer name arrives before the fill.
  ASSERT_TRUE(g_wmfLongLookup.WaitForCall());
  g_wmfLongLookup.Release();
  const std::u16string longName = WmfLongPeerName;
  std::u16string seen;
  for (int i = 0; i < 2000 && seen != longName; ++i) {
    std::u16string big(256, u'\0');
    DWORD cch = 256;
    ASSERT_EQ(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, big.data(), &cch), S_OK);
    seen = big.substr(0, cch - 1);
    if (seen != longName)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(seen, longName);

  // The fill sized by the length call gets what that call reported.
  std::u16string dns(cchDns, u'x');
  DWORD cch = cchDns;
  ASSERT_EQ(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, dns.data(), &cch), S_OK);
  EXPECT_EQ(dns, std::u16string(u"127.0.0.1") + u'\0');
  EXPECT_EQ(cch, 10u);
  // A buffer too small for both is still too small, with the name's length.
  std::u16string tiny(3, u'x');
  cch = 3;
  EXPECT_EQ(rig.clients->GetClientInfo(0, nullptr, nullptr, nullptr, nullptr, tiny.data(), &cch),
            NS_E_SDK_BUFFERTOOSMALL);
  EXPECT_EQ(cch, longName.size() + 1);
  // A new pair gets the name.
  EXPECT_EQ(WmfCastDnsName(rig), longName);

  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  ::close(fd);
  EXPECT_EQ(rig.net->Close(), S_OK);
}

// Names each peer after its port, so that two clients of one address differ.
bool WmfPortLookup(const sockaddr_storage& address, std::string& name) {
  if (address.ss_family != AF_INET)
    return false;
  name = "port-" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)) + ".test";
  return true;
}

TEST_F(WmfBroadcastThreadsTest, AfterACloseAndOpenANewClientGetsItsOwnNameNotAnEarlierClients) {
  WmfCastSettingsGuard restore;
  wmf::SetReverseLookup(&WmfPortLookup);
  Ref<IWMWriterNetworkSink> net;
  ASSERT_EQ(WMCreateWriterNetworkSink(reinterpret_cast<IWMWriterNetworkSink**>(net.out())), S_OK);
  Ref<IWMClientConnections2> clients;
  ASSERT_TRUE(Supports<IWMClientConnections2>(net, clients));
  WmfCastRig rig;  // only its client calls: the sink streams no writer here
  rig.net = net;
  rig.clients = clients;
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The first session's client is still there at the close, the second's has gone before it.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    DWORD port = 0;
    ASSERT_EQ(net->Open(&port), S_OK);
    const int fd = WmfCastConnect(port);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len), 0);
    const std::u16string want = WmfU16("port-" + std::to_string(ntohs(mine.sin_port)) + ".test");
    ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    ASSERT_TRUE(rig.WaitForCount(1));
    // The numeric address until the lookup has answered, then this client's name.
    std::u16string name;
    for (int i = 0; i < 500; ++i) {
      name = WmfCastDnsName(rig);
      if (name != u"127.0.0.1")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(name, want);
    if (session > 0) {
      ::close(fd);
      ASSERT_TRUE(rig.WaitForCount(0));
    }
    ASSERT_EQ(net->Close(), S_OK);
    if (session == 0)
      ::close(fd);
  }
}

// Closes the sink it watches from inside its client-connect status.
class WmfClosingWatcher : public TInterfacedObject, public IWMStatusCallback {
public:
  FV_INTERFACES(IWMStatusCallback)
  explicit WmfClosingWatcher(IWMWriterNetworkSink* sink) : sink_(sink) {}
  HRESULT OnStatus(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (status != WMT_CLIENT_CONNECT)
      return S_OK;
    const HRESULT hr = sink_->Close();
    std::lock_guard l(mu_);
    closeResult_ = hr;
    answered_ = true;
    cv_.notify_all();
    return S_OK;
  }
  // What the Close inside the callback answered (S_FALSE when it did not come in 20 s).
  HRESULT CloseResult() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [this] { return answered_; }) ? closeResult_ : S_FALSE;
  }

private:
  IWMWriterNetworkSink* sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false;
  HRESULT closeResult_ = S_OK;
};

TEST_F(WmfBroadcastThreadsTest, ACloseFromInsideAStatusCallbackIsRefusedTheSinkServesOn) {
  Ref<IWMWriterNetworkSink> net;
  ASSERT_EQ(WMCreateWriterNetworkSink(reinterpret_cast<IWMWriterNetworkSink**>(net.out())), S_OK);
  Ref<IWMRegisterCallback> reg;
  ASSERT_TRUE(Supports<IWMRegisterCallback>(net, reg));
  Ref<WmfClosingWatcher> watcher(Create<WmfClosingWatcher>(net.get()));
  ASSERT_EQ(reg->Advise(watcher.get(), nullptr), S_OK);
  DWORD port = 0;
  ASSERT_EQ(net->Open(&port), S_OK);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const int first = WmfCastConnect(port);
  ASSERT_EQ(::send(first, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(watcher->CloseResult(), NS_E_INVALID_REQUEST);
  // The serving thread goes on: the client gets its answer, a second one too.
  EXPECT_EQ(WmfCastReadSome(first, 12), "HTTP/1.1 200");
  const int second = WmfCastConnect(port);
  ASSERT_EQ(::send(second, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(WmfCastReadSome(second, 12), "HTTP/1.1 200");
  EXPECT_EQ(reg->Unadvise(watcher.get(), nullptr), S_OK);
  EXPECT_EQ(net->Close(), S_OK);
  ::close(first);
  ::close(second);
}

TEST_F(WmfBroadcastThreadsTest, AClientStillReadingTheLastStreamGetsNothingOfTheNext) {
  WmfCastRig rig;
  rig.Make(scratch_.Path("cast.asf"));
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  // A client that reads nothing until the end (a small receive buffer).
  const int slow = WmfCastConnect(rig.port, 4096);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(slow, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(rig.WaitForCount(1));
  // 1.8 s of stream: more than the socket buffers between them hold, less
  // than the client's queue at the sink may (about 2 s).
  std::vector<std::uint8_t> samples(18 * 4410 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
  rig.Write(samples, 0, samples.size());
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);
  // The writer starts again on the same sink while that stream is still queued.
  ASSERT_EQ(rig.advanced->RemoveSink(rig.file.get()), S_OK);
  ASSERT_EQ(rig.writer->BeginWriting(), S_OK);
  rig.Write(samples, 0, 4410 * 4);
  ASSERT_EQ(rig.writer->EndWriting(), S_OK);

  // The client reads its stream to the end: the answer's head, the chunks up
  // to the last (empty) one, and then nothing.
  std::string all;
  for (;;) {
    char buf[65536];
    const ssize_t n = ::recv(slow, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(slow);
  std::size_t at = all.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  at += 4;
  std::size_t chunks = 0;
  for (;;) {
    const std::size_t eol = all.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    const std::size_t size = std::stoul(all.substr(at, eol - at), nullptr, 16);
    at = eol + 2 + size + 2;
    ASSERT_LE(at, all.size());
    if (size == 0)
      break;
    ++chunks;
  }
  EXPECT_EQ(all.size() - at, 0u) << "bytes after the last chunk";
  EXPECT_GT(chunks, 100u);  // the header and the first stream's packets
  EXPECT_EQ(rig.net->Close(), S_OK);
}

}  // namespace
