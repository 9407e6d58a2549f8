// Writes the seed inputs of the fuzz targets from the fixture encoders.
// Disabled: run on demand with
//   quote_tests --gtest_also_run_disabled_tests --gtest_filter='FuzzSeeds.*'
// from the repository root; it rewrites fuzz/seeds/<target>/seed-* (the
// target's name without _fuzz). Seeds kept by hand sit beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/codec/gbk.h"
#include "support/codec_encoders.h"
#include "support/fake_quote_server.h"
#include "support/wire_fixtures.h"

namespace quote::testing {
namespace {

// Paths are relative to the working directory, and an existing seed of the same name is
// overwritten.
void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::path dir = std::filesystem::path("fuzz/seeds") / target;
  std::filesystem::create_directories(dir);
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(dir / ("seed-" + name), std::ios::binary) << bytes;
}

HxPageSpec seedPage() {
  HxPageSpec spec;
  // Each row below must match these field lengths in order: 4+4+8+6+8+2 gives 32 bytes per row.
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {13, 4, 8}, {55, 1, 6}, {5, 1, 8}, {9, 9, 2}};
  spec.row_count = 3;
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
  // Each seed starts with a selector byte ahead of the encoded page; the two seeds pair 0 with
  // plain rows and 3 with unzip3 runs.
  writeSeed("hx_page", "plain", std::string(1, '\0') + EncodeHxPage(page));
  writeSeed("hx_page", "unzip3", std::string(1, '\3') + EncodeHxPage(page, HxRows::kUnzip3Runs));

  ReplyHead head;
  std::string pages = EncodeReplyBody(head, {EncodeHxPageItem(page), EncodeHxPageItem(page, HxRows::kUnzip3, true)});
  writeSeed("load_hx_file", "pages", std::string(1, '\0') + pages);
  // The same head is reused, so each later seed keeps the fields set for the ones before it.
  head.data_format = 0x0003;
  writeSeed("load_hx_file", "binary", std::string(1, '\0') + EncodeReplyBody(head, {"abc", "de"}));
  head.data_format = 0x0102;
  writeSeed("load_hx_file", "text",
            std::string(1, '\0') + EncodeReplyBody(head, {std::string("\x05\0\0\0hello", 9)}));
  head.packet_type = 10124;
  head.instance_id = 0;
  head.data_format = 0x0002;
  writeSeed("load_hx_file", "push", std::string(1, '\0') + EncodeReplyBody(head, {"news"}));

  HqFileSpec hq;
  hq.fields = {{5, 1, 8}, {10, 7, 4}, {11, 3, 8}, {12, 5, 8}};
  // Each record is 8+4+8+8 bytes, matching the four fields in order.
  for (int i = 0; i < 3; ++i) {
    AppendText(hq.records, std::string("C").append(std::to_string(i)), 8);
    AppendU32(hq.records, PackDecimal(10 + i, 1));
    AppendU64(hq.records, static_cast<uint64_t>(i));
    AppendF64(hq.records, 0.5 * i);
  }
  std::string plain = EncodeHqFile(hq);
  hq.with_index = true;
  hq.index = {{0x11, "600000", 0, 1, 0}, {0x21, "000001", 0, 2, 0}};
  // The file is encoded twice, once without the index and once with it, for the seeds below.
  std::string indexed = EncodeHqFile(hq);
  // The hq_file selector byte pairs 0 with a reply envelope, 1 with a bare indexed file and 2 with
  // an LZP1-compressed envelope.
  writeSeed("hq_file", "envelope",
            std::string(1, '\0') + EncodeHqReply(plain, std::string("text\n\0", 6)));
  writeSeed("hq_file", "indexed", std::string(1, '\1') + indexed);
  writeSeed("hq_file", "lzp1", std::string(1, '\2') + EncodeLZP1(AsBytes(EncodeHqReply(indexed)), true));
}

// A text with runs and repeats, so the compressed forms use every token kind.
std::string codecSample() {
  std::string text = "USHA600000 USHA600000 USZA000001 " + std::string(40, 'x') + " 0123456789";
  // The appended bytes and the repeated copy make the sample 172 bytes, with a long-range repeat
  // to match.
  text += std::string("\0\1\2\xff", 4) + text;
  return text;
}

TEST(FuzzSeeds, DISABLED_WriteCodecs) {
  std::string sample = codecSample();
  writeSeed("lzp1", "matches", EncodeLZP1(AsBytes(sample)));
  writeSeed("lzp1", "literals", EncodeLZP1(AsBytes(sample), true));
  // The first byte picks the start offset: 1 starts at 0.
  writeSeed("unzip3", "runs", std::string(1, '\1') + EncodeUnzip3(AsBytes(sample)));
  writeSeed("unzip3", "literals", std::string(1, '\1') + EncodeUnzip3(AsBytes(sample), true));
  // The first two bytes set the limit (x16): 0x0100 allows 4,096 bytes.
  writeSeed("zlib", "level6", std::string("\x01\x00", 2) + ZlibCompress(AsBytes(sample)));
  writeSeed("zlib", "stored", std::string("\x01\x00", 2) + ZlibCompress(AsBytes(sample), 0));
  // A limit of 0x0002 allows 32 bytes, well under the 172-byte sample, so decompression runs into
  // the limit.
  writeSeed("zlib", "tight-limit", std::string("\x00\x02", 2) + ZlibCompress(AsBytes(sample), 9));
  // The text is encoded to GBK so the seed holds double-byte characters.
  writeSeed("gbk", "chinese", *codec::EncodeUTF8ToGBK("\u6caa\u5e02A\u80a1 600000 \u6df1\u5e02\u6307\u6570"));
  writeSeed("gbk", "ascii", "USHA600000 plain text");
}

TEST(FuzzSeeds, DISABLED_WriteAuth) {
  const std::string pubkey =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ret code=\"0\" msg=\"ok\"/>"
      "<item rsa_version=\"v7\" modulus=\"C3A5\" pubkey=\"k\" publicExponent=\"10001\"/></root>";
  writeSeed("auth_xml", "public-key", pubkey);
  writeSeed("auth_xml", "login",
            "<root><ret code=\"0\" msg=\"\"/><item rsa_version=\"v7\" userid=\"10001\" account=\"a &amp; b\" "
            "sessionid=\"sess-1\" expires=\"2030-01-02\" third_sign=\"sign\"/></root>");
  writeSeed("auth_xml", "verify",
            "<root><ret code=\"-3\" msg=\"bad session\"/><item passport=\"userid=10001|sid=36,1\" "
            "signature=\"ABCDEF\"/></root>");
  writeSeed("auth_xml", "gbk",
            *codec::EncodeUTF8ToGBK("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root><ret code=\"0\" "
                                    "msg=\"\u767b\u5f55\u6210\u529f\"/></root>"));
  // Raw bytes under a big5 declaration give a seed whose encoding is neither UTF-8 nor GBK.
  writeSeed("auth_xml", "big5", "<?xml version='1.0' encoding='big5'?><r><ret msg='\xA4\xA4'/></r>");

  auth::AuthToken token = MakeTestToken("alice", "signlength=6");
  // A passport seed is the passport value line, a newline, then the signature line.
  writeSeed("passport", "token", token.auth_passport.passport_value_string + "\n" + token.auth_passport.signature);
  // The plain seed pairs a token's passport with a fixed signature in place of the token's own.
  writeSeed("passport", "plain", MakeTestToken("bob").auth_passport.passport_value_string + "\nABCDEF");
}

}  // namespace
}  // namespace quote::testing
