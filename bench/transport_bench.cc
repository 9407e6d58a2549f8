// One request round trip through a protocol connection to the fake quote
// server, beside a raw loopback TCP ping-pong of the same frame sizes (plain
// blocking sockets, an echo thread that answers each request frame at once).
// Goal: the exchange within 1.3x of the raw round trip.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "internal/protocol/request_text.h"
#include "internal/protocol/routing.h"
#include "quote/core/transport.h"
#include "support/fake_quote_server.h"

namespace {

using quote::testing::FakeQuoteServer;
using quote::testing::FakeStep;

constexpr std::string_view kText = "id=1&market=USHA&codelist=600000";

struct Sizes {
  size_t request;  // whole request frame
  size_t reply;    // whole reply frame
};

Sizes frameSizes() {
  const auto payload = quote::protocol::EncodeRequestText(kText);
  return {13 + payload->size(), 13 + quote::testing::SimpleHxReplyBody(1).size()};
}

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

void BM_RawLoopbackPingPong(benchmark::State& state) {
  const Sizes sz = frameSizes();
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(lfd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int sfd = ::accept(lfd, nullptr, nullptr);
  int one = 1;
  ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([&] {
    std::string in(sz.request, '\0');
    const std::string out(sz.reply, 'r');
    while (readFull(sfd, in.data(), in.size()) && writeFull(sfd, out.data(), out.size())) {
    }
  });
  const std::string req(sz.request, 'q');
  std::string rep(sz.reply, '\0');
  for (auto _ : state) {
    if (!writeFull(cfd, req.data(), req.size()) || !readFull(cfd, rep.data(), rep.size())) {
      state.SkipWithError("raw ping-pong failed");
      break;
    }
  }
  ::shutdown(cfd, SHUT_RDWR);
  echo.join();
  ::close(cfd);
  ::close(sfd);
  ::close(lfd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sz.request + sz.reply)));
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_ProtocolRequestRoundTrip(benchmark::State& state) {
  const Sizes sz = frameSizes();
  FakeQuoteServer server;
  server.SetRecordRequests(false);
  server.SetDefaultStep(FakeStep::Reply(quote::testing::SimpleHxReplyBody(1)));
  quote::protocol::setAddressOverrideForTesting("", "127.0.0.1", server.port());
  auto p = quote::ProtocolClient::newProtocolClient({});
  const quote::auth::AuthToken token = quote::testing::MakeTestToken("bench");
  if (!p->connectWithSessionTokenContext(quote::Context::Background(), &token)) {
    state.SkipWithError("connect failed");
    return;
  }
  const quote::Context ctx = quote::Context::Background();
  auto packet = quote::getPacket();
  for (auto _ : state) {
    if (!p->requestPacketStringContext(ctx, kText, *packet)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  quote::putPacket(std::move(packet));
  (void)p->disconnect();
  quote::protocol::clearAddressOverridesForTesting();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sz.request + sz.reply)));
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawLoopbackPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProtocolRequestRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace
