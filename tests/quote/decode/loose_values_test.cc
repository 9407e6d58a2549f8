/*
 * Tests the loose readers that turn JSON replies into texts, integers, flags, lists, market texts
 * and security identifiers. Most tests run a table of cases through one reader and compare each
 * result. J parses a case document and records a failure naming it when it does not parse. le32
 * builds the four-byte length prefix that lets a case pose as a prefixed reply body. The last test
 * drives the extension-bytes query through fixture replies and through hand-written query
 * functions.
 */
#include "quote/decode/loose_values.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/json_reader.h"
#include "support/fake_sorvai.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

// On a parse failure this returns an empty JsonValue after the EXPECT has named the document, so a
// bad table entry fails as that entry instead of dereferencing an empty result.
JsonValue J(std::string_view doc) {
  auto v = ParseJsonValue(doc);
  EXPECT_TRUE(v) << doc;
  return v ? *v : JsonValue();
}

// Stores n little-endian in four zeroed bytes, so le32(7) gives 07 00 00 00, the prefix for the
// seven-byte body {"a":1}.
std::string le32(uint32_t n) {
  std::string s(4, '\0');
  StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

// An empty want means the body yields no JSON. Per the table: a prefix equal to the rest's length
// is stripped, leading and trailing whitespace is cut, and bare numbers, bare strings, two
// documents, duplicate keys and empty bodies are all refused.
TEST(SorvaiValuesTest, ReplyNormalisation) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {le32(7) + R"({"a":1})", R"({"a":1})"},
      {le32(99) + R"({"a":1})", R"({"a":1})"},              // prefix not the length: tried after the whole body
      {" \r\n [1, 2] \n", "[1, 2]"},                            // trimmed, not re-encoded
      {"\x7b\x22\xd6\xd0\x22\x3a\x31\x7d", "{\"中\":1}"},  // GBK converted
      {"12", ""},
      {R"("text")", ""},
      {"{}{}", ""},
      {R"({"a":1,"a":2})", ""},
      {"{}", "{}"},  // four bytes or fewer: only the body itself
      {"abcd", ""},
      {"", ""},
  };
  // Each case dereferences the result, so even a refused body must come back as a value, an empty
  // text, and not as an error.
  for (const auto& c : cases) EXPECT_EQ(*normalizeSorvaiJSONResponse(c.body), c.want) << c.body;
}

// An escaped surrogate without its partner reads as U+FFFD in every reply
// reader: the strict one, the generic one and the Sorvai normalisation.
TEST(SorvaiValuesTest, LoneSurrogatesReadAsReplacementInEveryReader) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string pair = "\xF0\x9F\x98\x80";
  const struct {
    std::string text;  // a JSON text as written
    std::string want;
  } cases[] = {
      {R"("a\ud800b")", "a" + fffd + "b"},       // lone high
      {R"("a\udc00b")", "a" + fffd + "b"},       // lone low
      {R"("\ude00\ud83d")", fffd + fffd},        // a pair in the wrong order
      {R"("x\ud83d")", "x" + fffd},              // high at the end of the text
      {R"("\ud83d\ude00")", pair},               // a valid pair
      {R"("\ud800\ud83d\ude00")", fffd + pair},  // lone high, then a pair
  };
  // Every text goes through four readers: the strict reply reader, the generic parser (as a value
  // and as a member name), the prefixed normaliser and the reply decoder.
  for (const auto& c : cases) {
    const std::string doc = R"({"k":)" + c.text + "}";
    auto strict = json::ParseReply(doc);
    ASSERT_TRUE(strict) << doc;
    auto members = json::Members(*strict);
    ASSERT_TRUE(members) << doc;
    auto text = json::GetString((*members)[0].value);
    ASSERT_TRUE(text) << doc;
    EXPECT_EQ(*text, c.want) << doc;

    auto generic = ParseJsonValue(doc);
    ASSERT_TRUE(generic) << doc << ": " << generic.error().message();
    EXPECT_EQ(*generic->Find("k")->AsString(), c.want) << doc;
    // Member names take the same surrogate rule as values.
    auto key = ParseJsonValue(R"({)" + c.text + R"(:1})");  // as a member name too
    ASSERT_TRUE(key) << c.text;
    EXPECT_EQ(key->AsObject()->front().first, c.want) << c.text;

    // With a correct prefix the normaliser returns the document byte for byte, escapes still
    // written out, so it does not decode and re-encode strings.
    EXPECT_EQ(*normalizeSorvaiJSONResponse(le32(static_cast<uint32_t>(doc.size())) + doc), doc);
    auto sorvai = decodeSorvaiReply(doc, "empty");
    ASSERT_TRUE(sorvai) << doc;
    EXPECT_EQ(sorvaiStringValue(*sorvai->Find("k")), c.want) << doc;
  }
}

