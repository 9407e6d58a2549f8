// Market metadata: a market's INI file from the quote server, read into sections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/road.h"

namespace quote {

class JsonWriter;

struct MarketMetadataRequest {
  Market market;
  int64_t version_flag = 0;
};

struct MarketMetadataSection {
  std::string name;
  std::string market_id;
  std::string sub_market_id;
  std::string full_name;
  std::string short_name;
  std::string type_name;
  std::string time_version;
  std::vector<std::string> stock_type_ids;
  int64_t volume_unit = 0;
  int64_t price_decimal = 0;
  void Write(JsonWriter& w) const;
};

struct MarketMetadata {
  std::string market;
  int64_t version_flag = 0;
  std::vector<std::string> root_market_ids;
  std::vector<MarketMetadataSection> sections;
  std::string source_text;
  void Write(JsonWriter& w) const;
};

// "id=240&instance=<7 digits>&zipversion=3&timemaa=<flag>&market=<trimmed>".
Result<std::string> buildMarketINIReq(const MarketMetadataRequest& req);
// Length prefix, NUL and blank trimming, UTF-8 or GBK, one byte-order mark.
Result<std::string> decodeMarketINIText(Bytes b);
// Cut to the first "[Market]" or "[Market_" header; "market ini text is empty".
Result<std::string> normalizeMarketINIText(std::string text);
// Sections of a normalised text (inline comments off); source_text is the
// text itself, moved rather than copied.
Result<MarketMetadata> parseMarketINIText(std::string normalized);

Result<MarketMetadata> getMarketMetadata(const Context& ctx, const MarketMetadataRequest& req,
                                         const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, MarketMetadataRequest& out);
}  // namespace quote::json
