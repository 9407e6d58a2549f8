// Decoding a 1 MiB request envelope as the dispatcher does (the strict reader,
// its UTF-8 rule and the envelope's members) beside RapidJSON's validating
// reader building its document from the same text. Both sides run in the same
// process, alternately, and the ratio (ours / RapidJSON) is printed as a
// counter; take the median of several repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include <rapidjson/document.h>

#include "alternating.h"
#include "capi/envelope.h"

namespace {

// A long note as a host might send it: words, escapes, CJK text, an emoji
// both raw and escaped.
void AppendNote(std::string& out, std::mt19937_64& rng) {
  static constexpr const char* kPieces[] = {
      "price moved ", "\\\"limit up\\\" ", "\\n", "\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE ",
      "caf\\u00e9 ", "\\ud83d\\ude00 ", "\xF0\x9F\x93\x88 ", "path\\\\to\\\\file ", "\\t", "volume and turnover ",
      "\xE6\xB6\xA8\xE5\x81\x9C\xE6\x9D\xBF ", "\\/ ",
  };
  out.push_back('"');
  const size_t pieces = 40 + rng() % 80;
  for (size_t i = 0; i < pieces; ++i) out.append(kPieces[rng() % std::size(kPieces)]);
  out.push_back('"');
}

void AppendNumber(std::string& out, std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: out.append(std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000)); break;
    case 1: {
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(rng() % 1000000) / 100.0);
      out.append(buf, static_cast<size_t>(n));
      break;
    }
    case 2: out.append(std::to_string(1700000000 + rng() % 100000000)); break;
    default: {
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(rng() % 1000000) * 1e-9);
      out.append(buf, static_cast<size_t>(n));
      break;
    }
  }
}

// {"method":...,"params":{"notes":[...],"series":[[[n,...],...],...],"tags":{...}},"timeout_ms":...}
// just under the 1 MiB request limit: about half texts, half numbers.
const std::string& Envelope() {
  static const std::string text = [] {
    constexpr size_t kTarget = 1048576 - 4096;
    std::mt19937_64 rng(7);
    std::string out = R"({"method":"query_sorvai_securities","params":{"notes":[)";
    for (bool first = true; out.size() < kTarget * 4 / 10; first = false) {
      if (!first) out.push_back(',');
      AppendNote(out, rng);
    }
    out.append(R"(],"tags":{)");
    for (int i = 0; i < 2000; ++i) {
      if (i > 0) out.push_back(',');
      out.append("\"tag_" + std::to_string(i) + "\":");
      AppendNumber(out, rng);
    }
    out.append(R"(},"series":[)");
    for (bool first = true; out.size() < kTarget - 512; first = false) {
      if (!first) out.push_back(',');
      out.push_back('[');
      for (int row = 0; row < 8; ++row) {
        if (row > 0) out.push_back(',');
        out.push_back('[');
        for (int k = 0; k < 6; ++k) {
          if (k > 0) out.push_back(',');
          AppendNumber(out, rng);
        }
        out.push_back(']');
      }
      out.push_back(']');
    }
    out.append(R"(]},"timeout_ms":30000})");
    return out;
  }();
  return text;
}

bool DecodeOurs(const std::string& text) {
  quote::capi::Request req;
  bool ok = quote::capi::decodeRequest(text, req) == quote::capi::RequestText::kOk && req.params.has_value();
  benchmark::DoNotOptimize(req.params);
  return ok;
}

bool DecodeRapidJson(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  bool ok = !d.HasParseError() && d.IsObject();
  benchmark::DoNotOptimize(d);
  return ok;
}

void BM_EnvelopeDecodeVsRapidJson(benchmark::State& state) {
  const std::string& text = Envelope();
  auto check = [](bool ok) {
    if (!ok) std::abort();
  };
  if (text.size() > quote::capi::kMaxRequestBytes || !DecodeOurs(text) || !DecodeRapidJson(text)) {
    state.SkipWithError("the envelope is not accepted by both readers");
    return;
  }
  quote::bench::Alternating t;
  for (auto _ : state) {
    t.Step([&] { check(DecodeOurs(text)); }, [&] { check(DecodeRapidJson(text)); });
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  t.Report(state, "ours_us", "rapidjson_us", 1e6);
}
BENCHMARK(BM_EnvelopeDecodeVsRapidJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
