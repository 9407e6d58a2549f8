/*
 * Checks the price-limit events request from end to end: building the request URL from a security,
 * a market and a year range, parsing a reply into a result with its status kept beside it, the
 * full method with an injected HTTP getter, and how the parse charges the text budget. Each test
 * feeds a request or a reply text to buildPriceLimitEventsURL, parsePriceLimitEventsResponse or
 * getSecurityPriceLimitEvents. It then compares either an error message or the whole JSON that the
 * result writes. The URL tests pass the current year in explicitly, while the method test reads it
 * from the local clock through thisYear.
 */
#include "quote/events/price_limit_events.h"

#include <gtest/gtest.h>

#include <ctime>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/e2e.h"
#include "support/price_limit_fixtures.h"

namespace quote {
namespace {

using testing::expectedResult;
using testing::kReply;

// Runs the value's own Write into a fresh writer and takes the text, so a result can be compared
// as one JSON string.
template <typename T>
std::string toJson(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.Take();
}

// localtime_r fills tm for the current moment in the local zone; tm_year counts from 1900, so a
// stored 126 gives 2026. The method must read the same zone and clock for its defaulted years to
// match this.
int64_t thisYear() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

TEST(PriceLimitEventsTest, URLs) {
  // The request's parts as plain texts: an array of requests holding Market
  // members trips g++ 12's -Wmaybe-uninitialized in optimised builds.
  struct Case {
    std::string code, market;
    int64_t start_year, end_year;
    int64_t year;
    std::string path;  // after the base, or the error
    bool ok;
  };
  // The year field plays the current year. With it at 2026, zero years become 2026/2026, a start
  // of 2005 is raised to 2010, and a zero start with end 2030 takes 2030. Spaces, slashes and
  // question marks in the code are percent-escaped, and " 33 " is read as an old market id after
  // trimming.
  const Case cases[] = {
      {"600000", "USHA", 2020, 2024, 2026, "/17_600000/2020/2024", true},
      {" 600000 ", " usha ", 0, 0, 2026, "/17_600000/2026/2026", true},
      {"000001", " 33 ", 2005, 0, 2026, "/33_000001/2010/2026", true},
      {"60 00", "17", 2021, 2021, 2026, "/17_60%2000/2021/2021", true},
      {"../x?y/z", "17", 2021, 2021, 2026, "/17_..%2Fx%3Fy%2Fz/2021/2021", true},
      {"600000", "USHA", 0, 2030, 2026, "/17_600000/2030/2030", true},
      {" ", "USHA", 0, 0, 2026, "empty code", false},
      {"600000", "  ", 0, 0, 2026, "empty market", false},
      {"600000", " xxxx ", 0, 0, 2026, R"(unsupported market " xxxx ": need market_old_id or known market code)",
       false},
      {"600000", "USHA", 2005, 2008, 2026, "end year 2008 is before 2010", false},
      {"600000", "USHA", 2025, 2021, 2026, "start year 2025 is after end year 2021", false},
  };
  // Failing cases keep their expected message in path; passing cases compare only the URL's tail
  // after the fixed service path, so the host does not matter.
  for (const auto& c : cases) {
    PriceLimitEventsRequest req;
    req.security = Security{c.code, Market(c.market)};
    req.start_year = c.start_year;
    req.end_year = c.end_year;
    auto u = buildPriceLimitEventsURL(req, c.year);
    if (!c.ok) {
      ASSERT_FALSE(u) << c.path;
      EXPECT_EQ(u.error().message(), c.path);
      continue;
    }
    ASSERT_TRUE(u) << u.error().message();
    const std::string prefix = "/d/platform/zxevent/limit_up_down/history/v2/stock";
    size_t at = u->url.find(prefix);
    ASSERT_NE(at, std::string::npos) << u->url;
    EXPECT_EQ(u->url.substr(at + prefix.size()), c.path);
  }
}

TEST(PriceLimitEventsTest, ReplyEventsSortedAndStatusBesideTheResult) {
  auto out = parsePriceLimitEventsResponse(kReply);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->status);
  // The parser fills none of these fields, so they are set here to match what the fixture's
  // expected JSON holds.
  out->result.security = Security{"600000", "USHA"};
  out->result.start_year = 2020;
  out->result.end_year = 2024;
  EXPECT_EQ(toJson(out->result), expectedResult("", 0, "ok"));

  std::string failing = kReply;
  // 33 is the exact length of the replaced text, so only the status pair changes and the events
  // stay untouched.
  failing.replace(failing.find(R"("status_code":0,"status_msg":"ok")"), 33,
                  R"("status_code":1,"status_msg":"no data")");
  out = parsePriceLimitEventsResponse(failing);
  ASSERT_TRUE(out);
  // A nonzero status still parses: the error lives in status while the four events remain in the
  // result.
  ASSERT_FALSE(out->status);
  EXPECT_EQ(out->status.error().message(), "price limit events status 1: no data");
  EXPECT_EQ(out->result.events.size(), 4u);

