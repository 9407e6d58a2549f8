// The sweep's shapes for the news methods: the HTTP feeds (flow, routed RSS
// and JSON pages, flash news, hot events, commodity linkage) answered by the
// fake HTTP host, and the information server's lists, markers, category tree
// and files answered by the fake quote server.
//
// Sizes: request texts of 256 KiB (sent to the quote server, whose request
// path costs about a microsecond a byte under the sanitizers) copied into each
// of 5,000 records, or a reply text of 1 MiB copied into each of 1,100, would
// make over 1 GB uncounted (past the memory bound), while the counted copies
// fail the call at the 64 MiB text limit. A number "1e308" laid out without an
// exponent is 309 characters: 220,000 or more of them make over 68 MB of text
// (past the text limit) out of 3-5 MB of reply. Texts that go into a URL stay
// within the request line the fake host reads (8 KiB); a second shape shows
// that such a call with every text long ends quickly.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_news.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kLong = 64 * 1024;         // a long text
constexpr size_t kEcho = 256 * 1024;        // a text the call only echoes (never sent)
constexpr size_t kSent = 192 * 1024;        // a text sent to the quote server and copied into records
constexpr size_t kReplyText = 1024 * 1024;  // a long text of a reply
// Texts that go into a URL: the fake host reads request lines of 8 KiB.
constexpr size_t kURLText = 2048;
constexpr int kCopies = 5'000;        // records that would each hold a copy of 256 KiB (1.3 GB)
constexpr int kNumberItems = 27'000;  // linkage items of nine long numbers (243,000 x 310 = 75 MB)
constexpr int kFlashItems = 25'000;   // flash items of ten long numbers (250,000 x 310 = 77 MB)

// The JSON string of a long text.
std::string T(size_t n, int seed) { return Quoted(LongText(n, seed)); }
std::string N(int i) { return std::string(kLongNumbers[static_cast<size_t>(i) % std::size(kLongNumbers)]); }
// The numbers that a reader laying numbers out without an exponent makes over
// 300 characters of ("1e308", "-1e-308").
std::string X(int i) { return std::string(kLongNumbers[static_cast<size_t>(i) % 2]); }

// Answers every request under the host kind with `body`.
size_t serveHTTP(Fakes& f, const std::string& kind, std::string body) {
  const size_t n = body.size();
  auto shared = std::make_shared<const std::string>(std::move(body));
  f.http.SetHostHandler(kind, [shared](const RecordedRequest&) {
    FakeHTTPReply r(200);
    r.shared_body = shared;
    return r;
  });
  return n;
}

// Answers the next request holding `key` with a reply body.
size_t serveQuote(Fakes& f, const std::string& key, std::string body) {
  const size_t n = body.size();
  f.quote.AnswerRequest(key, FakeStep::Reply(std::move(body)));
  return n;
}

// A flow-host page of `n` items whose texts are short but distinct.
std::string flowPage(int n) {
  std::string out = R"({"status_code":0,"status_msg":"ok","offset":"next","data":[)";
  out.reserve(out.size() + static_cast<size_t>(n) * 80);
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    if (i > 0) out += ',';
    out += R"({"itemId":")" + k + R"(","title":"t)" + k + R"(","date":"2024-05-06 10:00:00","tag":"g"})";
  }
  return out + "]}";
}

// The information server's list of `n` items in the window of the events
// shapes (2023-11-14), each naming a security of its own.
std::string infoList(int n, std::string_view infoid = "") {
  std::vector<FakeInfoItem> items;
  items.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    items.push_back({k, 1700000000 + i % 3600, "t" + k, "17:" + k, "summ=s\nsource=src"});
  }
  return InfoListPayload(items, infoid);
}

// A calendar whose one date member, `date` bytes long, lists `events` events.
std::string calendar(size_t date, int events) {
  std::string body = R"({"errorcode":0,"result":{")" + LongText(date, 3) + R"(":[)";
  for (int i = 0; i < events; ++i) {
    if (i > 0) body += ',';
    body += R"({"title":"t)" + std::to_string(i) +
            R"(","block":[{"code":"5","name":"B"}],)"
            R"("stock":[{"code":"600000","name":"A"}]})";
  }
  return body + "]}}";
}

