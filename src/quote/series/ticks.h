// Individual trades of one security: ticks of a count-or-range window, the
// last trades (time and sales) and US pre-market or post-market trades.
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

struct SecurityTicksRequest {
  Security security;
  QueryWindow window;
};

struct SecurityTimeAndSalesTicksRequest {
  Security security;
  int64_t count = 0;  // sent negated, unchecked
};

struct SecurityExtendedHoursTicksRequest {
  Security security;
  std::string session;  // "pre_market" or "post_market"
  QueryWindow window;
};

struct Tick {
  std::string code;   // the page's code key text
  int64_t time = 0;   // field 1 as sent (unsigned 32-bit)
  double price = 0;   // 10
  double volume = 0;  // 49
  uint32_t deal_type = 0;         // 12, uninterpreted
  double transaction_count = 0;   // 18, omitted when 0
  uint32_t ask_order_id = 0;      // 75 when the page has it, omitted when 0

  void Write(JsonWriter& w) const;
  // The same text, the numbers with a raw cell in wire (row `row`) written
  // from it.
  void Write(JsonWriter& w, const WireRows<Tick>& wire, size_t row) const;
};

inline constexpr std::string_view kExtendedHoursTicksFeature = "Client.ListSecurityExtendedHoursTicks";

// ---- request texts ----

// Id 205 (8 instance digits, "&TraceDetail=0"): start=-N&end=0 with datatype
// "1,5,10,12,18,49" for a count, Unix seconds and "1,5,10,12,18,49,75" for a range.
Result<std::string> buildTicksReq(const Security& s, const WindowBounds& bounds);
// Id 261 (pre-market) or 262 (post-market) by count, id 305 by range.
Result<std::string> buildExtendedHoursTicksReq(const Security& s, std::string_view session,
                                               const WindowBounds& bounds);

// ---- decoder ----

// Fields 1, 10, 49, 12, 18 are required ("field N missing" for the first a
// page lacks); an unreadable or absent 75 leaves the ask order id 0.
inline constexpr auto kTickColumns = std::to_array<HxColumn<Tick>>({
    Col<&Tick::time>(1, Read::kUint32),
    Col<&Tick::price>(10, Read::kFloat64),
    Col<&Tick::volume>(49, Read::kFloat64),
    Col<&Tick::deal_type>(12, Read::kUint32),
    Col<&Tick::transaction_count>(18, Read::kFloat64),
    Col<&Tick::ask_order_id>(75, Read::kUint32, kOptional),
});
// Resolves the layout again whenever a page carries another non-zero layout
// id; every row takes the page's code key text.
using TickDecoder = HxTableDecoder<Tick, kTickColumns, Relayout::kOnNewLayout, &Tick::code>;

// ---- method bodies ----

Result<std::vector<Tick>> listSecurityTicks(const Context& ctx, const SecurityTicksRequest& req,
                                            const RowsQuery<Tick>& query);
Result<std::vector<Tick>> listSecurityTimeAndSalesTicks(const Context& ctx,
                                                        const SecurityTimeAndSalesTicksRequest& req,
                                                        const RowsQuery<Tick>& query);
// The permission gate runs after every check of the request, before anything is sent.
Result<std::vector<Tick>> listSecurityExtendedHoursTicks(const Context& ctx,
                                                         const SecurityExtendedHoursTicksRequest& req,
                                                         const PermissionGate& gate, const RowsQuery<Tick>& query);

// "id=305&market=..&code=..&datatype=..&start=..&end=.." (no instance or
// zipversion); datatype "" means "1,5,10,12,18,49,75".
Result<std::string> buildUSExtendedHoursTickReq(std::string_view code, std::string_view market, int64_t start,
                                                int64_t end, std::string_view datatype);
// "id=<id>&market=..&code=..&start=<-count>&end=0&datatype=.."; datatype ""
// means "1,5,10,12,18,49"; ids 261 and 262 map the market as above.
Result<std::string> buildTradeHistoryTicksReq(int64_t id, std::string_view code, std::string_view market, int64_t count,
                                              std::string_view datatype);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityTicksRequest& out);
Status DecodeValue(const RawValue& v, SecurityTimeAndSalesTicksRequest& out);
Status DecodeValue(const RawValue& v, SecurityExtendedHoursTicksRequest& out);
}  // namespace quote::json
