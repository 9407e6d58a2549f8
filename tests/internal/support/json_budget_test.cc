// The JSON readers draw from the call's budget: the syntax pass ends at the
// deadline, a reply's values count as its fields, collected lists and members
// as its records (summed over the reply), a repeated name fails as it is read
// and generic values are capped in depth in the same pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/support/budget.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_value.h"

namespace quote::json {
namespace {

using namespace std::string_literals;

std::string listOf(std::string_view element, size_t n) {
  std::string doc = "[";
  doc.reserve(n * (element.size() + 1) + 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) doc += ',';
    doc += element;
  }
  return doc + "]";
}

Context ended() { return Context::Background().WithTimeout(std::chrono::milliseconds(-1)); }

// A call without a deadline (the budget keeps a pointer to it).
const Context background = Context::Background();

template <typename T>
Status statusOf(const Result<T>& r) {
  if (r) return {};
  return r.error();
}

// Every reader of a document, as the error it gives (none when accepted).
struct Pass {
  const char* name;
  std::function<Status(std::string_view)> run;
};
const std::vector<Pass>& passes() {
  static const std::vector<Pass> all = {
      {"Validate", [](std::string_view d) { return Validate(d); }},
      {"Parse", [](std::string_view d) { return statusOf(Parse(d)); }},
      {"ValidateReply", [](std::string_view d) { return ValidateReply(d); }},
      {"ParseReply", [](std::string_view d) { return statusOf(ParseReply(d)); }},
      {"ValidateGeneric", [](std::string_view d) { return ValidateGeneric(d); }},
      {"ParseGeneric", [](std::string_view d) { return statusOf(ParseGeneric(d, Repeats::kRefuse)); }},
      {"ParseGenericAllow", [](std::string_view d) { return statusOf(ParseGeneric(d, Repeats::kAllow)); }},
      {"ParseJsonValue", [](std::string_view d) { return statusOf(ParseJsonValue(d)); }},
  };
  return all;
}

// A call that has ended stops the syntax pass with its error, long before the
// malformed end of the document is reached.
TEST(JsonBudget, TheSyntaxPassEndsAtTheDeadline) {
  const std::string doc = "[" + std::string(listOf("0", 3 * budget::kStride)) + ",x";
  const Context done = ended();
  for (const Pass& p : passes()) {
    {
      budget::Scope budget(done);
      const Status s = p.run(doc);
      ASSERT_FALSE(s) << p.name;
      EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded)) << p.name << ": " << s.error().message();
    }
    const Status s = p.run(doc);
    ASSERT_FALSE(s) << p.name;
    EXPECT_FALSE(Is(s.error(), ErrDeadlineExceeded)) << p.name;
  }
}

// A repeated name fails where it is read: the readers refuse these documents
// before their first look at the (already ended) deadline, which a read to the
// object's close would reach.
TEST(JsonBudget, ARepeatedNameFailsAsItIsRead) {
  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
  const std::string tail = "\"z\":" + listOf("0", 3 * budget::kStride) + ",";  // and never closed
  const std::vector<std::string> docs = {
      R"({"a":0,"a":0,)" + tail,
      R"({"\/":0,"\/":0,)" + tail,
      R"({"/":0,"\/":0,)" + tail,
      wide + "\"k57\":0," + tail,
      R"({"a":{"a":0,"b":1},"b":[{"a":0}],"c":{"x":{"c":0,"c":0,)" + tail,
  };
  const Context done = ended();
  for (const Pass& p : passes()) {
    if (std::string_view(p.name) == "ParseGenericAllow") continue;
    for (const std::string& doc : docs) {
      budget::Scope budget(done);
      const Status s = p.run(doc);
      ASSERT_FALSE(s) << p.name << " " << doc.substr(0, 40);
      EXPECT_FALSE(Is(s.error(), ErrDeadlineExceeded)) << p.name << " " << doc.substr(0, 40);
    }
  }
  EXPECT_EQ(ParseJsonValue(R"({"a":0,"a":0,)" + tail).error().message(), "JSON object repeats a member name");

  // Names repeat in different objects, and where repeats are allowed.
  EXPECT_TRUE(ValidateReply(R"({"a":{"a":0},"b":[{"a":1},{"a":2}],"c":{"b":0}})"));
  EXPECT_TRUE(ParseGeneric(R"({"\/":0,"\/":0,"/":1})", Repeats::kAllow));
  // A large object is checked the same way (through its table).
  std::string large = "{";
  for (int i = 0; i < 50000; ++i) large += "\"n" + std::to_string(i) + "\":0,";
  EXPECT_TRUE(ValidateReply(large + "\"last\":0}"));
  EXPECT_FALSE(ValidateReply(large + "\"n49999\":0}"));
  EXPECT_FALSE(ValidateReply(large + "\"n0\":0}"));
}

