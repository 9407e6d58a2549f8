// A security-name payload of 20,000 entries in each of its three tables: the
// whole call through CallAlloc (request, reply, decoding, JSON text), beside
// decoding the payload alone and reading the INI texts alone. Time per entry.
#include <benchmark/benchmark.h>

#include <cstring>

#include "internal/codec/gbk.h"
#include "internal/support/ini.h"
#include "internal/support/json_writer.h"
#include "quote/reference/security_names.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"

namespace {

using namespace quote;

// Each of the three tables holds 20,000 entries, so every figure below is per entry over 60,000.
constexpr size_t kEntriesPerTable = 20000;
constexpr size_t kEntries = 3 * kEntriesPerTable;

// Built once, on first use, and shared by every benchmark here, so the tables are never rebuilt
// between iterations.
const std::array<std::string, 3>& Tables() {
  static const std::array<std::string, 3> tables = {
      testing::SyntheticNameTable("name_33_17", "r1", kEntriesPerTable, 50),
      testing::SyntheticNameTable("name_17_17", "h1", kEntriesPerTable),
      testing::SyntheticNameTable("name_64_67", "b1", kEntriesPerTable),
  };
  return tables;
}

// The three tables encoded into one payload under a single header text, likewise built once and
// reused.
const std::string& Payload() {
  static const std::string payload =
      testing::EncodeSecurityNamesPayload("upnametype=real_diff;history_full;base_full", Tables());
  return payload;
}

// Items processed are entries, not calls: 10 iterations count 600,000 items.
void perEntry(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
  state.counters["ns_per_entry"] = benchmark::Counter(
      static_cast<double>(kEntries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CallAllocSecurityNames(benchmark::State& state) {
  testing::FakeQuoteServer server;
  // The server answers every request with the same reply, whatever its text, so each iteration is
  // one full request and reply.
  server.SetRecordRequests(false);
  const std::string reply = testing::BinaryExtensionReply(Payload());
  server.SetResponder([&reply](const std::string&) { return std::optional(testing::FakeStep::Reply(reply)); });
  testing::LoggedInLibrary library(server.port());
  if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
  std::string req = R"({"method":"get_market_security_names","params":{"market":"USHA"},"timeout_ms":60000})";
  size_t outBytes = 0;
  for (auto _ : state) {
    char* out = CallAlloc(req.data());
    // Only the last iteration's JSON size survives the loop and is reported as json_bytes.
    outBytes = std::strlen(out);
    // The first 10 characters must be `{"ok":true`; any other answer becomes the error message.
    if (std::strncmp(out, R"({"ok":true)", 10) != 0) state.SkipWithError(out);
    FreeResult(out);
  }
  perEntry(state);
  state.counters["json_bytes"] = static_cast<double>(outBytes);
  state.counters["payload_bytes"] = static_cast<double>(Payload().size());
}
// Wall time is measured, so the time spent waiting for the server's reply is counted, not only
// this thread's CPU time.
BENCHMARK(BM_CallAllocSecurityNames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The payload decoded into records and written as JSON, without the network.
void BM_DecodeAndEncodeSecurityNames(benchmark::State& state) {
  for (auto _ : state) {
    // The payload is decoded afresh each iteration, then written, so both steps are timed
    // together.
    auto got = parseMarketSecurityNamesPayload(AsBytes(Payload()));
    if (!got) state.SkipWithError(std::string(got.error().message()).c_str());
    JsonWriter w;
    got->Write(w);
    benchmark::DoNotOptimize(w.size());
  }
  perEntry(state);
}
BENCHMARK(BM_DecodeAndEncodeSecurityNames)->Unit(benchmark::kMillisecond);

// Only the INI reader over the three UTF-8 texts.
void BM_IniReadingAlone(benchmark::State& state) {
  for (auto _ : state) {
    // All three texts are loaded each iteration, so the per-entry figure compares directly with
    // the two benchmarks above.
    for (const std::string& t : Tables()) {
      auto f = ini::File::Load(t);
      if (!f) state.SkipWithError("ini load failed");
      benchmark::DoNotOptimize(f->Sections().size());
    }
  }
  perEntry(state);
}
BENCHMARK(BM_IniReadingAlone)->Unit(benchmark::kMillisecond);

}  // namespace
