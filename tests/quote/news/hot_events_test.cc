#include "quote/news/hot_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/local_zone.h"

namespace quote {
namespace {

TEST(HotEventsTest, RecentForms) {
  testing::LocalZone zone("Asia/Shanghai");
  auto arr = parseHotEventRecentNewsItems(R"([{"title":" a ","url":" u ","ctime":"20240506"}])");
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->size(), 1u);
  EXPECT_EQ((*arr)[0].title, "a");
  EXPECT_EQ((*arr)[0].url, "u");
  // A day alone is its local midnight.
  EXPECT_EQ(FormatRFC3339((*arr)[0].published_at), "2024-05-06T00:00:00+08:00");
  EXPECT_EQ((*arr)[0].published_at.unix_sec, 1714924800);

  auto obj = parseHotEventRecentNewsItems(R"({"result":[],"data":[{"title":"d"}]})");
  ASSERT_TRUE(obj);
  ASSERT_EQ(obj->size(), 1u);
  EXPECT_EQ((*obj)[0].title, "d");
  EXPECT_TRUE(parseHotEventRecentNewsItems(R"({"result":[{"title":"r"}],"data":[{"title":"d"}]})")->size() == 1);
  EXPECT_FALSE(parseHotEventRecentNewsItems(R"([{"ctime":5}])"));
  EXPECT_FALSE(parseHotEventRecentNewsItems(R"({"result":[{"ctime":5}]})"));
}

TEST(HotEventsTest, HistoricalForms) {
  auto none = parseHotEventHistoricalNewsResponse(R"({"errorcode":0,"errormsg":"","result":[]})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto nul = parseHotEventHistoricalNewsResponse(R"({"errorcode":1,"result":null})");
  ASSERT_TRUE(nul);
  EXPECT_FALSE(nul->has_value());

  const std::string items =
      R"({"b":{"title":" B ","pub_time":"2024-05-06 10:00:00","stocks":{"x":"600000","y":"000001","z":""}},)"
      R"("a":{"title":"A","pub_time":"2024-05-06 10:00:00"},"c":{"title":"C","pub_time":"never"},)"
      R"("d":{"title":"D","pub_time":"20240507"}})";
  for (const std::string& body : {items, R"({"errorcode":-1,"errormsg":"x","result":)" + items + "}"}) {
    auto r = parseHotEventHistoricalNewsResponse(body);
    ASSERT_TRUE(r) << body;
    ASSERT_TRUE(r->has_value());
    const auto& v = **r;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].id, "d");
    EXPECT_EQ(v[1].id, "a");
    EXPECT_EQ(v[2].id, "b");
    EXPECT_EQ(v[3].id, "c");
    EXPECT_EQ(v[2].security_codes, (std::vector<std::string>{"000001", "600000"}));
  }
  EXPECT_FALSE(parseHotEventHistoricalNewsResponse(R"({"a":{"title":1}})"));
  EXPECT_FALSE(parseHotEventHistoricalNewsResponse(R"({"result":{"a":{"stocks":[]}}})"));
}

// An item's publishing time, read from its time text, is written as text of
// its own: it counts (the zero time's 20 bytes where the text is no time).
TEST(HotEventsTest, PublishingTimesCountAsText) {
  testing::LocalZone zone("Asia/Shanghai");
  const Context background = Context::Background();
  {
    budget::Scope b(background);
    ASSERT_TRUE(parseHotEventRecentNewsItems(R"([{"ctime":"20240506"},{"ctime":"never"}])"));
    EXPECT_EQ(budget::Current().text, 25u + 20);  // 2024-05-06T00:00:00+08:00
  }
  budget::Scope b(background);
  ASSERT_TRUE(parseHotEventHistoricalNewsResponse(R"({"a":{"pub_time":"20240506"},"b":{}})"));
  EXPECT_EQ(budget::Current().text, 25u + 20);
}

