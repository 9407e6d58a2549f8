#include "quote/series/financial_snapshots.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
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


// A reply's rows of plain codes belong to the group's market, which is
// normalised once for all of them and draws its steps there: a call that has
// ended while the reply was read stops before the first row, however few rows
// come (a copy of the market per row once made a 64 KiB market cost seconds
// over a few thousand rows, with one step per row).
TEST(FinancialSnapshotsTest, RowsOfAGroupMatchUnderItsMarketNormalisedOnce) {
  const std::string market(1 << 20, 'u');
  const SecurityFinancialSnapshotsRequest req{{{"600000", market}}, {"total_shares"}};
  const std::string reply = testing::SeriesReply({testing::SeriesPage(
      {{5, testing::kSeriesText, 10, 0}, {1, testing::kSeriesUnsigned, 4, 0}, {402, testing::kSeriesFloat, 8, 0}},
      {{std::string("600000"), 1710460800u, 5.0}, {std::string("600000"), 1710460800u, 6.0}})});
  for (bool endAfterReply : {false, true}) {
    Context call = Context::Background().WithCancel();
    budget::Scope b(call);
    auto query = [&](const Context&, std::string_view, HxPageDecoder<FinancialSnapshotRow>& decoder) -> Status {
      auto packet = testing::PacketFromBytes(reply);
      QUOTE_TRY(parseRowsPacket(*packet, decoder));
      if (endAfterReply) call.Cancel();
      return {};
    };
    auto got = listSecurityFinancialSnapshots(call, req, query);
    if (endAfterReply) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    ASSERT_TRUE((*got)[0].total_shares);
    EXPECT_EQ((*got)[0].total_shares->value, 6.0);
  }
}

}  // namespace
}  // namespace quote
