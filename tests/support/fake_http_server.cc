#include "support/fake_http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "support/server_thread.h"

namespace quote::testing {
namespace {

// httplib refuses a request line beyond 8 KiB (414), a limit compiled into the
// shared library. Tests send texts of tens of KiB in a GET's query, so the
// public port is a relay of our own: it hands httplib a short token in place
// of a long target and the handlers look the original up by that token.
constexpr size_t kLongTarget = size_t{4} << 10;
// A head larger than this is passed on as it is (and httplib refuses it).
constexpr size_t kMaxHead = size_t{2} << 20;
// Large reads: replies of tens of MiB go through the relay.
constexpr size_t kIOChunk = size_t{256} << 10;
constexpr std::string_view kTokenPrefix = "/__long-target/";

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

ssize_t Recv(int fd, char* p, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Copies the server's side to the client unchanged. When the client is gone
// the rest is read and dropped, so the server finishes its reply and sees the
// end of the connection as it would have without the relay.
void PumpReplies(int from, int to) {
  std::unique_ptr<char[]> buf(new char[kIOChunk]);
  bool open = true;
  for (;;) {
    ssize_t r = Recv(from, buf.get(), kIOChunk);
    if (r <= 0) break;
    if (open) open = SendAll(to, buf.get(), static_cast<size_t>(r));
  }
  ::shutdown(to, SHUT_WR);
}

// Copies the client's side to the server request by request: each head is
// read whole so that its target can be swapped, and bodies (by length or
// chunked) are passed on as they come. Whatever does not parse goes on
// unchanged, for httplib to answer as before.
class RequestPump {
 public:
  RequestPump(int from, int to, std::function<std::string(std::string)> stash)
      : from_(from), to_(to), stash_(std::move(stash)) {}

  void Run() {
    while (Request()) {
    }
    ::shutdown(to_, SHUT_WR);
  }

 private:
  // One request; false at the end of the client's side.
  bool Request() {
    size_t head_end = 0;
    for (size_t scanned = 0;;) {
      std::string_view v = Pending();
      size_t at = v.find("\r\n\r\n", scanned);
      if (at != std::string_view::npos) {
        head_end = at + 4;
        break;
      }
      if (v.size() > kMaxHead) return PassRest();
      scanned = v.size() < 3 ? 0 : v.size() - 3;
      if (!Fill()) return PassRest();
    }
    std::string_view head = Pending().substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 != std::string_view::npos && sp2 > sp1 + 1 + kLongTarget) {
      std::string token = stash_(std::string(line.substr(sp1 + 1, sp2 - sp1 - 1)));
      Send(line.substr(0, sp1 + 1));
      Send(token);
      Send(head.substr(sp2));
    } else {
      Send(head);
    }
    uint64_t length = 0;
    bool chunked = false;
    for (size_t pos = line_end + 2; pos < head_end - 2;) {
      size_t end = head.find("\r\n", pos);
      std::string_view field = head.substr(pos, end - pos);
      pos = end + 2;
      size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = Trim(field.substr(0, colon)), value = Trim(field.substr(colon + 1));
      if (IEquals(name, "content-length")) {
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec != std::errc() || p != value.data() + value.size()) {
          Consume(head_end);
          return PassRest();
        }
      } else if (IEquals(name, "transfer-encoding")) {
        std::string lower(value);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        chunked = lower.find("chunked") != std::string::npos;
      }
    }
    Consume(head_end);
    if (chunked) return Chunks();
    return Forward(length);
  }

  bool Chunks() {
    for (;;) {
      std::string_view line;
      if (!Line(line)) return PassRest();
      uint64_t size = 0;
      auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
      if (ec != std::errc() || p == line.data()) return PassRest();
      Send(line);
      Consume(line.size());
      if (size == 0) break;
      if (!Forward(size + 2)) return false;  // the data and its CRLF
    }
    for (;;) {  // trailer fields up to the empty line
      std::string_view line;
      if (!Line(line)) return PassRest();
      bool last = line.size() == 2;
      Send(line);
      Consume(line.size());
      if (last) return true;
    }
  }

