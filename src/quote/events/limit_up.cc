#include "quote/events/limit_up.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "quote/core/errors.h"
#include "quote/core/road.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"

namespace quote {
namespace {

constexpr auto kHighlightsRequestFields = std::to_array<json::Field<SecurityShortTermHighlightsRequest>>({
    json::F<&SecurityShortTermHighlightsRequest::security>("security"),
});
constexpr auto kAnalysisRequestFields = std::to_array<json::Field<SecurityLimitUpAnalysisRequest>>({
    json::F<&SecurityLimitUpAnalysisRequest::security>("security"),
    json::F<&SecurityLimitUpAnalysisRequest::date>("date"),
});

constexpr auto kConceptJson = std::to_array<JsonOut<HighlightConcept>>({
    Out<&HighlightConcept::name>("name"),
});

using H = SecurityShortTermHighlightsResult;
constexpr auto kHighlightsJson = std::to_array<JsonOut<H>>({
    Out<&H::source_url>("source_url", kOmitEmpty),
    Out<&H::security>("security"),
    Out<&H::status_code>("status_code", kOmitEmpty),
    Out<&H::status_message>("status_message", kOmitEmpty),
    Out<&H::company_highlights>("company_highlights", kOmitEmpty),
    Out<&H::main_business>("main_business", kOmitEmpty),
    Out<&H::most_profitable_business>("most_profitable_business", kOmitEmpty),
    Out<&H::concepts>("concepts", kOmitEmpty),
    Out<&H::controller>("controller", kOmitEmpty),
    Out<&H::region>("region", kOmitEmpty),
    Out<&H::hot_rank>("hot_rank", kOmitEmpty),
});

using A = SecurityLimitUpAnalysisResult;
constexpr auto kAnalysisJson = std::to_array<JsonOut<A>>({
    Out<&A::source_url>("source_url", kOmitEmpty),
    Out<&A::security>("security"),
    Out<&A::date>("date", kOmitEmpty),
    Out<&A::status_code>("status_code", kOmitEmpty),
    Out<&A::status_message>("status_message", kOmitEmpty),
    Out<&A::reason_kind>("reason_kind", kOmitEmpty),
    Out<&A::reason_revealed>("reason_revealed", kOmitEmpty),
    Out<&A::text>("text", kOmitEmpty),
});

constexpr std::string_view kHighlightsPath = "/pelto/pc_zuno_ztjj/focus_limit_up/v1/short-term-highlights";
constexpr std::string_view kAnalysisPath = "/pelto/pc_zuno_ztjj/focus_limit_up/v1/single_stock_analysis";
constexpr std::string_view kReferer = "PC_Zuno_FocusLimitUp_IndividualStockAnalysisWidget";
// Suffix of the index code by the code's first digit, when the market gives none.
constexpr std::array<std::string_view, 10> kDigitSuffixes = {"SZ", "", "SZ", "SZ", "ST", "SH", "SH", "", "ST", "SH"};

// ---- lenient reading of a parsed reply ----

using json::Kind;
using json::RawValue;

// Reads a parsed reply leniently: a missing member, or one of another kind
// than the walk expects, reads as absent. Every walk over the reply's members
// and elements draws from the call's budget; the first failure ends the
// reading (everything after it reads as absent) and stays in `status`. A
// member or an element is found by reading its container up to it: nothing
// of the container is collected, and only a list read whole counts records.
class Lenient {
 public:
  std::optional<RawValue> member(const std::optional<RawValue>& obj, std::string_view name) {
    if (!status || !obj || obj->kind != Kind::kObject) return std::nullopt;
    struct Find {
      std::string_view name;
      std::optional<RawValue> found;
    } find{name, {}};
    keep(json::VisitMembers(
        *obj,
        [](void* ctx, std::string_view n, const RawValue& value) -> Status {
          Find& f = *static_cast<Find*>(ctx);
          if (n != f.name) return {};
          f.found = value;
          return Error(kFound);
        },
        &find));
    return find.found;
  }

  std::vector<RawValue> elements(const std::optional<RawValue>& list) {
    if (!status || !list || list->kind != Kind::kArray) return {};
    auto elems = json::Elements(*list);
    if (!elems) {
      status = elems.error();
      return {};
    }
    return std::move(*elems);
  }

