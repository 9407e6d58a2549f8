/*
 * Tests the QR-code login flow against a fake auth server. Begin creates a challenge through the
 * create endpoint, FetchImage downloads its image, and Wait polls the status endpoint until the
 * code is confirmed, expires, times out or is cancelled; Acquire runs Begin and Wait in one call.
 * The fixture records each state event and each challenge scan URL under one mutex, since a Wait
 * can run on another thread, as in SecondWaitFailsAtOnce. Other tests cover option checks,
 * endpoint and scan URL shaping, reply failures and size limits, the reply decode budget,
 * LoginSourceFunc, and wiping of moved-from credentials.
 */
#include "quote/core/qrcode_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "internal/support/budget.h"
#include "support/fake_auth_server.h"

namespace quote {
namespace {

using testing::FakeQRServer;
using namespace std::chrono_literals;

// Holds a copy of one event's fields; the state is copied into an owned string so it can be kept
// after the callback returns.
struct Recorded {
  std::string state;
  int64_t status;
  std::chrono::milliseconds retry;
};

class QRCodeLoginTest : public ::testing::Test {
 protected:
  // Points the login at the fake server with a 5 ms poll and a 10 s timeout. Both callbacks append
  // under mu_, and on_state_change then calls on_event_ so a test can act on a state, for example
  // to cancel.
  QRCodeLoginOptions options() {
    QRCodeLoginOptions o;
    o.base_url = server_.BaseURL();
    o.scan_url_base = "http://m.example.test/";
    o.poll_interval = 5ms;
    o.timeout = 10s;
    o.on_state_change = [this](const QRCodeLoginEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(e.state), e.protocol_status, e.retry_after});
      // on_event_ runs while mu_ is held, so it must not call states(): std::mutex is not
      // recursive, and the call would deadlock.
      if (on_event_) on_event_(e);
    };
    o.on_challenge = [this](const QRCodeLoginChallenge& c) {
      std::lock_guard lock(mu_);
      challenges_.push_back(c.scan_url);
    };
    return o;
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.state);
    return out;
  }

  FakeQRServer server_;
  std::mutex mu_;
  std::vector<Recorded> events_;
  std::vector<std::string> challenges_;
  std::function<void(const QRCodeLoginEvent&)> on_event_;
};

