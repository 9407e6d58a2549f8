// The cloud client against the fake cloud: session acquisition (seed, login,
// cookie), the stage of each failed exchange, the specific-data retry and the
// locks under concurrent use.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "internal/cloud/client.h"
#include "support/fake_cloud.h"
#include "support/loopback.h"
#include "support/server_thread.h"
#include "support/test_certificate.h"

namespace quote::cloud {
namespace {

using quote::testing::FakeCloud;
using quote::testing::FakeHTTPReply;
using quote::testing::FakeHTTPServer;

// Each test gets a fresh fake HTTP server with the fake cloud on it, and a 60-second context for
// its calls.
class CloudSessionTest : public ::testing::Test {
 protected:
  // Points every endpoint at the fake server, with one path prefix per service, which requestsOf
  // uses to group the recorded requests.
  Config config(std::string account = "alice", std::string password = "secret") const {
    Config c;
    const std::string base = http_.BaseURL();
    c.account = std::move(account);
    c.password = std::move(password);
    c.auth_center_url = base + "/cloudauth/verify2";
    c.cookie_url = base + "/cloudcookie/docookie2.php";
    c.cloud_base_url = base + "/cloudstorage/multiStorage";
    c.specific_data_url = base + "/dataquery/fetch-data-server/fetch/v1/specific_data";
    c.self_stock_query_url = base + "/usercontent/optdata/selfstock/open/api/v1/query";
    c.self_stock_modify_url = base + "/usercontent/optdata/selfstock/open/api/v1/modify";
    c.imei = "IMEI-1";
    return c;
  }
  // A seeded client skips the login, so only the cookie exchange comes before its first operation.
  std::shared_ptr<Client> seeded() const {
    auto c = Client::New(config());
    c->SeedSession(Session{"alice", "10001", "sess-1", "2030-01-02 03:04:05", "sign", ""});
    return c;
  }
  // Keeps the recorded requests whose path starts with the kind as its first segment, so kind
  // cloudauth matches /cloudauth/verify2.
  std::vector<quote::testing::RecordedRequest> requestsOf(std::string_view kind) const {
    std::vector<quote::testing::RecordedRequest> out;
    for (const auto& r : http_.Requests()) {
      if (r.path.starts_with(std::string("/").append(kind).append("/"))) out.push_back(r);
    }
    return out;
  }

  // Declared before cloud_, which is built on it, so it is constructed first.
  FakeHTTPServer http_;
  FakeCloud cloud_{http_};
  Context ctx_ = Context::Background().WithTimeout(std::chrono::seconds(60));
};

TEST_F(CloudSessionTest, LoginWhenThereIsNoSeed) {
  auto c = Client::New(config());
  // With no seed, the first call runs get_pubkey, unified_login and verify on cloudauth, then the
  // cookie request.
  cloud_.SetSelfStock("600000,17", 3);
  auto got = c->QuerySelfStock(ctx_);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->securities, (std::vector<Security>{{"600000", "17"}}));
  EXPECT_EQ(cloud_.Logins(), 1);
  EXPECT_EQ(cloud_.CookieRequests(), 1);
  auto auth = requestsOf("cloudauth");
  ASSERT_EQ(auth.size(), 3u);
  EXPECT_EQ(auth[0].query, "reqtype=do_rsa&type=get_pubkey");
  // Encrypted fields never carry a raw '+', '/' or '='.
  EXPECT_EQ(auth[1].body.rfind("reqtype=unified_login&account=", 0), 0u);
  EXPECT_TRUE(auth[1].body.ends_with("&rsa_version=v7"));
  // 30 is the length of reqtype=unified_login&account=, so this cuts out the encrypted account.
  std::string encrypted = auth[1].body.substr(30, auth[1].body.find("&passwd=") - 30);
  EXPECT_EQ(encrypted.find_first_of("+/="), std::string::npos);
  // The '%' shows that the encrypted text went out percent-encoded.
  EXPECT_NE(encrypted.find("%"), std::string::npos);
  // The verification goes out as GBK with the product name unescaped.
  EXPECT_EQ(auth[2].body, *gbkEncode("reqtype=verify&product=S01&imei=IMEI-1&userid=20002&sessionid=login-session-1&"
                                     "qsid=800&version=10.1.10.86&sdsn=&securities=VelquinTessaro版&nohqlist=0"));
  // The cookie request carries the session id and user id from the verify reply.
  EXPECT_EQ(requestsOf("cloudcookie")[0].query, "sessionid=login-session-1&signvalid=2031050607&userid=20002");
  ASSERT_TRUE(c->currentSession());
  EXPECT_EQ(c->currentSession()->user_id, "20002");
  EXPECT_EQ(c->Cookie(), cloud_.IssuedCookie());

