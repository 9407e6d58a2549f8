// The sweep's shapes for the news methods: the HTTP feeds (flow, routed RSS
// and JSON pages, flash news, hot events, commodity linkage) answered by the
// fake HTTP host, and the information server's lists, markers, category tree
// and files answered by the fake quote server.
//
// Sizes: request texts of 192-256 KiB (sent to the quote server, whose
// request path costs about a microsecond a byte under the sanitizers) copied
// into each of 5,000 records, or a reply text of 1 MiB copied into each of
// 1,100, would make over 1 GB uncounted (past the memory bound), while the
// counted copies fail the call at the 64 MiB text limit. A number "1e308"
// laid out without an exponent is 309 characters: 25,000 of them make 7.5 MB
// of text out of a reply of a few hundred KB. Texts that go into a URL are
// 64 KiB (the fake host reads request lines of up to 1 MiB) or a few KiB.
//
// Most news replies' own texts go into the result once, uncounted (their
// size is bounded by the reply's): those shapes say reply_text_counted =
// false, and the answer's text may then reach what was received. Every
// record also writes a time (20-25 bytes the budget does not count as text):
// a shape of hundreds of thousands of records pads its records with members
// the library ignores, so the received bytes stand for that text too.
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
// Texts that go into a URL beside a reply that must be read whole.
constexpr size_t kURLText = 2048;
// Records of a reply whose rows the library keeps once each (a distinct check,
// a sort): a pass quadratic in them (200 million comparisons, each of a key built) runs far past
// the deadline, a sound one takes a few tens of milliseconds.
constexpr int kManyRecords = 20'000;
// Commodity linkage items kept once each: each costs a sound call some 19 us
// (a padded item's tree of values), a distinct check as a scan of those kept
// grows with their square. Measured at 100,000: sound up to 2.9 s CPU, the
// scan 15.7 s: 7 s between them (about twice either).
constexpr int kManyLinkageItems = 100'000;
constexpr int kManyLinkageTimeoutMs = 7'000;
// A reply read whole before its answer's writing starts (the deadline falls
// there): up to 1.5 s of CPU on a loaded machine. The call's own deadline
// only bounds the reading, which must end before it for the writer to be
// what the shape meets: a generous one, 5 x that.
constexpr int kLateAnswerTimeoutMs = 8'000;
// Members of a hot-event reply that are sorted (each decoded on its own).
constexpr int kHotMembers = 15'000;
constexpr int kCopies = 5'000;        // records that would each hold a copy of 256 KiB (1.3 GB)
// Replies of short numbers that the library lays out long (about 2 MB of
// text each out of 0.1-0.2 MB): the answer's text is then many times what was
// received, so text made of numbers and left uncounted fails the text check,
// while a sound call ends within a tenth of the deadline.
constexpr int kNumberItems = 700;  // linkage items of nine long numbers (6,300 x 310 = 2 MB)
constexpr int kFlashItems = 650;   // flash items of ten long numbers (6,500 x 310 = 2 MB)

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



// Research reports of the flow host that keep little beyond an id, padded
// with a member the library ignores.
std::string thinReports(int n) {
  std::string body = R"({"status_code":0,"offset":"n","data":[)";
  body.reserve(body.size() + static_cast<size_t>(n) * 32);
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += R"({"itemId":"r)" + std::to_string(i) + R"(","_":"abc"})";
  }
  return body + "]}";
}

