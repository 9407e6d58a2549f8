/*
 * Fetches and parses routed news lists. A fixed table maps a category to a host and path;
 * listRoutedInformation builds the URL, fetches it through the caller's HttpGetQuery and passes
 * the body to parseRoutedInfoNewsResponse. That function picks RSS-style XML or JSON by the first
 * non-blank byte. Both parsers produce items carrying a time, its display text, a title, a URL and
 * a summary, charging steps, records and text made to the budget as they go.
 */
#include "quote/news/news_feeds.h"

#include <array>
#include <cstdio>

#include "internal/support/budget.h"
#include "internal/support/json_reader.h"
#include "internal/support/text.h"
#include "quote/news/news_dates.h"
#include "quote/news/news_json.h"
#include "quote/news/news_xml.h"

namespace quote {
namespace {

// Rows of category, host and path; lookups scan the rows in order and the first match wins.
constexpr auto kRoutedInfoNewsURLs = std::to_array<RoutedInfoNewsRoute>({
    {32769, HttpHost::kStockList, "/hgtxw_list/index.xml"},
    {32770, HttpHost::kStockList, "/hks/hknews_list/index.xml"},
    {32771, HttpHost::kStockList, "/hks/ggydg_list/index.xml"},
    {10241, HttpHost::kIndexList, "/list/510/index.xml"},
    {10242, HttpHost::kIndexList, "/list/whfx/index.xml"},
    {10243, HttpHost::kIndexList, "/list/gjcj/index.xml"},
    {10244, HttpHost::kIndexList, "/list/583/index.xml"},
    {10245, HttpHost::kIndexList, "/list/582/index.xml"},
    {10246, HttpHost::kNewsWebPlain, "/cjzx_list/index.xml"},
    {14365, HttpHost::kFutures, "/qhgd_list/index.xml"},
    {14366, HttpHost::kAI, "/transfer/openapi/transfer/?webapp=5&websource=1&limit=100&listid=cl_020001"},
    {14367, HttpHost::kAI, "/transfer/openapi/transfer/?webapp=5&websource=1&limit=100&listid=cl_020002"},
});

// ---- JSON reply ----

struct RoutedResultEntry {
  std::string title;
  std::string url;
  // Kept raw and turned into text by newsAnyString before it is read as a Unix time.
  json::RawValue ctime;
};

struct RoutedPageItem {
  std::string title;
  std::string url;
  json::RawValue ctime;
  std::string seq;
  // Becomes the item's summary.
  std::string source;
};

struct RoutedPageData {
  std::vector<RoutedPageItem> page_items;
};

struct RoutedJSONReply {
  json::RawValue errorcode;
  std::vector<RoutedResultEntry> result;
  RoutedPageData data;
};

}  // namespace

namespace json {
// Reply records of this file only (found by argument-dependent lookup).
Status DecodeValue(const RawValue& v, RoutedResultEntry& out) {
  static constexpr auto kFields = std::to_array<Field<RoutedResultEntry>>({
      F<&RoutedResultEntry::title>("title"), F<&RoutedResultEntry::url>("url"),
      F<&RoutedResultEntry::ctime>("ctime")});
  // Keys are matched in exact case; keys not listed are ignored.
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, RoutedPageItem& out) {
  static constexpr auto kFields = std::to_array<Field<RoutedPageItem>>({
      F<&RoutedPageItem::title>("title"), F<&RoutedPageItem::url>("url"), F<&RoutedPageItem::ctime>("ctime"),
      F<&RoutedPageItem::seq>("seq"), F<&RoutedPageItem::source>("source")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, RoutedPageData& out) {
  static constexpr auto kFields = std::to_array<Field<RoutedPageData>>({F<&RoutedPageData::page_items>("pageItems")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, RoutedJSONReply& out) {
  static constexpr auto kFields = std::to_array<Field<RoutedJSONReply>>({
      F<&RoutedJSONReply::errorcode>("errorcode"), F<&RoutedJSONReply::result>("result"),
      F<&RoutedJSONReply::data>("data")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
}  // namespace json

namespace {

// The item takes the entry's texts; its time written as text counts as text
// made.
Result<RoutedInfoNewsItem> routedJSONItem(const json::RawValue& ctime, std::string&& title, std::string&& url,
                                          std::string&& summary) {
  // When the time cannot be read, time_text falls back to the trimmed raw ctime text, so the text
  // is kept either way.
  RoutedInfoNewsItem it;
  const std::string text = newsAnyString(ctime);
  it.time = parseNewsUnixTime(text);
  it.time_text = formatNewsTime(it.time, text);
  QUOTE_TRY(budget::Text(it.time_text.size()));
  it.title = std::move(title);
  it.url = std::move(url);
  it.summary = std::move(summary);
  return it;
}

struct RssItem {
  std::string pub_date;
  std::string title;
  std::string clientlink;
  std::string description;
};

Result<RssItem> readRSSItem(const xmlNode* node) {
  RssItem it;
  // Every child, text nodes included, costs a step; only the four named elements are read, and a
  // repeated one replaces the earlier value.
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = xmlName(c);
    if (name == "pubDate") {
      QUOTE_ASSIGN_OR_RETURN(it.pub_date, xmlElementText(c));
    } else if (name == "title") {
      QUOTE_ASSIGN_OR_RETURN(it.title, xmlElementText(c));
    } else if (name == "clientlink") {
      QUOTE_ASSIGN_OR_RETURN(it.clientlink, xmlElementText(c));
    } else if (name == "description") {
      QUOTE_ASSIGN_OR_RETURN(it.description, xmlElementText(c));
    }
  }
  return it;
}

}  // namespace

Status buildRoutedInfoNewsURLs() {
  // Stops at the first row whose category is not positive or whose path does not start with '/',
  // naming its category.
  for (const RoutedInfoNewsRoute& r : kRoutedInfoNewsURLs) {
    if (r.category <= 0 || !r.path.starts_with('/')) {
      return Error::New("routed info news table: bad row for " + std::to_string(r.category));
    }
  }
  return {};
}

std::span<const RoutedInfoNewsRoute> routedInfoNewsURLs() { return kRoutedInfoNewsURLs; }

std::string routedInfoNewsURL(InfoType category) {
  for (const RoutedInfoNewsRoute& r : kRoutedInfoNewsURLs) {
    if (r.category == category) return httpHostBase(r.host) + std::string(r.path);
  }
  // An empty string means an unknown category; listRoutedInformation reports that as unsupported.
  return {};
}

std::string formatNewsTime(const Time& t, std::string_view fallback) {
  if (t.IsZero()) return std::string(TrimSpace(fallback));
  // Shifts to the time's own zone. Unix 0 with offset 28800 gives "1970-01-01 08:00:00". A local
  // value of -1 gives days 0 and secs -1, corrected to days -1 and secs 86399, which prints
  // "1969-12-31 23:59:59".
  const int64_t local = t.unix_sec + t.offset_sec;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days, &y, &m, &d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsXML(std::string_view body, const Context* ctx) {
  auto doc = readNewsXML(AsBytes(body), ctx);
  if (!doc) return doc.error();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  std::vector<const xmlNode*> entries;
  auto addItem = [&entries](const xmlNode* it) -> Status {
    entries.push_back(it);
    return {};
  };
  // Items are looked for under channel elements first, and directly under the root only when none
  // are found there.
  QUOTE_TRY(eachXMLChild(root, "channel", [&](const xmlNode* ch) { return eachXMLChild(ch, "item", addItem); }));
  if (entries.empty()) QUOTE_TRY(eachXMLChild(root, "item", addItem));
  // One record an item, counted before any is read.
  QUOTE_TRY(budget::Records(entries.size()));
  std::vector<RoutedInfoNewsItem> items;
  items.reserve(entries.size());
  for (const xmlNode* e : entries) {
    QUOTE_TRY(budget::Step());
    QUOTE_ASSIGN_OR_RETURN(RssItem raw, readRSSItem(e));
    RoutedInfoNewsItem it;
    it.time = parseNewsDateTime(raw.pub_date);
    // The display text keeps the untrimmed pubDate, while title, link and description are trimmed.
    it.time_text = std::move(raw.pub_date);
    it.title = trimmedText(raw.title);
    it.url = trimmedText(raw.clientlink);
    it.summary = trimmedText(raw.description);
    items.push_back(std::move(it));
  }
  return items;
}

Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsJSON(std::string_view body) {
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  RoutedJSONReply reply;
  QUOTE_TRY(json::DecodeValue(*v, reply));
  std::vector<RoutedInfoNewsItem> items;
  items.reserve(reply.result.size() + reply.data.page_items.size());
  // Entries from result come first and have no summary; pageItems follow with their source as
  // summary.
  for (RoutedResultEntry& e : reply.result) {
    QUOTE_TRY(budget::Step());
    QUOTE_ASSIGN_OR_RETURN(RoutedInfoNewsItem it, routedJSONItem(e.ctime, std::move(e.title), std::move(e.url), {}));
    items.push_back(std::move(it));
  }
  for (RoutedPageItem& e : reply.data.page_items) {
    QUOTE_TRY(budget::Step());
    QUOTE_ASSIGN_OR_RETURN(RoutedInfoNewsItem it,
                           routedJSONItem(e.ctime, std::move(e.title), std::move(e.url), std::move(e.source)));
    items.push_back(std::move(it));
  }
  return items;
}

Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsResponse(std::string_view body, const Context* ctx) {
  const std::string_view trimmed = TrimSpace(body);
  // A blank body yields an empty list, not an error.
  if (trimmed.empty()) return std::vector<RoutedInfoNewsItem>{};
  // The XML declaration must open the document, so blanks before it go.
  if (trimmed.front() == '<') return parseRoutedInfoNewsXML(body.substr(body.find('<')), ctx);
  return parseRoutedInfoNewsJSON(body);
}

Result<RoutedInfoNewsResult> listRoutedInformation(const Context& ctx, InfoType category, const HttpGetQuery& get) {
  std::string url = routedInfoNewsURL(category);
  if (url.empty()) return Error::New("unsupported routed info news type: " + std::to_string(category));
  auto body = get(ctx, url, {});
  if (!body) return body.error();
  auto items = parseRoutedInfoNewsResponse(*body, &ctx);
  if (!items) return items.error();
  RoutedInfoNewsResult out;
  out.info_type = category;
  // The URL is charged as text made only after the items have parsed.
  QUOTE_TRY(budget::Text(url.size()));
  out.source_url = std::move(url);
  out.items = std::move(*items);
  return out;
}

}  // namespace quote