  std::optional<RawValue> element(const std::optional<RawValue>& list, size_t i) {
    if (!status || !list || list->kind != Kind::kArray) return std::nullopt;
    struct At {
      size_t before;
      std::optional<RawValue> found;
    } at{i, {}};
    keep(json::VisitElements(
        *list,
        [](void* ctx, const RawValue& value) -> Status {
          At& a = *static_cast<At*>(ctx);
          if (a.before > 0) {
            --a.before;
            return {};
          }
          a.found = value;
          return Error(kFound);
        },
        &at));
    return at.found;
  }

  // Any JSON value as trimmed text by the shared rule of the news replies;
  // objects and lists as their own JSON text. A number's text is made here
  // (1e308, five bytes, is laid out as 309 digits): it counts as text made.
  std::string text(const std::optional<RawValue>& v) {
    if (!v) return {};
    if (v->kind == Kind::kArray || v->kind == Kind::kObject) return std::string(TrimSpace(v->text));
    // A number past the float range reads as infinity, which has no text.
    auto scalar = json::ScalarValue(*v);
    if (!scalar) return {};
    std::string out = newsAnyString(*scalar);
    if (v->kind == Kind::kNumber && status) status = budget::Text(out.size());
    return out;
  }

  std::string firstNonEmpty(const std::optional<RawValue>& obj, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      std::string s = text(member(obj, n));
      if (!s.empty()) return s;
    }
    return {};
  }

  // One round of a loop the reply sizes; false once the call has ended.
  bool step() {
    if (status) status = budget::Step();
    return status.has_value();
  }

  Status status;

 private:
  // Ends a member's or an element's search once it is found.
  static constexpr ErrorId kFound{"lenient read: found"};
  // A search that ended for any other reason (the call's end) ends the reading.
  void keep(Status s) {
    if (!s && !Is(s.error(), kFound)) status = std::move(s);
  }
};

struct ReplyStatus {
  std::optional<RawValue> doc;
  std::string code;
  std::string message;
};

Result<ReplyStatus> readReplyStatus(std::string_view body, Lenient& rd) {
  QUOTE_ASSIGN_OR_RETURN(RawValue doc, json::ParseReply(body));
  // A null reply reads as an empty object: no status, no data.
  if (doc.kind == Kind::kNull) return ReplyStatus{};
  if (doc.kind != Kind::kObject) return json::ErrInvalidJSON;
  ReplyStatus st{doc, {}, {}};
  st.code = rd.text(rd.member(st.doc, "status_code"));
  st.message = rd.firstNonEmpty(st.doc, {"status_msg", "status_message", "message", "msg"});
  return st;
}

bool failingStatus(std::string_view code) { return !code.empty() && code != "0"; }

// The exchange suffix of a market text: a U-code gives its second and third
// letters, an old id known to the dictionary the same of its code.
std::string marketSuffix(std::string_view market) {
  if (market.size() >= 3 && market[0] == 'U') return std::string(market.substr(1, 2));
  if (auto id = parseDecimalInt64(market)) {
    if (const std::string* code = marketDictionary().FindCodeByOldID(*id)) {
      if (code->size() >= 3 && (*code)[0] == 'U') return code->substr(1, 2);
    }
  }
  return {};
}

std::string civilDay(int64_t localSec) {
  int64_t days = localSec / 86400;
  if (localSec % 86400 < 0) --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(y), m, d);
  return buf;
}

HeaderMap refererHeader() { return HeaderMap{{"Referer", std::string(kReferer)}}; }

}  // namespace

void HighlightConcept::Write(JsonWriter& w) const { writeRecord(w, *this, kConceptJson); }
void SecurityShortTermHighlightsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kHighlightsJson); }
void SecurityLimitUpAnalysisResult::Write(JsonWriter& w) const { writeRecord(w, *this, kAnalysisJson); }

