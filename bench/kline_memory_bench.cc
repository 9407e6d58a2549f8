// Peak memory of one 100,000-K-line call through CallAlloc, as resident memory:
// the process's high-water mark during the call (reset just before it) over
// its resident size before, divided by the response's size (goal: at most
// 1.3). The quote server runs in a child process so that its copies of the
// reply are not counted. A small call first sets up the connection; then the
// call is measured with nothing kept (cold: the kept result blocks and pooled
// packets released, as after _close) and again with them (warm).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "internal/support/result_blocks.h"
#include "quote/core/transport.h"
#include "peak_memory.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/kline_fixtures.h"

namespace {

using quote::testing::FakeQuoteServer;
using quote::testing::FakeStep;

// Serves 100,000 bars in pages of 10,000 until the parent closes the pipe.
pid_t StartServerProcess(uint16_t* port) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const std::string body = quote::testing::SyntheticKLineReplyBody(100000);
    const std::string small = quote::testing::KLineReplyBody({quote::testing::SyntheticKLineBars(10)});
    FakeQuoteServer server;
    server.SetRecordRequests(false);
    server.SetResponder([&](const std::string& text) {
      return std::optional<FakeStep>(FakeStep::Reply(text.find("600001") != std::string::npos ? small : body));
    });
    uint16_t p = server.port();
    if (write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
    pause();  // killed by the parent
    _exit(0);
  }
  close(ready[1]);
  if (read(ready[0], port, sizeof *port) != sizeof *port) pid = -1;
  close(ready[0]);
  return pid;
}

void BM_PeakMemoryPerResponseByte(benchmark::State& state) {
  uint16_t port = 0;
  pid_t server = StartServerProcess(&port);
  if (server <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  std::optional<quote::testing::LoggedInLibrary> library(std::in_place, port);
  if (!library->ok()) state.SkipWithError(("cannot log in: " + library->failure()).c_str());
  const std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100000,"end":0,"period":16384}})";

  std::string warmup = req;
  warmup.replace(warmup.find("600000"), 6, "600001");
  FreeResult(CallAlloc(warmup.c_str()));
  quote::resultblocks::Release();
  quote::releasePooledPackets();

  // One call: peak resident growth during it over the response size.
  auto measure = [&](double* bytes) {
    const long before = StatusKB("VmRSS:");
    if (!ResetPeak()) return -1.0;
    char* out = CallAlloc(req.c_str());
    const long peak = StatusKB("VmHWM:");
    *bytes = static_cast<double>(std::strlen(out));
    FreeResult(out);
    return static_cast<double>(peak - before) * 1024.0 / *bytes;
  };
  double cold = 0, warm = 0, bytes = 0;
  for (auto _ : state) {  // one iteration: only the first call is cold
    cold = measure(&bytes);
    warm = measure(&bytes);
  }
  library.reset();
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  if (cold < 0) state.SkipWithError("cannot reset the resident high-water mark");
  state.counters["response_mb"] = bytes / 1e6;
  state.counters["ratio"] = cold;
  state.counters["warm_ratio"] = warm;
}
BENCHMARK(BM_PeakMemoryPerResponseByte)->Iterations(1);

}  // namespace
