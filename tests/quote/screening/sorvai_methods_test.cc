// Method bodies of the screening service on fixture roads: exact URLs and
// request texts, exact results and the messages the C interface hides.
#include <gtest/gtest.h>

#include <string>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/screening/sorvai_hot_blocks.h"
#include "quote/screening/sorvai_query.h"
#include "quote/screening/sorvai_realtime.h"
#include "quote/screening/sorvai_securities.h"
#include "support/fake_sorvai.h"
#include "support/json_text.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::FakeSorvaiGets;
using testing::JsonURL;
using testing::Replies;
using testing::SorvaiExtReply;

// One background context, built on the first call and then shared by reference with every test as
// the call that the methods run under.
const Context& bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Writes any value that has a Write(JsonWriter&) member and returns the text, so the tests compare
// whole results as exact JSON: member order, escaping and the members left out when empty all
// count.
template <typename T>
std::string json(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.Take();
}

// Joins a path to the hot-event host base, so the expected URLs do not depend on which base the
// endpoints table holds.
std::string hot(std::string_view rest) { return httpHostBase(HttpHost::kHotEvent) + std::string(rest); }

// Builds a screening field from its five texts and numbers; the show name is optional. Some cases
// below pass index 0 or empty keys to reach the request builders' checks.
SorvaiField field(std::string key, std::string indexName, std::string timestamp, int64_t index,
                  std::string show = {}) {
  SorvaiField f;
  f.query_key = std::move(key);
  f.index_name = std::move(indexName);
  f.timestamp = std::move(timestamp);
  f.index = index;
  f.show_name = std::move(show);
  return f;
}

// Parses a JSON text for a case. A parse failure is recorded as a non-fatal failure that names the
// text, and a default value is returned so the remaining cases still run.
JsonValue J(std::string_view doc) {
  auto v = ParseJsonValue(doc);
  EXPECT_TRUE(v) << doc;
  return v ? *v : JsonValue();
}

// ---- expression fields ----

TEST(SorvaiFieldsTest, QuestionIsOnePathSegment) {
  // The question is trimmed, then escaped as one path segment: its UTF-8 bytes, the space, "/",
  // "?", ";" and "," are percent-escaped, while "&", "=", "+", ":", "@", "$" and "~" stay as
  // written.
  EXPECT_EQ(*buildSorvaiExpressionFieldsURL("  涨停 a/b?c;d,e&f=g+h:@$~ "),
            hot("/i/index/index/app/11/q/%E6%B6%A8%E5%81%9C%20a%2Fb%3Fc%3Bd%2Ce&f=g+h:@$~"));
  // A question that is blank after trimming, here a space and a tab, is refused before any URL is
  // built.
  EXPECT_EQ(buildSorvaiExpressionFieldsURL(" \t").error().message(), "empty sorvai query");
  // Dot segments would move the request to another path, also once a server
  // decodes the escaped separators.
  for (const char* q : {".", " .. ", "a/..", "../b", "a\\.\\b", "./"}) {
    // The result is compared as text either way, so a question that wrongly builds a URL shows
    // that URL in the failure message instead of calling error() on a success.
    auto url = buildSorvaiExpressionFieldsURL(q);
    EXPECT_EQ(url ? *url : std::string(url.error().message()),
              R"(query must not be "." or ".." or hold one between "/" or "\")")
        << q;
  }
  // Only a whole "." or ".." segment is refused: dots inside a segment, a segment of three dots
  // and a trailing dot pass, with each "/" escaped as %2F.
  EXPECT_EQ(*buildSorvaiExpressionFieldsURL("a.b/..c/.../d."), hot("/i/index/index/app/11/q/a.b%2F..c%2F...%2Fd."));
}

TEST(SorvaiFieldsTest, GroupsAndArrays) {
  // "result" holds groups; a group's value may be a list of items or an object whose members each
  // hold one item. Members beside "result", such as "other", are ignored.
  auto fields = parseSorvaiExpressionFieldsResponse(R"({"result":{
      "涨跌幅":[{"index_name":"涨跌幅","show_name":"涨跌幅","unit":"%","timestamp":"20240102","index":"3",
                 "type":"double","tracesource_flag":"Yes"}],
      "收盘价":{"item":{"isorvai_name":"close","show_name":"收盘价","unit":"元","index":3.5}}},"other":1})");
  // The first item has no "isorvai_name", so its query key comes from "index_name"; the text index
  // "3" becomes 3 and "Yes" becomes true. The second item's key comes from "isorvai_name", its
  // index 3.5 is written as 0, and members it lacks, such as type and the trace flag, are left out
  // of its JSON.
  ASSERT_TRUE(fields) << fields.error().message();
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ(json((*fields)[0]),
            R"({"query_group":"涨跌幅","query_key":"涨跌幅","index_name":"涨跌幅","show_name":"涨跌幅",)"
            R"("display_name":"涨跌幅(%)[20240102]","timestamp":"20240102","index":3,"unit":"%","type":"double",)"
            R"("tracesource_flag":true})");
  EXPECT_EQ(json((*fields)[1]),
            R"({"query_group":"收盘价","query_key":"close","index_name":"","show_name":"收盘价",)"
            R"("display_name":"收盘价","timestamp":"","index":0,"unit":"元"})");

  // A list as "result" has no group names, so query_group stays empty; an item without any key
  // member keeps an empty query key, and the non-object entry 7 adds no field.
  fields = parseSorvaiExpressionFieldsResponse(R"({"result":[{"isorvai_name":"a"},{"show_name":"b"},7]})");
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].query_key, "a");
  EXPECT_EQ((*fields)[1].query_key, "");
  EXPECT_EQ((*fields)[1].query_group, "");

  // A "result" that is neither list nor object, or no "result" at all, gives an empty list rather
  // than an error.
  EXPECT_TRUE(parseSorvaiExpressionFieldsResponse(R"({"result":"x"})")->empty());
  EXPECT_TRUE(parseSorvaiExpressionFieldsResponse(R"({})")->empty());
  // A body that does not parse is reported as an empty reply, while valid JSON that is not an
  // object gets its own message.
  EXPECT_EQ(parseSorvaiExpressionFieldsResponse("nothing").error().message(),
            "empty sorvai expression fields response");
  EXPECT_EQ(parseSorvaiExpressionFieldsResponse("[1]").error().message(),
            "sorvai expression fields response is not a JSON object");
}

