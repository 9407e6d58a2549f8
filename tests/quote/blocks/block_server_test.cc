/*
 * Exercises the block-server readers and calls: membership replies parsed into rows and written as
 * JSON, block ids read from hex text, and the two calls that send one text through a query and
 * read the reply's text payload. Each call gets its query from a TextRoad, which records every
 * text, so a test can check both what was sent and that a refused request sends nothing. SetUp
 * builds the market dictionary before each test, because membership indexes carry a market.
 */
#include "quote/blocks/block_server.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/model/market.h"

namespace quote {
namespace {

using namespace std::string_literals;

// A block-server road answering every text with one reply text; the texts
// sent are kept.
struct TextRoad {
  // The text returned as the payload of every reply, whatever text was sent.
  std::string reply;
  // When true the reply leaves extension unset, which the calls report as missing response data.
  bool no_payload = false;
  std::vector<std::string> texts;

  // The lambda captures this, so the road must outlive every use of the returned query; each text
  // is recorded before its reply is made.
  HxFileQuery Query() {
    return [this](const Context&, std::string_view text) -> Result<marketwire::HxFile> {
      texts.emplace_back(text);
      marketwire::HxFile hx;
      if (!no_payload) hx.extension = ByteList(reply.begin(), reply.end());
      return hx;
    };
  }
};

// Writes the rows as one JSON array through each row's own Write, so the expected strings show
// exactly the fields a row sets.
std::string json(const std::vector<SecurityBlockMembership>& rows) {
  JsonWriter w;
  w.BeginArray();
  for (const auto& r : rows) r.Write(w);
  w.EndArray();
  return w.str();
}

class BlockServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(buildMarketDictionary().has_value()); }
  Context ctx_ = Context::Background();
};

TEST_F(BlockServerTest, MembershipItems) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Leading NULs and blanks and the trailing tab and semicolon are stripped from the kept source
  // text; 0X1A2B reads as 6699 and 汽车Ⅲ loses its Ⅲ in both names. A bad id such as zz or -0x10
  // gives 0 instead of an error, FFFFFFFFF saturates at 2147483647, a code without a market prefix
  // gives no index, and a non-numeric count leaves count out.
  const Case cases[] = {
      {"0,,,0;"s, "[]"},
      {"\0\0 0X1A2B, 汽车Ⅲ ,USHI000001,12,1\t;"s,
       R"([{"block":{"id":6699,"name":"汽车"},"index":{"security":{"code":"000001","market":"USHI"},"name":"汽车"},)"
       R"("count":12,"kind":"1","source_text":"0X1A2B, 汽车Ⅲ ,USHI000001,12,1"}])"},
      {"zz,名称,600000,x", R"([{"block":{"id":0,"name":"名称"},"source_text":"zz,名称,600000,x"}])"},
      {"0,,,5;,,USZA000001", R"([{"block":{"id":0},"index":{"security":{"code":"000001","market":"USZA"}},)"
                             R"("source_text":",,USZA000001"}])"},
      {"FFFFFFFFF,big", R"([{"block":{"id":2147483647,"name":"big"},"source_text":"FFFFFFFFF,big"}])"},
      {"-0x10,neg", R"([{"block":{"id":0,"name":"neg"},"source_text":"-0x10,neg"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(*parseSecurityBlockMemberships(c.text)), c.want) << c.text;
}

TEST_F(BlockServerTest, MembershipBlockIDs) {
  // A sign may precede bare hex digits, so -10 is -16 and -FFFFFFFFF clamps to the int32 minimum;
  // empty text, a bare 0x and a non-hex digit all give 0.
  EXPECT_EQ(parseMembershipBlockID("0x1a2b"), 6699);
  EXPECT_EQ(parseMembershipBlockID("-10"), -16);
  EXPECT_EQ(parseMembershipBlockID("-FFFFFFFFF"), -2147483648LL);
  EXPECT_EQ(parseMembershipBlockID(""), 0);
  EXPECT_EQ(parseMembershipBlockID("0x"), 0);
  EXPECT_EQ(parseMembershipBlockID("12G"), 0);
}

TEST_F(BlockServerTest, MembershipRequestAndValidation) {
  TextRoad road{"1A,银行Ⅲ,USHI881155,40,2", false, {}};
  // The code and market are trimmed, and the market upper-cased, before the request text is
  // written.
  auto got = listSecurityBlockMemberships(ctx_, {{" 600000 ", Market(" usza ")}}, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(road.texts.size(), 1u);
  EXPECT_EQ(road.texts[0], "id=102&funcid=18&market=USZA&code=600000");
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].block.name, "银行");

  struct Bad {
    Security s;
    std::string message;
  };
  // Blank fields are refused with their own message, and separators in either field are refused
  // before anything is sent.
  const Bad bad[] = {
      {{" ", Market("USHA")}, "security block names code is required"},
      {{"600000", Market(" ")}, "security block names market is required"},
      {{"600000&id=1", Market("USHA")}, "security.code must not contain &, =, CR, LF or NUL"},
      {{"600000", Market("US=A")}, "security.market must not contain &, =, CR, LF or NUL"},
  };
  for (const auto& b : bad) {
    auto r = listSecurityBlockMemberships(ctx_, {b.s}, road.Query());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), b.message);
  }
  EXPECT_EQ(road.texts.size(), 1u);  // nothing sent for a refused request

  // A reply without a text payload fails the call instead of yielding an empty list.
  TextRoad empty;
  empty.no_payload = true;
  auto missing = listSecurityBlockMemberships(ctx_, {{"600000", Market("USHA")}}, empty.Query());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "security block names response data missing");
}

TEST_F(BlockServerTest, ResolveBlock) {
  struct Case {
    std::string reply;
    std::string want;  // id, or the error message
  };
  // Only the first of several ids counts: 4A3B reads as hex 19003, while 885 gives 885. A zero or
  // all-NUL reply means not found, and a bare 0x is a parse error.
  const Case cases[] = {
      {"4A3B;4A3C", "19003"},
      {"885", "885"},
      {"\0\0\0"s, "block not found: 银行"},
      {"0", "block not found: 银行"},
      {"0x", "parse block id \"0x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    TextRoad road{c.reply, false, {}};
    // The name is trimmed before it goes into both the request text and the result.
    auto r = resolveBlock(ctx_, {" 银行 "}, road.Query());
    ASSERT_EQ(road.texts.size(), 1u);
    EXPECT_EQ(road.texts[0], "id=102&funcid=4&blockname=银行");
    if (r) {
      EXPECT_EQ(std::to_string(r->id), c.want);
      EXPECT_EQ(r->name, "银行");
    } else {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // A blank name or one holding a separator is refused before any text is sent.
  TextRoad road;
  EXPECT_EQ(resolveBlock(ctx_, {"  "}, road.Query()).error().message(), "block id block_name is required");
  EXPECT_EQ(resolveBlock(ctx_, {"a&b"}, road.Query()).error().message(),
            "name must not contain &, =, CR, LF or NUL");
  EXPECT_TRUE(road.texts.empty());
}

// The result holds the request's name (trimmed): text made, counted.
TEST_F(BlockServerTest, ResolveBlockCountsTheName) {
  // The scope charges text to ctx_'s budget; the only text counted here is the trimmed name, 12
  // bytes for four three-byte UTF-8 characters.
  budget::Scope b(ctx_);
  TextRoad road{"885", false, {}};
  auto r = resolveBlock(ctx_, {" 银行板块 "}, road.Query());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->name, "银行板块");
  EXPECT_EQ(budget::Current().text, r->name.size());
}

}  // namespace
}  // namespace quote
