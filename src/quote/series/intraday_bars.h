// Minute bars of one trading day of one security, for the regular session and
// for the US pre-market and post-market sessions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/decode/hx_columns.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {

class JsonWriter;

struct IntradayBarsRequest {
  Security security;
  std::string date;  // sent as given: not trimmed, not checked beyond the text separators
};

struct SecurityExtendedHoursIntradayBarsRequest {
  Security security;
  std::string session;  // "pre_market" or "post_market"
  std::string date;     // trimmed, required
};

struct IntradayBar {
  int64_t time = 0;     // field 1 as sent
  double price = 0;     // 10
  double volume = 0;    // 13
  double turnover = 0;  // 19
  double lead_indicator = 0;  // 40 when the page has it and it reads, else 0

  void Write(JsonWriter& w) const;
  // The same text, the numbers with a raw cell in wire (row `row`) written
  // from it.
  void Write(JsonWriter& w, const WireRows<IntradayBar>& wire, size_t row) const;
};

inline constexpr std::string_view kExtendedHoursIntradayBarsFeature = "Client.ListSecurityExtendedHoursIntradayBars";

// id=<id>&instance=<8 digits>&zipversion=3&code=..&market=..&datatype=1,10,13,19,40&date=..
Result<std::string> buildIntradayBarsReq(int64_t id, const Security& s, std::string_view market,
                                         std::string_view date);

// Fields 1, 10, 13, 19 are required ("field N missing" for the first a page
// lacks); an absent or unreadable 40 leaves the lead indicator 0.
inline constexpr auto kIntradayBarColumns = std::to_array<HxColumn<IntradayBar>>({
    Col<&IntradayBar::time>(1, Read::kUint32),
    Col<&IntradayBar::price>(10, Read::kFloat64),
    Col<&IntradayBar::volume>(13, Read::kFloat64),
    Col<&IntradayBar::turnover>(19, Read::kFloat64),
    Col<&IntradayBar::lead_indicator>(40, Read::kFloat64, kOptional),
});
// A later page with another layout is resolved again rather than read with
// the first page's offsets.
using IntradayBarDecoder = HxTableDecoder<IntradayBar, kIntradayBarColumns>;

Result<std::vector<IntradayBar>> listSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req,
                                                          const RowsQuery<IntradayBar>& query);
// The permission gate runs after every check of the request, before anything is sent.
Result<std::vector<IntradayBar>> listSecurityExtendedHoursIntradayBars(
    const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req, const PermissionGate& gate,
    const RowsQuery<IntradayBar>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, IntradayBarsRequest& out);
Status DecodeValue(const RawValue& v, SecurityExtendedHoursIntradayBarsRequest& out);
}  // namespace quote::json
