/*
 * End-to-end checks for the short-term event and call-auction calls, each run against a fake quote
 * server through `Call`. Every test first scripts a reply with `AnswerRequest` for the request
 * matching a key. It then compares the JSON result with the expected one, and compares the request
 * texts the server saw, so both how parameters are encoded and how replies are decoded are pinned
 * down.
 */
#include "quote/events/short_term_events.h"

#include <gtest/gtest.h>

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

class ShortTermEventsE2E : public testing::E2ETest {
 protected:
  // Returns, in send order, every request text containing `key`. The instance value in each is
  // masked, so expected texts can use `instance=*` whatever value was really sent.
  std::vector<std::string> textsWith(std::string_view key) const {
    std::vector<std::string> out;
    for (const std::string& t : quote_.requestTexts()) {
      if (t.find(key) != std::string::npos) out.push_back(MaskEventInstance(t));
    }
    return out;
  }
};

TEST_F(ShortTermEventsE2E, MarketRecent) {
  // The scripted reply applies to any request whose text contains `id=1701`, the market-recent
  // route.
  quote_.AnswerRequest("id=1701", testing::FakeStep::Reply(marketReply()));
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"market_recent","max_count":50})"),
            Ok(marketEventsJson("USHA")));
  // `max_count` 50 is sent as `maxcount=50`; the market code passes through unchanged as USHA.
  EXPECT_EQ(textsWith("id=1701"), std::vector<std::string>{"id=1701&market=USHA&maxcount=50&zipversion=2&instance=*"});
}

TEST_F(ShortTermEventsE2E, SecurityScopedOnTheRealTimeOrderRoad) {
  // Fixture row: code, timestamp in micros, event type 133990, volume 2500 and price 10.5. The
  // expected result shows the volume as number 25 and the time split into 1700000000 seconds plus
  // 123456000 nanoseconds.
  quote_.AnswerRequest("method=qurealorder", testing::FakeStep::Reply(testing::ShortTermEventsHqReply(
                                                 {{"600000", 1700000000123456, 133990, 2500, 10.5, 0, 0}})));
  EXPECT_EQ(Call("list_market_short_term_events",
                 R"({"market":"usha","mode":"security_scoped","securities":[{"code":"600000","market":"USHA"}],)"
                 R"("before_timestamp_micros":1700000000000000})"),
            Ok(R"([{"time":")" + localTime(1700000000, 123456000) +
               R"(","timestamp_micros":1700000000123456,"security":{"code":"600000","market":"usha"},)"
               R"("price":10.5,"number":25,"event_type":133990,"event_name":"特大挂买"}])"));
  // The security-scoped route uses a newline-separated body. USHA is sent as market 17 in both
  // `market` and `codelist`. `before_timestamp_micros` becomes `endtime`, and `maxcount` defaults
  // to 200 when omitted.
  EXPECT_EQ(textsWith("qurealorder"),
            std::vector<std::string>{"instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000)\n"
                                     "maxcount=200\nendtime=1700000000000000"});
}

TEST_F(ShortTermEventsE2E, CallAuctionAndEmptyReplies) {
  quote_.AnswerRequest("id=1703", testing::FakeStep::Reply(marketReply()));
  std::string got = Call("list_market_call_auction_unusual_events", R"({"market":"USHA","trade_date":"20240105"})");
  // Only the prefix is checked because the time text depends on the local time zone.
  EXPECT_EQ(got.rfind(R"({"ok":true,"data":[{"time":")", 0), 0u) << got;
  // Rows from the call-auction reply carry an empty market in `security`.
  EXPECT_NE(got.find(R"("security":{"code":"600000","market":""})"), std::string::npos) << got;
  EXPECT_EQ(textsWith("id=1703"),
            std::vector<std::string>{
                "id=1703&instance=*&zipversion=3&method=qucallwarn&reqtype=call&market=USHA&tradedate=20240105"});

  // A reply head with zero length and zero count yields `no_data` instead of an empty list.
  testing::ReplyHead empty;
  empty.data_length = 0;
  empty.data_count = 0;
  quote_.AnswerRequest("id=1703", testing::FakeStep::Reply(testing::EncodeReplyBody(empty, {})));
  EXPECT_EQ(Call("list_market_call_auction_unusual_events", R"({"market":"USHA"})"),
            Fail("no_data", "no data is available"));
  // An HQ reply whose body holds only "ok", a newline and a NUL byte also counts as no data.
  quote_.AnswerRequest("method=qurealorder",
                       testing::FakeStep::Reply(testing::EncodeHqReply("", std::string("ok\n\0", 4))));
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"security_scoped"})"),
            Fail("no_data", "no data is available"));
  // A reply page without rows is an empty list, written as null.
  quote_.AnswerRequest("id=1701",
                       testing::FakeStep::Reply(testing::EventRowsReply(testing::ShortTermEventColumns(), {})));
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"market_recent"})"), Ok("null"));
}

TEST_F(ShortTermEventsE2E, RefusalsSendNothing) {
  // Each call below is rejected during parameter checks, so the request counter must not move.
  const size_t before = quote_.requests();
  // `recent` is not a known mode.
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"recent"})"), QueryFailed());
  // The listed security's market differs from the call's market.
  EXPECT_EQ(Call("list_market_short_term_events",
                 R"({"market":"USHA","mode":"security_scoped","securities":[{"code":"000001","market":"USZA"}]})"),
            QueryFailed());
  // Unknown top-level fields are rejected as invalid parameters, not as a failed query.
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"market_recent","extra":1})"),
            InvalidParams());
  EXPECT_EQ(Call("list_market_call_auction_unusual_events", R"({"market":""})"), QueryFailed());
  EXPECT_EQ(quote_.requests(), before);
}

}  // namespace
}  // namespace quote