// Status 1 with expired 1 keeps waiting, 2 means scanned, 3 means confirmed and carries the
// credentials, and the unknown 7 is reported as another wait.
TEST_F(QRCodeLoginTest, CreatedToConfirmed) {
  server_.SetPollReplies({
      {200, R"({"status":1,"expired":1})"},
      {200, R"({"status":2})"},
      {200, R"({"status":7})"},
      {200, R"({"status":3,"account":"  trader  ","password":" p w "})"},
  });
  QRCodeLogin login(options());
  auto creds = login.Acquire(Context::Background(), nullptr);
  ASSERT_TRUE(creds) << creds.error().message();
  // The account is trimmed while the password is kept exactly as sent.
  EXPECT_EQ(creds->account, "trader");
  EXPECT_EQ(creds->password, " p w ");
  // A "created" event comes first, then one event per poll reply.
  EXPECT_EQ(states(), (std::vector<std::string>{"created", "waiting", "scanned", "waiting", "confirmed"}));
  {
    std::lock_guard lock(mu_);
    // The created event has protocol status 0, and the status-7 event keeps its raw 7.
    EXPECT_EQ(events_[0].status, 0);
    EXPECT_EQ(events_[3].status, 7);
    // A waiting event reports the 5 ms poll interval as its retry delay, and the final confirmed
    // event reports 0.
    EXPECT_EQ(events_[1].retry, 5ms);
    EXPECT_EQ(events_[4].retry, 0ms);
    ASSERT_EQ(challenges_.size(), 1u);
    // The scan URL is the scan base with qrid and source=PC added as query parameters.
    EXPECT_EQ(challenges_[0], "http://m.example.test/?qrid=QR123&source=PC");
  }

  auto reqs = server_.Requests();
  // One create request plus one poll per reply: 1 + 4 = 5.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].path, "/scan/creatCode");
  const auto& poll = reqs[1];
  EXPECT_EQ(poll.method, "POST");
  // The poll form fields appear in sorted key order.
  EXPECT_EQ(poll.body, "page_source=web_screen&qrid=QR123&request_type=login&source=pc_web&state=1");
  EXPECT_EQ(poll.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(poll.headers.at("x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(poll.headers.at("referer"), server_.BaseURL() + "/login");
  EXPECT_EQ(poll.headers.at("origin"), server_.BaseURL());
  EXPECT_TRUE(poll.headers.at("user-agent").starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
}

TEST_F(QRCodeLoginTest, BeginImageWait) {
  // The image holds a NUL byte, so the string is built with an explicit length of 6 to keep it.
  server_.SetImage(std::string("\x89PNG\0\x01", 6));
  // A status given as the string "3" is accepted like the number.
  server_.SetPollReplies({{200, R"({"status":"3","account":"a","password":"p"})"}});
  QRCodeLogin login(options());
  auto challenge = login.Begin(Context::Background());
  ASSERT_TRUE(challenge) << challenge.error().message();
  EXPECT_EQ(challenge->id(), "QR123");
  EXPECT_EQ(challenge->image_url, server_.BaseURL() + "/scan/creatImg?qrid=QR123");
  auto image = login.FetchImage(Context::Background(), *challenge);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(server_.Requests().back().query, "qrid=QR123");

  auto creds = login.Wait(Context::Background(), *challenge);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->account, "a");
  // After confirmation the challenge is finished, and any later Wait fails with
  // ErrQRCodeLoginFinished.
  auto again = login.Wait(Context::Background(), *challenge);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrQRCodeLoginFinished));

  QRCodeLoginChallenge invalid;
  // A default challenge is rejected by both Wait and FetchImage with the same message.
  EXPECT_EQ(login.Wait(Context::Background(), invalid).error().message(), "invalid qr code login challenge");
  EXPECT_EQ(login.FetchImage(Context::Background(), invalid).error().message(), "invalid qr code login challenge");
}

// Three replies keep waiting (expired 1, true, or absent), then the fourth ends the login. An
// expired value of 0, " 0 ", false or 0.0 counts as expired, and a string status "1" is accepted.
TEST_F(QRCodeLoginTest, Expiry) {
  const char* expired[] = {R"({"status":1,"expired":0})", R"({"status":1,"expired":" 0 "})",
                           R"({"status":1,"expired":false})", R"({"status":"1","expired":0.0})"};
  for (const char* reply : expired) {
    server_.SetPollReplies({{200, R"({"status":1,"expired":1})"}, {200, R"({"status":1,"expired":true})"},
                            {200, R"({"status":1})"}, {200, reply}});
    events_.clear();
    QRCodeLogin login(options());
    auto challenge = login.Begin(Context::Background());
    ASSERT_TRUE(challenge);
    auto r = login.Wait(Context::Background(), *challenge);
    ASSERT_FALSE(r) << reply;
    // Expiry is its own error, distinct from a timeout, and it finishes the challenge.
    EXPECT_TRUE(Is(r.error(), ErrQRCodeLoginExpired));
    EXPECT_FALSE(Is(r.error(), ErrQRCodeLoginTimedOut));
    EXPECT_EQ(states(), (std::vector<std::string>{"created", "waiting", "waiting", "waiting", "expired"})) << reply;
    EXPECT_TRUE(Is(login.Wait(Context::Background(), *challenge).error(), ErrQRCodeLoginFinished));
  }
}

TEST_F(QRCodeLoginTest, TimedOutKeepsChallengeOpen) {
  server_.SetPollReplies({{200, R"({"status":1,"expired":1})"}});
  QRCodeLoginOptions o = options();
  // Every deadline here ends in the sleep after the first poll, never while a
  // reply is read (that ends as a read failure): the poll interval outlasts
  // the deadlines, which leave one poll a wide margin.
  o.timeout = 2s;
  o.poll_interval = 1h;
  QRCodeLogin login(o);
  auto challenge = login.Begin(Context::Background());
  ASSERT_TRUE(challenge);
  auto r = login.Wait(Context::Background(), *challenge);
  ASSERT_FALSE(r);
  // A timeout error matches both the login's timed-out error and the context's
  // ErrDeadlineExceeded, and its message puts the login prefix before the context text.
  EXPECT_TRUE(Is(r.error(), ErrQRCodeLoginTimedOut));
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  EXPECT_EQ(r.error().message(), "qr code login timed out: context deadline exceeded");
  // Running out of time never reports "expired".
  for (const auto& s : states()) EXPECT_NE(s, "expired");

  // The challenge stays open: a later Wait polls it again under a new deadline.
  server_.SetPollReplies({{200, R"({"status":3,"account":"a","password":"p"})"}});
  auto creds = login.Wait(Context::Background(), *challenge);
  ASSERT_TRUE(creds) << creds.error().message();

  // A caller's deadline is used as it is, here shorter than Timeout.
  server_.SetPollReplies({{200, R"({"status":2})"}});
  o.timeout = 1h;
  QRCodeLogin long_login(o);
  // The caller's 2 s deadline applies even though the login's own timeout is 1 h.
  auto r2 = long_login.Acquire(Context::Background().WithTimeout(2s), nullptr);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(Is(r2.error(), ErrQRCodeLoginTimedOut));
}

// The context is cancelled from inside the "scanned" callback, so "scanned" stays the last state
// recorded.
TEST_F(QRCodeLoginTest, CancellationIsNotATimeout) {
  server_.SetPollReplies({{200, R"({"status":2})"}});
  Context ctx = Context::Background().WithCancel();
  on_event_ = [&](const QRCodeLoginEvent& e) {
    if (e.state == kQRCodeLoginScanned) ctx.Cancel();
  };
  QRCodeLoginOptions o = options();
  o.poll_interval = 0ms;  // the 4 s default sleep is cut short by the cancellation
  QRCodeLogin login(o);
  auto r = login.Acquire(ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_FALSE(Is(r.error(), ErrQRCodeLoginTimedOut));
  // Cancellation yields the bare context message, with no login prefix.
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_EQ(states().back(), "scanned");
}

// With a zero poll_interval, the delay after "scanned" comes from time_span in seconds: 5 and 10,
// as a number or numeric string, are used as given, while 0, 11, a non-number or 1.5 fall back to
// 4 s. A nonzero poll_interval (2 s) overrides time_span.
TEST_F(QRCodeLoginTest, PollDelay) {
  struct Case {
    const char* reply;
    std::chrono::milliseconds poll_interval;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {R"({"status":2,"time_span":0})", 0ms, 4s},   {R"({"status":2,"time_span":11})", 0ms, 4s},
      {R"({"status":2,"time_span":"x"})", 0ms, 4s}, {R"({"status":2,"time_span":5})", 0ms, 5s},
      {R"({"status":2,"time_span":"5"})", 0ms, 5s}, {R"({"status":2,"time_span":1.5})", 0ms, 4s},
      {R"({"status":2,"time_span":10})", 0ms, 10s}, {R"({"status":2,"time_span":5})", 2s, 2s},
  };
  for (const Case& c : cases) {
    server_.SetPollReplies({{200, c.reply}});
    Context ctx = Context::Background().WithCancel();
    // -1 marks that no "scanned" event was seen, so a missing event fails the comparison.
    std::chrono::milliseconds seen{-1};
    on_event_ = [&](const QRCodeLoginEvent& e) {
      if (e.state == kQRCodeLoginScanned) {
        seen = e.retry_after;
        ctx.Cancel();
      }
    };
    QRCodeLoginOptions o = options();
    o.poll_interval = c.poll_interval;
    auto r = QRCodeLogin(o).Acquire(ctx, nullptr);
    // Every case cancels from the callback, so every Acquire fails.
    EXPECT_FALSE(r);
    EXPECT_EQ(seen, c.want) << c.reply;
  }
}

// While one Wait polls a challenge, a second Wait on it fails at once with ErrQRCodeLoginPolling.
TEST_F(QRCodeLoginTest, SecondWaitFailsAtOnce) {
  server_.SetPollReplies({{200, R"({"status":1,"expired":1})"}});
  std::promise<void> polling;
  std::atomic<bool> told{false};
  on_event_ = [&](const QRCodeLoginEvent& e) {
    // Waiting events repeat every 20 ms, and told lets set_value run only once; a second call on
    // the same promise would throw.
    if (e.state == kQRCodeLoginWaiting && !told.exchange(true)) polling.set_value();
  };
  QRCodeLoginOptions o = options();
  o.poll_interval = 20ms;
  QRCodeLogin login(o);
  auto challenge = login.Begin(Context::Background());
  ASSERT_TRUE(challenge);
  Context ctx = Context::Background().WithCancel();
  std::thread first([&] { (void)login.Wait(ctx, *challenge); });
  // Blocks until the first Wait has started polling.
  polling.get_future().wait();
  auto second = login.Wait(Context::Background(), *challenge);
  // Cancelling after the second Wait returns lets the first thread end, and join runs before the
  // asserts so the thread never outlives the locals it uses.
  ctx.Cancel();
  first.join();
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrQRCodeLoginPolling));
}

