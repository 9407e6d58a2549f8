/*
 * Checks the field-name tables built at startup: lookups by numeric id, the fallback name for ids
 * not in the table, and ParseFieldNames. ParseFieldNames renames each row's ids to names and draws
 * from the call's budget, so an ended context stops it.
 */
#include "internal/protocol/field_names.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"

namespace quote::protocol {
namespace {

TEST(FieldNamesTest, TablesPassStartupCheck) {
  ASSERT_TRUE(BuildFieldNameTables().has_value());
  EXPECT_EQ(FieldNameTable().size(), 414u);
  EXPECT_EQ(ShortTermEventNames().size(), 33u);
}

TEST(FieldNamesTest, Lookups) {
  struct Case {
    uint32_t id;
    std::string want;
  } cases[] = {
      {1, "time"},
      {55, "name"},
      {56, "order_time"},
      {2018090411, "竞价涨幅"},
      {4294967295u, "unknown_field_4294967295"},
      {3, "unknown_field_3"},
      {0, "unknown_field_0"},
      {53, "委比"},
      {395720, "委比"},
      {32773, "ServerDelay"},
      {625295, "dealNum"},
      {981, "港元->人民币汇率"},
      {189546735, "计算数据项"},
  };
  // Ids missing from the table, including 0 and the largest uint32, read as unknown_field_<id>.
  // Distinct ids may share a name, as 53 and 395720 do.
  for (const auto& c : cases) EXPECT_EQ(FieldName(c.id), c.want) << c.id;
  EXPECT_EQ(ShortTermEventName(68710), "涨停试盘");
  EXPECT_EQ(ShortTermEventName(1074269405), "猛烈打压");
  // An unknown event id gives an empty string rather than a fallback name.
  EXPECT_EQ(ShortTermEventName(1), "");
}

TEST(FieldNamesTest, ParseFieldNames) {
  auto empty = ParseFieldNames({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  std::vector<FieldRow> rows(2);
  rows[0][10] = 12.5;
  rows[0][99999] = std::string("x");
  // Values move unchanged under their new names: id 10 becomes price, an unnamed id keeps its
  // number in the fallback name, and an empty row stays empty.
  auto out = ParseFieldNames(rows);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].size(), 2u);
  EXPECT_EQ((*out)[0].at("price"), Value(12.5));
  EXPECT_EQ((*out)[0].at("unknown_field_99999"), Value(std::string("x")));
  EXPECT_TRUE((*out)[1].empty());
}

// Copying a row's texts draws the steps of their bytes: rows of a few wide
// texts (fewer fields than a look's steps) still end at the call's deadline.
TEST(FieldNamesTest, ParseFieldNamesStopsAtTheDeadline) {
  std::vector<FieldRow> rows(24);
  for (FieldRow& r : rows) r[55] = std::string(64 * 1024, 'n');
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope scope(ended);
    auto out = ParseFieldNames(rows);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(Is(out.error(), ErrCanceled)) << out.error().message();
  }
  // Outside the scope no ended context applies, so the same rows convert in full.
  auto out = ParseFieldNames(rows);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 24u);
}

}  // namespace
}  // namespace quote::protocol
