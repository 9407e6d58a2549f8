/*
 * Runs rank_constituents_by_performance_contribution end to end against the fake quote server.
 * With target "security" the call sends an id=22 request, whose text is checked after masking its
 * instance field. The USHI calls with no target send id=21 instead. An empty reply fails as
 * no_data, while a reply that holds rows still returns []. A bad target and an unknown field fail
 * in different ways.
 */
#include "quote/events/performance_contribution.h"

#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/fake_events.h"
#include "support/performance_contribution_fixtures.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::contributionReply;
using testing::kContributionJson;
using testing::MaskEventInstance;

class PerformanceContributionE2E : public testing::E2ETest {};

TEST_F(PerformanceContributionE2E, RanksThroughTheHxRoad) {
  quote_.AnswerRequest("id=22", testing::FakeStep::Reply(contributionReply()));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution",
                 R"({"code":"600000","market":"USHA","target":"security","sort_order":"A","sort_count":20})"),
            Ok(kContributionJson));
  // The instance value changes per request, so it is masked to * before comparing.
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
  // A reply that holds rows answers [] for this code, not the no_data failure above.
  quote_.AnswerRequest("id=21", testing::FakeStep::Reply(testing::EventRowsReply({{5, 1, 8}}, {})));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","market":"USHI"})"), Ok("[]"));
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","market":"USHI","target":"x"})"),
            QueryFailed());
  // sort_id is not a known field, so decoding fails before any query.
  EXPECT_EQ(Call("rank_constituents_by_performance_contribution", R"({"code":"1A0001","sort_id":"1"})"),
            InvalidParams());
}

}  // namespace
}  // namespace quote
