/*
 * Tests the news list requests and results. newsPageProtocolRequest checks the traversal fields.
 * buildNewsListURL and buildNewsReportURL build paths, escaping their parts and refusing dot
 * segments. newNewsListResult and newSecurityResearchReportsResult decode replies, which are
 * checked through their Write output. The last test checks which of the texts a result makes are
 * counted against the budget scope's text total.
 */
#include "quote/news/news_items.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/local_zone.h"

namespace quote {
namespace {

std::string pageError(const NewsTraversal& t) {
  auto r = newsPageProtocolRequest(t);
  // A passing request shows its cursor after trimming, prefixed with "ok:". A failing one shows
  // the error message.
  return r ? "ok:" + r->cursor : std::string(r.error().message());
}

TEST(NewsItemsTest, PageTraversal) {
  const Time since = Time::FromUnix(1, 0, 0);
  // The fields are, in order, mode, direction, cursor and since. An empty traversal counts as page
  // mode from the first page.
  EXPECT_EQ(pageError({}), "ok:");
  EXPECT_EQ(pageError({"page", "first", " ", {}}), "ok:");
  EXPECT_EQ(pageError({"page", "newer", " abc ", {}}), "ok:abc");
  EXPECT_EQ(pageError({"since", "", "", {}}), "news page request requires traversal.mode=\"page\"");
  // The since check comes before the mode check, since the mode here is empty, which otherwise
  // passes.
  EXPECT_EQ(pageError({"", "", "", since}), "traversal.since is only valid for mode=\"since\"");
  EXPECT_EQ(pageError({"", "first", "abc", {}}), "traversal.cursor requires direction=\"older\" or \"newer\"");
  EXPECT_EQ(pageError({"", "older", " ", {}}), "traversal.cursor is required for direction=\"older\"");
  // Direction names are case-sensitive.
  EXPECT_EQ(pageError({"", "NEWER", "abc", {}}), "unsupported news direction \"NEWER\"");
}

TEST(NewsItemsTest, ListURLs) {
  struct Case {
    InfoType category;
    std::string code, market, cursor;
    bool newer;
    std::string want;
  };
  auto dots = [](std::string field) { return field + R"( must not be "." or ".." or hold one between "/" or "\")"; };
  // The cases define the path rules. For 14339 the market name becomes its numeric id (USHA is
  // 17), and a numeric market is trimmed and used directly. An empty cursor becomes "first", and
  // the newer flag ends the path with 1. 14356 and 10244 ignore code and market. Cursors and codes
  // are percent-escaped, except for "$&+:=@-_.~". Only a whole "." or ".." segment, between "/" or
  // "\", is refused; "..b" and ".c" are accepted. Code and market are checked before the cursor.
  const Case cases[] = {
      {14339, "600000", "USHA", "", false, "B/pc/timeline/v1/base/news/17/600000/first/0"},
      {14339, "600000", " 33 ", "abc", true, "B/pc/timeline/v1/base/news/33/600000/abc/1"},
      {14356, "600000", "USHA", "", false, "B/app/fixed/v1/operation/yaowen/first/0"},
      {10244, "", "", "a/b c;?", false, "B/app/fixed/v1/operation/global-market/a%2Fb%20c%3B%3F/0"},
      {14364, "6/0", "usha", "$&+:=@-_.~", false, "B/pc/timeline/v1/base/report/17/6%2F0/$&+:=@-_.~/0"},
      {14339, "", "USHA", "", false, "empty code"},
      {14339, "600000", "", "", false, "empty market"},
      {14339, "600000", "../x", "", false, "unknown market \"../x\""},
      {14339, "..", "USHA", "", false, dots("security.code")},
      {14339, "600000", "USHA", "..", true, dots("traversal.cursor")},
      {14339, "600000", "USHA", "a/../b", true, dots("traversal.cursor")},
      {14356, "", "", ".\\x", true, dots("traversal.cursor")},
      {14339, "6\\..", "USHA", "", false, dots("security.code")},
      {14339, "600000", "USHA", "a/..b/.c\\", true, "B/pc/timeline/v1/base/news/17/600000/a%2F..b%2F.c%5C/1"},
      {14365, "600000", "USHA", "", false, "unsupported news info type: 14365"},
      // Without a flow feed the cursor goes into no URL and is not looked at.
      {14365, "", "", "..", true, "unsupported news info type: 14365"},
      {10241, "", "", ".", false, "empty code"},
      {10241, "600000", "", "..", false, "empty market"},
  };
  for (const Case& c : cases) {
    auto url = buildNewsListURL("B", c.category, c.code, c.market, c.cursor, c.newer);
    EXPECT_EQ(url ? *url : std::string(url.error().message()), c.want) << c.category << " " << c.code;
  }
  // Code is trimmed here too, and the market may already be given as its id "17".
  EXPECT_EQ(*buildNewsReportURL("B", " 600000 ", "USHA", "", false), "B/pc/timeline/v1/report/17/600000/first/0");
  EXPECT_EQ(*buildNewsReportURL("B", "600000", "17", "x", true), "B/pc/timeline/v1/report/17/600000/x/1");
}

TEST(NewsItemsTest, FlowReplies) {
  // From each data item, itemId, jumpUrl, date, tag and abstract are kept, and the unknown "extra"
  // is dropped. The date "d" does not parse, so published_at is written as the zero time.
  auto r = newNewsListResult(
      14339, "U",
      R"({"status_code":1,"status_msg":"busy","offset":"o","data":[{"itemId":"1","jumpUrl":"j","title":"t",)"
      R"("date":"d","tag":"g","abstract":"a","extra":1}]})");
  ASSERT_TRUE(r) << r.error().message();
  JsonWriter w;
  r->Write(w);
  EXPECT_EQ(w.str(),
            R"({"info_type":14339,"source_url":"U","status_code":1,"status_message":"busy","offset":"o",)"
            R"("items":[{"item_id":"1","time":"d","title":"t","url":"j","abstract":"a","type":"g",)"
            R"("published_at":"0001-01-01T00:00:00Z"}]})");
  // A status_code given as text fails the reply.
  EXPECT_FALSE(newNewsListResult(1, "U", R"({"status_code":"1"})"));

  // A date alone is published at local midnight of that day.
  testing::LocalZone zone("Asia/Shanghai");
  auto rep = newSecurityResearchReportsResult("U", {"600000", "USHA"},
                                              R"({"status_code":0,"data":[{"date":"2024-05-06","org":"o"}]})");
  ASSERT_TRUE(rep);
  ASSERT_EQ(rep->items.size(), 1u);
  EXPECT_EQ(rep->items[0].time, "2024-05-06");
  // 2024-05-06 00:00 at +08:00 is 1714953600 - 28800 = 1714924800 seconds.
  EXPECT_EQ(rep->items[0].published_at.unix_sec, 1714924800);  // 2024-05-06T00:00:00+08:00
  JsonWriter w2;
  rep->Write(w2);
  EXPECT_EQ(w2.str(), R"({"security":{"code":"600000","market":"USHA"},"source_url":"U","status_code":0,)"
                      R"("items":[{"time":"2024-05-06","published_at":"2024-05-06T00:00:00+08:00","org":"o"}]})");
}

// Beside the reply's own texts (taken once, uncounted), a list holds texts it
// makes: the address, and each item's publishing time written as text (the
// zero time's 20 bytes where the feed gives none); a report also holds the
// request's security. Those count.
TEST(NewsItemsTest, MadeTextsCount) {
  const Context background = Context::Background();
  {
    // A fresh scope starts from zero, so Current() shows only what this call adds.
    budget::Scope b(background);
    auto r = newNewsListResult(14339, "U", R"({"status_code":0,"data":[{"title":"t"},{"title":"u"},{"title":"v"}]})");
    ASSERT_TRUE(r) << r.error().message();
    // One byte for the address "U", plus 20 bytes for each of the three zero times written as
    // "0001-01-01T00:00:00Z".
    EXPECT_EQ(budget::Current().text, 1u + 3 * 20);
  }
  testing::LocalZone zone("Asia/Shanghai");
  // A second scope, opened after the zone is set, so the report's count does not include the list
  // above.
  budget::Scope b(background);
  auto rep = newSecurityResearchReportsResult("U", {"600000", "USHA"},
                                              R"({"status_code":0,"data":[{"date":"2024-05-06","org":"o"}]})");
  ASSERT_TRUE(rep) << rep.error().message();
  // 600000 USHA U, and 2024-05-06T00:00:00+08:00
  EXPECT_EQ(budget::Current().text, 6u + 4 + 1 + 25);
}

}  // namespace
}  // namespace quote
