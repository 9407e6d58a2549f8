/*
 * Exercises ParseJsonValue, which turns a JSON text into a JsonValue tree whose objects keep their
 * members in document order, and IsSingleJsonValue, which only checks a text. Each test parses a
 * document and then either walks the tree through AsObject, AsArray, Find and the typed accessors,
 * or compares Text(), the compact re-serialisation, against the expected JSON. Refusals are
 * checked by their exact error messages. The limits checked are nesting depth, total node count,
 * list length and the thread's budget. By default a repeated member name is an error, while
 * JsonDuplicates::kLastWins keeps the last value.
 */
#include "internal/support/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "internal/support/json_reader.h"

namespace quote {
namespace {

TEST(JsonValueTest, ParsesEveryKindKeepingMemberOrder) {
  auto v = ParseJsonValue(R"( {"z":[1,2.5,"x",true,false,null,{}],"a":{"k":"v"}} )");
  ASSERT_TRUE(v) << v.error().message();
  const JsonValue::Object& o = *v->AsObject();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "z");
  EXPECT_EQ(o[1].first, "a");
  const JsonValue::Array& a = *o[0].second.AsArray();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(*a[0].AsNumber(), 1.0);
  EXPECT_EQ(*a[2].AsString(), "x");
  EXPECT_TRUE(*a[3].AsBool());
  EXPECT_TRUE(a[5].IsNull());
  EXPECT_EQ(*v->Find("a")->Find("k")->AsString(), "v");
  EXPECT_EQ(v->Find("missing"), nullptr);
  // The input's outer spaces are gone, so Text() writes a compact form rather than echoing the
  // source bytes.
  EXPECT_EQ(v->Text(), R"({"z":[1,2.5,"x",true,false,null,{}],"a":{"k":"v"}})");
  EXPECT_EQ(*ParseJsonValue("1e-400")->AsNumber(), 0.0);  // underflow reads as zero
}

// Containers nested in every order keep their own children.
TEST(JsonValueTest, NestedContainersKeepTheirChildren) {
  const std::string doc = R"([[1,[2,{"a":[3,{"b":4}],"c":5}],6],{"d":[],"e":{},"f":[{}]},[],{}])";
  auto v = ParseJsonValue(doc);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Text(), doc);
  // With kLastWins a repeated name keeps the slot where it first appeared but takes the last
  // value, as "y" shows with "a" before "b". This holds inside nested objects and arrays too.
  auto last = ParseJsonValue(R"({"x":{"a":1,"a":2},"y":[{"a":1,"b":[2],"a":3}]})", JsonDuplicates::kLastWins);
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(last->Text(), R"({"x":{"a":2},"y":[{"a":3,"b":[2]}]})");
}

TEST(JsonValueTest, RefusesBadDocuments) {
  // One more bracket than the depth limit allows, so the refusal comes from depth alone and not
  // from bad syntax.
  const std::string deep(kMaxJsonValueDepth + 1, '[');
  const struct {
    std::string doc;
    std::string message;
  } cases[] = {
      {"", "invalid JSON"},
      {"{} {}", "invalid JSON"},
      {R"({"a":1,"a":2})", "JSON object repeats a member name"},
      {deep + std::string(kMaxJsonValueDepth + 1, ']'), "JSON nesting exceeds 256 levels"},
      {std::string("{}\0{", 4), "invalid JSON: NUL byte in document"},
      {std::string("{}\0", 3), "invalid JSON: NUL byte in document"},
      {"\"\xff\"", "invalid JSON"},
      {"[1e400", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto v = ParseJsonValue(c.doc);
    ASSERT_FALSE(v) << c.doc;
    EXPECT_EQ(v.error().message(), c.message) << c.doc;
  }
}

// Numbers beyond the float range are valid JSON: they read as infinities of
// their sign (never as exact integers), numbers below it as zero.
TEST(JsonValueTest, NumbersBeyondTheFloatRangeAreInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string doc;
    double want;
  } cases[] = {
      {"1e400", inf},
      {"-1e309", -inf},
      {"1" + std::string(400, '0'), inf},
      {"-" + std::string(400, '9') + ".5", -inf},
      {"0.1e310", inf},
      {"1e99999999999999999999", inf},
      {"1e-400", 0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1" + std::string(400, '0') + "e-800", 0.0},
      {"1" + std::string(400, '0') + "e-300", 1e100},
  };
  for (const auto& c : cases) {
    // Each number sits between other members, so the parse must go on correctly after reading an
    // out-of-range number.
    auto v = ParseJsonValue(R"({"ignored":)" + c.doc + R"(,"n":1})");
    ASSERT_TRUE(v) << c.doc << ": " << v.error().message();
    const JsonValue* n = v->Find("ignored");
    ASSERT_NE(n->AsNumber(), nullptr) << c.doc;
    EXPECT_EQ(*n->AsNumber(), c.want) << c.doc;
    // An infinity or an underflowed zero has no exact integer, whereas the plain 1 beside it does.
    EXPECT_EQ(n->AsExactInteger(), nullptr) << c.doc;
    EXPECT_EQ(*v->Find("n")->AsExactInteger(), 1);
    EXPECT_TRUE(IsSingleJsonValue(c.doc)) << c.doc;
  }
  // Underflow keeps the sign, giving negative zero rather than positive zero.
  EXPECT_TRUE(std::signbit(*ParseJsonValue("-1e-400")->AsNumber()));
}

// A long build stops at the deadline of the call installed on its thread.
TEST(JsonValueTest, BuildingStopsAtTheDeadline) {
  std::string doc = "[";
  // Three strides of elements make the build pass the budget check several times, not just once at
  // its end.
  for (size_t i = 0; i < 3 * budget::kStride; ++i) doc += i ? ",{}" : "{}";
  doc += "]";
  Context ended = Context::Background().WithCancel();
  // Cancelling before the parse makes the first budget check fail, which the parse reports as
  // ErrCanceled.
  ended.Cancel();
  {
    budget::Scope budget(ended);
    auto v = ParseJsonValue(doc);
    ASSERT_FALSE(v);
    EXPECT_TRUE(Is(v.error(), ErrCanceled)) << v.error().message();
  }
  EXPECT_TRUE(ParseJsonValue(doc));  // the deadline is gone with its scope
}

TEST(JsonValueTest, RepeatedMembersCanKeepTheLastValue) {
  auto v = ParseJsonValue(R"({"a":1,"b":2,"a":3})", JsonDuplicates::kLastWins);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Text(), R"({"a":3,"b":2})");
}

// Values per document and elements per list are capped, each before the
// container that would pass the cap is made.
TEST(JsonValueTest, ElementCountIsCapped) {
  auto list = [](size_t n) {
    std::string doc = "[";
    for (size_t i = 0; i < n; ++i) doc += i ? ",0" : "0";
    return doc + "]";
  };
  const std::string full = list(json::kMaxListElements);
  EXPECT_TRUE(ParseJsonValue(full));
  auto v = ParseJsonValue(list(json::kMaxListElements + 1));
  ASSERT_FALSE(v);
  // 262145 is kMaxListElements plus one, and the refusal comes before that list is built.
  EXPECT_EQ(v.error().message(), "JSON list length 262145 exceeds limit 262144");
  std::string lists = "[";
  // Each list is within the length cap, but eight full lists, each 2097152 / 262144 elements long,
  // plus the list nodes themselves pass the per-document node cap.
  for (size_t i = 0; i < kMaxJsonValueNodes / json::kMaxListElements; ++i) lists += (i ? "," : "") + full;
  lists += "]";
  v = ParseJsonValue(lists);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "JSON value has more than 2097152 elements");
}

// Too deep a document is left to the parse, which refuses it for its depth.
TEST(JsonValueTest, SingleValueCheck) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The check reads any depth, 100000 here, while the parse that follows refuses past 256 levels.
  EXPECT_TRUE(IsSingleJsonValue(deep));
  EXPECT_EQ(ParseJsonValue(deep).error().message(), "JSON nesting exceeds 256 levels");
  // A repeated member name fails the check even though the text is well formed.
  EXPECT_FALSE(IsSingleJsonValue(R"({"a":1,"a":1})"));
  EXPECT_FALSE(IsSingleJsonValue("[1] x"));
  EXPECT_TRUE(IsSingleJsonValue(" 12 "));
}

}  // namespace
}  // namespace quote
