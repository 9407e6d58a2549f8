/*
 * Builds request texts for three tick methods and runs them. Each list function validates and
 * normalises the security, derives window bounds where the request has a window, builds the text,
 * runs the query with a TickDecoder and moves the decoded rows out. The extended-hours method also
 * validates the session and passes the permission gate before any text is built. Client methods
 * bind these to rowsRoad with the caller's row sink, and the json DecodeValue overloads map
 * request keys onto fields.
 */
#include "quote/series/ticks.h"

#include <array>
#include <limits>

#include "internal/protocol/request_text.h"
#include "internal/support/json_out.h"
#include "quote/decode/wire_numbers.h"
#include "internal/support/text.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kTicksReqID = 205;
constexpr int64_t kTimeAndSalesReqID = 230;
constexpr int64_t kPreMarketTicksReqID = 261;
constexpr int64_t kPostMarketTicksReqID = 262;
constexpr int kTicksInstanceDigits = 8;
constexpr std::string_view kTickDataType = "1,5,10,12,18,49";
constexpr std::string_view kTickRangeDataType = "1,5,10,12,18,49,75";

}  // namespace

Result<std::string> buildUSExtendedHoursTickReq(std::string_view code, std::string_view market, int64_t start,
                                                int64_t end, std::string_view datatype) {
  // This default equals kTickRangeDataType; buildExtendedHoursTicksReq always passes that
  // constant, so it never relies on the default.
  if (datatype.empty()) datatype = "1,5,10,12,18,49,75";
  // Id 305 text comes from buildRequestText rather than buildV2QueryReq. The market goes through
  // usExtendedHoursMarket (UNYN becomes UUSD), and start and end are sent as given.
  return protocol::buildRequestText({{"id", 305},
                                     {"market", usExtendedHoursMarket(market)},
                                     {"code", code},
                                     {"datatype", datatype},
                                     {"start", start},
                                     {"end", end}});
}

Result<std::string> buildTradeHistoryTicksReq(int64_t id, std::string_view code, std::string_view market, int64_t count,
                                              std::string_view datatype) {
  if (datatype.empty()) datatype = "1,5,10,12,18,49";
  // Only the extended-hours ids move the market: UNQS stays UNQS for id 230 and becomes UUSA for
  // 261 or 262.
  if (id == 261 || id == 262) market = usExtendedHoursMarket(market);
  // Negating the most negative count would overflow; it is no sensible count either way.
  int64_t start = count == std::numeric_limits<int64_t>::min() ? count : -count;
  return protocol::buildRequestText(
      {{"id", id}, {"market", market}, {"code", code}, {"start", start}, {"end", 0}, {"datatype", datatype}});
}

constexpr auto kTickJson = std::to_array<JsonOut<Tick>>({
    Out<&Tick::code>("code"),
    Out<&Tick::time>("time"),
    Out<&Tick::price>("price"),
    Out<&Tick::volume>("volume"),
    Out<&Tick::deal_type>("deal_type"),
    Out<&Tick::transaction_count>("transaction_count", kOmitEmpty),
    Out<&Tick::ask_order_id>("ask_order_id", kOmitEmpty),
});

void Tick::Write(JsonWriter& w) const { writeRecord(w, *this, kTickJson); }

void Tick::Write(JsonWriter& w, const WireRows<Tick>& wire, size_t row) const {
  writeRecordWire<kTickJson>(w, *this, wire, row);
}

Result<std::string> buildTicksReq(const Security& s, const WindowBounds& bounds) {
  // The last argument appends "&TraceDetail=0". Only a range asks for field 75; kTickColumns marks
  // 75 optional, so pages of a count request still decode, with ask_order_id 0.
  return buildCodeMarketWindowQueryReq(kTicksReqID, kTicksInstanceDigits, s.code, s.market.String(), bounds.start,
                                       bounds.end, bounds.by_range ? kTickRangeDataType : kTickDataType, true);
}

