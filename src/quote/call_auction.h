// Indicative quotes of one security during a call auction: the opening
// auction of a day, or any phase given as an explicit window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/conversions.h"
#include "quote/rows.h"
#include "quote/security.h"
#include "quote/series_common.h"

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

// CallAuctionQuote (conversions.h): time 1, price 10, cur_volume 49, bid2_vol 27,
// ask2_vol 33; its non-finite numbers are written as null.

struct CallAuctionWindow {
  Time start;
  Time end;
};

// The window of the request's phase. The opening auction runs 09:15 to 09:25
// exchange time (UTC+8, no daylight saving) on the date's year, month and day
// as read in the date's own offset, whatever the host's time zone.
Result<CallAuctionWindow> callAuctionTimeRange(const SecurityCallAuctionQuotesRequest& req);

struct callAuctionQuoteFieldMeta {
  bool ready = false;
  uint64_t layoutID = 0;
  marketwire::HxFieldMeta time, price, bid2Vol, ask2Vol, curVolume;
};

// Fields 1, 10, 27, 33, 49 in this order; "field N missing" for the first absent.
Status compileCallAuctionQuoteMeta(const marketwire::HxPage& page, callAuctionQuoteFieldMeta& meta);

class callAuctionQuoteDecoder final : public hxPageDecoder<CallAuctionQuote> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<CallAuctionQuote>& Result() override { return items_.Result(); }

 private:
  decoderItems<CallAuctionQuote> items_;
  callAuctionQuoteFieldMeta meta_;
};

Result<std::vector<CallAuctionQuote>> listSecurityCallAuctionQuotes(const Context& ctx,
                                                                    const SecurityCallAuctionQuotesRequest& req,
                                                                    const RowsQuery<CallAuctionQuote>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityCallAuctionQuotesRequest& out);
}  // namespace quote::json
