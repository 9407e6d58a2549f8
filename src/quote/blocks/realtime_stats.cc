/*
 * Builds line-based V3 request texts for realtime limit-up statistics, sends them through an
 * HqFileQuery and turns the replies into security rows of named cells that can be written as JSON.
 * Caller requests are validated first: metrics and signals must appear in the fixed tables, and
 * caller text must not hold the V3 separators. Calculation sends one query per metric and market
 * group and merges the replies by code. Signal listing sends one query per market and drops
 * repeated securities. Ranking sends a single query and builds each row from sorted, de-duplicated
 * field names in one shared arena. Text sizes and work steps are counted against budget before
 * data is copied.
 */
#include "quote/blocks/realtime_stats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/protocol/field_names.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_arena.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/errors.h"
#include "quote/model/security.h"
#include "quote/decode/field_values.h"
#include "quote/decode/text_payload.h"

namespace quote {
namespace {

// ---- vocabulary ----

struct MetricInfo {
  // Protocol field id; each one is checked against protocol::KnownFieldName by
  // buildRealtimeStatsTables.
  int64_t id;
  // Must equal the field-name table's name for id, because reply cells are keyed by that name.
  std::string_view field_name;
};

// The only metrics the methods accept; their names are the reply keys.
constexpr std::array<MetricInfo, 4> kRealtimeStatsMetrics = {{
    {330323, "首次涨停时间"},
    {330324, "最终涨停时间"},
    {330325, "涨停类型"},
    {330329, "涨停状态"},
}};

// Maps a caller's signal word to the display name and the selection id that goes on the selectby=
// line.
struct SignalInfo {
  std::string_view signal;
  std::string_view name;
  // Written as a decimal on the selectby= line; buildRealtimeStatsTables rejects repeats.
  int64_t selection_id;
};

constexpr std::array<SignalInfo, 4> kRealtimeSecuritySignals = {{
    {"limit_up", "涨停个股", 1073876040},
    {"limit_down", "跌停个股", 1073876041},
    {"limit_up_break", "炸板个股", 1073876042},
    {"limit_down_break", "翘板个股", 1073876043},
}};

// One code of the limit-up kind metric and the text DisplayValue shows for it.
struct BoardKind {
  int64_t code;
  std::string_view name;
};
constexpr std::array<BoardKind, 3> kLimitUpBoardKinds = {{{10, "换手板"}, {20, "T字板"}, {30, "一字板"}}};

// Shown for an absent value, a zero time or streak, an unlisted kind code, or a failed local-time
// conversion.
constexpr std::string_view kNoDisplayValue = "--";
// Reply key that holds the security code; it becomes the row's Security and never a cell.
constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kDataClass = "updownlimit";
constexpr std::string_view kDateTime = "0(0-0)";
constexpr std::string_view kReturnType = "hqfile";

// Linear search over four entries; returns nullptr for an unsupported id, which the normalisers
// turn into an error.
const MetricInfo* findMetric(int64_t id) {
  for (const auto& m : kRealtimeStatsMetrics) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Exact, case-sensitive match on the signal word; there is no trimming.
const SignalInfo* findSignal(std::string_view s) {
  for (const auto& info : kRealtimeSecuritySignals) {
    if (info.signal == s) return &info;
  }
  return nullptr;
}

// The default text form of a reply value ("" for an absent one); a 32-bit
// float keeps the shortest digits of its own width.
std::string defaultText(const Value& v) {
  // A float is caught first so it keeps its own 32-bit shortest form and is not widened to double
  // text.
  if (const float* f = v.GetIf<float>()) return defaultFloatText(*f);
  return looseValueText(v, false, defaultFloatText);
}

// A whole number of the kinds the display rules read.
std::optional<int64_t> wholeNumber(const Value& v) {
  // Only integer alternatives count, so a string or a float falls back to defaultText in
  // DisplayValue.
  if (const auto* x = v.GetIf<int32_t>()) return *x;
  if (const auto* x = v.GetIf<int64_t>()) return *x;
  if (const auto* x = v.GetIf<uint32_t>()) return *x;
  if (const auto* x = v.GetIf<uint64_t>()) {
    // A uint64 above INT64_MAX does not fit the signed result and is treated as not whole.
    if (*x > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*x);
  }
  return std::nullopt;
}

// Formats the seconds as HH:MM:SS in the process's local time zone; the date part is dropped.
std::string clockText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // localtime_r returns nullptr when the time cannot be converted, for example a value out of
  // range.
  if (localtime_r(&t, &tm) == nullptr) return std::string(kNoDisplayValue);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// ---- caller text in V3 lines ----

// A V3 line is one key=value; its list values are split at , ; ( ), so a
// caller value carrying any of them (or a line break) would change the request.
Status checkV3Value(std::string_view path, std::string_view value) {
  // The explicit length 10 keeps the embedded NUL (and the literal's closing NUL) in the set; a
  // view without the length would stop at the first NUL.
  if (value.find_first_of(std::string_view("&=,;()\r\n\0", 10)) != std::string_view::npos) {
    return Error::New(std::string(path) + " must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL");
  }
  return {};
}

Status checkV3Securities(std::string_view path, std::span<const Security> securities) {
  for (size_t i = 0; i < securities.size(); ++i) {
    // The path is written only for a refusal: a request may hold tens of
    // thousands of securities.
    const std::string_view code = TrimSpace(securities[i].code);
    const std::string_view market = TrimSpace(securities[i].market.String());
    // On the common path both trimmed values pass and no path string is allocated.
    if (checkV3Value({}, code) && checkV3Value({}, market)) continue;
    // Rechecks to get the error with its indexed path, such as securities[3].code.
    const std::string base = std::string(path) + "[" + std::to_string(i) + "]";
    QUOTE_TRY(checkV3Value(base + ".code", code));
    QUOTE_TRY(checkV3Value(base + ".market", market));
  }
  return {};
}

// Trims and drops one trailing comma: " M, " becomes "M", while "M,," keeps one comma and is then
// refused by checkV3Value.
std::string normalizeStatsMarketEntry(std::string_view market) {
  std::string_view m = TrimSpace(market);
  if (m.ends_with(',')) m.remove_suffix(1);
  return std::string(m);
}

Status checkV3Markets(std::span<const Market> markets) {
  for (size_t i = 0; i < markets.size(); ++i) {
    // The normalised entry is what gets checked, so a single trailing comma is allowed here.
    QUOTE_TRY(checkV3Value("markets[" + std::to_string(i) + "]", normalizeStatsMarketEntry(markets[i].String())));
  }
  return {};
}

// ---- request text steps ----

Result<std::vector<int64_t>> normalizeStatsFieldIDs(std::span<const RealtimeStatsMetric> ids) {
  // An empty list is refused here, so every request carries at least one datatype id.
  if (ids.empty()) return Error::New("stats fields are required");
  std::vector<int64_t> out;
  out.reserve(ids.size());
  for (RealtimeStatsMetric id : ids) {
    // Zero and negatives are refused; repeated ids are kept in order.
    if (id.ID() <= 0) return Error::New("stats field id must be positive: " + std::to_string(id.ID()));
    out.push_back(id.ID());
  }
  return out;
}

std::string normalizeStatsProtocolCodeList(std::string_view entry) {
  entry = TrimSpace(entry);
  // Splits "M(a,b)" into the market part "M" and the rest "(a,b)"; only the market part is
  // renormalised.
  const size_t open = entry.find('(');
  // Without '(' or with '(' first (such as "()") there is no market part, so the trimmed entry is
  // returned unchanged.
  if (open == std::string_view::npos || open == 0) return std::string(entry);
  return normalizeOldMarketID(TrimSpace(entry.substr(0, open))) + std::string(entry.substr(open));
}

std::vector<std::string> normalizeStatsProtocolCodeLists(std::span<const std::string> lists) {
  std::vector<std::string> out;
  for (const std::string& raw : lists) {
    std::string_view e = TrimSpace(raw);
    while (e.ends_with(';')) e.remove_suffix(1);
    if (e.empty()) continue;
    out.push_back(normalizeStatsProtocolCodeList(e));
  }
  return out;
}

std::string joinWith(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so zero parts give "" and one part gives that part
    // alone.
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string joinLines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) {
    // A newline is added only once out holds text, so empty leading lines disappear rather than
    // giving blank lines.
    if (!out.empty()) out.push_back('\n');
    out.append(l);
  }
  return out;
}

// ---- JSON output ----

void writeValue(JsonWriter& w, const Value& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // An absent value becomes JSON null here; RealtimeStatsCell::Write leaves out its "value"
        // key before reaching this.
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, NativeInt>) {
          w.Int(x.v);
        } else if constexpr (std::is_same_v<T, NativeUint>) {
          w.Uint(x.v);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          w.Int(x);
        } else if constexpr (std::is_integral_v<T>) {
          w.Uint(x);
        } else if constexpr (std::is_floating_point_v<T>) {
          w.FiniteDouble(static_cast<double>(x));
        } else {
          // Any other alternative, such as byte lists or number texts, is written as its default
          // text.
          w.String(defaultText(Value(x)));
        }
      },
      v.v);
}

