// 100,000 ticks from a loopback quote server through CallAlloc to JSON text,
// beside the two shares of the same call on the same rows (decoding the reply
// alone and encoding the JSON alone), and against a hand-assembled reference
// of the same work, alternating (ratio printed). Each prints ns_per_tick. The
// reply is built and encoded as a frame before any timing; the quote server
// and the reference's peer write the same prebuilt frame.
#include <benchmark/benchmark.h>

#include <string>

#include "call_bench.h"
#include "internal/support/json_out.h"
#include "quote/decode/rows_packet.h"
#include "quote/series/ticks.h"
#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace {

using namespace quote;
using quote::bench::LoggedIn;

constexpr size_t kTicks = 100000;

const std::string& ReplyBody() {
  static const std::string body = quote::testing::SyntheticTicksReply(kTicks, 2000);
  return body;
}

const quote::bench::Frame& ReplyFrame() {
  static const quote::bench::Frame frame = quote::bench::FrameOf(ReplyBody());
  return frame;
}

const char kRequest[] =
    R"({"method":"list_security_ticks","params":{"security":{"code":"600000","market":"USHA"},)"
    R"("window":{"count":100000}}})";

// A logged-in library whose quote server answers every request with the
// 100,000 ticks.
LoggedIn Session() {
  return LoggedIn([frame = ReplyFrame()](const std::string&) { return frame; });
}

void perTick(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTicks));
  // kInvert of a rate gives seconds per tick; counting ticks in billions shows nanoseconds.
  state.counters["ns_per_tick"] = benchmark::Counter(
      static_cast<double>(kTicks) / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CallAllocTicks(benchmark::State& state) {
  LoggedIn session = Session();
  quote::bench::TimeCallAlloc(state, session, kRequest, kTicks, ReplyBody().size());
  perTick(state);
}
BENCHMARK(BM_CallAllocTicks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone: the reply body into tick records, no network.
void BM_TicksDecodeShare(benchmark::State& state) {
  quote::bench::TimeDecodeShare<TickDecoder>(state, ReplyBody());
  perTick(state);
}
BENCHMARK(BM_TicksDecodeShare)->Unit(benchmark::kMillisecond);

// Encoding alone: the same records into the response's JSON text.
void BM_TicksEncodeShare(benchmark::State& state) {
  auto packet = quote::testing::PacketFromBytes(ReplyBody());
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
  LoggedIn session = Session();
  quote::bench::CallAllocVsReference<TickDecoder>(
      state, session, kRequest, ReplyFrame(), [](rapidjson::Writer<rapidjson::StringBuffer>& w, const Tick& t) {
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
      });
}
BENCHMARK(BM_CallAllocVsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace
