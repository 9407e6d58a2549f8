/*
 * Tests the market security names path. buildMarketSecurityNamesReq checks the market and escapes
 * three version strings into one stocknamever value. parseMarketSecurityNamesPayload reads a
 * payload made of a little-endian total length, a NUL-ended header text and three length-prefixed
 * GBK INI segments. The header's upnametype list labels the segments and picks which become items,
 * whose sections turn into entries. Several tests run inside a budget::Scope to check that parsing
 * counts records and text, looks at the deadline in steps, and stops for a cancelled context.
 */
#include "quote/reference/security_names.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/fake_quote_server.h"
#include "support/budget_looks.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using namespace std::string_literals;

using testing::BinaryExtensionReply;
using testing::EncodeSecurityNamesPayload;
using testing::LE32;
using testing::NamesTotal;

Result<MarketSecurityNamesResult> parse(const std::string& payload) {
  return parseMarketSecurityNamesPayload(AsBytes(payload));
}

std::string json(const MarketSecurityNamesResult& r) {
  JsonWriter w;
  r.Write(w);
  return w.Take();
}

TEST(SecurityNamesRequest, EscapesTheVersions) {
  // The three versions are joined with ; and then escaped, so "1;2", "" and "a=b" become
  // 1^a2^a^aa^eb. Three empty versions leave only the two separators, ^a^a.
  EXPECT_EQ(*buildMarketSecurityNamesReq({" USHA ", "1;2", "", "a=b"}),
            "id=241&instance=241&market=USHA&stocknamever=1^a2^a^aa^eb");
  EXPECT_EQ(*buildMarketSecurityNamesReq({"USHA", "", "", ""}), "id=241&instance=241&market=USHA&stocknamever=^a^a");
  // Each reserved character becomes ^ plus a letter, ^ itself is doubled, and other bytes such as
  // UTF-8 é pass through unchanged.
  EXPECT_EQ(encodeMarketSecurityNameClientVersion("^=,\r\n-~()[];é"), "^^^e^c^r^n^s^t^p^P^b^B^a\xC3\xA9");
  EXPECT_EQ(buildMarketSecurityNamesReq({" ", "", "", ""}).error().message(), "market is required");
  // & and NUL are refused instead of escaped, because either could end or split the request.
  EXPECT_EQ(buildMarketSecurityNamesReq({"USHA", "1&id=9", "", ""}).error().message(),
            "realtime_version_ini must not contain & or NUL");
  EXPECT_EQ(buildMarketSecurityNamesReq({"USHA", "", "", std::string("a\0b", 3)}).error().message(),
            "base_version_ini must not contain & or NUL");
}

TEST(SecurityNamesPayload, TotalLengthForms) {
  const std::array<std::string, 3> segs = {"", "", ""};
  // The total may count either the bytes after the length field or the whole payload, and both
  // forms parse.
  std::string after = EncodeSecurityNamesPayload("upnametype=real_full", segs, NamesTotal::kAfterLength);
  std::string whole = EncodeSecurityNamesPayload("upnametype=real_full", segs, NamesTotal::kWholePayload);
  EXPECT_TRUE(parse(after));
  EXPECT_TRUE(parse(whole));
  std::string beyond = whole;
  // StoreLE rewrites the leading length to one more than the payload's size, which neither form
  // can accept.
  StoreLE(reinterpret_cast<uint8_t*>(beyond.data()), static_cast<uint32_t>(beyond.size() + 1));
  EXPECT_EQ(parse(beyond).error().message(), "market security names total length " +
                                                  std::to_string(beyond.size() + 1) + " exceeds payload length " +
                                                  std::to_string(beyond.size()));
}

