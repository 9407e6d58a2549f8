/*
 * Exercises the industry and block-relation calls: code-list building and code normalization, the
 * text readers for industry children, futures links, block content and A/H relations, and the
 * calls that send request texts through a query and read text or field rows back. A Road replays a
 * queue of replies in order and records each text sent, so tests check both the request text and
 * that refused input sends nothing. Budget scopes check that readers charge their text before
 * building results and stop on an ended deadline or at the text limit.
 */
#include "quote/blocks/industries.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/model/market.h"

namespace quote {
namespace {

// A road answering each text with the next reply (text payload or rows).
struct Road {
  // One queued reply: a text payload, field rows, or both.
  struct Reply {
    std::string text;
    std::vector<FieldRow> rows;
  };
  std::deque<Reply> replies;
  std::vector<std::string> texts;

  HxFileQuery Query() {
    return [this](const Context&, std::string_view text) -> Result<marketwire::HxFile> {
      texts.emplace_back(text);
      marketwire::HxFile hx;
      // Once the queue is empty, every further text gets a reply with neither rows nor payload.
      if (replies.empty()) return hx;
      Reply r = std::move(replies.front());
      replies.pop_front();
      hx.rows = std::move(r.rows);
      // An empty text leaves extension unset, so it reads as a reply with no text payload.
      if (!r.text.empty()) hx.extension = ByteList(r.text.begin(), r.text.end());
      return hx;
    };
  }
};

// Turns any result into a Status and drops the value, so readers with different result types fit
// one table of cases.
Status statusOf(const auto& r) { return r ? Status{} : Status(r.error()); }

template <typename T>
std::string json(const std::vector<T>& rows) {
  JsonWriter w;
  w.BeginArray();
  for (const auto& r : rows) r.Write(w);
  w.EndArray();
  return w.str();
}

// The instance digits are random; everything else is fixed.
std::string withoutInstance(std::string text) {
  // Replaces the random instance value with #; for example "id=102&instance=123&zipversion=3"
  // becomes "id=102&instance=#&zipversion=3".
  const size_t at = text.find("&instance=");
  if (at == std::string::npos) return text;
  const size_t end = text.find('&', at + 1);
  return text.substr(0, at) + "&instance=#" + text.substr(end);
}

class IndustriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(buildMarketDictionary().has_value()); }
  Context ctx_ = Context::Background();
};

TEST_F(IndustriesTest, CodeList) {
  // USHA and usha are one market, so 600000 appears once, and USZA000002, given no market, takes
  // USZA from its prefix and joins that group.
  const std::vector<Security> three = {{"600000", Market("USHA")}, {"600000", Market("usha")},
                                       {"000001", Market("USZA")}, {"USZA000002", Market()}};
  EXPECT_EQ(*buildIndustryNameCodeList(three), "USHA(600000);USZA(000001,000002)");
  const std::vector<Security> emptyCode = {{" ", Market("USHA")}};
  // A blank code is dropped, which leaves no securities at all.
  EXPECT_EQ(buildIndustryNameCodeList(emptyCode).error().message(), "empty securities");
  const std::vector<Security> noMarket = {{"600000", Market()}};
  EXPECT_EQ(buildIndustryNameCodeList(noMarket).error().message(), R"j(empty market for code "600000")j");
}

TEST_F(IndustriesTest, NormalizeCode) {
  struct Case {
    std::string market, code, want_market, want_code, want_full;
  };
  // A code's market prefix is split off unless a market is given, which then replaces it; 17 names
  // USHA, hk is upper-cased to HK, and a code with neither keeps an empty market and a bare full
  // code.
  const Case cases[] = {
      {"", " usha600000 ", "USHA", "600000", "USHA600000"},
      {"USZA", "USHA600000", "USZA", "600000", "USZA600000"},  // a given market wins
      {"17", "600000", "USHA", "600000", "USHA600000"},
      {"hk", "00700", "HK", "00700", "HK00700"},
      {"", "600001", "", "600001", "600001"},
      {"USHA", " ", "USHA", "", ""},
  };
  for (const auto& c : cases) {
    IndustryNameCode n = normalizeIndustryNameCode(c.market, c.code);
    EXPECT_EQ(n.security.market.String(), c.want_market) << c.market << "/" << c.code;
    EXPECT_EQ(n.security.code, c.want_code) << c.market << "/" << c.code;
    EXPECT_EQ(n.full_code, c.want_full) << c.market << "/" << c.code;
  }
}

