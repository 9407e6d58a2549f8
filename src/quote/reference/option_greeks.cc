/*
 * Fetches option greeks for a list of securities. listSecurityOptionGreeks checks the metric ids
 * against a fixed field table, groups the securities by market and builds one request text per
 * group. It then sends the texts in order and turns each reply row into an OptionGreeksRow, whose
 * security comes from the row's full-code field or, failing that, from the request. Look-ups by
 * field id go through a sorted index of the table, which buildOptionGreekFieldNames builds once,
 * on first use.
 */
#include "quote/reference/option_greeks.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/float_text.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/field_values.h"
#include "quote/decode/text_payload.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kOptionGreeksRequestFields = std::to_array<json::Field<OptionGreeksRequest>>({
    json::F<&OptionGreeksRequest::securities>("securities"),
    json::F<&OptionGreeksRequest::metrics>("metrics"),
});

// security is always written; each metric is left out when empty.
constexpr auto kOptionGreeksRowJson = std::to_array<JsonOut<OptionGreeksRow>>({
    Out<&OptionGreeksRow::security>("security"),
    Out<&OptionGreeksRow::implied_volatility>("implied_volatility", kOmitEmpty),
    Out<&OptionGreeksRow::history_volatility>("history_volatility", kOmitEmpty),
    Out<&OptionGreeksRow::real_lever_ratio>("real_lever_ratio", kOmitEmpty),
    Out<&OptionGreeksRow::theory_price>("theory_price", kOmitEmpty),
    Out<&OptionGreeksRow::delta>("delta", kOmitEmpty),
    Out<&OptionGreeksRow::gamma>("gamma", kOmitEmpty),
    Out<&OptionGreeksRow::rho>("rho", kOmitEmpty),
    Out<&OptionGreeksRow::theta>("theta", kOmitEmpty),
    Out<&OptionGreeksRow::vega>("vega", kOmitEmpty),
});

// ---- the field table ----

constexpr uint32_t kFullCodeField = 5;

// Ties a protocol field id to its name and to the row member that stores its value.
struct OptionGreekField {
  int64_t id;
  std::string_view name;
  double OptionGreeksRow::*member;  // null for the full code
};

// The only entry without a member is the full code, which sets the row's security instead of a
// number.
constexpr std::array<OptionGreekField, 10> kOptionGreekFields = {{
    {kFullCodeField, "full_code", nullptr},
    {920341, "implied_volatility", &OptionGreeksRow::implied_volatility},
    {723853, "history_volatility", &OptionGreeksRow::history_volatility},
    {2980, "real_lever_ratio", &OptionGreeksRow::real_lever_ratio},
    {920342, "theory_price", &OptionGreeksRow::theory_price},
    {723854, "delta", &OptionGreeksRow::delta},
    {723855, "gamma", &OptionGreeksRow::gamma},
    {723856, "rho", &OptionGreeksRow::rho},
    {723857, "theta", &OptionGreeksRow::theta},
    {723858, "vega", &OptionGreeksRow::vega},
}};

// These are the table's nine metric ids in table order, requested when the caller names none. The
// full code is not among them.
constexpr std::array<OptionGreeksMetric, 9> kDefaultOptionGreekMetrics = {920341, 723853, 2980,   920342, 723854,
                                                                          723855, 723856, 723857, 723858};

// Ids in ascending order, for look-ups; filled once by the start-up build.
struct OptionGreekIndex {
  // Pointers into kOptionGreekFields, sorted by id. built is set only when no id repeats.
  std::array<const OptionGreekField*, kOptionGreekFields.size()> by_id{};
  bool built = false;
};

OptionGreekIndex& optionGreekFieldIndex() {
  static OptionGreekIndex index;
  return index;
}

// The one-time build runs first, so the binary search always sees a sorted array; the build's
// status is ignored here. The sorted order is 5, 2980, 723853 to 723858, 920341, 920342, so 723855
// finds gamma, while an id missing from the table, such as 1, gives null.
const OptionGreekField* findOptionGreekField(int64_t id) {
  (void)buildOptionGreekFieldNames();  // no-op after start-up
  const auto& byId = optionGreekFieldIndex().by_id;
  auto it = std::lower_bound(byId.begin(), byId.end(), id, [](const OptionGreekField* f, int64_t v) {
    return f->id < v;
  });
  return it != byId.end() && (*it)->id == id ? *it : nullptr;
}

std::string joinIDs(std::span<const int64_t> ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(ids[i]);
  }
  return out;
}

Result<double> optionGreekFloat64(const Value& v) {
  // Text values are trimmed and parsed as a float; any other kind goes through asFloat64 and its
  // errors.
  if (const auto* text = v.GetIf<std::string>()) return ParseFloatText(TrimSpace(*text));
  return asFloat64(v);
}

