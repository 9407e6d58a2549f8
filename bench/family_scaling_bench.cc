// Cost per row of each family with large replies at 100x its small size,
// through CallAlloc against loopback fake servers (goal: at most 1.1x). Each
// family runs in a process of its own, forked before anything is set up, so
// the allocator starts as a host's would and no other benchmark has warmed it.
// A sample of the small side is 100 calls, the same number of rows as one
// large call; the two sides alternate and the ratio is large over small at the
// median of the samples (and at their best, ratio_min).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alternating.h"
#include "loopback.h"
#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_cloud.h"
#include "support/fake_http_server.h"
#include "support/fake_lists.h"
#include "support/fake_news.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/fake_sorvai.h"
#include "support/kline_fixtures.h"
#include "support/wire_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;
using quote::bench::Alternating;
using quote::bench::SecondsOf;

// The large reply carries kScale times the small one's rows, and one small sample makes kScale
// calls, so both sides of a sample cover rows * kScale rows and their times compare directly.
constexpr int kScale = 100;

// The servers of one child process; every quote address name and HTTP host
// points at them.
struct Servers {
  FakeQuoteServer quote;
  FakeHTTPServer http;
  // Empty until ServeCloud first needs it, so families that use no cloud host never start the
  // cookie service.
  std::optional<FakeCloud> cloud;  // the cloud families' cookie service
  Servers() {
    // Thousands of timed requests go through this server, so it is told not to keep them.
    quote.SetRecordRequests(false);
    bench::PointAtLoopback(quote.port(), http.BaseURL());
  }
  // Undoes the address and HTTP host overrides that PointAtLoopback set up in the constructor.
  ~Servers() {
    protocol::clearAddressOverridesForTesting();
    ClearHttpHostOverridesForTesting();
  }
};

// The two requests of a family; the servers answer the one that names the
// small marker with the small reply. A family whose two requests are the same
// text instead has the servers told which reply is next (a flag, set before
// each side's calls; the replies themselves are built once at set-up).
struct Requests {
  std::string small;
  std::string large;
  // The default does nothing, which suits families whose small and large requests already differ
  // in text.
  std::function<void(bool large)> select = [](bool) {};
};

// A quote reply encoded once as a frame, shared by every request it answers.
std::shared_ptr<const std::string> Frame(const std::string& body) {
  // Encoding happens once here, and the responder shares the result, so frame building is never
  // timed as part of a call.
  return std::make_shared<const std::string>(EncodeReplyFrame(body));
}

// Answers requests holding `marker` with the small frame, others with the large one.
void ServeFrames(FakeQuoteServer& quote, std::string marker, std::shared_ptr<const std::string> small,
                 std::shared_ptr<const std::string> large) {
  quote.SetResponder([marker = std::move(marker), small = std::move(small), large = std::move(large)](
                         const std::string& text) {
    // Any request lacking the marker gets the large frame, so the marker must appear only in the
    // small request's text.
    return std::optional<FakeStep>(FakeStep::Frame(text.find(marker) != std::string::npos ? small : large));
  });
}

// Rows in pages of at most 10,000.
template <typename Row, typename PageOf>
std::vector<HxPageSpec> Pages(const std::vector<Row>& rows, PageOf pageOf) {
  std::vector<HxPageSpec> pages;
  // Splits rows into chunks of up to 10,000; for example 100,000 rows give 10 pages, 1,000 rows
  // give one, and no rows give no pages.
  for (size_t i = 0; i < rows.size(); i += 10000) {
    std::vector<Row> part(rows.begin() + static_cast<ptrdiff_t>(i),
                          rows.begin() + static_cast<ptrdiff_t>(std::min(i + 10000, rows.size())));
    pages.push_back(pageOf(part));
  }
  return pages;
}

