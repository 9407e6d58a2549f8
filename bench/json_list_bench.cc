// Hostile JSON lists to the methods that read them over HTTP: a 4.2 MB reply
// of 2.1 million numbers and one of 1.4 million empty objects, each with
// timeout_ms 2000 (goal: an error within 2.5 s, and a peak of resident memory
// a small multiple of the body). The peak is the process's high-water mark
// during the call (reset just before it) over its resident size before; the
// servers run in a child process so that their copies of the bodies are not
// counted. Each case reports elapsed_ms, peak_mb, body_mb, peak_per_body and,
// as its label, the start of the answer.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "internal/support/endpoints.h"
#include "peak_memory.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_http_server.h"
#include "support/fake_quote_server.h"
#include "support/json_text.h"

namespace {

using namespace quote;
using namespace quote::testing;

struct Target {
  const char* name;
  const char* host;
  const char* method;
  const char* params;
  const char* before;
  const char* after;
};

constexpr Target kTargets[] = {
    {"research_reports", "flow", "list_security_research_reports", R"({"security":{"code":"600000","market":"USHA"}})",
     R"({"status_code":0,"data":)", "}"},
    {"hot_event_news", "hotevent", "list_hot_event_news", R"({"block":{"id":12}})", "", ""},
    {"concept_tags", "ai", "get_security_concept_tags", R"({"security":{"code":"600000","market":"USHA"}})",
     R"({"data":)", "}"},
    {"popularity_top", "gateway", "rank_securities_by_popularity", "{}", R"({"data":{"rank_top":)", "}}"},
    {"sorvai_fields", "hotevent", "list_sorvai_expression_fields", R"("q")", R"({"result":{"g":)", "}}"},
};

struct List {
  const char* element;
  size_t n;
};

// The quote server (for the login) and the HTTP host serving one target's
// body, in a child process, until the parent kills it.
pid_t StartServers(const Target& t, const List& list, uint16_t* quotePort, uint16_t* httpPort) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const FakeHTTPReply reply(200, LongList(t.before, list.element, list.n, t.after));
    FakeQuoteServer quote;
    quote.SetRecordRequests(false);
    FakeHTTPServer http;
    http.SetHostHandler(t.host, [&reply](const RecordedRequest&) { return reply; });
    const uint16_t ports[2] = {quote.port(), static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)))};
    if (write(ready[1], ports, sizeof ports) != sizeof ports) _exit(1);
    pause();  // killed by the parent
    _exit(0);
  }
  close(ready[1]);
  uint16_t ports[2] = {};
  if (read(ready[0], ports, sizeof ports) != sizeof ports) pid = -1;
  close(ready[0]);
  *quotePort = ports[0];
  *httpPort = ports[1];
  return pid;
}

void BM_HostileList(benchmark::State& state, Target t, List list) {
  uint16_t quotePort = 0, httpPort = 0;
  const pid_t servers = StartServers(t, list, &quotePort, &httpPort);
  if (servers <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
  for (HttpHost host : allHttpHosts()) {
    SetHttpHostOverrideForTesting(host, base + "/" + std::string(httpHostKind(host)));
  }
  const size_t body = LongList(t.before, list.element, list.n, t.after).size();
  double elapsed_ms = 0, peak = 0;
  std::string head;
  {
    LoggedInLibrary library(quotePort);
    if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
    const std::string req =
        std::string(R"({"method":")") + t.method + R"(","timeout_ms":2000,"params":)" + t.params + "}";
    for (auto _ : state) {
      const long before = StatusKB("VmRSS:");
      if (!ResetPeak()) state.SkipWithError("cannot reset the resident high-water mark");
      const auto start = std::chrono::steady_clock::now();
      char* out = CallAlloc(req.c_str());
      elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      peak = static_cast<double>(StatusKB("VmHWM:") - before) * 1024.0;
      head.assign(out, std::min<size_t>(std::strlen(out), 80));
      FreeResult(out);
    }
  }
  ClearHttpHostOverridesForTesting();
  kill(servers, SIGKILL);
  waitpid(servers, nullptr, 0);
  state.counters["elapsed_ms"] = elapsed_ms;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["body_mb"] = static_cast<double>(body) / 1e6;
  state.counters["peak_per_body"] = peak / static_cast<double>(body);
  state.SetLabel(head);
}

#define HOSTILE(target, index)                                                                    \
  BENCHMARK_CAPTURE(BM_HostileList, target##_numbers, kTargets[index], List{"0", 2100000})        \
      ->Iterations(1)                                                                             \
      ->Unit(benchmark::kMillisecond);                                                            \
  BENCHMARK_CAPTURE(BM_HostileList, target##_empty_objects, kTargets[index], List{"{}", 1400000}) \
      ->Iterations(1)                                                                             \
      ->Unit(benchmark::kMillisecond)

HOSTILE(research_reports, 0);
HOSTILE(hot_event_news, 1);
HOSTILE(concept_tags, 2);
HOSTILE(popularity_top, 3);
HOSTILE(sorvai_fields, 4);

}  // namespace
