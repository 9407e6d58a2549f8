// Writes the seed inputs of the security list fuzz target. Disabled: run on demand with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='ListsFuzzSeeds.*'
// from the repository root; it rewrites fuzz/seeds/security_lists/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_lists.h"

namespace quote::testing {
namespace {

using namespace std::string_view_literals;

void writeSeed(const std::string& name, char mode, const std::string& bytes) {
  std::filesystem::path dir = std::filesystem::path("fuzz/seeds/security_lists");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << std::string(1, mode) << bytes;
}

TEST(ListsFuzzSeeds, DISABLED_Write) {
  writeSeed("search", 0, "600000|浦发银行|USHA|600000\n000001|平安银行\n|||\nzz|f|SPECIAL|ZZ|x\n");
  writeSeed("sorted_text", 1, std::string("USHA600000,x;USZA000001,y\r\n600000\0"sv));
  const std::string rows = ListReplyBody({ListPage({{"USHA600000", "浦发银行"}, {"600036", "x"}}, 5000)});
  writeSeed("list_file", 2, rows);
  writeSeed("list_text", 2, TextReplyBody("USHA600000,x;USZA000001,y"));
  writeSeed("match_rows", 3, ListReplyBody({ListPage({{"USHA600000", "a"}}), ListPage({{"USZA000001"}})}));
  writeSeed("constituent_rows", 4, rows);
  writeSeed("performance_rows", 5,
            ListReplyBody({ListPage({{"USHA600000", std::nullopt, PackDecimal(-125, 2)}, {"USZA000001"}})}));
}

}  // namespace
}  // namespace quote::testing
