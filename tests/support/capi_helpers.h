// Helpers for tests that go through the C entry points in-process.
#pragma once

#include <string>

namespace quote::testing {

// CallAlloc with the request, the response as a string.
std::string CallJson(const std::string& request);

// Makes the rate limiter's clock advance a full interval on every check, so
// tests that call one method repeatedly are never limited. Tests of the
// limiter itself install their own clock.
void DisableRateLimit();

}  // namespace quote::testing
