#include "internal/cloud/selfstock.h"

#include <set>

#include "internal/cloud/client.h"
#include "internal/support/json_reader.h"

namespace quote::cloud {

// Reply records, read by exact member names (others ignored). Found by
// argument-dependent lookup from the JSON reader's templates.
Status DecodeValue(const json::RawValue& v, SelfStockQueryData& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockQueryData>>({
      json::F<&SelfStockQueryData::Selfstock>("selfstock"),
      json::F<&SelfStockQueryData::ModifyTime>("rtime"),
      json::F<&SelfStockQueryData::Version>("version"),
      json::F<&SelfStockQueryData::Count>("num"),
      json::F<&SelfStockQueryData::MergeStatus>("merge_status"),
      json::F<&SelfStockQueryData::AlertText>("alert_text"),
      json::F<&SelfStockQueryData::TopList>("tops"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SelfStockQueryResult& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockQueryResult>>({
      json::F<&SelfStockQueryResult::StatusCode>("status_code"),
      json::F<&SelfStockQueryResult::StatusMsg>("status_msg"),
      json::F<&SelfStockQueryResult::Data>("data"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SelfStockModifyData& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockModifyData>>({
      json::F<&SelfStockModifyData::ModifyTime>("rtime"),
      json::F<&SelfStockModifyData::Version>("version"),
      json::F<&SelfStockModifyData::Count>("num"),
      json::F<&SelfStockModifyData::CurrentSelfstock>("current_selfstock"),
      json::F<&SelfStockModifyData::CurrentTops>("current_tops"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SelfStockModifyResult& out) {
  static constexpr auto kFields = std::to_array<json::Field<SelfStockModifyResult>>({
      json::F<&SelfStockModifyResult::StatusCode>("status_code"),
      json::F<&SelfStockModifyResult::StatusMsg>("status_msg"),
      json::F<&SelfStockModifyResult::Data>("data"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

namespace {

template <typename T>
Result<T> decodeReply(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue root, json::ParseReply(body));
  T out;
  QUOTE_TRY(DecodeValue(root, out));
  return out;
}

Error emptyData() { return Error::New("selfstock query returned empty data"); }

}  // namespace

Result<std::string> Client::selfStockQueryEndpoint() const {
  QUOTE_ASSIGN_OR_RETURN(URL u, cloneConfigURL(cfg_.SelfStockQueryURL, self_stock_query_url_));
  std::multimap<std::string, std::string> query;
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
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRequest(ctx, "GET", url, std::nullopt, s.Cookie, {{"userid", s.UserID}}));
  if (reply.status == 401) return APIError{"query_selfstock", 401, "unauthorized", reply.body}.ToError();
  if (reply.status != 200) {
    return APIError{"query_selfstock", reply.status, "unexpected http status", reply.body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult out, decodeReply<SelfStockQueryResult>(reply.body));
  if (out.StatusCode != 0) return APIError{"query_selfstock", out.StatusCode, out.StatusMsg, reply.body}.ToError();
  if (out.Data) out.Securities = ParseSelfStockString(out.Data->Selfstock);
  out.Raw = std::move(reply.body);
  return out;
}

Result<SelfStockModifyResult> Client::ReplaceSelfStock(const Context& ctx, int64_t version,
                                                       const std::vector<Security>& securities) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  std::vector<Security> list = compactSecurities(securities);
  std::string form = EncodeQuery({{"selfstock", EncodeSelfStockString(list)},
                                  {"from", std::string(kSelfStockFrom)},
                                  {"version", std::to_string(version)},
                                  {"num", std::to_string(list.size())}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply,
                         doRequest(ctx, "POST", cfg_.SelfStockModifyURL, std::move(form), s.Cookie,
                                   {{"Content-Type", "application/x-www-form-urlencoded"}}));
  if (reply.status != 200) {
    return APIError{"replace_selfstock", reply.status, "unexpected http status", reply.body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SelfStockModifyResult out, decodeReply<SelfStockModifyResult>(reply.body));
  if (out.StatusCode != 0) return APIError{"replace_selfstock", out.StatusCode, out.StatusMsg, reply.body}.ToError();
  return out;
}

Result<SelfStockModifyResult> Client::AddSelfStock(const Context& ctx, const std::vector<Security>& securities,
                                                   bool add_to_front) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.Data) return emptyData();
  std::vector<Security> added = compactSecurities(securities);
  std::vector<Security> joined;
  const std::vector<Security>& first = add_to_front ? added : current.Securities;
  const std::vector<Security>& second = add_to_front ? current.Securities : added;
  joined.insert(joined.end(), first.begin(), first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  return ReplaceSelfStock(ctx, current.Data->Version, distinctSecurities(joined));
}

Result<SelfStockModifyResult> Client::RemoveSelfStock(const Context& ctx, const std::vector<Security>& securities) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.Data) return emptyData();
  std::set<std::string, std::less<>> keys;
  for (const Security& s : compactSecurities(securities)) keys.insert(securityKey(s));
  std::vector<Security> kept;
  for (const Security& s : current.Securities) {
    if (!keys.contains(securityKey(s))) kept.push_back(s);
  }
  return ReplaceSelfStock(ctx, current.Data->Version, kept);
}

Result<SelfStockModifyResult> Client::ClearSelfStock(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(SelfStockQueryResult current, QuerySelfStock(ctx));
  if (!current.Data) return emptyData();
  return ReplaceSelfStock(ctx, current.Data->Version, {});
}

}  // namespace quote::cloud
