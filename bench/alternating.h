// Two sides of a comparison timed in turn within one run, one sample of each
// per iteration, the side that goes first alternating so that neither always
// finds the caches warm. The ratio (a over b) is reported at the median of the
// samples (ratio) and at their best (ratio_min), so a burst of load on the
// machine moves neither much.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quote::bench {

inline double SecondsOf(auto&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Alternating {
  std::vector<double> a, b;
  bool a_first = true;

  // One sample of each side.
  void Step(auto&& run_a, auto&& run_b) {
    if (a_first) {
      a.push_back(SecondsOf(run_a));
      b.push_back(SecondsOf(run_b));
    } else {
      b.push_back(SecondsOf(run_b));
      a.push_back(SecondsOf(run_a));
    }
    a_first = !a_first;
  }

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  static double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

  // Counters a_name and b_name: the median sample in seconds times scale
  // (1e3 for ms per sample; 1e9 / calls for ns per call), and the two ratios.
  void Report(benchmark::State& state, const std::string& a_name, const std::string& b_name,
              double scale = 1e3) const {
    const double ma = Median(a), mb = Median(b);
    state.counters[a_name] = ma * scale;
    state.counters[b_name] = mb * scale;
    state.counters["ratio"] = mb > 0 ? ma / mb : 0;
    const double na = Min(a), nb = Min(b);
    state.counters["ratio_min"] = nb > 0 ? na / nb : 0;
  }
};

}  // namespace quote::bench
