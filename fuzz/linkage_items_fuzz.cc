// The lenient item walk of the commodity-linkage news reply over arbitrary
// bytes, and the result through the JSON writer.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/support/json_writer.h"
#include "internal/support/time.h"
#include "quote/model/market.h"
#include "quote/news/news_linkage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = quote::parseCommodityStockLinkageNewsResponse("id", "name", bytes);
  if (!r) return 0;
  quote::JsonWriter w;
  r->Write(w);
  if (w.failed()) {
    // A time outside the years 0000 to 9999 has no RFC 3339 form (the host
    // gets encode_failed); nothing else may fail the writer.
    bool unwritable = false;
    for (const auto& it : r->items) {
      std::string text;
      unwritable = unwritable || !quote::AppendRFC3339(text, it.time_at);
    }
    if (!unwritable) __builtin_trap();
  }
  return 0;
}
