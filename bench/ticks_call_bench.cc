// 100,000 ticks from a loopback quote server through CallAlloc to JSON text,
// beside the two shares of the same call on the same rows: decoding the reply
// alone and encoding the JSON alone. Each prints ns_per_tick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>

#include "internal/support/json_out.h"
#include "quote/decode/rows_packet.h"
#include "quote/series/ticks.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/fake_series.h"

namespace {

using namespace quote;
using quote::testing::FakeQuoteServer;
using quote::testing::FakeStep;

constexpr size_t kTicks = 100000;

const std::string& ReplyBody() {
  static const std::string body = quote::testing::SyntheticTicksReply(kTicks, 2000);
  return body;
}

void perTick(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTicks));
  // kInvert of a rate gives seconds per tick; counting ticks in billions shows nanoseconds.
  state.counters["ns_per_tick"] = benchmark::Counter(
      static_cast<double>(kTicks) / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::unique_ptr<marketwire::Packet> replyPacket() {
  auto packet = std::make_unique<marketwire::Packet>();
  (void)packet->EnsureBodySize(static_cast<int64_t>(ReplyBody().size()));
  std::memcpy(packet->Body.data(), ReplyBody().data(), ReplyBody().size());
  packet->N = static_cast<int64_t>(ReplyBody().size());
  return packet;
}

void BM_CallAllocTicks(benchmark::State& state) {
  FakeQuoteServer server;
  server.SetRecordRequests(false);
  server.SetResponder([](const std::string&) { return std::optional<FakeStep>(FakeStep::Reply(ReplyBody())); });
  quote::testing::LoggedInLibrary library(server.port());
  if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
  std::string req =
      R"({"method":"list_security_ticks","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("window":{"count":100000}}})";
  size_t outBytes = 0;
  for (auto _ : state) {
    char* out = CallAlloc(req.data());
    outBytes = std::strlen(out);
    if (std::strncmp(out, R"({"ok":true)", 10) != 0) state.SkipWithError(out);
    FreeResult(out);
  }
  perTick(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ReplyBody().size()));
  state.counters["json_bytes"] = static_cast<double>(outBytes);
}
BENCHMARK(BM_CallAllocTicks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone: the reply body into tick records, no network.
void BM_TicksDecodeShare(benchmark::State& state) {
  auto packet = replyPacket();
  for (auto _ : state) {
    TickDecoder decoder;
    if (!parseRowsPacket(*packet, decoder)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoder.Result().data());
  }
  perTick(state);
}
BENCHMARK(BM_TicksDecodeShare)->Unit(benchmark::kMillisecond);

// Encoding alone: the same records into the response's JSON text.
void BM_TicksEncodeShare(benchmark::State& state) {
  auto packet = replyPacket();
  TickDecoder decoder;
  if (!parseRowsPacket(*packet, decoder) || decoder.Result().size() != kTicks) state.SkipWithError("decode failed");
  const std::vector<Tick> rows = decoder.Result();
  for (auto _ : state) {
    JsonWriter w;
    WriteRows(w, rows);
    benchmark::DoNotOptimize(w.str().data());
  }
  perTick(state);
}
BENCHMARK(BM_TicksEncodeShare)->Unit(benchmark::kMillisecond);

}  // namespace