std::string SecurityParams(const char* code) {
  // The outer object is left open on purpose: callers close it with "}" or drop its leading brace
  // to splice in other members.
  return std::string(R"({"security":{"code":")") + code + R"(","market":"USHA"})";
}

std::string Request(std::string_view method, std::string_view params) {
  return R"({"method":")" + std::string(method) + R"(","params":)" + std::string(params) + R"(,"timeout_ms":60000})";
}

// ---- the families ----

Requests KLines(Servers& s, size_t rows) {
  // The small request names 600001 and gets rows rows; the other, naming 600000, gets rows *
  // kScale.
  ServeFrames(s.quote, "600001", Frame(SyntheticKLineReplyBody(rows)), Frame(SyntheticKLineReplyBody(rows * kScale)));
  auto req = [](const char* code) {
    return Request("list_security_k_lines", R"({"security":{"code":")" + std::string(code) +
                                                R"(","market":"USHA"},"start":-100000,"end":0,"period":16384})");
  };
  return {req("600001"), req("600000")};
}

Requests Ticks(Servers& s, size_t rows) {
  ServeFrames(s.quote, "600001", Frame(SyntheticTicksReply(rows, 2000)),
              Frame(SyntheticTicksReply(rows * kScale, 2000)));
  auto req = [](const char* code) {
    return Request("list_security_ticks", R"({"security":{"code":")" + std::string(code) +
                                              R"(","market":"USHA"},"window":{"count":100000}})");
  };
  return {req("600001"), req("600000")};
}

Requests IntradayBars(Servers& s, size_t rows) {
  const std::vector<HxFieldSpec> fields = {{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0},
                                           {13, kSeriesFloat, 8, 0},   {19, kSeriesFloat, 8, 0},
                                           {40, kSeriesPacked, 4, 0}};
  auto body = [&](size_t n) {
    std::vector<SeriesRow> all;
    all.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // The five values follow the five field specs above in order, each cycling through a modulus
      // so the data varies across rows.
      const auto k = static_cast<int64_t>(i);
      all.push_back({static_cast<uint32_t>(570 + i), PackDecimal(1000 + k % 500, 2),
                     static_cast<double>(100 * (k % 97)), 1000.5 * static_cast<double>(k % 89),
                     PackDecimal(-25 + k % 50, 1)});
    }
    return SeriesReply(Pages(all, [&](const std::vector<SeriesRow>& part) { return SeriesPage(fields, part); }));
  };
  ServeFrames(s.quote, "600001", Frame(body(rows)), Frame(body(rows * kScale)));
  return {Request("list_security_intraday_bars", SecurityParams("600001") + "}"),
          Request("list_security_intraday_bars", SecurityParams("600000") + "}")};
}

Requests OrderBooks(Servers& s, size_t rows) {
  const std::vector<HxFieldSpec> fields = bench::OrderBookFields();
  auto body = [&](size_t n) {
    const std::vector<SeriesRow> all = bench::OrderBookRows(n);
    return SeriesReply(Pages(all, [&](const std::vector<SeriesRow>& part) { return SeriesPage(fields, part); }));
  };
  ServeFrames(s.quote, "600001", Frame(body(rows)), Frame(body(rows * kScale)));
  auto req = [](const char* code) {
    return Request("list_security_order_books",
                   R"({"securities":[{"code":")" + std::string(code) + R"(","market":"USHA"}],"depth":"5"})");
  };
  return {req("600001"), req("600000")};
}

Requests SecurityNames(Servers& s, size_t rows) {
  // Rows are entries over the three tables.
  auto body = [](size_t n) {
    // Each of the three tables gets n / 3 entries, so any remainder is dropped; 300 rows give 100
    // per table and the large side 10,000.
    const size_t per = n / 3;
    return BinaryExtensionReply(EncodeSecurityNamesPayload(
        "upnametype=real_diff;history_full;base_full",
        {SyntheticNameTable("name_33_17", "r1", per, 50), SyntheticNameTable("name_17_17", "h1", per),
         SyntheticNameTable("name_64_67", "b1", per)}));
  };
  // Only the small request's text carries market=USZA; the large one asks for USHA.
  ServeFrames(s.quote, "market=USZA", Frame(body(rows)), Frame(body(rows * kScale)));
  return {Request("get_market_security_names", R"({"market":"USZA"})"),
          Request("get_market_security_names", R"({"market":"USHA"})")};
}

