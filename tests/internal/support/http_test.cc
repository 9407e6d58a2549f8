/*
 * Runs an in-process HTTP server on a loopback port and drives HttpClient against it: headers and
 * bodies both ways, status texts, the body limit, per-request and context deadlines, cancellation,
 * the cookie jar and its byte bound, redirects, and the environment proxy. The fixture registers
 * every route in SetUp and serves them from a ServerThread. Slow routes hold their request until
 * TearDown sets stop_, and the stall list with its condition variable lets a test wait until the
 * server holds a given request. The URL helpers, the loopback check and a TLS server with a
 * generated certificate are tested on their own.
 */
#include "internal/support/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "internal/support/url.h"
#include "support/server_thread.h"
#include "support/test_certificate.h"

namespace quote {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svr_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", req.get_header_value("X-Test"));
      res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
    });
    svr_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    // The code query parameter becomes the status, so one route can answer with any status a test
    // asks for.
    svr_.Get("/status", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_content("body", "text/plain");
    });
    svr_.Get("/size", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'z'), "text/plain");
    });
    // n bytes in chunks of 1,000, with no declared length.
    svr_.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      const size_t n = std::stoul(req.get_param_value("n"));
      // The provider gets the count already sent: for n = 2500 it writes 1000, 1000 and 500 bytes,
      // then at offset 2500 it ends the body.
      res.set_chunked_content_provider("text/plain", [n](size_t offset, httplib::DataSink& sink) {
        if (offset >= n) {
          sink.done();
          return true;
        }
        const std::string chunk(std::min<size_t>(1000, n - offset), 'z');
        sink.write(chunk.data(), chunk.size());
        return true;
      });
    });
    // The slow paths stall until the test ends: only the client's limit can end the wait.
    svr_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // The full target, query included, is recorded, so a request for /slow?cancelled can be told
      // apart from a plain /slow.
      stall(req.target);
      res.set_content("late", "text/plain");
    });
    svr_.Get("/slowbody", [this](const httplib::Request& req, httplib::Response& res) {
      // The first call sends five bytes so the headers and the start of the body reach the client;
      // the next call stalls, so the failure falls inside the body read.
      auto provider = [this, target = req.target](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("start", 5);
          return true;
        }
        stall(target);
        sink.done();
        return true;
      };
      res.set_chunked_content_provider("text/plain", provider);
    });
    svr_.Get("/setcookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=abc; Path=/");
      res.set_content("ok", "text/plain");
    });
    // 50 cookies (as many as a reply may set) of 3,000 bytes, named after `k`.
    svr_.Get("/manycookies", [](const httplib::Request& req, httplib::Response& res) {
      const std::string k = req.get_param_value("k");
      for (int i = 0; i < 50; ++i) {
        // Each name is unique to k and i, so every reply adds 50 new cookies of 3,000 value bytes,
        // about 150,000 bytes per reply.
        res.set_header("Set-Cookie", "c" + k + "_" + std::to_string(i) + "=" + std::string(3000, 'v') + "; Path=/");
      }
      res.set_content("ok", "text/plain");
    });
    svr_.Get("/getcookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    svr_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::make_unique<testing::ServerThread>(svr_);
  }
  // stop_ is set under the lock before the notify, so every stalled handler wakes; those handlers
  // wait on stop_ alone, so they are released before the server thread is stopped.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_->Stop();
  }
  // Records the target and wakes waitStalled before blocking; cv_ carries both the stall notice
  // and the stop signal, which is why each notify reaches all waiters.
  void stall(const std::string& target) {
    std::unique_lock lock(mu_);
    stalled_.push_back(target);
    cv_.notify_all();
    cv_.wait(lock, [this] { return stop_; });
  }
  // Waits until a request for `target` is held by the server.
  void waitStalled(const std::string& target) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return std::find(stalled_.begin(), stalled_.end(), target) != stalled_.end(); });
  }
  std::string url(std::string_view path) { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  httplib::Server svr_;
  std::unique_ptr<testing::ServerThread> thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::string> stalled_;  // targets of the requests held so far
  int port_ = 0;
};

