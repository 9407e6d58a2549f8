/*
 * Tests how NewClient connects, using in-process fake quote servers and a fake authentication
 * service. ClientTest points the default address name ("") at main_ and the "bk" name at block_,
 * keeps a temporary session directory, and counts calls to its login source. Most tests first
 * write a saved session, then check one outcome: the client restores that session, falls back to a
 * password login, or fails without trying one. They also check that credentials are wiped after
 * connecting. Later tests cover requests routed to the second listener, refused extra connections,
 * and Close racing with running requests and reconnects.
 */
#include "quote/core/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/protocol/frame.h"
#include "internal/protocol/routing.h"
#include "quote/core/option.h"
#include "quote/core/session_file.h"
#include "support/fake_auth_server.h"
#include "support/fake_quote_server.h"
#include "support/session_fixtures.h"

namespace quote {
namespace {

namespace fs = std::filesystem;
using testing::FakeQuoteServer;
using testing::FakeStep;

constexpr std::string_view kMainText = "id=1&market=USHA&codelist=600000";
// Protocol id 6 needs the bk address name, as the offline error text below shows, so this request
// reaches block_ rather than main_.
constexpr std::string_view kBlockText = "id=6&blockid=1";

// Reads the whole file so tests can check that a failed connect left the saved session byte for
// byte unchanged; a missing file gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ClientTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp only returns from SetUp, so the test body still runs after a failure here.
  // The overrides send both address names to the fakes' loopback ports.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    path_ = resolveTokenFilePath(dir_, kSessionFileName);
    protocol::setAddressOverrideForTesting("", "127.0.0.1", main_.port());
    protocol::setAddressOverrideForTesting("bk", "127.0.0.1", block_.port());
  }
  // The overrides are set through free functions, not on a client, so clearing them here keeps one
  // test's ports out of the next test.
  void TearDown() override {
    protocol::clearAddressOverridesForTesting();
  }

  // ASSERT inside a helper returns only from the helper, so callers carry on even when writing the
  // session failed.
  void saveSession(std::string_view account) {
    ASSERT_TRUE(testing::WriteSavedSession(dir_, account));
  }

  // A login source that counts its calls and hands out fixed credentials.
  std::shared_ptr<const LoginSource> countingSource() {
    // The lambda captures this, so the returned source must not outlive the fixture.
    return std::make_shared<const LoginSourceFunc>(
        [this](const Context&, std::shared_ptr<const HttpClient>) -> Result<LoginCredentials> {
          sourceCalls_.fetch_add(1);
          return LoginCredentials("alice", "pw");
        });
  }

  // The username matches the account that connected() saves, so that session applies. A later test
  // shows that clearing both username and password makes NewClient fail with ErrLoginRequired.
  Config baseConfig() {
    Config cfg = ClientOptions::initial().config;
    cfg.username = "alice";
    cfg.password = "secret";
    cfg.token_cache_dir = dir_;
    // The HTTP login fails fast on loopback when a test reaches it.
    cfg.auth_verify_url = "http://127.0.0.1:1/verify2";
    cfg.auth_public_key_url = "http://127.0.0.1:1/pubkey";
    return cfg;
  }

  // Returns nullptr on failure after EXPECT records the error text, so callers stop at their
  // ASSERT_NE.
  std::shared_ptr<Client> connected() {
    saveSession("alice");
    auto c = NewClient({option::WithConfig(baseConfig()), option::WithLoginSource(countingSource())});
    EXPECT_TRUE(c) << (c ? "" : std::string(c.error().message()));
    return c ? *c : nullptr;
  }

  FakeQuoteServer main_;
  FakeQuoteServer block_;
  testing::TempDir tmp_;
  std::string dir_;
  std::string path_;
  // Stays 0 whenever a saved session is accepted without a password login.
  std::atomic<int> sourceCalls_{0};
};

