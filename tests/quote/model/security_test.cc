/*
 * Checks the security-code helpers: splitting and normalising market-prefixed codes, resolving
 * lettered and numeric market ids, reading block ids from tokens and reply text, grouping
 * securities by market, validating query windows and session names, and strict JSON binding of the
 * model types. Most tests run a table of cases through one function and compare either the value
 * or, through errOf, the exact error text. A case that expects an error therefore fails both when
 * the call succeeds and when the message differs.
 */
#include "quote/model/security.h"

#include <gtest/gtest.h>

#include "internal/support/json_writer.h"

namespace quote {
namespace {

// Makes an owned copy of the message so that tests can compare it with string literals.
std::string errText(const Error& e) { return std::string(e.message()); }

// Returns the error text of a failed Result. A Result that holds a value records a test failure
// and yields an empty string, so the comparison that follows also fails instead of reading error()
// from a success.
template <typename T>
std::string errOf(const Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : errText(r.error());
}

// The table fixes these rules. Blanks around the input are trimmed. The prefix is matched
// case-insensitively and returned upper-cased. The remainder is not trimmed again, so "USHA
// 600000" keeps " 600000". A bare prefix, an unrecognised prefix such as UXXX and the empty string
// all give full == false, with the trimmed input as the code.
TEST(SecuritySplitTest, FullCodes) {
  struct Case {
    std::string in, market, code;
    bool full;
  };
  const Case cases[] = {
      {"USHA", "", "USHA", false},
      {"  ushA600000 \t", "USHA", "600000", true},
      {"UXXX600000", "", "UXXX600000", false},
      {" UXXX600000 ", "", "UXXX600000", false},
      {"USHA 600000", "USHA", " 600000", true},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    SplitCode s = splitFullSecurityCode(c.in);
    EXPECT_EQ(s.market, c.market) << c.in;
    EXPECT_EQ(s.code, c.code) << c.in;
    EXPECT_EQ(s.full, c.full) << c.in;
  }
}

// Lettered ids are trimmed and upper-cased, and "UQQQ" passes through as well as "USZA". An empty
// id stays empty. Numeric ids are trimmed and then looked up, so "999" fails as unknown, while
// "SH" is rejected as invalid.
TEST(SecuritySplitTest, IndustryNameMarket) {
  EXPECT_EQ(normalizeIndustryNameMarket(" usza ")->String(), "USZA");
  EXPECT_EQ(normalizeIndustryNameMarket("UQQQ")->String(), "UQQQ");
  EXPECT_EQ(normalizeIndustryNameMarket("")->String(), "");
  EXPECT_EQ(normalizeIndustryNameMarket(" 17 ")->String(), "USHA");
  EXPECT_EQ(normalizeIndustryNameMarket("0")->String(), "UAOS");
  EXPECT_EQ(errOf(normalizeIndustryNameMarket("SH")), "invalid cloud market id \"SH\"");
  EXPECT_EQ(errOf(normalizeIndustryNameMarket("999")), "unknown cloud market id 999");
}

// A blank code yields the zero Security, whatever the market. A code without a prefix needs the
// market argument, and a prefixed code supplies its own. When both are present they must agree:
// usha matches USHA. The mismatch message quotes the code as given, untrimmed.
TEST(SecuritySplitTest, IndustryNameSecurity) {
  auto empty = normalizeIndustryNameSecurity({"  ", "USHA"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Security{});
  EXPECT_EQ(errOf(normalizeIndustryNameSecurity({"600000", ""})), "empty market for code \"600000\"");
  EXPECT_EQ(*normalizeIndustryNameSecurity({" usha600000", ""}), (Security{"600000", "USHA"}));
  // The market argument may be a numeric id; it is resolved as normalizeIndustryNameMarket
  // resolves it.
  EXPECT_EQ(*normalizeIndustryNameSecurity({"600000", " 33 "}), (Security{"600000", "USZA"}));
  EXPECT_EQ(*normalizeIndustryNameSecurity({"USHA600000", "usha"}), (Security{"600000", "USHA"}));
  EXPECT_EQ(errOf(normalizeIndustryNameSecurity({" USHA600000", "USZA"})),
            "code \" USHA600000\" market USHA does not match request market USZA");
}

// The result is the upper-cased market followed by the code. The market comes from the code's
// prefix or from the argument, and the two must agree when both are present.
TEST(SecuritySplitTest, FullSecurityCode) {
  EXPECT_EQ(errOf(fullSecurityCode({"USHA600000", "USZA"})),
            "code \"USHA600000\" market USHA does not match request market USZA");
  EXPECT_EQ(*fullSecurityCode({"USHA600000", ""}), "USHA600000");
  EXPECT_EQ(*fullSecurityCode({" usha600000 ", ""}), "USHA600000");
  EXPECT_EQ(*fullSecurityCode({"USHA600000", " usha"}), "USHA600000");
  EXPECT_EQ(errOf(fullSecurityCode({"600000", ""})), "market is required for code \"600000\"");
  EXPECT_EQ(*fullSecurityCode({"600000", "usha"}), "USHA600000");
  EXPECT_EQ(*fullSecurityCode({"600000", "17"}), "USHA600000");
  // A blank code is an error here, whereas normalizeIndustryNameSecurity returns an empty Security
  // for it.
  EXPECT_EQ(errOf(fullSecurityCode({" ", "USHA"})), "code is required");
  EXPECT_EQ(errOf(fullSecurityCode({"600000", "SH"})), "invalid cloud market id \"SH\"");
}

// The table shows how tokens read. An 0x or 0X prefix, or hex letters as in "1a", read as base 16
// (26), while all-digit tokens stay decimal: "885" is 885. Blanks around a token are trimmed and a
// leading + is accepted. A leading minus is reported as overflowing int, not as bad syntax. Values
// beyond int64 fail with "value out of range".
TEST(SecurityBlockIDTest, Tokens) {
  struct Case {
    std::string in;
    int64_t id;
    std::string err;
  };
  const Case cases[] = {
      {"0x1A", 26, ""},
      {"0X1a", 26, ""},
      {"1a", 26, ""},
      {"885", 885, ""},
      {"8850", 8850, ""},
      {" 42 ", 42, ""},
      {"+7", 7, ""},
      {"0x", 0, "parse block id \"0x\": invalid syntax"},
      {"-5", 0, "block id \"-5\" overflows int"},
      {"-1a", 0, "block id \"-1a\" overflows int"},
      {"", 0, "block id is empty"},
      {"  ", 0, "block id is empty"},
      {"12g", 0, "parse block id \"12g\": invalid syntax"},
      {"0x8000000000000000", 0, "parse block id \"0x8000000000000000\": value out of range"},
      {"99999999999999999999", 0, "parse block id \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = parseBlockIDToken(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.id) << c.in;
    } else {
      EXPECT_EQ(errOf(r), c.err) << c.in;
    }
  }
}

// The explicit length 11 keeps the embedded NUL bytes, which the const char* constructor would
// stop at. NULs, blanks and the separators , ; CR LF are skipped. Text with no token gives id 0
// rather than an error, and the name is trimmed.
TEST(SecurityBlockIDTest, ReplyText) {
  auto b = parseBlockIDText(" 半导体 ", std::string("\0\0 ,;\r\n\t \0", 11));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, 0);
  EXPECT_EQ(b->name, "半导体");
  b = parseBlockIDText("x", "");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, 0);
  // Only the first token counts: "885,0x10" gives 885.
  b = parseBlockIDText("x", std::string("\0;885,0x10\n", 11));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, 885);
  EXPECT_EQ(errOf(parseBlockIDText("x", "zz,1")), "parse block id \"zz\": invalid syntax");
}

