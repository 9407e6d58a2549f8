// The screening, popularity and linkage-news methods end to end: CallAlloc
// after auth, the fake HTTP host standing for each service host and the fake
// quote server answering request ids 1600 and 1601.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "internal/support/json_writer.h"
#include "quote/decode/conversions.h"
#include "support/e2e.h"
#include "support/fake_sorvai.h"
#include "support/json_text.h"

namespace quote::testing {
namespace {

// `n` zero bytes compressed as a gzip (windowBits 31) or zlib (15) stream: a
// body of about n / 1000 bytes.
std::string zeroBomb(size_t n, int windowBits) {
  // Level 9 with memory level 9; windowBits picks the gzip or zlib wrapper.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // One 1 MiB zero buffer is fed again and again instead of allocating n bytes: 2^28 takes 256
  // refills.
  const std::string zeros(size_t{1} << 20, '\0');
  std::string out;
  char buf[1 << 16];
  // The loop also runs while input is left over, so a refill happens only after deflate has taken
  // all of the previous one.
  for (size_t left = n; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const size_t take = std::min(left, zeros.size());
      // zlib's next_in is a non-const pointer, hence the cast; deflate only reads the input.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      // take is at most 1 MiB, so it fits uInt.
      z.avail_in = static_cast<uInt>(take);
      left -= take;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // With Z_NO_FLUSH deflate may hold data back; whatever it wrote into buf is appended each
    // pass, and its return value is not checked.
    deflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  int rc = Z_OK;
  // Z_FINISH is repeated with an emptied 64 KiB buffer until the stream end is reported, draining
  // what deflate held back.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  // Frees the stream's state; the output is already copied into out.
  deflateEnd(&z);
  return out;
}

// Short, so that the body decoded by then is a few MiB: growing a larger one
// can stall a loaded machine's sanitizer build. The margin is generous for
// such a machine (an unbounded decode answers 1.5 s or more late).
constexpr int kBombTimeLimitMs = 400;
// Limit plus margin: a call must end within 900 ms in all.
constexpr int kBombMarginMs = 500;

// seen_ collects the path?query of every HTTP request a Serve handler answered, under mu_; it is
// never cleared, so Seen() reads as a running history across Serve calls.
class SorvaiE2E : public E2ETest {
 protected:
  // Answers every request of a host kind with `body` and records path?query.
  void Serve(const std::string& kind, std::string body, int status = 200) {
    // body and status are copied into the handler so it stays valid after Serve returns.
    http_.SetHostHandler(kind, [this, body, status](const RecordedRequest& r) {
      std::lock_guard lock(mu_);
      // The '?' is added only when a query is present.
      seen_.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
      return FakeHTTPReply(status, body);
    });
  }
  // Returns a copy made under the lock.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The sorvai request texts the quote server received, without the instance
  // and zip version the sender appends.
  std::vector<std::string> SorvaiTexts() const {
    std::vector<std::string> out;
    // The tail must be an eight-digit instance not starting with 0; the regex is built once.
    static const std::regex kTail("&zipversion=2&instance=[1-9][0-9]{7}$");
    for (const auto& t : quote_.requestTexts()) {
      // rfind at position 0 tests the prefix, so every text whose id starts with 160, here 1600
      // and 1601, is kept and the rest skipped.
      if (t.rfind("id=160", 0) != 0) continue;
      // A text without the tail fails the test and is kept whole, since regex_replace then matches
      // nothing.
      EXPECT_TRUE(std::regex_search(t, kTail)) << t;
      out.push_back(std::regex_replace(t, kTail, ""));
    }
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(SorvaiE2E, ListSorvaiExpressionFields) {
  Serve("hotevent", R"({"result":{"涨跌幅":[{"index_name":"涨跌幅","show_name":"涨跌幅","unit":"%","index":"2"}]}})");
  // Traced: the string index "2" becomes the number 2, display_name joins show_name and unit as
  // 涨跌幅(%), and the question is trimmed before use.
  EXPECT_EQ(Call("list_sorvai_expression_fields", R"(" 涨停 a/b ")"),
            Ok(R"j([{"query_group":"涨跌幅","query_key":"涨跌幅","index_name":"涨跌幅","show_name":"涨跌幅",)j"
               R"j("display_name":"涨跌幅(%)","timestamp":"","index":2,"unit":"%"}])j"));
  EXPECT_EQ(Seen(), std::vector<std::string>{"/hotevent/i/index/index/app/11/q/涨停 a/b"});  // path as decoded
  // A blank question fails the call; a number in place of the string makes the params invalid.
  EXPECT_EQ(Call("list_sorvai_expression_fields", R"(" ")"), QueryFailed());
  EXPECT_EQ(Call("list_sorvai_expression_fields", R"(5)"), InvalidParams());
  // A 500 status from the host fails the call although the body parses.
  Serve("hotevent", "{}", 500);
  EXPECT_EQ(Call("list_sorvai_expression_fields", R"("q")"), QueryFailed());
}

// A question that is or holds a dot segment would reach another path of the
// host (".." went out as .../app/11/, "." as .../app/11/q/): nothing is sent.
TEST_F(SorvaiE2E, DotSegmentQuestionsSendNothing) {
  // A reply is ready so that any request that got out would be recorded.
  Serve("hotevent", R"({"result":{"g":[{"isorvai_name":"K","index":3}]}})");
  // The last question decodes to ..\x, so a backslash also separates segments.
  for (const char* q : {R"("..")", R"(".")", R"(" a/../b ")", R"("..\\x")"}) {
    EXPECT_EQ(Call("list_sorvai_expression_fields", q), QueryFailed()) << q;
    EXPECT_EQ(Call("query_sorvai", std::string(R"({"query":)") + q + "}"), QueryFailed()) << q;
  }
  // Neither the HTTP host nor the quote server saw a request.
  EXPECT_EQ(Seen(), std::vector<std::string>{});
  EXPECT_TRUE(SorvaiTexts().empty());
}

// A compressed body decoding to 256 MiB ends at the call's time limit:
// the deadline holds on the decoded bytes as they come, not only between
// reads of the compressed ones.
TEST_F(SorvaiE2E, CompressionBombsEndAtTheTimeLimit) {
  // windowBits 31 writes a gzip wrapper and 15 a zlib one, matching the Content-Encoding sent with
  // each.
  const std::pair<const char*, int> bombs[] = {{"gzip", 31}, {"deflate", 15}};
  for (const auto& [encoding, windowBits] : bombs) {
    // 2^28 zero bytes, 256 MiB once decoded.
    FakeHTTPReply bomb(200, zeroBomb(size_t{1} << 28, windowBits));
    bomb.headers = {{"Content-Encoding", encoding}};
    // The handler holds its own copy of the reply.
    http_.SetHostHandler("hotevent", [bomb](const RecordedRequest&) { return bomb; });
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Call("list_sorvai_expression_fields", R"("q")", kBombTimeLimitMs);
    const auto took = std::chrono::steady_clock::now() - start;
    // Either a timeout or a query failure passes; a decoded answer or any other error fails the
    // test.
    EXPECT_TRUE(got == Fail("timeout", "request timed out") || got == QueryFailed()) << encoding << ": " << got;
    // Measured on the caller's clock, so the bound covers the whole call.
    EXPECT_LT(took, std::chrono::milliseconds(kBombTimeLimitMs + kBombMarginMs)) << encoding;
  }
}

TEST_F(SorvaiE2E, QuerySorvaiSecuritiesFromThePool) {
  // Traced: status_code 5 is written as the string "5", total is taken from the reply rather than
  // counted, the first item's market 17 becomes USHA with key 17:600000, and from the code list
  // only 000001.33 adds an item, 600000 being listed already.
  Serve("gatewaytls", R"({"status_code":5,"status_msg":"partial","data":{"total":40,"list":[
      {"code":"600000","market":"17"},{"codelist":"600000.17,000001.33"}]}})");
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"涨停 x","limit":5})"),
            Ok(R"({"query":"涨停 x","status_code":"5","status_message":"partial","total":40,"items":[)"
               R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17","source_key":"17:600000"},)"
               R"({"security":{"code":"000001","market":"USZA"},"source_market_id":"33","source_key":"000001.33"}]})"));
  // limit goes out as num, and the question is percent-encoded as UTF-8 with its space as '+'.
  EXPECT_EQ(Seen(), std::vector<std::string>{
                        "/gatewaytls/d/platform/dynamicplate/stocks/self/v3/select?num=5&query=%E6%B6%A8%E5%81%9C+x"});
  // A blank question fails; an unknown member makes the params invalid.
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":" "})"), QueryFailed());
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"q","other":1})"), InvalidParams());
}