TEST_F(HttpClientTest, GetWithHeaders) {
  HttpClient client;
  // The server sets X-Echo and the test reads x-echo, so header lookup ignores letter case.
  auto r = client.Get(Context::Background(), url("/hello"), {{"X-Test", "v1"}, {"User-Agent", "ua/1"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_text, "200 OK");
  EXPECT_EQ(r->body, "hello ua/1");
  EXPECT_EQ(r->Header("x-echo"), "v1");
  EXPECT_FALSE(r->body_exceeded);
}

TEST_F(HttpClientTest, PostBodyAndContentType) {
  HttpClient client;
  // The explicit length keeps the NUL at index 6 in an 8-byte body; the echo is 33 bytes of
  // content type, a bar and those 8 bytes, 42 in all.
  auto r = client.Post(Context::Background(), url("/echo"), std::string("a=1&b=\0x", 8),
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, std::string("application/x-www-form-urlencoded|a=1&b=\0x", 42));
  // No content type unless one is given; an empty body is still a POST.
  r = client.Post(Context::Background(), url("/echo"), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "|");
}

TEST_F(HttpClientTest, StatusTextsComeFromTheWire) {
  HttpClient client;
  for (auto [code, text] : {std::pair{404, "404 Not Found"}, std::pair{503, "503 Service Unavailable"},
                            std::pair{500, "500 Internal Server Error"}}) {
    auto r = client.Get(Context::Background(), url("/status?code=" + std::to_string(code)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, code);
    EXPECT_EQ(r->status_text, text);
    EXPECT_EQ(r->body, "body");
  }
  // With no reason phrase from the wire, a code with a known text gets it and a code without one,
  // such as 418, gets only the number.
  EXPECT_EQ(HttpStatusText(418, ""), "418");
  EXPECT_EQ(HttpStatusText(404, ""), "404 Not Found");
}

TEST_F(HttpClientTest, BodyLimit) {
  HttpClient client;
  HttpRequest req;
  req.max_body = 1000;
  req.url = url("/size?n=1000");
  // The client reads one byte past max_body to tell exactly 1000 from more: 1000 bytes come back
  // whole with the flag clear, 1001 come back with it set.
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->body_exceeded);
  EXPECT_EQ(r->body.size(), 1000u);
  req.url = url("/size?n=1001");
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body_exceeded);
  EXPECT_EQ(r->body.size(), 1001u);
  EXPECT_EQ(r->status, 200);
  // Large bodies stop at limit + 1 bytes.
  req.url = url("/size?n=5000000");
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body_exceeded);
  EXPECT_EQ(r->body.size(), 1001u);
  // A body of no declared length grows as it arrives (a callback at a time,
  // 16 KiB at most), never past the limit's room: growth by doubling would
  // take up to twice it for the last bytes.
  for (size_t limit : {size_t{100'000}, size_t{1'000'000}}) {
    req.max_body = static_cast<int64_t>(limit);
    // Three times the limit is offered in 1,000-byte chunks; reading stops at limit + 1, and the
    // capacity check shows the buffer was not grown beyond that.
    req.url = url("/chunked?n=" + std::to_string(3 * limit));
    r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body_exceeded);
    EXPECT_EQ(r->body.size(), limit + 1);
    EXPECT_LE(r->body.capacity(), limit + 1) << limit;
  }
}

TEST_F(HttpClientTest, PerRequestTimeoutDoesNotTouchClient) {
  HttpClient client;
  HttpRequest req;
  req.url = url("/slow");
  req.timeout = 100ms;
  // The request's own timeout ends the call with ErrHTTPTimeout, not the context's deadline error,
  // and leaves the client's timeout at zero; a client-wide timeout gives the same error.
  auto r = client.Do(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrHTTPTimeout));
  EXPECT_FALSE(Is(r.error(), ErrDeadlineExceeded));
  EXPECT_EQ(client.Timeout().count(), 0);

  HttpClient::Options o;
  o.timeout = 100ms;
  HttpClient timed(o);
  r = timed.Get(Context::Background(), url("/slow"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrHTTPTimeout));
}

