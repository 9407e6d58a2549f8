/*
 * Checks the login pack built by AuthToken::AuthPackBytes and BuildMacAuthPackBytes. The pack
 * starts with a frame: marker byte 0x41, a one-byte language length, a NUL, the language marker
 * and a two-byte little-endian body length. After the frame comes a body of key=value lines.
 * Windows-flavour tokens fill the body from the merged config and the Passport64 value.
 * Mac-flavour ones send zh_CN.GBK even when asked for another language. The tests pin both byte
 * layouts, the marker and body limits, the refusal of CR, LF or NUL in values, GBK failures and
 * the null-token wrapper.
 */
#include "internal/auth/authpack.h"

#include <gtest/gtest.h>

#include "internal/auth/token.h"
#include "internal/codec/gbk.h"

namespace quote::auth {
namespace {

// A windows-flavour token whose passport drops its signlength piece before encoding. UserName
// comes from the passport's userid=1, and the MAC text becomes the Mac64 line.
AuthToken windowsToken() {
  AuthToken t;
  t.flavor = "windows";
  t.auth_passport.passport_value_string = "userid=1|sid=36,1|signlength=2";
  t.auth_passport.need_fix_passport = true;
  t.auth_passport.signature = "BAPP";
  t.info.account = "acct";
  t.config.mac_address = "AA-BB-CC-DD-EE-FF";
  return t;
}

// Splits a windows pack into its language marker and body, checking the frame.
void splitWindows(const std::string& pack, std::string* language, std::string* body) {
  // Five bytes is the smallest frame: marker, length byte, NUL and the two body-length bytes, with
  // an empty language and body.
  ASSERT_GE(pack.size(), 5u);
  ASSERT_EQ(pack[0], '\x41');
  size_t l = static_cast<unsigned char>(pack[1]);
  ASSERT_EQ(pack[2], '\0');
  ASSERT_GE(pack.size(), 5 + l);
  *language = pack.substr(3, l);
  // Low byte first, so the bytes 0x0C 0x01 would mean 12 + 256 = 268.
  size_t n = static_cast<unsigned char>(pack[3 + l]) | (static_cast<size_t>(static_cast<unsigned char>(pack[4 + l])) << 8);
  // The frame must end exactly where the body length says, so extra or missing bytes fail here.
  ASSERT_EQ(pack.size(), 5 + l + n);
  *body = pack.substr(5 + l);
}

TEST(AuthPackTest, WindowsLayout) {
  AuthToken t = windowsToken();
  Result<std::string> pack = t.AuthPackBytes(AuthConfig{});
  ASSERT_TRUE(pack) << pack.error().message();
  // 0x09 is the length of zh_CN.GBK; the explicit length 12 keeps the embedded NUL in the expected
  // string.
  EXPECT_EQ(pack->substr(0, 12), std::string("\x41\x09\x00zh_CN.GBK", 12));
  std::string language, body;
  splitWindows(*pack, &language, &body);
  EXPECT_EQ(language, "zh_CN.GBK");
  // C-Version joins the default product_value zuno_ with the version, lines are joined by LF with
  // no trailing newline, and Mac64 is the base64 of the MAC text.
  std::string want = "Ask=login\nC-Version=zuno_10.1.10.86\nUserName=1\nC-Language=zh_CN.GBK\nQsid=800\nPassport64=" +
                     *t.auth_passport.MakePassport64Value() +
                     "\nVerifyType=1\nMac64=" + base64Encode(std::string_view("AA-BB-CC-DD-EE-FF"));
  EXPECT_EQ(body, want);
}

TEST(AuthPackTest, OverrideWinsAndUserNameFallsBackToAccount) {
  AuthToken t = windowsToken();
  t.auth_passport.passport_value_string = "sid=36,1";
  t.auth_passport.need_fix_passport = false;
  // The user id is blank and the passport has no userid, so UserName falls back to the account
  // with its spaces trimmed.
  t.info.user_id = "  ";
  t.info.account = "  acct  ";
  AuthConfig over;
  // Override values replace the defaults for qsid and the language marker.
  over.qsid = "901";
  over.language = "en_US";
  std::string language, body;
  auto pack = t.AuthPackBytes(over);
  ASSERT_TRUE(pack);
  splitWindows(*pack, &language, &body);
  EXPECT_EQ(language, "en_US");
  EXPECT_NE(body.find("\nUserName=acct\n"), std::string::npos);
  EXPECT_NE(body.find("\nQsid=901\n"), std::string::npos);
}

TEST(AuthPackTest, LanguageLimit) {
  AuthToken t = windowsToken();
  AuthConfig over;
  // 255 is the largest value the one-byte length field can hold.
  over.language = std::string(255, 'l');
  EXPECT_TRUE(t.AuthPackBytes(over));
  over.language = std::string(256, 'l');
  auto r = t.AuthPackBytes(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "language marker too long: 256");
  // Counted in GBK bytes: 128 Chinese characters are 256 bytes.
  over.language.clear();
  // As UTF-8 this text is 384 bytes, yet the error reports 256, the size after conversion.
  for (int i = 0; i < 128; ++i) over.language += "中";
  r = t.AuthPackBytes(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "language marker too long: 256");
}

TEST(AuthPackTest, BodyLimit) {
  AuthToken t = windowsToken();
  auto base = t.AuthPackBytes(AuthConfig{});
  std::string language, body;
  splitWindows(*base, &language, &body);
  // Grow the body through Version to exactly 65535 bytes, then one more.
  AuthConfig over;
  // Version appears once in the body, in the C-Version line, so every byte added here adds exactly
  // one body byte.
  over.version = "10.1.10.86" + std::string(65535 - body.size(), '9');
  auto ok = t.AuthPackBytes(over);
  ASSERT_TRUE(ok) << ok.error().message();
  splitWindows(*ok, &language, &body);
  EXPECT_EQ(body.size(), 65535u);
  over.version.push_back('9');
  auto bad = t.AuthPackBytes(over);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "auth ini body too large: 65536");
}

TEST(AuthPackTest, ValuesWithLineBreaksOrNulAreRefused) {
  // The NUL case needs the explicit length 3, or the string would end at the NUL.
  const std::string bad_values[] = {"1\n2", "1\r2", std::string("1\0" "2", 3)};
  for (const std::string& v : bad_values) {
    AuthToken t = windowsToken();
    AuthConfig over;
    over.qsid = v;
    auto r = t.AuthPackBytes(over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "auth pack value Qsid contains CR, LF or NUL");

    t = windowsToken();
    // A CR in the passport text makes the windows pack fail as well.
    t.auth_passport.passport_value_string = "userid=a\rb";
    t.auth_passport.need_fix_passport = false;
    EXPECT_FALSE(t.AuthPackBytes(AuthConfig{}));

    // The arguments are account, passport text, signature, version and MAC, in that order, as the
    // worked example below shows.
    auto mac = BuildMacAuthPackBytes("acct" + v, "p", "BAPP", "1", "m");
    ASSERT_FALSE(mac);
    EXPECT_EQ(mac.error().message(), "auth pack value UserName contains CR, LF or NUL");
    EXPECT_FALSE(BuildMacAuthPackBytes("acct", "p", "BAPP", "1" + v, "m"));
  }
}

TEST(AuthPackTest, MacLayoutWorkedExample) {
  // The mac body differs from the windows one: a bare c1 line, a lower-case passport64 key, and an
  // LF after the last line too.
  auto pack = BuildMacAuthPackBytes("acct", "userid=1|sid=36,1|signlength=2", "BAPP", "10.1", "AA-BB");
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(pack->substr(0, 12), std::string("\x41\x09\x00zh_CN.GBK", 12));
  size_t n = static_cast<unsigned char>((*pack)[12]) | (static_cast<size_t>(static_cast<unsigned char>((*pack)[13])) << 8);
  std::string body = pack->substr(14);
  ASSERT_EQ(body.size(), n);
  // The pipes up to signlength become CRLF, and a space closes the text where the windows payload
  // puts a NUL.
  std::string passport = "userid=1\r\nsid=36,1\r\n ";
  ASSERT_EQ(passport.size(), 21u);
  // The first two bytes read little-endian as 0x1C = 28 = 7 + 21, the whole payload's size; the
  // last two header bytes are BAPP decoded.
  std::string payload = std::string("\x1C\x00\x2D\x80\x00\x01\xFF", 7) + passport;
  std::string want = "Ask=login\nc1\npassport64=" + base64Encode(payload) + "\nC-Version=10.1\nMac64=" +
                     base64Encode(std::string_view("AA-BB")) + "\nUserName=acct\n";
  EXPECT_EQ(body, want);
}

TEST(AuthPackTest, MacTokenIgnoresLanguageAndProductValue) {
  AuthToken t = windowsToken();
  // Switching to the mac flavour uses BuildMacAuthPackBytes' layout: zh_CN.GBK kept, the version
  // without the product_value prefix, and the account untrimmed.
  t.flavor = "mac";
  t.info.account = " acct ";
  AuthConfig over;
  over.language = "en_US";
  auto pack = t.AuthPackBytes(over);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->substr(0, 12), std::string("\x41\x09\x00zh_CN.GBK", 12));
  EXPECT_NE(pack->find("\nC-Version=10.1.10.86\n"), std::string::npos);
  EXPECT_NE(pack->find("\nUserName= acct \n"), std::string::npos);
}

