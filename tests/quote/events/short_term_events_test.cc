/*
 * Checks the short-term events listings. These cover both modes of listMarketShortTermEvents, the
 * exact request text each mode sends, validation that fails before anything is sent, HQ and HX row
 * decoding with its error messages, and text budget counting. They also check the event-name
 * table, the set of types whose numbers are scaled, and the call-auction listing. The
 * testing::Replies fakes record every request text in texts, so a test can check both what was
 * sent and whether anything was sent at all. Results are compared either field by field or as the
 * JSON that WriteRows produces.
 */
#include "quote/events/short_term_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_events.h"
#include "support/rows_fixtures.h"
#include "support/short_term_events_fixtures.h"

namespace quote {
namespace {

using testing::localTime;
using testing::marketEventsJson;
using testing::marketReply;
using testing::MaskEventInstance;

// Results here are vectors of events, so they are written through WriteRows rather than a Write
// member.
template <typename T>
std::string toJson(const T& v) {
  JsonWriter w;
  WriteRows(w, v);
  return w.Take();
}

// Only market and mode are set, so max_count stays zero and the request falls back to its default
// count of 200.
MarketShortTermEventsRequest marketRecent(std::string market) {
  MarketShortTermEventsRequest req;
  req.market = Market(std::move(market));
  req.mode = "market_recent";
  return req;
}

TEST(ShortTermEventsTest, MarketRecentDecodesHxRowsAndFillsTheRequestMarket) {
  auto replies = testing::Replies({marketReply()});
  auto events = listMarketShortTermEvents(Context::Background(), marketRecent(" USHA "),
                                          testing::HxFileFromReply(replies), testing::HqFileFromReply(replies));
  ASSERT_TRUE(events) << events.error().message();
  // The padded market is trimmed, and the zero max_count becomes maxcount=200.
  EXPECT_EQ(replies->texts, std::vector<std::string>{"id=1701&market=USHA&maxcount=200"});
  EXPECT_EQ(toJson(*events), marketEventsJson("USHA"));

  MarketShortTermEventsRequest req = marketRecent("usza");
  req.max_count = 35;
  events = listMarketShortTermEvents(Context::Background(), req, testing::HxFileFromReply(replies),
                                     testing::HqFileFromReply(replies));
  ASSERT_TRUE(events);
  // A positive max_count passes through as given, and the lowercase market is sent and kept in
  // results exactly as spelled.
  EXPECT_EQ(replies->texts.back(), "id=1701&market=usza&maxcount=35");
  EXPECT_EQ((*events)[0].security.market.String(), "usza");  // as the caller spelled it
}

TEST(ShortTermEventsTest, ValidationComesFirstAndSendsNothing) {
  struct Case {
    MarketShortTermEventsRequest req;
    std::string err;
  };
  auto scoped = [](std::string market, std::vector<Security> securities) {
    MarketShortTermEventsRequest r;
    r.market = Market(std::move(market));
    r.mode = "security_scoped";
    r.securities = std::move(securities);
    return r;
  };
  auto withMode = [](std::string mode) {
    MarketShortTermEventsRequest r = marketRecent("USHA");
    r.mode = std::move(mode);
    return r;
  };
  MarketShortTermEventsRequest recentWithSecurities = marketRecent("USHA");
  recentWithSecurities.securities = {{"600000", "USHA"}};
  MarketShortTermEventsRequest recentWithBefore = marketRecent("USHA");
  recentWithBefore.before_timestamp_micros = 1;
  const std::string modeErr = R"(mode must be "market_recent" or "security_scoped")";
  // The mode is compared exactly, with no trimming or case folding. A mismatch error quotes the
  // request market as written, so "17" stays "17" rather than becoming USHA.
  const Case cases[] = {
      {marketRecent(" \t"), "market is required"},
      {recentWithSecurities, "securities and before_timestamp_micros require security_scoped mode"},
      {recentWithBefore, "securities and before_timestamp_micros require security_scoped mode"},
      {withMode("Market_Recent"), modeErr},
      {withMode(" market_recent"), modeErr},
      {withMode(""), modeErr},
      {marketRecent("US&A"), "market must not contain &, =, CR, LF or NUL"},
      {scoped("USHA", {{" ", "USHA"}}), "security.code is required"},
      {scoped("USHA", {{"600000", ""}}), "security.market is required"},
      {scoped("XXXX", {}), R"(unknown market "XXXX")"},
      {scoped("USHA", {{"000001", "USZA"}}), R"(code "000001" market USZA does not match request market USHA)"},
      {scoped("17", {{"600000", "USZA"}}), R"(code "600000" market USZA does not match request market 17)"},
      {scoped("USHA", {{"600,000", "USHA"}}),
       "securities.code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
      {scoped("USHA", {{"60)0000", "USHA"}}),
       "securities.code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
      {scoped("USHA", {{"600000\nmaxcount=1", "USHA"}}),
       "securities.code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    auto replies = testing::Replies({marketReply()});
    auto r = listMarketShortTermEvents(Context::Background(), c.req, testing::HxFileFromReply(replies),
                                       testing::HqFileFromReply(replies));
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().message(), c.err);
    // Every failure leaves texts empty, which shows that validation runs before any file is
    // fetched.
    EXPECT_TRUE(replies->texts.empty()) << c.err;
  }
}

TEST(ShortTermEventsTest, SecurityScopedLines) {
  struct Case {
    std::string market;
    std::vector<Security> securities;
    int64_t max_count;
    int64_t before;
    std::string text;
  };
  // USHA, usha, " usha " and 17 all resolve to market=17, and codes are trimmed inside codelist.
  // An empty security list drops the codelist line, a non-positive max_count falls back to 200,
  // and a nonzero before adds an endtime line.
  const Case cases[] = {
      {"USHA",
       {{"600000", "USHA"}, {" 600036 ", "usha"}},
       0,
       0,
       "instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000,600036)\nmaxcount=200"},
      {" usha ",
       {},
       -1,
       1700000000000000,
       "instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\nmaxcount=200\nendtime=1700000000000000"},
      {"17",
       {{"600000", "USHA"}},
       20,
       0,
       "instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000)\nmaxcount=20"},
      // The request market spelled as its old id, a code in another case, or
      // the code itself: one market.
      {"USHA",
       {{"600000", "17"}, {"600036", " usha "}},
       0,
       0,
       "instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000,600036)\nmaxcount=200"},
      {"usha",
       {{"600000", "USHA"}, {"600036", "17"}},
       0,
       0,
       "instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000,600036)\nmaxcount=200"},
  };
  for (const auto& c : cases) {
    // The single HQ record carries a bare code with no market prefix, which is why it takes the
    // request market.
    auto replies = testing::Replies({testing::ShortTermEventsHqReply({{"600000", 1700000000000000, 68710}})});
    MarketShortTermEventsRequest req;
    req.market = Market(c.market);
    req.mode = "security_scoped";
    req.securities = c.securities;
    req.max_count = c.max_count;
    req.before_timestamp_micros = c.before;
    auto r = listMarketShortTermEvents(Context::Background(), req, testing::HxFileFromReply(replies),
                                       testing::HqFileFromReply(replies));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(replies->texts.size(), 1u);
    // The per-request instance id is masked to * so the rest of the text can be compared exactly.
    EXPECT_EQ(MaskEventInstance(replies->texts[0]), c.text);
    // Offset 7 sits just past "instid=", so the first non-digit at 15 means the raw instance id is
    // exactly eight digits long.
    EXPECT_EQ(replies->texts[0].find_first_not_of("0123456789", 7), 15u) << replies->texts[0];
    // A record without a market prefix gets the request market as written.
    EXPECT_EQ((*r)[0].security.market.String(), std::string(TrimSpace(c.market)));
  }
}

TEST(ShortTermEventsTest, HqRecordsScaleCountsAndTakeTheIndexCode) {
  // Record fields are code, timestamp in microseconds, type, number, price, gains and status. A
  // record with an empty code takes the index entry's code, and the market comes from the request.
  auto replies = testing::Replies({testing::ShortTermEventsHqReply(
      {{"", 1700000000123456, 133990, 2500, 10.5, 1.5, 2},
       {"USZA000001", 1700000001000000, 68710, 2500, std::numeric_limits<double>::infinity(), 0, 0},
       {"", -1500000, 0, 0, 0, 0, 0}},
      {{0x11, "600000", 3, 3, 0}})});
  MarketShortTermEventsRequest req;
  req.market = Market("USHA");
  req.mode = "security_scoped";
  auto r = listMarketShortTermEvents(Context::Background(), req, testing::HxFileFromReply(replies),
                                     testing::HqFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  // Type 133990 is scaled, so its number 2500 is written as 25, while 68710 keeps 2500. An
  // infinite price is written as null, and a zero gains, status, price, number or type is left
  // out. A timestamp of -1500000 µs floors to -2 s plus 0.5 s, and type 0 gets the unknown-type
  // name ending in _0.
  EXPECT_EQ(toJson(*r),
            R"([{"time":")" + localTime(1700000000, 123456000) +
                R"(","timestamp_micros":1700000000123456,"security":{"code":"600000","market":"USHA"},)"
                R"("price":10.5,"number":25,"gains":1.5,"status":2,"event_type":133990,"event_name":"特大挂买"},)"
                R"({"time":")" +
                localTime(1700000001) +
                R"(","timestamp_micros":1700000001000000,"security":{"code":"000001","market":"USZA"},)"
                R"("price":null,"number":2500,"event_type":68710,"event_name":"涨停试盘"},)"
                R"({"time":")" +
                localTime(-2, 500000000) +
                R"(","timestamp_micros":-1500000,"security":{"code":"600000","market":"USHA"},)"
                R"("event_name":"未知异动类型_0"}])");
}

