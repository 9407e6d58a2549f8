// The news method bodies on fixture roads: the exact validation and status
// messages (the C interface shows only query_failed) and the results that
// come back together with a failed service status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quote/news/hot_events.h"
#include "quote/news/news_flash.h"
#include "quote/news/news_items.h"
#include "quote/news/security_news.h"
#include "support/fake_news.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

// A GET road answering every URL with `body` and recording the URLs.
struct FakeGet {
  std::string body;
  // Tests read this to prove that a refused request fetched nothing, or to compare the fetched URL
  // with the result's source_url.
  std::vector<std::string> urls;
  // The lambda captures this, so the FakeGet must outlive every call made through the returned
  // road; each test keeps it alive for the whole call.
  HttpGetQuery Road() {
    return [this](const Context&, std::string_view url, const HeaderMap&) -> Result<std::string> {
      urls.emplace_back(url);
      return body;
    };
  }
};

// Folds a status into one string, "ok" on success and otherwise the error text, so each case can
// name the exact message it expects.
std::string message(const Status& st) { return st ? std::string("ok") : std::string(st.error().message()); }

// Each case trips one check. The table pins its exact message, and the result is filled only when
// the call reports ok.
TEST(NewsMethodsTest, NewsItemsMessages) {
  const Security sec{"600000", "USHA"};
  struct Case {
    NewsItemsRequest req;
    std::string want;
  };
  // Builds a request from a category, an optional security, market text and a traversal. An empty
  // market string is never compared against the security's market in these cases.
  auto req = [](InfoType c, std::optional<Security> s, std::string market, NewsTraversal t) {
    NewsItemsRequest r;
    r.category = c;
    r.security = std::move(s);
    r.market = Market(market);
    r.traversal = std::move(t);
    return r;
  };
  // A since traversal that carries a direction, which only page mode accepts.
  NewsTraversal since;
  since.mode = "since";
  since.direction = "newer";
  // An unknown mode is refused, with its text quoted in the message.
  NewsTraversal bad;
  bad.mode = "later";
  // The lowercase "usha" market passes against "USHA", so the match ignores letter case. A missing
  // security reports "empty code" rather than a field name, and an unknown security market is
  // named in the message.
  const Case cases[] = {
      {req(0, sec, "", {}), "category is required"},
      {req(14339, sec, "", bad), "unsupported news traversal mode \"later\""},
      {req(14339, Security{"", "USHA"}, "", {}), "security.code is required"},
      {req(14339, sec, "USZA", {}), "market \"USZA\" does not match security.market \"USHA\""},
      {req(14339, std::nullopt, "", {}), "empty code"},
      {req(14339, sec, "usha", {}), "ok"},
      {req(14999, sec, "", {}), "unsupported news info type: 14999"},
      {req(14339, sec, "", since), "traversal.direction and traversal.cursor are only valid for mode=\"page\""},
      {req(14339, Security{"600000", "UXXX"}, "", {}), "unknown market \"UXXX\""},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps one case's recorded URLs out of the next. Its empty data
    // list is enough for the one accepted case.
    FakeGet get{R"({"status_code":0,"data":[]})", {}};
    std::optional<NewsItemsResult> out;
    // The fourth argument is the other road, left null because none of these cases uses it.
    EXPECT_EQ(message(listNewsItems(Context::Background(), c.req, get.Road(), nullptr, out)), c.want);
    // A refused request leaves out empty rather than partly filled.
    EXPECT_EQ(out.has_value(), c.want == "ok") << c.want;
  }
}