Result<LimitUpSecurity> normalizeLimitUpSecurity(const Security& security) {
  LimitUpSecurity out;
  out.code = std::string(TrimSpace(security.code));
  if (out.code.empty()) return Error::New("empty code");
  const std::string& given = security.market.String();
  std::string market = normalizeMarketCode(given);
  out.market_id = normalizeOldMarketID(market);
  if (out.market_id.empty()) return Error::New("empty market");
  if (!parseDecimalInt64(out.market_id)) {
    return Error::New("unsupported market " + QuoteText(given) + ": need market_old_id or known market code");
  }
  std::string suffix = marketSuffix(market);
  if (suffix.empty()) suffix = marketSuffix(out.market_id);
  if (suffix.empty() && out.code[0] >= '0' && out.code[0] <= '9') suffix = kDigitSuffixes[out.code[0] - '0'];
  if (suffix.empty()) return Error::New("unsupported indexCode market suffix for " + QuoteText(given));
  out.index_code = out.code + "." + suffix;
  return out;
}

Result<LimitUpOutcome<SecurityShortTermHighlightsResult>> parseSecurityShortTermHighlights(std::string_view body) {
  Lenient rd;
  QUOTE_ASSIGN_OR_RETURN(ReplyStatus st, readReplyStatus(body, rd));
  LimitUpOutcome<SecurityShortTermHighlightsResult> out;
  H& r = out.result;
  r.status_code = st.code;
  r.status_message = st.message;
  auto text = [&rd](const std::optional<RawValue>& v) { return rd.text(v); };
  std::optional<RawValue> data = rd.member(st.doc, "data");
  r.company_highlights = text(rd.member(rd.element(rd.member(data, "high_lights"), 0), "value"));
  r.main_business = text(rd.member(rd.member(data, "main_business"), "main_business"));
  r.most_profitable_business = text(rd.member(
      rd.element(rd.member(rd.member(data, "most_profitable_business"), "data"), 0), "most_profitable_business"));
  std::set<std::string, std::less<>> seen;
  for (const RawValue& c : rd.elements(rd.member(data, "concepts"))) {
    if (!rd.step()) break;
    if (c.kind != Kind::kObject) continue;
    if (!text(rd.member(c, "concept_code")).starts_with("0003")) continue;
    std::string name = text(rd.member(c, "concept"));
    if (name.empty() || !seen.insert(name).second) continue;
    r.concepts.push_back(HighlightConcept{std::move(name)});
  }
  r.controller = text(rd.member(rd.member(data, "ultimate_controller"), "controller"));
  r.hot_rank = text(rd.element(rd.member(rd.member(data, "hot_rank"), "valueList"), 2));
  std::optional<RawValue> place = rd.element(rd.member(rd.member(data, "region"), "data"), 0);
  const std::string province = text(rd.member(place, "province"));
  const std::string city = text(rd.member(place, "city"));
  if (!rd.status) return rd.status.error();
  // A join counts what it makes before it is built.
  constexpr std::string_view kRegionSeparator = "，";
  QUOTE_TRY(budget::Text(province.size() + city.size() +
                         (province.empty() || city.empty() ? 0 : kRegionSeparator.size())));
  for (const std::string* part : {&province, &city}) {
    if (part->empty()) continue;
    if (!r.region.empty()) r.region += kRegionSeparator;
    r.region += *part;
  }
  if (failingStatus(r.status_code)) {
    out.status = Error::New("security short-term highlights status " + r.status_code + ": " + r.status_message);
  }
  return out;
}

Result<LimitUpOutcome<SecurityLimitUpAnalysisResult>> parseSecurityLimitUpAnalysis(std::string_view body) {
  Lenient rd;
  QUOTE_ASSIGN_OR_RETURN(ReplyStatus st, readReplyStatus(body, rd));
  LimitUpOutcome<SecurityLimitUpAnalysisResult> out;
  A& r = out.result;
  r.status_code = st.code;
  r.status_message = st.message;
  auto text = [&rd](const std::optional<RawValue>& v) { return rd.text(v); };
  std::optional<RawValue> data = rd.member(st.doc, "data");
  r.reason_kind = text(rd.element(rd.member(rd.element(rd.member(data, "reasonKindList"), 0), "valueList"), 2));
  r.reason_revealed =
      text(rd.element(rd.member(rd.element(rd.member(data, "reasonrevealedList"), 0), "valueList"), 2));
  if (!rd.status) return rd.status.error();
  // The text joins the two reasons, which the result keeps as well: the join
  // counts what it makes before it is built.
  QUOTE_TRY(budget::Text(r.reason_kind.size() + r.reason_revealed.size() +
                         (r.reason_kind.empty() || r.reason_revealed.empty() ? 0 : 1)));
  for (const std::string* part : {&r.reason_kind, &r.reason_revealed}) {
    if (part->empty()) continue;
    if (!r.text.empty()) r.text += "\n";
    r.text += *part;
  }
  const std::string detail = "security limit-up analysis status " + r.status_code + ": " + r.status_message;
  if (r.status_code == "-1" && r.text.empty()) {
    // A day without limit-up reasons: callers recognise it as no data.
    out.status = Error::Join(std::string(ErrNoData.text()) + ": " + detail, {Error(ErrNoData)});
  } else if (failingStatus(r.status_code)) {
    out.status = Error::New(detail);
  }
  return out;
}

