// The security pool reply of the screening service over arbitrary bytes: the
// status members and the walk that collects every security in it.
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "quote/model/market.h"
#include "quote/screening/sorvai_securities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto pool = quote::parseSorvaiSecurityPoolResponse("q", bytes);
  if (!pool) return 0;
  std::unordered_set<std::string> keys;
  for (const auto& s : pool->securities) {
    // Every security is added once under its full code.
    if (s.full_code.empty() || !keys.insert(s.full_code).second) __builtin_trap();
  }
  (void)quote::parseSorvaiSelectedSecuritiesResponse(bytes);
  (void)quote::parseSorvaiParsedSecuritiesResponse("q", bytes);
  return 0;
}
