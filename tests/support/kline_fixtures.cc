/*
 * Builds hx reply bodies of K-line bars for tests. KLinePage writes each bar as one flat row in
 * the order of its field list. KLineReplyBody encodes every page with EncodeHxPageItem and joins
 * the items under a default ReplyHead with EncodeReplyBody. SyntheticKLineBars makes reproducible
 * bars, and SyntheticKLineReplyBody slices them into pages before encoding them the same way.
 */
#include "support/kline_fixtures.h"

#include <algorithm>
#include <cstddef>

namespace quote::testing {

namespace {
// Type codes placed in each field spec; rows of kPacked and kUnsigned fields are written as 32-bit
// words, and rows of kFloat fields as doubles or floats, depending on the width.
constexpr uint8_t kPacked = 2, kFloat = 3, kUnsigned = 4;
}  // namespace

HxPageSpec KLinePage(const std::vector<KLineBar>& bars) {
  HxPageSpec spec;
  // The first three members are id, type and byte width. The order here must match the Append
  // calls below, which makes each row 28 bytes: 4 + 4×4 + 8 + 4.
  spec.fields = {
      {1, kUnsigned, 4, 0}, {7, kPacked, 4, 0},  {8, kPacked, 4, 0}, {9, kPacked, 4, 0},
      {11, kPacked, 4, 0},  {13, kFloat, 8, 0}, {19, kFloat, 4, 0},
  };
  spec.rows.reserve(bars.size() * 36);
  // Rows are written bar by bar and field by field; moving one Append without its spec would shift
  // every later column.
  for (const KLineBar& b : bars) {
    AppendU32(spec.rows, b.time);
    AppendU32(spec.rows, b.open);
    AppendU32(spec.rows, b.high);
    AppendU32(spec.rows, b.low);
    AppendU32(spec.rows, b.close);
    AppendF64(spec.rows, b.volume);
    AppendF32(spec.rows, b.turnover);
  }
  // An empty `bars` gives 0 rows and no row bytes.
  spec.row_count = static_cast<uint32_t>(bars.size());
  return spec;
}

// `mode` and `snappy` apply to every page, so all items share one row encoding; an empty `pages`
// gives a body with no items.
std::string KLineReplyBody(const std::vector<std::vector<KLineBar>>& pages, HxRows mode, bool snappy) {
  std::vector<std::string> items;
  items.reserve(pages.size());
  for (const auto& page : pages) items.push_back(EncodeHxPageItem(KLinePage(page), mode, snappy));
  return EncodeReplyBody(ReplyHead{}, items);
}

std::string DailyPrevCloseReplyBody(const std::vector<std::vector<KLineBar>>& pages) {
  std::vector<std::string> items;
  for (const auto& page : pages) {
    HxPageSpec spec;
    // The bar's open is written under field id 6, and each item uses EncodeHxPageItem's default
    // mode.
    spec.fields = {{1, kUnsigned, 4, 0}, {6, kPacked, 4, 0}};
    for (const KLineBar& b : page) {
      AppendU32(spec.rows, b.time);
      AppendU32(spec.rows, b.open);
    }
    spec.row_count = static_cast<uint32_t>(page.size());
    items.push_back(EncodeHxPageItem(spec));
  }
  return EncodeReplyBody(ReplyHead{}, items);
}

std::vector<KLineBar> SyntheticKLineBars(size_t count, uint32_t start) {
  std::vector<KLineBar> bars(count);
  // Price is in hundredths and is packed with two decimals below.
  uint32_t price = 1000;  // 10.00
  for (size_t i = 0; i < count; ++i) {
    // The step (i*7919 % 21) - 10 lies in -10..10. For i=0 it is -10, giving 990; for i=1, 7919 %
    // 21 = 2, so the step is -8, giving 982.
    price = static_cast<uint32_t>(price + (i * 7919 % 21) - 10);
    // The floor keeps price - 7 from wrapping the unsigned low.
    if (price < 100) price = 100;
    KLineBar& b = bars[i];
    b.time = start + static_cast<uint32_t>(i) * 60;
    b.open = PackDecimal(price, 2);
    b.high = PackDecimal(price + 12, 2);
    b.low = PackDecimal(price - 7, 2);
    b.close = PackDecimal(price + 3, 2);
    // % binds before +, so volume runs from 10000 to 14999.
    b.volume = static_cast<double>(10000 + i * 37 % 5000);
    // Price is in hundredths, hence the division by 100. For bar 0, 10000 × 990 / 100 gives a
    // turnover of 99000.
    b.turnover = static_cast<float>(b.volume * price / 100.0);
  }
  return bars;
}

std::string SyntheticKLineReplyBody(size_t count, size_t page_rows) {
  const std::vector<KLineBar> bars = SyntheticKLineBars(count);
  std::vector<std::vector<KLineBar>> pages;
  // With count 25 and page_rows 10, this gives pages of 10, 10 and 5 bars; the min clamps the end
  // of the last page. A count of 0 gives no pages.
  for (size_t i = 0; i < bars.size(); i += page_rows) {
    pages.emplace_back(bars.begin() + static_cast<ptrdiff_t>(i),
                       bars.begin() + static_cast<ptrdiff_t>(std::min(i + page_rows, bars.size())));
  }
  return KLineReplyBody(pages);
}

}  // namespace quote::testing