TEST(SorvaiValuesTest, ValueToText) {
  const struct {
    std::string doc;
    std::string text;
    int64_t integer;
  } cases[] = {
      {"null", "", 0},
      {R"("  x y  ")", "x y", 0},
      {"12.0", "12", 12},
      {"-3", "-3", -3},
      {"0.1", "0.1", 0},
      {"12.5", "12.5", 0},
      {"1e21", "1000000000000000000000", 0},
      {"true", "true", 0},
      {"false", "false", 0},
      {R"("12")", "12", 12},
      {R"(" 12")", "12", 0},  // integers are read from texts without trimming
      {R"("+7")", "+7", 7},
      {R"("-9223372036854775809")", "-9223372036854775809", INT64_MIN},
      {R"("99999999999999999999")", "99999999999999999999", INT64_MAX},
      {R"("12a")", "12a", 0},
      {R"([1,"a"])", R"([1,"a"])", 0},
      {R"({"k":[true]})", R"({"k":[true]})", 0},
      // Beyond the float range: an infinity, which has no text and no integer.
      {"1e400", "", 0},
      {"-1e309", "", 0},
      {"1" + std::string(400, '0'), "", 0},
      {"[1e400]", "[null]", 0},
      {"1e-400", "0", 0},
  };
  for (const auto& c : cases) {
    JsonValue v = J(c.doc);
    EXPECT_EQ(sorvaiStringValue(v), c.text) << c.doc;
    EXPECT_EQ(intFromJSONValue(v), c.integer) << c.doc;
  }
  // A padded YES and the number 2 read true; the text no and null read false.
  EXPECT_TRUE(boolFromJSONValue(J(R"(" YES ")")));
  EXPECT_TRUE(boolFromJSONValue(J("2")));
  EXPECT_FALSE(boolFromJSONValue(J(R"("no")")));
  EXPECT_FALSE(boolFromJSONValue(J("null")));
}

// A text kept from a value counts what is made of it: everything but a text
// of the reply (whose bytes the reply already holds).
TEST(SorvaiValuesTest, TextsMadeOfValuesCount) {
  const struct {
    std::string doc;
    std::string text;
    uint64_t counted;
  } cases[] = {
      {R"(" x ")", "x", 0},
      {"1e21", "1000000000000000000000", 22},
      {"true", "true", 4},
      {R"(["<"])", R"(["\u003c"])", 10},
      {R"({"a":[1,{}]})", R"({"a":[1,{}]})", 12},
  };
  for (const auto& c : cases) {
    // A fresh scope per case, so the counter holds only this conversion; the first case shows it
    // starts at 0.
    budget::Scope b(Context::Background());
    std::string out;
    ASSERT_TRUE(sorvaiText(J(c.doc), out)) << c.doc;
    EXPECT_EQ(out, c.text) << c.doc;
    EXPECT_EQ(budget::Current().text, c.counted) << c.doc;
  }
}

