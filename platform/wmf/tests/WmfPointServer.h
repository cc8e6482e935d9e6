// Test support: a loopback publishing point. It takes chunked POSTs on
// 127.0.0.1 (a free port), challenges with Digest (or Basic) when asked to,
// and records every request head, whether it was let in, and the body it
// got. What it answers to a request it lets in can be chosen (see Answer).
// Given content (Content), it also serves a GET it lets in: that content,
// whole, then the connection closes. One thread; every wait is bounded; it
// stops with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wmf/WmfHttp.h"

namespace wmftest {

class WmfPointServer {
public:
  struct Request {
    std::string head;  // as received
    wmf::TWmfHttpRequest parsed;
    bool admitted = false;
    std::string body;  // the chunked body, joined
    bool complete = false;  // the last chunk came
  };

  enum class Scheme { Digest, Basic };

  // user empty: no challenge.
  WmfPointServer(std::string user = "", std::string password = "", Scheme scheme = Scheme::Digest)
      : user_(std::move(user)), password_(std::move(password)), scheme_(scheme) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~WmfPointServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // What goes to a request let in: early at once (nothing when empty), then
  // last after the last chunk (empty: the connection is closed unanswered).
  void Answer(std::string early, std::string last) {
    std::lock_guard l(mu_);
    early_ = std::move(early);
    last_ = std::move(last);
  }
  // What a GET that is let in gets.
  void Content(std::string type, std::vector<std::uint8_t> bytes) {
    std::lock_guard l(mu_);
    contentType_ = std::move(type);
    content_ = std::move(bytes);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/point") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // Waits (at most 20 s) until a request has its last chunk.
  bool WaitComplete() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard l(mu_);
        for (const Request& r : requests_)
          if (r.complete)
            return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

private:
  // Reads into buf until pred holds or 10 s pass; false on close or time-out.
  template <class Pred>
  bool ReadUntil(int c, std::string& buf, Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (stop_ || std::chrono::steady_clock::now() > until)
        return false;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char tmp[4096];
      const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0)
        return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::string Base64(const std::string& text) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, text.size() - i);
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k)
        v = v << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
      for (std::size_t k = 0; k < 4; ++k)
        out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
  }

  bool Authorized(const wmf::TWmfHttpRequest& req) {
    if (user_.empty())
      return true;
    if (scheme_ == Scheme::Basic)
      return wmf::WmfHttpField(req, "authorization") == "Basic " + Base64(user_ + ":" + password_);
    std::map<std::string, std::string> p;
    if (!wmf::WmfParseDigest(wmf::WmfHttpField(req, "authorization"), p) || p["nonce"] != nonce_)
      return false;
    const std::string want = wmf::WmfDigestResponse(p["username"], realm_, password_, req.method, p["uri"], nonce_,
                                                    p["nc"], p["cnonce"], p["qop"]);
    return p["username"] == user_ && p["uri"] == req.target && p["response"] == want;
  }

  void Handle(int c) {
    Request r;
    std::string buf;
    std::size_t used = 0;
    wmf::TWmfHttpParse state = wmf::TWmfHttpParse::NeedMore;
    if (!ReadUntil(c, buf, [&] {
          state = wmf::WmfParseHttpRequest(buf.data(), buf.size(), r.parsed, &used);
          return state != wmf::TWmfHttpParse::NeedMore;
        }) ||
        state != wmf::TWmfHttpParse::Done)
      return;
    r.head = buf.substr(0, used);
    buf.erase(0, used);
    r.admitted = Authorized(r.parsed);
    if (!r.admitted) {
      nonce_ = "n" + std::to_string(++nonces_);
      const std::string challenge = scheme_ == Scheme::Basic
                                        ? "Basic realm=\"" + realm_ + "\""
                                        : "Digest realm=\"" + realm_ + "\", nonce=\"" + nonce_ +
                                              "\", qop=\"auth\", algorithm=MD5";
      const std::string answer = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      {
        // Recorded before the answer goes out: the client may look at the
        // requests as soon as it has read it.
        std::lock_guard l(mu_);
        requests_.push_back(r);
      }
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      return;
    }
    std::size_t index;
    std::string early, last, content;
    {
      std::lock_guard l(mu_);
      requests_.push_back(r);
      index = requests_.size() - 1;
      early = early_;
      last = last_;
      if (r.parsed.method == "GET")
        content = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ +
                  "\r\nContent-Length: " + std::to_string(content_.size()) + "\r\nConnection: close\r\n\r\n" +
                  std::string(content_.begin(), content_.end());
    }
    if (r.parsed.method == "GET") {
      for (std::size_t sent = 0; sent < content.size();) {
        const ssize_t n = ::send(c, content.data() + sent, content.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
          return;
        sent += static_cast<std::size_t>(n);
      }
      return;
    }
    if (!early.empty())
      ::send(c, early.data(), early.size(), MSG_NOSIGNAL);
    // The chunked body: size line, data, CRLF; the last chunk is "0".
    for (;;) {
      std::size_t eol = 0;
      if (!ReadUntil(c, buf, [&] { return (eol = buf.find("\r\n")) != std::string::npos; }))
        return;
      const std::size_t size = std::stoul(buf.substr(0, eol), nullptr, 16);
      if (!ReadUntil(c, buf, [&] { return buf.size() >= eol + 2 + size + 2; }))
        return;
      std::lock_guard l(mu_);
      if (size == 0) {
        requests_[index].complete = true;
        break;
      }
      requests_[index].body.append(buf, eol + 2, size);
      buf.erase(0, eol + 2 + size + 2);
    }
    if (!last.empty())
      ::send(c, last.data(), last.size(), MSG_NOSIGNAL);
  }

  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0)
        continue;
      try {
        Handle(c);
      } catch (...) {
      }
      ::close(c);
    }
  }

  std::string user_, password_, realm_ = "points@loopback", nonce_;
  Scheme scheme_;
  std::string contentType_;
  std::vector<std::uint8_t> content_;
  std::string early_, last_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  int nonces_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace wmftest
