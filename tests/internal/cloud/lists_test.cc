/*
 * Tests the list-text helpers: the self-stock string, whose codes and markets are two
 * pipe-separated halves split at the first comma, its encoder, counted readers that charge a
 * per-request budget, hex block-order lists, default-block repair and next-id allocation on a
 * BlockSnapshot. Parsing drops blank codes but keeps positional pairing, and the round-trip cases
 * show the encoder and both parsers agree.
 */
#include "internal/cloud/lists.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"

namespace quote::cloud {
namespace {

using List = std::vector<Security>;

TEST(CloudListsTest, ParseSelfStockString) {
  struct Case {
    std::string text;
    List want;
  };
  // Items are trimmed and paired by position; surplus markets are ignored and missing ones stay
  // empty, so "600000,17|33" keeps one code and drops 33, while "a,b,c" splits only at the first
  // comma, leaving market text "b,c".
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {",", {}},
      {" , ", {}},
      {"600000|000001,17|33", {{"600000", "17"}, {"000001", "33"}}},
      {"600000|000001,17", {{"600000", "17"}, {"000001", ""}}},
      {"600000", {{"600000", ""}}},
      {"600000,17|33", {{"600000", "17"}}},
      // Pairing is by position: an empty code item drops its market with it.
      {"a||b,1|2|3", {{"a", "1"}, {"b", "3"}}},
      // An empty market item leaves its own code without market.
      {"a|b,|17", {{"a", ""}, {"b", "17"}}},
      {"a,b,c", {{"a", "b,c"}}},
      {" a | b , 1 | 2 ", {{"a", "1"}, {"b", "2"}}},
      {"|,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSelfStockString(c.text), c.want) << c.text;
}

TEST(CloudListsTest, EncodeAndParseRoundTrip) {
  struct Case {
    List in;
    std::string text;
    List back;
  };
  // An empty list still encodes as a lone comma; a blank code is dropped together with its market,
  // so {"", "33"} vanishes and "a|c,17|16" stays aligned.
  const Case cases[] = {
      {{}, ",", {}},
      {{{"  ", "17"}}, ",", {}},
      {{{" 600000 ", "17"}}, "600000,17", {{"600000", "17"}}},
      {{{"a", ""}, {"b", ""}}, "a|b,|", {{"a", ""}, {"b", ""}}},
      {{{"a", ""}, {"b", "17"}}, "a|b,|17", {{"a", ""}, {"b", "17"}}},
      {{{"a", "17"}, {"", "33"}, {"c", "16"}}, "a|c,17|16", {{"a", "17"}, {"c", "16"}}},
  };
  for (const Case& c : cases) {
    std::string text = EncodeSelfStockString(c.in);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(ParseSelfStockString(text), c.back) << text;
    // ParseBlockContext returns the same list as ParseSelfStockString for every encoded text here.
    EXPECT_EQ(ParseBlockContext(text), c.back) << text;
  }
}

// The counted readers: one record per code item before the list is split,
// and the code and market texts each security copies.
TEST(CloudListsTest, ReadersCountTheList) {
  // Four code items (a, bb, an empty one, c) are counted before splitting, so four records are
  // needed though three securities result; the text charged is 8 bytes, the lengths of a, 17, bb,
  // 3, c and y (1+2+2+1+1+1).
  const std::string text = "a|bb||c,17|3|x|y";
  const List want = {{"a", "17"}, {"bb", "3"}, {"c", "y"}};
  // With room for four records the read succeeds and fills the budget exactly; with three it fails
  // before any security is built, so no text is charged.
  for (const size_t room : {size_t{4}, size_t{3}}) {
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - room));
    Result<List> got = ReadSelfStockString(text);
    if (room == 4) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, want);
      EXPECT_EQ(budget::Current().records, budget::kMaxRecords);
      EXPECT_EQ(budget::Current().text, 8u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), budget::ErrReplyTooLarge)) << got.error().message();
      EXPECT_EQ(budget::Current().text, 0u);  // nothing was made
    }
  }
  budget::Scope scope(Context::Background());
  // Only 7 text bytes remain, one fewer than the 8 the list needs, so the block-context reader
  // fails on text even with records to spare.
  ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - 7));
  Result<List> got = ReadBlockContext(text);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), budget::ErrReplyTooLarge)) << got.error().message();
}

