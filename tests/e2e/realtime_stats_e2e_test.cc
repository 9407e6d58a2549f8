// The three realtime-statistics methods end to end through the statistics
// server's default address, with replies of thousands of rows that carry many
// field ids the field-name table does not hold: every cell of such an id is
// named, sorted among the row's cells and written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/protocol/field_names.h"
#include "support/e2e.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::FakeStep;

constexpr uint32_t kCodeField = 5;
constexpr size_t kRows = 3000;
// Ids the table lacks (bits 12-14 clear, as the file's descriptors carry
// them): the one-digit ones have names short enough to live inside a string
// object, the others of different digit counts so that their names sort
// apart from their numbers.
constexpr std::array<uint32_t, 10> kUnknownIDs = {3u,       1879048193u, 0u,      268435461u, 16777223u,
                                                  4u,       1048585u,    2u,      805306380u, 134217742u};
// One more unknown id, holding text.
constexpr uint32_t kUnknownTextID = 2415919120u;

std::string rowCode(size_t i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06zu", 600000 + i);
  return buf;
}

int64_t cellValue(size_t row, size_t k) { return static_cast<int64_t>(row * 100 + k); }

std::string rowText(size_t row) { return "t" + std::to_string(row); }

// An hq file of kRows rows: the code (market byte 17, USHA), the metric, the
// ten unknown integer ids and the unknown text id.
FakeStep ManyUnknownIDsReply(uint32_t metric) {
  testing::HqFileSpec spec;
  spec.fields = {{kCodeField, 1, 12}, {metric, 3, 8}};
  for (uint32_t id : kUnknownIDs) spec.fields.push_back({id, 3, 8});
  spec.fields.push_back({kUnknownTextID, 1, 16});
  for (size_t i = 0; i < kRows; ++i) {
    testing::AppendText(spec.records, "\x11" + rowCode(i), 12);
    testing::AppendU64(spec.records, static_cast<uint64_t>(1700000000 + i));
    for (size_t k = 0; k < kUnknownIDs.size(); ++k) {
      testing::AppendU64(spec.records, static_cast<uint64_t>(cellValue(i, k)));
    }
    testing::AppendText(spec.records, rowText(i), 16);
  }
  return FakeStep::Reply(testing::EncodeHqReply(testing::EncodeHqFile(spec)));
}

// The cells every row answers with, in byte order of their names (the
// table's name of the metric sorts after every "unknown_field_" name).
std::string expectedCells(size_t row, uint32_t metric) {
  std::vector<std::pair<std::string, std::string>> cells;
  for (size_t k = 0; k < kUnknownIDs.size(); ++k) {
    cells.emplace_back("unknown_field_" + std::to_string(kUnknownIDs[k]), std::to_string(cellValue(row, k)));
  }
  cells.emplace_back("unknown_field_" + std::to_string(kUnknownTextID), "\"" + rowText(row) + "\"");
  cells.emplace_back(std::string(protocol::KnownFieldName(metric)), std::to_string(1700000000 + row));
  std::sort(cells.begin(), cells.end());
  std::string out = "[";
  for (const auto& [name, value] : cells) {
    if (out.size() > 1) out += ",";
    out += R"({"name":")" + name + R"(","value":)" + value + "}";
  }
  return out + "]";
}

// The rows of the answer; `cellsKey` is "cells" or "fields".
std::string expectedRows(uint32_t metric, std::string_view cellsKey) {
  std::string out = "[";
  for (size_t i = 0; i < kRows; ++i) {
    if (i > 0) out += ",";
    out += R"({"security":{"code":")" + rowCode(i) + R"(","market":"USHA"},")" + std::string(cellsKey) +
           R"(":)" + expectedCells(i, metric) + "}";
  }
  return out + "]";
}

struct Case {
  std::string_view name;
  std::string_view method;
  std::string_view request_method;  // the V3 method the fake answers
  std::string_view params;
  uint32_t metric;
  std::string expected_data;
};

std::vector<Case> cases() {
  return {
      {"calculation", "calculate_security_realtime_statistics", "method=statscalc",
       R"({"securities":[{"code":"600000","market":"USHA"},{"code":"600001","market":"USHA"}],)"
       R"("metrics":[330323]})",
       330323,
       R"({"markets":["USHA"],"metrics":[330323],"rows":)" + expectedRows(330323, "cells") + "}"},
      {"signal", "list_securities_by_realtime_signal", "method=select",
       R"({"markets":["USHA"],"signal":"limit_up"})", 330325, expectedRows(330325, "fields")},
      {"ranking", "rank_securities_by_realtime_statistic", "method=statssort",
       R"({"markets":["USHA"],"sort_by":330329})", 330329,
       R"({"markets":["USHA"],"return_metrics":[330329],"sort_by":330329,"sort_dir":"D","rows":)" +
           expectedRows(330329, "cells") + "}"},
  };
}

