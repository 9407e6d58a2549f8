// What the screening decoders make from a reply counts toward its budget:
// every text put into a result (the reply's own, a market copied into each
// of its codes, the request's question), at the limit and one past it; and a
// market that many items inherit is read and normalised once, so the steps a
// walk draws grow with the reply's bytes, not with items x the market's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/support/budget.h"
#include "internal/support/json_value.h"
#include "quote/decode/loose_values.h"
#include "quote/screening/sorvai_realtime.h"
#include "quote/screening/sorvai_securities.h"

namespace quote {
namespace {

std::string joined(size_t n, std::string_view prefix, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += sep;
    out.append(prefix).append(std::to_string(i));
  }
  return out;
}

uint64_t textOf(const SorvaiSecurity& s) {
  return s.code.size() + s.market_id.size() + s.market.String().size() + s.full_code.size() + s.source_key.size();
}

Status statusOf(const auto& r) { return r ? Status{} : Status(r.error()); }

struct MadeTextCase {
  const char* name;
  std::function<Status()> run;
  uint64_t text;  // the text the parse puts into its result
};

// The pool's securities inherit their market from the list's object; the
// selected list's market goes into every code's security four times (code,
// market, full code, key); the parsed list's tokens are read as written; a
// value table's cell that holds a list or an object puts every text and name
// in it into the row.
std::vector<MadeTextCase> madeTextCases() {
  const std::string longMarket(1000, 'M');
  std::vector<MadeTextCase> cases;
  cases.push_back({"pool",
                   [] {
                     return statusOf(parseSorvaiSecurityPoolResponse(
                         "q", R"({"status_msg":"ok","data":{"market":"17","list":[{"code":"600000"},{"code":"600001"}]}})"));
                   },
                   // the question, the message, two of 6 + 2 + 4 + 10 + 9
                   1 + 2 + 2 * 31});
  cases.push_back({"selected",
                   [longMarket] {
                     return statusOf(parseSorvaiSelectedSecuritiesResponse(R"({"errorcode":"0","result":[{"market":")" +
                                                                           longMarket + R"(","codelist":"1,22"}]})"));
                   },
                   1 + (3 * 1000 + 3 * 1 + 1) + (3 * 1000 + 3 * 2 + 1)});
  cases.push_back({"parsed",
                   [] {
                     return statusOf(parseSorvaiParsedSecuritiesResponse(
                         "qq", R"({"errorcode":"0","result":["600000.17","000001.33"]})"));
                   },
                   // the question, the error code, two of 6 + 2 + 4 + 10 + 9
                   2 + 1 + 2 * 31});
  cases.push_back({"cells",
                   [] {
                     return statusOf(parseSorvaiRealtimeResponse(
                         R"({"valueorder":["code","v"],"codevalue":[["600000",["ab",{"k":"cde"}]]]})"));
                   },
                   // the columns' names, the row's copy of them, the code
                   // cell and the row's code, the texts and names of the list
                   5 + 5 + 6 + 6 + (2 + 1 + 3)});
  return cases;
}

TEST(MadeTextTest, EveryTextPutIntoTheResultCounts) {
  for (const auto& c : madeTextCases()) {
    budget::Scope b(Context::Background());
    ASSERT_TRUE(c.run()) << c.name;
    EXPECT_EQ(budget::Current().text, c.text) << c.name;
  }
}

TEST(MadeTextTest, TextAtTheLimitPassesAndOneByteMoreFails) {
  for (const auto& c : madeTextCases()) {
    for (uint64_t over : {0, 1}) {
      budget::Scope b(Context::Background());
      ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - c.text + over));
      Status st = c.run();
      if (over == 0) {
        EXPECT_TRUE(st) << c.name << ": " << st.error().message();
        EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes) << c.name;
        continue;
      }
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << c.name << ": " << st.error().message();
      EXPECT_TRUE(st.error().message().starts_with("reply text size ")) << st.error().message();
      EXPECT_TRUE(st.error().message().ends_with(" exceeds limit 67108864")) << st.error().message();
    }
  }
}

