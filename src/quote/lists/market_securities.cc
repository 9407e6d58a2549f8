/*
 * Lists the securities of one market within a requested sort window, from building the request
 * text to turning the reply into a result record. buildMarketSecurityListReq validates and formats
 * the market, sort and optional FuncPeriod parameters. listMarketSecurities sends that text
 * through an HxFileQuery. parseMarketSecurityListHxFile then echoes the normalized request into
 * the result, reads the total count from the reply's extensions, and makes one item per row with a
 * non-blank code. Text the result will hold is charged to the budget before it is built, so an
 * oversized reply fails partway through.
 */
#include "quote/lists/market_securities.h"

#include <array>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/road.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// In each row, field 5 holds the code and field 55 the name; extension field 34056 holds the total
// count.
constexpr uint32_t kFieldCode = 5;
constexpr uint32_t kFieldName = 55;
constexpr uint32_t kExtensionTotalCount = 34056;

// ---- result records ----

constexpr auto kMarketSecurityItemJson = std::to_array<JsonOut<MarketSecurityItem>>({
    Out<&MarketSecurityItem::security>("security"),
    Out<&MarketSecurityItem::full_code>("full_code", kOmitEmpty),
    Out<&MarketSecurityItem::name>("name", kOmitEmpty),
});

constexpr auto kMarketSecuritiesResultJson = std::to_array<JsonOut<MarketSecuritiesResult>>({
    Out<&MarketSecuritiesResult::market>("market", kOmitEmpty),
    Out<&MarketSecuritiesResult::sort_begin>("sort_begin", kOmitEmpty),
    Out<&MarketSecuritiesResult::sort_count>("sort_count", kOmitEmpty),
    Out<&MarketSecuritiesResult::sort_id>("sort_id", kOmitEmpty),
    Out<&MarketSecuritiesResult::sort_order>("sort_order", kOmitEmpty),
    Out<&MarketSecuritiesResult::total_count>("total_count", kOmitEmpty),
    Out<&MarketSecuritiesResult::securities>("securities", kOmitEmpty),
});

// Wraps a conversion error with the row index and field id, e.g. "row 3 field 55", so the failing
// cell can be found. A missing field gives an empty string.
Result<std::string> rowText(const FieldRow& row, size_t i, uint32_t fieldId) {
  auto v = optionalString(row, fieldId);
  if (!v) return Error::Wrap("row " + std::to_string(i) + " field " + std::to_string(fieldId), v.error());
  return v;
}

// The text an item holds: the code twice (security and full code), the
// market (the request's, repeated in every item) and the name.
uint64_t marketSecurityListItemText(std::string_view market, std::string_view code, std::string_view name) {
  // For example, a 6-byte code, a 2-byte market and a 4-byte name count 2*6+2+4 = 18.
  return 2 * code.size() + market.size() + name.size();
}

// The row's code as a security: a full code carries its own market, a bare
// code lives in the requested market. Its text is counted before it is built
// (marketSecurityListItemText).
MarketSecurityItem newMarketSecurityListItem(std::string_view market, std::string_view code, std::string_view name) {
  MarketSecurityItem item;
  SplitCode split = splitFullSecurityCode(code);
  // A code that splits as full uses its own parsed market, and the request's market is ignored for
  // it.
  if (split.full) {
    item.security = Security{std::move(split.code), Market(std::move(split.market))};
  } else {
    item.security = Security{std::string(code), Market(market)};
  }
  item.full_code = std::string(TrimSpace(code));
  item.name = std::string(TrimSpace(name));
  return item;
}

}  // namespace

void MarketSecurityItem::Write(JsonWriter& w) const { writeRecord(w, *this, kMarketSecurityItemJson); }
void MarketSecuritiesResult::Write(JsonWriter& w) const { writeRecord(w, *this, kMarketSecuritiesResultJson); }

// ---- the rules of every sorted list ----

std::string normalizeMarketSecurityListSortOrder(std::string_view order) {
  // Any value other than a trimmed, case-insensitive "a" becomes "D", including a blank one.
  return ToUpperASCII(TrimSpace(order)) == "A" ? "A" : "D";
}

std::string marketSecurityListSortID(std::string_view sortID) {
  std::string_view id = TrimSpace(sortID);
  // A blank sort id falls back to kDefaultListSortID; otherwise the trimmed id is kept.
  return std::string(id.empty() ? kDefaultListSortID : id);
}

// No extensions row, or an absent value, gives a default ListTotalCount rather than an error. A
// non-integer kind or a negative count fails.
Result<ListTotalCount> marketSecurityListTotalCount(const FieldRow* extensions) {
  if (extensions == nullptr) return ListTotalCount{};
  auto it = extensions->find(kExtensionTotalCount);
  if (it == extensions->end() || it->second.IsAbsent()) return ListTotalCount{};
  auto n = asInt64(it->second);
  if (!n) return Error::Wrap("total_count", n.error());
  if (*n < 0) return Error::New("total_count is out of range");
  return ListTotalCount{*n, true};
}

