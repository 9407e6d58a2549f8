// Hostile replies to the methods that read JSON over HTTP: long lists, objects
// of many members, lists that pass the records limit only together. Each call
// fails with the reply's limit (query_failed) before its records are built,
// and a reply at the limit still answers. The calls get a time limit far
// beyond what they need, so the answer shows the limit ended them, not the
// clock; how long they take and the memory they use are shown by
// bench/json_list_bench.cc.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/e2e.h"
#include "support/json_text.h"

namespace quote {
namespace {

using testing::FakeHTTPReply;
using testing::LongList;
using testing::RecordedRequest;

class HostileListsE2E : public testing::E2ETest {
 protected:
  // Calls `method` with `body` as the reply of every path of `host`.
  std::string CallWithReply(const char* host, const char* method, const char* params, std::string body) {
    const FakeHTTPReply reply(200, std::move(body));
    http_.SetHostHandler(host, [reply](const RecordedRequest&) { return reply; });
    return Call(method, params);
  }
};

constexpr size_t kRecordLimit = 262144;

// An object of `n` members "k0":{}, "k1":{}, ... between `before` and `after`.
std::string ManyMembers(std::string_view before, size_t n, std::string_view after) {
  std::string out(before);
  out += '{';
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += "\"k" + std::to_string(i) + "\":{}";
  }
  out += '}';
  out += after;
  return out;
}

// A calendar whose dates hold `per_date` empty entries each.
std::string Calendar(size_t dates, size_t per_date) {
  std::string out = R"({"errorcode":0,"result":{)";
  for (size_t d = 0; d < dates; ++d) {
    if (d) out += ',';
    out += "\"202401" + std::to_string(10 + d) + "\":" + LongList("", "{}", per_date, "");
  }
  return out + "}}";
}

size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

TEST_F(HostileListsE2E, LongListsFailWithTheLimit) {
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
      const std::string got = CallWithReply(t.host, t.method, t.params, LongList(t.before, element, n, t.after));
      EXPECT_EQ(got, QueryFailed()) << t.method << " " << element << ": " << got.substr(0, 200);
    }
  }
}

// Records made from the members of one object, and records summed over several
// lists, count toward one limit for the reply.
TEST_F(HostileListsE2E, RecordsPastTheLimitAcrossTheReplyFail) {
  const struct {
    const char* name;
    const char* method;
    const char* params;
    std::string body;
  } cases[] = {
      {"historical news, an object one member past the limit", "list_hot_event_news",
       R"({"block":{"id":12},"range":"historical"})",
       ManyMembers(R"({"errorcode":0,"result":)", kRecordLimit + 1, "}")},
      {"calendar dates summing one past the limit", "list_hot_block_calendar_events", "",
       Calendar(2, kRecordLimit / 2 + 1)},
      {"calendar of many dates", "list_hot_block_calendar_events", "", Calendar(5, kRecordLimit / 4)},
  };
  for (const auto& c : cases) {
    const std::string got = CallWithReply("hotevent", c.method, c.params, c.body);
    EXPECT_EQ(got, QueryFailed()) << c.name << ": " << got.substr(0, 200);
  }
}

// At the limit the records are all made, whether from one list, from the
// members of one object or from several lists.
TEST_F(HostileListsE2E, RepliesAtTheRecordLimitDecode) {
  const struct {
    const char* name;
    const char* host;
    const char* method;
    const char* params;
    std::string body;
    const char* per_record;  // a text each record writes once
  } cases[] = {
      {"one list", "flow", "list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})",
       LongList(R"({"status_code":0,"data":)", R"({"title":"t"})", kRecordLimit, "}"), R"("title":"t")"},
      {"members of one object", "hotevent", "list_hot_event_news", R"({"block":{"id":12},"range":"historical"})",
       ManyMembers("", kRecordLimit, ""), R"("id":"k)"},
      {"two lists", "hotevent", "list_hot_block_calendar_events", "", Calendar(2, kRecordLimit / 2),
       R"("date":")"},
  };
  for (const auto& c : cases) {
    const std::string got = CallWithReply(c.host, c.method, c.params, c.body);
    ASSERT_EQ(got.rfind(R"({"ok":true,)", 0), 0u) << c.name << ": " << got.substr(0, 200);
    EXPECT_EQ(Occurrences(got, c.per_record), kRecordLimit) << c.name;
  }
}

}  // namespace
}  // namespace quote
