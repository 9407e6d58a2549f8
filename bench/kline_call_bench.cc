// 100,000 K-lines from a loopback quote server through CallAlloc to JSON text,
// beside the parts of the call (decoding the reply, encoding the JSON) and a
// raw loopback transfer of the same reply bytes; against a hand-assembled
// reference, and through Call against CallAlloc (goal: within 1.05x). Cost per
// bar at scale is measured by family_scaling_bench, peak memory by
// kline_memory_bench. Every reply is built and encoded as a frame before any
// timing, and the quote server and the reference's peer write the same
// prebuilt frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "alternating.h"
#include "reference_peer.h"
#include "internal/support/json_writer.h"
#include "quote/series/kline.h"
#include "quote/decode/rows_packet.h"
#include "quote/core/session_file.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/kline_fixtures.h"
#include "support/loopback.h"

namespace {

using namespace quote;
using quote::testing::FakeQuoteServer;
using quote::testing::FakeStep;
using quote::bench::Alternating;
using quote::bench::SecondsOf;

constexpr size_t kBars = 100000;

// `count` bars in pages of 10,000.
std::string KLineBody(size_t count) {
  auto bars = quote::testing::SyntheticKLineBars(count);
  std::vector<std::vector<quote::testing::KLineBar>> pages;
  for (size_t i = 0; i < bars.size(); i += 10000) {
    pages.emplace_back(bars.begin() + static_cast<ptrdiff_t>(i),
                       bars.begin() + static_cast<ptrdiff_t>(std::min(i + 10000, bars.size())));
  }
  return quote::testing::KLineReplyBody(pages);
}

const std::string& ReplyBody() {
  static const std::string body = KLineBody(kBars);
  return body;
}

const std::shared_ptr<const std::string>& ReplyFrame() {
  static const auto frame = std::make_shared<const std::string>(quote::testing::EncodeReplyFrame(ReplyBody()));
  return frame;
}

const std::shared_ptr<const std::string>& SmallReplyFrame() {
  static const auto frame =
      std::make_shared<const std::string>(quote::testing::EncodeReplyFrame(KLineBody(kBars / 10)));
  return frame;
}

// A logged-in library whose quote server answers code 600001 with 10,000 bars
// and any other with 100,000.
struct LoggedIn {
  FakeQuoteServer server;
  std::optional<quote::testing::LoggedInLibrary> library;
  bool ok = false;

  LoggedIn() {
    // Built here, before any timing, not by the server on a first request.
    const auto large = ReplyFrame();
    const auto small = SmallReplyFrame();
    server.SetRecordRequests(false);
    server.SetResponder([large, small](const std::string& text) {
      return std::optional<FakeStep>(FakeStep::Frame(text.find("600001") != std::string::npos ? small : large));
    });
    library.emplace(server.port());
    ok = library->ok();
  }
};

// One untimed call: the connection, the pooled packets and the kept result
// blocks are set up before the first timed one. Its response size, or 0.
size_t WarmUp(const std::string& req) {
  char* out = CallAlloc(req.c_str());
  const size_t n = std::strncmp(out, R"({"ok":true)", 10) == 0 ? std::strlen(out) : 0;
  FreeResult(out);
  return n;
}

std::string KLineRequest(const char* code) {
  return std::string(R"({"method":"list_security_k_lines","params":{"security":{"code":")") + code +
         R"(","market":"USHA"},"start":-100000,"end":0,"period":16384}})";
}


