// Small replies that make large results: what the library copies, expands,
// normalises, merges and writes from a reply, each shape one call through
// CallAlloc against the loopback fakes (the fake HTTP server or the fake
// quote server) in a child process:
//   calendar_long_date    list_hot_block_calendar_events: a 0.75 MB reply of
//                         one date member named by 4,096 bytes with 262,143
//                         '{}', timeout_ms 1000;
//   calendar_64k_date_<ms> list_hot_block_calendar_events: one date member
//                         named by 65,536 bytes with 1,000 '{}' (64 MB of
//                         copies of the date, just inside one reply's text),
//                         timeout_ms 20, 100, 200 and 400: each copy looks at
//                         the deadline as it is made;
//   news_url_template     list_security_news_events: a category tree whose URL
//                         template holds 10,000 '{guid}', expanded for 200
//                         items with 1,000-byte ids, timeout_ms 1000;
//   sorvai_pool_market    query_sorvai_securities: a 16 MiB market inherited by
//                         16,384 '{}' of the pool walk, timeout_ms 1000;
//   sorvai_token_market   query_sorvai_securities: a 1 MiB market that is the
//                         default of 4,096 code tokens, timeout_ms 1000;
//   corporate_controls    list_security_corporate_actions: one unzip3 page of
//                         1,000 rows of 65,000-byte clause texts made of
//                         control characters, timeout_ms 1000;
//   order_books_32_groups list_security_order_books of securities in 32
//                         markets, each group's reply one unzip3 page of 99,000
//                         books, timeout_ms 1000;
//   markers_written       the written answer: list_security_news_markers of
//                         one snappy-wrapped page of 1,000 titles of 65,000
//                         control characters (3 MB received, as much text as
//                         one reply's result may hold), decoded well inside
//                         timeout_ms 300 and written, each byte as a six-byte
//                         escape, far past it.
// Goal: an answer within timeout_ms + 0.5 s, writing included, and a peak
// growth of resident memory at most max(20 x the bytes received, 1 GB).
//
// Each case runs its call in a fresh process forked for it (so one case's heap
// never hides the next one's growth, and the whole binary runs in one
// command); its peers run in another child, so their copies of the replies are
// not counted. The peak is the call's process's high-water mark during the
// call (reset just before it) over its resident size before. Each case
// reports received_bytes (the reply frames or HTTP bodies served to the call,
// HTTP headers aside), elapsed_ms, timeout_ms, peak_bytes, answer_bytes,
// code (0 ok, 1 query_failed, 2 timeout, 3 other), peak_per_received and
// within_target (1 when both goals hold), and as its label the answer's code
// and head:
//   made_text_bench --benchmark_counters_tabular=true
// MADE_TEXT_TIMEOUT_MS=<ms> runs every case at that deadline instead.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_call.h"
#include "loopback.h"
#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_http_server.h"
#include "support/fake_news.h"
#include "support/fake_quote_server.h"
#include "support/fake_series.h"
#include "support/json_text.h"
#include "support/wire_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;

// ---- the replies ----

// {"errorcode":0,"result":{"<name>":[{},{},...]}} with `entries` empty events.
std::string CalendarReply(const std::string& name, size_t entries) {
  return R"({"errorcode":0,"result":{")" + name + R"(":)" + LongList("", "{}", entries, "") + "}}";
}

std::string CalendarLongDate() { return CalendarReply(std::string(4096, 'd'), 262143); }
std::string Calendar64kDate() { return CalendarReply(std::string(65536, 'd'), 1000); }

// The realtime event list: 200 items of 1,000-byte ids inside the window.
std::string NewsEventList() {
  std::vector<FakeInfoItem> items;
  for (int i = 0; i < 200; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04d", i);
    items.push_back({std::string(996, 'g') + tail, 1700000000, "t", "17:600000", ""});
  }
  return InfoExtReply(InfoListPayload(items, "2054"));
}

// The category tree: the list's node holds a URL template of 10,000 {guid}
// (60,000 bytes, within the item's 16-bit length).
std::string NewsTree() {
  std::string url;
  for (int i = 0; i < 10000; ++i) url += "{guid}";
  return InfoExtReply(InfoTreePayload({{2054, "rt", url}}));
}

