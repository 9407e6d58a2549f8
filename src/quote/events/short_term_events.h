// Short-term events (unusual movements of a market's securities and of its
// call auction): the event record, its decoders from hx rows and hq records,
// and the two listing methods on the real-time order servers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "internal/support/value.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

// One unusual-movement event. Hx rows fill name, volume, turnover and
// description; hq records fill the micro timestamp, number, gains and status.
struct ShortTermEvent {
  Time time;                     // always written
  int64_t timestamp_micros = 0;  // omitted when 0
  Security security;             // always written
  std::string name;              // omitted when empty
  double price = 0;              // the five numbers: omitted when 0, null for no value
  double number = 0;
  double gains = 0;
  int64_t status = 0;  // omitted when 0
  double volume = 0;
  double turnover = 0;
  uint32_t event_type = 0;  // omitted when 0
  std::string event_name;   // omitted when empty
  std::string description;  // omitted when empty

  void Write(JsonWriter& w) const;
};

inline constexpr std::string_view kShortTermEventModeMarketRecent = "market_recent";
inline constexpr std::string_view kShortTermEventModeSecurityScoped = "security_scoped";

struct MarketShortTermEventsRequest {
  Market market;
  std::string mode;                     // exactly one of the two modes above
  std::vector<Security> securities;     // security_scoped only
  int64_t max_count = 0;                // 0 or less: 200
  int64_t before_timestamp_micros = 0;  // security_scoped only
};

struct CallAuctionUnusualEventsRequest {
  Market market;
  std::string trade_date;  // trimmed; blank sends "0"
};

// ---- event names and scaled types ----

// The name table's name, or "未知异动类型_<type>".
std::string shortTermEventName(uint32_t type);
// The 16 event types whose hq count (field 19) comes in hundredths.
bool isShortTermEventScaledNumberType(uint32_t type);
// Builds the scaled-type set once (start-up calls it; lookups build it on
// first use otherwise) and checks it.
Status buildShortTermEventScaledNumberTypes();

// ---- decoders ----

// Rows keyed by field name, one event per row in order; "nil HxFile" without
// a file, "decode short-term event row <i>: <cause>" for a bad row.
Result<std::vector<ShortTermEvent>> parseShortTermEventsHxFile(const marketwire::HxFile* file);
Result<ShortTermEvent> decodeShortTermEventRow(const NamedRow* row);
// The record rows (with the file's extension values and index record), then
// each further index group; "nil HqFile", "decode short-term event HQ row
// <i>: <cause>", and "recordsArr[<g>]: ..." around a failure in group g.
Result<std::vector<ShortTermEvent>> parseShortTermEventsHqFile(const marketwire::HqFile* file);
Result<ShortTermEvent> decodeShortTermEventHqRow(const FieldRow* row, const FieldRow* extensions,
                                                 const marketwire::HqFileIndex* index);

// ---- request texts ----

// "id=1701&market=<market>&maxcount=<n>" (n 200 when 0 or less).
Result<std::string> buildShortTermEventsReq(std::string_view market, int64_t maxCount);
// "id=1703&instance=<8 digits>&zipversion=3&method=qucallwarn&reqtype=call&
// market=<market>&tradedate=<date or 0>".
Result<std::string> buildCallAuctionUnusualEventsReq(std::string_view market, std::string_view tradeDate);
// The numeric market id of the V3 text: digits stay; otherwise the market
// dictionary's old id ("unknown market \"..\"").
Result<std::string> normalizeShortTermEventV3Market(std::string_view market);
// A full code loses its dictionary market prefix; anything else is trimmed.
std::string normalizeShortTermEventCode(std::string_view code);
// The V3 lines of method qurealorder, joined by LF.
Result<std::string> buildShortTermEventsV3Req(std::string_view marketID, const std::vector<std::string>& fullCodes,
                                              int64_t maxCount, int64_t beforeMicros);

// ---- the method bodies ----

// Validation first; market_recent asks the hx road, security_scoped the hq
// road. Events without a market get the trimmed request market.
Result<std::vector<ShortTermEvent>> listMarketShortTermEvents(const Context& ctx,
                                                              const MarketShortTermEventsRequest& req,
                                                              const HxFileQuery& hx, const HqFileQuery& hq);
Result<std::vector<ShortTermEvent>> listMarketCallAuctionUnusualEvents(const Context& ctx,
                                                                       const CallAuctionUnusualEventsRequest& req,
                                                                       const HxFileQuery& hx);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, MarketShortTermEventsRequest& out);
Status DecodeValue(const RawValue& v, CallAuctionUnusualEventsRequest& out);
}  // namespace quote::json