TEST_F(IndustriesTest, ReplyTexts) {
  // Tokens split on commas, semicolons and newlines; a token without a market prefix keeps an
  // empty market.
  EXPECT_EQ(json(*parseIndustryChildren("USHA600000,USZA000001;600001\n00700")),
            R"j([{"industry":{"security":{"code":"600000","market":"USHA"}},"full_code":"USHA600000","source_text":"USHA600000"},)j"
            R"j({"industry":{"security":{"code":"000001","market":"USZA"}},"full_code":"USZA000001","source_text":"USZA000001"},)j"
            R"j({"industry":{"security":{"code":"600001","market":""}},"full_code":"600001","source_text":"600001"}])j");
  // A record needs a comma after its code: nocomma and the blank-code " , x" are dropped, and
  // everything after the first comma is kept as link_text.
  EXPECT_EQ(json(*parseSecurityFuturesRelations("USHA600000,IF,IH;nocomma\n , x;")),
            R"j([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","link_text":"IF,IH",)j"
            R"j("source_text":"USHA600000,IF,IH"}])j");
  // Each item of a market group becomes its own entry; 17 reads as USHA, while (1) with no market
  // and the unclosed X(2 are dropped.
  EXPECT_EQ(json(*parseBlockContent("USHA(600000,600001);USZA(000001)\n17(600002);HK(00700);(1);X(2")),
            R"j([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","source_text":"USHA(600000)"},)j"
            R"j({"security":{"code":"600001","market":"USHA"},"full_code":"USHA600001","source_text":"USHA(600001)"},)j"
            R"j({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001","source_text":"USZA(000001)"},)j"
            R"j({"security":{"code":"600002","market":"USHA"},"full_code":"USHA600002","source_text":"17(600002)"},)j"
            R"j({"security":{"code":"00700","market":"HK"},"full_code":"HK00700","source_text":"HK(00700)"}])j");
  // A repeated group is kept once.
  EXPECT_EQ(json(*parseSecurityAHRelations("UHKM(00700);UHKM(00700)")),
            R"j([{"security":{"code":"00700","market":"UHKM"},"full_code":"UHKM00700","source_text":"UHKM(00700)"}])j");
  // Plain codes split on commas and semicolons work too; the duplicate is kept once and 12345,
  // lacking a market prefix, is dropped.
  EXPECT_EQ(json(*parseSecurityAHRelations("HKEX00700,HKEX00700;12345;USHA600000")),
            R"j([{"security":{"code":"00700","market":"HKEX"},"full_code":"HKEX00700","source_text":"HKEX00700"},)j"
            R"j({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","source_text":"USHA600000"}])j");
  // Empty, blank and NUL-only replies each give an empty list rather than an error.
  for (std::string_view empty : {std::string_view(), std::string_view("  "), std::string_view("\0\0", 2)}) {
    EXPECT_TRUE(parseIndustryChildren(empty)->empty());
    EXPECT_TRUE(parseSecurityFuturesRelations(empty)->empty());
    EXPECT_TRUE(parseBlockContent(empty)->empty());
    EXPECT_TRUE(parseSecurityAHRelations(empty)->empty());
  }
}

// Each reader runs after one count of the whole reply: on a thread whose call
// has ended, reading the entries stops with the call's error.
TEST_F(IndustriesTest, ReadersStopAtTheDeadline) {
  // Three strides of entries, so each reader has more than one stride to go through.
  const size_t n = 3 * budget::kStride;
  std::string lines, tokens, records, groups;
  std::vector<NamedRow> rows;
  for (size_t i = 0; i < n; ++i) {
    const std::string code = std::to_string(600000 + i);
    lines += code + ",bank,USHI881155\n";
    tokens += "USHA" + code + ",";
    records += "USHA" + code + ",IF;";
    groups += "USHA(" + code + ");";
    // Each row has a code and a numeric industry as large as a double gets.
    rows.push_back({{"code", Value(code)}, {"industry", Value(1e308)}});
  }
  const struct {
    const char* name;
    std::function<Status()> read;
  } cases[] = {
      {"mapping rows", [&] { return statusOf(industryMappingsFromRows(rows)); }},
      {"mapping lines", [&] { return statusOf(industryMappingsFromText(lines)); }},
      {"industry children", [&] { return statusOf(parseIndustryChildren(tokens)); }},
      {"futures relations", [&] { return statusOf(parseSecurityFuturesRelations(records)); }},
      {"block content", [&] { return statusOf(parseBlockContent(groups)); }},
      {"A/H groups", [&] { return statusOf(parseSecurityAHRelations(groups)); }},
      {"A/H tokens", [&] { return statusOf(parseSecurityAHRelations(tokens)); }},
  };
  for (const auto& c : cases) {
    // A negative timeout yields a context already past its deadline, so the deadline check inside
    // each reader must fail.
    Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
    budget::Scope b(ended);
    const Status st = c.read();
    ASSERT_FALSE(st) << c.name;
    // The reader's error must be the deadline error itself, not some other failure.
    EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded)) << c.name << ": " << st.error().message();
  }
}

