// Envelope checks, their order and messages, the rate limiter and the
// session methods without a client, all through CallAlloc.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "capi/dispatch.h"
#include "capi/methods.h"
#include "internal/support/json_reader.h"
#include "support/capi_helpers.h"
#include "support/session_fixtures.h"

namespace quote {
namespace {

using testing::CallJson;

// Builds the invalid_request envelope the dispatcher returns. The message is pasted in unescaped,
// so it must hold no character JSON would escape.
std::string Invalid(const std::string& message) {
  return R"({"ok":false,"error":{"code":"invalid_request","message":")" + message + R"("}})";
}

// Disables the rate limiter before each test, so repeated calls to the same method get answers
// instead of rate_limited refusals.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::DisableRateLimit(); }
};

// The envelope is read strictly. A wrongly cased or duplicate key, a second document, an unknown
// member, or a timeout_ms that is fractional, a string, written with an exponent or past the int64
// range each refuse the whole text as invalid JSON. Checks on the values come only after that.
TEST_F(DispatchTest, EnvelopeStrictness) {
  struct Case {
    std::string request;
    std::string want;
  };
  const std::string bad_json = Invalid("request must be valid JSON");
  const std::vector<Case> cases = {
      {R"({"Method":"version"})", bad_json},
      {R"({"method":"version","method":"version"})", bad_json},
      {R"({"method":"version"} {})", bad_json},
      {R"({"method":"version","extra":1})", bad_json},
      {R"({"method":"version","timeout_ms":1.5})", bad_json},
      {R"({"method":"version","timeout_ms":"100"})", bad_json},
      {R"({"method":"version","timeout_ms":1e2})", bad_json},
      {R"({"method":"version","timeout_ms":9223372036854775808})", bad_json},
      {R"({"method":"versio\u004e"})", R"({"ok":false,"error":{"code":"method_not_allowed","message":"method is not part of the public API"}})"},
      {R"({"\u004dethod":"version"})", bad_json},
      {R"([])", bad_json},
      {R"({"method":"version",})", bad_json},
      {R"({"method":"version","timeout_ms":600001})", Invalid("timeout_ms must be between 1 and 600000")},
      {R"({"method":"version","timeout_ms":-1})", Invalid("timeout_ms must be between 1 and 600000")},
      {R"({"method":"   "})", Invalid("method is required")},
      {R"({"method":")" + std::string(129, 'a') + R"("})", Invalid("method is required")},
      {R"({"method":"a\u0000b"})", Invalid("method is required")},
      {R"({"method":"Version"})", R"({"ok":false,"error":{"code":"method_not_allowed","message":"method is not part of the public API"}})"},
      {R"({"method":"list_security_klines"})", R"({"ok":false,"error":{"code":"method_not_allowed","message":"method is not part of the public API"}})"},
      {R"({"method":"version","params":{"a":1}})", Invalid("params must be empty for this method")},
      {R"({"method":"methods","params":[]})", Invalid("params must be empty for this method")},
  };
  // Each request is attached to its failure message so a failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(CallJson(c.request), c.want) << c.request;

  // Accepted forms: a null or 0 timeout_ms, despite the 1 to 600000 message for other values; a
  // method name with surrounding blanks or tabs, which is trimmed; and params given as null or as
  // an empty object.
  for (const std::string ok : {R"({"method":"version"})", R"({"method":"version","timeout_ms":null})",
                               R"({"method":"version","timeout_ms":0})", R"({"method":"version","timeout_ms":600000})",
                               R"({"method":" version\t","params":{}})", R"({"method":"version","params":null})"}) {
    // Only the start of the response is compared, because the toolchain text that follows varies
    // by build.
    EXPECT_EQ(CallJson(ok).rfind(R"({"ok":true,"data":{"abi_version":"2.0.0","toolchain":")", 0), 0u) << ok;
  }
}

TEST_F(DispatchTest, RefusalReasonCoversTheWholeText) {
  // The document is read once; whether a refusal is for UTF-8 or for JSON
  // still depends on every byte of the text, those after a NUL that ended
  // the document included.
  using namespace std::string_literals;
  const std::string utf8 = Invalid("request must be valid UTF-8 JSON within the size limit");
  const std::string bad_json = Invalid("request must be valid JSON");
  struct Case {
    std::string request;
    std::string want;  // empty: answered
  };
  // Invalid UTF-8 anywhere gives the UTF-8 message, even after a NUL. Plain trailing text gives
  // the JSON message unless a NUL precedes it, in which case the request is answered. A leading
  // byte-order mark is refused as invalid JSON.
  const std::vector<Case> cases = {
      {"{\"method\":\"vers\xffion\"}", utf8},
      {"{\"method\":\"version\"} \xff", utf8},
      {"{\"method\":\"version\"}\0\xff"s, utf8},
      {"{\"method\":\"version\"} x", bad_json},
      {"{\"method\":\"version\"}\0x"s, ""},
      {"\xef\xbb\xbf{\"method\":\"version\"}", bad_json},
  };
  for (const auto& c : cases) {
    // Calls dispatch directly so the embedded NUL and the bytes after it reach the dispatcher.
    std::string got = capi::marshalResponse(capi::dispatch(c.request));
    if (c.want.empty()) {
      EXPECT_EQ(got.rfind(R"({"ok":true,)", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A top-level null is treated as an object without a method, so it fails the method check rather
// than parsing. The truncated literal "nul" still fails parsing.
TEST_F(DispatchTest, TopLevelNullIsAnEmptyRequest) {
  EXPECT_EQ(CallJson("null"), Invalid("method is required"));
  EXPECT_EQ(CallJson(" null\n"), Invalid("method is required"));
  EXPECT_EQ(CallJson("nul"), Invalid("request must be valid JSON"));
}

// A lone surrogate escape decodes to the replacement character instead of failing the parse. As a
// method it is unknown; inside params it still makes them non-empty.
TEST_F(DispatchTest, LoneEscapedSurrogateIsReplacementCharacter) {
  EXPECT_EQ(CallJson(R"({"method":"\udc00"})"),
            R"({"ok":false,"error":{"code":"method_not_allowed","message":"method is not part of the public API"}})");
  EXPECT_EQ(CallJson(R"({"method":"version","params":{"a":"\ud800"}})"),
            Invalid("params must be empty for this method"));
}

// A number beyond the float range is valid JSON: the request fails only where
// a field reads it.
TEST_F(DispatchTest, NumbersBeyondTheFloatRangeFailOnlyWhereRead) {
  // Values past the double range: a too-large exponent, a 400-digit integer and a long negative
  // number with a fraction.
  const std::string huge[] = {"1e400", "-1e309", std::string(400, '9'), "-" + std::string(400, '1') + ".5e3"};
  for (const std::string& n : huge) {
    // Each number is valid JSON. version refuses any params that are not empty, whatever they
    // hold. Typed params fail binding. timeout_ms, being part of the strictly read envelope,
    // refuses the whole text.
    const struct {
      std::string request;
      std::string want;
    } cases[] = {
        {R"({"method":"version","params":{"x":)" + n + "}}", Invalid("params must be empty for this method")},
        {R"({"method":"version","params":[)" + n + "]}", Invalid("params must be empty for this method")},
        {R"({"method":"list_security_k_lines","params":{"start":)" + n + "}}", Invalid("params are invalid")},
        {R"({"method":"list_security_k_lines","params":{"limit":)" + n + "}}", Invalid("params are invalid")},
        {R"({"method":"auth_qrcode","params":{"timeout_seconds":)" + n + "}}", Invalid("params are invalid")},
        {R"({"method":"version","timeout_ms":)" + n + "}", Invalid("request must be valid JSON")},
    };
    for (const auto& c : cases) EXPECT_EQ(CallJson(c.request), c.want) << c.request;
  }
}

// Traced: 64 arrays around a scalar make 65 levels and pass, while 65 arrays around a scalar fail.
// 65 empty arrays pass and 66 fail. The limit is therefore 65 levels, with a scalar counting as
// one.
TEST_F(DispatchTest, NestingDepthLimit) {
  auto nested = [](int arrays, const std::string& inner) {
    return std::string(static_cast<size_t>(arrays), '[') + inner + std::string(static_cast<size_t>(arrays), ']');
  };
  EXPECT_TRUE(json::Validate(nested(64, "1")));
  EXPECT_FALSE(json::Validate(nested(65, "1")));
  EXPECT_TRUE(json::Validate(nested(65, "")));
  EXPECT_FALSE(json::Validate(nested(66, "")));
  // A million open brackets is refused at the limit, not by exhausting the stack.
  EXPECT_FALSE(json::Validate(std::string(1000000, '[')));
}

// In the cases with an empty want, only the absence of invalid_request is checked. The call then
// goes past validation, and whatever it returns is not compared.
TEST_F(DispatchTest, SessionParamChecks) {
  struct Case {
    std::string params;
    std::string want;  // empty: not an invalid_request
  };
  const std::string pair = Invalid("username and password must be provided together");
  // session_dir fails at 4097 characters or with an embedded NUL, and mac fails at 129 characters.
  // An unknown member or a non-object params fails binding instead.
  const std::vector<Case> cases = {
      {R"({"username":"u"})", pair},
      {R"({"password":"p"})", pair},
      {R"({"username":"","password":" "})", pair},
      {R"({"username":" ","password":""})", ""},
      {R"({"session_dir":")" + std::string(4097, 'd') + R"("})", Invalid("session_dir is invalid")},
      {R"({"session_dir":"a\u0000b"})", Invalid("session_dir is invalid")},
      {R"({"mac":")" + std::string(129, 'm') + R"("})", Invalid("mac is invalid")},
      {R"({"username":"u","password":"p","other":1})", Invalid("params are invalid")},
      {R"([1])", Invalid("params are invalid")},
  };
  for (const auto& c : cases) {
    std::string got = CallJson(R"({"method":"auth","params":)" + c.params + "}");
    if (c.want.empty()) {
      EXPECT_EQ(got.find("invalid_request"), std::string::npos) << c.params << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.params;
    }
  }

  // timeout_seconds must be 0 to 600. poll_interval_ms must be 0, or from 500 to 30000. Each bound
  // is tested one step outside it, and the edges 0, 500 and 600 pass.
  const std::vector<Case> qr = {
      {R"({"timeout_seconds":601})", Invalid("timeout_seconds must be between 0 and 600")},
      {R"({"timeout_seconds":-1})", Invalid("timeout_seconds must be between 0 and 600")},
      {R"({"poll_interval_ms":499})", Invalid("poll_interval_ms must be 0 or at least 500")},
      {R"({"poll_interval_ms":30001})", Invalid("poll_interval_ms must be between 0 and 30000")},
      {R"({"poll_interval_ms":0})", ""},
      {R"({"poll_interval_ms":500,"timeout_seconds":600})", ""},
  };
  for (const auto& c : qr) {
    std::string got = CallJson(R"({"method":"auth_qrcode","params":)" + c.params + "}");
    if (c.want.empty()) {
      EXPECT_EQ(got.find("invalid_request"), std::string::npos) << c.params << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.params;
    }
  }
}

// Params are bound before authentication is checked. Only requests whose params bind reach the
// not_authenticated answer, and any binding failure gives the generic params message.
TEST_F(DispatchTest, PublicMethodBindingThenNotAuthenticated) {
  const std::string not_auth =
      R"({"ok":false,"error":{"code":"not_authenticated","message":"authentication is required"}})";
  const std::string bad = Invalid("params are invalid");
  struct Case {
    std::string method;
    std::string params;  // empty: no params member
    std::string want;
  };
  // list_security_link_relations accepts a bare string, a link_key object, a null query or no
  // params at all. It refuses two query members at once, unknown members, an empty object and a
  // number.
  const std::vector<Case> cases = {
      {"list_security_link_relations", R"("USHA600000")", not_auth},
      {"list_security_link_relations", R"({"link_key":"x"})", not_auth},
      {"list_security_link_relations", R"({"query":null})", not_auth},
      {"list_security_link_relations", "", not_auth},
      {"list_security_link_relations", R"({"text":"a","query":"b"})", bad},
      {"list_security_link_relations", R"({"other":"a"})", bad},
      {"list_security_link_relations", R"({})", bad},
      {"list_security_link_relations", R"(5)", bad},
      {"list_security_futures_relations", R"([{"code":"600000","market":"USHA"}])", not_auth},
      {"list_security_futures_relations", R"({"securities":[]})", not_auth},
      {"list_security_futures_relations", R"({"list":[]})", bad},
      {"get_account_watchlist", R"({})", not_auth},
      {"get_account_watchlist", R"(null)", not_auth},
      {"get_account_watchlist", R"({"a":1})", bad},
      {"list_security_k_lines", R"("text")", bad},
  };
  for (const auto& c : cases) {
    // The params member is left out entirely when the case's params text is empty.
    std::string req = R"({"method":")" + c.method + "\"";
    if (!c.params.empty()) req += R"(,"params":)" + c.params;
    req += "}";
    EXPECT_EQ(CallJson(req), c.want) << req;
  }
}

TEST_F(DispatchTest, SecurityRecordsInArgumentsBindStrictly) {
  const std::string not_auth =
      R"({"ok":false,"error":{"code":"not_authenticated","message":"authentication is required"}})";
  const std::string bad = Invalid("params are invalid");
  // Null elements in a securities list pass binding. A record with an extra member, a numeric
  // code, or a market that is not a string refuses the whole request.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"code":"600000","market":"USHA"},null])", not_auth},
      {R"({"securities":[{"code":"600000","market":"USHA"}]})", not_auth},
      {R"([{"code":"600000","market":"USHA","name":"x"}])", bad},
      {R"([{"code":600000,"market":"USHA"}])", bad},
      {R"([{"code":"600000","market":["USHA"]}])", bad},
      {R"({"securities":[{"code":"600000","market":1}]})", bad},
  };
  for (const auto& [params, want] : cases) {
    std::string req = R"({"method":"list_security_futures_relations","params":)" + params + "}";
    EXPECT_EQ(CallJson(req), want) << req;
  }
}

// The injected clock implies a 50 ms interval per method. At 10 ms the wait is 40 ms; at 9.5 ms
// the remaining 40.5 ms is rounded up to 41.
TEST_F(DispatchTest, RateLimiterWindow) {
  using Clock = capi::MethodRateLimiter::Clock;
  Clock::time_point now(std::chrono::hours(1));
  // Clears marks that earlier calls in this process left behind.
  capi::rateLimiter().ResetForTesting();
  capi::rateLimiter().SetClockForTesting([&] { return now; });
  const std::string ver = R"({"method":"version"})";
  auto limited = [](int ms) {
    return R"({"ok":false,"error":{"code":"rate_limited","message":")" + std::string(capi::kRateLimitedMessage) +
           R"(","retry_after_ms":)" + std::to_string(ms) + "}}";
  };
  const Clock::time_point t0 = now;
  EXPECT_EQ(CallJson(ver).rfind(R"({"ok":true)", 0), 0u);
  now = t0 + std::chrono::milliseconds(10);
  EXPECT_EQ(CallJson(ver), limited(40));
  now = t0 + std::chrono::microseconds(9500);
  EXPECT_EQ(CallJson(ver), limited(41));
  // Other names are independent; trimmed names share the mark.
  EXPECT_EQ(CallJson(R"({"method":"methods"})").rfind(R"({"ok":true)", 0), 0u);
  // The name is trimmed before the limiter looks it up, so it hits the mark that "version" set.
  EXPECT_EQ(CallJson(R"({"method":"  version "})"), limited(41));
  // Invalid requests neither meet nor set a mark.
  EXPECT_EQ(CallJson(R"({"method":"version","params":{"x":1}})"), Invalid("params must be empty for this method"));
  // Refusals do not push the next allowed time out.
  now = t0 + std::chrono::milliseconds(50);
  EXPECT_EQ(CallJson(ver).rfind(R"({"ok":true)", 0), 0u);
  // A clock that went backwards caps the wait at the interval.
  now = t0;
  // The mark is at t0 and the clock is back at t0, so the full 50 ms is reported.
  EXPECT_EQ(CallJson(ver), limited(50));
  // Puts the limiter back into the state the other tests expect.
  testing::DisableRateLimit();
}

// Each test gets its own temporary directory. The path goes into the JSON unescaped.
class SessionDirTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  std::string Req(const std::string& method) {
    return R"({"method":")" + method + R"(","params":{"session_dir":")" + dir_ + R"("}})";
  }
  std::string File() const { return dir_ + "/account.session"; }
  testing::TempDir tmp_;
  std::string dir_;
};

