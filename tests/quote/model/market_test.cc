/*
 * Tests the market dictionary and the helpers that read it. These cover the built-in table sorted
 * by code, and lookups by code and by old numeric id. They also cover Unicode-aware normalising of
 * market codes, reading cloud market ids and protocol markets, and checks on source rows. The JSON
 * form of the model types, the strict decimal parser and the period codes are tested too.
 */
#include "quote/model/market.h"

#include <gtest/gtest.h>

#include "internal/support/json_writer.h"
#include "quote/model/period.h"

namespace quote {
namespace {

class MarketDictionaryTest : public ::testing::Test {
 protected:
  // Builds the shared dictionary that marketDictionary() and the lookups read; a repeat build also
  // succeeds.
  void SetUp() override { ASSERT_TRUE(buildMarketDictionary()); }
};

TEST_F(MarketDictionaryTest, BuiltinTableBuildsSortedWithIndexes) {
  const MarketDictionary& d = marketDictionary();
  // The definitions are strictly increasing by code, and each has an info record.
  ASSERT_EQ(d.definitions.size(), 128u);
  ASSERT_EQ(d.infos.size(), 128u);
  for (size_t i = 1; i < d.definitions.size(); ++i) {
    EXPECT_LT(d.definitions[i - 1].market, d.definitions[i].market);
  }
  const MarketDefinition* usha = d.FindDefinition("USHA");
  ASSERT_NE(usha, nullptr);
  EXPECT_EQ(*usha, (MarketDefinition{"USHA", "沪市A股", "沪A", 17, true}));
  // A market without names keeps its id and an info record with empty names.
  const MarketInfo* ubii = d.FindInfo("UBII");
  ASSERT_NE(ubii, nullptr);
  EXPECT_EQ(*ubii, (MarketInfo{"UBII", "", ""}));
  EXPECT_EQ(marketOldIDByCode("UBII"), 208);
  // FindDefinition takes the code as stored and does not normalise case.
  EXPECT_EQ(d.FindDefinition("usha"), nullptr);
  // Every built definition carries an old id; only id 0 is shared.
  EXPECT_EQ(d.codes_by_old_id.size(), 128u - 11u);
  EXPECT_EQ(buildMarketDictionary().has_value(), true);  // idempotent
}

TEST_F(MarketDictionaryTest, NormaliseUsesUnicodeUpperCase) {
  EXPECT_EQ(normalizeMarketCode("u\u017Fha"), "USHA");  // long s upper-cases to S
  EXPECT_EQ(marketOldIDByCode(" u\u017Fha "), 17);
  // Full-width letters map to full-width capitals (not to ASCII).
  EXPECT_EQ(normalizeMarketCode("\uFF55\uFF53\uFF48\uFF41"), "\uFF35\uFF33\uFF28\uFF21");
  EXPECT_EQ(normalizeMarketCode("\u00E4\u03C3\u0434"), "\u00C4\u03A3\u0414");
  EXPECT_EQ(normalizeMarketCode("\u00DF"), "\u00DF");  // no single-character capital
  // An invalid UTF-8 byte becomes U+FFFD instead of failing.
  EXPECT_EQ(normalizeMarketCode("us\xFFha"), "US\uFFFDHA");
}

TEST_F(MarketDictionaryTest, Lookups) {
  // Ideographic space and tab are trimmed as well as ASCII blanks.
  EXPECT_EQ(normalizeMarketCode("\u3000usha\t"), "USHA");
  EXPECT_EQ(marketOldIDByCode(" usha "), 17);
  EXPECT_EQ(marketOldIDByCode("USXX"), std::nullopt);
  // Old id 0 is a real id, unlike the nullopt an unknown code gives.
  EXPECT_EQ(marketOldIDByCode("UAOS"), 0);

  auto id = marketID("USZA");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 33);
  auto unknown = marketID(" usxx ");
  ASSERT_FALSE(unknown);
  // The message quotes the trimmed text, not the upper-cased one.
  EXPECT_EQ(unknown.error().message(), "unknown market \"usxx\"");

