// Hostile XML replies cost a bounded amount and end at the call's deadline.
// - XmlWideElement/N: one element of N attributes (1,000 is the limit and
//   parses; 200,000, about 2 MB, is refused while it is still being read).
// - XmlLargeDocumentToDeadline: a 64 MiB document of small elements under a
//   100 ms deadline; "past_deadline_ms" is how long the parse ran past it.
// - AuthWideReply: `auth` through CallAlloc (timeout_ms 3000) whose public-key
//   reply carries an element of 200,000 attributes; the time per call is the
//   time to the answer, "past_deadline_ms" how far it ran past timeout_ms
//   (negative: it ended before).
// - XmlShape/<shape>: one parse of a hostile shape under a call's budget
//   (deadline 5000 ms), in a process of its own forked for it; AuthShape/<shape>:
//   the same body as the public-key reply of `auth` through CallAlloc
//   (timeout_ms 5000), in a process of its own, the server in another. Each
//   reports elapsed_ms, peak_mb (the resident high-water mark during the call,
//   reset just before it, over the resident size before), body_mb,
//   peak_per_body and, as its label, the start of the answer. Goal: an answer
//   within the deadline + 0.5 s, a peak of at most 20 times the body or 300 MB,
//   whichever is larger. The shapes: 64 MiB of "<a/> " (stops at the fields
//   limit), elements nested 9.6 million levels deep (64 MiB; stops at the depth
//   limit), 64 MiB of text between elements, of text between comments (which
//   are not kept), of elements of 1,000 attributes each; and the largest trees
//   that parse (exactly the fields limit) of empty elements, of short and
//   longer text, of CDATA sections between elements and of attributes.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "internal/auth/endpoints.h"
#include "internal/support/budget.h"
#include "internal/support/context.h"
#include "internal/support/limits.h"
#include "internal/support/xml_read.h"
#include "peak_memory.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_auth_server.h"
#include "support/fake_http_server.h"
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

// ---- hostile shapes, each measured in a fresh process ----

constexpr size_t kBodyLimit = static_cast<size_t>(kMaxPayloadBytes);

// `unit` repeated between <r> and </r> up to the body limit.
std::string fill(const std::string& unit) {
  std::string doc = "<r>";
  doc.reserve(kBodyLimit);
  while (doc.size() + unit.size() + 4 <= kBodyLimit) doc += unit;
  return doc + "</r>";
}

// The root and `units` copies of `unit`.
std::string repeat(const std::string& unit, size_t units) {
  std::string doc = "<r>";
  doc.reserve(3 + unit.size() * units + 4);
  for (size_t i = 0; i < units; ++i) doc += unit;
  return doc + "</r>";
}

// n attributes a0="v" a1="v" ...
std::string attributes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"v\"";
  return out;
}

struct Shape {
  const char* name;
  std::string (*build)();
};

const Shape kShapes[] = {
    {"empty_elements_64MiB", [] { return fill("<a/> "); }},
    {"nested_9.6M_levels",
     [] {
       const size_t levels = (kBodyLimit - 16) / 7;
       std::string doc;
       doc.reserve(7 * levels);
       for (size_t i = 0; i < levels; ++i) doc += "<a>";
       for (size_t i = 0; i < levels; ++i) doc += "</a>";
       return doc;
     }},
    {"text_between_elements_64MiB", [] { return fill("<a/>text"); }},
    {"text_between_comments_64MiB", [] { return fill("t<!---->"); }},
    {"attributes_1000_per_element_64MiB", [] { return fill("<e" + attributes(1000) + "/>"); }},
    // Exactly the fields limit: these parse, and are the largest trees a
    // small body makes.
    {"empty_elements_at_limit", [] { return repeat("<a/>", kMaxFieldsPerReply - 1); }},
    {"text_between_elements_at_limit", [] { return repeat("<a/>text", (kMaxFieldsPerReply - 1) / 2); }},
    {"text16_between_elements_at_limit",
     [] { return repeat("<a/>" + std::string(16, 't'), (kMaxFieldsPerReply - 1) / 2); }},
    {"cdata_between_elements_at_limit", [] { return repeat("<![CDATA[]]><a/>", (kMaxFieldsPerReply - 1) / 2); }},
    {"attributes_at_limit",
     [] {
       // Elements of 500 attributes: 1 + 1,000 fields each.
       return repeat("<e" + attributes(500) + "/>", (kMaxFieldsPerReply - 1) / 1001);
     }},
};