  // A second call reuses the session and cookie, with no new login or cookie request.
  ASSERT_TRUE(c->QuerySelfStock(ctx_));
  EXPECT_EQ(cloud_.Logins(), 1);
  EXPECT_EQ(cloud_.CookieRequests(), 1);
}

TEST_F(CloudSessionTest, LoginFailures) {
  auto none = Client::New(config("", "secret"));
  auto blank = Client::New(config("alice", "  "));
  // An empty account or a whitespace-only password is refused before any request, as the empty
  // request log shows.
  for (auto* c : {none.get(), blank.get()}) {
    auto got = c->QuerySelfStock(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "cloud login requires account and password");
  }
  EXPECT_TRUE(http_.Requests().empty());

  auto wrong = Client::New(config("alice", "nope"));
  auto got = wrong->QueryBlocks(ctx_);
  ASSERT_FALSE(got);
  // A wrong password brings the server's message back inside the unified_login parse error, and no
  // session is kept.
  EXPECT_EQ(got.error().message(), "parse unified_login xml: unified_login: 密码错误");
  EXPECT_FALSE(wrong->currentSession());

  // FailNext replaces only the next reply of the named service.
  cloud_.FailNext("cloudauth",
                  FakeHTTPReply(200, "<r><ret code=\"-1\" msg=\"key unavailable\"/></r>"));
  got = Client::New(config())->QueryBlocks(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "get_pubkey: key unavailable");
  // A ret code from the server is an API error, so Is(ErrAPI) holds.
  EXPECT_TRUE(got.error().Is(ErrAPI));
}

TEST_F(CloudSessionTest, CookieFailuresLeaveTheSession) {
  auto c = seeded();
  // A 200 reply that sets no cookie fails build_cookie. The session stays, with an empty cookie
  // recorded.
  cloud_.FailNext("cloudcookie", FakeHTTPReply(200, "no cookie"));
  auto got = c->QuerySelfStock(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "build_cookie: cookie jar is empty");
  EXPECT_EQ(c->Cookie(), "");
  EXPECT_EQ(c->currentSession()->cookie, "");

  cloud_.FailNext("cloudcookie", FakeHTTPReply(500, "down"));
  EXPECT_EQ(c->QuerySelfStock(ctx_).error().message(), "build_cookie: unexpected http status");

  auto bad = Client::New(config());
  // An expires value not in the seed's date-time form fails when the cookie is built.
  bad->SeedSession(Session{"alice", "10001", "sess-1", "2030/01/02", "sign", ""});
  EXPECT_EQ(bad->QuerySelfStock(ctx_).error().message().rfind("parse expires: ", 0), 0u);
}

TEST_F(CloudSessionTest, StagesOfFailedExchanges) {
  auto c = seeded();
  struct Case {
    std::string kind;
    FakeHTTPReply reply;
    std::function<Status()> call;
    std::string want;
  };
  // Reduces any Result to a Status, so one case list can hold calls that return different types.
  auto status = [](auto r) -> Status {
    if (!r) return r.error();
    return {};
  };
  // Messages are mostly the stage name plus a reason. A 401 reads unauthorized for query_selfstock
  // but unexpected http status for replace_selfstock. Empty data gives a message without a stage.
  std::vector<Case> cases = {
      {"usercontent", FakeHTTPReply(401, "{}"), [&] { return status(c->QuerySelfStock(ctx_)); },
       "query_selfstock: unauthorized"},
      {"usercontent", FakeHTTPReply(500, "{}"), [&] { return status(c->QuerySelfStock(ctx_)); },
       "query_selfstock: unexpected http status"},
      {"usercontent", FakeHTTPReply(200, R"({"status_code":7,"status_msg":"busy"})"),
       [&] { return status(c->QuerySelfStock(ctx_)); }, "query_selfstock: busy"},
      {"usercontent", FakeHTTPReply(200, R"({"status_code":0,"status_msg":"ok","data":null})"),
       [&] { return status(c->ClearSelfStock(ctx_)); }, "selfstock query returned empty data"},
      {"usercontent", FakeHTTPReply(401, "{}"), [&] { return status(c->ReplaceSelfStock(ctx_, 1, {})); },
       "replace_selfstock: unexpected http status"},
      {"cloudstorage", FakeHTTPReply(502, ""), [&] { return status(c->QueryBlocks(ctx_)); },
       "query_blocks: unexpected http status"},
      {"cloudstorage", FakeHTTPReply(200, std::string("\x08\xF4\x03", 3)), [&] { return status(c->QueryBlocks(ctx_)); },
       "query_blocks: unexpected cloud status"},
      {"dataquery", FakeHTTPReply(302, ""), [&] { return status(c->QuerySpecificData(ctx_, "", nullptr)); },
       "query_specific_data: unexpected http status"},
      {"dataquery", FakeHTTPReply(200, R"({"status_code":500,"status_msg":"internal"})"),
       [&] { return status(c->QuerySpecificData(ctx_, "", nullptr)); }, "query_specific_data: internal"},
  };
  // Each case uses up one failed reply, and the session survives for the next case.
  for (const Case& tc : cases) {
    cloud_.FailNext(tc.kind, tc.reply);
    Status got = tc.call();
    ASSERT_FALSE(got) << tc.want;
    EXPECT_EQ(got.error().message(), tc.want);
  }
  // The status and body of the exchange stay on the error value.
  cloud_.FailNext("usercontent", FakeHTTPReply(401, R"({"denied":1})"));
  auto q = c->QuerySelfStock(ctx_);
  ASSERT_FALSE(q);
  // The structured error keeps the stage, the HTTP status, the message and the raw body of the
  // exchange.
  const APIError* e = AsAPIError(q.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->stage, "query_selfstock");
  EXPECT_EQ(e->status_code, 401);
  EXPECT_EQ(e->message, "unauthorized");
  EXPECT_EQ(e->body, R"({"denied":1})");
  // A quoted number where an integer belongs fails the reply's decoding.
  cloud_.FailNext("usercontent", FakeHTTPReply(200, R"({"status_code":0,"data":{"version":"3"}})"));
  EXPECT_FALSE(c->QuerySelfStock(ctx_));
}

TEST_F(CloudSessionTest, BlockStoreFailures) {
  auto c = seeded();
  // Deleting an unknown group fails with its id in the message.
  EXPECT_EQ(c->DeleteBlock(ctx_, 99).error().message(), "block 99 not found");
  cloud_.RefuseNextUpload(200);  // stored code but version 0
  EXPECT_EQ(c->CreateBlock(ctx_, "x", {}).error().message(), "push_block_mutation: cloud upload failed");
  // The refused upload leaves the store version at zero.
  EXPECT_EQ(cloud_.StoreVersion(), 0);
  // A download whose file id does not read skips that file.
  std::string bad_file;
  appendBytesField(bad_file, 1, std::string("\x0A\x00", 2));
  std::string body;
  appendVarintField(body, 1, 200);
  appendBytesField(body, 3, bad_file);
  cloud_.FailNext("cloudstorage", FakeHTTPReply(200, body));
  auto snap = c->QueryBlocks(ctx_);
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(snap->order, std::vector<int64_t>{35});
}

TEST_F(CloudSessionTest, NewGroupIDSkipsIDsOfTheOrder) {
  auto c = seeded();
  cloud_.PutGroup(35, "a", ",");
  cloud_.PutOrder("23,24");  // 36 stands in the order without a group
  // Padded codes are trimmed and entries with an empty code dropped. Ids 35 and 36 are taken, one
  // by a group and one by the order, so the new group gets 37.
  auto snap = c->CreateBlock(ctx_, "b", {{" 600000 ", "17"}, {"", "33"}});
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(snap->order, (std::vector<int64_t>{35, 36, 37}));
  ASSERT_TRUE(snap->blocks.contains(37));
  EXPECT_EQ(snap->blocks[37].securities, (std::vector<Security>{{"600000", "17"}}));
}

TEST_F(CloudSessionTest, SpecificDataRetriesOnceAfterARejectedCookie) {
  auto c = seeded();
  SpecificDataRequest req;
  req.sort.push_back({0, ""});
  // The next specific-data reply reports an expired cookie once, forcing a fresh cookie request
  // and one retry.
  cloud_.ExpireCookies(1);
  // A blank source id becomes zuno-block-brief-info, and a sort entry with an empty key serialises
  // as idx alone.
  ASSERT_TRUE(c->QuerySpecificData(ctx_, "  ", &req));
  auto q = requestsOf("dataquery");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].body, R"({"sort":[{"idx":0}]})");
  EXPECT_EQ(q[0].headers.at("source-id"), "zuno-block-brief-info");
  EXPECT_NE(q[0].headers.at("cookie"), q[1].headers.at("cookie"));
  EXPECT_EQ(cloud_.CookieRequests(), 2);
  // The retry fetches a new cookie without touching the seeded session.
  EXPECT_EQ(c->seedSession()->session_id, "sess-1");

  // Two expiries outlast the single retry, so the error keeps the last reply's status and body.
  cloud_.ExpireCookies(2);
  auto got = c->QuerySpecificData(ctx_, "", nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "query_specific_data: specific_data retry exhausted");
  const APIError* e = AsAPIError(got.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status_code, 10001);
  EXPECT_EQ(e->body, R"({"status_code":10001,"status_msg":"Cookie expired","data":null})");
  // A null request is sent as an empty JSON object.
  EXPECT_EQ(requestsOf("dataquery").back().body, "{}");

  cloud_.FailNext("dataquery", FakeHTTPReply(401, ""));
  EXPECT_TRUE(c->QuerySpecificData(ctx_, "", nullptr));  // one retry after a 401 too
}

