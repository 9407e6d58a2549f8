// One request round trip through a protocol connection, beside a raw loopback
// TCP ping-pong of the same frames (plain blocking sockets). Both sides talk to
// the same raw peer, which reads each request frame by its header and answers
// with a prebuilt frame (the first frame of a connection, the library's auth
// pack or the raw side's stand-in, gets the verify answer), so the peer's work
// is the same on both sides. Goal: the exchange within 1.3x of the raw round
// trip.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/protocol/request_text.h"
#include "internal/protocol/routing.h"
#include "quote/core/transport.h"
#include "alternating.h"
#include "support/fake_quote_server.h"

namespace {

constexpr std::string_view kText = "id=1&market=USHA&codelist=600000";

bool readFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFull(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// A request frame: magic, 8 lower-case hex digits of the length, 0x09, payload.
std::string requestFrame(std::string_view payload) { return quote::testing::EncodeReplyFrame(payload, 0x09); }

class RawPeer {
 public:
  RawPeer()
      : verify_(quote::testing::EncodeReplyFrame("VerifyCode=0|Msg=ok")),
        reply_(quote::testing::EncodeReplyFrame(quote::testing::SimpleHxReplyBody(1))) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(lfd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(lfd_, nullptr, nullptr);
        if (fd < 0 || stop_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mu_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~RawPeer() {
    stop_ = true;
    ::shutdown(lfd_, SHUT_RDWR);
    acceptor_.join();
    ::close(lfd_);
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  uint16_t port() const { return port_; }
  size_t replySize() const { return reply_.size(); }
  size_t verifySize() const { return verify_.size(); }

 private:
  void serve(int fd) {
    std::array<char, 13> head{};
    std::vector<char> body;
    bool first = true;
    while (readFull(fd, head.data(), head.size())) {
      const size_t n = std::stoul(std::string(head.data() + 4, 8), nullptr, 16);
      body.resize(n);
      if (n > 0 && !readFull(fd, body.data(), n)) return;
      const std::string& out = first ? verify_ : reply_;
      first = false;
      if (!writeFull(fd, out.data(), out.size())) return;
    }
  }

  const std::string verify_;
  const std::string reply_;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

// The raw side: a plain blocking socket to the peer, whose first frame stands
// for the auth pack.
class RawClient {
 public:
  explicit RawClient(const RawPeer& peer)
      : req_(requestFrame(*quote::protocol::EncodeRequestText(kText))), rep_(peer.replySize(), '\0') {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(peer.port());
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string verify(peer.verifySize(), '\0');
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          writeFull(fd_, req_.data(), req_.size()) && readFull(fd_, verify.data(), verify.size());
  }
  ~RawClient() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return ok_; }
  size_t requestSize() const { return req_.size(); }
  size_t replySize() const { return rep_.size(); }

  // One request frame out, its reply frame back.
  bool RoundTrip() { return writeFull(fd_, req_.data(), req_.size()) && readFull(fd_, rep_.data(), rep_.size()); }

 private:
  const std::string req_;
  std::string rep_;
  int fd_ = -1;
  bool ok_ = false;
};

// The library's side: a protocol connection to the peer, logged in with a
// test token.
class ProtocolSide {
 public:
  explicit ProtocolSide(const RawPeer& peer) {
    quote::protocol::setAddressOverrideForTesting("", "127.0.0.1", peer.port());
    client_ = quote::ProtocolClient::newProtocolClient({});
    const quote::auth::AuthToken token = quote::testing::MakeTestToken("bench");
    ok_ = static_cast<bool>(client_->connectWithSessionTokenContext(ctx_, &token));
  }
  ~ProtocolSide() {
    quote::putPacket(std::move(packet_));
    (void)client_->disconnect();
    quote::protocol::clearAddressOverridesForTesting();
  }
  ProtocolSide(const ProtocolSide&) = delete;
  ProtocolSide& operator=(const ProtocolSide&) = delete;

  bool ok() const { return ok_; }

  // One request through the connection and its reply.
  bool RoundTrip() { return static_cast<bool>(client_->requestPacketStringContext(ctx_, kText, *packet_)); }

 private:
  const quote::Context ctx_ = quote::Context::Background();
  std::shared_ptr<quote::ProtocolClient> client_;
  std::unique_ptr<quote::marketwire::Packet> packet_ = quote::getPacket();
  bool ok_ = false;
};

void BM_RawLoopbackPingPong(benchmark::State& state) {
  RawPeer peer;
  RawClient raw(peer);
  if (!raw.ok()) state.SkipWithError("raw connect failed");
  for (auto _ : state) {
    if (!raw.RoundTrip()) {
      state.SkipWithError("raw ping-pong failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (raw.requestSize() + raw.replySize())));
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_ProtocolRequestRoundTrip(benchmark::State& state) {
  RawPeer peer;
  const size_t request = requestFrame(*quote::protocol::EncodeRequestText(kText)).size();
  ProtocolSide lib(peer);
  if (!lib.ok()) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!lib.RoundTrip()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (request + peer.replySize())));
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawLoopbackPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProtocolRequestRoundTrip)->UseRealTime()->MinTime(2.0);

// The two sides against one peer, alternating batches of round trips; ratio =
// the protocol exchange over the raw ping-pong.
void BM_RoundTripVsRaw(benchmark::State& state) {
  RawPeer peer;
  RawClient raw(peer);
  if (!raw.ok()) state.SkipWithError("raw connect failed");
  ProtocolSide lib(peer);
  if (!lib.ok()) state.SkipWithError("connect failed");
  constexpr int kBatch = 200;
  bool ok = true;
  quote::bench::Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          for (int i = 0; i < kBatch; ++i) ok = lib.RoundTrip() && ok;
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) ok = raw.RoundTrip() && ok;
        });
  }
  if (!ok) state.SkipWithError("a round trip failed");
  t.Report(state, "protocol_us", "raw_us", 1e6 / kBatch);
}
BENCHMARK(BM_RoundTripVsRaw)->UseRealTime()->Iterations(41);

}  // namespace
