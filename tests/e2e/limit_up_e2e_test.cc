/*
 * Drives the two limit-up HTTP methods against a fake "limitup" host whose handler returns
 * whatever `body` currently holds, so each reassignment of `body` changes the next reply. Every
 * successful result starts with the source URL it fetched and the normalized security, followed by
 * the decoded fields. The test then walks status codes, null and out-of-range values, and input
 * that is rejected before any request is sent.
 */
#include "quote/events/limit_up.h"

#include <gtest/gtest.h>

#include <ctime>

#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/limit_up_fixtures.h"

namespace quote {
namespace {

using testing::kHighlights;
using testing::kHighlightsJson;

// Formats the local date as YYYYMMDD, which is the value the method is expected to use when no
// date is given.
std::string today() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

class LimitUpE2E : public testing::E2ETest {};

TEST_F(LimitUpE2E, HighlightsAndAnalysis) {
  std::string body = kHighlights;
  // The lambda captures `body` by reference, which is why the later assignments reach the handler.
  http_.SetHostHandler("limitup", [&](const testing::RecordedRequest&) { return testing::FakeHTTPReply(200, body); });
  const std::string base = HostBase("limitup") + "/pelto/pc_zuno_ztjj/focus_limit_up/v1/";
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"600000","market":"usha"}})"),
            Ok(R"({"source_url":")" + base +
               R"(short-term-highlights?code=600000\u0026indexCode=600000.SH\u0026market=17",)"
               R"("security":{"code":"600000","market":"USHA"},)" +
               kHighlightsJson));
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/limitup/pelto/pc_zuno_ztjj/focus_limit_up/v1/short-term-highlights");
  EXPECT_EQ(reqs[0].query, "code=600000&indexCode=600000.SH&market=17");
  EXPECT_EQ(reqs[0].headers["referer"], "PC_Zuno_FocusLimitUp_IndividualStockAnalysisWidget");

  body = R"({"status_code":"0","data":{"reasonKindList":[{"valueList":["a","b","政策"]}]}})";
  // Only the date part of the timestamp is kept, giving 20240105, and it is used as both startTime
  // and endTime. The expected reason_kind is the list's last value.
  EXPECT_EQ(Call("analyze_security_limit_up",
                 R"({"security":{"code":"000001","market":"USZA"},"date":"2024-01-05T10:00:00+08:00"})"),
            Ok(R"({"source_url":")" + base +
               R"(single_stock_analysis?endTime=20240105\u0026indexCode=000001.SZ\u0026startTime=20240105",)"
               R"("security":{"code":"000001","market":"USZA"},"date":"20240105","status_code":"0",)"
               R"("reason_kind":"政策","text":"政策"})"));
  EXPECT_EQ(http_.Requests().back().query, "endTime=20240105&indexCode=000001.SZ&startTime=20240105");

  // Clearing the requests keeps the check focused on this call.
  http_.ClearRequests();
  EXPECT_EQ(Call("analyze_security_limit_up", R"({"security":{"code":"000001","market":"USZA"}})"), Ok([&] {
              std::string d = today();
              return R"({"source_url":")" + base + "single_stock_analysis?endTime=" + d +
                     R"(\u0026indexCode=000001.SZ\u0026startTime=)" + d +
                     R"(","security":{"code":"000001","market":"USZA"},"date":")" + d +
                     R"(","status_code":"0","reason_kind":"政策","text":"政策"})";
            }()));

  body = R"({"status_code":-1,"status_msg":"无数据"})";
  EXPECT_EQ(Call("analyze_security_limit_up", R"({"security":{"code":"000001","market":"USZA"}})"),
            Fail("no_data", "no data is available"));
  body = R"({"status_code":2,"status_msg":"busy"})";
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
  // A null reply reads as an empty object: a result without status or data.
  body = " null ";
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"600000","market":"USHA"}})"),
            Ok(R"({"source_url":")" + base +
               R"(short-term-highlights?code=600000\u0026indexCode=600000.SH\u0026market=17",)"
               R"("security":{"code":"600000","market":"USHA"}})"));
  // Numbers past the float range have no text: no status, no rank.
  body = R"({"status_code":1e400,"data":{"hot_rank":{"valueList":[0,0,1e400]}}})";
  // Numbers beyond the double range give neither a status nor a rank, so only the URL and security
  // remain.
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"600000","market":"USHA"}})"),
            Ok(R"({"source_url":")" + base +
               R"(short-term-highlights?code=600000\u0026indexCode=600000.SH\u0026market=17",)"
               R"("security":{"code":"600000","market":"USHA"}})"));
  body = "not json";
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
  const size_t sent = http_.Requests().size();
  EXPECT_EQ(Call("get_security_short_term_highlights", R"({"security":{"code":"","market":"USHA"}})"), QueryFailed());
  EXPECT_EQ(Call("analyze_security_limit_up", R"({"security":{"code":"1","market":"USHA"},"date":"x"})"),
            InvalidParams());
  EXPECT_EQ(http_.Requests().size(), sent);
}

}  // namespace
}  // namespace quote
