/*
 * End-to-end checks of the security search, code resolution and block-list methods against the
 * fake quote server. Each test queues replies on `quote_`, keyed by a request id, before calling a
 * method. It compares the whole JSON answer, then lists every text sent under that id. Because the
 * sent list is read last, calls rejected during validation must add nothing to it. This shows that
 * trimming, filtering and checking happen on the client.
 */
#include "quote/lists/security_search.h"

#include <gtest/gtest.h>

#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::ListPage;
using testing::ListReplyBody;
using testing::PackDecimal;

class SecuritySearchE2E : public testing::E2ETest {};

TEST_F(SecuritySearchE2E, SearchByPattern) {
  // The third line is empty and is skipped. Each kept line yields code, name and market from its
  // `|`-separated columns. A fourth column appears on the first line only and does not change its
  // result.
  const std::string lines = "600000|浦发银行|USHA|600000\n600000|PF Bank|UNYN\n\nzz|功能|SPECIAL\n";
  quote_.AnswerRequest("id=8", testing::FakeStep::Reply(testing::TextReplyBody(lines)));
  // The pattern is sent trimmed as `pattern=600000`. All three parsed rows come back, each with a
  // market display text chosen by its market code.
  EXPECT_EQ(Call("search_securities", R"({"pattern":" 600000 "})"),
            Ok(R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行",)"
               R"("code_display":"600000","market_display":"沪A"},)"
               R"({"security":{"code":"600000","market":"UNYN"},"full_code":"UNYN600000","name":"PF Bank",)"
               R"("code_display":"600000","market_display":"美股"},)"
               R"({"security":{"code":"zz","market":"SPECIAL"},"full_code":"SPECIALzz","name":"功能",)"
               R"("code_display":"zz","market_display":"功能"}])"));
  quote_.AnswerRequest("id=8", testing::FakeStep::Reply(testing::TextReplyBody(lines)));
  // The market filter `usha` matches `USHA` regardless of case. It is applied to the parsed lines
  // after the reply, since the request text is the same as in the first call.
  EXPECT_EQ(Call("search_securities", R"({"pattern":"600000","market":"usha"})"),
            Ok(R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行",)"
               R"("code_display":"600000","market_display":"沪A"}])"));
  quote_.AnswerRequest("id=8", testing::FakeStep::Reply(testing::TextReplyBody(lines)));
  // When the filter leaves no row, the answer is `null`, not an empty array.
  EXPECT_EQ(Call("search_securities", R"({"pattern":"600000","market":"USZA"})"), Ok("null"));
  // A reply without a body becomes `no_data`, which differs from a reply whose rows all filter
  // out.
  quote_.AnswerRequest("id=8", testing::FakeStep::Reply(testing::EmptyReplyBody()));
  EXPECT_EQ(Call("search_securities", R"({"pattern":"x"})"), Fail("no_data", "no data is available"));

  // A pattern that trims to nothing, or one holding `&`, fails before any request is sent. Only
  // four `id=8` texts are listed below.
  EXPECT_EQ(Call("search_securities", R"({"pattern":"  "})"), QueryFailed());
  EXPECT_EQ(Call("search_securities", R"({"pattern":"60&id=9"})"), QueryFailed());
  // `limit` is not a parameter of this method, so the call answers invalid_params.
  EXPECT_EQ(Call("search_securities", R"({"pattern":"6","limit":1})"), InvalidParams());
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=8"),
            (std::vector<std::string>{"id=8&pattern=600000&zipversion=2&instance=N",
                                      "id=8&pattern=600000&zipversion=2&instance=N",
                                      "id=8&pattern=600000&zipversion=2&instance=N",
                                      "id=8&pattern=x&zipversion=2&instance=N"}));
}

