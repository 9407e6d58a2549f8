// Option greeks: volatilities, leverage, theoretical price and the five greeks
// of option securities, one request per market.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/road.h"
#include "quote/model/security.h"

namespace quote {

class JsonWriter;

using OptionGreeksMetric = int64_t;

struct OptionGreeksRequest {
  std::vector<Security> securities;
  std::vector<OptionGreeksMetric> metrics;  // field ids; empty means the defaults
};

struct OptionGreeksRow {
  Security security;
  double implied_volatility = 0;
  double history_volatility = 0;
  double real_lever_ratio = 0;
  double theory_price = 0;
  double delta = 0;
  double gamma = 0;
  double rho = 0;
  double theta = 0;
  double vega = 0;
  void Write(JsonWriter& w) const;
};

// The field table (id -> name), checked and built once at start-up.
Status buildOptionGreekFieldNames();
// The table's name of a field id, or "field_<id>".
std::string optionGreekFieldName(int64_t id);

Status validateStructuredOptionGreekMetrics(std::span<const OptionGreeksMetric> metrics);
// The request text of one market group's securities.
Result<std::string> buildOptionGreeksReq(std::span<const Security> group, std::span<const OptionGreeksMetric> metrics);
// The rows of one group's reply; codes fill in by position where a row has none.
Result<std::vector<OptionGreeksRow>> parseOptionGreeksHxFile(const marketwire::HxFile& hx,
                                                            const SecurityMarketGroup& group);

Result<std::vector<OptionGreeksRow>> listSecurityOptionGreeks(const Context& ctx, const OptionGreeksRequest& req,
                                                              const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, OptionGreeksRequest& out);
}  // namespace quote::json
