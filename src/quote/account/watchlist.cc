/*
 * Reads and changes the account's watchlist through the main cloud client, and converts securities
 * between this side's form and the cloud's. Requests are checked and turned into cloud securities,
 * with a trimmed code and the market as a cloud market id, before the client is even checked.
 * Replies become snapshot or update records: numeric market ids are replaced by market codes from
 * the market dictionary, and the texts copied in are charged to the budget. The file also holds
 * the conversions block descriptions use, from full codes to "market-id:code" selector values and
 * from reply row codes back to full codes. Each Client method passes its request and
 * mainCloudRoad(*this) to the matching function.
 */
#include "quote/account/watchlist.h"

#include <map>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// ---- result records ----

constexpr auto kSnapshotJson = std::to_array<JsonOut<AccountWatchlistSnapshot>>({
    Out<&AccountWatchlistSnapshot::status_code>("status_code"),
    Out<&AccountWatchlistSnapshot::status_message>("status_message"),
    Out<&AccountWatchlistSnapshot::securities>("securities"),
    Out<&AccountWatchlistSnapshot::modified_at>("modified_at", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::version>("version", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::count>("count", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::merge_status>("merge_status", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::alert>("alert", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::source_securities>("source_securities", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::source_pinned_securities>("source_pinned_securities", kOmitEmpty),
});

// The update shares the snapshot's fields except merge_status and alert. status_code,
// status_message and securities are written unconditionally, and the rest carry kOmitEmpty.
constexpr auto kUpdateJson = std::to_array<JsonOut<AccountWatchlistUpdate>>({
    Out<&AccountWatchlistUpdate::status_code>("status_code"),
    Out<&AccountWatchlistUpdate::status_message>("status_message"),
    Out<&AccountWatchlistUpdate::securities>("securities"),
    Out<&AccountWatchlistUpdate::modified_at>("modified_at", kOmitEmpty),
    Out<&AccountWatchlistUpdate::version>("version", kOmitEmpty),
    Out<&AccountWatchlistUpdate::count>("count", kOmitEmpty),
    Out<&AccountWatchlistUpdate::source_securities>("source_securities", kOmitEmpty),
    Out<&AccountWatchlistUpdate::source_pinned_securities>("source_pinned_securities", kOmitEmpty),
});

// Add and remove return this for an empty list. Replace accepts an empty list.
Error securitiesRequired() { return Error::New("securities is required"); }

// The list is read as the query reads it (counted, stepped); the source texts,
// the status message and the modify time go into the answer whole beside it
// and count as the text they make.
Result<AccountWatchlistUpdate> newAccountWatchlistUpdate(const cloud::SelfStockModifyResult& r) {
  // The list string is parsed before anything is charged, so a parse failure returns before any
  // budget is used.
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloud::ReadSelfStockString(r.data.current_selfstock));
  // The four texts are charged as one sum before any of them is copied.
  QUOTE_TRY(budget::Text(r.data.current_selfstock.size() + r.data.current_tops.size() + r.status_msg.size() +
                         r.data.modify_time.size()));
  AccountWatchlistUpdate out;
  out.status_code = r.status_code;
  out.status_message = r.status_msg;
  // Markets come back as codes wherever the dictionary knows the numeric id.
  QUOTE_ASSIGN_OR_RETURN(out.securities, newSecurities(list));
  out.modified_at = r.data.modify_time;
  out.version = r.data.version;
  out.count = r.data.count;
  out.source_securities = r.data.current_selfstock;
  out.source_pinned_securities = r.data.current_tops;
  return out;
}

// The status message is charged unconditionally, and the data texts only when data is present.
// Without data, the optional fields keep their defaults. The securities come from r.securities,
// not from parsing the selfstock text.
Result<AccountWatchlistSnapshot> newAccountWatchlistSnapshot(const cloud::SelfStockQueryResult& r) {
  QUOTE_TRY(budget::Text(r.status_msg.size()));
  if (r.data) {
    QUOTE_TRY(budget::Text(r.data->selfstock.size() + r.data->top_list.size() + r.data->alert_text.size() +
                           r.data->modify_time.size()));
  }
  AccountWatchlistSnapshot out;
  out.status_code = r.status_code;
  out.status_message = r.status_msg;
  QUOTE_ASSIGN_OR_RETURN(out.securities, newSecurities(r.securities));
  if (r.data) {
    out.modified_at = r.data->modify_time;
    out.version = r.data->version;
    out.count = r.data->count;
    out.merge_status = r.data->merge_status;
    out.alert = r.data->alert_text;
    out.source_securities = r.data->selfstock;
    out.source_pinned_securities = r.data->top_list;
  }
  return out;
}

}  // namespace

// An error from cloudClient passes through unchanged. A null client becomes the error "nil cloud
// client", and otherwise the pointer is returned as the CloudClientAPI interface.
CloudRoad mainCloudRoad(const Client& client) {
  QUOTE_ASSIGN_OR_RETURN(std::shared_ptr<cloud::Client> c, client.cloudClient());
  if (!c) return Error::New("nil cloud client");
  return std::shared_ptr<CloudClientAPI>(std::move(c));
}

void AccountWatchlistSnapshot::Write(JsonWriter& w) const { writeRecord(w, *this, kSnapshotJson); }
void AccountWatchlistUpdate::Write(JsonWriter& w) const { writeRecord(w, *this, kUpdateJson); }
// ---- cloud market ids ----

Result<std::string> cloudMarketID(std::string_view market) {
  // A number must be an old id the dictionary knows, and it comes back reformatted from the parsed
  // value. For example, " 17 " gives "17" when old id 17 is known, and an error when it is not.
  // Any other text is read as a market code by marketID.
  std::string_view t = TrimSpace(market);
  if (std::optional<int64_t> id = parseDecimalInt64(t)) {
    if (marketDictionary().FindCodeByOldID(*id) == nullptr) {
      return Error::New("unknown cloud market id " + std::to_string(*id));
    }
    return std::to_string(*id);
  }
  QUOTE_ASSIGN_OR_RETURN(int64_t id, marketID(t));
  return std::to_string(id);
}

// The watchlist and a group's context are stored as one list string, codes
// and markets each '|'-joined and the two parts ','-joined: a code or market
// holding either would change the stored list.
constexpr std::string_view kListSeparators = "|,";

// An empty value passes. For example, code "A|B" at index 2 fails with "securities[2].code must
// not contain '|' or ','".
Status checkListItem(size_t i, std::string_view field, std::string_view value) {
  if (value.find_first_of(kListSeparators) == std::string_view::npos) return {};
  return Error::New("securities[" + std::to_string(i) + "]." + std::string(field) + " must not contain '|' or ','");
}

// For each entry, the trimmed code must be non-empty, and the code and market must be free of
// separators. The market must then convert to a cloud id, and its error is wrapped with
// "securities[i]". The first failing entry ends the call, and an empty input gives an empty
// output.
Result<std::vector<cloud::Security>> cloudSecurities(const std::vector<Security>& securities) {
  std::vector<cloud::Security> out;
  out.reserve(securities.size());
  for (size_t i = 0; i < securities.size(); ++i) {
    std::string_view code = TrimSpace(securities[i].code);
    if (code.empty()) return Error::New("securities[" + std::to_string(i) + "].code is required");
    QUOTE_TRY(checkListItem(i, "code", code));
    QUOTE_TRY(checkListItem(i, "market", securities[i].market.String()));
    Result<std::string> market = cloudMarketID(securities[i].market.String());
    if (!market) return Error::Wrap("securities[" + std::to_string(i) + "]", market.error());
    out.push_back(cloud::Security{std::string(code), std::move(*market)});
  }
  return out;
}

// A numeric market that the dictionary knows becomes its code, and that code's length is charged
// as text. An unknown number stays as trimmed text, a known market code is normalized, and any
// other market is kept trimmed. Codes are trimmed too.
Result<std::vector<Security>> newSecurities(const std::vector<cloud::Security>& securities) {
  std::vector<Security> out;
  out.reserve(securities.size());
  budget::Local draw;
  for (const cloud::Security& s : securities) {
    std::string market(TrimSpace(s.market));
    if (std::optional<int64_t> id = parseDecimalInt64(market)) {
      // The market's code from the table takes the id's place: text made.
      if (const std::string* code = marketDictionary().FindCodeByOldID(*id)) {
        QUOTE_TRY(draw.Text(code->size()));
        market = *code;
      }
    } else if (marketOldIDByCode(market)) {
      market = normalizeMarketCode(market);
    }
    out.push_back(Security{std::string(TrimSpace(s.code)), Market(std::move(market))});
  }
  return out;
}

// Any failure from newSecurities yields an empty list, so callers cannot tell a failure from an
// empty watchlist.
std::vector<Security> parseSelfStockString(std::string_view text) {
  Result<std::vector<Security>> out = newSecurities(cloud::ParseSelfStockString(text));
  return out ? std::move(*out) : std::vector<Security>{};
}

// Blank codes are skipped. The first four characters, upper-cased, name the market, and the rest,
// not upper-cased, is the code, so a code must be longer than four characters. For example,
// "urfi885" gives code "885" with the decimal id of market "URFI".
Result<std::vector<cloud::Security>> codesToCloudSecurities(const std::vector<std::string>& codes) {
  std::vector<cloud::Security> out;
  for (const std::string& raw : codes) {
    std::string_view code = TrimSpace(raw);
    if (code.empty()) continue;
    if (code.size() <= 4) return Error::New("invalid full security code " + QuoteText(raw));
    std::string prefix = ToUpperASCII(code.substr(0, 4));
    Result<int64_t> id = marketID(prefix);
    if (!id) {
      return Error::Wrap("unsupported market prefix " + QuoteText(prefix) + " in code " + QuoteText(raw), id.error());
    }
    out.push_back(cloud::Security{std::string(code.substr(4)), std::to_string(*id)});
  }
  return out;
}

// values holds "id:code" for the cloud selector, and full_codes holds the dictionary's market code
// plus the code. Both are in input order, with blank codes left out.
Result<SpecificDataCodes> convertCodesToSpecificDataValues(const std::vector<std::string>& codes) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, codesToCloudSecurities(codes));
  SpecificDataCodes out;
  for (const cloud::Security& s : list) {
    QUOTE_ASSIGN_OR_RETURN(std::string market, marketCodeFromCloudMarketID(s.market));
    out.values.push_back(s.market + ":" + s.code);
    out.full_codes.push_back(market + s.code);
  }
  return out;
}

// A blank code returns an empty string, not an error. The code is split at its first ':', the left
// part is converted from a cloud market id, and the trimmed right part is appended.
Result<std::string> specificDataRowCodeToFullCode(std::string_view code) {
  std::string_view t = TrimSpace(code);
  if (t.empty()) return std::string();
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return Error::New("invalid specific_data row code " + QuoteText(t));
  QUOTE_ASSIGN_OR_RETURN(std::string market, marketCodeFromCloudMarketID(t.substr(0, colon)));
  return market + std::string(TrimSpace(t.substr(colon + 1)));
}

// ---- method bodies ----

Result<AccountWatchlistSnapshot> getAccountWatchlist(const Context& ctx, const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockQueryResult r, (*cloud)->QuerySelfStock(ctx));
  return newAccountWatchlistSnapshot(r);
}

Result<AccountWatchlistUpdate> addAccountWatchlistSecurities(const Context& ctx,
                                                             const AddAccountWatchlistSecuritiesRequest& req,
                                                             const CloudRoad& cloud) {
  // The list is checked and converted before the cloud is, so a bad request reports its own error
  // even when there is no client.
  if (req.securities.empty()) return securitiesRequired();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->AddSelfStock(ctx, list, req.add_to_front));
  return newAccountWatchlistUpdate(r);
}

Result<AccountWatchlistUpdate> replaceAccountWatchlistSecurities(const Context& ctx,
                                                                 const ReplaceAccountWatchlistSecuritiesRequest& req,
                                                                 const CloudRoad& cloud) {
  // There is no emptiness check here. req.version is passed to the cloud unchanged.
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->ReplaceSelfStock(ctx, req.version, list));
  return newAccountWatchlistUpdate(r);
}

Result<AccountWatchlistUpdate> removeAccountWatchlistSecurities(const Context& ctx,
                                                                const RemoveAccountWatchlistSecuritiesRequest& req,
                                                                const CloudRoad& cloud) {
  // This runs the same checks as add, with the empty list refused first.
  if (req.securities.empty()) return securitiesRequired();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->RemoveSelfStock(ctx, list));
  return newAccountWatchlistUpdate(r);
}

// Clear takes no request, so only a missing client or a failed call can end it early.
Result<AccountWatchlistUpdate> clearAccountWatchlist(const Context& ctx, const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->ClearSelfStock(ctx));
  return newAccountWatchlistUpdate(r);
}

// ---- quote::Client ----

Result<AccountWatchlistSnapshot> Client::GetAccountWatchlist(const Context& ctx) {
  // Every Client watchlist method below only binds the main cloud road and delegates.
  return getAccountWatchlist(ctx, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::AddAccountWatchlistSecurities(const Context& ctx,
                                                                     const AddAccountWatchlistSecuritiesRequest& req) {
  return addAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::ReplaceAccountWatchlistSecurities(
    const Context& ctx, const ReplaceAccountWatchlistSecuritiesRequest& req) {
  return replaceAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::RemoveAccountWatchlistSecurities(
    const Context& ctx, const RemoveAccountWatchlistSecuritiesRequest& req) {
  return removeAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::ClearAccountWatchlist(const Context& ctx) {
  return clearAccountWatchlist(ctx, mainCloudRoad(*this));
}

}  // namespace quote

namespace quote::json {
// An add request has two fields, "securities" and "add_to_front". Emptiness is checked in
// addAccountWatchlistSecurities, not here.
Status DecodeValue(const RawValue& v, AddAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<AddAccountWatchlistSecuritiesRequest>>({
      F<&AddAccountWatchlistSecuritiesRequest::securities>("securities"),
      F<&AddAccountWatchlistSecuritiesRequest::add_to_front>("add_to_front"),
  });
  return DecodeObject(v, out, kFields);
}

// A replace request has "version" and "securities", and the list may be empty.
Status DecodeValue(const RawValue& v, ReplaceAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<ReplaceAccountWatchlistSecuritiesRequest>>({
      F<&ReplaceAccountWatchlistSecuritiesRequest::version>("version"),
      F<&ReplaceAccountWatchlistSecuritiesRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

// A remove request has only "securities", and it must be non-empty when used.
Status DecodeValue(const RawValue& v, RemoveAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<RemoveAccountWatchlistSecuritiesRequest>>({
      F<&RemoveAccountWatchlistSecuritiesRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
