// Writes the seed inputs of the wire fuzz targets. Disabled: run on demand with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='FuzzSeeds.*'
// from the repository root; it rewrites fuzz/corpus/<target>/seed-*.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/codec_encoders.h"
#include "support/wire_fixtures.h"

namespace quote::testing {
namespace {

void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::path dir = std::filesystem::path("fuzz/corpus") / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("seed-" + name), std::ios::binary) << bytes;
}

HxPageSpec seedPage() {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {13, 4, 8}, {55, 1, 6}, {5, 1, 8}, {9, 9, 2}};
  spec.rowCount = 3;
  for (uint32_t r = 0; r < 3; ++r) {
    AppendU32(spec.rows, 20240101 + r);
    AppendU32(spec.rows, PackDecimal(1234 + r, 2));
    AppendU64(spec.rows, 1000 + r);
    AppendText(spec.rows, "name", 6);
    AppendText(spec.rows, "600000", 8);
    spec.rows += "\x01\x02";
  }
  spec.extensions = {{5, 1, "USHA600000"}, {7, 4, std::string("\x05\0\0\0", 4)}};
  return spec;
}

TEST(FuzzSeeds, DISABLED_Write) {
  HxPageSpec page = seedPage();
  writeSeed("hx_page_fuzz", "plain", std::string(1, '\0') + EncodeHxPage(page));
  writeSeed("hx_page_fuzz", "unzip3", std::string(1, '\3') + EncodeHxPage(page, HxRows::kUnzip3Runs));

  ReplyHead head;
  std::string pages = EncodeReplyBody(head, {EncodeHxPageItem(page), EncodeHxPageItem(page, HxRows::kUnzip3, true)});
  writeSeed("load_hx_file_fuzz", "pages", std::string(1, '\0') + pages);
  head.dataFormat = 0x0003;
  writeSeed("load_hx_file_fuzz", "binary", std::string(1, '\0') + EncodeReplyBody(head, {"abc", "de"}));
  head.dataFormat = 0x0102;
  writeSeed("load_hx_file_fuzz", "text",
            std::string(1, '\0') + EncodeReplyBody(head, {std::string("\x05\0\0\0hello", 9)}));
  head.packetType = 10124;
  head.instanceId = 0;
  head.dataFormat = 0x0002;
  writeSeed("load_hx_file_fuzz", "push", std::string(1, '\0') + EncodeReplyBody(head, {"news"}));

  HqFileSpec hq;
  hq.fields = {{5, 1, 8}, {10, 7, 4}, {11, 3, 8}, {12, 5, 8}};
  for (int i = 0; i < 3; ++i) {
    AppendText(hq.records, "C" + std::to_string(i), 8);
    AppendU32(hq.records, PackDecimal(10 + i, 1));
    AppendU64(hq.records, static_cast<uint64_t>(i));
    AppendF64(hq.records, 0.5 * i);
  }
  std::string plain = EncodeHqFile(hq);
  hq.withIndex = true;
  hq.index = {{0x11, "600000", 0, 1, 0}, {0x21, "000001", 0, 2, 0}};
  std::string indexed = EncodeHqFile(hq);
  writeSeed("hq_file_fuzz", "envelope",
            std::string(1, '\0') + EncodeHqReply(plain, std::string("text\n\0", 6)));
  writeSeed("hq_file_fuzz", "indexed", std::string(1, '\1') + indexed);
  writeSeed("hq_file_fuzz", "lzp1", std::string(1, '\2') + EncodeLZP1(AsBytes(EncodeHqReply(indexed)), true));
}

}  // namespace
}  // namespace quote::testing