// ---- securities: the pool ----

TEST(SorvaiSecuritiesTest, PoolWalk) {
  // The condition is trimmed and the text status and total are read as numbers. The walk takes
  // codes from "code" with "market", from comma texts under "codelist" (spaces around each code
  // trimmed), from a nested "item" and from a "securities" list. Market 17 gives the USHA prefix
  // and 33 USZA; the source key is "market:code" for these and the full code as written for a
  // listed one. The dotted 600000.17 in the code list and the number 5 add no entries.
  auto pool = parseSorvaiSecurityPoolResponse(" q ", R"({"status_code":"3","msg":"busy","data":{"total":"9",
      "list":[{"code":"600000","market":"17","name":"x"},
              {"market":"33","codelist":"000001, 000002,600000.17","item":{"codes":"000003"}},
              {"securities":["USHA900901", 5]}]}})");
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pool->condition, "q");
  EXPECT_EQ(pool->status_code, 3);
  EXPECT_EQ(pool->status_message, "busy");
  EXPECT_EQ(pool->total, 9);
  std::vector<std::string> keys;
  for (const auto& s : pool->securities) keys.push_back(s.full_code + "|" + s.market_id + "|" + s.source_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"USHA600000|17|17:600000", "USZA000001|33|33:000001",
                                            "USZA000002|33|33:000002", "USZA000003|33|33:000003",
                                            "USHA900901|17|USHA900901"}));

  // The first non-empty code list ends the search, also when it is a list:
  // "stocklist" is not read after it.
  pool = parseSorvaiSecurityPoolResponse("q", R"({"market":"17","codelist":["600001"],"stocklist":"600002"})");
  // With "codelist" ending the search, its list entry gives no security either, so the pool is
  // empty.
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_TRUE(pool->securities.empty());
  // Here the list under "stock_list" does yield its code, prefixed by the name of market 17, and
  // the empty "stocklist" adds nothing.
  pool = parseSorvaiSecurityPoolResponse("q", R"({"market":"17","stock_list":["600003"],"stocklist":""})");
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_EQ(pool->securities.size(), 1u);
  EXPECT_EQ(pool->securities[0].full_code, "USHA600003");

  // A bare list of texts is read as codes, each text split at commas; "x" yields no security. With
  // no status or total in the reply, the status is 0 and the total is the number of securities
  // kept, 2.
  pool = parseSorvaiSecurityPoolResponse("q", R"(["USHA600000","USZA000001, x"])");
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->status_code, 0);
  EXPECT_EQ(pool->total, 2);
  // A truncated object does not parse and is reported like an empty reply.
  EXPECT_EQ(parseSorvaiSecurityPoolResponse("q", "{").error().message(), "empty sorvai security pool response");

  // A hostile nesting ends in an error, not in a deep recursion.
  std::string deep;
  // 100,000 nested objects: the parser stops at a depth of 256 and returns an error, so the stack
  // never holds one frame per level.
  for (int i = 0; i < 100000; ++i) deep += R"({"data":)";
  deep += "null" + std::string(100000, '}');
  EXPECT_EQ(parseSorvaiSecurityPoolResponse("q", deep).error().message(), "JSON nesting exceeds 256 levels");
  // The same depth limit holds for the parsed-securities reply, here 300 nested lists inside
  // "result".
  deep = std::string(300, '[') + R"("USHA600000")" + std::string(300, ']');
  EXPECT_EQ(parseSorvaiParsedSecuritiesResponse("q", R"({"result":)" + deep + "}").error().message(),
            "JSON nesting exceeds 256 levels");
}

// The fake GET road answers only the URLs listed in its bodies; any other URL gets a 404. Both
// URLs are given because limit 0 asks for num=7000, while limit 2 asks for num=2.
TEST(SorvaiSecuritiesTest, PoolRequestAndLimit) {
  auto gets = std::make_shared<FakeSorvaiGets>();
  const std::string base = httpHostBase(HttpHost::kGatewayTLS) + "/d/platform/dynamicplate/stocks/self/v3/select";
  const std::string body = R"({"errorcode":0,"result":"USHA600000,USHA600001,USHA600002"})";
  gets->bodies[base + "?num=7000&query=%E6%B6%A8%E5%81%9C+a%26b"] = body;
  gets->bodies[base + "?num=2&query=%E6%B6%A8%E5%81%9C+a%26b"] = body;
  // The question is trimmed and form-escaped in the query string: the space becomes "+" and "&"
  // becomes %26.
  auto r = querySorvaiSecurities(bg(), {" 涨停 a&b ", {}, 0}, testing::SorvaiGetRoad(gets), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->items.size(), 3u);
  r = querySorvaiSecurities(bg(), {"涨停 a&b", {}, 2}, testing::SorvaiGetRoad(gets), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json(*r), R"({"query":"涨停 a\u0026b","status_code":"0","total":3,"items":[)"
                      R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17",)"
                      R"("source_key":"USHA600000"},{"security":{"code":"600001","market":"USHA"},)"
                      R"("source_market_id":"17","source_key":"USHA600001"}]})");
  // A blank query fails before the GET road is used.
  EXPECT_EQ(querySorvaiSecurities(bg(), {" ", {}, 0}, testing::SorvaiGetRoad(gets), nullptr).error().message(),
            "empty sorvai query");
}

