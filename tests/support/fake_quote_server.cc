/*
 * Runs a loopback TCP server that speaks the quote frame format: four 0xFD bytes, the body length
 * as eight lowercase hex digits, one more byte, then the body. Each accepted connection gets a
 * worker running serve, which answers an auth pack with the verify text, then answers every
 * request with the FakeStep that nextStep picks. mu_ guards the step queues, the records and the
 * connection list, and cv_ wakes the Wait calls as packs and requests are counted. Stop, also run
 * by the destructor, wakes the acceptor through the pipe, shuts every connection and joins all
 * workers.
 */
#include "support/fake_quote_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "internal/support/bytes.h"
#include "support/wire_fixtures.h"

namespace quote::testing {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// The auth pack's layout: 0x41, language length, 0, language, u16 body length,
// body; the windows body holds "Ask=login".
bool authPackLooksValid(std::string_view pack) {
  // With a two-byte language and a ten-byte body, the pack must be exactly 3 + 2 + 2 + 10 = 17
  // bytes; trailing bytes or an empty body fail.
  if (pack.size() < 5 || static_cast<uint8_t>(pack[0]) != 0x41 || pack[2] != 0) return false;
  const size_t lang = static_cast<uint8_t>(pack[1]);
  if (pack.size() < 3 + lang + 2) return false;
  const size_t body = LoadLE<uint16_t>(reinterpret_cast<const uint8_t*>(pack.data()) + 3 + lang);
  if (pack.size() != 3 + lang + 2 + body) return false;
  return body > 0;
}

// Retries on EINTR. End of stream or an error mid-read returns false, leaving the buffer partly
// filled.
bool readFull(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Reads one request frame body; false at the end of the stream or on bad bytes.
bool readRequest(int fd, std::string& body) {
  std::array<uint8_t, 13> head{};
  if (!readFull(fd, reinterpret_cast<char*>(head.data()), head.size())) return false;
  // Requests must carry 0x09 in the byte after the length; replies choose that byte in
  // EncodeReplyFrame.
  if (head[0] != 0xFD || head[1] != 0xFD || head[2] != 0xFD || head[3] != 0xFD || head[12] != 0x09) return false;
  uint32_t n = 0;
  // Only lowercase hex is accepted: "0000001a" gives 26, while "0000001A" ends the connection.
  for (int i = 4; i < 12; ++i) {
    const char c = static_cast<char>(head[i]);
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    n = (n << 4) | d;
  }
  // Lengths above 64 MiB are refused before the buffer is resized.
  if (n > (64u << 20)) return false;
  body.resize(n);
  return n == 0 || readFull(fd, body.data(), n);
}

}  // namespace

std::string EncodeReplyFrame(std::string_view body, uint8_t byte12) {
  std::string out;
  out.reserve(13 + body.size());
  out.append(4, static_cast<char>(0xFD));
  const auto len = static_cast<uint32_t>(body.size());
  // The most significant digit comes first, matching readRequest: 26 becomes "0000001a".
  for (int i = 0; i < 8; ++i) out.push_back(kLowerHex[(len >> (4 * (7 - i))) & 0xF]);
  out.push_back(static_cast<char>(byte12));
  out.append(body);
  return out;
}

std::string KeepAliveBody() { return std::string("\0\0\0\0", 4); }

std::string MarketPushBody(std::string_view text, bool malformed) {
  ReplyHead head;
  head.instance_id = 0;
  head.packet_type = 10124;
  head.data_format = 0x0002;
  // The head claims 64 bytes in one item, but no item follows.
  if (malformed) {
    head.data_length = 64;
    head.data_count = 1;
    return EncodeReplyBody(head, {});
  }
  return EncodeReplyBody(head, {std::string(text)});
}

std::string SimpleHxReplyBody(uint32_t value) {
  HxPageSpec spec;
  spec.fields = {HxFieldSpec{1, 4, 4, 0}};
  AppendU32(spec.rows, value);
  spec.row_count = 1;
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

auth::AuthToken MakeTestToken(std::string_view account, std::string_view passportExtra) {
  auth::AuthToken t;
  t.flavor = std::string(auth::kAuthFlavorWindows);
  t.info.account = std::string(account);
  t.info.user_id = "10001";
  t.info.session_id = "sess-1";
  t.info.expires = "2030-01-02 03:04:05";
  t.info.third_sign = "sign";
  t.auth_passport.passport_value_string = "userid=10001|sid=36,1;51,1;88,1";
  if (!passportExtra.empty()) {
    t.auth_passport.passport_value_string += "|";
    t.auth_passport.passport_value_string += passportExtra;
  }
  t.auth_passport.signature = "ABCDEF";
  return t;
}

void FakeQuoteServer::Conn::Close() {
  std::lock_guard lock(mu);
  // Shutdown instead of close wakes the worker blocked in recv and leaves closing to Release; the
  // mutex and flag keep shutdown off a descriptor that is already closed and may be reused.
  if (!released) ::shutdown(fd, SHUT_RDWR);
}

void FakeQuoteServer::Conn::Release() {
  std::lock_guard lock(mu);
  if (!released) ::close(fd);
  released = true;
}

FakeQuoteServer::FakeQuoteServer() {
  // Until SetDefaultStep is called, an unmatched request gets a one-row hx page holding 1.
  default_ = FakeStep::Reply(SimpleHxReplyBody(1));
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address leaves port 0, so the kernel picks a free port, which getsockname reads back; any
  // failure aborts.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) std::abort();
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeQuoteServer::~FakeQuoteServer() { Stop(); }

void FakeQuoteServer::Stop() {
  // exchange makes a second call, such as the destructor's after an explicit Stop, return at once.
  if (stop_.exchange(true)) return;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &b, 1);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
  // Workers are joined after mu_ is released, since serve takes mu_ and joining under it could
  // deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) c->Close();
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers) t.join();
}

void FakeQuoteServer::acceptLoop() {
  // Waits for a connection or Stop with no time-out: a connection is taken
  // the moment it arrives.
  while (!stop_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // A readable wake pipe or a failed poll goes back to the stop_ check.
    if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    accepted_.fetch_add(1);
    auto conn = std::make_shared<Conn>(fd);
    std::lock_guard lock(mu_);
    // Checked under mu_, so no worker is added after Stop has swapped workers_ out.
    if (stop_.load()) {
      ::close(fd);
      return;
    }
    conns_.push_back(conn);
    workers_.emplace_back([this, conn] { serve(conn); });
  }
}

void FakeQuoteServer::Enqueue(FakeStep step) {
  std::lock_guard lock(mu_);
  steps_.push_back(std::move(step));
}

void FakeQuoteServer::SetDefaultStep(FakeStep step) {
  std::lock_guard lock(mu_);
  default_ = std::move(step);
}

void FakeQuoteServer::SetVerifyCode(int code) {
  std::lock_guard lock(mu_);
  verifyReply_ = "VerifyCode=" + std::to_string(code) + "|Msg=" + (code == 0 ? "ok" : "refused");
}

void FakeQuoteServer::RefuseNextAuth(size_t n) {
  std::lock_guard lock(mu_);
  refuseNext_ = n;
}

void FakeQuoteServer::SetVerifyReply(std::string text) {
  std::lock_guard lock(mu_);
  verifyReply_ = std::move(text);
}

void FakeQuoteServer::DropConnections() {
  std::lock_guard lock(mu_);
  // Connections are shut, but their workers run until serve returns and stay in workers_ for Stop
  // to join.
  for (auto& c : conns_) c->Close();
  conns_.clear();
}

std::vector<std::string> FakeQuoteServer::requestTexts() const {
  std::lock_guard lock(mu_);
  return texts_;
}

std::vector<std::string> FakeQuoteServer::authPacks() const {
  std::lock_guard lock(mu_);
  return packs_;
}

bool FakeQuoteServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The counts change under mu_ and are followed by notify_all, so no wake-up is missed.
  return cv_.wait_for(lock, timeout, [&] { return requests_.load() >= n; });
}

bool FakeQuoteServer::WaitForAuthPacks(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return packs_.size() >= n; });
}

void FakeQuoteServer::SetResponder(std::function<std::optional<FakeStep>(const std::string&)> responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

namespace {

// Whether the request text has the field `key` ("id=210"): V2 fields are
// joined by '&', V3 fields stand one per line.
bool textHasField(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string::npos) {
    // A match must start at the text's start or after '&', '\n' or '\r', and end at the end or
    // before one of those or a NUL. A key ending in '=' matches any value. For example, "id=210"
    // finds "x&id=210&y" but not "id=2100".
    const bool startOk = pos == 0 || text[pos - 1] == '&' || text[pos - 1] == '\n' || text[pos - 1] == '\r';
    const size_t end = pos + key.size();
    const bool endOk = end == text.size() || text[end] == '&' || text[end] == '\n' || text[end] == '\r' ||
                       text[end] == '\0' || key.back() == '=';
    if (startOk && endOk) return true;
    pos = end;
  }
  return false;
}

}  // namespace

void FakeQuoteServer::AnswerRequest(std::string key, FakeStep step) {
  std::lock_guard lock(mu_);
  // There is one FIFO per key, kept in the order keys were first added, and nextStep tries them in
  // that order.
  for (auto& [k, q] : keyed_) {
    if (k == key) {
      q.push_back(std::move(step));
      return;
    }
  }
  keyed_.emplace_back(std::move(key), std::deque<FakeStep>{});
  keyed_.back().second.push_back(std::move(step));
}

