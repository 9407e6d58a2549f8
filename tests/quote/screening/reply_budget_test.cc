// The passes after decoding draw from the call's budget: an ended call stops
// them, and records built from object members, texts or several lists of one
// reply count together toward its records before they are built.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/cloud/storage.h"
#include "internal/support/budget.h"
#include "internal/support/json_value.h"
#include "quote/decode/loose_values.h"
#include "quote/reference/trading_timeline.h"
#include "quote/screening/sorvai_fields.h"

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