// ---- securities: request id 1601 ----

TEST(SorvaiSecuritiesTest, SelectedByMarket) {
  // With no markets the four default markets are asked. The question is trimmed but not escaped.
  EXPECT_EQ(*buildSorvaiSelectedSecuritiesReq(" 涨停 ", {}), "id=1601&market=USHA,USZA,USHT,USZP&querykey=涨停");
  // Markets are trimmed and upper-cased, the ids 17 and 33 become USHA and USZA, repeats are
  // dropped keeping the first order, and the unknown "xyz" is kept as "XYZ".
  EXPECT_EQ(*buildSorvaiSelectedSecuritiesReq("q", {"17", "usha", " USHA", "33", "xyz"}),
            "id=1601&market=USHA,USZA,XYZ&querykey=q");
  // Blank market texts are dropped, and when none is left the default list is used.
  EXPECT_EQ(*buildSorvaiSelectedSecuritiesReq("q", {" ", ""}), "id=1601&market=USHA,USZA,USHT,USZP&querykey=q");
  // The question is not escaped in a request text, so separators are refused.
  EXPECT_EQ(buildSorvaiSelectedSecuritiesReq("a&id=1", {}).error().message(),
            "query must not contain &, =, CR, LF or NUL");
  // The same separators are refused in market names, since they go into the request text unescaped
  // as well.
  EXPECT_EQ(buildSorvaiSelectedSecuritiesReq("a", {"US=A"}).error().message(),
            "markets must not contain &, =, CR, LF or NUL");

  // The 1601 reply goes through the file road rather than GET. Blank entries in a code list are
  // skipped; the reply's total is 3, but limit 1 keeps one item, and its source key joins market
  // and code with ":". The "chunks_info" item list is copied into the result.
  auto replies = Replies({SorvaiExtReply(R"({"errorcode":"0","errormsg":"","chunks_info":{"item":["c1"]},
      "result":{"item":[{"market":"17","codelist":"600000, ,600001,"},{"market":" ","codelist":"1"},
                        {"market":"UXYZ","codelist":"9"}]}})")});
  auto r = querySorvaiSecurities(bg(), {"q", {"17"}, 1}, nullptr, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  // The request names only the asked market, translated from the id 17.
  EXPECT_EQ(replies->texts, std::vector<std::string>{"id=1601&market=USHA&querykey=q"});
  EXPECT_EQ(json(*r), R"({"query":"q","markets":["USHA"],"status_code":"0","total":3,"items":[)"
                      R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17",)"
                      R"("source_key":"USHA:600000"}],"chunks_info":["c1"]})");

  // A non-zero errorcode fails the call with the code and "errormsg", even though the reply holds
  // a result.
  replies = Replies({SorvaiExtReply(R"({"errorcode":-1,"errormsg":"bad","result":[{"market":"17","codelist":"1"}]})")});
  EXPECT_EQ(querySorvaiSecurities(bg(), {"q", {"17"}, 0}, nullptr, testing::HxFileFromReply(replies))
                .error()
                .message(),
            "sorvai selected securities status -1: bad");
  // A reply that is valid JSON but not an object fails with its own message.
  replies = Replies({SorvaiExtReply("[1]")});
  EXPECT_EQ(querySorvaiSecurities(bg(), {"q", {"17"}, 0}, nullptr, testing::HxFileFromReply(replies))
                .error()
                .message(),
            "sorvai selected securities response is not a JSON object");
}

// Asking by markets first fetches the question's expression fields over GET. The fake road has no
// body for that URL, so its 404 is returned wrapped with the preparing step and the URL, before
// the file road, here null, would be needed.
TEST(SorvaiSecuritiesTest, MarketsAskTheFieldsFirst) {
  auto gets = std::make_shared<FakeSorvaiGets>();
  auto r = querySorvaiSecuritiesMethod(bg(), {"q", {"17"}, 0}, testing::SorvaiGetRoad(gets), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "prepare sorvai selected query: GET " + hot("/i/index/index/app/11/q/q") +
                                     ": unexpected status 404 Not Found");
}

// ---- question parsing ----

TEST(SorvaiResolveTest, TokensAndStatus) {
  // The question is trimmed and form-escaped; a count of 0 becomes num=600 and a blank suffix
  // becomes "number".
  EXPECT_EQ(*buildSorvaiParsedSecuritiesURL(" 茅台 ", 0, " "),
            hot("/i/index/index/app/19/?num=600&query=%E8%8C%85%E5%8F%B0&stock_suffix=number"));
  // A given count and suffix are sent as they are, and the space in the question becomes "+".
  EXPECT_EQ(*buildSorvaiParsedSecuritiesURL("a b", 5, "x"), hot("/i/index/index/app/19/?num=5&query=a+b&stock_suffix=x"));

  using L = std::vector<std::string>;
  // This object, with a null "data" beside a "codes" text, yields no tokens.
  EXPECT_EQ(*sorvaiParsedSecurityTokens(J(R"({"data":null,"codes":"600000.17"})")), L{});
  // A code with a numeric market is joined as "code.market".
  EXPECT_EQ(*sorvaiParsedSecurityTokens(J(R"({"code":"600000","market":17})")), L{"600000.17"});
  // Nested lists are walked, an object's "list" text is read, comma texts are split, a number
  // becomes its text and null is skipped.
  EXPECT_EQ(*sorvaiParsedSecurityTokens(J(R"([["a,b"],{"list":"c"},7,null])")), (L{"a", "b", "c", "7"}));

  auto gets = std::make_shared<FakeSorvaiGets>();
  const std::string url = hot("/i/index/index/app/19/?num=600&query=q&stock_suffix=number");
  // The status code comes as a text and is not 0; "errmsg" is used for the message, and "msg" is
  // not.
  gets->bodies[url] = R"({"errorcode":"2","errmsg":"partial","msg":"later",
      "result":"600000.17,000001.33, USHA600000, 1.99999"})";
  // A bad service status does not fail the call: the result is returned and its status carries the
  // error. Only the dotted tokens whose market id maps to a market become items; the full code
  // USHA600000 and "1.99999" do not.
  auto r = resolveSorvaiSecurities(bg(), {" q ", 0, ""}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->status);
  EXPECT_EQ(r->status.error().message(), "sorvai parsed securities status 2: partial");
  EXPECT_EQ(json(r->result), R"({"query":"q","source_url":")" + JsonURL(url) +
                                 R"(","errorcode":"2","errormsg":"partial","items":[)"
                                 R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17",)"
                                 R"("source_key":"600000.17"},{"security":{"code":"000001","market":"USZA"},)"
                                 R"("source_market_id":"33","source_key":"000001.33"}]})");
  // A numeric errorcode 0 is written as "0" and gives an ok status; no errormsg member is written
  // when the reply has none.
  gets->bodies[url] = R"({"errorcode":0,"result":[]})";
  r = resolveSorvaiSecurities(bg(), {"q", 0, ""}, testing::SorvaiGetRoad(gets));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status);
  EXPECT_EQ(json(r->result), R"({"query":"q","source_url":")" + JsonURL(url) + R"(","errorcode":"0","items":[]})");
  // An empty query fails before the GET road, here null, is used.
  EXPECT_EQ(resolveSorvaiSecurities(bg(), {"", 0, ""}, nullptr).error().message(), "empty sorvai query");
}

