// The news methods through CallAlloc against the fake HTTP host and the fake
// quote server: exact URLs, headers and request texts, exact results.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/codec/gbk.h"
#include "internal/support/bytes.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "internal/support/xml_read.h"
#include "quote/news/news_dates.h"
#include "quote/news/news_feeds.h"
#include "support/e2e.h"
#include "support/fake_news.h"
#include "support/json_text.h"
#include "support/stderr_capture.h"

namespace quote {
namespace {

using testing::FakeHTTPReply;
using testing::FakeStep;
using testing::JsonURL;
using testing::RecordedRequest;

// Fixture over the shared E2E harness: Serve installs canned HTTP hosts, and Targets and TextsWith
// read back what the fake HTTP host and the fake quote server received, for the exact-traffic
// checks at the end of each test.
class NewsE2E : public testing::E2ETest {
 protected:
  // Answers every request of a host kind with `body` and keeps the targets.
  void Serve(const std::string& kind, std::string body, int status = 200) {
    // The lambda copies body and status, so the handler outlives this call; calling Serve again
    // for the same kind replaces the answer, which the loops below rely on.
    http_.SetHostHandler(kind, [body, status](const RecordedRequest&) { return FakeHTTPReply(status, body); });
  }
  // Path and query of every request the fake HTTP host received.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    // "?" is added only when a query exists, so a target reads "/flow/pc/..." rather than ending
    // in a bare "?".
    for (const RecordedRequest& r : http_.Requests()) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    return out;
  }
  // Substring match on the quote server's request texts, used with keys such as "id=1001" to pick
  // one request kind out of all traffic.
  std::vector<std::string> TextsWith(std::string_view key) const {
    std::vector<std::string> out;
    for (const std::string& t : quote_.requestTexts()) {
      if (t.find(key) != std::string::npos) out.push_back(t);
    }
    return out;
  }
  // Base URL of one fake host kind; recorded targets show the same kind as their first path
  // segment, e.g. "/flow/...".
  std::string Base(std::string_view kind) const { return HostBase(kind); }
};

// Formats in the local zone, so expected times follow the machine's time zone instead of being
// fixed text.
std::string timeJSON(int64_t unix) { return FormatRFC3339(Time::LocalFromUnix(unix)); }

TEST_F(NewsE2E, NewsPageTimelineAndCursors) {
  // Two items, the second with only an id and a title; "offset" is the cursor a later call passes
  // back.
  Serve("flow", R"({"status_code":0,"status_msg":"ok","offset":"c/2","data":[{"itemId":"1","jumpUrl":"j",)"
                R"("title":"t","date":"2024-05-06","tag":"g","abstract":"a"},)"
                R"({"itemId":"2","title":"u"}]})");
  // Code padded with spaces and a lowercase market: the result trims the code but keeps "usha" as
  // written, while the URL path carries 17 for it.
  const std::string sec = R"("security":{"code":" 600000 ","market":"usha"})";
  // Items without a parsed time get the zero instant "0001-01-01T00:00:00Z", and each item lists
  // the requested security. itemId, jumpUrl and tag become item_id, url and type.
  const std::string want =
      R"({"info_type":14339,"source_url":")" + Base("flow") +
      R"(/pc/timeline/v1/base/news/17/600000/first/0","status_code":0,"status_message":"ok","offset":"c/2",)"
      R"("items":[{"item_id":"1","time":"2024-05-06","title":"t","url":"j","abstract":"a","type":"g",)"
      R"("published_at":"0001-01-01T00:00:00Z","securities":[{"code":"600000","market":"usha"}]},)"
      R"({"item_id":"2","title":"u","published_at":"0001-01-01T00:00:00Z",)"
      R"("securities":[{"code":"600000","market":"usha"}]}],)"
      R"("security":{"code":"600000","market":"usha"},"market":"usha"})";
  // No traversal: the first page is asked with cursor "first" and direction 0.
  EXPECT_EQ(Call("list_news_items", R"({"category":14339,)" + sec + "}"), Ok(want));
  // The offset goes back as the cursor, forward (newer) and back (older),
  // escaped as one path segment (the fake host shows paths decoded).
  for (const auto& [dir, seg] : {std::pair{"newer", "1"}, std::pair{"older", "0"}}) {
    // The cursor " c/2 " is trimmed; newer maps to 1 and older to 0 at the end of the path.
    const std::string got = Call("list_news_items", R"({"category":14339,)" + sec +
                                                        R"(,"traversal":{"direction":")" + dir +
                                                        R"(","cursor":" c/2 "}})");
    // source_url carries the cursor escaped, "c%2F2", so the slash stays inside one segment.
    EXPECT_NE(got.find(R"("source_url":")" + Base("flow") + "/pc/timeline/v1/base/news/17/600000/c%2F2/" + seg +
                       R"(")"),
              std::string::npos)
        << got;
  }
  // The recorded paths show "c/2" because the fake host decodes them; three calls, three requests.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/flow/pc/timeline/v1/base/news/17/600000/first/0",
                                                 "/flow/pc/timeline/v1/base/news/17/600000/c/2/1",
                                                 "/flow/pc/timeline/v1/base/news/17/600000/c/2/0"}));
}

