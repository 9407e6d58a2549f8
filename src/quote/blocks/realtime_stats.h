// Limit-up statistics of the statistics servers: the metric and signal
// vocabulary, the statscalc / select / statssort texts, and the three methods
// that calculate metrics, list securities by signal and rank by a metric.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hq_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

// A field id of the statistics server; JSON: the id as a number.
class RealtimeStatsMetric {
 public:
  constexpr RealtimeStatsMetric() = default;
  constexpr RealtimeStatsMetric(int64_t id) : id_(id) {}  // NOLINT(google-explicit-constructor)
  constexpr int64_t ID() const { return id_; }
  // The reply's key for the metric's value; "" for ids outside the vocabulary.
  std::string_view FieldName() const;
  // Display text of a value: "--" for no value, times as 15:04:05 local
  // time, board kinds and streaks by name, other numbers in decimal.
  std::string DisplayValue(const Value& v) const;
  friend constexpr bool operator==(RealtimeStatsMetric, RealtimeStatsMetric) = default;

 private:
  int64_t id_ = 0;
};

inline constexpr RealtimeStatsMetric kMetricFirstLimitUpTime{330323};
inline constexpr RealtimeStatsMetric kMetricLastLimitUpTime{330324};
inline constexpr RealtimeStatsMetric kMetricLimitUpKind{330325};
inline constexpr RealtimeStatsMetric kMetricLimitUpStreak{330329};

// One realtime signal by its exact text ("limit_up", "limit_down",
// "limit_up_break", "limit_down_break"); JSON: the text.
class RealtimeSecuritySignal {
 public:
  RealtimeSecuritySignal() = default;
  RealtimeSecuritySignal(std::string s) : s_(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  const std::string& String() const { return s_; }
  // The label, or the signal text itself when it is not in the table.
  std::string Name() const;
  // "unsupported realtime security signal \"..\"" when not in the table.
  Result<int64_t> selectionID() const;
  friend bool operator==(const RealtimeSecuritySignal&, const RealtimeSecuritySignal&) = default;

 private:
  std::string s_;
};

// Checks the vocabulary tables once at start-up (unique ids, names agreeing
// with the field-name table).
Status buildRealtimeStatsTables();

struct RealtimeStatsCalculationRequest {
  std::vector<Security> securities;
  std::vector<RealtimeStatsMetric> metrics;
};

struct RealtimeSignalSecuritiesRequest {
  std::vector<Market> markets;
  RealtimeSecuritySignal signal;
};

struct RealtimeStatsRankingRequest {
  std::vector<Market> markets;
  std::vector<Security> securities;
  RealtimeStatsMetric sort_by;
  std::string sort_dir;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::vector<Security> exclude_securities;
};

struct RealtimeStatsCell {
  std::pmr::string name;  // in a row's arena when the row has one
  Value value;  // left out when absent

  void Write(JsonWriter& w) const;
  friend bool operator==(const RealtimeStatsCell&, const RealtimeStatsCell&) = default;
};

struct RealtimeStatsRow {
  RealtimeStatsRow() = default;
  RealtimeStatsRow(Security s, std::vector<RealtimeStatsCell> c)
      : security(std::move(s)), cells(std::make_move_iterator(c.begin()), std::make_move_iterator(c.end())) {}
  // Cells (and their names) in the arena's memory (a large reply's rows share
  // one, see keptvectors::Arena); the row keeps the arena alive.
  explicit RealtimeStatsRow(std::shared_ptr<std::pmr::memory_resource> cellMemory)
      : arena(std::move(cellMemory)), cells(arena.get()) {}

  std::shared_ptr<std::pmr::memory_resource> arena;  // before cells: it outlives them
  Security security;
  std::pmr::vector<RealtimeStatsCell> cells;  // always written, [] when empty

