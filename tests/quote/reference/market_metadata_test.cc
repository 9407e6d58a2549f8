/*
 * Tests the market metadata path stage by stage. decodeMarketINIText drops an optional
 * little-endian length prefix, trims control bytes and one byte-order mark, and converts GBK to
 * UTF-8. normalizeMarketINIText trims the text and cuts it at the first [Market header.
 * parseMarketINIText reads the root market ids and the fields of each section. getMarketMetadata
 * sends the request through a fake road and runs all three stages, and json renders the resulting
 * record for whole-string comparison.
 */
#include "quote/reference/market_metadata.h"

#include <gtest/gtest.h>

#include "internal/codec/gbk.h"
#include "internal/support/json_writer.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using namespace std::string_literals;

using testing::BinaryExtensionReply;
using testing::HxFileFromReply;
using testing::LE32;
using testing::MaskInstance;
using testing::Replies;

std::string json(const MarketMetadata& m) {
  JsonWriter w;
  m.Write(w);
  return w.Take();
}

// Each case traces one prefix rule. With eight NUL bytes, the zero prefix is dropped and the four
// NULs left are trimmed, which leaves an empty text that still decodes without error.
TEST(MarketMetadataDecode, LengthPrefixForms) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {LE32(0) + "[Market]", "[Market]"},             // zero prefix dropped
      {LE32(8) + "[Market]", "[Market]"},             // prefix equal to the rest
      {LE32(3) + "[Market]", "[Ma"},                  // shorter prefix cuts
      {"[M]", "[M]"},                                     // under four bytes: whole
      {"\0\r\n [A] \t\0"s, "[A]"},                        // control bytes trimmed
      {"\xEF\xBB\xBF[A]", "[A]"},                         // one byte-order mark removed
      {*codec::EncodeUTF8ToGBK("[A]\nFullName=上海"), "[A]\nFullName=上海"},  // GBK converted
      {std::string(8, '\0'), ""},
  };
  for (const Case& c : cases) {
    auto got = decodeMarketINIText(AsBytes(c.bytes));
    ASSERT_TRUE(got) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(MarketMetadataNormalize, CutsAtTheFirstMarketHeader) {
  // The byte-order mark, the blank lines and the banner before [Market_17] are cut, and the
  // trailing newline is trimmed.
  EXPECT_EQ(*normalizeMarketINIText("\xEF\xBB\xBF\n\nbanner\n[Market_17]\nA=1\n"), "[Market_17]\nA=1");
  EXPECT_EQ(*normalizeMarketINIText("x\n[Market_5]\n[Market]\n"), "[Market_5]\n[Market]");
  // With no [Market header the text is only trimmed at both ends.
  EXPECT_EQ(*normalizeMarketINIText("  [Other]\nA=1 "), "[Other]\nA=1");
  // Text that is only whitespace is an error, not an empty success.
  EXPECT_EQ(normalizeMarketINIText(" \n ").error().message(), "market ini text is empty");
}

// The reply's text is held once: cut in place, read by the INI file, and
// kept as the source text without a copy.
TEST(MarketMetadataParse, TheTextStaysWhereItWas) {
  // At 100 characters the text is longer than a typical small-string buffer, so its bytes sit on
  // the heap and a move keeps the same pointer. That is why comparing data() can show the same
  // buffer was kept.
  std::string text = "banner\n[Market]\nMarket1=" + std::string(100, 'U') + "\n";
  const char* bytes = text.data();
  auto normalized = normalizeMarketINIText(std::move(text));
  ASSERT_TRUE(normalized);
  EXPECT_EQ(normalized->data(), bytes);
  auto m = parseMarketINIText(std::move(*normalized));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->root_market_ids, (std::vector<std::string>{std::string(100, 'U')}));
  EXPECT_EQ(m->source_text, "[Market]\nMarket1=" + std::string(100, 'U'));
  EXPECT_EQ(m->source_text.data(), bytes);
}

TEST(MarketMetadataParse, SectionsKeysAndRootIds) {
  // Market keys are read without regard to case and are trimmed, while marketx= and Other=1 add no
  // id. The [Market_17_1_x] header yields market 17 and sub-market 1. FullName keeps its ;,
  // StockType splits on ; with blanks dropped, and a non-numeric VolumeUnit reads as 0.
  auto m = parseMarketINIText(
      "[Market]\nMarket1=USHA\n MARKET2 = USZA\nmarketx=\nOther=1\n"
      "[Market_17_1_x]\nFullName=A;B\nShortName= SH \nTypeName=T#1\nTimeMaa=v2\nStockType=1; 2;;3 ;\n"
      "VolumeUnit=abc\nPriceDecimal= 2 \n"
      "[Market_]\n[Markets]\nVolumeUnit=100\n");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->root_market_ids, (std::vector<std::string>{"USHA", "USZA"}));
  ASSERT_EQ(m->sections.size(), 4u);
  const MarketMetadataSection& s = m->sections[1];
  EXPECT_EQ(s.market_id, "17");
  EXPECT_EQ(s.sub_market_id, "1");
  EXPECT_EQ(s.full_name, "A;B");
  EXPECT_EQ(s.short_name, "SH");
  EXPECT_EQ(s.type_name, "T#1");
  EXPECT_EQ(s.stock_type_ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(s.volume_unit, 0);
  EXPECT_EQ(s.price_decimal, 2);
  // [Market_] and [Markets] both give an empty market id, yet [Markets] still reads its
  // VolumeUnit.
  EXPECT_EQ(m->sections[2].name, "Market_");
  EXPECT_EQ(m->sections[2].market_id, "");
  EXPECT_EQ(m->sections[3].market_id, "");
  EXPECT_EQ(m->sections[3].volume_unit, 100);
}

TEST(MarketMetadataParse, OutOfRangeIntegerGivesTheNearestLimit) {
  // Values past the int64 range clamp rather than fail: the too-large value becomes INT64_MAX and
  // the too-small one becomes INT64_MIN.
  auto m = parseMarketINIText("[Market_1]\nVolumeUnit=99999999999999999999\nPriceDecimal=-99999999999999999999\n");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->sections.size(), 1u);
  EXPECT_EQ(m->sections[0].volume_unit, INT64_MAX);
  EXPECT_EQ(m->sections[0].price_decimal, INT64_MIN);
}

TEST(MarketMetadataMethod, SendsTheTextAndWritesTheRecord) {
  auto replies = Replies({BinaryExtensionReply(LE32(0) + "banner\n[Market]\nMarket1=USHA\n[Market_17]\n"
                                                             "FullName=Shanghai;A\nPriceDecimal=3\n")});
  // The market is trimmed before use, and the version 7 goes out as timemaa=7 and comes back as
  // version_flag.
  auto got = getMarketMetadata(Context::Background(), MarketMetadataRequest{" USHA ", 7}, HxFileFromReply(replies));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(replies->texts.size(), 1u);
  // MaskInstance hides the instance value, so only the fixed parts of the request are compared.
  EXPECT_EQ(MaskInstance(replies->texts[0]), "id=240&instance=*&zipversion=3&timemaa=7&market=USHA");
  // Fields that are zero or empty are left out, so the bare [Market] section writes only its name.
  // The banner is gone from source_text and its last newline is trimmed.
  EXPECT_EQ(json(*got),
            R"({"market":"USHA","version_flag":7,"root_market_ids":["USHA"],"sections":[{"name":"Market"},)"
            R"({"name":"Market_17","market_id":"17","full_name":"Shanghai;A","price_decimal":3}],)"
            R"("source_text":"[Market]\nMarket1=USHA\n[Market_17]\nFullName=Shanghai;A\nPriceDecimal=3"})");
}

// GBK text keeps its NUL bytes wherever they stand (only the ends are
// trimmed); the INI reader and the JSON writer carry them through.
TEST(MarketMetadataMethod, GBKTextKeepsItsNULBytes) {
  struct Case {
    std::string utf8;  // sent in GBK
    std::string source_text, full_name;
  } cases[] = {
      {"[Market_1]\nFullName=上\0海\n"s, R"([Market_1]\nFullName=上\u0000海)", R"(上\u0000海)"},
      {"\0\0[Market_1]\nFull\0Name=上海\nFullName=x\0\0"s, R"([Market_1]\nFull\u0000Name=上海\nFullName=x)", "x"},
      {"\0[Market_1]\0\nFullName=上海\0 \nA=1"s, R"([Market_1]\u0000\nFullName=上海\u0000 \nA=1)", R"(上海\u0000)"},
  };
  for (const Case& c : cases) {
    auto replies = Replies({BinaryExtensionReply(LE32(0) + *codec::EncodeUTF8ToGBK(c.utf8))});
    auto got = getMarketMetadata(Context::Background(), MarketMetadataRequest{"USHA", 0}, HxFileFromReply(replies));
    ASSERT_TRUE(got) << got.error().message();
    // With version 0 and no root ids, both version_flag and root_market_ids drop out of the JSON.
    EXPECT_EQ(json(*got), R"({"market":"USHA","sections":[{"name":"Market_1","market_id":"1","full_name":")" +
                              c.full_name + R"("}],"source_text":")" + c.source_text + R"("})");
  }
}

TEST(MarketMetadataMethod, TextReplyCarriesItsPacketHead) {
  // Here the text arrives in a packet body behind a reply head instead of a binary-extension
  // reply, and getMarketMetadata still reads it.
  testing::ReplyHead head;
  head.data_format = 0x0002;
  auto replies = Replies({testing::EncodeReplyBody(head, {"[Other]\nTypeName=t\n"})});
  auto got = getMarketMetadata(Context::Background(), MarketMetadataRequest{"USHA", 0}, HxFileFromReply(replies));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->source_text, "[Other]\nTypeName=t");
  ASSERT_EQ(got->sections.size(), 1u);
  EXPECT_EQ(got->sections[0].type_name, "t");
}

TEST(MarketMetadataMethod, Failures) {
  // The road holds one reply. The first two calls fail validation before anything is sent, so the
  // third call is the one that receives the blank text.
  auto road = HxFileFromReply(Replies({BinaryExtensionReply(LE32(0) + " \n")}));
  EXPECT_EQ(getMarketMetadata(Context::Background(), MarketMetadataRequest{" ", 0}, road).error().message(), "market is required");
  EXPECT_EQ(getMarketMetadata(Context::Background(), MarketMetadataRequest{"US&x=1", 0}, road).error().message(),
            "market must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(getMarketMetadata(Context::Background(), MarketMetadataRequest{"USHA", 0}, road).error().message(),
            "market ini text is empty");
  // This reply has no length prefix, yet the text still reaches the INI reader, which rejects its
  // second line.
  auto bad = HxFileFromReply(Replies({BinaryExtensionReply("[Market]\nno delimiter\n")}));
  EXPECT_EQ(getMarketMetadata(Context::Background(), MarketMetadataRequest{"USHA", 0}, bad).error().message(),
            "ini line 2: key-value delimiter not found");
}

}  // namespace
}  // namespace quote