struct Measure {
  size_t body = 0;
  double elapsed_ms = 0;
  double peak = 0;  // bytes
  char head[96] = {};
};

// Runs `call` in a process forked for it (after `setup` there) and reads back
// what it measured: the time, the peak growth and the start of the answer.
bool InFreshProcess(const std::function<size_t()>& setup, const std::function<std::string()>& call, Measure* m) {
  int out[2];
  if (pipe(out) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    Measure r;
    r.body = setup();
    const long before = StatusKB("VmRSS:");
    if (!ResetPeak()) _exit(1);
    const auto start = Clock::now();
    const std::string answer = call();
    r.elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.peak = static_cast<double>(StatusKB("VmHWM:") - before) * 1024.0;
    std::strncpy(r.head, answer.c_str(), sizeof r.head - 1);
    if (write(out[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(out[1]);
  const bool ok = pid > 0 && read(out[0], m, sizeof *m) == sizeof *m;
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return ok;
}

void Report(benchmark::State& state, const Measure& m) {
  const size_t body = m.body;
  state.counters["elapsed_ms"] = m.elapsed_ms;
  state.counters["peak_mb"] = m.peak / 1e6;
  state.counters["body_mb"] = static_cast<double>(body) / 1e6;
  state.counters["peak_per_body"] = m.peak / static_cast<double>(body);
  state.SetLabel(m.head);
}

void BM_XmlShape(benchmark::State& state, const Shape& shape) {
  std::string doc;
  Measure m;
  for (auto _ : state) {
    const bool ok = InFreshProcess(
        [&] {
          doc = shape.build();
          return doc.size();
        },
                                   [&]() -> std::string {
                                     Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
                                     budget::Scope b(ctx);
                                     Result<XmlDocPtr> r = ReadXMLDocument(doc, {.huge = true, .ctx = &ctx});
                                     return r ? "ok" : std::string(r.error().message());
                                   },
                                   &m);
    if (!ok) state.SkipWithError("the measuring process failed");
  }
  Report(state, m);
}

// Serves `body` as every public-key reply until killed.
pid_t StartAuthServer(const Shape& shape, uint16_t* port) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    testing::FakeHTTPReply reply(200);
    reply.content_type = "text/xml";
    reply.shared_body = std::make_shared<const std::string>(shape.build());
    testing::FakeHTTPServer http;
    http.Set("/verify2", reply);
    const uint16_t p = static_cast<uint16_t>(std::stoi(http.BaseURL().substr(17)));
    if (write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
    pause();  // killed by the parent
    _exit(0);
  }
  close(ready[1]);
  if (read(ready[0], port, sizeof *port) != sizeof *port) return -1;
  close(ready[0]);
  return pid;
}

void BM_AuthShape(benchmark::State& state, const Shape& shape) {
  uint16_t port = 0;
  const pid_t server = StartAuthServer(shape, &port);
  if (server <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  const size_t body = shape.build().size();
  Measure m;
  for (auto _ : state) {
    std::string req;
    const bool ok = InFreshProcess(
        [&] {
          testing::DisableRateLimit();
          auth::ServiceURLOverride o;
          o.auth_base_url = "http://127.0.0.1:" + std::to_string(port);
          auth::SetServiceURLOverrideForTesting(o);
          char dir[] = "/tmp/xml_read_bench_XXXXXX";
          req = R"({"method":"auth","params":{"session_dir":")" + std::string(mkdtemp(dir)) +
                R"(","username":"bob","password":"pw"},"timeout_ms":5000})";
          return size_t{0};
        },
        [&] { return testing::CallJson(req); }, &m);
    if (!ok) state.SkipWithError("the measuring process failed");
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  m.body = body;
  Report(state, m);
}

const bool kShapesRegistered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark(("BM_XmlShape/" + std::string(shape.name)).c_str(),
                                 [&shape](benchmark::State& state) { BM_XmlShape(state, shape); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_AuthShape/" + std::string(shape.name)).c_str(),
                                 [&shape](benchmark::State& state) { BM_AuthShape(state, shape); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