TEST(SecurityNamesPayload, Failures) {
  struct Case {
    std::string payload;
    std::string want;
  } cases[] = {
      {"abc", "market security names payload too short"},
      {LE32(0) + "x", "market security names payload has invalid total length 0"},
      {LE32(3) + "abc", "market security names header terminator missing"},
      {LE32(5) + "hdr\0"s + "x", "market security names segment 0 length missing"},
      {LE32(12) + "h\0"s + LE32(0) + LE32(9) + "ab", "market security names segment 1 length 9 exceeds payload"},
      {LE32(14) + "h\0"s + LE32(0) + LE32(0) + LE32(0), "market security names header missing upnametype"},
      {EncodeSecurityNamesPayload("upnametype=foo;bar", {"", "", ""}),
       "market security names header upnametype=\"foo;bar\" has no known segments"},
      {EncodeSecurityNamesPayload("upnametype=real_full", {"[s]\nno delimiter", "", ""}),
       "parse real security names: ini line 2: key-value delimiter not found"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.payload);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(SecurityNamesPayload, SegmentListFromTheHeader) {
  struct Case {
    std::string header;
    // Empty tokens are skipped, the key is read without regard to case and is trimmed, a tag with
    // no size gets none, and a second real is dropped. When upnametype appears twice, the later
    // line is the one read.
    std::string want;  // tag/size@position, in list order
  } cases[] = {
      {"upnametype=real_diff;history_full;base_none", "real/diff history/full base/none"},
      {"upnametype=;base_full", "base/full"},
      {"a=1\r\n UpNameType = Real \r\n", "real/none"},
      {"upnametype=real;history;base;real_full", "real/none history/none base/none"},
      {"upnametype=x\nupnametype=history_diff", "history/diff"},
  };
  for (const Case& c : cases) {
    auto got = parse(EncodeSecurityNamesPayload(c.header, {"[s]\na=1", "[s]\nb=2", "[s]\nc=3"}));
    ASSERT_TRUE(got) << got.error().message();
    std::string desc;
    for (const auto& item : got->items) desc += (desc.empty() ? "" : " ") + item.tag + "/" + item.size;
    EXPECT_EQ(desc, c.want) << c.header;
  }
  // ";base_full" names the segment at index 1.
  auto got = parse(EncodeSecurityNamesPayload("upnametype=;base_full", {"[s]\na=1", "[s]\nb=2", ""}));
  ASSERT_TRUE(got);
  // base holds an index into items, here 0, not the segment's position, and no real token means no
  // realtime.
  EXPECT_EQ(got->items[0].entries[0].security.code, "b");
  EXPECT_EQ(got->base, 0u);
  EXPECT_FALSE(got->realtime);
}

TEST(SecurityNamesPayload, EntriesMarketsAndDeletions) {
  // The only entries come from the real segment: empty 600001= marks a deletion, and "A=1 ; note"
  // loses its comment. Sections take their market from the name, and [names] gets none. The name
  // keeps its | in name_33_17 but is cut to Alpha in name_64_67, while source_value keeps the raw
  // text.
  auto got = parse(EncodeSecurityNamesPayload(
      "upnametype=real_diff;history_full;base_none",
      {"[name_33_17]\r\nConfigVer= 9 \r\n600000=Alpha|B\r\n600001=\r\n[name_64_67]\r\n00700=Alpha|B\r\n"
       "[stock_x_usha]\r\nconfigver=x\r\nA=1 ; note\r\n[names]\r\nB=2\r\n",
       "  \r\n", ""}));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(json(*got),
            R"({"source_header_text":"upnametype=real_diff;history_full;base_none",)"
            R"("realtime":{"tag":"real","size":"diff","source_ini":"[name_33_17]\r\nConfigVer= 9 \r\n600000=Alpha|B\r\n600001=\r\n[name_64_67]\r\n00700=Alpha|B\r\n[stock_x_usha]\r\nconfigver=x\r\nA=1 ; note\r\n[names]\r\nB=2\r\n",)"
            R"("sections":[{"name":"name_33_17","market":"USHA","config_version":"9"},{"name":"name_64_67","market":"UCFZ"},{"name":"stock_x_usha","market":"USHA"},{"name":"names"}],)"
            R"("entries":[{"security":{"code":"600000","market":"USHA"},"name":"Alpha|B","section":"name_33_17","tag":"real","size":"diff","source_value":"Alpha|B"},)"
            R"({"security":{"code":"600001","market":"USHA"},"section":"name_33_17","tag":"real","size":"diff","deleted":true},)"
            R"({"security":{"code":"00700","market":"UCFZ"},"name":"Alpha","section":"name_64_67","tag":"real","size":"diff","source_value":"Alpha|B"},)"
            R"({"security":{"code":"A","market":"USHA"},"name":"1","section":"stock_x_usha","tag":"real","size":"diff","source_value":"1"},)"
            R"({"security":{"code":"B","market":""},"name":"2","section":"names","tag":"real","size":"diff","source_value":"2"}]},)"
            R"("history":{"tag":"history","size":"full","source_ini":"  \r\n"},)"
            R"("base":{"tag":"base","size":"none","source_ini":""},)"
            R"("items":[{"tag":"real","size":"diff","source_ini":"[name_33_17]\r\nConfigVer= 9 \r\n600000=Alpha|B\r\n600001=\r\n[name_64_67]\r\n00700=Alpha|B\r\n[stock_x_usha]\r\nconfigver=x\r\nA=1 ; note\r\n[names]\r\nB=2\r\n",)"
            R"("sections":[{"name":"name_33_17","market":"USHA","config_version":"9"},{"name":"name_64_67","market":"UCFZ"},{"name":"stock_x_usha","market":"USHA"},{"name":"names"}],)"
            R"("entries":[{"security":{"code":"600000","market":"USHA"},"name":"Alpha|B","section":"name_33_17","tag":"real","size":"diff","source_value":"Alpha|B"},)"
            R"({"security":{"code":"600001","market":"USHA"},"section":"name_33_17","tag":"real","size":"diff","deleted":true},)"
            R"({"security":{"code":"00700","market":"UCFZ"},"name":"Alpha","section":"name_64_67","tag":"real","size":"diff","source_value":"Alpha|B"},)"
            R"({"security":{"code":"A","market":"USHA"},"name":"1","section":"stock_x_usha","tag":"real","size":"diff","source_value":"1"},)"
            R"({"security":{"code":"B","market":""},"name":"2","section":"names","tag":"real","size":"diff","source_value":"2"}]},)"
            R"({"tag":"history","size":"full","source_ini":"  \r\n"},{"tag":"base","size":"none","source_ini":""}]})");
}

// Names of 16 to 29 bytes, where a copy sized by the string's grown capacity
// read past the value it copies.
TEST(SecurityNamesPayload, NamesOfEveryLength) {
  std::string ini = "[names]\r\n";
  // Each name n is n copies of one letter, covering lengths 1 to 40 across the range the comment
  // names.
  for (size_t n = 1; n <= 40; ++n) ini += "C" + std::to_string(n) + "=" + std::string(n, 'a' + n % 26) + "\r\n";
  auto got = parse(EncodeSecurityNamesPayload("upnametype=real_diff", {ini}));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->realtime);
  const auto& entries = got->items[*got->realtime].entries;
  ASSERT_EQ(entries.size(), 40u);
  for (size_t n = 1; n <= 40; ++n) EXPECT_EQ(entries[n - 1].name, std::string(n, 'a' + n % 26));
}

// GBK segments keep their NUL bytes wherever they stand: in names, in codes
// and in the text kept as source_ini.
TEST(SecurityNamesPayload, SegmentsKeepTheirNULBytes) {
  const std::string nul(1, '\0');
  struct Case {
    std::string segment;  // sent in GBK
    std::string code, name, source_ini;
  } cases[] = {
      {"[name_33_17]\n600000=浦" + nul + "发\n", "600000", R"(浦\u0000发)", R"([name_33_17]\n600000=浦\u0000发\n)"},
      {"[name_33_17]\n600" + nul + "000=A\n", R"(600\u0000000)", "A", R"([name_33_17]\n600\u0000000=A\n)"},
      {"[name_33_17]\n600000=浦发" + nul + nul, "600000", R"(浦发\u0000\u0000)",
       R"([name_33_17]\n600000=浦发\u0000\u0000)"},
  };
  for (const Case& c : cases) {
    auto got = parse(EncodeSecurityNamesPayload("upnametype=real_full", {c.segment, "", ""}));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->items.size(), 1u);
    ASSERT_EQ(got->items[0].entries.size(), 1u);
    // Every segment is written twice, under its tag and in items, so the expected JSON repeats it.
    const std::string segment = R"({"tag":"real","size":"full","source_ini":")" + c.source_ini +
                                R"(","sections":[{"name":"name_33_17","market":"USHA"}],)"
                                R"("entries":[{"security":{"code":")" +
                                c.code + R"(","market":"USHA"},"name":")" + c.name +
                                R"(","section":"name_33_17","tag":"real","size":"full","source_value":")" + c.name +
                                R"("}]})";
    EXPECT_EQ(json(*got), R"({"source_header_text":"upnametype=real_full","realtime":)" + segment + R"(,"items":[)" +
                              segment + "]}");
  }
}

