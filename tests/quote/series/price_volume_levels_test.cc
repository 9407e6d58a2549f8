/*
 * Tests that the price-volume level listing rejects a blank code, a whitespace-only market and a
 * forbidden character before sending anything, and that a declared but unreadable optional field
 * fails the call by its id.
 */
#include "quote/series/price_volume_levels.h"

#include <gtest/gtest.h>

#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

TEST(PriceVolumeLevelsTest, ValidationAndFieldFailures) {
  // A market of one space counts as missing, just as an empty code does.
  for (const auto& [security, err] : std::vector<std::pair<Security, std::string>>{
           {{"", "USHA"}, "security.code is required"},
           {{"600000", " "}, "security.market is required"},
           {{"600000=", "USHA"}, "security.code must not contain &, =, CR, LF or NUL"}}) {
    auto replies = testing::Replies({});
    auto r = listSecurityPriceVolumeLevels(Context::Background(), {security},
                                           testing::RowsFromReply<PriceVolumeLevel>(replies));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), err);
    // Validation errors leave no request text recorded.
    EXPECT_TRUE(replies->texts.empty());
  }
  // An optional field the page declares but cannot be read names itself.
  auto replies = testing::Replies({testing::SeriesReply({testing::SeriesPage(
      {{13, testing::kSeriesFloat, 8, 0}, {14, testing::kSeriesText, 8, 0}}, {{1.0, std::string("x")}})})});
  auto r = listSecurityPriceVolumeLevels(Context::Background(), {{"600000", "USHA"}},
                                         testing::RowsFromReply<PriceVolumeLevel>(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "field 14 missing");
}

}  // namespace
}  // namespace quote