TEST_F(NewsE2E, NewsPageFixedFeedAndFallback) {
  // An empty data array comes back as "items":[] rather than null.
  Serve("flow", R"({"status_code":0,"data":[]})");
  Serve("indexlist", "<rss><channel><item><pubDate>2024-05-06 10:00:00</pubDate><title> T </title>"
                     "<clientlink>http://x/1</clientlink><description>D</description></item></channel></rss>");
  Serve("ai", R"({"result":[{"title":"r","url":"u","ctime":"x"}]})");
  // Category 14356 with a security uses the fixed "yaowen" flow feed, not a per-security timeline.
  EXPECT_EQ(Call("list_news_items", R"({"category":14356,"security":{"code":"600000","market":"USHA"}})"),
            Ok(R"({"info_type":14356,"source_url":")" + Base("flow") +
               R"(/app/fixed/v1/operation/yaowen/first/0","status_code":0,"items":[],)"
               R"("security":{"code":"600000","market":"USHA"},"market":"USHA"})"));
  // 10241 without a security has no timeline URL: the routed index list page.
  EXPECT_EQ(Call("list_news_items", R"({"category":10241})"),
            Ok(R"({"info_type":10241,"source_url":")" + Base("indexlist") +
               R"(/list/510/index.xml","status_code":0,"items":[{"time":"2024-05-06 10:00:00","title":"T",)"
               R"("url":"http://x/1","abstract":"D","published_at":"0001-01-01T00:00:00Z"}]})"));
  // Category 14367 with only a market goes to the ai host; its URL has a query, so the expectation
  // passes through JsonURL.
  EXPECT_EQ(Call("list_news_items", R"({"category":14367,"market":"USZA"})"),
            Ok(R"({"info_type":14367,"source_url":")" +
               JsonURL(Base("ai") + "/transfer/openapi/transfer/?webapp=5&websource=1&limit=100&listid=cl_020002") +
               R"(","status_code":0,)"
               R"("items":[{"time":"x","title":"r","url":"u","published_at":"0001-01-01T00:00:00Z"}],"market":"USZA"})"));
  // One request per call, in call order, each on its own host kind.
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "/flow/app/fixed/v1/operation/yaowen/first/0", "/indexlist/list/510/index.xml",
                           "/ai/transfer/openapi/transfer/?webapp=5&websource=1&limit=100&listid=cl_020002"}));
}

// A routed feed ignores direction and cursor, so a cursor that could not go
// into a flow URL is no reason to refuse it; a flow-feed request still refuses
// it and does not fall back.
TEST_F(NewsE2E, RoutedFeedIgnoresTheCursor) {
  Serve("flow", R"({"status_code":0,"data":[]})");
  Serve("indexlist", "<rss><channel></channel></rss>");
  // Without a security, category 10241 routes to the index list, so the cursor "." is accepted and
  // unused.
  EXPECT_EQ(Call("list_news_items", R"({"category":10241,"traversal":{"direction":"older","cursor":"."}})"),
            Ok(R"({"info_type":10241,"source_url":")" + Base("indexlist") +
               R"(/list/510/index.xml","status_code":0,"items":[]})"));
  // With a security the same category uses the flow feed, where ".." is refused.
  EXPECT_EQ(Call("list_news_items", R"({"category":10241,"security":{"code":"600000","market":"USHA"},)"
                                    R"("traversal":{"direction":"older","cursor":".."}})"),
            QueryFailed());
  // Only the first call reached a host: the refused call neither asked the flow host nor fell back
  // to the index list.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/indexlist/list/510/index.xml"}));
}