// ---- values: request id 1600 ----

TEST(SorvaiRealtimeTest, ValueConversion) {
  // Prints an integer result as "int N" and any other result as its JSON text, so the cases can
  // tell a converted integer from a kept number or text.
  auto text = [](const SorvaiCellValue& v) {
    if (auto i = std::get_if<int64_t>(&v)) return "int " + std::to_string(*i);
    return std::get<JsonValue>(v).Text();
  };
  // Each case converts one JSON value under a column type. The type is trimmed and matched without
  // case. A "long" column turns integral numbers and decimal texts into integers, a "double"
  // column turns numeric texts into numbers, a " - " text becomes null, and anything that does not
  // convert, such as "12.5" under "long", "inf", booleans or other types, is kept as given.
  const struct {
    std::string value;
    std::string type;
    std::string want;
  } cases[] = {
      {"12.0", "long", "int 12"},
      {R"("12")", " LONG ", "int 12"},
      {R"(" 12.0 ")", "long", "int 12"},
      {R"("12.5")", "long", R"("12.5")"},
      {"12.5", "long", "12.5"},
      {R"("1.5")", "double", "1.5"},
      {R"("abc")", "double", R"("abc")"},
      {"3", "double", "3"},
      {R"(" - ")", "long", "null"},
      {R"("inf")", "double", R"("inf")"},
      {R"("7")", "text", R"("7")"},
      {"true", "long", "true"},
      // Too small for a float: zero; too large: the text stays.
      {R"("1e-400")", "double", "0"},
      {R"(" 1e-400 ")", "long", "int 0"},
      {R"("0.00001e-399")", "double", "0"},
      {R"("1e400")", "double", R"("1e400")"},
      {R"("1e400")", "long", R"("1e400")"},
      // Float texts in every form the number syntax has; one sign only. A
      // "long" text must be decimal; an underscore is no digit separator.
      {R"("0x1p4")", "double", "16"},
      {R"("0x1p4")", "long", R"("0x1p4")"},
      {R"("1_000.5")", "double", R"("1_000.5")"},
      {R"("1_0")", "long", R"("1_0")"},
      {R"("1e1_0")", "double", R"("1e1_0")"},
      {R"("+2")", "long", "int 2"},
      {R"("+-5")", "double", R"("+-5")"},
      {R"("+-5")", "long", R"("+-5")"},
      {R"("nan")", "double", R"("nan")"},
  };
  // The value text is named on failure, since several cases share a type.
  for (const auto& c : cases) EXPECT_EQ(text(convertSorvaiRealtimeValue(J(c.value), c.type)), c.want) << c.value;
}

