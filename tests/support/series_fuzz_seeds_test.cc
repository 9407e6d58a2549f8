// Writes the seed inputs of fuzz/series_rows_fuzz.cc. Disabled: run on demand with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='SeriesFuzzSeeds.*'
// from the repository root; it rewrites fuzz/seeds/series_rows/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_series.h"

namespace quote::testing {
namespace {

// The name is used as given, with no selector byte in front, and the directory is relative to the
// working directory, hence running from the repository root.
void writeSeed(const std::string& name, const std::string& bytes) {
  std::filesystem::path dir = "fuzz/seeds/series_rows";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Every page starts with a 10-byte text code and a 4-byte unsigned time, then adds one 4-byte
// packed field per id, in order.
std::vector<HxFieldSpec> floatFields(std::initializer_list<uint32_t> ids) {
  std::vector<HxFieldSpec> f = {{5, kSeriesText, 10, 0}, {1, kSeriesUnsigned, 4, 0}};
  for (uint32_t id : ids) f.push_back({id, kSeriesPacked, 4, 0});
  return f;
}

// Gives one row for floatFields with `n` ids: the code, a fixed time, then `n` packed cells. Every
// fifth cell (i % 5 == 4) holds the word 0x80000000; the others hold 100 + i hundredths, so cell 0
// is 1.00.
SeriesRow floatRow(size_t n) {
  SeriesRow r;
  r.reserve(n + 2);
  r.emplace_back(std::in_place_type<std::string>, "USHA600000");
  r.emplace_back(1700000000u);
  for (size_t i = 0; i < n; ++i) {
    // Each cell is built in place: g++ -O2 reports a moved temporary cell's
    // string member as maybe uninitialized (the cell holds no string).
    const uint32_t word = i % 5 == 4 ? 0x80000000u : PackDecimal(static_cast<int64_t>(100 + i), 2);
    r.emplace_back(std::in_place_type<uint32_t>, word);
  }
  return r;
}

// Each seed is one SeriesReply. The ticks seed uses unzip3 rows and the others use the default
// mode. Each floatRow count matches the length of its id list: 4, 4, 20, 15, 1, 5 and 2.
TEST(SeriesFuzzSeeds, DISABLED_Write) {
  writeSeed("ticks", SeriesReply({SeriesPage(TickFields(true), SyntheticTickRows(3, true)),
                                  SeriesPage(TickFields(false), SyntheticTickRows(2, false))},
                                 HxRows::kUnzip3));
  const std::initializer_list<uint32_t> bars = {10, 13, 19, 40};
  writeSeed("intraday_bars", SeriesReply({SeriesPage(floatFields(bars), {floatRow(4), floatRow(4)})}));
  const std::initializer_list<uint32_t> auction = {10, 27, 33, 49};
  writeSeed("call_auction", SeriesReply({SeriesPage(floatFields(auction), {floatRow(4)})}));
  const std::initializer_list<uint32_t> book = {24, 25, 26, 27, 28, 29, 150, 151, 154, 155,
                                                30, 31, 32, 33, 34, 35, 152, 153, 156, 157};
  writeSeed("order_books", SeriesReply({SeriesPage(floatFields(book), {floatRow(20), floatRow(20)})}));
  const std::initializer_list<uint32_t> flows = {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262};
  writeSeed("capital_flows", SeriesReply({SeriesPage(floatFields(flows), {floatRow(15)})}));
  const std::initializer_list<uint32_t> snapshot = {402};
  writeSeed("financial_snapshot", SeriesReply({SeriesPage(floatFields(snapshot), {floatRow(1), floatRow(1)})}));
  const std::initializer_list<uint32_t> levels = {10, 13, 14, 15, 18};
  const std::initializer_list<uint32_t> volumeOnly = {13, 14};
  // One reply holds two pages with different field sets, for the path that handles pages of
  // differing layout.
  writeSeed("price_volume_levels", SeriesReply({SeriesPage(floatFields(levels), {floatRow(5)}),
                                                SeriesPage(floatFields(volumeOnly), {floatRow(2)})}));
}

}  // namespace
}  // namespace quote::testing
