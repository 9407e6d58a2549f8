/*
 * Tests ProtocolClient against a FakeQuoteServer on loopback. SetUp routes the empty address name
 * to the fake server's port, and TearDown removes the override. connected logs in with a test
 * token, and query sends kText and reduces the reply to field 1 of its first row. Each test
 * scripts the server with queued FakeSteps (Reply, Close, Stall, held replies and frames sent
 * before the reply). These drive reconnect-once-and-retry, deadlines, cancellation, lock waits,
 * pushes and size limits. Standalone tests cover tcpVerifyCode, passport address selection and the
 * packet pool.
 */
#include "quote/core/transport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/protocol/frame.h"
#include "internal/protocol/routing.h"
#include "quote/core/errors.h"
#include "support/fake_quote_server.h"
#include "support/loopback.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::FakeQuoteServer;
using testing::FakeStep;

constexpr std::string_view kText = "id=1&market=USHA&codelist=600000";

uint32_t firstValue(const marketwire::HxFile& hx) {
  // Returns 0 when there are no rows, no field 1, or a value that is none of the three integer
  // kinds. 64-bit values are truncated to their low 32 bits.
  if (hx.rows.empty()) return 0;
  const auto& row = hx.rows.front();
  auto it = row.find(1);
  if (it == row.end()) return 0;
  if (auto v = it->second.GetIf<uint32_t>()) return *v;
  if (auto v = it->second.GetIf<uint64_t>()) return static_cast<uint32_t>(*v);
  if (auto v = it->second.GetIf<int64_t>()) return static_cast<uint32_t>(*v);
  return 0;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { protocol::setAddressOverrideForTesting("", "127.0.0.1", server_.port()); }
  void TearDown() override { protocol::clearAddressOverridesForTesting(); }

  std::shared_ptr<ProtocolClient> connected(ProtocolClientOptions opts = {}) {
    auto p = ProtocolClient::newProtocolClient(std::move(opts));
    const auth::AuthToken token = testing::MakeTestToken("alice");
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in void functions. On failure
    // the client is still returned.
    Status st = p->connectWithSessionTokenContext(Context::Background(), &token);
    EXPECT_TRUE(st) << (st ? "" : std::string(st.error().message()));
    return p;
  }

  Result<uint32_t> query(ProtocolClient& p, const Context& ctx = Context::Background()) {
    // A failed query returns its error unchanged; otherwise only the first row's field 1 is kept.
    auto hx = p.queryDataContext(ctx, kText);
    if (!hx) return hx.error();
    return firstValue(*hx);
  }

  FakeQuoteServer server_;
};

TEST_F(TransportTest, ConnectsAuthenticatesAndServesARequest) {
  auto p = connected();
  ASSERT_TRUE(p->isConnected());
  EXPECT_EQ(server_.authenticated(), 1u);
  ASSERT_EQ(server_.authPacks().size(), 1u);
  // Exactly one authentication pack was sent, and it carries the test token's user id.
  EXPECT_NE(server_.authPacks()[0].find("UserName=10001"), std::string::npos);
  ASSERT_NE(p->permissionSnapshot(), nullptr);
  EXPECT_TRUE(p->permissionSnapshot()->Granted(88, 0));
  auto seeded = p->cloud()->currentSession();
  ASSERT_TRUE(seeded.has_value());
  EXPECT_EQ(seeded->session_id, "sess-1");

  server_.Enqueue(FakeStep::Reply(testing::SimpleHxReplyBody(42)));
  auto v = query(*p);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 42u);
  ASSERT_EQ(server_.requestTexts().size(), 1u);
  // The client appends zipversion=2 and an instance parameter after the caller's text.
  EXPECT_EQ(server_.requestTexts()[0].rfind("id=1&market=USHA&codelist=600000&zipversion=2&instance=", 0), 0u);
}