std::string limitUpDay(const Time& date) {
  if (timeIsUnset(date)) {
    Time now = Time::LocalFromUnix(static_cast<int64_t>(time(nullptr)));
    return civilDay(now.unix_sec + now.offset_sec);
  }
  return civilDay(date.unix_sec + date.offset_sec);
}

Result<LimitUpOutcome<SecurityShortTermHighlightsResult>> getSecurityShortTermHighlights(
    const Context& ctx, const SecurityShortTermHighlightsRequest& req, const HttpGetQuery& get) {
  QUOTE_ASSIGN_OR_RETURN(LimitUpSecurity s, normalizeLimitUpSecurity(req.security));
  std::string url = httpHostBase(HttpHost::kLimitUp) + std::string(kHighlightsPath) + "?" +
                    EncodeQuery({{"code", s.code}, {"indexCode", s.index_code}, {"market", s.market_id}});
  QUOTE_ASSIGN_OR_RETURN(std::string body, get(ctx, url, refererHeader()));
  QUOTE_ASSIGN_OR_RETURN(auto out, parseSecurityShortTermHighlights(body));
  QUOTE_TRY(budget::Text(url.size() + s.code.size() + s.market_id.size()));
  out.result.source_url = std::move(url);
  out.result.security = canonicalSecurityFromProtocolMarket(s.code, s.market_id);
  return out;
}

Result<LimitUpOutcome<SecurityLimitUpAnalysisResult>> analyzeSecurityLimitUp(const Context& ctx,
                                                                             const SecurityLimitUpAnalysisRequest& req,
                                                                             const HttpGetQuery& get) {
  QUOTE_ASSIGN_OR_RETURN(LimitUpSecurity s, normalizeLimitUpSecurity(req.security));
  std::string day = limitUpDay(req.date);
  std::string url = httpHostBase(HttpHost::kLimitUp) + std::string(kAnalysisPath) + "?" +
                    EncodeQuery({{"endTime", day}, {"indexCode", s.index_code}, {"startTime", day}});
  QUOTE_ASSIGN_OR_RETURN(std::string body, get(ctx, url, refererHeader()));
  QUOTE_ASSIGN_OR_RETURN(auto out, parseSecurityLimitUpAnalysis(body));
  QUOTE_TRY(budget::Text(url.size() + s.code.size() + s.market_id.size() + day.size()));
  out.result.source_url = std::move(url);
  out.result.security = canonicalSecurityFromProtocolMarket(s.code, s.market_id);
  out.result.date = std::move(day);
  return out;
}

// The C interface reports a failing service status (the filled result cannot
// travel beside an error there); a day without reasons reaches it as no data.
Result<SecurityShortTermHighlightsResult> Client::GetSecurityShortTermHighlights(
    const Context& ctx, const SecurityShortTermHighlightsRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(auto out, getSecurityShortTermHighlights(ctx, req, httpGetRoad()));
  if (!out.status) return out.status.error();
  return std::move(out.result);
}

Result<SecurityLimitUpAnalysisResult> Client::AnalyzeSecurityLimitUp(const Context& ctx,
                                                                     const SecurityLimitUpAnalysisRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(auto out, analyzeSecurityLimitUp(ctx, req, httpGetRoad()));
  if (!out.status) return out.status.error();
  return std::move(out.result);
}

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityShortTermHighlightsRequest& out) {
  return DecodeObject(v, out, kHighlightsRequestFields);
}
Status DecodeValue(const RawValue& v, SecurityLimitUpAnalysisRequest& out) {
  return DecodeObject(v, out, kAnalysisRequestFields);
}
}  // namespace quote::json