// Values are aligned with "valueorder": "type" and "notcached" hold one entry per column, code
// included, while "keyindex" and "timestamp" begin at the first value column, so 11 and "t1"
// belong to f1. The key index may be a number or a text. Rows may carry extra values, and the
// second row's code has no market.
constexpr std::string_view kTable = R"({"valueorder":["code","f1","f2"],"type":["","long","double"],
    "keyindex":[11,"12"],"timestamp":["t1","t2"],"notcached":[0,1,"no"],
    "codevalue":[["600000.17","-","1.5","extra"],["600001",7,"x"]]})";

TEST(SorvaiRealtimeTest, TableReply) {
  // The code column has an empty type and a 0 flag, so it writes only its name; f2's "no" flag is
  // left out, not written as true.
  auto t = parseSorvaiRealtimeResponse(kTable);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->columns.size(), 3u);
  EXPECT_EQ(json(t->columns[0]), R"({"name":"code"})");
  EXPECT_EQ(json(t->columns[1]), R"({"name":"f1","type":"long","key_index":11,"timestamp":"t1","not_cached":true})");
  EXPECT_EQ(json(t->columns[2]), R"({"name":"f2","type":"double","key_index":12,"timestamp":"t2"})");
  ASSERT_EQ(t->rows.size(), 2u);
  // "600000.17" gives the security USHA 600000 and its full code; the trailing "extra" value is
  // dropped. The "-" in the long column becomes null, so that cell has no value member, and "1.5"
  // in the double column becomes 1.5.
  EXPECT_EQ(json(t->rows[0]),
            R"({"security":{"code":"600000","market":"USHA"},"code":"600000","market":"USHA","full_code":"USHA600000",)"
            R"("cells":[{"name":"code","value":"600000.17"},)"
            R"({"name":"f1","type":"long","key_index":11,"timestamp":"t1","not_cached":true},)"
            R"({"name":"f2","type":"double","key_index":12,"timestamp":"t2","value":1.5}]})");
  // A code without a market leaves the security empty and writes no market or full code; 7 stays
  // an integer in the long column, and "x" stays a text in the double column.
  EXPECT_EQ(json(t->rows[1]),
            R"({"security":{"code":"","market":""},"code":"600001","cells":[{"name":"code","value":"600001"},)"
            R"({"name":"f1","type":"long","key_index":11,"timestamp":"t1","not_cached":true,"value":7},)"
            R"({"name":"f2","type":"double","key_index":12,"timestamp":"t2","value":"x"}]})");
  // Value trims the column name it is given, and a name that no column has gives a null value
  // rather than an error.
  EXPECT_EQ(std::get<int64_t>(t->rows[1].Value(" f1 ")), 7);
  EXPECT_TRUE(std::get<JsonValue>(t->rows[1].Value("none")).IsNull());

  // Each malformed table is refused with a message that names the member or row: a row shorter
  // than the column list, a column list that is not a list or holds a non-text, a row that is not
  // a list, and an empty body.
  const struct {
    std::string body;
    std::string message;
  } bad[] = {
      {R"({"valueorder":["code","a"],"codevalue":[["x"]]})", "sorvai row 0 has 1 values, want at least 2"},
      {R"({"valueorder":"code"})", R"(sorvai realtime response member "valueorder" is not a list)"},
      {R"({"valueorder":[1]})", R"(sorvai realtime response member "valueorder" holds a value that is not a text)"},
      {R"({"codevalue":[1]})", R"(sorvai realtime response member "codevalue" holds a row that is not a list)"},
      {"", "empty sorvai realtime response"},
  };
  for (const auto& c : bad) EXPECT_EQ(parseSorvaiRealtimeResponse(c.body).error().message(), c.message);
}

// Every cell carries its column's texts: a long column name over many rows
// counts toward the reply's decoded bytes before the rows are built, so a
// small reply cannot make it copy gigabytes; short names cost nothing.
TEST(SorvaiRealtimeTest, ColumnTextsCopiedIntoCellsCountAsDecodedBytes) {
  // Builds a reply with a code column and one column whose name is nameLen bytes long, followed by
  // the given number of rows ["1",0].
  auto table = [](size_t nameLen, size_t rows) {
    std::string body = R"({"valueorder":["code",")" + std::string(nameLen, 'n') + R"("],"codevalue":[)";
    for (size_t r = 0; r < rows; ++r) body += r ? R"(,["1",0])" : R"(["1",0])";
    return body + "]}";
  };
  {
    // Each scope gives the call a fresh budget, so the second case does not inherit what the first
    // one counted.
    budget::Scope b(Context::Background());
    // 1 MiB name x 100 rows: about 100 MiB of copies from a 1 MiB reply.
    auto big = parseSorvaiRealtimeResponse(table(1 << 20, 100));
    ASSERT_FALSE(big);
    EXPECT_TRUE(Is(big.error(), budget::ErrReplyTooLarge)) << big.error().message();
  }
  budget::Scope b(Context::Background());
  auto small = parseSorvaiRealtimeResponse(table(8, 10000));
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->rows.size(), 10000u);
  EXPECT_EQ(budget::Current().bytes, 0u);
}