// normalizedSecurity trims both fields but keeps the market's case. A market made only of U+3000
// counts as blank, so trimming reaches beyond ASCII white space.
TEST(SecurityNormaliseTest, Normalise) {
  EXPECT_EQ(*normalizedSecurity({" 600000\t", " usha "}), (Security{"600000", "usha"}));
  EXPECT_EQ(errOf(normalizedSecurity({" ", " "})), "security.code is required");
  EXPECT_EQ(errOf(normalizedSecurity({"600000", "\u3000"})), "security.market is required");
}

// Markets keep the order of their first appearance, and codes keep their order within a market.
// Entries that are equal after trimming collapse into one. Markets are compared by exact text
// after trimming, so "USHA " joins "USHA" while "usha" forms a group of its own.
TEST(SecurityNormaliseTest, Grouping) {
  const std::vector<Security> in = {
      {"000001", "USZA"}, {"600000", "USHA"}, {"000001", "USZA"}, {" 000002", "USZA"}, {"600000", "USHA "},
      {"600000", "usha"},
  };
  auto groups = groupSecuritiesByMarket(in);
  ASSERT_TRUE(groups);
  const std::vector<SecurityMarketGroup> want = {
      {"USZA", {{"000001", "USZA"}, {"000002", "USZA"}}},
      {"USHA", {{"600000", "USHA"}}},
      {"usha", {{"600000", "usha"}}},
  };
  EXPECT_EQ(*groups, want);

  EXPECT_EQ(errOf(groupSecuritiesByMarket({})), "securities is required");
  // The blank market comes last, after valid entries, and the whole call still fails with no
  // partial groups.
  const std::vector<Security> bad = {{"000001", "USZA"}, {"600000", "USHA"}, {"600001", " "}};
  EXPECT_EQ(errOf(groupSecuritiesByMarket(bad)), "security.market is required");
}

// A recognised prefix in the code overrides the given market. Without one, the trimmed code keeps
// the market exactly as passed, blanks included. A bare prefix such as "USHA" counts as a code
// with no prefix.
TEST(SecurityNormaliseTest, ProtocolSecurityAndOldID) {
  EXPECT_EQ(protocolSecurity("usha600000", "USZA"), (Security{"600000", "USHA"}));
  EXPECT_EQ(protocolSecurity(" 600000 ", "USZA"), (Security{"600000", "USZA"}));
  EXPECT_EQ(protocolSecurity("USHA", " usza"), (Security{"USHA", " usza"}));

  // Letter codes are trimmed, upper-cased and turned into numeric ids. Numeric strings, negative
  // ones included, and unrecognised codes are returned unchanged.
  EXPECT_EQ(normalizeOldMarketID(""), "");
  EXPECT_EQ(normalizeOldMarketID("17"), "17");
  EXPECT_EQ(normalizeOldMarketID("-3"), "-3");
  EXPECT_EQ(normalizeOldMarketID("usha"), "17");
  EXPECT_EQ(normalizeOldMarketID(" USZA "), "33");
  EXPECT_EQ(normalizeOldMarketID("UQQQ"), "UQQQ");
}

Time at(int64_t sec) { return Time::FromUnix(sec, 0, 0); }

