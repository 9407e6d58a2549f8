/*
 * Tests the security-news parsers: the market-change security list and event JSON, marker rows
 * read from an hx file, and event XML whose item addresses are expanded from a category tree.
 * Several tests install a budget scope on the thread first. Inside one, text copied into results
 * is counted against the reply's text limit before it is made, and a call that would pass the
 * limit by one byte fails with ErrReplyTooLarge. A cancelled context in the scope stops a long
 * list parse. LocalZone pins the time zone, which fixes local times and the length of their RFC
 * 3339 text.
 */
#include "quote/news/security_news.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/json_writer.h"
#include "support/local_zone.h"

namespace quote {
namespace {

// Flattens a parse into one comparable string: resolved securities as market:code, each followed
// by a space, then a bar, then each unresolved token in brackets. A failed parse gives its error
// text instead.
std::string listText(std::string_view text) {
  auto list = parseMarketChangeSecurityList(text);
  if (!list) return std::string(list.error().message());
  std::string out;
  // The pair's first member holds the resolved securities and its second the tokens that did not
  // resolve.
  for (const Security& s : list->first) out += s.market.String() + ":" + s.code + " ";
  out += "|";
  for (const std::string& u : list->second) out += " [" + u + "]";
  return out;
}

TEST(SecurityNewsTest, ChangeSecurityList) {
  // Markets come out uppercased, and a repeated security is kept once. "17:" resolves to USHA, a
  // name= prefix is dropped, and an unknown prefix such as usxx is still split off and uppercased.
  // Repeated unresolved tokens collapse too, so "a= b=" leaves a single empty entry.
  EXPECT_EQ(listText("USHA600000,USZA000001"), "USHA:600000 USZA:000001 |");
  EXPECT_EQ(listText("usha600000 USHA600000"), "USHA:600000 |");
  EXPECT_EQ(listText("17:600000"), "USHA:600000 |");
  EXPECT_EQ(listText("sh_600000;sh_600000"), "| [sh_600000]");
  EXPECT_EQ(listText("name=USHA600000"), "USHA:600000 |");
  EXPECT_EQ(listText("abc:"), "| [abc:]");
  EXPECT_EQ(listText("usxx:1 x_1"), "USXX:1 | [x_1]");
  EXPECT_EQ(listText("a= b="), "| []");
  EXPECT_EQ(listText("99999:1"), "| [99999:1]");
  EXPECT_EQ(listText(""), "|");
}

TEST(SecurityNewsTest, ChangeEvents) {
  // The first event has time 0, so its rtime is used, cut to whole seconds. The second has only a
  // negative time and gets a zero time.
  auto r = parseMarketChangeEvents(
      R"([{"title":"t","maintitle":"m","stocklist":"USHA600000 bad","time":0,"rtime":1700000000.9,)"
      R"("isdel":1,"newurl":"u","other":true},{"time":-5}])");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].published_at, Time::LocalFromUnix(1700000000));
  EXPECT_TRUE((*r)[1].published_at.IsZero());
  JsonWriter w;
  (*r)[0].Write(w);
  // Write renames the source keys, lists the unresolved codes, keeps the raw list text and the
  // unrounded rtime, and leaves out the unknown key "other".
  EXPECT_EQ(w.str(), R"({"title":"t","main_title":"m","securities":[{"code":"600000","market":"USHA"}],)"
                     R"("unresolved_codes":["bad"],"source_security_list":"USHA600000 bad","news_url":"u",)"
                     R"("published_at":")" + FormatRFC3339(Time::LocalFromUnix(1700000000)) +
                         R"(","source_refresh_time":1700000000.9,"source_deletion_marker":1})");
  // A fractional deletion marker refuses the whole array.
  EXPECT_FALSE(parseMarketChangeEvents(R"([{"isdel":1.5}])"));
  EXPECT_TRUE(parseMarketChangeEvents("[]")->empty());
}

