/*
 * Tests getSecurityConceptTags against a recording GET road. It covers the URL built from the
 * trimmed, escaped code, how reply messages, validity flags and tag lists become the written
 * result, and how much request and reply text the call counts. run turns a call into the result's
 * JSON. When the service status failed, run appends that status message, so a reply that is not a
 * success shows up as a result plus a trailing message.
 */
#include "quote/reference/concept_tags.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"

namespace quote {
namespace {

struct recordedGet {
  std::vector<std::string> urls;
  std::string body;
  HttpGetQuery road() {
    return [this](const Context&, std::string_view url, const HeaderMap& headers) -> Result<std::string> {
      // The call must send no headers.
      EXPECT_TRUE(headers.empty());
      urls.emplace_back(url);
      return body;
    };
  }
};

// The padded default security shows that the result keeps the trimmed code and market.
std::string run(std::string body, Security s = {" 600000 ", " USHA "}) {
  recordedGet get{{}, std::move(body)};
  auto got = getSecurityConceptTags(Context::Background(), {s}, get.road());
  if (!got) return "error: " + std::string(got.error().message());
  JsonWriter w;
  got->result.Write(w);
  std::string out = w.Take();
  // The service status travels beside the result, apart from the call's own error.
  if (!got->status) out += " + " + std::string(got->status.error().message());
  return out;
}

// The recommendation host's concept path with the trimmed code as the one
// query value.
const std::string kConceptURL = httpHostBase(HttpHost::kAI) + "/stockrecommend/company/stock/concept?stock=";

TEST(ConceptTags, UrlEscapesTheCode) {
  // A space becomes + and & and = are percent-escaped, so the code stays a single query value.
  EXPECT_EQ(securityConceptTagsURL("60 0&x=1"), kConceptURL + "60+0%26x%3D1");
  recordedGet get{{}, "{}"};
  // A blank market does not stop the call; only the trimmed code goes into the URL.
  ASSERT_TRUE(getSecurityConceptTags(Context::Background(), {Security{" 600000 ", ""}}, get.road()));
  EXPECT_EQ(get.urls, std::vector<std::string>{kConceptURL + "600000"});
  ASSERT_TRUE(getSecurityConceptTags(Context::Background(), {Security{"6 0/0", ""}}, get.road()));
  EXPECT_EQ(get.urls.back(), kConceptURL + "6+0%2F0");
}

TEST(ConceptTags, Replies) {
  const std::string base = R"("security":{"code":"600000","market":"USHA"})";
  const std::string url = R"({"source_url":")" + kConceptURL + R"(600000",)";
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"message":"success","data":[{"bond":["A"," B ",""],"normal":["C","D","E"],"stock":"600000","isvalid":true}]})",
       url + base + R"(,"message":"success","stock":"600000","isvalid":true,"bond":["A","B"],"normal":["C","D","E"],)"
                    R"("tags":[{"concept":{"name":"A"},"kind":"bond","score":100,"order":1},)"
                    R"({"concept":{"name":"B"},"kind":"bond","score":99,"order":2},)"
                    R"({"concept":{"name":"C"},"kind":"normal","score":80,"order":1},)"
                    R"({"concept":{"name":"D"},"kind":"normal","score":79,"order":2},)"
                    R"({"concept":{"name":"E"},"kind":"normal","score":78,"order":3}]})"},
      {R"({"message":"SUCCESS","data":[{"bond":["A"],"isvalid":"0"}]})", url + base + R"(,"message":"SUCCESS"})"},
      {R"({"data":[{"bond":["A"],"stock":"600000"}]})", url + base + R"(,"stock":"600000"})"},
      {R"({"message":" ok ","data":[]})", url + base + R"(,"message":"ok"} + security concept tags message: ok)"},
      {R"({"data":[{"bond":["A"],"stock":"000001","isvalid":1}]})", url + base + R"(,"stock":"000001"})"},
      {R"({"data":[{"bond":["A"],"isvalid":" Yes "}],"extra":[1]})",
       url + base + R"(,"isvalid":true,"bond":["A"],"tags":[{"concept":{"name":"A"},"kind":"bond","score":100,"order":1}]})"},
      {R"({"message":1})", "error: invalid JSON"},
      {"not json", "error: invalid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.body), c.want) << c.body;
  // A code of only spaces is empty once trimmed.
  EXPECT_EQ(run("{}", Security{" ", "USHA"}), "error: empty code");
}

// The result holds the request's code and market and the URL made from the
// code: each counts as text put into it, the reply's texts beside them.
TEST(ConceptTags, CountsTheRequestTextsItKeeps) {
  const std::string code(1000, '6');
  const std::string market(3000, 'M');
  for (const char* body : {"{}", R"({"message":"success","data":[{"bond":["AB"],"isvalid":true}]})"}) {
    budget::Scope b(Context::Background());
    recordedGet get{{}, body};
    auto got = getSecurityConceptTags(Context::Background(), {Security{" " + code + " ", " " + market + " "}},
                                      get.road());
    ASSERT_TRUE(got) << got.error().message();
    // The code, market and URL are counted at their trimmed lengths: 1000 + 3000 + the URL's.
    const uint64_t request_texts = code.size() + market.size() + (kConceptURL + code).size();
    // The reply's: "success" (7); the bond name kept (2) and its tag's copy
    // with its kind (2 + 4).
    const uint64_t reply_texts = std::string_view(body).size() > 2 ? 7 + 2 + 2 + 4 : 0;
    EXPECT_EQ(budget::Current().text, request_texts + reply_texts) << body;
  }
}

}  // namespace
}  // namespace quote
