// Decoding a 100,000-row K-line-shaped reply into typed rows, for plain,
// byte-planar unzip3 and snappy-wrapped pages, beside memcpy of the same page
// bytes. Bytes/s counts page bytes (the payload after the version header).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/hx_page.h"
#include "internal/marketwire/packet.h"
#include "support/wire_fixtures.h"

namespace {

using quote::Bytes;
using quote::marketwire::HxFieldMeta;
using quote::marketwire::HxPage;
using quote::testing::HxRows;

constexpr uint32_t kRows = 100000;

struct KLine {
  uint32_t time;
  double open, high, low, close;
  int64_t volume;
  double turnover;
};

quote::testing::HxPageSpec klineSpec() {
  quote::testing::HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {8, 2, 4}, {9, 2, 4}, {11, 2, 4}, {13, 4, 8}, {19, 2, 4}};
  spec.rowCount = kRows;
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

struct Metas {
  HxFieldMeta time, open, high, low, close, volume, turnover;
};

Metas metas(const HxPage& p) {
  return {*p.Meta(1), *p.Meta(7), *p.Meta(8), *p.Meta(9), *p.Meta(11), *p.Meta(13), *p.Meta(19)};
}

void readRows(const HxPage& page, std::vector<KLine>& out) {
  Metas m = metas(page);
  out.resize(page.RowCount);
  for (int64_t r = 0; r < page.RowCount; ++r) {
    KLine& k = out[r];
    k.time = *page.Uint32WithMeta(r, m.time);
    k.open = *page.Float64WithMeta(r, m.open);
    k.high = *page.Float64WithMeta(r, m.high);
    k.low = *page.Float64WithMeta(r, m.low);
    k.close = *page.Float64WithMeta(r, m.close);
    k.volume = *page.Int64WithMeta(r, m.volume);
    k.turnover = *page.Float64WithMeta(r, m.turnover);
  }
}

void report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

const std::string& plainPage() {
  static const std::string p = quote::testing::EncodeHxPage(klineSpec(), HxRows::kPlain);
  return p;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& page = plainPage();
  std::vector<char> dst(page.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), page.data(), page.size());
    benchmark::ClobberMemory();
  }
  report(state, page.size());
}

void BM_PlainRows(benchmark::State& state) {
  const std::string& payload = plainPage();
  HxPage page;
  std::string scratch;
  std::vector<KLine> rows;
  for (auto _ : state) {
    if (!quote::marketwire::BuildHxPageInto(page, false, quote::AsBytes(payload), false, scratch)) {
      state.SkipWithError("build failed");
    }
    readRows(page, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  report(state, payload.size());
}

void BM_Unzip3Rows(benchmark::State& state) {
  static const std::string payload = quote::testing::EncodeHxPage(klineSpec(), HxRows::kUnzip3Runs);
  HxPage page;
  std::string scratch;
  std::vector<KLine> rows;
  for (auto _ : state) {
    if (!quote::marketwire::BuildHxPageInto(page, true, quote::AsBytes(payload), false, scratch)) {
      state.SkipWithError("build failed");
    }
    readRows(page, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["page_bytes"] = static_cast<double>(payload.size());
  report(state, payload.size());
}

void BM_SnappyRows(benchmark::State& state) {
  static const std::string item = quote::testing::EncodeHxPageItem(klineSpec(), HxRows::kPlain, true);
  quote::marketwire::Packet pkt;
  HxPage page;
  std::string scratch;
  std::vector<KLine> rows;
  size_t pageBytes = 0;
  Bytes b = quote::AsBytes(item);
  for (auto _ : state) {
    auto payload = pkt.DecodeHxPayload(b.first(6), b.subspan(6));
    if (!payload) state.SkipWithError("snappy failed");
    pageBytes = payload->Payload.size();
    if (!quote::marketwire::BuildHxPageInto(page, false, payload->Payload, false, scratch)) {
      state.SkipWithError("build failed");
    }
    readRows(page, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  report(state, pageBytes);
}

// The materialising reader (rows as maps by field id), for comparison.
void BM_MaterialisedRows(benchmark::State& state) {
  const std::string& payload = plainPage();
  quote::marketwire::HxFile hx;
  for (auto _ : state) {
    if (!hx.ParsePage(false, quote::AsBytes(payload), false)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(hx.Rows.data());
  }
  report(state, payload.size());
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PlainRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Unzip3Rows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SnappyRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MaterialisedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
