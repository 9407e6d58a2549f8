// Price-limit events: the days a security closed at or touched its upper or
// lower limit over a range of years, read from the API gateway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

struct PriceLimitEventsRequest {
  Security security;       // code and market (code or old id) required
  int64_t start_year = 0;  // 0 or less: the end year; raised to 2010
  int64_t end_year = 0;    // 0 or less: the current local year
};

using PriceLimitEventType = std::string;  // limit_up, limit_down, bomb_board, up_warp_board

struct PriceLimitEvent {
  PriceLimitEventType type;
  std::string source_field;  // the reply member the time came from
  int64_t timestamp = 0;     // Unix seconds as reported
  std::string date;          // local YYYY-MM-DD
  Time date_at;              // local date-time
  void Write(JsonWriter& w) const;
  friend bool operator==(const PriceLimitEvent&, const PriceLimitEvent&) = default;
};

struct PriceLimitEventsResult {
  std::string source_url;  // omitted when empty
  int64_t status_code = 0;
  std::string status_message;  // omitted when empty
  Security security;
  int64_t start_year = 0;
  int64_t end_year = 0;
  std::vector<PriceLimitEvent> limit_up;  // the five lists: null when empty
  std::vector<PriceLimitEvent> limit_down;
  std::vector<PriceLimitEvent> bomb_board;
  std::vector<PriceLimitEvent> up_warp_board;
  std::vector<PriceLimitEvent> events;
  void Write(JsonWriter& w) const;
};

// The filled result and the service's verdict on it: a non-zero status gives
// "price limit events status <code>: <message>" beside the whole result.
struct PriceLimitEventsOutcome {
  PriceLimitEventsResult result;
  Status status;
};

// Trimmed; decimal ids stay; market codes become their old id. "empty market",
// or "unsupported market \"<as given>\": need market_old_id or known market code".
Result<std::string> normalizePriceLimitEventsMarket(std::string_view market);
struct PriceLimitYears {
  int64_t start = 0;
  int64_t end = 0;
};
// Defaults and bounds of the year range; currentYear is the local clock's year.
Result<PriceLimitYears> normalizePriceLimitEventsYears(int64_t start, int64_t end, int64_t currentYear);
struct PriceLimitEventsURL {
  std::string url;
  std::string code;
  std::string market_id;
  PriceLimitYears years;
};
// "<gateway>/d/platform/zxevent/limit_up_down/history/v2/stock/<id>_<escaped code>/<start>/<end>".
Result<PriceLimitEventsURL> buildPriceLimitEventsURL(const PriceLimitEventsRequest& req, int64_t currentYear);
// Decodes the reply; fails only when the body is not the reply document.
Result<PriceLimitEventsOutcome> parsePriceLimitEventsResponse(std::string_view body);

Result<PriceLimitEventsOutcome> getSecurityPriceLimitEvents(const Context& ctx, const PriceLimitEventsRequest& req,
                                                            const HttpGetQuery& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, PriceLimitEventsRequest& out);
}  // namespace quote::json