// The publication time is `time` truncated toward zero, `rtime` only when that
// is 0; a positive second count past year 9999 cannot be written.
TEST(SecurityNewsTest, ChangeEventTimes) {
  // Pinning UTC makes each expected second the same as the written time.
  testing::LocalZone zone("UTC");
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* time;
    const char* rtime;
    int64_t want;  // the second of published_at; 0 for a zero time
    bool writable;
  };
  // -0.9 truncates to 0, so rtime is used. -5 is negative and gives a zero time even though rtime
  // is set. Values beyond int64 clamp to kMax. A second past year 9999 still parses, but Write
  // then fails.
  const Case cases[] = {
      {"1700000000.9", "5", 1700000000, true},
      {"0.9", "1700000000.9", 1700000000, true},
      {"-0.9", "1700000000", 1700000000, true},
      {"-5", "1700000000", 0, true},
      {"0", "-1700000000", 0, true},
      {"253402300799", "0", 253402300799, true},  // 9999-12-31T23:59:59Z
      {"253402300800", "1700000000", 253402300800, false},
      {"9.2e18", "1700000000", 9200000000000000000, false},
      {"9.3e18", "1700000000", kMax, false},
      {"1e300", "1700000000", kMax, false},
      {"-1e300", "1700000000", 0, true},
      {"0", "9.3e18", kMax, false},
  };
  for (const Case& c : cases) {
    auto r = parseMarketChangeEvents(std::string(R"([{"time":)") + c.time + R"(,"rtime":)" + c.rtime + "}]");
    ASSERT_TRUE(r) << c.time << ": " << r.error().message();
    const Time& at = (*r)[0].published_at;
    // A zero time compares as 0 whatever unix_sec it holds.
    EXPECT_EQ(at.IsZero() ? 0 : at.unix_sec, c.want) << c.time << " " << c.rtime;
    JsonWriter w;
    (*r)[0].Write(w);
    // Writable means the JsonWriter did not fail while writing the event.
    EXPECT_EQ(!w.failed(), c.writable) << c.time << " " << c.rtime;
  }
}

// A long security list stops at the end of the call installed on its thread.
TEST(SecurityNewsTest, ChangeSecurityListStopsAtTheDeadline) {
  std::string text;
  // Twice budget::kStride distinct tokens, none of them a security, so the whole list lands on the
  // unresolved side.
  for (size_t i = 0; i < 2 * budget::kStride; ++i) text += "x" + std::to_string(i) + " ";
  Context ended = Context::Background().WithCancel();
  // The context is cancelled before the scope is installed, so the parse meets an ended call from
  // the start.
  ended.Cancel();
  {
    budget::Scope budget(ended);
    EXPECT_EQ(listText(text), std::string(ErrCanceled.text()));
  }
  // Outside the scope the same text parses fully, with every token kept as unresolved.
  EXPECT_EQ(parseMarketChangeSecurityList(text)->second.size(), 2 * budget::kStride);
}

TEST(SecurityNewsTest, MarkerRows) {
  marketwire::HxFile hx;
  // Field 1 can hold the time as a uint32 or an int64. A title in field 3520 that is not a string
  // reads as empty, not as an error.
  hx.rows.push_back({{1, Value(uint32_t{1700000000})}, {3520, Value(std::string("T"))}});
  hx.rows.push_back({{1, Value(int64_t{5})}, {3520, Value(1.5)}});
  auto items = parseInfoMineHxFile(&hx);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].title, "T");
  EXPECT_EQ((*items)[1].title, "");
  hx.rows.push_back({{3520, Value(std::string("no time"))}});
  // The third row lacks field 1. The message counts rows from zero and names the missing field as
  // time.
  EXPECT_EQ(parseInfoMineHxFile(&hx).error().message(), "row 2 time: missing field \"time\"");
  EXPECT_EQ(parseInfoMineHxFile(nullptr).error().message(), "nil HxFile");
}

