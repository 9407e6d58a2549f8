// The block-server, industry, realtime-statistics and corporate-action methods
// end to end: CallAlloc against the fake quote server answering with text
// replies, hx pages and hq files.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "internal/codec/gbk.h"
#include "support/e2e.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::FakeStep;
using testing::LE32;

// Converts fixture text to the GBK bytes the fake server sends and expects. The encode result is
// dereferenced directly, so every string passed here must be encodable in GBK.
std::string gbk(std::string_view utf8) { return *codec::EncodeUTF8ToGBK(utf8); }

// An hx reply whose only item is a text payload (length-prefixed, GBK).
FakeStep TextReply(std::string_view text) {
  testing::ReplyHead head;
  head.data_format = 0x0002;
  std::string payload = gbk(text);
  // The LE32 prefix holds the GBK byte length, not the character count. Each Chinese character
  // counts as two bytes, so the server-side reader must consume exactly this many bytes.
  return FakeStep::Reply(testing::EncodeReplyBody(head, {LE32(static_cast<uint32_t>(payload.size())) + payload}));
}

// A reply without data: the road reports no data.
FakeStep EmptyReply() { return FakeStep::Reply(testing::EncodeReplyBody(testing::ReplyHead{}, {})); }

// An hq reply whose payload is empty: no data. (The preamble keeps the body
// from being the 4 bytes of a keep-alive.)
FakeStep EmptyHqReply() { return FakeStep::Reply(testing::EncodeHqReply("", std::string("ok\n\0", 4))); }

// One hx page of string fields, one row per entry.
FakeStep StringRowsReply(const std::vector<uint32_t>& ids, const std::vector<std::vector<std::string>>& rows) {
  testing::HxPageSpec spec;
  for (uint32_t id : ids) spec.fields.push_back({id, 1, 16, 0});
  for (const auto& row : rows) {
    // Values are appended row by row in field order. Each inner vector must therefore hold exactly
    // one value per id, in the order of ids.
    for (const auto& v : row) testing::AppendText(spec.rows, gbk(v), 16);
  }
  // The row count is declared separately from the bytes in spec.rows. It has to match the number
  // of rows appended above.
  spec.row_count = static_cast<uint32_t>(rows.size());
  return FakeStep::Reply(testing::EncodeReplyBody(testing::ReplyHead{}, {testing::EncodeHxPageItem(spec)}));
}

// In the tests below, a leading byte of "\x11" comes back as market USHA and "\x21" as market
// USZA, as their expected outputs show.
struct HqRow {
  std::string code;  // first byte may be a market byte
  int64_t value;
};
// An hq file of rows (field 5 code, one int64 metric).
FakeStep HqReply(uint32_t metric, const std::vector<HqRow>& rows) {
  testing::HqFileSpec spec;
  spec.fields = {{5, 1, 12}, {metric, 3, 8}};
  for (const auto& r : rows) {
    testing::AppendText(spec.records, r.code, 12);
    testing::AppendU64(spec.records, static_cast<uint64_t>(r.value));
  }
  return FakeStep::Reply(testing::EncodeHqReply(testing::EncodeHqFile(spec)));
}

// Request texts with their random instance digits masked.
std::string masked(const std::string& text) {
  // The regex is built once and reused. "$1#" keeps the key and replaces only the digits, so the
  // expected request texts can be compared exactly.
  static const std::regex kInstance("(instance=|instid=)[0-9]+");
  return std::regex_replace(text, kInstance, "$1#");
}

class BlockMethodsE2E : public testing::E2ETest {
 protected:
  // The texts received since the last call of this helper, masked.
  std::vector<std::string> Sent() {
    // seen_ counts the texts already returned. Calling Sent() and ignoring the result discards
    // everything sent before, so a later Sent() holds only what the next calls produced.
    std::vector<std::string> all = quote_.requestTexts();
    std::vector<std::string> out;
    for (size_t i = seen_; i < all.size(); ++i) out.push_back(masked(all[i]));
    seen_ = all.size();
    return out;
  }
  size_t seen_ = 0;
};

