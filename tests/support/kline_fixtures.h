// K-line reply bodies as a quote server sends them, for end-to-end tests, the
// simulator and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/wire_fixtures.h"

namespace quote::testing {

struct KLineBar {
  uint32_t time = 0;
  uint32_t open = 0, high = 0, low = 0, close = 0;  // packed decimals (PackDecimal)
  double volume = 0;
  float turnover = 0;
};

// One hx page of K-line rows in the server's usual field layout.
HxPageSpec KLinePage(const std::vector<KLineBar>& bars);
// A reply body with one page per entry of `pages`.
std::string KLineReplyBody(const std::vector<std::vector<KLineBar>>& pages, HxRows mode = HxRows::kPlain,
                           bool snappy = false);
// Daily bars with the previous close (time and field 6, the bar's open).
std::string DailyPrevCloseReplyBody(const std::vector<std::vector<KLineBar>>& pages);
// `count` deterministic bars starting at `start`, one a minute.
std::vector<KLineBar> SyntheticKLineBars(size_t count, uint32_t start = 1700000000);
// A reply body of `count` synthetic bars in pages of `page_rows`.
std::string SyntheticKLineReplyBody(size_t count, size_t page_rows = 10000);

}  // namespace quote::testing