// Every XML reply is read alike: the first element only, white space before
// the declaration (which still names the charset), and a DOCTYPE skipped
// unread, whose entities are unknown.
TEST_F(NewsE2E, XMLRepliesFirstElementBlankAndDoctype) {
  const std::string item = "<item><title>T</title></item>";
  const std::string want = Ok(R"({"info_type":10241,"source_url":")" + Base("indexlist") +
                              R"(/list/510/index.xml","status_code":0,"items":[{"title":"T",)"
                              R"("published_at":"0001-01-01T00:00:00Z"}]})");
  // Each entry pairs a body with whether the call should succeed. A DOCTYPE may declare entities
  // only while nothing references them; a reference to an internally declared entity, or to one
  // that is never declared, fails the call.
  const std::pair<std::string, bool> feeds[] = {
      {"<rss>" + item + "</rss>\n<rss/>", true},
      {"<rss>" + item + "</rss><x>&undefined;</x>", true},
      {" \r\n<?xml version=\"1.0\" encoding=\"GBK\"?><rss>" + item + "</rss>", true},
      {"<!DOCTYPE rss PUBLIC \"-//Example//DTD RSS//EN\" \"http://127.0.0.1:1/rss.dtd\"><rss>" + item + "</rss>",
       true},
      {"<!DOCTYPE rss [<!ENTITY t \"T\"><!ATTLIST rss v CDATA \"1\">]><rss>" + item + "</rss>", true},
      {"<!DOCTYPE rss [<!ENTITY t \"T\">]><rss><item><title>&t;</title></item></rss>", false},
      {"<!DOCTYPE rss SYSTEM \"file:///etc/hostname\"><rss><item><title>&t;</title></item></rss>", false},
  };
  for (const auto& [body, ok] : feeds) {
    Serve("indexlist", body);
    // Serve replaces the host's answer each round, so every body is read by a fresh call.
    EXPECT_EQ(Call("list_news_items", R"({"category":10241})"), ok ? want : QueryFailed()) << body;
  }

  // The information server's lists, GBK-labelled after a blank.
  auto listReply = [](const std::string& doc) {
    std::string payload;
    // The document is preceded by its byte length as a 4-byte little-endian prefix.
    AppendLE<uint32_t>(payload, static_cast<uint32_t>(doc.size()));
    return FakeStep::Reply(testing::InfoExtReply(payload + doc));
  };
  // The title is sent GBK-encoded under a GBK declaration and must come back as UTF-8.
  const std::string data = "<dataset infoid=\"\"><data><op>add</op><time>0</time><title>" +
                           *codec::EncodeUTF8ToGBK("标题") + "</title><id>9</id><code>x</code></data></dataset>";
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
  // The since instant 2023-11-14T22:13:20Z is Unix second 1700000000.
  const std::string params = R"({"category":14359,"traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})";
  quote_.AnswerRequest("id=1001", listReply(gbk + "<infodata>" + data + "</infodata>"));
  // The plain document's result is the baseline that every variant below must reproduce exactly.
  const std::string plain = Call("list_news_items", params);
  ASSERT_NE(plain.find(R"("title":"标题")"), std::string::npos) << plain;
  // A blank before the declaration, a trailing sibling and an external DOCTYPE all keep the
  // baseline, while a referenced internal entity fails.
  const std::pair<std::string, bool> lists[] = {
      {" " + gbk + "<infodata>" + data + "</infodata>", true},
      {gbk + "<infodata>" + data + "</infodata><x/>", true},
      {gbk + "<!DOCTYPE infodata SYSTEM \"http://127.0.0.1:1/x.dtd\"><infodata>" + data + "</infodata>", true},
      {gbk + "<!DOCTYPE infodata [<!ENTITY e \"boom\">]><infodata>" + data + "<x>&e;</x></infodata>", false},
  };
  for (const auto& [doc, ok] : lists) {
    quote_.AnswerRequest("id=1001", listReply(doc));
    EXPECT_EQ(Call("list_news_items", params), ok ? plain : QueryFailed()) << doc;
  }
}