// A saved session authenticates once on main_ with no source call. Password and login_source must
// then be empty in every copy: config, options, transport and cloud client. The username is kept.
TEST_F(ClientTest, SavedSessionConnectsAndWipesCredentials) {
  auto c = connected();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(main_.authenticated(), 1u);
  EXPECT_EQ(sourceCalls_.load(), 0);
  EXPECT_TRUE(c->config().password.empty());
  EXPECT_EQ(c->config().login_source, nullptr);
  EXPECT_TRUE(c->options().password.empty());
  EXPECT_EQ(c->options().login_source, nullptr);
  EXPECT_FALSE(c->transport()->hasPassword());
  EXPECT_EQ(c->transport()->options().login_source, nullptr);
  EXPECT_TRUE((*c->cloudClient())->GetConfig().password.empty());
  EXPECT_EQ(c->config().username, "alice");
  EXPECT_NE(c->permissionSnapshot(), nullptr);
  auto hx = c->queryDataContext(Context::Background(), kMainText);
  ASSERT_TRUE(hx) << hx.error().message();
  // The connect sent only an auth pack, so the one request main_ counts is the query above.
  EXPECT_EQ(main_.requests(), 1u);
  // Close can be repeated; the second call still succeeds.
  EXPECT_TRUE(c->Close());
  EXPECT_TRUE(c->Close());
}

TEST_F(ClientTest, RejectedSavedSessionFallsBackToFullLogin) {
  saveSession("alice");
  const std::string before = readFile(path_);
  // Verify code 3 makes main_ reject the saved session. The client then calls the login source
  // once, and the HTTP login fails at port 1.
  main_.SetVerifyCode(3);
  auto c = NewClient({option::WithConfig(baseConfig()), option::WithLoginSource(countingSource())});
  ASSERT_FALSE(c);
  // The password login ran (and failed at the unreachable login service).
  EXPECT_EQ(sourceCalls_.load(), 1);
  // The error must not carry the restore prefix that a network failure gets, and the session file
  // must be left as it was.
  EXPECT_EQ(c.error().message().find("restore account session"), std::string_view::npos);
  EXPECT_EQ(readFile(path_), before);
}

// Full logins against the fake authentication service.
class ClientLoginTest : public ClientTest {
 protected:
  // The passport names main_'s port, and clearing the overrides forces the client to take the
  // quote server address from the passport.
  void SetUp() override {
    ClientTest::SetUp();
    auth_.SetAccount("alice", "pw");
    // The passport names the quote server, as the service does.
    auth_.SetPassport("userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:" + std::to_string(main_.port()) + ":16;32",
                      std::string("\x01\x02", 2));
    protocol::clearAddressOverridesForTesting();
  }
  // The password matches the fake service's account, and the public key URL is cleared.
  Config loginConfig() {
    Config cfg = baseConfig();
    cfg.password = "pw";
    cfg.auth_verify_url = auth_.VerifyURL();
    cfg.auth_public_key_url.clear();
    return cfg;
  }

  testing::FakeAuthServer auth_;
};

TEST_F(ClientLoginTest, FullLoginSavesTheSessionAndWipesCredentials) {
  auto c = NewClient({option::WithConfig(loginConfig())});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(main_.authenticated(), 1u);
  EXPECT_TRUE((*c)->config().password.empty());
  EXPECT_FALSE((*c)->transport()->hasPassword());
  // A fresh protocol client with empty options reads back the file the full login wrote.
  auto saved = ProtocolClient::newProtocolClient({})->loadAuthToken(path_);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ((*saved)->info.session_id, testing::FakeAuthServer::kSessionID);
  EXPECT_EQ((*saved)->info.account, "alice");
  EXPECT_TRUE((*c)->queryDataContext(Context::Background(), kMainText));

  // A second client reuses the saved session: no new HTTP login.
  const size_t httpRequests = auth_.Requests().size();
  auto d = NewClient({option::WithConfig(loginConfig())});
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(auth_.Requests().size(), httpRequests);
  EXPECT_EQ(main_.authenticated(), 2u);
  EXPECT_TRUE((*c)->Close());
  EXPECT_TRUE((*d)->Close());
}