TEST_F(HttpClientTest, DeadlineAndCancellation) {
  HttpClient client;
  auto r = client.Get(Context::Background().WithTimeout(100ms), url("/slow"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  // A context deadline is reported as ErrDeadlineExceeded, and the message starts with the method
  // and the quoted URL.
  EXPECT_TRUE(std::string(r.error().message()).starts_with("Get \"" + url("/slow") + "\": "));

  // Cancelled while the server holds the request.
  Context ctx = Context::Background().WithCancel();
  // The canceller waits until the server holds this exact target, so the cancel lands during the
  // request; the error must not carry the response-read marker.
  std::thread canceller([&] {
    waitStalled("/slow?cancelled");
    ctx.Cancel();
  });
  r = client.Get(ctx, url("/slow?cancelled"));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_FALSE(Is(r.error(), ErrHTTPResponseRead));

  // Ended before the start: no request at all.
  r = client.Get(ctx, url("/hello"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST_F(HttpClientTest, FailureWhileReadingBodyIsMarked) {
  HttpClient client;
  // The headers and the first chunk come at once; the limit leaves them a wide margin.
  auto r = client.Get(Context::Background().WithTimeout(2s), url("/slowbody"));
  ASSERT_FALSE(r);
  // A failure after the headers carries both the read marker and its cause, here the context's
  // deadline.
  EXPECT_TRUE(Is(r.error(), ErrHTTPResponseRead));
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
}

TEST_F(HttpClientTest, CookieJarIsPerClient) {
  HttpClient::Options o;
  o.cookie_jar = true;
  HttpClient with(o);
  // Only the client built with cookie_jar keeps sid and sends it back; the other sends no Cookie
  // header, so the echo is empty.
  ASSERT_TRUE(with.Get(Context::Background(), url("/setcookie")));
  auto r = with.Get(Context::Background(), url("/getcookie"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "sid=abc");

  HttpClient without;
  ASSERT_TRUE(without.Get(Context::Background(), url("/setcookie")));
  r = without.Get(Context::Background(), url("/getcookie"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
}

// Replies that set new cookies every time: the jar is emptied whenever it
// passes its bound, so what it keeps never grows past one reply's worth above it.
TEST_F(HttpClientTest, CookieJarIsBoundedInBytes) {
  HttpClient::Options o;
  o.cookie_jar = true;
  HttpClient client(o);
  ASSERT_TRUE(client.Get(Context::Background(), url("/setcookie")));
  // One small cookie survives, including across a reply that sets none.
  ASSERT_EQ(client.Jar()->CookiesFor(url("/")).size(), 1u);  // a small jar stays
  ASSERT_TRUE(client.Get(Context::Background(), url("/hello")));
  ASSERT_EQ(client.Jar()->CookiesFor(url("/")).size(), 1u);
  size_t most = 0;
  // Twelve replies of about 150,000 cookie bytes each; bytes counts name plus value, each pass
  // must stay within kMaxBytes, and the largest total seen must hold at least one whole reply.
  for (int k = 0; k < 12; ++k) {
    ASSERT_TRUE(client.Get(Context::Background(), url("/manycookies?k=" + std::to_string(k))));
    size_t bytes = 0;
    for (const auto& [name, value] : client.Jar()->CookiesFor(url("/"))) bytes += name.size() + value.size();
    most = std::max(most, bytes);
    ASSERT_LE(bytes, CookieJar::kMaxBytes) << k;
  }
  EXPECT_GE(most, size_t{50} * 3000);  // a reply's cookies were kept while there was room
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
  HttpClient client;
  auto r = client.Get(Context::Background(), url("/redirect"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.starts_with("hello"));
}

TEST_F(HttpClientTest, LoopbackNeverUsesEnvironmentProxy) {
  // A proxy that refuses connections: any request through it would fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  HttpClient client;
  auto r = client.Get(Context::Background(), url("/hello"));
  auto r2 = client.Get(Context::Background(), "http://localhost:" + std::to_string(port_) + "/hello");
  // The variables are unset before any assert, so a failing check does not leave them set for
  // later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("no_proxy");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r2) << r2.error().message();
}

TEST_F(HttpClientTest, BadRequestsFailCleanly) {
  HttpClient client;
  // Each call must return an error: an unsupported scheme, a closed port, and CR LF in a header
  // value or in the URL.
  EXPECT_FALSE(client.Get(Context::Background(), "ftp://127.0.0.1/x"));
  EXPECT_FALSE(client.Get(Context::Background(), "http://127.0.0.1:1/"));
  EXPECT_FALSE(client.Get(Context::Background(), url("/hello"), {{"X-Bad", "a\r\nInjected: 1"}}));
  EXPECT_FALSE(client.Get(Context::Background(), url("/hello\r\nX: y")));
}

TEST(HttpLoopbackTest, Hosts) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  // 127.0.0.1000 and 127.0.0.1.evil are refused, so the whole host is parsed rather than a prefix;
  // any 127.x.y.z address counts as loopback.
  for (const char* h : {"example.com", "128.0.0.1", "127.0.0", "127.0.0.1.evil", "127.0.0.1000", ""}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

TEST(URLTest, ParseAndString) {
  // The scheme keeps its case, host keeps the port while Hostname drops it, and String rebuilds
  // the same text.
  auto u = ParseURL("HTTPS://user:pw@host.test:8443/a/b/?x=1&y=2#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "HTTPS");
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "host.test:8443");
  EXPECT_EQ(u->Hostname(), "host.test");
  EXPECT_EQ(u->path, "/a/b/");
  EXPECT_EQ(u->raw_query, "x=1&y=2");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->String(), "HTTPS://user:pw@host.test:8443/a/b/?x=1&y=2#frag");

  auto v6 = ParseURL("http://[::1]:80/");
  ASSERT_TRUE(v6);
  // Hostname strips the brackets around an IPv6 address.
  EXPECT_EQ(v6->Hostname(), "::1");

  auto rel = ParseURL("/path/only");
  ASSERT_TRUE(rel);
  EXPECT_TRUE(rel->scheme.empty());
  EXPECT_TRUE(rel->host.empty());

  // A non-numeric port, a blank in the path, an unclosed bracket and an empty scheme before a
  // colon each fail to parse.
  EXPECT_FALSE(ParseURL("http://h:port/"));
  EXPECT_FALSE(ParseURL("http://h/a b"));
  EXPECT_FALSE(ParseURL("http://[::1/"));
  EXPECT_FALSE(ParseURL(":nothing"));
}

TEST(URLTest, QueryEncoding) {
  EXPECT_EQ(QueryEscape("a b+c/~._-é"), "a+b%2Bc%2F~._-%C3%A9");
  // bad=%G1 is dropped, so d, with no value, sits at index 3 and =e gives an empty key at index 4,
  // five pairs in all.
  auto q = ParseQuery("a=1&b=x+y&c=%41&bad=%G1&d&=e");
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[4].first, "");
  EXPECT_EQ(q[1].second, "x y");
  EXPECT_EQ(q[2].second, "A");
  EXPECT_EQ(q[3].first, "d");
  // EncodeQuery sorts by key and writes a blank as a plus sign.
  EXPECT_EQ(EncodeQuery({{"z", "1"}, {"a", "b c"}}), "a=b+c&z=1");
  // A path segment keeps $ & + : = @ but never lets '/', '?', '#' or a blank through.
  EXPECT_EQ(PathSegmentEscape("a$&+:=@~._-/?# é%"), "a$&+:=@~._-%2F%3F%23%20%C3%A9%25");
}

}  // namespace
}  // namespace quote

namespace quote {
namespace {

TEST(HttpsTest, InjectedCAFileIsTrusted) {
  // The self-signed certificate is trusted only by the client given it as ca_file.
  testing::TestCertificate cert = testing::MakeSelfSignedCertificate();
  ASSERT_FALSE(cert.cert_file.empty());
  httplib::SSLServer svr(cert.cert_file.c_str(), cert.key_file.c_str());
  ASSERT_TRUE(svr.is_valid());
  svr.Get("/tls", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  int port = svr.bind_to_any_port("127.0.0.1");
  testing::ServerThread thread(svr);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/tls";

  HttpClient::Options o;
  o.ca_file = cert.cert_file;
  HttpClient trusting(o);
  auto r = trusting.Get(Context::Background(), url);
  HttpClient plain;
  auto refused = plain.Get(Context::Background(), url);
  // The server is stopped and the certificate files removed before any assert, so a failing check
  // leaves nothing running or on disk.
  thread.Stop();
  std::remove(cert.cert_file.c_str());
  std::remove(cert.key_file.c_str());
  rmdir(cert.dir.c_str());

  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "secure");
  EXPECT_FALSE(refused);  // not in the system's trust store
}

}  // namespace
}  // namespace quote