// A title beyond the XML reader's text limit fails the call with the reader's
// own error, and nothing reaches the host's standard error (where libxml2
// prints that error itself), whichever thread calls.
TEST_F(NewsE2E, RoutedFeedTitleBeyondTheTextLimit) {
  // One byte over kMaxXMLText inside a single title element.
  Serve("indexlist", "<rss><channel><item><title>" + std::string(kMaxXMLText + 1, 'T') +
                         "</title></item></channel></rss>");
  std::string got;
  // The lambda writes into got by reference, so each run's result is checked right after it.
  const auto call = [&] { got = Call("list_news_items", R"({"category":10241})"); };
  EXPECT_EQ(testing::StderrDuring(call), "");
  EXPECT_EQ(got, QueryFailed());
  // A second run on a new thread must be just as quiet, so the error handling is not tied to the
  // thread that ran first.
  EXPECT_EQ(testing::StderrDuring([&] { std::thread(call).join(); }), "");
  EXPECT_EQ(got, QueryFailed());
  // Direct library call over the client's GET function, to see the error text that the JSON call
  // only reports as a failed query.
  HttpGetQuery get = [](const Context& ctx, std::string_view url, const HeaderMap& h) {
    return httpGetBytesWithHeadersContextClient(ctx, nullptr, url, h);
  };
  auto r = listRoutedInformation(Context::Background(), 10241, get);
  ASSERT_FALSE(r);
  // The message names the limit in bytes.
  EXPECT_EQ(r.error().message(), "xml: a text is longer than 10000000 bytes");
}

// The stock list, futures and plain news web feeds sit behind fixed flow feeds
// in the news list, so their routed pages are read here directly over the
// client's real GET road against the fake host.
TEST_F(NewsE2E, OtherRoutedHosts) {
  const std::string rss = "<rss><item><title>x</title></item></rss>";
  // Every routed host answers with the same one-item feed.
  for (const char* kind : {"stocklist", "futures", "newswebplain"}) Serve(kind, rss);
  HttpGetQuery get = [](const Context& ctx, std::string_view url, const HeaderMap& h) {
    return httpGetBytesWithHeadersContextClient(ctx, nullptr, url, h);
  };
  // Categories 32770, 14365 and 10246 map to stocklist, futures and newswebplain, in the order of
  // the targets below.
  for (InfoType category : {32770, 14365, 10246}) {
    auto r = listRoutedInformation(Context::Background(), category, get);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].title, "x");
  }
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/stocklist/hks/hknews_list/index.xml",
                                                 "/futures/qhgd_list/index.xml",
                                                 "/newswebplain/cjzx_list/index.xml"}));
  // Only the start of the result is checked: {"ok":true, is 11 characters.
  EXPECT_EQ(Call("list_news_items", R"({"category":14365})").substr(0, 11), R"({"ok":true,)");
  // The news-list call for 14365 ends on the same futures page.
  EXPECT_EQ(Targets().back(), "/futures/qhgd_list/index.xml");
}

TEST_F(NewsE2E, NewsFailures) {
  // A flow page whose status is not 0.
  Serve("flow", testing::FlowNewsPage(1, "o", 1));
  const std::string sec = R"("security":{"code":"600000","market":"USHA"})";
  // A status other than 0 fails the call (the result travels only inside the library).
  EXPECT_EQ(Call("list_news_items", R"({"category":14339,)" + sec + "}"), QueryFailed());
  // Each case fails before a request: category 0, an unknown mode, a cursor with direction first,
  // a market differing from the security's, neither market nor security, and a market holding
  // slashes.
  for (const std::string& params : std::vector<std::string>{
           R"({"category":0})",
           R"({"category":14339,"traversal":{"mode":"later"}})",
           R"({"category":14339,"traversal":{"direction":"first","cursor":"x"}})",
           R"({"category":14339,"market":"USZA",)" + sec + "}",
           R"({"category":14339})",
           R"({"category":14339,"security":{"code":"600000","market":"../../x"}})",
       }) {
    EXPECT_EQ(Call("list_news_items", params), QueryFailed()) << params;
  }
  // An unknown field and an out-of-range summary_mode fail parameter decoding instead of the
  // query.
  EXPECT_EQ(Call("list_news_items", R"({"category":14339,"extra":1})"), InvalidParams());
  EXPECT_EQ(Call("list_news_items", R"({"category":14339,"summary_mode":256})"), InvalidParams());
  EXPECT_EQ(Targets().size(), 1u);  // only the first call reached the host
}

TEST_F(NewsE2E, NewsSinceMode) {
  // Item 9 carries "33:000001" and summ/source lines; item 10 has time 0 and an unparsable code
  // "x".
  quote_.AnswerRequest("id=1001", FakeStep::Reply(testing::InfoExtReply(testing::InfoListPayload(
                                      {{"9", 1700000000, "T", "33:000001", "summ=S\nsource=src"},
                                       {"10", 0, "Z", "x", ""}}))));
  // "usha" and "USHA" agree, unlike USZA against USHA above; the result keeps the security's
  // "USHA".
  const std::string got = Call("list_news_items", R"({"category":14359,"market":"usha","advertorial":true,)"
                                                  R"("security":{"code":"600000","market":"USHA"},)"
                                                  R"("traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})");
  // time is the local RFC 3339 text cut into date and clock, joined by a space. 33:000001 resolves
  // to USZA 000001, summ becomes abstract, and the requested security is appended to each item's
  // list.
  EXPECT_EQ(got, Ok(R"({"info_type":14359,"status_code":0,"items":[{"item_id":"9","time":")" +
                    timeJSON(1700000000).substr(0, 10) + " " + timeJSON(1700000000).substr(11, 8) +
                    R"(","title":"T","abstract":"S","published_at":")" + timeJSON(1700000000) +
                    R"(","source":"src","securities":[{"code":"000001","market":"USZA"},)"
                    R"({"code":"600000","market":"USHA"}]},{"item_id":"10","time":")" +
                    timeJSON(0).substr(0, 10) + " " + timeJSON(0).substr(11, 8) +
                    R"(","title":"Z","published_at":")" + timeJSON(0) +
                    R"(","securities":[{"code":"600000","market":"USHA"}]}],)"
                    R"("security":{"code":"600000","market":"USHA"},"market":"USHA"})"));
  auto texts = TextsWith("id=1001");
  ASSERT_EQ(texts.size(), 1u);
  // since becomes LastTextTime=1700000000; advertorial true is sent as 1, together with summary=1.
  EXPECT_NE(texts[0].find("&textid=14359&LastTextTime=1700000000&summary=1&code=600000&market=USHA&advertorial=1"),
            std::string::npos)
      << texts[0];
  // since mode takes no cursor.
  EXPECT_EQ(Call("list_news_items", R"({"category":14359,"traversal":{"mode":"since","cursor":"x"}})"),
            QueryFailed());
}

TEST_F(NewsE2E, ResearchReports) {
  Serve("flow", R"({"status_code":0,"offset":"n","data":[{"itemId":"r1","date":"2024-05-06","title":"T",)"
                R"("org":"O","researcher":"R","honor":"H","rating":"buy","ratingChange":"up","eps":"1.2",)"
                R"("price":"10","jumpUrl":"j","abstract":"a"}]})");
  // A market of "17" is accepted as given and lands in the path; the cursor "a b" is escaped to
  // "a%20b", and older maps to 0.
  EXPECT_EQ(Call("list_security_research_reports",
                 R"({"security":{"code":"600000","market":"17"},"traversal":{"direction":"older","cursor":"a b"}})"),
            Ok(R"({"security":{"code":"600000","market":"17"},"source_url":")" + Base("flow") +
               R"(/pc/timeline/v1/report/17/600000/a%20b/0","status_code":0,"offset":"n","items":[{"item_id":"r1",)"
               R"("time":"2024-05-06","published_at":")" +
               FormatRFC3339(parseNewsDateTime("2024-05-06")) +
               R"(","title":"T","url":"j","abstract":"a","org":"O","researcher":"R","honor":"H","rating":"buy",)"
               R"("rating_change":"up","eps":"1.2","price":"10"}]})"));
  // Reports do not support since mode; this fails without a request.
  EXPECT_EQ(Call("list_security_research_reports",
                 R"({"security":{"code":"600000","market":"USHA"},"traversal":{"mode":"since"}})"),
            QueryFailed());
  Serve("flow", R"({"status_code":3,"status_msg":"x","data":[]})");
  EXPECT_EQ(Call("list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
  // Only the first report call and the status-3 call reached the host.
  EXPECT_EQ(Targets().size(), 2u);
}

TEST_F(NewsE2E, FlashNewsFormsAndHeaders) {
  Serve("newsweb", R"({"code":200,"msg":"ok","data":{"list":[{"id":1,"title":" t ",)"
                   R"("stock":[{"stockCode":"17:600000"}]}],"filter":[{"id":2,"name":"f"}],"total":1}})");
  // The tag "a b" is form-encoded as "a+b", page and pagesize default to 1 and 20, the title is
  // trimmed, "17:600000" resolves to USHA 600000, and numeric fields come back as strings.
  EXPECT_EQ(Call("list_news_flash_items", R"({"tag":"a b"})"),
            Ok(R"({"traversal":"page","source_url":")" +
               JsonURL(Base("newsweb") +
                       "/tapp/news/push/stock/?callback=&ctime=&format=json&page=1&pagesize=20&tag=a+b&trace=website") +
               R"(",)"
               R"("code":"200","msg":"ok","items":[{"id":"1","title":"t","securities":[{"security":)"
               R"({"code":"600000","market":"USHA"}}]}],"filters":[{"id":"2","name":"f"}],"total":"1"})"));
  // newer goes to the refresh endpoint with createTime and seq; older, below, goes to list with
  // seq=0.
  EXPECT_EQ(Call("list_news_flash_items", R"({"traversal":"newer","sequence":"5","created_at":"170"})").substr(0, 11),
            R"({"ok":true,)");
  EXPECT_EQ(Call("list_news_flash_items", R"({"traversal":"older"})").substr(0, 11), R"({"ok":true,)");
  // page is refused together with a newer traversal, so no fourth flash request comes from this
  // call.
  EXPECT_EQ(Call("list_news_flash_items", R"({"traversal":"newer","page":2})"), QueryFailed());
  Serve("newsweb", R"({"code":-1,"msg":"down","data":{"list":[]}})");
  // A code of -1 fails the call even though the reply parses.
  EXPECT_EQ(Call("list_news_flash_items", "{}"), QueryFailed());
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "/newsweb/tapp/news/push/stock/?callback=&ctime=&format=json&page=1&pagesize=20&tag=a+b&trace=website",
                           "/newsweb/app/flash/flashnews/v1/refresh?createTime=170&envTag=reqfix&seq=5&tagId=21101",
                           "/newsweb/app/flash/flashnews/v1/list?seq=0&tagId=21101",
                           "/newsweb/tapp/news/push/stock/?callback=&ctime=&format=json&page=1&pagesize=20&tag=&trace=website"}));
  // Headers are checked on the first request only.
  const RecordedRequest first = http_.Requests().front();
  EXPECT_EQ(first.headers.at("accept"), "application/json,text/plain,*/*");
  EXPECT_EQ(first.headers.at("user-agent"), "Mozilla/5.0");
  EXPECT_EQ(first.headers.at("referer"), http_.BaseURL() + "/");
}

TEST_F(NewsE2E, HotEventNewsAndCalendar) {
  // One handler answers all three endpoints, chosen by path suffix; anything else gets the
  // calendar.
  http_.SetHostHandler("hotevent", [](const RecordedRequest& r) {
    if (r.path.ends_with("/getrecentnews")) return FakeHTTPReply(200, R"([{"title":"a","url":"u","ctime":"20240506"}])");
    if (r.path.ends_with("/gethisnews")) return FakeHTTPReply(200, R"({"errorcode":0,"errormsg":"","result":[]})");
    return FakeHTTPReply(200, R"({"errorcode":0,"result":{"20240506":[{"title":"t","block":[{"code":"5","name":"B"}],)"
                              R"("stock":[{"code":"600000","name":"A"}]}]}})");
  });
  // range defaults to recent; ctime is kept as published_text and parsed into published_at.
  EXPECT_EQ(Call("list_hot_event_news", R"({"block":{"id":12,"name":"n"}})"),
            Ok(R"({"block":{"id":12,"name":"n"},"range":"recent","source_url":")" + Base("hotevent") +
               R"(/hotevent/api/getrecentnews?blockid=12","items":[{"title":"a","url":"u","published_text":"20240506",)"
               R"("published_at":")" + FormatRFC3339(parseHotEventDateTime("20240506")) + R"("}]})"));
  // An empty historical result comes back as items null, not as an empty array.
  EXPECT_EQ(Call("list_hot_event_news", R"({"block":{"id":12},"range":"historical"})"),
            Ok(R"({"block":{"id":12},"range":"historical","source_url":")" + Base("hotevent") +
               R"(/hotevent/api/gethisnews?blockid=12","items":null})"));
  // Block id 0 with an unknown range fails before any request.
  EXPECT_EQ(Call("list_hot_event_news", R"({"block":{"id":0},"range":"x"})"), QueryFailed());
  // The calendar's block code "5" becomes the integer id 5, and the stocks split into a code list
  // and a code-to-name map; errorcode is written as a string.
  EXPECT_EQ(Call("list_hot_block_calendar_events"),
            Ok(R"({"source_url":")" + Base("hotevent") + R"(/hotblock/api/calendar","errorcode":"0","items":[)"
               R"({"date":"20240506","date_at":")" + FormatRFC3339(parseHotEventDateTime("20240506")) +
               R"(","title":"t","blocks":[{"id":5,"name":"B"}],"security_codes":["600000"],)"
               R"("security_names":{"600000":"A"}}]})"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/hotevent/hotevent/api/getrecentnews?blockid=12",
                                                 "/hotevent/hotevent/api/gethisnews?blockid=12",
                                                 "/hotevent/hotblock/api/calendar"}));
}

// A calendar whose one date is named by a long text and lists many events:
// every event's copy of the date counts as text made, so the call fails
// before making them instead of answering with the name multiplied.
TEST_F(NewsE2E, CalendarDateCopiesPastTheTextLimit) {
  std::string body = R"({"errorcode":0,"result":{")" + std::string(65536, '7') + R"(":[)";
  // 1025 events under one 65536-byte date: the copies would total 65536 × 1025 = 67,174,400 bytes,
  // from a reply of about 68.6 KB.
  for (int i = 0; i < 1025; ++i) body += i ? ",{}" : "{}";
  body += "]}}";
  Serve("hotevent", body);
  EXPECT_EQ(Call("list_hot_block_calendar_events"), QueryFailed());
}

TEST_F(NewsE2E, SecurityNewsMarkers) {
  quote_.AnswerRequest("id=1002", FakeStep::Reply(testing::MarkerRowsReply({{1700000000, "M"}, {1700000100, ""}})));
  // The code " 600000" is trimmed, and the lowercase market is kept in both the result and the
  // request.
  EXPECT_EQ(Call("list_security_news_markers",
                 R"({"security":{"code":" 600000","market":"usha"},"timeline":"historical"})"),
            Ok(R"({"security":{"code":"600000","market":"usha"},"timeline":"historical","items":[)"
               R"({"security":{"code":"600000","market":"usha"},"time":1700000000,"time_at":")" +
               timeJSON(1700000000) + R"(","title":"M"},{"security":{"code":"600000","market":"usha"},)"
               R"("time":1700000100,"time_at":")" + timeJSON(1700000100) + R"("}]})"));
  auto texts = TextsWith("id=1002");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("id=1002&market=usha&code=600000&start=-186&end=0")) << texts[0];
  EXPECT_EQ(Call("list_security_news_markers", R"({"security":{"code":"600000","market":"USHA"},"timeline":"Realtime"})"),
            QueryFailed());
}

TEST_F(NewsE2E, SecurityNewsEvents) {
  // Item 78 has no code and an earlier time; only item 77 comes back.
  quote_.AnswerRequest("id=1006", FakeStep::Reply(testing::InfoExtReply(testing::InfoListPayload(
                                      {{"77", 1700000000, "in", "17:600000", ""}, {"78", 1600000000, "out", "", ""}},
                                      "2054"))));
  // The category tree gives 2054 an address template: %3 becomes the item's local date and {guid}
  // its id.
  quote_.AnswerRequest("id=1000", FakeStep::Reply(testing::InfoExtReply(
                                      testing::InfoTreePayload({{2054, "rt", "http://n.invalid/%3/{guid}.html"}}))));
  const std::string got = Call("list_security_news_events",
                               R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime",)"
                               R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})");
  // The expected %3 date is rebuilt the same way: Unix seconds plus the local offset, divided by
  // 86400 into a day count, then into a civil date written YYYYMMDD.
  const Time at = Time::LocalFromUnix(1700000000);
  const int64_t local = at.unix_sec + at.offset_sec;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(local / 86400, &y, &m, &d);
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(y), m, d);
  EXPECT_EQ(got, Ok(R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime","items":[)"
                    R"({"security":{"code":"600000","market":"USHA"},"time":1700000000,"time_at":")" +
                    timeJSON(1700000000) + R"(","title":"in","url":"http://n.invalid/)" + date +
                    R"(/77.html","id":"77","source_code":"17:600000"}]})"));
  auto texts = TextsWith("id=1006");
  ASSERT_EQ(texts.size(), 1u);
  // The window start 2023-11-14T00:00:00Z is Unix second 1699920000; the realtime timeline sends
  // end=-1.
  EXPECT_TRUE(texts[0].starts_with("id=1006&market=USHA&code=600000&infoid=2054&start=1699920000&end=-1"))
      << texts[0];
  EXPECT_EQ(TextsWith("id=1000").size(), 1u);
  // A window whose start is after its end fails.
  EXPECT_EQ(Call("list_security_news_events",
                 R"({"security":{"code":"600000","market":"USHA"},"timeline":"historical",)"
                 R"("window":{"start":"2023-11-15T00:00:00Z","end":"2023-11-14T00:00:00Z"}})"),
            QueryFailed());
}

