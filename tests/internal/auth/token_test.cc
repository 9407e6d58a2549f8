/*
 * Tests the building blocks of the auth token. These are: merging an override AuthConfig onto a
 * base and filling runtime defaults, parsing the pipe-separated passport into a field map, and the
 * letter-hex signature codec. They also cover the Passport64 payload with its size limits, the
 * reply field size checks, and user id resolution. The rest cover cloning with a shared
 * parsed-field cache, RSA key parsing, response snippets and base64. Each test builds its values
 * by hand and calls the code directly, so the tests share no state and can run in any order.
 */
#include "internal/auth/token.h"

#include <gtest/gtest.h>

#include "internal/auth/device.h"

namespace quote::auth {
namespace {

// Prints bytes as upper-case hex pairs, high nibble first, separated by spaces, so a failed
// comparison of binary payloads shows which byte differs.
std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Every field is non-blank, so merging it with a blank override must return it unchanged.
AuthConfig fullConfig() {
  AuthConfig c;
  c.public_key_url = "pk";
  c.verify_url = "v";
  c.product = "p";
  c.product_value = "pv_";
  c.qsid = "801";
  c.version = "1.2";
  c.securities = "s";
  c.mac_address = "AA-BB-CC-DD-EE-FF";
  c.imei = "IMEI";
  c.language = "en";
  c.user_agent = "ua";
  return c;
}

TEST(AuthConfigTest, MergeKeepsBaseForBlankOverrideAndTakesUntrimmedValues) {
  AuthConfig base = fullConfig();
  AuthConfig over;
  // A whitespace-only override counts as blank and keeps the base value.
  over.qsid = "  ";
  AuthConfig merged = MergeAuthConfig(base, over);
  EXPECT_EQ(merged, base);

  // A non-blank override is taken as it is, surrounding whitespace included.
  over.qsid = " 801 ";
  over.user_agent = "\tagent";
  merged = MergeAuthConfig(base, over);
  EXPECT_EQ(merged.qsid, " 801 ");
  EXPECT_EQ(merged.user_agent, "\tagent");
}

TEST(AuthConfigTest, MergeOfBlankConfigsFillsRuntimeDefaults) {
  // Fields with a runtime default get it; the URL, product, securities and user agent fields stay
  // empty.
  AuthConfig merged = MergeAuthConfig(AuthConfig{}, AuthConfig{});
  EXPECT_EQ(merged.product_value, "zuno_");
  EXPECT_EQ(merged.qsid, "800");
  EXPECT_EQ(merged.version, "10.1.10.86");
  EXPECT_EQ(merged.language, "zh_CN.GBK");
  // The MAC default is the host's detected address, and the IMEI is derived from whatever MAC the
  // config ends up with.
  EXPECT_EQ(merged.mac_address, detectAuthMACAddress());
  EXPECT_EQ(merged.imei, ComputeAuthIMEI(merged.mac_address));
  EXPECT_EQ(merged.public_key_url, "");
  EXPECT_EQ(merged.verify_url, "");
  EXPECT_EQ(merged.product, "");
  EXPECT_EQ(merged.securities, "");
  EXPECT_EQ(merged.user_agent, "");
}

TEST(AuthConfigTest, ImeiDefaultFollowsConfiguredMac) {
  AuthConfig c;
  c.mac_address = "aa:bb:cc:dd:ee:ff";
  // The IMEI is computed from the normalised MAC, while the MAC field keeps its configured
  // spelling.
  EXPECT_EQ(c.withRuntimeDefaults().imei, ComputeAuthIMEI("AA-BB-CC-DD-EE-FF"));
  EXPECT_EQ(c.withRuntimeDefaults().mac_address, "aa:bb:cc:dd:ee:ff");
}

TEST(PassportTest, FieldsParsing) {
  // Pieces split on '|' with keys and values trimmed. A piece with an empty key is dropped, and a
  // piece without '=' is kept with an empty value. A repeated key keeps its last value, so a ends
  // as 4.
  PassportFieldMap f = parseAuthPassportFields("a=1| b = 2 |=3|c|a=4");
  EXPECT_EQ(f, (PassportFieldMap{{"a", "4"}, {"b", "2"}, {"c", ""}}));
  EXPECT_TRUE(parseAuthPassportFields("").empty());
  // Only the first '=' splits, so the value keeps any later ones.
  EXPECT_EQ(parseAuthPassportFields("k=v=w")["k"], "v=w");
}

TEST(PassportTest, FixedPassportValue) {
  AuthPassport p;
  p.passport_value_string = "userid=1|signlength=2|x=3";
  // With need_fix_passport unset, the text comes back untouched.
  EXPECT_EQ(p.FixedPassportValueString(), p.passport_value_string);
  p.need_fix_passport = true;
  // When set, everything from the signlength piece on is cut, x=3 included; a text without
  // signlength stays whole.
  EXPECT_EQ(p.FixedPassportValueString(), "userid=1");
  p.passport_value_string = "userid=1|sid=2";
  EXPECT_EQ(p.FixedPassportValueString(), "userid=1|sid=2");
}

TEST(PassportTest, LetterHex) {
  // Each letter pair gives one byte, the first letter as the low nibble: BA is 0x01 and PP is
  // 0xFF.
  EXPECT_EQ(decodeLetterHex("BAPP"), std::string("\x01\xFF", 2));
  EXPECT_EQ(decodeLetterHex("BAPPC"), std::string("\x01\xFF", 2));  // odd last letter ignored
  EXPECT_EQ(decodeLetterHex(""), "");
  // Letters past 'P' wrap modulo 256: ('Z'-'A')*16 + ('Z'-'A') = 425 -> 0xA9.
  EXPECT_EQ(decodeLetterHex("ZZ"), std::string("\xA9", 1));
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Encoding and then decoding all 256 byte values must give them back.
  EXPECT_EQ(decodeLetterHex(encodeLetterHex(AsBytes(all))), all);
}

TEST(PassportTest, Passport64WorkedExample) {
  AuthPassport p;
  p.passport_value_string = "userid=1|sid=36,1|signlength=2";
  p.need_fix_passport = true;
  p.signature = "BAPP";
  Result<std::string> b64 = p.MakePassport64Value();
  ASSERT_TRUE(b64) << b64.error().message();
  auto raw = base64Decode(*b64);
  ASSERT_TRUE(raw);
  // 0x1C 0x00 read little-endian as 28, the full payload size. Then come the header bytes, the
  // signature bytes 01 FF, and the fixed text with each piece ending in CRLF. A closing NUL makes
  // 7 + 20 + 1 = 28.
  std::string want = std::string("\x1C\x00\x06\x02\x00\x01\xFF", 7) + "userid=1\r\nsid=36,1\r\n" + std::string(1, '\0');
  EXPECT_EQ(raw->size(), 28u);
  EXPECT_EQ(hexOf(*raw), hexOf(want));
}

TEST(PassportTest, Passport64EmptySignatureAndLimit) {
  AuthPassport p;
  p.passport_value_string = "a=1";
  auto raw = base64Decode(*p.MakePassport64Value());
  EXPECT_EQ(hexOf(raw->substr(0, 5)), "0B 00 06 00 00");  // 6 + "a=1\r\n"

  // total = n + len(P) + 6: 32767 is accepted, 32768 refused.
  p.passport_value_string = std::string(32767 - 6 - 2, 'x');
  // 32759 bytes, plus the trailing CRLF, plus 6 gives 32767, the largest total accepted.
  EXPECT_TRUE(p.MakePassport64Value());
  p.passport_value_string.push_back('x');
  // One more byte reaches 32768, which is refused with the exact total in the message.
  Result<std::string> r = p.MakePassport64Value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "auth passport payload too large: 32768");
}

// The size is checked before the text is rebuilt: a fixed part that cannot
// fit in GBK (two bytes for every three of UTF-8 at best) is refused first.
TEST(PassportTest, Passport64RefusesAnOversizedTextFirst) {
  AuthPassport p;
  p.passport_value_string = std::string(49140, 'x');  // (2 * 49142 + 2) / 3 + 6 = 32768
  Result<std::string> r = p.MakePassport64Value();
  ASSERT_FALSE(r);
  // The message says at least, because the refusal rests on the lower estimate rather than on an
  // encoded text.
  EXPECT_EQ(r.error().message(), "auth passport payload too large: at least 32768");
  // Pieces after "|signlength" never enter the payload, however many.
  p.passport_value_string = "userid=1|signlength=2";
  // This text grows past 200000 bytes, yet it passes, since the size estimate covers only the part
  // before signlength.
  for (int i = 0; i < 100000; ++i) p.passport_value_string += "|a";
  p.need_fix_passport = true;
  EXPECT_TRUE(p.MakePassport64Value());
}

TEST(PassportTest, ReplySizes) {
  AuthPublicKey key;
  // A field of exactly kMaxLoginFieldBytes passes; one byte more fails, and the message names the
  // field and both sizes.
  key.pubkey.assign(kMaxLoginFieldBytes, 'k');
  key.modulus.assign(kMaxLoginFieldBytes, '0');
  EXPECT_TRUE(CheckReplySizes(key));
  key.modulus.push_back('1');
  Status st = CheckReplySizes(key);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "public key response field modulus too large: 65537 bytes (limit 65536)");

