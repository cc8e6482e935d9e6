// The network sink: an HTTP/1.1 server of the stream. Each client that asks
// (GET) gets "200 OK", video/x-ms-asf, chunked: the header, then whole
// packets from where it joined, the last chunk at the end of writing.
// Request heads over 8 KiB, clients silent for 5 s (a setting) before their request and
// clients more than about 2 s of stream behind are dropped, never the writer;
// past MaximumClients a client gets 503; past NetworkSinkPendingLimit
// connections waiting for their answer the oldest of them is closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "platform/wmf/Asf.h"
#include "platform/wmf/WmfHttp.h"
#include "platform/wmf/WmfRuntime.h"
#include "platform/wmf/WmfSinkBase.h"

namespace wmf {

namespace {
std::mutex g_bindMutex;
std::string g_bindAddress = "0.0.0.0";
std::atomic<TWmfReverseLookup> g_reverseLookup{nullptr};
}  // namespace

void SetReverseLookup(TWmfReverseLookup lookup) { g_reverseLookup.store(lookup); }

void SetNetworkSinkBindAddress(const std::string& address) {
  std::lock_guard g(g_bindMutex);
  g_bindAddress = address;
}

std::string NetworkSinkBindAddress() {
  std::lock_guard g(g_bindMutex);
  return g_bindAddress;
}

namespace {
std::atomic<std::int64_t> g_requestTimeoutMs{5000};
}  // namespace

void SetNetworkSinkRequestTimeout(std::chrono::milliseconds limit) {
  g_requestTimeoutMs.store(limit.count() > 0 ? limit.count() : 5000);
}

std::chrono::milliseconds NetworkSinkRequestTimeout() { return std::chrono::milliseconds(g_requestTimeoutMs.load()); }

namespace {

constexpr std::size_t NetMinQueue = 256 * 1024;
// How long the serving thread leaves the listening socket alone after an
// accept failed for want of descriptors or memory: the connection waits in
// the backlog and polling it again at once would only spin.
constexpr std::chrono::milliseconds NetAcceptBackOff(100);

std::string NetChunk(const BYTE* p, std::size_t n) {
  char head[32];
  const int k = std::snprintf(head, sizeof head, "%zx\r\n", n);
  std::string s(head, static_cast<std::size_t>(k));
  s.append(reinterpret_cast<const char*>(p), n);
  s += "\r\n";
  return s;
}

socklen_t NetAddressLength(const sockaddr_storage& addr) {
  return addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool NetSystemLookup(const sockaddr_storage& addr, std::string& name) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), NetAddressLength(addr), host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0)
    return false;
  name = host;
  return true;
}

// The DNS names of a sink's clients, looked up once per client on a thread
// of their own: neither the caller of GetClientInfo nor the serving thread
// waits for a name server. The thread is detached and shares this state with
// the sink, so a sink that goes during a slow lookup does not wait for it.
struct TNetNames {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::uint64_t, sockaddr_storage>> queue;
  std::set<std::uint64_t> asked;
  std::map<std::uint64_t, std::string> names;  // empty: the address has none
  // What the last length call (no buffer) reported for a client: a fill that
  // follows it gets that text when the name arrived in between and no longer
  // fits the buffer sized by it.
  std::map<std::uint64_t, std::string> reported;
  bool running = false;
  bool stop = false;

