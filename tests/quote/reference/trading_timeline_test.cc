/*
 * Tests the trading-timeline reference code: finding key=value text inside a binary payload,
 * parsing that text into a timeline with one item per place, sending timeline and market-readiness
 * requests through fake reply roads, and reading readiness replies. Several tests run the same
 * parse outside any budget and then inside a budget::Scope. This shows that record counts and
 * deadlines are only enforced while a scope is active. Support fixtures build the reply bodies and
 * capture each request text, so requests can be compared with their instance field masked.
 */
#include "quote/reference/trading_timeline.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using namespace std::string_literals;
using testing::BinaryExtensionReply;
using testing::MaskInstance;
using testing::ReadinessReply;
using testing::Replies;

// Serialises any result that has a Write(JsonWriter&) member, so a whole result can be compared as
// one JSON string.
template <typename T>
std::string json(const T& r) {
  JsonWriter w;
  r.Write(w);
  return w.Take();
}

// Leading non-text bytes and trailing NULs or spaces are dropped around the key=value text. Of 3
// '#' then 60 'a' then "=1", only the last 47 'a's are kept before '='. A payload with no '=' or
// with only NULs yields an empty optional rather than an error.
TEST(TimelineText, FoundInThePayload) {
  struct Case {
    std::string payload;
    std::optional<std::string> want;
  } cases[] = {
      {"\x01\x02\xff" "tradedate=20240102\ntimeindex=570,571,\nauctiontime=915,930\0\0"s,
       "tradedate=20240102\ntimeindex=570,571,\nauctiontime=915,930"},
      {"\x01\x02-- foo=1\r\nbar=2 "s, "foo=1\r\nbar=2"},
      {std::string(3, '#') + std::string(60, 'a') + "=1", std::string(47, 'a') + "=1"},
      {"no equals here", std::nullopt},
      {"\0\0\0"s, std::nullopt},
  };
  // The outer result is dereferenced because none of these payloads should fail; only its optional
  // value differs between cases.
  for (const Case& c : cases) EXPECT_EQ(*timelineInfoTextFromPayload(AsBytes(c.payload)), c.want);
}

// A payload of many lines without a key: the search for one ends at the
// call's deadline.
TEST(TimelineText, SearchEndsAtTheDeadline) {
  std::string payload;
  // Each 63-byte line lacks '=', so with no scope active the whole payload is searched and nothing
  // is found.
  for (size_t i = 0; i < 4 * budget::kStride; ++i) payload += std::string(63, 'a') + "\n";
  EXPECT_EQ(*timelineInfoTextFromPayload(AsBytes(payload)), std::nullopt);
  // A timeout of -1 ms gives a context whose deadline has already passed.
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  budget::Scope b(ended);
  // Appending "x=1" puts a real key after all the lines, so only the deadline can stop the search
  // before it is reached.
  auto got = timelineInfoTextFromPayload(AsBytes(payload + "x=1"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().message();
}

TEST(TimelineText, KeysListsAndPoints) {
  // Keys match case-insensitively ("TradeDate"), a trailing comma and a space before a value are
  // tolerated, empty list places ("1,,2") are skipped, and an unknown key is kept only in
  // source_text.
  auto t = parseTimelineInfoText("TradeDate=20240102,\nmarkettimezone= 8\nnewminute=1\ntimeindex=1,,2, 3\n"
                                 "auctiontime=915,0\nother=x");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->trade_date, 20240102);
  EXPECT_TRUE(t->new_minute);
  EXPECT_EQ(t->time_indexes, (std::vector<int64_t>{1, 2, 3}));
  // Items are numbered from 1, one per time index. The auction time 915 goes onto item 1 as both
  // time and auction_time, while the zero auction time adds nothing to item 2.
  EXPECT_EQ(json(*t),
            R"({"security":{"code":"","market":""},"trade_date":20240102,"market_timezone":8,"new_minute":true,)"
            R"("auction_times":[915,0],"time_indexes":[1,2,3],"items":[)"
            R"({"index":1,"trade_date":20240102,"time":915,"auction_time":915,"time_index":1},)"
            R"({"index":2,"trade_date":20240102,"time_index":2},{"index":3,"trade_date":20240102,"time_index":3}],)"
            R"("source_text":"TradeDate=20240102,\nmarkettimezone= 8\nnewminute=1\ntimeindex=1,,2, 3\nauctiontime=915,0\nother=x"})");
  EXPECT_FALSE(parseTimelineInfoText("newminute=0")->new_minute);
  // A bad number's error names its key, then the rejected text and the reason; a value too large
  // for int64 reports out of range.
  EXPECT_EQ(parseTimelineInfoText("timeindex=1,x").error().message(), "timeindex: parsing \"x\": invalid syntax");
  EXPECT_EQ(parseTimelineInfoText("daylight=99999999999999999999").error().message(),
            "daylight: parsing \"99999999999999999999\": value out of range");
}

// Each place of a list becomes a point, a record of the reply: a list longer
// than a reply may hold records fails at its first place past the limit, not
// once it is read whole (outside a call nothing is counted).
TEST(TimelineText, AListPastTheRecordsFailsAtThePlacePastThem) {
  std::string text = "timeindex=";
  // The list holds kMaxRecords + 50,000 places, far past the per-reply record limit.
  for (size_t i = 0; i < budget::kMaxRecords + 50'000; ++i) text += "570,";
  const std::string places[] = {"timeindex", "auctiontime"};
  for (const std::string& key : places) {
    // The same list is reused under each key by replacing only the text before '='.
    std::string list = key + text.substr(text.find('='));
    {
      budget::Scope scope(Context::Background());
      auto got = parseTimelineInfoText(list);
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), budget::ErrReplyTooLarge)) << got.error().message();
      // The reported count is 262145, the limit plus one, so the parse fails at the first place
      // past the limit rather than after reading the whole list.
      EXPECT_EQ(got.error().message(), key + ": reply record count 262145 exceeds limit 262144");
    }
    // With no scope active nothing is counted, so the same list parses in full.
    auto whole = parseTimelineInfoText(list);
    ASSERT_TRUE(whole) << whole.error().message();
  }
}