// From an array, items are trimmed and numbers are kept; empty texts and null are dropped. A lone
// string becomes one item with no split at commas. An object is followed through nested item
// members. Other members and scalars give an empty list.
TEST(SorvaiValuesTest, ListsOfTextsAndObjects) {
  using L = std::vector<std::string>;
  EXPECT_EQ(*sorvaiStringList(J(R"([" a ", "", 3, null])")), (L{"a", "3"}));
  EXPECT_EQ(*sorvaiStringList(J(R"(" a,b ")")), (L{"a,b"}));
  EXPECT_EQ(*sorvaiStringList(J(R"({"item":{"item":["x"]}})")), (L{"x"}));
  EXPECT_EQ(*sorvaiStringList(J(R"({"other":["x"]})")), L{});
  EXPECT_EQ(*sorvaiStringList(J("5")), L{});

  // Only object elements of the item array are taken; the scalar 3 and the nested array are passed
  // over.
  JsonValue items = J(R"({"item":[{"market":"17"},3,[{"market":1}],{"code":"x"}]})");
  auto got = *sorvaiMapItems(items);
  ASSERT_EQ(got.size(), 2u);  // both objects; the nested array is skipped
  EXPECT_EQ(got[1]->Text(), R"({"code":"x"})");
  JsonValue plain = J(R"({"code":"x"})");
  // sorvaiMapItems finds no items in a bare object without item, while sorvaiAnyMapItems takes the
  // object itself as the one item.
  EXPECT_TRUE(sorvaiMapItems(plain)->empty());
  ASSERT_EQ(sorvaiAnyMapItems(plain)->size(), 1u);
  // Unlike the plain object above, an object with a market member is taken as one item, even when
  // that member is null.
  EXPECT_EQ(sorvaiMapItems(J(R"({"market":null})"))->size(), 1u);  // a null member still counts
}

// Input is trimmed and upper-cased. A known id or text yields both halves. An unknown text keeps
// its upper-cased form and gets no id, and an unknown number is kept as the text. Blank input
// gives an empty market.
TEST(SorvaiValuesTest, MarketTexts) {
  EXPECT_EQ(normalizeSorvaiSecurityMarket(" 17 "), (SorvaiMarket{"USHA", "17"}));
  EXPECT_EQ(normalizeSorvaiSecurityMarket("usha"), (SorvaiMarket{"USHA", "17"}));
  EXPECT_EQ(normalizeSorvaiSecurityMarket("xyz"), (SorvaiMarket{"XYZ", ""}));
  EXPECT_EQ(normalizeSorvaiSecurityMarket("16"), (SorvaiMarket{"16", ""}));
  EXPECT_EQ(normalizeSorvaiSecurityMarket(" "), (SorvaiMarket{}));
  // Only market texts are known, in any letter case; unknown texts, unknown ids and the padded 017
  // are not.
  EXPECT_FALSE(knownSorvaiSecurityMarket("xyz"));
  EXPECT_FALSE(knownSorvaiSecurityMarket("16"));
  EXPECT_FALSE(knownSorvaiSecurityMarket("017"));
  EXPECT_TRUE(knownSorvaiSecurityMarket("usZa"));
  // Old numeric ids map through a table; an id outside it, or a non-numeric one, gives an empty
  // text.
  EXPECT_EQ(sorvaiMarketFromOldID("151"), "USTM");
  EXPECT_EQ(sorvaiMarketFromOldID("16"), "USHI");
  EXPECT_EQ(sorvaiMarketFromOldID("99999"), "");
  EXPECT_EQ(sorvaiMarketFromOldID("x"), "");
}