// A category-tree template of many "{guid}" expanded for a long id: the
// address counts what it expands to before it is built, and the items and
// the tree count as one result, so the call fails instead of answering.
TEST_F(NewsE2E, SecurityNewsAddressPastTheTextLimit) {
  std::string tpl = "http://n.invalid/";
  // 1025 "{guid}" marks expanded with a 65536-byte id would make 67,174,400 bytes of address.
  for (int i = 0; i < 1025; ++i) tpl += "{guid}";
  quote_.AnswerRequest("id=1006", FakeStep::Reply(testing::InfoExtReply(testing::InfoListPayload(
                                      {{std::string(65536, '9'), 1700000000, "t", "", ""}}, "2054"))));
  quote_.AnswerRequest("id=1000",
                       FakeStep::Reply(testing::InfoExtReply(testing::InfoTreePayload({{2054, "rt", tpl}}))));
  EXPECT_EQ(Call("list_security_news_events",
                 R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime",)"
                 R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})"),
            QueryFailed());
}

// The second request of the events call (the category tree) stalls: the call
// ends at its deadline instead of answering without addresses. The first
// request must be answered before the deadline: a wide margin for that.
TEST_F(NewsE2E, DeadlineEndsEventsCall) {
  // The historical timeline asks id=1005 with infoid 2053, not id=1006.
  quote_.AnswerRequest("id=1005", FakeStep::Reply(testing::InfoExtReply(testing::InfoListPayload({}))));
  quote_.AnswerRequest("id=1000", FakeStep::Stall());
  // The last argument to Call is the deadline given to this call.
  EXPECT_EQ(Call("list_security_news_events",
                 R"({"security":{"code":"600000","market":"USHA"},"timeline":"historical",)"
                 R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})",
                 5000),
            Fail("timeout", "request timed out"));
  auto texts = TextsWith("id=1005");
  ASSERT_EQ(texts.size(), 1u);
  // Historical windows are sent as day numbers, 20231114 and 20231115, not as Unix seconds.
  EXPECT_TRUE(texts[0].starts_with("id=1005&market=USHA&code=600000&infoid=2053&start=20231114&end=20231115"))
      << texts[0];
}

TEST_F(NewsE2E, MarketChangeEvents) {
  quote_.AnswerRequest("id=1007", FakeStep::Reply(testing::InfoExtReply(
                                      R"( [{"title":"t","stocklist":"USHA600000,sh_1","time":1700000000,"isdel":0}] )")));
  // "USHA600000" resolves and "sh_1" is listed as unresolved; the raw list and time are kept
  // beside the parsed ones, and isdel is not written.
  EXPECT_EQ(Call("list_market_change_events"),
            Ok(R"([{"title":"t","securities":[{"code":"600000","market":"USHA"}],"unresolved_codes":["sh_1"],)"
               R"("source_security_list":"USHA600000,sh_1","published_at":")" + timeJSON(1700000000) +
               R"(","source_event_time":1700000000}])"));
  auto texts = TextsWith("id=1007");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("id=1007&URL=/zx/freeclient/homepage/marketchange.json")) << texts[0];
  // An empty file list: an empty list, written [].
  quote_.AnswerRequest("id=1007", FakeStep::Reply(testing::InfoExtReply("[]")));
  EXPECT_EQ(Call("list_market_change_events"), Ok("[]"));
}

}  // namespace
}  // namespace quote