// Each marker's title is copied into its item: the copies count toward the
// reply's text before they are made.
TEST(SecurityNewsTest, MarkerTitlesCount) {
  marketwire::HxFile hx;
  hx.rows.push_back({{1, Value(uint32_t{1700000000})}, {3520, Value(std::string(1000, 't'))}});
  hx.rows.push_back({{1, Value(uint32_t{1700000001})}, {3520, Value(std::string("标题"))}});
  // And each marker's time, written as text.
  const uint64_t made = 1000 + 6 + RFC3339Size(Time::LocalFromUnix(1700000000)) +
                        RFC3339Size(Time::LocalFromUnix(1700000001));
  // With exactly made bytes of room the parse fits and ends at the limit. With one byte less it
  // fails before building anything.
  for (const uint64_t room : {made, made - 1}) {
    budget::Scope scope(Context::Background());
    // Charges the scope up front, so only room bytes remain.
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - room));
    auto items = parseInfoMineHxFile(&hx);
    if (room == made) {
      ASSERT_TRUE(items) << items.error().message();
      EXPECT_EQ((*items)[1].title, "标题");
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
    } else {
      ASSERT_FALSE(items);
      EXPECT_TRUE(Is(items.error(), budget::ErrReplyTooLarge)) << items.error().message();
    }
  }
}

TEST(SecurityNewsTest, EventAddresses) {
  // 1704124800 is 2024-01-01T16:00:00Z, the first second of 2 January 2024 in
  // the local zone pinned here.
  testing::LocalZone zone("Asia/Shanghai");
  NewsCategoryTree tree;
  // %3 becomes the item's local date as eight digits, and {guid} becomes the item's id.
  tree.nodes[2053].url = "h/%3/{guid}";
  tree.nodes[2054].url = "r/{guid}";
  auto body = [](std::string_view infoid) {
    std::string doc = "<infodata><dataset infoid=\"" + std::string(infoid) +
                      "\"><data><id>9</id><time>1704124800</time><code>17:600000</code></data></dataset></infodata>";
    std::string out;
    AppendLE<uint32_t>(out, static_cast<uint32_t>(doc.size()));
    return out + doc;
  };
  // Infoid 2053 has its own node, so that node's template is used.
  auto direct = parseInfoMineXMLResponse(AsBytes(body("2053")), &tree);
  ASSERT_TRUE(direct);
  EXPECT_EQ((*direct)[0].url, "h/20240102/9");
  EXPECT_EQ((*direct)[0].source_code, "17:600000");
  // An infoid with no node falls back to node 2054; once that node is erased, to 2053.
  EXPECT_EQ((*parseInfoMineXMLResponse(AsBytes(body("abc")), &tree))[0].url, "r/9");
  tree.nodes.erase(2054);
  EXPECT_EQ((*parseInfoMineXMLResponse(AsBytes(body("abc")), &tree))[0].url,
            "h/20240102/9");
  // Without a tree the item keeps its fields but gets no address.
  EXPECT_EQ((*parseInfoMineXMLResponse(AsBytes(body("2053")), nullptr))[0].url, "");
}

// Each item's address is its node's template expanded for the item: the
// expansion counts what it makes (the id once a "{guid}") before it is built,
// with what the reply counted before. A long id and a template of a few
// hundred places reach the limit.
TEST(SecurityNewsTest, AddressExpansionCountsAsText) {
  const std::string id(4096, '9');
  std::string tpl = "u/";
  for (int i = 0; i < 256; ++i) tpl += "{guid}";
  NewsCategoryTree tree;
  tree.nodes[2054].url = tpl;
  const std::string doc = "<infodata><dataset infoid=\"2054\"><data><id>" + id +
                          "</id><time>1704124800</time></data></dataset></infodata>";
  std::string body;
  AppendLE<uint32_t>(body, static_cast<uint32_t>(doc.size()));
  body += doc;
  // 2 bytes for "u/" plus 256 copies of the 4096-byte id: 1,048,578 bytes.
  const uint64_t made = 2 + 256 * id.size();
  // First exactly room for the address, then one byte too little.
  for (const uint64_t before : {budget::kMaxTextBytes - made, budget::kMaxTextBytes - made + 1}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(before));
    auto r = parseInfoMineXMLResponse(AsBytes(body), &tree);
    if (before + made <= budget::kMaxTextBytes) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].url.size(), made);
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
    // The total is the limit plus one, and the message reports both numbers.
    EXPECT_EQ(r.error().message(), "reply text size 67108865 exceeds limit 67108864");
  }
}

}  // namespace
}  // namespace quote
