#include "quote/news/hot_events.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "quote/model/security.h"
#include "quote/news/news_dates.h"
#include "quote/news/news_json.h"
#include "quote/news/news_write.h"

namespace quote {
namespace {

using json::RawValue;

struct RecentEntry {
  std::string title;
  std::string url;
  std::string ctime;
};

struct RecentObject {
  std::vector<RecentEntry> result;
  std::vector<RecentEntry> data;
};

struct CalendarSymbol {
  std::string code;
  std::string name;
  std::string py;
};

struct CalendarEntry {
  std::string title;
  std::vector<CalendarSymbol> block;
  std::vector<CalendarSymbol> stock;
};

struct CalendarReply {
  RawValue errorcode;
  std::string errormsg;
  RawValue result;
};

struct HistoricalValue {
  std::string title;
  std::string pub_time;
  RawValue stocks;
};

}  // namespace

namespace json {
// Reply records of this file only (found by argument-dependent lookup).
Status DecodeValue(const RawValue& v, RecentEntry& out) {
  static constexpr auto kFields = std::to_array<Field<RecentEntry>>({
      F<&RecentEntry::title>("title"), F<&RecentEntry::url>("url"), F<&RecentEntry::ctime>("ctime")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, RecentObject& out) {
  static constexpr auto kFields = std::to_array<Field<RecentObject>>({
      F<&RecentObject::result>("result"), F<&RecentObject::data>("data")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, CalendarSymbol& out) {
  static constexpr auto kFields = std::to_array<Field<CalendarSymbol>>({
      F<&CalendarSymbol::code>("code"), F<&CalendarSymbol::name>("name"), F<&CalendarSymbol::py>("py")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, CalendarEntry& out) {
  static constexpr auto kFields = std::to_array<Field<CalendarEntry>>({
      F<&CalendarEntry::title>("title"), F<&CalendarEntry::block>("block"), F<&CalendarEntry::stock>("stock")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, CalendarReply& out) {
  static constexpr auto kFields = std::to_array<Field<CalendarReply>>({
      F<&CalendarReply::errorcode>("errorcode"), F<&CalendarReply::errormsg>("errormsg"),
      F<&CalendarReply::result>("result")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, HistoricalValue& out) {
  static constexpr auto kFields = std::to_array<Field<HistoricalValue>>({
      F<&HistoricalValue::title>("title"), F<&HistoricalValue::pub_time>("pub_time"),
      F<&HistoricalValue::stocks>("stocks")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
}  // namespace json

namespace {

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

bool timeLess(const Time& a, const Time& b) {
  return a.unix_sec < b.unix_sec || (a.unix_sec == b.unix_sec && a.nsec < b.nsec);
}

// The zero time sorts before every other, as the calendar wants.
bool zeroFirstLess(const Time& a, const Time& b) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() && !b.IsZero();
  return timeLess(a, b);
}

// The steps of sorting n items whose compared texts hold `bytes` bytes in
// all: a comparison may touch a whole text, and each item takes part in about
// log2(n) rounds of them.
Status sortSteps(size_t n, uint64_t bytes) {
  uint64_t rounds = 1;
  while (rounds < 64 && (uint64_t{1} << rounds) < n) ++rounds;
  QUOTE_TRY(budget::Steps(n));
  return budget::StepBytes(static_cast<size_t>(bytes * rounds));
}

Result<std::vector<HotEventNewsItem>> hotEventRecentNewsItems(const std::vector<RecentEntry>& entries) {
  std::vector<HotEventNewsItem> out;
  out.reserve(entries.size());
  for (const RecentEntry& e : entries) {
    HotEventNewsItem it;
    it.title = trimmed(e.title);
    it.url = trimmed(e.url);
    it.published_text = trimmed(e.ctime);
    it.published_at = parseHotEventDateTime(it.published_text);
    // The time read from the reply's text is written as text of its own.
    QUOTE_TRY(budget::Text(RFC3339Size(it.published_at)));
    out.push_back(std::move(it));
  }
  return out;
}

Result<std::vector<std::string>> hotEventStockValues(const RawValue& stocks) {
  std::vector<std::string> out;
  if (stocks.IsNull()) return out;
  if (stocks.kind != json::Kind::kObject) return Error(json::ErrInvalidJSON);
  QUOTE_TRY(eachJsonMember(stocks, [&out](std::string_view, const RawValue& value) -> Status {
    std::string s;
    Status made = newsAnyText(value, s);
    if (made && !s.empty()) out.push_back(std::move(s));
    return made;
  }));
  // Each code is one of the reply's values, so the field limit bounds the
  // sort; its comparisons are drawn by the codes' bytes.
  uint64_t bytes = 0;
  for (const std::string& c : out) bytes += c.size();
  QUOTE_TRY(sortSteps(out.size(), bytes));
  std::sort(out.begin(), out.end());
  return out;
}

// One item per member: the members are counted as records before any item
// is made, so an object of millions of members fails before it is read.
Result<std::vector<HotEventNewsItem>> hotEventHistoricalNewsItems(const RawValue& object) {
  std::vector<HotEventNewsItem> out;
  if (object.IsNull()) return out;
  if (object.kind != json::Kind::kObject) return Error(json::ErrInvalidJSON);
  QUOTE_ASSIGN_OR_RETURN(const size_t n, json::MemberCount(object));
  QUOTE_TRY(budget::Records(n));
  out.reserve(n);
  uint64_t idBytes = 0;
  auto addItem = [&out, &idBytes](std::string_view name, const RawValue& value) -> Status {
    HistoricalValue v;
    QUOTE_TRY(json::DecodeValue(value, v));
    HotEventNewsItem it;
    it.id = trimmed(name);
    idBytes += it.id.size();
    it.title = trimmed(v.title);
    it.published_text = trimmed(v.pub_time);
    it.published_at = parseHotEventDateTime(it.published_text);
    // The time read from the reply's text is written as text of its own.
    QUOTE_TRY(budget::Text(RFC3339Size(it.published_at)));
    QUOTE_ASSIGN_OR_RETURN(it.security_codes, hotEventStockValues(v.stocks));
    out.push_back(std::move(it));
    return {};
  };
  QUOTE_TRY(eachJsonMember(object, addItem));
  // Latest first, undated last, then by id. The records limit bounds the
  // sort; its comparisons of ids are drawn by their bytes.
  QUOTE_TRY(sortSteps(out.size(), idBytes));
  std::stable_sort(out.begin(), out.end(), [](const HotEventNewsItem& a, const HotEventNewsItem& b) {
    if (a.published_at.IsZero() != b.published_at.IsZero()) return b.published_at.IsZero();
    if (timeLess(b.published_at, a.published_at)) return true;
    if (timeLess(a.published_at, b.published_at)) return false;
    return a.id < b.id;
  });
  return out;
}

// The events of one date member: its date text, kept once here, and where
// its events lie in the result's list.
struct CalendarDate {
  std::string text;
  Time at;
  size_t begin = 0;
  size_t end = 0;
};

// The events of one date's list, appended to `out`. The list's entries are
// counted as records before any is decoded, together with the other dates'.
// Every event holds a copy of the date text and the date read as a time
// (written as text): all the copies count as text made before the first is
// made, so a long date name repeated in many events fails the reply rather
// than multiplying it; and each copy draws the steps of its bytes as it is
// made, so the deadline is looked at while they are made, not only once
// before up to 64 MiB of them.
Status appendCalendarEvents(std::string_view date, const RawValue& list, std::vector<HotBlockCalendarEvent>& out,
                            std::vector<CalendarDate>& dates) {
  if (list.IsNull()) return {};
  if (list.kind != json::Kind::kArray) return Error(json::ErrInvalidJSON);
  QUOTE_ASSIGN_OR_RETURN(const size_t n, json::ListLength(list));
  QUOTE_TRY(budget::Records(n));
  QUOTE_TRY(budget::StepBytes(date.size()));
  CalendarDate d{trimmed(date), parseHotEventDateTime(date), out.size(), out.size()};
  QUOTE_TRY(budget::Text(uint64_t{n} * (d.text.size() + RFC3339Size(d.at))));
  auto addEvent = [&](const RawValue& value) -> Status {
    CalendarEntry e;
    QUOTE_TRY(json::DecodeValue(value, e));
    HotBlockCalendarEvent ev;
    QUOTE_TRY(budget::StepBytes(d.text.size()));
    ev.date = d.text;
    ev.date_at = d.at;
    ev.title = trimmed(e.title);
    for (const CalendarSymbol& b : e.block) {
      QUOTE_TRY(budget::Step());
      auto id = parseDecimalInt64(TrimSpace(b.code));
      if (!id || *id <= 0) continue;
      ev.blocks.push_back(Block{*id, trimmed(b.name), trimmed(b.py)});
    }
    for (const CalendarSymbol& s : e.stock) {
      QUOTE_TRY(budget::Step());
      std::string code = trimmed(s.code);
      if (code.empty()) continue;
      std::string name = trimmed(s.name);
      if (!name.empty()) {
        // The code is kept twice: as the name's key and in the list.
        QUOTE_TRY(budget::Text(code.size()));
        ev.security_names.insert_or_assign(code, std::move(name));
      }
      ev.security_codes.push_back(std::move(code));
    }
    out.push_back(std::move(ev));
    return {};
  };
  QUOTE_TRY(eachJsonElement(list, addEvent));
  d.end = out.size();
  dates.push_back(std::move(d));
  return {};
}

// The calendar's order: by date (undated first), date text and title. The
// dates are compared once a member rather than once an event pair: the
// members are sorted, then the events of each run of equal dates by title,
// which orders as one stable sort of the events by all three would.
Status sortCalendarEvents(std::vector<HotBlockCalendarEvent>& items, std::vector<CalendarDate>& dates) {
  auto dateLess = [](const CalendarDate& a, const CalendarDate& b) {
    if (zeroFirstLess(a.at, b.at)) return true;
    if (zeroFirstLess(b.at, a.at)) return false;
    return a.text < b.text;
  };
  uint64_t dateBytes = 0;
  for (const CalendarDate& d : dates) dateBytes += d.text.size();
  QUOTE_TRY(sortSteps(dates.size(), dateBytes));
  std::stable_sort(dates.begin(), dates.end(), dateLess);
  std::vector<HotBlockCalendarEvent> sorted;
  sorted.reserve(items.size());
  for (size_t g = 0; g < dates.size();) {
    size_t e = g + 1;
    while (e < dates.size() && !dateLess(dates[g], dates[e])) {
      QUOTE_TRY(budget::StepBytes(dates[e].text.size()));
      ++e;
    }
    const size_t from = sorted.size();
    uint64_t titleBytes = 0;
    for (size_t k = g; k < e; ++k) {
      for (size_t i = dates[k].begin; i < dates[k].end; ++i) {
        QUOTE_TRY(budget::Step());
        titleBytes += items[i].title.size();
        sorted.push_back(std::move(items[i]));
      }
    }
    QUOTE_TRY(sortSteps(sorted.size() - from, titleBytes));
    std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(from), sorted.end(),
                     [](const HotBlockCalendarEvent& a, const HotBlockCalendarEvent& b) { return a.title < b.title; });
    g = e;
  }
  items = std::move(sorted);
  return {};
}

std::string hotEventBase() { return httpHostBase(HttpHost::kHotEvent); }

}  // namespace

Result<std::vector<HotEventNewsItem>> parseHotEventRecentNewsItems(std::string_view body) {
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  if (v->kind == json::Kind::kArray || v->IsNull()) {
    std::vector<RecentEntry> entries;
    QUOTE_TRY(json::DecodeValue(*v, entries));
    return hotEventRecentNewsItems(entries);
  }
  RecentObject obj;
  QUOTE_TRY(json::DecodeValue(*v, obj));
  return hotEventRecentNewsItems(!obj.result.empty() ? obj.result : obj.data);
}

Result<std::optional<std::vector<HotEventNewsItem>>> parseHotEventHistoricalNewsResponse(std::string_view body) {
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  if (v->kind == json::Kind::kObject) {
    // Only the three status members are looked at here; the item members of
    // a bare reply are counted once, where they become items.
    struct {
      bool wrapped = false;
      bool ok = true;
      RawValue result;
      bool hasResult = false;
    } seen;
    QUOTE_TRY(eachJsonMember(*v, [&seen](std::string_view name, const RawValue& value) -> Status {
      if (name == "errorcode") {
        if (!value.IsNull()) seen.wrapped = true;
      } else if (name == "errormsg") {
        if (value.kind == json::Kind::kString) {
          auto s = json::GetString(value);
          if (s && !s->empty()) seen.wrapped = true;
        } else if (!value.IsNull()) {
          seen.ok = false;  // not the wrapped form: decoded as the bare item object below
        }
      } else if (name == "result") {
        seen.result = value;
        seen.hasResult = true;
        seen.wrapped = true;
      }
      return {};
    }));
    if (seen.ok && seen.wrapped) {
      const RawValue& result = seen.result;
      if (!seen.hasResult || result.text.empty() || result.text == "null" || result.text == "[]") {
        return std::optional<std::vector<HotEventNewsItem>>();
      }
      auto items = hotEventHistoricalNewsItems(result);
      if (!items) return items.error();
      return std::optional<std::vector<HotEventNewsItem>>(std::move(*items));
    }
  }
  auto items = hotEventHistoricalNewsItems(*v);
  if (!items) return items.error();
  return std::optional<std::vector<HotEventNewsItem>>(std::move(*items));
}

Result<HotBlockCalendarResult> parseHotBlockCalendarResponse(std::string_view body) {
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  CalendarReply reply;
  QUOTE_TRY(json::DecodeValue(*v, reply));
  HotBlockCalendarResult out;
  QUOTE_TRY(newsAnyText(reply.errorcode, out.errorcode));
  out.errormsg = trimmed(reply.errormsg);
  if (reply.result.IsNull()) return out;
  if (reply.result.kind != json::Kind::kObject) return Error(json::ErrInvalidJSON);
  std::vector<CalendarDate> dates;
  QUOTE_TRY(eachJsonMember(reply.result, [&out, &dates](std::string_view date, const RawValue& list) -> Status {
    return appendCalendarEvents(date, list, out.items, dates);
  }));
  QUOTE_TRY(sortCalendarEvents(out.items, dates));
  return out;
}

Result<HotEventNewsResult> listHotEventNews(const Context& ctx, const HotEventNewsRequest& req,
                                            const HttpGetQuery& get) {
  if (req.block.id <= 0) return Error::New("block.id must be positive");
  std::string range = req.range.empty() ? std::string("recent") : req.range;
  if (range != "recent" && range != "historical") return Error::New("range must be \"recent\" or \"historical\"");
  const std::string url = hotEventBase() + "/hotevent/api" + "/" +
                          (range == "recent" ? "getrecentnews" : "gethisnews") +
                          "?blockid=" + std::to_string(req.block.id);
  auto body = get(ctx, url, {});
  if (!body) return body.error();
  HotEventNewsResult out;
  if (range == "recent") {
    auto items = parseHotEventRecentNewsItems(*body);
    if (!items) return items.error();
    out.items = std::move(*items);
  } else {
    auto items = parseHotEventHistoricalNewsResponse(*body);
    if (!items) return items.error();
    out.items = std::move(*items);
  }
  // The request's block and the address go into the result as well.
  QUOTE_TRY(budget::Text(req.block.name.size() + req.block.pinyin.size() + range.size() + url.size()));
  out.block = req.block;
  out.range = std::move(range);
  out.source_url = url;
  return out;
}

Status listHotBlockCalendarEvents(const Context& ctx, const HttpGetQuery& get,
                                  std::optional<HotBlockCalendarResult>& out) {
  out.reset();
  const std::string url = hotEventBase() + "/hotblock/api/calendar";
  auto body = get(ctx, url, {});
  if (!body) return body.error();
  auto r = parseHotBlockCalendarResponse(*body);
  if (!r) return r.error();
  QUOTE_TRY(budget::Text(url.size()));
  out = std::move(*r);
  out->source_url = url;
  if (out->errorcode.empty() || out->errorcode == "0") return {};
  return Error::New("hot block calendar status " + out->errorcode + ": " + out->errormsg);
}

// ---- JSON output ----

constexpr auto kHotEventNewsItemJson = std::to_array<JsonOut<HotEventNewsItem>>({
    Out<&HotEventNewsItem::id>("id", kOmitEmpty),
    Out<&HotEventNewsItem::title>("title", kOmitEmpty),
    Out<&HotEventNewsItem::url>("url", kOmitEmpty),
    Out<&HotEventNewsItem::published_text>("published_text", kOmitEmpty),
    Out<&HotEventNewsItem::published_at>("published_at"),
    Out<&HotEventNewsItem::security_codes>("security_codes", kOmitEmpty),
});

constexpr auto kHotEventNewsResultJson = std::to_array<JsonOut<HotEventNewsResult>>({
    Out<&HotEventNewsResult::block>("block"),
    Out<&HotEventNewsResult::range>("range"),
    Out<&HotEventNewsResult::source_url>("source_url", kOmitEmpty),
    Out<&HotEventNewsResult::items>("items"),
});

constexpr auto kHotBlockCalendarEventJson = std::to_array<JsonOut<HotBlockCalendarEvent>>({
    Out<&HotBlockCalendarEvent::date>("date"),
    Out<&HotBlockCalendarEvent::date_at>("date_at"),
    Out<&HotBlockCalendarEvent::title>("title", kOmitEmpty),
    Out<&HotBlockCalendarEvent::blocks>("blocks", kOmitEmpty),
    Out<&HotBlockCalendarEvent::security_codes>("security_codes", kOmitEmpty),
    OutTextMap<&HotBlockCalendarEvent::security_names>("security_names", kOmitEmpty),
});

constexpr auto kHotBlockCalendarResultJson = std::to_array<JsonOut<HotBlockCalendarResult>>({
    Out<&HotBlockCalendarResult::source_url>("source_url", kOmitEmpty),
    Out<&HotBlockCalendarResult::errorcode>("errorcode", kOmitEmpty),
    Out<&HotBlockCalendarResult::errormsg>("errormsg", kOmitEmpty),
    Out<&HotBlockCalendarResult::items>("items"),
});


void HotEventNewsItem::Write(JsonWriter& w) const { writeRecord(w, *this, kHotEventNewsItemJson); }

void HotEventNewsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kHotEventNewsResultJson); }

void HotBlockCalendarEvent::Write(JsonWriter& w) const { writeRecord(w, *this, kHotBlockCalendarEventJson); }

void HotBlockCalendarResult::Write(JsonWriter& w) const { writeRecord(w, *this, kHotBlockCalendarResultJson); }

Result<HotEventNewsResult> Client::ListHotEventNews(const Context& ctx, const HotEventNewsRequest& req) {
  return listHotEventNews(ctx, req, httpGetRoad());
}

Result<HotBlockCalendarResult> Client::ListHotBlockCalendarEvents(const Context& ctx) {
  std::optional<HotBlockCalendarResult> out;
  Status st = listHotBlockCalendarEvents(ctx, httpGetRoad(), out);
  if (!st) return st.error();
  return std::move(*out);
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, HotEventNewsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<HotEventNewsRequest>>({
      F<&HotEventNewsRequest::block>("block"), F<&HotEventNewsRequest::range>("range")});
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
