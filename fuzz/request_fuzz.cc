// Feeds arbitrary bytes to the C entry point as a request text, and holds the
// envelope's decoding to the former reader's (json_reader_reference.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capi/dispatch.h"
#include "internal/support/json_reader.h"
#include "json_reader_reference.h"
#include "quote_c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    // Never limited, so every input reaches the deepest checks.
    quote::capi::rateLimiter().SetClockForTesting([] {
      static int64_t t = 0;
      t += 1;
      return quote::capi::MethodRateLimiter::Clock::time_point(std::chrono::seconds(t));
    });
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!quote::fuzzref::oldjson::SameEnvelope(text)) std::abort();
  // Session methods touch the file system and the client; keep to the rest.
  if (text.find("auth") != std::string::npos || text.find("logout") != std::string::npos ||
      text.find("_close") != std::string::npos) {
    return 0;
  }
  char* out = CallAlloc(text.data());
  if (out == nullptr || !quote::json::ValidateReply(out)) std::abort();
  FreeResult(out);
  return 0;
}
