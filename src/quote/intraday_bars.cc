/*
 * Requests and decodes intraday bars for one security, either in regular hours or in an extended
 * pre- or post-market session. A request text is built with buildV2QueryReq and run through the
 * caller's RowsQuery, which feeds hx pages to intradayBarDecoder. The decoder compiles field metas
 * once per layout with compileIntradayBarMeta, then decodes each row with decodeIntradayBarCore.
 * The datatype list names the same five field ids the decoder reads, and only the lead indicator
 * may be missing.
 */
#include "quote/intraday_bars.h"

#include <array>

#include "internal/support/json_writer.h"
#include "internal/support/text.h"

namespace quote {
namespace {

// The request id selects the query kind; the extended-hours function uses 264 for the post-market
// session and 263 otherwise.
constexpr int64_t kIntradayBarsReqID = 207;
constexpr int64_t kPreMarketBarsReqID = 263;
constexpr int64_t kPostMarketBarsReqID = 264;
constexpr int kIntradayInstanceDigits = 8;
// Lists field ids 1, 10, 13, 19 and 40, the same ids as the kField constants below.
constexpr std::string_view kIntradayDataType = "1,10,13,19,40";

constexpr uint32_t kFieldTime = 1;
constexpr uint32_t kFieldPrice = 10;
constexpr uint32_t kFieldVolume = 13;
constexpr uint32_t kFieldTurnover = 19;
constexpr uint32_t kFieldLeadIndicator = 40;

}  // namespace

void IntradayBar::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("time");
  w.Int(time);
  w.Key("price");
  w.FiniteDouble(price);
  w.Key("volume");
  w.FiniteDouble(volume);
  w.Key("turnover");
  w.FiniteDouble(turnover);
  w.Key("lead_indicator");
  w.FiniteDouble(lead_indicator);
  w.EndObject();
}

Result<std::string> buildIntradayBarsReq(int64_t id, const Security& s, std::string_view market,
                                         std::string_view date) {
  return buildV2QueryReq(id, kIntradayInstanceDigits,
                         {{"code", s.code}, {"market", market}, {"datatype", kIntradayDataType}, {"date", date}});
}

Status compileIntradayBarMeta(const marketwire::HxPage& page, intradayBarFieldMeta& meta) {
  const FieldMetaRequest requests[] = {
      {kFieldTime, &meta.time},
      {kFieldPrice, &meta.price},
      {kFieldVolume, &meta.volume},
      {kFieldTurnover, &meta.turnover},
  };
  // Cleared before the lookups, so a missing required field leaves ready false and the next page
  // compiles again instead of using half-written metas.
  meta.ready = false;
  QUOTE_TRY(requireFieldMetas(page, requests));
  // An absent lead indicator is not an error; hasLeadIndicator records whether leadIndicator was
  // filled.
  meta.hasLeadIndicator = optionalFieldMeta(page, kFieldLeadIndicator, meta.leadIndicator);
  // Kept so needsLayout can tell when a later page brings a different layout.
  meta.layoutID = page.LayoutID();
  meta.ready = true;
  return {};
}

// The first failing required field fails the row. lead_indicator is reset to 0 before the optional
// read, so a reused slot never keeps an earlier row's value.
Status decodeIntradayBarCore(const marketwire::HxPage& page, int64_t row, const intradayBarFieldMeta& meta,
                             IntradayBar& out) {
  QUOTE_TRY(readTimeField(page, row, meta.time, kFieldTime, out.time));
  QUOTE_TRY(readNumberField(page, row, meta.price, kFieldPrice, out.price));
  QUOTE_TRY(readNumberField(page, row, meta.volume, kFieldVolume, out.volume));
  QUOTE_TRY(readNumberField(page, row, meta.turnover, kFieldTurnover, out.turnover));
  out.lead_indicator = 0;
  if (meta.hasLeadIndicator) {
    // An unreadable lead indicator leaves 0: the bar itself is still good.
    auto v = requireFloat64WithMeta(page, row, meta.leadIndicator, kFieldLeadIndicator);
    if (v) out.lead_indicator = *v;
  }
  return {};
}

Status intradayBarDecoder::AppendHxPage(marketwire::HxPage& page) {
  // Compiles on the first page and again whenever needsLayout reports a layout change, then
  // appends one bar per page row into items_.
  if (needsLayout(meta_.ready, meta_.layoutID, page)) QUOTE_TRY(compileIntradayBarMeta(page, meta_));
  return items_.appendPageRows(
      page, [&](int64_t row, IntradayBar& slot) { return decodeIntradayBarCore(page, row, meta_, slot); });
}

Result<std::vector<IntradayBar>> listSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req,
                                                          const RowsQuery<IntradayBar>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  // The market is the security's own, and req.date goes into the request as given, without the
  // trimming and checks the extended-hours function applies.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildIntradayBarsReq(kIntradayBarsReqID, s, s.market.String(), req.date));
  intradayBarDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// Checks run in a fixed order: security, session, non-blank trimmed date, date text, and last the
// permission gate. A malformed request therefore fails before the gate is consulted. The market is
// mapped through usExtendedHoursMarket.
Result<std::vector<IntradayBar>> listSecurityExtendedHoursIntradayBars(
    const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req, const PermissionGate& gate,
    const RowsQuery<IntradayBar>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_TRY(validateExtendedHoursSession(req.session));
  std::string_view date = TrimSpace(req.date);
  if (date.empty()) return Error::New("date is required");
  QUOTE_TRY(checkRequestTextValue("date", date));
  QUOTE_TRY(gate(kExtendedHoursIntradayBarsFeature));
  // Any session that passed validation and is not post-market uses the pre-market id.
  const int64_t id = req.session == kSessionPostMarket ? kPostMarketBarsReqID : kPreMarketBarsReqID;
  QUOTE_ASSIGN_OR_RETURN(std::string text,
                         buildIntradayBarsReq(id, s, usExtendedHoursMarket(s.market.String()), date));
  intradayBarDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

}  // namespace quote

namespace quote::json {

// Maps the JSON keys "security" and "date" onto the request members.
Status DecodeValue(const RawValue& v, IntradayBarsRequest& out) {
  static constexpr std::array<Field<IntradayBarsRequest>, 2> kFields = {
      F<&IntradayBarsRequest::security>("security"),
      F<&IntradayBarsRequest::date>("date"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityExtendedHoursIntradayBarsRequest& out) {
  static constexpr std::array<Field<SecurityExtendedHoursIntradayBarsRequest>, 3> kFields = {
      F<&SecurityExtendedHoursIntradayBarsRequest::security>("security"),
      F<&SecurityExtendedHoursIntradayBarsRequest::session>("session"),
      F<&SecurityExtendedHoursIntradayBarsRequest::date>("date"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
