/*
 * Checks listing of intraday and extended-hours bars. Input validation and the permission gate
 * both run before any query text is sent, and decoding fails by field id when a required field is
 * absent. The extended-hours call takes a gate function that receives a feature name. This lets a
 * test see whether the gate was reached and make it refuse.
 */
#include "quote/series/intraday_bars.h"

#include <gtest/gtest.h>

#include "internal/support/json_out.h"
#include "quote/core/errors.h"
#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::kSeriesFloat;
using testing::kSeriesPacked;
using testing::kSeriesUnsigned;
using testing::PackDecimal;
using testing::Replies;
using testing::RowsFromReply;
using testing::SeriesPage;
using testing::SeriesReply;

TEST(IntradayBarsTest, ValidationMessages) {
  struct Case {
    SecurityExtendedHoursIntradayBarsRequest req;
    std::string err;
  };
  const Case cases[] = {
      {{{" ", "USHA"}, "pre_market", "20240315"}, "security.code is required"},
      {{{"AAPL", ""}, "pre_market", "20240315"}, "security.market is required"},
      {{{"AAPL", "UN=QS"}, "pre_market", "20240315"}, "security.market must not contain &, =, CR, LF or NUL"},
      {{{"AAPL", "UNQS"}, "premarket", " "}, R"(session must be "pre_market" or "post_market")"},
      {{{"AAPL", "UNQS"}, "post_market", " \t"}, "date is required"},
      {{{"AAPL", "UNQS"}, "post_market", "2024&id=1"}, "date must not contain &, =, CR, LF or NUL"},
  };
  // The gate records whether it was consulted. No case reaches it, so the security, session and
  // date checks all come before the permission check.
  for (const Case& c : cases) {
    auto replies = Replies({});
    bool asked = false;
    auto gate = [&](std::string_view) -> Status {
      asked = true;
      return {};
    };
    auto r = listSecurityExtendedHoursIntradayBars(Context::Background(), c.req, gate,
                                                   RowsFromReply<IntradayBar>(replies));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.err);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(replies->texts.empty());
  }
  // The regular intraday call applies the same character rule to its date and rejects a line feed.
  auto replies = Replies({});
  auto r = listSecurityIntradayBars(Context::Background(), {{"600000", "USHA"}, "1\n2"},
                                    RowsFromReply<IntradayBar>(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "date must not contain &, =, CR, LF or NUL");

  // requireUSARealtimePermission with a null first argument refuses, and the refusal surfaces as
  // ErrUSRealtimePermission with no text sent. The captured feature shows the name the listing
  // passes to its gate.
  std::string feature;
  auto refused = listSecurityExtendedHoursIntradayBars(
      Context::Background(), {{"AAPL", "UNQS"}, "pre_market", "20240315"},
      [&](std::string_view f) {
        feature = f;
        return requireUSARealtimePermission(nullptr, f);
      },
      RowsFromReply<IntradayBar>(replies));
  ASSERT_FALSE(refused);
  EXPECT_EQ(feature, "Client.ListSecurityExtendedHoursIntradayBars");
  EXPECT_TRUE(Is(refused.error(), ErrUSRealtimePermission));
  EXPECT_TRUE(replies->texts.empty());
}

TEST(IntradayBarsTest, Decoding) {
  // A lead indicator too short to read is 0; the bar itself is kept.
  const std::vector<testing::HxFieldSpec> fields = {{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0},
                                                   {13, kSeriesFloat, 8, 0},   {19, kSeriesFloat, 8, 0},
                                                   {40, kSeriesPacked, 2, 0}};
  // The row follows the field order: time 570, price packed as 1 with zero decimals, volume 2.0
  // and turnover 3.0.
  auto ok = Replies({SeriesReply({SeriesPage(fields, {{570u, PackDecimal(1, 0), 2.0, 3.0, 4u}})})});
  auto bars = listSecurityIntradayBars(Context::Background(), {{"1", "USZA"}, "20240315"},
                                       RowsFromReply<IntradayBar>(ok));
  ASSERT_TRUE(bars) << bars.error().message();
  JsonWriter w;
  WriteRows(w, *bars);
  EXPECT_EQ(w.str(), R"([{"time":570,"price":1,"volume":2,"turnover":3,"lead_indicator":0}])");

  // Renaming each of fields 1, 10, 13 and 19 to an unused id makes the listing fail naming that
  // field, even with no rows. The empty date passes here, unlike the blank date rejected for
  // extended hours.
  for (uint32_t dropped : {1u, 10u, 13u, 19u}) {
    auto f = fields;
    for (auto& x : f) {
      if (x.id == dropped) x.id = 999;
    }
    auto bad = Replies({SeriesReply({SeriesPage(f, {})})});
    auto r = listSecurityIntradayBars(Context::Background(), {{"1", "USZA"}, ""}, RowsFromReply<IntradayBar>(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "field " + std::to_string(dropped) + " missing");
  }
}

}  // namespace
}  // namespace quote
