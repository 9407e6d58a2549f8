// Indicative quotes of one security during a call auction: the opening
// auction of a day, or any phase given as an explicit window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/core/client.h"
#include "quote/decode/hx_columns.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {

class JsonWriter;

inline constexpr std::string_view kCallAuctionOpening = "opening";
inline constexpr std::string_view kCallAuctionClosing = "closing";
inline constexpr std::string_view kCallAuctionCustom = "custom";

struct SecurityCallAuctionQuotesRequest {
  Security security;
  std::string phase;                // "opening", "closing" or "custom"
  Time date;                        // the opening phase's trading day
  std::optional<TimeRange> window;  // the closing and custom phases' window
};

// Read from fields time 1, price 10, cur_volume 49, bid2_vol 27, ask2_vol 33;
// non-finite numbers are written as null.
struct CallAuctionQuote {
  int64_t time = 0;
  double price = 0;
  double cur_volume = 0;
  double bid2_vol = 0;
  double ask2_vol = 0;

  // {"time":..,"price":..,"cur_volume":..,"bid2_vol":..,"ask2_vol":..} with the
  // four floats as JsonFiniteFloat.
  void Write(JsonWriter& w) const;
};

struct CallAuctionWindow {
  Time start;
  Time end;
};

// The window of the request's phase. The opening auction runs 09:15 to 09:25
// exchange time (UTC+8, no daylight saving) on the date's year, month and day
// as read in the date's own offset, whatever the host's time zone.
Result<CallAuctionWindow> callAuctionTimeRange(const SecurityCallAuctionQuotesRequest& req);

// Id 204 with 7 instance digits: code, market, datatype "1,10,27,33,49",
// start and end in Unix seconds. Fails with "code is required", "market is
// required", "start is required", "end is required" or "end before start".
Result<std::string> buildCallAuctionReq(std::string_view code, std::string_view market, const Time& start,
                                        const Time& end);

// Fields 1, 10, 27, 33, 49, resolved and read in this order.
inline constexpr auto kCallAuctionQuoteColumns = std::to_array<HxColumn<CallAuctionQuote>>({
    Col<&CallAuctionQuote::time>(1, Read::kUint32),
    Col<&CallAuctionQuote::price>(10, Read::kFloat64),
    Col<&CallAuctionQuote::bid2_vol>(27, Read::kFloat64),
    Col<&CallAuctionQuote::ask2_vol>(33, Read::kFloat64),
    Col<&CallAuctionQuote::cur_volume>(49, Read::kFloat64),
});
using CallAuctionQuoteDecoder = HxTableDecoder<CallAuctionQuote, kCallAuctionQuoteColumns>;

Result<std::vector<CallAuctionQuote>> listSecurityCallAuctionQuotes(const Context& ctx,
                                                                    const SecurityCallAuctionQuotesRequest& req,
                                                                    const RowsQuery<CallAuctionQuote>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityCallAuctionQuotesRequest& out);
}  // namespace quote::json