TEST_F(SorvaiE2E, QuerySorvaiSecuritiesByMarket) {
  Serve("hotevent", R"({"result":[]})");
  quote_.AnswerRequest("id=1601", FakeStep::Reply(SorvaiExtReply(
                                      R"({"errorcode":"0","chunks_info":"c","result":[{"market":"33","codelist":"000001,000002"}]})")));
  // Traced: usza and 33 both name USZA and are kept once; limit 1 keeps only 000001 while total
  // still counts both codes; the chunks_info string becomes a one-item list; the hotevent host is
  // asked too, with the question in its path.
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"涨停","markets":["usza","33"],"limit":1})"),
            Ok(R"({"query":"涨停","markets":["USZA"],"status_code":"0","total":2,"items":[)"
               R"({"security":{"code":"000001","market":"USZA"},"source_market_id":"33","source_key":"USZA:000001"}],)"
               R"("chunks_info":["c"]})"));
  EXPECT_EQ(Seen(), std::vector<std::string>{"/hotevent/i/index/index/app/11/q/涨停"});
  std::string gbk = "id=1601&market=USZA&querykey=\xD5\xC7\xCD\xA3";  // the question as sent, in GBK
  EXPECT_EQ(SorvaiTexts(), std::vector<std::string>{gbk});

  // A numeric errorcode of -1 fails the call.
  quote_.AnswerRequest("id=1601", FakeStep::Reply(SorvaiExtReply(R"({"errorcode":-1,"errormsg":"x"})")));
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"q","markets":["17"]})"), QueryFailed());
  // A question that would add keys to the request text never reaches the server.
  const size_t before = SorvaiTexts().size();
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"q&id=1","markets":["17"]})"), QueryFailed());
  EXPECT_EQ(SorvaiTexts().size(), before);
}

