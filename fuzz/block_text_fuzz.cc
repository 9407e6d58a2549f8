// Block-server reply texts (memberships, block ids, industry lines, relation
// tokens, futures records, block content) and statistics row codes. The first
// byte picks the reader; the rest is the text as the payload reader gives it.
#include <string_view>

#include "internal/support/json_writer.h"
#include "quote/blocks/block_server.h"
#include "quote/blocks/industries.h"
#include "quote/blocks/realtime_stats.h"
#include "quote/model/security.h"

namespace {

template <typename T>
void writeAll(const quote::Result<std::vector<T>>& rows) {
  if (!rows) return;
  quote::JsonWriter w;
  for (const auto& r : *rows) r.Write(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      writeAll(quote::parseSecurityBlockMemberships(text));
      break;
    case 1:
      (void)quote::parseBlockIDText("name", text);
      break;
    case 2:
      writeAll(quote::industryMappingsFromText(text));
      break;
    case 3:
      writeAll(quote::parseIndustryChildren(text));
      break;
    case 4:
      writeAll(quote::parseSecurityFuturesRelations(text));
      break;
    case 5:
      writeAll(quote::parseBlockContent(text));
      break;
    case 6:
      writeAll(quote::parseSecurityAHRelations(text));
      break;
    default:
      (void)quote::normalizeRealtimeStatsCode(quote::Value(std::string(text)));
  }
  return 0;
}