// A long market copied into each of many codes passes the limit however small
// the reply: 30 codes of a 1 MiB market make 90 MiB of text.
TEST(MadeTextTest, AMarketCopiedIntoEveryCodeIsRefusedAtTheLimit) {
  const std::string body = R"({"result":[{"market":")" + std::string(size_t{1} << 20, 'M') + R"(","codelist":")" +
                           joined(30, "c", ",") + R"("}]})";
  budget::Scope b(Context::Background());
  auto r = parseSorvaiSelectedSecuritiesResponse(body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
  EXPECT_LE(budget::Current().text, budget::kMaxTextBytes);
}

// An inherited market is read once where it is named: under a call that has
// already ended, a walk ends only once it has drawn kStride steps, so a
// 512 KiB market (2,049 steps) with 1,024 items inheriting it completes, and a
// 1 MiB one (4,097 steps) is refused on its own bytes. Drawn per item (or not
// at all, with the work done per item), the first would fail (or both pass).
TEST(MadeTextTest, AnInheritedMarketIsNormalisedOnce) {
  const struct {
    const char* name;
    std::string (*json)(const std::string& market);
  } shapes[] = {
      {"child objects",
       [](const std::string& market) {
         std::string items;
         for (int i = 0; i < 1024; ++i) items += std::string(i != 0 ? "," : "") + R"({"code":"1"})";
         return R"({"market":")" + market + R"(","list":[)" + items + "]}";
       }},
      {"code tokens",
       [](const std::string& market) {
         return R"({"market":")" + market + R"(","codelist":")" + joined(512, "", ",") + R"("})";
       }},
  };
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const auto& shape : shapes) {
    for (size_t bytes : {size_t{512} << 10, size_t{1} << 20}) {
      auto v = ParseJsonValue(shape.json(std::string(bytes, 'M')));
      ASSERT_TRUE(v) << shape.name;
      budget::Scope b(ended);
      auto got = sorvaiSecurityPoolSecurities(*v);
      if (bytes < (size_t{1} << 20)) {
        ASSERT_TRUE(got) << shape.name << ": " << got.error().message();
        EXPECT_TRUE(got->empty()) << shape.name;
        EXPECT_EQ(budget::Current().text, 0u) << shape.name;
      } else {
        ASSERT_FALSE(got) << shape.name;
        EXPECT_TRUE(Is(got.error(), ErrCanceled)) << shape.name << ": " << got.error().message();
      }
    }
  }
}

// Decided once, the inherited market gives the same securities as before.
TEST(MadeTextTest, AnInheritedKnownMarketDecidesEveryItem) {
  auto v = ParseJsonValue(R"({"market":" 17 ","list":[{"code":"600000"},{"codelist":"600001, 600002.33"}]})");
  ASSERT_TRUE(v);
  auto got = sorvaiSecurityPoolSecurities(*v);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0], (SorvaiSecurity{"600000", "17", Market("USHA"), "USHA600000", "17:600000"}));
  EXPECT_EQ((*got)[1], (SorvaiSecurity{"600001", "17", Market("USHA"), "USHA600001", "17:600001"}));
  EXPECT_EQ((*got)[2], (SorvaiSecurity{"600002", "33", Market("USZA"), "USZA600002", "600002.33"}));
  const SorvaiDefaultMarket d = sorvaiDefaultMarket(" usha ");
  ASSERT_TRUE(d.known);
  EXPECT_EQ(d.text, "usha");
  EXPECT_FALSE(sorvaiDefaultMarket(std::string(4096, 'M')).known);
  EXPECT_TRUE(sorvaiDefaultMarket(std::string(4096, 'M')).text.empty());
  budget::Scope b(Context::Background());
  ASSERT_TRUE(sorvaiSecurityPoolSecurities(*v));
  uint64_t want = 0;
  for (const auto& s : *got) want += textOf(s);
  EXPECT_EQ(budget::Current().text, want);
}

}  // namespace
}  // namespace quote