FakeStep FakeQuoteServer::nextStep(const std::string& text) {
  std::unique_lock lock(mu_);
  // Choice order: a non-empty keyed queue whose key the text has, then the Enqueue queue, then the
  // responder, then default_, which is copied and never used up.
  for (auto& [key, q] : keyed_) {
    if (!q.empty() && textHasField(text, key)) {
      FakeStep s = std::move(q.front());
      q.pop_front();
      return s;
    }
  }
  if (steps_.empty()) {
    if (responder_) {
      // The responder is copied and run without mu_, so it may call back into the server; a
      // nullopt falls through to default_.
      auto responder = responder_;
      lock.unlock();
      if (auto step = responder(text)) return std::move(*step);
      lock.lock();
    }
    return default_;
  }
  FakeStep s = std::move(steps_.front());
  steps_.pop_front();
  return s;
}

void FakeQuoteServer::serve(std::shared_ptr<Conn> conn) {
  const int fd = conn->fd;
  std::string body;
  // The first frame must be a well-formed auth pack containing "Ask=login"; otherwise the
  // connection closes with no reply.
  if (!readRequest(fd, body) || !authPackLooksValid(body) || body.find("Ask=login") == std::string::npos) {
    conn->Release();
    return;
  }
  std::string verify;
  {
    std::lock_guard lock(mu_);
    packs_.push_back(body);
    verify = verifyReply_;
    // Each of the next n handshakes after RefuseNextAuth gets a refusal in place of the verify
    // text.
    if (refuseNext_ > 0) {
      --refuseNext_;
      verify = "VerifyCode=1|Msg=refused";
    }
  }
  cv_.notify_all();
  // With stallAuth_ set, the pack is recorded but never answered; bytes are drained until the
  // client closes or Stop shuts the socket.
  if (stallAuth_.load()) {
    std::array<char, 256> sink{};
    while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
    }
    conn->Release();
    return;
  }
  // Counted before the answer goes out, so a client that has its answer sees the count.
  authenticated_.fetch_add(1);
  if (writeFull(fd, EncodeReplyFrame(verify))) {
    std::string out;
    while (!stop_.load()) {
      if (!readRequest(fd, body)) break;
      FakeStep step = nextStep(body);
      {
        std::lock_guard lock(mu_);
        // With record_ off the text is not kept, but requests_ still counts it.
        if (record_.load()) texts_.push_back(body);
        requests_.fetch_add(1);
      }
      cv_.notify_all();
      // A hold future keeps this worker, and so this connection, silent until the test makes it
      // ready.
      if (step.hold.valid()) step.hold.wait();
      out.clear();
      for (const std::string& b : step.before) out += EncodeReplyFrame(b);
      out += step.raw;
      // A stalled or closing step sends only its before frames and raw bytes; its reply and frame
      // are never written.
      if (step.stall) {
        if (!out.empty()) (void)writeFull(fd, out);
        // Wait for the client to go away (or the connection to be dropped).
        std::array<char, 256> sink{};
        while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
        }
        break;
      }
      if (step.close) {
        if (!out.empty()) (void)writeFull(fd, out);
        break;
      }
      if (step.reply) out += EncodeReplyFrame(*step.reply);
      if (!writeFull(fd, out)) break;
      // frame is written as given, with no header added, after the reply.
      if (step.frame && !writeFull(fd, *step.frame)) break;
    }
  }
  // Release closes the descriptor once, whichever way the loop ended.
  conn->Release();
}

}  // namespace quote::testing
