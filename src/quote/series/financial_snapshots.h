// Current total shares, float shares and net asset per share of a list of
// securities: one request per field and market group, merged per security.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/decode/hx_columns.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {

class JsonWriter;

using FinancialSnapshotField = std::string;  // "total_shares", "float_shares", "net_asset_per_share"

struct SecurityFinancialSnapshotsRequest {
  std::vector<Security> securities;
  std::vector<FinancialSnapshotField> fields;
};

struct FinancialSnapshotValue {
  int64_t as_of = 0;  // field 1 of the answer row as sent
  double value = 0;
  void Write(JsonWriter& w) const;
};

struct SecurityFinancialSnapshot {
  Security security;  // as requested, normalised
  std::optional<FinancialSnapshotValue> total_shares;         // omitted when absent
  std::optional<FinancialSnapshotValue> float_shares;         // omitted when absent
  std::optional<FinancialSnapshotValue> net_asset_per_share;  // omitted when absent
  void Write(JsonWriter& w) const;
};

// One answer row of a field's request.
struct FinancialSnapshotRow {
  std::string code;
  int64_t time = 0;
  double value = 0;
};

// Exactly the three field names, repeats dropped, first appearances in order.
// Fails with "fields is required" or `unsupported financial snapshot field "x"`.
Result<std::vector<FinancialSnapshotField>> normalizedFinancialSnapshotFields(
    const std::vector<FinancialSnapshotField>& fields);

// id=201&instance=<10 digits>&zipversion=3&codelist=..&market=..&datatype=<value field id>
Result<std::string> buildFinancialSnapshotReq(const SecurityMarketGroup& group, uint32_t valueFieldID);

// Field 1 and the field's value field (402, 407 or 1005), both required;
// every row takes the page's code key text.
template <uint32_t ValueFieldID>
inline constexpr auto kFinancialSnapshotColumns = std::to_array<HxColumn<FinancialSnapshotRow>>({
    Col<&FinancialSnapshotRow::time>(1, Read::kUint32),
    Col<&FinancialSnapshotRow::value>(ValueFieldID, Read::kFloat64),
});
template <uint32_t ValueFieldID>
using RealtimeFinancialSnapshotDecoder =
    HxTableDecoder<FinancialSnapshotRow, kFinancialSnapshotColumns<ValueFieldID>, Relayout::kOnNewLayout,
                   &FinancialSnapshotRow::code>;

// One record per distinct requested security, in order of first appearance.
Result<std::vector<SecurityFinancialSnapshot>> listSecurityFinancialSnapshots(
    const Context& ctx, const SecurityFinancialSnapshotsRequest& req, const RowsQuery<FinancialSnapshotRow>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityFinancialSnapshotsRequest& out);
}  // namespace quote::json