void writeCells(JsonWriter& w, std::span<const RealtimeStatsCell> cells) {
  w.BeginArray();
  for (const auto& c : cells) c.Write(w);
  w.EndArray();
}

void writeMetrics(JsonWriter& w, std::string_view key, const std::vector<RealtimeStatsMetric>& metrics) {
  // An empty list leaves out the key entirely, not an empty array.
  if (metrics.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (RealtimeStatsMetric m : metrics) w.Int(m.ID());
  w.EndArray();
}

Value cellValue(std::span<const RealtimeStatsCell> cells, std::string_view name) {
  for (const auto& c : cells) {
    // The first cell with the exact name wins; an absent Value is returned when none matches.
    if (c.name == name) return c.value;
  }
  return {};
}

// Bytes of text a reply value carries into a cell when copied.
uint64_t valueTextBytes(const Value& v) {
  // Only text-carrying alternatives count; a number costs 0 bytes here.
  if (const auto* s = v.GetIf<std::string>()) return s->size();
  if (const auto* b = v.GetIf<ByteList>()) return b->size();
  if (const auto* n = v.GetIf<NumberText>()) return n->text.size();
  return 0;
}

// Bytes of text a named row holds (names and texts), what a copy of it touches.
uint64_t rowTextBytes(const NamedRow& row) {
  uint64_t n = 0;
  for (const auto& [key, value] : row) n += key.size() + valueTextBytes(value);
  return n;
}

Result<std::vector<RealtimeStatsCell>> cellsOf(const NamedRow& row) {
  // Every row repeats the names: count them and the texts before copying.
  uint64_t text = 0;
  for (const auto& [key, value] : row) {
    // The code cell is not copied into cells, so it is not counted.
    if (key != kCodeKey) text += key.size() + valueTextBytes(value);
  }
  QUOTE_TRY(budget::Text(text));
  std::vector<RealtimeStatsCell> cells;
  // NamedRow iterates its keys in ascending order, which is the cell order the reply gets.
  for (const auto& [key, value] : row) {  // ascending byte order of the keys
    if (key == kCodeKey) continue;
    cells.push_back({std::pmr::string(key), value});
  }
  return cells;
}

// The code text of a row's code value (empty when absent); steps over the
// value's bytes, which the normalising touches.
Result<std::string> codeOf(const Value* code) {
  // A row with no code gives an empty code, which realtimeSignalSecuritiesFromMaps refuses and
  // realtimeStatsRowsFromMaps passes on.
  if (code == nullptr) return std::string();
  QUOTE_TRY(budget::StepBytes(static_cast<size_t>(valueTextBytes(*code))));
  return normalizeRealtimeStatsCode(*code);
}

// The security of a row, counted before it is made: its code and at most the
// fallback market (a code that names its own market takes no more).
Result<Security> securityOf(std::string_view code, const Market& fallback) {
  QUOTE_TRY(budget::Text(code.size() + fallback.String().size()));
  return protocolSecurity(code, fallback);
}

Result<std::string> rowCode(const NamedRow& row) {
  // Looks up the "code" key only; any other spelling is kept as an ordinary cell.
  auto it = row.find(kCodeKey);
  return codeOf(it == row.end() ? nullptr : &it->second);
}

// A reply row as the row by field name would give it (where two ids share a
// name the larger id's value, cells in byte order of their names, the code
// apart) without building that map: a ranking of many rows makes no map per row.
struct NamedCell {
  // Points into the static field-name table, so it stays valid while the cells are sorted.
  std::string_view known;  // the table's name; empty for an id the table lacks
  // Owned by the cell, so a short name can move with it during the sort; see name().
  std::string unknown;     // the name made for such an id
  // Breaks ties between equal names so the larger id sorts last and wins.
  uint32_t id;
  // Points into the FieldRow, which must outlive this scratch vector's use in statsRowOf.
  const Value* value;

  // Read from the cell where it is now: the sort moves cells and their
  // strings (a short one lives inside the object), so no view may be kept
  // into a cell.
  std::string_view name() const { return known.empty() ? std::string_view(unknown) : known; }
};
// `named` is scratch storage the rows share; the cells go in `cellMemory`.
Result<RealtimeStatsRow> statsRowOf(const FieldRow& row, const Market& fallback, std::vector<NamedCell>& named,
                                    const std::shared_ptr<keptvectors::Arena>& cellMemory) {
  // Clearing keeps the vector's capacity, so a ranking of many rows reuses one allocation for
  // naming.
  named.clear();
  for (const auto& [id, value] : row) {
    NamedCell& n = named.emplace_back(NamedCell{protocol::KnownFieldName(id), {}, id, &value});
    // Only ids missing from the table get a made name, which keeps the common case free of
    // allocation.
    if (n.known.empty()) n.unknown = protocol::FieldName(id);
  }
  // The names compared are short (the table's, or a made one of at most 24
  // bytes): about n log n steps.
  QUOTE_TRY(budget::Steps(named.size() * static_cast<size_t>(std::bit_width(named.size()))));
  // After sorting, equal names sit next to each other in ascending id order, e.g. ids 7 and 9 both
  // named x give 7 then 9, so 7 is shadowed and 9 stays.
  std::sort(named.begin(), named.end(), [](const NamedCell& a, const NamedCell& b) {
    const std::string_view an = a.name();
    const std::string_view bn = b.name();
    return an != bn ? an < bn : a.id < b.id;
  });
  // Which cells stay, and what they copy: every row repeats the names, so
  // they count (with the cells' texts) before anything is built.
  const Value* codeValue = nullptr;
  uint64_t text = 0;
  size_t kept = 0;
  // True when the next cell has the same name, so only the last cell of each name survives.
  auto shadowed = [&named](size_t i) {  // the larger id of the same name follows
    return i + 1 < named.size() && named[i + 1].name() == named[i].name();
  };
  for (size_t i = 0; i < named.size(); ++i) {
    if (shadowed(i)) continue;
    // The surviving code cell sets the security and is left out of the cells.
    if (named[i].name() == kCodeKey) {
      codeValue = named[i].value;
      continue;
    }
    text += named[i].name().size() + valueTextBytes(*named[i].value);
    ++kept;
  }
  QUOTE_TRY(budget::Text(text));
  // Cell names are allocated from cellMemory, the arena every row of one ranking shares.
  RealtimeStatsRow out(cellMemory);
  out.cells.reserve(kept);
  for (size_t i = 0; i < named.size(); ++i) {
    if (shadowed(i) || named[i].name() == kCodeKey) continue;
    // Filters with the same test as the counting loop, so exactly kept cells are pushed into the
    // reserved space.
    out.cells.push_back({std::pmr::string(named[i].name(), cellMemory.get()), *named[i].value});
  }
  // The code is read only after the cells are built, because codeOf charges its own byte steps.
  QUOTE_ASSIGN_OR_RETURN(const std::string code, codeOf(codeValue));
  QUOTE_ASSIGN_OR_RETURN(out.security, securityOf(code, fallback));
  return out;
}

Result<std::vector<NamedRow>> queryStatsRows(const Context& ctx, std::string_view text, const HqFileQuery& query) {
  // A query failure, including no data, is passed up unchanged.
  auto hq = query(ctx, text);
  if (!hq) return hq.error();
  // Naming a row's fields (and sorting their ids) is work per field.
  for (const FieldRow& row : hq->rows) QUOTE_TRY(budget::Steps(1 + row.size()));
  for (const auto& g : hq->row_groups) {
    for (const FieldRow& row : g) QUOTE_TRY(budget::Steps(1 + row.size()));
  }
  return parseHqFileRecordsByFieldName(&*hq);
}

}  // namespace