// {"market":"<16 MiB>","data":[{},{},...16,384]}: every child inherits the market.
std::string SorvaiPoolMarket() {
  return R"({"market":")" + std::string(size_t{16} << 20, 'x') + R"(","data":)" + LongList("", "{}", 16384, "") + "}";
}

// {"market":"<1 MiB>","codelist":"600000,..."}: the default market of 4,096 tokens.
std::string SorvaiTokenMarket() {
  return R"({"market":")" + std::string(size_t{1} << 20, 'x') + R"(","codelist":")" +
         LongList("", "600000", 4096, "").substr(1, 4096 * 7 - 1) + R"("})";
}

// One unzip3 page of 1,000 rows: time and a 65,000-byte text of \x01.
std::string CorporateControls() {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}, {471, 1, 65000, 0}};
  const std::string text(65000, '\x01');
  for (int i = 0; i < 1000; ++i) {
    AppendU32(spec.rows, 20240620);
    spec.rows += text;
  }
  spec.row_count = 1000;
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec, HxRows::kUnzip3Runs)});
}

// One unzip3 page of 99,000 five-level books of 600000: 21 fields a row, so
// 2,079,000 fields and 99,000 records, inside one reply's limits.
std::string OrderBooksGroup() {
  HxPageSpec spec;
  spec.fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    spec.fields.push_back({id, kSeriesPacked, 4, 0});
  }
  std::string row;
  AppendText(row, "600000", 10);
  for (int i = 0; i < 20; ++i) AppendU32(row, PackDecimal(1000 + i, 2));
  spec.row_count = 99000;
  spec.rows.reserve(row.size() * spec.row_count);
  for (uint32_t i = 0; i < spec.row_count; ++i) spec.rows += row;
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec, HxRows::kUnzip3Runs)});
}

// One snappy-wrapped page of 1,000 news markers whose titles are 65,000
// bytes of \x01: 65 MB of text, just inside what one reply's result may hold.
std::string MarkersWritten() {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}, {3520, 1, 65000, 0}};
  const std::string title(65000, '\x01');
  for (int i = 0; i < 1000; ++i) {
    AppendU32(spec.rows, 1700000000 + i);
    spec.rows += title;
  }
  spec.row_count = 1000;
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec, HxRows::kPlain, true)});
}

std::string OrderBooksParams() {
  std::string p = R"({"securities":[)";
  for (int i = 0; i < 32; ++i) {
    char market[8];
    std::snprintf(market, sizeof market, "UM%02d", i);
    if (i) p += ',';
    p += std::string(R"({"code":"600000","market":")") + market + R"("})";
  }
  return p + "]}";
}

// ---- the shapes ----

enum class Peer { kHttp, kQuote };

// A reply: to every HTTP request under the host kind `key`, or to every quote
// request whose text holds the field `key`.
struct Reply {
  const char* key;
  std::string (*body)();
};

struct Shape {
  const char* method;
  std::string (*params)();  // nullptr: no params member
  int timeout_ms;
  Peer peer;
  std::vector<Reply> replies;
};

std::string NewsParams() {
  return R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime",)"
         R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})";
}
std::string SorvaiParams() { return R"({"query":"q"})"; }
std::string MarkersParams() { return R"({"security":{"code":"600000","market":"USHA"},"timeline":"historical"})"; }
std::string CorporateParams() { return R"({"security":{"code":"600000","market":"USHA"}})"; }

const Shape kCalendarLongDate{"list_hot_block_calendar_events", nullptr, 1000, Peer::kHttp,
                              {{"hotevent", &CalendarLongDate}}};
const Shape kCalendar64kDate20{"list_hot_block_calendar_events", nullptr, 20, Peer::kHttp,
                               {{"hotevent", &Calendar64kDate}}};
const Shape kCalendar64kDate100{"list_hot_block_calendar_events", nullptr, 100, Peer::kHttp,
                                {{"hotevent", &Calendar64kDate}}};
const Shape kCalendar64kDate200{"list_hot_block_calendar_events", nullptr, 200, Peer::kHttp,
                                {{"hotevent", &Calendar64kDate}}};
const Shape kCalendar64kDate400{"list_hot_block_calendar_events", nullptr, 400, Peer::kHttp,
                                {{"hotevent", &Calendar64kDate}}};
