#include "internal/support/json_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace quote::json {
namespace {

using namespace std::string_literals;

struct Inner {
  std::string code;
  int64_t n = 0;
};
Status DecodeValue(const RawValue& v, Inner& out) {
  static constexpr std::array<Field<Inner>, 2> kFields = {F<&Inner::code>("code"), F<&Inner::n>("n")};
  return DecodeObject(v, out, kFields);
}

struct Outer {
  std::vector<Inner> items;
  std::optional<Inner> one;
  RawValue raw;
  bool flag = false;
  int32_t small = 0;
  uint32_t u = 0;
  Time at;
};
Status DecodeValue(const RawValue& v, Outer& out) {
  static constexpr std::array<Field<Outer>, 7> kFields = {
      F<&Outer::items>("items"), F<&Outer::one>("one"), F<&Outer::raw>("raw"), F<&Outer::flag>("flag"),
      F<&Outer::small>("small"), F<&Outer::u>("u"),     F<&Outer::at>("at")};
  return DecodeObject(v, out, kFields);
}

TEST(JsonReader, DecodesRecordsStrictly) {
  Outer o;
  ASSERT_TRUE(DecodeStrict(
      R"({"items":[{"code":"a\u00e9","n":-3},null,{"code":"z"}],"one":{"n":9},"raw": 1.50e3 ,"flag":true,)"
      R"("small":2147483647,"u":4294967295,"at":"2024-03-05T09:30:00.5+08:00"})",
      o));
  ASSERT_EQ(o.items.size(), 3u);
  EXPECT_EQ(o.items[0].code, "a\xC3\xA9");
  EXPECT_EQ(o.items[0].n, -3);
  EXPECT_EQ(o.items[1].code, "");
  ASSERT_TRUE(o.one.has_value());
  EXPECT_EQ(o.one->n, 9);
  EXPECT_EQ(o.raw.text, "1.50e3");
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.at.unix_sec, 1709602200);
  EXPECT_EQ(o.at.nsec, 500000000);
  EXPECT_EQ(o.at.offset_sec, 8 * 3600);

  for (const char* bad : {R"({"small":2147483648})", R"({"u":-1})", R"({"flag":1})", R"({"items":{}})",
                          R"({"one":{"code":1}})", R"({"one":{"other":1}})", R"({"at":"2024-02-30T00:00:00Z"})",
                          R"({"at":"2024-03-05 09:30:00"})", R"({"small":1.0})"}) {
    Outer x;
    EXPECT_FALSE(DecodeStrict(bad, x)) << bad;
  }
}

TEST(JsonReader, ReplyRulesAcceptAnyNamesButNotDuplicates) {
  EXPECT_FALSE(Validate(R"({"appUrl":1})"));
  EXPECT_TRUE(ValidateReply(R"({"appUrl":1,"Nested":{"X":[1,2]}})"));
  EXPECT_FALSE(ValidateReply(R"({"a":1,"a":2})"));
  EXPECT_FALSE(ValidateReply("{\"a\":\"\xff\"}"));
  EXPECT_FALSE(ValidateReply(R"({"a":1} x)"));
  auto v = ParseReply(R"( {"code":"x","extra":{"deep":[1]},"n":4} )");
  ASSERT_TRUE(v);
  Inner in;
  static constexpr std::array<Field<Inner>, 2> kFields = {F<&Inner::code>("code"), F<&Inner::n>("n")};
  EXPECT_FALSE(DecodeObject(*v, in, kFields));
  EXPECT_TRUE(DecodeObject(*v, in, kFields, Unknown::kIgnore));
  EXPECT_EQ(in.code, "x");
  EXPECT_EQ(in.n, 4);
}

