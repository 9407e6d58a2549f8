// The calls that bench/compare/compare.sh counts: each path is one request
// through CallAlloc against the loopback fakes, called once untimed and then
// `calls` times with callgrind collecting around CallAlloc alone, one dump per
// call (compare.sh takes the median of each path's dumps).
//
// The same source builds against every tree compare.sh is given, so it uses
// only the C header, the fakes of tests/support and the address and host
// overrides, which all of them have. The servers run in a child process built
// before any call; the library runs in this one.
//
//   cost_driver [--check] [path ...]
// prints a line a path: its name, the answer's size and head (longer with
// --check); paths restrict the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_http_server.h"
#include "support/fake_lists.h"
#include "support/fake_news.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/kline_fixtures.h"
#include "support/wire_fixtures.h"

// Beside this directory: the driver builds against older trees too.
#include "../loopback.h"

namespace {

using namespace quote;
using namespace quote::testing;

// ---- the replies ----

// A routed index feed of about 4 MB: an RSS channel of indented items.
std::string RoutedFeed() {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                    "<title>index news</title>\n<link>http://list.invalid/</link>\n";
  for (int i = 0; out.size() < (size_t{4} << 20); ++i) {
    const std::string k = std::to_string(i);
    out += "<item>\n  <title>index news title number " + k + "</title>\n  <link>http://list.invalid/" + k +
           ".shtml</link>\n  <clientlink>http://client.invalid/news/" + k +
           "</clientlink>\n  <description>the abstract of index news item " + k +
           ", a sentence or two long</description>\n  <pubDate>2024-05-06 10:" + std::to_string(10 + i % 50) +
           ":00</pubDate>\n  <guid>" + k + "</guid>\n</item>\n";
  }
  return out + "</channel>\n</rss>\n";
}

// A routed index feed of 20,000 items (about 4 MB) as real feeds are
// written: titles and abstracts in Chinese with entity references, which the
// parser hands over as text in pieces around each reference. The items carry
// the elements the reader takes.
std::string RoutedFeedCJKEntities() {
  const std::string index = "\xE6\x8C\x87\xE6\x95\xB0";     // 指数
  const std::string market = "\xE8\xA1\x8C\xE6\x83\x85";    // 行情
  const std::string abstract = "\xE6\x91\x98\xE8\xA6\x81";  // 摘要
  const std::string content = "\xE5\x86\x85\xE5\xAE\xB9";   // 内容
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n<title>" + index +
                    "</title>\n<link>http://list.invalid/</link>\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string k = std::to_string(i);
    out += "<item>\n  <title>" + index + " &amp; " + market + " " + k +
           "</title>\n  <clientlink>http://client.invalid/news/" + k + "</clientlink>\n  <description>" + abstract +
           " &lt;b&gt;" + k + "&lt;/b&gt; " + content +
           "</description>\n  <pubDate>2024-05-06 10:" + std::to_string(10 + i % 50) + ":00</pubDate>\n</item>\n";
  }
  return out + "</channel>\n</rss>\n";
}

// The market metadata INI in GBK: 11,000 sections of 10 keys (110,000 keys),
// names in Chinese.
std::string MarketIni() {
  const std::string fullName = "\xC9\xCF\xBA\xA3\x41\xB9\xC9";  // 上海A股
  const std::string shortName = "\xBB\xA6\x41";                 // 沪A
  const std::string typeName = "\xB9\xC9\xC6\xB1";               // 股票
  std::string text = "[Market]\r\nMarket1=USHA\r\nMarket2=USZA\r\n";
  for (int i = 0; i < 11000; ++i) {
    const std::string k = std::to_string(i);
    text += "[Market_" + k + "_1]\r\nFullName=" + fullName + k + "\r\nShortName=" + shortName + k +
            "\r\nTypeName=" + typeName + "\r\nTimeMaa=0930-1130,1300-1500\r\nStockType=1;2;" + k +
            "\r\nVolumeUnit=100\r\nPriceDecimal=2\r\nZone=8\r\nOpenTime=930\r\nCloseTime=1500\r\n";
  }
  return BinaryExtensionReply(LE32(0) + text);
}

// A flash news page of about 4 MB: items of 29 members each.
std::string FlashPage() {
  std::string out = R"({"code":200,"msg":"ok","time":1700000000,"data":{"list":[)";
  int n = 0;
  for (; out.size() < (size_t{4} << 20); ++n) {
    if (n > 0) out += ',';
    const std::string k = std::to_string(n);
    out += R"({"id":)" + k + R"(,"seq":")" + k + R"(","title":" flash title )" + k +
           R"( ","digest":"the digest of flash item )" + k + R"(","summary":"summary )" + k +
           R"(","url":"http://news.invalid/)" + k + R"(","appUrl":"app://news/)" + k +
           R"(","shareUrl":"http://share.invalid/)" + k +
           R"(","stock":[{"stockCode":"17:600000","name":"A","stockMarket":"17"}],"stocks":[],"field":[],)"
           R"("fields":[{"stockCode":"USHA600000"}],"type":1,"color":"red","tag":"t",)"
           R"("tags":[{"id":1,"name":"x","score":0.5,"type":2}],"ctime":1700000000,"rtime":1700000001,)"
           R"("createTime":"2024-05-06 10:00:00","updateTime":"2024-05-06 10:00:01","source":"src","picUrl":"",)"
           R"("short":"s","nature":"n","import":0,"tagInfo":[],"lbs":[],"readAmount":10,"shareAmount":2})";
  }
  return out + R"(],"filter":[],"total":)" + std::to_string(n) + "}}";
}

