/*
 * Tests the order book listing: validation before anything is sent, depth rules, failure of any
 * market group discarding the whole result, naming of a missing level field, and the per-reply
 * field limit counted across groups. Replies are scripted through fixture queries whose recorded
 * texts show how many requests went out. perReply wraps such a query so each reply opens its own
 * budget reply scope, as the transport does, and booksReply builds pages of 32-field books sized
 * to hit the limit exactly.
 */
#include "quote/series/order_books.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "quote/core/errors.h"
#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::kSeriesPacked;
using testing::Replies;
using testing::RowsFromReply;
using testing::SeriesPage;
using testing::SeriesReply;

// Twenty packed four-byte level fields; the last id, 157, is the one the missing-field case
// renames.
std::vector<testing::HxFieldSpec> levelFields() {
  std::vector<testing::HxFieldSpec> f;
  for (uint32_t id : {24, 25, 30, 31, 26, 27, 32, 33, 28, 29, 34, 35, 150, 151, 152, 153, 154, 155, 156, 157}) {
    f.push_back({id, kSeriesPacked, 4, 0});
  }
  return f;
}

TEST(OrderBooksTest, ValidationMessages) {
  struct Case {
    SecurityOrderBooksRequest req;
    std::string err;
  };
  // A blank code at any index is reported ahead of a bad depth; depth passes only as "5" or empty,
  // and " 5" shows padding is not trimmed there; character errors carry the index into securities.
  const Case cases[] = {
      {{{}, "10"}, "securities is required"},
      {{{{"600000", "USHA"}, {" ", "USZA"}}, "10"}, "security.code is required"},
      {{{{"600000", "USHA"}}, "10"}, R"(depth must be "5"; Level-2 depth is not available)"},
      {{{{"600000", "USHA"}}, " 5"}, R"(depth must be "5"; Level-2 depth is not available)"},
      {{{{"600000", "USHA"}, {"000001", "US\rZA"}}, "5"}, "securities[1].market must not contain &, =, CR, LF or NUL"},
      {{{{"600000&x=1", "USHA"}}, ""}, "securities[0].code must not contain &, =, CR, LF or NUL"},
  };
  for (const Case& c : cases) {
    auto replies = Replies({});
    auto r = listSecurityOrderBooks(Context::Background(), c.req, RowsFromReply<OrderBookSnapshot>(replies));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.err);
    // Every rejection happens before a request text is recorded.
    EXPECT_TRUE(replies->texts.empty());
  }
}

TEST(OrderBooksTest, FailuresDiscardEarlierGroups) {
  testing::ReplyHead none;
  none.data_length = 0;
  // Two markets make two requests: the first reply is an empty page, the second a head with zero
  // data length, which yields ErrNoData for the whole call rather than the first group's result,
  // after both texts went out.
  auto replies = Replies({SeriesReply({SeriesPage(levelFields(), {})}), testing::EncodeReplyBody(none, {})});
  auto r = listSecurityOrderBooks(Context::Background(), {{{"600000", "USHA"}, {"000001", "USZA"}}, ""},
                                  RowsFromReply<OrderBookSnapshot>(replies));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoData));
  EXPECT_EQ(replies->texts.size(), 2u);

  // The first level-5 field a page lacks is named, although levels 1-4 are there.
  auto fields = levelFields();
  // Renaming id 157 leaves every other level field in place.
  fields.back().id = 999;
  auto missing = Replies({SeriesReply({SeriesPage(fields, {})})});
  auto m = listSecurityOrderBooks(Context::Background(), {{{"600000", "USHA"}}, "5"},
                                  RowsFromReply<OrderBookSnapshot>(missing));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "field 157 missing");
}

// As the transport reads them: each reply starts its own counts.
RowsQuery<OrderBookSnapshot> perReply(std::shared_ptr<testing::FixtureReplies> replies) {
  RowsQuery<OrderBookSnapshot> inner = RowsFromReply<OrderBookSnapshot>(std::move(replies));
  return [inner](const Context& ctx, std::string_view text, HxPageDecoder<OrderBookSnapshot>& decoder) {
    // Opening a scope per call resets the per-reply counts, so the limit hit below comes from
    // counts kept across the groups of one call.
    budget::ReplyScope reply;
    return inner(ctx, text, decoder);
  };
}

// n books of 32 fields: the code, the levels and 11 more.
std::string booksReply(size_t n) {
  std::vector<testing::SeriesRow> rows(n);
  // Each row holds the code plus 31 packed decimals, so its 32 values match the 32 fields declared
  // below.
  for (auto& row : rows) {
    row.emplace_back(std::in_place_type<std::string>, "600000");
    for (int i = 0; i < 31; ++i) row.emplace_back(testing::PackDecimal(100 + i, 2));
  }
  auto fields = levelFields();
  // The code goes first as a ten-byte text field with id 5; ids 1000 to 1010 are the 11 extra
  // fields.
  fields.insert(fields.begin(), {5, testing::kSeriesText, 10, 0});
  for (uint32_t id = 1000; id < 1011; ++id) fields.push_back({id, kSeriesPacked, 4, 0});
  return SeriesReply({SeriesPage(fields, rows)});
}

// One request per market group, one result: the books of all groups count
// toward the fields of one reply (65,536 books of 32 fields fill them), at
// the limit and one book past it; each group alone is well inside.
TEST(OrderBooksTest, GroupsCountTogetherTowardTheReplyLimits) {
  const SecurityOrderBooksRequest req{{{"600000", "USHA"}, {"000001", "USZA"}}, "5"};
  // 32,768 books × 32 fields = 1,048,576 fields per reply, half the 2,097,152 limit.
  const std::string half = booksReply(32768);
  {
    // The outer budget scope spans both groups of the call.
    budget::Scope scope(Context::Background());
    auto r = listSecurityOrderBooks(Context::Background(), req, perReply(Replies({half, half})));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    // 65,536 books × 32 = 2,097,152, exactly the limit, is still accepted.
    EXPECT_EQ((*r)->size(), 65536u);
  }
  {
    budget::Scope scope(Context::Background());
    auto r = listSecurityOrderBooks(Context::Background(), req, perReply(Replies({half, booksReply(32769)})));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge));
    // (32,768 + 32,769) × 32 = 2,097,184, 32 fields past the limit, as the message reports.
    EXPECT_EQ(r.error().message(), "reply field count 2097184 exceeds limit 2097152");
  }
}

}  // namespace
}  // namespace quote
