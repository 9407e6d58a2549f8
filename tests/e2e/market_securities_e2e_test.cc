/*
 * Runs list_market_securities end to end against the fake quote server, which answers request
 * texts carrying id=6 with queued list pages. Each test queues a reply and makes the JSON call. It
 * compares the exact result, then the exact request texts the server recorded, so the trimming and
 * defaults of the parameters and their wire form are both pinned down.
 */
#include "quote/lists/market_securities.h"

#include <gtest/gtest.h>


#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

class ListMarketSecuritiesE2E : public testing::E2ETest {};

TEST_F(ListMarketSecuritiesE2E, SortedPageWithTotal) {
  // Four rows: a code with a market prefix, a bare code, a blank code and a lowercase prefixed
  // code with no name; the page's total is 5000.
  quote_.AnswerRequest("id=6", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage(
                                   {{"USHA600000", "浦发银行"}, {"600036", "招商银行"}, {" ", "skipped"}, {"ushi000300"}},
                                   5000)})));
  // Parameters are trimmed and uppercased (" USHA " to USHA, " a " to A). sort_begin 0 is left out
  // of the result, and the absent sort_id comes back as "55". The blank-code row is dropped,
  // "ushi000300" splits into USHI and 000300 with full_code kept as sent, and the bare "600036"
  // takes the requested market.
  EXPECT_EQ(Call("list_market_securities",
                 R"({"market":" USHA ","sort_begin":0,"sort_count":20,"sort_order":" a ","func_period":" 5 "})"),
            Ok(R"({"market":"USHA","sort_count":20,"sort_id":"55","sort_order":"A","total_count":5000,"securities":[)"
               R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"},)"
               R"({"security":{"code":"600036","market":"USHA"},"full_code":"600036","name":"招商银行"},)"
               R"({"security":{"code":"000300","market":"USHI"},"full_code":"ushi000300"}]})"));
  // Field order on the wire is fixed, and FuncPeriod appears only because func_period was given.
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=6"),
            std::vector<std::string>{
                "id=6&market=USHA&sortbegin=0&sortcount=20&sortid=55&sortorder=A&FuncPeriod=5&zipversion=2&instance=N"});
}

TEST_F(ListMarketSecuritiesE2E, EmptyPagesAndFailures) {
  // A page without rows or total: only the window comes back.
  quote_.AnswerRequest("id=6", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage({})})));
  // With no rows and no total, the result holds only the echoed window; sort_order defaults to D.
  EXPECT_EQ(Call("list_market_securities", R"({"market":"USZA","sort_begin":40,"sort_id":"199112"})"),
            Ok(R"({"market":"USZA","sort_begin":40,"sort_id":"199112","sort_order":"D"})"));
  quote_.AnswerRequest("id=6", testing::FakeStep::Reply(testing::EmptyReplyBody()));
  // An empty reply body maps to the no_data failure rather than an empty list.
  EXPECT_EQ(Call("list_market_securities", R"({"market":"USZA"})"), Fail("no_data", "no data is available"));

  EXPECT_EQ(Call("list_market_securities", R"({"market":" "})"), QueryFailed());
  // A market carrying "&" fails before any request is sent; the recorded list below holds only two
  // texts.
  EXPECT_EQ(Call("list_market_securities", R"({"market":"USHA&id=9"})"), QueryFailed());
  // An unknown field and a string where an integer belongs both fail parameter decoding, not the
  // query.
  EXPECT_EQ(Call("list_market_securities", R"({"market":"USHA","sort":1})"), InvalidParams());
  EXPECT_EQ(Call("list_market_securities", R"({"market":"USHA","sort_begin":"0"})"), InvalidParams());
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=6"),
            (std::vector<std::string>{
                "id=6&market=USZA&sortbegin=40&sortcount=0&sortid=199112&sortorder=D&zipversion=2&instance=N",
                "id=6&market=USZA&sortbegin=0&sortcount=0&sortid=55&sortorder=D&zipversion=2&instance=N"}));
}

}  // namespace
}  // namespace quote