  // The next line with its CRLF.
  bool Line(std::string_view& line) {
    for (;;) {
      std::string_view v = Pending();
      size_t at = v.find("\r\n");
      if (at != std::string_view::npos) {
        line = v.substr(0, at + 2);
        return true;
      }
      if (v.size() > kMaxHead || !Fill()) return false;
    }
  }

  bool Forward(uint64_t n) {
    while (n > 0) {
      if (begin_ == end_ && !Fill()) return false;
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - begin_));
      Send(Pending().substr(0, take));
      Consume(take);
      n -= take;
    }
    return true;
  }

  // Everything from here on, unparsed.
  bool PassRest() {
    do {
      Send(Pending());
      Consume(end_ - begin_);
    } while (Fill());
    return false;
  }

  bool Fill() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (begin_ > 0 && buf_.size() - end_ < kIOChunk) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() - end_ < kIOChunk) buf_.resize(end_ + kIOChunk);
    ssize_t r = Recv(from_, buf_.data() + end_, buf_.size() - end_);
    if (r <= 0) return false;
    end_ += static_cast<size_t>(r);
    return true;
  }

  std::string_view Pending() const { return {buf_.data() + begin_, end_ - begin_}; }
  void Consume(size_t n) { begin_ += n; }
  // After the server refuses writes the client's side is still read (and
  // dropped), so that the client is not stuck on a full socket.
  void Send(std::string_view s) {
    if (open_) open_ = SendAll(to_, s.data(), s.size());
  }

  int from_, to_;
  std::function<std::string(std::string)> stash_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
  bool open_ = true;
};

// The public listener: one client connection, one connection to the server
// behind, one thread per direction.
class Relay {
 public:
  Relay(int server_port, std::function<std::string(std::string)> stash)
      : server_port_(server_port), stash_(std::move(stash)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("fake HTTP server: relay listener");
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Relay() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);  // ends a blocked accept
    accept_thread_.join();
    ::close(listen_fd_);
    for (auto& conn : conns_) {
      ::shutdown(conn->client, SHUT_RDWR);
      ::shutdown(conn->server, SHUT_RDWR);
    }
    for (auto& conn : conns_) Close(*conn);
  }

  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }

 private:
  struct Conn {
    int client = -1, server = -1;
    std::atomic<int> running{2};
    std::thread up, down;
  };

  static void Close(Conn& conn) {
    conn.up.join();
    conn.down.join();
    ::close(conn.client);
    ::close(conn.server);
  }

  void AcceptLoop() {
    for (;;) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        {
          std::lock_guard lock(mu_);
          if (stopping_) return;
        }
        // Out of descriptors, say: try again once some have been closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      int server = ConnectServer();
      if (server < 0) {
        ::close(client);
        continue;
      }
      // Requests and replies go out as soon as they are relayed: without
      // this a head and its body in two writes wait for a delayed ACK.
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(client);
        ::close(server);
        return;
      }
      // Connections that have ended are closed here rather than by their own
      // threads, which cannot join themselves.
      for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->running.load() == 0) {
          Close(**it);
          it = conns_.erase(it);
        } else {
          ++it;
        }
      }
      auto& conn = *conns_.emplace_back(std::make_unique<Conn>());
      conn.client = client;
      conn.server = server;
      conn.up = std::thread([this, &conn] {
        RequestPump(conn.client, conn.server, stash_).Run();
        conn.running.fetch_sub(1);
      });
      conn.down = std::thread([&conn] {
        PumpReplies(conn.server, conn.client);
        conn.running.fetch_sub(1);
      });
    }
  }

  int ConnectServer() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server_port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int server_port_;
  std::function<std::string(std::string)> stash_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Conn>> conns_;
  std::thread accept_thread_;
};

}  // namespace