void ServeHttp(FakeHTTPServer& http, const std::string& kind, std::string marker, std::string small,
               std::string large) {
  auto smallBody = std::make_shared<const std::string>(std::move(small));
  auto largeBody = std::make_shared<const std::string>(std::move(large));
  http.SetHostHandler(kind, [marker = std::move(marker), smallBody, largeBody](const RecordedRequest& r) {
    // The marker is looked for in the path and query together, where the security code of these
    // requests ends up.
    const bool isSmall = (r.path + "?" + r.query).find(marker) != std::string::npos;
    FakeHTTPReply reply(200);
    // Written from the one copy built here, and in a type the fake server
    // does not compress: its copying or compressing a large page would be
    // timed as the library's work.
    reply.shared_body = isSmall ? smallBody : largeBody;
    reply.content_type = "application/octet-stream";
    return reply;
  });
}

Requests NewsLists(Servers& s, size_t rows) {
  ServeHttp(s.http, "flow", "600001", FlowNewsPage(static_cast<int>(rows)),
            FlowNewsPage(static_cast<int>(rows * kScale)));
  // substr(1) drops SecurityParams' opening brace, so the category and the security become members
  // of one params object.
  return {Request("list_news_items", R"({"category":14339,)" + SecurityParams("600001").substr(1) + "}"),
          Request("list_news_items", R"({"category":14339,)" + SecurityParams("600000").substr(1) + "}")};
}

std::string ReportPage(size_t n) {
  std::string out = R"({"status_code":0,"status_msg":"ok","offset":"next","data":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    const std::string k = std::to_string(i);
    out += R"({"itemId":")" + k + R"(","jumpUrl":"http://r.invalid/)" + k + R"(","title":"report )" + k +
           R"(","date":"2024-05-06","abstract":"abstract of report )" + k +
           R"(","org":"Org","researcher":"R","honor":"","rating":"buy","ratingChange":"up","eps":"1.2",)"
           R"("price":"10.5"})";
  }
  return out + "]}";
}

Requests ResearchReports(Servers& s, size_t rows) {
  // Uses the same "flow" host as NewsLists; that is no conflict because each family runs in a
  // process of its own.
  ServeHttp(s.http, "flow", "600001", ReportPage(rows), ReportPage(rows * kScale));
  return {Request("list_security_research_reports", SecurityParams("600001") + "}"),
          Request("list_security_research_reports", SecurityParams("600000") + "}")};
}

Requests FlashNews(Servers& s, size_t rows) {
  ServeHttp(s.http, "newsweb", "tag=small", FlashNewsPage(static_cast<int>(rows)),
            FlashNewsPage(static_cast<int>(rows * kScale)));
  return {Request("list_news_flash_items", R"({"tag":"small"})"),
          Request("list_news_flash_items", R"({"tag":"large"})")};
}

Requests SortedLists(Servers& s, size_t rows) {
  auto body = [](size_t n) {
    std::vector<ListRow> all;
    all.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      all.emplace_back((i % 2 == 0 ? "USHA" : "USZA") + std::to_string(600000 + i), "name " + std::to_string(i));
    }
    // The list is the reply's one page.
    return ListReplyBody({ListPage(all, static_cast<uint32_t>(n))});
  };
  // The small request sends sort_order "a", which shows up as sortorder=A; the large one sends
  // "d".
  ServeFrames(s.quote, "sortorder=A", Frame(body(rows)), Frame(body(rows * kScale)));
  auto req = [&](const char* order, size_t n) {
    return Request("rank_block_securities", R"({"block":{"id":19514},"sort_count":)" + std::to_string(n) +
                                                R"(,"sort_order":")" + order + R"("})");
  };
  // Each request's sort_count equals the rows its reply holds: rows for the small one, rows *
  // kScale for the large one.
  return {req("a", rows), req("d", rows * kScale)};
}

