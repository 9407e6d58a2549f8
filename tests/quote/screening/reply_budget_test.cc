// The passes after decoding draw from the call's budget: an ended call stops
// them, and records built from object members, texts or several lists of one
// reply count together toward its records before they are built. The passes
// over a request's codes and markets draw from it too.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/cloud/storage.h"
#include "internal/support/budget.h"
#include "internal/support/json_value.h"
#include "quote/decode/loose_values.h"
#include "quote/reference/trading_timeline.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/screening/sorvai_realtime.h"
#include "quote/screening/sorvai_securities.h"

namespace quote {
namespace {

// A loose list of n empty objects.
JsonValue objects(size_t n) { return JsonValue(JsonValue::Array(n, JsonValue(JsonValue::Object{}))); }

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

Status statusOf(const auto& r) { return r ? Status{} : Status(r.error()); }

TEST(ReplyBudgetTest, AnEndedCallStopsTheConversion) {
  const size_t n = 3 * budget::kStride;
  const JsonValue fields = objects(n);
  std::string lines;
  for (size_t i = 0; i < n; ++i) lines += "k" + std::to_string(i) + "=1\n";
  const std::string wire = repeated(std::string("\x08\x01", 2), n);
  const struct {
    const char* name;
    std::function<Status()> run;
  } cases[] = {
      {"screening fields", [&] { return statusOf(parseSorvaiExpressionFields(fields)); }},
      {"timeline text", [&] { return statusOf(parseTimelineInfoText(lines)); }},
      {"cloud message", [&] { return statusOf(cloud::parseWireFields(wire)); }},
  };
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const auto& c : cases) {
    budget::Scope b(ended);
    Status st = c.run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(Is(st.error(), ErrCanceled)) << c.name << ": " << st.error().message();
  }
}

// Many codes of one market group, or many markets of a selection: one pass
// (a repeat is looked up, not searched for among those kept, which took 41 s
// for 30,000 codes), and an ended call stops it.
TEST(ReplyBudgetTest, AnEndedCallStopsThePassOverARequestsCodesAndMarkets) {
  const size_t n = 3 * budget::kStride;
  std::vector<std::string> codes;
  std::vector<Market> markets;
  for (size_t i = 0; i < n; ++i) {
    codes.push_back(std::to_string(600000 + i));
    markets.emplace_back("M" + std::to_string(i));
  }
  SorvaiField field;
  field.query_key = "K";
  field.index = 3;
  const struct {
    const char* name;
    std::function<Result<std::string>()> run;
  } cases[] = {
      {"realtime codes", [&] { return buildSorvaiRealtimeReq("USHA", codes, {field}); }},
      {"selected markets", [&] { return buildSorvaiSelectedSecuritiesReq("q", markets); }},
  };
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const auto& c : cases) {
    {
      budget::Scope b(Context::Background());
      auto text = c.run();
      ASSERT_TRUE(text) << c.name << ": " << text.error().message();
      EXPECT_GT(text->size(), n * 6) << c.name;  // every one of them sent
    }
    budget::Scope b(ended);
    auto text = c.run();
    ASSERT_FALSE(text) << c.name;
    EXPECT_TRUE(Is(text.error(), ErrCanceled)) << c.name << ": " << text.error().message();
  }
}

TEST(ReplyBudgetTest, RecordsBeyondTheLimitFailBeforeTheyAreBuilt) {
  const size_t half = budget::kMaxRecords / 2 + 1;
  // Two groups whose sum passes the limit: the second is refused.
  const JsonValue groups(JsonValue::Object{{"a", objects(half)}, {"b", objects(half)}});
  const std::string tokens = repeated("a,", budget::kMaxRecords + 1);
  const std::string files = repeated(std::string("\x1A\x00", 2), budget::kMaxRecords + 1);
  const struct {
    const char* name;
    std::function<Status()> run;
    size_t counted;  // records the budget holds afterwards: none of the refused ones
  } cases[] = {
      {"screening field groups", [&] { return statusOf(parseSorvaiExpressionFields(groups)); }, half},
      {"security tokens of a text", [&] { return statusOf(splitSorvaiParsedSecurityToken(tokens)); },
       budget::kMaxRecords},
      {"cloud files", [&] { return statusOf(cloud::unmarshalDownloadResponse(files)); }, budget::kMaxRecords},
  };
  const Context call = Context::Background();
  for (const auto& c : cases) {
    budget::Scope b(call);
    Status st = c.run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << c.name << ": " << st.error().message();
    EXPECT_EQ(budget::Current().records, c.counted) << c.name;
  }
}

}  // namespace
}  // namespace quote