// Names of one length that differ in a single byte, wherever it is, are
// different names; the same name again is a repeat, found in a small object
// (scanned) and in a large one (its name table), written plainly or through
// an escape.
TEST(JsonReader, NamesDifferingInOneByteAreDifferentAtEveryLength) {
  for (size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 33}) {
    std::vector<std::string> names;
    for (size_t at = 0; at < len; ++at) {
      std::string n(len, 'a');
      n[at] = 'b';
      names.push_back(n);
    }
    names.push_back(std::string(len, 'a'));
    for (size_t filler : {0, 40}) {
      std::string doc = "{";
      for (size_t i = 0; i < filler; ++i) doc += "\"f" + std::to_string(i) + "\":0,";
      for (const std::string& n : names) doc += "\"" + n + "\":0,";
      const std::string again = names[len / 2];
      // The repeat's first byte through an escape: the same name once decoded.
      const std::string escaped = "\\u00" + std::to_string(again[0] == 'a' ? 61 : 62) + again.substr(1);
      const std::string what = "length " + std::to_string(len) + ", " + std::to_string(filler) + " more names";
      EXPECT_TRUE(ValidateReply(doc + "\"z\":0}")) << what;
      EXPECT_FALSE(ValidateReply(doc + "\"" + again + "\":0}")) << what;
      EXPECT_FALSE(ValidateReply(doc + "\"" + escaped + "\":0}")) << what;
      EXPECT_TRUE(ValidateReply(doc + "\"" + again + "c\":0}")) << what;
    }
  }
}

TEST(JsonReader, LoneEscapedSurrogatesDecodeAsReplacement) {
  struct Case {
    std::string doc;
    std::string want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair is one character
      {R"("\udc00")", fffd},
      {R"("\ud800")", fffd},
      {R"("x\udfff")", "x" + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Validate(c.doc)) << c.doc;
    ASSERT_TRUE(ValidateReply(R"({"a":)" + c.doc + "}")) << c.doc;
    auto v = Parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    auto s = GetString(*v);
    ASSERT_TRUE(s) << c.doc;
    EXPECT_EQ(*s, c.want) << c.doc;
  }
  // A member name that decodes to U+FFFD is still outside the name alphabet.
  EXPECT_FALSE(Validate(R"({"\ud800":1})"));
}

// A number beyond the float range is valid JSON: a member the target ignores
// never fails the document, and only a field that reads it does.
TEST(JsonReader, NumbersBeyondTheFloatRangeFailOnlyWhereRead) {
  const std::string huge[] = {"1e400", "-1e309", "1" + std::string(400, '0'), "-" + std::string(400, '9') + ".5"};
  for (const std::string& n : huge) {
    const std::string doc = R"({"code":"x","other":)" + n + R"(,"n":4})";
    auto reply = ParseReply(doc);
    ASSERT_TRUE(reply) << n;
    Inner in;
    static constexpr std::array<Field<Inner>, 2> kFields = {F<&Inner::code>("code"), F<&Inner::n>("n")};
    EXPECT_TRUE(DecodeObject(*reply, in, kFields, Unknown::kIgnore)) << n;
    EXPECT_EQ(in.n, 4);
    Outer o;
    const std::string raw = R"({"raw":)" + n + "}";
    EXPECT_TRUE(DecodeStrict(raw, o)) << n;  // an untyped field keeps the text
    EXPECT_EQ(o.raw.text, n);
    const RawValue v(Kind::kNumber, n);
    EXPECT_FALSE(GetDouble(v)) << n;
    EXPECT_FALSE(GetInt64(v)) << n;
    EXPECT_FALSE(GetUint64(v)) << n;
    EXPECT_FALSE(ScalarValue(v)) << n;
    EXPECT_FALSE(DecodeStrict(R"({"small":)" + n + "}", o)) << n;
  }
  // Below the range a float reads as zero of its sign.
  const struct {
    std::string text;
    double want;
  } tiny[] = {{"1e-400", 0.0}, {"-1e-400", -0.0}, {"0." + std::string(400, '0') + "1", 0.0}, {"1e308", 1e308}};
  for (const auto& t : tiny) {
    auto d = GetDouble(RawValue(Kind::kNumber, t.text));
    ASSERT_TRUE(d) << t.text;
    EXPECT_EQ(*d, t.want) << t.text;
    EXPECT_EQ(std::signbit(*d), std::signbit(t.want)) << t.text;
  }
}

std::string listOf(std::string_view element, size_t n) {
  std::string doc = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) doc += ',';
    doc += element;
  }
  return doc + "]";
}

