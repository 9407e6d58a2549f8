// Writes the seed inputs of the market-event fuzz target. Disabled: run on
// demand from the repository root with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='EventsFuzzSeeds.*'
// which rewrites fuzz/seeds/events/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_events.h"

namespace quote::testing {
namespace {

// The path is relative to the working directory, which is why the test is run from the repository
// root. Each file is written as the selector byte followed by the reply bytes.
void writeSeed(const std::string& name, char selector, const std::string& bytes) {
  std::filesystem::path dir = std::filesystem::path("fuzz/seeds") / "events";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << selector << bytes;
}

// The DISABLED_ prefix keeps gtest from running this unless --gtest_also_run_disabled_tests is
// passed.
TEST(EventsFuzzSeeds, DISABLED_Write) {
  // One hx row, with cells in the order of ShortTermEventColumns: time, code, name, packed price,
  // volume, turnover, event type and description.
  writeSeed("hx_events", '\0',
            EventRowsReply(ShortTermEventColumns(),
                           {{uint32_t{1700000000}, std::string("600000"), std::string("name"), PackDecimal(1050, 2),
                             1000.0, 10500.5, uint32_t{1074269404}, std::string("desc")}}));
  // Two hq records, the first with an empty code, and one index entry, so the reply is built with
  // an index.
  writeSeed("hq_events", '\1',
            ShortTermEventsHqReply({{"", 1700000000123456, 133990, 2500, 10.5, 1.5, 2}, {"600036", 1, 0, 0, 0, 0, 0}},
                                   {{0x11, "600000", 2, 2, 0}}));
  // The JSON seeds (selectors 2 to 4) are written as literal text, with no encoding step.
  writeSeed("price_limit", '\2',
            R"({"status_code":0,"status_msg":"ok","data":{"limit_up_dates":[1700000000,0],)"
            R"("limit_up_once_dates":[1700000000],"limit_down_once_dates":[1600000000]}})");
  writeSeed("highlights", '\3',
            R"({"status_code":0,"data":{"high_lights":[{"value":"x"}],"main_business":{"main_business":"y"},)"
            R"("concepts":[{"concept_code":"0003001","concept":"c"}],"region":{"data":[{"province":"p","city":"c"}]},)"
            R"("hot_rank":{"valueList":[1,2,3]}}})");
  // status_code is a string here, while the seeds above use numbers.
  writeSeed("limit_up", '\4',
            R"({"status_code":"-1","data":{"reasonKindList":[{"valueList":["a","b","k"]}],)"
            R"("reasonrevealedList":[{"valueList":["a","b","r"]}]}})");
}

}  // namespace
}  // namespace quote::testing