  AuthSession session;
  session.third_sign.assign(kMaxLoginFieldBytes + 1, 's');
  st = CheckReplySizes(session);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "login response field third_sign too large: 65537 bytes (limit 65536)");

  AuthPassport passport;
  // The passport text has its own limit, kMaxPassportBytes, separate from the signature's.
  passport.passport_value_string.assign(kMaxPassportBytes, 'p');
  passport.signature.assign(kMaxLoginFieldBytes, 'A');
  EXPECT_TRUE(CheckReplySizes(passport));
  passport.signature.push_back('A');
  st = CheckReplySizes(passport);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "passport response field signature too large: 65537 bytes (limit 65536)");
  // The bound counts separators plus one: two '|' in a=1|b| give 3, and the empty text still gives
  // 1.
  EXPECT_EQ(passportFieldBound("a=1|b|"), 3u);
  EXPECT_EQ(passportFieldBound(""), 1u);
}

TEST(PassportTest, Passport64GBKFailurePassesThrough) {
  AuthPassport p;
  p.passport_value_string = "name=\xF0\x9F\x98\x80";  // an emoji has no GBK form
  // A text GBK cannot hold makes MakePassport64Value fail.
  EXPECT_FALSE(p.MakePassport64Value());
}

// The session user id and the account carry spaces, so the tests can see trimming and fallback.
AuthToken sampleToken() {
  AuthToken t;
  t.flavor = "windows";
  t.auth_passport.passport_value_string = "userid=42|sid=36,1|signlength=2";
  t.auth_passport.need_fix_passport = true;
  t.auth_passport.signature = "BAPP";
  t.info.user_id = " 7 ";
  t.info.account = " acct ";
  t.config.mac_address = "AA-BB-CC-DD-EE-FF";
  return t;
}

TEST(AuthTokenTest, PassportValueByFlavor) {
  AuthToken t = sampleToken();
  // Non-mac flavours get the passport cut before signlength. Only the exact lower-case mac keeps
  // the full text and the mac pack format; Mac, the empty string and others do not.
  EXPECT_EQ(t.PassportValue(), "userid=42|sid=36,1");
  t.flavor = "mac";
  EXPECT_EQ(t.PassportValue(), "userid=42|sid=36,1|signlength=2");
  EXPECT_TRUE(t.UsesMacAuthPackFormat());
  for (const char* flavor : {"Mac", "", "windows", "other"}) {
    t.flavor = flavor;
    EXPECT_EQ(t.PassportValue(), "userid=42|sid=36,1") << flavor;
    EXPECT_FALSE(t.UsesMacAuthPackFormat()) << flavor;
  }
}

TEST(AuthTokenTest, UserIDFallsBackToSession) {
  AuthToken t = sampleToken();
  EXPECT_EQ(t.UserID(), "42");
  t.auth_passport.passport_value_string = "userid=  |sid=1,1";
  // A blank userid in the passport falls back to the session's user id, trimmed to 7.
  EXPECT_EQ(t.UserID(), "7");
}

// The last "userid" piece wins, as in the parsed fields, with or without a
// cache; a blank one falls back to the session's user id.
TEST(AuthTokenTest, UserIDTakesTheLastPiece) {
  AuthToken t = sampleToken();
  for (const char* passport : {"userid=1|userid= 9 |x", "userid=1|userid=|userid=9", " userid = 9 |signlength=2"}) {
    t.auth_passport.passport_value_string = passport;
    // Clearing the cache makes UserID parse the new text, while the clone exercises the cached
    // path.
    t.auth_passport.fields_cache = {};
    EXPECT_EQ(t.UserID(), "9") << passport;
    EXPECT_EQ(t.Clone().UserID(), "9") << passport;
  }
  t.auth_passport.passport_value_string = "userid=9|userid= ";
  EXPECT_EQ(t.UserID(), "7");
  EXPECT_EQ(t.Clone().UserID(), "7");
}

// Clones of a clone share the first clone's parsed fields.
TEST(AuthTokenTest, ClonesShareOneParse) {
  // Cloning the clone copies the cache instead of parsing again, so both tokens point at the same
  // map.
  AuthToken c = sampleToken().Clone();
  AuthToken cc = c.Clone();
  ASSERT_TRUE(cc.auth_passport.fields_cache.has_value());
  EXPECT_EQ(&*cc.auth_passport.fields_cache, &*c.auth_passport.fields_cache);
}

TEST(AuthTokenTest, CloneCarriesOwnCacheAndDefaults) {
  AuthToken t = sampleToken();
  // Clone parses the passport into the clone's cache and fills runtime defaults into its config.
  // The original keeps no cache and an empty qsid.
  AuthToken c = t.Clone();
  EXPECT_FALSE(t.auth_passport.fields_cache.has_value());
  ASSERT_TRUE(c.auth_passport.fields_cache.has_value());
  EXPECT_EQ(c.auth_passport.fields_cache->at("userid"), "42");
  EXPECT_EQ(c.config.qsid, "800");
  EXPECT_EQ(t.config.qsid, "");

  // An empty cache is copied as a new empty cache, not re-parsed.
  t.auth_passport.fields_cache = PassportFieldMap{};
  AuthToken c2 = t.Clone();
  ASSERT_TRUE(c2.auth_passport.fields_cache.has_value());
  EXPECT_TRUE(c2.auth_passport.fields_cache->empty());

  // Maps handed out are the caller's.
  PassportFieldMap m = c.PassportFields();
  m["userid"] = "changed";
  EXPECT_EQ(c.PassportFields().at("userid"), "42");

  // CloneAuthToken returns the interface type. CoreToken hands out a separate AuthToken, so
  // changing it leaves the interface's token as it was.
  std::unique_ptr<QuoteAuthToken> iface = sampleToken().CloneAuthToken();
  std::unique_ptr<AuthToken> core = iface->CoreToken();
  ASSERT_TRUE(core);
  EXPECT_EQ(iface->PassportValue(), "userid=42|sid=36,1");
  core->info.account = "changed";
  EXPECT_EQ(iface->CoreToken()->info.account, " acct ");
}

