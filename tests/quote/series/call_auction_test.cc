/*
 * Checks the call-auction quote listing. Bad requests fail with a fixed message before any query
 * text is sent. The opening-phase window is derived from the day of the given date, while closing
 * and custom windows are used as given. Non-finite floats in a quote are written as JSON null.
 * Each listing call gets a fake rows source built from a replies holder, and that holder's texts
 * record every request text that reached it.
 */
#include "quote/series/call_auction.h"

#include <limits>

#include <gtest/gtest.h>

#include "internal/support/json_writer.h"
#include "quote/decode/conversions.h"
#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

// Builds a Time from Unix seconds with zero nanoseconds and an offset in seconds from UTC; the
// offset defaults to 0.
Time at(int64_t unix, int32_t offset = 0) { return Time::FromUnix(unix, 0, offset); }

TEST(CallAuctionTest, WindowMessages) {
  const Security s{"600000", "USHA"};
  const TimeRange window{at(1710485820), at(1710486000)};
  struct Case {
    SecurityCallAuctionQuotesRequest req;
    std::string err;
  };
  // The last case pairs a blank code with an invalid phase and expects the code message, so the
  // security is checked before the phase. "Opening" is rejected, so the phase match is
  // case-sensitive.
  const Case cases[] = {
      {{s, "closing", {}, std::nullopt}, "window is required for closing phase"},
      {{s, "custom", {}, std::nullopt}, "window is required for custom phase"},
      {{s, "closing", {}, TimeRange{at(1), {}}}, "window.start and window.end are required"},
      {{s, "custom", {}, TimeRange{{}, at(1)}}, "window.start and window.end are required"},
      {{s, "custom", {}, TimeRange{at(2), at(1)}}, "window.end is before window.start"},
      {{s, "opening", {}, std::nullopt}, "date is required for opening phase"},
      {{s, "opening", at(1710504000), window}, "window must be omitted for opening phase"},
      {{s, "Opening", at(1710504000), std::nullopt}, R"(phase must be "opening", "closing", or "custom")"},
      {{s, "", at(1710504000), std::nullopt}, R"(phase must be "opening", "closing", or "custom")"},
      {{{" ", "USHA"}, "bogus", {}, std::nullopt}, "security.code is required"},
  };
  // Texts staying empty shows that each failure came before any request text reached the fake rows
  // source.
  for (const Case& c : cases) {
    auto replies = testing::Replies({});
    auto r = listSecurityCallAuctionQuotes(Context::Background(), c.req,
                                           testing::RowsFromReply<CallAuctionQuote>(replies));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.err);
    EXPECT_TRUE(replies->texts.empty());
  }
}

// The calendar day is read in the offset the date carries, then 09:15 at UTC+8 on that day is
// taken. For example, 23:30 on the 15th at -05:00 is already the 16th at UTC+8 but still yields
// the 15th. 1710431999 at offset 0 is 15:59:59 on the 14th, so its start is 1710465300 - 86400 =
// 1710378900.
TEST(CallAuctionTest, OpeningWindowOnTheDatesOwnDay) {
  struct Case {
    Time date;
    int64_t start;
  };
  // 2024-03-15 09:15 at UTC+8 is 1710465300, whatever offset the date is written in.
  const Case cases[] = {
      {at(1710504000, 8 * 3600), 1710465300},   // 2024-03-15T20:00:00+08:00
      {at(1710563400, -5 * 3600), 1710465300},  // 2024-03-15T23:30:00-05:00
      {at(1710460800, 0), 1710465300},          // 2024-03-15T00:00:00Z
      {at(1710431999, 0), 1710378900},          // 2024-03-14T15:59:59Z: the 14th
  };
  for (const Case& c : cases) {
    auto w = callAuctionTimeRange({{"600000", "USHA"}, "opening", c.date, std::nullopt});
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->start.unix_sec, c.start);
    // Each opening case expects a window of exactly 600 seconds from its start.
    EXPECT_EQ(w->end.unix_sec, c.start + 600);
  }
  // Closing and custom windows are taken as given; equal ends are accepted.
  auto custom = callAuctionTimeRange({{"1", "USZA"}, "custom", {}, TimeRange{at(5), at(5)}});
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->start.unix_sec, 5);
  EXPECT_EQ(custom->end.unix_sec, 5);
}

// NaN and both infinities become null from both CallAuctionQuote::Write and JsonFiniteFloat.
// Finite values, including the integral cur_volume, stay numbers, and the writer reports no
// failure.
TEST(CallAuctionQuote, NonFiniteFloatsAreNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  JsonWriter w;
  w.BeginArray();
  CallAuctionQuote{1709602200, nan, 100, -inf, 2.5}.Write(w);
  JsonFiniteFloat{inf}.Write(w);
  JsonFiniteFloat{1.5}.Write(w);
  w.EndArray();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.str(), R"([{"time":1709602200,"price":null,"cur_volume":100,"bid2_vol":null,"ask2_vol":2.5},null,1.5])");
}

}  // namespace
}  // namespace quote