void BM_CallAllocKLines(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError("cannot log in");
  std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100000,"end":0,"period":16384}})";
  const size_t out_bytes = WarmUp(req);
  if (out_bytes == 0) state.SkipWithError("the call failed");
  for (auto _ : state) {
    char* out = CallAlloc(req.data());
    benchmark::DoNotOptimize(out);
    FreeResult(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ReplyBody().size()));
  state.counters["json_bytes"] = static_cast<double>(out_bytes);
  state.counters["ns_per_kline"] =
      benchmark::Counter(static_cast<double>(kBars), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallAllocKLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reply bytes, framed, over a loopback TCP connection: one small
// request out, the whole frame back.
void BM_RawLoopbackTransfer(benchmark::State& state) {
  const std::string& frame = *ReplyFrame();
  quote::testing::LoopbackListener listener;
  auto client = Socket::Dial(Context::Background(), listener.address());
  auto server = listener.Accept();
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    uint8_t b[64];
    while (!stop) {
      auto n = (*server)->Read(std::span<uint8_t>(b, sizeof b));
      if (!n || *n == 0) break;
      if (!(*server)->Write(AsBytes(frame))) break;
    }
  });
  std::vector<uint8_t> buf(frame.size());
  const uint8_t ping[16] = {};
  for (auto _ : state) {
    (void)(*client)->Write(Bytes(ping, sizeof ping));
    size_t got = 0;
    while (got < buf.size()) {
      auto n = (*client)->Read(std::span<uint8_t>(buf.data() + got, buf.size() - got));
      if (!n || *n == 0) break;
      got += *n;
    }
  }
  stop = true;
  (*client)->Close();
  (*server)->Close();
  peer.join();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ReplyBody().size()));
}
BENCHMARK(BM_RawLoopbackTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding share: the reply body into K-line records, no network.
void BM_DecodeShare(benchmark::State& state) {
  marketwire::Packet packet;
  (void)packet.EnsureBodySize(static_cast<int64_t>(ReplyBody().size()));
  std::memcpy(packet.Body.data(), ReplyBody().data(), ReplyBody().size());
  packet.N = static_cast<int64_t>(ReplyBody().size());
  for (auto _ : state) {
    KLineDecoder decoder;
    if (!parseRowsPacket(packet, decoder)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoder.Result().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
}
BENCHMARK(BM_DecodeShare)->Unit(benchmark::kMillisecond);

// Encoding share: the records into the response's JSON text.
void BM_EncodeShare(benchmark::State& state) {
  marketwire::Packet packet;
  (void)packet.EnsureBodySize(static_cast<int64_t>(ReplyBody().size()));
  std::memcpy(packet.Body.data(), ReplyBody().data(), ReplyBody().size());
  packet.N = static_cast<int64_t>(ReplyBody().size());
  KLineDecoder decoder;
  (void)parseRowsPacket(packet, decoder);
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

// The hand-assembled reference of the same work: the loopback transfer of the
// reply (the frame header read apart, the body straight into the packet), the
// library's decoder, the records written by RapidJSON's Writer into a text
// buffer reserved once for the whole response, and the text copied into
// malloc'd memory for the host; no other pass over it. The library's call
// through CallAlloc is timed in the same run, alternating, and the ratio
// printed.
struct ReferencePeer {
  quote::bench::FramePeer peer{ReplyFrame()};
  rapidjson::StringBuffer sb;

  // reserve: the response size, so the text buffer never grows in a timed run.
  explicit ReferencePeer(size_t reserve) { sb.Reserve(reserve + 1); }

  size_t Run(marketwire::Packet& packet) {
    if (!peer.Fetch(packet)) return 0;
    KLineDecoder decoder;
    (void)parseRowsPacket(packet, decoder);
    sb.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("ok");
    w.Bool(true);
    w.Key("data");
    w.StartArray();
    for (const KLine& k : decoder.Result()) {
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
    }
    w.EndArray();
    w.EndObject();
    const size_t n = sb.GetSize();
    char* out = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(out, sb.GetString(), n + 1);  // GetString terminates the text
    benchmark::DoNotOptimize(out);
    std::free(out);
    return n;
  }
};

void BM_CallAllocVsReference(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError("cannot log in");
  const std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100000,"end":0,"period":16384}})";
  const size_t bytes = WarmUp(req);
  if (bytes == 0) state.SkipWithError("the call failed");
  ReferencePeer reference(bytes);
  marketwire::Packet packet;
  if (reference.Run(packet) == 0) state.SkipWithError("the reference failed");
  Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          char* out = CallAlloc(req.c_str());
          benchmark::DoNotOptimize(out);
          FreeResult(out);
        },
        [&] { benchmark::DoNotOptimize(reference.Run(packet)); });
  }
  t.Report(state, "lib_ms", "ref_ms");
}
BENCHMARK(BM_CallAllocVsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The same 100,000-bar reply through Call into the host's buffer and through
// CallAlloc, alternating; ratio = Call over CallAlloc (goal: at most 1.05).
void BM_CallVsCallAlloc(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError("cannot log in");
  const std::string req = KLineRequest("600000");
  std::vector<char> buf(32u << 20);
  std::memset(buf.data(), 0, buf.size());  // the host's buffer is its own, already in use
  if (WarmUp(req) == 0) state.SkipWithError("the call failed");
  Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          if (Call(req.c_str(), buf.data(), static_cast<int>(buf.size())) != 0) state.SkipWithError("Call failed");
        },
        [&] {
          char* out = CallAlloc(req.c_str());
          benchmark::DoNotOptimize(out);
          FreeResult(out);
        });
  }
  t.Report(state, "call_ms", "callalloc_ms");
}
BENCHMARK(BM_CallVsCallAlloc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