// An object in a cell is a map: its members are written in ascending byte
// order of their keys at every depth (upper case before lower case, UTF-8
// after ASCII); arrays keep the reply's order.
TEST(SorvaiRealtimeTest, ObjectCellsWriteTheirMembersInKeyOrder) {
  auto t = parseSorvaiRealtimeResponse(
      R"({"valueorder":["code","f"],"type":["","json"],"codevalue":[["600000.17",)"
      R"({"b":1,"\u00e9":2,"a":{"z":[{"y":1,"x":2},3],"c":"<"},"B":null,"ab":true,"":0}]]})");
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->rows.size(), 1u);
  ASSERT_EQ(t->rows[0].cells.size(), 2u);
  EXPECT_EQ(json(t->rows[0].cells[1]),
            R"({"name":"f","type":"json",)"
            R"("value":{"":0,"B":null,"a":{"c":"\u003c","z":[{"x":2,"y":1},3]},"ab":true,"b":1,"é":2}})");
}

TEST(SorvaiRealtimeTest, OneRequestPerMarket) {
  // f1's timestamp is trimmed to "T". f2 has no query key, so its index name "I" is sent in its
  // place, and its empty timestamp leaves an empty slot after the comma.
  SorvaiField f1 = field("K", "", " T ", 7);
  SorvaiField f2 = field("", "I", "", 8);
  // Codes are trimmed, a prefix of the group's market (in any case) or its id with ":" is removed,
  // blanks and repeats are dropped, and the first order is kept.
  EXPECT_EQ(*normalizeSorvaiRealtimeCodes("USHA", {"600000", " usha600000 ", "USHA600000", "17:600000", " ", "1"}),
            (std::vector<std::string>{"600000", "1"}));
  auto replies = Replies({SorvaiExtReply(R"({"valueorder":["code","K"],"codevalue":[["600000","1"]]})"),
                          SorvaiExtReply(R"({"valueorder":["code"],"codevalue":[["000001"]]})")});
  // Securities are grouped by market in the order first seen: the repeated 600000 is sent once,
  // and " usza " is trimmed and upper-cased in the request, while its row keeps "usza" as written.
  // One reply is read per group, and securities holds the three distinct ones.
  auto r = querySorvaiRealtimeFields(
      bg(), {{{"600000", "USHA"}, {"000001", " usza "}, {"600000", "USHA"}, {"600001", "USHA"}}, {f1, f2}},
      testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(replies->texts,
            (std::vector<std::string>{
                "id=1600&market=USHA&codelist=600000,600001&querykey=K,I&keyindex=7,8&timestamp=T,",
                "id=1600&market=USZA&codelist=000001&querykey=K,I&keyindex=7,8&timestamp=T,"}));
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->columns.size(), 2u);  // the first reply's columns
  EXPECT_EQ(r->securities.size(), 3u);
  EXPECT_EQ(json(r->rows[1]),
            R"({"security":{"code":"000001","market":"usza"},"code":"000001","market":"usza","full_code":"usza000001",)"
            R"("cells":[{"name":"code","value":"000001"}]})");

  const struct {
    SorvaiRealtimeFieldsRequest req;
    std::string message;
  } bad[] = {
      {{{{"600000", "USHA"}}, {}}, "sorvai fields are required"},
      {{{}, {f1}}, "securities is required"},
      {{{{"600000", "USHA"}}, {field("", "", "", 0, "S")}},
       R"(empty sorvai realtime key index for field "S")"},
      {{{{"17:", "USHA"}}, {f1}}, "empty sorvai realtime codes"},
      {{{{"600000", "USHA"}}, {field("a&b", "", "", 1)}},
       "fields[0].query_key must not contain &, =, CR, LF or NUL"},
      {{{{"6=0", "USHA"}}, {f1}}, "codelist must not contain &, =, CR, LF or NUL"},
  };
  // Each bad request fails while it is checked, before any text is sent, which the empty list of
  // sent texts proves.
  for (const auto& c : bad) {
    auto none = Replies({});
    EXPECT_EQ(querySorvaiRealtimeFields(bg(), c.req, testing::HxFileFromReply(none)).error().message(), c.message);
    EXPECT_TRUE(none->texts.empty());
  }
}