// A header of many distinct keys is read in steps in proportion to its size
// (a look at the deadline every budget::kStride of them): the deadline falling
// at the 16th look is beyond a header of 10,000 keys, where a pass comparing
// each key with those before it takes thousands of looks.
TEST(SecurityNamesPayload, AHeaderOfManyKeysIsReadInOnePass) {
  std::string header = "upnametype=real_full";
  for (int i = 0; i < 10'000; ++i) header += "\nkey" + std::to_string(i) + "=" + std::to_string(i);
  const std::string payload = EncodeSecurityNamesPayload(header, {"[s]\r\nA=1\r\n", "", ""});
  budget::Scope scope(Context::Background());
  // The deadline falls at the 16th look, so the parse succeeds only if it stays under that count.
  testing::DeadlineFallsAtLook falls(16);
  auto got = parse(payload);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->items.size(), 1u);
}

// A segment's entries count toward the reply's records before any is built.
TEST(SecurityNamesPayload, EntriesPastTheReplyRecordsFail) {
  const std::string payload = EncodeSecurityNamesPayload("upnametype=real_full", {"[s]\r\nA=1\r\nB=2\r\n", "", ""});
  {
    budget::Scope scope(Context::Background());
    // The text's two sections (the default one and [s]) fit; its two entries do not.
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - 3).has_value());
    auto got = parse(payload);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), budget::ErrReplyTooLarge)) << got.error().message();
  }
  budget::Scope scope(Context::Background());
  ASSERT_TRUE(budget::Records(budget::kMaxRecords - 4).has_value());
  auto got = parse(payload);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->items[0].entries.size(), 2u);
}