// A market's text goes into every security of its code list: a 1 MiB market
// with 30 codes would make 90 MiB of text from a 1 MiB reply: query_failed.
// A market inherited by many objects of the pool is read once: 4 MiB of it
// over 4,096 objects answers as an empty pool.
TEST_F(SorvaiE2E, MarketTextsCountWhereTheyAreCopied) {
  Serve("hotevent", R"({"result":[]})");
  // Thirty codes, 600000 to 600029, all under one market of 1 MiB.
  std::string codes;
  for (int i = 0; i < 30; ++i) codes += (i != 0 ? "," : "") + std::to_string(600000 + i);
  quote_.AnswerRequest("id=1601", FakeStep::Reply(SorvaiExtReply(R"({"errorcode":"0","result":[{"market":")" +
                                                                 std::string(size_t{1} << 20, 'M') +
                                                                 R"(","codelist":")" + codes + R"("}]})")));
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"q","markets":["17"]})"), QueryFailed());

  std::string items;
  // 4,096 empty objects share the 4 MiB market member at the top of the reply.
  for (int i = 0; i < 4096; ++i) items += std::string(i != 0 ? "," : "") + "{}";
  Serve("gatewaytls", R"({"market":")" + std::string(size_t{4} << 20, 'M') + R"(","list":[)" + items + "]}");
  // With no status in the reply the answer writes status_code "0", and the empty objects give no
  // items.
  EXPECT_EQ(Call("query_sorvai_securities", R"({"query":"q"})"),
            Ok(R"({"query":"q","status_code":"0","total":0,"items":[]})"));
}

