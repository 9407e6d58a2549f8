#include "quote/events/limit_up.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>

#include "internal/support/budget.h"
#include "internal/support/context.h"
#include "internal/support/json_writer.h"
#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/limit_up_fixtures.h"
#include "support/local_zone.h"
#include "sweep/call_meter.h"

namespace quote {
namespace {

using H = SecurityShortTermHighlightsResult;
using testing::kHighlights;
using testing::kHighlightsJson;

template <typename T>
std::string toJson(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.Take();
}

TEST(LimitUpTest, SecurityNormalisation) {
  struct Case {
    Security s;
    std::string want;  // "market_id index_code" or the error
  };
  const Case cases[] = {
      {{" 600000 ", " usha "}, "17 600000.SH"},
      {{"000001", "33"}, "33 000001.SZ"},
      {{"000001", "USZA"}, "33 000001.SZ"},
      {{"300001", "999"}, "999 300001.SZ"},
      {{"400001", "999"}, "999 400001.ST"},
      {{"900001", "999"}, "999 900001.SH"},
      {{"100001", "999"}, R"(unsupported indexCode market suffix for "999")"},
      {{"700001", " 999"}, R"(unsupported indexCode market suffix for " 999")"},
      {{"A00001", "999"}, R"(unsupported indexCode market suffix for "999")"},
      {{"600000", " xxxx"}, R"(unsupported market " xxxx": need market_old_id or known market code)"},
      {{" ", "USHA"}, "empty code"},
      {{"600000", " "}, "empty market"},
  };
  for (const auto& c : cases) {
    auto r = normalizeLimitUpSecurity(c.s);
    std::string got = r ? r->market_id + " " + r->index_code : std::string(r.error().message());
    EXPECT_EQ(got, c.want) << c.s.code << "/" << c.s.market.String();
  }
}

TEST(LimitUpTest, HighlightsReadLeniently) {
  auto out = parseSecurityShortTermHighlights(kHighlights);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->status);
  EXPECT_EQ(toJson(out->result), R"({"security":{"code":"","market":""},)" + kHighlightsJson);

  out = parseSecurityShortTermHighlights(
      R"({"status_code":"1","status_msg":"","message":" busy ","data":{"hot_rank":{"valueList":[1,2]},)"
      R"("region":{"data":[{"province":"广东","city":"深圳"}]},"concepts":{"concept":"x"},"high_lights":"x"}})");
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->status);
  EXPECT_EQ(out->status.error().message(), "security short-term highlights status 1: busy");
  EXPECT_EQ(out->result.hot_rank, "");
  EXPECT_EQ(out->result.region, "广东，深圳");
  EXPECT_TRUE(out->result.concepts.empty());
  EXPECT_EQ(out->result.company_highlights, "");

  // Numbers as text: integral ones without a fraction, others in plain form.
  out =
      parseSecurityShortTermHighlights(R"({"status_code":1e2,"data":{"ultimate_controller":{"controller":0.00001}}})");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->result.status_code, "100");
  EXPECT_EQ(out->result.controller, "0.00001");
  // A null reply reads as an empty object.
  for (std::string_view null : {"null", " null\n"}) {
    out = parseSecurityShortTermHighlights(null);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->status);
    EXPECT_EQ(toJson(out->result), R"({"security":{"code":"","market":""}})");
    auto analysis = parseSecurityLimitUpAnalysis(null);
    ASSERT_TRUE(analysis) << analysis.error().message();
    EXPECT_TRUE(analysis->status);
    EXPECT_EQ(analysis->result.text, "");
  }
  out = parseSecurityShortTermHighlights(R"({"data":null})");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status);
  for (std::string_view bad : {"[]", "{", R"({"a":1,"a":2})", ""}) {
    EXPECT_FALSE(parseSecurityShortTermHighlights(bad)) << bad;
  }
}

// Values become text by the news replies' one rule: a number past the float
// range reads as infinity, which has no text; one too small for a float is 0.
TEST(LimitUpTest, NumbersBeyondTheFloatRange) {
  struct Case {
    const char* reply;
    std::string H::*field;
    const char* want;
  };
  const Case cases[] = {
      {R"({"data":{"hot_rank":{"valueList":[0,0,1e400]}}})", &H::hot_rank, ""},
      {R"({"data":{"hot_rank":{"valueList":[0,0,-1e400]}}})", &H::hot_rank, ""},
      {R"({"data":{"hot_rank":{"valueList":[0,0,1e-400]}}})", &H::hot_rank, "0"},
      {R"({"data":{"hot_rank":{"valueList":[0,0,7.0]}}})", &H::hot_rank, "7"},
      {R"({"status_code":1e400,"data":{"ultimate_controller":{"controller":1e999}}})", &H::controller, ""},
      {R"({"status_code":1e400})", &H::status_code, ""},
      {R"({"data":{"main_business":{"main_business":[1e400]}}})", &H::main_business, "[1e400]"},
  };
  for (const Case& c : cases) {
    auto out = parseSecurityShortTermHighlights(c.reply);
    ASSERT_TRUE(out) << c.reply << ": " << out.error().message();
    EXPECT_TRUE(out->status) << c.reply;
    EXPECT_EQ(out->result.*c.field, c.want) << c.reply;
  }
  auto a = parseSecurityLimitUpAnalysis(
      R"({"status_code":1e400,"data":{"reasonKindList":[{"valueList":[0,0,1e400]}],)"
      R"("reasonrevealedList":[{"valueList":[0,0,"x"]}]}})");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(a->status);
  EXPECT_EQ(a->result.reason_kind, "");
  EXPECT_EQ(a->result.text, "x");
}