// A group is built, sent and read before the next is built: the first
// group's failed exchange ends the call before the second's codes are looked at.
TEST(SorvaiRealtimeTest, GroupByGroup) {
  // The first group's reply fails to decode as a packet, so only the first request text was sent,
  // and the second group's bad code is never seen.
  auto replies = Replies({""});  // a reply too short to be a packet
  auto r = querySorvaiRealtimeFields(bg(), {{{"600000", "USHA"}, {"00=1", "USZA"}}, {field("K", "", "", 7)}},
                                     testing::HxFileFromReply(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "packet body length 0 shorter than required 17");
  EXPECT_EQ(replies->texts, std::vector<std::string>{"id=1600&market=USHA&codelist=600000&querykey=K&keyindex=7&timestamp="});

  // When the first exchange succeeds, building the second group finds "00=1" and fails, after
  // exactly one text was sent.
  replies = Replies({SorvaiExtReply(R"({"valueorder":["code","K"],"codevalue":[["600000","1"]]})")});
  r = querySorvaiRealtimeFields(bg(), {{{"600000", "USHA"}, {"00=1", "USZA"}}, {field("K", "", "", 7)}},
                                testing::HxFileFromReply(replies));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "codelist must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(replies->texts.size(), 1u);
}

TEST(SorvaiRealtimeTest, BlockRanking) {
  // The block id is sent in hex (1234 as 4D2) and the query key trimmed. Offset 0, limit 0 and an
  // empty order become sortbegin=0, sortcount=20 and sortorder=1; needmarket and sortid are fixed.
  RankBlockSecuritiesBySorvaiFieldRequest req;
  req.block = {1234, "b", ""};
  req.field = field(" K ", "", "", 5);
  EXPECT_EQ(*buildSorvaiCollectionReq(req),
            "id=1600&querykey=K&sortbegin=0&sortcount=20&keyindex=5&sortorder=1&needmarket=1&sortid=0&blockid=4D2");
  // 255 is sent as FF, a negative offset goes out unchanged, and " ASC " becomes sortorder=0.
  req.block.id = 255;
  req.offset = -3;
  req.limit = 7;
  req.sort_order = " ASC ";
  EXPECT_EQ(*buildSorvaiCollectionReq(req),
            "id=1600&querykey=K&sortbegin=-3&sortcount=7&keyindex=5&sortorder=0&needmarket=1&sortid=0&blockid=FF");
  // "a", "0" and "Ascending" give ascending (0); the empty text and "desc" give descending (1).
  for (auto [order, want] : {std::pair<std::string, std::string>{"a", "0"}, {"0", "0"}, {"Ascending", "0"},
                             {"", "1"}, {"desc", "1"}}) {
    EXPECT_EQ(normalizeSorvaiSortOrder(order), want) << order;
  }

  // The result echoes the field untrimmed, reports the limit as the 20 sent and the order as "D",
  // and a row code without a market leaves its security empty.
  auto replies = Replies({SorvaiExtReply(R"({"valueorder":["code","K"],"codevalue":[["600000","1"]]})")});
  req.sort_order = "";
  req.limit = 0;
  auto r = rankBlockSecuritiesBySorvaiField(bg(), req, testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json(*r), R"({"block":{"id":255,"name":"b"},"field":{"query_key":" K ","index_name":"","show_name":"",)"
                      R"("timestamp":"","index":5},"offset":-3,"limit":20,"sort_order":"D","columns":[{"name":"code"},)"
                      R"({"name":"K"}],"items":[{"security":{"code":"","market":""},"code":"600000","cells":)"
                      R"([{"name":"code","value":"600000"},{"name":"K","value":"1"}]}]})");

  // Each request lacks one required part: a zero block id, a blank query key or a zero key index,
  // and each is refused by the builder.
  const struct {
    RankBlockSecuritiesBySorvaiFieldRequest req;
    std::string message;
  } bad[] = {
      {{{0, "", ""}, field("K", "", "", 1), 0, 0, ""}, "empty sorvai collection block id"},
      {{{1, "", ""}, field(" ", "", "", 1), 0, 0, ""}, "empty sorvai collection query key"},
      {{{1, "", ""}, field("K", "", "", 0), 0, 0, ""}, "empty sorvai collection key index"},
  };
  for (const auto& c : bad) EXPECT_EQ(buildSorvaiCollectionReq(c.req).error().message(), c.message);
}

// ---- the combined query ----

TEST(SorvaiQueryTest, FieldsSecuritiesAndRows) {
  // The combined query fetches the fields over GET, then the securities with num=7000, then sends
  // one 1600 request per market in the order first seen. The field's timestamp " T" is trimmed,
  // and key index 0 is sent as keyindex=0.
  auto gets = std::make_shared<FakeSorvaiGets>();
  gets->bodies[hot("/i/index/index/app/11/q/q")] = R"({"result":[{"index_name":"I","index":0,"timestamp":" T"}]})";
  gets->bodies[httpHostBase(HttpHost::kGatewayTLS) + "/d/platform/dynamicplate/stocks/self/v3/select?num=7000&query=q"] =
      R"(["USHA600000","USZA000001","USHA600001"])";
  auto replies = Replies({SorvaiExtReply(R"({"valueorder":["code","I"],"codevalue":[["600000",1],["bad",2]]})"),
                          SorvaiExtReply(R"({"valueorder":["code","I"],"codevalue":[]})")});
  // The question is trimmed before both GET URLs are built, so they match the bodies set for "q".
  auto r = querySorvai(bg(), {" q ", {}, 0}, testing::SorvaiGetRoad(gets), testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(replies->texts, (std::vector<std::string>{
                                "id=1600&market=USHA&codelist=600000,600001&querykey=I&keyindex=0&timestamp=T",
                                "id=1600&market=USZA&codelist=000001&querykey=I&keyindex=0&timestamp=T"}));
  EXPECT_EQ(r->securities.size(), 3u);
  ASSERT_EQ(r->rows.size(), 2u);
  // A row's code "bad" is not one that was asked, yet the row takes USHA, the market of its
  // request group.
  EXPECT_EQ(r->rows[1].security, (Security{"bad", "USHA"}));
  EXPECT_EQ(r->rows[1].full_code, "USHAbad");

  // No fields: no value requests, null rows.
  gets->bodies[hot("/i/index/index/app/11/q/q")] = R"({"result":null})";
  replies = Replies({});
  r = querySorvai(bg(), {"q", {}, 0}, testing::SorvaiGetRoad(gets), testing::HxFileFromReply(replies));
  ASSERT_TRUE(r);
  EXPECT_TRUE(replies->texts.empty());
  EXPECT_EQ(json(*r), R"({"query":"q","fields":null,"securities":[)"
                      R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17","source_key":"USHA600000"},)"
                      R"({"security":{"code":"000001","market":"USZA"},"source_market_id":"33","source_key":"USZA000001"},)"
                      R"({"security":{"code":"600001","market":"USHA"},"source_market_id":"17","source_key":"USHA600001"}],)"
                      R"("rows":null})");

  // Keys, timestamps and codes that the service supplied go out as written.
  gets->bodies[hot("/i/index/index/app/11/q/q")] =
      R"({"result":[{"isorvai_name":"pe=ttm","index":2,"timestamp":"2024&Q1"}]})";
  gets->bodies[httpHostBase(HttpHost::kGatewayTLS) + "/d/platform/dynamicplate/stocks/self/v3/select?num=7000&query=q"] =
      R"(["USHA60=000"])";
  replies = Replies({SorvaiExtReply(R"({"valueorder":["code"],"codevalue":[]})")});
  r = querySorvai(bg(), {"q", {}, 0}, testing::SorvaiGetRoad(gets), testing::HxFileFromReply(replies));
  ASSERT_TRUE(r) << r.error().message();
  // Unlike fields and codes given by the caller, these are not refused for holding "=" or "&".
  EXPECT_EQ(replies->texts, std::vector<std::string>{
                                "id=1600&market=USHA&codelist=60=000&querykey=pe=ttm&keyindex=2&timestamp=2024&Q1"});

  // A blank query fails before either road, both null here, would be used.
  EXPECT_EQ(querySorvai(bg(), {" ", {}, 0}, nullptr, nullptr).error().message(), "empty sorvai query");
}

// ---- hot blocks ----

TEST(SorvaiHotBlocksTest, Reply) {
  // The kind becomes a path segment of the hot-list URL.
  EXPECT_EQ(*buildSorvaiHotBlocksURL("concept"),
            httpHostBase(HttpHost::kHotList) + "/open/api/hot_list/v1/hot_plate/concept/data.txt");
  EXPECT_EQ(*buildSorvaiHotBlocksURL("industry"),
            httpHostBase(HttpHost::kHotList) + "/open/api/hot_list/v1/hot_plate/industry/data.txt");
  // Only the exact lower-case kinds are accepted: case, a leading space and the empty kind are all
  // refused, and the message quotes the kind as given.
  for (std::string kind : {"Concept", " concept", ""}) {
    EXPECT_EQ(buildSorvaiHotBlocksURL(kind).error().message(), "unsupported sorvai hot block kind \"" + kind + "\"");
  }
  // Block names, the rate and the ETF name are trimmed, while the status message is not. ETF
  // market 33 gives USZA; the last item's ETF under market 16 is not written. Codes "BK0001" and
  // "0" give no block and are listed as unresolved, while the blank code and the null entry are
  // dropped without a trace. The numeric success becomes the text "1".
  auto r = parseSorvaiHotBlocksResponse(R"({"status_code":-1,"status_msg":" down ","success":1,"data":{"plate_list":[
      {"code":"1234","name":" 人工智能 ","order":2,"rate":" 1.5 ","tag":"t","market_id":48,"hot_tag":"h",
       "etf_name":" E ","etf_product_id":"159819","etf_market_id":33},
      {"code":"BK0001","name":"x"},{"code":"0"},{"code":" "},null,
      {"code":"5","name":"y","etf_product_id":"1","etf_market_id":16}]}})",
                                        "concept");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json(*r), R"({"kind":"concept","status_code":-1,"status_message":" down ","success":"1","items":[)"
                      R"({"block":{"id":1234,"name":"人工智能"},"order":2,"rate":"1.5","tag":"t","source_market_id":48,)"
                      R"("hot_tag":"h","etf":{"code":"159819","market":"USZA"},"etf_name":"E"},)"
                      R"({"block":{"id":5,"name":"y"}}],"unresolved_codes":["BK0001","0"]})");
  // Names(1) returns the first block's name only, while Names(0) returns the names of both blocks.
  EXPECT_EQ(r->Names(1), std::vector<std::string>{"人工智能"});
  EXPECT_EQ(r->Names(0).size(), 2u);
  // A boolean success is kept as the text "true".
  EXPECT_EQ(parseSorvaiHotBlocksResponse(R"({"success":true})", "industry")->success, "true");

  // Members have fixed kinds: "code" and "status_msg" must be texts, and the order and market ids
  // must be JSON integers, so a text, 2.5, 2.0, 1e2 and a value past the int64 range are each
  // refused with the member's name.
  const struct {
    std::string body;
    std::string message;
  } bad[] = {
      {"x", "empty sorvai recommendation response"},
      {R"({"data":{"plate_list":[{"code":1}]}})", R"(sorvai recommendation response member "code" is not a text)"},
      {R"({"data":{"plate_list":[{"code":"1","order":"2"}]}})",
       R"(sorvai recommendation response member "order" is not an integer)"},
      {R"({"data":{"plate_list":[{"code":"1","order":2.5}]}})",
       R"(sorvai recommendation response member "order" is not an integer)"},
      {R"({"data":{"plate_list":[{"code":"1","order":2.0}]}})",
       R"(sorvai recommendation response member "order" is not an integer)"},
      {R"({"data":{"plate_list":[{"code":"1","market_id":1e2}]}})",
       R"(sorvai recommendation response member "market_id" is not an integer)"},
      {R"({"data":{"plate_list":[{"code":"1","etf_market_id":9223372036854775808}]}})",
       R"(sorvai recommendation response member "etf_market_id" is not an integer)"},
      {R"({"status_msg":3})", R"(sorvai recommendation response member "status_msg" is not a text)"},
  };
  for (const auto& c : bad) EXPECT_EQ(parseSorvaiHotBlocksResponse(c.body, "concept").error().message(), c.message);
}

}  // namespace
}  // namespace quote
