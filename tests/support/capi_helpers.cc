/*
 * Sends JSON requests through the in-process C entry point and sets up a logged-in library:
 * DisableRateLimit replaces the limiter's clock, and LoggedInLibrary points three address names at
 * a local port, writes a saved session into its temporary directory and sends auth, then closes
 * and clears the overrides when destroyed.
 */
#include "support/capi_helpers.h"

#include <atomic>
#include <chrono>

#include "capi/dispatch.h"
#include "internal/protocol/routing.h"
#include "quote_c.h"

namespace quote::testing {

std::string CallJson(const std::string& request) {
  std::string copy = request;
  // CallAlloc takes a mutable char pointer, so the request is passed as a copy.
  char* out = CallAlloc(copy.data());
  std::string s(out);
  FreeResult(out);
  return s;
}

void DisableRateLimit() {
  static std::atomic<int64_t> ticks{0};
  capi::rateLimiter().ResetForTesting();
  // Each check sees 100 ms more than the last, from a base of 1000 s: 1000.0 s, 1000.1 s, and so
  // on. The counter is static, so it keeps rising across calls.
  capi::rateLimiter().SetClockForTesting([] {
    return capi::MethodRateLimiter::Clock::time_point(std::chrono::seconds(1000) +
                                                      std::chrono::milliseconds(100) * ticks.fetch_add(1));
  });
}

LoggedInLibrary::LoggedInLibrary(uint16_t port) {
  DisableRateLimit();
  for (const char* name : {"", "zhu", "fu"}) protocol::setAddressOverrideForTesting(name, "127.0.0.1", port);
  if (tmp_.path().empty() || !WriteSavedSession(tmp_.path(), "bench")) {
    failure_ = "cannot write the saved session";
    return;
  }
  const std::string auth = CallJson(R"({"method":"auth","params":{"session_dir":")" + tmp_.path() + R"("}})");
  // rfind at 0 is a prefix test.
  ok_ = auth.rfind(R"({"ok":true,)", 0) == 0;
  if (!ok_) failure_ = auth;
}

LoggedInLibrary::~LoggedInLibrary() {
  CallJson(R"({"method":"_close"})");
  protocol::clearAddressOverridesForTesting();
}

}  // namespace quote::testing