TEST_F(ClientLoginTest, RefusedSavedSessionIsReplacedByAFullLogin) {
  saveSession("alice");  // its passport names no server: the default table's entry
  // This saved session names no server, so the default-name override is restored to reach main_.
  protocol::setAddressOverrideForTesting("", "127.0.0.1", main_.port());
  // Only the next auth, the saved session's, is refused. The source is then called once, and the
  // service's new session replaces the file.
  main_.RefuseNextAuth(1);
  auto c = NewClient({option::WithConfig(loginConfig()), option::WithLoginSource(countingSource())});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(sourceCalls_.load(), 1);
  EXPECT_EQ(main_.authenticated(), 2u);
  auto saved = ProtocolClient::newProtocolClient({})->loadAuthToken(path_);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)->info.session_id, testing::FakeAuthServer::kSessionID);
  EXPECT_EQ((*c)->config().login_source, nullptr);
}

TEST_F(ClientTest, UnreachableServerDoesNotTryAPasswordLogin) {
  saveSession("alice");
  const std::string before = readFile(path_);
  // With main_ stopped the dial fails. That error is reported under the restore prefix; no
  // password login is tried and the file is untouched.
  main_.Stop();
  auto c = NewClient({option::WithConfig(baseConfig()), option::WithLoginSource(countingSource())});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message().rfind("restore account session: dial tcp", 0), 0u) << c.error().message();
  EXPECT_EQ(sourceCalls_.load(), 0);
  EXPECT_EQ(readFile(path_), before);
}

// With neither username nor password, the login source is required. In the second part, bob's
// saved session does not serve alice, and main_ accepts no connection.
TEST_F(ClientTest, NoCredentialsNeedALoginSource) {
  Config cfg = baseConfig();
  cfg.username.clear();
  cfg.password.Wipe();
  auto c = NewClient({option::WithConfig(cfg)});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().id(), &ErrLoginRequired);
  // A saved session of another account is not used for a named account.
  saveSession("bob");
  auto d = NewClient({option::WithConfig(baseConfig())});
  ASSERT_FALSE(d);
  EXPECT_EQ(main_.accepted(), 0u);
}

TEST_F(ClientTest, OfflineClient) {
  // WithConnect(false) builds a client that never dials, so its credentials are not wiped.
  auto c = NewClient({option::WithConfig(baseConfig()), option::WithConnect(false)});
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->config().password.str(), "secret");  // credentials stay on an offline client
  auto main = (*c)->queryDataContext(Context::Background(), kMainText);
  ASSERT_FALSE(main);
  // A main-route request fails on the transport's empty connection, while a bk request fails early
  // with ErrNotConnected naming the route it needs.
  EXPECT_EQ(main.error().message(), "write 当前连接是空连接 nil");
  auto block = (*c)->queryDataContext(Context::Background(), kBlockText);
  ASSERT_FALSE(block);
  EXPECT_TRUE(Is(block.error(), ErrNotConnected));
  EXPECT_EQ(block.error().message(), "quote: not connected: request protocol \"6\" requires bk/search/sorvai");
  EXPECT_TRUE((*c)->Close());
  EXPECT_TRUE((*c)->Close());
  EXPECT_EQ(main_.accepted(), 0u);
  // base on a null client reports an error instead of dereferencing it.
  EXPECT_EQ(Client::base(nullptr).error().message(), "nil Client");
}

TEST_F(ClientTest, TwoAddressNamesOnTwoListeners) {
  auto c = connected();
  ASSERT_NE(c, nullptr);
  // block_ answers with this enqueued reply body.
  block_.Enqueue(FakeStep::Reply(testing::SimpleHxReplyBody(6)));
  auto b1 = c->queryDataContext(Context::Background(), kBlockText);
  ASSERT_TRUE(b1) << b1.error().message();
  auto b2 = c->queryDataContext(Context::Background(), kBlockText);
  ASSERT_TRUE(b2) << b2.error().message();
  auto m = c->queryDataContext(Context::Background(), kMainText);
  ASSERT_TRUE(m) << m.error().message();
  // The bk route was dialled once and reused: one accepted connection, two requests and one route
  // transport.
  EXPECT_EQ(block_.accepted(), 1u);
  EXPECT_EQ(block_.requests(), 2u);
  EXPECT_EQ(main_.requests(), 1u);
  EXPECT_EQ(c->routeTransportCount(), 1u);
  // The extra connection authenticated with the main connection's token.
  ASSERT_EQ(block_.authPacks().size(), 1u);
  EXPECT_EQ(block_.authPacks()[0], main_.authPacks()[0]);

  ASSERT_TRUE(c->Close());
  // After Close the route transports are dropped, and a bk query fails with ErrNotConnected
  // instead of dialling again.
  auto after = c->queryDataContext(Context::Background(), kBlockText);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().id(), &ErrNotConnected);
  EXPECT_EQ(c->routeTransportCount(), 0u);
}

