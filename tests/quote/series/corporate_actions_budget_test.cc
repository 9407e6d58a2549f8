// The texts a corporate action keeps (the row as sent, its summary, the items'
// texts and remarks, the unknown pieces) count toward the reply's text each
// time they are put into the result, at the limit and one past it.
#include <gtest/gtest.h>

#include <string>

#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "quote/series/corporate_actions.h"
#include "support/rows_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

// One page of (date, text) rows, the text field `width` bytes wide.
std::string actionsReply(const std::vector<std::string>& texts, uint16_t width) {
  testing::HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}, {471, 1, width, 0}};
  for (const auto& t : texts) {
    testing::AppendU32(spec.rows, 20240620);
    testing::AppendText(spec.rows, *codec::EncodeUTF8ToGBK(t), width);
  }
  spec.row_count = static_cast<uint32_t>(texts.size());
  return testing::EncodeReplyBody(testing::ReplyHead{}, {testing::EncodeHxPageItem(spec)});
}

Result<std::vector<CorporateAction>> decode(const std::string& body) {
  return listSecurityCorporateActions(Context::Background(), {Security{"600000", "USHA"}},
                                      testing::RowsFromReply<CorporateAction>({body}));
}

TEST(CorporateActionBudgetTest, EveryTextPutIntoTheActionCounts) {
  const struct {
    const char* name;
    std::string text;
    uint64_t counted;
  } cases[] = {
      // date 10, as sent 40, date of the form 10, summary 27, items 21 and 20
      {"clauses", "2024-06-20(每10股送2股，派3.5元)$", 10 + 40 + 10 + 27 + 21 + 20},
      // date 10, as sent, summary and one unknown piece of 1,000 bytes
      {"control characters", std::string(1000, '\x01'), 10 + 3 * 1000},
      // date 10, as sent 11 and summary 11; the unknown "x" and "y"; the item
      // 11 + 3 + 7; the remark joined twice: "x", then "x y"
      {"remarks", "x 送2股 y", 10 + 2 * 11 + 1 + 1 + 21 + 1 + 3},
  };
  for (const auto& c : cases) {
    budget::Scope b(Context::Background());
    auto got = decode(actionsReply({c.text}, 1024));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(budget::Current().text, c.counted) << c.name;
  }
}

TEST(CorporateActionBudgetTest, TextAtTheLimitPassesAndOneByteMoreFails) {
  const std::string body = actionsReply({std::string(1000, '\x01'), "每10股送2股", std::string(60000, '\x02')}, 60000);
  uint64_t made = 0;
  {
    budget::Scope b(Context::Background());
    ASSERT_TRUE(decode(body));
    made = budget::Current().text;
  }
  EXPECT_EQ(made, (10 + 3 * 1000) + (10 + 2 * 15 + 21) + (10 + 3 * 60000));
  for (uint64_t over : {0, 1}) {
    budget::Scope b(Context::Background());
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - made + over));
    auto got = decode(body);
    if (over == 0) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), 3u);
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), budget::ErrReplyTooLarge)) << got.error().message();
    // The last piece of the last row is the one that no longer fits.
    EXPECT_EQ(got.error().message(), "reply text size 67108865 exceeds limit 67108864");
  }
}

// Pieces joined into a remark one after another count every join, so a
// remark that grows with each piece is bounded by the text limit, not by the
// square of the clause's length.
TEST(CorporateActionBudgetTest, ARemarkCountsEveryJoin) {
  std::string text = "每10股";
  // Amounts too large to read leave their prefixes pending.
  const std::string huge = std::string(400, '9');
  for (int i = 0; i < 3; ++i) text += " p" + std::to_string(i) + " 送" + huge + "股";
  text += " 送1股";
  budget::Scope b(Context::Background());
  CorporateActionClause c = parseCorporateActionClause(text);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0].remark, "p0 p1 p2");
  EXPECT_EQ(c.unknown.size(), 3u);
  // unknown 3 x 2; joins 2 + 5 + 8; the item 11 + 3 + 7
  EXPECT_EQ(budget::Current().text, 6u + 15u + 21u);
}

}  // namespace
}  // namespace quote