// A long list of concepts stops at the end of the call installed on its thread.
TEST(LimitUpTest, ConceptWalkStopsAtTheDeadline) {
  std::string reply = R"({"data":{"concepts":[)";
  for (size_t i = 0; i < 3 * budget::kStride; ++i) {
    reply += (i ? "," : "") + std::string(R"({"concept_code":"0003","concept":"c)") + std::to_string(i) + R"("})";
  }
  reply += "]}}";
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope budget(ended);
    auto out = parseSecurityShortTermHighlights(reply);
    ASSERT_FALSE(out);
    EXPECT_TRUE(Is(out.error(), ErrCanceled)) << out.error().message();
  }
  auto out = parseSecurityShortTermHighlights(reply);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->result.concepts.size(), 3 * budget::kStride);
}

// A member or an element is found by reading its container up to it:
// looking up the members of an object of many (each looked up several times)
// collects none of them, and indexing long lists makes no record of their
// elements.
TEST(LimitUpTest, LookupsCollectNothing) {
  std::string padded = R"({"data":{)";
  for (size_t i = 0; i < 100'000; ++i) padded += "\"p" + std::to_string(i) + "\":0,";
  padded += R"("main_business":{"main_business":"m"},"hot_rank":{"valueList":[0,0,"7"]}}})";
  // The read alone, once the thread's first use of the reader is behind it.
  ASSERT_TRUE(json::ParseReply(padded));
  testing::sweep::StartCountingAllocations();
  ASSERT_TRUE(json::ParseReply(padded));
  const uint64_t read = testing::sweep::StopCountingAllocations();
  testing::sweep::StartCountingAllocations();
  auto h = parseSecurityShortTermHighlights(padded);
  const uint64_t parsed = testing::sweep::StopCountingAllocations();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->result.main_business, "m");
  EXPECT_EQ(h->result.hot_rank, "7");
  EXPECT_LE(parsed, read + read / 2) << "the read alone allocates " << read;

  // Two value lists of 200,000 elements, one element taken of each.
  const std::string list = "[" + std::string(R"({"valueList":[0,0,"r"]},)") + [] {
    std::string zeros;
    for (size_t i = 0; i < 200'000; ++i) zeros += i ? ",0" : "0";
    return zeros;
  }() + "]";
  const std::string reasons = R"({"data":{"reasonKindList":)" + list + R"(,"reasonrevealedList":)" + list + "}}";
  budget::Scope b(Context::Background());
  auto a = parseSecurityLimitUpAnalysis(reasons);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->result.text, "r\nr");
  EXPECT_EQ(budget::Current().records, 0u);
}

// The looks at the deadline of a call, which passes from look `fall` on.
size_t looks = 0;
size_t fall = SIZE_MAX;
bool countLook(const budget::Counts&) { return ++looks > fall; }

// A lookup that meets the call's end fails the reply with the call's error,
// as a walk over a list does: the reply is read whole, and the deadline
// passes at the first look after the read.
TEST(LimitUpTest, LookupsStopAtTheDeadline) {
  std::string reply = R"({"data":{)";
  for (size_t i = 0; i < 3 * budget::kStride; ++i) reply += "\"p" + std::to_string(i) + "\":0,";
  reply += R"("main_business":{"main_business":"m"}}})";
  budget::SetLookObserverForTesting(countLook);
  looks = 0;
  fall = SIZE_MAX;
  {
    budget::Scope b(Context::Background());
    ASSERT_TRUE(json::ParseReply(reply));
  }
  const size_t read = looks;
  looks = 0;
  fall = read;
  {
    budget::Scope b(Context::Background());
    auto out = parseSecurityShortTermHighlights(reply);
    EXPECT_GT(looks, read);
    ASSERT_FALSE(out);
    EXPECT_TRUE(Is(out.error(), ErrDeadlineExceeded)) << out.error().message();
  }
  budget::SetLookObserverForTesting(nullptr);
  auto out = parseSecurityShortTermHighlights(reply);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->result.main_business, "m");
}

