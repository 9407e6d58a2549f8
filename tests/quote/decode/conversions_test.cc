/*
 * Tests normalizeNewsMarket once the market dictionary is built. Known market names in any case
 * map to their number, numeric text is trimmed but keeps leading zeros and signs, and unknown
 * names are trimmed but keep their case.
 */
#include "quote/decode/conversions.h"

#include <gtest/gtest.h>

#include "internal/support/json_writer.h"
#include "quote/model/market.h"

namespace quote {
namespace {

TEST(NormalizeNewsMarket, Cases) {
  ASSERT_TRUE(buildMarketDictionary());
  struct Case {
    std::string_view in, want;
  } cases[] = {{" usha ", "17"}, {"17", "17"}, {" 017 ", "017"}, {"-3", "-3"},
               {"USXX", "USXX"}, {" usxx ", "usxx"}, {"", ""}, {"UZZI", "120"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeNewsMarket(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quote
