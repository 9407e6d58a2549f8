/*
 * Tests the popularity rank requests. It covers URL building and input checks for the
 * single-security rank and the top-list calls, the text budget charged for request codes copied
 * into results, and how a reply's status code travels beside the decoded result instead of failing
 * the call. Replies come from a FakeSorvaiGets map keyed by URL and served through SorvaiGetRoad.
 * Each test therefore registers its body under the exact URL the builder produces.
 */
#include "quote/screening/popularity.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "support/fake_sorvai.h"
#include "support/json_text.h"

namespace quote {
namespace {

using testing::JsonURL;

// Serialises a result through its Write member so the tests compare whole JSON strings.
template <typename T>
std::string json(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.Take();
}

// Prefixes a path with the gateway host base that the builders use.
std::string gw(std::string_view rest) { return httpHostBase(HttpHost::kGateway) + std::string(rest); }

TEST(PopularityTest, URLsAndValidation) {
  // With no benchmark given, the index defaults to 1A0001 on market 16, "usha" is sent as market
  // 17, and the query parameters appear sorted by name.
  EXPECT_EQ(*buildPopularityRankURL({{"600000", "usha"}, {}}),
            gw("/d/platform/clientapi/popularity/v1/get_stock_rank?index_code=1A0001&index_market=16&market=17&"
               "stock=600000"));
  // Code and market are trimmed, USZA is sent as 33, and a market given as "33" passes unchanged.
  EXPECT_EQ(*buildPopularityRankURL({{" 000001 ", " 33 "}, {{"399001", "USZA"}, "x"}}),
            gw("/d/platform/clientapi/popularity/v1/get_stock_rank?index_code=399001&index_market=33&market=33&"
               "stock=000001"));
  // A type of 0 is sent as 1, while other values, including negatives, pass through. The index
  // code is URL-escaped, so a space becomes '+' and '&' becomes %26.
  EXPECT_EQ(*buildPopularityRankTopURL({0, {}}),
            gw("/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=1A0001&index_market=16&type=1"));
  EXPECT_EQ(*buildPopularityRankTopURL({5, {}}),
            gw("/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=1A0001&index_market=16&type=5"));
  EXPECT_EQ(*buildPopularityRankTopURL({-2, {{"a b&c", "17"}, ""}}),
            gw("/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=a+b%26c&index_market=17&type=-2"));

  const struct {
    PopularityRankRequest req;
    std::string message;
  } bad[] = {
      {{{" ", "USHA"}, {}}, "empty code"},
      {{{"1", " "}, {}}, "empty market"},
      {{{"1", "UXXX"}, {}}, R"(unsupported market "UXXX": need market_old_id or known market code)"},
      {{{"1", "17"}, {{"", " "}, ""}}, "invalid popularity index market: empty market"},
      {{{"1", "17"}, {{" ", ""}, ""}}, "empty popularity index code"},
  };
  // Each bad request fails at URL building with the message listed beside it.
  for (const auto& c : bad) EXPECT_EQ(buildPopularityRankURL(c.req).error().message(), c.message);
}

// The request's codes go into the result twice (the URL, the security or the
// benchmark): counted as text made, so a call near the text limit fails.
TEST(PopularityTest, TheRequestsCodesInTheResultCountAsText) {
  const std::string code(100 * 1024, '7');
  auto gets = std::make_shared<testing::FakeSorvaiGets>();
  gets->bodies[*buildPopularityRankURL({{code, "USHA"}, {{code, "USZA"}, ""}})] = R"({"status_code":0})";
  gets->bodies[*buildPopularityRankTopURL({1, {{code, "USZA"}, ""}})] = R"({"status_code":0})";
  auto rank = [&] {
    auto r = getSecurityPopularityRank(Context::Background(), {{code, "USHA"}, {{code, "USZA"}, ""}},
                                       testing::SorvaiGetRoad(gets));
    return r ? Status{} : Status(r.error());
  };
  auto top = [&] {
    auto r = rankSecuritiesByPopularity(Context::Background(), {1, {{code, "USZA"}, ""}}, testing::SorvaiGetRoad(gets));
    return r ? Status{} : Status(r.error());
  };
  // The rank call copies the 100 KiB code four times (stock and index code in the URL, the
  // security, the benchmark); the top call copies it twice.
  for (const auto& [name, run, copies] :
       {std::tuple{"rank", std::function<Status()>(rank), 4u}, std::tuple{"top", std::function<Status()>(top), 2u}}) {
    {
      budget::Scope b(Context::Background());
      ASSERT_TRUE(run()) << name;
      EXPECT_GT(budget::Current().text, copies * code.size()) << name;
    }
    budget::Scope b(Context::Background());
    // Charging text up front leaves room for exactly copies*code.size() bytes. The result makes
    // more text than that, as the check above shows, so the call must fail.
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - copies * code.size()));
    Status st = run();
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << name << ": " << st.error().message();
  }
}