// A market's list of 233,000 securities: two short texts each, a code and a
// name.
std::string MarketSecurities() {
  std::vector<ListRow> rows;
  rows.reserve(233000);
  for (uint32_t i = 0; i < 233000; ++i) rows.emplace_back(std::to_string(600000 + i), "name " + std::to_string(i));
  return ListReplyBody({ListPage(rows, 233000)});
}

std::string SecurityNames() {
  constexpr size_t kPerTable = 20000;
  return BinaryExtensionReply(EncodeSecurityNamesPayload(
      "upnametype=real_diff;history_full;base_full",
      {SyntheticNameTable("name_33_17", "r1", kPerTable, 50), SyntheticNameTable("name_17_17", "h1", kPerTable),
       SyntheticNameTable("name_64_67", "b1", kPerTable)}));
}

// One group's order books: 10,000 five-level books (21 fields each), in
// pages of at most 10,000 rows.
std::string OrderBooksGroup() {
  return SeriesReply({SeriesPage(bench::OrderBookFields(), bench::OrderBookRows(10000))});
}

// One research report whose abstract is 16 MiB of text.
std::string OneLongText() {
  return R"({"status_code":0,"status_msg":"ok","offset":"next","data":[{"itemId":"1","jumpUrl":"http://r.invalid/1",)"
         R"("title":"report","date":"2024-05-06","abstract":")" +
         std::string(size_t{16} << 20, 'x') +
         R"(","org":"Org","researcher":"R","honor":"","rating":"buy","ratingChange":"up","eps":"1.2","price":"10.5"}]})";
}

std::string Popularity() {
  std::string out = R"({"status_code":0,"status_msg":"ok","data":{"rank_top":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) out += ',';
    out += R"({"rank":)" + std::to_string(i + 1) + R"(,"rank_change":)" + std::to_string(i % 7 - 3) +
           R"(,"market":")" + (i % 2 == 0 ? "17" : "33") + R"(","code":")" + std::to_string(600000 + i) + R"("})";
  }
  return out + "]}}";
}

// ---- the paths ----

struct QuoteReply {
  std::vector<std::string> keys;  // every one is in the request text
  std::string (*body)();
};

struct HttpReply {
  const char* host;  // the host kind
  const char* path;  // in the request's path ("": any)
  std::string (*body)();
};

struct Path {
  const char* name;
  const char* method;
  const char* params;  // nullptr: none
  int calls;           // counted warm calls
};