TEST_F(TransportTest, RefusedOrInvalidVerification) {
  struct Case {
    std::string reply;
    bool rejected;
  };
  // Only a well-formed nonzero VerifyCode counts as a refusal (ErrSessionRejected). A space after
  // '=', a letter before the key, or no code at all make an invalid response. In every case the
  // client ends with no connection and no token.
  for (const Case& c : std::vector<Case>{{"VerifyCode=7|Msg=no", true},
                                         {"VerifyCode= 0", false},
                                         {"xVerifyCode=0", false},
                                         {"Msg=nothing", false}}) {
    server_.SetVerifyReply(c.reply);
    auto p = ProtocolClient::newProtocolClient({});
    const auth::AuthToken token = testing::MakeTestToken("alice");
    Status st = p->connectWithSessionTokenContext(Context::Background(), &token);
    ASSERT_FALSE(st) << c.reply;
    EXPECT_EQ(Is(st.error(), ErrSessionRejected), c.rejected) << c.reply;
    EXPECT_EQ(st.error().message(), c.rejected ? "quote: session rejected: TCP authentication was refused"
                                               : "TCP authentication returned an invalid verification response");
    EXPECT_FALSE(p->isConnected());
    EXPECT_FALSE(p->hasAuthToken());
  }
}

TEST(TcpVerifyCodeTest, Occurrences) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> code;
  };
  // Worked traces. The key only counts when no letter precedes it, so "aVerifyCode=1;VerifyCode=0"
  // yields the later 0. An optional sign and digits are read up to the first non-digit, which may
  // be '|', '&' or an embedded NUL. A leading space, no digits or int64 overflow give nullopt.
  const Case cases[] = {
      {"VerifyCode=0", 0},
      {"Msg=a|VerifyCode=0", 0},
      {"aVerifyCode=0", std::nullopt},
      {"VerifyCode=7|x", 7},
      {"VerifyCode= 0", std::nullopt},
      {"VerifyCode=abc", std::nullopt},
      {"aVerifyCode=1;VerifyCode=0", 0},
      {"VerifyCode=-3&x", -3},
      {"VerifyCode=+4", 4},
      {std::string_view("VerifyCode=5\0rest", 17), 5},
      {"VerifyCode=99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tcpVerifyCode(c.text), c.code) << c.text;
}

TEST_F(TransportTest, ReconnectsOnceAfterTheServerCloses) {
  auto p = connected();
  ASSERT_TRUE(query(*p));
  // With the server's connections dropped, the next query dials and authenticates again before it
  // is sent.
  server_.DropConnections();
  auto v = query(*p);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(server_.accepted(), 2u);
  EXPECT_EQ(server_.authenticated(), 2u);

  // Closed mid-request: one reconnect and one retry.
  server_.Enqueue(FakeStep::Close());
  server_.Enqueue(FakeStep::Reply(testing::SimpleHxReplyBody(5)));
  v = query(*p);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 5u);
  EXPECT_EQ(server_.accepted(), 3u);

  // The retry fails too: its error comes back unchanged, no second retry.
  server_.Enqueue(FakeStep::Close());
  server_.Enqueue(FakeStep::Close());
  v = query(*p);
  ASSERT_FALSE(v);
  EXPECT_TRUE(protocol::IsPacketReadError(v.error())) << v.error().message();
  // The retry's error is not wrapped with the "request failed" text.
  EXPECT_EQ(v.error().message().find("request failed"), std::string_view::npos);
  EXPECT_EQ(server_.accepted(), 4u);
}

TEST_F(TransportTest, DeadlineMidReadLeavesConnectionDetached) {
  auto p = connected();
  // The server stalls, so the one-second deadline expires during the read.
  server_.Enqueue(FakeStep::Stall());
  // The request must be written before the deadline: a wide margin for that.
  auto v = query(*p, Context::Background().WithTimeout(std::chrono::seconds(1)));
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrDeadlineExceeded)) << v.error().message();
  EXPECT_EQ(v.error().message().rfind("request failed: ", 0), 0u) << v.error().message();
  // The message joins the failed request with the failed reconnect attempt. The client is left
  // without a connection but keeps its token.
  EXPECT_NE(v.error().message().find("; reconnect failed: "), std::string_view::npos);
  EXPECT_FALSE(p->isConnected());
  EXPECT_TRUE(p->hasAuthToken());
  // The next request reconnects.
  auto again = query(*p);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(p->isConnected());
}

