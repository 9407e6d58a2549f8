/*
 * Checks how listSecurityLinkRelations reads one section of the stocklink INI reply. run sends a
 * single canned reply through the fake road, checks the request text that went out, and renders
 * the result as JSON rows or as the error message, so each expectation is one plain string. file
 * wraps UTF-8 INI text as a GBK binary-extension reply.
 */
#include "quote/reference/link_relations.h"

#include <gtest/gtest.h>

#include "internal/codec/gbk.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

std::string json(const std::vector<SecurityLinkRelation>& rows) {
  JsonWriter w;
  WriteRows(w, rows);
  return w.Take();
}

// Returns the rows as JSON or the error's message. The request text is checked only when a request
// was recorded, so a call that fails before sending still compares cleanly.
std::string run(std::string linkKey, std::string_view body) {
  auto replies = testing::Replies({std::string(body)});
  auto got = listSecurityLinkRelations(Context::Background(), linkKey, testing::HxFileFromReply(replies));
  if (!replies->texts.empty()) {
    EXPECT_EQ(replies->texts[0], "id=103&reqid=19&filename=stocklink.ini&downloadcrc=0");
  }
  return got ? json(*got) : std::string(got.error().message());
}

std::string file(std::string_view ini) {
  return testing::BinaryExtensionReply("\x01\x02\x03\x04" + *codec::EncodeUTF8ToGBK(ini));
}

TEST(LinkRelations, TokensAndOrder) {
  const std::string ini =
      "top=USHA:1\n[AH]\n600000 = USZA000001\nB:K = 881155_URFI_x\nA=<nil>\nC=x;comment\nD=usha600001\n"
      "E=名称\n";
  // Rows come out sorted by source key, so 600000 comes before A, not in file order. B:K splits at
  // the colon, C drops its ;comment, D's lowercase prefix gives market USHA, and only the numeric
  // key 600000 gets a source_code.
  EXPECT_EQ(run("AH", file(ini)),
            R"([{"link_key":"AH","source_key":"600000","target_key":"USZA000001","source_code":"600000",)"
            R"("target_market":"USZA","target_code":"000001"},)"
            R"({"link_key":"AH","source_key":"A","target_key":"\u003cnil\u003e"},)"
            R"({"link_key":"AH","source_key":"B","target_key":"K = 881155_URFI_x","target_market":"URFI"},)"
            R"({"link_key":"AH","source_key":"C","target_key":"x"},)"
            R"({"link_key":"AH","source_key":"D","target_key":"usha600001","target_market":"USHA","target_code":"600001"},)"
            R"({"link_key":"AH","source_key":"E","target_key":"名称"}])");
  // An empty link key reads the keys that sit above the first section header.
  EXPECT_EQ(run("", file(ini)),
            R"([{"link_key":"","source_key":"top","target_key":"USHA:1","target_market":"USHA","target_code":"1"}])");
  // The key is matched as given, spaces included, so it finds no section; a missing section writes
  // null.
  EXPECT_EQ(run(" AH ", file(ini)), "null");
  EXPECT_EQ(run("none", file(ini)), "null");
  EXPECT_EQ(run("S", file("[S]\nk=881155_URFI\n")),
            R"([{"link_key":"S","source_key":"k","target_key":"881155_URFI","target_market":"URFI"}])");
}

TEST(LinkRelations, Failures) {
  // Three separate failures: a body too short for the file, a reply of the wrong kind, and an INI
  // that the reader rejects.
  EXPECT_EQ(run("AH", testing::BinaryExtensionReply("abc")), "stocklink content too short");
  EXPECT_EQ(run("AH", testing::SimpleHxReplyBody(1)), "stocklink content has an unexpected response body");
  EXPECT_EQ(run("AH", file("[AH\n")), "ini line 1: unclosed section header");
}

}  // namespace
}  // namespace quote