// ---- vocabulary ----

std::string_view RealtimeStatsMetric::FieldName() const {
  // An id missing from the table gives an empty name.
  const MetricInfo* m = findMetric(id_);
  return m ? m->field_name : std::string_view();
}

std::string RealtimeStatsMetric::DisplayValue(const Value& v) const {
  // An absent value shows as "--" whatever the metric.
  if (v.IsAbsent()) return std::string(kNoDisplayValue);
  // A non-blank string is shown trimmed; a blank one goes on to the number rules, where it is not
  // whole and falls to defaultText.
  if (const auto* s = v.GetIf<std::string>()) {
    std::string_view t = TrimSpace(*s);
    if (!t.empty()) return std::string(t);
  }
  // Non-integer values, such as floats, skip the metric rules and show their default text.
  auto n = wholeNumber(v);
  if (!n) return defaultText(v);
  switch (id_) {
    case kMetricFirstLimitUpTime.ID():
    case kMetricLastLimitUpTime.ID():
      // Zero means no time was recorded; any other value is Unix seconds, e.g. a value whose local
      // time is 09:30:00 shows as "09:30:00".
      return *n == 0 ? std::string(kNoDisplayValue) : clockText(*n);
    case kMetricLimitUpKind.ID():
      // A code not in kLimitUpBoardKinds shows "--", not its number.
      for (const auto& k : kLimitUpBoardKinds) {
        if (k.code == *n) return std::string(k.name);
      }
      return std::string(kNoDisplayValue);
    case kMetricLimitUpStreak.ID(): {
      if (*n == 0) return std::string(kNoDisplayValue);
      // Days are bits 0-7 and boards bits 16-23; bits 8-15 and those above 23 are ignored.
      const int64_t days = *n & 0xFF;
      const int64_t boards = (*n >> 16) & 0xFF;
      // Worked values: 0x00010001 gives days 1 and boards 1, the single-board text; 0x00030003
      // gives "3连板"; 0x00020005 gives days 5 and boards 2, so "5天2板".
      if (days == boards) return boards == 1 ? "首板" : std::to_string(boards) + "连板";
      return std::to_string(days) + "天" + std::to_string(boards) + "板";
    }
    default:
      return std::to_string(*n);
  }
}

