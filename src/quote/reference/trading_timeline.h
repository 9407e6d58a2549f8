// Trading timelines: a security's trade date, time zone and the slots of its
// trading day, and whether a market's time index for a day is ready.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/packet.h"
#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/road.h"

namespace quote {

class JsonWriter;

struct SecurityTradingTimelineRequest {
  Security security;
};

struct SecurityTradingTimelinePoint {
  int64_t index = 0;
  int64_t trade_date = 0;
  int64_t time = 0;
  int64_t auction_time = 0;
  int64_t time_index = 0;
  void Write(JsonWriter& w) const;
};

struct SecurityTradingTimeline {
  Security security;
  int64_t trade_date = 0;
  int64_t market_timezone = 0;
  int64_t daylight = 0;
  bool new_minute = false;
  std::vector<int64_t> auction_times;
  std::vector<int64_t> time_indexes;
  std::vector<SecurityTradingTimelinePoint> items;
  std::string source_text;
  void Write(JsonWriter& w) const;
};

struct MarketTimelineReadinessRequest {
  Market market;
  std::string time_index_day;
};

struct MarketTimelineReadinessResult {
  std::string market;  // the short form sent (SH for USHA)
  std::string time_index_day;
  bool ready = false;
  std::string status;
  std::string response_time_index_day;
  std::string source_text;
  void Write(JsonWriter& w) const;
};

// "id=209&instance=<7 digits>&code=..&market=.." of the trimmed security.
Result<std::string> buildTimelineInfoReq(const Security& security);
// The key-value text inside the payload: from the first known key, else from
// the first place that looks like "name=" (nullopt when there is none). The
// searches end at the call's deadline.
Result<std::optional<std::string>> timelineInfoTextFromPayload(Bytes payload);
// The timeline read from the text (the security is left to the caller).
Result<SecurityTradingTimeline> parseTimelineInfoText(std::string text);

// Trimmed, upper-cased; "U" and two more letters give those two (USHA -> SH).
std::string normalizeMarketTimelineReadinessMarket(std::string_view market);
Result<std::string> buildMarketTimelineReadinessRequest(std::string_view marketForm, std::string_view day);
// The reply text of a readiness packet (head checked; "" for no data).
Result<std::string> parseMarketTimelineReadinessPacket(const marketwire::Packet& pkt);
// The readiness of a reply text; the pass over its fields ends at the call's
// deadline.
Result<MarketTimelineReadinessResult> parseMarketTimelineReadinessText(std::string_view text);

Result<SecurityTradingTimeline> getSecurityTradingTimeline(const Context& ctx,
                                                           const SecurityTradingTimelineRequest& req,
                                                           const HxFileQuery& query);
Result<MarketTimelineReadinessResult> checkMarketTimelineReadiness(const Context& ctx,
                                                                   const MarketTimelineReadinessRequest& req,
                                                                   const PacketQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityTradingTimelineRequest& out);
Status DecodeValue(const RawValue& v, MarketTimelineReadinessRequest& out);
}  // namespace quote::json