// Each bad option gives the same error from Begin, Acquire and Wait, and no request reaches the
// server.
TEST_F(QRCodeLoginTest, OptionErrors) {
  struct Case {
    std::function<void(QRCodeLoginOptions&)> change;
    const char* error;
  };
  const Case cases[] = {
      {[](QRCodeLoginOptions& o) { o.timeout = -1ms; }, "qr code login timeout must be non-negative"},
      {[](QRCodeLoginOptions& o) { o.poll_interval = -1ms; }, "qr code login poll interval must be non-negative"},
      {[](QRCodeLoginOptions& o) { o.base_url = "ftp://h/"; }, "invalid qr code login base URL scheme"},
      {[](QRCodeLoginOptions& o) { o.base_url = "/just/a/path"; }, "invalid qr code login base URL"},
      {[](QRCodeLoginOptions& o) { o.base_url = "http://h:x/"; }, "invalid qr code login base URL"},
      {[](QRCodeLoginOptions& o) { o.scan_url_base = "mailto:x"; }, "invalid qr code scan URL base"},
      {[](QRCodeLoginOptions& o) { o.scan_url_base = "wss://h"; }, "invalid qr code scan URL base scheme"},
  };
  for (const Case& c : cases) {
    QRCodeLoginOptions o = options();
    c.change(o);
    QRCodeLogin login(o);
    EXPECT_EQ(login.Begin(Context::Background()).error().message(), c.error);
    EXPECT_EQ(login.Acquire(Context::Background(), nullptr).error().message(), c.error);
    EXPECT_EQ(login.Wait(Context::Background(), QRCodeLoginChallenge{}).error().message(), c.error);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(QRCodeLoginTest, EndpointAndScanURLShapes) {
  QRCodeLoginOptions o = options();
  // The base URL is trimmed, its query and fragment are dropped, and its path "/api/" prefixes
  // each endpoint. The referer is that prefix plus "login", while the origin is the scheme and
  // host only.
  o.base_url = " " + server_.BaseURL() + "/api/?drop=1#frag ";
  // The scheme is matched without regard to case, so "HTTP" is accepted.
  o.scan_url_base = "HTTP://m.example.test/page?source=x&a=1&qrid=old#f";
  server_.SetPollReplies({{200, R"({"status":3,"account":"a","password":"p"})"}});
  QRCodeLogin login(o);
  auto creds = login.Acquire(Context::Background(), nullptr);
  ASSERT_TRUE(creds) << creds.error().message();
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/scan/creatCode");
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].path, "/api/scan/getInfoNew");
  EXPECT_EQ(reqs[1].headers.at("referer"), server_.BaseURL() + "/api/login");
  EXPECT_EQ(reqs[1].headers.at("origin"), server_.BaseURL());
}