std::string RealtimeSecuritySignal::Name() const {
  const SignalInfo* info = findSignal(s_);
  // An unknown signal shows its own word instead of failing; only selectionID refuses it.
  return info ? std::string(info->name) : s_;
}

Result<int64_t> RealtimeSecuritySignal::selectionID() const {
  const SignalInfo* info = findSignal(s_);
  // The signal is quoted in the message, so empty or blank text is still visible in it.
  if (!info) return Error::New("unsupported realtime security signal " + QuoteText(s_));
  return info->selection_id;
}

Status buildRealtimeStatsTables() {
  std::set<int64_t> ids;
  for (const auto& m : kRealtimeStatsMetrics) {
    // Checks the metric table for repeated ids and for names that differ from the protocol
    // field-name table; a mismatch would leave reply keys that do not match the metric names.
    if (!ids.insert(m.id).second) return Error::New("realtime stats metric " + std::to_string(m.id) + " repeated");
    // Reply cells are keyed by the protocol table's names, so a different name here would never
    // match a reply key.
    if (protocol::KnownFieldName(static_cast<uint32_t>(m.id)) != m.field_name) {
      return Error::New("realtime stats metric " + std::to_string(m.id) + " name differs from the field-name table");
    }
  }
  std::set<std::string_view> signals;
  std::set<int64_t> selections;
  for (const auto& s : kRealtimeSecuritySignals) {
    // Signal words and selection ids must each be unique, and no signal or name may be empty.
    if (s.signal.empty() || s.name.empty() || !signals.insert(s.signal).second ||
        !selections.insert(s.selection_id).second) {
      return Error::New("realtime security signal " + std::string(s.signal) + " is malformed or repeated");
    }
  }
  return {};
}

// ---- result records ----

void RealtimeStatsCell::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("name");
  w.String(name);
  // Leaving out "value" keeps an absent value apart from an explicit null.
  if (!value.IsAbsent()) {
    w.Key("value");
    writeValue(w, value);
  }
  w.EndObject();
}

Value RealtimeStatsRow::Value(std::string_view name) const {
  name = TrimSpace(name);
  // A blank name matches nothing rather than a cell with an empty name.
  if (name.empty()) return {};
  return cellValue(cells, name);
}

void RealtimeStatsRow::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  w.Key("cells");
  writeCells(w, cells);
  w.EndObject();
}

// Unlike RealtimeStatsRow::Value there is no empty-name check, so a blank name is looked up as "".
Value RealtimeSignalSecurity::Value(std::string_view name) const { return cellValue(fields, TrimSpace(name)); }

void RealtimeSignalSecurity::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  if (!fields.empty()) {
    w.Key("fields");
    writeCells(w, fields);
  }
  w.EndObject();
}

void RealtimeStatsResult::Write(JsonWriter& w) const {
  w.BeginObject();
  // Each optional key is left out at its zero or empty value, while "rows" is always written, even
  // when empty.
  if (!markets.empty()) {
    w.Key("markets");
    w.BeginArray();
    for (const Market& m : markets) w.String(m.String());
    w.EndArray();
  }
  writeMetrics(w, "metrics", metrics);
  writeMetrics(w, "return_metrics", return_metrics);
  // An id of 0 means no sort metric was set, as in calculation results.
  if (sort_by.ID() != 0) {
    w.Key("sort_by");
    w.Int(sort_by.ID());
  }
  if (!sort_dir.empty()) {
    w.Key("sort_dir");
    w.String(sort_dir);
  }
  if (sort_begin != 0) {
    w.Key("sort_begin");
    w.Int(sort_begin);
  }
  if (sort_count != 0) {
    w.Key("sort_count");
    w.Int(sort_count);
  }
  w.Key("rows");
  writeJsonValue(w, rows);
  w.EndObject();
}

// ---- request texts ----

