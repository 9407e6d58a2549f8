/*
 * Checks the performance-contribution ranking call. It covers the query text built from a request
 * and the validation that rejects a request before sending. It also covers turning named rows into
 * items under the call's deadline and the lenient reading of row values as text or numbers.
 * Requests go through fake HxFile replies that record each sent text, so a test can compare the
 * query or confirm none was sent. Items are compared as the JSON that WriteRows produces.
 */
#include "quote/events/performance_contribution.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "support/e2e.h"
#include "support/fake_events.h"
#include "support/performance_contribution_fixtures.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::contributionReply;
using testing::kContributionJson;
using testing::MaskEventInstance;

// Writes the items as one JSON array so results compare as text against the fixtures.
std::string toJson(const std::vector<PerformanceContributionItem>& v) {
  JsonWriter w;
  WriteRows(w, v);
  return w.Take();
}

// Sets only code and market; every other field keeps its default, which the first RequestTexts
// case shows as sortID 2708, sortOrder D and zero ranges.
PerformanceContributionRankingRequest request(std::string code, std::string market) {
  PerformanceContributionRankingRequest r;
  r.code = std::move(code);
  r.market = Market(std::move(market));
  return r;
}

// Target index sends id=21 and security id=22, with " Security " matched after trimming and
// regardless of case. Code and market are trimmed, and sort_order "a" is sent as "A". A sort_id of
// -5 falls back to 2708, while negative range values are sent unchanged.
TEST(PerformanceContributionTest, RequestTexts) {
  struct Case {
    PerformanceContributionRankingRequest req;
    std::string text;
  };
  PerformanceContributionRankingRequest security = request(" 600000 ", " USHA ");
  security.target = " Security ";
  security.sort_id = -5;
  security.sort_order = "a";
  security.sort_begin = -1;
  security.sort_count = -2;
  security.valid_begin = -3;
  security.valid_end = 1700000000;
  PerformanceContributionRankingRequest index = request("1A0001", "USHI");
  index.target = "INDEX";
  index.sort_id = 199112;
  index.sort_count = 20;
  const Case cases[] = {
      {request("1A0001", "USHI"),
       "id=21&zipversion=3&instance=*&code=1A0001&sortID=2708&sortOrder=D&sortBegin=0&sortCount=0&validBegin=0&"
       "validEnd=0&dataType=2708,199112,55,13,84&market=USHI"},
      {index,
       "id=21&zipversion=3&instance=*&code=1A0001&sortID=199112&sortOrder=D&sortBegin=0&sortCount=20&validBegin=0&"
       "validEnd=0&dataType=2708,199112,55,13,84&market=USHI"},
      {security,
       "id=22&zipversion=3&instance=*&code=600000&sortID=2708&sortOrder=A&sortBegin=-1&sortCount=-2&validBegin=-3&"
       "validEnd=1700000000&dataType=2708,199112,55,13,84&market=USHA"},
  };
  for (const auto& c : cases) {
    auto replies = testing::Replies({contributionReply()});
    auto r = rankConstituentsByPerformanceContribution(Context::Background(), c.req, testing::HxFileFromReply(replies));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(replies->texts.size(), 1u);
    // MaskEventInstance blanks the instance value so the rest compares exactly; the value itself
    // is checked below.
    EXPECT_EQ(MaskEventInstance(replies->texts[0]), c.text);
    const std::string& t = replies->texts[0];
    // Adding 9 skips "instance=" to the value's first character, which must be one of seven before
    // the next '&' and not '0'.
    size_t at = t.find("instance=") + 9;
    EXPECT_EQ(t.find('&', at) - at, 7u) << t;
    EXPECT_NE(t[at], '0');
    EXPECT_EQ(toJson(*r), kContributionJson);
  }
}

// Every bad request fails with its own message and sends no text. When both code and market are
// bad, the code error is the one reported.
TEST(PerformanceContributionTest, ValidationSendsNothing) {
  auto with = [](auto edit) {
    PerformanceContributionRankingRequest r = request("1A0001", "USHI");
    edit(r);
    return r;
  };
  const std::pair<PerformanceContributionRankingRequest, std::string> cases[] = {
      {with([](auto& r) { r.target = "stock"; }), "performance contribution target must be index or security"},
      {with([](auto& r) { r.code = " "; }), "performance contribution code is required"},
      {with([](auto& r) { r.market = Market("\t"); }), "performance contribution market is required"},
      {with([](auto& r) { r.sort_order = "desc"; }), "performance contribution sort_order must be D or A"},
      {with([](auto& r) { r.code = "1A0001&market=X"; }), "code must not contain &, =, CR, LF or NUL"},
      {with([](auto& r) {
         r.market = Market("USHI\n");
         r.code = "1A\r0001";
       }),
       "code must not contain &, =, CR, LF or NUL"},
      {with([](auto& r) { r.market = Market("US=HI"); }), "market must not contain &, =, CR, LF or NUL"},
  };
  for (const auto& [req, err] : cases) {
    auto replies = testing::Replies({contributionReply()});
    auto r = rankConstituentsByPerformanceContribution(Context::Background(), req, testing::HxFileFromReply(replies));
    ASSERT_FALSE(r) << err;
    EXPECT_EQ(r.error().message(), err);
    // An empty record of sent texts shows validation ran before any request went out.
    EXPECT_TRUE(replies->texts.empty());
  }
}