  // The name of client id once known, else empty; the first ask queues the lookup.
  std::string Ask(std::uint64_t id, const sockaddr_storage& addr, const std::shared_ptr<TNetNames>& self) {
    std::lock_guard l(mu);
    const auto it = names.find(id);
    if (it != names.end())
      return it->second;
    if (stop || !asked.insert(id).second)
      return std::string();
    queue.emplace_back(id, addr);
    if (!running) {
      running = true;
      std::thread([self] { self->Run(); }).detach();
    }
    cv.notify_one();
    return std::string();
  }
  void Report(std::uint64_t id, const std::string& text) {
    std::lock_guard l(mu);
    reported[id] = text;
  }
  std::string Reported(std::uint64_t id) {
    std::lock_guard l(mu);
    const auto it = reported.find(id);
    return it == reported.end() ? std::string() : it->second;
  }
  // A client that has gone: nothing of it is asked again.
  void Forget(std::uint64_t id) {
    std::lock_guard l(mu);
    reported.erase(id);
    names.erase(id);
  }
  void Stop() {
    std::lock_guard l(mu);
    stop = true;
    cv.notify_all();
  }
  void Run() {
    std::unique_lock l(mu);
    for (;;) {
      cv.wait(l, [&] { return stop || !queue.empty(); });
      if (stop)
        return;
      const auto [id, addr] = queue.front();
      queue.pop_front();
      l.unlock();
      std::string name;
      bool found = false;
      try {
        const TWmfReverseLookup lookup = g_reverseLookup.load();
        found = lookup ? lookup(addr, name) : NetSystemLookup(addr, name);
      } catch (...) {
      }
      l.lock();
      names[id] = found ? name : std::string();
    }
  }
};

struct TNetClient {
  int fd = -1;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  std::chrono::steady_clock::time_point accepted;
  std::string in;
  std::deque<std::string> out;
  std::size_t queued = 0;
  std::size_t sentInFront = 0;
  bool streaming = false;     // asked and answered 200
  bool gotHeader = false;     // the stream's header is queued
  bool closeWhenSent = false;
  bool drop = false;
  std::uint64_t id = 0;
};

