/*
 * Tests the routed info-news feeds: a table maps categories to URLs, a formatter writes times as
 * text, and parseRoutedInfoNewsResponse turns either an XML (RSS) or a JSON reply into news items.
 * The XML and JSON parsers are also called directly, including their failure cases. One test
 * checks that XML items are counted as reply records against the budget bound to a budget::Scope.
 */
#include "quote/news/news_feeds.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "quote/decode/conversions.h"
#include "support/local_zone.h"

namespace quote {
namespace {

TEST(NewsFeedsTest, TableCoversTheRoutedCategories) {
  // The table is built first; the lookups below read it.
  ASSERT_TRUE(buildRoutedInfoNewsURLs());
  EXPECT_EQ(routedInfoNewsURLs().size(), 12u);
  EXPECT_EQ(routedInfoNewsURL(10241), httpHostBase(HttpHost::kIndexList) + "/list/510/index.xml");
  EXPECT_EQ(routedInfoNewsURL(14366), httpHostBase(HttpHost::kAI) +
                                          "/transfer/openapi/transfer/?webapp=5&websource=1&limit=100&listid=cl_020001");
  // A category with no route yields an empty string, not an error.
  EXPECT_EQ(routedInfoNewsURL(14339), "");
}

TEST(NewsFeedsTest, FormatNewsTime) {
  // The zero time prints the fallback with its spaces trimmed.
  EXPECT_EQ(formatNewsTime(Time{}, "  fallback "), "fallback");
  // 1714953600 is 2024-05-06 00:00 UTC. The text is written in the Time's own +08:00 offset,
  // giving 08:00.
  EXPECT_EQ(formatNewsTime(Time::FromUnix(1714953600, 0, 8 * 3600), ""), "2024-05-06 08:00:00");
  // A negative count prints as a time before the epoch.
  EXPECT_EQ(formatNewsTime(Time::FromUnix(-1, 0, 0), ""), "1969-12-31 23:59:59");
}

TEST(NewsFeedsTest, XMLFeed) {
  // The reply opens with whitespace and declares gbk, and the title is expected back as UTF-8.
  // Only items inside the channel are read, so the item placed directly under rss is skipped.
  const std::string body =
      "  <?xml version=\"1.0\" encoding=\"gbk\"?><rss><channel>"
      "<item><pubDate> Mon, 06 May 2024 09:30:00 +0800 </pubDate><title> \xD6\xD0 </title>"
      "<clientlink> http://a/1 </clientlink><description><![CDATA[ d ]]></description></item>"
      "<item><pubDate>bad</pubDate><title>two</title></item></channel>"
      "<item><title>root item ignored</title></item></rss>";
  auto items = parseRoutedInfoNewsResponse(body);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  // time_text keeps the raw pubDate with its spaces, while title, url and the CDATA description
  // (summary) are trimmed.
  EXPECT_EQ((*items)[0].time_text, " Mon, 06 May 2024 09:30:00 +0800 ");
  // 09:30 at +08:00 is 01:30 UTC: 1714953600 + 5400 = 1714959000.
  EXPECT_EQ((*items)[0].time.unix_sec, 1714959000);
  EXPECT_EQ((*items)[0].title, "中");
  EXPECT_EQ((*items)[0].url, "http://a/1");
  EXPECT_EQ((*items)[0].summary, "d");
  // An unparsable pubDate leaves the time zero but still keeps the item.
  EXPECT_TRUE((*items)[1].time.IsZero());

  // With no rss or channel wrapper, items directly under the root element are read.
  auto root = parseRoutedInfoNewsXML("<list><item><title>r</title></item></list>");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].title, "r");

  // A DTD that declares an entity is accepted as long as the entity is never referenced; the next
  // line shows that a reference fails.
  EXPECT_TRUE(parseRoutedInfoNewsXML("<!DOCTYPE x [<!ENTITY a \"b\">]><x/>"));
  EXPECT_FALSE(parseRoutedInfoNewsXML("<!DOCTYPE x [<!ENTITY a \"b\">]><x><item><title>&a;</title></item></x>"));
  // An unclosed element is a parse error.
  EXPECT_FALSE(parseRoutedInfoNewsXML("<x>"));
}

// Each item of an XML feed is a record of the reply, counted before the
// items are read.
TEST(NewsFeedsTest, XMLItemsCountAsRecords) {
  const std::string body = "<rss><channel><item><title>a</title></item><item/></channel></rss>";
  for (const size_t room : {size_t{1}, size_t{2}}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    // Preloads the scope so that only `room` records are left before the limit. Two items fit in
    // exactly 2 records.
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - room));
    auto items = parseRoutedInfoNewsXML(body);
    if (room == 2) {
      ASSERT_TRUE(items) << items.error().message();
      EXPECT_EQ(items->size(), 2u);
      continue;
    }
    ASSERT_FALSE(items);
    // The count reported is the limit plus one, which shows that both items were counted together
    // before the second was read.
    EXPECT_EQ(items.error().message(), "reply record count 262145 exceeds limit 262144");
  }
}

TEST(NewsFeedsTest, JSONFeed) {
  // Times read from bare counts are formatted in this zone.
  testing::LocalZone zone("Asia/Shanghai");
  const std::string body =
      R"({"errorcode":"1","result":[{"title":" t1 ","url":"u1","ctime":1700000000000}],)"
      R"("data":{"pageItems":[{"title":"t2","url":"u2","ctime":"1700000000","seq":"9","source":"src"},)"
      R"({"title":"t3","ctime":"soon"},{"title":"t4","ctime":1000000000000}]}})";
  // Items from "result" come first, followed by those from data.pageItems. JSON titles are not
  // trimmed.
  auto items = parseRoutedInfoNewsResponse(body);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].title, " t1 ");
  // A numeric ctime above 10^12 is milliseconds: 1700000000000 ms gives the same instant as the
  // text "1700000000" seconds in the next item.
  EXPECT_EQ((*items)[0].time, Time::LocalFromUnix(1700000000));
  EXPECT_EQ((*items)[0].time_text, "2023-11-15 06:13:20");  // 1700000000 in the local zone
  EXPECT_EQ((*items)[0].summary, "");
  EXPECT_EQ((*items)[1].time, (*items)[0].time);
  // The "source" member fills summary.
  EXPECT_EQ((*items)[1].summary, "src");
  EXPECT_TRUE((*items)[2].time.IsZero());
  // An unparsable ctime leaves the time zero, and time_text keeps the raw text.
  EXPECT_EQ((*items)[2].time_text, "soon");
  // Exactly 10^12 is read as seconds, not milliseconds.
  EXPECT_EQ((*items)[3].time, Time::LocalFromUnix(1000000000000));

  // A body of whitespace alone gives an empty list rather than an error.
  EXPECT_TRUE(parseRoutedInfoNewsResponse(" \n\t ")->empty());
  // A numeric seq, or a numeric title on the next line, fails the whole reply.
  EXPECT_FALSE(parseRoutedInfoNewsJSON(R"({"data":{"pageItems":[{"seq":9}]}})"));
  EXPECT_FALSE(parseRoutedInfoNewsJSON(R"({"result":[{"title":1}]})"));
  EXPECT_FALSE(parseRoutedInfoNewsJSON("{"));
}

}  // namespace
}  // namespace quote
