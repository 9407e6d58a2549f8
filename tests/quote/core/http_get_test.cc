// The GET helpers of the market-data HTTP endpoints against a loopback server.
#include "quote/core/http_get.h"

#include <gtest/gtest.h>

#include "internal/boundedio/boundedio.h"
#include "support/fake_http_server.h"

namespace quote {
namespace {

using testing::FakeHTTPReply;
using testing::FakeHTTPServer;

// A name is split on hyphens and each word gets an upper-case first letter and lower-case rest, so
// "X-API-KEY" becomes "X-Api-Key"; a name holding a space comes back unchanged.
TEST(HTTPGet, CanonicalHeaderNames) {
  EXPECT_EQ(canonicalHeaderKey("user-agent"), "User-Agent");
  EXPECT_EQ(canonicalHeaderKey("X-API-KEY"), "X-Api-Key");
  EXPECT_EQ(canonicalHeaderKey("referer"), "Referer");
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

TEST(HTTPGet, StatusBodyAndHeaders) {
  FakeHTTPServer srv;
  srv.Set("/ok", {200, "hello"});
  srv.Set("/empty", {200, ""});
  srv.Set("/none", {204, ""});
  srv.Set("/missing", {404, "nope"});
  Context ctx = Context::Background();

  // A blank header name is sent alongside a real one; the server side checks only that the real
  // user-agent value arrives.
  auto ok = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + "/ok",
                                                 {{"user-agent", "ua/1"}, {"  ", "skipped"}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "hello");
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "ua/1");

  // An empty 200 body is a success with an empty string, not an error.
  auto empty = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + "/empty", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // A 204 fails just like a 404, even with no body; the message names the method, the full URL and
  // the status code with its reason phrase.
  for (const char* path : {"/none", "/missing"}) {
    auto r = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + path, {});
    ASSERT_FALSE(r);
    std::string want = "GET " + srv.BaseURL() + path + ": unexpected status " +
                       (std::string(path) == "/none" ? "204 No Content" : "404 Not Found");
    EXPECT_EQ(r.error().message(), want);
  }
}

// Boundary on kHTTPBodyLimit: a body of exactly the limit is returned whole, while one more byte
// fails with an error matching boundedio::ErrInputTooLarge.
TEST(HTTPGet, BodyLimitExactlyAndOnePast) {
  FakeHTTPServer srv;
  srv.Set("/at", {200, std::string(static_cast<size_t>(kHTTPBodyLimit), 'a')});
  srv.Set("/over", {200, std::string(static_cast<size_t>(kHTTPBodyLimit) + 1, 'a')});
  Context ctx = Context::Background();
  auto at = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + "/at", {});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), static_cast<size_t>(kHTTPBodyLimit));
  auto over = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + "/over", {});
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), boundedio::ErrInputTooLarge));
  // The limit appears in bytes: 67108864 is 64 × 1024 × 1024.
  EXPECT_EQ(over.error().message(), "input size limit exceeded: limit is 67108864 bytes");
}

struct Reply {
  std::string name;
  int64_t count = 0;
};
// The field table binds the exact member names "name" and "count" to Reply, and
// json::Unknown::kIgnore lets other members pass without error.
Status DecodeValue(const json::RawValue& v, Reply& out) {
  static constexpr std::array<json::Field<Reply>, 2> kFields = {json::F<&Reply::name>("name"),
                                                               json::F<&Reply::count>("count")};
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

TEST(HTTPGet, JSONExactCaseAndUnknownMembers) {
  FakeHTTPServer srv;
  // Member names match case-sensitively: "Name" is not bound, so name takes "x", and the nested
  // unknown "extra" value is skipped.
  srv.Set("/j", {200, R"({"Name":"upper","name":"x","count":3,"extra":[1,{"a":2}]})"});
  srv.Set("/dup", {200, R"({"name":"a","name":"b"})"});
  Context ctx = Context::Background();
  Reply r;
  ASSERT_TRUE(httpGetJSONContextClient(ctx, nullptr, srv.BaseURL() + "/j", r));
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.count, 3);
  Reply d;
  // A repeated member name fails the whole decode, rather than keeping the first or the last
  // value.
  EXPECT_FALSE(httpGetJSONContextClient(ctx, nullptr, srv.BaseURL() + "/dup", d));
}

// A context cancelled before the call makes the GET fail with an error matching ErrCanceled.
TEST(HTTPGet, CancelledContext) {
  FakeHTTPServer srv;
  srv.Set("/ok", {200, "x"});
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  auto r = httpGetBytesWithHeadersContextClient(ctx, nullptr, srv.BaseURL() + "/ok", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

}  // namespace
}  // namespace quote