// The expected fields read, by the table, as code, market id, market text, full code and the
// trimmed token. Accepted forms: code.market (with extra dotted parts, the last one decides),
// id:code, code:text and a market text prefixed to the code. A bare code takes the default market
// and is written back as id:code. An unknown suffix such as .SH stays in the code, but only when
// there is a default market.
TEST(SorvaiValuesTest, TokensInEveryNotation) {
  const struct {
    std::string token;
    std::string default_market;
    bool ok;
    SorvaiSecurity want;
  } cases[] = {
      {"600000.17", "", true, {"600000", "17", "USHA", "USHA600000", "600000.17"}},
      {" 600000 . x . 33 ", "", true, {"600000", "33", "USZA", "USZA600000", "600000 . x . 33"}},
      {"17:600000", "", true, {"600000", "17", "USHA", "USHA600000", "17:600000"}},
      {"600000:usha", "", true, {"600000", "17", "USHA", "USHA600000", "600000:usha"}},
      {"USHA600000", "", true, {"600000", "17", "USHA", "USHA600000", "USHA600000"}},
      {"usha600000", "", true, {"600000", "17", "USHA", "USHA600000", "usha600000"}},
      {"600000", "33", true, {"600000", "33", "USZA", "USZA600000", "33:600000"}},
      {"600000.SH", "33", true, {"600000.SH", "33", "USZA", "USZA600000.SH", "33:600000.SH"}},
      {"600000.SH", "", false, {}},
      {"USHA:", "33", false, {}},  // the market side decides, and the code is empty
      {"600000", "", false, {}},
      {"600000", "16", false, {}},  // 16 is no known market text
      {"  ", "33", false, {}},
      {"USHA", "", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parseSorvaiSecurityToken(c.token, c.default_market);
    ASSERT_EQ(got.has_value(), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.token;
    }
  }
  // The old-id parser refuses the id:code form, an empty code, and a market text after the dot.
  EXPECT_FALSE(parseSorvaiOldIDSecurity("17:600000"));
  EXPECT_FALSE(parseSorvaiOldIDSecurity(".17"));
  EXPECT_FALSE(parseSorvaiOldIDSecurity("600000.USHA"));
}

TEST(SorvaiValuesTest, CommaSplitAndObjects) {
  using L = std::vector<std::string>;
  // Only commas split. Parts are trimmed and empty parts dropped, so a trailing comma adds
  // nothing.
  EXPECT_EQ(*splitSorvaiParsedSecurityToken(" a , , b ,"), (L{"a", "b"}));
  EXPECT_EQ(*splitSorvaiParsedSecurityToken("a;b"), (L{"a;b"}));
  EXPECT_EQ(*splitSorvaiParsedSecurityToken("  "), L{});

  // A fullCode that parses wins over code and market (USZA000001 beats market 17). stock_code and
  // symbol serve as the code, and marketid, exchange or the default serve as the market. A
  // full_code that does not parse falls back to code plus exchange. A missing code or an unknown
  // market fails.
  const struct {
    std::string doc;
    std::string default_market;
    bool ok;
    SorvaiSecurity want;
  } cases[] = {
      {R"({"fullCode":"USZA000001","code":"x","market":"17"})", "", true,
       {"000001", "33", "USZA", "USZA000001", "USZA000001"}},
      {R"({"stock_code":"600000","marketid":17})", "", true, {"600000", "17", "USHA", "USHA600000", "17:600000"}},
      {R"({"symbol":"000001"})", "33", true, {"000001", "33", "USZA", "USZA000001", "33:000001"}},
      {R"({"full_code":"bad","code":"600000","exchange":"17"})", "", true,
       {"600000", "17", "USHA", "USHA600000", "17:600000"}},
      {R"({"name":"x","market":"17"})", "", false, {}},
      {R"({"code":"600000","market":"xyz"})", "", false, {}},
  };
  for (const auto& c : cases) {
    auto got = sorvaiSecurityFromMap(J(c.doc), c.default_market);
    ASSERT_EQ(got.has_value(), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.doc;
    }
  }
}

TEST(SorvaiValuesTest, ExtensionBytesOfAReply) {
  // The fixture replies record each query text, so the test also checks that the query went out
  // once, unchanged.
  auto replies = testing::Replies({testing::SorvaiExtReply(R"({"a":1})")});
  auto body = querySorvaiExtBytesContext(Context::Background(), "id=1600", testing::HxFileFromReply(replies));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, R"({"a":1})");
  EXPECT_EQ(replies->texts, std::vector<std::string>{"id=1600"});

  // A file with no extension reports the body as missing.
  SorvaiHxQuery none = [](const Context&, std::string_view) -> Result<marketwire::HxFile> {
    return marketwire::HxFile();
  };
  EXPECT_EQ(querySorvaiExtBytesContext(Context::Background(), "id=1600", none).error().message(),
            "sorvai response body missing");
  // An extension holding a number rather than bytes is reported as unsupported.
  SorvaiHxQuery number = [](const Context&, std::string_view) -> Result<marketwire::HxFile> {
    marketwire::HxFile f;
    f.extension = uint32_t{5};
    return f;
  };
  EXPECT_EQ(querySorvaiExtBytesContext(Context::Background(), "id=1600", number).error().message(),
            "unsupported sorvai response body");
}

}  // namespace
}  // namespace quote