TEST(AuthPublicKeyTest, RSAKeyErrors) {
  struct Case {
    const char* modulus;
    const char* exponent;
    const char* error;
  };
  // Modulus and exponent are hex text; empty, non-hex or signed values are invalid. An exponent at
  // or above 0x8000000000000000, past the signed 64-bit range, is too large.
  const Case cases[] = {
      {"", "10001", "invalid rsa modulus"},
      {"xyz", "10001", "invalid rsa modulus"},
      {"-C3", "10001", "invalid rsa modulus"},
      {"C3", "", "invalid rsa exponent"},
      {"C3", "1g", "invalid rsa exponent"},
      {"C3", "8000000000000000", "rsa exponent too large"},
      {"C3", "10000000000000000000", "rsa exponent too large"},
  };
  for (const Case& c : cases) {
    AuthPublicKey k;
    k.modulus = c.modulus;
    k.public_exponent = c.exponent;
    auto r = k.RSAPublicKey();
    ASSERT_FALSE(r) << c.modulus << " " << c.exponent;
    EXPECT_EQ(r.error().message(), c.error);
  }
  AuthPublicKey ok;
  // Surrounding whitespace, leading zeros on the modulus and a leading '+' on the exponent are all
  // accepted.
  ok.modulus = " 00C3A5 ";
  ok.public_exponent = "\t+10001\n";
  EXPECT_TRUE(ok.RSAPublicKey());
  ok.public_exponent = "7FFFFFFFFFFFFFFF";
  EXPECT_TRUE(ok.RSAPublicKey());
}

TEST(AuthPublicKeyTest, LongExponentIsTooLargeNotInvalid) {
  // A well-formed exponent of 4096 or more digits reports too large, not invalid, even at 100000
  // digits.
  for (size_t digits : {4096u, 4097u, 100000u}) {
    AuthPublicKey k;
    k.modulus = "C3";
    k.public_exponent = "1" + std::string(digits - 1, '0');
    auto r = k.RSAPublicKey();
    ASSERT_FALSE(r) << digits;
    EXPECT_EQ(r.error().message(), "rsa exponent too large") << digits;
  }
  AuthPublicKey k;
  k.modulus = "C3";
  // A bad digit after 5000 valid ones still reports invalid, so the invalid digit wins over the
  // length.
  k.public_exponent = std::string(5000, 'F') + "g";
  auto r = k.RSAPublicKey();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid rsa exponent");
}

TEST(AuthReplyTest, IsBad) {
  AuthSession s;
  EXPECT_FALSE(s.IsBad());
  // A default session is not bad, and error code -1 makes it bad.
  s.error_code = -1;
  EXPECT_TRUE(s.IsBad());
}

TEST(ResponseSnippetTest, Cases) {
  // The snippet skips leading whitespace and stops at the first LF, keeping a CR before it. Past
  // 240 bytes it is cut with '...', and exactly 240 bytes is left whole.
  EXPECT_EQ(ResponseSnippet(std::string_view("  ok\r\nmore")), "ok\r");
  EXPECT_EQ(ResponseSnippet(std::string_view(" \n\t ")), "");
  std::string line(300, 'a');
  EXPECT_EQ(ResponseSnippet(std::string_view(line)), std::string(240, 'a') + "...");
  EXPECT_EQ(ResponseSnippet(std::string_view(std::string(240, 'b'))), std::string(240, 'b'));
}

TEST(Base64Test, RoundTripAndStrictness) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    // Lengths 0 to 6 cover each remainder modulo 3, and so each padding form.
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  }
  EXPECT_EQ(base64Encode(std::string_view("foob")), "Zm9vYg==");
  // Decoding is strict: a length not a multiple of four, '=' before the end, or a character
  // outside the alphabet each fail.
  EXPECT_FALSE(base64Decode("Zm9"));
  EXPECT_FALSE(base64Decode("Zm=v"));
  EXPECT_FALSE(base64Decode("Zm9v!A=="));
}

}  // namespace
}  // namespace quote::auth
