/*
 * Turns a performance-contribution ranking request into the quote server's request text, sends it
 * through a file query, and reads the returned rows into contribution items.
 * buildPerformanceContributionReq checks the target, code, market and sort order, fills in
 * defaults, and draws a fresh random instance number. rankConstituentsByPerformanceContribution
 * passes that text to the HxFileQuery, maps each returned row by field name, and reads every row
 * with the lenient string and float readers. Each row costs one budget step, and its three text
 * fields are charged as text made. Client::RankConstituentsByPerformanceContribution supplies the
 * client's own file road as the query.
 */
#include "quote/events/performance_contribution.h"

#include <array>
#include <cmath>

#include "internal/codec/random.h"
#include "internal/protocol/field_names.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/float_text.h"
#include "internal/support/json_out.h"
#include "internal/support/text.h"
#include "quote/core/road.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// Maps each request JSON key to one member; the DecodeValue at the end of this file decodes
// requests through it.
constexpr auto kRequestFields = std::to_array<json::Field<PerformanceContributionRankingRequest>>({
    json::F<&PerformanceContributionRankingRequest::code>("code"),
    json::F<&PerformanceContributionRankingRequest::market>("market"),
    json::F<&PerformanceContributionRankingRequest::target>("target"),
    json::F<&PerformanceContributionRankingRequest::sort_id>("sort_id"),
    json::F<&PerformanceContributionRankingRequest::sort_order>("sort_order"),
    json::F<&PerformanceContributionRankingRequest::sort_begin>("sort_begin"),
    json::F<&PerformanceContributionRankingRequest::sort_count>("sort_count"),
    json::F<&PerformanceContributionRankingRequest::valid_begin>("valid_begin"),
    json::F<&PerformanceContributionRankingRequest::valid_end>("valid_end"),
});

using Item = PerformanceContributionItem;
// Because performanceContributionFloat also yields 0 for a missing key, a contribution of exactly
// 0 and an absent one look the same in the written JSON.
constexpr auto kItemJson = std::to_array<JsonOut<Item>>({
    Out<&Item::code>("code", kOmitEmpty),
    Out<&Item::name>("name", kOmitEmpty),
    Out<&Item::industry>("industry", kOmitEmpty),
    Out<&Item::contribution>("contribution", kOmitEmpty),
    Out<&Item::zxb_contribution>("zxb_contribution", kOmitEmpty),
    Out<&Item::cyb_contribution>("cyb_contribution", kOmitEmpty),
    Out<&Item::all_day_contribution>("all_day_contribution", kOmitEmpty),
    Out<&Item::rise_percentage>("rise_percentage", kOmitEmpty),
    Out<&Item::section_rise_percentage>("section_rise_percentage", kOmitEmpty),
    Out<&Item::volume>("volume", kOmitEmpty),
    Out<&Item::section_volume>("section_volume", kOmitEmpty),
});

constexpr int64_t kIndexReqID = 21;
constexpr int64_t kSecurityReqID = 22;
// Used as sortID whenever req.sort_id is 0 or negative; the same number also heads kDataType.
constexpr int64_t kDefaultSortID = 2708;
// Length of the random instance field drawn for each request.
constexpr int kInstanceDigits = 7;
// Sent verbatim as the dataType parameter.
constexpr std::string_view kDataType = "2708,199112,55,13,84";
// Beyond this depth a list prints "[...]" and a map prints "map[...]", so a deeply nested value
// cannot recurse without bound.
constexpr int kMaxTextDepth = 16;

// A value in its default text form; lists and maps nest to a fixed depth.
std::string defaultText(const Value& value, int depth) {
  // The order of the branches matters: bool is an integral type, so if the bool test came after
  // std::is_integral_v, true would print as "1".
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // performanceContributionString turns a top-level "<nil>" back into an empty string, so
          // the two must change together.
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, NativeInt> || std::is_same_v<T, NativeUint>) {
          return std::to_string(x.v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return defaultFloatText(x);
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, ByteList>) {
          // Bytes are copied as characters, with no escaping or validation.
          return std::string(x.begin(), x.end());
        } else if constexpr (std::is_same_v<T, NumberText>) {
          return x.text;
        } else if constexpr (std::is_same_v<T, ValueList>) {
          // Elements are joined by single spaces with no quoting, so [1, "a b"] prints "[1 a b]"
          // and cannot be told apart from three elements.
          if (depth >= kMaxTextDepth) return "[...]";
          std::string out = "[";
          for (size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += defaultText(x[i], depth + 1);
          }
          return out + "]";
        } else {
          // The remaining alternative is read as key/value pairs, and its entries print in the
          // container's iteration order; for example, {"a": 1} prints "map[a:1]".
          if (depth >= kMaxTextDepth) return "map[...]";
          std::string out = "map[";
          bool first = true;
          for (const auto& [k, v] : x) {
            if (!first) out.push_back(' ');
            first = false;
            out += k + ":" + defaultText(v, depth + 1);
          }
          return out + "]";
        }
      },
      value.v);
}

// The trimmed text as a float; 0 when it does not read as one.
double floatOfText(std::string_view s) {
  // Examples: " 1.5 " gives 1.5, while "abc" or "" gives 0.
  Result<double> v = ParseFloatText(TrimSpace(s));
  return v ? *v : 0;
}

}  // namespace

void PerformanceContributionItem::Write(JsonWriter& w) const { writeRecord(w, *this, kItemJson); }

// Trims and lowercases first, so " Security " gives 22 and "INDEX" gives 21.
Result<int64_t> performanceContributionRequestID(std::string_view target) {
  std::string t = ToLowerASCII(TrimSpace(target));
  if (t.empty() || t == "index") return kIndexReqID;
  if (t == "security") return kSecurityReqID;
  return Error::New("performance contribution target must be index or security");
}