// The row's full code: what a value that is not a text makes of it (a number
// laid out in digits) counts as text made.
Result<std::string> optionGreeksFullCode(const FieldRow& row, size_t i, const SecurityMarketGroup& group) {
  auto it = row.find(kFullCodeField);
  // A field that is absent, or whose text is empty, falls through to the request's security.
  if (it != row.end() && !it->second.IsAbsent()) {
    std::string code;
    QUOTE_TRY(newsAnyText(it->second, code));
    if (!code.empty()) return code;
  }
  // The fallback pairs the i-th reply row with the i-th security of the group and joins market and
  // code with no separator. A row past the group's end gets an empty code.
  if (i < group.securities.size()) return group.market.String() + group.securities[i].code;
  return std::string();
}

Status fillOptionGreeksValues(const FieldRow& row, OptionGreeksRow& out) {
  std::vector<uint32_t> ids;
  ids.reserve(row.size());
  QUOTE_TRY(budget::Steps(row.size()));
  for (const auto& [id, v] : row) {
    // The full code is left out because it is not a number, and absent values are not read at all.
    if (id != kFullCodeField && !v.IsAbsent()) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());  // the first failing field is the same on every run
  for (uint32_t id : ids) {
    QUOTE_TRY(budget::Step());
    // Every remaining id must parse as a number, even one outside the table. A failure names the
    // field, as in "field 723854".
    auto v = optionGreekFloat64(row.at(id));
    if (!v) return Error::Wrap("field " + std::to_string(id), v.error());
    const OptionGreekField* f = findOptionGreekField(id);
    // Ids outside the table are parsed but not stored.
    if (f != nullptr && f->member != nullptr) out.*(f->member) = *v;
  }
  return {};
}

}  // namespace

void OptionGreeksRow::Write(JsonWriter& w) const { writeRecord(w, *this, kOptionGreeksRowJson); }

Status buildOptionGreekFieldNames() {
  static std::once_flag once;
  static Status result;
  // call_once runs the build once even when several threads call together. The static result keeps
  // its status, so every later call returns the same success or error.
  std::call_once(once, [] {
    OptionGreekIndex& index = optionGreekFieldIndex();
    for (size_t i = 0; i < kOptionGreekFields.size(); ++i) index.by_id[i] = &kOptionGreekFields[i];
    std::sort(index.by_id.begin(), index.by_id.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (size_t i = 1; i < index.by_id.size(); ++i) {
      // After sorting, equal ids sit side by side, so comparing neighbours finds any repeat; built
      // then stays false.
      if (index.by_id[i]->id == index.by_id[i - 1]->id) {
        result = Error::New("option greek field " + std::to_string(index.by_id[i]->id) + " listed twice");
        return;
      }
    }
    index.built = true;
  });
  return result;
}

std::string optionGreekFieldName(int64_t id) {
  const OptionGreekField* f = findOptionGreekField(id);
  // Unknown ids are named "field_" plus the number, as in "field_42"; id 5 is named full_code.
  return f != nullptr ? std::string(f->name) : "field_" + std::to_string(id);
}

// ---- request texts ----

Status validateStructuredOptionGreekMetrics(std::span<const OptionGreeksMetric> metrics) {
  for (OptionGreeksMetric m : metrics) {
    // Zero and negative ids are refused before any table look-up.
    if (m <= 0) return Error::New("invalid field id " + std::to_string(m));
    // The full code is added to every request, so the caller may not list it.
    if (m == kFullCodeField) {
      return Error::New("option greeks metric " + std::to_string(m) +
                        " is an SDK-managed identity field; use ProtocolDiagnostics.InspectOptionGreeks for custom "
                        "fields");
    }
    if (findOptionGreekField(m) == nullptr) {
      return Error::New("option greeks metric " + std::to_string(m) +
                        " is not exposed by the structured API; use ProtocolDiagnostics.InspectOptionGreeks for "
                        "custom fields");
    }
  }
  return {};
}

// Builds one request for securities of a single market. The market is normalised, and each code is
// trimmed. A code carrying a market prefix is checked against that market and stripped, and the
// codes are joined with commas.
Result<std::string> buildOptionGreeksReq(std::span<const Security> group, std::span<const OptionGreeksMetric> metrics) {
  QUOTE_TRY(validateStructuredOptionGreekMetrics(metrics));
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityMarketGroup> groups, groupSecuritiesByMarket(group));
  // Anything but exactly one market group is refused.
  if (groups.size() != 1) return Error::New("one option greeks protocol request must contain one market");
  QUOTE_ASSIGN_OR_RETURN(Market market, normalizeIndustryNameMarket(groups[0].market.String()));
  QUOTE_TRY(protocol::checkRequestTextValue("securities.market", market.String()));
  std::string codes;
  for (const Security& s : groups[0].securities) {
    std::string code(TrimSpace(s.code));
    SplitCode split = splitFullSecurityCode(code);
    if (split.full) {
      if (split.market != market.String()) {
        return Error::New("code " + QuoteText(code) + " market " + split.market + " does not match request market " +
                          market.String());
      }
      code = std::move(split.code);
    }
    // A comma would add a code of the caller's own to the list.
    if (code.find(',') != std::string::npos) return Error::New("securities.code must not contain ,");
    QUOTE_TRY(protocol::checkRequestTextValue("securities.code", code));
    if (!codes.empty()) codes.push_back(',');
    codes += code;
  }
  std::vector<int64_t> fields;
  std::span<const int64_t> wanted = metrics.empty() ? std::span<const int64_t>(kDefaultOptionGreekMetrics) : metrics;
  // An empty metric list means the nine defaults, and repeats are dropped in first-seen order. For
  // metrics [723854, 723854, 2980], datatype is "723854,2980,5" and extdatatype is "723854,2980".
  for (int64_t id : wanted) {
    if (std::find(fields.begin(), fields.end(), id) == fields.end()) fields.push_back(id);
  }
  // ext is copied before the full code is appended, so it lists the metrics only, and the erase
  // keeps the full code out of it in any case.
  std::vector<int64_t> ext = fields;
  if (std::find(fields.begin(), fields.end(), kFullCodeField) == fields.end()) fields.push_back(kFullCodeField);
  std::erase(ext, int64_t{kFullCodeField});
  return "id=202&market=" + market.String() + "&codelist=" + codes + "&datatype=" + joinIDs(fields) +
         "&extdatatype=" + joinIDs(ext) + "&extmod=shopt";
}