Result<std::vector<RealtimeStatsMetric>> normalizeRealtimeStatsCalculationMetrics(
    std::span<const RealtimeStatsMetric> metrics) {
  auto ids = normalizeStatsFieldIDs(metrics);
  if (!ids) return ids.error();
  std::vector<RealtimeStatsMetric> out;
  // The order and repeats of the caller's list are kept; one unsupported id refuses the whole
  // list.
  for (int64_t id : *ids) {
    if (!findMetric(id)) {
      return Error::New("realtime stats calculation metric " + std::to_string(id) + " is not supported");
    }
    out.emplace_back(id);
  }
  return out;
}

Result<RealtimeStatsMetric> normalizeRealtimeStatsSortMetric(RealtimeStatsMetric metric) {
  if (metric.ID() <= 0) {
    return Error::New("realtime stats ranking field id must be positive: " + std::to_string(metric.ID()));
  }
  // The same positivity rule as the calculation list, but for a single metric, and it must also be
  // in kRealtimeStatsMetrics.
  if (!findMetric(metric.ID())) {
    return Error::New("realtime stats ranking metric " + std::to_string(metric.ID()) + " is not supported");
  }
  return metric;
}

std::vector<std::string> normalizeStatsMarkets(std::span<const Market> markets) {
  std::vector<std::string> out;
  for (const Market& m : markets) {
    std::string entry = normalizeStatsMarketEntry(m.String());
    // Entries that are empty after trimming are dropped; repeats are kept for the caller to
    // remove.
    if (!entry.empty()) out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The calculation request of one market group, its securities and metrics
// already checked.
std::string statsCalculationText(const SecurityMarketGroup& g, std::span<const RealtimeStatsMetric> metrics) {
  const std::string market(TrimSpace(g.market.String()));
  std::vector<std::string> codes;
  for (const Security& s : g.securities) {
    std::string_view c = TrimSpace(s.code);
    // Blank codes are left out of the code list.
    if (!c.empty()) codes.emplace_back(c);
  }
  std::vector<std::string> ids;
  for (RealtimeStatsMetric m : metrics) ids.push_back(std::to_string(m.ID()));
  // For market M, metrics 330323 and 330325 and codes a and b, this gives the datatype line
  // "330323,330325" and "codelist=M(a,b)", one key=value per line.
  return joinLines({"method=statscalc", "dataclass=" + std::string(kDataClass), "market=" + market,
                    "datetime=" + std::string(kDateTime), "period=0", "datatype=" + joinWith(ids, ","),
                    "codelist=" + market + "(" + joinWith(codes, ",") + ")",
                    "rettype=" + std::string(kReturnType)});
}

}  // namespace

Result<std::string> buildRealtimeStatsCalculationReq(const RealtimeStatsCalculationRequest& req) {
  auto metrics = normalizeRealtimeStatsCalculationMetrics(req.metrics);
  if (!metrics) return metrics.error();
  auto groups = groupSecuritiesByMarket(req.securities);
  if (!groups) return groups.error();
  // The V3 calculation request names a single market, so securities spanning two markets are
  // refused here.
  if (groups->size() != 1) return Error::New("one protocol calculation request must contain one market");
  // The check runs after grouping, so a grouping error is reported before any separator error.
  QUOTE_TRY(checkV3Securities("securities", req.securities));
  return statsCalculationText(groups->front(), *metrics);
}

Result<std::string> buildRealtimeSignalSecuritiesReq(std::string_view market, const RealtimeSecuritySignal& signal) {
  // The selection id is resolved first, so an unknown signal is reported before a bad market.
  market = TrimSpace(market);
  auto selection = signal.selectionID();
  if (!selection) return selection.error();
  QUOTE_TRY(checkV3Value("market", market));
  // "M" becomes "M()", whose market part is renormalised; an empty market gives "()", which is
  // passed through unchanged.
  const std::string codeList = normalizeStatsProtocolCodeList(std::string(market) + "()");
  // The market line is fixed; the market asked for travels in the code list.
  return joinLines({"method=select", "codelist=" + codeList, "datetime=" + std::string(kDateTime),
                    "selectby=" + std::to_string(*selection), "ttl=1000", "market=USHA", "period=0",
                    "rettype=" + std::string(kReturnType)});
}

Result<RealtimeStatsRankingInputs> realtimeStatsRankingProtocolInputs(const RealtimeStatsRankingRequest& req) {
  // True when both lists are empty or both are set; either case is refused.
  if (req.markets.empty() == req.securities.empty()) return Error::New("set exactly one of markets or securities");
  RealtimeStatsRankingInputs in;
  if (!req.securities.empty()) {
    auto groups = groupSecuritiesByMarket(req.securities);
    if (!groups) return groups.error();
    QUOTE_TRY(checkV3Securities("securities", req.securities));
    for (const SecurityMarketGroup& g : *groups) {
      std::vector<std::string> codes;
      // The codes go in untrimmed, as grouping gave them; checkV3Securities above has already
      // refused separators in the trimmed values.
      for (const Security& s : g.securities) codes.push_back(s.code);
      in.markets.push_back(g.market.String());
      // Each group gives one list such as "M(a,b)", in the same order as in.markets.
      in.code_lists.push_back(g.market.String() + "(" + joinWith(codes, ",") + ")");
    }
  } else {
    QUOTE_TRY(checkV3Markets(req.markets));
    std::unordered_set<std::string> seen;
    // Markets are normalised and then de-duplicated in first-seen order, so "M" and "M," count as
    // one.
    for (std::string& m : normalizeStatsMarkets(req.markets)) {
      if (!seen.insert(m).second) continue;
      in.code_lists.push_back(m + "()");
      in.markets.push_back(std::move(m));
    }
    // Reached when every market entry was blank or a lone comma.
    if (in.markets.empty()) return Error::New("realtime stats ranking markets are required");
  }
  std::unordered_set<std::string> excluded;
  for (size_t i = 0; i < req.exclude_securities.size(); ++i) {
    // Each exclusion is normalised before checking, and a failure is wrapped with "exclude
    // security".
    auto s = normalizedSecurity(req.exclude_securities[i]);
    if (!s) return Error::Wrap("exclude security", s.error());
    QUOTE_TRY(checkV3Value("exclude_securities[" + std::to_string(i) + "].code", s->code));
    // Only the code is kept, so the same code in two markets is excluded once.
    if (excluded.insert(s->code).second) in.excluded_codes.push_back(s->code);
  }
  return in;
}

namespace {

// The ranking request from its checked inputs.
Result<std::string> statsRankingText(const RealtimeStatsRankingRequest& req, const RealtimeStatsRankingInputs& in,
                                     RealtimeStatsMetric sortBy) {
  std::vector<Market> marketList(in.markets.begin(), in.markets.end());
  std::vector<std::string> oldIDs;
  // The markets go through the same normalisation as the caller's, then each becomes its old
  // market id.
  for (const std::string& m : normalizeStatsMarkets(marketList)) oldIDs.push_back(normalizeOldMarketID(m));
  const std::vector<std::string> codeLists = normalizeStatsProtocolCodeLists(in.code_lists);
  std::vector<std::string> excluded;
  for (const std::string& raw : in.excluded_codes) {
    std::string_view c = TrimSpace(raw);
    while (c.ends_with(',')) c.remove_suffix(1);
    if (!c.empty()) excluded.emplace_back(c);
  }

  // The direction is case-insensitive and defaults to D: " a " becomes "A", and anything other
  // than D or A is refused.
  std::string dir = ToUpperASCII(TrimSpace(req.sort_dir));
  if (dir.empty()) dir = "D";
  if (dir != "D" && dir != "A") return Error::New("realtime stats ranking sort_dir must be D or A");

  const std::string sortID = std::to_string(sortBy.ID());
  // The market line ends in ',', the code-list line in ';', and excludecodes ends in ',' or stays
  // empty; sortby and datatype both carry the sort id.
  return joinLines({"method=statssort", "market=" + joinWith(oldIDs, ",") + ",",
                    "codelist=" + joinWith(codeLists, ";") + ";", "sortby=" + sortID, "datatype=" + sortID,
                    "sortdir=" + dir, "sortbegin=" + std::to_string(req.sort_begin),
                    "sortcount=" + std::to_string(req.sort_count),
                    "excludecodes=" + (excluded.empty() ? std::string() : joinWith(excluded, ",") + ","),
                    "dataclass=" + std::string(kDataClass), "period=0", "datetime=" + std::string(kDateTime),
                    "rettype=" + std::string(kReturnType)});
}

}  // namespace

Result<std::string> buildRealtimeStatsRankingReq(const RealtimeStatsRankingRequest& req) {
  auto sortBy = normalizeRealtimeStatsSortMetric(req.sort_by);
  if (!sortBy) return sortBy.error();
  auto in = realtimeStatsRankingProtocolInputs(req);
  if (!in) return in.error();
  return statsRankingText(req, *in, *sortBy);
}

// ---- reply rows ----

std::string normalizeRealtimeStatsCode(const Value& v) {
  // Returns the reply code as text, replacing an old market id prefix with the market's code when
  // the dictionary knows the id.
  if (v.IsAbsent()) return {};
  std::string text(TrimSpace(defaultText(v)));
  if (text.empty()) return text;
  const auto first = static_cast<unsigned char>(text[0]);
  // A first byte below 0x20 is read as an old market id; a known one is replaced by its market
  // code and the rest is trimmed.
  if (first < 0x20) {
    if (const std::string* market = marketDictionary().FindCodeByOldID(first)) {
      return *market + std::string(TrimSpace(std::string_view(text).substr(1)));
    }
  }
  // The colon form "N:code" is used only when the prefix is all ASCII digits, e.g. "1:600000"
  // becomes the market of id 1 followed by "600000".
  const size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0) {
    std::string_view prefix = std::string_view(text).substr(0, colon);
    // A prefix such as "+1" or "SH" is not all digits, so the text stays as it is.
    const bool digits = prefix.find_first_not_of("0123456789") == std::string_view::npos;
    if (auto id = digits ? parseDecimalInt64(prefix) : std::nullopt) {
      if (const std::string* market = marketDictionary().FindCodeByOldID(*id)) {
        return *market + std::string(TrimSpace(std::string_view(text).substr(colon + 1)));
      }
    }
  }
  return text;
}

