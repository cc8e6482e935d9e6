// The push sink: the stream sent to a publishing point as one chunked HTTP
// POST. A 401 with a Digest challenge asks the registered credential
// callback once and tries again with a Digest answer; credentials are never
// sent in clear (a Basic challenge is refused) and never kept.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/wmf/WmfHttp.h"
#include "platform/wmf/WmfRuntime.h"
#include "platform/wmf/WmfSinkBase.h"

namespace wmf {
namespace {

constexpr int PushAnswerWaitMs = 1000;  // a server that waits for the body says nothing
// Limits each single send and receive, not a whole transfer; OnEndWriting also waits this long for
// the final answer.
constexpr int PushIoTimeoutS = 5;

// The defaults stand when the URL names no port or path.
struct TPushUrl {
  std::string host;
  std::string port = "80";
  std::string path = "/";
};

// Splits the authority from the path at the first slash: media:8080/live after the scheme gives
// host media, port 8080 and path /live, and media alone gives port 80 and path /. The scheme must
// be lower-case http. When it returns false, out may be partly filled.
bool PushParseUrl(const std::string& url, TPushUrl& out) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0)
    return false;
  std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos)
    out.path = rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos)
    return false;  // no credentials in URLs
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    out.port = authority.substr(colon + 1);
    authority.resize(colon);
    // At most five digits get through, so atoi sees no more than 99999 and cannot overflow before
    // the range test.
    if (out.port.empty() || out.port.size() > 5 ||
        out.port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const int port = std::atoi(out.port.c_str());
    if (port < 1 || port > 65535)
      return false;
  }
  out.host = authority;
  // The path is put unescaped into the request line, where a space or line break would end it
  // early.
  for (char c : out.path)
    if (static_cast<unsigned char>(c) <= 32 || c == 127)
      return false;
  return !out.host.empty();
}

// Tries the resolved addresses in turn and returns the first socket that connects, which the
// caller must close, or -1 when none does.
int PushConnect(const TPushUrl& url) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
      continue;
    // Set before connect, so that on Linux the send timeout limits the connection attempt as well.
    timeval tv{PushIoTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      // The loop runs only while fd is negative, so this reset lets the next address be tried and
      // makes -1 the result after the last.
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  return fd;
}

// send may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that could end the process. On
// false, part of the bytes may already have gone out.
bool PushSendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a response head when one comes within waitMs: 1 with it, 0 when
// nothing came, -1 on a broken or oversized answer.
int PushReadAnswer(int fd, int waitMs, int& status, TWmfHttpRequest& fields) {
  // waitMs covers only the wait for the first bytes; after that each recv is bound by the socket's
  // own timeout. A failing poll counts as nothing received.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0)
    return 0;
  std::string head;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      return -1;
    head.append(buf, static_cast<std::size_t>(n));
    std::size_t used = 0;
    // A head may arrive in pieces, so all bytes so far are parsed again after each read until the
    // parser is done. Bytes after the head are dropped with the buffer.
    const TWmfHttpParse r = WmfParseHttpResponse(head.data(), head.size(), status, fields, &used);
    if (r == TWmfHttpParse::Done)
      break;
    if (r != TWmfHttpParse::NeedMore)
      return -1;
  }
  return 1;
}

// One piece of a chunked body: the size in hex, a line break, the data, a line break. 300 bytes
// start with 12c.
std::string PushChunk(const BYTE* p, std::size_t n) {
  char head[32];
  const int k = std::snprintf(head, sizeof head, "%zx\r\n", n);
  std::string s(head, static_cast<std::size_t>(k));
  s.append(reinterpret_cast<const char*>(p), n);
  s += "\r\n";
  return s;
}