TEST_F(QRCodeLoginTest, ScanURLKeepsQueryInSortedOrder) {
  QRCodeLoginOptions o = options();
  o.scan_url_base = "HTTP://m.example.test/page?source=x&b=2&a=1&qrid=old#f";
  QRCodeLogin login(o);
  auto challenge = login.Begin(Context::Background());
  ASSERT_TRUE(challenge);
  // The scan URL keeps the other query parameters, replaces qrid, sets source to PC, sorts by key
  // and drops the fragment; the scheme keeps its case.
  EXPECT_EQ(challenge->scan_url, "HTTP://m.example.test/page?a=1&b=2&qrid=QR123&source=PC");
}

// Messages are compared by prefix because some carry decoder detail after the text shown. A {}
// poll reply is never reached in the cases that fail at creation.
TEST_F(QRCodeLoginTest, ReplyFailures) {
  struct Case {
    FakeQRServer::Reply create;
    FakeQRServer::Reply poll;
    const char* error;
  };
  const std::string exact = R"({"status":3,"account":"a","password":"p"})";
  // A string errorCode "0" is not a failure, but qrid must be a non-blank string. The 1048576-byte
  // (1 MiB) reply limit is reported ahead of an HTTP 500 status.
  const Case cases[] = {
      {{200, R"({"errorCode":5,"qrid":"q"})"}, {}, "qr code creation failed with error code 5"},
      {{200, R"({"errorCode":"0","qrid":"  "})"}, {}, "qr code creation response missing challenge id"},
      {{200, R"({"qrid":7})"}, {}, "qr code creation response missing challenge id"},
      {{200, "[1]"}, {}, "decode qr code creation response: reply is not a JSON object"},
      {{500, "oops"}, {}, "qr code login request returned HTTP 500 Internal Server Error"},
      {{500, std::string(1048577, ' ')}, {}, "qr code login response exceeds 1048576 bytes"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"errorCode":-2})"}, "qr code status failed with error code -2"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"status":null})"}, "qr code status response missing status"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"status":2.5})"}, "qr code status response missing status"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"status":3,"account":"a","password":"  "})"},
       "qr code confirmation response missing credentials"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"status":3,"account":"a","password":5})"},
       "qr code confirmation response missing credentials"},
      {{200, R"({"qrid":"q"})"}, {200, R"({"status":1} x)"}, "decode qr code status response: "},
      {{200, R"({"qrid":"q"})"}, {200, exact + std::string(1048577 - exact.size(), ' ')},
       "qr code login response exceeds 1048576 bytes"},
  };
  for (const Case& c : cases) {
    server_.SetCreateReply(c.create);
    server_.SetPollReplies({c.poll});
    auto r = QRCodeLogin(options()).Acquire(Context::Background(), nullptr);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(std::string(r.error().message()).starts_with(c.error)) << r.error().message();
  }

  // Exactly at the limit is accepted.
  server_.SetCreateReply({200, R"({"qrid":"q"})"});
  // A reply padded to exactly 1048576 bytes is accepted, trailing whitespace included.
  server_.SetPollReplies({{200, exact + std::string(1048576 - exact.size(), ' ')}});
  EXPECT_TRUE(QRCodeLogin(options()).Acquire(Context::Background(), nullptr));
}