TEST(ShortTermEventsTest, HqRecordFailures) {
  // The smallest row that decodes: field 199 and the type field 61 are both required.
  const FieldRow good = {{199, int64_t{1}}, {61, int32_t{68710}}};
  struct Case {
    FieldRow row;
    std::string err;
  };
  auto with = [&](uint32_t id, Value v) {
    FieldRow r = good;
    r[id] = std::move(v);
    return r;
  };
  auto without = [&](uint32_t id) {
    FieldRow r = good;
    r.erase(id);
    return r;
  };
  // A missing required field is named from a table, or as unknown_field_N when it has none.
  // Optional fields prefix their errors with "field N:", and a negative value for the unsigned
  // type is out of range.
  const Case cases[] = {
      {without(199), R"(missing field "unknown_field_199")"},
      {without(61), R"(missing field "异动类型")"},
      {with(199, std::string("x")), "unexpected integer value"},
      {with(61, int32_t{-1}), "unsigned integer value out of range"},
      {with(5, int32_t{1}), "code: unexpected string value"},
      {with(19, std::string("1")), "field 19: unexpected numeric value"},
      {with(17, true), "field 17: unexpected numeric value"},
      {with(18, std::string("")), "field 18: unexpected numeric value"},
      {with(64, 1.5), "field 64: unexpected integer value"},
  };
  for (const auto& c : cases) {
    auto r = decodeShortTermEventHqRow(&c.row, nullptr, nullptr);
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(decodeShortTermEventHqRow(nullptr, nullptr, nullptr).error().message(), "nil short-term event HQ row");

  marketwire::HqFile file;
  // Flat rows report a zero-based row index, so the second row is row 1.
  file.rows = {good, without(199)};
  EXPECT_EQ(parseShortTermEventsHqFile(&file).error().message(),
            R"(decode short-term event HQ row 1: missing field "unknown_field_199")");
  file.rows.clear();
  // With row groups, the error names the group as recordsArr[1] and the row inside it as 2.
  file.row_groups = {{good}, {good, good, without(61)}};
  file.indexes.resize(1);
  EXPECT_EQ(parseShortTermEventsHqFile(&file).error().message(),
            R"(recordsArr[1]: decode short-term event HQ row 2: missing field "异动类型")");
  // The first group's bare row takes its security from the matching index entry, while the second
  // group's row carries its own full code and needs none.
  file.row_groups = {{good}, {with(5, std::string("USZA000002"))}};
  file.indexes = {marketwire::HqFileIndex{"USHA600000"}};
  auto events = parseShortTermEventsHqFile(&file);
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].security, (Security{"600000", "USHA"}));
  EXPECT_EQ((*events)[1].security, (Security{"000002", "USZA"}));
  EXPECT_EQ(parseShortTermEventsHqFile(nullptr).error().message(), "nil HqFile");
}

