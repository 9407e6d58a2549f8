/*
 * Tests decoding of flash news replies into items and filters, and how decoding draws records and
 * text bytes from the budget scope. It also covers security normalization, the URL built for each
 * of the page, newer and older traversals, and the request headers. Each reply is parsed by
 * parseFlashNewsResponse and written back through the result's Write, so one JSON string shows
 * both which members were decoded and which empty ones were left out.
 */
#include "quote/news/news_flash.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"

namespace quote {
namespace {

// Every failed parse collapses to "error", so the cases below cannot tell one failure from
// another.
std::string flashJSON(std::string_view body) {
  auto r = parseFlashNewsResponse(body);
  if (!r) return "error";
  JsonWriter w;
  r->Write(w);
  return w.str();
}

// The reply shapes the service sends: status under either name, numbers or
// texts for ids and times, securities under four names, tags under two.
TEST(NewsFlashTest, ReplyShapes) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // These cases establish the decoding rules. A "code" text wins over status_code, but an empty
  // msg falls back to status_msg. Numbers become text, and 3.0 is written as "3". A blank digest
  // is replaced by summary. Securities from stock and fields are merged on code and market
  // regardless of letter case: the first entry keeps its code and source_market, and a later entry
  // supplies the name. A blank code is dropped, and a code like "17:600000" or "USHA600000" is
  // split into market and code. An empty tags list falls back to tagInfo, and a null type is
  // omitted. createTime and updateTime become ctime and rtime. An object source is written as JSON
  // text. lbs entries are not trimmed, and a null item becomes {}.
  const Case cases[] = {
      {"status_code fallback", R"({"status_code":200,"status_msg":" ok "})",
       R"({"code":"200","msg":"ok","items":[],"filters":[]})"},
      {"code wins", R"({"code":"0","status_code":500,"msg":"","status_msg":"bad"})",
       R"({"code":"0","msg":"bad","items":[],"filters":[]})"},
      {"numeric code", R"({"code":200,"time":1700000000.5,"data":{"total":3.0}})",
       R"({"code":"200","time":"1700000000.5","items":[],"filters":[],"total":"3"})"},
      {"title number", R"({"data":{"list":[{"title":5}]}})", "error"},
      {"list not array", R"({"data":{"list":{}}})", "error"},
      {"not an object", R"([1])", "error"},
      {"summary as digest", R"({"data":{"list":[{"id":7,"seq":"8","digest":" ","summary":" s "}]}})",
       R"({"items":[{"id":"7","seq":"8","digest":"s"}],"filters":[]})"},
      {"securities merged",
       R"({"data":{"list":[{"stock":[{"stockCode":"600000","stockMarket":"17"}],)"
       R"("fields":[{"stockCode":"600000","stockMarket":"usha","name":" PF "},{"stockCode":" ","name":"x"}]}]}})",
       R"({"items":[{"securities":[{"security":{"code":"600000","market":"USHA"},"name":"PF","source_market":"17"}]}],"filters":[]})"},
      {"old id in code", R"({"data":{"list":[{"stocks":[{"stockCode":"17:600000"}]}]}})",
       R"({"items":[{"securities":[{"security":{"code":"600000","market":"USHA"}}]}],"filters":[]})"},
      {"full code", R"({"data":{"list":[{"field":[{"stockCode":"USHA600000"},{"stockCode":"USZA000001","stockMarket":"usza"}]}]}})",
       R"({"items":[{"securities":[{"security":{"code":"600000","market":"USHA"}},{"security":{"code":"000001","market":"USZA"},"source_market":"usza"}]}],"filters":[]})"},
      {"tagInfo fallback",
       R"({"data":{"list":[{"tags":[],"tagInfo":[{"id":1,"name":" a ","score":0.5,"type":null},{"name":"b"}]}]}})",
       R"({"items":[{"tags":[{"id":"1","name":"a","score":"0.5"},{"name":"b"}]}],"filters":[]})"},
      {"tags win", R"({"data":{"list":[{"tags":[{"name":"t"}],"tagInfo":[{"name":"i"}]}]}})",
       R"({"items":[{"tags":[{"name":"t"}]}],"filters":[]})"},
      {"securities merged whatever the letter case",
       R"({"data":{"list":[{"stock":[{"stockCode":"ab1","stockMarket":"usha"}],)"
       R"("fields":[{"stockCode":"AB1","stockMarket":"USHA","name":"n"}]}]}})",
       R"({"items":[{"securities":[{"security":{"code":"ab1","market":"USHA"},"name":"n","source_market":"usha"}]}],"filters":[]})"},
      // Items are decoded one after another: nothing of one is left in the next.
      {"items apart",
       R"({"data":{"list":[{"id":1,"title":"t","digest":"d","stock":[{"stockCode":"USHA600000"}],)"
       R"("tags":[{"name":"a"}],"tagInfo":[{"name":"b"}],"lbs":[{"city":"c"}],"ctime":5,"short":"s"},)"
       R"({"id":2,"summary":"u"},null]}})",
       R"({"items":[{"id":"1","title":"t","digest":"d","securities":[{"security":{"code":"600000","market":"USHA"}}],)"
       R"("tags":[{"name":"a"}],"ctime":"5","short":"s","lbs":[{"city":"c"}]},{"id":"2","digest":"u"},{}],"filters":[]})"},
      {"times and rest",
       R"({"data":{"list":[{"createTime":1,"updateTime":"2","source":{"a":1},"picUrl":true,"import":null,)"
       R"("lbs":[{"province":" p "}],"readAmount":10,"shareAmount":"1e3","short":" s ","nature":" n ","color":" c "}],)"
       R"("filter":[{"id":1,"name":" f ","bury":false}]}})",
       R"({"items":[{"color":"c","ctime":"1","rtime":"2","source":"{\"a\":1}","picUrl":"true","short":"s","nature":"n",)"
       R"("lbs":[{"province":" p "}],"readAmount":"10","shareAmount":"1e3"}],"filters":[{"id":"1","name":"f","bury":"false"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(flashJSON(c.body), c.want) << c.name;
}

// An item's security and tag lists are records of the reply: counted with
// the rest of it, they fail past the limit before any entry is decoded.
TEST(NewsFlashTest, ItemListsCountAsRecords) {
  const std::string body =
      R"({"data":{"list":[{"stock":[{"stockCode":"600000"},{"stockCode":"600001"}],"tags":[{"name":"a"}]}]}})";
  // A first pass in a fresh scope measures how many records this body uses.
  size_t records = 0;
  {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(parseFlashNewsResponse(body));
    records = budget::Current().records;
  }
  // The two securities and the tag, beside the page's list of one item.
  EXPECT_GE(records, 3u);
  // With records-1 records of room the parse fails, and with exactly records it passes, so landing
  // exactly on kMaxRecords is still allowed.
  for (const size_t room : {records - 1, records}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - room));
    auto r = parseFlashNewsResponse(body);
    // The limit is checked before any entry is decoded, so the failure shows up as
    // ErrReplyTooLarge.
    if (room == records) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
  }
}

// A number is laid out without an exponent (1e308, five bytes of the reply,
// is 309 digits): what that makes counts as text, every member of an item
// and of the page; a text member is the reply's own and does not.
TEST(NewsFlashTest, NumbersLaidOutCountAsText) {
  // Each numeric member written without an exponent grows far beyond its bytes in the reply. The
  // texts "t" and "1e308" are kept as given and add nothing to the made-text count.
  const std::string body =
      R"({"code":1e308,"data":{"list":[{"id":1e308,"seq":-1e-308,"title":"t","ctime":1e300,"readAmount":"1e308",)"
      R"("tags":[{"score":1e200}],"stock":[{"stockCode":1e100,"stockMarket":"17"}]}],"total":1e250}})";
  uint64_t made = 0;
  {
    const Context background = Context::Background();
    budget::Scope b(background);
    auto r = parseFlashNewsResponse(body);
    ASSERT_TRUE(r) << r.error().message();
    const NewsFlashItem& it = r->items.at(0);
    // 1e308 is written as "1" followed by 308 zeros.
    EXPECT_EQ(it.id, "1" + std::string(308, '0'));
    EXPECT_EQ(it.seq.size(), 311u);  // "-0." and 308 digits
    EXPECT_EQ(it.read_amount, "1e308");
    // Sums the texts made from numbers: code, id, seq, ctime, the tag score, the security code and
    // total.
    made = r->code.size() + it.id.size() + it.seq.size() + it.ctime.size() + it.tags.at(0).score.size() +
           it.securities.at(0).security.code.size() + r->total.size();
    // Beside them only the market each security keeps twice counts.
    EXPECT_EQ(budget::Current().text, made + it.securities.at(0).security.market.String().size());
    // The measured total, the market included, is used as the size of the reply's made text below.
    made = budget::Current().text;
  }
  // Preloads the scope so that the parse lands exactly on kMaxTextBytes, which passes, or one byte
  // over, which fails.
  for (const uint64_t before : {budget::kMaxTextBytes - made, budget::kMaxTextBytes - made + 1}) {
    const Context background = Context::Background();
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(before));
    auto r = parseFlashNewsResponse(body);
    if (before + made <= budget::kMaxTextBytes) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge)) << r.error().message();
  }
}

