#include "internal/support/json_reader.h"

#include <gtest/gtest.h>

namespace quote::json {
namespace {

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

}  // namespace
}  // namespace quote::json
