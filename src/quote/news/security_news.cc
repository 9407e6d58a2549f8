/*
 * Lists news for one security from the info service in two forms, markers read from an HxFile
 * reply and events read from an XML reply narrowed to a time window, and reads market-change
 * events from a JSON file. Each list call normalizes the security, checks the timeline, builds an
 * InfoMine request whose ids and bounds depend on the timeline, runs the injected query and parses
 * the reply. The security is then counted and copied into the result and into every item.
 * Market-change events are decoded into wire records and converted one by one, their stock list
 * split into resolved securities and unresolved tokens.
 */
#include "quote/news/security_news.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "quote/decode/field_values.h"
#include "quote/news/news_write.h"

namespace quote {
namespace {

constexpr std::string_view kMarketChangeFile = "/zx/freeclient/homepage/marketchange.json";
// The node whose address template is tried first when the reply's infoid is not a decimal number.
constexpr int64_t kDefaultEventNode = 2054;
// Its template is tried for any item whose first template gives an empty address.
constexpr int64_t kFallbackEventNode = 2053;

// Members are named as in the reply. rtime and time are read as floating-point numbers, isdel as
// an integer and the rest as text.
struct MarketChangeWireItem {
  std::string title;
  std::string maintitle;
  std::string type;
  std::string stocklist;
  double rtime = 0;
  std::string isread;
  std::string newstitle;
  std::string newurl;
  int64_t isdel = 0;
  std::string third_type;
  std::string third_id;
  double time = 0;
};

}  // namespace

namespace json {
// Reply records of this file only (found by argument-dependent lookup).
Status DecodeValue(const RawValue& v, MarketChangeWireItem& out) {
  using W = MarketChangeWireItem;
  static constexpr auto kFields = std::to_array<Field<W>>({
      F<&W::title>("title"), F<&W::maintitle>("maintitle"), F<&W::type>("type"), F<&W::stocklist>("stocklist"),
      F<&W::rtime>("rtime"), F<&W::isread>("isread"), F<&W::newstitle>("newstitle"), F<&W::newurl>("newurl"),
      F<&W::isdel>("isdel"), F<&W::third_type>("third_type"), F<&W::third_id>("third_id"), F<&W::time>("time")});
  // Unknown members are ignored here, while the request decoders below use DecodeObject's default.
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
}  // namespace json

namespace {

// Bytes that split a stock list. ':', '_', '.' and '=' are not among them, so tokens like 1:600000
// and x=abcd_1 stay whole for resolveChangeToken and the '=' cut.
bool isListSeparator(char c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case '(': case ')': case ',': case '/':
    case ';': case '[': case '\\': case ']': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// A token is resolved in one of three ways. It may be a full code that splitFullSecurityCode
// recognizes. Otherwise the text is split at the first ':' (or, failing that, '_'): a decimal part
// before it is an old market id looked up in the dictionary, and any other part must be exactly
// four characters, upper-cased, so "abcd_123" gives market ABCD with code 123. The result is false
// when none applies or the code or market is empty, and out may already be overwritten by then.
bool resolveChangeToken(std::string_view token, Security& out) {
  SplitCode full = splitFullSecurityCode(token);
  if (full.full) {
    out = Security{full.code, Market(full.market)};
    return !out.code.empty() && !out.market.empty();
  }
  for (char sep : {':', '_'}) {
    const size_t at = token.find(sep);
    // A separator with nothing after it moves on to the next separator: "abcd:" is tried with '_'
    // and then fails.
    if (at == std::string_view::npos || TrimSpace(token.substr(at + 1)).empty()) continue;
    const std::string_view before = TrimSpace(token.substr(0, at));
    const std::string code(TrimSpace(token.substr(at + 1)));
    if (auto id = parseDecimalInt64(before)) {
      const std::string* market = marketDictionary().FindCodeByOldID(*id);
      // Once a separator has a code after it, an unknown id or a wrong length ends the attempt,
      // and the other separator is not tried.
      if (market == nullptr) return false;
      out = Security{code, Market(*market)};
    } else {
      // Four characters (not bytes), as written, upper-cased.
      size_t runes = 0;
      // Each pass counts one character and moves i by the length DecodeRune reports through n.
      for (size_t i = 0; i < before.size(); ++runes) {
        size_t n = 1;
        DecodeRune(before, i, &n);
        i += n;
      }
      if (runes != 4) return false;
      out = Security{code, Market(ToUpperASCII(before))};
    }
    return !out.code.empty() && !out.market.empty();
  }
  return false;
}

// Unix seconds of a float, truncated toward zero. A value past the 64-bit
// range keeps its sign at the end of the range: still not zero, and as far
// past any writable date as the value itself.
int64_t truncSeconds(double v) {
  constexpr double kEnd = 9223372036854775808.0;  // 2^63, exact as a double
  // NaN gives 0, which marketChangeEvent treats as no time. 1.9 gives 1 and -1.9 gives -1.
  if (std::isnan(v)) return 0;
  if (v >= kEnd) return std::numeric_limits<int64_t>::max();
  if (v <= -kEnd) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

// The event takes the wire item's texts.
Result<MarketChangeEvent> marketChangeEvent(MarketChangeWireItem&& w) {
  MarketChangeEvent e;
  e.title = std::move(w.title);
  e.main_title = std::move(w.maintitle);
  e.type = std::move(w.type);
  // Parsed before stocklist is moved into source_security_list below; the other order would parse
  // an emptied text.
  QUOTE_ASSIGN_OR_RETURN(auto list, parseMarketChangeSecurityList(w.stocklist));
  e.securities = std::move(list.first);
  e.unresolved_codes = std::move(list.second);
  e.source_security_list = std::move(w.stocklist);
  e.news_title = std::move(w.newstitle);
  e.news_url = std::move(w.newurl);
  e.third_party_type = std::move(w.third_type);
  e.third_party_id = std::move(w.third_id);
  // time wins over rtime, and rtime is used only when time truncates to 0 (0.5 does). A result of
  // zero or less leaves published_at unset.
  int64_t sec = truncSeconds(w.time);
  if (sec == 0) sec = truncSeconds(w.rtime);
  if (sec > 0) e.published_at = Time::LocalFromUnix(sec);
  // Both times are also kept as the floats sent.
  e.source_refresh_time = w.rtime;
  e.source_event_time = w.time;
  e.source_read_state = std::move(w.isread);
  e.source_deletion_marker = w.isdel;
  return e;
}

Status validateNewsTimeline(const NewsTimeline& t) {
  // Only these exact lowercase texts pass; "Realtime" fails.
  if (t != "realtime" && t != "historical") return Error::New("timeline must be \"historical\" or \"realtime\"");
  return {};
}

bool timeBefore(const Time& a, const Time& b) {
  // Seconds are compared first, and nanoseconds only when the seconds are equal.
  return a.unix_sec < b.unix_sec || (a.unix_sec == b.unix_sec && a.nsec < b.nsec);
}

Result<std::vector<SecurityNewsItem>> filterSecurityNewsItems(std::vector<SecurityNewsItem> items,
                                                              const TimeRange& window) {
  std::vector<SecurityNewsItem> out;
  out.reserve(items.size());
  for (SecurityNewsItem& it : items) {
    QUOTE_TRY(budget::Step());
    // Both ends are inclusive: an item at exactly window.end is kept.
    if (timeBefore(it.time_at, window.start) || timeBefore(window.end, it.time_at)) continue;
    out.push_back(std::move(it));
  }
  return out;
}

bool contextEnded(const Error& e) { return Is(e, ErrDeadlineExceeded) || Is(e, ErrCanceled); }

}  // namespace

// Splits the list into tokens at separator bytes. Each token cut at an '=' keeps only what follows
// it. A token that resolves is kept once for each market and code compared without case, joined
// with a NUL byte so the two parts cannot run together. Any other token is kept once for each
// exact text, in first-seen order.
Result<std::pair<std::vector<Security>, std::vector<std::string>>> parseMarketChangeSecurityList(
    std::string_view text) {
  std::vector<Security> resolved;
  std::vector<std::string> unresolved;
  std::unordered_set<std::string> seenKeys;
  std::unordered_set<std::string> seenTokens;
  size_t i = 0;
  while (i < text.size()) {
    const size_t from = i;
    while (i < text.size() && isListSeparator(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !isListSeparator(text[j])) ++j;
    // The count covers the leading separators as well as the token bytes, plus one for the token.
    QUOTE_TRY(budget::Steps(j - from + 1));  // a step a token, and one a byte scanned
    // Only separators were left, so nothing more can follow.
    if (j == i) break;
    std::string_view token = TrimSpace(text.substr(i, j - i));
    i = j;
    if (token.empty()) continue;
    if (const size_t eq = token.find('='); eq != std::string_view::npos) token = TrimSpace(token.substr(eq + 1));
    // What is kept of the list is kept beside the list itself (the event
    // keeps its source text too): it counts as text made.
    Security s;
    if (resolveChangeToken(token, s)) {
      std::string key = ToUpperASCII(s.market.String());
      key.push_back('\0');
      key += ToUpperASCII(s.code);
      if (seenKeys.insert(std::move(key)).second) {
        QUOTE_TRY(budget::Text(s.code.size() + s.market.String().size()));
        resolved.push_back(std::move(s));
      }
      continue;
    }
    if (seenTokens.insert(std::string(token)).second) {
      QUOTE_TRY(budget::Text(token.size()));
      unresolved.emplace_back(token);
    }
  }
  return std::pair{std::move(resolved), std::move(unresolved)};
}

namespace {
// The whole array is decoded into wire records first. Each record is then converted in turn, and
// one failing record fails the whole list.
Result<std::vector<MarketChangeEvent>> decodeMarketChangeEvents(const json::RawValue& v) {
  std::vector<MarketChangeWireItem> wire;
  QUOTE_TRY(json::DecodeValue(v, wire));
  std::vector<MarketChangeEvent> out;
  out.reserve(wire.size());
  for (MarketChangeWireItem& w : wire) {
    QUOTE_TRY(budget::Step());
    QUOTE_ASSIGN_OR_RETURN(MarketChangeEvent e, marketChangeEvent(std::move(w)));
    out.push_back(std::move(e));
  }
  return out;
}
}  // namespace

Result<std::vector<MarketChangeEvent>> parseMarketChangeEvents(std::string_view text) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue v, json::ParseReply(text));
  return decodeMarketChangeEvents(v);
}

// Each row must hold an integer time in field 1; a row without one fails the whole list with an
// error that names its index. Field 3520 becomes the title only when it holds text.
Result<std::vector<SecurityNewsItem>> parseInfoMineHxFile(const marketwire::HxFile* hx) {
  if (hx == nullptr) return Error::New("nil HxFile");
  std::vector<SecurityNewsItem> out;
  out.reserve(hx->rows.size());
  for (size_t i = 0; i < hx->rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    const FieldRow& row = hx->rows[i];
    auto t = requiredInt64Field(row, 1);
    if (!t) return Error::Wrap("row " + std::to_string(i) + " time", t.error());
    SecurityNewsItem it;
    it.time = *t;
    it.time_at = Time::LocalFromUnix(*t);
    // The time is written as text in every marker.
    QUOTE_TRY(budget::Text(RFC3339Size(it.time_at)));
    if (auto f = row.find(3520); f != row.end()) {
      if (const auto* s = f->second.GetIf<std::string>()) {
        // The row's title, copied into the item.
        QUOTE_TRY(budget::Text(s->size()));
        it.title = *s;
      }
    }
    out.push_back(std::move(it));
  }
  return out;
}

// The node is the reply's infoid when it is decimal. Without a tree no template is looked up and
// every address stays empty, and a failed template lookup fails the whole parse.
Result<std::vector<SecurityNewsItem>> parseInfoMineXMLResponse(Bytes body, const NewsCategoryTree* tree,
                                                               const Context* ctx) {
  auto doc = parseInfoXML(body, ctx);
  if (!doc) return doc.error();
  int64_t node = kDefaultEventNode;
  if (auto id = parseDecimalInt64(doc->dataset.infoid)) node = *id;
  // The two templates are split once; each item's address then counts what
  // it expands to before it is built.
  std::optional<NewsURLTemplate> primary, fallback;
  if (tree != nullptr) {
    QUOTE_ASSIGN_OR_RETURN(primary, tree->urlTemplate(node));
    QUOTE_ASSIGN_OR_RETURN(fallback, tree->urlTemplate(kFallbackEventNode));
  }
  std::vector<SecurityNewsItem> out;
  out.reserve(doc->dataset.data.size());
  for (InfoData& d : doc->dataset.data) {
    QUOTE_TRY(budget::Step());
    InfoItem info;
    QUOTE_TRY(fillInfoItem(std::move(d), info));
    SecurityNewsItem it;
    it.time = info.time;
    it.time_at = info.time_at;
    it.title = std::move(info.title);
    it.id = std::move(info.id);
    it.source_code = std::move(info.code);
    // The fallback template is tried whenever the first gives no address, including when the first
    // is missing.
    if (primary) {
      QUOTE_ASSIGN_OR_RETURN(it.url, primary->Expand(it.id, it.time_at));
    }
    if (it.url.empty() && fallback) {
      QUOTE_ASSIGN_OR_RETURN(it.url, fallback->Expand(it.id, it.time_at));
    }
    out.push_back(std::move(it));
  }
  return out;
}

// The request's security goes into the result and into each of its items:
// all the copies count before the first is made.
Status countSecurityCopies(const Security& s, size_t items, std::string_view timeline) {
  // A code of 6 bytes and a market of 2, with 10 items and timeline "realtime", draw 8 × 11 + 8 =
  // 96 bytes. The sum is made in 64 bits so the product does not wrap.
  const uint64_t one = s.code.size() + s.market.String().size();
  return budget::Text(one * (uint64_t{items} + 1) + timeline.size());
}

// Each item takes its copy, drawing the steps of its bytes as it is made.
Status copySecurityIntoItems(const Security& s, std::vector<SecurityNewsItem>& items) {
  // Counted per item beforehand, so a failed draw leaves later items without the security.
  const size_t one = s.code.size() + s.market.String().size();
  for (SecurityNewsItem& it : items) {
    QUOTE_TRY(budget::StepBytes(one));
    it.security = s;
  }
  return {};
}

Result<SecurityNewsItemsResult> listSecurityNewsMarkers(const Context& ctx, const SecurityNewsMarkersRequest& req,
                                                        const HxFileQuery& query) {
  // The normalized security, not the request's, is sent and copied into the result.
  auto sec = normalizeNewsSecurity(req.security);
  if (!sec) return sec.error();
  QUOTE_TRY(validateNewsTimeline(req.timeline));
  InfoMineRequest mr;
  mr.security = *sec;
  // Only the historical timeline sends start and end bounds.
  if (req.timeline == "realtime") {
    mr.id = 1003;
  } else {
    mr.id = 1002;
    mr.start = "-186";
    mr.end = "0";
  }
  auto text = buildInfoMineReq(mr);
  if (!text) return text.error();
  auto hx = query(ctx, *text);
  if (!hx) return hx.error();
  auto items = parseInfoMineHxFile(&*hx);
  if (!items) return items.error();
  SecurityNewsItemsResult out;
  // Drawn only after the reply parsed and before any copy is made.
  QUOTE_TRY(countSecurityCopies(*sec, items->size(), req.timeline));
  QUOTE_TRY(copySecurityIntoItems(*sec, *items));
  out.security = std::move(*sec);
  out.timeline = req.timeline;
  out.items = std::move(*items);
  return out;
}

Result<SecurityNewsItemsResult> listSecurityNewsEvents(const Context& ctx, const SecurityNewsEventsRequest& req,
                                                       const HxFileQuery& query) {
  auto sec = normalizeNewsSecurity(req.security);
  if (!sec) return sec.error();
  QUOTE_TRY(validateNewsTimeline(req.timeline));
  if (timeIsUnset(req.window.start) || timeIsUnset(req.window.end)) {
    return Error::New("window.start and window.end are required");
  }
  // An equal start and end is allowed and keeps only items at that instant.
  if (timeBefore(req.window.end, req.window.start)) return Error::New("window.end is before window.start");
  // The items and the category tree are two replies of one result (each
  // item's address is made from both): they count together.
  budget::MergedScope merged;
  InfoMineRequest mr;
  mr.security = *sec;
  // The realtime request sends only the start, as Unix seconds; its end is applied by the filter
  // below. The historical request sends both ends as dates, and the filter still applies their
  // exact times.
  if (req.timeline == "realtime") {
    mr.id = 1006;
    mr.info_id = 2054;
    mr.start = std::to_string(req.window.start.unix_sec);
    mr.end = "-1";
  } else {
    mr.id = 1005;
    mr.info_id = 2053;
    mr.start = formatDateYYYYMMDD(req.window.start);
    mr.end = formatDateYYYYMMDD(req.window.end);
  }
  auto text = buildInfoMineReq(mr);
  if (!text) return text.error();
  auto body = queryInfoExtBytesContext(ctx, *text, query);
  if (!body) return body.error();
  // A failed tree only costs the addresses; a call that ran out of time or was
  // cancelled ends here rather than answering as if nothing happened.
  auto tree = getNewsCategoryTree(ctx, query);
  // Any other tree failure goes on without addresses.
  if (!tree && contextEnded(tree.error())) return tree.error();
  auto items = parseInfoMineXMLResponse(AsBytes(*body), tree ? &*tree : nullptr, &ctx);
  if (!items) return items.error();
  SecurityNewsItemsResult out;
  // Filtered before counting, so only kept items pay for their copies of the security.
  QUOTE_ASSIGN_OR_RETURN(out.items, filterSecurityNewsItems(std::move(*items), req.window));
  QUOTE_TRY(countSecurityCopies(*sec, out.items.size(), req.timeline));
  QUOTE_TRY(copySecurityIntoItems(*sec, out.items));
  out.security = std::move(*sec);
  out.timeline = req.timeline;
  return out;
}

Result<PresentList<MarketChangeEvent>> listMarketChangeEvents(const Context& ctx, const HxFileQuery& query) {
  std::string doc;
  // doc is passed along with the query, and the decoded value may refer to its text, so it stays
  // alive through the decode.
  QUOTE_ASSIGN_OR_RETURN(json::RawValue v, getInfoFileJSON(ctx, kMarketChangeFile, query, doc));
  QUOTE_ASSIGN_OR_RETURN(auto items, decodeMarketChangeEvents(v));
  return items;
}

// ---- JSON output ----

constexpr auto kSecurityNewsItemJson = std::to_array<JsonOut<SecurityNewsItem>>({
    Out<&SecurityNewsItem::security>("security"),
    Out<&SecurityNewsItem::time>("time"),
    Out<&SecurityNewsItem::time_at>("time_at"),
    Out<&SecurityNewsItem::title>("title", kOmitEmpty),
    Out<&SecurityNewsItem::url>("url", kOmitEmpty),
    Out<&SecurityNewsItem::id>("id", kOmitEmpty),
    Out<&SecurityNewsItem::source_code>("source_code", kOmitEmpty),
});

// items is written as [] when empty.
constexpr auto kSecurityNewsItemsResultJson = std::to_array<JsonOut<SecurityNewsItemsResult>>({
    Out<&SecurityNewsItemsResult::security>("security"),
    Out<&SecurityNewsItemsResult::timeline>("timeline", kOmitEmpty),
    OutArray<&SecurityNewsItemsResult::items>("items"),
});

// published_at is always written; every other member is omitted when empty.
constexpr auto kMarketChangeEventJson = std::to_array<JsonOut<MarketChangeEvent>>({
    Out<&MarketChangeEvent::title>("title", kOmitEmpty),
    Out<&MarketChangeEvent::main_title>("main_title", kOmitEmpty),
    Out<&MarketChangeEvent::type>("type", kOmitEmpty),
    Out<&MarketChangeEvent::securities>("securities", kOmitEmpty),
    Out<&MarketChangeEvent::unresolved_codes>("unresolved_codes", kOmitEmpty),
    Out<&MarketChangeEvent::source_security_list>("source_security_list", kOmitEmpty),
    Out<&MarketChangeEvent::news_title>("news_title", kOmitEmpty),
    Out<&MarketChangeEvent::news_url>("news_url", kOmitEmpty),
    Out<&MarketChangeEvent::third_party_type>("third_party_type", kOmitEmpty),
    Out<&MarketChangeEvent::third_party_id>("third_party_id", kOmitEmpty),
    Out<&MarketChangeEvent::published_at>("published_at"),
    Out<&MarketChangeEvent::source_refresh_time>("source_refresh_time", kOmitEmpty),
    Out<&MarketChangeEvent::source_event_time>("source_event_time", kOmitEmpty),
    Out<&MarketChangeEvent::source_read_state>("source_read_state", kOmitEmpty),
    Out<&MarketChangeEvent::source_deletion_marker>("source_deletion_marker", kOmitEmpty),
});


// Writes the members in the table's order, honouring each entry's flags.
void SecurityNewsItem::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityNewsItemJson); }

void SecurityNewsItemsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityNewsItemsResultJson); }