class TWmfNetworkSink : public TInterfacedObject,
                        public IWMWriterNetworkSink,
                        public IWMClientConnections2,
                        public IWMRegisterCallback {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IInterface::IID || iid == IWMWriterSink::IID || iid == IWMWriterNetworkSink::IID)
      *obj = static_cast<IWMWriterNetworkSink*>(this);
    else if (iid == IWMClientConnections::IID || iid == IWMClientConnections2::IID)
      *obj = static_cast<IWMClientConnections2*>(this);
    else if (iid == IWMRegisterCallback::IID)
      *obj = static_cast<IWMRegisterCallback*>(this);
    else {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  // ---------------------------------------------------------- writer sink
  HRESULT OnHeader(INSSBuffer* header) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!header || Failed(header->GetBufferAndLength(&p, &n)))
      return E_POINTER;
    std::lock_guard l(mu_);
    if (!header_.empty())
      return S_OK;  // the final header of a file: clients have theirs
    header_.assign(p, p + n);
    ended_ = false;
    TAsfHeaderInfo info;
    if (AsfParseHeader(p, n, info) == S_OK && info.file.maxBitrate > 0)
      queueLimit_ = std::max<std::size_t>(NetMinQueue, info.file.maxBitrate / 4);  // about 2 s
    for (TNetClient& c : clients_)
      if (c.streaming && !c.gotHeader) {
        Queue(c, NetChunk(header_.data(), header_.size()), true);
        c.gotHeader = true;
      }
    Wake();
    return S_OK;
  }
  HRESULT IsRealTime(BOOL* p) override {
    if (!p)
      return E_POINTER;
    *p = 1;
    return S_OK;
  }
  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** pp) override { return NewBuffer(size, pp); }
  HRESULT OnDataUnit(INSSBuffer* unit) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!unit || Failed(unit->GetBufferAndLength(&p, &n)))
      return E_POINTER;
    std::lock_guard l(mu_);
    if (header_.empty())
      return NS_E_INVALID_REQUEST;
    const std::string chunk = NetChunk(p, n);
    for (TNetClient& c : clients_)
      if (c.streaming && c.gotHeader)
        Queue(c, chunk, false);
    Wake();
    return S_OK;
  }
  HRESULT OnEndWriting() override {
    std::lock_guard l(mu_);
    for (TNetClient& c : clients_)
      if (c.streaming) {
        Queue(c, "0\r\n\r\n", true);
        c.closeWhenSent = true;
      }
    ended_ = true;
    header_.clear();
    Wake();
    return S_OK;
  }

  // ---------------------------------------------------------- network sink
  HRESULT SetMaximumClients(DWORD n) override {
    std::lock_guard l(mu_);
    maxClients_ = n;
    return S_OK;
  }
  HRESULT GetMaximumClients(DWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard l(mu_);
    *p = maxClients_;
    return S_OK;
  }
  HRESULT SetNetworkProtocol(std::int32_t) override { return S_OK; }
  HRESULT GetNetworkProtocol(std::int32_t* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT GetHostURL(WCHAR* url, DWORD* cch) override {
    std::string text;
    {
      std::lock_guard l(mu_);
      if (listenFd_ < 0)
        return NS_E_INVALID_REQUEST;
      text = hostUrl_;
    }
    return CopyOutText(ToU16(text), url, cch);
  }
  HRESULT Open(DWORD* port) override {
    if (!port)
      return E_POINTER;
    if (*port > 65535)
      return E_INVALIDARG;
    std::lock_guard l(mu_);
    if (listenFd_ >= 0)
      return NS_E_INVALID_REQUEST;
    const std::string bind = NetworkSinkBindAddress();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (inet_pton(AF_INET, bind.c_str(), &sa.sin_addr) != 1)
      return E_INVALIDARG;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return NS_E_CONNECTION_FAILURE;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ::close(fd);
      return NS_E_NETWORK_BUSY;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      ::close(fd);
      return E_OUTOFMEMORY;
    }
    listenFd_ = fd;
    *port = ntohs(sa.sin_port);
    std::string host = bind;
    if (bind == "0.0.0.0") {
      char name[256] = {};
      host = ::gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    }
    hostUrl_ = "http://" + host + ":" + std::to_string(*port) + "/";
    silentLimit_ = NetworkSinkRequestTimeout();
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return S_OK;
  }
  HRESULT Disconnect() override {
    std::lock_guard l(mu_);
    for (TNetClient& c : clients_)
      c.drop = true;
    Wake();
    return S_OK;
  }
  HRESULT Close() override {
    std::thread t;
    {
      std::lock_guard l(mu_);
      if (listenFd_ < 0)
        return S_OK;
      if (std::this_thread::get_id() == thread_.get_id())
        return NS_E_INVALID_REQUEST;  // not from a status callback: it would wait for itself
      stop_ = true;
      Wake();
      t = std::move(thread_);
    }
    if (t.joinable())
      t.join();
    std::lock_guard l(mu_);
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    return S_OK;
  }

  // ---------------------------------------------------------- clients
  HRESULT GetClientCount(DWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard l(mu_);
    DWORD n = 0;
    for (const TNetClient& c : clients_)
      if (c.streaming && !c.drop)
        ++n;
    *p = n;
    return S_OK;
  }
  HRESULT GetClientProperties(DWORD n, WM_CLIENT_PROPERTIES* props) override {
    if (!props)
      return E_POINTER;
    sockaddr_storage addr{};
    if (!ClientAddress(n, addr))
      return E_INVALIDARG;
    props->dwIPAddress = 0;
    props->dwPort = 0;
    if (addr.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      props->dwIPAddress = ntohl(in->sin_addr.s_addr);
      props->dwPort = ntohs(in->sin_port);
    }
    return S_OK;
  }
  HRESULT GetClientInfo(DWORD n, WCHAR* address, DWORD* cchAddress, WCHAR* port, DWORD* cchPort, WCHAR* dns,
                        DWORD* cchDns) override {
    sockaddr_storage addr{};
    std::uint64_t id = 0;
    if (!ClientAddress(n, addr, &id))
      return E_INVALIDARG;
    char host[NI_MAXHOST] = {}, serv[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), NetAddressLength(addr), host, sizeof host, serv,
                      sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return E_FAIL;
    // The numeric address stands for the name until its lookup has answered.
    std::string name;
    if (cchDns)
      name = names_->Ask(id, addr, names_);
    if (name.empty())
      name = host;
    if (cchDns && !dns) {
      names_->Report(id, name);
    } else if (cchDns && *cchDns < name.size() + 1) {
      // The name may have arrived between the caller's length call and this
      // fill: the text that call reported still answers, the buffer was sized by it.
      const std::string reported = names_->Reported(id);
      if (!reported.empty() && reported.size() + 1 <= *cchDns)
        name = reported;
    }
    HRESULT hr = S_OK;
    if (cchAddress)
      hr = CopyOutText(ToU16(host), address, cchAddress);
    if (Succeeded(hr) && cchPort)
      hr = CopyOutText(ToU16(serv), port, cchPort);
    if (Succeeded(hr) && cchDns)
      hr = CopyOutText(ToU16(name), dns, cchDns);
    return hr;
  }

  HRESULT Advise(IWMStatusCallback* cb, void* ctx) override { return callbacks_.Advise(cb, ctx); }
  HRESULT Unadvise(IWMStatusCallback* cb, void* ctx) override { return callbacks_.Unadvise(cb, ctx); }

  void BeforeDestruction() override {
    Close();
    names_->Stop();
    for (TNetClient& c : clients_)
      if (c.fd >= 0)
        ::close(c.fd);
    clients_.clear();
    TInterfacedObject::BeforeDestruction();
  }