// A reply's tree is counted before it is built: each of its values toward the
// call's fields (a reply of many short members costs the tree a node each),
// its text in steps, so an ended call reads no reply.
TEST(QRCodeReplyBudgetTest, TheTreeIsCountedBeforeItIsBuilt) {
  // Builds a status reply with 1000 extra members, each a two-number list.
  std::string reply = R"({"status":1)";
  for (int i = 0; i < 1000; ++i) reply += R"(,"m)" + std::to_string(i) + R"(":[1,2])";
  reply += "}";
  {
    // The Scope installs the budget that budget::Current() reads, so the count below covers only
    // this parse.
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(ParseQRCodeStatusReply(reply));
    // The object, its names and values, and each list's two numbers.
    EXPECT_EQ(budget::Current().fields, 1 + 2 * 1001 + 2 * 1000);
  }
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope scope(ended);
  // The padding is 1 << 20 characters, so the whole reply runs past one mebibyte; under the
  // cancelled scope the parse fails with ErrCanceled instead of succeeding.
  const std::string large = R"({"status":1,"pad":")" + std::string(size_t{1} << 20, 'x') + R"("})";
  auto r = ParseQRCodeStatusReply(large);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
}

// Status 3 without a password fails that Wait but leaves the challenge open, so a later Wait can
// still confirm it.
TEST_F(QRCodeLoginTest, MissingCredentialsLeaveChallengeOpen) {
  server_.SetPollReplies({{200, R"({"status":3,"account":"a"})"}});
  QRCodeLogin login(options());
  auto challenge = login.Begin(Context::Background());
  ASSERT_TRUE(challenge);
  EXPECT_FALSE(login.Wait(Context::Background(), *challenge));
  server_.SetPollReplies({{200, R"({"status":3,"account":"a","password":"p"})"}});
  EXPECT_TRUE(login.Wait(Context::Background(), *challenge));
}

