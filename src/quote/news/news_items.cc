/*
 * Lists news items and research reports by category or security. listNewsItems chooses by
 * traversal mode. Page mode (listFlowNewsItems) builds a flow host URL from the two category
 * tables and fetches it, falling back to the category's routed feed when buildNewsListURL returns
 * an ErrNoFlowFeed error; since mode (listInfoNewsItems) asks the info server through getInfoList.
 * Both paths turn their replies into NewsItem records, then set the request's security and market
 * on the result and add that security to items that lack it. Research reports take the page path
 * with their own URL form and reply record. Text put into results is charged to budget::Text, and
 * item vectors come from and return to keptvectors.
 */
#include "quote/news/news_items.h"

#include <array>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "internal/support/url.h"
#include "internal/support/url_path.h"
#include "quote/decode/conversions.h"
#include "quote/model/security.h"
#include "quote/news/news_dates.h"
#include "quote/news/news_feeds.h"
#include "quote/news/news_write.h"

namespace quote {
namespace {

// ---- category tables ----

constexpr auto kFlowNewsTypes = std::to_array<NewsTypeRow>({
    {14339, "news"},        {14340, "news"},      {14341, "noticeReport"}, {14343, "reportList"},
    {14349, "news"},        {10241, "news"},      {10242, "news"},         {10243, "news"},
    {14355, "news"},        {14368, "news"},      {14356, "yaowen"},       {32769, "hk-market"},
    {32770, "hk-ipo"},      {32771, "hk-stock"},  {14364, "report"},
});

// Categories in this table take the fixed operation path, and it is searched before
// kFlowNewsTypes, so 14356, 32769, 32770 and 32771, which sit in both tables, always take the
// fixed path.
constexpr auto kFixedFlowNewsTypes = std::to_array<NewsTypeRow>({
    {14356, "yaowen"},
    {32769, "hk-market"},
    {32770, "hk-ipo"},
    {32771, "hk-stock"},
    {10244, "global-market"},
    {10245, "international-finance"},
    {10246, "economic-data"},
    {14366, "neeq-stock"},
});

// Linear search that returns the first row with the category, or nullptr when there is none.
const NewsTypeRow* findNewsType(std::span<const NewsTypeRow> table, InfoType category) {
  for (const NewsTypeRow& r : table) {
    if (r.category == category) return &r;
  }
  return nullptr;
}

// ---- flow replies ----

struct FlowNewsListEntry {
  // Every member must decode as a string; date is kept as the reply writes it and becomes
  // NewsItem::time.
  std::string item_id;
  std::string jump_url;
  std::string title;
  std::string date;
  std::string tag;
  std::string abstract;
};

struct FlowNewsListResponse {
  // A non-zero value is turned into an error by listFlowNewsItems after the result is filled.
  int64_t status_code = 0;
  std::string status_msg;
  std::string offset;
  std::vector<FlowNewsListEntry> data;
};

// date is both kept as text and parsed into published_at by newSecurityResearchReportsResult.
struct FlowNewsReportEntry {
  std::string item_id;
  std::string jump_url;
  std::string title;
  std::string date;
  std::string abstract;
  std::string org;
  std::string researcher;
  std::string honor;
  std::string rating;
  std::string rating_change;
  std::string eps;
  std::string price;
};

struct FlowNewsReportResponse {
  int64_t status_code = 0;
  std::string status_msg;
  std::string offset;
  std::vector<FlowNewsReportEntry> data;
};

}  // namespace

namespace json {
// Reply records of this file only (found by argument-dependent lookup).
Status DecodeValue(const RawValue& v, FlowNewsListEntry& out) {
  // Unknown keys are ignored in every flow reply record.
  static constexpr auto kFields = std::to_array<Field<FlowNewsListEntry>>(
      {F<&FlowNewsListEntry::item_id>("itemId"), F<&FlowNewsListEntry::jump_url>("jumpUrl"),
       F<&FlowNewsListEntry::title>("title"), F<&FlowNewsListEntry::date>("date"), F<&FlowNewsListEntry::tag>("tag"),
       F<&FlowNewsListEntry::abstract>("abstract")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, FlowNewsListResponse& out) {
  static constexpr auto kFields = std::to_array<Field<FlowNewsListResponse>>({
      F<&FlowNewsListResponse::status_code>("status_code"), F<&FlowNewsListResponse::status_msg>("status_msg"),
      F<&FlowNewsListResponse::offset>("offset"), F<&FlowNewsListResponse::data>("data")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, FlowNewsReportEntry& out) {
  static constexpr auto kFields = std::to_array<Field<FlowNewsReportEntry>>(
      {F<&FlowNewsReportEntry::item_id>("itemId"), F<&FlowNewsReportEntry::jump_url>("jumpUrl"),
       F<&FlowNewsReportEntry::title>("title"), F<&FlowNewsReportEntry::date>("date"),
       F<&FlowNewsReportEntry::abstract>("abstract"), F<&FlowNewsReportEntry::org>("org"),
       F<&FlowNewsReportEntry::researcher>("researcher"), F<&FlowNewsReportEntry::honor>("honor"),
       F<&FlowNewsReportEntry::rating>("rating"), F<&FlowNewsReportEntry::rating_change>("ratingChange"),
       F<&FlowNewsReportEntry::eps>("eps"), F<&FlowNewsReportEntry::price>("price")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
Status DecodeValue(const RawValue& v, FlowNewsReportResponse& out) {
  static constexpr auto kFields = std::to_array<Field<FlowNewsReportResponse>>({
      F<&FlowNewsReportResponse::status_code>("status_code"),
      F<&FlowNewsReportResponse::status_msg>("status_msg"), F<&FlowNewsReportResponse::offset>("offset"),
      F<&FlowNewsReportResponse::data>("data")});
  return DecodeObject(v, out, kFields, Unknown::kIgnore);
}
}  // namespace json

namespace {

template <typename T>
Result<T> decodeFlowReply(std::string_view body) {
  // Parse errors and decode errors are both returned unchanged.
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  T reply;
  QUOTE_TRY(json::DecodeValue(*v, reply));
  return reply;
}

// The first and older directions both send "0"; only newer sends "1".
std::string_view directionSegment(bool newer) { return newer ? "1" : "0"; }

// A list URL that the flow host has no feed for (no code, no market, a
// category it does not serve): the routed feed of the category may stand in.
// Refusals of unsafe or unknown input carry no such mark and end the call.
inline constexpr ErrorId ErrNoFlowFeed{"no flow feed"};

// The error id lets listFlowNewsItems tell a missing feed apart from refused input.
Error noFlowFeed(std::string text) { return Error::WithId(ErrNoFlowFeed, std::move(text)); }

// The decimal old market id the flow paths carry.
Result<std::string> newsPathMarket(std::string_view market) {
  // An empty normalised market is a missing feed, so a routed feed may stand in; a market that is
  // not decimal digits is a plain error that ends the call.
  std::string id = normalizeNewsMarket(market);
  if (id.empty()) return noFlowFeed("empty market");
  if (!parseDecimalInt64(id)) return Error::New("unknown market " + QuoteText(TrimSpace(market)));
  return id;
}

std::string flowBase() { return httpHostBase(HttpHost::kFlow); }

struct ValidatedSecurity {
  std::optional<Security> security;  // normalised
  std::string code;
  Market market;
};

// The request's security normalised and checked against the request's market.
Result<ValidatedSecurity> checkNewsSecurity(const std::optional<Security>& security, const Market& market) {
  // Markets are compared after ASCII upper-casing, and an empty request market accepts any
  // security market.
  ValidatedSecurity out;
  if (security) {
    auto s = normalizedSecurity(*security);
    if (!s) return s.error();
    if (!market.empty() && ToUpperASCII(market.String()) != ToUpperASCII(s->market.String())) {
      return Error::New("market " + QuoteText(market.String()) + " does not match security.market " +
                        QuoteText(s->market.String()));
    }
    out.code = s->code;
    out.market = s->market;
    out.security = std::move(*s);
  } else {
    // Without a security the code stays empty and only the request's market is carried.
    out.market = market;
  }
  return out;
}

// A trimmed copy of the request's security; it is not normalised.
std::optional<Security> cloneSecurityPointer(const std::optional<Security>& s) {
  if (!s) return std::nullopt;
  return Security{std::string(TrimSpace(s->code)), Market(TrimSpace(s->market.String()))};
}

// The request's security on every item that does not list it yet.
Status attachNewsItemSecurity(std::vector<NewsItem>& items, const Security& security) {
  // A security that fails normalisation attaches nothing, and the call still succeeds.
  auto s = normalizedSecurity(security);
  if (!s) return {};
  // Upper-cased once here; each item's own securities are upper-cased for every comparison.
  const std::string code = ToUpperASCII(s->code);
  const std::string market = ToUpperASCII(s->market.String());
  for (NewsItem& it : items) {
    QUOTE_TRY(budget::Step());
    bool found = false;
    for (const Security& have : it.securities) {
      // Each of the item's securities is upper-cased to be compared.
      QUOTE_TRY(budget::StepBytes(have.code.size() + have.market.String().size()));
      if (ToUpperASCII(have.code) == code && ToUpperASCII(have.market.String()) == market) {
        found = true;
        break;
      }
    }
    if (!found) {
      // Charged on each item it is added to: a 6-byte code and 4-byte market added to 3 items
      // charge 30 bytes.
      QUOTE_TRY(budget::Text(s->code.size() + s->market.String().size()));
      it.securities.push_back(*s);
    }
  }
  return {};
}

// Security and market of a result, and the security on every item: texts of
// the request, counted each time they are put there.
Status finishNewsResult(NewsItemsResult& r, const NewsItemsRequest& req) {
  // The result gets the trimmed request security, and its market comes from the security when one
  // was given and from the request otherwise.
  r.security = cloneSecurityPointer(req.security);
  r.market = req.security ? req.security->market : req.market;
  QUOTE_TRY(budget::Text((r.security ? r.security->code.size() + r.security->market.String().size() : 0) +
                         r.market.String().size()));
  if (req.security) return attachNewsItemSecurity(r.items, *req.security);
  return {};
}

// Routed items carry only time text, title, URL and summary; item_id, type and securities stay
// empty and published_at stays unset.
Result<NewsItemsResult> newsListFromRouted(RoutedInfoNewsResult routed) {
  NewsItemsResult r;
  r.info_type = routed.info_type;
  r.source_url = std::move(routed.source_url);
  r.items.reserve(routed.items.size());
  for (RoutedInfoNewsItem& ri : routed.items) {
    NewsItem it;
    // The item's publishing time, unset here, is written as text all the same.
    QUOTE_TRY(budget::Text(RFC3339Size(it.published_at)));
    it.time = std::move(ri.time_text);
    it.title = std::move(ri.title);
    it.url = std::move(ri.url);
    it.abstract = std::move(ri.summary);
    r.items.push_back(std::move(it));
  }
  return r;
}

// The items take the info items' texts. A market name of the dictionary or
// of the request put into an item, and a time written as text (twice: the
// item's time and its publishing time), count as text made.
Result<NewsItemsResult> newsListFromInfoItems(const std::optional<Security>& security, std::vector<InfoItem> infos,
                                              const NewsItemsRequest& req) {
  NewsItemsResult r;
  r.info_type = req.category;
  r.security = security;
  r.market = security ? security->market : req.market;
  QUOTE_TRY(budget::Text((security ? security->code.size() + security->market.String().size() : 0) +
                         r.market.String().size()));
  r.items.reserve(infos.size());
  for (InfoItem& in : infos) {
    QUOTE_TRY(budget::Step());
    NewsItem it;
    it.item_id = std::move(in.id);
    // When time_at is zero the decimal text of the raw time is used instead.
    it.time = formatNewsTime(in.time_at, std::to_string(in.time));
    it.title = std::move(in.title);
    it.abstract = std::move(in.summary);
    it.published_at = in.time_at;
    it.source = std::move(in.source);
    const std::string_view code = TrimSpace(in.security_code);
    const std::string* market = nullptr;
    // The item's market comes from the dictionary by its decimal old id; a non-numeric id or one
    // the dictionary lacks gives none.
    if (auto id = parseDecimalInt64(TrimSpace(in.market_old_id))) market = marketDictionary().FindCodeByOldID(*id);
    const uint64_t times = it.time.size() + RFC3339Size(it.published_at);
    // Three cases: a dictionary market and a code give that security; with no request security, a
    // request market and a code give the code in the request market; otherwise the item gets no
    // security and only its time text is charged.
    if (market != nullptr && !code.empty()) {
      QUOTE_TRY(budget::Text(times + market->size()));
      it.securities.push_back(Security{std::string(code), Market(*market)});
    } else if (!security && !req.market.empty() && !code.empty()) {
      QUOTE_TRY(budget::Text(times + req.market.String().size()));
      it.securities.push_back(Security{std::string(code), req.market});
    } else {
      QUOTE_TRY(budget::Text(times));
    }
    r.items.push_back(std::move(it));
  }
  // The request's security is added afterwards to every item that does not list it yet.
  if (security) QUOTE_TRY(attachNewsItemSecurity(r.items, *security));
  return r;
}

Status listFlowNewsItems(const Context& ctx, const NewsItemsRequest& req, const HttpGetQuery& get,
                         std::optional<NewsItemsResult>& out) {
  // The traversal is checked before the security, so a bad traversal is reported first.
  auto page = newsPageProtocolRequest(req.traversal);
  if (!page) return page.error();
  auto sec = checkNewsSecurity(req.security, req.market);
  if (!sec) return sec.error();
  // The cursor comes from newsPageProtocolRequest; only the newer direction sets the flag.
  auto url = buildNewsListURL(flowBase(), req.category, sec->code, sec->market.String(), page->cursor,
                              page->direction == NewsDirection::kNewer);
  if (!url) {
    // The routed feed stands in only for a missing-feed error and a category that has a routed
    // URL; any other error is returned as it is.
    if (!url.error().Is(ErrNoFlowFeed) || routedInfoNewsURL(req.category).empty()) return url.error();
    auto routed = listRoutedInformation(ctx, req.category, get);
    if (!routed) return routed.error();
    QUOTE_ASSIGN_OR_RETURN(out, newsListFromRouted(std::move(*routed)));
    // Routed results also get the request's security and market, like flow results.
    return finishNewsResult(*out, req);
  }
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto r = newNewsListResult(req.category, *url, *body);
  // The body is given back for reuse before the parse result is checked.
  keptvectors::GiveText(std::move(*body));
  if (!r) return r.error();
  out = std::move(*r);
  // The result is finished before the status check, so out is complete even when a failed status
  // is returned.
  QUOTE_TRY(finishNewsResult(*out, req));
  if (out->status_code != 0) {
    return Error::New("news list status " + std::to_string(out->status_code) + ": " + out->status_message);
  }
  return {};
}

Status listInfoNewsItems(const Context& ctx, const NewsItemsRequest& req, const HxFileQuery& info,
                         std::optional<NewsItemsResult>& out) {
  const NewsTraversal& t = req.traversal;
  // Only since mode reaches here, and direction and cursor are refused because they belong to page
  // mode.
  if (t.mode != "since") return Error::New("info-server request requires traversal.mode=\"since\"");
  if (!t.direction.empty() || !TrimSpace(t.cursor).empty()) {
    return Error::New("traversal.direction and traversal.cursor are only valid for mode=\"page\"");
  }
  // An unset since asks from time zero.
  const int64_t lastTextTime = timeIsUnset(t.since) ? 0 : t.since.unix_sec;
  auto sec = checkNewsSecurity(req.security, req.market);
  if (!sec) return sec.error();
  // The code and market sent to the info server are checked; the error names security.market or
  // market by which one the request gave.
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", sec->code));
  QUOTE_TRY(protocol::checkRequestTextValue(req.security ? "security.market" : "market", sec->market.String()));
  InfoListRequest lr;
  lr.text_id = req.category;
  lr.code = sec->code;
  lr.market = sec->market.String();
  lr.last_text_time = lastTextTime;
  lr.summary_mode = req.summary_mode;
  lr.advertorial = req.advertorial;
  auto infos = getInfoList(ctx, lr, info);
  if (!infos) return infos.error();
  QUOTE_ASSIGN_OR_RETURN(out, newsListFromInfoItems(sec->security, std::move(*infos), req));
  return {};
}

}  // namespace

// Every row must have a positive category and a non-empty news type; the first bad row ends the
// check with an error naming its category.
Status buildNewsCategoryTables() {
  for (std::span<const NewsTypeRow> table : {std::span<const NewsTypeRow>(kFlowNewsTypes),
                                             std::span<const NewsTypeRow>(kFixedFlowNewsTypes)}) {
    for (const NewsTypeRow& r : table) {
      if (r.category <= 0 || r.news_type.empty()) {
        return Error::New("news category table: bad row for " + std::to_string(r.category));
      }
    }
  }
  return {};
}

std::span<const NewsTypeRow> flowNewsTypes() { return kFlowNewsTypes; }
std::span<const NewsTypeRow> fixedFlowNewsTypes() { return kFixedFlowNewsTypes; }

Result<NewsPageRequest> newsPageProtocolRequest(const NewsTraversal& t) {
  // mode must be empty or "page", and since must be unset.
  if (!t.mode.empty() && t.mode != "page") return Error::New("news page request requires traversal.mode=\"page\"");
  if (!timeIsUnset(t.since)) return Error::New("traversal.since is only valid for mode=\"since\"");
  NewsPageRequest out;
  out.cursor = std::string(TrimSpace(t.cursor));
  // No direction or "first" forbids a cursor, while "newer" and "older" need one: direction
  // "older" with cursor "  " fails because the trimmed cursor is empty.
  if (t.direction.empty() || t.direction == "first") {
    if (!out.cursor.empty()) return Error::New("traversal.cursor requires direction=\"older\" or \"newer\"");
    out.direction = NewsDirection::kFirst;
  } else if (t.direction == "newer" || t.direction == "older") {
    if (out.cursor.empty()) return Error::New("traversal.cursor is required for direction=" + QuoteText(t.direction));
    out.direction = t.direction == "newer" ? NewsDirection::kNewer : NewsDirection::kOlder;
  } else {
    return Error::New("unsupported news direction " + QuoteText(t.direction));
  }
  return out;
}

Result<std::string> buildNewsListURL(std::string_view flowBase, InfoType category, std::string_view code,
                                     std::string_view market, std::string_view cursor, bool newer) {
  // The cursor is checked only where it goes into a URL: a category served by
  // its routed feed instead ignores it.
  const std::string cur = cursor.empty() ? std::string("first") : std::string(cursor);
  // The fixed path needs no code or market, so a fixed category never yields a missing-feed error.
  if (const NewsTypeRow* fixed = findNewsType(kFixedFlowNewsTypes, category)) {
    QUOTE_TRY(CheckPathSegment("traversal.cursor", cur));
    return std::string(flowBase) + "/app/fixed/v1/operation/" + std::string(fixed->news_type) + "/" +
           PathSegmentEscape(cur) + "/" + std::string(directionSegment(newer));
  }
  const NewsTypeRow* base = findNewsType(kFlowNewsTypes, category);
  // Categories outside both tables, or a missing code, are missing-feed errors that allow the
  // routed fallback.
  if (base == nullptr) return noFlowFeed("unsupported news info type: " + std::to_string(category));
  code = TrimSpace(code);
  if (code.empty()) return noFlowFeed("empty code");
  auto marketID = newsPathMarket(market);
  // A market error comes back as newsPathMarket gave it: a missing feed or a plain refusal.
  if (!marketID) return marketID.error();
  QUOTE_TRY(CheckPathSegment("traversal.cursor", cur));
  QUOTE_TRY(CheckPathSegment("security.code", code));
  // For example, an empty cursor and the older direction end the path with /first/0.
  return std::string(flowBase) + "/pc/timeline/v1/base/" + std::string(base->news_type) + "/" + *marketID + "/" +
         PathSegmentEscape(code) + "/" + PathSegmentEscape(cur) + "/" +
         std::string(directionSegment(newer));
}

Result<std::string> buildNewsReportURL(std::string_view flowBase, std::string_view code, std::string_view market,
                                       std::string_view cursor, bool newer) {
  const std::string cur = cursor.empty() ? std::string("first") : std::string(TrimSpace(cursor));
  code = TrimSpace(code);
  // An empty code is a plain error here; research reports have no routed fallback.
  if (code.empty()) return Error::New("empty code");
  auto marketID = newsPathMarket(market);
  if (!marketID) return marketID.error();
  QUOTE_TRY(CheckPathSegment("security.code", code));
  QUOTE_TRY(CheckPathSegment("traversal.cursor", cur));
  return std::string(flowBase) + "/pc/timeline/v1/report/" + *marketID + "/" + PathSegmentEscape(code) + "/" +
         PathSegmentEscape(cur) + "/" + std::string(directionSegment(newer));
}

// Both overloads hand the item vector to keptvectors, so r.items must not be read afterwards.
void recycleResult(NewsItemsResult& r) { keptvectors::Give(std::move(r.items)); }
void recycleResult(SecurityResearchReportsResult& r) { keptvectors::Give(std::move(r.items)); }

Result<NewsItemsResult> newNewsListResult(InfoType category, std::string url, std::string_view body) {
  auto reply = decodeFlowReply<FlowNewsListResponse>(body);
  if (!reply) return reply.error();
  NewsItemsResult r;
  r.info_type = category;
  // The URL is charged and then moved into the result.
  QUOTE_TRY(budget::Text(url.size()));
  r.source_url = std::move(url);
  r.status_code = reply->status_code;
  r.status_message = std::move(reply->status_msg);
  r.offset = std::move(reply->offset);
  // The vector is taken from keptvectors with room for every entry, and the entry vector goes back
  // for reuse once emptied.
  r.items = keptvectors::Take<NewsItem>(reply->data.size());
  for (FlowNewsListEntry& e : reply->data) {
    NewsItem it;
    // The item's publishing time, unset here, is written as text all the same.
    QUOTE_TRY(budget::Text(RFC3339Size(it.published_at)));
    it.item_id = std::move(e.item_id);
    it.time = std::move(e.date);
    it.title = std::move(e.title);
    it.url = std::move(e.jump_url);
    it.abstract = std::move(e.abstract);
    it.type = std::move(e.tag);
    r.items.push_back(std::move(it));
  }
  keptvectors::Give(std::move(reply->data));
  return r;
}

Result<SecurityResearchReportsResult> newSecurityResearchReportsResult(std::string url, const Security& security,
                                                                       std::string_view body) {
  auto reply = decodeFlowReply<FlowNewsReportResponse>(body);
  if (!reply) return reply.error();
  SecurityResearchReportsResult r;
  // The request's security and the address go into the result.
  QUOTE_TRY(budget::Text(security.code.size() + security.market.String().size() + url.size()));
  r.security = security;
  r.source_url = std::move(url);
  r.status_code = reply->status_code;
  r.status_message = std::move(reply->status_msg);
  r.offset = std::move(reply->offset);
  r.items = keptvectors::Take<SecurityResearchReport>(reply->data.size());
  for (FlowNewsReportEntry& e : reply->data) {
    SecurityResearchReport it;
    it.item_id = std::move(e.item_id);
    // The date read as a time is written as text beside the date itself.
    it.published_at = parseNewsDateTime(e.date);
    QUOTE_TRY(budget::Text(RFC3339Size(it.published_at)));
    it.time = std::move(e.date);
    it.title = std::move(e.title);
    it.url = std::move(e.jump_url);
    it.abstract = std::move(e.abstract);
    it.org = std::move(e.org);
    it.researcher = std::move(e.researcher);
    it.honor = std::move(e.honor);
    it.rating = std::move(e.rating);
    it.rating_change = std::move(e.rating_change);
    it.eps = std::move(e.eps);
    it.price = std::move(e.price);
    r.items.push_back(std::move(it));
  }
  keptvectors::Give(std::move(reply->data));
  return r;
}

Status listNewsItems(const Context& ctx, const NewsItemsRequest& req, const HttpGetQuery& get,
                     const HxFileQuery& info, std::optional<NewsItemsResult>& out) {
  out.reset();
  // out is reset first, and a category of zero or less is refused before any traversal check.
  if (req.category <= 0) return Error::New("category is required");
  const std::string& mode = req.traversal.mode;
  // An empty mode is page mode.
  if (mode.empty() || mode == "page") return listFlowNewsItems(ctx, req, get, out);
  if (mode == "since") return listInfoNewsItems(ctx, req, info, out);
  return Error::New("unsupported news traversal mode " + QuoteText(mode));
}

Status listSecurityResearchReports(const Context& ctx, const SecurityResearchReportsRequest& req,
                                   const HttpGetQuery& get, std::optional<SecurityResearchReportsResult>& out) {
  out.reset();
  // The security is normalised before the traversal is checked, so a bad security is reported
  // first.
  auto sec = normalizeNewsSecurity(req.security);
  if (!sec) return sec.error();
  auto page = newsPageProtocolRequest(req.traversal);
  if (!page) return page.error();
  auto url = buildNewsReportURL(flowBase(), sec->code, sec->market.String(), page->cursor,
                                page->direction == NewsDirection::kNewer);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto r = newSecurityResearchReportsResult(*url, *sec, *body);
  keptvectors::GiveText(std::move(*body));
  if (!r) return r.error();
  out = std::move(*r);
  // A non-zero service status is an error, but out keeps the parsed result.
  if (out->status_code != 0) {
    return Error::New("news report status " + std::to_string(out->status_code) + ": " + out->status_message);
  }
  return {};
}

// ---- JSON output ----

constexpr auto kNewsItemJson = std::to_array<JsonOut<NewsItem>>({
    Out<&NewsItem::item_id>("item_id", kOmitEmpty),
    Out<&NewsItem::time>("time", kOmitEmpty),
    Out<&NewsItem::title>("title", kOmitEmpty),
    Out<&NewsItem::url>("url", kOmitEmpty),
    Out<&NewsItem::abstract>("abstract", kOmitEmpty),
    Out<&NewsItem::type>("type", kOmitEmpty),
    Out<&NewsItem::published_at>("published_at"),
    Out<&NewsItem::source>("source", kOmitEmpty),
    Out<&NewsItem::securities>("securities", kOmitEmpty),
});

// status_code has no kOmitEmpty flag, unlike the texts around it.
constexpr auto kNewsItemsResultJson = std::to_array<JsonOut<NewsItemsResult>>({
    Out<&NewsItemsResult::info_type>("info_type", kOmitEmpty),
    Out<&NewsItemsResult::source_url>("source_url", kOmitEmpty),
    Out<&NewsItemsResult::status_code>("status_code"),
    Out<&NewsItemsResult::status_message>("status_message", kOmitEmpty),
    Out<&NewsItemsResult::offset>("offset", kOmitEmpty),
    OutArray<&NewsItemsResult::items>("items"),
    Out<&NewsItemsResult::security>("security", kOmitEmpty),
    OutMarket<&NewsItemsResult::market>("market", kOmitEmpty),
});

// published_at has no kOmitEmpty flag, unlike the texts around it.
constexpr auto kSecurityResearchReportJson = std::to_array<JsonOut<SecurityResearchReport>>({
    Out<&SecurityResearchReport::item_id>("item_id", kOmitEmpty),
    Out<&SecurityResearchReport::time>("time", kOmitEmpty),
    Out<&SecurityResearchReport::published_at>("published_at"),
    Out<&SecurityResearchReport::title>("title", kOmitEmpty),
    Out<&SecurityResearchReport::url>("url", kOmitEmpty),
    Out<&SecurityResearchReport::abstract>("abstract", kOmitEmpty),
    Out<&SecurityResearchReport::org>("org", kOmitEmpty),
    Out<&SecurityResearchReport::researcher>("researcher", kOmitEmpty),
    Out<&SecurityResearchReport::honor>("honor", kOmitEmpty),
    Out<&SecurityResearchReport::rating>("rating", kOmitEmpty),
    Out<&SecurityResearchReport::rating_change>("rating_change", kOmitEmpty),
    Out<&SecurityResearchReport::eps>("eps", kOmitEmpty),
    Out<&SecurityResearchReport::price>("price", kOmitEmpty),
});

constexpr auto kSecurityResearchReportsResultJson = std::to_array<JsonOut<SecurityResearchReportsResult>>({
    Out<&SecurityResearchReportsResult::security>("security"),
    Out<&SecurityResearchReportsResult::source_url>("source_url", kOmitEmpty),
    Out<&SecurityResearchReportsResult::status_code>("status_code"),
    Out<&SecurityResearchReportsResult::status_message>("status_message", kOmitEmpty),
    Out<&SecurityResearchReportsResult::offset>("offset", kOmitEmpty),
    OutArray<&SecurityResearchReportsResult::items>("items"),
});

void NewsItem::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsItemJson); }

void NewsItemsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsItemsResultJson); }

void SecurityResearchReport::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityResearchReportJson); }

void SecurityResearchReportsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityResearchReportsResultJson); }

