// The dispatcher: one request text in, one response record out; the rate
// limiter; the mapping of failures to public codes; response encoding.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "capi/envelope.h"

namespace quote::capi {

Response dispatch(std::string_view request);

// Compact JSON of the response; the fixed encoding-failure text when the
// response cannot be encoded.
std::string marshalResponse(const Response& r);
// The same; a response written in place is handed over without a copy.
OutBuf marshalResponseBuffer(Response&& r);

// Maps a failure to its public code and message; `code` is the caller's own
// code for failures without a public one of their own.
Response publicFailure(std::string_view code, const Error& err);

inline constexpr std::string_view kRateLimitedMessage =
    "\xE5\x85\x84\xE5\xBC\x9F\xEF\xBC\x8C\xE5\xA4\xAA\xE5\xBF\xAB\xE5\x95\xA6\xE3\x80\x82\xE3\x80\x82\xE3\x80\x82"
    "\xE8\xAF\xB7\xE4\xBF\x9D\xE6\x8C\x81\xE8\x87\xB3\xE5\xB0\x91 50ms \xE7\x9A\x84\xE8\xB0\x83\xE7\x94\xA8\xE9\x97\xB4\xE9\x9A\x94";

// Calls of one method name are accepted at most once per 50 ms, counted from
// the last accepted call.
class MethodRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::nanoseconds kInterval = std::chrono::milliseconds(50);

  // (wait, allowed)
  std::pair<std::chrono::nanoseconds, bool> check(std::string_view method);

  // Tests replace the clock instead of sleeping.
  void SetClockForTesting(std::function<Clock::time_point()> clock);
  void ResetForTesting();

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> marks_;
  std::function<Clock::time_point()> clock_;
};

MethodRateLimiter& rateLimiter();

// A rate_limited response, or nullopt when the call may proceed.
std::optional<Response> rateLimit(std::string_view method);

}  // namespace quote::capi
