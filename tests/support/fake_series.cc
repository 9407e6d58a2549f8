/*
 * Turns field lists and per-row cells into hx pages, then wraps the pages in a reply body with one
 * item per page. SeriesPage writes each cell by its variant type and the field's length. The tick
 * helpers build on it: TickFields gives the layout, SyntheticTickRows fills it with deterministic
 * values, and SyntheticTicksReply splits those rows into pages.
 */
#include "support/fake_series.h"

#include <algorithm>

namespace quote::testing {

HxPageSpec SeriesPage(const std::vector<HxFieldSpec>& fields, const std::vector<SeriesRow>& rows) {
  HxPageSpec spec;
  spec.fields = fields;
  for (const SeriesRow& row : rows) {
    // Cells past the field count, or fields past a short row, are skipped, so a short row writes
    // fewer bytes than the layout expects.
    for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
      const HxFieldSpec& f = fields[i];
      const SeriesCell& cell = row[i];
      if (const auto* text = std::get_if<std::string>(&cell)) {
        AppendText(spec.rows, *text, f.length);
      } else if (const auto* d = std::get_if<double>(&cell)) {
        // A double goes out as binary64 only for an 8-byte field; any other length gets binary32.
        if (f.length == 8) {
          AppendF64(spec.rows, *d);
        } else {
          AppendF32(spec.rows, static_cast<float>(*d));
        }
      } else {
        std::string word;
        AppendU32(word, std::get<uint32_t>(cell));
        // The 4-byte word is zero-padded to a longer field or cut short for a field under 4 bytes.
        word.resize(f.length, '\0');
        spec.rows += word;
      }
    }
  }
  // row_count counts the rows given, whatever cells they held.
  spec.row_count = static_cast<uint32_t>(rows.size());
  return spec;
}

std::string SeriesReply(const std::vector<HxPageSpec>& pages, HxRows mode) {
  std::vector<std::string> items;
  items.reserve(pages.size());
  for (const HxPageSpec& p : pages) items.push_back(EncodeHxPageItem(p, mode));
  return EncodeReplyBody(ReplyHead{}, items);
}

std::vector<HxFieldSpec> TickFields(bool withAskOrder) {
  std::vector<HxFieldSpec> fields = {
      {5, kSeriesText, 10, 0},      {1, kSeriesUnsigned, 4, 0},  {10, kSeriesPacked, 4, 0},
      {12, kSeriesUnsigned, 4, 0},  {18, kSeriesPacked, 4, 0},   {49, kSeriesFloat, 8, 0},
  };
  if (withAskOrder) fields.push_back({75, kSeriesUnsigned, 4, 0});
  return fields;
}

std::vector<SeriesRow> SyntheticTickRows(size_t count, bool withAskOrder, uint32_t start) {
  std::vector<SeriesRow> rows;
  rows.reserve(count);
  int64_t price = 1000;  // 10.00
  for (size_t i = 0; i < count; ++i) {
    // The step (i*7919 % 21) - 10 lies in -10..+10, and the price never drops below 100: i=0 gives
    // 1000-10=990, and i=1 gives 7919%21=2, so 990-8=982.
    price = std::max<int64_t>(100, price + static_cast<int64_t>(i * 7919 % 21) - 10);
    // Built in place, cell by cell: a braced list of cells holding a text, or
    // moving such a row, trips g++ 12's -Wmaybe-uninitialized in optimised builds.
    SeriesRow& row = rows.emplace_back();
    row.reserve(7);
    row.emplace_back(std::in_place_type<std::string>, "600000");
    // Times rise by 3 per tick from `start`.
    row.emplace_back(start + static_cast<uint32_t>(i) * 3);
    row.emplace_back(PackDecimal(price, 2));
    row.emplace_back(static_cast<uint32_t>(i % 3));
    row.emplace_back(PackDecimal(static_cast<int64_t>(1 + i % 17), 0));
    // Volume cycles through 100..5000 in steps of 100; i=1 gives 100*(1+37)=3800.
    row.emplace_back(static_cast<double>(100 * (1 + i * 37 % 50)));
    // Every fourth tick, starting with the first, has no ask order id (0).
    if (withAskOrder) row.emplace_back(static_cast<uint32_t>(i % 4 == 0 ? 0 : 500000 + i));
  }
  return rows;
}

std::string SyntheticTicksReply(size_t count, size_t perPage) {
  std::vector<SeriesRow> all = SyntheticTickRows(count, true);
  std::vector<HxPageSpec> pages;
  const auto fields = TickFields(true);
  // Rows are cut into runs of perPage: 5000 ticks at 2000 give pages of 2000, 2000 and 1000.
  for (size_t at = 0; at < all.size(); at += perPage) {
    const size_t end = std::min(all.size(), at + perPage);
    pages.push_back(SeriesPage(fields, std::vector<SeriesRow>(all.begin() + static_cast<ptrdiff_t>(at),
                                                              all.begin() + static_cast<ptrdiff_t>(end))));
  }
  // Zero ticks still give one empty page, so the reply keeps one item.
  if (pages.empty()) pages.push_back(SeriesPage(fields, {}));
  return SeriesReply(pages);
}


}  // namespace quote::testing