Result<std::optional<ListRowCodeName>> readListRowCodeName(const FieldRow& row, size_t i) {
  QUOTE_ASSIGN_OR_RETURN(std::string code, rowText(row, i, kFieldCode));
  std::string_view trimmed = TrimSpace(code);
  // An empty optional tells the caller to skip the row because its trimmed code is blank. The name
  // is read only after that test, so a bad name in a blank row is never reported.
  if (trimmed.empty()) return std::optional<ListRowCodeName>();
  QUOTE_ASSIGN_OR_RETURN(std::string name, rowText(row, i, kFieldName));
  return std::optional<ListRowCodeName>(ListRowCodeName{std::string(trimmed), std::string(TrimSpace(name))});
}

// ---- request text ----

Result<std::string> buildMarketSecurityListReq(const MarketSecuritiesRequest& req) {
  // The market must be non-blank after trimming. Every text parameter is checked before any text
  // is assembled, and the sort id checked is the one after the default has been applied.
  std::string_view market = TrimSpace(req.market.String());
  if (market.empty()) return Error::New("market is required");
  QUOTE_TRY(protocol::checkRequestTextValue("market", market));
  const std::string sortID = marketSecurityListSortID(req.sort_id);
  QUOTE_TRY(protocol::checkRequestTextValue("sort_id", sortID));
  std::string_view period = TrimSpace(req.func_period);
  QUOTE_TRY(protocol::checkRequestTextValue("func_period", period));

  // E.g. market X, begin 0, count 50, sort id S, order "a" and no period give
  // id=6&market=X&sortbegin=0&sortcount=50&sortid=S&sortorder=A.
  std::string text = "id=6&market=";
  text.append(market);
  text.append("&sortbegin=").append(std::to_string(req.sort_begin));
  text.append("&sortcount=").append(std::to_string(req.sort_count));
  text.append("&sortid=").append(sortID);
  text.append("&sortorder=").append(normalizeMarketSecurityListSortOrder(req.sort_order));
  // FuncPeriod is appended only when it is non-blank after trimming.
  if (!period.empty()) text.append("&FuncPeriod=").append(period);
  return text;
}

// ---- reply ----

Result<MarketSecuritiesResult> parseMarketSecurityListHxFile(const MarketSecuritiesRequest& req,
                                                             const marketwire::HxFile* hx) {
  // A null reply is an error, not an empty list.
  if (hx == nullptr) return Error::New("market security list HxFile missing");
  MarketSecuritiesResult out;
  out.market = std::string(TrimSpace(req.market.String()));
  out.sort_begin = req.sort_begin;
  out.sort_count = req.sort_count;
  out.sort_id = marketSecurityListSortID(req.sort_id);
  out.sort_order = normalizeMarketSecurityListSortOrder(req.sort_order);
  // The request's market, sort id and order, held by the result: text made.
  QUOTE_TRY(budget::Text(out.market.size() + out.sort_id.size() + out.sort_order.size()));
  // Reserves one slot per row, even though rows with a blank code are skipped.
  out.securities.reserve(hx->rows.size());

  // The total count is read before the rows, so a bad extension value fails before any row work.
  QUOTE_ASSIGN_OR_RETURN(ListTotalCount total, marketSecurityListTotalCount(&hx->extensions));
  if (total.present) out.total_count = total.count;

  // Charges each row one step and each kept item its text size, and stops at the first charge the
  // budget refuses.
  budget::Local draw;
  for (size_t i = 0; i < hx->rows.size(); ++i) {
    QUOTE_TRY(draw.Step());
    QUOTE_ASSIGN_OR_RETURN(std::optional<ListRowCodeName> row, readListRowCodeName(hx->rows[i], i));
    if (!row) continue;
    QUOTE_TRY(draw.Text(marketSecurityListItemText(out.market, row->code, row->name)));
    out.securities.push_back(newMarketSecurityListItem(out.market, row->code, row->name));
  }
  return out;
}

Result<MarketSecuritiesResult> listMarketSecurities(const Context& ctx, const MarketSecuritiesRequest& req,
                                                    const HxFileQuery& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildMarketSecurityListReq(req));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
  // The reply is passed by address, so on this path the parser always sees it as non-null.
  return parseMarketSecurityListHxFile(req, &hx);
}

// ---- the Client member ----

Result<MarketSecuritiesResult> Client::ListMarketSecurities(const Context& ctx, const MarketSecuritiesRequest& req) {
  // Uses the client's hxFileRoad as the query that sends the request text.
  return listMarketSecurities(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

// Maps six JSON keys directly onto the request members of the same names.
Status DecodeValue(const RawValue& v, MarketSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<MarketSecuritiesRequest>>({
      F<&MarketSecuritiesRequest::market>("market"),
      F<&MarketSecuritiesRequest::sort_begin>("sort_begin"),
      F<&MarketSecuritiesRequest::sort_count>("sort_count"),
      F<&MarketSecuritiesRequest::sort_id>("sort_id"),
      F<&MarketSecuritiesRequest::sort_order>("sort_order"),
      F<&MarketSecuritiesRequest::func_period>("func_period"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
