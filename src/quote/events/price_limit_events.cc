/*
 * Fetches a security's limit-up, limit-down and once-touched dates for a range of years from a
 * gateway HTTP service, and turns them into dated events. buildPriceLimitEventsURL turns the
 * market into a decimal old market id and clamps the years; getSecurityPriceLimitEvents sends the
 * GET, and parsePriceLimitEventsResponse decodes the JSON reply into four per-kind lists plus one
 * combined list, each sorted by time. A nonzero service status does not fail the parse: it travels
 * in the outcome's status beside the filled result, and Client::GetSecurityPriceLimitEvents turns
 * it into an error. Every event that is created or copied is charged to the budget.
 */
#include "quote/events/price_limit_events.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "internal/support/url.h"
#include "quote/core/road.h"
#include "quote/model/security.h"

namespace quote {
namespace {

constexpr auto kRequestFields = std::to_array<json::Field<PriceLimitEventsRequest>>({
    json::F<&PriceLimitEventsRequest::security>("security"),
    json::F<&PriceLimitEventsRequest::start_year>("start_year"),
    json::F<&PriceLimitEventsRequest::end_year>("end_year"),
});

// No key has an omit flag, so every event writes all five fields.
constexpr auto kEventJson = std::to_array<JsonOut<PriceLimitEvent>>({
    Out<&PriceLimitEvent::type>("type"),
    Out<&PriceLimitEvent::source_field>("source_field"),
    Out<&PriceLimitEvent::timestamp>("timestamp"),
    Out<&PriceLimitEvent::date>("date"),
    Out<&PriceLimitEvent::date_at>("date_at"),
});

using R = PriceLimitEventsResult;
// status_code is always written, even when it is 0; only source_url and status_message are dropped
// when empty.
constexpr auto kResultJson = std::to_array<JsonOut<R>>({
    Out<&R::source_url>("source_url", kOmitEmpty),
    Out<&R::status_code>("status_code"),
    Out<&R::status_message>("status_message", kOmitEmpty),
    Out<&R::security>("security"),
    Out<&R::start_year>("start_year"),
    Out<&R::end_year>("end_year"),
    Out<&R::limit_up>("limit_up"),
    Out<&R::limit_down>("limit_down"),
    Out<&R::bomb_board>("bomb_board"),
    Out<&R::up_warp_board>("up_warp_board"),
    Out<&R::events>("events"),
});

// The URL appends /<market id>_<escaped code>/<start year>/<end year> to this path.
constexpr std::string_view kPath = "/d/platform/zxevent/limit_up_down/history/v2/stock";
// Start years before this one are raised to it; an end year before it is an error.
constexpr int64_t kFirstYear = 2010;

// ---- the reply ----

struct PriceLimitReplyData {
  // Unix seconds, one per day; newPriceLimitEventsResult gives each list its event type name.
  std::vector<int64_t> limit_up_dates;
  std::vector<int64_t> limit_down_dates;
  std::vector<int64_t> limit_up_once_dates;
  std::vector<int64_t> limit_down_once_dates;
};
struct PriceLimitReply {
  int64_t status_code = 0;
  std::string status_msg;
  PriceLimitReplyData data;
};

// Unknown keys are ignored, so extra fields in the reply do not fail decoding.
Status DecodeValue(const json::RawValue& v, PriceLimitReplyData& out) {
  static constexpr auto kFields = std::to_array<json::Field<PriceLimitReplyData>>({
      json::F<&PriceLimitReplyData::limit_up_dates>("limit_up_dates"),
      json::F<&PriceLimitReplyData::limit_down_dates>("limit_down_dates"),
      json::F<&PriceLimitReplyData::limit_up_once_dates>("limit_up_once_dates"),
      json::F<&PriceLimitReplyData::limit_down_once_dates>("limit_down_once_dates"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, PriceLimitReply& out) {
  static constexpr auto kFields = std::to_array<json::Field<PriceLimitReply>>({
      json::F<&PriceLimitReply::status_code>("status_code"),
      json::F<&PriceLimitReply::status_msg>("status_msg"),
      json::F<&PriceLimitReply::data>("data"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

bool isDecimal(std::string_view s) { return parseDecimalInt64(s).has_value(); }

// If localtime_r fails, this returns 1970. With an unset end year, the year check then fails with
// "end year 1970 is before 2010".
int64_t currentLocalYear() {
  time_t now = time(nullptr);
  struct tm tm {};
  if (localtime_r(&now, &tm) == nullptr) return 1970;
  return int64_t{tm.tm_year} + 1900;
}

// Shifts the instant by its own offset, then floor-divides by 86400. C++ division truncates toward
// zero, so local = -1 would give day 0 without the decrement; with it, day -1 formats as
// 1969-12-31.
std::string localDate(const Time& t) {
  int64_t local = t.unix_sec + t.offset_sec;
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// The text an event holds: its list's type and field names, its date, and
// its date-time, which the answer writes as text.
uint64_t eventText(const PriceLimitEvent& e) {
  return e.type.size() + e.source_field.size() + e.date.size() + RFC3339Size(e.date_at);
}

// Every event holds the list's type and field names and its date and
// date-time written as text: they count as text made, each time.
Status appendPriceLimitEvents(std::vector<PriceLimitEvent>& out, std::string_view type, std::string_view field,
                              const std::vector<int64_t>& times) {
  // A step is charged for every timestamp, including the non-positive ones that are skipped. Each
  // kept event gets its local time and a YYYY-MM-DD date in that offset.
  for (int64_t ts : times) {
    QUOTE_TRY(budget::Step());
    if (ts <= 0) continue;
    Time at = Time::LocalFromUnix(ts);
    std::string date = localDate(at);
    QUOTE_TRY(budget::Text(type.size() + field.size() + date.size() + RFC3339Size(at)));
    out.push_back(PriceLimitEvent{std::string(type), std::string(field), ts, std::move(date), at});
  }
  return {};
}

// The texts of events copied into another list.
uint64_t eventTextBytes(const std::vector<PriceLimitEvent>& events) {
  uint64_t n = 0;
  for (const PriceLimitEvent& e : events) n += eventText(e);
  return n;
}

// The four date lists are records of the reply, so their limit bounds the sort.
Status sortPriceLimitEvents(std::vector<PriceLimitEvent>& events) {
  // The budget is checked once before the sort, not on each comparison.
  QUOTE_TRY(budget::Check());
  // Ordered by instant, then nanoseconds, then type, then source field; the stable sort keeps
  // append order for entries that tie on all four.
  std::stable_sort(events.begin(), events.end(), [](const PriceLimitEvent& a, const PriceLimitEvent& b) {
    if (a.date_at.unix_sec != b.date_at.unix_sec) return a.date_at.unix_sec < b.date_at.unix_sec;
    if (a.date_at.nsec != b.date_at.nsec) return a.date_at.nsec < b.date_at.nsec;
    if (a.type != b.type) return a.type < b.type;
    return a.source_field < b.source_field;
  });
  return {};
}

// Events are appended to the combined list in the order limit_up, limit_down, bomb_board,
// up_warp_board; the sort then orders them by time. At the same instant, type order puts
// bomb_board before limit_down, limit_down before limit_up, and limit_up before up_warp_board.
Result<PriceLimitEventsResult> newPriceLimitEventsResult(const PriceLimitReply& reply) {
  PriceLimitEventsResult r;
  QUOTE_TRY(appendPriceLimitEvents(r.limit_up, "limit_up", "limit_up_dates", reply.data.limit_up_dates));
  QUOTE_TRY(appendPriceLimitEvents(r.limit_down, "limit_down", "limit_down_dates", reply.data.limit_down_dates));
  QUOTE_TRY(appendPriceLimitEvents(r.bomb_board, "bomb_board", "limit_up_once_dates", reply.data.limit_up_once_dates));
  QUOTE_TRY(appendPriceLimitEvents(r.up_warp_board, "up_warp_board", "limit_down_once_dates",
                                   reply.data.limit_down_once_dates));
  // Every event is copied once more into the list of all of them.
  for (const auto* list : {&r.limit_up, &r.limit_down, &r.bomb_board, &r.up_warp_board}) {
    // The steps and text are charged before each copy, so an exhausted budget stops before the
    // insert.
    QUOTE_TRY(budget::Steps(list->size()));
    QUOTE_TRY(budget::Text(eventTextBytes(*list)));
    r.events.insert(r.events.end(), list->begin(), list->end());
  }
  for (auto* list : {&r.limit_up, &r.limit_down, &r.bomb_board, &r.up_warp_board, &r.events}) {
    QUOTE_TRY(sortPriceLimitEvents(*list));
  }
  // The status is copied last; source_url, security and the years are left for the caller to fill.
  r.status_code = reply.status_code;
  r.status_message = reply.status_msg;
  return r;
}

}  // namespace

void PriceLimitEvent::Write(JsonWriter& w) const { writeRecord(w, *this, kEventJson); }
void PriceLimitEventsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kResultJson); }

// A decimal text is kept as it is; any other text goes through normalizeMarketCode, then
// normalizeOldMarketID. An empty result is "empty market", and a non-decimal one is unsupported.
// The error quotes the untrimmed input.
Result<std::string> normalizePriceLimitEventsMarket(std::string_view market) {
  std::string_view m = TrimSpace(market);
  std::string id;
  if (!m.empty()) id = isDecimal(m) ? std::string(m) : normalizeOldMarketID(normalizeMarketCode(m));
  if (id.empty()) return Error::New("empty market");
  if (!isDecimal(id)) {
    return Error::New("unsupported market " + QuoteText(market) + ": need market_old_id or known market code");
  }
  return id;
}

// Examples: start 0 and end 0 both become currentYear; start 2005 and end 2012 give 2010 to 2012;
// end 2008 fails; start 2015 and end 2012 fail. Start is clamped before the comparison, so start
// 2005 with end 2009 reports the end-year error.
Result<PriceLimitYears> normalizePriceLimitEventsYears(int64_t start, int64_t end, int64_t currentYear) {
  if (end <= 0) end = currentYear;
  if (start <= 0) start = end;
  if (start < kFirstYear) start = kFirstYear;
  if (end < kFirstYear) {
    return Error::New("end year " + std::to_string(end) + " is before " + std::to_string(kFirstYear));
  }
  if (start > end) {
    return Error::New("start year " + std::to_string(start) + " is after end year " + std::to_string(end));
  }
  return PriceLimitYears{start, end};
}

// The code is checked first, then the market, then the years. The code is path-escaped only inside
// the URL; the trimmed, unescaped code is what gets returned.
Result<PriceLimitEventsURL> buildPriceLimitEventsURL(const PriceLimitEventsRequest& req, int64_t currentYear) {
  std::string code(TrimSpace(req.security.code));
  if (code.empty()) return Error::New("empty code");
  QUOTE_ASSIGN_OR_RETURN(std::string id, normalizePriceLimitEventsMarket(req.security.market.String()));
  QUOTE_ASSIGN_OR_RETURN(PriceLimitYears years,
                         normalizePriceLimitEventsYears(req.start_year, req.end_year, currentYear));
  std::string url = httpHostBase(HttpHost::kGateway) + std::string(kPath) + "/" + id + "_" + PathSegmentEscape(code) +
                    "/" + std::to_string(years.start) + "/" + std::to_string(years.end);
  return PriceLimitEventsURL{std::move(url), std::move(code), std::move(id), years};
}

// Fails only when the body is not JSON, the reply does not decode, or the budget runs out. A
// nonzero status_code still returns all events, with the error held in status.
Result<PriceLimitEventsOutcome> parsePriceLimitEventsResponse(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue doc, json::ParseReply(body));
  PriceLimitReply reply;
  QUOTE_TRY(DecodeValue(doc, reply));
  QUOTE_ASSIGN_OR_RETURN(PriceLimitEventsResult result, newPriceLimitEventsResult(reply));
  PriceLimitEventsOutcome out{std::move(result), {}};
  if (reply.status_code != 0) {
    out.status = Error::New("price limit events status " + std::to_string(reply.status_code) + ": " + reply.status_msg);
  }
  return out;
}

Result<PriceLimitEventsOutcome> getSecurityPriceLimitEvents(const Context& ctx, const PriceLimitEventsRequest& req,
                                                            const HttpGetQuery& get) {
  // The current year is read from the local clock once per call.
  QUOTE_ASSIGN_OR_RETURN(PriceLimitEventsURL u, buildPriceLimitEventsURL(req, currentLocalYear()));
  QUOTE_ASSIGN_OR_RETURN(std::string body, get(ctx, u.url, HeaderMap{{"App-Platform", "zuno"}}));
  QUOTE_ASSIGN_OR_RETURN(PriceLimitEventsOutcome out, parsePriceLimitEventsResponse(body));
  // The URL, code and id are charged as text before they are copied into the result.
  QUOTE_TRY(budget::Text(u.url.size() + u.code.size() + u.market_id.size()));
  out.result.source_url = u.url;
  // The security is rebuilt from the trimmed code and the decimal id, not copied from the request.
  out.result.security = canonicalSecurityFromProtocolMarket(u.code, u.market_id);
  out.result.start_year = u.years.start;
  out.result.end_year = u.years.end;
  return out;
}

// The C interface reports the service's failing status (the filled result
// cannot travel beside an error there).
Result<PriceLimitEventsResult> Client::GetSecurityPriceLimitEvents(const Context& ctx,
                                                                   const PriceLimitEventsRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(PriceLimitEventsOutcome out, getSecurityPriceLimitEvents(ctx, req, httpGetRoad()));
  // The filled result is dropped, and only the service's status error is returned.
  if (!out.status) return out.status.error();
  return std::move(out.result);
}

}  // namespace quote

namespace quote::json {
// Decodes a request through kRequestFields.
Status DecodeValue(const RawValue& v, PriceLimitEventsRequest& out) { return DecodeObject(v, out, kRequestFields); }
}  // namespace quote::json
