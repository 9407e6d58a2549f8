/*
 * Checks the market security list: normalizing the sort order, building the request text with its
 * defaults and checks, reading the total count from the file's extensions, turning HX rows into a
 * result, charging the text budget, and running the full method against a fake fetcher. Most tests
 * call one step directly and compare either an error message or the JSON the result writes. The
 * last test runs the whole path and also checks the request texts the fake recorded.
 */
#include "quote/lists/market_securities.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"
#include "sweep/call_meter.h"

namespace quote {
namespace {

// Copies the message into a std::string so it can be compared and streamed.
std::string errorText(const Error& e) { return std::string(e.message()); }

// Results here are single values with their own Write, read back through str().
template <typename T>
std::string toJson(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.str();
}

TEST(MarketSecurityListTest, SortOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "D"}, {"   ", "D"}, {"a", "A"}, {" A\t", "A"}, {"d", "D"}, {"desc", "D"}, {"asc", "D"}, {"AA", "D"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeMarketSecurityListSortOrder(in), want) << in;
}

TEST(MarketSecurityListTest, RequestTexts) {
  struct Case {
    MarketSecuritiesRequest req;
    std::string want;
  };
  // sort_id defaults to 55, and a blank func_period is left out. Padding is trimmed, and a
  // negative begin or a zero count passes through unchanged.
  const Case cases[] = {
      {{"USHA", 0, 20, "", "a", ""}, "id=6&market=USHA&sortbegin=0&sortcount=20&sortid=55&sortorder=A"},
      {{" usza ", -5, 0, "  ", "", "   "}, "id=6&market=usza&sortbegin=-5&sortcount=0&sortid=55&sortorder=D"},
      {{"USHA", 10, 50, " 199112 ", "desc", " 5 "},
       "id=6&market=USHA&sortbegin=10&sortcount=50&sortid=199112&sortorder=D&FuncPeriod=5"},
  };
  for (const auto& c : cases) {
    auto text = buildMarketSecurityListReq(c.req);
    ASSERT_TRUE(text) << errorText(text.error());
    EXPECT_EQ(*text, c.want);
  }
}

TEST(MarketSecurityListTest, RequestValidation) {
  const std::pair<MarketSecuritiesRequest, std::string> cases[] = {
      {{" \t", 0, 20, "", "", ""}, "market is required"},
      {{"USHA&x=1", 0, 20, "", "", ""}, "market must not contain &, =, CR, LF or NUL"},
      {{"USHA", 0, 20, "55&sortid=1", "", ""}, "sort_id must not contain &, =, CR, LF or NUL"},
      {{"USHA", 0, 20, "", "", "5\r\n6"}, "func_period must not contain &, =, CR, LF or NUL"},
  };
  for (const auto& [req, want] : cases) {
    auto text = buildMarketSecurityListReq(req);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(errorText(text.error()), want);
  }
}

TEST(MarketSecurityListTest, TotalCount) {
  // The field row is taken by value and passed by address, so each call reads its own copy.
  auto total = [](FieldRow ext) { return marketSecurityListTotalCount(&ext); };
  // A null row, a missing field 34056 or a null value each mean "no total" rather than an error.
  EXPECT_FALSE(marketSecurityListTotalCount(nullptr)->present);
  EXPECT_FALSE(total({})->present);
  EXPECT_FALSE(total({{1, Value(uint32_t{3})}})->present);
  EXPECT_FALSE(total({{34056, Value()}})->present);

  // Signed, unsigned, native and 64-bit integers are all accepted as the count.
  auto five = total({{34056, Value(uint32_t{5000})}});
  ASSERT_TRUE(five);
  EXPECT_TRUE(five->present);
  EXPECT_EQ(five->count, 5000);
  EXPECT_EQ(total({{34056, Value(int32_t{7})}})->count, 7);
  EXPECT_EQ(total({{34056, Value(NativeInt{8})}})->count, 8);
  EXPECT_EQ(total({{34056, Value(uint64_t{9})}})->count, 9);

  // A text or a double is the wrong kind. The largest uint64 does not fit the count, and a
  // negative count is rejected.
  const std::pair<Value, std::string> bad[] = {
      {Value(std::string("5000")), "total_count: unexpected integer value"},
      {Value(1.0), "total_count: unexpected integer value"},
      {Value(std::numeric_limits<uint64_t>::max()), "total_count: integer value out of range"},
      {Value(int64_t{-1}), "total_count is out of range"},
  };
  for (const auto& [v, want] : bad) {
    auto r = total({{34056, v}});
    ASSERT_FALSE(r);
    EXPECT_EQ(errorText(r.error()), want);
  }
}

TEST(MarketSecurityListTest, ParseRows) {
  marketwire::HxFile hx;
  // A prefixed code splits into market and code while full_code keeps its spelling. A bare code
  // takes the trimmed request market, and an unknown prefix stays whole as the code. Rows whose
  // code is blank, missing or null are skipped, and names are trimmed.
  hx.rows = {
      {{5, Value("usha600000")}, {55, Value(" 浦发银行 ")}},
      {{5, Value(" 600036 ")}, {55, Value("招商银行")}},
      {{5, Value("UXXX600000")}},
      {{5, Value("  ")}, {55, Value(int64_t{3})}},  // blank code: skipped, name never read
      {{55, Value("no code")}},
      {{5, Value()}, {55, Value("null code")}},
  };
  hx.extensions = {{34056, Value(uint32_t{5000})}};
  MarketSecuritiesRequest req{" USZA ", 0, 20, "", "a", ""};
  auto r = parseMarketSecurityListHxFile(req, &hx);
  ASSERT_TRUE(r) << errorText(r.error());
  // The head repeats the request: the trimmed market, the count, sort id 55 and order A, followed
  // by the total from extension 34056.
  EXPECT_EQ(toJson(*r),
            R"({"market":"USZA","sort_count":20,"sort_id":"55","sort_order":"A","total_count":5000,"securities":[)"
            R"({"security":{"code":"600000","market":"USHA"},"full_code":"usha600000","name":"浦发银行"},)"
            R"({"security":{"code":"600036","market":"USZA"},"full_code":"600036","name":"招商银行"},)"
            R"({"security":{"code":"UXXX600000","market":"USZA"},"full_code":"UXXX600000"}]})");
}

// Every text the result holds counts as it is put there: the bare rows'
// codes (twice) with the requested market and their names, and the request's
// market, sort id and order in the result's head.
TEST(MarketSecurityListTest, EveryTextOfTheResultCounts) {
  marketwire::HxFile hx;
  hx.rows = {{{5, Value("600000")}, {55, Value("浦发银行")}}, {{5, Value("600036")}}};
  // A 300-byte sort id makes the head's texts a large share of the count.
  MarketSecuritiesRequest req{"USZA", 0, 20, std::string(300, 'i'), "a", ""};
  budget::Scope b(Context::Background());
  auto r = parseMarketSecurityListHxFile(req, &hx);
  ASSERT_TRUE(r) << errorText(r.error());
  // The budget must equal the text bytes that AnswerTextBytes derives from the written JSON.
  EXPECT_EQ(budget::Current().text, testing::sweep::AnswerTextBytes(toJson(*r)));
}

TEST(MarketSecurityListTest, ParseFailuresAndEmpty) {
  MarketSecuritiesRequest req{"USHA", 0, 0, "", "", ""};
  EXPECT_EQ(errorText(parseMarketSecurityListHxFile(req, nullptr).error()), "market security list HxFile missing");

  marketwire::HxFile hx;
  hx.rows = {{{5, Value("600000")}}, {{5, Value(uint32_t{1})}}};
  // Errors name the zero-based row and the field number.
  EXPECT_EQ(errorText(parseMarketSecurityListHxFile(req, &hx).error()), "row 1 field 5: unexpected string value");
  hx.rows = {{{5, Value("600000")}, {55, Value(1.5)}}};
  EXPECT_EQ(errorText(parseMarketSecurityListHxFile(req, &hx).error()), "row 0 field 55: unexpected string value");
  hx.rows = {{{5, Value("600000")}}};
  hx.extensions = {{34056, Value("x")}};
  EXPECT_EQ(errorText(parseMarketSecurityListHxFile(req, &hx).error()), "total_count: unexpected integer value");

  marketwire::HxFile empty;
  auto r = parseMarketSecurityListHxFile(req, &empty);
  ASSERT_TRUE(r);
  // An empty file still succeeds; the zero count, the total and the securities list are all left
  // out.
  EXPECT_EQ(toJson(*r), R"({"market":"USHA","sort_id":"55","sort_order":"D"})");
}

TEST(MarketSecurityListTest, MethodBody) {
  const Context ctx = Context::Background();
  auto replies = testing::Replies({testing::ListReplyBody({testing::ListPage({{"usza000001", "平安银行"}}, 1)})});
  auto r = listMarketSecurities(ctx, {"USZA", 0, 1, "", "", ""}, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << errorText(r.error());
  EXPECT_EQ(toJson(*r), R"({"market":"USZA","sort_count":1,"sort_id":"55","sort_order":"D","total_count":1,)"
                        R"("securities":[{"security":{"code":"000001","market":"USZA"},"full_code":"usza000001",)"
                        R"("name":"平安银行"}]})");
  // The fake recorded exactly one request text, built with the defaults.
  EXPECT_EQ(replies->texts, std::vector<std::string>{"id=6&market=USZA&sortbegin=0&sortcount=1&sortid=55&sortorder=D"});

  // Validation comes first: nothing is sent.
  auto bad = listMarketSecurities(ctx, {"  ", 0, 1, "", "", ""}, testing::HxFileFromReply(replies));
  ASSERT_FALSE(bad);
  EXPECT_EQ(errorText(bad.error()), "market is required");
  // The count is still one, so the invalid request sent nothing.
  EXPECT_EQ(replies->texts.size(), 1u);

  auto noData = listMarketSecurities(ctx, {"USHA", 0, 1, "", "", ""},
                                     testing::HxFileFromReply(testing::Replies({testing::EmptyReplyBody()})));
  ASSERT_FALSE(noData);
  // An empty reply body is reported as ErrNoData rather than as an empty list.
  EXPECT_TRUE(Is(noData.error(), ErrNoData));
}

}  // namespace
}  // namespace quote
