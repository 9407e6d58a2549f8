// Market security names: the realtime, history and base name tables of a
// market, each a full table, a difference or nothing, read from one payload.
#pragma once

#include <optional>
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

struct MarketSecurityNamesRequest {
  Market market;
  std::string realtime_version_ini;
  std::string history_version_ini;
  std::string base_version_ini;
};

struct MarketSecurityNameSection {
  std::string name;
  std::string market;  // a market code, or the section's own text
  std::string config_version;
  void Write(JsonWriter& w) const;
};

struct MarketSecurityNameEntry {
  Security security;
  std::string name;
  std::string section;
  std::string tag;   // "real", "history" or "base"
  std::string size;  // "diff", "full" or "none"
  std::string source_value;
  bool deleted = false;
  void Write(JsonWriter& w) const;
};

struct MarketSecurityNameSegment {
  std::string tag;
  std::string size;
  std::string source_ini;
  std::vector<MarketSecurityNameSection> sections;
  std::vector<MarketSecurityNameEntry> entries;
  void Write(JsonWriter& w) const;
};

struct MarketSecurityNamesResult {
  std::string source_header_text;
  // Positions in items of the last segment of each tag; written in full
  // under their keys as well as in items.
  std::optional<size_t> realtime;
  std::optional<size_t> history;
  std::optional<size_t> base;
  std::vector<MarketSecurityNameSegment> items;
  void Write(JsonWriter& w) const;
};

// Gives the entry lists back for the next result (after the response is written).
void recycleResult(MarketSecurityNamesResult& r);

// "^=,\r\n-~()[];" become '^' and one letter of "^ecrnstpPbBa".
std::string encodeMarketSecurityNameClientVersion(std::string_view v);
// "id=241&instance=241&market=<trimmed>&stocknamever=<escaped versions>".
Result<std::string> buildMarketSecurityNamesReq(const MarketSecurityNamesRequest& req);
// The reply's extension bytes: length, GBK header, three GBK INI segments.
Result<MarketSecurityNamesResult> parseMarketSecurityNamesPayload(Bytes payload);

Result<MarketSecurityNamesResult> getMarketSecurityNames(const Context& ctx, const MarketSecurityNamesRequest& req,
                                                         const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, MarketSecurityNamesRequest& out);
}  // namespace quote::json