// 16-byte names that the readers' name hash gives one value (it multiplies
// 8-byte words in turn, so a second word can undo any first one): an object
// of them outgrows its hash table's probes and keeps its names in order.
std::vector<std::string> collidingNames(size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  auto word = [](const std::string& s, size_t at) {
    uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  auto firstRound = [&](uint64_t a) { return ((16 * kMul) ^ a) * kMul; };
  const std::string base = "aaaaaaaaaaaaaaaa";
  const uint64_t target = firstRound(word(base, 0)) ^ word(base, 8);
  std::vector<std::string> out = {base};
  for (uint64_t i = 0; out.size() < n; ++i) {
    std::string name(16, 'a');
    for (size_t k = 0, v = i; k < 8; ++k, v /= 26) name[k] = static_cast<char>('a' + v % 26);
    const uint64_t second = target ^ firstRound(word(name, 0));
    std::memcpy(name.data() + 8, &second, 8);
    bool plain = true;
    for (size_t k = 8; k < 16; ++k) {
      plain = plain && name[k] >= 0x20 && name[k] < 0x7F && name[k] != '"' && name[k] != '\\';
    }
    if (plain && name != base) out.push_back(name);
  }
  return out;
}

TEST(JsonBudget, NamesMadeToCollideStillFindRepeats) {
  const std::vector<std::string> names = collidingNames(400);
  std::string object = "{";
  for (const std::string& name : names) object += "\"" + name + "\":0,";
  for (const Pass& p : passes()) {
    // Requests take only names of lower-case letters, digits and '_'.
    const std::string_view pass = p.name;
    if (pass == "ParseGenericAllow" || pass == "Validate" || pass == "Parse") continue;
    for (size_t repeat : {size_t{0}, size_t{199}, names.size() - 1}) {
      const Status s = p.run(object + "\"" + names[repeat] + "\":1}");
      EXPECT_FALSE(s) << p.name << " " << repeat;
    }
    EXPECT_TRUE(p.run(object + "\"other\":1}")) << p.name;
    EXPECT_TRUE(p.run("[" + object + "\"x\":1}," + object + "\"y\":1}]")) << p.name;
  }
}

// A reply's values count as its fields, in every reader of replies (member
// names are not values); a request's do not.
TEST(JsonBudget, AReplyHoldsAtMostItsFields) {
  {
    budget::Scope budget(background);
    ASSERT_TRUE(ParseReply(R"({"a":[1,{"b":null}],"c":"x"})"));
    EXPECT_EQ(budget::Current().fields, 6u);
  }
  const std::string over = listOf("0", budget::kMaxFields);  // the list and its elements
  for (const Pass& p : passes()) {
    const std::string_view name = p.name;
    budget::Scope budget(background);
    const Status s = p.run(over);
    if (name == "Validate" || name == "Parse") {
      EXPECT_TRUE(s) << name;
      continue;
    }
    ASSERT_FALSE(s) << name;
    EXPECT_TRUE(Is(s.error(), budget::ErrReplyTooLarge)) << name << ": " << s.error().message();
    EXPECT_EQ(s.error().message(), "reply field count 2097153 exceeds limit 2097152") << name;
  }
  EXPECT_TRUE(ValidateReply(over));  // outside a call nothing is counted
  const std::string full = over.substr(0, over.size() - 3) + "]";
  budget::Scope budget(background);
  EXPECT_TRUE(ParseReply(full));
  EXPECT_EQ(budget::Current().fields, budget::kMaxFields);
}

// Loosely typed replies are capped in depth as they are read: a document that
// is deep and never ends fails with the depth's message, not a syntax error
// found at its end.
TEST(JsonBudget, GenericValuesAreCappedInDepthInTheFirstPass) {
  const std::string open(kMaxGenericDepth, '[');
  const std::string close(kMaxGenericDepth, ']');
  EXPECT_TRUE(ParseJsonValue(open + close));
  EXPECT_TRUE(IsSingleJsonValue(open + "0" + close));
  const std::string endless(1 << 20, '[');
  for (const std::string& doc : {endless, "[" + open + close + "]", open + "{\"a\":[]" + close}) {
    auto v = ParseJsonValue(doc);
    ASSERT_FALSE(v) << doc.substr(0, 300);
    EXPECT_EQ(v.error().message(), "JSON nesting exceeds 256 levels");
    EXPECT_TRUE(IsSingleJsonValue(doc));  // read no further: left to the parse
    EXPECT_EQ(ParseGeneric(doc, Repeats::kAllow).error().message(), "JSON nesting exceeds 256 levels");
  }
  EXPECT_TRUE(ValidateReply("[" + open + close + "]"));  // typed replies read deeper
}

struct Two {
  std::vector<RawValue> a;
  std::vector<RawValue> b;
};
Status DecodeValue(const RawValue& v, Two& out) {
  static constexpr std::array<Field<Two>, 2> kFields = {F<&Two::a>("a"), F<&Two::b>("b")};
  return DecodeObject(v, out, kFields);
}

// The records of a reply are summed over its lists and the members it
// collects, and fail before the one that passes the limit is built.
TEST(JsonBudget, RecordsAreSummedOverTheReply) {
  const std::string half = listOf("{}", budget::kMaxRecords / 2 + 1);
  const std::string two = R"({"a":)" + half + R"(,"b":)" + half + "}";
  auto v = ParseReply(two);
  ASSERT_TRUE(v);
  {
    budget::Scope budget(background);
    Two t;
    const Status s = DecodeValue(*v, t);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "reply record count 262146 exceeds limit 262144");
    EXPECT_TRUE(t.b.empty());
  }
  {
    budget::Scope budget(background);
    auto members = Members(*v);
    ASSERT_TRUE(members);
    auto a = Elements((*members)[0].value);
    ASSERT_TRUE(a);
    auto b = Elements((*members)[1].value);
    ASSERT_FALSE(b);
    EXPECT_TRUE(Is(b.error(), budget::ErrReplyTooLarge)) << b.error().message();
  }
  Two t;
  EXPECT_TRUE(DecodeValue(*v, t));  // outside a call nothing is counted

  // An object's members are the fields of one record: collecting them counts
  // no record (the reply's field count already bounds them), so a wide record
  // looked up many times never passes the record limit.
  std::string object = "{";
  for (size_t i = 0; i <= budget::kMaxRecords; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  object += "}";
  auto o = ParseReply(object);
  ASSERT_TRUE(o);
  {
    budget::Scope budget(background);
    for (int i = 0; i < 2; ++i) {
      auto members = Members(*o);
      ASSERT_TRUE(members);
      EXPECT_EQ(members->size(), budget::kMaxRecords + 1);
    }
    EXPECT_EQ(budget::Current().records, 0u);
  }
  // A list at the limit decodes within a call.
  const std::string limit = listOf("{}", budget::kMaxRecords);
  auto full = ParseReply(limit);
  ASSERT_TRUE(full);
  budget::Scope budget(background);
  std::vector<RawValue> list;
  EXPECT_TRUE(DecodeValue(*full, list));
  EXPECT_EQ(list.size(), budget::kMaxRecords);
}

// One long text looks at the deadline as it is read: an ended call stops the
// read of a text of a few MiB partway, before its malformed end. Plain ASCII,
// multi-byte UTF-8 and escapes each take their own loop of the read.
TEST(JsonBudget, ALongTextEndsAtTheDeadline) {
  constexpr size_t kBytes = size_t{6} << 20;
  struct Text {
    const char* name;
    std::string body;  // a text's bytes without its quotes, and never closed
  };
  auto repeat = [](std::string_view unit) {
    std::string out;
    out.reserve(kBytes + unit.size());
    while (out.size() < kBytes) out += unit;
    return out + "\x01\"";  // a control character: invalid JSON at the very end
  };
  const Text texts[] = {
      {"ascii", repeat("abcdefgh")},
      {"utf8", repeat("\xC3\xA9\xE6\x97\xA5")},
      {"escapes", repeat("\\n\\u00e9")},
  };
  const Context done = ended();
  for (const Text& t : texts) {
    const std::vector<std::string> docs = {"[\"" + t.body + "]", "{\"" + t.body + ":0}"};
    for (const std::string& doc : docs) {
      for (const Pass& p : passes()) {
        const std::string what = std::string(p.name) + " " + t.name + " " + doc.substr(0, 2);
        {
          budget::Scope budget(done);
          const Status s = p.run(doc);
          ASSERT_FALSE(s) << what;
          EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded)) << what << ": " << s.error().message();
        }
        const Status s = p.run(doc);
        ASSERT_FALSE(s) << what;
        EXPECT_FALSE(Is(s.error(), ErrDeadlineExceeded)) << what;
      }
    }
    // The decode of a text value made by hand reads it again, drawing alike.
    const std::string quoted = "\"" + t.body;
    const RawValue value{Kind::kString, quoted};
    {
      budget::Scope budget(done);
      auto s = GetString(value);
      ASSERT_FALSE(s) << t.name;
      EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded)) << t.name << ": " << s.error().message();
    }
    auto invalid = GetString(value);
    ASSERT_FALSE(invalid) << t.name;
    EXPECT_FALSE(Is(invalid.error(), ErrDeadlineExceeded)) << t.name;
  }
  // Closed, the same texts read whole, short ones as ever.
  budget::Scope budget(background);
  for (const Text& t : texts) {
    const std::string closed = t.body.substr(0, t.body.size() - 2) + "\"";
    EXPECT_TRUE(ValidateReply("[\"" + closed + "]")) << t.name;
    auto s = GetString(RawValue{Kind::kString, "\"" + closed});
    ASSERT_TRUE(s) << t.name;
    EXPECT_GE(s->size(), kBytes / 4) << t.name;  // an escape of 8 bytes decodes to 3
  }
  auto shortText = GetString(RawValue{Kind::kString, "\"a\\u00e9\xC3\xA9\""});
  ASSERT_TRUE(shortText);
  EXPECT_EQ(*shortText, "a\xC3\xA9\xC3\xA9");
}