Requests SorvaiRows(Servers& s, size_t rows) {
  auto body = [](size_t n) {
    std::string json = R"({"valueorder":["code","K","N"],"type":["","double","string"],"codevalue":[)";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) json += ',';
      // Codes repeat every 400,000 rows; the other two columns carry i modulo 1000 and the row
      // number.
      json += R"([")" + std::to_string(600000 + i % 400000) + R"(.17",")" + std::to_string(i % 1000) + R"(.5","n)" +
              std::to_string(i) + R"("])";
    }
    return SorvaiExtReply(json + "]}");
  };
  // The ascending (small) request is told apart by sortorder=0 in its text.
  ServeFrames(s.quote, "sortorder=0", Frame(body(rows)), Frame(body(rows * kScale)));
  auto req = [](const char* order, size_t n) {
    return Request("rank_block_securities_by_sorvai_field",
                   R"({"block":{"id":255},"field":{"query_key":"K","index":5},"limit":)" + std::to_string(n) +
                       R"(,"sort_order":")" + order + R"("})");
  };
  return {req("asc", rows), req("desc", rows * kScale)};
}

Requests RealtimeStatistics(Servers& s, size_t rows) {
  auto body = [](size_t n) {
    HqFileSpec spec;
    spec.fields = {{5, 1, 12}, {330323, 3, 8}};
    // Each record is the 12-byte text plus an 8-byte integer, so n * 20 bytes hold them all
    // without regrowth.
    spec.records.reserve(n * 20);
    for (size_t i = 0; i < n; ++i) {
      AppendText(spec.records, std::string(1, i % 2 == 0 ? '\x11' : '\x21') + std::to_string(600000 + i % 400000),
                 12);
      AppendU64(spec.records, 1700000000 + i);
    }
    // This body is already framed, so it is wrapped in shared pointers directly instead of going
    // through Frame.
    return EncodeReplyFrame(EncodeHqReply(EncodeHqFile(spec)));
  };
  ServeFrames(s.quote, "sortdir=A", std::make_shared<const std::string>(body(rows)),
              std::make_shared<const std::string>(body(rows * kScale)));
  auto req = [](const char* dir, size_t n) {
    return Request("rank_securities_by_realtime_statistic", R"({"markets":["USHA","USZA"],"sort_by":330323,)"
                                                            R"("sort_dir":")" + std::string(dir) +
                                                                R"(","sort_count":)" + std::to_string(n) + "}");
  };
  return {req("a", rows), req("d", rows * kScale)};
}

// A cloud family's host answers from the two bodies built here; the cookie
// service stays the fake cloud's.
void ServeCloud(Servers& s, const std::string& kind, std::string marker, std::string small, std::string large,
                std::shared_ptr<std::atomic<bool>> large_next = nullptr) {
  // The fake cloud is created once, on first use, around the same HTTP server the family's host
  // handler is set on.
  if (!s.cloud) s.cloud.emplace(s.http);
  auto smallBody = std::make_shared<const std::string>(std::move(small));
  auto largeBody = std::make_shared<const std::string>(std::move(large));
  s.http.SetHostHandler(kind, [marker = std::move(marker), smallBody, largeBody,
                               large_next](const RecordedRequest& r) {
    // When a flag is given, it alone decides the reply, because the two requests of such a family
    // are identical; otherwise the marker is looked for in the request body.
    const bool isSmall = large_next ? !large_next->load() : r.body.find(marker) != std::string::npos;
    FakeHTTPReply reply(200);
    reply.shared_body = isSmall ? smallBody : largeBody;
    reply.content_type = "application/octet-stream";
    return reply;
  });
}

