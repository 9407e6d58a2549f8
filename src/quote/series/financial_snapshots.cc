#include "quote/series/financial_snapshots.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kFinancialSnapshotReqID = 201;
constexpr int kFinancialSnapshotInstanceDigits = 10;
struct SnapshotFieldInfo {
  std::string_view name;
  uint32_t value_field_id;
  std::optional<FinancialSnapshotValue> SecurityFinancialSnapshot::*member;
  // Runs the field's request for one group through the field's own decoder.
  Result<std::vector<FinancialSnapshotRow>> (*query)(const Context&, std::string_view text,
                                                     const RowsQuery<FinancialSnapshotRow>&);
};

template <uint32_t ValueFieldID>
Result<std::vector<FinancialSnapshotRow>> queryFinancialSnapshotRows(const Context& ctx, std::string_view text,
                                                                     const RowsQuery<FinancialSnapshotRow>& query) {
  RealtimeFinancialSnapshotDecoder<ValueFieldID> decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

constexpr std::array<SnapshotFieldInfo, 3> kSnapshotFields = {{
    {"total_shares", 402, &SecurityFinancialSnapshot::total_shares, queryFinancialSnapshotRows<402>},
    {"float_shares", 407, &SecurityFinancialSnapshot::float_shares, queryFinancialSnapshotRows<407>},
    {"net_asset_per_share", 1005, &SecurityFinancialSnapshot::net_asset_per_share,
     queryFinancialSnapshotRows<1005>},
}};

const SnapshotFieldInfo* findSnapshotField(std::string_view name) {
  for (const auto& f : kSnapshotFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Rows are matched by market code (trimmed, upper case) and trimmed code, so a
// market written in lower case still meets the full code the server answers.
// The codes sit in a table per market: a reply's rows are looked up under
// their group's market normalised once, never copied or normalised per row.
using CodeMatches = std::unordered_map<std::string, std::vector<size_t>>;

struct SnapshotTable {
  std::vector<SecurityFinancialSnapshot> records;
  std::unordered_map<std::string, CodeMatches> by_market;
};

// One record per distinct (market, code) as written, in request order; the
// request's texts each record keeps count as text of the result.
Result<SnapshotTable> buildSnapshotTable(const std::vector<Security>& securities) {
  SnapshotTable t;
  std::unordered_map<std::string, size_t> seen;
  for (const Security& raw : securities) {
    auto s = normalizedSecurity(raw);
    if (!s) continue;  // grouping has refused such a list already
    std::string key = s->market.String();
    key.push_back('\0');
    key.append(s->code);
    if (!seen.try_emplace(std::move(key), t.records.size()).second) continue;
    QUOTE_TRY(budget::Text(s->market.String().size() + s->code.size()));
    t.by_market[normalizeMarketCode(s->market.String())][std::string(TrimSpace(s->code))].push_back(
        t.records.size());
    t.records.push_back({std::move(*s), std::nullopt, std::nullopt, std::nullopt});
  }
  return t;
}

Status assignFinancialSnapshotRows(const std::vector<FinancialSnapshotRow>& rows, const Market& market,
                                   const SnapshotFieldInfo& field, SnapshotTable& table) {
  // A plain code belongs to the group's market, normalised once for all rows.
  QUOTE_TRY(budget::StepBytes(market.String().size()));
  const auto group = table.by_market.find(normalizeMarketCode(market.String()));
  for (const FinancialSnapshotRow& row : rows) {
    // The row's code is trimmed, split and looked up: work in its length.
    QUOTE_TRY(budget::StepBytes(row.code.size()));
    const SplitCode split = splitFullSecurityCode(row.code);
    const auto codes = split.full ? table.by_market.find(normalizeMarketCode(split.market)) : group;
    if (codes == table.by_market.end()) continue;  // no security of that market requested
    const auto it = codes->second.find(std::string(TrimSpace(split.code)));
    if (it == codes->second.end()) continue;  // not requested
    QUOTE_TRY(budget::Steps(it->second.size()));
    for (size_t i : it->second) table.records[i].*field.member = FinancialSnapshotValue{row.time, row.value};
  }
  return {};
}

Status mergeFinancialSnapshotField(const Context& ctx, const SecurityMarketGroup& group,
                                   const SnapshotFieldInfo& field, SnapshotTable& table,
                                   const RowsQuery<FinancialSnapshotRow>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildFinancialSnapshotReq(group, field.value_field_id));
  QUOTE_ASSIGN_OR_RETURN(std::vector<FinancialSnapshotRow> rows, field.query(ctx, text, query));
  return assignFinancialSnapshotRows(rows, group.market, field, table);
}

}  // namespace

constexpr auto kFinancialSnapshotValueJson = std::to_array<JsonOut<FinancialSnapshotValue>>({
    Out<&FinancialSnapshotValue::as_of>("as_of"),
    Out<&FinancialSnapshotValue::value>("value"),
});
constexpr auto kSecurityFinancialSnapshotJson = std::to_array<JsonOut<SecurityFinancialSnapshot>>({
    Out<&SecurityFinancialSnapshot::security>("security"),
    Out<&SecurityFinancialSnapshot::total_shares>("total_shares", kOmitEmpty),
    Out<&SecurityFinancialSnapshot::float_shares>("float_shares", kOmitEmpty),
    Out<&SecurityFinancialSnapshot::net_asset_per_share>("net_asset_per_share", kOmitEmpty),
});

void FinancialSnapshotValue::Write(JsonWriter& w) const { writeRecord(w, *this, kFinancialSnapshotValueJson); }

void SecurityFinancialSnapshot::Write(JsonWriter& w) const {
  writeRecord(w, *this, kSecurityFinancialSnapshotJson);
}

Result<std::vector<FinancialSnapshotField>> normalizedFinancialSnapshotFields(
    const std::vector<FinancialSnapshotField>& fields) {
  if (fields.empty()) return Error::New("fields is required");
  std::vector<FinancialSnapshotField> out;
  for (const FinancialSnapshotField& f : fields) {
    if (findSnapshotField(f) == nullptr) return Error::New("unsupported financial snapshot field " + QuoteText(f));
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

Result<std::string> buildFinancialSnapshotReq(const SecurityMarketGroup& group, uint32_t valueFieldID) {
  return protocol::buildV2QueryReq(kFinancialSnapshotReqID, kFinancialSnapshotInstanceDigits,
                                   {{"codelist", groupCodeList(group)},
                                    {"market", group.market.String()},
                                    {"datatype", std::to_string(valueFieldID)}});
}

Result<std::vector<SecurityFinancialSnapshot>> listSecurityFinancialSnapshots(
    const Context& ctx, const SecurityFinancialSnapshotsRequest& req, const RowsQuery<FinancialSnapshotRow>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityMarketGroup> groups, groupRequestSecurities(req.securities));
  QUOTE_ASSIGN_OR_RETURN(std::vector<FinancialSnapshotField> fields, normalizedFinancialSnapshotFields(req.fields));
  // One request per field and market group, one table: their replies count
  // together toward the limits of a reply.
  budget::MergedScope mergedReplies;
  QUOTE_ASSIGN_OR_RETURN(SnapshotTable table, buildSnapshotTable(req.securities));
  for (const FinancialSnapshotField& name : fields) {
    const SnapshotFieldInfo& field = *findSnapshotField(name);
    for (const SecurityMarketGroup& group : groups) {
      QUOTE_TRY(mergeFinancialSnapshotField(ctx, group, field, table, query));
    }
  }
  return std::move(table.records);
}

// ---- quote::Client ----

Result<std::vector<SecurityFinancialSnapshot>> Client::ListSecurityFinancialSnapshots(
    const Context& ctx, const SecurityFinancialSnapshotsRequest& req) {
  return listSecurityFinancialSnapshots(ctx, req, rowsRoad<FinancialSnapshotRow>());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SecurityFinancialSnapshotsRequest& out) {
  static constexpr std::array<Field<SecurityFinancialSnapshotsRequest>, 2> kFields = {
      F<&SecurityFinancialSnapshotsRequest::securities>("securities"),
      F<&SecurityFinancialSnapshotsRequest::fields>("fields"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
