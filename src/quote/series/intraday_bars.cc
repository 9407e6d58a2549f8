/*
 * Builds and runs the minute-bar requests for one security on one trading day: the regular session
 * under id 207, and the US pre-market or post-market session under id 263 or 264. Both list
 * functions validate the security, build the text through buildIntradayBarsReq, hand a fresh
 * IntradayBarDecoder to the given RowsQuery and return the decoder's rows. The extended-hours path
 * also checks the session and date and passes the permission gate before anything is sent. The
 * Client methods supply the rows road and, for extended hours, the USA realtime permission check.
 */
#include "quote/series/intraday_bars.h"

#include <array>

#include "internal/protocol/request_text.h"
#include "internal/support/json_out.h"
#include "quote/decode/wire_numbers.h"
#include "internal/support/text.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kIntradayBarsReqID = 207;
constexpr int64_t kPreMarketBarsReqID = 263;
constexpr int64_t kPostMarketBarsReqID = 264;
constexpr int kIntradayInstanceDigits = 8;
// These field ids must stay in step with kIntradayBarColumns: a required column the page lacks
// makes the decoder fail with "field N missing".
constexpr std::string_view kIntradayDataType = "1,10,13,19,40";

}  // namespace

// Output member order, shared by both Write overloads.
constexpr auto kIntradayBarJson = std::to_array<JsonOut<IntradayBar>>({
    Out<&IntradayBar::time>("time"),
    Out<&IntradayBar::price>("price"),
    Out<&IntradayBar::volume>("volume"),
    Out<&IntradayBar::turnover>("turnover"),
    Out<&IntradayBar::lead_indicator>("lead_indicator"),
});

void IntradayBar::Write(JsonWriter& w) const { writeRecord(w, *this, kIntradayBarJson); }

void IntradayBar::Write(JsonWriter& w, const WireRows<IntradayBar>& wire, size_t row) const {
  writeRecordWire<kIntradayBarJson>(w, *this, wire, row);
}

// The market is a separate argument so the extended-hours path can send usExtendedHoursMarket's
// market instead of the security's own.
Result<std::string> buildIntradayBarsReq(int64_t id, const Security& s, std::string_view market,
                                         std::string_view date) {
  return protocol::buildV2QueryReq(
      id, kIntradayInstanceDigits,
      {{"code", s.code}, {"market", market}, {"datatype", kIntradayDataType}, {"date", date}});
}

Result<std::vector<IntradayBar>> listSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req,
                                                          const RowsQuery<IntradayBar>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  // The date goes through untouched: unlike the extended-hours path it is neither trimmed nor
  // required here.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildIntradayBarsReq(kIntradayBarsReqID, s, s.market.String(), req.date));
  IntradayBarDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<IntradayBar>> listSecurityExtendedHoursIntradayBars(
    const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req, const PermissionGate& gate,
    const RowsQuery<IntradayBar>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_TRY(validateExtendedHoursSession(req.session));
  std::string_view date = TrimSpace(req.date);
  // A date of only spaces trims to empty and is refused here.
  if (date.empty()) return Error::New("date is required");
  QUOTE_TRY(protocol::checkRequestTextValue("date", date));
  // The gate comes after every request check, so a malformed request fails on its own error
  // without a permission check, and nothing is sent until the gate passes.
  QUOTE_TRY(gate(kExtendedHoursIntradayBarsFeature));
  // Only the post-market session selects 264; every other session that passed validation selects
  // 263.
  const int64_t id = req.session == kSessionPostMarket ? kPostMarketBarsReqID : kPreMarketBarsReqID;
  QUOTE_ASSIGN_OR_RETURN(std::string text,
                         buildIntradayBarsReq(id, s, usExtendedHoursMarket(s.market.String()), date));
  IntradayBarDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Result<std::vector<IntradayBar>> Client::ListSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req,
                                                                  RowSink<IntradayBar>* sink) {
  return listSecurityIntradayBars(ctx, req, rowsRoad<IntradayBar>(sink));
}

Result<std::vector<IntradayBar>> Client::ListSecurityExtendedHoursIntradayBars(
    const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req, RowSink<IntradayBar>* sink) {
  // The gate lambda forwards the feature name to requireUSARealtimePermission on this client.
  return listSecurityExtendedHoursIntradayBars(
      ctx, req, [this](std::string_view f) { return requireUSARealtimePermission(f); }, rowsRoad<IntradayBar>(sink));
}

}  // namespace quote

namespace quote::json {

// Maps the JSON members "security" and "date" onto the request through DecodeObject.
Status DecodeValue(const RawValue& v, IntradayBarsRequest& out) {
  static constexpr std::array<Field<IntradayBarsRequest>, 2> kFields = {
      F<&IntradayBarsRequest::security>("security"),
      F<&IntradayBarsRequest::date>("date"),
  };
  return DecodeObject(v, out, kFields);
}

// The same for the extended-hours request, with "session" between security and date.
Status DecodeValue(const RawValue& v, SecurityExtendedHoursIntradayBarsRequest& out) {
  static constexpr std::array<Field<SecurityExtendedHoursIntradayBarsRequest>, 3> kFields = {
      F<&SecurityExtendedHoursIntradayBarsRequest::security>("security"),
      F<&SecurityExtendedHoursIntradayBarsRequest::session>("session"),
      F<&SecurityExtendedHoursIntradayBarsRequest::date>("date"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