TEST_F(SorvaiE2E, QuerySorvaiRealtimeFields) {
  // Two replies are queued in request order: the first answers the USHA group, the second the USZA
  // one.
  quote_.AnswerRequest("id=1600", FakeStep::Reply(SorvaiExtReply(
                                      R"({"valueorder":["code","K"],"type":["","long"],"keyindex":[7],)"
                                      R"("codevalue":[["600000.17","12.0"],["600001","-"]]})")));
  quote_.AnswerRequest("id=1600", FakeStep::Reply(SorvaiExtReply(R"({"valueorder":["code"],"codevalue":[["1"]]})")));
  // Traced: securities are grouped by market in first-seen order, so 600001 moves ahead of USZA's
  // 1; the long cell "12.0" becomes 12, "-" leaves its cell without value, keyindex 7 goes onto
  // the column, and USZA's reply has only the code column, so its row has one cell.
  EXPECT_EQ(
      Call("query_sorvai_realtime_fields",
           R"({"securities":[{"code":"600000","market":"USHA"},{"code":"1","market":"USZA"},)"
           R"({"code":"600001","market":"USHA"}],"fields":[{"query_key":"K","index":7,"timestamp":"T"}]})"),
      Ok(R"({"securities":[{"code":"600000","market":"USHA"},{"code":"600001","market":"USHA"},)"
         R"({"code":"1","market":"USZA"}],"fields":[{"query_key":"K","index_name":"","show_name":"","timestamp":"T",)"
         R"("index":7}],"columns":[{"name":"code"},{"name":"K","type":"long","key_index":7}],"rows":[)"
         R"({"security":{"code":"600000","market":"USHA"},"code":"600000","market":"USHA","full_code":"USHA600000",)"
         R"("cells":[{"name":"code","value":"600000.17"},{"name":"K","type":"long","key_index":7,"value":12}]},)"
         R"({"security":{"code":"600001","market":"USHA"},"code":"600001","market":"USHA","full_code":"USHA600001",)"
         R"("cells":[{"name":"code","value":"600001"},{"name":"K","type":"long","key_index":7}]},)"
         R"({"security":{"code":"1","market":"USZA"},"code":"1","market":"USZA","full_code":"USZA1",)"
         R"("cells":[{"name":"code","value":"1"}]}]})"));
  // Each market's codes go out together in one request, joined by commas.
  EXPECT_EQ(SorvaiTexts(), (std::vector<std::string>{
                               "id=1600&market=USHA&codelist=600000,600001&querykey=K&keyindex=7&timestamp=T",
                               "id=1600&market=USZA&codelist=1&querykey=K&keyindex=7&timestamp=T"}));
  // A field without index fails before anything is sent: the count stays at two.
  EXPECT_EQ(Call("query_sorvai_realtime_fields",
                 R"({"securities":[{"code":"1","market":"USHA"}],"fields":[{"query_key":"K"}]})"),
            QueryFailed());
  EXPECT_EQ(SorvaiTexts().size(), 2u);
}

TEST_F(SorvaiE2E, RankBlockSecuritiesBySorvaiField) {
  quote_.AnswerRequest("id=1600", FakeStep::Reply(SorvaiExtReply(
                                      R"({"valueorder":["code","K"],"type":["","double"],"codevalue":[["600000.17","1.5"]]})")));
  // Traced: the unset offset and limit default to 0 and 20, asc is written as A and sent as
  // sortorder=0, and block id 255 goes out in hex as FF.
  EXPECT_EQ(Call("rank_block_securities_by_sorvai_field",
                 R"({"block":{"id":255},"field":{"query_key":"K","index":5},"sort_order":"asc"})"),
            Ok(R"({"block":{"id":255},"field":{"query_key":"K","index_name":"","show_name":"","timestamp":"",)"
               R"("index":5},"offset":0,"limit":20,"sort_order":"A","columns":[{"name":"code"},)"
               R"({"name":"K","type":"double"}],"items":[{"security":{"code":"600000","market":"USHA"},)"
               R"("code":"600000","market":"USHA","full_code":"USHA600000","cells":[{"name":"code",)"
               R"("value":"600000.17"},{"name":"K","type":"double","value":1.5}]}]})"));
  EXPECT_EQ(SorvaiTexts(), std::vector<std::string>{"id=1600&querykey=K&sortbegin=0&sortcount=20&keyindex=5&"
                                                    "sortorder=0&needmarket=1&sortid=0&blockid=FF"});
  // Block id 0 fails the call.
  EXPECT_EQ(Call("rank_block_securities_by_sorvai_field", R"({"block":{"id":0},"field":{"query_key":"K","index":5}})"),
            QueryFailed());
}