std::string Request(const Path& p) {
  std::string r = std::string(R"({"method":")") + p.method + R"(","timeout_ms":600000)";
  if (p.params != nullptr) r += std::string(R"(,"params":)") + p.params;
  return r + "}";
}

constexpr const char kOrderBooksParams[] =
    R"({"securities":[{"code":"600000","market":"UM00"},{"code":"600000","market":"UM01"},)"
    R"({"code":"600000","market":"UM02"},{"code":"600000","market":"UM03"},{"code":"600000","market":"UM04"},)"
    R"({"code":"600000","market":"UM05"},{"code":"600000","market":"UM06"},{"code":"600000","market":"UM07"}]})";

const Path kPaths[] = {
    {"routed_rss_4mb", "list_news_items", R"({"category":10241})", 5},
    // Routed to another of the host's feeds (the path tells the replies apart).
    {"routed_rss_cjk_entities_4mb", "list_news_items", R"({"category":10242})", 5},
    {"version", "version", nullptr, 9},
    {"market_ini_110k_keys", "get_market_metadata", R"({"market":"USHA"})", 5},
    {"flash_news_4mb", "list_news_flash_items", R"({"tag":"t"})", 5},
    {"news_list_4mb", "list_news_items", R"({"category":14339,"security":{"code":"600000","market":"USHA"}})", 5},
    {"short_texts_233k", "list_market_securities", R"({"market":"USHA","sort_count":233000})", 5},
    {"kline_10_rows", "list_security_k_lines",
     R"({"security":{"code":"600001","market":"USHA"},"start":-100000,"end":0,"period":16384})", 9},
    {"security_names", "get_market_security_names", R"({"market":"USHA"})", 5},
    {"klines_100k", "list_security_k_lines",
     R"({"security":{"code":"600000","market":"USHA"},"start":-100000,"end":0,"period":16384})", 5},
    {"ticks_100k", "list_security_ticks", R"({"security":{"code":"600002","market":"USHA"},"window":{"count":100000}})",
     5},
    {"order_books_8_groups", "list_security_order_books", kOrderBooksParams, 5},
    {"one_16mib_text", "list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})", 3},
    {"popularity", "rank_securities_by_popularity", "{}", 5},
};

const QuoteReply kQuoteReplies[] = {
    {{"id=240"}, &MarketIni},
    {{"id=6&"}, &MarketSecurities},
    {{"code=600001"}, [] { return SyntheticKLineReplyBody(10); }},
    {{"code=600000", "period=16384"}, [] { return SyntheticKLineReplyBody(100000); }},
    {{"code=600002"}, [] { return SyntheticTicksReply(100000, 2000); }},
    {{"id=241"}, &SecurityNames},
    {{"market=UM0"}, &OrderBooksGroup},
};

const HttpReply kHttpReplies[] = {
    {"indexlist", "/list/whfx/", &RoutedFeedCJKEntities},
    {"indexlist", "", &RoutedFeed},
    {"newsweb", "", &FlashPage},
    {"flow", "/report/", &OneLongText},
    {"flow", "", [] { return FlowNewsPage(24000); }},
    {"gateway", "", &Popularity},
};

// ---- the servers, in a child process ----

struct Ports {
  uint16_t quote = 0;
  uint16_t http = 0;
};

// Starts the servers in a child process (killed by the caller) and returns
// its pid, -1 when it did not start.
pid_t StartServers(Ports* ports) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    FakeQuoteServer quote;
    quote.SetRecordRequests(false);
    FakeHTTPServer http;
    std::vector<std::pair<std::vector<std::string>, std::shared_ptr<const std::string>>> frames;
    for (const QuoteReply& r : kQuoteReplies) {
      frames.emplace_back(r.keys, std::make_shared<const std::string>(EncodeReplyFrame(r.body())));
    }
    quote.SetResponder([frames](const std::string& text) -> std::optional<FakeStep> {
      for (const auto& [keys, frame] : frames) {
        bool all = true;
        for (const std::string& k : keys) all = all && text.find(k) != std::string::npos;
        if (all) return FakeStep::Frame(frame);
      }
      std::fprintf(stderr, "cost_driver: no reply for %s\n", text.c_str());
      return std::nullopt;
    });
    // Each host answers with the first of its replies whose path matches.
    std::vector<std::pair<const HttpReply*, std::shared_ptr<const std::string>>> bodies;
    for (const HttpReply& r : kHttpReplies) bodies.emplace_back(&r, std::make_shared<const std::string>(r.body()));
    for (const HttpReply& r : kHttpReplies) {
      http.SetHostHandler(r.host, [host = std::string(r.host), bodies](const RecordedRequest& req) {
        FakeHTTPReply reply(404);
        for (const auto& [candidate, body] : bodies) {
          if (candidate->host != host || req.path.find(candidate->path) == std::string::npos) continue;
          reply.status = 200;
          // Sent from the one copy, in a type the server does not compress.
          reply.shared_body = body;
          reply.content_type = "application/octet-stream";
          break;
        }
        return reply;
      });
    }
    const Ports p{quote.port(), static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)))};
    if (write(ready[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  if (pid < 0 || read(ready[0], ports, sizeof *ports) != static_cast<ssize_t>(sizeof *ports)) {
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

bool Selected(const char* name, int argc, char** argv, int first) {
  if (first >= argc) return true;
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int CostDriverMain(int argc, char** argv) {
  int first = 1;
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (check) first = 2;
  Ports ports;
  const pid_t servers = StartServers(&ports);
  if (servers <= 0) {
    std::fprintf(stderr, "cost_driver: cannot start the servers\n");
    return 1;
  }
  int failed = 0;
  {
    bench::PointAtLoopback(ports.quote, "http://127.0.0.1:" + std::to_string(ports.http));
    LoggedInLibrary library(ports.quote);
    if (!library.ok()) {
      std::fprintf(stderr, "cost_driver: cannot log in: %s\n", library.failure().c_str());
      failed = 1;
    }
    for (const Path& p : kPaths) {
      if (failed != 0 || !Selected(p.name, argc, argv, first)) continue;
      const std::string request = Request(p);
      // The untimed call: connections, pooled packets and kept blocks set up.
      char* out = CallAlloc(request.c_str());
      const size_t size = std::strlen(out);
      const bool ok = std::strncmp(out, R"({"ok":true)", 10) == 0;
      // The path, the answer's size and its head (the trees' answers should agree).
      std::printf("%s %zu %.*s\n", p.name, size, check || !ok ? 100 : 10, out);
      FreeResult(out);
      if (!ok) {
        failed = 1;
        continue;
      }
      const std::string dump = std::string("cost:") + p.name;
      for (int i = 0; i < p.calls; ++i) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        out = CallAlloc(request.c_str());
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
        FreeResult(out);
      }
      std::fflush(stdout);
    }
    ClearHttpHostOverridesForTesting();
  }
  kill(servers, SIGKILL);
  waitpid(servers, nullptr, 0);
  return failed;
}
