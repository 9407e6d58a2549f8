#include "support/capi_helpers.h"

#include <atomic>
#include <chrono>

#include "capi/dispatch.h"
#include "quote_c.h"

namespace quote::testing {

std::string CallJson(const std::string& request) {
  std::string copy = request;
  char* out = CallAlloc(copy.data());
  std::string s(out);
  FreeResult(out);
  return s;
}

void DisableRateLimit() {
  static std::atomic<int64_t> ticks{0};
  capi::rateLimiter().ResetForTesting();
  capi::rateLimiter().SetClockForTesting([] {
    return capi::MethodRateLimiter::Clock::time_point(std::chrono::seconds(1000) +
                                                      std::chrono::milliseconds(100) * ticks.fetch_add(1));
  });
}

}  // namespace quote::testing