// Rows with the same string code are merged across the replies into the first row's position, and
// later values overwrite equal keys, e.g. {code:x,m1:1} and {code:x,m2:2} become one row with
// both.
Result<std::vector<NamedRow>> mergeRealtimeStatsCalculationRows(std::span<const std::vector<NamedRow>> replies) {
  std::vector<NamedRow> out;
  std::unordered_map<std::string, size_t> byCode;
  for (const auto& rows : replies) {
    for (const NamedRow& row : rows) {
      // A row is copied (or merged key by key) with its names and texts.
      QUOTE_TRY(budget::Steps(1 + row.size()));
      QUOTE_TRY(budget::StepBytes(static_cast<size_t>(rowTextBytes(row))));
      auto it = row.find(kCodeKey);
      // Only a string code merges; a row whose code is absent or not a string is appended on its
      // own.
      const std::string* code = it == row.end() ? nullptr : it->second.GetIf<std::string>();
      if (code == nullptr) {
        out.push_back(row);
        continue;
      }
      // The map stores the row's index, not a pointer, so later push_backs cannot leave a dangling
      // reference.
      auto [pos, added] = byCode.try_emplace(*code, out.size());
      if (added) {
        out.push_back(row);
        continue;
      }
      // The new row's code key is written again with the same value, so the merged row keeps it.
      for (const auto& [key, value] : row) out[pos->second].insert_or_assign(key, value);
    }
  }
  return out;
}

