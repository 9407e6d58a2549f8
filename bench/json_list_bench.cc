// Hostile JSON replies to the methods that read them over HTTP, through
// CallAlloc against a loopback server: long lists (a 4.2 MB reply of 2.1
// million numbers and one of 1.4 million empty objects, timeout_ms 2000), and
// the shapes that once ran past their deadline or far beyond the per-reply
// limits:
//   escaped_names     64 MiB object of 9.6 million escaped, repeated names, timeout_ms 1000
//   open_lists_*      64 MiB of '[' to the loosely typed methods, timeout_ms 1000
//   historical_object hot-event historical news, an object of 5.7 million members, timeout_ms 5000
//   calendar_10_dates 10 calendar dates of 262,143 entries each, timeout_ms 60000
//   sorvai_empty      786 KB of 262,143 '{}' to Sorvai fields, timeout_ms 1000
// Goal: an answer within timeout_ms + 0.5 s and a peak growth of resident
// memory at most 20 times the body or 300 MB, whichever is larger.
//
// The peak is the process's high-water mark during the call (reset just
// before it) over its resident size before; the servers run in a child
// process so that their copies of the bodies are not counted. Each case
// reports elapsed_ms, timeout_ms, peak_mb, body_mb, peak_per_body and, as its
// label, the start of the answer. A high-water mark is per process, so run
// each case in a process of its own:
//   for c in $(json_list_bench --benchmark_list_tests); do json_list_bench --benchmark_filter="^$c\$"; done
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "internal/support/endpoints.h"
#include "internal/support/limits.h"
#include "hostile_call.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_http_server.h"
#include "support/fake_quote_server.h"
#include "support/json_text.h"

namespace {

using namespace quote;
using namespace quote::testing;

struct Target {
  const char* host;
  const char* method;
  const char* params;
  int timeout_ms;
};

constexpr Target kResearchReports{"flow", "list_security_research_reports",
                                  R"({"security":{"code":"600000","market":"USHA"}})", 2000};
constexpr Target kHotEventNews{"hotevent", "list_hot_event_news", R"({"block":{"id":12}})", 2000};
constexpr Target kConceptTags{"ai", "get_security_concept_tags", R"({"security":{"code":"600000","market":"USHA"}})",
                              2000};
constexpr Target kPopularityTop{"gateway", "rank_securities_by_popularity", "{}", 2000};
constexpr Target kSorvaiFields{"hotevent", "list_sorvai_expression_fields", R"("q")", 2000};
constexpr Target kLinkageNews{"ai", "list_commodity_stock_linkage_news", R"({"commodity_index":{"id":"oil"}})",
                              1000};

Target WithTimeout(Target t, int timeout_ms) {
  t.timeout_ms = timeout_ms;
  return t;
}

using Body = std::string (*)();

// ---- the bodies ----

template <const char* kBefore, const char* kElement, size_t kN, const char* kAfter>
std::string ListBody() {
  return LongList(kBefore, kElement, kN, kAfter);
}

// {"\/":0,"\/":0,...} up to the body limit.
std::string EscapedNames() {
  constexpr std::string_view kMember = R"("\/":0)";
  const size_t n = (static_cast<size_t>(kMaxPayloadBytes) - 1) / (kMember.size() + 1);
  std::string out;
  out.reserve(n * (kMember.size() + 1) + 2);
  out += '{';
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += kMember;
  }
  out += '}';
  return out;
}

std::string OpenLists() { return std::string(static_cast<size_t>(kMaxPayloadBytes), '['); }

// An object of 5,685,611 members {"AAAA":{},"AAAB":{},...}: four-letter names
// keep it under the body limit.
std::string HistoricalObject() {
  constexpr size_t kMembers = 5685611;
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string out;
  out.reserve(kMembers * 10 + 2);
  out += '{';
  for (size_t i = 0; i < kMembers; ++i) {
    if (i) out += ',';
    out += '"';
    for (int d = 3; d >= 0; --d) out += kDigits[(i >> (6 * d)) & 63];
    out += R"(":{})";
  }
  out += '}';
  return out;
}

std::string CalendarTenDates() {
  std::string out = R"({"errorcode":0,"result":{)";
  for (int d = 0; d < 10; ++d) {
    if (d) out += ',';
    out += "\"202401" + std::to_string(10 + d) + "\":" + LongList("", "{}", 262143, "");
  }
  return out + "}}";
}

constexpr char kEmpty[] = "";
constexpr char kNumber[] = "0";
constexpr char kEmptyObject[] = "{}";
constexpr char kReportsBefore[] = R"({"status_code":0,"data":)";
constexpr char kReportsAfter[] = "}";
constexpr char kTagsBefore[] = R"({"data":)";
constexpr char kPopularityBefore[] = R"({"data":{"rank_top":)";
constexpr char kSorvaiBefore[] = R"({"result":{"g":)";
constexpr char kTwoClosing[] = "}}";