// Checks run in order: target, then code, market and sort order. The random instance is drawn only
// after every input has passed, and any failure to draw it is returned.
Result<std::string> buildPerformanceContributionReq(const PerformanceContributionRankingRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(int64_t id, performanceContributionRequestID(req.target));
  std::string_view code = TrimSpace(req.code);
  if (code.empty()) return Error::New("performance contribution code is required");
  std::string_view market = TrimSpace(req.market.String());
  if (market.empty()) return Error::New("performance contribution market is required");
  int64_t sortID = req.sort_id <= 0 ? kDefaultSortID : req.sort_id;
  std::string_view given = TrimSpace(req.sort_order);
  // Built whole: assigning a literal over an empty string trips g++ 12's
  // -Wrestrict (a false report) in optimised builds.
  std::string order = given.empty() ? std::string("D") : ToUpperASCII(given);
  // Because the text is uppercased first, "a" passes as "A"; "desc" or "x" fails.
  if (order != "D" && order != "A") return Error::New("performance contribution sort_order must be D or A");
  // A new instance is drawn on every call, so two identical requests produce different texts.
  QUOTE_ASSIGN_OR_RETURN(std::string instance, codec::randDecimalString(kInstanceDigits, true));
  // Parameters go out in this order. sort_begin, sort_count, valid_begin and valid_end are sent as
  // given, with no range check; 0 is sent as 0.
  return protocol::buildRequestText({{"id", id},
                                     {"zipversion", "3"},
                                     {"instance", instance},
                                     {"code", code},
                                     {"sortID", sortID},
                                     {"sortOrder", order},
                                     {"sortBegin", req.sort_begin},
                                     {"sortCount", req.sort_count},
                                     {"validBegin", req.valid_begin},
                                     {"validEnd", req.valid_end},
                                     {"dataType", kDataType},
                                     {"market", market}});
}

// A missing key or an absent value gives "". A string is trimmed; any other value is rendered with
// defaultText and then trimmed, so the integer 600000 gives "600000". Only a top-level nil becomes
// empty; a nil inside a list stays "<nil>" within the brackets.
std::string performanceContributionString(const NamedRow& row, std::string_view name) {
  auto it = row.find(name);
  if (it == row.end() || it->second.IsAbsent()) return {};
  const Value& v = it->second;
  if (const auto* s = v.GetIf<std::string>()) return std::string(TrimSpace(*s));
  std::string text = defaultText(v, 0);
  std::string_view t = TrimSpace(text);
  if (t == "<nil>") return {};
  return std::string(t);
}

// Unlike the string reader, this one does not test IsAbsent; whatever that value holds falls
// through to the visit.
double performanceContributionFloat(const NamedRow& row, std::string_view name) {
  auto it = row.find(name);
  if (it == row.end()) return 0;
  return std::visit(
      [](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, NativeInt> || std::is_same_v<T, NativeUint>) {
          return static_cast<double>(x.v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return 0;
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return floatOfText(x);
        } else if constexpr (std::is_same_v<T, ByteList>) {
          return floatOfText(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()));
        } else {
          return 0;
        }
      },
      it->second.v);
}

// The budget is stepped before each row is built, so running out stops the loop with an error and
// no partial list is returned. Only the three strings are charged as text; the floats are not.
Result<std::vector<PerformanceContributionItem>> parsePerformanceContributionItems(const std::vector<NamedRow>& rows) {
  std::vector<PerformanceContributionItem> items;
  items.reserve(rows.size());
  for (const NamedRow& row : rows) {
    QUOTE_TRY(budget::Step());
    Item it;
    it.code = performanceContributionString(row, "code");
    it.name = performanceContributionString(row, "name");
    it.industry = performanceContributionString(row, "industry");
    // A value that is not a text is written as one (lists joined): what is
    // put into the item counts as text made.
    QUOTE_TRY(budget::Text(it.code.size() + it.name.size() + it.industry.size()));
    it.contribution = performanceContributionFloat(row, "contribution");
    it.zxb_contribution = performanceContributionFloat(row, "zxb_contribution");
    it.cyb_contribution = performanceContributionFloat(row, "cyb_contribution");
    it.all_day_contribution = performanceContributionFloat(row, "all_day_contribution");
    it.rise_percentage = performanceContributionFloat(row, "rise_percentage");
    it.section_rise_percentage = performanceContributionFloat(row, "section_rise_percentage");
    it.volume = performanceContributionFloat(row, "volume");
    it.section_volume = performanceContributionFloat(row, "section_volume");
    items.push_back(std::move(it));
  }
  return items;
}

// Any failure in building the text, fetching the file, mapping field names or reading items is
// returned as is; on success the items keep the server's row order.
Result<PresentList<PerformanceContributionItem>> rankConstituentsByPerformanceContribution(
    const Context& ctx, const PerformanceContributionRankingRequest& req, const HxFileQuery& hx) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildPerformanceContributionReq(req));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile file, hx(ctx, text));
  QUOTE_ASSIGN_OR_RETURN(std::vector<NamedRow> rows, protocol::ParseFieldNames(file.rows));
  QUOTE_ASSIGN_OR_RETURN(std::vector<PerformanceContributionItem> items, parsePerformanceContributionItems(rows));
  return items;
}

// Runs the shared ranking path with this client's file road.
Result<PresentList<PerformanceContributionItem>> Client::RankConstituentsByPerformanceContribution(
    const Context& ctx, const PerformanceContributionRankingRequest& req) {
  return rankConstituentsByPerformanceContribution(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, PerformanceContributionRankingRequest& out) {
  return DecodeObject(v, out, kRequestFields);
}
}  // namespace quote::json