TEST_F(SorvaiE2E, QuerySorvai) {
  // The hotevent host names the fields, the gatewaytls host lists the securities as
  // market-plus-code strings, and one id=1600 reply per market follows.
  Serve("hotevent", R"({"result":{"g":[{"isorvai_name":"K","index":3}]}})");
  http_.SetHostHandler("gatewaytls", [](const RecordedRequest&) {
    return FakeHTTPReply(200, R"(["USHA600000","USZA000001"])");
  });
  quote_.AnswerRequest("id=1600", FakeStep::Reply(SorvaiExtReply(R"({"valueorder":["code","K"],"codevalue":[["600000",1]]})")));
  // The second market's reply has no values, so 000001 gets no row although it stays in
  // securities.
  quote_.AnswerRequest("id=1600", FakeStep::Reply(SorvaiExtReply(R"({"valueorder":["code","K"],"codevalue":[]})")));
  // The question is trimmed; the field's group g becomes query_group, and each full code's market
  // gives source_market_id 17 or 33.
  EXPECT_EQ(Call("query_sorvai", R"({"query":" q "})"),
            Ok(R"({"query":"q","fields":[{"query_group":"g","query_key":"K","index_name":"","show_name":"",)"
               R"("timestamp":"","index":3}],"securities":[{"security":{"code":"600000","market":"USHA"},)"
               R"("source_market_id":"17","source_key":"USHA600000"},{"security":{"code":"000001","market":"USZA"},)"
               R"("source_market_id":"33","source_key":"USZA000001"}],"rows":[{"security":{"code":"600000",)"
               R"("market":"USHA"},"code":"600000","market":"USHA","full_code":"USHA600000","cells":[)"
               R"({"name":"code","value":"600000"},{"name":"K","value":1}]}]})"));
  EXPECT_EQ(SorvaiTexts(), (std::vector<std::string>{
                               "id=1600&market=USHA&codelist=600000&querykey=K&keyindex=3&timestamp=",
                               "id=1600&market=USZA&codelist=000001&querykey=K&keyindex=3&timestamp="}));
  EXPECT_EQ(Call("query_sorvai", R"({"query":""})"), QueryFailed());
}

// Field keys the service names go into the value request as it wrote them.
TEST_F(SorvaiE2E, QuerySorvaiSendsTheServiceKeysAsWritten) {
  Serve("hotevent", R"({"result":[{"isorvai_name":"pe=ttm","index":2}]})");
  http_.SetHostHandler("gatewaytls", [](const RecordedRequest&) { return FakeHTTPReply(200, R"(["USHA600000"])"); });
  quote_.AnswerRequest("id=1600",
                       FakeStep::Reply(SorvaiExtReply(R"({"valueorder":["code","pe=ttm"],"codevalue":[["600000",9]]})")));
  EXPECT_EQ(Call("query_sorvai", R"({"query":"q"})"),
            Ok(R"({"query":"q","fields":[{"query_key":"pe=ttm","index_name":"","show_name":"","timestamp":"",)"
               R"("index":2}],"securities":[{"security":{"code":"600000","market":"USHA"},"source_market_id":"17",)"
               R"("source_key":"USHA600000"}],"rows":[{"security":{"code":"600000","market":"USHA"},"code":"600000",)"
               R"("market":"USHA","full_code":"USHA600000","cells":[{"name":"code","value":"600000"},)"
               R"({"name":"pe=ttm","value":9}]}]})"));
  // The '=' in pe=ttm goes into querykey unescaped.
  EXPECT_EQ(SorvaiTexts(),
            std::vector<std::string>{"id=1600&market=USHA&codelist=600000&querykey=pe=ttm&keyindex=2&timestamp="});
}

