// Writing a large answer as a call does: into a response writer that stops at
// the deadline, handed over as the C interface hands it to the host. Cases:
//   one_text/MiB     one text of that many MiB (plain letters)
//   one_control/MiB  one text of control characters (six-byte escapes)
//   texts/MiB        that many texts of 1 MiB each
//   stop/MiB         the same texts under a deadline that has passed: the
//                    time until the writer stops
// Goal: a peak growth of resident memory of the answer's size plus a small
// constant (no second full copy), and a stop within a few milliseconds.
// Counters: answer_mb, peak_mb (over the resident size before), stop_ms.
// A high-water mark is per process: run each case in a process of its own:
//   for c in $(answer_writing_bench --benchmark_list_tests); do answer_writing_bench --benchmark_filter="^$c\$"; done
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "internal/support/result_blocks.h"
#include "peak_memory.h"

namespace {

enum class Shape { kOneText, kOneControl, kTexts };

// The text written: one of mib MiB, or one of 1 MiB written mib times.
std::string inputOf(Shape shape, size_t mib) {
  return std::string(shape == Shape::kTexts ? size_t{1} << 20 : mib << 20, shape == Shape::kOneControl ? '\x01' : 'a');
}

void writeShape(quote::JsonWriter& w, Shape shape, size_t mib, const std::string& text) {
  w.BeginArray();
  const size_t times = shape == Shape::kTexts ? mib : 1;
  for (size_t i = 0; i < times; ++i) w.String(text);
  w.EndArray();
}

void BM_Write(benchmark::State& state, Shape shape) {
  const auto mib = static_cast<size_t>(state.range(0));
  double answer = 0, peak = 0;
  const std::string text = inputOf(shape, mib);  // made before the peak starts
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKB("VmRSS");
    quote::JsonWriter w;
    w.StopAtDeadline();
    writeShape(w, shape, mib, text);
    answer = static_cast<double>(w.size());
    char* out = quote::resultblocks::HandOver(w.TakeBuffer());
    peak = static_cast<double>(StatusKB("VmHWM") - before) * 1024;
    std::free(out);
  }
  state.counters["answer_mb"] = answer / 1e6;
  state.counters["peak_mb"] = peak / 1e6;
}

void BM_Stop(benchmark::State& state) {
  const auto mib = static_cast<size_t>(state.range(0));
  double ms = 0;
  const std::string text = inputOf(Shape::kTexts, mib);
  for (auto _ : state) {
    quote::budget::Scope scope(quote::Context::Background().WithDeadline(quote::Context::Clock::now()));
    quote::JsonWriter w;
    w.StopAtDeadline();
    const auto start = std::chrono::steady_clock::now();
    try {
      writeShape(w, Shape::kTexts, mib, text);
    } catch (const quote::WriteStopped&) {
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["stop_ms"] = ms;
}

BENCHMARK_CAPTURE(BM_Write, one_text, Shape::kOneText)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, one_control, Shape::kOneControl)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, texts, Shape::kTexts)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stop)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
