// The lenient item walk of the commodity-linkage news reply over arbitrary
// bytes, and the result through the JSON writer.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/support/json_writer.h"
#include "internal/support/time.h"
#include "quote/model/market.h"
#include "quote/news/news_linkage.h"

namespace {

// Local seconds from 0000-01-01T00:00:00 to 9999-12-31T23:59:59, Unix based.
constexpr int64_t kFirstWritable = -62167219200;
constexpr int64_t kLastWritable = 253402300799;

bool writableYear(const quote::Time& t) {
  int64_t local = 0;
  if (__builtin_add_overflow(t.unix_sec, int64_t{t.offset_sec}, &local)) return false;
  return local >= kFirstWritable && local <= kLastWritable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = quote::parseCommodityStockLinkageNewsResponse("id", "name", bytes);
  if (!r) return 0;
  // A time whose year, in its own offset, lies outside 0000 to 9999 has no
  // RFC 3339 form (the host gets encode_failed); the writer fails exactly
  // then. The year is decided here from the seconds alone.
  bool unwritable = false;
  for (const auto& it : r->items) unwritable = unwritable || (!it.time_at.IsZero() && !writableYear(it.time_at));
  quote::JsonWriter w;
  r->Write(w);
  if (w.failed() != unwritable) __builtin_trap();
  return 0;
}