void MarketChangeEvent::Write(JsonWriter& w) const { writeRecord(w, *this, kMarketChangeEventJson); }

// The free functions take the query as an argument; the client passes its own.
Result<SecurityNewsItemsResult> Client::ListSecurityNewsMarkers(const Context& ctx,
                                                                const SecurityNewsMarkersRequest& req) {
  return listSecurityNewsMarkers(ctx, req, hxFileRoad());
}

Result<SecurityNewsItemsResult> Client::ListSecurityNewsEvents(const Context& ctx,
                                                               const SecurityNewsEventsRequest& req) {
  return listSecurityNewsEvents(ctx, req, hxFileRoad());
}

Result<PresentList<MarketChangeEvent>> Client::ListMarketChangeEvents(const Context& ctx) {
  return listMarketChangeEvents(ctx, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

// Only security and timeline are read. The timeline is checked by the list call, not here.
Status DecodeValue(const RawValue& v, SecurityNewsMarkersRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SecurityNewsMarkersRequest>>({
      F<&SecurityNewsMarkersRequest::security>("security"), F<&SecurityNewsMarkersRequest::timeline>("timeline")});
  return DecodeObject(v, out, kFields);
}

// The window is decoded as sent; the list call requires both of its ends and checks their order.
Status DecodeValue(const RawValue& v, SecurityNewsEventsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SecurityNewsEventsRequest>>({
      F<&SecurityNewsEventsRequest::security>("security"), F<&SecurityNewsEventsRequest::timeline>("timeline"),
      F<&SecurityNewsEventsRequest::window>("window")});
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
