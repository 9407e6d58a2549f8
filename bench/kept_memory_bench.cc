// What the library keeps between calls, as resident memory: 300 K-line calls
// through CallAlloc, each answered with a reply (about 0.6 MB) whose one page
// declares a layout never seen before, of 65,535 field descriptors and none of
// the K-line fields, so every call answers query_failed. Reports the process's
// growth from just after the first call to just after the last (goal: at most
// 128 MB whatever the replies), and the growth after 10 and 100 calls to show
// whether it keeps rising. The quote server runs in a child process so that its
// copies of the replies are not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "hostile_call.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/wire_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;

constexpr int kCalls = 300;
constexpr uint32_t kFields = 65535;

// One page of one row: kFields one-byte unsigned fields whose ids start at
// `first` (above every K-line field), so each call's layout is new.
std::string WideLayoutReply(uint32_t first) {
  HxPageSpec spec;
  spec.fields.reserve(kFields);
  for (uint32_t i = 0; i < kFields; ++i) spec.fields.push_back({first + i, 4, 1});
  spec.row_count = 1;
  spec.rows.assign(kFields, '\x01');
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

struct Report {
  uint64_t port;
  uint64_t body;
};

pid_t StartServer(Report* report) {
  return ForkServer(
      [](auto publish) {
        FakeQuoteServer quote;
        quote.SetRecordRequests(false);
        auto calls = std::make_shared<uint32_t>(0);
        quote.SetResponder([calls](const std::string& text) -> std::optional<FakeStep> {
          if (text.find("600000") == std::string::npos) return std::nullopt;
          const uint32_t first = 1'000'000 + (*calls)++ * 65'536;
          return FakeStep::Reply(WideLayoutReply(first));
        });
        publish(Report{quote.port(), WideLayoutReply(1'000'000).size()});
      },
      report);
}

void BM_KeptAfterHostileLayouts(benchmark::State& state) {
  Report report{};
  const pid_t server = StartServer(&report);
  if (server <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  const std::string req =
      R"({"method":"list_security_k_lines","timeout_ms":5000,"params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100,"end":0,"period":16384}})";
  long first = 0, after10 = 0, after100 = 0, last = 0;
  std::string head;
  {
    LoggedInLibrary library(static_cast<uint16_t>(report.port));
    if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
    for (auto _ : state) {
      for (int call = 1; call <= kCalls; ++call) {
        char* out = CallAlloc(req.c_str());
        if (call == 1) head.assign(out, std::min<size_t>(std::strlen(out), 100));
        FreeResult(out);
        const long rss = StatusKB("VmRSS:");
        if (call == 1) first = rss;
        if (call == 10) after10 = rss;
        if (call == 100) after100 = rss;
        if (call == kCalls) last = rss;
      }
    }
  }
  StopServer(server);
  state.counters["body_mb"] = static_cast<double>(report.body) / 1e6;
  state.counters["rss_first_mb"] = static_cast<double>(first) * 1024 / 1e6;
  state.counters["growth_10_mb"] = static_cast<double>(after10 - first) * 1024 / 1e6;
  state.counters["growth_100_mb"] = static_cast<double>(after100 - first) * 1024 / 1e6;
  state.counters["growth_mb"] = static_cast<double>(last - first) * 1024 / 1e6;
  state.SetLabel(head);
}
BENCHMARK(BM_KeptAfterHostileLayouts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
