// Decoding throughput (bytes of output per second) of unzip3 and LZP1 beside
// snappy's RawUncompress and memcpy of the same output, and GBK decoding beside
// a bare iconv call on the same input.
#include <iconv.h>
#include <snappy.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/codec/gbk.h"
#include "internal/codec/lzp1.h"
#include "internal/codec/unzip3.h"
#include "support/codec_encoders.h"

namespace {

using quote::AsBytes;

// hx page rows in byte-planar order: for each 4-byte field, all rows' byte 0,
// then all rows' byte 1, ... Slowly moving values leave the high planes as long
// runs and the low planes noisy.
const std::string& hxRows() {
  static const std::string data = [] {
    constexpr int kRows = 4096, kFields = 16;
    std::mt19937 rng(1);
    std::vector<uint32_t> values(kRows * kFields);
    for (int f = 0; f < kFields; ++f) {
      uint32_t v = f % 4 == 0 ? 0 : rng() % (f % 3 == 0 ? 100000 : 20000000);
      for (int r = 0; r < kRows; ++r) {
        if (f % 4 != 0) v += rng() % 64 - 31;
        values[r * kFields + f] = v;
      }
    }
    std::string out;
    for (int f = 0; f < kFields; ++f)
      for (int b = 0; b < 4; ++b)
        for (int r = 0; r < kRows; ++r) out.push_back(static_cast<char>(values[r * kFields + f] >> (8 * b)));
    return out;
  }();
  return data;
}

// hq file records: a fixed-width row per security with a code, small integers
// and prices that differ little from row to row.
const std::string& hqRecords() {
  static const std::string data = [] {
    std::mt19937 rng(2);
    std::string out;
    for (int r = 0; r < 4000; ++r) {
      char code[16];
      std::snprintf(code, sizeof code, "600%03d", r % 1000);
      out.append(code, 8);
      auto rnd = [&](uint32_t base, uint32_t spread) { return base + static_cast<uint32_t>(rng() % spread); };
      uint32_t fields[10] = {20240305u, rnd(930, 7), rnd(1000, 50), rnd(1000, 50), rnd(990, 30),
                             rnd(1010, 30), rnd(0, 100000), 0, 0, static_cast<uint32_t>(r % 3)};
      out.append(reinterpret_cast<const char*>(fields), sizeof fields);
      out.append(16, '\0');
    }
    return out;
  }();
  return data;
}

void setOutput(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Unzip3(benchmark::State& state) {
  const std::string& data = hxRows();
  std::string stream = quote::testing::EncodeUnzip3(AsBytes(data));
  std::string dst;
  for (auto _ : state) {
    auto got = quote::codec::DecodeUnzip3AtInto(dst, AsBytes(stream), 0);
    benchmark::DoNotOptimize(got);
  }
  setOutput(state, data.size() + 1);
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(data.size());
}

void BM_Unzip3LiteralOnly(benchmark::State& state) {
  const std::string& data = hxRows();
  std::string stream = quote::testing::EncodeUnzip3(AsBytes(data), true);
  std::string dst;
  for (auto _ : state) {
    auto got = quote::codec::DecodeUnzip3AtInto(dst, AsBytes(stream), 0);
    benchmark::DoNotOptimize(got);
  }
  setOutput(state, data.size() + 1);
}

void BM_LZP1(benchmark::State& state) {
  const std::string& data = hqRecords();
  std::string stream = quote::testing::EncodeLZP1(AsBytes(data));
  std::string dst;
  for (auto _ : state) {
    auto st = quote::codec::DecodeLZP1Into(dst, AsBytes(stream));
    benchmark::DoNotOptimize(st);
  }
  setOutput(state, data.size());
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(data.size());
}

void BM_LZP1LiteralOnly(benchmark::State& state) {
  const std::string& data = hqRecords();
  std::string stream = quote::testing::EncodeLZP1(AsBytes(data), true);
  std::string dst;
  for (auto _ : state) {
    auto st = quote::codec::DecodeLZP1Into(dst, AsBytes(stream));
    benchmark::DoNotOptimize(st);
  }
  setOutput(state, data.size());
}

// Baselines on the same output: arg 0 is the hx rows, arg 1 the hq records.
const std::string& baselineData(int which) { return which == 0 ? hxRows() : hqRecords(); }

void BM_SnappyRawUncompress(benchmark::State& state) {
  const std::string& data = baselineData(static_cast<int>(state.range(0)));
  std::string compressed;
  snappy::Compress(data.data(), data.size(), &compressed);
  std::string out(data.size(), '\0');
  for (auto _ : state) {
    bool ok = snappy::RawUncompress(compressed.data(), compressed.size(), out.data());
    benchmark::DoNotOptimize(ok);
  }
  setOutput(state, data.size());
  state.counters["ratio"] = static_cast<double>(compressed.size()) / static_cast<double>(data.size());
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& data = baselineData(static_cast<int>(state.range(0)));
  std::string out(data.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  setOutput(state, data.size());
}

// LZP1 and snappy's RawUncompress on the same hq records in one loop, each
// timed on its own and taking turns going first, so that both see the same
// machine load and cache state. lzp1_vs_snappy is LZP1's output rate over
// snappy's (1 = as fast). Arg 1 decodes a literal-only LZP1 stream.
void BM_LZP1VsSnappy(benchmark::State& state) {
  const std::string& data = hqRecords();
  std::string stream = quote::testing::EncodeLZP1(AsBytes(data), state.range(0) == 1);
  std::string compressed;
  snappy::Compress(data.data(), data.size(), &compressed);
  std::string dst;
  std::string out(data.size(), '\0');
  if (!quote::codec::DecodeLZP1Into(dst, AsBytes(stream)) || dst.compare(0, data.size(), data) != 0 ||
      !snappy::RawUncompress(compressed.data(), compressed.size(), out.data()) || out != data) {
    state.SkipWithError("decoders disagree with the input");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration lzp1{}, snap{};
  bool lzp1_first = true;
  auto runLZP1 = [&] {
    auto t = Clock::now();
    auto st = quote::codec::DecodeLZP1Into(dst, AsBytes(stream));
    benchmark::DoNotOptimize(st);
    lzp1 += Clock::now() - t;
  };
  auto runSnappy = [&] {
    auto t = Clock::now();
    bool ok = snappy::RawUncompress(compressed.data(), compressed.size(), out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
    snap += Clock::now() - t;
  };
  for (auto _ : state) {
    if (lzp1_first) {
      runLZP1();
      runSnappy();
    } else {
      runSnappy();
      runLZP1();
    }
    lzp1_first = !lzp1_first;
  }
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  double lzp1_s = std::chrono::duration<double>(lzp1).count();
  double snap_s = std::chrono::duration<double>(snap).count();
  state.counters["lzp1_bytes_per_second"] = bytes / lzp1_s;
  state.counters["snappy_bytes_per_second"] = bytes / snap_s;
  state.counters["lzp1_vs_snappy"] = snap_s / lzp1_s;
}

BENCHMARK(BM_Unzip3);
BENCHMARK(BM_Unzip3LiteralOnly);
BENCHMARK(BM_SnappyRawUncompress)->Arg(0)->ArgName("hx");
BENCHMARK(BM_Memcpy)->Arg(0)->ArgName("hx");
BENCHMARK(BM_LZP1);
BENCHMARK(BM_LZP1LiteralOnly);
BENCHMARK(BM_SnappyRawUncompress)->Arg(1)->ArgName("hq");
BENCHMARK(BM_Memcpy)->Arg(1)->ArgName("hq");
BENCHMARK(BM_LZP1VsSnappy)->Arg(0)->Arg(1)->ArgName("literal_only");

// GBK texts: 0 = request-like text with a few Chinese names (mostly ASCII),
// 1 = pure ASCII, 2 = Chinese prose.
const std::string& gbkText(int which) {
  static const std::vector<std::string> texts = [] {
    const std::string zh = "\xD6\xD0\xB9\xFA\xD2\xF8\xD0\xD0";  // four characters
    std::string mostly_ascii, ascii, prose;
    for (int i = 0; i < 2000; ++i) {
      std::string n = std::to_string(i);
      mostly_ascii += "id=" + n + "\nmarket=USHA\ncode=600" + n + "\nname=" + zh + "\nprice=10.25\nvol=12345\n";
      ascii += "id=" + n + "\nmarket=USHA\ncode=600" + n + "\nname=BANK\nprice=10.25\nvol=12345\n";
      prose += zh + zh + zh + "\xA3\xAC" + zh + "\xA1\xA3";
    }
    return std::vector<std::string>{mostly_ascii, ascii, prose};
  }();
  return texts[which];
}

void BM_GBKDecode(benchmark::State& state) {
  const std::string& text = gbkText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = quote::codec::DecodeGBKToUTF8String(AsBytes(text));
    benchmark::DoNotOptimize(out);
  }
  setOutput(state, text.size());  // bytes of input, to compare with iconv directly
}

void BM_GBKBareIconv(benchmark::State& state) {
  const std::string& text = gbkText(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  setOutput(state, text.size());
}

BENCHMARK(BM_GBKDecode)->DenseRange(0, 2)->ArgName("text");
BENCHMARK(BM_GBKBareIconv)->DenseRange(0, 2)->ArgName("text");

}  // namespace
