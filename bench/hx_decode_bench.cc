// The library's K-line decoder (KLineDecoder through parseRowsPacket) over a
// 100,000-row reply of one page, for plain, byte-planar unzip3 and
// snappy-wrapped pages, beside memcpy of the same page bytes. Bytes/s counts
// page bytes (the payload after the version header); "GB" prints the same
// rate in 10^9 bytes per second (goal for plain pages: at least 1).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/hx_page.h"
#include "internal/marketwire/packet.h"
#include "quote/series/kline.h"
#include "quote/decode/rows_packet.h"
#include "support/wire_fixtures.h"

namespace {

using quote::Bytes;
using quote::marketwire::Packet;
using quote::testing::HxRows;

constexpr uint32_t kRows = 100000;

// Fields 1 (4-byte unsigned), 7, 8, 9, 11, 19 (packed decimals) and 13
// (8-byte unsigned): the layout K-line replies carry.
quote::testing::HxPageSpec klineSpec() {
  quote::testing::HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {8, 2, 4}, {9, 2, 4}, {11, 2, 4}, {13, 4, 8}, {19, 2, 4}};
  spec.row_count = kRows;
  for (uint32_t r = 0; r < kRows; ++r) {
    int64_t base = 1000 + (r * 7919) % 500;
    quote::testing::AppendU32(spec.rows, 202001010930u + r);
    quote::testing::AppendU32(spec.rows, quote::testing::PackDecimal(base, 2));
    quote::testing::AppendU32(spec.rows, quote::testing::PackDecimal(base + 12, 2));
    quote::testing::AppendU32(spec.rows, quote::testing::PackDecimal(base - 9, 2));
    quote::testing::AppendU32(spec.rows, quote::testing::PackDecimal(base + 3, 2));
    quote::testing::AppendU64(spec.rows, 100000 + r * 13);
    quote::testing::AppendU32(spec.rows, quote::testing::PackDecimal(base * 1000, 0));
  }
  return spec;
}

void report(benchmark::State& state, size_t bytes) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["GB"] = benchmark::Counter(total / 1e9, benchmark::Counter::kIsRate);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

// A packet holding a one-item reply, as the transport leaves it.
struct Reply {
  Packet packet;
  size_t page_bytes = 0;

  Reply(HxRows mode, bool snappy) {
    const quote::testing::HxPageSpec spec = klineSpec();
    const std::string body = quote::testing::EncodeReplyBody(
        quote::testing::ReplyHead{}, {quote::testing::EncodeHxPageItem(spec, mode, snappy)});
    (void)packet.EnsureBodySize(static_cast<int64_t>(body.size()));
    std::memcpy(packet.body.data(), body.data(), body.size());
    packet.n = static_cast<int64_t>(body.size());
    // Page bytes: the payload the rows are read from (after snappy, before unzip3).
    page_bytes = snappy ? quote::testing::EncodeHxPage(spec, mode).size()
                        : body.size() - quote::marketwire::kPacketHeadLen - 4 - quote::marketwire::kHxVersionLen;
  }
};

// One call's decoding: a fresh decoder, every page of the reply into records.
void decodeReply(benchmark::State& state, Reply& reply) {
  quote::KLineDecoder decoder;
  if (!quote::parseRowsPacket(reply.packet, decoder)) state.SkipWithError("decode failed");
  if (decoder.Result().size() != kRows) state.SkipWithError("row count");
  benchmark::DoNotOptimize(decoder.Result().data());
}

void BM_Memcpy(benchmark::State& state) {
  static const std::string page = quote::testing::EncodeHxPage(klineSpec(), HxRows::kPlain);
  std::vector<char> dst(page.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), page.data(), page.size());
    benchmark::ClobberMemory();
  }
  report(state, page.size());
}

void BM_PlainRows(benchmark::State& state) {
  Reply reply(HxRows::kPlain, false);
  for (auto _ : state) decodeReply(state, reply);
  report(state, reply.page_bytes);
}

void BM_Unzip3Rows(benchmark::State& state) {
  Reply reply(HxRows::kUnzip3Runs, false);
  for (auto _ : state) decodeReply(state, reply);
  state.counters["page_bytes"] = static_cast<double>(reply.page_bytes);
  report(state, reply.page_bytes);
}

void BM_SnappyRows(benchmark::State& state) {
  Reply reply(HxRows::kPlain, true);
  for (auto _ : state) decodeReply(state, reply);
  report(state, reply.page_bytes);
}

// The materialising reader (rows as maps by field id), for comparison.
void BM_MaterialisedRows(benchmark::State& state) {
  static const std::string payload = quote::testing::EncodeHxPage(klineSpec(), HxRows::kPlain);
  quote::marketwire::HxFile hx;
  for (auto _ : state) {
    if (!hx.ParsePage(false, quote::AsBytes(payload), false)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(hx.rows.data());
  }
  report(state, payload.size());
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PlainRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Unzip3Rows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SnappyRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MaterialisedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