TEST(TimelineMethod, RequestAndFailures) {
  auto replies = Replies({BinaryExtensionReply("\x05tradedate=20240102\nauctiontime=915,930")});
  // Code and market carry surrounding spaces; the request text and the result hold them trimmed.
  auto got = getSecurityTradingTimeline(Context::Background(), {Security{" 600000 ", " USHA "}}, testing::HxFileFromReply(replies));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(MaskInstance(replies->texts.at(0)), "id=209&instance=*&code=600000&market=USHA");
  EXPECT_EQ(got->security, (Security{"600000", "USHA"}));
  // This payload has no timeindex key, yet its two auction times still produce two items.
  EXPECT_EQ(got->items.size(), 2u);

  // This reply holds only two bytes with no key=value text. A request that passes validation
  // therefore fails with "timeline info text missing", while the first two requests fail
  // validation before the reply is read.
  auto road = testing::HxFileFromReply(Replies({BinaryExtensionReply("\x01\x02")}));
  EXPECT_EQ(getSecurityTradingTimeline(Context::Background(), {Security{"", "USHA"}}, road).error().message(),
            "security.code is required");
  // A code containing '&' or '=' is refused, so it cannot add a field to the request text.
  EXPECT_EQ(getSecurityTradingTimeline(Context::Background(), {Security{"60&id=1", "USHA"}}, road).error().message(),
            "security.code must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(getSecurityTradingTimeline(Context::Background(), {Security{"600000", "USHA"}}, road).error().message(),
            "timeline info text missing");
}