  // The first cell named by the trimmed name; absent when none or blank.
  quote::Value Value(std::string_view name) const;
  void Write(JsonWriter& w) const;
  friend bool operator==(const RealtimeStatsRow& a, const RealtimeStatsRow& b) {
    return a.security == b.security && std::ranges::equal(a.cells, b.cells);
  }
};

struct RealtimeStatsResult {
  std::vector<Market> markets;                     // left out when empty
  std::vector<RealtimeStatsMetric> metrics;        // left out when empty
  std::vector<RealtimeStatsMetric> return_metrics; // left out when empty
  RealtimeStatsMetric sort_by;                     // left out when 0
  std::string sort_dir;                            // left out when empty
  int64_t sort_begin = 0;                          // left out when 0
  int64_t sort_count = 0;                          // left out when 0
  std::vector<RealtimeStatsRow> rows;              // always written, null when empty

  void Write(JsonWriter& w) const;
};

struct RealtimeSignalSecurity {
  Security security;
  std::vector<RealtimeStatsCell> fields;  // left out when empty

  quote::Value Value(std::string_view name) const;
  void Write(JsonWriter& w) const;
  friend bool operator==(const RealtimeSignalSecurity&, const RealtimeSignalSecurity&) = default;
};

// ---- request texts ----

Result<std::vector<RealtimeStatsMetric>> normalizeRealtimeStatsCalculationMetrics(
    std::span<const RealtimeStatsMetric> metrics);
Result<RealtimeStatsMetric> normalizeRealtimeStatsSortMetric(RealtimeStatsMetric metric);
// Trimmed, one trailing ',' removed, empty entries dropped.
std::vector<std::string> normalizeStatsMarkets(std::span<const Market> markets);

Result<std::string> buildRealtimeStatsCalculationReq(const RealtimeStatsCalculationRequest& req);
Result<std::string> buildRealtimeSignalSecuritiesReq(std::string_view market, const RealtimeSecuritySignal& signal);
Result<std::string> buildRealtimeStatsRankingReq(const RealtimeStatsRankingRequest& req);

// Gives the row list back for the next result (after the response is written).
void recycleResult(RealtimeStatsResult& r);

struct RealtimeStatsRankingInputs {
  std::vector<std::string> markets;
  std::vector<std::string> code_lists;
  std::vector<std::string> excluded_codes;
};
Result<RealtimeStatsRankingInputs> realtimeStatsRankingProtocolInputs(const RealtimeStatsRankingRequest& req);

// ---- reply rows ----

// A reply row's code: a leading control byte or "<old id>:" naming a market
// becomes that market's code in front of the rest.
std::string normalizeRealtimeStatsCode(const Value& v);
Result<std::vector<NamedRow>> mergeRealtimeStatsCalculationRows(std::span<const std::vector<NamedRow>> replies);
Result<std::vector<RealtimeStatsRow>> realtimeStatsRowsFromMaps(std::span<const NamedRow> rows,
                                                                const Market& fallback);
Result<std::vector<RealtimeSignalSecurity>> realtimeSignalSecuritiesFromMaps(std::span<const NamedRow> rows,
                                                                              const Market& market);

// ---- methods ----

Result<RealtimeStatsResult> calculateSecurityRealtimeStatistics(const Context& ctx,
                                                                const RealtimeStatsCalculationRequest& req,
                                                                const HqFileQuery& query);
Result<std::vector<RealtimeSignalSecurity>> listSecuritiesByRealtimeSignal(
    const Context& ctx, const RealtimeSignalSecuritiesRequest& req, const HqFileQuery& query);
Result<RealtimeStatsResult> rankSecuritiesByRealtimeStatistic(const Context& ctx,
                                                              const RealtimeStatsRankingRequest& req,
                                                              const HqFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, RealtimeStatsMetric& out);
Status DecodeValue(const RawValue& v, RealtimeSecuritySignal& out);
Status DecodeValue(const RawValue& v, RealtimeStatsCalculationRequest& out);
Status DecodeValue(const RawValue& v, RealtimeSignalSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, RealtimeStatsRankingRequest& out);
}  // namespace quote::json