TEST(PopularityTest, StatusTravelsWithTheResult) {
  auto gets = std::make_shared<testing::FakeSorvaiGets>();
  const std::string rankURL =
      gw("/d/platform/clientapi/popularity/v1/get_stock_rank?index_code=1A0001&index_market=16&market=17&stock=600000");
  // A status of -1 still returns a result. The status error carries the trimmed message,
  // rank_amount 0 is left out of the JSON, and the default benchmark's market 16 is shown as USHI.
  gets->bodies[rankURL] =
      R"({"status_code":-1,"status_msg":" busy ","data":{"rank_info":{"rank":3,"rank_amount":0,"rank_change":-2}}})";
  auto r = getSecurityPopularityRank(Context::Background(), {{"600000", "USHA"}, {}}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->status);
  EXPECT_EQ(r->status.error().message(), "popularity rank status -1: busy");
  EXPECT_EQ(json(r->result), R"({"source_url":")" + JsonURL(rankURL) +
                                 R"(","status_code":-1,"status_message":"busy","security":{"code":"600000",)"
                                 R"("market":"USHA"},"benchmark":{"security":{"code":"1A0001","market":"USHI"}},)"
                                 R"("rank_info":{"rank":3,"rank_change":-2}})");

  // A status code given as the string "0" is accepted, but a rank given as a string is refused.
  gets->bodies[rankURL] = R"({"status_code":"0","data":{"rank_info":{"rank":"1"}}})";
  EXPECT_EQ(getSecurityPopularityRank(Context::Background(), {{"600000", "USHA"}, {}}, testing::SorvaiGetRoad(gets))
                .error()
                .message(),
            R"(popularity rank response member "rank" is not an integer)");
  // A reply with status 0 and no data succeeds with an OK status.
  gets->bodies[rankURL] = R"({"status_code":"0"})";
  r = getSecurityPopularityRank(Context::Background(), {{"600000", "USHA"}, {}}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status);

  const std::string topURL =
      gw("/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=1A0001&index_market=16&type=1");
  // A null rank_change is left out while 0 is kept. Market "33" becomes USZA, and "999" is kept as
  // written.
  gets->bodies[topURL] = R"({"status_code":0,"data":{"rank_top":[
      {"rank":1,"rank_change":null,"market":"33","code":"000001"},{"rank":2,"rank_change":0,"market":"USHA","code":"6"},
      {"rank":3,"market":"999","code":"7"}]}})";
  auto top = rankSecuritiesByPopularity(Context::Background(), {}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_TRUE(top->status);
  EXPECT_EQ(json(top->result),
            R"({"source_url":")" + JsonURL(topURL) +
                R"(","status_code":0,"type":1,"benchmark":{"security":{"code":"1A0001",)"
                R"("market":"USHI"}},"items":[{"rank":1,"security":{"code":"000001","market":"USZA"}},)"
                R"({"rank":2,"rank_change":0,"security":{"code":"6","market":"USHA"}},)"
                R"({"rank":3,"security":{"code":"7","market":"999"}}]})");
  // A non-zero status with an empty list still yields a result; its status carries the error, and
  // the code stays in status_code.
  gets->bodies[topURL] = R"({"status_code":7,"status_msg":"no","data":{"rank_top":[]}})";
  top = rankSecuritiesByPopularity(Context::Background(), {}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->status.error().message(), "popularity rank top status 7: no");
  EXPECT_EQ(top->result.status_code, 7);
}

}  // namespace
}  // namespace quote
