#include "quote/events/short_term_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_events.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::EventCell;
using testing::HqEventRecord;
using testing::MaskEventInstance;

std::string localTime(int64_t sec, int32_t nsec = 0) { return FormatRFC3339(Time::LocalFromUnix(sec, nsec)); }

template <typename T>
std::string toJson(const T& v) {
  JsonWriter w;
  WriteRows(w, v);
  return w.Take();
}

std::vector<EventCell> row(uint32_t time, std::string code, std::string name, uint32_t price, double volume,
                           double turnover, uint32_t type, std::string description) {
  return {time, std::move(code), std::move(name), price, volume, turnover, type, std::move(description)};
}

// Two market-wide events: a full one without a market prefix, and one of
// another market with no time, no type and a price marked as no value.
std::string marketReply() {
  return testing::EventRowsReply(
      testing::ShortTermEventColumns(),
      {row(1700000000, "600000", "浦发银行", testing::PackDecimal(1050, 2), 1000, 10500.5, 1074269404, "快速上涨"),
       row(0, "USZA000001", "", 0x80000000u, 0, 0, 0, "")});
}

std::string marketEventsJson(std::string_view market) {
  return R"([{"time":")" + localTime(1700000000) + R"(","security":{"code":"600000","market":")" + std::string(market) +
         R"("},"name":"浦发银行","price":10.5,"volume":1000,"turnover":10500.5,"event_type":1074269404,)"
         R"("event_name":"急速拉升","description":"快速上涨"},)"
         R"({"time":"0001-01-01T00:00:00Z","security":{"code":"000001","market":"USZA"},"price":null}])";
}

class ShortTermEventsE2E : public testing::E2ETest {
 protected:
  std::vector<std::string> textsWith(std::string_view key) const {
    std::vector<std::string> out;
    for (const std::string& t : quote_.requestTexts()) {
      if (t.find(key) != std::string::npos) out.push_back(MaskEventInstance(t));
    }
    return out;
  }
};

TEST_F(ShortTermEventsE2E, MarketRecent) {
  quote_.AnswerRequest("id=1701", testing::FakeStep::Reply(marketReply()));
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"market_recent","max_count":50})"),
            Ok(marketEventsJson("USHA")));
  EXPECT_EQ(textsWith("id=1701"), std::vector<std::string>{"id=1701&market=USHA&maxcount=50&zipversion=2&instance=*"});
}

TEST_F(ShortTermEventsE2E, SecurityScopedOnTheRealTimeOrderRoad) {
  quote_.AnswerRequest("method=qurealorder", testing::FakeStep::Reply(testing::ShortTermEventsHqReply(
                                                 {{"600000", 1700000000123456, 133990, 2500, 10.5, 0, 0}})));
  EXPECT_EQ(Call("list_market_short_term_events",
                 R"({"market":"usha","mode":"security_scoped","securities":[{"code":"600000","market":"USHA"}],)"
                 R"("before_timestamp_micros":1700000000000000})"),
            Ok(R"([{"time":")" + localTime(1700000000, 123456000) +
               R"(","timestamp_micros":1700000000123456,"security":{"code":"600000","market":"usha"},)"
               R"("price":10.5,"number":25,"event_type":133990,"event_name":"特大挂买"}])"));
  EXPECT_EQ(textsWith("qurealorder"),
            std::vector<std::string>{"instid=*\nmethod=qurealorder\nreqtype=4\nmarket=17\ncodelist=17(600000)\n"
                                     "maxcount=200\nendtime=1700000000000000"});
}

TEST_F(ShortTermEventsE2E, CallAuctionAndEmptyReplies) {
  quote_.AnswerRequest("id=1703", testing::FakeStep::Reply(marketReply()));
  std::string got = Call("list_market_call_auction_unusual_events", R"({"market":"USHA","trade_date":"20240105"})");
  EXPECT_EQ(got.rfind(R"({"ok":true,"data":[{"time":")", 0), 0u) << got;
  EXPECT_NE(got.find(R"("security":{"code":"600000","market":""})"), std::string::npos) << got;
  EXPECT_EQ(textsWith("id=1703"),
            std::vector<std::string>{
                "id=1703&instance=*&zipversion=3&method=qucallwarn&reqtype=call&market=USHA&tradedate=20240105"});

  testing::ReplyHead empty;
  empty.dataLength = 0;
  empty.dataCount = 0;
  quote_.AnswerRequest("id=1703", testing::FakeStep::Reply(testing::EncodeReplyBody(empty, {})));
  EXPECT_EQ(Call("list_market_call_auction_unusual_events", R"({"market":"USHA"})"),
            Fail("no_data", "no data is available"));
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
  const size_t before = quote_.requests();
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"recent"})"), QueryFailed());
  EXPECT_EQ(Call("list_market_short_term_events",
                 R"({"market":"USHA","mode":"security_scoped","securities":[{"code":"000001","market":"USZA"}]})"),
            QueryFailed());
  EXPECT_EQ(Call("list_market_short_term_events", R"({"market":"USHA","mode":"market_recent","extra":1})"),
            InvalidParams());
  EXPECT_EQ(Call("list_market_call_auction_unusual_events", R"({"market":""})"), QueryFailed());
  EXPECT_EQ(quote_.requests(), before);
}

}  // namespace
}  // namespace quote
