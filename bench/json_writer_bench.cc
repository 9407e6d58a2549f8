// Encoding 100,000 K-line-shaped records: our writer against RapidJSON's Writer
// on the same records, alternating; and the round trip of CallAlloc for
// `version`, alone and beside the same work done with RapidJSON (each ratio
// printed as a counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "alternating.h"
#include "capi/dispatch.h"
#include "internal/support/json_writer.h"
#include "internal/support/limits.h"
#include "quote_c.h"

namespace {

struct KLine {
  int64_t time;
  double open, high, low, close;
  int64_t volume;
  double amount;
};

const std::vector<KLine>& Records() {
  static const std::vector<KLine> records = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> price(5, 50);
    std::vector<KLine> r(100000);
    for (size_t i = 0; i < r.size(); ++i) {
      double o = std::round(price(rng) * 100) / 100;
      r[i] = {1700000000 + static_cast<int64_t>(i) * 60, o, o + 0.12, o - 0.07, o + 0.03,
              static_cast<int64_t>(rng() % 10000000), std::round(price(rng) * 1e6) / 100};
    }
    return r;
  }();
  return records;
}

size_t QuoteWriterRun(const std::vector<KLine>& recs) {
  quote::JsonWriter w;
  w.Reserve(recs.size() * 120);
  w.BeginArray();
  for (const KLine& k : recs) {
    w.BeginObject();
    w.Key("time"); w.Int(k.time);
    w.Key("open"); w.Double(k.open);
    w.Key("high"); w.Double(k.high);
    w.Key("low"); w.Double(k.low);
    w.Key("close"); w.Double(k.close);
    w.Key("volume"); w.Int(k.volume);
    w.Key("amount"); w.Double(k.amount);
    w.EndObject();
  }
  w.EndArray();
  benchmark::DoNotOptimize(w.view().data());
  return w.size();
}

size_t RapidJsonWriterRun(const std::vector<KLine>& recs) {
  rapidjson::StringBuffer sb;
  sb.Reserve(recs.size() * 120);
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartArray();
  for (const KLine& k : recs) {
    w.StartObject();
    w.Key("time"); w.Int64(k.time);
    w.Key("open"); w.Double(k.open);
    w.Key("high"); w.Double(k.high);
    w.Key("low"); w.Double(k.low);
    w.Key("close"); w.Double(k.close);
    w.Key("volume"); w.Int64(k.volume);
    w.Key("amount"); w.Double(k.amount);
    w.EndObject();
  }
  w.EndArray();
  benchmark::DoNotOptimize(sb.GetString());
  return sb.GetSize();
}

// The two writers on the same records, alternating; ratio = ours over
// RapidJSON's.
void BM_JsonWriterVsRapidJson(benchmark::State& state) {
  const auto& recs = Records();
  size_t bytes = 0;
  quote::bench::Alternating t;
  for (auto _ : state) {
    t.Step([&] { bytes = QuoteWriterRun(recs); }, [&] { benchmark::DoNotOptimize(RapidJsonWriterRun(recs)); });
  }
  t.Report(state, "ours_ms", "rapidjson_ms");
  state.counters["ours_gb_per_s"] = static_cast<double>(bytes) / quote::bench::Alternating::Median(t.a) / 1e9;
}
BENCHMARK(BM_JsonWriterVsRapidJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(41);

void BM_CallAllocVersion(benchmark::State& state) {
  // Each call is a fresh 50 ms later, so none is rate limited.
  static int64_t ticks = 0;
  quote::capi::rateLimiter().SetClockForTesting([] {
    return quote::capi::MethodRateLimiter::Clock::time_point(std::chrono::milliseconds(100) * ++ticks);
  });
  char req[] = R"({"method":"version"})";
  for (auto _ : state) {
    char* out = CallAlloc(req);
    benchmark::DoNotOptimize(out);
    FreeResult(out);
  }
}
BENCHMARK(BM_CallAllocVersion)->Unit(benchmark::kMicrosecond);

// `version` answered with RapidJSON: the request parsed into a Document, the
// reply written with a Writer into a StringBuffer and copied into malloc'd
// memory for the host.
char* RapidJsonVersion(const char* request) {
  rapidjson::Document d;
  d.Parse(request);
  if (d.HasParseError() || !d.IsObject()) return nullptr;
  auto m = d.FindMember("method");
  if (m == d.MemberEnd() || !m->value.IsString() || std::strcmp(m->value.GetString(), "version") != 0) return nullptr;
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("ok");
  w.Bool(true);
  w.Key("data");
  w.StartObject();
  w.Key("abi_version");
  w.String(quote::kABIVersion.data(), static_cast<rapidjson::SizeType>(quote::kABIVersion.size()));
  w.Key("toolchain");
  w.String(QUOTE_COMPILER_VERSION);
  w.EndObject();
  w.EndObject();
  char* out = static_cast<char*>(std::malloc(sb.GetSize() + 1));
  if (out == nullptr) std::abort();
  std::memcpy(out, sb.GetString(), sb.GetSize() + 1);
  return out;
}

void BM_CallAllocVersionVsRapidJson(benchmark::State& state) {
  // Each call is a fresh 50 ms later, so none is rate limited (marks left by
  // another benchmark's clock are dropped first).
  static int64_t ticks = 0;
  quote::capi::rateLimiter().ResetForTesting();
  quote::capi::rateLimiter().SetClockForTesting([] {
    return quote::capi::MethodRateLimiter::Clock::time_point(std::chrono::milliseconds(100) * ++ticks);
  });
  const char req[] = R"({"method":"version"})";
  {
    char* ours = CallAlloc(req);
    char* theirs = RapidJsonVersion(req);
    const bool same = theirs != nullptr && std::strcmp(ours, theirs) == 0;
    FreeResult(ours);
    std::free(theirs);
    if (!same) {
      state.SkipWithError("the two replies differ");
      return;
    }
  }
  // A sample is a batch of calls of one side.
  constexpr int kBatch = 256;
  quote::bench::Alternating t;
  for (auto _ : state) {
    t.Step(
        [&] {
          for (int k = 0; k < kBatch; ++k) {
            char* out = CallAlloc(req);
            benchmark::DoNotOptimize(out);
            FreeResult(out);
          }
        },
        [&] {
          for (int k = 0; k < kBatch; ++k) {
            char* out = RapidJsonVersion(req);
            benchmark::DoNotOptimize(out);
            std::free(out);
          }
        });
  }
  t.Report(state, "ours_ns", "rapidjson_ns", 1e9 / kBatch);
}
BENCHMARK(BM_CallAllocVersionVsRapidJson)->Unit(benchmark::kMicrosecond);

}  // namespace
