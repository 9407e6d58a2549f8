/*
 * Reads and rewrites the user's watchlist on the cloud. Replies are JSON, decoded by the
 * DecodeValue overloads into the query and modify records. A non-200 HTTP status or a nonzero
 * in-body status becomes an APIError tagged with the call's stage and carrying the body.
 * QuerySelfStock fetches the list and its version, and ReplaceSelfStock posts a whole new list
 * with a version. AddSelfStock, RemoveSelfStock and ClearSelfStock each query first, build the new
 * list from that reply, and replace it using the version the query returned.
 */
#include "internal/cloud/selfstock.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "internal/cloud/client.h"
#include "internal/support/budget.h"
#include "internal/support/json_reader.h"
#include "internal/support/text.h"

namespace quote::cloud {

// Reply records, read by exact member names (others ignored). Found by
// argument-dependent lookup from the JSON reader's templates.
Status DecodeValue(const json::RawValue& v, SelfStockQueryData& out) {
  // Maps reply member names to fields, some renamed ("rtime" to modify_time, "num" to count,
  // "tops" to top_list); members not listed are skipped rather than failing.
  static constexpr auto kFields = std::to_array<json::Field<SelfStockQueryData>>({
      json::F<&SelfStockQueryData::selfstock>("selfstock"),
      json::F<&SelfStockQueryData::modify_time>("rtime"),
      json::F<&SelfStockQueryData::version>("version"),
      json::F<&SelfStockQueryData::count>("num"),
      json::F<&SelfStockQueryData::merge_status>("merge_status"),
      json::F<&SelfStockQueryData::alert_text>("alert_text"),
      json::F<&SelfStockQueryData::top_list>("tops"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

// The reply envelope: status_code and status_msg at the top, the payload under "data".
Status DecodeValue(const json::RawValue& v, SelfStockQueryResult& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockQueryResult>>({
      json::F<&SelfStockQueryResult::status_code>("status_code"),
      json::F<&SelfStockQueryResult::status_msg>("status_msg"),
      json::F<&SelfStockQueryResult::data>("data"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

// Reuses the "rtime", "version" and "num" names of the query data, with "current_selfstock" and
// "current_tops" in place of the list members.
Status DecodeValue(const json::RawValue& v, SelfStockModifyData& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockModifyData>>({
      json::F<&SelfStockModifyData::modify_time>("rtime"),
      json::F<&SelfStockModifyData::version>("version"),
      json::F<&SelfStockModifyData::count>("num"),
      json::F<&SelfStockModifyData::current_selfstock>("current_selfstock"),
      json::F<&SelfStockModifyData::current_tops>("current_tops"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SelfStockModifyResult& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockModifyResult>>({
      json::F<&SelfStockModifyResult::status_code>("status_code"),
      json::F<&SelfStockModifyResult::status_msg>("status_msg"),
      json::F<&SelfStockModifyResult::data>("data"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

namespace {

// Parses the body, then decodes the root into T; a failure of either step is the result.
template <typename T>
Result<T> decodeReply(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue root, json::ParseReply(body));
  T out;
  QUOTE_TRY(DecodeValue(root, out));
  return out;
}

// Without a data object there is no version to write against, so the read-modify-write calls stop
// here.
Error emptyData() { return Error::New("selfstock query returned empty data"); }

}  // namespace

Result<std::string> Client::selfStockQueryEndpoint() const {
  QUOTE_ASSIGN_OR_RETURN(URL u, cloneConfigURL(cfg_.self_stock_query_url, self_stock_query_url_));
  std::multimap<std::string, std::string> query;
  // Any support_all or from already in the configured URL is dropped and set again below. Each
  // then appears once with the fixed values, while other parameters, duplicates included, are
  // kept.
  for (auto& [k, v] : ParseQuery(u.raw_query)) {
    if (k != "support_all" && k != "from") query.emplace(std::move(k), std::move(v));
  }
  query.emplace("support_all", "0");
  query.emplace("from", std::string(kSelfStockFrom));
  u.raw_query = EncodeQuery(query);
  u.has_query = true;
  return u.String();
}

Result<SelfStockQueryResult> Client::QuerySelfStock(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  QUOTE_ASSIGN_OR_RETURN(std::string url, selfStockQueryEndpoint());
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRequest(ctx, "GET", url, std::nullopt, s.cookie, {{"userid", s.user_id}}));
  // A 401 gets its own message so callers can tell it from other failed statuses; both keep the
  // body.
  if (reply.status == 401) return APIError{"query_selfstock", 401, "unauthorized", reply.body}.ToError();
  if (reply.status != 200) {
    return APIError{"query_selfstock", reply.status, "unexpected http status", reply.body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult out, decodeReply<SelfStockQueryResult>(reply.body));
  // HTTP 200 can still carry a failure: a nonzero status_code in the body becomes the APIError's
  // status, with the body's message.
  if (out.status_code != 0) return APIError{"query_selfstock", out.status_code, out.status_msg, reply.body}.ToError();
  if (out.data) {
    // The list text is split under the call's budget, so a huge reply fails here; with no data,
    // securities are left as default.
    QUOTE_ASSIGN_OR_RETURN(out.securities, ReadSelfStockString(out.data->selfstock));
  }
  // The body is moved out last, after the error paths above have used it.
  out.raw = std::move(reply.body);
  return out;
}

Result<SelfStockModifyResult> Client::ReplaceSelfStock(const Context& ctx, int64_t version,
                                                       const std::vector<Security>& securities) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  // Compacting here keeps num equal to the pairs actually encoded; an empty list is sent as ","
  // with num 0.
  std::vector<Security> list = compactSecurities(securities);
  std::string form = EncodeQuery({{"selfstock", EncodeSelfStockString(list)},
                                  {"from", std::string(kSelfStockFrom)},
                                  {"version", std::to_string(version)},
                                  {"num", std::to_string(list.size())}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRequest(ctx, "POST", cfg_.self_stock_modify_url, std::move(form), s.cookie,
                                                    {{"Content-Type", "application/x-www-form-urlencoded"}}));
  // Unlike the query, a 401 here is not singled out.
  if (reply.status != 200) {
    return APIError{"replace_selfstock", reply.status, "unexpected http status", reply.body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SelfStockModifyResult out, decodeReply<SelfStockModifyResult>(reply.body));
  if (out.status_code != 0) return APIError{"replace_selfstock", out.status_code, out.status_msg, reply.body}.ToError();
  return out;
}

Result<SelfStockModifyResult> Client::AddSelfStock(const Context& ctx, const std::vector<Security>& securities,
                                                   bool add_to_front) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.data) return emptyData();
  std::vector<Security> added = compactSecurities(securities);
  std::vector<Security> joined;
  joined.reserve(added.size() + current.securities.size());
  // Whichever list comes first wins duplicates in distinctSecurities. With current [A,B] and added
  // [B,C], front gives [B,C,A] and back gives [A,B,C].
  std::vector<Security>& first = add_to_front ? added : current.securities;
  std::vector<Security>& second = add_to_front ? current.securities : added;
  std::move(first.begin(), first.end(), std::back_inserter(joined));
  std::move(second.begin(), second.end(), std::back_inserter(joined));
  // The reply's list is de-duplicated security by security, each drawing the
  // steps of its bytes.
  QUOTE_ASSIGN_OR_RETURN(std::vector<Security> distinct, distinctSecurities(joined));
  // The version is the one just read, so the write is tied to the list it was built from.
  return ReplaceSelfStock(ctx, current.data->version, distinct);
}

Result<SelfStockModifyResult> Client::RemoveSelfStock(const Context& ctx, const std::vector<Security>& securities) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.data) return emptyData();
  std::set<std::string, std::less<>> keys;
  // Keys are the trimmed market, '|', then the trimmed code, so a request matches entries that
  // differ only in blanks.
  for (const Security& s : compactSecurities(securities)) keys.insert(securityKey(s));
  std::vector<Security> kept;
  for (Security& s : current.securities) {
    // A reply's list, filtered security by security: steps by their bytes.
    QUOTE_TRY(budget::StepBytes(s.code.size() + s.market.size()));
    if (!keys.contains(securityKey(s))) kept.push_back(std::move(s));
  }
  // An empty or unmatched request still writes the list back unchanged.
  return ReplaceSelfStock(ctx, current.data->version, kept);
}

Result<SelfStockModifyResult> Client::ClearSelfStock(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.data) return emptyData();
  // An empty list encodes as "," with num 0.
  return ReplaceSelfStock(ctx, current.data->version, {});
}

}  // namespace quote::cloud
