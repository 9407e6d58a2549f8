// 100,000 K-lines from a loopback quote server through CallAlloc to JSON text,
// beside the parts of the call (decoding the reply, encoding the JSON) and a
// raw loopback transfer of the same reply bytes; against a hand-assembled
// reference, and through Call against CallAlloc (goal: within 1.05x). Cost per
// bar at scale is measured by family_scaling_bench, peak memory by
// kline_memory_bench. Every reply is built and encoded as a frame before any
// timing, and the quote server and the reference's peer write the same
// prebuilt frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_bench.h"
#include "internal/support/json_writer.h"
#include "quote/decode/rows_packet.h"
#include "quote/series/kline.h"
#include "support/kline_fixtures.h"
#include "support/rows_fixtures.h"

namespace {

using namespace quote;
using quote::bench::Alternating;
using quote::bench::LoggedIn;

constexpr size_t kBars = 100000;

const std::string& ReplyBody() {
  static const std::string body = quote::testing::SyntheticKLineReplyBody(kBars);
  return body;
}

const quote::bench::Frame& ReplyFrame() {
  static const quote::bench::Frame frame = quote::bench::FrameOf(ReplyBody());
  return frame;
}

const quote::bench::Frame& SmallReplyFrame() {
  static const quote::bench::Frame frame = quote::bench::FrameOf(quote::testing::SyntheticKLineReplyBody(kBars / 10));
  return frame;
}

// A logged-in library whose quote server answers code 600001 with 10,000 bars
// and any other with 100,000.
LoggedIn Session() {
  return LoggedIn([large = ReplyFrame(), small = SmallReplyFrame()](const std::string& text) {
    return text.find("600001") != std::string::npos ? small : large;
  });
}

std::string KLineRequest(const char* code) {
  return std::string(R"({"method":"list_security_k_lines","params":{"security":{"code":")") + code +
         R"(","market":"USHA"},"start":-100000,"end":0,"period":16384}})";
}

void BM_CallAllocKLines(benchmark::State& state) {
  LoggedIn session = Session();
  const std::string req = KLineRequest("600000");
  quote::bench::TimeCallAlloc(state, session, req.c_str(), kBars, ReplyBody().size());
  state.counters["ns_per_kline"] =
      benchmark::Counter(static_cast<double>(kBars), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallAllocKLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reply bytes, framed, over a loopback TCP connection: one small
// request out, the whole frame back.
void BM_RawLoopbackTransfer(benchmark::State& state) {
  quote::bench::FramePeer peer(ReplyFrame());
  std::vector<uint8_t> buf(ReplyFrame()->size());
  for (auto _ : state) {
    if (!peer.Transfer(buf)) {
      state.SkipWithError("the transfer failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ReplyBody().size()));
}
BENCHMARK(BM_RawLoopbackTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding share: the reply body into K-line records, no network.
void BM_DecodeShare(benchmark::State& state) {
  quote::bench::TimeDecodeShare<KLineDecoder>(state, ReplyBody());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
}
BENCHMARK(BM_DecodeShare)->Unit(benchmark::kMillisecond);

// Encoding share: the records into the response's JSON text.
void BM_EncodeShare(benchmark::State& state) {
  auto packet = quote::testing::PacketFromBytes(ReplyBody());
  KLineDecoder decoder;
  (void)parseRowsPacket(*packet, decoder);
  const std::vector<KLine> rows = decoder.Result();
  for (auto _ : state) {
    JsonWriter w;
    w.Reserve(rows.size() * 110);
    w.BeginArray();
    for (const KLine& k : rows) k.Write(w);
    w.EndArray();
    benchmark::DoNotOptimize(w.view().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
}
BENCHMARK(BM_EncodeShare)->Unit(benchmark::kMillisecond);

// The hand-assembled reference of the same work, its records written with
// every member. The library's call through CallAlloc is timed in the same run,
// alternating, and the ratio printed.
void BM_CallAllocVsReference(benchmark::State& state) {
  LoggedIn session = Session();
  const std::string req = KLineRequest("600000");
  quote::bench::CallAllocVsReference<KLineDecoder>(
      state, session, req.c_str(), ReplyFrame(), [](rapidjson::Writer<rapidjson::StringBuffer>& w, const KLine& k) {
        w.StartObject();
        w.Key("time");
        w.Int64(k.time);
        w.Key("open");
        w.Double(k.open);
        w.Key("high");
        w.Double(k.high);
        w.Key("low");
        w.Double(k.low);
        w.Key("close");
        w.Double(k.close);
        w.Key("volume");
        w.Double(k.volume);
        w.Key("turnover");
        w.Double(k.turnover);
        w.EndObject();
      });
}
BENCHMARK(BM_CallAllocVsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The same 100,000-bar reply through Call into the host's buffer and through
// CallAlloc, alternating; ratio = Call over CallAlloc (goal: at most 1.05).
void BM_CallVsCallAlloc(benchmark::State& state) {
  LoggedIn session = Session();
  if (!session.ok) state.SkipWithError("cannot log in");
  const std::string req = KLineRequest("600000");
  std::vector<char> buf(32u << 20);
  std::memset(buf.data(), 0, buf.size());  // the host's buffer is its own, already in use
  if (quote::bench::WarmUp(req.c_str()) == 0) state.SkipWithError("the call failed");
  Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          if (Call(req.c_str(), buf.data(), static_cast<int>(buf.size())) != 0) state.SkipWithError("Call failed");
        },
        [&] { quote::bench::CallAllocOnce(req.c_str()); });
  }
  t.Report(state, "call_ms", "callalloc_ms");
}
BENCHMARK(BM_CallVsCallAlloc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
