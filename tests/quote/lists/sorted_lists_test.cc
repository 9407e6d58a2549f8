/*
 * Tests the sorted-list code. The block code list groups securities by market, and builders
 * produce request texts for sorting a set, a block, an industry or a related security. Replies are
 * parsed whether they carry rows, plain text or nothing. Replies are given as HxFile rows set
 * directly or as a packet body copied in by setBody, and extension 34056 supplies the total count
 * of page replies. Budget scopes check that result texts are counted and that a cancelled call
 * stops text parsing with its error. Fake transports record sent texts, so method tests also check
 * that validation failures send nothing.
 */
#include "quote/lists/sorted_lists.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"
#include "sweep/call_meter.h"

namespace quote {
namespace {

using namespace std::string_view_literals;

std::string errorText(const Error& e) { return std::string(e.message()); }
// Errors get an 'error: ' prefix so an expected string tells success and failure apart.
std::string msg(const Result<std::string>& r) { return r ? *r : "error: " + errorText(r.error()); }

std::string toJson(const SortedSecuritiesResult& r) {
  JsonWriter w;
  r.Write(w);
  return w.str();
}

// Copies a reply body into the HxFile's own packet and sets n to its length, as a received reply
// would be.
void setBody(marketwire::HxFile& hx, std::string_view body) {
  auto& pkt = hx.GetPacket();
  // An ASSERT failure here only returns from this helper; the calling test keeps running.
  ASSERT_TRUE(pkt.EnsureBodySize(static_cast<int64_t>(body.size())).has_value());
  // An empty view may hold a null data pointer, so the copy is skipped for an empty body.
  if (!body.empty()) std::memcpy(pkt.body.data(), body.data(), body.size());
  pkt.n = static_cast<int64_t>(body.size());
}

TEST(SortedListsTest, BlockCodeList) {
  struct Case {
    std::vector<Security> securities;
    std::string want;
  };
  // Codes group under their upper-cased market in first-seen order: USZA(c1), then c2 and c3
  // (given as 'usha') together under USHA. Repeats are kept. A blank code is dropped, a full code
  // with no market is split, and market '33' is read as a cloud id giving USZA.
  const Case cases[] = {
      {{{"c1", "USZA"}, {"c2", "USHA"}, {"c3", "usha"}}, "USZA(c1);USHA(c2,c3)"},
      {{{"600000", "USHA"}, {"600000", "USHA"}}, "USHA(600000,600000)"},
      {{{" ", "USHA"}, {"USZA000001", ""}, {"000002", "33"}}, "USZA(000001,000002)"},
      {{}, "error: empty securities"},
      {{{"", "USHA"}, {"  ", "USZA"}}, "error: empty securities"},
      {{{"600000", ""}}, "error: empty market for code \"600000\""},
      {{{"USHA600000", "USZA"}}, "error: code \"USHA600000\" market USHA does not match request market USZA"},
      {{{"60,0", "USHA"}, {"6&0", "USHA"}}, "error: securities[1].code must not contain &, =, CR, LF or NUL"},
      {{{"600000", "U=AB"}}, "error: securities[0].market must not contain &, =, CR, LF or NUL"},
  };
  // A comma in a code is not refused, so '60,0' passes and the error names index 1.
  for (const auto& c : cases) EXPECT_EQ(msg(buildSortedSecuritiesBlockCodeList(c.securities)), c.want);
}

TEST(SortedListsTest, SetTexts) {
  // Empty sort fields default to sortid 55 and order D, and an empty func_period adds no
  // FuncPeriod parameter.
  SortedSecuritiesRequest set{{{"600000", "USHA"}, {"000001", "USZA"}}, 0, 20, "", "", ""};
  EXPECT_EQ(msg(buildSortedSecuritiesReq(set)),
            "id=7&blockcodelist=USHA(600000);USZA(000001)&sortbegin=0&sortcount=20&sortid=55&sortorder=D");
  set.sort_id = " 199112 ";
  set.sort_order = " a";
  set.func_period = " 5 ";
  set.sort_begin = -1;
  // Sort id and func_period are trimmed, and ' a' is sent upper-cased as A.
  EXPECT_EQ(msg(buildSortedSecuritiesReq(set)),
            "id=7&blockcodelist=USHA(600000);USZA(000001)&sortbegin=-1&sortcount=20&sortid=199112&sortorder=A&"
            "FuncPeriod=5");
  set.func_period = "   ";
  set.sort_order = "desc";
  // 'desc' is sent as D, and a blank func_period again leaves FuncPeriod out.
  EXPECT_EQ(msg(buildSortedSecuritiesReq(set)),
            "id=7&blockcodelist=USHA(600000);USZA(000001)&sortbegin=-1&sortcount=20&sortid=199112&sortorder=D");
  set.sort_id = "1=1";
  EXPECT_EQ(msg(buildSortedSecuritiesReq(set)), "error: sort_id must not contain &, =, CR, LF or NUL");
  set.sort_id = "";
  set.func_period = "5&x";
  EXPECT_EQ(msg(buildSortedSecuritiesReq(set)), "error: func_period must not contain &, =, CR, LF or NUL");

  // The industry request uses id 102, funcid 21 and a fixed sortid 84, with codelist in the same
  // market-grouped form.
  IndustrySortedSecuritiesRequest industry{{{"600000", "USHA"}}, 0, 10, "a"};
  EXPECT_EQ(msg(buildIndustrySortedSecuritiesReq(industry)),
            "id=102&funcid=21&codelist=USHA(600000)&sortid=84&sortbegin=0&sortcount=10&sortorder=A");
  industry.securities.clear();
  EXPECT_EQ(msg(buildIndustrySortedSecuritiesReq(industry)), "error: empty securities");
}

TEST(SortedListsTest, BlockTexts) {
  struct Case {
    SortedBlockSecuritiesRequest req;
    std::string want;
  };
  // Block ids are written in upper-case hex (100 gives 64). The three exclude parameters are
  // always present. excludeoption is empty with no exclusions, 1 for codes only, 2 for blocks only
  // and 3 for both. Excluded codes are sent without markets, so the empty code adds an empty entry
  // after '600000,'.
  const Case cases[] = {
      {{{100, "", ""}, 0, 50, "", "", {}, {}, ""},
       "id=7&blockid=64&reqflag=blockserver&sortbegin=0&sortcount=50&sortid=55&sortorder=D&excludeoption=&"
       "excludecodes=&excludeblockids="},
      {{{0x4C3A, "", ""}, 0, 50, "", "", {{"600000", "USHA"}, {"USZA000001", ""}}, {}, ""},
       "id=7&blockid=4C3A&reqflag=blockserver&sortbegin=0&sortcount=50&sortid=55&sortorder=D&excludeoption=1&"
       "excludecodes=600000,000001&excludeblockids="},
      {{{255, "", ""}, 5, 10, "10", "A", {}, {{255, "", ""}, {0x1A, "", ""}}, "3"},
       "id=7&blockid=FF&reqflag=blockserver&sortbegin=5&sortcount=10&sortid=10&sortorder=A&FuncPeriod=3&"
       "excludeoption=2&excludecodes=&excludeblockids=FF,1A"},
      {{{1, "", ""}, 0, 0, "", "", {{"600000", "USHA"}, {"", "USZA"}}, {{16, "", ""}}, ""},
       "id=7&blockid=1&reqflag=blockserver&sortbegin=0&sortcount=0&sortid=55&sortorder=D&excludeoption=3&"
       "excludecodes=600000,&excludeblockids=10"},
      // The market of an excluded security is not sent, so it cannot break the text.
      {{{1, "", ""}, 0, 0, "", "", {{"600000", "U=AB"}}, {}, ""},
       "id=7&blockid=1&reqflag=blockserver&sortbegin=0&sortcount=0&sortid=55&sortorder=D&excludeoption=1&"
       "excludecodes=600000&excludeblockids="},
      {{{0, "", ""}, 0, 0, "", "", {}, {}, ""}, "error: block id is required"},
      {{{-1, "", ""}, 0, 0, "", "", {{"", ""}}, {{0, "", ""}}, ""}, "error: block id is required"},
      {{{1, "", ""}, 0, 0, "", "", {{"600000", ""}}, {}, ""},
       "error: exclude securities[0]: empty market for code \"600000\""},
      {{{1, "", ""}, 0, 0, "", "", {{"600000", "USHA"}, {"6&", "USHA"}}, {}, ""},
       "error: exclude_securities[1].code must not contain &, =, CR, LF or NUL"},
      {{{1, "", ""}, 0, 0, "", "", {}, {{3, "", ""}, {0, "", ""}}, ""}, "error: exclude blocks[1] id must be positive"},
  };
  // Each request maps to its exact text or its error.
  for (const auto& c : cases) EXPECT_EQ(msg(buildSortedBlockSecuritiesReq(c.req)), c.want);

  // funcid 22 and sort id 84 are fixed here; the unrecognised order 'x' is sent as D.
  EXPECT_EQ(msg(buildIndustrySortedBlockSecuritiesReq({{0x4C3A, "", ""}, 0, 10, "x"})),
            "id=102&funcid=22&blockid=4C3A&sortid=84&sortbegin=0&sortcount=10&sortorder=D");
  EXPECT_EQ(msg(buildIndustrySortedBlockSecuritiesReq({{0, "", ""}, 0, 10, ""})), "error: block id is required");
}

TEST(SortedListsTest, RelatedTexts) {
  // The market is upper-cased into linkcode (usha gives USHA), and func_period 1 is added.
  EXPECT_EQ(msg(buildRelatedSecuritiesReq({{"600000", "usha"}, 0, 20, "", "a", "1"})),
            "id=7&linkcode=USHA600000&sortbegin=0&sortcount=20&sortid=55&sortorder=A&FuncPeriod=1");
  // Market '33' is read as a cloud market id, so the link code begins USZA.
  EXPECT_EQ(msg(buildRelatedSecuritiesReq({{"000001", "33"}, 0, 20, "", "", ""})),
            "id=7&linkcode=USZA000001&sortbegin=0&sortcount=20&sortid=55&sortorder=D");
  EXPECT_EQ(msg(buildRelatedSecuritiesReq({{"600000", ""}, 0, 20, "", "", ""})),
            "error: related security: market is required for code \"600000\"");
  EXPECT_EQ(msg(buildRelatedSecuritiesReq({{"60\r0", "USHA"}, 0, 20, "", "", ""})),
            "error: security.code must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(msg(buildRelatedSecuritiesReq({{"600000", "U&AB"}, 0, 20, "", "", ""})),
            "error: security.market must not contain &, =, CR, LF or NUL");
}

TEST(SortedListsTest, ParseRows) {
  marketwire::HxFile hx;
  // Fields are trimmed. Field 5 gives the full code and field 55 the name, and a bare code keeps
  // an empty market. The row with empty field 5 is dropped before its non-string field 55 is read.
  hx.rows = {
      {{5, Value(" USHA600000 ")}, {55, Value(" 浦发银行 ")}},
      {{5, Value("600036")}},
      {{5, Value("")}, {55, Value(int64_t{1})}},
  };
  // The extension supplies total_count 1234.
  hx.extensions = {{34056, Value(uint32_t{1234})}};
  // The blank sort id defaults to 55 and 'a' becomes A; sort_begin 0 is left out of the JSON.
  auto r = parseSortedSecuritiesHxFile(&hx, {0, 20, " ", "a"});
  ASSERT_TRUE(r) << errorText(r.error());
  EXPECT_EQ(toJson(*r),
            R"({"sort_count":20,"sort_id":"55","sort_order":"A","total_count":1234,"securities":[)"
            R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"},)"
            R"({"security":{"code":"600036","market":""},"full_code":"600036"}]})");

  // The industry parse fixes sort id 84 and reports total_count -1, ignoring the extension.
  auto industry = parseIndustrySortedSecuritiesHxFile(&hx, {0, 20, "", "a"});
  ASSERT_TRUE(industry);
  EXPECT_EQ(industry->total_count, -1);
  EXPECT_EQ(industry->sort_id, "84");

  hx.rows.push_back({{5, Value("1")}, {55, Value(2.0)}});
  // Rows count from zero, so the appended fourth row is row 3.
  EXPECT_EQ(errorText(parseSortedSecuritiesHxFile(&hx, {}).error()), "row 3 field 55: unexpected string value");
  EXPECT_EQ(errorText(parseIndustrySortedSecuritiesHxFile(&hx, {}).error()), "row 3 field 55: unexpected string value");
  EXPECT_EQ(errorText(parseSortedSecuritiesHxFile(nullptr, {}).error()), "sorted securities HxFile missing");
}

// Every text the result holds counts as it is put there: the rows' codes
// (twice: security and full code) and names, and the request's sort id and
// order in the result's head.
TEST(SortedListsTest, EveryTextOfTheResultCounts) {
  marketwire::HxFile hx;
  hx.rows = {{{5, Value("USHA600000")}, {55, Value("浦发银行")}}, {{5, Value("600036")}}};
  budget::Scope b(Context::Background());
  // A 300-byte sort id ends up in the result's head, so it must appear in the counted text.
  auto r = parseSortedSecuritiesHxFile(&hx, {0, 20, std::string(300, 'i'), "a"});
  ASSERT_TRUE(r) << errorText(r.error());
  // The budget's text count must equal what the sweep helper measures in the result's JSON.
  EXPECT_EQ(budget::Current().text, testing::sweep::AnswerTextBytes(toJson(*r)));
}

TEST(SortedListsTest, ParseText) {
  const SortedListWindow window{0, 20, "", ""};
  // Entries split on ';', each keeping the part before its first ','; a full code splits into
  // market and code.
  EXPECT_EQ(toJson(*parseSortedSecuritiesText("USHA600000,x;USZA000001,y\n", window)),
            R"({"sort_count":20,"sort_id":"55","sort_order":"D","securities":[)"
            R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000"},)"
            R"({"security":{"code":"000001","market":"USZA"},"full_code":"USZA000001"}]})");
  // Of these entries only ' \t 600001 ' survives, trimmed to a bare code with an empty market; the
  // empty entry between ';;' adds nothing.
  EXPECT_EQ(toJson(*parseSortedSecuritiesText("\0\0 600000\r\n ,x; \t 600001 ,y,z;;USHI1\0"sv, window)),
            R"({"sort_count":20,"sort_id":"55","sort_order":"D","securities":[)"
            R"({"security":{"code":"600001","market":""},"full_code":"600001"}]})");
  // Empty text gives no securities key at all.
  EXPECT_EQ(toJson(*parseSortedSecuritiesText("", window)), R"({"sort_count":20,"sort_id":"55","sort_order":"D"})");
}

TEST(SortedListsTest, ReplyWithoutRows) {
  // A text reply: the list is its payload; the total count is not read.
  marketwire::HxFile text;
  const std::string body = testing::TextReplyBody("USHA600000,x;600000");
  setBody(text, body);
  text.extension = ByteList(body.begin(), body.end());  // as the reply reader keeps a text item
  // Set only to show it is ignored: the JSON below has no total_count.
  text.extensions = {{34056, Value(uint32_t{9})}};
  auto r = parseSortedSecuritiesHxFile(&text, {0, 20, "", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(toJson(*r), R"({"sort_count":20,"sort_id":"55","sort_order":"D","securities":[)"
                        R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000"}]})");

  // A page reply without rows keeps its total count.
  marketwire::HxFile page;
  setBody(page, testing::ListReplyBody({testing::ListPage({}, 500)}));
  page.extensions = {{34056, Value(uint32_t{500})}};
  // sort_begin 40 is nonzero, so it appears; with no rows there is no securities key.
  r = parseSortedSecuritiesHxFile(&page, {40, 20, "", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(toJson(*r), R"({"sort_begin":40,"sort_count":20,"sort_id":"55","sort_order":"D","total_count":500})");

  marketwire::HxFile nothing;
  // With neither rows nor body, the industry parse still succeeds: total -1, default sort id and
  // order, and sort_count 0 left out.
  r = parseIndustrySortedSecuritiesHxFile(&nothing, {0, 0, "", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(toJson(*r), R"({"sort_id":"84","sort_order":"D","total_count":-1})");
}

// A text reply whose reading the call's end cuts short fails the call: it is
// not read as a page reply without rows (an empty list).
TEST(SortedListsTest, ATextCutShortByTheCallsEndFails) {
  marketwire::HxFile text;
  // The body's length is taken from the budget's own constants.
  const std::string body = testing::TextReplyBody(std::string(budget::kStride * budget::kBytesPerStep, ';'));
  setBody(text, body);
  text.extension = ByteList(body.begin(), body.end());
  Context ended = Context::Background().WithCancel();
  // Cancelled before the scope opens, so any budget check inside the parse sees ErrCanceled.
  ended.Cancel();
  budget::Scope scope(ended);
  auto r = parseSortedSecuritiesHxFile(&text, {0, 20, "", ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
}

TEST(SortedListsTest, MethodBodies) {
  const Context ctx = Context::Background();
  auto replies = testing::Replies({testing::ListReplyBody({testing::ListPage({{"USHA600000", "a"}}, 7)})});
  // Both calls draw on the same reply list. The recorded texts show the related request's linkcode
  // and the industry block request with block id 10 written as hex A.
  auto r = rankRelatedSecurities(ctx, {{"600036", "USHA"}, 0, 5, "", "", ""}, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << errorText(r.error());
  EXPECT_EQ(toJson(*r), R"({"sort_count":5,"sort_id":"55","sort_order":"D","total_count":7,"securities":[)"
                        R"({"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"a"}]})");
  r = rankBlockSecuritiesByIndustry(ctx, {{10, "", ""}, 0, 5, ""}, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_count, -1);
  EXPECT_EQ(replies->texts,
            (std::vector<std::string>{"id=7&linkcode=USHA600036&sortbegin=0&sortcount=5&sortid=55&sortorder=D",
                                      "id=102&funcid=22&blockid=A&sortid=84&sortbegin=0&sortcount=5&sortorder=D"}));

  // Validation ends the call before anything is sent.
  auto none = testing::Replies({});
  auto road = testing::HxFileFromReply(none);
  // A default request has no securities.
  EXPECT_EQ(errorText(sortSecurities(ctx, {}, road).error()), "empty securities");
  EXPECT_EQ(errorText(sortSecuritiesByIndustry(ctx, {{{"600000", ""}}, 0, 0, ""}, road).error()),
            "empty market for code \"600000\"");
  EXPECT_EQ(errorText(rankBlockSecurities(ctx, {}, road).error()), "block id is required");
  EXPECT_EQ(errorText(rankBlockSecurities(ctx, {{1, "", ""}, 0, 0, "", "", {}, {{0, "", ""}}, ""}, road).error()),
            "exclude blocks[0] id must be positive");
  EXPECT_EQ(errorText(rankBlockSecuritiesByIndustry(ctx, {}, road).error()), "block id is required");
  // The method rejects the market 'USHA&' as an invalid cloud market id and sends nothing.
  EXPECT_EQ(errorText(rankRelatedSecurities(ctx, {{"600000", "USHA&"}, 0, 0, "", "", ""}, road).error()),
            "related security: invalid cloud market id \"USHA&\"");
  // None of the failing calls above recorded a text.
  EXPECT_TRUE(none->texts.empty());
}

}  // namespace
}  // namespace quote
