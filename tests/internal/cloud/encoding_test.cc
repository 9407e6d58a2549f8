/*
 * Tests the cloud encoding helpers by their results: query building and URL escaping, hex and
 * Base64-over-GBK conversion, API error records carried on error values, tolerant XML reading with
 * its ret code, and expiry and cookie formatting. Each test calls a helper directly with literal
 * input and compares the returned text, value or error message, so the expected strings fix exact
 * formats.
 */
#include "internal/cloud/encoding.h"

#include <gtest/gtest.h>

#include "internal/codec/gbk.h"

namespace quote::cloud {
namespace {

TEST(CloudEncodingTest, FormsAndEscapes) {
  EXPECT_EQ(buildRawQuery({{"reqtype", "download"}, {"userid", "123"}}), "reqtype=download&userid=123");
  // Values are joined as given, without escaping: the ampersand and equals sign inside "x&y=z"
  // pass straight through.
  EXPECT_EQ(buildRawQuery({{"a", "x&y=z"}}), "a=x&y=z");
  // Letters, digits, hyphen and underscore stay, the space is dropped rather than encoded, and
  // plus, slash, equals, dot and tilde become percent escapes with uppercase hex.
  EXPECT_EQ(customURLEncode("aZ09-_ +/=.~"), "aZ09-_+%2B%2F%3D%2E%7E");
  // Surrounding blanks are trimmed before decoding, and the odd count of three digits is read as
  // if a leading zero were present, giving the bytes 0x0a and 0xbc.
  EXPECT_EQ(*hexStringToBytes(" abc "), std::string("\x0a\xbc", 2));
  // A non-hex digit gives an empty result instead of bytes.
  EXPECT_FALSE(hexStringToBytes("zz"));
  APIError e{"push_block_mutation", 500, "cloud upload failed", "body"};
  EXPECT_EQ(e.ToError().message(), "push_block_mutation: cloud upload failed");
  EXPECT_TRUE(e.ToError().Is(ErrAPI));
}

// The whole record rides on the error value, also under a wrapping prefix.
TEST(CloudEncodingTest, APIErrorKeepsItsFields) {
  // Wrapping adds its own prefix to the message, yet AsAPIError still recovers all four fields
  // from beneath it.
  const Error err = Error::Wrap("watchlist", APIError{"query_selfstock", 401, "unauthorized", "{}"}.ToError());
  EXPECT_EQ(err.message(), "watchlist: query_selfstock: unauthorized");
  const APIError* e = AsAPIError(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->stage, "query_selfstock");
  EXPECT_EQ(e->status_code, 401);
  EXPECT_EQ(e->message, "unauthorized");
  EXPECT_EQ(e->body, "{}");
  // Recovery needs the record itself: a plain error with the same text, or one carrying only the
  // ErrAPI identity, yields null.
  EXPECT_EQ(AsAPIError(Error::New("query_selfstock: unauthorized")), nullptr);
  EXPECT_EQ(AsAPIError(Error::WithId(ErrAPI, "no record")), nullptr);
}

TEST(CloudEncodingTest, Base64GBK) {
  EXPECT_EQ(*base64GBKEncode(""), "");
  std::string encoded = *base64GBKEncode("板块1");
  EXPECT_EQ(encoded, "sOW/6TE=");  // five GBK bytes
  EXPECT_EQ(*base64GBKDecode(encoded), "板块1");
  EXPECT_EQ(*base64GBKDecode(""), "");
  EXPECT_FALSE(base64GBKDecode("sOW/6TE"));  // fill required
}

TEST(CloudEncodingTest, XMLCharsets) {
  // The declaration names GB2312 and the bytes are GBK, so reading the message back as the
  // original Chinese shows the declared charset was used.
  std::string gbk = *codec::EncodeUTF8ToGBK("<?xml version=\"1.0\" encoding=\"GB2312\"?><r><ret code=\"-1\" msg=\"密码错误\"/></r>");
  auto x = xmlUnmarshalCompat(gbk);
  ASSERT_TRUE(x) << x.error().message();
  EXPECT_EQ(*x->Code(), -1);
  EXPECT_EQ(x->Ret("msg"), "密码错误");
  // With no declaration the input is read as UTF-8; with repeated item elements Item returns the
  // last one, and a missing ret gives code 0.
  auto utf8 = xmlUnmarshalCompat("<any><item userid=\"7\"/><item userid=\"8\" sessionid=\"s\"/></any>");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->Item("userid"), "8");
  EXPECT_EQ(*utf8->Code(), 0);
  // Any other declared charset fails the whole read, with the charset quoted in the message.
  auto latin = xmlUnmarshalCompat("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>");
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().message(), "unsupported xml charset \"ISO-8859-1\"");
}