// A long list of one item's securities merges as a short one does.
TEST(NewsFlashTest, LongSecurityListMerged) {
  // All forty entries name one security, and only the second (with a lowercase prefix) carries a
  // name. They are expected to merge into one security with name PF, followed by the fields entry.
  std::string stock;
  for (int i = 0; i < 40; ++i) {
    stock += std::string(i > 0 ? "," : "") + (i == 1 ? R"({"stockCode":"usha600000","name":"PF"})" : R"({"stockCode":"USHA600000"})");
  }
  EXPECT_EQ(flashJSON(R"({"data":{"list":[{"stock":[)" + stock + R"(],"fields":[{"stockCode":"USZA000001"}]}]}})"),
            R"({"items":[{"securities":[{"security":{"code":"600000","market":"USHA"},"name":"PF"},)"
            R"({"security":{"code":"000001","market":"USZA"}}]}],"filters":[]})");
}

TEST(NewsFlashTest, NormalizeSecurity) {
  struct Case {
    std::string code, market, want_code, want_market;
  };
  const Case cases[] = {
      {" 600000 ", " usha ", "600000", "USHA"},
      {"17:600000", "", "600000", "USHA"},
      {"USHA:600000", "USZA", "600000", "USZA"},
      {"usha600000", "", "600000", "USHA"},
      {"600000", "999", "600000", "999"},
  };
  for (const Case& c : cases) {
    // An explicit market overrides a prefix inside the code. An unknown market such as "999" is
    // kept as given, and the market is upper-cased and trimmed.
    Security s = normalizeFlashNewsSecurity(c.code, c.market);
    EXPECT_EQ(s.code, c.want_code) << c.code;
    EXPECT_EQ(s.market.String(), c.want_market) << c.code;
  }
}