Result<std::string> buildExtendedHoursTicksReq(const Security& s, std::string_view session,
                                               const WindowBounds& bounds) {
  // A range goes to id 305 with its bounds unchanged.
  if (bounds.by_range) {
    return buildUSExtendedHoursTickReq(s.code, s.market.String(), bounds.start, bounds.end, kTickRangeDataType);
  }
  // Any session other than post-market selects pre-market. listSecurityExtendedHoursTicks has
  // already passed the session through validateExtendedHoursSession.
  const int64_t id = session == kSessionPostMarket ? kPostMarketTicksReqID : kPreMarketTicksReqID;
  // For a count, bounds.start is -N. Negating it gives N, and buildTradeHistoryTicksReq negates it
  // back: a count of 50 arrives as start -50, is passed as 50 and is sent as start=-50.
  return buildTradeHistoryTicksReq(id, s.code, s.market.String(), -bounds.start, kTickDataType);
}

Result<std::vector<Tick>> listSecurityTicks(const Context& ctx, const SecurityTicksRequest& req,
                                            const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  // Bounds are checked after the security, so a bad security is reported first.
  QUOTE_ASSIGN_OR_RETURN(WindowBounds bounds, req.window.protocolBounds());
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildTicksReq(s, bounds));
  TickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<Tick>> listSecurityTimeAndSalesTicks(const Context& ctx,
                                                        const SecurityTimeAndSalesTicksRequest& req,
                                                        const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  // count goes through unchecked and is sent negated with end=0, e.g. 20 becomes start=-20.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildTradeHistoryTicksReq(kTimeAndSalesReqID, s.code, s.market.String(),
                                                                     req.count, kTickDataType));
  TickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<Tick>> listSecurityExtendedHoursTicks(const Context& ctx,
                                                         const SecurityExtendedHoursTicksRequest& req,
                                                         const PermissionGate& gate, const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_TRY(validateExtendedHoursSession(req.session));
  QUOTE_ASSIGN_OR_RETURN(WindowBounds bounds, req.window.protocolBounds());
  // The gate receives kExtendedHoursTicksFeature as the feature name; if it refuses, the call ends
  // with its error before the text is built.
  QUOTE_TRY(gate(kExtendedHoursTicksFeature));
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildExtendedHoursTicksReq(s, req.session, bounds));
  TickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Status Client::requireUSARealtimePermission(std::string_view feature) const {
  return quote::requireUSARealtimePermission(permissionSnapshot().get(), feature);
}

Result<std::vector<Tick>> Client::ListSecurityTicks(const Context& ctx, const SecurityTicksRequest& req,
                                                      RowSink<Tick>* sink) {
  // The caller's sink pointer goes to rowsRoad unchanged.
  return listSecurityTicks(ctx, req, rowsRoad<Tick>(sink));
}

Result<std::vector<Tick>> Client::ListSecurityTimeAndSalesTicks(const Context& ctx,
                                                                const SecurityTimeAndSalesTicksRequest& req,
                                                                RowSink<Tick>* sink) {
  return listSecurityTimeAndSalesTicks(ctx, req, rowsRoad<Tick>(sink));
}

Result<std::vector<Tick>> Client::ListSecurityExtendedHoursTicks(const Context& ctx,
                                                                 const SecurityExtendedHoursTicksRequest& req,
                                                                 RowSink<Tick>* sink) {
  return listSecurityExtendedHoursTicks(
      ctx, req, [this](std::string_view f) { return requireUSARealtimePermission(f); }, rowsRoad<Tick>(sink));
}

}  // namespace quote

namespace quote::json {

// Each overload lists the request's keys in a static table; DecodeObject maps each key onto the
// member named beside it.
Status DecodeValue(const RawValue& v, SecurityTicksRequest& out) {
  static constexpr std::array<Field<SecurityTicksRequest>, 2> kFields = {
      F<&SecurityTicksRequest::security>("security"),
      F<&SecurityTicksRequest::window>("window"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityTimeAndSalesTicksRequest& out) {
  static constexpr std::array<Field<SecurityTimeAndSalesTicksRequest>, 2> kFields = {
      F<&SecurityTimeAndSalesTicksRequest::security>("security"),
      F<&SecurityTimeAndSalesTicksRequest::count>("count"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityExtendedHoursTicksRequest& out) {
  static constexpr std::array<Field<SecurityExtendedHoursTicksRequest>, 3> kFields = {
      F<&SecurityExtendedHoursTicksRequest::security>("security"),
      F<&SecurityExtendedHoursTicksRequest::session>("session"),
      F<&SecurityExtendedHoursTicksRequest::window>("window"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