// The rows become items on a thread whose call has ended: the loop stops with
// the call's error.
TEST(PerformanceContributionTest, ItemsStopAtTheDeadline) {
  // 3 * kStride rows give the loop enough steps to reach its deadline checks; the negative timeout
  // has already expired.
  const std::vector<NamedRow> rows(3 * budget::kStride, NamedRow{{"code", std::string("600000")}});
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  {
    budget::Scope b(ended);
    auto items = parsePerformanceContributionItems(rows);
    ASSERT_FALSE(items);
    EXPECT_TRUE(Is(items.error(), ErrDeadlineExceeded)) << items.error().message();
  }
  // Outside the scope the same rows all convert, so the earlier failure came from the deadline
  // alone.
  auto items = parsePerformanceContributionItems(rows);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), rows.size());
}

TEST(PerformanceContributionTest, LenientValues) {
  // Each entry exercises one reading path: trimmed text, plain integers, a double in exponent form
  // (1234567 gives "1.234567e+06"), float shortest form, bytes read as trimmed text, and null,
  // missing and boolean values.
  const NamedRow row = {{"code", std::string(" 600000 ")},
                        {"name", uint32_t{42}},
                        {"industry", 1234567.0},
                        {"x_float", 0.25f},
                        {"x_null", Value()},
                        {"x_bytes", ByteList{' ', '7', '.', '5'}},
                        {"contribution", std::string(" 1.25 ")},
                        {"bad", std::string("abc")},
                        {"plus", std::string("+2e3")},
                        {"signs", std::string("+-5")},
                        {"tiny", std::string("-1e-400")},
                        {"int", int64_t{-7}},
                        {"u64", uint64_t{9}},
                        {"flag", true}};
  EXPECT_EQ(performanceContributionString(row, "code"), "600000");
  EXPECT_EQ(performanceContributionString(row, "name"), "42");
  EXPECT_EQ(performanceContributionString(row, "industry"), "1.234567e+06");
  EXPECT_EQ(performanceContributionString(row, "x_float"), "0.25");
  EXPECT_EQ(performanceContributionString(row, "x_null"), "");
  EXPECT_EQ(performanceContributionString(row, "x_bytes"), "7.5");
  EXPECT_EQ(performanceContributionString(row, "missing"), "");
  EXPECT_EQ(performanceContributionString(row, "flag"), "true");
  EXPECT_EQ(performanceContributionFloat(row, "contribution"), 1.25);
  EXPECT_EQ(performanceContributionFloat(row, "bad"), 0);
  // Text parses after trimming with at most one sign, so "+2e3" is 2000 and "+-5" is 0; underflow
  // ("-1e-400") and unparsable text also give 0.
  EXPECT_EQ(performanceContributionFloat(row, "plus"), 2000);
  EXPECT_EQ(performanceContributionFloat(row, "signs"), 0);  // one sign only
  EXPECT_EQ(performanceContributionFloat(row, "tiny"), 0);
  EXPECT_EQ(performanceContributionFloat(row, "int"), -7);
  EXPECT_EQ(performanceContributionFloat(row, "u64"), 9);
  EXPECT_EQ(performanceContributionFloat(row, "x_float"), 0.25);
  EXPECT_EQ(performanceContributionFloat(row, "x_bytes"), 7.5);
  EXPECT_EQ(performanceContributionFloat(row, "x_null"), 0);
  // A boolean gives 0 as a number even though it reads "true" as text.
  EXPECT_EQ(performanceContributionFloat(row, "flag"), 0);
  EXPECT_EQ(performanceContributionFloat(row, "missing"), 0);

  // A text contribution column: "1.25" reads as 1.25, "abc" and "+-5" as 0
  // (then left out).
  auto replies = testing::Replies(
      {testing::EventRowsReply({{5, 1, 8}, {2708, 1, 8}}, {{std::string("600000"), std::string("1.25")},
                                                           {std::string("600036"), std::string("abc")},
                                                           {std::string("600519"), std::string("+-5")}})});
  auto r = rankConstituentsByPerformanceContribution(Context::Background(), request("1A0001", "USHI"),
                                                     testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  // Rows whose contribution reads 0 keep their code, but their items carry no contribution key.
  EXPECT_EQ(toJson(*r), R"([{"code":"600000","contribution":1.25},{"code":"600036"},{"code":"600519"}])");
}

}  // namespace
}  // namespace quote
