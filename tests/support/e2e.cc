/*
 * Wires the library to fake servers for end-to-end tests and builds request and reply texts. SetUp
 * redirects every quote address name and HTTP host kind, writes and restores a saved session, and
 * fails the test unless auth answers ok. TearDown closes the library and clears every override.
 * Call, Ok and Fail quote their strings with JsonWriter, so expected texts compare exactly with
 * the library's output.
 */
#include "support/e2e.h"

#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "support/capi_helpers.h"

namespace quote::testing {
namespace {

// Every name here, the empty one included, is pointed at the fake quote server.
constexpr std::string_view kAddressNames[] = {"",   "zhu",    "fu",     "zx",        "analysis",
                                              "bk", "search", "sorvai", "supercalc", "realorder"};

std::string jsonQuoted(std::string_view s) {
  std::string out;
  JsonWriter::AppendQuoted(out, s);
  return out;
}

}  // namespace

void PointLibraryAtFakes(const FakeQuoteServer& quote, const FakeHTTPServer& http) {
  DisableRateLimit();
  for (std::string_view name : kAddressNames) protocol::setAddressOverrideForTesting(name, "127.0.0.1", quote.port());
  for (HttpHost host : allHttpHosts()) {
    SetHttpHostOverrideForTesting(host, http.BaseURL() + "/" + std::string(httpHostKind(host)));
  }
}

std::string AuthFromSavedSession(const std::string& dir) {
  if (!WriteSavedSession(dir, "alice")) return "cannot write the saved session in " + dir;
  // The directory is JSON-quoted, so a path containing quotes or backslashes still gives valid
  // JSON. The 60 s limit matches Call's default.
  return CallJson(R"({"method":"auth","params":{"session_dir":)" + jsonQuoted(dir) + R"(},"timeout_ms":60000})");
}

void UnpointLibrary() {
  CallJson(R"({"method":"_close"})");
  protocol::clearAddressOverridesForTesting();
  ClearHttpHostOverridesForTesting();
}

void E2ETest::SetUp() {
  // An empty path means the temporary directory could not be made. The assert returns from SetUp
  // before any override is set.
  ASSERT_FALSE(tmp_.path().empty());
  dir_ = tmp_.path();
  PointLibraryAtFakes(quote_, http_);
  const std::string auth = AuthFromSavedSession(dir_);
  ASSERT_EQ(auth.rfind(R"({"ok":true,)", 0), 0u) << auth;
}

void E2ETest::TearDown() { UnpointLibrary(); }

std::string E2ETest::Call(std::string_view method, std::string_view params, int timeout_ms) const {
  std::string req = R"({"method":)" + jsonQuoted(method);
  if (!params.empty()) req += R"(,"params":)" + std::string(params);
  req += R"(,"timeout_ms":)" + std::to_string(timeout_ms) + "}";
  return CallJson(req);
}

std::string E2ETest::Ok(std::string_view data) { return R"({"ok":true,"data":)" + std::string(data) + "}"; }

std::string E2ETest::Fail(std::string_view code, std::string_view message) {
  return R"({"ok":false,"error":{"code":)" + jsonQuoted(code) + R"(,"message":)" + jsonQuoted(message) + "}}";
}

std::string E2ETest::InvalidParams() { return Fail("invalid_request", "params are invalid"); }

std::string E2ETest::QueryFailed() { return Fail("query_failed", "request could not be completed"); }

}  // namespace quote::testing