TEST_F(ClientTest, RefusedExtraConnectionIsDialledAgainNextTime) {
  auto c = connected();
  ASSERT_NE(c, nullptr);
  // Verify code 1 makes block_ refuse the extra connection. The error is ErrSessionRejected,
  // prefixed with the route name.
  block_.SetVerifyCode(1);
  auto r = c->queryDataContext(Context::Background(), kBlockText);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrSessionRejected));
  EXPECT_EQ(r.error().message().rfind("connect protocol route bk: quote: session rejected", 0), 0u)
      << r.error().message();
  block_.SetVerifyCode(0);
  // The refused route was not kept, so this query dials again, bringing block_'s accepted count to
  // 2.
  auto again = c->queryDataContext(Context::Background(), kBlockText);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(block_.accepted(), 2u);
}

TEST_F(ClientTest, CloseDuringARunningRequest) {
  auto c = connected();
  ASSERT_NE(c, nullptr);
  // The stall holds the request unanswered. WaitForRequests makes sure it is in flight before
  // Close breaks the read.
  main_.Enqueue(FakeStep::Stall());
  std::optional<Error> err;
  std::thread t([&] {
    auto r = c->queryDataContext(Context::Background(), kMainText);
    if (!r) err = r.error();
  });
  ASSERT_TRUE(main_.WaitForRequests(1));
  EXPECT_TRUE(c->Close());
  t.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(protocol::IsPacketReadError(*err)) << err->message();
  // One accepted connection shows the failed read was not retried on a new connection.
  EXPECT_EQ(main_.accepted(), 1u);  // not retried
}

TEST_F(ClientTest, CloseDuringAReconnectDoesNotWaitForTheServer) {
  auto c = connected();
  ASSERT_NE(c, nullptr);
  // The dropped connections force the next query to reconnect, and the stalled auth leaves that
  // reconnect waiting on main_.
  main_.StallAuth(true);
  main_.DropConnections();
  auto pending = std::async(std::launch::async,
                            [&] { return c->queryDataContext(Context::Background(), kMainText).has_value(); });
  ASSERT_TRUE(main_.WaitForAuthPacks(2));  // the reconnect's auth pack is unanswered
  auto closing = std::async(std::launch::async, [&] { return c->Close().has_value(); });
  // The std::async future destructors block until their tasks end. So on timeout the server is
  // stopped first, letting both tasks finish before the assertion fails.
  const bool done = closing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!done) main_.Stop();  // unblock before failing
  ASSERT_TRUE(done);
  EXPECT_TRUE(closing.get());
  EXPECT_FALSE(pending.get());
}

// Run under ThreadSanitizer (see CONTRIBUTING.md): requests from eight threads on
// one client while another thread closes it.
TEST_F(ClientTest, ConcurrentRequestsWhileClosing) {
  // Eight threads send 40 requests each, alternating main and bk. Close runs only after 20
  // successes, so it overlaps live traffic.
  auto c = connected();
  ASSERT_NE(c, nullptr);
  std::atomic<int> ok{0};
  std::atomic<bool> closedFlag{false};
  std::atomic<int> afterCloseSuccesses{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 40; ++n) {
        // The flag is read before the request and set only after Close returns. So any success
        // counted here began after Close had finished, and none may succeed.
        const bool wasClosed = closedFlag.load();
        auto r = c->queryDataContext(Context::Background(), i % 2 == 0 ? kMainText : kBlockText);
        if (r) {
          ok.fetch_add(1);
          if (wasClosed) afterCloseSuccesses.fetch_add(1);
        }
      }
    });
  }
  while (ok.load() < 20) std::this_thread::yield();
  EXPECT_TRUE(c->Close());
  closedFlag.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(afterCloseSuccesses.load(), 0);
  EXPECT_FALSE(c->queryDataContext(Context::Background(), kMainText));
}

}  // namespace
}  // namespace quote