const Shape kNewsUrlTemplate{"list_security_news_events", &NewsParams, 1000, Peer::kQuote,
                             {{"id=1006", &NewsEventList}, {"id=1000", &NewsTree}}};
const Shape kSorvaiPoolMarket{"query_sorvai_securities", &SorvaiParams, 1000, Peer::kHttp,
                              {{"gatewaytls", &SorvaiPoolMarket}}};
const Shape kSorvaiTokenMarket{"query_sorvai_securities", &SorvaiParams, 1000, Peer::kHttp,
                               {{"gatewaytls", &SorvaiTokenMarket}}};
const Shape kCorporateControls{"list_security_corporate_actions", &CorporateParams, 1000, Peer::kQuote,
                               {{"id=211", &CorporateControls}}};
const Shape kOrderBooks32Groups{"list_security_order_books", &OrderBooksParams, 1000, Peer::kQuote,
                                {{"id=200", &OrderBooksGroup}}};
const Shape kMarkersWritten{"list_security_news_markers", &MarkersParams, 300, Peer::kQuote,
                            {{"id=1002", &MarkersWritten}}};

// ---- the peers and the call ----

// The shape's deadline, or MADE_TEXT_TIMEOUT_MS when set (to see where the
// time of a call goes without its deadline).
int TimeoutMs(const Shape& s) {
  const char* v = std::getenv("MADE_TEXT_TIMEOUT_MS");
  return v != nullptr && *v != '\0' ? std::atoi(v) : s.timeout_ms;
}

struct Ports {
  uint16_t quote = 0;
  uint16_t http = 0;
};

// The quote server (the login, and the replies of a quote shape) and the HTTP
// server (the replies of an HTTP shape) in a child process; every reply
// served adds its bytes to *served (memory shared with the child).
pid_t StartPeers(const Shape& s, std::atomic<uint64_t>* served, Ports* ports) {
  return ForkServer(
      [&s, served](auto publish) {
        FakeQuoteServer quote;
        quote.SetRecordRequests(false);
        FakeHTTPServer http;
        if (s.peer == Peer::kQuote) {
          std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> frames;
          for (const Reply& r : s.replies) {
            frames.emplace_back(r.key, std::make_shared<const std::string>(EncodeReplyFrame(r.body())));
          }
          quote.SetResponder([frames, served](const std::string& text) -> std::optional<FakeStep> {
            for (const auto& [key, frame] : frames) {
              if (text.find(key) == std::string::npos) continue;
              served->fetch_add(frame->size());
              return FakeStep::Frame(frame);
            }
            return std::nullopt;
          });
        } else {
          for (const Reply& r : s.replies) {
            FakeHTTPReply reply(200);
            reply.shared_body = std::make_shared<const std::string>(r.body());
            http.SetHostHandler(r.key, [reply, served](const RecordedRequest&) {
              served->fetch_add(reply.shared_body->size());
              return reply;
            });
          }
        }
        publish(Ports{quote.port(), static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)))});
      },
      ports);
}

// What the call's process hands back.
struct Figures {
  bool ok = false;  // logged in and measured
  bool peak_reset = false;
  double elapsed_ms = 0;
  double peak_bytes = 0;
  uint64_t answer_bytes = 0;
  char head[160] = {};  // the answer's head, or why there is none
};

