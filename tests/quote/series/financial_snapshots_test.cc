#include "quote/series/financial_snapshots.h"

#include <gtest/gtest.h>

#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

TEST(FinancialSnapshotsTest, FieldNormalisation) {
  auto fields = normalizedFinancialSnapshotFields({"net_asset_per_share", "total_shares", "net_asset_per_share"});
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"net_asset_per_share", "total_shares"}));

  struct Case {
    SecurityFinancialSnapshotsRequest req;
    std::string err;
  };
  const Case cases[] = {
      {{{}, {}}, "securities is required"},
      {{{{"600000", "USHA"}}, {}}, "fields is required"},
      {{{{"600000", "USHA"}}, {"total_shares", " float_shares"}}, R"(unsupported financial snapshot field " float_shares")"},
      {{{{"600000", "USHA"}}, {"TOTAL_SHARES"}}, R"(unsupported financial snapshot field "TOTAL_SHARES")"},
      {{{{"600000", ""}}, {"bogus"}}, "security.market is required"},
  };
  for (const Case& c : cases) {
    auto replies = testing::Replies({});
    auto r = listSecurityFinancialSnapshots(Context::Background(), c.req,
                                            testing::RowsFromReply<FinancialSnapshotRow>(replies));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.err);
    EXPECT_TRUE(replies->texts.empty());
  }
}

TEST(FinancialSnapshotsTest, ValueFieldIsRequired) {
  auto replies = testing::Replies({testing::SeriesReply({testing::SeriesPage(
      {{1, testing::kSeriesUnsigned, 4, 0}, {402, testing::kSeriesFloat, 8, 0}}, {})})});
  auto r = listSecurityFinancialSnapshots(Context::Background(), {{{"600000", "USHA"}}, {"float_shares"}},
                                          testing::RowsFromReply<FinancialSnapshotRow>(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "field 407 missing");
}

}  // namespace
}  // namespace quote