Requests BlockDescriptions(Servers& s, size_t rows) {
  // Small blocks are numbered from 100000, large ones from 200000.
  auto reply = [](size_t first, size_t n) {
    std::string out = R"({"status_code":0,"status_msg":"success","data":{"indexes":[{"index_id":)"
                      R"("F10-ind_decription","value_type":"STRING"}],"data":[)";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      // Each entry's code carries its block number, so the small reply's first entry is 48:100000.
      out += R"({"code":"48:)" + std::to_string(first + i) + R"(","values":[{"idx":0,"value":"description of block )" +
             std::to_string(first + i) + R"("}]})";
    }
    return out + R"(],"total":)" + std::to_string(n) + "}}";
  };
  auto req = [](size_t first, size_t n) {
    std::string blocks;
    for (size_t i = 0; i < n; ++i) blocks += std::string(i > 0 ? "," : "") + R"({"id":)" + std::to_string(first + i) + "}";
    return Request("list_block_descriptions", R"({"blocks":[)" + blocks + "]}");
  };
  // The small side's blocks start at 100000 and the large side's at 200000; with rows * kScale at
  // 10,000, the large range ends at 209999 and never contains the marker.
  ServeCloud(s, "dataquery", "48:100000", reply(100000, rows), reply(200000, rows * kScale));
  return {req(100000, rows), req(200000, rows * kScale)};
}

Requests Watchlists(Servers& s, size_t rows) {
  auto reply = [](size_t n) {
    std::string codes, markets;
    for (size_t i = 0; i < n; ++i) {
      codes += std::string(i > 0 ? "|" : "") + std::to_string(600000 + i);
      markets += i > 0 ? "|17" : "17";
    }
    return R"({"status_code":0,"status_msg":"ok","data":{"selfstock":")" + codes + "," + markets +
           R"(","rtime":"2026-01-02 03:04:05","version":5,"num":)" + std::to_string(n) +
           R"(,"merge_status":0,"alert_text":"","tops":""}})";
  };
  // Shared by the host handler and select, so the flag set before a side's calls decides which
  // body the server returns.
  auto large_next = std::make_shared<std::atomic<bool>>(false);
  ServeCloud(s, "usercontent", "", reply(rows), reply(rows * kScale), large_next);
  const std::string call = R"({"method":"get_account_watchlist","timeout_ms":60000})";
  Requests r{call, call};
  r.select = [large_next](bool large) { large_next->store(large); };
  return r;
}

// ---- the measurement, in a child process ----

struct Outcome {
  // Outcome crosses from the child to the parent as raw bytes through a pipe, so it holds only
  // plain values and a fixed-size error buffer, never a std::string.
  double ratio = 0, ratio_min = 0, ns_small = 0, ns_large = 0, json_bytes = 0;
  char error[200] = {};
};

Outcome Measure(Requests (*setup)(Servers&, size_t), size_t rows, int samples) {
  Outcome o;
  auto fail = [&](std::string_view what) {
    // The message is copied in truncated to fit the 200-byte buffer, and the filled Outcome is
    // returned for the caller to pass straight back.
    std::snprintf(o.error, sizeof o.error, "%.*s", static_cast<int>(what.size()), what.data());
    return o;
  };
  Servers servers;
  const Requests req = setup(servers, rows);
  // Logs in against the fake quote server only after setup has installed the family's responders.
  LoggedInLibrary library(servers.quote.port());
  if (!library.ok()) return fail("cannot log in: " + library.failure());
  auto call = [](const std::string& r) {
    char* out = CallAlloc(r.c_str());
    // Ten characters is exactly the length of {"ok":true, so only a successful answer passes.
    const bool ok = std::strncmp(out, R"({"ok":true)", 10) == 0;
    FreeResult(out);
    return ok;
  };
  // Untimed: both answers checked, the servers' lazily built state warmed.
  {
    req.select(true);
    char* out = CallAlloc(req.large.c_str());
    // json_bytes records the full length of the large answer before that answer is freed.
    o.json_bytes = static_cast<double>(std::strlen(out));
    // Up to 160 characters of the answer are kept, enough to report an error reply as the failure
    // text.
    const std::string head(out, std::min<size_t>(std::strlen(out), 160));
    FreeResult(out);
    if (head.rfind(R"({"ok":true)", 0) != 0) return fail(head);
    req.select(false);
    if (!call(req.small)) return fail("the small call failed");
  }
  Alternating t;
  bool ok = true;
  // The first lambda's times go to t.a and the second's to t.b, so a holds the large samples and b
  // the small ones.
  for (int i = 0; i < samples; ++i) {
    t.Step(
        [&] {
          req.select(true);
          // The call comes before && ok, so a single failure does not skip the calls that follow
          // and the timed work stays the same.
          ok = call(req.large) && ok;
        },
        [&] {
          req.select(false);
          // kScale small calls together cover the same number of rows as one large call.
          for (int k = 0; k < kScale; ++k) ok = call(req.small) && ok;
        });
  }
  if (!ok) return fail("a timed call failed");
  const double large = Alternating::Median(t.a), small = Alternating::Median(t.b);
  o.ratio = large / small;
  o.ratio_min = Alternating::Min(t.a) / Alternating::Min(t.b);
  // Both medians are divided by the same row count; for example, 0.05 s over 100,000 rows gives
  // 500 ns per row.
  o.ns_large = large * 1e9 / static_cast<double>(rows * kScale);
  o.ns_small = small * 1e9 / static_cast<double>(rows * kScale);
  return o;
}