// Logs in and makes the call in a process of its own.
Figures MeasureInChild(const Shape& s, const Ports& ports) {
  Figures f;
  int pipefd[2];
  if (pipe(pipefd) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    Figures c;
    {
      bench::PointAtLoopback(ports.quote, "http://127.0.0.1:" + std::to_string(ports.http));
      LoggedInLibrary library(ports.quote);
      if (!library.ok()) {
        std::snprintf(c.head, sizeof c.head, "cannot log in: %s", library.failure().c_str());
      } else {
        std::string req = std::string(R"({"method":")") + s.method + R"(","timeout_ms":)" +
                          std::to_string(TimeoutMs(s));
        if (s.params != nullptr) req += R"(,"params":)" + s.params();
        req += "}";
        const CallFigures m = MeasureCall(req, sizeof c.head - 1);
        c.ok = true;
        c.peak_reset = m.peak_reset;
        c.elapsed_ms = m.elapsed_ms;
        c.peak_bytes = m.peak_bytes;
        c.answer_bytes = m.answer_bytes;
        std::memcpy(c.head, m.head.data(), m.head.size());
      }
      ClearHttpHostOverridesForTesting();
    }
    const bool sent = write(pipefd[1], &c, sizeof c) == static_cast<ssize_t>(sizeof c);
    _exit(sent ? 0 : 1);
  }
  close(pipefd[1]);
  if (pid > 0) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(&f);
    while (got < sizeof f) {
      const ssize_t n = read(pipefd[0], p + got, sizeof f - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    waitpid(pid, nullptr, 0);
    if (got != sizeof f) {
      f = Figures{};
      std::snprintf(f.head, sizeof f.head, "the call's process ended without figures");
    }
  }
  close(pipefd[0]);
  return f;
}

// 0 ok, 1 query_failed, 2 timeout, 3 anything else; `name` its text.
int AnswerCode(const std::string& head, std::string* name) {
  if (head.starts_with(R"({"ok":true)")) {
    *name = "ok";
    return 0;
  }
  constexpr std::string_view kCode = R"("code":")";
  const size_t at = head.find(kCode);
  *name = at == std::string::npos ? "?" : head.substr(at + kCode.size(), head.find('"', at + kCode.size()) -
                                                                              (at + kCode.size()));
  if (*name == "query_failed") return 1;
  if (*name == "timeout") return 2;
  return 3;
}

void BM_MadeText(benchmark::State& state, const Shape* s) {
  void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    state.SkipWithError("cannot map the shared counter");
    return;
  }
  auto* served = new (shared) std::atomic<uint64_t>(0);
  Ports ports;
  const pid_t peers = StartPeers(*s, served, &ports);
  if (peers <= 0) {
    munmap(shared, sizeof *served);
    state.SkipWithError("cannot start the peers' process");
    return;
  }
  Figures f;
  for (auto _ : state) {
    served->store(0);
    f = MeasureInChild(*s, ports);
    if (!f.ok) state.SkipWithError(f.head);
    if (f.ok && !f.peak_reset) state.SkipWithError("cannot reset the resident high-water mark");
  }
  StopServer(peers);
  const double received = static_cast<double>(served->load());
  munmap(shared, sizeof *served);
  std::string name;
  const int code = AnswerCode(f.head, &name);
  const double allowed = std::max(20 * received, 1e9);
  state.counters["received_bytes"] = received;
  state.counters["elapsed_ms"] = f.elapsed_ms;
  state.counters["timeout_ms"] = TimeoutMs(*s);
  state.counters["peak_bytes"] = f.peak_bytes;
  state.counters["answer_bytes"] = static_cast<double>(f.answer_bytes);
  state.counters["code"] = code;
  state.counters["peak_per_received"] = received > 0 ? f.peak_bytes / received : 0;
  state.counters["within_target"] = f.elapsed_ms <= TimeoutMs(*s) + 500 && f.peak_bytes <= allowed ? 1 : 0;
  state.SetLabel(name + " " + std::string(f.head, strnlen(f.head, 80)));
}

#define MADE_TEXT(name, shape) \
  BENCHMARK_CAPTURE(BM_MadeText, name, &shape)->Iterations(1)->Unit(benchmark::kMillisecond)

MADE_TEXT(calendar_long_date, kCalendarLongDate);
MADE_TEXT(calendar_64k_date_20ms, kCalendar64kDate20);
MADE_TEXT(calendar_64k_date_100ms, kCalendar64kDate100);
MADE_TEXT(calendar_64k_date_200ms, kCalendar64kDate200);
MADE_TEXT(calendar_64k_date_400ms, kCalendar64kDate400);
MADE_TEXT(news_url_template, kNewsUrlTemplate);
MADE_TEXT(sorvai_pool_market, kSorvaiPoolMarket);
MADE_TEXT(sorvai_token_market, kSorvaiTokenMarket);
MADE_TEXT(corporate_controls, kCorporateControls);
MADE_TEXT(order_books_32_groups, kOrderBooks32Groups);
MADE_TEXT(markers_written, kMarkersWritten);

}  // namespace