Result<std::vector<RealtimeStatsRow>> realtimeStatsRowsFromMaps(std::span<const NamedRow> rows,
                                                                const Market& fallback) {
  std::vector<RealtimeStatsRow> out;
  out.reserve(rows.size());
  for (const NamedRow& row : rows) {
    QUOTE_TRY(budget::Steps(1 + row.size()));
    // An empty code is allowed here and goes on to securityOf with the fallback market.
    QUOTE_ASSIGN_OR_RETURN(const std::string code, rowCode(row));
    QUOTE_ASSIGN_OR_RETURN(Security security, securityOf(code, fallback));
    QUOTE_ASSIGN_OR_RETURN(std::vector<RealtimeStatsCell> cells, cellsOf(row));
    out.emplace_back(std::move(security), std::move(cells));
  }
  return out;
}

Result<std::vector<RealtimeSignalSecurity>> realtimeSignalSecuritiesFromMaps(std::span<const NamedRow> rows,
                                                                              const Market& market) {
  std::vector<RealtimeSignalSecurity> out;
  out.reserve(rows.size());
  for (const NamedRow& row : rows) {
    QUOTE_TRY(budget::Steps(1 + row.size()));
    QUOTE_ASSIGN_OR_RETURN(const std::string code, rowCode(row));
    // Signal rows must name their security; one row without a code fails the whole market.
    if (code.empty()) return Error::New("realtime signal row is missing security code");
    QUOTE_ASSIGN_OR_RETURN(Security security, securityOf(code, market));
    QUOTE_ASSIGN_OR_RETURN(std::vector<RealtimeStatsCell> fields, cellsOf(row));
    out.push_back({std::move(security), std::move(fields)});
  }
  return out;
}

// Hands the rows' storage back to keptvectors; r.rows is moved-from afterwards.
void recycleResult(RealtimeStatsResult& r) { keptvectors::Give(std::move(r.rows)); }

// ---- methods ----

Result<RealtimeStatsResult> calculateSecurityRealtimeStatistics(const Context& ctx,
                                                                const RealtimeStatsCalculationRequest& req,
                                                                const HqFileQuery& query) {
  auto metrics = normalizeRealtimeStatsCalculationMetrics(req.metrics);
  if (!metrics) return metrics.error();
  auto groups = groupSecuritiesByMarket(req.securities);
  if (!groups) return groups.error();
  // Checked once here, because statsCalculationText below writes without checking.
  QUOTE_TRY(checkV3Securities("securities", req.securities));

  // One reply per metric and market group, merged into one result: they
  // count together.
  budget::MergedScope mergedCounts;
  RealtimeStatsResult result;
  result.metrics = *metrics;
  for (const SecurityMarketGroup& g : *groups) {
    // Each group's market text is counted before it is copied into result.markets.
    QUOTE_TRY(budget::Text(g.market.String().size()));
    result.markets.push_back(g.market);
    std::vector<std::vector<NamedRow>> replies;
    for (RealtimeStatsMetric m : *metrics) {
      // The group's securities and the metrics were checked above: each
      // metric's request is only written, not grouped and checked again.
      const std::string text = statsCalculationText(g, {&m, 1});
      // One round trip per metric and group: three metrics over two markets make six queries.
      auto rows = queryStatsRows(ctx, text, query);
      if (!rows) return rows.error();
      replies.push_back(std::move(*rows));
    }
    // Merging happens within a group only, so the same code in two market groups gives two rows.
    QUOTE_ASSIGN_OR_RETURN(std::vector<NamedRow> merged, mergeRealtimeStatsCalculationRows(replies));
    QUOTE_ASSIGN_OR_RETURN(std::vector<RealtimeStatsRow> rows, realtimeStatsRowsFromMaps(merged, g.market));
    // Rows are appended group by group in grouping order.
    for (auto& row : rows) result.rows.push_back(std::move(row));
  }
  return result;
}

Result<std::vector<RealtimeSignalSecurity>> listSecuritiesByRealtimeSignal(
    const Context& ctx, const RealtimeSignalSecuritiesRequest& req, const HqFileQuery& query) {
  const std::vector<std::string> markets = normalizeStatsMarkets(req.markets);
  // Checked on the normalised list, so a list of only blank entries is refused here.
  if (markets.empty()) return Error::New("realtime signal markets are required");
  auto selection = req.signal.selectionID();
  if (!selection) return selection.error();
  // The raw entries are checked; the normalised ones go into the requests.
  QUOTE_TRY(checkV3Markets(req.markets));

  // One reply per market, merged into one list: they count together.
  budget::MergedScope mergedCounts;
  std::vector<RealtimeSignalSecurity> out;
  std::unordered_set<std::string> seen;
  for (const std::string& market : markets) {
    // Each request is rebuilt per market; the signal is resolved again inside but cannot fail
    // after the check above.
    auto text = buildRealtimeSignalSecuritiesReq(market, req.signal);
    if (!text) return text.error();
    auto rows = queryStatsRows(ctx, *text, query);
    if (!rows) {
      // A market with no data is skipped; any other error stops the whole listing.
      if (Is(rows.error(), ErrNoData)) continue;
      return rows.error();
    }
    auto securities = realtimeSignalSecuritiesFromMaps(*rows, Market(market));
    if (!securities) return securities.error();
    for (auto& s : *securities) {
      // The key copies and hashes the code and the market.
      QUOTE_TRY(budget::StepBytes(s.security.code.size() + s.security.market.String().size()));
      std::string key = s.security.code;
      // The NUL separator keeps ("ab","c") and ("a","bc") apart as keys.
      key.push_back('\0');
      key.append(s.security.market.String());
      if (seen.insert(std::move(key)).second) out.push_back(std::move(s));
    }
  }
  // No data in every market, or no rows at all, gives ErrNoData instead of an empty list.
  if (out.empty()) return ErrNoData;
  return out;
}