// A list longer than a reply's record limit fails before anything is made for
// it; one at the limit decodes.
TEST(JsonReader, ListsAreLimitedToTheRecordsOfAReply) {
  for (const bool recorded : {true, false}) {
    for (const size_t n : {kMaxListElements, kMaxListElements + 1}) {
      const std::string doc = listOf("{}", n);
      auto parsed = ParseReply(doc);
      ASSERT_TRUE(parsed);
      const RawValue v = recorded ? *parsed : RawValue(Kind::kArray, doc);
      std::vector<Inner> list;
      const Status decoded = DecodeValue(v, list);
      auto elems = Elements(v);
      EXPECT_EQ(*ElementCount(v), n);
      if (n <= kMaxListElements) {
        EXPECT_TRUE(decoded);
        EXPECT_EQ(list.size(), n);
        EXPECT_EQ(elems->size(), n);
      } else {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message(), "JSON list length 262145 exceeds limit 262144");
        EXPECT_TRUE(list.empty());
        ASSERT_FALSE(elems);
        EXPECT_EQ(elems.error().message(), decoded.error().message());
      }
    }
  }
  // The first element that fails ends the list, leaving the target as it was.
  std::vector<Inner> list{Inner{"kept", 1}};
  EXPECT_FALSE(DecodeValue(*ParseReply(listOf("0", 200000)), list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "kept");
}

// A list decode on a thread whose call has ended stops with the call's error.
TEST(JsonReader, ListsStopAtTheDeadline) {
  const std::string doc = listOf(R"({"code":"x"})", 3 * budget::kStride);
  auto v = ParseReply(doc);
  ASSERT_TRUE(v);
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  std::vector<Inner> list;
  {
    budget::Scope budget(ended);
    const Status s = DecodeValue(*v, list);
    ASSERT_FALSE(s);
    EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded)) << s.error().message();
  }
  EXPECT_TRUE(DecodeValue(*v, list));
  EXPECT_EQ(list.size(), 3 * budget::kStride);
}

TEST(JsonReader, ChildrenKeepExactText) {
  auto v = Parse(R"([ "a,]" , {"k":"}"} ,[1,[2]], -0.5e-3 ,true,null])");
  ASSERT_TRUE(v);
  auto e = Elements(*v);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 6u);
  EXPECT_EQ((*e)[0].text, R"("a,]")");
  EXPECT_EQ((*e)[1].text, R"({"k":"}"})");
  EXPECT_EQ((*e)[2].text, "[1,[2]]");
  EXPECT_EQ((*e)[3].text, "-0.5e-3");
  EXPECT_EQ((*e)[4].kind, Kind::kBool);
  EXPECT_EQ((*e)[5].kind, Kind::kNull);
  EXPECT_FALSE(Parse(R"({"a\"b":"x\\"})"));  // a quote is not a valid request member name
  auto r = ParseReply(R"({"a\"b":"x\\","c":{}})");
  ASSERT_TRUE(r);
  auto rm = Members(*r);
  ASSERT_TRUE(rm);
  EXPECT_EQ((*rm)[0].name, "a\"b");
  EXPECT_EQ((*rm)[0].value.text, R"("x\\")");
  EXPECT_EQ((*rm)[1].value.text, "{}");
}