TEST_F(BlockMethodsE2E, SecurityBlockMemberships) {
  // Discards any texts sent before this test's calls.
  Sent();
  // Of the two entries, "0,,,0" yields nothing. "1A,銀行Ⅲ,USHI881155,40,2" yields block id 26 from
  // 1A, the name without the trailing Ⅲ, index USHI/881155, count 40 and kind "2", as the expected
  // result shows.
  quote_.AnswerRequest("funcid=18", TextReply("0,,,0;1A,银行Ⅲ,USHI881155,40,2;x,,600000"));
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":" 600000","market":"usha"}})"),
            Ok(R"j([{"block":{"id":26,"name":"银行"},"index":{"security":{"code":"881155","market":"USHI"},)j"
               R"j("name":"银行"},"count":40,"kind":"2","source_text":"1A,银行Ⅲ,USHI881155,40,2"}])j"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"id=102&funcid=18&market=USHA&code=600000&zipversion=2&instance=#"});

  quote_.AnswerRequest("funcid=18", TextReply(""));
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":"600000","market":"USHA"}})"), Ok("[]"));
  quote_.AnswerRequest("funcid=18", EmptyReply());
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":"600000","market":"USHA"}})"),
            Fail("no_data", "no data is available"));
  Sent();
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":"","market":"USHA"}})"), QueryFailed());
  // A code containing & would add a parameter to the request text, so it is rejected as
  // query_failed.
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":"6&x=1","market":"USHA"}})"),
            QueryFailed());
  // Here the market is missing and there is an unknown member "x". This gives invalid_params
  // rather than the query_failed seen above.
  EXPECT_EQ(Call("list_security_block_memberships", R"({"security":{"code":"600000"},"x":1})"), InvalidParams());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BlockMethodsE2E, ResolveBlock) {
  Sent();
  // Only the first of the two ids is used: 4A3B gives id 19003, and the second id is ignored.
  quote_.AnswerRequest("funcid=4", TextReply("4A3B;4A3C"));
  EXPECT_EQ(Call("resolve_block", R"({"name":" 银行 "})"), Ok(R"({"id":19003,"name":"银行"})"));
  // The name is trimmed of its spaces and sent as raw GBK bytes in the request text.
  EXPECT_EQ(Sent(), std::vector<std::string>{"id=102&funcid=4&blockname=" + gbk("银行") + "&zipversion=2&instance=#"});
  // A reply of "0" means no block matched, and the call fails.
  quote_.AnswerRequest("funcid=4", TextReply("0"));
  EXPECT_EQ(Call("resolve_block", R"({"name":"银行"})"), QueryFailed());  // block not found
  // A name of only spaces fails as well; no answer is queued for it.
  EXPECT_EQ(Call("resolve_block", R"({"name":"  "})"), QueryFailed());
}

TEST_F(BlockMethodsE2E, IndustryMappingsCompletedFromMemberships) {
  Sent();
  quote_.AnswerRequest("funcid=14", StringRowsReply({5, 84}, {{"600000", "银行"}, {"000001", "银行"}}));
  // For 600000 the membership 銀行Ⅲ matches the industry name 銀行, which supplies the industry
  // security USHI881155.
  quote_.AnswerRequest("funcid=18", TextReply("2A,证券,USHI881157;1A,银行Ⅲ,USHI881155,40,2"));
  // For 000001 the only membership is 其他, which does not match 銀行. That security is therefore
  // absent from the result.
  quote_.AnswerRequest("funcid=18", TextReply("1B,其他,USHI881100"));
  EXPECT_EQ(Call("list_security_industry_mappings",
                 R"({"securities":[{"code":"600000","market":"USHA"},{"code":"USZA000001"}]})"),
            Ok(R"j([{"security":{"code":"600000","market":"USHA"},"industry":{"security":{"code":"881155",)j"
               R"j("market":"USHI"},"name":"银行"}}])j"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=102&instance=#&zipversion=3&funcid=14&codelist=USHA(600000);USZA(000001)&induestry=name",
                        "id=102&funcid=18&market=USHA&code=600000&zipversion=2&instance=#",
                        "id=102&funcid=18&market=USZA&code=000001&zipversion=2&instance=#"}));

  // One security: the first mapping with an industry security.
  quote_.AnswerRequest("funcid=14", TextReply("600000,银行,USHI881155\n"));
  // With one security, the text reply's trailing newline is dropped from source_text.
  EXPECT_EQ(Call("get_security_industry", R"({"security":{"code":"600000","market":"USHA"}})"),
            Ok(R"j({"security":{"code":"600000","market":"USHA"},"industry":{"security":{"code":"881155",)j"
               R"j("market":"USHI"},"name":"银行"},"source_text":"600000,银行,USHI881155"})j"));
  // The third field has no market prefix, so no industry security is formed and the call fails.
  quote_.AnswerRequest("funcid=14", TextReply("600000,银行,881155"));
  EXPECT_EQ(Call("get_security_industry", R"({"security":{"code":"600000","market":"USHA"}})"), QueryFailed());
  // The only code trims to empty, which leaves no securities, so the call fails.
  EXPECT_EQ(Call("list_security_industry_mappings", R"({"securities":[{"code":" ","market":"USHA"}]})"),
            QueryFailed());  // empty securities
}