Result<RealtimeStatsResult> rankSecuritiesByRealtimeStatistic(const Context& ctx,
                                                              const RealtimeStatsRankingRequest& req,
                                                              const HqFileQuery& query) {
  auto sortBy = normalizeRealtimeStatsSortMetric(req.sort_by);
  if (!sortBy) return sortBy.error();
  auto in = realtimeStatsRankingProtocolInputs(req);
  if (!in) return in.error();
  // From the inputs read once: a request of many securities is grouped once.
  auto text = statsRankingText(req, *in, *sortBy);
  if (!text) return text.error();
  auto hq = query(ctx, *text);
  if (!hq) return hq.error();

  RealtimeStatsResult result;
  // The request's markets and direction are put into the result too.
  std::string dir = ToUpperASCII(TrimSpace(req.sort_dir));
  if (dir.empty()) dir = "D";
  uint64_t requestText = dir.size();
  for (const std::string& m : in->markets) requestText += m.size();
  QUOTE_TRY(budget::Text(requestText));
  for (const std::string& m : in->markets) result.markets.emplace_back(m);
  result.return_metrics = {*sortBy};
  result.sort_by = *sortBy;
  result.sort_dir = std::move(dir);
  result.sort_begin = req.sort_begin;
  result.sort_count = req.sort_count;
  // A row's code falls back to the market only when a single market was asked for; with several,
  // no fallback is used.
  const Market fallback = in->markets.size() == 1 ? Market(in->markets.front()) : Market();
  // The total count of loose and grouped rows sizes the row vector once, so the push_backs below
  // do not reallocate.
  size_t total = hq->rows.size();
  QUOTE_TRY(budget::Steps(hq->row_groups.size()));
  for (const auto& g : hq->row_groups) total += g.size();
  // The storage is taken from the keptvectors pool; recycleResult gives it back.
  result.rows = keptvectors::Take<RealtimeStatsRow>(total);
  std::vector<NamedCell> named;
  // One arena holds the cell names of every row; each row keeps the shared_ptr to it.
  const std::shared_ptr<keptvectors::Arena> cellMemory = keptvectors::NewArena();
  // Each row's cells are named and sorted: steps in proportion to its cells.
  auto add = [&](const FieldRow& row) -> Status {
    QUOTE_TRY(budget::Steps(1 + row.size()));
    QUOTE_ASSIGN_OR_RETURN(RealtimeStatsRow r, statsRowOf(row, fallback, named, cellMemory));
    result.rows.push_back(std::move(r));
    return {};
  };
  // Loose rows come first, then each group's rows in order; the reply's ranking order is kept.
  for (const FieldRow& row : hq->rows) QUOTE_TRY(add(row));
  for (const auto& g : hq->row_groups) {
    for (const FieldRow& row : g) QUOTE_TRY(add(row));
  }
  return result;
}

// ---- quote::Client ----

Result<RealtimeStatsResult> Client::CalculateSecurityRealtimeStatistics(const Context& ctx,
                                                                        const RealtimeStatsCalculationRequest& req) {
  // Each Client method only supplies hqFileRoad() as the query; all the checks live in the free
  // functions.
  return calculateSecurityRealtimeStatistics(ctx, req, hqFileRoad());
}

Result<std::vector<RealtimeSignalSecurity>> Client::ListSecuritiesByRealtimeSignal(
    const Context& ctx, const RealtimeSignalSecuritiesRequest& req) {
  return listSecuritiesByRealtimeSignal(ctx, req, hqFileRoad());
}

Result<RealtimeStatsResult> Client::RankSecuritiesByRealtimeStatistic(const Context& ctx,
                                                                      const RealtimeStatsRankingRequest& req) {
  return rankSecuritiesByRealtimeStatistic(ctx, req, hqFileRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, RealtimeStatsMetric& out) {
  int64_t id = 0;
  QUOTE_TRY(DecodeValue(v, id));
  // Any integer is accepted here; the methods refuse unsupported or non-positive ids later.
  out = RealtimeStatsMetric(id);
  return {};
}

Status DecodeValue(const RawValue& v, RealtimeSecuritySignal& out) {
  std::string s;
  QUOTE_TRY(DecodeValue(v, s));
  // The word is not checked here; selectionID refuses an unknown signal when the request is built.
  out = RealtimeSecuritySignal(std::move(s));
  return {};
}

Status DecodeValue(const RawValue& v, RealtimeStatsCalculationRequest& out) {
  using R = RealtimeStatsCalculationRequest;
  // The JSON keys match the member names; DecodeObject fills only the members listed here.
  static constexpr std::array<Field<R>, 2> kFields = {F<&R::securities>("securities"), F<&R::metrics>("metrics")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RealtimeSignalSecuritiesRequest& out) {
  using R = RealtimeSignalSecuritiesRequest;
  static constexpr std::array<Field<R>, 2> kFields = {F<&R::markets>("markets"), F<&R::signal>("signal")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RealtimeStatsRankingRequest& out) {
  using R = RealtimeStatsRankingRequest;
  // All seven members are decodable, including the either-or markets and securities pair that
  // realtimeStatsRankingProtocolInputs checks later.
  static constexpr std::array<Field<R>, 7> kFields = {
      F<&R::markets>("markets"),       F<&R::securities>("securities"), F<&R::sort_by>("sort_by"),
      F<&R::sort_dir>("sort_dir"),     F<&R::sort_begin>("sort_begin"), F<&R::sort_count>("sort_count"),
      F<&R::exclude_securities>("exclude_securities"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
