/*
 * End-to-end checks for the sorted-list calls: sorting given securities, ranking a block or
 * related securities, and their industry-grouped variants. Each test scripts fake replies for one
 * request id, makes calls, and finally compares every request text sent under that id. Those texts
 * show how securities are grouped by market, how defaults are filled in, and how block ids are
 * encoded. Rejected calls must send no request, which the final comparison checks by expecting
 * exactly one text per accepted call.
 */
#include "quote/lists/sorted_lists.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/support/json_writer.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using namespace std::string_view_literals;

class SortedListsE2E : public testing::E2ETest {};

TEST_F(SortedListsE2E, SortSecuritiesInMarketGroups) {
  // The reply page lists three rows with a total count of 3, in the order the server ranked them,
  // which the result keeps.
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage(
                                   {{"USHA600036", "招商银行"}, {"USZA000001", "平安银行"}, {"USHA600000", "浦发银行"}}, 3)})));
  // The input mixes a split code and market, a full code `USHA600036`, and a blank code. The blank
  // one is dropped. The rest are grouped by market in order of first appearance, giving
  // `USZA(000001);USHA(600000,600036)`.
  EXPECT_EQ(Call("sort_securities",
                 R"({"securities":[{"code":"000001","market":"USZA"},{"code":"600000","market":"USHA"},)"
                 R"({"code":"USHA600036"},{"code":" ","market":"USZA"}],"sort_count":20,"sort_id":"199112"})"),
            Ok(R"({"sort_count":20,"sort_id":"199112","sort_order":"D","total_count":3,"securities":[)"
               R"({"security":{"code":"600036","market":"USHA"},"full_code":"USHA600036","name":"招商银行"},)"
               R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001","name":"平安银行"},)"
               R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"}]})"));
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(testing::EmptyReplyBody()));
  // With `sort_count` and `sort_id` omitted, the request uses `sortcount=0` and `sortid=55`;
  // `func_period` is sent as `FuncPeriod`.
  EXPECT_EQ(Call("sort_securities", R"({"securities":[{"code":"600000","market":"USHA"}],"func_period":"5"})"),
            Fail("no_data", "no data is available"));

  // An empty list, or a security without a market that is not a full code, fails before sending.
  EXPECT_EQ(Call("sort_securities", R"({"securities":[]})"), QueryFailed());
  EXPECT_EQ(Call("sort_securities", R"({"securities":[{"code":"600000"}]})"), QueryFailed());
  // Unknown fields inside a security object are invalid parameters.
  EXPECT_EQ(Call("sort_securities", R"({"securities":[{"code":"600000","market":"USHA","name":"x"}]})"),
            InvalidParams());
  // Only the two accepted calls appear, in call order.
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=7"),
            (std::vector<std::string>{
                "id=7&blockcodelist=USZA(000001);USHA(600000,600036)&sortbegin=0&sortcount=20&sortid=199112&"
                "sortorder=D&zipversion=2&instance=N",
                "id=7&blockcodelist=USHA(600000)&sortbegin=0&sortcount=0&sortid=55&sortorder=D&FuncPeriod=5&"
                "zipversion=2&instance=N"}));
}

TEST_F(SortedListsE2E, RankBlockAndRelated) {
  // The block server may answer in text form: codes before the first comma.
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(testing::TextReplyBody("USHA600000,x;USZA000001,y\n600001\n")));
  // Sort order "a" is normalised to "A". The block id is sent in upper-case hex, so 19514 becomes
  // `4C3A`. Excluded security codes lose their market, and excluded block 255 becomes `FF`.
  EXPECT_EQ(Call("rank_block_securities",
                 R"({"block":{"id":19514},"sort_begin":0,"sort_count":50,"sort_order":"a",)"
                 R"("exclude_securities":[{"code":"600036","market":"USHA"}],"exclude_blocks":[{"id":255}]})"),
            Ok(R"({"sort_count":50,"sort_id":"55","sort_order":"A","securities":[)"
               R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000"},)"
               R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001"}]})"));
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage({}, 120)})));
  // A page with no rows but a total of 120 gives a result without a `securities` key. Market "17"
  // with code 600000 is sent as `linkcode=USHA600000`, and "desc" becomes "D".
  EXPECT_EQ(Call("rank_related_securities",
                 R"({"security":{"code":"600000","market":"17"},"sort_begin":200,"sort_count":20,"sort_order":"desc"})"),
            Ok(R"({"sort_begin":200,"sort_count":20,"sort_id":"55","sort_order":"D","total_count":120})"));

  // Block id 0 and a negative excluded block id are refused without a request.
  EXPECT_EQ(Call("rank_block_securities", R"({"block":{"id":0}})"), QueryFailed());
  EXPECT_EQ(Call("rank_block_securities", R"({"block":{"id":1},"exclude_blocks":[{"id":-1}]})"), QueryFailed());
  EXPECT_EQ(Call("rank_related_securities", R"({"security":{"code":"600000"}})"), QueryFailed());
  // The `excludeoption=3` parameter appears in the block request, which carries exclusions.
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=7"),
            (std::vector<std::string>{
                "id=7&blockid=4C3A&reqflag=blockserver&sortbegin=0&sortcount=50&sortid=55&sortorder=A&excludeoption=3&"
                "excludecodes=600036&excludeblockids=FF&zipversion=2&instance=N",
                "id=7&linkcode=USHA600000&sortbegin=200&sortcount=20&sortid=55&sortorder=D&zipversion=2&instance=N"}));
}

TEST_F(SortedListsE2E, IndustryGroupings) {
  quote_.AnswerRequest("id=102", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage(
                                     {{"USZA000001", "平安银行"}, {"USHA600000", "浦发银行"}}, 2)})));
  // The industry variant uses `sort_id` 84. Although the page reports a total of 2, the result
  // always shows `total_count` -1 in these cases.
  EXPECT_EQ(Call("sort_securities_by_industry",
                 R"({"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"},)"
                 R"({"code":"USHA601318"}],"sort_count":10,"sort_order":"a"})"),
            Ok(R"({"sort_count":10,"sort_id":"84","sort_order":"A","total_count":-1,"securities":[)"
               R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001","name":"平安银行"},)"
               R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"}]})"));
  // `ListPage` without a total still gives -1, and with no rows the `securities` key is left out.
  quote_.AnswerRequest("id=102", testing::FakeStep::Reply(testing::ListReplyBody({testing::ListPage({})})));
  EXPECT_EQ(Call("rank_block_securities_by_industry", R"({"block":{"id":255},"sort_count":10})"),
            Ok(R"({"sort_count":10,"sort_id":"84","sort_order":"D","total_count":-1})"));

  EXPECT_EQ(Call("rank_block_securities_by_industry", R"({"block":{"id":0}})"), QueryFailed());
  // Passing `sort_id` to an industry call is invalid, since that call fixes it at 84.
  EXPECT_EQ(Call("sort_securities_by_industry", R"({"securities":[{"code":"600000","market":"USHA"}],"sort_id":"1"})"),
            InvalidParams());
  // Sorting sends `funcid=21` with a grouped `codelist`; ranking a block sends `funcid=22` with
  // the hex `blockid`.
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=102"),
            (std::vector<std::string>{
                "id=102&funcid=21&codelist=USHA(600000,601318);USZA(000001)&sortid=84&sortbegin=0&sortcount=10&"
                "sortorder=A&zipversion=2&instance=N",
                "id=102&funcid=22&blockid=FF&sortid=84&sortbegin=0&sortcount=10&sortorder=D&zipversion=2&instance=N"}));
}

}  // namespace
}  // namespace quote