TEST_F(SecuritySearchE2E, ResolveAcrossPages) {
  quote_.AnswerRequest("id=9", testing::FakeStep::Reply(ListReplyBody({
                                   ListPage({{"USHA600000", "浦发银行"}, {"USZA000001", "平安银行"}}),
                                   ListPage({{"ushi000300"}}),
                               })));
  // The codes are trimmed and empty entries dropped, so the `codelist` holds three codes. Rows
  // from both reply pages join one list. `ushi000300` keeps its spelling in `full_code`, but its
  // market comes back upper-cased as `USHI`, and its missing name becomes `""`.
  EXPECT_EQ(Call("resolve_securities", R"({"codes":[" 600000","","USZA000001","000300"," "]})"),
            Ok(R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"},)"
               R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001","name":"平安银行"},)"
               R"({"security":{"code":"000300","market":"USHI"},"full_code":"ushi000300","name":""}])"));
  // A reply row whose code has no market prefix cannot be split, so the call answers query_failed.
  quote_.AnswerRequest("id=9", testing::FakeStep::Reply(ListReplyBody({ListPage({{"600000", "bare"}})})));
  EXPECT_EQ(Call("resolve_securities", R"({"codes":["600000"]})"), QueryFailed());
  // The blank code and the code holding `,` and `=` fail locally. Only two `id=9` texts were sent.
  EXPECT_EQ(Call("resolve_securities", R"({"codes":[" "]})"), QueryFailed());
  EXPECT_EQ(Call("resolve_securities", R"({"codes":["6,0=1"]})"), QueryFailed());
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=9"),
            (std::vector<std::string>{"id=9&codelist=600000,USZA000001,000300&zipversion=2&instance=N",
                                      "id=9&codelist=600000&zipversion=2&instance=N"}));
}

TEST_F(SecuritySearchE2E, BlockConstituentsAndRelatedPerformances) {
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(ListReplyBody({
                                   ListPage({{"USHA600000", "浦发银行"}, {"USZA000001", "平安银行"}}),
                               })));
  // The block id is sent in hex: 19514 is 0x4c3a. `sort_count` 20 becomes `sortcount=20`.
  EXPECT_EQ(Call("list_block_constituents", R"({"block":{"id":19514,"name":"银行"},"sort_count":20})"),
            Ok(R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"},)"
               R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001","name":"平安银行"}])"));
  // The third column is a packed decimal change rate. `PackDecimal(325, 2)` reads as 3.25 and
  // `PackDecimal(-7, 1)` as -0.7. `0xFFFFFFFF` comes back as null.
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(ListReplyBody({
                                   ListPage({{"USHA600000", std::nullopt, PackDecimal(325, 2)},
                                             {"USZA000001", std::nullopt, 0xFFFFFFFFu}}),
                                   ListPage({{"USHA601318", std::nullopt, PackDecimal(-7, 1)}}),
                               })));
  // The market `usha` is upper-cased into `linkcode=USHA600036`. This call sends `sortid=199112`
  // with sort count 0.
  EXPECT_EQ(Call("list_related_security_performances", R"({"security":{"code":"600036","market":"usha"}})"),
            Ok(R"([{"security":{"code":"600000","market":"USHA"},"change_rate":3.25},)"
               R"({"security":{"code":"000001","market":"USZA"},"change_rate":null},)"
               R"({"security":{"code":"601318","market":"USHA"},"change_rate":-0.7}])"));
  quote_.AnswerRequest("id=7", testing::FakeStep::Reply(testing::EmptyReplyBody()));
  // 255 is sent as `blockid=ff`. The given `sort_order` and `sort_id` replace the defaults `D` and
  // 55 seen in the first request.
  EXPECT_EQ(Call("list_block_constituents", R"({"block":{"id":255},"sort_order":"a","sort_id":"10"})"),
            Fail("no_data", "no data is available"));

  // A zero block id, a sort id holding `&`, and a security without a market are each refused
  // before sending.
  EXPECT_EQ(Call("list_block_constituents", R"({"block":{"id":0}})"), QueryFailed());
  EXPECT_EQ(Call("list_block_constituents", R"({"block":{"id":1},"sort_id":"55&x=1"})"), QueryFailed());
  EXPECT_EQ(Call("list_related_security_performances", R"({"security":{"code":"600000"}})"), QueryFailed());
  // `size` is not an accepted block key, so the call answers invalid_params, not query_failed.
  EXPECT_EQ(Call("list_block_constituents", R"({"block":{"id":1,"size":2}})"), InvalidParams());
  EXPECT_EQ(testing::RequestsWithID(quote_.requestTexts(), "id=7"),
            (std::vector<std::string>{
                "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=20&sortorder=D&sortid=55&blockid=4c3a&"
                "reqflag=blockserver",
                "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=0&sortorder=D&sortid=199112&linkcode=USHA600036",
                "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=0&sortorder=a&sortid=10&blockid=ff&"
                "reqflag=blockserver"}));
}

}  // namespace
}  // namespace quote