TEST_F(TransportTest, SkipsPushesAndKeepAlivesBeforeTheReply) {
  auto p = connected();
  const int64_t before = p->lastRxAt();
  FakeStep step = FakeStep::Reply(testing::SimpleHxReplyBody(9));
  step.before = {testing::KeepAliveBody(), testing::MarketPushBody("push one"), testing::KeepAliveBody(),
                 testing::MarketPushBody("push two")};
  server_.Enqueue(step);
  auto v = query(*p);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 9u);
  EXPECT_GT(p->lastRxAt(), before);
  EXPECT_EQ(server_.accepted(), 1u);
}

TEST_F(TransportTest, MalformedPushDropsConnectionSoTheLateReplyIsNeverTaken) {
  auto p = connected();
  FakeStep bad = FakeStep::Reply(testing::SimpleHxReplyBody(7));
  // Queue order: reply 7 follows the bad push on the first connection, reply 8 answers the retry,
  // and reply 9 answers the second query.
  bad.before = {testing::MarketPushBody("", true)};
  server_.Enqueue(bad);
  server_.Enqueue(FakeStep::Reply(testing::SimpleHxReplyBody(8)));
  server_.Enqueue(FakeStep::Reply(testing::SimpleHxReplyBody(9)));
  // The classification failure closes the socket; the retry on a new one
  // gets its own reply, and the reply 7 in transit is never read.
  auto first = query(*p);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, 8u);
  EXPECT_EQ(server_.accepted(), 2u);
  auto second = query(*p);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, 9u);
}

TEST_F(TransportTest, OversizeBodyFailsAfterOneRetry) {
  ProtocolClientOptions opts;
  opts.max_body_len = 1024;
  auto p = connected(opts);
  const std::string big(2048, 'x');
  // Both the first attempt and its retry get a 2048-byte body against a limit of 1024.
  server_.Enqueue(FakeStep::Reply(big));
  server_.Enqueue(FakeStep::Reply(big));
  auto v = query(*p);
  ASSERT_FALSE(v);
  // The error is matched by identity through id(), not by its message.
  EXPECT_EQ(v.error().id(), &protocol::ErrReadTooLarge) << v.error().message();
  EXPECT_EQ(server_.accepted(), 2u);
  EXPECT_FALSE(p->isConnected());
}

TEST_F(TransportTest, EndedContextSendsNothing) {
  auto p = connected();
  Context ctx = Context::Background().WithCancel();
  // Cancelled before the call: nothing is written, and the connection stays installed.
  ctx.Cancel();
  auto v = query(*p, ctx);
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrCanceled));
  EXPECT_TRUE(p->isConnected());
  EXPECT_EQ(server_.requests(), 0u);
}

TEST_F(TransportTest, DeadlinePassedWhileWaitingForTheLockKeepsTheSocket) {
  auto p = connected();
  // The first request holds the lock until the second one's deadline has passed.
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(20));
  std::promise<void> expired;
  Context::Registration onExpiry = ctx.OnDone([&] { expired.set_value(); });
  FakeStep held = FakeStep::Reply(testing::SimpleHxReplyBody(1));
  // The first reply is held until the second request's deadline fires, so the second request is
  // still waiting for the client's lock when it expires.
  held.hold = expired.get_future().share();
  server_.Enqueue(held);
  std::thread first([&] { EXPECT_TRUE(query(*p)); });
  // Waiting for the first request to reach the server ensures it already holds the lock when the
  // second query starts.
  ASSERT_TRUE(server_.WaitForRequests(1));
  auto v = query(*p, ctx);
  first.join();
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrDeadlineExceeded));
  EXPECT_TRUE(p->isConnected());
  EXPECT_EQ(server_.accepted(), 1u);
  EXPECT_TRUE(query(*p));
  // The later query reuses the original socket, so the expired wait left it intact.
  EXPECT_EQ(server_.accepted(), 1u);
}