TEST(NewsFlashTest, RequestForms) {
  using namespace std::string_literals;
  struct Case {
    void (*setup)(NewsFlashItemsRequest&);
    std::string want;
  };
  // The cases define the URL rules. No traversal means "page", with page 1 and pagesize 20. A
  // non-positive page_size falls back to 20. tag and page_time are trimmed, and the tag is
  // form-encoded (a space becomes "+", "&" becomes %26). "newer" requires sequence and created_at,
  // and defaults envTag to reqfix and tagId to 21101; a negative tag_id passes through. "older"
  // defaults seq to 0. Setting a field that belongs to another traversal is rejected, and
  // traversal names are case-sensitive. In every URL the query keys appear in alphabetical order.
  const Case cases[] = {
      {[](NewsFlashItemsRequest&) {}, "page B/tapp/news/push/stock/?callback=&ctime=&format=json&page=1&pagesize=20&tag=&trace=website"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "page"s; r.tag = " a b&c "s; r.page = 3; r.page_size = -1; r.page_time = " 17 "s; },
       "page B/tapp/news/push/stock/?callback=&ctime=17&format=json&page=3&pagesize=20&tag=a+b%26c&trace=website"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "newer"s; r.sequence = " 5 "s; r.created_at = " 170 "s; },
       "newer B/app/flash/flashnews/v1/refresh?createTime=170&envTag=reqfix&seq=5&tagId=21101"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "newer"s; r.tag_id = -3; r.sequence = "5"s; r.created_at = "170"s; r.environment = "e"s; },
       "newer B/app/flash/flashnews/v1/refresh?createTime=170&envTag=e&seq=5&tagId=-3"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "older"s; }, "older B/app/flash/flashnews/v1/list?seq=0&tagId=21101"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "older"s; r.tag_id = 9; r.sequence = "44"s; }, "older B/app/flash/flashnews/v1/list?seq=44&tagId=9"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "page"s; r.tag_id = 1; }, "page traversal accepts tag, page, page_size, and page_time only"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "newer"s; r.page = 2; }, "newer traversal accepts tag_id, sequence, created_at, and environment only"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "newer"s; }, "sequence is required for newer traversal"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "newer"s; r.sequence = "5"s; }, "created_at is required for newer traversal"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "older"s; r.environment = "e"s; }, "older traversal accepts tag_id and sequence only"},
      {[](NewsFlashItemsRequest& r) { r.traversal = "Page"s; }, "unsupported news flash traversal \"Page\""},
  };
  for (const Case& c : cases) {
    NewsFlashItemsRequest req;
    c.setup(req);
    // The base "B" is put in front of the path exactly as given.
    auto u = buildNewsFlashItemsURL("B", req);
    EXPECT_EQ(u ? u->traversal + " " + u->url : std::string(u.error().message()), c.want);
  }
  HeaderMap h = newsFlashHeaders("https://news.example.invalid:8443/prefix");
  // The Referer keeps the scheme, host and port of the base, with the path replaced by "/".
  EXPECT_EQ(h["Referer"], "https://news.example.invalid:8443/");
  EXPECT_EQ(h["Accept"], "application/json,text/plain,*/*");
  EXPECT_EQ(h["User-Agent"], "Mozilla/5.0");
}

}  // namespace
}  // namespace quote
