// Values of screening expression fields for securities, and block members
// ranked by one field, from the quote servers' small JSON value tables.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/json_value.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

struct SorvaiRealtimeColumn {
  std::string name;
  std::string type;         // omitted when empty
  int64_t key_index = 0;    // omitted when 0
  std::string timestamp;    // omitted when empty
  bool not_cached = false;  // omitted when false
  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiRealtimeColumn&, const SorvaiRealtimeColumn&) = default;
};

// A cell's value: an integer read from a "long" column, or the reply's value
// (possibly converted to a number); a null JsonValue is no value.
using SorvaiCellValue = std::variant<JsonValue, int64_t>;

struct SorvaiCell {
  std::string name;
  std::string type;
  int64_t key_index = 0;
  std::string timestamp;
  bool not_cached = false;
  SorvaiCellValue value;  // omitted when null
  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiCell&, const SorvaiCell&) = default;
};

struct SorvaiRow {
  SorvaiRow() = default;
  // Cells in the arena's memory (a large table's rows share one, see
  // keptvectors::Arena); the row keeps the arena alive.
  explicit SorvaiRow(std::shared_ptr<std::pmr::memory_resource> cellMemory)
      : arena(std::move(cellMemory)), cells(arena.get()) {}

  std::shared_ptr<std::pmr::memory_resource> arena;  // before cells: it outlives them
  Security security;
  std::string code;       // omitted when empty
  Market market;          // omitted when empty
  std::string full_code;  // omitted when empty
  std::pmr::vector<SorvaiCell> cells;
  // The value of the first cell of that (trimmed) name; null when none.
  SorvaiCellValue Value(std::string_view name) const;
  void Write(JsonWriter& w) const;
};

struct SorvaiRealtimeFieldsRequest {
  std::vector<Security> securities;
  std::vector<SorvaiField> fields;
};

struct SorvaiRealtimeFieldsResult {
  std::vector<Security> securities;
  std::vector<SorvaiField> fields;
  std::vector<SorvaiRealtimeColumn> columns;  // omitted when empty
  std::vector<SorvaiRow> rows;                // omitted when empty
  void Write(JsonWriter& w) const;
};

struct RankBlockSecuritiesBySorvaiFieldRequest {
  Block block;
  SorvaiField field;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort_order;
};

struct SorvaiBlockRankingResult {
  Block block;
  SorvaiField field;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort_order;                     // "A" or "D"
  std::vector<SorvaiRealtimeColumn> columns;  // omitted when empty
  std::vector<SorvaiRow> items;               // omitted when empty
  void Write(JsonWriter& w) const;
};

// Give the row lists back for the next result (after the response is written).
void recycleResult(SorvaiRealtimeFieldsResult& r);
void recycleResult(SorvaiBlockRankingResult& r);

struct SorvaiRealtimeTable {
  std::vector<SorvaiRealtimeColumn> columns;
  std::vector<SorvaiRow> rows;
};

// "id=1600&market=..&codelist=..&querykey=..&keyindex=..&timestamp=..", each
// list joined with ','. Nothing is escaped or refused here: callers check the
// texts their own caller gave.
std::string buildSorvaiGroupedQueryReq(std::string_view market, const std::vector<std::string>& codes,
                                       const std::vector<std::string>& queryKeys,
                                       const std::vector<std::string>& keyIndexes,
                                       const std::vector<std::string>& timestamps);
// The codes of one market group as they are sent: trimmed, a "<key>:" or the
// market's prefix taken off, empty ones and repeats left out.
Result<std::vector<std::string>> normalizeSorvaiRealtimeCodes(std::string_view market,
                                                              const std::vector<std::string>& codes);
Result<std::string> buildSorvaiRealtimeReq(std::string_view market, const std::vector<std::string>& codes,
                                           const std::vector<SorvaiField>& fields);
Result<std::string> buildSorvaiCollectionReq(const RankBlockSecuritiesBySorvaiFieldRequest& req);
std::string normalizeSorvaiSortOrder(std::string_view order);
Result<SorvaiRealtimeTable> parseSorvaiRealtimeResponse(std::string_view body);
SorvaiCellValue convertSorvaiRealtimeValue(const JsonValue& v, std::string_view type);
// Fills what a reply row lacks from its group's market.
// Fills what a row lacks from its group's market; each copy counts as text made.
Status completeSorvaiRow(SorvaiRow& row, const std::string& market);

Result<SorvaiRealtimeFieldsResult> querySorvaiRealtimeFields(const Context& ctx, const SorvaiRealtimeFieldsRequest& req,
                                                             const SorvaiHxQuery& hx);
Result<SorvaiBlockRankingResult> rankBlockSecuritiesBySorvaiField(const Context& ctx,
                                                                  const RankBlockSecuritiesBySorvaiFieldRequest& req,
                                                                  const SorvaiHxQuery& hx);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SorvaiRealtimeFieldsRequest& out);
Status DecodeValue(const RawValue& v, RankBlockSecuritiesBySorvaiFieldRequest& out);
}  // namespace quote::json
