/*
 * Runs get_security_price_limit_events end to end against a fake "gateway" HTTP host. The handler
 * captures body by reference, so rewriting body changes what later calls receive. The tests check
 * the exact GET path and its headers, and each failure: a non-zero or non-numeric status, HTTP
 * 500, an unknown field, an end_year that stops the call before any request, and a time that
 * cannot be written.
 */
#include "quote/events/price_limit_events.h"

#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/price_limit_fixtures.h"

namespace quote {
namespace {

using testing::expectedResult;
using testing::kReply;

class PriceLimitEventsE2E : public testing::E2ETest {};

TEST_F(PriceLimitEventsE2E, GatewayReply) {
  std::string body = kReply;
  http_.SetHostHandler("gateway", [&](const testing::RecordedRequest&) { return testing::FakeHTTPReply(200, body); });
  const std::string params = R"({"security":{"code":"600000","market":"USHA"},"start_year":2020,"end_year":2024})";
  const std::string url =
      HostBase("gateway") + "/d/platform/zxevent/limit_up_down/history/v2/stock/17_600000/2020/2024";
  EXPECT_EQ(Call("get_security_price_limit_events", params), Ok(expectedResult(url, 0, "ok")));
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/gateway/d/platform/zxevent/limit_up_down/history/v2/stock/17_600000/2020/2024");
  EXPECT_EQ(reqs[0].headers["app-platform"], "zuno");

  // From here the same handler sends each new body.
  body = R"({"status_code":1,"status_msg":"no data","data":{}})";
  EXPECT_EQ(Call("get_security_price_limit_events", params), QueryFailed());
  body = R"({"status_code":"x"})";
  EXPECT_EQ(Call("get_security_price_limit_events", params), QueryFailed());
  http_.SetHostHandler("gateway", [](const testing::RecordedRequest&) { return testing::FakeHTTPReply(500, "{}"); });
  EXPECT_EQ(Call("get_security_price_limit_events", params), QueryFailed());
  EXPECT_EQ(Call("get_security_price_limit_events", R"({"security":{"code":"600000","market":"USHA"},"year":1})"),
            InvalidParams());
  // Clearing the record lets the next check prove that no request was sent.
  http_.ClearRequests();
  // end_year 2008 on its own fails before any request reaches the host.
  EXPECT_EQ(
      Call("get_security_price_limit_events", R"({"security":{"code":"600000","market":"USHA"},"end_year":2008})"),
      QueryFailed());
  EXPECT_TRUE(http_.Requests().empty());
}

// An instant whose year has no RFC 3339 form (here the largest 64-bit
// second) cannot be written: the whole response is the fixed encoding failure.
TEST_F(PriceLimitEventsE2E, TimeBeyondYear9999FailsTheEncoding) {
  http_.SetHostHandler("gateway", [](const testing::RecordedRequest&) {
    // 9223372036854775807 is the largest signed 64-bit value, read as seconds.
    return testing::FakeHTTPReply(
        200, R"({"status_code":0,"status_msg":"ok","data":{"limit_up_dates":[9223372036854775807]}})");
  });
  EXPECT_EQ(Call("get_security_price_limit_events", R"({"security":{"code":"600000","market":"USHA"}})"),
            Fail("encode_failed", "failed to encode response"));
}

}  // namespace
}  // namespace quote
