#include "quote/events/performance_contribution.h"

#include <gtest/gtest.h>

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "support/e2e.h"
#include "support/fake_events.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::EventColumn;
using testing::MaskEventInstance;

// code, name, industry, contribution, rise, volume, a board contribution
// (packed) and the all-day contribution.
std::string contributionReply() {
  const std::vector<EventColumn> cols = {{5, 1, 10},     {55, 1, 16}, {84, 1, 16},  {2708, 3, 8},
                                         {199112, 3, 8}, {13, 3, 8},  {2649, 2, 4}, {592544, 3, 4}};
  return testing::EventRowsReply(
      cols, {{std::string(" 600000 "), std::string("浦发银行"), std::string("银行"), 1.25, -0.5, 12345.0,
              testing::PackDecimal(3, 1), 0.0},
             {std::string(""), std::string(""), std::string(""), 0.0, 0.0, 0.0, 0x80000000u, 2.0}});
}

const std::string kContributionJson =
    R"([{"code":"600000","name":"浦发银行","industry":"银行","contribution":1.25,"zxb_contribution":0.3,)"
    R"("rise_percentage":-0.5,"volume":12345},{"zxb_contribution":null,"all_day_contribution":2}])";

class PerformanceContributionE2E : public testing::E2ETest {};

TEST_F(PerformanceContributionE2E, RanksThroughTheHxRoad) {
  quote_.AnswerRequest("id=22", testing::FakeStep::Reply(contributionReply()));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution",
                 R"({"code":"600000","market":"USHA","target":"security","sort_order":"A","sort_count":20})"),
            Ok(kContributionJson));
  std::vector<std::string> texts;
  for (const std::string& t : quote_.requestTexts()) {
    if (t.starts_with("id=22")) texts.push_back(MaskEventInstance(t));
  }
  EXPECT_EQ(texts, std::vector<std::string>{
                       "id=22&zipversion=3&instance=*&code=600000&sortID=2708&sortOrder=A&sortBegin=0&sortCount=20&"
                       "validBegin=0&validEnd=0&dataType=2708,199112,55,13,84&market=USHA"});

  quote_.AnswerRequest("id=21", testing::FakeStep::Reply(testing::EncodeReplyBody(testing::ReplyHead{}, {})));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","market":"USHI"})"),
            Fail("no_data", "no data is available"));
  quote_.AnswerRequest("id=21", testing::FakeStep::Reply(testing::EventRowsReply({{5, 1, 8}}, {})));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","market":"USHI"})"), Ok("[]"));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","market":"USHI","target":"x"})"),
            QueryFailed());
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","sort_id":"1"})"),
            InvalidParams());
}

}  // namespace
}  // namespace quote
