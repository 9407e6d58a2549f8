// Hostile XML replies cost a bounded amount and end at the call's deadline.
// - XmlWideElement/N: one element of N attributes (1,000 is the limit and
//   parses; 200,000, about 2 MB, is refused while it is still being read).
// - XmlLargeDocumentToDeadline: a 64 MiB document of small elements under a
//   100 ms deadline; "past_deadline_ms" is how long the parse ran past it.
// - AuthWideReply: `auth` through CallAlloc (timeout_ms 3000) whose public-key
//   reply carries an element of 200,000 attributes; the time per call is the
//   time to the answer, "past_deadline_ms" how far it ran past timeout_ms
//   (negative: it ended before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "internal/auth/endpoints.h"
#include "internal/support/context.h"
#include "internal/support/xml_read.h"
#include "support/capi_helpers.h"
#include "support/fake_auth_server.h"
#include "support/session_fixtures.h"

namespace {

using namespace quote;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start, Clock::duration deadline) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start - deadline).count();
}

void BM_XmlWideElement(benchmark::State& state) {
  std::string doc = "<r><item";
  for (int i = 0; i < state.range(0); ++i) doc += " a" + std::to_string(i) + "=\"\"";
  doc += "/></r>";
  for (auto _ : state) {
    Result<XmlDocPtr> r = ReadXMLDocument(doc, {.huge = true});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlWideElement)->Arg(1'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_XmlLargeDocumentToDeadline(benchmark::State& state) {
  const std::string item = "<item><title>" + std::string(40, 't') + "</title></item>";
  std::string doc = "<r>";
  while (doc.size() < (size_t{64} << 20) - 64) doc += item;
  doc += "</r>";
  const auto deadline = std::chrono::milliseconds(100);
  double past = 0;
  for (auto _ : state) {
    Context ctx = Context::Background().WithTimeout(deadline);
    const auto start = Clock::now();
    Result<XmlDocPtr> r = ReadXMLDocument(doc, {.huge = true, .ctx = &ctx});
    past = std::max(past, millisSince(start, deadline));
    if (r || !Is(r.error(), ErrDeadlineExceeded)) state.SkipWithError("the parse did not end at the deadline");
  }
  state.counters["past_deadline_ms"] = past;
}
BENCHMARK(BM_XmlLargeDocumentToDeadline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AuthWideReply(benchmark::State& state) {
  testing::DisableRateLimit();
  testing::TempDir tmp;
  testing::FakeAuthServer server;
  server.SetAccount("bob", "pw");
  server.SetFault(testing::FakeAuthServer::Step::kPublicKey, testing::FakeAuthServer::Fault::kWideItem);
  auth::ServiceURLOverride o;
  o.auth_base_url = server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);
  const std::string req = R"({"method":"auth","params":{"session_dir":")" + tmp.path() +
                          R"(","username":"bob","password":"pw"},"timeout_ms":3000})";
  double past = -1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string got = testing::CallJson(req);
    past = std::max(past, millisSince(start, std::chrono::milliseconds(3000)));
    if (got.rfind(R"({"ok":false)", 0) != 0) state.SkipWithError(got.c_str());
  }
  state.counters["past_deadline_ms"] = past;
  auth::SetServiceURLOverrideForTesting({});
}
BENCHMARK(BM_AuthWideReply)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
