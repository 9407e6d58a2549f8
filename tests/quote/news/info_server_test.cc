/*
 * Checks the info-server helpers: building the key=value request texts for list, mine, file and
 * tree queries, reading length-prefixed XML list replies into InfoItem records, parsing the binary
 * category tree and expanding its URL templates. withPrefix frames XML replies as a little-endian
 * 32-bit length followed by the document. treeHeader and treeItem build the tree's binary layout
 * field by field, so each test controls every byte the parsers see. Two tests run under a
 * budget::Scope bound to a cancelled context. They pin where the XML parse checks the call: in
 * steps counted against budget::kStride, during the walk and while 0x01 bytes are dropped.
 */
#include "quote/news/info_server.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/text.h"

namespace quote {
namespace {

// Builds the framing the list parser reads: four bytes of little-endian length, then the document
// bytes.
std::string withPrefix(std::string_view doc) {
  std::string out;
  AppendLE<uint32_t>(out, static_cast<uint32_t>(doc.size()));
  out += doc;
  return out;
}

// Collapses a result to "ok" or its error text, so one comparison covers both outcomes.
std::string errorText(const Result<std::vector<InfoItem>>& r) {
  return r ? std::string("ok") : std::string(r.error().message());
}

// Every text starts with id=1001&instance= and ten digits whose first is nonzero. The digits vary,
// so only their form is checked and the rest of the text is compared exactly. The table shows code
// and market trimmed, and advertorial=1 appended only when the last field is true.
TEST(InfoServerTest, ListRequestText) {
  struct Case {
    InfoListRequest req;
    std::string want;  // the text after the instance digits
  };
  const Case cases[] = {
      {{14339, "", "", 0, 0, false}, "&textid=14339&LastTextTime=0&summary=0&code=&market="},
      {{14359, " 600000 ", " 17 ", 5, 0, false}, "&textid=14359&LastTextTime=5&summary=1&code=600000&market=17"},
      {{14359, "", "", 0, 1, false}, "&textid=14359&LastTextTime=0&summary=0&code=&market="},
      {{14339, "", "", 0, 2, true}, "&textid=14339&LastTextTime=0&summary=1&code=&market=&advertorial=1"},
  };
  for (const Case& c : cases) {
    auto text = buildInfoListReq(c.req);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(text->starts_with("id=1001&instance=")) << *text;
    // Offset 17 is the length of "id=1001&instance=", and 27 is that plus the ten digits.
    const std::string digits = text->substr(17, 10);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << *text;
    EXPECT_NE(digits[0], '0');
    EXPECT_EQ(text->substr(27), c.want);
  }
  // A text id of 0 is refused. A code holding & or = is refused outright, not escaped, as the
  // message's list of characters shows.
  EXPECT_EQ(buildInfoListReq({0, "", "", 0, 0, false}).error().message(), "invalid info text id: 0");
  EXPECT_EQ(buildInfoListReq({14339, "6&x=1", "", 0, 0, false}).error().message(),
            "security.code must not contain &, =, CR, LF or NUL");
}

// Fields come in the order id, market, code, infoid, start, end. An infoid of 0 is left out, blank
// start and end are dropped, and code and market are trimmed with the market's case kept. The
// missing id, code and market each have their own error, checked in that order: a blank code with
// an empty market reports the code.
TEST(InfoServerTest, MineFileAndTreeTexts) {
  EXPECT_EQ(*buildInfoMineReq({1002, 0, {"600000", "USHA"}, "-186", "0"}),
            "id=1002&market=USHA&code=600000&start=-186&end=0");
  EXPECT_EQ(*buildInfoMineReq({1006, 2054, {" 600000", "usha "}, "1700000000", "-1"}),
            "id=1006&market=usha&code=600000&infoid=2054&start=1700000000&end=-1");
  EXPECT_EQ(*buildInfoMineReq({1003, 0, {"600000", "USHA"}, "", " "}), "id=1003&market=USHA&code=600000");
  EXPECT_EQ(buildInfoMineReq({0, 0, {"600000", "USHA"}, "", ""}).error().message(), "empty info mine request id");
  EXPECT_EQ(buildInfoMineReq({1003, 0, {" ", ""}, "", ""}).error().message(), "empty code");
  EXPECT_EQ(buildInfoMineReq({1003, 0, {"1", ""}, "", ""}).error().message(), "empty market");
  // The file request trims the path, and the tree request text is fixed.
  EXPECT_EQ(*buildInfoFileReq(" /zx/a.json "), "id=1007&URL=/zx/a.json");
  EXPECT_EQ(buildInfoFileReq("  ").error().message(), "empty info file path");
  EXPECT_EQ(buildInfoTreeReq(), "id=1000&lastmodify=0");
}

// Lines split on LF with any trailing CRs stripped. Each line splits at its first '=', so a value
// may itself hold '='. Empty lines are skipped, a line without '=' maps to an empty value, and a
// repeated key keeps its last value.
TEST(InfoServerTest, Properties) {
  auto p = parseInfoProperties("summ=a=b\r\nimp=x\n\nsource=S\nflag\nsource=T\r\r");
  EXPECT_EQ(p["summ"], "a=b");
  EXPECT_EQ(p["imp"], "x");
  EXPECT_EQ(p["source"], "T");
  EXPECT_EQ(p.count("flag"), 1u);
  EXPECT_EQ(p["flag"], "");
}

TEST(InfoServerTest, ListItems) {
  // This document exercises the item fields. The 0x01 byte is removed from text ("T\x01itle" gives
  // "Title"). A code of the form market:code splits into the old market id and the code, while a
  // code without ':' leaves both empty. An empty time reads as 0. Property numbers take at most
  // one sign, and one that fails to parse becomes 0 instead of failing the item, whereas a bad
  // <time> fails the parse.
  const std::string doc =
      "<?xml version=\"1.0\"?><infodata><dataset infoid=\"2054\">"
      "<data><op>add</op><time>1700000000</time><title>T\x01itle</title><id>42</id><code>17:600000</code>"
      "<stock>S</stock><properties>summ=sum\nsource=src\nimp=3\nctime=+17\nsctime= 5</properties></data>"
      "<data><code>600000</code><time></time></data>"
      "<data><time>-5</time><properties>imp=+-5\nctime=-5\nsctime=++5</properties></data></dataset></infodata>";
  auto items = parseInfoListResponse(AsBytes(withPrefix(doc)));
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  const InfoItem& a = (*items)[0];
  EXPECT_EQ(a.op, "add");
  EXPECT_EQ(a.time, 1700000000);
  // time_at holds the same seconds placed in the local zone.
  EXPECT_EQ(a.time_at, Time::LocalFromUnix(1700000000));
  EXPECT_EQ(a.title, "Title");
  EXPECT_EQ(a.market_old_id, "17");
  EXPECT_EQ(a.security_code, "600000");
  EXPECT_EQ(a.summary, "sum");
  EXPECT_EQ(a.source, "src");
  EXPECT_EQ(a.importance, 3);
  EXPECT_EQ(a.create_time, 17);
  EXPECT_EQ(a.source_time, 0);  // white space is not a number
  const InfoItem& b = (*items)[1];
  EXPECT_EQ(b.market_old_id, "");
  EXPECT_EQ(b.security_code, "");
  EXPECT_EQ(b.time, 0);
  EXPECT_EQ(b.time_at, Time::LocalFromUnix(0));
  // One sign at most.
  const InfoItem& c = (*items)[2];
  EXPECT_EQ(c.time, -5);
  EXPECT_EQ(c.importance, 0);
  EXPECT_EQ(c.create_time, -5);
  EXPECT_EQ(c.source_time, 0);
}

// The XML list reader: charsets of the table, prefixes, empty and missing
// lists, and what it refuses.
TEST(InfoServerTest, XMLListReader) {
  const std::string gbkTitle = "\xD6\xD0\xCE\xC4";  // two GBK characters
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // "ok:<count>:<first title>" or the error text
  };
  const std::string list = "<infodata><dataset><data><title>x</title></data></dataset></infodata>";
  // The encoding label chooses the charset case-insensitively, and an unknown label fails. A
  // prefix whose value disagrees with the body, whether too large (0xFF) or zero, still leaves the
  // whole remainder to the XML reader, so those errors come from the reader itself. Fewer than
  // eight bytes fail before the prefix is read. Eight bytes reach the reader and the root-name
  // check. DOCTYPE entities, internal or external, are reported as undefined, and content after
  // the root is ignored.
  const Case cases[] = {
      {"utf8 label", withPrefix("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + list), "ok:1:x"},
      {"gbk label",
       withPrefix("<?xml version=\"1.0\" encoding=\"GBK\"?><infodata><dataset><data><title>" + gbkTitle +
                  "</title></data></dataset></infodata>"),
       "ok:1:中文"},
      {"gb2312 label",
       withPrefix("<?xml version=\"1.0\" encoding=\"gb2312\"?><infodata><dataset><data><title>" + gbkTitle +
                  "</title></data></dataset></infodata>"),
       "ok:1:中文"},
      {"latin1 label",
       withPrefix("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><infodata><dataset><data><title>\xE9"
                  "</title></data></dataset></infodata>"),
       "ok:1:é"},
      {"unknown label", withPrefix("<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?>" + list),
       "XML 解析失败: xml: unsupported charset \"x-no-such-charset\""},
      {"no data", withPrefix("<infodata><dataset infoid=\"1\"></dataset></infodata>"), "ok:0:"},
      {"no dataset", withPrefix("<infodata/>"), "ok:0:"},
      {"prefix too large keeps all", std::string("\xFF\x00\x00\x00", 4) + list,
       "XML 解析失败: xml: line 1: Start tag expected, '<' not found"},
      {"prefix zero keeps all", std::string(4, '\0') + list, "XML 解析失败: xml: line 1: Document is empty"},
      {"short", std::string(7, 'x'), "响应数据太短，无法读取长度前缀"},
      {"eight bytes", withPrefix("<a/>"), "XML 解析失败: expected element type <infodata> but have <a>"},
      {"wrong root", withPrefix("<other/>"), "XML 解析失败: expected element type <infodata> but have <other>"},
      {"bad time", withPrefix("<infodata><dataset><data><time>1x</time></data></dataset></infodata>"),
       "XML 解析失败: time \"1x\" is not a decimal integer"},
      {"doctype skipped", withPrefix("<!DOCTYPE infodata [<!ENTITY e \"boom\">]><infodata/>"), "ok:0:"},
      {"declared entity is unknown",
       withPrefix("<!DOCTYPE infodata [<!ENTITY e \"boom\">]><infodata><dataset><data><title>&e;</title></data>"
                  "</dataset></infodata>"),
       "XML 解析失败: xml: line 1: Entity 'e' not defined"},
      {"content after the root", withPrefix("<infodata/><x/>"), "ok:0:"},
      {"two signs", withPrefix("<infodata><dataset><data><time>+-5</time></data></dataset></infodata>"),
       "XML 解析失败: time \"+-5\" is not a decimal integer"},
      // An empty time reads as 0 (above); blanks alone are no number, blanks around one are dropped.
      {"blank time", withPrefix("<infodata><dataset><data><time> </time></data></dataset></infodata>"),
       "XML 解析失败: time \"\" is not a decimal integer"},
      {"time of tabs and line feeds",
       withPrefix("<infodata><dataset><data><time>\t\r\n</time></data></dataset></infodata>"),
       "XML 解析失败: time \"\" is not a decimal integer"},
      {"padded time", withPrefix("<infodata><dataset><data><time> 7\n</time><title>p</title></data></dataset></infodata>"),
       "ok:1:p"},
      {"undeclared entity", withPrefix("<infodata><dataset><data><title>&e;</title></data></dataset></infodata>"),
       "XML 解析失败: xml: line 1: Entity 'e' not defined"},
      {"external entity",
       withPrefix("<!DOCTYPE infodata [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><infodata><dataset><data>"
                  "<title>&e;</title></data></dataset></infodata>"),
       "XML 解析失败: xml: line 1: Entity 'e' not defined"},
      {"malformed", withPrefix("<infodata><dataset>"),
       "XML 解析失败: xml: line 1: Premature end of data in tag dataset line 1"},
  };
  for (const Case& c : cases) {
    auto r = parseInfoListResponse(AsBytes(c.body));
    std::string got = r ? "ok:" + std::to_string(r->size()) + ":" + (r->empty() ? "" : (*r)[0].title)
                        : std::string(r.error().message());
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The list with no XML declaration parses as well.
  EXPECT_EQ(errorText(parseInfoListResponse(AsBytes(withPrefix(list)))), "ok");
}

TEST(InfoServerTest, DatasetAttribute) {
  // parseInfoXML exposes the raw payload: the dataset's infoid as text, and one entry for each
  // <data>, even an empty one.
  auto doc = parseInfoXML(AsBytes(withPrefix("<infodata><dataset infoid=\"2053\"><data/></dataset></infodata>")));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dataset.infoid, "2053");
  EXPECT_EQ(doc->dataset.data.size(), 1u);
}

// ---- category tree ----

std::string treeHeader(uint16_t count, std::string_view name = "src") {
  // The source name is padded with NUL to 30 bytes and followed by three little-endian uint16
  // fields, the item count second. That makes 36 bytes in all, which is why 35 bytes is too short
  // below.
  std::string out(name);
  out.resize(30, '\0');
  AppendLE<uint16_t>(out, 1);
  AppendLE<uint16_t>(out, count);
  AppendLE<uint16_t>(out, 0);
  return out;
}

std::string treeItem(uint16_t size, uint16_t node, std::string_view name, std::string_view url,
                     std::string_view ext = "", std::string_view app = "") {
  // The fixed part is a size, the node id, two constant fields and four uint16 string lengths:
  // 2+2+2+4+2*4 = 18 bytes, followed by the four strings back to back. A size above the natural
  // length pads with NUL, and a size of 0 leaves the item at its natural length.
  std::string out;
  AppendLE<uint16_t>(out, size);
  AppendLE<uint16_t>(out, node);
  AppendLE<uint16_t>(out, 1);
  AppendLE<uint32_t>(out, 9);
  AppendLE<uint16_t>(out, static_cast<uint16_t>(name.size()));
  AppendLE<uint16_t>(out, static_cast<uint16_t>(url.size()));
  AppendLE<uint16_t>(out, static_cast<uint16_t>(ext.size()));
  AppendLE<uint16_t>(out, static_cast<uint16_t>(app.size()));
  out += name;
  out += url;
  out += ext;
  out += app;
  if (size > out.size()) out.resize(size, '\0');
  return out;
}

std::string treeError(std::string_view body) {
  // This is the tree counterpart of errorText.
  auto t = parseInfoTree(AsBytes(body));
  return t ? std::string("ok") : std::string(t.error().message());
}

// A document shorter than the budget's stride is parsed without a look at the
// clock (its bytes are the parse's steps); the walk after it takes a step per
// node it visits, and an ended call stops at the step that reaches the stride.
TEST(InfoServerTest, AnEndedCallStopsTheWalk) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  const std::string doc = "<infodata><dataset><data><id>7</id></data></dataset></infodata>";
  struct Case {
    size_t reach;  // the step of the walk that reaches the stride
    bool stops;    // whether the walk takes that many steps
  };
  // dataset, data, id, the text of id
  const Case cases[] = {{1, true}, {3, true}, {4, true}, {5, false}};
  // With four walk steps, a stride reached at step 5 is never crossed, so that case succeeds.
  for (const Case& c : cases) {
    budget::Scope b(ended);
    // Pre-charges steps so that the stride falls exactly reach steps into the walk. The document's
    // bytes are counted as parse steps, which is why doc.size() is subtracted along with reach.
    ASSERT_TRUE(budget::Steps(budget::kStride - doc.size() - c.reach).has_value());
    Result<InfoXMLPayload> r = parseInfoXML(AsBytes(withPrefix(doc)));
    if (c.stops) {
      ASSERT_FALSE(r) << c.reach;
      EXPECT_TRUE(Is(r.error(), ErrCanceled)) << c.reach << ": " << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.reach << ": " << r.error().message();
      ASSERT_EQ(r->dataset.data.size(), 1u);
      EXPECT_EQ(r->dataset.data[0].id, "7");
      EXPECT_EQ(budget::Current().records, 1u);  // one record a data element
    }
  }
}

// The 0x01 bytes dropped from a document are a pass over the reply too: a
// document of thousands of them (short once they are gone) stops an ended call.
TEST(InfoServerTest, AnEndedCallStopsTheDroppedBytes) {
  // 2 * kStride bytes of 0x01 give twice the stride in steps while they are removed, enough to
  // reach a check of the call. The first parse, made without the cancelled context, shows that the
  // document is otherwise valid.
  const std::string doc = "<infodata>" + std::string(2 * budget::kStride, '\x01') + "</infodata>";
  ASSERT_TRUE(parseInfoXML(AsBytes(withPrefix(doc))));
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope b(ended);
  Result<InfoXMLPayload> r = parseInfoXML(AsBytes(withPrefix(doc)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
}

TEST(InfoServerTest, CategoryTree) {
  // The source name is the bytes before the first NUL, so "\0x" gives an empty name. Four zero
  // bytes before the header are also accepted.
  auto empty = parseInfoTree(AsBytes(treeHeader(0)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->source_name, "src");
  EXPECT_TRUE(empty->nodes.empty());

  std::string zeroPrefix(4, '\0');
  zeroPrefix += treeHeader(0);
  EXPECT_EQ(treeError(zeroPrefix), "ok");

  // The first item declares size 0 and takes its natural 18 + 3 + 10 = 31 bytes. The second
  // declares 24 bytes, 21 of content plus padding, so the parser moves by the declared size.
  auto sized = parseInfoTree(AsBytes(treeHeader(2, std::string("\0x", 2)) + treeItem(0, 7, "abc", "0123456789") +
                                     treeItem(24, 7, "\xD6\xD0", "u", "", "")));
  ASSERT_TRUE(sized) << sized.error().message();
  EXPECT_EQ(sized->source_name, "");
  ASSERT_EQ(sized->nodes.size(), 1u);
  EXPECT_EQ(sized->nodes[7].name, "中");  // the second item with node 7 replaced the first
  EXPECT_EQ(sized->nodes[7].url, "u");

  // Errors name the item index. A count of 2 with one item fails at item 1's header. A size of 20
  // is below that item's 18 + 5 = 23 bytes and is invalid. A cut at 20 bytes, past the 18-byte
  // header but short of 21, is a truncated body, as is one byte short of a declared 40.
  EXPECT_EQ(treeError(treeHeader(2) + treeItem(0, 1, "a", "")), "info tree item 1 header truncated");
  EXPECT_EQ(treeError(treeHeader(1) + treeItem(20, 1, "abcde", "")), "info tree item 0 invalid size: 20");
  EXPECT_EQ(treeError(treeHeader(1) + treeItem(0, 1, "abc", "").substr(0, 20)), "info tree item 0 body truncated");
  std::string big = treeHeader(1) + treeItem(40, 1, "a", "");
  EXPECT_EQ(treeError(big.substr(0, big.size() - 1)), "info tree item 0 body truncated");
  EXPECT_EQ(treeError(std::string(35, 'x')), "info tree payload too short: 35");
  EXPECT_EQ(treeError(std::string(3, 'x')), "info tree payload too short: 3");
}

// resolveURL fills the node's template with "06", the date as YYYYMMDD and the guid. An empty
// template or an unknown node gives an empty string.
TEST(InfoServerTest, AddressTemplates) {
  NewsCategoryTree tree;
  tree.nodes[1].url = "path/%6/%3/%2/{guid}.html";
  tree.nodes[2].url = "path/%3/{guid}";
  tree.nodes[3].url = "";
  const Time t = Time::FromUnix(1704153600, 0, 0);  // 2024-01-02 00:00 UTC
  EXPECT_EQ(tree.resolveURL(1, "12345", t), "path/06/20240102/12345.html");
  EXPECT_EQ(tree.resolveURL(2, "12345", t), "path/20240102/12345");
  EXPECT_EQ(tree.resolveURL(3, "12345", t), "");
  EXPECT_EQ(tree.resolveURL(9, "12345", t), "");
  // The same instant can format as different days: one second before midnight UTC is 20240101, but
  // with a third FromUnix argument of 3600 it formats as 20240102.
  EXPECT_EQ(formatDateYYYYMMDD(Time::FromUnix(1704153600 - 1, 0, 0)), "20240101");
  EXPECT_EQ(formatDateYYYYMMDD(Time::FromUnix(1704153600 - 1, 0, 3600)), "20240102");
}

// Splitting a template once expands it as the four replacements made one
// after another do, whatever the template holds: nested, touching and broken
// patterns, an empty id, dates of other lengths.
TEST(InfoServerTest, TemplateExpandsAsSuccessiveReplacements) {
  // Reference expansion: the four ReplaceAll calls in this order, longest pattern first, so
  // "%6/%3/%2" is consumed before "%6/%3/" or "%3" can split it.
  auto replaced = [](std::string url, std::string_view id, const Time& t) {
    const std::string date = formatDateYYYYMMDD(t);
    EXPECT_TRUE(ReplaceAll(url, "%6/%3/%2", "06/" + date));
    EXPECT_TRUE(ReplaceAll(url, "%6/%3/", "06/" + date));
    EXPECT_TRUE(ReplaceAll(url, "%3", date));
    EXPECT_TRUE(ReplaceAll(url, "{guid}", id));
    return url;
  };
  // The templates overlap the patterns in every way: repeated, adjacent, nested inside each other
  // and cut short.
  const std::string templates[] = {
      "",          "plain",         "%6/%3/%2",       "%6/%3/",           "%3",          "{guid}",
      "%6/%3/%6/%3/%2", "%%3%%33",  "%6/%%3/%2%3",    "{gu{guid}id}",     "{guid}{guid}", "%6/%3%2/{guid}",
      "%6/%3/%2%6/%3/%3{guid}", "%6/%3", "%", "{guid", "a%3b%6/%3/c%6/%3/%2d{guid}e",
  };
  const Time times[] = {Time::FromUnix(1704153600, 0, 0), Time::FromUnix(-70000000000, 0, 0),
                        Time::FromUnix(300000000000, 0, 0)};
  for (const std::string& tpl : templates) {
    auto parsed = NewsURLTemplate::Parse(tpl);
    ASSERT_TRUE(parsed) << tpl;
    for (const Time& t : times) {
      // The id "%3{guid}" must expand as the reference expands it. There the guid goes in last, so
      // the %3 it carries is never replaced by the date.
      for (std::string_view id : {"12345", "", "%3{guid}"}) {
        auto got = parsed->Expand(id, t);
        ASSERT_TRUE(got) << tpl;
        EXPECT_EQ(*got, replaced(tpl, id, t)) << tpl << " " << id;
      }
    }
  }
}

}  // namespace
}  // namespace quote