// What a mapping keeps of its row is counted before it is made: a number laid
// out as 309 digits counts as such, and the reader stops at the text limit.
TEST_F(IndustriesTest, MappingRowsCountTheirText) {
  const std::vector<NamedRow> rows(4, NamedRow{{"code", Value(std::string("600000"))}, {"industry", Value(1e308)}});
  // Each row keeps the 6-byte code and the industry number laid out as 309 digits, 315 bytes, so
  // four rows count 1260.
  const uint64_t perRow = 6 + 309;
  // The first start leaves exactly 1260 bytes below the limit, so the rows fit and the total lands
  // on it; the second leaves 1259 and must fail.
  for (const uint64_t before : {budget::kMaxTextBytes - 4 * perRow, budget::kMaxTextBytes - 4 * perRow + 1}) {
    budget::Scope b(Context::Background());
    // Charges the starting amount directly before the rows are read.
    ASSERT_TRUE(budget::Text(before));
    auto r = industryMappingsFromRows(rows);
    if (before + 4 * perRow <= budget::kMaxTextBytes) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ(r->size(), 4u);
      EXPECT_EQ(r->back().industry.name.size(), 309u);
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
  }
}

TEST_F(IndustriesTest, MappingCompletedFromMemberships) {
  Road road;
  // The first reply gives 600000 the industry 银行 but an empty industry code, so a membership
  // look-up follows; of its two memberships, the one whose name with Ⅲ stripped is 银行 supplies
  // USHI881155.
  road.replies = {{"600000,银行,\r\n\n", {}}, {"2A,证券Ⅲ,USHI881157,10,2;1A,银行Ⅲ,USHI881155,40,2", {}}};
  auto got = listSecurityIndustryMappings(ctx_, {{{"600000", Market("USHA")}}}, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(road.texts.size(), 2u);
  // The first text asks for industry names of the code list; the second is the membership request
  // for the same security.
  EXPECT_EQ(withoutInstance(road.texts[0]),
            "id=102&instance=#&zipversion=3&funcid=14&codelist=USHA(600000)&induestry=name");
  EXPECT_EQ(road.texts[1], "id=102&funcid=18&market=USHA&code=600000");
  EXPECT_EQ(json(*got),
            R"j([{"security":{"code":"600000","market":"USHA"},"industry":{"security":{"code":"881155","market":"USHI"},)j"
            R"j("name":"银行"},"source_text":"600000,银行,"}])j");
}

TEST_F(IndustriesTest, MappingFromRows) {
  Road road;
  FieldRow row;
  row[5] = 600000.0;  // a numeric code reads as its decimal text
  row[84] = std::string("银行");
  // The empty first row is skipped; rows yield no source_text, unlike text replies.
  road.replies = {{"", {FieldRow{}, row}}, {"1A,银行,USHI881155,40,2", {}}};
  auto got = listSecurityIndustryMappings(ctx_, {{{"600000", Market("USHA")}}}, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(json(*got),
            R"j([{"security":{"code":"600000","market":"USHA"},"industry":{"security":{"code":"881155","market":"USHI"},)j"
            R"j("name":"银行"}}])j");
}

TEST_F(IndustriesTest, MappingEdges) {
  // An industry code without a market prefix and no matching membership: dropped.
  Road road;
  // The industry code 881155 lacks a market prefix, and the road has no second reply to give it
  // one, so the security is left with no industry.
  road.replies = {{"600000,银行,881155", {}}};
  // The security is trimmed and named in the error as market/code.
  auto none = getSecurityIndustry(ctx_, {{" 600000 ", Market(" USHA ")}}, road.Query());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "industry not found for USHA/600000");

  // The same security twice: the reply row is not given a market, so no
  // membership look-up either; its industry is kept.
  Road twice;
  twice.replies = {{"600000,银行,USHI881155", {}}};
  auto got = listSecurityIndustryMappings(
      ctx_, {{{"600000", Market("USHA")}, {"600000", Market("USHA")}}}, twice.Query());
  ASSERT_TRUE(got.has_value());
  // One text is sent for the pair, and they come back as one row.
  EXPECT_EQ(twice.texts.size(), 1u);
  EXPECT_EQ(json(*got),
            R"j([{"security":{"code":"600000","market":""},"industry":{"security":{"code":"881155","market":"USHI"},)j"
            R"j("name":"银行"},"source_text":"600000,银行,USHI881155"}])j");

  // A failing membership look-up ends the method.
  Road failing;
  failing.replies = {{"600000,银行", {}}};
  HxFileQuery base = failing.Query();
  int calls = 0;
  // Wraps the road so the second call, the membership look-up, fails while the first still reaches
  // the road.
  HxFileQuery q = [&](const Context& c, std::string_view t) -> Result<marketwire::HxFile> {
    if (++calls == 2) return Error::New("boom");
    return base(c, t);
  };
  auto failed = listSecurityIndustryMappings(ctx_, {{{"600000", Market("USHA")}}}, q);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "resolve canonical industry for USHA/600000: boom");

  Road refused;
  // The error names the bad entry by its index in securities, and nothing is sent.
  EXPECT_EQ(listSecurityIndustryMappings(ctx_, {{{"60&0000", Market("USHA")}}}, refused.Query()).error().message(),
            "securities[0].code must not contain &, =, CR, LF or NUL");
  EXPECT_TRUE(refused.texts.empty());
}