TEST_F(TransportTest, DisconnectDuringRequestIsNotRetried) {
  auto p = connected();
  server_.Enqueue(FakeStep::Stall());
  std::optional<Error> err;
  std::thread t([&] {
    auto v = query(*p);
    if (!v) err = v.error();
  });
  ASSERT_TRUE(server_.WaitForRequests(1));
  // disconnect while the reader is blocked makes that reader fail with a packet read error. No
  // reconnect is attempted.
  EXPECT_TRUE(p->disconnect());
  t.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(protocol::IsPacketReadError(*err)) << err->message();
  EXPECT_EQ(server_.accepted(), 1u);
  // Closed for good: no reconnect, the write error.
  auto v = query(*p);
  ASSERT_FALSE(v);
  // After disconnect the client stays closed: queries fail at the write, and a new login reports
  // ErrNotConnected.
  EXPECT_EQ(v.error().message(), "write 当前连接是空连接 nil");
  const auth::AuthToken token = testing::MakeTestToken("alice");
  Status st = p->connectWithSessionTokenContext(Context::Background(), &token);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNotConnected));
}

TEST_F(TransportTest, CancellationEndsTheRetry) {
  auto p = connected();
  server_.Enqueue(FakeStep::Close());
  // The first attempt is closed and the retry stalls, so only cancellation can end the retry.
  server_.Enqueue(FakeStep::Stall());
  Context ctx = Context::Background().WithCancel();  // no deadline: only the watcher can end the retry
  auto pending = std::async(std::launch::async, [&] { return query(*p, ctx); });
  ASSERT_TRUE(server_.WaitForRequests(2));
  ctx.Cancel();
  // If the retry ignores the cancellation, dropping the connections unblocks it before the test
  // fails.
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    server_.DropConnections();
    FAIL() << "the retry was not watched";
  }
  auto v = pending.get();
  ASSERT_FALSE(v);
  EXPECT_TRUE(protocol::IsPacketReadError(v.error())) << v.error().message();
  EXPECT_FALSE(p->isConnected());
  EXPECT_EQ(server_.accepted(), 2u);
}

TEST_F(TransportTest, RequestOfAnotherFamilyIsNotSent) {
  auto p = connected();
  // Protocol id 6 is routed to another service, so the request is refused before sending and the
  // connection is kept.
  auto hx = p->queryDataContext(Context::Background(), "id=6&blockid=1");
  ASSERT_FALSE(hx);
  EXPECT_NE(hx.error().message().find("request protocol \"6\" belongs to service"), std::string_view::npos)
      << hx.error().message();
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_TRUE(p->isConnected());
}

TEST_F(TransportTest, RecordWithoutTokenIsNeverRetried) {
  auto p = ProtocolClient::newProtocolClient({});
  auto v = query(*p);
  ASSERT_FALSE(v);
  // With no token there is no connection to write to and nothing to reconnect with, so no dial is
  // made.
  EXPECT_EQ(v.error().message(), "write 当前连接是空连接 nil");
  EXPECT_EQ(server_.accepted(), 0u);
}