class RealtimeStatsE2E : public testing::E2ETest {};

TEST_F(RealtimeStatsE2E, ThousandsOfRowsWithManyUnknownFieldIDs) {
  for (uint32_t id : kUnknownIDs) ASSERT_TRUE(protocol::KnownFieldName(id).empty()) << id;
  ASSERT_TRUE(protocol::KnownFieldName(kUnknownTextID).empty());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const size_t sent = quote_.requestTexts().size();
    quote_.AnswerRequest(std::string(c.request_method), ManyUnknownIDsReply(c.metric));
    const std::string got = Call(c.method, c.params);
    const std::string want = Ok(c.expected_data);
    // Whole answers of about 1.6 MB: on a mismatch show where they part.
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const size_t at = static_cast<size_t>(g - got.begin());
    EXPECT_TRUE(got == want) << "answers differ at byte " << at << " of " << got.size() << "/" << want.size()
                             << ": got " << got.substr(at >= 80 ? at - 80 : 0, 200) << "\nwant "
                             << want.substr(at >= 80 ? at - 80 : 0, 200);
    // The one request went to the statistics server's address.
    const std::vector<std::string> texts = quote_.requestTexts();
    ASSERT_EQ(texts.size(), sent + 1);
    EXPECT_NE(texts.back().find(c.request_method), std::string::npos) << texts.back();
  }
}

// Writes the seeds of the statistics rows fuzz target. Disabled: run on
// demand from the repository root with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='RealtimeStatsFuzzSeeds.*'
// it rewrites fuzz/seeds/realtime_stats/seed-*. The first byte picks the
// method and the reply's form (see the target).
TEST(RealtimeStatsFuzzSeeds, DISABLED_Write) {
  testing::HqFileSpec spec;
  // The code, each metric, a packed decimal, a double, one-digit and long
  // unknown ids, and two ids sharing a name (53 and 395720).
  spec.fields = {{kCodeField, 1, 12}, {330323, 3, 8}, {330325, 3, 8}, {330329, 3, 8}, {10, 7, 4},
                 {12, 5, 8},          {3, 3, 8},      {0, 3, 8},      {999999999, 1, 8}, {53, 3, 8},
                 {395720, 3, 8}};
  const std::vector<std::string> codes = {"\x11" "600000", "\x21" "000001", "17:600036", "USHA600519", "000002"};
  for (size_t i = 0; i < codes.size(); ++i) {
    testing::AppendText(spec.records, codes[i], 12);
    testing::AppendU64(spec.records, 1700000000 + i);
    testing::AppendU64(spec.records, 10 * (i % 3 + 1));
    testing::AppendU64(spec.records, 65537 * (i + 1));
    testing::AppendU32(spec.records, testing::PackDecimal(1234 + static_cast<int64_t>(i), 2));
    testing::AppendF64(spec.records, 0.5 * static_cast<double>(i));
    testing::AppendU64(spec.records, i);
    testing::AppendU64(spec.records, i + 1);
    testing::AppendText(spec.records, "t" + std::to_string(i), 8);
    testing::AppendU64(spec.records, 4);
    testing::AppendU64(spec.records, 9);
  }
  const std::string file = testing::EncodeHqFile(spec);
  const std::string envelope = testing::EncodeHqReply(file, std::string("ok\n\0", 4));
  spec.with_index = true;
  spec.index = {{0x11, "600000", 0, 2, 0}, {0x21, "000001", 0, 3, 2}};
  const std::string indexed = testing::EncodeHqFile(spec);
  const std::filesystem::path dir = "fuzz/seeds/realtime_stats";
  std::filesystem::create_directories(dir);
  const auto write = [&dir](const std::string& name, char mode, const std::string& reply) {
    std::ofstream(dir / ("seed-" + name), std::ios::binary) << std::string(1, mode) + reply;
  };
  write("ranking", 0, envelope);
  write("ranking-two-markets-bare", 4 | 8, file);
  write("ranking-indexed", 4, indexed);
  write("calculation", 1, envelope);
  write("signal", 2, envelope);
  write("signal-indexed-bare", 2 | 4, indexed);
}

}  // namespace
}  // namespace quote