TEST_F(IndustriesTest, RelationRequests) {
  Road road;
  // Each blank payload reads as an empty reply, so all four calls succeed and only their texts are
  // checked.
  road.replies = {{" ", {}}, {" ", {}}, {" ", {}}, {" ", {}}};
  // The lower-case market is upper-cased and joined to the code in the request text.
  ASSERT_TRUE(listIndustryChildren(ctx_, {{{"881155", Market("ushi")}, ""}}, road.Query()).has_value());
  const std::vector<Security> futures = {{"600000", Market("USHA")}};
  ASSERT_TRUE(listSecurityFuturesRelations(ctx_, futures, road.Query()).has_value());
  ASSERT_TRUE(listFuturesRelatedSecurities(ctx_, road.Query()).has_value());
  // The code and market are trimmed, and the market upper-cased.
  ASSERT_TRUE(listSecurityAHRelations(ctx_, {{" 00700 ", Market(" uhkm ")}}, road.Query()).has_value());
  const std::vector<std::string> want = {
      "id=102&funcid=10&code=USHI881155&industry=details",
      "id=102&funcid=15&codelist=USHA(600000)",
      "id=102&funcid=16&blockname=CHINAFUTURELINK",
      "id=102&funcid=5&market=UHKM&code=00700",
  };
  EXPECT_EQ(road.texts, want);

  Road refused;
  // Each of these is refused before a text is sent, as the check after them confirms.
  EXPECT_EQ(listIndustryChildren(ctx_, {{{"", Market("USHI")}, ""}}, refused.Query()).error().message(),
            "code is required");
  EXPECT_EQ(listIndustryChildren(ctx_, {{{"881155", Market()}, ""}}, refused.Query()).error().message(),
            R"j(market is required for code "881155")j");
  EXPECT_EQ(listSecurityAHRelations(ctx_, {{" ", Market("UHKM")}}, refused.Query()).error().message(),
            "AH relative security code is required");
  EXPECT_EQ(listSecurityAHRelations(ctx_, {{"00700", Market(" ")}}, refused.Query()).error().message(),
            "AH relative security market is required");
  EXPECT_EQ(listSecurityAHRelations(ctx_, {{"007=00", Market("UHKM")}}, refused.Query()).error().message(),
            "security.code must not contain &, =, CR, LF or NUL");
  const std::vector<Security> noSecurities;
  EXPECT_EQ(listSecurityFuturesRelations(ctx_, noSecurities, refused.Query()).error().message(), "empty securities");
  EXPECT_TRUE(refused.texts.empty());

  // A reply with no text payload.
  Road missing;
  // An empty road answers with no payload, which this call reports as missing data.
  auto r = listFuturesRelatedSecurities(ctx_, missing.Query());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "future related stocks response data missing");
}

// A group's market is kept in each of its items (security, full code,
// source): a long market before many short items counts once per item,
// before any item is built.
TEST(BlockContentText, CountsTheMarketOfEveryItem) {
  budget::Scope scope(Context::Background());
  const std::string market(1000000, 'M');
  // One group: the long market, then the given number of items, each the code 1.
  auto content = [&](size_t items) {
    std::string text = market + "(1";
    for (size_t i = 1; i < items; ++i) text += ",1";
    return text + ")";
  };
  // Per item the market three times and two brackets; the items' text three times.
  auto counted = [&](size_t items) { return items * (3 * market.size() + 2) + 3 * (2 * items - 1); };
  ASSERT_TRUE(countBlockContentText(content(22)));
  EXPECT_EQ(budget::Current().text, counted(22));
  // A fresh scope starts the count at zero again.
  budget::Scope again(Context::Background());
  Status st = countBlockContentText(content(23));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge));
  EXPECT_EQ(st.error().message(),
            "reply text size " + std::to_string(counted(23)) + " exceeds limit " + std::to_string(budget::kMaxTextBytes));
  // The refused count charges nothing, since it is checked before any item is built.
  EXPECT_EQ(budget::Current().text, 0u);
}

}  // namespace
}  // namespace quote