  struct CloudCase {
    std::string_view text;
    std::string want;
    std::string error;
  } cloud[] = {
      {"17", "USHA", ""},
      {" 33 ", "USZA", ""},
      {"0", "UAOS", ""},  // UCTF and ten others share 0; the smallest code wins
      {"+17", "USHA", ""},
      {"abc", "", "invalid cloud market id \"abc\""},
      {" x\n", "", "invalid cloud market id \" x\\n\""},
      {"999", "", "unknown cloud market id 999"},
      {"-5", "", "unknown cloud market id -5"},
  };
  // Cloud ids are trimmed and then read as decimal with an optional '+'. Non-numbers and numbers
  // without a market give different errors, and the bad text is quoted with escapes.
  for (const auto& c : cloud) {
    auto got = marketCodeFromCloudMarketID(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  EXPECT_EQ(marketOldIDByCode("UCTF"), 0);

  struct SecCase {
    std::string_view code, market;
    Security want;
  } secs[] = {
      {" 600000 ", "17", {"600000", "USHA"}},
      {"600000", " 33", {"600000", "USZA"}},
      {"600000", "usha", {"600000", "usha"}},
      {"600000", "999", {"600000", "999"}},
      {"700", " HK ", {"700", "HK"}},
  };
  // A numeric market is read as a cloud id. Other markets are trimmed but kept as written, so
  // 'usha' stays lower case and the unknown '999' stays '999'.
  for (const auto& c : secs) EXPECT_EQ(canonicalSecurityFromProtocolMarket(c.code, c.market), c.want) << c.market;
}

TEST(MarketDefinitions, MalformedRowsFailWithRowIndex) {
  struct Case {
    std::vector<MarketSourceRow> rows;
    std::string want;
  } cases[] = {
      {{{"USHA", "", "", 17}, {"usza", "", "", 33}}, "entry 1: market code \"usza\" must be four uppercase characters"},
      {{{"USH", "", "", 17}}, "entry 0: market code \"USH\" must be four uppercase characters"},
      {{{"USHAA", "", "", 17}}, "entry 0: market code \"USHAA\" must be four uppercase characters"},
      {{{" USH", "", "", 17}}, "entry 0: market code \" USH\" must be four uppercase characters"},
      {{{"USHA", "", "", 17}, {"USZA", "", "", 33}, {"USHA", "", "", 18}}, "entry 2: duplicate market code USHA"},
      {{{"USHA", "", "", 17}, {"USZA", "", "", -1}}, "entry 1: old market ID must not be negative"},
  };
  // Both entry points fail; Build prefixes the same message, and entry indexes count from zero.
  for (const auto& c : cases) {
    auto defs = buildMarketDefinitions(c.rows);
    ASSERT_FALSE(defs) << c.want;
    EXPECT_EQ(defs.error().message(), c.want);
    auto dict = MarketDictionary::Build(c.rows);
    ASSERT_FALSE(dict);
    EXPECT_EQ(dict.error().message(), "build market definitions: " + c.want);
  }
}

TEST(MarketDefinitions, TrimsNamesSortsAndSmallestCodeWinsSharedID) {
  // Names lose surrounding spaces and tabs; of UZZZ and UAAA, which share id 5, the smaller code
  // UAAA owns it.
  std::vector<MarketSourceRow> rows = {{"UZZZ", " 名 ", "\t短", 5}, {"UAAA", "", "", 5}, {"UMMM", "", "", 6}};
  auto d = MarketDictionary::Build(rows);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->definitions.size(), 3u);
  EXPECT_EQ(d->definitions[0].market, Market("UAAA"));
  EXPECT_EQ(d->definitions[2], (MarketDefinition{"UZZZ", "名", "短", 5, true}));
  ASSERT_NE(d->FindCodeByOldID(5), nullptr);
  EXPECT_EQ(*d->FindCodeByOldID(5), "UAAA");
  EXPECT_EQ(*d->FindCodeByOldID(6), "UMMM");
  EXPECT_EQ(d->FindCodeByOldID(7), nullptr);
}

TEST(MarketTypes, JSON) {
  JsonWriter w;
  w.BeginArray();
  Security{"600000", "USHA"}.Write(w);
  // Empty name and pinyin are left out of the JSON.
  Block{881, "", ""}.Write(w);
  Block{882, "银行", "yh"}.Write(w);
  // Empty names and a zero old id are left out, but has_old_market_id still shows.
  MarketDefinition{"UAOS", "美股期权", "", 0, true}.Write(w);
  MarketDefinition{"USHA", "", "沪A", 17, true}.Write(w);
  w.EndArray();
  EXPECT_EQ(w.str(),
            R"([{"code":"600000","market":"USHA"},{"id":881},{"id":882,"name":"银行","pinyin":"yh"},)"
            R"({"market":"UAOS","name":"美股期权","has_old_market_id":true},)"
            R"({"market":"USHA","short_name":"沪A","old_market_id":17,"has_old_market_id":true}])");
  EXPECT_EQ((Security{"600000", "USHA"}).FullCode(), "USHA600000");
}

TEST(MarketHelpers, ParseDecimalInt64) {
  EXPECT_EQ(parseDecimalInt64("017"), 17);
  EXPECT_EQ(parseDecimalInt64("+5"), 5);
  EXPECT_EQ(parseDecimalInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimalInt64("9223372036854775807"), INT64_MAX);
  // Only an optional sign followed by digits within int64 is accepted: no spaces, exponents, hex
  // or overflow.
  for (std::string_view bad : {"", "+", "-", "+-1", "9223372036854775808", "1 ", " 1", "1e3", "0x10"}) {
    EXPECT_EQ(parseDecimalInt64(bad), std::nullopt) << bad;
  }
}

TEST(Period, CodesAndLabels) {
  EXPECT_EQ(Period1m, 12289);
  EXPECT_EQ(PeriodDay, 16384);
  EXPECT_EQ(PeriodQuarterly, 24579);
  EXPECT_EQ(periodLabel(PeriodWeek), "周线");
  EXPECT_EQ(periodLabel(1), "");
  // Every listed period code has a value of at least 3 in its bits from 12 up.
  for (const auto& p : kPeriods) EXPECT_GE(p.code >> 12, 3) << p.name;
}

}  // namespace
}  // namespace quote