  // A reply with nothing but a status writes empty texts, zero years and null for every list.
  out = parsePriceLimitEventsResponse(R"({"status_code":0})");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status);
  EXPECT_EQ(toJson(out->result),
            R"({"status_code":0,"security":{"code":"","market":""},"start_year":0,"end_year":0,"limit_up":null,)"
            R"("limit_down":null,"bomb_board":null,"up_warp_board":null,"events":null})");

  // A quoted or fractional status, a non-number date, a non-object root, truncated JSON and empty
  // text each fail the parse itself.
  for (std::string_view bad :
       {R"({"status_code":"0"})", R"({"status_code":1.5})", R"({"data":{"limit_up_dates":["x"]}})", "[]", "{", ""}) {
    EXPECT_FALSE(parsePriceLimitEventsResponse(bad)) << bad;
  }
}

TEST(PriceLimitEventsTest, MethodBodyCompletesTheResult) {
  std::string gotURL;
  HeaderMap gotHeaders;
  HttpGetQuery get = [&](const Context&, std::string_view url, const HeaderMap& h) -> Result<std::string> {
    gotURL = url;
    gotHeaders = h;
    // The status message keeps its padding, which is why the expected error below has two spaces
    // before "busy".
    return std::string(R"({"status_code":-2,"status_msg":" busy ","data":{"limit_up_dates":[1700000000]}})");
  };
  auto out = getSecurityPriceLimitEvents(Context::Background(), {{"600000", "usha"}, 0, 0}, get);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_FALSE(out->status);
  EXPECT_EQ(out->status.error().message(), "price limit events status -2:  busy ");
  EXPECT_EQ(out->result.source_url, gotURL);
  EXPECT_EQ(gotHeaders, (HeaderMap{{"App-Platform", "zuno"}}));
  // The result carries the market in upper case even though the request spelled it "usha".
  EXPECT_EQ(out->result.security, (Security{"600000", "USHA"}));
  EXPECT_EQ(out->result.start_year, thisYear());
  EXPECT_EQ(out->result.end_year, thisYear());
  EXPECT_EQ(out->result.status_message, " busy ");
  EXPECT_TRUE(gotURL.ends_with("/17_600000/" + std::to_string(thisYear()) + "/" + std::to_string(thisYear())))
      << gotURL;

  int calls = 0;
  HttpGetQuery counting = [&](const Context&, std::string_view, const HeaderMap&) -> Result<std::string> {
    ++calls;
    return std::string("{}");
  };
  // An unknown market fails while the URL is being built, so the getter is never called and calls
  // stays zero.
  auto bad = getSecurityPriceLimitEvents(Context::Background(), {{"600000", "USXX"}, 0, 0}, counting);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(unsupported market "USXX": need market_old_id or known market code)");
  EXPECT_EQ(calls, 0);
}

// Each event holds its list's type and field names, its date and its
// date-time (written as text in the local zone) as text, and is copied once
// more into the list of all events: each copy counts as text made, at the
// limit and one past it.
TEST(PriceLimitEventsTest, EventTextsCountEachCopy) {
  const std::string body = R"({"status_code":0,"data":{"limit_up_dates":[1700000000],"limit_down_dates":[1700000000]}})";
  // "limit_up" "limit_up_dates" and "limit_down" "limit_down_dates", a date of
  // ten bytes and a date-time each, all twice.
  const uint64_t at = FormatRFC3339(Time::LocalFromUnix(1700000000)).size();
  // An RFC 3339 date-time with its zone takes at least 20 bytes (YYYY-MM-DDThh:mm:ssZ), so a
  // shorter result would throw off the sum below.
  ASSERT_GE(at, 20u);
  const uint64_t made = 2 * ((8 + 14 + 10 + at) + (10 + 16 + 10 + at));
  // The first pass leaves exactly enough room and ends at the limit; the second starts one byte
  // higher, so the last copy overflows by one.
  for (const uint64_t before : {budget::kMaxTextBytes - made, budget::kMaxTextBytes - made + 1}) {
    const Context background = Context::Background();
    // A new scope for each pass keeps the two runs from adding to one count.
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(before));
    auto r = parsePriceLimitEventsResponse(body);
    if (before + made <= budget::kMaxTextBytes) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->result.events.size(), 2u);
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
    // The message reports the total one byte past the limit, 67108865 against 67108864.
    EXPECT_EQ(r.error().message(), "reply text size 67108865 exceeds limit 67108864");
  }
}

}  // namespace
}  // namespace quote