void BM_Family(benchmark::State& state, Requests (*setup)(Servers&, size_t), size_t rows, int samples) {
  Outcome o;
  // The library finishes its start-up (on a thread of its own) here, so the
  // child, which has no such thread, finds it done.
  FreeResult(CallAlloc(R"({"method":"version"})"));
  for (auto _ : state) {
    int fds[2];
    // Every iteration gets a new pipe and a new child, so each measurement starts from a freshly
    // forked process.
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const Outcome got = Measure(setup, rows, samples);
      // The child exits with status 1 if it cannot write the whole Outcome, and the parent then
      // reports a failure.
      const bool sent = write(fds[1], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
      // _exit leaves the child at once, without running the parent's atexit handlers or flushing
      // buffers shared with it.
      _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    // When fork fails (pid -1) nothing is read and read_all stays false, so the error message
    // below is set.
    const bool read_all = pid > 0 && read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    close(fds[0]);
    // Reaps the child so that no zombie is left behind.
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (!read_all) std::snprintf(o.error, sizeof o.error, "the measuring process failed");
  }
  // An error from either the child or the parent skips the benchmark and reports no counters.
  if (o.error[0] != '\0') {
    state.SkipWithError(o.error);
    return;
  }
  state.counters["ratio"] = o.ratio;
  state.counters["ratio_min"] = o.ratio_min;
  state.counters["ns_per_row_small"] = o.ns_small;
  state.counters["ns_per_row_large"] = o.ns_large;
  state.counters["rows_large"] = static_cast<double>(rows * kScale);
  state.counters["json_mb_large"] = o.json_bytes / 1e6;
}

#define FAMILY(name, setup, rows, samples)                                                         \
  BENCHMARK_CAPTURE(BM_Family, name, setup, rows, samples)->Iterations(1)->Unit(benchmark::kMillisecond)

FAMILY(k_lines, KLines, 1000, 9);
FAMILY(ticks, Ticks, 1000, 9);
FAMILY(intraday_bars, IntradayBars, 1000, 9);
// 900 rows: the large reply's 90,000 rows of 21 fields stay within a reply's
// field limit (2,097,152), which holds across its pages.
FAMILY(order_books, OrderBooks, 900, 9);
// 300 rows divide evenly over the three name tables.
FAMILY(security_names, SecurityNames, 300, 9);
// The HTTP families use 100 rows, so their large side builds a page of 10,000 items.
FAMILY(news_lists, NewsLists, 100, 9);
FAMILY(research_reports, ResearchReports, 100, 9);
FAMILY(flash_news, FlashNews, 100, 9);
FAMILY(sorted_lists, SortedLists, 1000, 9);
FAMILY(sorvai_rows, SorvaiRows, 1000, 9);
FAMILY(realtime_statistics, RealtimeStatistics, 1000, 9);
FAMILY(block_descriptions, BlockDescriptions, 100, 9);
FAMILY(watchlists, Watchlists, 100, 9);

}  // namespace
