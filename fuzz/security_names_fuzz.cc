// Security-name payloads: length, GBK header and three INI segments. Any
// bytes give a result or an error; the result refers only to its own items.
#include <cstddef>
#include <cstdint>

#include "internal/support/json_writer.h"
#include "quote/reference/security_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = quote::parseMarketSecurityNamesPayload(quote::Bytes(data, size));
  if (!got) return 0;
  for (const auto& at : {got->realtime, got->history, got->base}) {
    if (at && *at >= got->items.size()) __builtin_trap();
  }
  if (got->items.empty() || got->items.size() > 3) __builtin_trap();
  quote::JsonWriter w;
  got->Write(w);
  return 0;
}