std::string PushCnonce() {
  // One generator serves all sinks, and the lock is needed because a standard engine may not be
  // used by two threads at once. 64 bits give 16 hex digits, plus the null.
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard g(m);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

// Connect sends the request head and leaves the body open, OnHeader and OnDataUnit append chunks
// to it, and OnEndWriting ends it and judges the answer. An open session is a non-negative fd_,
// and without one the writing calls return NS_E_INVALID_REQUEST. Credential callbacks must be
// registered through Advise before the Connect that needs them.
class TWmfPushSink : public TInterfacedObject, public IWMWriterPushSink, public IWMRegisterCallback {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    // IInterface is reached through both bases, so it is always answered with the same one;
    // COM-style identity tests compare that pointer.
    if (iid == IInterface::IID || iid == IWMWriterSink::IID || iid == IWMWriterPushSink::IID)
      *obj = static_cast<IWMWriterPushSink*>(this);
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

  HRESULT Connect(LPCWSTR pwszURL, LPCWSTR pwszTemplateURL, BOOL fAutoDestroy) override {
    if (!pwszURL)
      return E_POINTER;
    TPushUrl url;
    const std::string text = FromU16(U16View(pwszURL));
    if (!PushParseUrl(text, url))
      return E_INVALIDARG;
    const std::string tmpl = FromU16(U16View(pwszTemplateURL));
    // The template goes into a header line of its own, and a line break in it would start another
    // header.
    if (tmpl.find_first_of("\r\n") != std::string::npos)
      return E_INVALIDARG;
    std::unique_lock l(mu_);
    // One session at a time. asking_ covers the time when another Connect has let go of the lock
    // for its credential callback and fd_ is still -1.
    if (fd_ >= 0 || asking_)
      return NS_E_INVALID_REQUEST;
    std::string authorization;
    // The first round goes without an Authorization header and the second, on a new connection,
    // with one. Any other outcome returns from inside the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = PushConnect(url);
      if (fd < 0)
        return NS_E_CONNECTION_FAILURE;
      std::string head = "POST " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + url.port +
                         "\r\nUser-Agent: FonvelWMF/1.0\r\nContent-Type: video/x-ms-asf\r\n"
                         "Transfer-Encoding: chunked\r\n";
      if (!tmpl.empty())
        head += "X-WM-Template: " + tmpl + "\r\n";
      head += std::string("X-WM-Auto-Destroy: ") + (fAutoDestroy ? "1" : "0") + "\r\n";
      if (!authorization.empty())
        head += "Authorization: " + authorization + "\r\n";
      head += "\r\n";
      if (!PushSendAll(fd, head)) {
        ::close(fd);
        return NS_E_CONNECTION_FAILURE;
      }
      int status = 0;
      TWmfHttpRequest answer;
      const int got = PushReadAnswer(fd, PushAnswerWaitMs, status, answer);
      if (got < 0) {
        ::close(fd);
        return NS_E_CONNECTION_FAILURE;
      }
      // Silence, 100 and any 2xx all mean that the body may be sent. The socket now belongs to the
      // sink, and headerSent_ is cleared so that the new session sends its own header.
      if (got == 0 || status == 100 || (status >= 200 && status < 300)) {
        fd_ = fd;
        headerSent_ = false;
        // True only for a 2xx: status 200 gives true, while 100 or silence gives false and leaves
        // the verdict to the answer read in OnEndWriting.
        taken_ = got > 0 && status >= 200;
        return S_OK;
      }
      ::close(fd);
      if (status != 401)
        return status == 403 ? NS_E_SERVER_ACCESSDENIED : NS_E_CONNECTION_FAILURE;
      if (attempt > 0)
        return NS_E_SERVER_ACCESSDENIED;  // the credentials were refused
      std::map<std::string, std::string> challenge;
      if (!WmfParseDigest(WmfHttpField(answer, "www-authenticate"), challenge) || challenge["nonce"].empty())
        return NS_E_SERVER_ACCESSDENIED;  // only Digest: never a password in clear
      // mu_ is released and taken again inside this call. fd_ cannot have been opened meanwhile,
      // as asking_ turns other Connects away.
      authorization = DigestAnswer(challenge, url, l);
      if (authorization.empty())
        return NS_E_SERVER_ACCESSDENIED;
    }
    return NS_E_SERVER_ACCESSDENIED;
  }
  HRESULT Disconnect() override { return EndSession(); }
  // Drops the connection without the closing chunk and without a status report, so the body stays
  // unfinished. Calling it with no session open does nothing.
  HRESULT EndSession() override {
    std::lock_guard l(mu_);
    CloseSocket();
    return S_OK;
  }

  HRESULT OnHeader(INSSBuffer* header) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!header || Failed(header->GetBufferAndLength(&p, &n)))
      return E_POINTER;
    {
      std::lock_guard l(mu_);
      if (fd_ < 0)
        return NS_E_INVALID_REQUEST;
      if (headerSent_)
        return S_OK;  // the final header of a file: the stream has its own
      if (!PushSendAll(fd_, PushChunk(p, n))) {
        CloseSocket();
        return NS_E_CONNECTION_FAILURE;
      }
      // Set only after the whole chunk has gone out; from then on further headers are accepted but
      // not sent.
      headerSent_ = true;
    }
    // Reported after the lock's scope has ended: mu_ is not recursive, so a callback that calls
    // EndSession would deadlock under it.
    callbacks_.Report(WMT_STARTED);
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
    // Carries the failure out of the locked block, so that the error is reported without holding
    // mu_. The socket is closed by then, and the next unit gets NS_E_INVALID_REQUEST.
    bool lost = false;
    {
      std::lock_guard l(mu_);
      if (fd_ < 0)
        return NS_E_INVALID_REQUEST;
      if (!PushSendAll(fd_, PushChunk(p, n))) {
        CloseSocket();
        lost = true;
      }
    }
    if (lost) {
      callbacks_.Report(WMT_ERROR, NS_E_CONNECTION_FAILURE);
      return NS_E_CONNECTION_FAILURE;
    }
    return S_OK;
  }
  HRESULT OnEndWriting() override {
    HRESULT hr = S_OK;
    {
      std::lock_guard l(mu_);
      if (fd_ < 0)
        return NS_E_INVALID_REQUEST;
      // A chunk of size 0 and an empty line end a chunked body.
      if (!PushSendAll(fd_, "0\r\n\r\n")) {
        hr = NS_E_CONNECTION_FAILURE;
      } else {
        int status = 0;
        TWmfHttpRequest answer;
        const int got = PushReadAnswer(fd_, PushIoTimeoutS * 1000, status, answer);
        // Unless the point took the stream in its first answer, only its
        // answer now says it has it: a close, garbage or silence does not.
        if (got > 0 ? status < 200 || status >= 300 : !taken_)
          hr = NS_E_CONNECTION_FAILURE;
      }
      // Closed on success and failure alike, so a new Connect is possible before WMT_STOPPED is
      // reported with the result.
      CloseSocket();
    }
    callbacks_.Report(WMT_STOPPED, hr);
    return hr;
  }
  HRESULT Advise(IWMStatusCallback* cb, void* ctx) override {
    const HRESULT hr = callbacks_.Advise(cb, ctx);
    if (Succeeded(hr)) {
      std::lock_guard l(mu_);
      // A status callback that also offers credentials is noted here as well. The list keeps the
      // order of registration, and DigestAnswer asks the first entry.
      Ref<IWMCredentialCallback> cred;
      if (Supports<IWMCredentialCallback>(cb, cred))
        credentials_.push_back(cred);
    }
    return hr;
  }
  HRESULT Unadvise(IWMStatusCallback* cb, void* ctx) override {
    const HRESULT hr = callbacks_.Unadvise(cb, ctx);
    if (Succeeded(hr)) {
      std::lock_guard l(mu_);
      Ref<IWMCredentialCallback> cred;
      if (Supports<IWMCredentialCallback>(cb, cred))
        for (auto it = credentials_.begin(); it != credentials_.end(); ++it)
          if (it->get() == cred.get()) {
            // Removes one entry per call, matching one Advise; the break is needed because erase
            // invalidates the iterator.
            credentials_.erase(it);
            break;
          }
    }
    return hr;
  }

  void BeforeDestruction() override {
    {
      std::lock_guard l(mu_);
      CloseSocket();
      credentials_.clear();
    }
    TInterfacedObject::BeforeDestruction();
  }

