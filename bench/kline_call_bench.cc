// 100,000 K-lines from a loopback quote server through CallAlloc to JSON text,
// beside the parts of the call (decoding the reply, encoding the JSON) and a
// raw loopback transfer of the same reply bytes; against a hand-assembled
// reference (goal: at most 0.8x), at 10,000 against 100,000 bars (goal: cost
// per bar within 1.1x) and through Call against CallAlloc (goal: within
// 1.05x). Peak memory is measured by kline_memory_bench.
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

const std::string& SmallReplyBody() {
  static const std::string body = KLineBody(kBars / 10);
  return body;
}

// A logged-in library whose quote server answers code 600001 with 10,000 bars
// and any other with 100,000.
struct LoggedIn {
  FakeQuoteServer server;
  std::optional<quote::testing::LoggedInLibrary> library;
  bool ok = false;

  LoggedIn() {
    server.SetRecordRequests(false);
    server.SetResponder([](const std::string& text) {
      return std::optional<FakeStep>(
          FakeStep::Reply(text.find("600001") != std::string::npos ? SmallReplyBody() : ReplyBody()));
    });
    library.emplace(server.port());
    ok = library->ok();
  }
};

std::string KLineRequest(const char* code) {
  return std::string(R"({"method":"list_security_k_lines","params":{"security":{"code":")") + code +
         R"(","market":"USHA"},"start":-100000,"end":0,"period":16384}})";
}


void BM_CallAllocKLines(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError(("cannot log in: " + session.library->failure()).c_str());
  std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100000,"end":0,"period":16384}})";
  size_t out_bytes = 0;
  for (auto _ : state) {
    char* out = CallAlloc(req.data());
    out_bytes = std::strlen(out);
    if (std::strncmp(out, R"({"ok":true)", 10) != 0) state.SkipWithError(out);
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
  const std::string frame = quote::testing::EncodeReplyFrame(ReplyBody());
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
// reply, the library's decoder, the records written by RapidJSON's Writer and
// the text copied into malloc'd memory. The library's call through CallAlloc
// is timed in the same run, alternating, and the ratio printed (goal: at
// most 0.8).
struct ReferencePeer {
  quote::testing::LoopbackListener listener;
  std::shared_ptr<Socket> client;
  std::shared_ptr<Socket> server;
  std::thread peer;
  std::atomic<bool> stop{false};
  std::string frame = quote::testing::EncodeReplyFrame(ReplyBody());

  ReferencePeer() {
    client = *Socket::Dial(Context::Background(), listener.address());
    server = *listener.Accept();
    peer = std::thread([this] {
      uint8_t b[64];
      while (!stop) {
        auto n = server->Read(std::span<uint8_t>(b, sizeof b));
        if (!n || *n == 0) break;
        if (!server->Write(AsBytes(frame))) break;
      }
    });
  }
  ~ReferencePeer() {
    stop = true;
    client->Close();
    server->Close();
    peer.join();
  }

  size_t Run(marketwire::Packet& packet) {
    const uint8_t ping[16] = {};
    (void)client->Write(Bytes(ping, sizeof ping));
    size_t got = 0;
    (void)packet.EnsureBodySize(static_cast<int64_t>(frame.size()));
    while (got < frame.size()) {
      auto n = client->Read(std::span<uint8_t>(packet.Body.data() + got, frame.size() - got));
      if (!n || *n == 0) break;
      got += *n;
    }
    // The body follows the 13-byte frame header.
    std::memmove(packet.Body.data(), packet.Body.data() + 13, frame.size() - 13);
    packet.N = static_cast<int64_t>(frame.size() - 13);
    KLineDecoder decoder;
    (void)parseRowsPacket(packet, decoder);
    rapidjson::StringBuffer sb;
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
    char* out = static_cast<char*>(std::malloc(sb.GetSize() + 1));
    std::memcpy(out, sb.GetString(), sb.GetSize() + 1);
    size_t n = std::strlen(out);
    std::free(out);
    return n;
  }
};

void BM_CallAllocVsReference(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError(("cannot log in: " + session.library->failure()).c_str());
  const std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},)"
      R"("start":-100000,"end":0,"period":16384}})";
  ReferencePeer reference;
  marketwire::Packet packet;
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

// Cost per bar of 10,000 and of 100,000 bars through CallAlloc, alternating;
// ratio = per-bar cost at 100,000 over per-bar cost at 10,000 (goal: at most 1.1).
void BM_PerBarScaling(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError(("cannot log in: " + session.library->failure()).c_str());
  const std::string small = KLineRequest("600001");
  const std::string large = KLineRequest("600000");
  auto call = [](const std::string& req) {
    char* out = CallAlloc(req.c_str());
    benchmark::DoNotOptimize(out);
    FreeResult(out);
  };
  // A sample of the small side is ten calls, the same number of bars as one large call.
  Alternating t;
  for (auto _ : state) {
    t.Step([&] { call(large); },
           [&] {
             for (int i = 0; i < 10; ++i) call(small);
           });
  }
  // ms per 100,000 bars on each side, then as ns per bar.
  t.Report(state, "ms_100k_calls_of_100k", "ms_100k_calls_of_10k");
  state.counters["ns_per_bar_100k"] = Alternating::Median(t.a) * 1e9 / static_cast<double>(kBars);
  state.counters["ns_per_bar_10k"] = Alternating::Median(t.b) * 1e9 / static_cast<double>(kBars);
}
BENCHMARK(BM_PerBarScaling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The same 100,000-bar reply through Call into the host's buffer and through
// CallAlloc, alternating; ratio = Call over CallAlloc (goal: at most 1.05).
void BM_CallVsCallAlloc(benchmark::State& state) {
  LoggedIn session;
  if (!session.ok) state.SkipWithError(("cannot log in: " + session.library->failure()).c_str());
  const std::string req = KLineRequest("600000");
  std::vector<char> buf(32u << 20);
  std::memset(buf.data(), 0, buf.size());  // the host's buffer is its own, already in use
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