TEST(ReadinessRequest, MarketForms) {
  // Market forms are trimmed and matched case-insensitively: "usha" maps to SH and UHKM to HK,
  // while SH, HK and US pass unchanged.
  EXPECT_EQ(normalizeMarketTimelineReadinessMarket(" usha "), "SH");
  EXPECT_EQ(normalizeMarketTimelineReadinessMarket("UHKM"), "HK");
  EXPECT_EQ(normalizeMarketTimelineReadinessMarket("SH"), "SH");
  EXPECT_EQ(normalizeMarketTimelineReadinessMarket("HK"), "HK");
  EXPECT_EQ(normalizeMarketTimelineReadinessMarket("US"), "US");
  EXPECT_EQ(buildMarketTimelineReadinessRequest("", "20240102").error().message(), "market is required");
  EXPECT_EQ(buildMarketTimelineReadinessRequest("SH", " ").error().message(), "time_index_day is required");
  EXPECT_EQ(buildMarketTimelineReadinessRequest("SH", "2024&id=1").error().message(),
            "time_index_day must not contain &, =, CR, LF or NUL");
  // The day is trimmed before use, and the fields appear in the request in a fixed order.
  EXPECT_EQ(MaskInstance(*buildMarketTimelineReadinessRequest("SH", " 20240102 ")),
            "id=260&market=SH&timeindexday=20240102&zipversion=2&instance=*");
}

TEST(ReadinessReply, EdgeCases) {
  // An empty text is not ready, but a non-empty text that lacks timeindexinit counts as ready. Key
  // names are case-sensitive, so TimeIndexInit is ignored. Fields split on '&', CR/LF and ';',
  // values are trimmed, and a trailing NUL is dropped. Both "FAIL" and "fail" mean not ready. A
  // packet type of 261 is refused, and 16 zero bytes are too short for the head.
  struct Case {
    std::string body;
    std::string want;  // JSON of the result, or the error
  } cases[] = {
      {ReadinessReply(260, ""), R"({"market":"SH","time_index_day":"20240102","ready":false,"source_text":""})"},
      {ReadinessReply(260, "timeindexinit=ok&timeindexday=20240102"),
       R"({"market":"SH","time_index_day":"20240102","ready":true,"status":"ok","response_time_index_day":"20240102","source_text":"timeindexinit=ok\u0026timeindexday=20240102"})"},
      {ReadinessReply(260, "timeindexinit=FAIL"),
       R"({"market":"SH","time_index_day":"20240102","ready":false,"status":"FAIL","source_text":"timeindexinit=FAIL"})"},
      {ReadinessReply(260, "TimeIndexInit=fail"),
       R"({"market":"SH","time_index_day":"20240102","ready":true,"source_text":"TimeIndexInit=fail"})"},
      {ReadinessReply(260, "other=1"),
       R"({"market":"SH","time_index_day":"20240102","ready":true,"source_text":"other=1"})"},
      {ReadinessReply(260, "x=1\r\ntimeindexinit= fail \r\n;timeindexday=2\0"s),
       R"({"market":"SH","time_index_day":"20240102","ready":false,"status":"fail","response_time_index_day":"2","source_text":"x=1\r\ntimeindexinit= fail \r\n;timeindexday=2"})"},
      {ReadinessReply(261, "timeindexinit=ok"), "unexpected market time index response packet type: 261"},
      {std::string(16, '\0'), "market time index packet shorter than packet head"},
  };
  for (const Case& c : cases) {
    auto replies = Replies({c.body});
    // The request market "usha" appears as "SH" in every successful result.
    auto got = checkMarketTimelineReadiness(Context::Background(), {"usha", "20240102"}, testing::PacketFromReply(replies));
    EXPECT_EQ(got ? json(*got) : std::string(got.error().message()), c.want);
  }
}

// A readiness text of many fields keeps only the two keys it reads (each its
// last value), and the pass over its fields ends at the call's deadline.
TEST(ReadinessReply, ManyFieldsEndAtTheDeadline) {
  std::string text = "timeindexinit=fail";
  for (size_t i = 0; i < 4 * budget::kStride; ++i) text += "&k" + std::to_string(i) + "=1";
  // The last timeindexinit wins over the first, and the trailing "x" with no '=' is skipped
  // without error.
  text += ";timeindexinit=ok&timeindexday=2&x";
  const Context background = Context::Background();
  {
    budget::Scope b(background);
    auto got = parseMarketTimelineReadinessText(text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->ready);
    EXPECT_EQ(got->status, "ok");
    EXPECT_EQ(got->response_time_index_day, "2");
  }
  // With the deadline already passed, the pass over the 4*kStride fields stops with
  // ErrDeadlineExceeded instead of finishing.
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  budget::Scope b(ended);
  auto got = parseMarketTimelineReadinessText(text);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().message();
}

}  // namespace
}  // namespace quote
