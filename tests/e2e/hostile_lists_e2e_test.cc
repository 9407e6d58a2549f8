// Replies that are long lists of records, to the methods that read JSON lists
// over HTTP: an error within the call's time limit, never every record made
// first (the memory this takes is shown by bench/json_list_bench.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/e2e.h"
#include "support/json_text.h"

namespace quote {
namespace {

using testing::FakeHTTPReply;
using testing::RecordedRequest;

class HostileListsE2E : public testing::E2ETest {};

// Generous: a sanitizer build on a loaded machine; an unbounded decode takes
// several times the time limit.
constexpr int kTimeLimitMs = 2000;
constexpr auto kSlack = std::chrono::milliseconds(3000);

TEST_F(HostileListsE2E, LongListsAnswerAnErrorWithinTheTimeLimit) {
  const struct {
    const char* host;
    const char* method;
    const char* params;
    const char* before;
    const char* after;
  } targets[] = {
      {"flow", "list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})",
       R"({"status_code":0,"data":)", "}"},
      {"hotevent", "list_hot_event_news", R"({"block":{"id":12}})", "", ""},
      {"ai", "get_security_concept_tags", R"({"security":{"code":"600000","market":"USHA"}})", R"({"data":)", "}"},
      {"gateway", "rank_securities_by_popularity", "{}", R"({"data":{"rank_top":)", "}}"},
      {"hotevent", "list_sorvai_expression_fields", R"("q")", R"({"result":{"g":)", "}}"},
  };
  // 2.1 million numbers (4.2 MB) and 1.4 million empty objects.
  const std::pair<const char*, size_t> lists[] = {{"0", 2100000}, {"{}", 1400000}};
  for (const auto& [element, n] : lists) {
    for (const auto& t : targets) {
      const FakeHTTPReply reply(200, testing::LongList(t.before, element, n, t.after));
      http_.SetHostHandler(t.host, [&reply](const RecordedRequest&) { return reply; });
      const auto start = std::chrono::steady_clock::now();
      const std::string got = Call(t.method, t.params, kTimeLimitMs);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_TRUE(got == QueryFailed() || got == Fail("timeout", "request timed out"))
          << t.method << " " << element << ": " << got.substr(0, 200);
      EXPECT_LT(took, std::chrono::milliseconds(kTimeLimitMs) + kSlack) << t.method << " " << element;
    }
  }
}

// At the limit a list still decodes.
TEST_F(HostileListsE2E, ListAtTheRecordLimitDecodes) {
  http_.SetHostHandler("flow", [](const RecordedRequest&) {
    return FakeHTTPReply(200, testing::LongList(R"({"status_code":0,"data":)", R"({"title":"t"})", 262144, "}"));
  });
  const std::string got =
      Call("list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})", 60000);
  EXPECT_EQ(got.rfind(R"({"ok":true,)", 0), 0u) << got.substr(0, 200);
}

}  // namespace
}  // namespace quote