// Only a list the flow host has no feed for falls back to the routed feed;
// a refused cursor, code or market ends the call with nothing fetched. The
// cursor is refused only where it goes into a flow URL: the routed feed
// ignores direction and cursor.
TEST(NewsMethodsTest, RoutedFeedOrRefusal) {
  struct Case {
    InfoType category;
    std::optional<Security> security;
    std::string direction, cursor;
    std::string want;  // "ok", or the refusal
    std::string routed_path;
  };
  // The shared tail of the path-segment refusal, joined to the field name in each expected
  // message.
  const std::string dots = R"( must not be "." or ".." or hold one between "/" or "\")";
  // The first five cases are refusals: category 32769 and a 10241 or 10242 request with a security
  // put the code or cursor into a URL. The rest fall back to a routed feed, which passes a cursor
  // of ".", "a/../b" or "\\.." through untouched.
  const Case cases[] = {
      {32769, std::nullopt, "newer", "..", "traversal.cursor" + dots, ""},
      {10241, Security{"600000", "XXXX"}, "", "", "unknown market \"XXXX\"", ""},
      {10241, Security{"..", "USHA"}, "", "", "security.code" + dots, ""},
      {10241, Security{"600000", "USHA"}, "older", "..", "traversal.cursor" + dots, ""},
      {10242, Security{"600000", "USHA"}, "newer", "a/./b", "traversal.cursor" + dots, ""},
      {10241, std::nullopt, "", "", "ok", "/list/510/index.xml"},
      {10241, std::nullopt, "older", ".", "ok", "/list/510/index.xml"},
      {10243, std::nullopt, "newer", "a/../b", "ok", "/list/gjcj/index.xml"},
      {14365, Security{"600000", "USHA"}, "older", "..", "ok", "/qhgd_list/index.xml"},
      {14367, std::nullopt, "newer", "\\..", "ok", "listid=cl_020002"},
  };
  for (const Case& c : cases) {
    NewsItemsRequest req;
    req.category = c.category;
    req.security = c.security;
    req.traversal.direction = c.direction;
    req.traversal.cursor = c.cursor;
    // Category 14367's route is answered with a JSON result array; the others with an empty RSS
    // channel.
    FakeGet get{c.category == 14367 ? R"({"result":[]})" : "<rss><channel></channel></rss>", {}};
    std::optional<NewsItemsResult> out;
    const std::string label = std::to_string(c.category) + " " + c.cursor;
    EXPECT_EQ(message(listNewsItems(Context::Background(), req, get.Road(), nullptr, out)), c.want) << label;
    EXPECT_EQ(out.has_value(), c.want == "ok") << label;
    if (c.want != "ok") {
      // A refusal must happen before any request goes out.
      EXPECT_TRUE(get.urls.empty()) << label;
      continue;
    }
    // A routed call fetches exactly once, reports that URL as its source, and gives no offset to
    // continue from.
    ASSERT_EQ(get.urls.size(), 1u) << label;
    EXPECT_TRUE(get.urls[0].ends_with(c.routed_path)) << get.urls[0];
    EXPECT_EQ(out->source_url, get.urls[0]) << label;
    EXPECT_TRUE(out->offset.empty()) << label;
  }
}

TEST(NewsMethodsTest, StatusComesWithResult) {
  // The flow page fixture gives two items, offset "next" and service status 1, as the checks below
  // confirm.
  FakeGet flow{testing::FlowNewsPage(2, "next", 1), {}};
  NewsItemsRequest req;
  req.category = 14339;
  req.security = Security{"600000", "USHA"};
  std::optional<NewsItemsResult> out;
  EXPECT_EQ(message(listNewsItems(Context::Background(), req, flow.Road(), nullptr, out)), "news list status 1: busy");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->items.size(), 2u);
  EXPECT_EQ(out->offset, "next");
  // The first item comes back with one security attached.
  EXPECT_EQ(out->items[0].securities.size(), 1u);

  FakeGet reports{R"({"status_code":2,"status_msg":"slow","offset":"o","data":[{"itemId":"1"}]})", {}};
  std::optional<SecurityResearchReportsResult> rep;
  EXPECT_EQ(message(listSecurityResearchReports(Context::Background(), {{"600000", "USHA"}, {}}, reports.Road(), rep)),
            "news report status 2: slow");
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->items.size(), 1u);
  // A blank market is refused before any fetch; the final count of four URLs shows that reports
  // was queried only once.
  EXPECT_EQ(message(listSecurityResearchReports(Context::Background(), {{"600000", ""}, {}}, reports.Road(), rep)),
            "security.market is required");

  FakeGet flash{R"({"code":-1,"msg":"down","data":{"list":[{"id":1}]}})", {}};
  std::optional<NewsFlashItemsResult> fl;
  EXPECT_EQ(message(listNewsFlashItems(Context::Background(), {}, flash.Road(), fl)), "flash news status -1: down");
  ASSERT_TRUE(fl);
  EXPECT_EQ(fl->items.size(), 1u);
  // The flash result reports page traversal even though the request set none.
  EXPECT_EQ(fl->traversal, "page");

  // The calendar result maps one key to a one-entry list, which becomes a single item.
  FakeGet cal{R"({"errorcode":-1,"errormsg":"x","result":{"20240506":[{"title":"t"}]}})", {}};
  std::optional<HotBlockCalendarResult> c;
  EXPECT_EQ(message(listHotBlockCalendarEvents(Context::Background(), cal.Road(), c)), "hot block calendar status -1: x");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->items.size(), 1u);
  EXPECT_EQ(flow.urls.size() + reports.urls.size() + flash.urls.size() + cal.urls.size(), 4u);
}