// Ten members that the flash reader lays out as text, each a long number.
std::string flashNumbers(int i) {
  std::string out;
  int k = i;
  for (const char* key :
       {"id", "seq", "type", "ctime", "rtime", "source", "picUrl", "import", "readAmount", "shareAmount"}) {
    if (!out.empty()) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += X(k++);
  }
  return out;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;

  // ---- commodity linkage (AI host) ----
  out.push_back({
      "list_commodity_stock_linkage_news",
      "index id 2 KiB (in the URL), name 256 KiB; reply: 27,000 items of nine long-number texts",
      [] { return R"({"commodity_index":{"id":)" + T(kURLText, 1) + R"(,"name":)" + T(kEcho, 2) + "}}"; },
      [](Fakes& f) {
        std::string body = R"({"status_code":0,"status_msg":"ok","data":[)";
        for (int i = 0; i < kNumberItems; ++i) {
          if (i > 0) body += ',';
          body += R"({"id":"n)" + std::to_string(i) + R"(")";
          int k = i;
          for (const char* key : {"title", "summary", "url", "source", "author", "time", "type", "code", "market"}) {
            body += ",\"";
            body += key;
            body += "\":" + X(k++);
          }
          body += R"(,"stocks":"17:600000,)" + N(2) + R"("})";
        }
        return serveHTTP(f, "ai", body + "]}");
      },
  });
  out.push_back({
      "list_commodity_stock_linkage_news",
      "index id and name 64 KiB each (the URL past what the host reads); reply: 10 items",
      [] { return R"({"commodity_index":{"id":)" + T(kLong, 3) + R"(,"name":)" + T(kLong, 4) + "}}"; },
      [](Fakes& f) { return serveHTTP(f, "ai", R"({"status_code":0,"data":[{"id":"1","title":"t"}]})"); },
  });

  // ---- hot events (hot-event host) ----
  out.push_back({
      "list_hot_block_calendar_events",
      "no params; reply: one date member of 64 KiB listing 1,000 events (every event keeps the date)",
      [] { return std::string(); },
      [](Fakes& f) { return serveHTTP(f, "hotevent", calendar(kLong, 1000)); },
  });
  out.push_back({
      "list_hot_block_calendar_events",
      "no params; reply: one date member of 1 MiB listing 1,100 events (every event keeps the date)",
      [] { return std::string(); },
      [](Fakes& f) { return serveHTTP(f, "hotevent", calendar(kReplyText, 1100)); },
  });
  out.push_back({
      "list_hot_event_news",
      "block name 256 KiB and pinyin 64 KiB, recent; reply: 5,000 entries with short texts",
      [] {
        return R"({"block":{"id":12,"name":)" + T(kEcho, 5) + R"(,"pinyin":)" + T(kLong, 6) + R"(},"range":"recent"})";
      },
      [](Fakes& f) {
        std::string body = "[";
        for (int i = 0; i < 5'000; ++i) {
          if (i > 0) body += ',';
          body += R"({"title":"t)" + std::to_string(i) + R"(","url":"u","ctime":"20240506"})";
        }
        return serveHTTP(f, "hotevent", body + "]");
      },
  });
  out.push_back({
      "list_hot_event_news",
      "block name and pinyin 64 KiB each, historical; reply: 2,400 members whose stocks are 100 long numbers",
      [] {
        return R"({"block":{"id":12,"name":)" + T(kLong, 7) + R"(,"pinyin":)" + T(kLong, 8) +
               R"(},"range":"historical"})";
      },
      [](Fakes& f) {
        std::string body = R"({"errorcode":0,"result":{)";
        for (int i = 0; i < 2'400; ++i) {
          if (i > 0) body += ',';
          body += R"("h)" + std::to_string(i) + R"(":{"title":"t","pub_time":"20240506","stocks":{)";
          for (int k = 0; k < 100; ++k) body += (k > 0 ? ",\"" : "\"") + std::to_string(k) + "\":" + X(i + k);
          body += "}}";
        }
        return serveHTTP(f, "hotevent", body + "}}");
      },
  });

  // ---- information server file ----
  out.push_back({
      "list_market_change_events",
      "no params; reply: 2,000 events with long titles and security lists of long-number tokens",
      [] { return std::string(); },
      [](Fakes& f) {
        std::string doc = "[";
        for (int i = 0; i < 2'000; ++i) {
          const std::string k = std::to_string(i);
          if (i > 0) doc += ',';
          // A time past the writable years would fail the whole answer: the
          // refresh time (written as a number) takes the long number instead.
          doc += R"({"title":")" + LongText(200, i) + R"(","stocklist":"USHA6)" + k + ",sh_" + k + ",17:" + k + "," +
                 N(i) + R"(","rtime":)" + N(i) + R"(,"time":)" + std::to_string(1700000000 + i) + R"(,"isdel":0})";
        }
        return serveQuote(f, "id=1007", InfoExtReply(doc + "]"));
      },
  });

  // ---- flash news (news web host) ----
  out.push_back({
      "list_news_flash_items",
      "page traversal, tag and page_time 2 KiB each (in the URL); reply: 25,000 items of ten long-number members",
      [] { return R"({"traversal":"page","tag":)" + T(kURLText, 9) + R"(,"page_time":)" + T(kURLText, 10) + "}"; },
      [](Fakes& f) {
        std::string body = R"({"code":200,"msg":"ok","time":1700000000,"data":{"list":[)";
        for (int i = 0; i < kFlashItems; ++i) body += (i > 0 ? ",{" : "{") + flashNumbers(i) + "}";
        return serveHTTP(f, "newsweb", body + R"(],"filter":[],"total":)" + N(0) + "}}");
      },
  });
  out.push_back({
      "list_news_flash_items",
      "page traversal, tag and page_time 64 KiB each (the URL past what the host reads); reply: 10 items",
      [] { return R"({"traversal":"page","tag":)" + T(kLong, 11) + R"(,"page_time":)" + T(kLong, 12) + "}"; },
      [](Fakes& f) { return serveHTTP(f, "newsweb", FlashNewsPage(10)); },
  });

  // ---- news items: the flow feed, the routed feeds, the information server ----
  out.push_back({
      "list_news_items",
      "flow feed, security code 6,000 bytes (in the URL); reply: 12,000 items (the request's security goes into each)",
      [] { return R"({"category":14339,"security":{"code":)" + T(6000, 13) + R"(,"market":"USHA"}})"; },
      [](Fakes& f) { return serveHTTP(f, "flow", flowPage(12'000)); },
  });
  out.push_back({
      "list_news_items",
      "flow feed, security code and market 64 KiB each (the URL past what the host reads); reply: 10 items",
      [] { return R"({"category":14339,"security":{"code":)" + T(kLong, 14) + R"(,"market":)" + T(kLong, 15) + "}}"; },
      [](Fakes& f) { return serveHTTP(f, "flow", flowPage(10)); },
  });
  out.push_back({
      "list_news_items",
      "routed RSS feed, market 256 KiB and cursor 64 KiB; reply: 3,000 items with four texts each",
      [] {
        return R"({"category":10241,"market":)" + T(kEcho, 16) + R"(,"traversal":{"direction":"older","cursor":)" +
               T(kLong, 17) + "}}";
      },
      [](Fakes& f) {
        std::string body = "<rss><channel>";
        for (int i = 0; i < 3'000; ++i) {
          const std::string k = std::to_string(i);
          body += "<item><pubDate>2024-05-06 10:00:00</pubDate><title> T" + k + " " + LongText(100, i) +
                  " </title><clientlink>http://x/" + k + "</clientlink><description>D</description></item>";
        }
        return serveHTTP(f, "indexlist", body + "</channel></rss>");
      },
  });
  out.push_back({
      "list_news_items",
      "routed JSON page, market 64 KiB; reply: 220,000 entries whose time is a long number",
      [] { return R"({"category":14367,"market":)" + T(kLong, 18) + "}"; },
      [](Fakes& f) {
        std::string body = R"({"result":[)";
        for (int i = 0; i < 220'000; ++i) body += (i > 0 ? ",{\"ctime\":" : "{\"ctime\":") + N(0) + "}";
        return serveHTTP(f, "ai", body + "]}");
      },
  });
  out.push_back({
      "list_news_items",
      "information server (since), security code 192 KiB and market 64 KiB; reply: 5,000 items",
      [] {
        return R"({"category":14359,"security":{"code":)" + T(kSent, 19) + R"(,"market":)" + T(kLong, 20) +
               R"(},"traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})";
      },
      [](Fakes& f) { return serveQuote(f, "id=1001", InfoExtReply(infoList(kCopies))); },
  });

  // ---- security news: events (list and category tree), markers ----
  out.push_back({
      "list_security_news_events",
      "security code 192 KiB and market 64 KiB; replies: 5,000 items in the window and a category tree",
      [] {
        return R"({"security":{"code":)" + T(kSent, 21) + R"(,"market":)" + T(kLong, 22) +
               R"(},"timeline":"realtime","window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})";
      },
      [](Fakes& f) {
        size_t n = serveQuote(f, "id=1006", InfoExtReply(infoList(kCopies, "2054")));
        n += serveQuote(f, "id=1000",
                        InfoExtReply(InfoTreePayload({{2054, "rt", "http://n.invalid/%3/{guid}.html"},
                                                      {2053, "hist", "http://n.invalid/h/{guid}.html"}})));
        return n;
      },
  });
  out.push_back({
      "list_security_news_markers",
      "security code 192 KiB and market 64 KiB; reply: 5,000 marker rows with 32-byte titles",
      [] {
        return R"({"security":{"code":)" + T(kSent, 23) + R"(,"market":)" + T(kLong, 24) +
               R"(},"timeline":"historical"})";
      },
      [](Fakes& f) {
        std::vector<FakeMarker> rows;
        rows.reserve(kCopies);
        for (int i = 0; i < kCopies; ++i) rows.push_back({1700000000u + static_cast<uint32_t>(i), LongText(32, i)});
        return serveQuote(f, "id=1002", MarkerRowsReply(rows));
      },
  });

  // ---- research reports (flow host) ----
  out.push_back({
      "list_security_research_reports",
      "security code and cursor 3 KiB each (in the URL); reply: 3,000 reports of twelve texts",
      [] {
        return R"({"security":{"code":)" + T(3072, 25) +
               R"(,"market":"USHA"},"traversal":{"direction":"older","cursor":)" + T(3072, 26) + "}}";
      },
      [](Fakes& f) {
        std::string body = R"({"status_code":0,"offset":"n","data":[)";
        for (int i = 0; i < 3'000; ++i) {
          const std::string k = std::to_string(i);
          if (i > 0) body += ',';
          body += R"({"itemId":"r)" + k + R"(","date":"2024-05-06","title":")" + LongText(100, i) +
                  R"(","org":"O","researcher":"R","honor":"H","rating":"buy","ratingChange":"up","eps":")" + N(i) +
                  R"(","price":")" + N(i + 1) + R"(","jumpUrl":"j","abstract":"a"})";
        }
        return serveHTTP(f, "flow", body + "]}");
      },
  });
  out.push_back({
      "list_security_research_reports",
      "security code, market and cursor 64 KiB each (the URL past what the host reads); reply: 10 reports",
      [] {
        return R"({"security":{"code":)" + T(kLong, 27) + R"(,"market":)" + T(kLong, 28) +
               R"(},"traversal":{"direction":"older","cursor":)" + T(kLong, 29) + "}}";
      },
      [](Fakes& f) { return serveHTTP(f, "flow", R"({"status_code":0,"data":[{"itemId":"r1","title":"T"}]})"); },
  });
  {
    // A long answer whose reply arrives close to the deadline: 24 MiB of
    // abstracts that the answer escapes six-fold ('<', '>', '&' and control
    // bytes), the deadline falling as the writing starts. A sound writer
    // stops at it; one that no longer looks at the clock writes it all.
    Shape late{
        "list_security_research_reports",
        "late answer: 24 reports whose abstracts are 1 MiB each of <, >, & and control bytes (escaped six-fold in "
        "the answer); the deadline falls as the answer's writing starts",
        [] { return std::string(R"({"security":{"code":"600000","market":"USHA"}})"); },
        [](Fakes& f) {
          // As the reply holds it: '<', '>', '&' raw, a control byte every
          // eighth, escaped as JSON requires.
          std::string abstract;
          for (size_t i = 0; i < (size_t{1} << 20); ++i) abstract += i % 8 == 7 ? "\\u0001" : i % 3 ? "<" : "&";
          std::string body = R"({"status_code":0,"offset":"n","data":[)";
          for (int i = 0; i < 24; ++i) {
            if (i > 0) body += ',';
            body += R"({"itemId":"r)" + std::to_string(i) + R"(","title":"t","abstract":")" + abstract + "\"}";
          }
          return serveHTTP(f, "flow", body + "]}");
        },
    };
    late.expect = "timeout";
    late.late_answer = true;
    out.push_back(std::move(late));
  }
  return out;
}

}  // namespace

std::vector<Shape> NewsShapes() { return shapes(); }

}  // namespace quote::testing::sweep