TEST(JsonReader, AcceptsWhatItAlwaysHas) {
  struct Case {
    std::string doc;
    bool request;  // accepted under the request rules
    bool reply;    // accepted under the reply rules
  };
  auto object = [](int names, bool repeat) {
    std::string d = "{";
    for (int i = 0; i < names; ++i) d += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return d + (repeat ? "\"n0\":0}" : "\"last\":0}");
  };
  const std::vector<Case> cases = {
      // Numbers: the grammar only; a number beyond the float range is valid
      // JSON (only a field that reads it fails).
      {"-0", true, true},
      {"1e308", true, true},
      {"1e309", true, true},
      {"1e400", true, true},
      {"-1e309", true, true},
      {"0.1e310", true, true},
      {"1e99999999999999999999", true, true},
      {"1e-999999", true, true},
      {"1" + std::string(400, '0'), true, true},
      {"-" + std::string(400, '9'), true, true},
      {"01", false, false},
      {"1.", false, false},
      {".5", false, false},
      {"+1", false, false},
      {"1e", false, false},
      {"-", false, false},
      // Texts: escapes, control characters and UTF-8.
      {R"("\ud800\u00e9")", true, true},
      {R"("\u12G4")", false, false},
      {R"("\x")", false, false},
      {"\"a\0b\""s, false, false},
      {"\"\x01\"", false, false},
      {"\"\x7f\"", true, true},
      {"\"\xf0\x9f\x93\x88\"", true, true},
      {"\"\xc0\x80\"", false, false},          // overlong
      {"\"\xed\xa0\x80\"", false, false},      // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", false, false},  // above U+10FFFF
      {"\"\xe8\xa1\"", false, false},          // cut short
      // Structure, names and the end of the document.
      {" [1 , 2 ] ", true, true},
      {"[1,]", false, false},
      {R"({"a" 1})", false, false},
      {"tru", false, false},
      {"nulll", false, false},
      {"", false, false},
      {" ", false, false},
      {"\0"s, false, false},
      {"{\"a\":1}\0{\"b\":"s, false, false},  // a NUL after the top value is trailing data too
      {R"({"A":1})", false, true},
      {R"({"a":1,"\u0061":2})", false, false},  // repeated through an escape
      {object(20, false), true, true},
      {object(20, true), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Validate(c.doc).has_value(), c.request) << c.doc;
    EXPECT_EQ(Parse(c.doc).has_value(), c.request) << c.doc;
    EXPECT_EQ(ValidateReply(c.doc).has_value(), c.reply) << c.doc;
    EXPECT_EQ(ParseReply(c.doc).has_value(), c.reply) << c.doc;
  }
}

TEST(JsonReader, RecordedEndsGiveTheChildrenAScanFinds) {
  // Children come from the ends recorded while the document was read; a value
  // made by hand from the same text has none, and its children are scanned.
  const std::string doc =
      R"( { "a" : [ 1 , "x\"]" , { "k\u0062" : [ [ ] , { } ] } ] , "\u00e9" : "}" , "n" : -1.5e3 , "z":{"y":[true,null]} } )";
  auto root = ParseReply(doc);
  ASSERT_TRUE(root);
  std::vector<RawValue> work{*root};
  size_t containers = 0;
  while (!work.empty()) {
    RawValue v = work.back();
    work.pop_back();
    const RawValue byHand{v.kind, v.text};
    if (v.kind == Kind::kObject) {
      ++containers;
      auto got = Members(v);
      auto want = Members(byHand);
      ASSERT_TRUE(got && want) << v.text;
      ASSERT_EQ(got->size(), want->size()) << v.text;
      EXPECT_EQ(*MemberCount(v), got->size()) << v.text;
      EXPECT_EQ(*MemberCount(byHand), got->size()) << v.text;
      for (size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].name, (*want)[i].name);
        EXPECT_EQ((*got)[i].value.text, (*want)[i].value.text);
        EXPECT_EQ((*got)[i].value.kind, (*want)[i].value.kind);
        work.push_back((*got)[i].value);
      }
    } else if (v.kind == Kind::kArray) {
      ++containers;
      auto got = Elements(v);
      auto want = Elements(byHand);
      ASSERT_TRUE(got && want) << v.text;
      ASSERT_EQ(got->size(), want->size()) << v.text;
      EXPECT_EQ(*ElementCount(v), got->size()) << v.text;
      EXPECT_EQ(*ElementCount(byHand), got->size()) << v.text;
      for (size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].text, (*want)[i].text);
        work.push_back((*got)[i]);
      }
    }
  }
  EXPECT_EQ(containers, 8u);
  auto m = Members(*root);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)[1].name, "\xC3\xA9");
  EXPECT_EQ((*m)[0].value.text, R"([ 1 , "x\"]" , { "k\u0062" : [ [ ] , { } ] } ])");
}

}  // namespace
}  // namespace quote::json
