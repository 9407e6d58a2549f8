// The fixture of end-to-end method tests: a fake quote server that every
// server address name points at, one fake HTTP server standing for every HTTP
// host kind (base http://127.0.0.1:PORT/<kind>), a saved session in a
// temporary directory, and `auth` done before each test.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/fake_quote_server.h"
#include "support/session_fixtures.h"

namespace quote::testing {

// Points every server address name at `quote` and every HTTP host kind at
// http.BaseURL() + "/<kind>", with the rate limit off.
void PointLibraryAtFakes(const FakeQuoteServer& quote, const FakeHTTPServer& http);
// Writes a saved session ("alice") in `dir` and restores it with `auth`: the
// auth response, or what went wrong before it.
std::string AuthFromSavedSession(const std::string& dir);
// `_close`, and the address and host overrides cleared.
void UnpointLibrary();

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // CallAlloc of {"method":..,"params":..,"timeout_ms":..}; the whole response.
  // An empty params text sends no params member. The default limit is far
  // beyond what any call needs on a loaded machine under the sanitizers; a
  // test of a time-out passes its own.
  std::string Call(std::string_view method, std::string_view params = {}, int timeout_ms = 60000) const;
  // {"ok":true,"data":<data>}
  static std::string Ok(std::string_view data);
  // {"ok":false,"error":{"code":<code>,"message":<message>}}
  static std::string Fail(std::string_view code, std::string_view message);
  // Params that do not bind to the method's argument (wrong kind, unknown member).
  static std::string InvalidParams();
  // Any other failure of a public method, its validation messages included:
  // the host sees query_failed with the fixed text, never the message (test
  // messages on the method body with fixture roads, see rows_fixtures.h).
  static std::string QueryFailed();
  // The URL base a host kind has in these tests.
  std::string HostBase(std::string_view kind) const { return http_.BaseURL() + "/" + std::string(kind); }

  FakeQuoteServer quote_;
  FakeHTTPServer http_;
  TempDir tmp_;
  std::string dir_;
};

}  // namespace quote::testing
