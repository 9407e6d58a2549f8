/*
 * Trims a market text into the news endpoints' old id form, and writes a float through the JSON
 * writer's finite-double call.
 */
#include "quote/decode/conversions.h"

#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/model/market.h"

namespace quote {

std::string normalizeNewsMarket(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return {};
  // Decimal text wins before the code lookup.
  if (parseDecimalInt64(trimmed)) return std::string(trimmed);
  if (auto id = marketOldIDByCode(trimmed)) return std::to_string(*id);
  return std::string(trimmed);
}

void JsonFiniteFloat::Write(JsonWriter& w) const { w.FiniteDouble(value); }

}  // namespace quote