// The answer writes every segment twice (under its tag and among the items):
// the text a segment makes counts once for each.
TEST(SecurityNamesPayload, ASegmentsTextCountsForBothPlacesItIsWritten) {
  const std::string ini = "[s]\r\nA=1\r\n";
  const std::string payload = EncodeSecurityNamesPayload("upnametype=real_full", {ini, "", ""});
  budget::Scope scope(Context::Background());
  auto got = parse(payload);
  ASSERT_TRUE(got) << got.error().message();
  // The header (20); the segment: tag and size (4 + 4) and its text, the
  // section's name (1), the entry's shared texts (1 + 4 + 4), key, name and
  // value (1 + 1 + 1); twice.
  const uint64_t segment = 4 + 4 + ini.size() + 1 + (1 + 4 + 4) + 3;
  // ini.size() is 10, so one segment counts 4 + 4 + 10 + 1 + 9 + 3 = 31, and the total is 20 + 2 *
  // 31 = 82.
  EXPECT_EQ(budget::Current().text, 20 + 2 * segment);
  const std::string answer = json(*got);
  // Different first and last positions of "source_ini" show the segment's text was written at
  // least twice.
  EXPECT_NE(answer.find(R"("source_ini")"), answer.rfind(R"("source_ini")")) << answer;
}

TEST(SecurityNamesPayload, AnEndedCallStopsTheSegments) {
  const std::string payload = EncodeSecurityNamesPayload(
      "upnametype=real_full", {testing::SyntheticNameTable("name_33_17", "1", 3 * budget::kStride), "", ""});
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope scope(ended);
    auto got = parse(payload);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().message();
  }
  // Outside the scope the same payload parses, so the failure came from the scope's cancelled
  // context and not from the payload.
  EXPECT_TRUE(parse(payload));
}

TEST(SecurityNamesMethod, PayloadMissing) {
  // A reply body with no names payload yields its own error instead of an empty result.
  auto road = testing::HxFileFromReply(testing::Replies({testing::SimpleHxReplyBody(1)}));
  EXPECT_EQ(getMarketSecurityNames(Context::Background(), {"USHA", "", "", ""}, road).error().message(),
            "market security names payload missing");
}

}  // namespace
}  // namespace quote