TEST(ShortTermEventsTest, HxRowReaders) {
  marketwire::HxFile file;
  // The older ids of type and description, and a full code in "code".
  file.rows = {FieldRow{{5, std::string("USZA000001")}, {68728, uint32_t{68713}}, {68729, std::string("抢筹")}}};
  auto events = parseShortTermEventsHxFile(&file);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ((*events)[0].security, (Security{"000001", "USZA"}));
  EXPECT_EQ((*events)[0].event_type, 68713u);
  EXPECT_EQ((*events)[0].event_name, "竞价抢筹");
  EXPECT_EQ((*events)[0].description, "抢筹");
  EXPECT_FALSE((*events)[0].time.set);

  struct Case {
    FieldRow row;
    std::string err;
  };
  const Case cases[] = {
      {{{10, std::string("abc")}}, "decode short-term event row 1: unexpected numeric value"},
      {{{5, 1.5}}, "decode short-term event row 1: unexpected string value"},
      {{{1, 1.5}}, "decode short-term event row 1: unexpected integer value"},
      {{{61, int64_t{-1}}}, "decode short-term event row 1: unsigned integer value out of range"},
      {{{2018090410, uint32_t{1}}}, "decode short-term event row 1: unexpected string value"},
  };
  for (const auto& c : cases) {
    // An empty row goes first, so every message names the bad row as row 1 and shows that row
    // indexes are zero-based.
    file.rows = {FieldRow{}, c.row};
    auto r = parseShortTermEventsHxFile(&file);
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(parseShortTermEventsHxFile(nullptr).error().message(), "nil HxFile");
  EXPECT_EQ(decodeShortTermEventRow(nullptr).error().message(), "nil short-term event row");
}

// The texts an event takes from its row (security, name, description) and
// the time it writes count toward the reply's text: with room for them the rows read, a byte short of
// it they fail.
TEST(ShortTermEventsTest, HxRowTextsCount) {
  marketwire::HxFile file;
  file.rows = {FieldRow{{5, std::string("USZA000001")}, {55, std::string("name")}, {2018090410, std::string("说明")}},
               FieldRow{{5, std::string("600000")}, {68729, std::string("抢筹")}}};
  // Each event also writes its time (unset here) as text.
  const uint64_t made = (6 + 4 + 4 + 6) + (6 + 6) + 2 * RFC3339Size(Time{});
  // With exactly enough room the parse succeeds and ends at the limit; one byte less fails with
  // ErrReplyTooLarge.
  for (const uint64_t room : {made, made - 1}) {
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - room));
    auto events = parseShortTermEventsHxFile(&file);
    if (room == made) {
      ASSERT_TRUE(events) << events.error().message();
      EXPECT_EQ((*events)[1].description, "抢筹");
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
    } else {
      ASSERT_FALSE(events);
      EXPECT_TRUE(Is(events.error(), budget::ErrReplyTooLarge)) << events.error().message();
    }
  }
}

