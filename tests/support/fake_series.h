// Reply bodies of the time-series and snapshot requests, synthesised from
// field lists and cell values, for tests, the benchmark and the fake server.
#pragma once

#include "support/rows_fixtures.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/wire_fixtures.h"

namespace quote::testing {

inline constexpr uint8_t kSeriesText = 1, kSeriesPacked = 2, kSeriesFloat = 3, kSeriesUnsigned = 4;

// One cell: a raw 32-bit word (unsigned and packed-decimal fields), a float
// (written as binary32 or binary64 by the field's length) or a text (NUL padded).
using SeriesCell = std::variant<uint32_t, double, std::string>;
using SeriesRow = std::vector<SeriesCell>;  // one cell per field, in field order

// A page of the given fields and rows.
HxPageSpec SeriesPage(const std::vector<HxFieldSpec>& fields, const std::vector<SeriesRow>& rows);
// A reply body with one item per page.
std::string SeriesReply(const std::vector<HxPageSpec>& pages, HxRows mode = HxRows::kPlain);

// The tick layout the quote servers send: code (5, text 10), time (1),
// price (10, packed), deal type (12), transaction count (18, packed),
// volume (49, binary64) and, when withAskOrder, ask order id (75).
std::vector<HxFieldSpec> TickFields(bool withAskOrder);
// `count` deterministic ticks of code 600000 in that layout.
std::vector<SeriesRow> SyntheticTickRows(size_t count, bool withAskOrder, uint32_t start = 1700000000);
// A reply of `count` ticks in pages of at most `perPage` rows.
std::string SyntheticTicksReply(size_t count, size_t perPage = 2000);


}  // namespace quote::testing