TEST(LimitUpTest, AnalysisStatusAndNoData) {
  const std::string reasons = R"({"status_code":"0","data":{"reasonKindList":[{"valueList":["a","b","政策利好"]}],)"
                              R"("reasonrevealedList":[{"valueList":["a","b"," 消息 "]}]}})";
  auto out = parseSecurityLimitUpAnalysis(reasons);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->status);
  EXPECT_EQ(out->result.text, "政策利好\n消息");

  out = parseSecurityLimitUpAnalysis(R"({"status_code":-1,"status_msg":"无数据","data":{}})");
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->status);
  EXPECT_TRUE(Is(out->status.error(), ErrNoData));
  EXPECT_EQ(out->status.error().message(), "not data: security limit-up analysis status -1: 无数据");

  out = parseSecurityLimitUpAnalysis(
      R"({"status_code":"-1","msg":"partial","data":{"reasonKindList":[{"valueList":[0,0,"题材"]}]}})");
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->status);
  EXPECT_FALSE(Is(out->status.error(), ErrNoData));
  EXPECT_EQ(out->status.error().message(), "security limit-up analysis status -1: partial");
  EXPECT_EQ(out->result.text, "题材");
}

TEST(LimitUpTest, Day) {
  EXPECT_EQ(limitUpDay(*json::ParseRFC3339("2024-01-05T23:30:00+08:00")), "20240105");
  EXPECT_EQ(limitUpDay(*json::ParseRFC3339("2024-01-05T23:30:00-05:00")), "20240105");
  // A zero date is the current day in the host's zone. Two zones 26 hours
  // apart are never on the same date; in each, the day is the UTC date of the
  // clock moved by the zone's offset, read just before or just after the call
  // (which may cross midnight).
  auto utcDay = [](int64_t sec) {
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return std::string(buf);
  };
  std::string days[2];
  const std::pair<const char*, int64_t> zones[] = {{"<+14>-14", 14 * 3600}, {"<-12>+12", -12 * 3600}};
  for (size_t i = 0; i < 2; ++i) {
    testing::LocalZone zone(zones[i].first);
    const int64_t before = time(nullptr);
    days[i] = limitUpDay(Time{});
    const int64_t after = time(nullptr);
    EXPECT_EQ(days[i].size(), 8u);
    EXPECT_TRUE(days[i] == utcDay(before + zones[i].second) || days[i] == utcDay(after + zones[i].second))
        << zones[i].first << " " << days[i];
  }
  EXPECT_NE(days[0], days[1]);
  // The local zone decides the day of a local time near midnight.
  {
    testing::LocalZone zone("Asia/Shanghai");
    EXPECT_EQ(limitUpDay(Time::LocalFromUnix(1704469800)), "20240105");  // 2024-01-05T23:50:00+08:00
    EXPECT_EQ(limitUpDay(Time::LocalFromUnix(1704470400)), "20240106");  // 2024-01-06T00:00:00+08:00
  }
  {
    testing::LocalZone zone("America/New_York");
    EXPECT_EQ(limitUpDay(Time::LocalFromUnix(1704470400)), "20240105");  // 2024-01-05T11:00:00-05:00
  }
}

TEST(LimitUpTest, MethodBodies) {
  std::vector<std::string> urls;
  HeaderMap headers;
  std::string body = kHighlights;
  HttpGetQuery get = [&](const Context&, std::string_view url, const HeaderMap& h) -> Result<std::string> {
    urls.emplace_back(url);
    headers = h;
    return body;
  };
  auto h = getSecurityShortTermHighlights(Context::Background(), {{"600000", "usha"}}, get);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(urls.back().ends_with(
      "/pelto/pc_zuno_ztjj/focus_limit_up/v1/short-term-highlights?code=600000&indexCode=600000.SH&market=17"))
      << urls.back();
  EXPECT_EQ(headers, (HeaderMap{{"Referer", "PC_Zuno_FocusLimitUp_IndividualStockAnalysisWidget"}}));
  EXPECT_EQ(h->result.source_url, urls.back());
  EXPECT_EQ(h->result.security, (Security{"600000", "USHA"}));

  body = R"({"status_code":-1})";
  SecurityLimitUpAnalysisRequest req{{"300750", "999"}, *json::ParseRFC3339("2024-01-05T10:00:00+08:00")};
  auto a = analyzeSecurityLimitUp(Context::Background(), req, get);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(urls.back().ends_with("/single_stock_analysis?endTime=20240105&indexCode=300750.SZ&startTime=20240105"))
      << urls.back();
  EXPECT_TRUE(Is(a->status.error(), ErrNoData));
  EXPECT_EQ(a->result.security, (Security{"300750", "999"}));  // an id the dictionary does not hold stays
  EXPECT_EQ(a->result.date, "20240105");

  const size_t sent = urls.size();
  EXPECT_EQ(analyzeSecurityLimitUp(Context::Background(), {{"100001", "999"}, {}}, get).error().message(),
            R"(unsupported indexCode market suffix for "999")");
  EXPECT_EQ(urls.size(), sent);
}

}  // namespace
}  // namespace quote
