// Decoding a K-line reply of 8 pages x 20,000 rows: the typed-row walk
// (rows read in place into KLine records) beside the materialising hx reader
// (every row a map from field id to value, then converted to KLine), for
// plain and byte-planar (unzip3) pages.
#include <benchmark/benchmark.h>

#include <cstring>

#include "internal/protocol/response.h"
#include "quote/decode/field_values.h"
#include "quote/series/kline.h"
#include "internal/support/json_out.h"
#include "quote/core/road.h"
#include "support/wire_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;

// Eight pages of 20,000 rows give 160,000 rows per reply, the count that both benchmarks report as
// items processed.
constexpr uint32_t kRowsPerPage = 20000;
constexpr int kPages = 8;

std::string replyBody(HxRows mode) {
  std::vector<std::string> items;
  for (int p = 0; p < kPages; ++p) {
    HxPageSpec spec;
    spec.fields = {{1, 4, 4, 0},  {7, 2, 4, 0},  {8, 2, 4, 0}, {9, 2, 4, 0},
                   {11, 2, 4, 0}, {13, 3, 8, 0}, {19, 3, 4, 0}};
    // Each row's values are appended in the same order as the fields above, 32 bytes per row, so
    // 640,000 row bytes per page before encoding.
    for (uint32_t r = 0; r < kRowsPerPage; ++r) {
      // Times step by 60 per row, e.g. row 2 is 1700000120.
      AppendU32(spec.rows, 1700000000 + r * 60);
      // The modulo keeps the four prices between 1000 and 1499 before packing with two decimals,
      // e.g. r=1, k=2 gives 1009.
      for (int k = 0; k < 4; ++k) AppendU32(spec.rows, PackDecimal(1000 + (r * 7 + k) % 500, 2));
      AppendF64(spec.rows, 1000.0 * (r % 97));
      AppendF32(spec.rows, 25.5f * static_cast<float>(r % 89));
    }
    spec.row_count = kRowsPerPage;
    items.push_back(EncodeHxPageItem(spec, mode));
  }
  return EncodeReplyBody(ReplyHead{}, items);
}

// The packet's n is set to the body length so the parser reads exactly the body's bytes.
void fill(marketwire::Packet& p, const std::string& body) {
  (void)p.EnsureBodySize(static_cast<int64_t>(body.size()));
  std::memcpy(p.body.data(), body.data(), body.size());
  p.n = static_cast<int64_t>(body.size());
}

// The packet is filled once, outside the loop, so each iteration times only the decode into a
// fresh KLineDecoder.
void BM_TypedRows(benchmark::State& state, HxRows mode) {
  const std::string body = replyBody(mode);
  marketwire::Packet packet;
  fill(packet, body);
  for (auto _ : state) {
    KLineDecoder decoder;
    if (!parseRowsPacket(packet, decoder)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoder.Result().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPages * kRowsPerPage);
}

// A field missing from the row reads as 0 rather than failing.
double num(const FieldRow& row, uint32_t id) {
  auto v = optionalFloat64(row, id);
  return v ? *v : 0;
}

void BM_MaterialisedRows(benchmark::State& state, HxRows mode) {
  const std::string body = replyBody(mode);
  for (auto _ : state) {
    marketwire::HxFile hx;
    // Filling happens inside the loop here, so copying the body into the HxFile's packet is timed
    // along with parsing.
    fill(hx.GetPacket(), body);
    if (!protocol::parseHxFilePayloadRows(&hx, false)) state.SkipWithError("decode failed");
    std::vector<KLine> out;
    auto add = [&](const std::vector<FieldRow>& rows) {
      for (const FieldRow& row : rows) {
        out.push_back({static_cast<int64_t>(num(row, 1)), num(row, 7), num(row, 8), num(row, 9), num(row, 11),
                       num(row, 13), num(row, 19)});
      }
    };
    // Rows kept on the file itself and on each of its pages are all converted.
    add(hx.rows);
    for (const auto& page : hx.pages) add(page.rows);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPages * kRowsPerPage);
}

// Each decoder runs on the same reply encoded both plain and byte-planar.
BENCHMARK_CAPTURE(BM_TypedRows, plain, HxRows::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaterialisedRows, plain, HxRows::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypedRows, byte_planar, HxRows::kUnzip3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaterialisedRows, byte_planar, HxRows::kUnzip3)->Unit(benchmark::kMillisecond);

}  // namespace
