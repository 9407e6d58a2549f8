#include "internal/protocol/request_text.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/codec/gbk.h"
#include "internal/protocol/routing.h"
#include "support/request_fields.h"

namespace quote::protocol {
namespace {

// The completed text must equal prefix + 8 digits (first non-zero) + suffix.
void expectCompleted(const std::string& got, const std::string& prefix, const std::string& suffix) {
  ASSERT_GE(got.size(), prefix.size() + 8 + suffix.size()) << got;
  EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
  std::string digits = got.substr(prefix.size(), 8);
  bool ok = digits[0] >= '1' && digits[0] <= '9';
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  EXPECT_TRUE(ok) << got;
  EXPECT_EQ(got.substr(prefix.size() + 8), suffix) << got;
}

TEST(RequestText, CompletesV2) {
  expectCompleted(normalizeRequestText("id=210&code=600000"), "id=210&code=600000&zipversion=2&instance=",
                  "");
  EXPECT_EQ(normalizeRequestText("id=210&zipversion=3&instance=12"), "id=210&zipversion=3&instance=12");
  // Blank values count as absent; the new fields follow the old ones.
  expectCompleted(normalizeRequestText("id=210&zipversion= &instance="),
                  "id=210&zipversion= &instance=&zipversion=2&instance=", "");
  // Only instance missing.
  expectCompleted(normalizeRequestText("id=1&zipversion=2"), "id=1&zipversion=2&instance=", "");
  // Leading BOM, space, CR, LF removed; trailing white space stays before the appended fields.
  expectCompleted(normalizeRequestText("\xEF\xBB\xBF \r\nid=1 \n"), "id=1 \n&zipversion=2&instance=", "");
  // A V2 text with its own method field stays V2.
  expectCompleted(normalizeRequestText("id=6&method=select"), "id=6&method=select&zipversion=2&instance=",
                  "");
}

TEST(RequestText, CompletesV3) {
  expectCompleted(normalizeRequestText("method=select\nmarket=USHA"), "instid=", "\nmethod=select\nmarket=USHA");
  expectCompleted(normalizeRequestText("method=select&market=USHA"), "instid=", "&method=select&market=USHA");
  // Both separators: the LF reading's method holds '&', so '&' is the separator.
  expectCompleted(normalizeRequestText("method=select&a=1\nb=2"), "instid=", "&method=select&a=1\nb=2");
  // Both separators, LF reading finds a clean method: LF.
  expectCompleted(normalizeRequestText("x=1&y=2\nmethod=select"), "instid=", "\nx=1&y=2\nmethod=select");
  // Blank instid counts as absent.
  expectCompleted(normalizeRequestText("instid= \nmethod=select"), "instid=", "\ninstid= \nmethod=select");
}

TEST(RequestText, LeavesOtherTextsAlone) {
  const char* unchanged[] = {
      "instid=77\nmethod=select",
      "foo=1\nmethod=",
      "method= \nfoo=1",
      "ID=210",
      "xid=1",
      "",
      "hello world",
  };
  for (const char* t : unchanged) EXPECT_EQ(normalizeRequestText(t), t) << t;
  EXPECT_EQ(normalizeRequestText("  \tID=210 "), "ID=210 ");
}

TEST(RequestText, FailingRandomSourceLeavesInstanceEmpty) {
  codec::RandomFill broken = [](std::span<uint8_t>) -> Status { return Error::New("no entropy"); };
  EXPECT_EQ(normalizeRequestText("id=210", broken), "id=210&zipversion=2&instance=");
  EXPECT_EQ(normalizeRequestText("method=select&a=1", broken), "instid=&method=select&a=1");
}

TEST(RequestText, Recognition) {
  struct Case {
    const char* text;
    bool v3;
  };
  const Case cases[] = {
      {"method=select", true},   {"instid=1", true},          {"a=1\nmethod=x", true},
      {"a=1\r\nmethod=x", true}, {"a=1&method=x", true},      {"amethod=x", false},
      {"a=1 method=x", false},   {"Method=select", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeRequestRouteV3(c.text), c.v3) << c.text;
  EXPECT_EQ(trimRequestLeading("\xEF\xBB\xBF\xEF\xBB\xBF\t x "), "x ");
  // A partial BOM is not trimmed.
  EXPECT_EQ(trimRequestLeading("\xEF\xBBx"), "\xEF\xBBx");
}

TEST(ParseKeyValue, Fields) {
  auto m = ParseKeyValue("a=1&&b=2&c&=3&a=4\r");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["a"], "4");
  EXPECT_EQ(m["b"], "2");

  auto eq = ParseKeyValue("x=y=z");
  EXPECT_EQ(eq.at("x"), "y=z");

  // One CR from the field, one more from the value; a third stays.
  constexpr char32_t lf[] = {U'\n'};
  auto crs = ParseKeyValue("k=v\r\r\nj=w\r\r\r\n", lf);
  EXPECT_EQ(crs.at("k"), "v");
  EXPECT_EQ(crs.at("j"), "w\r");

  // Keys and values are kept as written: spaces, case, empty values.
  auto raw = ParseKeyValue(" K = v &e=");
  EXPECT_EQ(raw.at(" K "), " v ");
  EXPECT_EQ(raw.at("e"), "");

  // Several separators, including a non-ASCII one.
  constexpr char32_t seps[] = {U';', U'\u3001'};
  auto multi = ParseKeyValue("a=1;b=2\u3001c=3&d", seps);
  EXPECT_EQ(multi.at("a"), "1");
  EXPECT_EQ(multi.at("b"), "2");
  EXPECT_EQ(multi.at("c"), "3&d");
}

TEST(ParseKeyValue, InvalidUTF8IsFieldBytes) {
  // A lone continuation byte and a truncated sequence stay inside the fields;
  // a byte that only looks like part of a separator never splits.
  std::string text = "a=\x80&b=\xE3\x80&c=\xE3\x80\x81";
  auto m = ParseKeyValue(text);
  EXPECT_EQ(m.at("a"), "\x80");
  EXPECT_EQ(m.at("b"), "\xE3\x80");
  EXPECT_EQ(m.at("c"), "\xE3\x80\x81");
  constexpr char32_t ideo[] = {U'\u3001'};
  auto split = ParseKeyValue("a=\xE3\x80\x81=x\xE3\x80\x81" "b=\xE3\x80", ideo);
  EXPECT_EQ(split.at("a"), "");  // "a=" then a field "=x" without key
  EXPECT_EQ(split.size(), 2u);
  EXPECT_EQ(split.at("b"), "\xE3\x80");
}

TEST(RequestRoute, ReadsV2) {
  ASSERT_TRUE(buildTables());
  auto r = resolveRequestRouteResult("\r\nid=210&code=600000&id=210");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->protocol, "v2");
  EXPECT_EQ(r->tag, "market_ids");
  EXPECT_EQ(r->id, 210u);
  EXPECT_EQ(r->method, "");
  EXPECT_EQ(r->params.at("code"), "600000");