TEST(NewsMethodsTest, SinceModeText) {
  // With no security set, since mode goes over the hx file road, so the GET road is null.
  auto replies = testing::Replies({testing::InfoExtReply(testing::InfoListPayload({}))});
  NewsItemsRequest req;
  req.category = 14339;
  req.traversal.mode = "since";
  std::optional<NewsItemsResult> out;
  ASSERT_EQ(message(listNewsItems(Context::Background(), req, nullptr, testing::HxFileFromReply(replies), out)), "ok");
  ASSERT_EQ(replies->texts.size(), 1u);
  // Code and market are sent empty, and LastTextTime starts at 0.
  EXPECT_TRUE(replies->texts[0].ends_with("&textid=14339&LastTextTime=0&summary=0&code=&market=")) << replies->texts[0];
  EXPECT_TRUE(out->items.empty());
  // An item that already names the requested security (in another letter
  // case) does not get it a second time; the others get it appended.
  auto listed = testing::Replies({testing::InfoExtReply(
      testing::InfoListPayload({{"1", 5, "a", "17:600000", ""}, {"2", 6, "b", "33:000001", ""}}))});
  // The padded code is trimmed, and the lowercase market is kept as given on the appended security
  // and on the result.
  req.security = Security{" 600000 ", "usha"};
  ASSERT_EQ(message(listNewsItems(Context::Background(), req, nullptr, testing::HxFileFromReply(listed), out)), "ok");
  ASSERT_EQ(out->items.size(), 2u);
  EXPECT_EQ(out->items[0].securities, (std::vector<Security>{{"600000", "USHA"}}));
  EXPECT_EQ(out->items[1].securities, (std::vector<Security>{{"000001", "USZA"}, {"600000", "usha"}}));
  EXPECT_EQ(out->market.String(), "usha");
  req.security.reset();
  // A market holding a query delimiter is refused before any text is sent.
  req.market = Market("a&b");
  EXPECT_EQ(message(listNewsItems(Context::Background(), req, nullptr, testing::HxFileFromReply(replies), out)),
            "market must not contain &, =, CR, LF or NUL");
}

TEST(NewsMethodsTest, HotEventMessages) {
  FakeGet get{"[]", {}};
  HotEventNewsRequest req;
  req.range = "x";
  // The block id is checked before the range: this request has both wrong and reports only the
  // block.
  EXPECT_EQ(listHotEventNews(Context::Background(), req, get.Road()).error().message(), "block.id must be positive");
  req.block.id = 3;
  // Range matching is case-sensitive, so "Historical" is refused.
  req.range = "Historical";
  EXPECT_EQ(listHotEventNews(Context::Background(), req, get.Road()).error().message(),
            "range must be \"recent\" or \"historical\"");
  // None of the refused calls fetched anything.
  EXPECT_TRUE(get.urls.empty());
}

TEST(NewsMethodsTest, SecurityNewsMessages) {
  auto replies = testing::Replies({});
  auto road = testing::HxFileFromReply(replies);
  // Timeline matching is case-sensitive, so "Realtime" is refused.
  SecurityNewsMarkersRequest markers{{"600000", "USHA"}, "Realtime"};
  EXPECT_EQ(listSecurityNewsMarkers(Context::Background(), markers, road).error().message(),
            "timeline must be \"historical\" or \"realtime\"");
  markers.security.code = " ";
  // A code of only a space counts as missing.
  EXPECT_EQ(listSecurityNewsMarkers(Context::Background(), markers, road).error().message(), "security.code is required");
  // An empty window is refused before its order is checked.
  SecurityNewsEventsRequest events{{"600000", "USHA"}, "realtime", {}};
  EXPECT_EQ(listSecurityNewsEvents(Context::Background(), events, road).error().message(),
            "window.start and window.end are required");
  events.window = {Time::FromUnix(10, 0, 0), Time::FromUnix(9, 0, 0)};
  EXPECT_EQ(listSecurityNewsEvents(Context::Background(), events, road).error().message(), "window.end is before window.start");
  // No refused call sent any request text.
  EXPECT_TRUE(replies->texts.empty());
}

// A failed category tree costs only the addresses; the items stay.
TEST(NewsMethodsTest, EventsWithoutTree) {
  // The list holds items at times 100 and 300. The second reply, "short", is the category tree
  // reply that fails.
  auto replies = testing::Replies(
      {testing::InfoExtReply(testing::InfoListPayload({{"1", 100, "a", "", ""}, {"2", 300, "b", "", ""}})),
       testing::InfoExtReply("short")});
  // A window from 100 to 100 keeps the item at 100 and drops the one at 300, so both ends include
  // their own second.
  SecurityNewsEventsRequest events{{"600000", "USHA"}, "realtime",
                                   {Time::FromUnix(100, 0, 0), Time::FromUnix(100, 0, 0)}};
  auto r = listSecurityNewsEvents(Context::Background(), events, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].id, "1");
  EXPECT_EQ(r->items[0].url, "");
  ASSERT_EQ(replies->texts.size(), 2u);
  // The second request asks for tree id 1000 from lastmodify 0.
  EXPECT_EQ(replies->texts[1], "id=1000&lastmodify=0");
}

}  // namespace
}  // namespace quote