struct FakeHTTPServer::Impl {
  httplib::Server svr;
  std::unique_ptr<ServerThread> thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::function<FakeHTTPReply(const RecordedRequest&)>> handlers;
  std::map<std::string, std::function<FakeHTTPReply(const RecordedRequest&)>> host_handlers;  // by first segment
  std::vector<RecordedRequest> requests;
  // Long targets the relay took out of request lines, by the token it sent.
  std::map<std::string, std::string> long_targets;
  uint64_t next_token = 0;
  std::unique_ptr<Relay> relay;

  std::string Stash(std::string target) {
    std::lock_guard lock(mu);
    std::string token = std::string(kTokenPrefix) + std::to_string(++next_token);
    long_targets.emplace(token, std::move(target));
    return token;
  }

  // `body` and `parts`: a POST's content as its reader delivered it (a GET
  // has none).
  void Serve(const httplib::Request& req, httplib::Response& res, std::string body = {},
             std::vector<RecordedRequest::Part> parts = {}) {
    std::string target = req.target;
    std::string path = req.path;
    if (req.path.starts_with(kTokenPrefix)) {
      std::unique_lock lock(mu);
      auto it = long_targets.find(req.path);
      if (it != long_targets.end()) {
        target = std::move(it->second);
        long_targets.erase(it);
        lock.unlock();
        // The path as httplib derives it from a target (it refuses a second '?').
        int count = 0;
        httplib::detail::split(target.data(), target.data() + target.size(), '?', [&](const char* b, const char* e) {
          if (count++ == 0) path = httplib::detail::decode_url(std::string(b, e), false);
        });
        if (count > 2) {
          res.status = 400;
          return;
        }
      }
    }
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = path;
    auto q = target.find('?');
    if (q != std::string::npos) rec.query = target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers[lower] = v;
    }
    rec.body = std::move(body);
    rec.parts = std::move(parts);
    std::function<FakeHTTPReply(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mu);
      requests.push_back(rec);
      auto it = handlers.find(path);
      if (it != handlers.end()) {
        handler = it->second;
      } else {
        // "/<kind>" or "/<kind>/...": the host kind's handler.
        std::string_view rest = path;
        if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        std::string kind(rest.substr(0, rest.find('/')));
        auto host = host_handlers.find(kind);
        if (host != host_handlers.end()) handler = host->second;
      }
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    FakeHTTPReply reply = handler(rec);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.shared_body) {
      std::shared_ptr<const std::string> shared = reply.shared_body;
      res.set_content_provider(shared->size(), reply.content_type,
                               [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

FakeHTTPServer::FakeHTTPServer() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  im->svr.Get(".*", [im](const httplib::Request& req, httplib::Response& res) { im->Serve(req, res); });
  // POST content is read here rather than by the HTTP library, which refuses
  // a url-encoded form beyond 8 KiB (status 413) before any handler sees it.
  im->svr.Post(".*", [im](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    std::vector<RecordedRequest::Part> parts;
    if (req.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& f) {
            parts.push_back({f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
    } else {
      read([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    im->Serve(req, res, std::move(body), std::move(parts));
  });
  int server_port = im->svr.bind_to_any_port("127.0.0.1");
  im->thread = std::make_unique<ServerThread>(im->svr);
  im->relay = std::make_unique<Relay>(server_port, [im](std::string target) { return im->Stash(std::move(target)); });
  im->port = im->relay->port();
}

// The relay first: its connections to httplib then end, and httplib's
// workers with them.
FakeHTTPServer::~FakeHTTPServer() {
  impl_->relay.reset();
  impl_->thread->Stop();
}

std::string FakeHTTPServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHTTPServer::Set(const std::string& path, FakeHTTPReply reply) {
  SetHandler(path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHTTPServer::SetHandler(const std::string& path, std::function<FakeHTTPReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[path] = std::move(handler);
}

void FakeHTTPServer::SetHostHandler(const std::string& kind,
                                    std::function<FakeHTTPReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->host_handlers[kind] = std::move(handler);
}

void FakeHTTPServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

std::vector<RecordedRequest> FakeHTTPServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace quote::testing
