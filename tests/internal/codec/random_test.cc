/*
 * Tests the random decimal-string helper and the market-code grouper. randDecimalString reads
 * bytes from a RandomFill source in batches of count + 1. It keeps only bytes below a bound that
 * is a multiple of the digit range and maps each kept byte by modulus, so a scripted source can
 * pin exact digits and the number of reads. GroupCodesByMarket splits each code into a
 * four-character market and the rest.
 */
#include "internal/codec/random.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace quote::codec {
namespace {

TEST(RandDecimalString, DigitsAndFirstDigit) {
  for (int count : {1, 7, 8, 10, 40}) {
    for (int round = 0; round < 50; ++round) {
      auto s = randDecimalString(count, true);
      ASSERT_TRUE(s);
      ASSERT_EQ(s->size(), static_cast<size_t>(count));
      EXPECT_NE((*s)[0], '0');
      EXPECT_TRUE(std::all_of(s->begin(), s->end(), [](char c) { return c >= '0' && c <= '9'; })) << *s;
    }
  }
}

TEST(RandDecimalString, NonPositiveCountReadsNothing) {
  int reads = 0;
  RandomFill fill = [&](std::span<uint8_t>) -> Status {
    ++reads;
    return {};
  };
  for (int count : {0, -1, -100}) {
    auto s = randDecimalString(count, true, fill);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(reads, 0);
}

TEST(RandDecimalString, RejectsHighBytesAndMapsByModulus) {
  // Batch 1 (count+1 = 4 bytes) is all rejected; batch 2 gives the digits.
  std::vector<std::vector<uint8_t>> script = {
      {252, 255, 253, 254},
      {251, 9, 250, 249},  // first: 251 -> 1 + 251%9 = '9'; 9 -> '9'; 250 rejected; 249 -> '9'
      {0, 0, 0, 0},
  };
  size_t next = 0;
  RandomFill fill = [&](std::span<uint8_t> out) -> Status {
    EXPECT_EQ(out.size(), 4u);
    std::copy(script[next].begin(), script[next].end(), out.begin());
    ++next;
    return {};
  };
  auto s = randDecimalString(3, true, fill);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "999");
  // All three digits came from batch 2, so the source was read twice and batch 3 was never used.
  EXPECT_EQ(next, 2u);

  // Without the flag the first digit may be 0 and 250 is the bound.
  next = 0;
  script = {{10, 251, 0, 0}};
  s = randDecimalString(3, false, fill);
  ASSERT_TRUE(s);
  // Here 10 maps to '0', 251 is rejected by the 250 bound, and the two zeros give '0' each.
  EXPECT_EQ(*s, "000");
}

TEST(RandDecimalString, FailingSourceIsAnError) {
  RandomFill fill = [](std::span<uint8_t>) -> Status { return Error::New("no entropy"); };
  auto s = randDecimalString(8, true, fill);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "random decimal string: no entropy");

  RandomFill stuck = [](std::span<uint8_t> out) -> Status {
    std::fill(out.begin(), out.end(), 255);
    return {};
  };
  // A source that only yields 255 never passes the bound, yet the call still ends with an error
  // rather than retrying forever.
  EXPECT_FALSE(randDecimalString(8, true, stuck));
}

TEST(GroupCodesByMarket, GroupsInOrderAndSkipsShortCodes) {
  std::vector<std::string> codes = {" USHA600000 ", "USZA000001", "USHA600001", "USHA", "", "usha600000",
                                    "USHA600000"};
  // Codes are trimmed before splitting, and codes of four characters or fewer are dropped. The
  // market keeps its case, so "usha" is its own group, and repeated codes stay in input order.
  CodeGroups groups = GroupCodesByMarket(codes);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups["USHA"], (std::vector<std::string>{"600000", "600001", "600000"}));
  EXPECT_EQ(groups["USZA"], (std::vector<std::string>{"000001"}));
  EXPECT_EQ(groups["usha"], (std::vector<std::string>{"600000"}));
}

}  // namespace
}  // namespace quote::codec
