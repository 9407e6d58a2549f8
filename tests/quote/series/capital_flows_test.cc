/*
 * Checks that listing daily capital flows fails on a reply page that lacks a required field. Also
 * checks that bad security lists are rejected before any request text is sent.
 */
#include "quote/series/capital_flows.h"

#include <gtest/gtest.h>

#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::kSeriesFloat;
using testing::Replies;
using testing::RowsFromReply;
using testing::SeriesPage;
using testing::SeriesReply;

// The page declares fourteen float fields but not 262, so decoding fails naming 262 even though
// the page holds no rows.
TEST(CapitalFlowsTest, MissingFieldsAndGrouping) {
  std::vector<testing::HxFieldSpec> fields;
  for (uint32_t id : {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261}) {
    fields.push_back({id, kSeriesFloat, 8, 0});
  }
  auto replies = Replies({SeriesReply({SeriesPage(fields, {})})});
  auto r = listSecurityDailyCapitalFlows(Context::Background(), {{{"600000", "USHA"}}},
                                         RowsFromReply<DailyCapitalFlow>(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "field 262 missing");

  // Both non-empty lists fail on the entry at index 1. A blank market gives the plain security
  // message, while a line feed gives a message carrying the index.
  for (const auto& [securities, err] : std::vector<std::pair<std::vector<Security>, std::string>>{
           {{}, "securities is required"},
           {{{"600000", "USHA"}, {"1", " "}}, "security.market is required"},
           {{{"600000", "USHA"}, {"1", "US\nZA"}}, "securities[1].market must not contain &, =, CR, LF or NUL"}}) {
    auto none = Replies({});
    auto v = listSecurityDailyCapitalFlows(Context::Background(), {securities}, RowsFromReply<DailyCapitalFlow>(none));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), err);
    EXPECT_TRUE(none->texts.empty());
  }
}

}  // namespace
}  // namespace quote
