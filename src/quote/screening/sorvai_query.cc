#include "quote/screening/sorvai_query.h"

#include <array>
#include <unordered_map>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {

// ---- records ----

void SorvaiQueryResult::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("query");
  w.String(query);
  w.Key("fields");
  writeJsonValue(w, fields);
  // The matches as the selection gives them: an empty list, never null.
  w.Key("securities");
  w.BeginArray();
  for (const auto& s : securities) s.Write(w);
  w.EndArray();
  w.Key("rows");
  writeJsonValue(w, rows);
  w.EndObject();
}

// ---- method bodies ----

Result<std::vector<SorvaiRow>> querySorvaiRows(const Context& ctx, const std::vector<Security>& securities,
                                               const std::vector<SorvaiField>& fields, const SorvaiHxQuery& hx) {
  if (securities.empty() || fields.empty()) return std::vector<SorvaiRow>{};
  // Full codes grouped by their first four bytes, markets in order of first
  // appearance, codes in order with repeats kept.
  struct Group {
    std::string market;
    std::vector<std::string> codes;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> groupOf;  // market -> place in groups
  for (const auto& s : securities) {
    QUOTE_TRY(budget::Step());
    auto n = normalizedSecurity(s);
    if (!n) continue;
    const std::string full(TrimSpace(n->market.String() + n->code));
    if (full.size() <= 4) continue;
    std::string market = full.substr(0, 4);
    auto [at, added] = groupOf.try_emplace(market, groups.size());
    if (added) groups.push_back(Group{std::move(market), {}});
    groups[at->second].codes.push_back(full.substr(4));
  }
  if (groups.empty()) return std::vector<SorvaiRow>{};

  std::vector<std::string> keys, indexes, timestamps;
  for (const auto& f : fields) {
    QUOTE_TRY(budget::Step());
    std::string key(TrimSpace(f.query_key));
    if (key.empty()) key = std::string(TrimSpace(f.index_name));
    keys.push_back(std::move(key));
    indexes.push_back(std::to_string(f.index));
    timestamps.push_back(f.timestamp);
  }

  // One request per market group, one result: the groups' replies count
  // together toward the limits of a reply.
  budget::MergedScope mergedReplies;
  std::vector<SorvaiRow> rows;
  for (const auto& g : groups) {
    // Keys, timestamps and codes come from the service's own replies and go
    // out as the service wrote them.
    const std::string text = buildSorvaiGroupedQueryReq(g.market, g.codes, keys, indexes, timestamps);
    auto body = querySorvaiExtBytesContext(ctx, text, hx);
    if (!body) return body.error();
    auto table = parseSorvaiRealtimeResponse(*body);
    if (!table) return table.error();
    for (auto& row : table->rows) {
      QUOTE_TRY(budget::Step());
      QUOTE_TRY(completeSorvaiRow(row, g.market));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

Result<SorvaiQueryResult> querySorvai(const Context& ctx, const SorvaiQueryRequest& req, const SorvaiHttpGet& get,
                                      const SorvaiHxQuery& hx) {
  std::string_view q = TrimSpace(req.query);
  if (q.empty()) return Error::New("empty sorvai query");
  // The fields, the securities and one table per market group are replies of
  // their own, merged into one result: they count together.
  budget::MergedScope merged;
  auto fields = getSorvaiExpressionFields(ctx, q, get);
  if (!fields) return fields.error();
  auto matched = querySorvaiSecurities(ctx, SorvaiSecuritiesRequest{std::string(q), req.markets, req.limit}, get, hx);
  if (!matched) return matched.error();
  std::vector<Security> securities;
  for (const auto& m : matched->items) {
    QUOTE_TRY(budget::Step());
    securities.push_back(m.security);
  }
  auto rows = querySorvaiRows(ctx, securities, *fields, hx);
  if (!rows) return rows.error();
  SorvaiQueryResult out;
  QUOTE_TRY(budget::Text(q.size()));
  out.query = std::string(q);
  out.fields = std::move(*fields);
  out.securities = std::move(matched->items);
  out.rows = std::move(*rows);
  return out;
}

// ---- Client members ----

Result<SorvaiQueryResult> Client::QuerySorvai(const Context& ctx, const SorvaiQueryRequest& req) {
  return querySorvai(ctx, req, httpGetRoad(), hxFileRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SorvaiQueryRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SorvaiQueryRequest>>({
      F<&SorvaiQueryRequest::query>("query"),
      F<&SorvaiQueryRequest::markets>("markets"),
      F<&SorvaiQueryRequest::limit>("limit"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