TEST(ShortTermEventsTest, NamesAndScaledTypes) {
  EXPECT_TRUE(buildShortTermEventScaledNumberTypes());
  // These sixteen types are scaled, while neighbours such as 133992 and the non-event values
  // checked below are not.
  const uint32_t scaled[] = {592572, 592573, 592574, 592575, 133990, 133991, 133994, 133995,
                             133794, 133795, 133796, 133797, 133996, 133997, 133998, 133999};
  for (uint32_t t : scaled) EXPECT_TRUE(isShortTermEventScaledNumberType(t)) << t;
  for (uint32_t t : {0u, 68710u, 133992u, 1074269404u}) EXPECT_FALSE(isShortTermEventScaledNumberType(t)) << t;
  EXPECT_EQ(shortTermEventName(133796), "远价位垫单");
  EXPECT_EQ(shortTermEventName(1074269394), "区间放量跌");
  // An unknown type gets a fallback name ending in the type number.
  EXPECT_EQ(shortTermEventName(5), "未知异动类型_5");
}

TEST(CallAuctionUnusualEventsTest, TextsValidationAndNoFillIn) {
  auto replies = testing::Replies({marketReply()});
  CallAuctionUnusualEventsRequest req{Market(" USHA "), "  "};
  auto r = listMarketCallAuctionUnusualEvents(Context::Background(), req, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  // The padded market is trimmed, and a blank trade date is sent as 0.
  EXPECT_EQ(MaskEventInstance(replies->texts[0]),
            "id=1703&instance=*&zipversion=3&method=qucallwarn&reqtype=call&market=USHA&tradedate=0");
  // A bare code keeps an empty market; the request market is not filled in here.
  EXPECT_EQ((*r)[0].security, (Security{"600000", ""}));
  EXPECT_EQ((*r)[1].security, (Security{"000001", "USZA"}));
  // A padded trade date is trimmed before it is sent.
  req.trade_date = " 20240105 ";
  ASSERT_TRUE(listMarketCallAuctionUnusualEvents(Context::Background(), req, testing::HxFileFromReply(replies)));
  EXPECT_EQ(MaskEventInstance(replies->texts[1]),
            "id=1703&instance=*&zipversion=3&method=qucallwarn&reqtype=call&market=USHA&tradedate=20240105");

  const std::pair<CallAuctionUnusualEventsRequest, std::string> cases[] = {
      {{Market(" "), ""}, "empty market"},
      {{Market("USHA"), "2024=1"}, "trade_date must not contain &, =, CR, LF or NUL"},
      {{Market("US\rHA"), ""}, "market must not contain &, =, CR, LF or NUL"},
  };
  for (const auto& [bad, err] : cases) {
    auto none = testing::Replies({marketReply()});
    auto f = listMarketCallAuctionUnusualEvents(Context::Background(), bad, testing::HxFileFromReply(none));
    ASSERT_FALSE(f) << err;
    EXPECT_EQ(f.error().message(), err);
    // Every invalid request fails before a request text is recorded.
    EXPECT_TRUE(none->texts.empty());
  }
}

}  // namespace
}  // namespace quote
