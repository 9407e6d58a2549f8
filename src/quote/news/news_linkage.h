// Consultation news that the AI host publishes for one commodity index and the
// stocks linked to it, read leniently from a reply of no fixed shape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/json_value.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/model/market.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

struct CommodityIndex {
  std::string id;    // required, trimmed
  std::string name;  // omitted when empty; only echoed
  void Write(JsonWriter& w) const;
};

struct CommodityStockLinkageNewsRequest {
  CommodityIndex commodity_index;
};

// Every key omitted when empty.
struct SorvaiInformationSecurity {
  std::string code;
  Market market;  // the market text as found: a code or an old market id
  std::string name;
  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiInformationSecurity&, const SorvaiInformationSecurity&) = default;
};

// Every key omitted when empty, except time_at (always written).
struct SorvaiInformationItem {
  std::string id;
  std::string title;
  std::string summary;
  std::string url;
  std::string source;
  std::string author;
  std::string time;
  Time time_at;
  std::string kind;
  std::string code;
  Market market;
  std::vector<SorvaiInformationSecurity> securities;
  void Write(JsonWriter& w) const;
};

struct CommodityStockLinkageNewsResult {
  CommodityIndex commodity_index;
  std::string source_url;      // omitted when empty
  std::string status_code;     // omitted when empty
  std::string status_message;  // omitted when empty
  std::vector<SorvaiInformationItem> items;  // null when none
  void Write(JsonWriter& w) const;
};

Result<std::string> buildCommodityStockLinkageNewsURL(std::string_view indexID);
// Every object that looks like a news item, depth first, repeats dropped.
// Items and their securities count as records of the reply; the walk stops
// at the call's deadline.
Result<std::vector<SorvaiInformationItem>> parseSorvaiInformationItems(const JsonValue& v);
Result<std::vector<SorvaiInformationSecurity>> parseSorvaiInformationSecurities(const JsonValue& v);
Result<CommodityStockLinkageNewsResult> parseCommodityStockLinkageNewsResponse(std::string_view indexID,
                                                                               std::string_view indexName,
                                                                               std::string_view body);
Result<CommodityStockLinkageNewsResult> listCommodityStockLinkageNews(const Context& ctx,
                                                                      const CommodityStockLinkageNewsRequest& req,
                                                                      const SorvaiHttpGet& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, CommodityStockLinkageNewsRequest& out);
}  // namespace quote::json