TEST(CloudListsTest, BlockContextIsNotTrimmedAsAWhole) {
  EXPECT_EQ(ParseBlockContext(""), List{});
  EXPECT_EQ(ParseBlockContext(","), List{});
  // Blanks around the comma are trimmed item by item, so the trimmed code and market still pair
  // up.
  EXPECT_EQ(ParseBlockContext(" 600000 , 17 "), (List{{"600000", "17"}}));
}

TEST(CloudListsTest, CompactDistinctAndKeys) {
  // Both fields are trimmed and entries with a blank code are dropped, while an empty market is
  // kept.
  EXPECT_EQ(compactSecurities({{" 1 ", " 17 "}, {" ", "33"}, {"2", ""}}), (List{{"1", "17"}, {"2", ""}}));
  // The first occurrence of each code and market pair is kept in input order, and blank codes are
  // dropped.
  EXPECT_EQ(*distinctSecurities({{"600000", "17"}, {"600000", "17"}, {"600000", "33"}, {" ", " "}}),
            (List{{"600000", "17"}, {"600000", "33"}}));
  // The key is market then code, each trimmed, joined by a pipe.
  EXPECT_EQ(securityKey({" 600000 ", " 17 "}), "17|600000");
  // Items left empty after trimming are dropped.
  EXPECT_EQ(splitPipe(" a || b |"), (std::vector<std::string>{"a", "b"}));
}

TEST(CloudListsTest, BlockOrder) {
  // Items are hex, so 23, 2f and 24 become 35, 47 and 36; the invalid and empty items are skipped.
  EXPECT_EQ(parseBlockOrder("23, 2f,zz,,24"), (std::vector<int64_t>{35, 47, 36}));
  EXPECT_EQ(parseBlockOrder("  "), std::vector<int64_t>{});
  // A sign is accepted, so "+a" reads as 10, a 0x prefix is refused, and duplicates are kept.
  EXPECT_EQ(parseBlockOrder("-1,+a,0x10,23,23"), (std::vector<int64_t>{-1, 10, 35, 35}));
  // Minus 2^63 fits exactly, while its positive counterpart overflows and is dropped.
  EXPECT_EQ(parseBlockOrder("8000000000000000,-8000000000000000"), (std::vector<int64_t>{INT64_MIN}));
  // Encoding writes uppercase hex, a minus sign for negatives, and commas without spaces.
  EXPECT_EQ(encodeBlockOrder({35, 47}), "23,2F");
  EXPECT_EQ(encodeBlockOrder({}), "");
  EXPECT_EQ(encodeBlockOrder({-1, INT64_MIN}), "-1,-8000000000000000");
}

TEST(CloudListsTest, DefaultBlock) {
  BlockSnapshot empty;
  // An empty snapshot gets one block at id 35 with the name shown, and the order lists it.
  ensureDefaultBlock(&empty);
  ASSERT_EQ(empty.blocks.size(), 1u);
  EXPECT_EQ(empty.blocks[35].name, "板块1");
  EXPECT_EQ(empty.order, std::vector<int64_t>{35});

  BlockSnapshot unordered;
  unordered.blocks[40] = {40, "x", {}, {}, 1};
  unordered.blocks[36] = {36, "y", {}, {}, 1};
  // With no order set, the existing ids are ordered ascending and no default block is added.
  ensureDefaultBlock(&unordered);
  EXPECT_EQ(unordered.order, (std::vector<int64_t>{36, 40}));

  BlockSnapshot kept = unordered;
  kept.order = {40};
  ensureDefaultBlock(&kept);
  // An order that is already set is kept even though it omits block 36.
  EXPECT_EQ(kept.order, std::vector<int64_t>{40});
  // A null snapshot is passed to show the call returns without effect.
  ensureDefaultBlock(nullptr);
}

TEST(CloudListsTest, NextBlockID) {
  BlockSnapshot s;
  s.blocks[35] = {};
  s.blocks[36] = {};
  // Ids start at 35 and the next is one above the largest taken.
  EXPECT_EQ(*nextBlockID(s), 37);
  // An id standing only in the order is taken as well.
  s.order = {35, 37, 36};
  EXPECT_EQ(*nextBlockID(s), 38);

  BlockSnapshot full;
  for (int32_t id = 35; id <= 231; ++id) full.blocks[id] = {};
  // With 35 through 231 taken, 233 is returned rather than 232.
  EXPECT_EQ(*nextBlockID(full), 233);
  for (int32_t id = 233; id <= 523; ++id) full.blocks[id] = {};
  // Filling 233 through 523 as well leaves no id available, so allocation fails with the message
  // below.
  auto none = nextBlockID(full);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no free block id");
}

}  // namespace
}  // namespace quote::cloud
