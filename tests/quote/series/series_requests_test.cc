/*
 * Tests the request-text builders for series queries directly, without replies: the
 * code/market/window query, call auction bounds, and tick texts for extended hours and trade
 * history. Texts are checked by their endings or split into fields with RequestFields, and errOf
 * turns a failed Result into its message.
 */
#include <gtest/gtest.h>

#include "quote/model/security.h"
#include "quote/series/call_auction.h"
#include "quote/series/series_common.h"
#include "quote/series/ticks.h"
#include "support/request_fields.h"

namespace quote {
namespace {

std::string errText(const Error& e) { return std::string(e.message()); }

template <typename T>
std::string errOf(const Result<T>& r) {
  // Records a test failure if the result succeeded and returns an empty string, so the message
  // comparison fails too.
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : errText(r.error());
}

// Zero nanoseconds and zero offset, so the argument is the seconds value sent in the text.
Time at(int64_t sec) { return Time::FromUnix(sec, 0, 0); }

TEST(SeriesRequestTextTest, CodeMarketWindow) {
  // The trailing true adds zipversion=3 before the code and TraceDetail=0 at the end; the count
  // window goes out as start=-10, end=0.
  auto t = buildCodeMarketWindowQueryReq(205, 8, "600000", "USHA", -10, 0, "1,10", true);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->ends_with("&zipversion=3&code=600000&market=USHA&start=-10&end=0&datatype=1,10&TraceDetail=0")) << *t;
  // Field 1 has as many characters as the second argument, 8.
  EXPECT_EQ(testing::RequestFields(*t)[1].second.size(), 8u);
}

TEST(SeriesRequestTextTest, WindowsIntoTexts) {
  struct Case {
    QueryWindow w;
    std::string tail;
  };
  // A count of 5 becomes start=-5&end=0; a range sends its Unix seconds, dropping the 750 ms
  // fraction, and the 28800 s offset does not shift them.
  const Case cases[] = {
      {{5, {}, {}}, "&start=-5&end=0&datatype=1"},
      {{0, Time::FromUnix(1709602200, 750000000, 28800), Time::FromUnix(1709632800, 0, 0)},
       "&start=1709602200&end=1709632800&datatype=1"},
  };
  for (const auto& c : cases) {
    auto b = c.w.protocolBounds();
    ASSERT_TRUE(b);
    // With false the text ends at datatype, with no TraceDetail.
    auto t = buildCodeMarketWindowQueryReq(205, 8, "600000", "USHA", b->start, b->end, "1", false);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->ends_with("&code=600000&market=USHA" + c.tail)) << *t;
  }
}

TEST(SeriesRequestTextTest, CallAuction) {
  struct Case {
    std::string code, market;
    Time start, end;
    std::string err;
  };
  // Checks run in this order: code, market, start, end, then end before start; a whitespace-only
  // code or market is missing.
  const Case cases[] = {
      {" ", "USHA", at(1), at(2), "code is required"},      {"600000", " ", {}, {}, "market is required"},
      {"600000", "USHA", {}, {}, "start is required"},      {"600000", "USHA", at(1), {}, "end is required"},
      {"600000", "USHA", at(2), at(1), "end before start"},
  };
  for (const auto& c : cases) EXPECT_EQ(errOf(buildCallAuctionReq(c.code, c.market, c.start, c.end)), c.err);
  EXPECT_EQ(errOf(buildCallAuctionReq("600000", "USHA&x=1", at(1), at(2))),
            "market must not contain &, =, CR, LF or NUL");
  // Padding is trimmed from code and market, and start equals end here since the offset does not
  // change the instant, which is allowed.
  auto t = buildCallAuctionReq(" 600000 ", " USHA ", Time::FromUnix(1000, 0, 28800), at(1000));
  ASSERT_TRUE(t);
  auto f = testing::RequestFields(*t);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0].second, "204");
  // Field 0 is the request id 204 and field 1 is seven characters long.
  EXPECT_EQ(f[1].second.size(), 7u);
  EXPECT_TRUE(t->ends_with("&code=600000&market=USHA&datatype=1,10,27,33,49&start=1000&end=1000")) << *t;
}

TEST(SeriesRequestTextTest, TickTexts) {
  // Extended-hours texts map UNQS to UUSA and UNYN to UUSD, leave a lowercase market alone,
  // default an empty datatype to 1,5,10,12,18,49,75, and put datatype before start and end.
  EXPECT_EQ(*buildUSExtendedHoursTickReq("AAPL", "UNQS", 1, 2, ""),
            "id=305&market=UUSA&code=AAPL&datatype=1,5,10,12,18,49,75&start=1&end=2");
  EXPECT_EQ(*buildUSExtendedHoursTickReq("IBM", "UNYN", 1, 2, "1,10"),
            "id=305&market=UUSD&code=IBM&datatype=1,10&start=1&end=2");
  EXPECT_EQ(*buildUSExtendedHoursTickReq("X", "unyn", 1, 2, "1"), "id=305&market=unyn&code=X&datatype=1&start=1&end=2");
  // Trade history id 230 keeps the market while 261 and 262 map it as above; a count n becomes
  // start=-n, and an empty datatype defaults without 75.
  EXPECT_EQ(*buildTradeHistoryTicksReq(230, "IBM", "UNYN", 50, ""),
            "id=230&market=UNYN&code=IBM&start=-50&end=0&datatype=1,5,10,12,18,49");
  EXPECT_EQ(*buildTradeHistoryTicksReq(261, "IBM", "UNYN", 50, "1"),
            "id=261&market=UUSD&code=IBM&start=-50&end=0&datatype=1");
  EXPECT_EQ(*buildTradeHistoryTicksReq(262, "Q", "UNQQ", 1, "1"),
            "id=262&market=UUSA&code=Q&start=-1&end=0&datatype=1");
  EXPECT_EQ(errOf(buildTradeHistoryTicksReq(230, "IBM", "UNYN", 1, "1&x=2")),
            "datatype must not contain &, =, CR, LF or NUL");
}

}  // namespace
}  // namespace quote