TEST_F(BlockMethodsE2E, RelationMethods) {
  Sent();
  // Both commas and semicolons separate entries. A code without a market prefix keeps an empty
  // market. The expected result holds no entry for 00700.
  quote_.AnswerRequest("funcid=10", TextReply("USHA600000,USZA000001;600001;00700"));
  EXPECT_EQ(Call("list_industry_children", R"({"industry":{"security":{"code":"881155","market":"USHI"}}})"),
            Ok(R"j([{"industry":{"security":{"code":"600000","market":"USHA"}},"full_code":"USHA600000",)j"
               R"j("source_text":"USHA600000"},{"industry":{"security":{"code":"000001","market":"USZA"}},)j"
               R"j("full_code":"USZA000001","source_text":"USZA000001"},{"industry":{"security":{"code":"600001",)j"
               R"j("market":""}},"full_code":"600001","source_text":"600001"}])j"));
  // The text after a line's first comma becomes link_text. The line without a comma gives no
  // entry.
  quote_.AnswerRequest("funcid=15", TextReply("USHA600000,IF,IH\nno comma"));
  EXPECT_EQ(Call("list_security_futures_relations", R"([{"code":"600000","market":"USHA"}])"),
            Ok(R"j([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","link_text":"IF,IH",)j"
               R"j("source_text":"USHA600000,IF,IH"}])j"));
  // Each group expands to one entry per code, and the prefix 17 comes back as USHA. Each entry's
  // source_text is rebuilt as MARKET(code).
  quote_.AnswerRequest("funcid=16", TextReply("USHA(600000,600001);17(600002)"));
  // This method takes no parameters.
  EXPECT_EQ(Call("list_futures_related_securities"),
            Ok(R"j([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","source_text":"USHA(600000)"},)j"
               R"j({"security":{"code":"600001","market":"USHA"},"full_code":"USHA600001","source_text":"USHA(600001)"},)j"
               R"j({"security":{"code":"600002","market":"USHA"},"full_code":"USHA600002","source_text":"17(600002)"}])j"));
  // The two identical entries collapse into one.
  quote_.AnswerRequest("funcid=5", TextReply("UHKM(00700);UHKM(00700)"));
  EXPECT_EQ(Call("list_security_ah_relations", R"({"security":{"code":"601398","market":"usha"}})"),
            Ok(R"j([{"security":{"code":"00700","market":"UHKM"},"full_code":"UHKM00700","source_text":"UHKM(00700)"}])j"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=102&funcid=10&code=USHI881155&industry=details&zipversion=2&instance=#",
                        "id=102&funcid=15&codelist=USHA(600000)&zipversion=2&instance=#",
                        "id=102&funcid=16&blockname=CHINAFUTURELINK&zipversion=2&instance=#",
                        "id=102&funcid=5&market=USHA&code=601398&zipversion=2&instance=#"}));

  // An empty reply gives an empty list, written [] (never null).
  const std::pair<const char*, const char*> empty[] = {
      {"list_industry_children", R"({"industry":{"security":{"code":"USHI881155"}}})"},
      {"list_security_futures_relations", R"({"securities":[{"code":"USHA600000"}]})"},
      {"list_futures_related_securities", ""},
      {"list_security_ah_relations", R"({"security":{"code":"601398","market":"USHA"}})"},
      {"list_security_block_memberships", R"({"security":{"code":"600000","market":"USHA"}})"},
      {"list_security_industry_mappings", R"({"securities":[{"code":"600000","market":"USHA"}]})"},
  };
  // Queues one empty text reply per function id. Each reply is consumed by the method in the table
  // that sends that id.
  for (const char* fn : {"funcid=10", "funcid=15", "funcid=16", "funcid=5", "funcid=18", "funcid=14"}) {
    quote_.AnswerRequest(fn, TextReply(""));
  }
  // Streaming the method name into the failure message shows which case failed.
  for (const auto& [method, params] : empty) EXPECT_EQ(Call(method, params), Ok("[]")) << method;

  Sent();
  EXPECT_EQ(Call("list_security_ah_relations", R"({"security":{"code":"601398"}})"), QueryFailed());
  // An empty securities array fails in the same way.
  EXPECT_EQ(Call("list_security_futures_relations", "[]"), QueryFailed());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BlockMethodsE2E, CorporateActions) {
  testing::HxPageSpec spec;
  // Field 1 carries the time as 4 bytes. Field 471 carries the text, padded to 96 bytes.
  spec.fields = {{1, 4, 4, 0}, {471, 1, 96, 0}};
  testing::AppendU32(spec.rows, 20240620);
  testing::AppendText(spec.rows, gbk("2024-06-20(每10股送2股，派3.5元)$"), 96);
  spec.row_count = 1;
  quote_.AnswerRequest("id=211",
                       FakeStep::Reply(testing::EncodeReplyBody(testing::ReplyHead{}, {testing::EncodeHxPageItem(spec)})));
  Sent();
  EXPECT_EQ(
      Call("list_security_corporate_actions",
           R"({"security":{"code":"600000","market":"USHA"},"start":-5,"end":0,"adjust":1,"period":16384})"),
      Ok(R"j([{"Time":20240620,"Date":"2024-06-20","SourceText":"2024-06-20(每10股送2股，派3.5元)$",)j"
         R"j("Summary":"每10股送2股，派3.5元","Items":[{"Type":"bonus_share","BaseShares":10,"Amount":2,"Per10":2,)j"
         R"j("Unit":"股","SourceText":"送2股","Remark":""},{"Type":"dividend","BaseShares":10,"Amount":3.5,)j"
         R"j("Per10":3.5,"Unit":"元","SourceText":"派3.5元","Remark":""}],"DividendPer10":3.5,"BonusSharePer10":2,)j"
         R"j("TransferSharePer10":0,"ConsiderationCashPer10":0,"ConsiderationStockPer10":0,"RightsIssuePer10":0,)j"
         R"j("RightsIssuePrice":0,"UnknownClauses":null}])j"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"id=211&instance=#&zipversion=3&code=600000&market=USHA&start=-5&end=0&"
                                             "fuquan=Q&datatype=471&period=16384"});

  // A row without the text field fails the call.
  testing::HxPageSpec noText;
  // The page holds only the time field.
  noText.fields = {{1, 4, 4, 0}};
  testing::AppendU32(noText.rows, 20240620);
  noText.row_count = 1;
  quote_.AnswerRequest("id=211", FakeStep::Reply(testing::EncodeReplyBody(testing::ReplyHead{},
                                                                          {testing::EncodeHxPageItem(noText)})));
  EXPECT_EQ(Call("list_security_corporate_actions", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
  // A reply with no item gives no_data, not query_failed.
  quote_.AnswerRequest("id=211", EmptyReply());
  EXPECT_EQ(Call("list_security_corporate_actions", R"({"security":{"code":"600000","market":"USHA"}})"),
            Fail("no_data", "no data is available"));
  // A missing market fails; no answer is queued for this call.
  EXPECT_EQ(Call("list_security_corporate_actions", R"({"security":{"code":"600000"}})"), QueryFailed());
}

TEST_F(BlockMethodsE2E, RealtimeStatistics) {
  Sent();
  quote_.AnswerRequest("method=statscalc", HqReply(330323, {{"\x11" "600000", 1700000000}}));
  quote_.AnswerRequest("method=statscalc", HqReply(330329, {{"\x11" "600000", 65537}, {"\x11" "600036", 131074}}));
  // The two replies merge per security. 600000 gets cells from both metrics, while 600036 appears
  // only in the second reply and so has one cell. In 600000's cells, the 330329 cell comes before
  // the 330323 cell.
  EXPECT_EQ(Call("calculate_security_realtime_statistics",
                 R"({"securities":[{"code":"600000","market":"USHA"},{"code":"600036","market":"USHA"}],)"
                 R"("metrics":[330323,330329]})"),
            Ok(R"j({"markets":["USHA"],"metrics":[330323,330329],"rows":[{"security":{"code":"600000",)j"
               R"j("market":"USHA"},"cells":[{"name":"涨停状态","value":65537},{"name":"首次涨停时间",)j"
               R"j("value":1700000000}]},{"security":{"code":"600036","market":"USHA"},"cells":[{"name":"涨停状态",)j"
               R"j("value":131074}]}]})j"));
  // One request is sent per metric, with both codes grouped under USHA(600000,600036).
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "instid=#\nmethod=statscalc\ndataclass=updownlimit\nmarket=USHA\ndatetime=0(0-0)\nperiod=0\n"
                        "datatype=330323\ncodelist=USHA(600000,600036)\nrettype=hqfile",
                        "instid=#\nmethod=statscalc\ndataclass=updownlimit\nmarket=USHA\ndatetime=0(0-0)\nperiod=0\n"
                        "datatype=330329\ncodelist=USHA(600000,600036)\nrettype=hqfile"}));
  // Metric 330326 is rejected before any request is sent.
  EXPECT_EQ(Call("calculate_security_realtime_statistics",
                 R"({"securities":[{"code":"600000","market":"USHA"}],"metrics":[330326]})"),
            QueryFailed());
  EXPECT_EQ(Call("calculate_security_realtime_statistics",
                 R"({"securities":[{"code":"600,000","market":"USHA"}],"metrics":[330323]})"),
            QueryFailed());
  EXPECT_TRUE(Sent().empty());

  // Signal list: the first market has no data, the second lists two securities.
  quote_.AnswerRequest("method=select", EmptyHqReply());
  quote_.AnswerRequest("method=select", HqReply(330325, {{"\x21" "000001", 10}, {"\x21" "000002", 30}}));
  // One select request is sent per market, and the replies are consumed in order. The first
  // market's empty reply is skipped rather than failing the call.
  EXPECT_EQ(Call("list_securities_by_realtime_signal", R"({"markets":["USHA","USZA,"],"signal":"limit_up"})"),
            Ok(R"j([{"security":{"code":"000001","market":"USZA"},"fields":[{"name":"涨停类型","value":10}]},)j"
               R"j({"security":{"code":"000002","market":"USZA"},"fields":[{"name":"涨停类型","value":30}]}])j"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "instid=#\nmethod=select\ncodelist=17()\ndatetime=0(0-0)\nselectby=1073876040\nttl=1000\n"
                        "market=USHA\nperiod=0\nrettype=hqfile",
                        "instid=#\nmethod=select\ncodelist=33()\ndatetime=0(0-0)\nselectby=1073876040\nttl=1000\n"
                        "market=USHA\nperiod=0\nrettype=hqfile"}));
  // When every market's reply is empty, the call gives no_data.
  quote_.AnswerRequest("method=select", EmptyHqReply());
  EXPECT_EQ(Call("list_securities_by_realtime_signal", R"({"markets":["USHA"],"signal":"limit_up"})"),
            Fail("no_data", "no data is available"));
  // An unknown signal name is rejected.
  EXPECT_EQ(Call("list_securities_by_realtime_signal", R"({"markets":["USHA"],"signal":"up"})"), QueryFailed());

  // Ranking over two markets.
  Sent();
  quote_.AnswerRequest("method=statssort", HqReply(330323, {{"\x11" "600000", 1700000000}}));
  // Both markets go in one statssort request. The sort direction "a" is upper-cased, and each
  // excluded security is sent as its code followed by a comma. return_metrics defaults to the
  // sort_by metric.
  EXPECT_EQ(Call("rank_securities_by_realtime_statistic",
                 R"({"markets":["USHA","USZA"],"sort_by":330323,"sort_dir":"a","sort_count":50,)"
                 R"("exclude_securities":[{"code":"600001","market":"USHA"}]})"),
            Ok(R"j({"markets":["USHA","USZA"],"return_metrics":[330323],"sort_by":330323,"sort_dir":"A",)j"
               R"j("sort_count":50,"rows":[{"security":{"code":"600000","market":"USHA"},"cells":[{"name":)j"
               R"j("首次涨停时间","value":1700000000}]}]})j"));
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "instid=#\nmethod=statssort\nmarket=17,33,\ncodelist=17();33();\nsortby=330323\n"
                        "datatype=330323\nsortdir=A\nsortbegin=0\nsortcount=50\nexcludecodes=600001,\n"
                        "dataclass=updownlimit\nperiod=0\ndatetime=0(0-0)\nrettype=hqfile"});
  quote_.AnswerRequest("method=statssort", HqReply(330323, {}));
  // With no rows, rows is written as null, unlike the empty lists above. sort_dir defaults to D,
  // and sort_count is omitted when not given.
  EXPECT_EQ(Call("rank_securities_by_realtime_statistic", R"({"markets":["USHA"],"sort_by":330323})"),
            Ok(R"j({"markets":["USHA"],"return_metrics":[330323],"sort_by":330323,"sort_dir":"D","rows":null})j"));
  // Without markets the call fails.
  EXPECT_EQ(Call("rank_securities_by_realtime_statistic", R"({"sort_by":330323})"), QueryFailed());
}

}  // namespace
}  // namespace quote
