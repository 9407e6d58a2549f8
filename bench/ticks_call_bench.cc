// 100,000 ticks from a loopback quote server through CallAlloc to JSON text,
// beside the two shares of the same call on the same rows (decoding the reply
// alone and encoding the JSON alone), and against a hand-assembled reference
// of the same work, alternating (ratio printed). Each prints ns_per_tick. The
// reply is built and encoded as a frame before any timing; the quote server
// and the reference's peer write the same prebuilt frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "alternating.h"
#include "reference_peer.h"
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

const std::shared_ptr<const std::string>& ReplyFrame() {
  static const auto frame = std::make_shared<const std::string>(quote::testing::EncodeReplyFrame(ReplyBody()));
  return frame;
}

const char kRequest[] =
    R"({"method":"list_security_ticks","params":{"security":{"code":"600000","market":"USHA"},)"
    R"("window":{"count":100000}}})";

// A logged-in library whose quote server answers every request with the
// 100,000 ticks.
struct LoggedIn {
  FakeQuoteServer server;
  std::optional<quote::testing::LoggedInLibrary> library;
  bool ok = false;

  LoggedIn() {
    const auto frame = ReplyFrame();  // built before any timing
    server.SetRecordRequests(false);
    server.SetResponder([frame](const std::string&) { return std::optional<FakeStep>(FakeStep::Frame(frame)); });
    library.emplace(server.port());
    ok = library->ok();
  }
};

// One untimed call; its response size, or 0 when it failed.
size_t WarmUp() {
  char* out = CallAlloc(kRequest);
  const size_t n = std::strncmp(out, R"({"ok":true)", 10) == 0 ? std::strlen(out) : 0;
  FreeResult(out);
  return n;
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
  LoggedIn session;
  if (!session.ok) state.SkipWithError("cannot log in");
  const size_t outBytes = WarmUp();
  if (outBytes == 0) state.SkipWithError("the call failed");
  for (auto _ : state) {
    char* out = CallAlloc(kRequest);
    benchmark::DoNotOptimize(out);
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

// The reference of the same work: the transfer of the same frame from a
// loopback peer, the library's decoder, the records written by RapidJSON's
// Writer (members as the library writes them, zero ones left out) into a text
// buffer reserved once, and the text copied into malloc'd memory for the host.
void BM_CallAllocVsReference(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError("cannot log in");
  const size_t bytes = WarmUp();
  if (bytes == 0) state.SkipWithError("the call failed");
  quote::bench::FramePeer peer(ReplyFrame());
  marketwire::Packet packet;
  rapidjson::StringBuffer sb;
  sb.Reserve(bytes + 1);
  auto reference = [&]() -> size_t {
    if (!peer.Fetch(packet)) return 0;
    TickDecoder decoder;
    (void)parseRowsPacket(packet, decoder);
    sb.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("ok");
    w.Bool(true);
    w.Key("data");
    w.StartArray();
    for (const Tick& t : decoder.Result()) {
      w.StartObject();
      w.Key("code");
      w.String(t.code.data(), static_cast<rapidjson::SizeType>(t.code.size()));
      w.Key("time");
      w.Int64(t.time);
      w.Key("price");
      w.Double(t.price);
      w.Key("volume");
      w.Double(t.volume);
      w.Key("deal_type");
      w.Uint(t.deal_type);
      if (t.transaction_count != 0) {
        w.Key("transaction_count");
        w.Double(t.transaction_count);
      }
      if (t.ask_order_id != 0) {
        w.Key("ask_order_id");
        w.Uint(t.ask_order_id);
      }
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    const size_t n = sb.GetSize();
    char* out = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(out, sb.GetString(), n + 1);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return n;
  };
  if (reference() == 0) state.SkipWithError("the reference failed");
  quote::bench::Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          char* out = CallAlloc(kRequest);
          benchmark::DoNotOptimize(out);
          FreeResult(out);
        },
        [&] { benchmark::DoNotOptimize(reference()); });
  }
  t.Report(state, "lib_ms", "ref_ms");
}
BENCHMARK(BM_CallAllocVsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace
