// Hostile account replies through CallAlloc against loopback peers:
//   watchlist_modify  a 57 MB modify reply whose current_selfstock holds
//                     28.5 million items, to replace_account_watchlist_securities,
//                     timeout_ms 1000
//   passport_pieces   a password login whose passport carries 12.6 million
//                     short pieces after "|signlength" (62.9 MB), timeout_ms 1000
//   pubkey_60mb       a password login whose public-key reply carries a 60 MB
//                     pubkey, timeout_ms 10000
// The first two run at timeout_ms 10000 too ("_10s"), so that on a loaded
// machine the limit, not the transfer, is what ends them.
// Goal: an answer within timeout_ms + 0.5 s and a peak growth of resident
// memory at most 20 times the body or 1 GB, whichever is larger.
//
// The peers run in a child process so that their copies of the bodies are not
// counted; the peak is the process's high-water mark during the call over its
// resident size before. Each case reports elapsed_ms, timeout_ms, peak_mb,
// body_mb and, as its label, the start of the answer. Run each case in a
// process of its own:
//   for c in $(hostile_login_bench --benchmark_list_tests); do hostile_login_bench --benchmark_filter="^$c\$"; done
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "hostile_call.h"
#include "internal/auth/endpoints.h"
#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud.h"
#include "support/fake_http_server.h"
#include "support/fake_quote_server.h"
#include "support/session_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;

constexpr std::string_view kPassport = "userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:9601|signlength=4";

struct Ports {
  uint16_t quote = 0;
  uint16_t http = 0;
};

void Report(benchmark::State& state, const CallFigures& f, int timeout_ms, size_t body) {
  state.counters["elapsed_ms"] = f.elapsed_ms;
  state.counters["timeout_ms"] = timeout_ms;
  state.counters["peak_mb"] = f.peak_bytes / 1e6;
  state.counters["body_mb"] = static_cast<double>(body) / 1e6;
  state.SetLabel(f.head);
}

// "a|a|...|a," of n items.
std::string ManyItems(size_t n) {
  std::string out;
  out.reserve(2 * n + 1);
  for (size_t i = 0; i < n; ++i) out.append(i == 0 ? "a" : "|a");
  out.push_back(',');
  return out;
}

void BM_WatchlistModify(benchmark::State& state, int kTimeoutMs) {
  size_t body = 0;
  Ports ports;
  pid_t servers = -1;
  {
    const std::string text = R"({"status_code":0,"status_msg":"ok","data":{"rtime":"r","version":9,"num":1,)"
                              R"("current_selfstock":")" +
                              ManyItems(28'500'000) + R"(","current_tops":""}})";
    body = text.size();
    servers = ForkServer(
        [&](auto publish) {
          FakeQuoteServer quote;
          quote.SetRecordRequests(false);
          FakeHTTPServer http;
          FakeCloud cloud(http);
          cloud.FailNext("usercontent", FakeHTTPReply(200, text));
          publish(Ports{quote.port(), static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)))});
        },
        &ports);
  }
  if (servers <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(ports.http);
  for (HttpHost host : allHttpHosts()) {
    SetHttpHostOverrideForTesting(host, base + "/" + std::string(httpHostKind(host)));
  }
  CallFigures f;
  {
    LoggedInLibrary library(ports.quote);
    if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
    const std::string req = R"({"method":"replace_account_watchlist_securities","timeout_ms":)" +
                            std::to_string(kTimeoutMs) + R"(,"params":{"version":8,"securities":[]}})";
    for (auto _ : state) f = MeasureCall(req, 100);
  }
  ClearHttpHostOverridesForTesting();
  StopServer(servers);
  Report(state, f, kTimeoutMs, body);
}

// A password login against the fake authentication service, whose replies
// the given hook shapes before they are served.
template <typename Shape>
void LoginCase(benchmark::State& state, int timeout_ms, size_t body, Shape shape) {
  Ports ports;
  const pid_t servers = ForkServer(
      [&](auto publish) {
        FakeQuoteServer quote;
        quote.SetRecordRequests(false);
        FakeAuthServer auth;
        auth.SetAccount("user", "pw");
        shape(auth);
        publish(Ports{quote.port(), static_cast<uint16_t>(auth.port())});
      },
      &ports);
  if (servers <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  DisableRateLimit();
  for (const char* name : {"", "zhu", "fu"}) protocol::setAddressOverrideForTesting(name, "127.0.0.1", ports.quote);
  auth::ServiceURLOverride o;
  o.auth_base_url = "http://127.0.0.1:" + std::to_string(ports.http);
  auth::SetServiceURLOverrideForTesting(o);
  TempDir dir;
  const std::string req = R"({"method":"auth","timeout_ms":)" + std::to_string(timeout_ms) +
                          R"(,"params":{"username":"user","password":"pw","session_dir":")" + dir.path() + R"("}})";
  CallFigures f;
  for (auto _ : state) f = MeasureCall(req, 120);
  CallJson(R"({"method":"_close"})");
  auth::SetServiceURLOverrideForTesting({});
  protocol::clearAddressOverridesForTesting();
  StopServer(servers);
  Report(state, f, timeout_ms, body);
}

void BM_PassportPieces(benchmark::State& state, int timeout_ms) {
  constexpr size_t kPieces = 12'600'000;
  LoginCase(state, timeout_ms, kPassport.size() + 5 * kPieces, [](FakeAuthServer& auth) {
    std::string passport(kPassport);
    passport.reserve(passport.size() + 5 * kPieces);
    for (size_t i = 0; i < kPieces; ++i) passport.append("|ab=1");
    auth.SetPassport(std::move(passport), std::string("\x01\xFF\x10\x7F", 4));
  });
}

void BM_Pubkey60MB(benchmark::State& state) {
  constexpr size_t kBytes = 60'000'000;
  LoginCase(state, 10000, kBytes, [](FakeAuthServer& auth) { auth.SetPubkey(std::string(kBytes, 'k')); });
}

// Each at the issue's deadline, and at one long enough for the body to arrive
// on a loaded machine, so that the limit rather than the deadline ends it.
BENCHMARK_CAPTURE(BM_WatchlistModify, watchlist_modify, 1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WatchlistModify, watchlist_modify_10s, 10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassportPieces, passport_pieces, 1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassportPieces, passport_pieces_10s, 10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pubkey60MB)->Name("pubkey_60mb")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
