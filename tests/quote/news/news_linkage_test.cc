#include "quote/news/news_linkage.h"

#include "quote/news/news_dates.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "support/fake_sorvai.h"
#include "support/local_zone.h"

namespace quote {
namespace {

template <typename T>
std::string json(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.Take();
}

std::vector<SorvaiInformationItem> items(std::string_view doc) {
  auto v = ParseJsonValue(doc, JsonDuplicates::kLastWins);
  EXPECT_TRUE(v) << doc;
  if (!v) return {};
  auto list = parseSorvaiInformationItems(*v);
  EXPECT_TRUE(list) << doc;
  return list ? *list : std::vector<SorvaiInformationItem>{};
}

std::vector<std::string> keys(const std::vector<SorvaiInformationItem>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id + "/" + i.title + "/" + i.time);
  return out;
}

TEST(NewsLinkageTest, ItemWalk) {
  using L = std::vector<std::string>;
  // Aliases in order, repeats across containers dropped, the top object itself an item.
  EXPECT_EQ(keys(items(R"({"name":"top","data":[{"id":12345,"newsid":"n"},{"newsid":"n2"}],
                           "result":{"list":[{"id":"12345","title":"again"}]}})")),
            (L{"/top/", "12345//", "n2//"}));
  EXPECT_EQ(keys(items(R"([{"title":"T","ctime":"20240102"},{"ctime":"c"},{"summary":"S"},{"ctime":"x","code":"1",
                          "items":[{"url":"u"}]}])")),
            (L{"/T/20240102", "//", "//"}));
}

TEST(NewsLinkageTest, SecuritiesOfAnItem) {
  auto v = ParseJsonValue(R"({"id":"1","stocks":[
      "600000.17, 000001 ,XX",{"code":"600000","market":"17"},{"code":"600000","market":"17"},{"code":"600000"},
      {"stockName":"n","list":[{"symbol":"9"}]},5]})");
  ASSERT_TRUE(v);
  auto list = parseSorvaiInformationItems(*v);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  std::vector<std::string> got;
  for (const auto& s : (*list)[0].securities) got.push_back(s.market.String() + ":" + s.code + ":" + s.name);
  EXPECT_EQ(got, (std::vector<std::string>{"17:600000:", ":000001:", ":XX:", ":600000:", "::n", ":9:"}));
  auto number = ParseJsonValue(R"({"id":"1","securities":"600000.17","stocks":5})");
  EXPECT_TRUE((*parseSorvaiInformationItems(*number))[0].securities.empty());  // the first present member decides
}

// The walk draws from the call's budget: items and their securities are
// records of the reply, and a walk on a thread whose call has ended stops.
TEST(NewsLinkageTest, WalkDrawsFromTheBudget) {
  // Two items and three securities (a repeat is not counted).
  auto v = ParseJsonValue(R"([{"id":"1","stocks":"600000.17,000001,600000.17"},{"id":"2","stocks":[{"code":"9"}]}])");
  ASSERT_TRUE(v);
  for (const size_t room : {size_t{4}, size_t{5}}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - room));
    auto list = parseSorvaiInformationItems(*v);
    if (room == 5) {
      ASSERT_TRUE(list) << list.error().message();
      EXPECT_EQ(list->size(), 2u);
      continue;
    }
    ASSERT_FALSE(list);
    EXPECT_TRUE(Is(list.error(), budget::ErrReplyTooLarge)) << list.error().message();
  }

  std::string many = "[";
  for (size_t i = 0; i < 3 * budget::kStride; ++i) many += i ? R"(,{"x":1})" : R"({"x":1})";
  auto tree = ParseJsonValue(many + "]");
  ASSERT_TRUE(tree);
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  budget::Scope b(ended);
  auto list = parseSorvaiInformationItems(*tree);
  ASSERT_FALSE(list);
  EXPECT_TRUE(Is(list.error(), ErrDeadlineExceeded)) << list.error().message();
}

// The texts of the items and securities kept are text made by the reply: a
// number member is laid out in full ("1e308" is 309 characters), so a page of
// such members would otherwise make many times the reply uncounted.
TEST(NewsLinkageTest, KeptTextsCountAsTextMade) {
  // id 1 + title 10, the time written as text (none here: the zero time's 20
  // bytes), and the security's market 2 + code 6; the repeat is not kept.
  auto v = ParseJsonValue(R"([{"id":"1","title":"0123456789","stocks":"600000.17"},{"id":"1","title":"x"}])");
  ASSERT_TRUE(v);
  for (const uint64_t room : {uint64_t{39}, uint64_t{38}}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - room));
    auto list = parseSorvaiInformationItems(*v);
    if (room == 39) {
      ASSERT_TRUE(list) << list.error().message();
      EXPECT_EQ(list->size(), 1u);
      continue;
    }
    ASSERT_FALSE(list);
    EXPECT_TRUE(Is(list.error(), budget::ErrReplyTooLarge)) << list.error().message();
  }
  auto numbers = ParseJsonValue(R"({"id":"1","title":1e308})");
  ASSERT_TRUE(numbers);
  const Context background = Context::Background();
  budget::Scope b(background);
  ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - 300));
  auto list = parseSorvaiInformationItems(*numbers);
  ASSERT_FALSE(list);
  EXPECT_TRUE(Is(list.error(), budget::ErrReplyTooLarge)) << list.error().message();
}

TEST(NewsLinkageTest, Method) {
  testing::LocalZone zone("Asia/Shanghai");  // a day alone is its local midnight
  const std::string url = httpHostBase(HttpHost::kAI) + "/commodity/stocklinkage/info/getconsultation?indexid=a+b%26c";
  auto gets = std::make_shared<testing::FakeSorvaiGets>();
  gets->bodies[url] = R"({"errcode":"0","message":" ok ","data":{"news":[{"id":"7","title":"T","ctime":"20240102",
      "source":"S","type":"k","stock_code":"600000","market_id":"17"}]}})";
  auto r = listCommodityStockLinkageNews(Context::Background(), {{" a b&c ", " N "}}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json(*r), R"({"commodity_index":{"id":"a b\u0026c","name":"N"},"source_url":")" + url +
                          R"(","status_code":"0","status_message":"ok","items":[{"id":"7","title":"T","source":"S",)"
                          R"("time":"20240102","time_at":"2024-01-02T00:00:00+08:00","kind":"k",)"
                          R"("code":"600000","market":"17"}]})");
  gets->bodies[url] = R"([{"summary":"s"}])";
  r = listCommodityStockLinkageNews(Context::Background(), {{"a b&c", ""}}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_code, "");
  EXPECT_EQ(r->items.size(), 1u);
  gets->bodies[url] = R"({"code":1})";
  r = listCommodityStockLinkageNews(Context::Background(), {{"a b&c", ""}}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r);
  EXPECT_EQ(json(*r).substr(json(*r).size() - 31), R"("status_code":"1","items":null})");
  EXPECT_EQ(listCommodityStockLinkageNews(Context::Background(), {{"  ", ""}}, nullptr).error().message(),
            "empty commodity stock linkage index id");
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"list":[)";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  gets->bodies[url] = deep;  // refused by the parser's depth cap before any walk
  EXPECT_EQ(listCommodityStockLinkageNews(Context::Background(), {{"a b&c", ""}}, testing::SorvaiGetRoad(gets))
                .error()
                .message(),
            "JSON nesting exceeds 256 levels");
  gets->bodies[url] = "not json";
  EXPECT_FALSE(listCommodityStockLinkageNews(Context::Background(), {{"a b&c", ""}}, testing::SorvaiGetRoad(gets)));
}

}  // namespace
}  // namespace quote