TEST_F(TransportTest, InboundActivityAndStaleConnections) {
  auto p = connected();
  const TcpConnPtr installed = p->currentConn();
  const int64_t at = p->lastRxAt();
  // Activity on the installed connection only moves lastRxAt forward; an earlier timestamp is
  // ignored.
  p->recordInboundActivityForConn(installed.get(), at - 1000);
  EXPECT_EQ(p->lastRxAt(), at);
  p->recordInboundActivityForConn(installed.get(), at + 1000);
  EXPECT_EQ(p->lastRxAt(), at + 1000);

  auto [a, b] = testing::ConnectedPair();
  auto stale = std::make_shared<TcpConn>(a);
  // A connection that is not the installed one is ignored both for activity and by disconnectConn.
  // disconnectConn still returns true and leaves the installed connection open.
  p->recordInboundActivityForConn(stale.get(), at + 5000);
  EXPECT_EQ(p->lastRxAt(), at + 1000);
  EXPECT_TRUE(p->disconnectConn(stale.get()));
  EXPECT_EQ(p->currentConn(), installed);
  EXPECT_FALSE(installed->conn->Closed());
  // Closes the peer end of the loopback pair.
  b->Close();
}

TEST(TransportAddrTest, PassportServerEntries) {
  auto p = ProtocolClient::newProtocolClient({});
  const std::string passport = "userid=1|M_hqdns=hostA:9602:16;32,hostB:9603:48,hostC:1";
  // Addresses come from the M_hqdns list. A name absent from the list falls back to
  // DefaultAddrByName, while names that have no default (including "BK", since matching is
  // case-sensitive) give an empty address.
  EXPECT_EQ(p->getAddrForPassport("", passport), "hostA:9602");
  EXPECT_EQ(p->getAddrForPassport("zhu", passport), "hostA:9602");
  EXPECT_EQ(p->getAddrForPassport("fu", passport), "hostB:9603");
  EXPECT_EQ(p->getAddrForPassport("bk", passport), protocol::DefaultAddrByName("bk"));
  // Of two entries with the same trailing value, the empty name takes the later one.
  EXPECT_EQ(p->getAddrForPassport("", "M_hqdns=a:1:16,b:2:16"), "b:2");
  EXPECT_EQ(p->getAddrForPassport("", "userid=1"), protocol::DefaultAddrByName(""));
  EXPECT_EQ(p->getAddrForPassport("BK", "userid=1"), "");
  EXPECT_EQ(p->getAddrForPassport("nosuch", "userid=1"), "");
}

TEST(TransportAddrTest, UnknownAddressNameFailsAtTheDial) {
  ProtocolClientOptions opts;
  opts.select_addr = "nosuch";
  auto p = ProtocolClient::newProtocolClient(opts);
  const auth::AuthToken token = testing::MakeTestToken("alice");
  Status st = p->connectWithSessionTokenContext(Context::Background(), &token);
  ASSERT_FALSE(st);
  // An unknown address name is not rejected up front; the failure surfaces as a dial error.
  EXPECT_EQ(st.error().message().rfind("dial tcp", 0), 0u) << st.error().message();
}

TEST(PacketPoolTest, PutResetsAndReuses) {
  auto pkt = getPacket();
  ASSERT_TRUE(pkt->EnsureBodySize(100));
  pkt->n = 100;
  marketwire::Packet* raw = pkt.get();
  putPacket(std::move(pkt));
  auto again = getPacket();
  // On one thread, the packet just returned to the pool is the one handed out next, reset to an
  // empty state.
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->n, 0);
  EXPECT_EQ(again->page_data.size(), 0u);
  putPacket(std::move(again));
}

TEST_F(TransportTest, HqQueryUsesThePool) {
  auto p = connected();
  testing::HqFileSpec spec;
  spec.fields = {testing::HqFieldSpec{1, 0, 4}};
  spec.records = std::string("\x01\x00\x00\x00", 4);
  server_.Enqueue(FakeStep::Reply(testing::EncodeHqReply(testing::EncodeHqFile(spec))));
  // The HQ reply carries one record with a single 4-byte field 1, which decodes to one row.
  auto hq = p->queryDataHqFileContext(Context::Background(), kText);
  ASSERT_TRUE(hq) << hq.error().message();
  EXPECT_EQ(hq->rows.size(), 1u);
}

}  // namespace
}  // namespace quote