// A count alone gives {-count, 0, false}. Start and end together give their Unix seconds and true.
// A count combined with either time, a negative count, or neither form is an error. The order
// check uses the full times, while the bounds keep whole seconds only: end FromUnix(200, 999, 0)
// still gives 200.
TEST(SecurityWindowTest, Bounds) {
  struct Case {
    QueryWindow w;
    WindowBounds want;
    std::string err;
  };
  const Case cases[] = {
      {{5, {}, {}}, {-5, 0, false}, ""},
      {{5, at(100), {}}, {}, "window must set count or start/end, not both"},
      {{5, {}, at(100)}, {}, "window must set count or start/end, not both"},
      {{-1, {}, {}}, {}, "window.count must be positive"},
      {{0, at(100), {}}, {}, "window requires positive count or both start and end"},
      {{0, {}, {}}, {}, "window requires positive count or both start and end"},
      {{0, at(100), at(100)}, {100, 100, true}, ""},
      {{0, at(100), at(99)}, {}, "window.end is before window.start"},
      {{0, Time::FromUnix(100, 500, 0), Time::FromUnix(100, 0, 3600)}, {}, "window.end is before window.start"},
      {{0, Time::FromUnix(100, 0, 28800), Time::FromUnix(200, 999, 0)}, {100, 200, true}, ""},
      // The zero date-time written out counts as unset.
      {{0, Time::FromUnix(-62135596800, 0, 0), at(5)}, {}, "window requires positive count or both start and end"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = cases[i].w.protocolBounds();
    if (cases[i].err.empty()) {
      ASSERT_TRUE(r) << i << ": " << r.error().message();
      EXPECT_EQ(*r, cases[i].want) << i;
    } else {
      EXPECT_EQ(errOf(r), cases[i].err) << i;
    }
  }
}

// Strict decoding rejects an unknown key ("size") and a key that differs only in case ("Market").
// Write omits a zero count and unset times, and writes times as RFC 3339 in UTC.
TEST(SecurityWindowTest, JSON) {
  QueryWindow w;
  ASSERT_TRUE(json::DecodeStrict(R"({"count":5})", w));
  EXPECT_EQ(w.count, 5);
  EXPECT_TRUE(timeIsUnset(w.start));
  ASSERT_TRUE(json::DecodeStrict(R"({"start":"2024-03-05T09:30:00+08:00","end":"2024-03-05T10:00:00Z"})", w));
  // 09:30 at +08:00 is 01:30 UTC, which is 1709602200; the end is 10:00 UTC, 30600 seconds later.
  EXPECT_EQ(w.start.unix_sec, 1709602200);
  EXPECT_EQ(w.end.unix_sec, 1709632800);
  EXPECT_FALSE(json::DecodeStrict(R"({"count":5,"size":1})", w));

  JsonWriter out;
  QueryWindow{3, {}, {}}.Write(out);
  EXPECT_EQ(out.str(), R"({"count":3})");
  JsonWriter out2;
  QueryWindow{0, at(0), at(60)}.Write(out2);
  EXPECT_EQ(out2.str(), R"({"start":"1970-01-01T00:00:00Z","end":"1970-01-01T00:01:00Z"})");

  Security s;
  ASSERT_TRUE(json::DecodeStrict(R"({"code":"600000","market":"USHA"})", s));
  EXPECT_EQ(s, (Security{"600000", "USHA"}));
  EXPECT_FALSE(json::DecodeStrict(R"({"code":"600000","Market":"USHA"})", s));
}

// Session names must match exactly. A different case, blanks on either side and empty text all get
// the same error.
TEST(SecurityWindowTest, Session) {
  EXPECT_TRUE(validateExtendedHoursSession("pre_market"));
  EXPECT_TRUE(validateExtendedHoursSession("post_market"));
  for (std::string_view bad : {"Pre_market", " pre_market", "", "post_market "}) {
    auto st = validateExtendedHoursSession(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), "session must be \"pre_market\" or \"post_market\"");
  }
}

TEST(SecurityDecodeTest, BlockBindsStrictly) {
  Block b;
  ASSERT_TRUE(json::DecodeStrict(R"({"id":881101,"name":"x","pinyin":"y"})", b));
  EXPECT_EQ(b, (Block{881101, "x", "y"}));
  // Strict binding rejects a string where a number is expected, an unknown key, a fractional id
  // and an array in place of the name.
  for (const char* bad : {R"({"id":"881101"})", R"({"id":1,"extra":1})", R"({"id":1.5})", R"({"name":["x"]})"}) {
    Block out;
    EXPECT_FALSE(json::DecodeStrict(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace quote