  auto empty_tag = resolveRequestRouteResult("id=307");
  ASSERT_TRUE(empty_tag);
  EXPECT_EQ(empty_tag->tag, "");
}

TEST(RequestRoute, ReadsV3) {
  auto r = resolveRequestRouteResult("instid=5\nmethod=qurealorder\ncode=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->protocol, "v3");
  EXPECT_EQ(r->tag, "realorder");
  EXPECT_EQ(r->id, 0u);
  EXPECT_EQ(r->method, "qurealorder");
  EXPECT_EQ(r->inst_id, "5");

  // The LF reading has no method, so the '&' reading is used (completion would keep LF).
  auto amp = resolveRequestRouteResult("x=1\ny=2&method=select");
  ASSERT_TRUE(amp) << amp.error().message();
  EXPECT_EQ(amp->method, "select");
  EXPECT_EQ(amp->params.at("x"), "1\ny=2");

  auto amp2 = resolveRequestRouteResult("method=statssort&instid=9");
  ASSERT_TRUE(amp2);
  EXPECT_EQ(amp2->tag, "stats");
  EXPECT_EQ(amp2->inst_id, "9");
}

TEST(RequestRoute, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"ID=210", "unknown request protocol: expected V2 id=... or V3 method=/instid=..."},
      {"xid=1", "unknown request protocol: expected V2 id=... or V3 method=/instid=..."},
      {"id&x=1", "unknown request protocol: expected V2 id=... or V3 method=/instid=..."},
      {"id=&", "invalid v2 id \"\": invalid syntax"},
      {"id=4294967296", "invalid v2 id \"4294967296\": value out of range"},
      {"id=+1", "invalid v2 id \"+1\": invalid syntax"},
      {"id= 1", "invalid v2 id \" 1\": invalid syntax"},
      {"id=0x10", "invalid v2 id \"0x10\": invalid syntax"},
      {"id=1_0", "invalid v2 id \"1_0\": invalid syntax"},
      {"id=999", "unknown v2 request id 999"},
      {"id=4294967295", "unknown v2 request id 4294967295"},
      {"method=Select", "unknown v3 method \"Select\""},
      {"method=select \n", "unknown v3 method \"select \""},
      {"method=\x01\xff\"", "unknown v3 method \"\\x01\\xff\\\"\""},
      {"instid=1\nmethod=", "v3 request missing method"},
      {"instid=1", "v3 request missing method"},
  };
  for (const auto& c : cases) {
    auto r = resolveRequestRouteResult(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // A V2 text that carries "=" but no "id" key reads as missing id.
  auto missing = resolveRequestRouteV2("code=1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "v2 request missing id");
  EXPECT_TRUE(Is(resolveRequestRouteResult("id=x").error(), ErrNumberSyntax));
}

TEST(RequestText, EncodesAsGBK) {
  auto r = EncodeRequestText("id=210&zipversion=2&instance=1&name=\xE4\xB8\xAD");  // U+4E2D
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "id=210&zipversion=2&instance=1&name=\xD6\xD0");
  auto bad = EncodeRequestText("id=210&zipversion=2&instance=1&x=\xF0\x9F\x98\x80");  // no GBK form
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("encode TCP request as GBK: ")) << bad.error().message();
}

TEST(RequestTextBuildTest, V2Texts) {
  for (int i = 0; i < 200; ++i) {
    auto t = buildV2QueryReq(210, 10, {{"code", "600000"}, {"start", -5}});
    ASSERT_TRUE(t);
    auto f = testing::RequestFields(*t);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0], (std::pair<std::string, std::string>{"id", "210"}));
    EXPECT_EQ(f[1].first, "instance");
    ASSERT_EQ(f[1].second.size(), 10u);
    EXPECT_NE(f[1].second[0], '0');
    EXPECT_EQ(f[1].second.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(f[2], (std::pair<std::string, std::string>{"zipversion", "3"}));
    EXPECT_EQ(f[3], (std::pair<std::string, std::string>{"code", "600000"}));
    EXPECT_EQ(f[4], (std::pair<std::string, std::string>{"start", "-5"}));
  }
}

TEST(RequestTextBuildTest, ReservedCharactersRefused) {
  const std::string_view bads[] = {"600000&period=1", "a=b", "x\r", "x\ny", std::string_view("x\0y", 3)};
  for (std::string_view bad : bads) {
    auto t = buildV2QueryReq(210, 10, {{"code", bad}});
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(std::string(t.error().message()), "code must not contain &, =, CR, LF or NUL") << bad;
    EXPECT_FALSE(checkRequestTextValue("security.code", bad));
  }
  EXPECT_TRUE(checkRequestTextValue("security.code", "600000 中文,;"));
}

}  // namespace
}  // namespace quote::protocol