// A document is exactly one value: a NUL byte after it is refused as any
// other trailing byte, except by the request reader, which ends the request
// text at its first NUL.
TEST(JsonBudget, NothingFollowsTheTopValue) {
  const std::vector<std::string> docs = {
      "{\"Auction\":[]}\0{\"x\":[]}"s,
      "[1]\0"s,
      "1 \0 "s,
      "{\"a\":1}\0\0\0"s,
  };
  for (const std::string& doc : docs) {
    for (const Pass& p : passes()) EXPECT_FALSE(p.run(doc)) << p.name << " " << doc;
    EXPECT_TRUE(ParseReply(doc.substr(0, doc.find('\0')))) << doc;
    if (doc.find("Auction") != std::string::npos) continue;  // not a request's member name
    size_t read = 0;
    auto request = Parse(doc, &read);
    ASSERT_TRUE(request) << doc;
    EXPECT_EQ(read, doc.find('\0')) << doc;
  }
  size_t read = 0;
  EXPECT_FALSE(Parse("{\"a\":\"x\0y\"}"s, &read));
  EXPECT_FALSE(Parse("[1,\0 2]"s, &read));
  ASSERT_TRUE(Parse(" [1] ", &read));
  EXPECT_EQ(read, 5u);
}

}  // namespace
}  // namespace quote::json