TEST(HotEventsTest, Calendar) {
  testing::LocalZone zone("Asia/Shanghai");
  auto r = parseHotBlockCalendarResponse(
      R"({"errorcode":0,"errormsg":" ","result":{"20240507":[{"title":"z"}],)"
      R"("20240506":[{"title":"b","block":[{"code":"abc"},{"code":"0"},{"code":" 12 ","name":" N ","py":"p"}],)"
      R"("stock":[{"code":"600000","name":"A"},{"code":" ","name":"x"},{"code":"600000","name":"B"},{"code":"1"}]},)"
      R"({"title":"a"}],"someday":[{"title":"q"}]}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->items.size(), 4u);
  EXPECT_EQ(r->items[0].date, "someday");
  EXPECT_EQ(r->items[1].title, "a");
  EXPECT_EQ(r->items[2].title, "b");
  EXPECT_EQ(r->items[3].date, "20240507");
  JsonWriter w;
  r->items[2].Write(w);
  EXPECT_EQ(w.str(), R"({"date":"20240506","date_at":"2024-05-06T00:00:00+08:00","title":"b",)"
                     R"("blocks":[{"id":12,"name":"N","pinyin":"p"}],)"
                         R"("security_codes":["600000","600000","1"],"security_names":{"600000":"B"}})");
  auto empty = parseHotBlockCalendarResponse(R"({"errorcode":"-1","errormsg":"down"})");
  ASSERT_TRUE(empty);
  JsonWriter w2;
  empty->Write(w2);
  EXPECT_EQ(w2.str(), R"({"errorcode":"-1","errormsg":"down","items":null})");
}

Status historical(const std::string& body) {
  auto r = parseHotEventHistoricalNewsResponse(body);
  if (!r) return r.error();
  return {};
}

Status calendar(const std::string& body) {
  auto r = parseHotBlockCalendarResponse(body);
  if (!r) return r.error();
  return {};
}

// Three records each: the members of a historical object (bare or wrapped),
// the entries of a calendar's dates together. They count with what the reply
// counted before, and past the limit the parse fails before any is made.
TEST(HotEventsTest, RecordsCountWithTheRestOfTheReply) {
  const struct {
    const char* name;
    std::function<Status(const std::string&)> parse;
    std::string body;
  } cases[] = {
      {"bare", historical, R"({"a":{},"b":{"title":"x"},"c":{}})"},
      {"wrapped", historical, R"({"errorcode":0,"result":{"a":{},"b":{},"c":{}}})"},
      {"calendar", calendar, R"({"errorcode":0,"result":{"20240506":[{},{}],"20240507":null,"20240508":[{}]}})"},
  };
  for (const auto& c : cases) {
    for (const size_t before : {budget::kMaxRecords - 3, budget::kMaxRecords - 2}) {
      const Context background = Context::Background();
      budget::Scope b(background);
      ASSERT_TRUE(budget::Records(before));
      const Status s = c.parse(c.body);
      if (before + 3 <= budget::kMaxRecords) {
        EXPECT_TRUE(s) << c.name << ": " << s.error().message();
        EXPECT_EQ(budget::Current().records, budget::kMaxRecords) << c.name;
        continue;
      }
      ASSERT_FALSE(s) << c.name;
      EXPECT_TRUE(Is(s.error(), budget::ErrReplyTooLarge)) << c.name << ": " << s.error().message();
      EXPECT_EQ(s.error().message(), "reply record count 262145 exceeds limit 262144") << c.name;
    }
  }
}

// An object of many members on a thread whose call has ended stops with the
// call's error.
TEST(HotEventsTest, MembersStopAtTheDeadline) {
  std::string body = "{";
  for (size_t i = 0; i < 3 * budget::kStride; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
  body += "}";
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  budget::Scope b(ended);
  const Status s = historical(body);
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded)) << s.error().message();
}

// Every event of a date holds a copy of the date's text and the date read as
// a time (written as text; a name that is no date gives the zero time's 20
// bytes): the copies count as text made, all of them before the first is
// made, with what the reply counted before. A long name and a few events
// reach the limit.
TEST(HotEventsTest, DateCopiesCountAsText) {
  const std::string date(4096, '7');
  std::string body = R"({"errorcode":0,"result":{")" + date + R"(":[)";
  for (int i = 0; i < 16; ++i) body += i ? ",{}" : "{}";
  body += "]}}";
  // Beside the copies, the text the number 0 of errorcode is written as.
  const uint64_t copies = 16 * (date.size() + 20) + 1;
  for (const uint64_t before : {budget::kMaxTextBytes - copies, budget::kMaxTextBytes - copies + 1}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(before));
    auto r = parseHotBlockCalendarResponse(body);
    if (before + copies <= budget::kMaxTextBytes) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->items.size(), 16u);
      EXPECT_EQ(r->items[15].date, date);
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
    EXPECT_EQ(r.error().message(), "reply text size 67108865 exceeds limit 67108864");
  }
}

// The copies of a date are counted before the first is made (the count draws
// the steps of all their bytes at once) and each copy draws its own steps as
// it is made, so an ended call is seen while they are made. One event of a
// 64 KiB date stays below a look at the deadline (every 4,096 steps of 256
// bytes); eight events' copies (2,049 steps counted, 2,056 drawn by the
// copies) pass it, which the count alone would not.
TEST(HotEventsTest, DateCopiesLookAtTheDeadlineAsTheyAreMade) {
  const std::string date(65536, '7');
  auto body = [&date](int events) {
    std::string out = R"({"errorcode":0,"result":{")" + date + R"(":[)";
    for (int i = 0; i < events; ++i) out += i ? ",{}" : "{}";
    return out + "]}}";
  };
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope b(ended);
    auto r = parseHotBlockCalendarResponse(body(1));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->items.size(), 1u);
  }
  budget::Scope b(ended);
  auto r = parseHotBlockCalendarResponse(body(8));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
}

// Dates are compared once a member: members whose trimmed texts are equal
// form one run whose events are ordered by title, as one sort of all events
// by date, date text and title orders them.
TEST(HotEventsTest, CalendarRunsOfEqualDates) {
  testing::LocalZone zone("Asia/Shanghai");
  auto r = parseHotBlockCalendarResponse(
      R"({"result":{" d":[{"title":"c"},{"title":"a"}],"20240506":[{"title":"y"},{"title":"x"}],)"
      R"("d ":[{"title":"b"},{"title":"a"}],"c":[{"title":"z"}],"2024-05-06":[{"title":"w"}],"e":[]}})");
  ASSERT_TRUE(r) << r.error().message();
  std::string order;
  for (const HotBlockCalendarEvent& e : r->items) order += e.date + ":" + e.title + " ";
  EXPECT_EQ(order, "c:z d:a d:a d:b d:c 2024-05-06:w 20240506:x 20240506:y ");
}

}  // namespace
}  // namespace quote