TEST_F(SorvaiE2E, ResolveSorvaiSecurities) {
  // errorcode 0 is echoed as the string "0"; the two codes yield a single item, keyed 600000.17.
  Serve("hotevent", R"({"errorcode":0,"result":{"codes":"600000.17,600000.USHA"}})");
  // num comes from limit, the question is percent-encoded as UTF-8, and JsonURL gives the URL as
  // the JSON answer writes it.
  const std::string url = HostBase("hotevent") + "/i/index/index/app/19/?num=3&query=%E8%8C%85%E5%8F%B0&stock_suffix=number";
  EXPECT_EQ(Call("resolve_sorvai_securities", R"({"query":"茅台","limit":3})"),
            Ok(R"({"query":"茅台","source_url":")" + JsonURL(url) + R"(","errorcode":"0","items":[)"
               R"({"security":{"code":"600000","market":"USHA"},"source_market_id":"17","source_key":"600000.17"}]})"));
  EXPECT_EQ(Seen(), std::vector<std::string>{
                        "/hotevent/i/index/index/app/19/?num=3&query=%E8%8C%85%E5%8F%B0&stock_suffix=number"});
  // A failing service status fails the call (a failure carries no data).
  Serve("hotevent", R"({"errorcode":1,"errmsg":"x","result":"600000.17"})");
  EXPECT_EQ(Call("resolve_sorvai_securities", R"({"query":"q"})"), QueryFailed());
}

TEST_F(SorvaiE2E, ListSorvaiHotBlocks) {
  // status_code -1 and success false still give an answer, with success written as the string
  // "false".
  Serve("hotlist", R"({"status_code":-1,"status_msg":"stale","success":false,"data":{"plate_list":[
      {"code":"1234","name":"人工智能","order":1,"etf_product_id":"159819","etf_market_id":33},{"code":"BK1"}]}})");
  const std::string url = HostBase("hotlist") + "/open/api/hot_list/v1/hot_plate/industry/data.txt";
  // Traced: code 1234 becomes block id 1234 and etf_market_id 33 maps the ETF to USZA, while BK1,
  // not a number, lands in unresolved_codes.
  EXPECT_EQ(Call("list_sorvai_hot_blocks", R"({"kind":"industry"})"),
            Ok(R"({"source_url":")" + url + R"(","kind":"industry","status_code":-1,"status_message":"stale",)"
               R"("success":"false","items":[{"block":{"id":1234,"name":"人工智能"},"order":1,)"
               R"("etf":{"code":"159819","market":"USZA"}}],"unresolved_codes":["BK1"]})"));
  EXPECT_EQ(Seen(), std::vector<std::string>{"/hotlist/open/api/hot_list/v1/hot_plate/industry/data.txt"});
  // An unknown kind such as Concept fails before any request, as the unchanged count shows.
  EXPECT_EQ(Call("list_sorvai_hot_blocks", R"({"kind":"Concept"})"), QueryFailed());
  EXPECT_EQ(Seen().size(), 1u);
}

TEST_F(SorvaiE2E, PopularityRanks) {
  // status_code "0" is written as the number 0, and rank_change 0 is left out of rank_info.
  Serve("gateway", R"({"status_code":"0","data":{"rank_info":{"rank":4,"rank_amount":100,"rank_change":0}}})");
  const std::string ushi = *marketDictionary().FindCodeByOldID(16);
  // Without a benchmark the request names index 1A0001 in market 16, usha goes out as market 17,
  // and the keys come in name order.
  const std::string query = "index_code=1A0001&index_market=16&market=17&stock=600000";
  EXPECT_EQ(Call("get_security_popularity_rank", R"({"security":{"code":"600000","market":"usha"}})"),
            Ok(R"({"source_url":")" +
               JsonURL(HostBase("gateway") + "/d/platform/clientapi/popularity/v1/get_stock_rank?" + query) +
               R"(","status_code":0,"security":{"code":"600000","market":"USHA"},"benchmark":{"security":)"
               R"({"code":"1A0001","market":")" +
               ushi + R"("}},"rank_info":{"rank":4,"rank_amount":100}})"));
  EXPECT_EQ(Seen(), std::vector<std::string>{"/gateway/d/platform/clientapi/popularity/v1/get_stock_rank?" + query});

  // A null rank_change is left out, and market 33 maps the code to USZA.
  Serve("gateway", R"({"status_code":0,"data":{"rank_top":[{"rank":1,"rank_change":null,"market":"33","code":"000001"}]}})");
  EXPECT_EQ(Call("rank_securities_by_popularity", R"({"type":2,"benchmark":{"security":{"code":"399001","market":"USZA"}}})"),
            Ok(R"({"source_url":")" + HostBase("gateway") +
               R"(/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=399001\u0026index_market=33\u0026type=2",)"
               R"("status_code":0,"type":2,"benchmark":{"security":{"code":"399001","market":"USZA"}},)"
               R"("items":[{"rank":1,"security":{"code":"000001","market":"USZA"}}]})"));

  Serve("gateway", R"({"status_code":-1,"status_msg":"busy"})");
  // A status of -1 fails the call; so does an unknown market such as UXXX.
  EXPECT_EQ(Call("get_security_popularity_rank", R"({"security":{"code":"600000","market":"17"}})"), QueryFailed());
  EXPECT_EQ(Call("get_security_popularity_rank", R"({"security":{"code":"600000","market":"UXXX"}})"), QueryFailed());
  // kind is not a member of this method's params, so they are invalid.
  EXPECT_EQ(Call("rank_securities_by_popularity", R"({"kind":1})"), InvalidParams());
}

// Loose replies read a lone escaped surrogate as U+FFFD, and a number beyond
// the float range fails only a field that reads it.
TEST_F(SorvaiE2E, BrokenEscapesAndHugeNumbersInLooseReplies) {
  const std::string fffd = "\xEF\xBF\xBD";
  Serve("hotevent", R"({"result":{"g\ud800":[{"index_name":"a\ud800","show_name":"\udc00b","unit":"%","index":"2",)"
                    R"("x":1e400}]},"big":-1e309,"huge":)" + std::string(400, '9') + "}");
  EXPECT_EQ(Call("list_sorvai_expression_fields", R"("q")"),
            Ok(R"j([{"query_group":"g)j" + fffd + R"j(","query_key":"g)j" + fffd + R"j(","index_name":"a)j" + fffd +
               R"j(","show_name":")j" + fffd + R"j(b","display_name":")j" + fffd +
               R"j(b(%)","timestamp":"","index":2,"unit":"%"}])j"));

  Serve("gateway", R"({"status_code":"0","status_msg":"ok\ude00\ud83d","big":1e400,)"
                   R"("data":{"rank_info":{"rank":4,"note":-1e309}}})");
  const std::string got = Call("get_security_popularity_rank", R"({"security":{"code":"600000","market":"usha"}})");
  EXPECT_NE(got.find(R"("status_message":"ok)" + fffd + fffd + R"(")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("rank_info":{"rank":4})"), std::string::npos) << got;
  // The default benchmark 1A0001 in market 16 is used, and the lone surrogate inside the code is
  // replaced where it stands.
  Serve("gateway", R"({"status_code":1e400,"data":{"rank_top":[{"rank":1,"market":"33","code":"0\ud8000"}]}})");
  EXPECT_EQ(Call("rank_securities_by_popularity", R"({"type":2})"),
            Ok(R"({"source_url":")" + HostBase("gateway") +
               R"(/d/platform/clientapi/popularity/v1/get_rank_hundred?index_code=1A0001\u0026index_market=16\u0026type=2",)"
               R"("status_code":0,"type":2,"benchmark":{"security":{"code":"1A0001","market":")" +
               *marketDictionary().FindCodeByOldID(16) + R"("}},"items":[{"rank":1,"security":{"code":"0)" + fffd +
               R"(0","market":"USZA"}}]})"));
  // A field that reads such a number fails as any number it cannot hold.
  Serve("gateway", R"({"data":{"rank_info":{"rank":1e400}}})");
  EXPECT_EQ(Call("get_security_popularity_rank", R"({"security":{"code":"600000","market":"usha"}})"), QueryFailed());
}

// Replies read into fixed records: a repeated member name fails, and an
// integer member must be written as an integer within 64 bits.
TEST_F(SorvaiE2E, FixedRecordRepliesAreStrict) {
  // Among the cases: a repeated member, a float form such as 12.0, 1e2, 1.5, 1.0 or 3.3e1 where an
  // integer is read, 9223372036854775808 one past the int64 maximum, and the string "2" for an
  // integer.
  const std::string rank = R"({"security":{"code":"600000","market":"USHA"}})";
  const std::string top = R"({"type":2,"benchmark":{"security":{"code":"399001","market":"USZA"}}})";
  const std::string linkage = R"({"commodity_index":{"id":"oil"}})";
  const struct {
    const char* host;
    const char* method;
    std::string params;
    std::string body;
  } cases[] = {
      {"gateway", "get_security_popularity_rank", rank, R"({"status_code":0,"status_code":1})"},
      {"gateway", "get_security_popularity_rank", rank, R"({"data":{"rank_info":{"rank":4,"rank":5}}})"},
      {"gateway", "get_security_popularity_rank", rank, R"({"data":{"rank_info":{"rank":12.0}}})"},
      {"gateway", "get_security_popularity_rank", rank, R"({"data":{"rank_info":{"rank_amount":1e2}}})"},
      {"gateway", "get_security_popularity_rank", rank, R"({"data":{"rank_info":{"rank_change":9223372036854775808}}})"},
      {"gateway", "rank_securities_by_popularity", top, R"({"status_code":0,"status_code":1})"},
      {"gateway", "rank_securities_by_popularity", top, R"({"data":{"rank_top":[{"rank":1.5}]}})"},
      {"gateway", "rank_securities_by_popularity", top, R"({"data":{"rank_top":[{"rank":1,"rank_change":"2"}]}})"},
      {"ai", "list_commodity_stock_linkage_news", linkage, R"({"status":"ok","status":"bad"})"},
      {"ai", "list_commodity_stock_linkage_news", linkage, R"({"data":{"list":[{"newsid":"a","newsid":"b"}]}})"},
      {"hotlist", "list_sorvai_hot_blocks", R"({"kind":"industry"})",
       R"({"data":{"plate_list":[{"code":"1234","order":1.0}]}})"},
      {"hotlist", "list_sorvai_hot_blocks", R"({"kind":"industry"})",
       R"({"data":{"plate_list":[{"code":"1234","market_id":"17"}]}})"},
      {"hotlist", "list_sorvai_hot_blocks", R"({"kind":"industry"})",
       R"({"data":{"plate_list":[{"code":"1234","etf_market_id":3.3e1}]}})"},
  };
  for (const auto& c : cases) {
    Serve(c.host, c.body);
    // Each body is served by the host the method asks, and every call must answer query_failed.
    EXPECT_EQ(Call(c.method, c.params), QueryFailed()) << c.body;
  }
  // Exact integers beyond a double's precision keep their value.
  Serve("gateway", R"({"data":{"rank_info":{"rank":9007199254740993}}})");
  // 9007199254740993 is 2^53 + 1, which no double holds, yet it is written back digit for digit.
  const std::string got = Call("get_security_popularity_rank", rank);
  EXPECT_NE(got.find(R"("rank_info":{"rank":9007199254740993})"), std::string::npos) << got;
}

TEST_F(SorvaiE2E, ListCommodityStockLinkageNews) {
  // The second item repeats newsid n1 and is dropped, so the title again never appears.
  Serve("ai", R"({"status":"ok","data":{"list":[{"newsid":"n1","title":"T","stocks":"600000.17,000001"},
      {"newsid":"n1","title":"again"}]}})");
  // Traced: the id is trimmed and percent-encoded as UTF-8 in indexid, status ok becomes
  // status_code, a missing time gives 0001-01-01T00:00:00Z, and each stocks entry is split at the
  // dot with its market id kept as written, 000001 having none.
  EXPECT_EQ(Call("list_commodity_stock_linkage_news", R"({"commodity_index":{"id":" 原油 ","name":"oil"}})"),
            Ok(R"({"commodity_index":{"id":"原油","name":"oil"},"source_url":")" + HostBase("ai") +
               R"(/commodity/stocklinkage/info/getconsultation?indexid=%E5%8E%9F%E6%B2%B9","status_code":"ok",)"
               R"("items":[{"id":"n1","title":"T","time_at":"0001-01-01T00:00:00Z","securities":[)"
               R"({"code":"600000","market":"17"},{"code":"000001"}]}]})"));
  EXPECT_EQ(Seen(), std::vector<std::string>{
                        "/ai/commodity/stocklinkage/info/getconsultation?indexid=%E5%8E%9F%E6%B2%B9"});
  // A blank id fails without a request, as the count of one shows.
  EXPECT_EQ(Call("list_commodity_stock_linkage_news", R"({"commodity_index":{"id":" "}})"), QueryFailed());
  EXPECT_EQ(Seen().size(), 1u);
}

}  // namespace
}  // namespace quote::testing