// _close leaves the session file in place, while logout removes it. A second logout with nothing
// left still reports session_deleted.
TEST_F(SessionDirTest, CloseKeepsAndLogoutDeletesSessionFile) {
  std::ofstream(File()) << "{}";
  EXPECT_EQ(CallJson(Req("_close")), R"({"ok":true,"data":{"authenticated":false,"session_deleted":false}})");
  EXPECT_TRUE(std::filesystem::exists(File()));
  EXPECT_EQ(CallJson(Req("logout")), R"({"ok":true,"data":{"authenticated":false,"session_deleted":true}})");
  EXPECT_FALSE(std::filesystem::exists(File()));
  // No file is no error.
  EXPECT_EQ(CallJson(Req("logout")), R"({"ok":true,"data":{"authenticated":false,"session_deleted":true}})");
}

TEST_F(SessionDirTest, LogoutRemovesOnlyTheEntryItself) {
  // A link named account.session goes; its target stays.
  std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
  EXPECT_EQ(CallJson(Req("logout")), R"({"ok":true,"data":{"authenticated":false,"session_deleted":true}})");
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::is_symlink(File()));
}

TEST_F(SessionDirTest, LogoutRemovesAnEmptyDirectoryOnly) {
  constexpr const char* kDeleted = R"({"ok":true,"data":{"authenticated":false,"session_deleted":true}})";
  constexpr const char* kFailed =
      R"({"ok":false,"error":{"code":"logout_failed","message":"request could not be completed"}})";
  // An empty directory of that name is deleted like a file.
  ASSERT_EQ(mkdir(File().c_str(), 0700), 0);
  EXPECT_EQ(CallJson(Req("logout")), kDeleted);
  EXPECT_FALSE(std::filesystem::exists(File()));
  // One that still holds an entry is not.
  ASSERT_EQ(mkdir(File().c_str(), 0700), 0);
  std::ofstream(File() + "/inner") << "keep";
  // A directory that still holds an entry makes logout fail, and its contents stay.
  EXPECT_EQ(CallJson(Req("logout")), kFailed);
  EXPECT_TRUE(std::filesystem::exists(File() + "/inner"));
  // A link to a directory goes; the directory stays.
  std::filesystem::remove_all(File());
  const std::string target = dir_ + "/target_dir";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
  EXPECT_EQ(CallJson(Req("logout")), kDeleted);
  EXPECT_FALSE(std::filesystem::is_symlink(File()));
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

// With only a session_dir and no credentials, a missing file means there is no way to log in,
// which is reported as session_unavailable.
TEST_F(SessionDirTest, SavedSessionAuthWithoutFile) {
  EXPECT_EQ(CallJson(Req("auth")),
            R"({"ok":false,"error":{"code":"session_unavailable","message":"login credentials or a saved session are unavailable"}})");
}

// A run of capitals followed by a lowercase letter splits before its last capital, so "KLines"
// becomes "k_lines" and "AHRelations" becomes "ah_relations".
TEST(SnakeCase, WireNames) {
  EXPECT_EQ(capi::toSnakeCase("ListSecurityKLines"), "list_security_k_lines");
  EXPECT_EQ(capi::toSnakeCase("ListSecurityAHRelations"), "list_security_ah_relations");
  EXPECT_EQ(capi::toSnakeCase("RankBlockSecuritiesBySorvaiField"), "rank_block_securities_by_sorvai_field");
  EXPECT_EQ(capi::toSnakeCase("AccountPermissions"), "account_permissions");
}

TEST(Marshal, ResponseShapes) {
  EXPECT_EQ(capi::marshalResponse(capi::Response::Success(std::nullopt)), R"({"ok":true})");
  EXPECT_EQ(capi::marshalResponse(capi::Response::Success("null")), R"({"ok":true,"data":null})");
  EXPECT_EQ(capi::marshalResponse(capi::Response::Failure("c", "a&b")),
            R"({"ok":false,"error":{"code":"c","message":"a\u0026b"}})");
  capi::Response failed;
  failed.encode_failed = true;
  EXPECT_EQ(capi::marshalResponse(failed),
            R"({"ok":false,"error":{"code":"encode_failed","message":"failed to encode response"}})");
}

}  // namespace
}  // namespace quote