// ---- the servers and the call ----

// The quote server (for the login) and the HTTP host serving the body, in a
// child process.
pid_t StartServers(const Target& t, const std::string& body, uint16_t* quotePort, uint16_t* httpPort) {
  std::array<uint16_t, 2> ports{};
  const pid_t pid = ForkServer(
      [&](auto publish) {
        // Sent without a copy per request.
        FakeHTTPReply reply(200);
        reply.shared_body = std::make_shared<const std::string>(body);
        FakeQuoteServer quote;
        quote.SetRecordRequests(false);
        FakeHTTPServer http;
        http.SetHostHandler(t.host, [&reply](const RecordedRequest&) { return reply; });
        publish(std::array<uint16_t, 2>{quote.port(), static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)))});
      },
      &ports);
  *quotePort = ports[0];
  *httpPort = ports[1];
  return pid;
}

void BM_HostileReply(benchmark::State& state, Target t, Body make) {
  size_t body = 0;
  pid_t servers = -1;
  uint16_t quotePort = 0, httpPort = 0;
  {
    // Built before the fork and dropped before the call: only the child keeps it.
    const std::string text = make();
    body = text.size();
    servers = StartServers(t, text, &quotePort, &httpPort);
  }
  if (servers <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
  for (HttpHost host : allHttpHosts()) {
    SetHttpHostOverrideForTesting(host, base + "/" + std::string(httpHostKind(host)));
  }
  double elapsed_ms = 0, peak = 0;
  std::string head;
  {
    LoggedInLibrary library(quotePort);
    if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
    std::string req = std::string(R"({"method":")") + t.method + R"(","timeout_ms":)" + std::to_string(t.timeout_ms);
    if (*t.params != '\0') req += std::string(R"(,"params":)") + t.params;
    req += "}";
    for (auto _ : state) {
      const CallFigures f = MeasureCall(req, 80);
      if (!f.peak_reset) state.SkipWithError("cannot reset the resident high-water mark");
      elapsed_ms = f.elapsed_ms;
      peak = f.peak_bytes;
      head = f.head;
    }
  }
  ClearHttpHostOverridesForTesting();
  StopServer(servers);
  state.counters["elapsed_ms"] = elapsed_ms;
  state.counters["timeout_ms"] = t.timeout_ms;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["body_mb"] = static_cast<double>(body) / 1e6;
  state.counters["peak_per_body"] = peak / static_cast<double>(body);
  state.SetLabel(head);
}

#define HOSTILE(name, target, body) \
  BENCHMARK_CAPTURE(BM_HostileReply, name, target, body)->Iterations(1)->Unit(benchmark::kMillisecond)

#define HOSTILE_LISTS(name, target, before, after)                                                   \
  HOSTILE(name##_numbers, target, (&ListBody<before, kNumber, 2100000, after>));                     \
  HOSTILE(name##_empty_objects, target, (&ListBody<before, kEmptyObject, 1400000, after>))

HOSTILE_LISTS(research_reports, kResearchReports, kReportsBefore, kReportsAfter);
HOSTILE_LISTS(hot_event_news, kHotEventNews, kEmpty, kEmpty);
HOSTILE_LISTS(concept_tags, kConceptTags, kTagsBefore, kReportsAfter);
HOSTILE_LISTS(popularity_top, kPopularityTop, kPopularityBefore, kTwoClosing);
HOSTILE_LISTS(sorvai_fields, kSorvaiFields, kSorvaiBefore, kTwoClosing);

HOSTILE(escaped_names, WithTimeout(kResearchReports, 1000), &EscapedNames);
HOSTILE(open_lists_popularity, WithTimeout(kPopularityTop, 1000), &OpenLists);
HOSTILE(open_lists_sorvai_fields, WithTimeout(kSorvaiFields, 1000), &OpenLists);
HOSTILE(open_lists_linkage_news, kLinkageNews, &OpenLists);
HOSTILE(historical_object,
        (Target{"hotevent", "list_hot_event_news", R"({"block":{"id":12},"range":"historical"})", 5000}),
        &HistoricalObject);
HOSTILE(calendar_10_dates, (Target{"hotevent", "list_hot_block_calendar_events", "", 60000}), &CalendarTenDates);
HOSTILE(sorvai_empty, WithTimeout(kSorvaiFields, 1000), (&ListBody<kSorvaiBefore, kEmptyObject, 262143, kTwoClosing>));

}  // namespace