// ---- Client members ----

namespace {
// A result that came back with a failed service status is answered as the failure.
template <typename T>
Result<T> resultOrStatus(Status st, std::optional<T>& out) {
  // A failed status wins over out; on success the list functions must have filled out, since it is
  // dereferenced without a check.
  if (!st) return st.error();
  return std::move(*out);
}
}  // namespace

Result<NewsItemsResult> Client::ListNewsItems(const Context& ctx, const NewsItemsRequest& req) {
  std::optional<NewsItemsResult> out;
  // The real HTTP and info-server queries are passed in here.
  return resultOrStatus(listNewsItems(ctx, req, httpGetRoad(), hxFileRoad(), out), out);
}

Result<SecurityResearchReportsResult> Client::ListSecurityResearchReports(const Context& ctx,
                                                                          const SecurityResearchReportsRequest& req) {
  std::optional<SecurityResearchReportsResult> out;
  return resultOrStatus(listSecurityResearchReports(ctx, req, httpGetRoad(), out), out);
}

}  // namespace quote

namespace quote::json {

namespace {
Status decodeSummaryMode(const RawValue& v, NewsItemsRequest& r) {
  // A null value leaves summary_mode at its default.
  if (v.IsNull()) return {};
  auto n = GetUint64(v);
  if (!n) return n.error();
  // The value must be an unsigned integer of at most 255: 256 fails with ErrInvalidJSON.
  if (*n > 255) return ErrInvalidJSON;
  r.summary_mode = static_cast<uint8_t>(*n);
  return {};
}
}  // namespace

Status DecodeValue(const RawValue& v, NewsTraversal& out) {
  static constexpr auto kFields = std::to_array<Field<NewsTraversal>>({
      F<&NewsTraversal::mode>("mode"), F<&NewsTraversal::direction>("direction"),
      F<&NewsTraversal::cursor>("cursor"), F<&NewsTraversal::since>("since")});
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, NewsItemsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<NewsItemsRequest>>({
      F<&NewsItemsRequest::category>("category"), F<&NewsItemsRequest::security>("security"),
      F<&NewsItemsRequest::market>("market"), F<&NewsItemsRequest::traversal>("traversal"),
      Field<NewsItemsRequest>{"summary_mode", &decodeSummaryMode}, F<&NewsItemsRequest::advertorial>("advertorial")});
  // summary_mode goes through decodeSummaryMode rather than a plain member decoder, to enforce its
  // range.
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityResearchReportsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SecurityResearchReportsRequest>>({
      F<&SecurityResearchReportsRequest::security>("security"),
      F<&SecurityResearchReportsRequest::traversal>("traversal")});
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