TEST(AuthPackTest, MacPassportWithoutSignLengthAndLongSignature) {
  // Letter hex turns each pair into one byte with the first letter as the low nibble, so each BA
  // becomes 0x01.
  std::string sig;
  for (int i = 0; i < 150; ++i) sig += "BA";  // 150 bytes of 0x01
  auto pack = BuildMacAuthPackBytes("a", "userid=1", sig, "1", "m");
  ASSERT_TRUE(pack);
  std::string body = pack->substr(14);
  size_t start = body.find("passport64=") + 11;
  std::string b64 = body.substr(start, body.find('\n', start) - start);
  auto raw = base64Decode(b64);
  ASSERT_TRUE(raw);
  // The three bytes after the total match the two-byte-signature case.
  EXPECT_EQ(raw->substr(2, 3), std::string("\x2D\x80\x00", 3));
  EXPECT_EQ(raw->substr(5, 150), std::string(150, '\x01'));
  EXPECT_EQ(raw->substr(155), "userid=1 ");
  // 2 + 3 + 150 + 9: the total field, the header bytes, the signature and the text with its space.
  EXPECT_EQ(raw->size(), 2 + 3 + 150 + 9u);
}

TEST(AuthPackTest, MacLimits) {
  auto r = BuildMacAuthPackBytes("a", std::string(32768, 'p'), "", "1", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mac auth passport component too large: signature=0 passport=32769");  // the appended space counts
  // Each part fits on its own, but 2000 letters decode to 1000 bytes, so the total is 2 + 3 + 1000
  // + 32001 = 33006.
  r = BuildMacAuthPackBytes("a", std::string(32000, 'p'), std::string(2000, 'B'), "1", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mac auth passport payload too large: 33006");
  // This four-byte UTF-8 character has no GBK form, so encoding the passport fails.
  r = BuildMacAuthPackBytes("a", "p\xF0\x9F\x98\x80", "", "1", "m");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("encode mac passport to GBK: "));
  // In the account, the same character fails the encoding of the whole request instead.
  r = BuildMacAuthPackBytes("a\xF0\x9F\x98\x80", "p", "", "1", "m");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("encode mac auth request to GBK: "));
}

TEST(AuthPackTest, AbsentToken) {
  // The free function refuses a null token and otherwise gives the same bytes as the method.
  auto r = AuthPackBytes(nullptr, AuthConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nil auth token");
  AuthToken t = windowsToken();
  EXPECT_EQ(*AuthPackBytes(&t, AuthConfig{}), *t.AuthPackBytes(AuthConfig{}));
}

TEST(AuthPackTest, DictionaryToINI) {
  // Each pair becomes key=value plus LF, even when the value is empty; no pairs give an empty
  // text.
  EXPECT_EQ(dictionaryToINI({{"a", "1"}, {"b", ""}}), "a=1\nb=\n");
  EXPECT_EQ(dictionaryToINI({}), "");
}

}  // namespace
}  // namespace quote::auth
