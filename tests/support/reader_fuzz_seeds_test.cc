// Writes the binary seed inputs of the reference-reply and text-payload fuzz
// targets (their JSON and text seeds are kept by hand beside them), and seeds
// that reach the deeper paths of the frame reader and the unzip3 decoder.
// Disabled: run on demand from the repository root with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='ReaderFuzzSeeds.*'
// which rewrites the seed-* files of fuzz/seeds/reference_replies,
// text_payload, reply_frame and unzip3.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/codec_encoders.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/kline_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote::testing {
namespace {

using namespace std::string_literals;

void writeSeed(const std::string& target, const std::string& name, char selector, const std::string& bytes) {
  std::filesystem::path dir = std::filesystem::path("fuzz/seeds") / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("seed-" + name), std::ios::binary) << selector << bytes;
}

std::string le32(uint32_t v) {
  std::string out;
  AppendU32(out, v);
  return out;
}

TEST(ReaderFuzzSeeds, DISABLED_Write) {
  const std::string target = "reference_replies";
  writeSeed(target, "market_ini", '\0',
            BinaryExtensionReply(le32(0) + "\xEF\xBB\xBF" "banner\r\n[Market]\r\nMarket1=USHA\r\n[Market_17_1]\r\n"
                                 "FullName=SH A;x\r\nVolumeUnit=100\r\nPriceUnit=1000\r\n"));
  writeSeed(target, "link_relations", '\1',
            BinaryExtensionReply("\0\0\0\0"s + "[AH]\r\n600000=USZA000001\r\nB=881155_URFI\r\n;c\r\n[X]\r\nk=v\r\n"));
  writeSeed(target, "timeline", '\2',
            BinaryExtensionReply("\x01\x02\x03tradedate=20240102\nauctiontime=915,930\ntimeindex=570,571,572\n"));
  writeSeed(target, "readiness", '\3', ReadinessReply(260, "a=1\ntimeindexinit=ok&timeindexday=20240102;b=2"));
  writeSeed(target, "readiness_empty", '\3', ReadinessReply(260, ""));
  const std::string auction =
      R"({"CloseAuction":[{"markettime":"150000","newprice":"3001.5","volume":12,"leadprice":3000}],)"
      R"("OpenAuction":[{"markettime":92500,"newprice":3000,"volume":"1e3","leadprice":"2999.5"}]})";
  writeSeed(target, "index_auction", '\4',
            BinaryExtensionReply(le32(static_cast<uint32_t>(auction.size())) + auction));
  HxPageSpec page;
  page.fields = {{5, 1, 16}, {920341, 3, 8}, {723854, 3, 8}};
  AppendText(page.rows, "USOO10004123", 16);
  AppendF64(page.rows, 0.25);
  AppendF64(page.rows, -0.5);
  AppendText(page.rows, "", 16);
  AppendF64(page.rows, 1.5);
  AppendF64(page.rows, 0);
  page.row_count = 2;
  writeSeed(target, "option_greeks", '\5', HxRowsReply(page));

  HqFileSpec hq;
  hq.fields = {{5, 1, 8}, {10, 7, 4}, {11, 3, 8}, {12, 5, 8}};
  for (int i = 0; i < 3; ++i) {
    AppendText(hq.records, "C" + std::to_string(i), 8);
    AppendU32(hq.records, PackDecimal(10 + i, 1));
    AppendU64(hq.records, static_cast<uint64_t>(i));
    AppendF64(hq.records, 0.5 * i);
  }
  writeSeed("text_payload", "hq_records", '\0', EncodeHqReply(EncodeHqFile(hq), std::string("text\n\0", 6)));
  hq.with_index = true;
  hq.index = {{0x11, "600000", 0, 1, 0}, {0x21, "000001", 0, 2, 0}};
  writeSeed("text_payload", "hq_indexed", '\0', EncodeHqReply(EncodeHqFile(hq)));
  writeSeed("text_payload", "hx_text", '\1', BinaryExtensionReply("\x05\0\0\0hello\x01 world"s));
}

TEST(ReaderFuzzSeeds, DISABLED_WriteFramesAndCodecs) {
  // Frame stream: buffer size byte, body limit (two bytes, 0 = 64 KiB here),
  // count of fragment sizes, the sizes, then reply frames.
  const std::string config = "\x3f\x00\x00\x03\x05\x11\x3f"s;
  const std::string klines = KLineReplyBody({SyntheticKLineBars(3)});
  ReplyHead text;
  text.data_format = 0x0102;
  const std::string stream = EncodeReplyFrame("\0\0\0\0"s) + EncodeReplyFrame(klines) +
                             EncodeReplyFrame(EncodeReplyBody(text, {"\x05\0\0\0hello"s})) +
                             EncodeReplyFrame(EncodeLZP1(AsBytes(klines)), 0x0A);
  writeSeed("reply_frame", "replies", config[0], config.substr(1) + stream);
  writeSeed("reply_frame", "one-byte-pieces", '\x00', "\x00\x00\x00"s + stream);
  writeSeed("reply_frame", "tight-limit", '\xff', "\x00\x20\x01\x07"s + stream);

  // unzip3 from every start offset: the first byte picks it (n % 8 - 1).
  std::string sample;
  for (int i = 0; i < 64; ++i) {
    sample += "USHA60000" + std::to_string(i % 7) + std::string(static_cast<size_t>(i % 5), 'x');
  }
  sample += std::string(300, '\0') + std::string("\xff\xfe\x01", 3) + std::string(70, 'z');
  for (char start = 2; start < 8; ++start) {
    const std::string lead(static_cast<size_t>(start - 1), '\x7f');
    writeSeed("unzip3", "offset-" + std::to_string(start - 1), start, lead + EncodeUnzip3(AsBytes(sample)));
  }
  const std::string runs = std::string(5000, 'a') + sample + std::string(5000, 'b');
  writeSeed("unzip3", "long-runs", '\1', EncodeUnzip3(AsBytes(runs)));
}

}  // namespace
}  // namespace quote::testing