// ---- reply ----

Result<std::vector<OptionGreeksRow>> parseOptionGreeksHxFile(const marketwire::HxFile& hx,
                                                            const SecurityMarketGroup& group) {
  std::vector<OptionGreeksRow> out;
  out.reserve(hx.rows.size());
  for (size_t i = 0; i < hx.rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    const FieldRow& row = hx.rows[i];
    OptionGreeksRow& r = out.emplace_back();
    QUOTE_ASSIGN_OR_RETURN(std::string full, optionGreeksFullCode(row, i, group));
    SplitCode split = splitFullSecurityCode(full);
    // The row's security holds its code and market: the reply's, or the
    // request's group market when the reply names none.
    QUOTE_TRY(budget::Text(split.full ? split.code.size() + split.market.size()
                                      : full.size() + group.market.String().size()));
    r.security = split.full ? Security{std::move(split.code), Market(std::move(split.market))}
                            : Security{std::move(full), group.market};
    Status filled = fillOptionGreeksValues(row, r);
    // Errors name the row index first, so "row 2" wraps "field 723854".
    if (!filled) return Error::Wrap("row " + std::to_string(i), filled.error());
  }
  return out;
}

// ---- method ----

Result<std::vector<OptionGreeksRow>> listSecurityOptionGreeks(const Context& ctx, const OptionGreeksRequest& req,
                                                              const HxFileQuery& query) {
  // Metrics are checked here once more, so a bad id fails before any grouping.
  QUOTE_TRY(validateStructuredOptionGreekMetrics(req.metrics));
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityMarketGroup> groups, groupSecuritiesByMarket(req.securities));
  // Every group's text is built before the first is sent, so a bad later
  // group fails the call without any request having gone out.
  std::vector<std::string> texts;
  for (const SecurityMarketGroup& g : groups) {
    QUOTE_ASSIGN_OR_RETURN(std::string text, buildOptionGreeksReq(g.securities, req.metrics));
    texts.push_back(std::move(text));
  }
  // One request per market group, merged into one list: the groups' replies
  // count together.
  budget::MergedScope merged;
  std::vector<OptionGreeksRow> out;
  for (size_t i = 0; i < groups.size(); ++i) {
    // Groups are sent one after another, so the list holds each group's rows in reply order. A
    // failed query or parse ends the call, and rows already read are dropped.
    QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, texts[i]));
    QUOTE_ASSIGN_OR_RETURN(std::vector<OptionGreeksRow> rows, parseOptionGreeksHxFile(hx, groups[i]));
    QUOTE_TRY(budget::Steps(rows.size()));
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
  }
  return out;
}

Result<std::vector<OptionGreeksRow>> Client::ListSecurityOptionGreeks(const Context& ctx,
                                                                      const OptionGreeksRequest& req) {
  return listSecurityOptionGreeks(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {
// Fills securities and metrics from the JSON fields of the same names.
Status DecodeValue(const RawValue& v, OptionGreeksRequest& out) {
  return DecodeObject(v, out, kOptionGreeksRequestFields);
}
}  // namespace quote::json