private:
  // Asks the first credential callback and builds the Digest answer; empty
  // when nobody answers. Called under mu_ (held by l), which is let go while
  // the callback runs, as it may call back into the sink (Unadvise,
  // EndSession); a Connect meanwhile is refused (asking_).
  std::string DigestAnswer(std::map<std::string, std::string>& challenge, const TPushUrl& url,
                           std::unique_lock<std::mutex>& l) {
    if (credentials_.empty())
      return std::string();
    // A reference of its own keeps the callback alive if Unadvise removes it from the list while
    // the lock is released.
    const Ref<IWMCredentialCallback> asked = credentials_.front();
    const std::string realm = challenge["realm"];
    std::string u, pw;
    // Set before the lock is released, so no other Connect can slip in between.
    asking_ = true;
    l.unlock();
    const HRESULT hr = WmfAcquireCredentials(asked.get(), realm, url.host, NS_E_SERVER_ACCESSDENIED, u, pw);
    l.lock();
    asking_ = false;
    std::string answer;
    if (Succeeded(hr)) {
      // An offer such as "auth,auth-int" is answered with auth. Without it qop stays empty, and
      // the qop, nc and cnonce fields are left out of the answer.
      const std::string qop = challenge["qop"].find("auth") != std::string::npos ? "auth" : "";
      const std::string cnonce = PushCnonce();
      // The count is 1 because each nonce is used for a single request.
      const std::string nc = "00000001";
      const std::string response =
          WmfDigestResponse(u, realm, pw, "POST", url.path, challenge["nonce"], nc, cnonce, qop);
      answer = "Digest username=\"" + u + "\", realm=\"" + realm + "\", nonce=\"" + challenge["nonce"] +
               "\", uri=\"" + url.path + "\", response=\"" + response + "\", algorithm=MD5";
      if (!qop.empty())
        answer += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
      // Tested with count, because indexing would add an empty entry; the server gets opaque back
      // only if it sent one.
      if (challenge.count("opaque"))
        answer += ", opaque=\"" + challenge["opaque"] + "\"";
    }
    // Reached whether or not the callback succeeded, so the password is wiped on both paths.
    WmfWipe(pw);
    return answer;
  }

  // Called with mu_ held. Resetting fd_ prevents a second close of a number the system may have
  // given to another file since.
  void CloseSocket() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  // Guards the fields below except callbacks_, which is used without it.
  std::mutex mu_;
  int fd_ = -1;
  bool headerSent_ = false;
  bool taken_ = false;  // the point answered 2xx before the body
  bool asking_ = false;  // a Connect waits for the credential callback
  std::vector<Ref<IWMCredentialCallback>> credentials_;
  TWmfStatusCallbacks callbacks_;
};

}  // namespace

HRESULT CreatePushSink(IWMWriterPushSink** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMWriterPushSink>(static_cast<IWMWriterPushSink*>(Create<TWmfPushSink>())).detach();
  return S_OK;
}

}  // namespace wmf
