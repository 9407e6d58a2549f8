/*
 * Builds the wire requests for three tick queries and decodes the pages they return into Tick
 * records, which can also be written out as JSON. The queries are a security's ticks over a
 * window, its latest time-and-sales ticks, and its pre- or post-market ticks. Each list function
 * follows the same path: validate the request, derive the window bounds, build the request text,
 * run the query with a fresh tickDecoder, and return the rows it collected. The decoder keeps its
 * field metadata in meta_ and compiles it again only when needsLayout reports it for the incoming
 * page. decodeTick then uses that metadata to read each row. The json overloads bind the three
 * request objects by member name.
 */
#include "quote/ticks.h"

#include <array>

#include "internal/support/json_writer.h"
#include "quote/kline.h"

namespace quote {
namespace {

// Request ids passed to the request builders. The pre- and post-market pair is chosen by session
// in buildExtendedHoursTicksReq.
constexpr int64_t kTicksReqID = 205;
constexpr int64_t kTimeAndSalesReqID = 230;
constexpr int64_t kPreMarketTicksReqID = 261;
constexpr int64_t kPostMarketTicksReqID = 262;
constexpr int kTicksInstanceDigits = 8;
// Comma-separated field ids asked of the server. The range variant adds 75, the ask order field,
// and is sent only when the window is given by range.
constexpr std::string_view kTickDataType = "1,5,10,12,18,49";
constexpr std::string_view kTickRangeDataType = "1,5,10,12,18,49,75";

// Ids looked up in each page's metadata. They match the numbers in the data-type lists above.
constexpr uint32_t kFieldTime = 1;
constexpr uint32_t kFieldPrice = 10;
constexpr uint32_t kFieldDealType = 12;
constexpr uint32_t kFieldTransactionCount = 18;
constexpr uint32_t kFieldVolume = 49;
constexpr uint32_t kFieldAskOrder = 75;

// Reads the five required fields in order. The first that fails ends the tick with its status, so
// later fields of that row are not read. The ask order id is read last and is optional.
Status decodeTick(const marketwire::HxPage& page, int64_t row, const tickFieldMeta& meta, Tick& out) {
  QUOTE_TRY(readTimeField(page, row, meta.time, kFieldTime, out.time));
  QUOTE_TRY(readNumberField(page, row, meta.price, kFieldPrice, out.price));
  QUOTE_TRY(readNumberField(page, row, meta.volume, kFieldVolume, out.volume));
  QUOTE_TRY(readUint32Field(page, row, meta.dealType, kFieldDealType, out.deal_type));
  QUOTE_TRY(readNumberField(page, row, meta.transactionCount, kFieldTransactionCount, out.transaction_count));
  // Set before the optional read so that a tick without the field carries zero, which Tick::Write
  // then leaves out.
  out.ask_order_id = 0;
  if (meta.hasAskOrder) {
    // A short or unreadable ask order id is no error: the tick simply has none.
    auto v = requireUint32WithMeta(page, row, meta.askOrder, kFieldAskOrder);
    if (v) out.ask_order_id = *v;
  }
  return {};
}

}  // namespace

// Code, time, price, volume and deal type are always written. transaction_count and ask_order_id
// are written only when nonzero, so a zero value and a missing one give the same JSON.
void Tick::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("code");
  w.String(code);
  w.Key("time");
  w.Int(time);
  w.Key("price");
  w.FiniteDouble(price);
  w.Key("volume");
  w.FiniteDouble(volume);
  w.Key("deal_type");
  w.Uint(deal_type);
  if (transaction_count != 0) {
    w.Key("transaction_count");
    w.FiniteDouble(transaction_count);
  }
  if (ask_order_id != 0) {
    w.Key("ask_order_id");
    w.Uint(ask_order_id);
  }
  w.EndObject();
}

// A range window asks for the data-type list that includes the ask order field. Any other window
// uses the shorter list.
Result<std::string> buildTicksReq(const Security& s, const WindowBounds& bounds) {
  return buildCodeMarketWindowQueryReq(kTicksReqID, kTicksInstanceDigits, s.code, s.market.String(), bounds.start,
                                       bounds.end, bounds.byRange ? kTickRangeDataType : kTickDataType, true);
}