// The ret code: absent or empty reads as 0, blanks around a number are
// dropped, anything else that is not a decimal integer fails.
TEST(CloudEncodingTest, RetCode) {
  struct Case {
    std::string ret;
    std::string want;  // the code, or the error text
  };
  const Case cases[] = {
      {"<ret/>", "0"},
      {"<ret code=\"\"/>", "0"},
      {"<ret code=\" -3 \"/>", "-3"},
      {"<ret code=\"+7\"/>", "7"},
      {"<ret code=\" \"/>", "invalid code attribute \" \""},
      {"<ret code=\"&#9;&#10;\"/>", "invalid code attribute \"\\t\\n\""},
      {"<ret code=\"x1\"/>", "invalid code attribute \"x1\""},
      {"<ret code=\"-\"/>", "invalid code attribute \"-\""},
  };
  // Each ret is wrapped in an r root; a blank-only code fails even though an empty one reads as 0,
  // and the error quotes the attribute value with tab and newline escaped.
  for (const Case& c : cases) {
    auto x = xmlUnmarshalCompat("<r>" + c.ret + "</r>");
    ASSERT_TRUE(x) << c.ret << ": " << x.error().message();
    Result<int64_t> code = x->Code();
    EXPECT_EQ(code ? std::to_string(*code) : std::string(code.error().message()), c.want) << c.ret;
  }
}

TEST(CloudEncodingTest, XMLDocuments) {
  // Entities declared in an internal DOCTYPE subset are not applied, so a reference to one fails
  // as undefined.
  auto entity = xmlUnmarshalCompat("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>");
  ASSERT_FALSE(entity);
  EXPECT_EQ(entity.error().message(), "xml: Entity 'e' not defined");
  // The DOCTYPE is passed over and only the first element is read.
  auto skipped = xmlUnmarshalCompat(" <?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"x.dtd\"><r><ret msg=\"m\"/></r><r/>");
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->Ret("msg"), "m");
}

TEST(CloudEncodingTest, Expiry) {
  // The result keeps year, month, day and hour digits and drops minutes and seconds; a one-digit
  // hour is accepted.
  EXPECT_EQ(*parseExpiry("2026-03-01 08:30:00"), "2026030108");
  EXPECT_EQ(*parseExpiry("2026-03-01 8:30:00"), "2026030108");
  // Rejected: empty text, a date alone, a one-digit month, a day the month lacks, a T separator,
  // hour 24 and trailing blanks.
  for (const char* bad : {"", "2026-03-01", "2026-3-01 08:30:00", "2026-02-30 08:30:00", "2026-03-01T08:30:00",
                          "2026-03-01 24:00:00", "2026-03-01 08:30:00 "}) {
    EXPECT_FALSE(parseExpiry(bad)) << bad;
  }
  // Cookies join as name=value pairs separated by semicolons with no spaces.
  EXPECT_EQ(joinCookies({{"a", "1"}, {"b", "2"}}), "a=1;b=2");
}

}  // namespace
}  // namespace quote::cloud