// Callbacks that throw, whether a standard exception or a plain int, do not stop the login.
TEST_F(QRCodeLoginTest, ThrowingCallbacksAreIgnored) {
  server_.SetPollReplies({{200, R"({"status":2})"}, {200, R"({"status":3,"account":"a","password":"p"})"}});
  QRCodeLoginOptions o = options();
  o.on_state_change = [](const QRCodeLoginEvent&) { throw std::runtime_error("host bug"); };
  o.on_challenge = [](const QRCodeLoginChallenge&) { throw 42; };
  EXPECT_TRUE(QRCodeLogin(o).Acquire(Context::Background(), nullptr));
}

// Port 1 on loopback gets no service, and the failure shows only this fixed message, with no
// detail.
TEST_F(QRCodeLoginTest, UnreachableServiceIsARequestFailure) {
  QRCodeLoginOptions o = options();
  o.base_url = "http://127.0.0.1:1";
  auto r = QRCodeLogin(o).Acquire(Context::Background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "qr code login request failed");
}

// An empty LoginSourceFunc fails with ErrLoginRequired. A wrapped function gets the http client as
// passed (here null), and its credentials come back untrimmed.
TEST(LoginSourceFuncTest, EmptyAndForwarding) {
  LoginSourceFunc empty;
  auto r = empty.Acquire(Context::Background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrLoginRequired));

  LoginSourceFunc fn([](const Context&, std::shared_ptr<const HttpClient> http) -> Result<LoginCredentials> {
    return LoginCredentials(" a ", http ? "with" : "without");
  });
  auto got = fn.Acquire(Context::Background(), nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->account, " a ");
  EXPECT_EQ(got->password, "without");
}

TEST(LoginCredentialsTest, MovedFromPasswordIsWiped) {
  LoginCredentials a("acct", "short");  // fits the small-string buffer
  LoginCredentials b(std::move(a));
  EXPECT_EQ(b.password, "short");
  EXPECT_TRUE(a.password.empty());  // NOLINT(bugprone-use-after-move)
  // The five bytes that held "short" are now all zero.
  EXPECT_EQ(std::string_view(a.password.data(), 5), std::string_view("\0\0\0\0\0", 5));
}

}  // namespace
}  // namespace quote
