// Helpers for tests that go through the C entry points in-process.
#pragma once

#include <cstdint>
#include <string>

#include "support/session_fixtures.h"

namespace quote::testing {

// CallAlloc with the request, the response as a string.
std::string CallJson(const std::string& request);

// Makes the rate limiter's clock advance a full interval on every check, so
// tests that call one method repeatedly are never limited. Tests of the
// limiter itself install their own clock.
void DisableRateLimit();

// The library logged in with a saved session to a quote server at
// 127.0.0.1:port that every quote address name points at, with the rate limit
// off (auth tried up to three times); "_close" and the address overrides
// cleared when it goes.
class LoggedInLibrary {
 public:
  explicit LoggedInLibrary(uint16_t port);
  ~LoggedInLibrary();
  LoggedInLibrary(const LoggedInLibrary&) = delete;
  LoggedInLibrary& operator=(const LoggedInLibrary&) = delete;
  // False when the session could not be written or auth failed.
  bool ok() const { return ok_; }
  // Why not: the auth response, or what went wrong before it.
  const std::string& failure() const { return failure_; }

 private:
  TempDir tmp_;
  bool ok_ = false;
  std::string failure_;
};

}  // namespace quote::testing