private:
  // Under mu_.
  void Queue(TNetClient& c, std::string bytes, bool force) {
    if (c.drop || c.closeWhenSent)
      return;  // its last bytes are queued: nothing goes after them
    if (!force && c.queued + bytes.size() > queueLimit_) {
      c.drop = true;  // too far behind: the client goes, the writer does not wait
      return;
    }
    c.queued += bytes.size();
    c.out.push_back(std::move(bytes));
  }
  void Wake() {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t r = ::write(wakeFd_, &one, sizeof one);
    }
  }
  bool ClientAddress(DWORD n, sockaddr_storage& out, std::uint64_t* id = nullptr) {
    std::lock_guard l(mu_);
    DWORD i = 0;
    for (const TNetClient& c : clients_)
      if (c.streaming && !c.drop) {
        if (i++ == n) {
          out = c.addr;
          if (id)
            *id = c.id;
          return true;
        }
      }
    return false;
  }

  // Answers a client's complete request (under mu_); false to drop it.
  void Answer(TNetClient& c, const TWmfHttpRequest& req, std::vector<WMT_STATUS>& events) {
    DWORD streaming = 0;
    for (const TNetClient& o : clients_)
      if (o.streaming && !o.drop)
        ++streaming;
    auto refuse = [&](const char* status) {
      Queue(c, std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true);
      c.closeWhenSent = true;
    };
    if (req.method != "GET")
      return refuse("405 Method Not Allowed");
    if (ended_ || streaming >= maxClients_)
      return refuse("503 Service Unavailable");
    Queue(c,
          "HTTP/1.1 200 OK\r\nContent-Type: video/x-ms-asf\r\nTransfer-Encoding: chunked\r\n"
          "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
          true);
    c.streaming = true;
    if (!header_.empty()) {
      Queue(c, NetChunk(header_.data(), header_.size()), true);
      c.gotHeader = true;
    }
    events.push_back(WMT_CLIENT_CONNECT);
  }

  void Serve() {
    try {
      ServeLoop();
    } catch (...) {
    }
  }

  void ServeLoop() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    for (;;) {
      std::vector<WMT_STATUS> events;
      {
        std::lock_guard l(mu_);
        if (stop_) {
          for (TNetClient& c : clients_) {
            if (c.streaming)
              events.push_back(WMT_CLIENT_DISCONNECT);
            ::close(c.fd);
            names_->Forget(c.id);
          }
          clients_.clear();
        }
      }
      if (!events.empty() || stop_.load()) {
        for (WMT_STATUS s : events)
          callbacks_.Report(s);
        return;
      }
      fds.clear();
      ids.clear();
      const bool accepting = std::chrono::steady_clock::now() >= acceptAgain_;
      {
        std::lock_guard l(mu_);
        fds.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const TNetClient& c : clients_) {
          short ev = POLLIN;
          if (!c.out.empty())
            ev |= POLLOUT;
          fds.push_back({c.fd, ev, 0});
          ids.push_back(c.id);
        }
      }
      int wait = 250;
      if (!accepting) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(acceptAgain_ - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wait));
      }
      ::poll(fds.data(), fds.size(), wait);
      if (fds[1].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
      }
      std::unique_lock l(mu_);
      if (fds[0].revents & POLLIN) {
        for (;;) {
          TNetClient c;
          c.addrLen = sizeof c.addr;
          c.fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&c.addr), &c.addrLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c.fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
              acceptAgain_ = std::chrono::steady_clock::now() + NetAcceptBackOff;
            break;
          }
          // A fixed send buffer: what a slow client leaves unread shows in
          // its queue here, which is bounded, not in a growing kernel buffer.
          const int sndbuf = 128 * 1024;
          ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
          c.accepted = std::chrono::steady_clock::now();
          c.id = nextId_++;
          clients_.push_back(std::move(c));
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = std::find_if(clients_.begin(), clients_.end(), [&](const TNetClient& c) { return c.id == ids[i]; });
        if (it == clients_.end())
          continue;
        TNetClient& c = *it;
        const short re = fds[i + 2].revents;
        if (re & (POLLERR | POLLNVAL))
          c.drop = true;
        if (!c.drop && (re & (POLLIN | POLLHUP))) {
          char buf[4096];
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            c.drop = true;
          } else if (n > 0 && !c.streaming && !c.closeWhenSent) {
            c.in.append(buf, static_cast<std::size_t>(n));
            TWmfHttpRequest req;
            switch (WmfParseHttpRequest(c.in.data(), c.in.size(), req, nullptr)) {
              case TWmfHttpParse::Done:
                Answer(c, req, events);
                c.in = std::string();
                break;
              case TWmfHttpParse::NeedMore: break;  // still reading its head
              case TWmfHttpParse::TooLarge:
              case TWmfHttpParse::Bad: c.drop = true; break;
            }
          }
        }
        if (!c.drop && (re & POLLOUT)) {
          while (!c.out.empty()) {
            const std::string& front = c.out.front();
            const ssize_t n = ::send(c.fd, front.data() + c.sentInFront, front.size() - c.sentInFront, MSG_NOSIGNAL);
            if (n < 0) {
              if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.drop = true;
              break;
            }
            c.sentInFront += static_cast<std::size_t>(n);
            if (c.sentInFront < front.size())
              break;
            c.queued -= front.size();
            c.sentInFront = 0;
            c.out.pop_front();
          }
          if (c.out.empty() && c.closeWhenSent)
            c.drop = true;
        }
      }
      for (TNetClient& c : clients_)
        if (!c.streaming && !c.closeWhenSent && now - c.accepted > silentLimit_)
          c.drop = true;
      // Connections still waiting for their answer are bounded: past the
      // limit the oldest go (clients_ is in the order of acceptance).
      std::size_t pending = 0;
      for (const TNetClient& c : clients_)
        if (!c.drop && !c.streaming && !c.closeWhenSent)
          ++pending;
      for (auto it = clients_.begin(); pending > NetworkSinkPendingLimit && it != clients_.end(); ++it)
        if (!it->drop && !it->streaming && !it->closeWhenSent) {
          it->drop = true;
          --pending;
        }
      for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->drop) {
          if (it->streaming)
            events.push_back(WMT_CLIENT_DISCONNECT);
          ::close(it->fd);
          names_->Forget(it->id);
          it = clients_.erase(it);
        } else {
          ++it;
        }
      }
      if (!events.empty()) {
        l.unlock();
        for (WMT_STATUS s : events)
          callbacks_.Report(s);
      }
    }
  }

  std::mutex mu_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::string hostUrl_;
  DWORD maxClients_ = 10;
  std::size_t queueLimit_ = NetMinQueue;
  std::chrono::milliseconds silentLimit_{5000};  // for a client's request head
  std::chrono::steady_clock::time_point acceptAgain_{};  // the serving thread's: no accept before it
  std::vector<BYTE> header_;
  bool ended_ = false;
  std::vector<TNetClient> clients_;
  // Client ids are never reused, across a Close and an Open either: the
  // names looked up are kept by id.
  std::uint64_t nextId_ = 1;
  TWmfStatusCallbacks callbacks_;
  const std::shared_ptr<TNetNames> names_ = std::make_shared<TNetNames>();
};

}  // namespace

HRESULT CreateNetworkSink(IWMWriterNetworkSink** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMWriterNetworkSink>(static_cast<IWMWriterNetworkSink*>(Create<TWmfNetworkSink>())).detach();
  return S_OK;
}

}  // namespace wmf