TEST_F(CloudSessionTest, SpecificDataValues) {
  // Numbers keep their text, strings lose their quotes, null becomes empty and objects are
  // compacted. Text that does not parse comes back as it is.
  EXPECT_EQ(rawJSONToString(" 12.50 "), "12.50");
  EXPECT_EQ(rawJSONToString("\"abc\""), "abc");
  EXPECT_EQ(rawJSONToString("null"), "");
  EXPECT_EQ(rawJSONToString(" { \"a\" : [1, \"x y\"] } "), R"({"a":[1,"x y"]})");
  EXPECT_EQ(rawJSONToString("{bad"), "{bad");
  EXPECT_TRUE(shouldRetrySpecificData(401, ""));
  // Any 401 retries, and so does status 7 when its message mentions COOKIE, even in upper case and
  // after a leading space.
  EXPECT_TRUE(shouldRetrySpecificData(7, " COOKIE invalid"));
  EXPECT_FALSE(shouldRetrySpecificData(500, "internal"));
  auto r = decodeSpecificDataResponse(
      R"({"status_code":0,"data":{"total":2,"data":[{"code":"48:1","values":[{"idx":1,"value":12.50},{"idx":0,"value":null}]}]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.rows[0].values[0].value, "12.50");
  // A quoted idx and a duplicated key each make decoding fail.
  EXPECT_FALSE(decodeSpecificDataResponse(R"({"data":{"data":[{"values":[{"idx":"1"}]}]}})"));
  EXPECT_FALSE(decodeSpecificDataResponse(R"({"status_code":0,"status_code":1})"));
}

TEST_F(CloudSessionTest, ResetForgetsSessionCookieAndJar) {
  auto c = seeded();
  ASSERT_TRUE(c->QuerySelfStock(ctx_));
  const std::string cookie_url = http_.BaseURL() + "/cloudcookie/docookie2.php";
  EXPECT_FALSE(c->cookieJar().CookiesFor(cookie_url).empty());
  // Reset empties the jar and forgets both the session and the cookie.
  c->Reset();
  EXPECT_TRUE(c->cookieJar().CookiesFor(cookie_url).empty());
  EXPECT_FALSE(c->currentSession());
  EXPECT_EQ(c->Cookie(), "");
}

// Cookies of the cloud's exchanges land in the jar of a given HTTP client,
// where its owner sees them.
TEST_F(CloudSessionTest, GivenHTTPClientKeepsTheCookies) {
  // After the exchange, the given client has a jar holding the cloud cookie.
  auto bare = std::make_shared<const HttpClient>();
  Config cfg = config();
  cfg.http_client = bare;
  auto c = Client::New(cfg);
  c->SeedSession(Session{"alice", "10001", "sess-1", "2030-01-02 03:04:05", "sign", ""});
  ASSERT_TRUE(c->QuerySelfStock(ctx_));
  ASSERT_NE(bare->Jar(), nullptr);
  EXPECT_FALSE(bare->Jar()->CookiesFor(http_.BaseURL() + "/cloudcookie/docookie2.php").empty());
}

TEST_F(CloudSessionTest, ExplicitCookieBypassesTheJar) {
  auto c = seeded();
  ASSERT_TRUE(c->QuerySelfStock(ctx_));  // the jar now holds the cookie
  // An explicit cookie argument is sent verbatim instead of the jar's cookie.
  auto reply = c->doRequest(ctx_, "GET", http_.BaseURL() + "/usercontent/optdata/selfstock/open/api/v1/query",
                            std::nullopt, "k=v", {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(http_.Requests().back().headers.at("cookie"), "k=v");
}

TEST_F(CloudSessionTest, HTTPSEndpointIsNotRedirectedToHTTP) {
  quote::testing::TestCertificate cert = quote::testing::MakeSelfSignedCertificate();
  ASSERT_FALSE(cert.cert_file.empty());
  // A TLS server that answers every POST with a 307 redirect to the plain HTTP fake server.
  httplib::SSLServer svr(cert.cert_file.c_str(), cert.key_file.c_str());
  ASSERT_TRUE(svr.is_valid());
  const std::string plain = http_.BaseURL() + "/dataquery/x";
  svr.Post(".*", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain, 307); });
  int port = svr.bind_to_any_port("127.0.0.1");
  quote::testing::ServerThread thread(svr);

  // Trusting the self-signed certificate lets the TLS handshake succeed, so the failure can only
  // come from the redirect.
  HttpClient::Options o;
  o.ca_file = cert.cert_file;
  Config cfg = config();
  cfg.http_client = std::make_shared<const HttpClient>(o);
  cfg.specific_data_url = "https://127.0.0.1:" + std::to_string(port) + "/specific";
  auto c = Client::New(cfg);
  c->SeedSession(Session{"alice", "10001", "sess-1", "2030-01-02 03:04:05", "sign", ""});
  auto got = c->QuerySpecificData(ctx_, "", nullptr);
  // The server is stopped and the certificate files removed before the assertions, so a failed
  // expectation leaves nothing behind.
  thread.Stop();
  std::remove(cert.cert_file.c_str());
  std::remove(cert.key_file.c_str());
  rmdir(cert.dir.c_str());
  EXPECT_FALSE(got);
  // The plain fake server never receives the redirected request.
  EXPECT_TRUE(requestsOf("dataquery").empty());
}

// The exact bytes of a multipart upload, read by a raw loopback peer.
TEST(CloudMultipartTest, PartsCarryExactlyTheirThreeHeaders) {
  // A raw socket peer reads until the headers plus Content-Length bytes have arrived, then answers
  // with a fixed 200.
  quote::testing::LoopbackListener listener;
  std::string raw;
  std::thread peer([&] {
    auto sock = listener.Accept();
    if (!sock) return;
    (void)(*sock)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    uint8_t buf[4096];
    size_t want = std::string::npos;
    while (raw.size() < want) {
      auto n = (*sock)->Read(buf);
      if (!n || *n == 0) break;
      raw.append(reinterpret_cast<char*>(buf), *n);
      size_t head = raw.find("\r\n\r\n");
      size_t cl = raw.find("Content-Length: ");
      if (head != std::string::npos && cl != std::string::npos && cl < head) {
        // 16 is the length of "Content-Length: ", and stoul stops at the CRLF after the number.
        want = head + 4 + std::stoul(raw.substr(cl + 16));
      }
    }
    (void)(*sock)->Write(AsBytes(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")));
  });
  auto c = Client::New(Config{});
  auto got = c->doMultipartGBKUpload(Context::Background().WithTimeout(std::chrono::seconds(60)),
                                     "http://" + listener.address() + "/up", {{"appname", "blockstock"}, {"name", "板块"}},
                                     "uploadFile", "testFileList", std::string("\x0A\x00", 2));
  peer.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "ok");
  size_t b = raw.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(b, std::string::npos);
  size_t eol = raw.find("\r\n", b);
  // 44 is the length of "Content-Type: multipart/form-data; boundary=".
  std::string boundary = raw.substr(b + 44, eol - b - 44);
  std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  std::string gbk = *gbkEncode("板块");
  // Text parts go out as GBK while labelled US-ASCII, and the file part names its field and file
  // and carries a binary encoding. Parts are separated by CRLF, and the closing boundary ends with
  // '--'.
  EXPECT_EQ(body, "--" + boundary + "\r\n"
                  "Content-Disposition: form-data;name=\"appname\"\r\n"
                  "Content-Encoding: 8bit\r\n"
                  "Content-Type: text/plain;charset=US-ASCII\r\n\r\n"
                  "blockstock\r\n--" + boundary + "\r\n"
                  "Content-Disposition: form-data;name=\"name\"\r\n"
                  "Content-Encoding: 8bit\r\n"
                  "Content-Type: text/plain;charset=US-ASCII\r\n\r\n" +
                  gbk + "\r\n--" + boundary + "\r\n"
                  "Content-Disposition: form-data;name=\"uploadFile\";filename=\"testFileList\"\r\n"
                  "Content-Encoding: binary\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  std::string("\x0A\x00", 2) + "\r\n--" + boundary + "--\r\n");
}

TEST_F(CloudSessionTest, ConcurrentOperationsShareOneCookieRequest) {
  auto c = seeded();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Five threads query while a sixth reseeds the same session, so the locks are exercised under
  // contention.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      if (i == 5) {
        c->SeedSession(Session{"alice", "10001", "sess-1", "2030-01-02 03:04:05", "sign", ""});
        return;
      }
      if (c->QuerySelfStock(ctx_)) ++ok;
      (void)c->Cookie();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 5);
  // The concurrent queries share a cookie request, and the reseed allows at most one more.
  EXPECT_LE(cloud_.CookieRequests(), 2);
}

}  // namespace
}  // namespace quote::cloud