// A range window goes to the US extended-hours builder with both bounds. Otherwise the session
// picks the request id: any session other than post-market gets the pre-market id. The negated
// start is passed where time-and-sales passes its count, so a start of -50 is sent as 50.
Result<std::string> buildExtendedHoursTicksReq(const Security& s, std::string_view session,
                                               const WindowBounds& bounds) {
  if (bounds.byRange) {
    return buildUSExtendedHoursTickReq(s.code, s.market.String(), bounds.start, bounds.end, kTickRangeDataType);
  }
  const int64_t id = session == kSessionPostMarket ? kPostMarketTicksReqID : kPreMarketTicksReqID;
  return buildTradeHistoryTicksReq(id, s.code, s.market.String(), -bounds.start, kTickDataType);
}

// Fields 1, 10, 49, 12 and 18 must all be found, or the whole compile fails. Field 75 may be
// absent, which only clears hasAskOrder.
Status compileTickFieldMeta(const marketwire::HxPage& page, tickFieldMeta& meta) {
  const FieldMetaRequest requests[] = {
      {kFieldTime, &meta.time},
      {kFieldPrice, &meta.price},
      {kFieldVolume, &meta.volume},
      {kFieldDealType, &meta.dealType},
      {kFieldTransactionCount, &meta.transactionCount},
  };
  // Cleared first, so a failed compile leaves the metadata marked unready and the next page
  // compiles it again.
  meta.ready = false;
  QUOTE_TRY(requireFieldMetas(page, requests));
  meta.hasAskOrder = optionalFieldMeta(page, kFieldAskOrder, meta.askOrder);
  // Recorded so needsLayout can compare later pages against the layout this metadata was built
  // from.
  meta.layoutID = page.LayoutID();
  meta.ready = true;
  return {};
}

// Compiles the metadata only when needsLayout asks for it, then appends one Tick per row. Every
// row is stamped with the same code, taken once per page through the codeKey_/code_ cache.
Status tickDecoder::AppendHxPage(marketwire::HxPage& page) {
  if (needsLayout(meta_.ready, meta_.layoutID, page)) QUOTE_TRY(compileTickFieldMeta(page, meta_));
  const std::string& code = cachedCodeString(page, codeKey_, code_);
  return items_.appendPageRows(page, [&](int64_t row, Tick& slot) {
    slot.code = code;
    return decodeTick(page, row, meta_, slot);
  });
}

// Validation errors for the security or the window are returned before any request is built or
// sent. The decoder's rows are moved out only after the query succeeds.
Result<std::vector<Tick>> listSecurityTicks(const Context& ctx, const SecurityTicksRequest& req,
                                            const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_ASSIGN_OR_RETURN(WindowBounds bounds, req.window.protocolBounds());
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildTicksReq(s, bounds));
  tickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// Takes no window: the count in the request decides how many ticks are asked for.
Result<std::vector<Tick>> listSecurityTimeAndSalesTicks(const Context& ctx,
                                                        const SecurityTimeAndSalesTicksRequest& req,
                                                        const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildTradeHistoryTicksReq(kTimeAndSalesReqID, s.code, s.market.String(),
                                                                     req.count, kTickDataType));
  tickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// The session is checked, and the window resolved, before the permission gate. An invalid request
// therefore fails on its own error without consulting the gate, and nothing is built unless the
// gate passes.
Result<std::vector<Tick>> listSecurityExtendedHoursTicks(const Context& ctx,
                                                         const SecurityExtendedHoursTicksRequest& req,
                                                         const PermissionGate& gate, const RowsQuery<Tick>& query) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_TRY(validateExtendedHoursSession(req.session));
  QUOTE_ASSIGN_OR_RETURN(WindowBounds bounds, req.window.protocolBounds());
  QUOTE_TRY(gate(kExtendedHoursTicksFeature));
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildExtendedHoursTicksReq(s, req.session, bounds));
  tickDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

}  // namespace quote

namespace quote::json {

// Binds the request object's members by these names through DecodeObject. Each of the three
// overloads differs only in its field table.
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