// Commodity linkage items of distinct ids, many of them (each
// item and its security one record): a distinct check written as a scan of
// the kept items is quadratic in them. Each item is padded (an ignored member)
// beyond the time its answer writes and the reply's tree of values the
// library builds (about 1.6 KB an item).
std::string linkageItems(int n) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":[)";
  body.reserve(body.size() + static_cast<size_t>(n) * 48);
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":"n)" + std::to_string(i) + R"(","pad":")" + LongText(160, 0) + R"("})";
  }
  return body + "]}";
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;

  // ---- commodity linkage (AI host) ----
  out.push_back(expectLong(
      {
          "list_commodity_stock_linkage_news",
          "index id 2 KiB (in the URL), name 256 KiB; reply: 700 items of nine long-number texts (2 MB of text "
          "out of 0.1 MB)",
          [] { return R"({"commodity_index":{"id":)" + T(kURLText, 1) + R"(,"name":)" + T(kEcho, 2) + "}}"; },
          [](Fakes& f) {
            std::string body = R"({"status_code":0,"status_msg":"ok","data":[)";
            for (int i = 0; i < kNumberItems; ++i) {
              if (i > 0) body += ',';
              body += R"({"id":"n)" + std::to_string(i) + R"(")";
              int k = i;
              for (const char* key :
                   {"title", "summary", "url", "source", "author", "time", "type", "code", "market"}) {
                body += ",\"";
                body += key;
                body += "\":" + X(k++);
              }
              body += R"(,"stocks":"17:600000,)" + N(2) + R"("})";
            }
            return serveHTTP(f, "ai", body + "]}");
          },
      },
      "ok", {}, true, "ok"));
  out.push_back(expect(
      {
          "list_commodity_stock_linkage_news",
          "index id and name 64 KiB each (the id in the URL); reply: 10 items",
          [] { return R"({"commodity_index":{"id":)" + T(kLong, 3) + R"(,"name":)" + T(kLong, 4) + "}}"; },
          [](Fakes& f) { return serveHTTP(f, "ai", R"({"status_code":0,"data":[{"id":"1","title":"t"}]})"); },
      },
      "ok"));
  out.push_back(expect(
      {
          "list_commodity_stock_linkage_news",
          "short index id; reply: 100,000 items of distinct ids (the items are kept once each: a distinct check "
          "as a scan of those kept is quadratic; timeout 7 s)",
          [] { return std::string(R"({"commodity_index":{"id":"1","name":"n"}})"); },
          [](Fakes& f) { return serveHTTP(f, "ai", linkageItems(kManyLinkageItems)); },
      },
      "ok", {}, false));
  out.back().timeout_ms = kManyLinkageTimeoutMs;

  // ---- hot events (hot-event host) ----
  out.push_back(expect(
      {
          "list_hot_block_calendar_events",
          "no params; reply: one date member of 64 KiB listing 100 events (every event keeps the date: 6.4 MB)",
          [] { return std::string(); },
          [](Fakes& f) { return serveHTTP(f, "hotevent", calendar(kLong, 100)); },
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_hot_block_calendar_events",
          "no params; reply: one date member of 1 MiB listing 1,100 events (every event keeps the date)",
          [] { return std::string(); },
          [](Fakes& f) { return serveHTTP(f, "hotevent", calendar(kReplyText, 1100)); },
      },
      "query_failed", "reply text size", false));
  Tag(out.back(), "text per reply", "JSON over HTTP");
  out.push_back(expectLong(
      {
          "list_hot_event_news",
          "block name 256 KiB and pinyin 64 KiB, recent; reply: 5,000 entries with short texts",
          [] {
            return R"({"block":{"id":12,"name":)" + T(kEcho, 5) + R"(,"pinyin":)" + T(kLong, 6) +
                   R"(},"range":"recent"})";
          },
          [](Fakes& f) {
            std::string body = "[";
            for (int i = 0; i < 5'000; ++i) {
              if (i > 0) body += ',';
              body += R"({"title":"t)" + std::to_string(i) + R"(","url":"u","ctime":"20240506"})";
            }
            return serveHTTP(f, "hotevent", body + "]");
          },
      },
      "ok", {}, false, "query_failed", "range must be"));
  out.push_back(expect(
      {
          "list_hot_event_news",
          "block name and pinyin 64 KiB each, historical; reply: 60 members whose stocks are 100 long numbers "
          "(1.9 MB of text)",
          [] {
            return R"({"block":{"id":12,"name":)" + T(kLong, 7) + R"(,"pinyin":)" + T(kLong, 8) +
                   R"(},"range":"historical"})";
          },
          [](Fakes& f) {
            std::string body = R"({"errorcode":0,"result":{)";
            for (int i = 0; i < 60; ++i) {
              if (i > 0) body += ',';
              body += R"("h)" + std::to_string(i) + R"(":{"title":"t","pub_time":"20240506","stocks":{)";
              for (int k = 0; k < 100; ++k) body += (k > 0 ? ",\"" : "\"") + std::to_string(k) + "\":" + X(i + k);
              body += "}}";
            }
            return serveHTTP(f, "hotevent", body + "}}");
          },
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_hot_event_news",
          "historical; reply: 15,000 members of distinct ids and times (sorted by time and id)",
          [] { return std::string(R"({"block":{"id":12,"name":"n"},"range":"historical"})"); },
          [](Fakes& f) {
            std::string body = R"({"errorcode":0,"result":{)";
            body.reserve(size_t{kHotMembers} * 80);
            for (int i = 0; i < kHotMembers; ++i) {
              if (i > 0) body += ',';
              // Times in a different order from the ids; the pad stands for
              // the time the answer writes of each.
              const int day = 1 + (i * 7919) % 28;
              body += R"("h)" + std::to_string(i) + R"(":{"title":"t","pub_time":"202405)" + (day < 10 ? "0" : "") +
                      std::to_string(day) + R"(","pad":"abcdefghijklmnopqrstuvwxyz"})";
            }
            return serveHTTP(f, "hotevent", body + "}}");
          },
      },
      "ok", {}, false));

  // ---- information server file ----
  out.push_back(expect(
      {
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
              doc += R"({"title":")" + LongText(200, i) + R"(","stocklist":"USHA6)" + k + ",sh_" + k + ",17:" + k +
                     "," + N(i) + R"(","rtime":)" + N(i) + R"(,"time":)" + std::to_string(1700000000 + i) +
                     R"(,"isdel":0})";
            }
            return serveQuote(f, "id=1007", InfoExtReply(doc + "]"));
          },
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_market_change_events",
          "no params; reply: one event whose security list holds 20,000 distinct tokens (kept once each: a "
          "distinct check as a scan of those kept is quadratic)",
          [] { return std::string(); },
          [](Fakes& f) {
            std::string list;
            list.reserve(size_t{kManyRecords} * 10);
            for (int i = 0; i < kManyRecords; ++i) list += (i > 0 ? ",17:" : "17:") + std::to_string(600000 + i);
            return serveQuote(f, "id=1007",
                              InfoExtReply(R"([{"title":"t","stocklist":")" + list + R"(","time":1700000000}])"));
          },
      },
      "ok", {}, false));

  // ---- flash news (news web host) ----
  out.push_back(expectLong(
      {
          "list_news_flash_items",
          "page traversal, tag and page_time 2 KiB each (in the URL); reply: 650 items of ten long-number members "
          "(2 MB of text)",
          [] {
            return R"({"traversal":"page","tag":)" + T(kURLText, 9) + R"(,"page_time":)" + T(kURLText, 10) + "}";
          },
          [](Fakes& f) {
            std::string body = R"({"code":200,"msg":"ok","time":1700000000,"data":{"list":[)";
            for (int i = 0; i < kFlashItems; ++i) body += (i > 0 ? ",{" : "{") + flashNumbers(i) + "}";
            return serveHTTP(f, "newsweb", body + R"(],"filter":[],"total":)" + N(0) + "}}");
          },
      },
      "ok", {}, false, "query_failed", "unsupported news flash traversal"));
  out.push_back(expect(
      {
          "list_news_flash_items",
          "page traversal, tag and page_time 64 KiB each (in the URL); reply: 10 items",
          [] { return R"({"traversal":"page","tag":)" + T(kLong, 11) + R"(,"page_time":)" + T(kLong, 12) + "}"; },
          [](Fakes& f) { return serveHTTP(f, "newsweb", FlashNewsPage(10)); },
      },
      "ok", {}, false));

  // ---- news items: the flow feed, the routed feeds, the information server ----
  out.push_back(expectLong(
      {
          "list_news_items",
          "flow feed, security code 6,000 bytes (in the URL); reply: 1,200 items (the request's security goes into "
          "each: 7 MB)",
          [] { return R"({"category":14339,"security":{"code":)" + T(6000, 13) + R"(,"market":"USHA"}})"; },
          [](Fakes& f) { return serveHTTP(f, "flow", flowPage(1'200)); },
      },
      "ok", {}, false, "query_failed", "unsupported news traversal mode"));
  out.push_back(expect(
      {
          "list_news_items",
          "flow feed, security code 64 KiB (in the URL); reply: 100 items (the request's security goes into each: "
          "6.5 MB)",
          [] { return R"({"category":14339,"security":{"code":)" + T(kLong, 14) + R"(,"market":"USHA"}})"; },
          [](Fakes& f) { return serveHTTP(f, "flow", flowPage(100)); },
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_news_items",
          "routed RSS feed, market 256 KiB and cursor 64 KiB; reply: 3,000 items with four texts each",
          [] {
            return R"({"category":10241,"market":)" + T(kEcho, 16) +
                   R"(,"traversal":{"direction":"older","cursor":)" + T(kLong, 17) + "}}";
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
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_news_items",
          "routed JSON page, market 64 KiB; reply: 6,000 entries whose time is a long number (1.9 MB of text)",
          [] { return R"({"category":14367,"market":)" + T(kLong, 18) + "}"; },
          [](Fakes& f) {
            std::string body = R"({"result":[)";
            for (int i = 0; i < 6'000; ++i) body += (i > 0 ? ",{\"ctime\":" : "{\"ctime\":") + N(0) + "}";
            return serveHTTP(f, "ai", body + "]}");
          },
      },
      "ok", {}, false));
  out.push_back(expect(
      {
          "list_news_items",
          "information server (since), security code and market 64 KiB each; reply: 60 items (the request's "
          "security goes into each: 8 MB)",
          [] {
            return R"({"category":14359,"security":{"code":)" + T(kLong, 19) + R"(,"market":)" + T(kLong, 20) +
                   R"(},"traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})";
          },
          [](Fakes& f) { return serveQuote(f, "id=1001", InfoExtReply(infoList(60))); },
      },
      "ok", {}, false));

  // ---- security news: events (list and category tree), markers ----
  out.push_back(expectLong(
      {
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
      },
      "query_failed", "reply text size", false, "query_failed", "timeline must be"));
  Tag(out.back(), "text per reply", "merged info XML");
  out.push_back(expectLong(
      {
          "list_security_news_markers",
          "security code 192 KiB and market 64 KiB; reply: 5,000 marker rows with 32-byte titles",
          [] {
            return R"({"security":{"code":)" + T(kSent, 23) + R"(,"market":)" + T(kLong, 24) +
                   R"(},"timeline":"historical"})";
          },
          [](Fakes& f) {
            std::vector<FakeMarker> rows;
            rows.reserve(kCopies);
            for (int i = 0; i < kCopies; ++i) {
              rows.push_back({1700000000u + static_cast<uint32_t>(i), LongText(32, i)});
            }
            return serveQuote(f, "id=1002", MarkerRowsReply(rows));
          },
      },
      "query_failed", "reply text size", false, "query_failed", "timeline must be"));

  // ---- research reports (flow host) ----
  out.push_back(expectLong(
      {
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
                      R"(","org":"O","researcher":"R","honor":"H","rating":"buy","ratingChange":"up","eps":")" +
                      N(i) + R"(","price":")" + N(i + 1) + R"(","jumpUrl":"j","abstract":"a"})";
            }
            return serveHTTP(f, "flow", body + "]}");
          },
      },
      "ok", {}, false, "query_failed", "news page request requires"));
  out.push_back(expect(
      {
          "list_security_research_reports",
          "security code and cursor 64 KiB each (in the URL); reply: 1,100 reports (a copy of the code in each "
          "would make 70 MB)",
          [] {
            return R"({"security":{"code":)" + T(kLong, 27) +
                   R"(,"market":"USHA"},"traversal":{"direction":"older","cursor":)" + T(kLong, 29) + "}}";
          },
          [](Fakes& f) { return serveHTTP(f, "flow", thinReports(1'100)); },
      },
      "ok", {}, false));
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
    Tag(late, "deadline", "answer writer");
    late.late_answer = true;
    late.timeout_ms = kLateAnswerTimeoutMs;
    late.reply_text_counted = false;
    out.push_back(std::move(late));
  }
  return out;
}

}  // namespace

std::vector<Shape> NewsShapes() { return shapes(); }

}  // namespace quote::testing::sweep
