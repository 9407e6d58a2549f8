/*
 * Tests for the authentication client: URL and GBK query encoding, config defaults, per-request
 * timeouts, the reply XML reader, and the three-request login against a fake server. Login sends a
 * GET for the public key, a form POST with the encrypted account and password, then a verify
 * request whose reply becomes the token's passport. The XML reader turns the declared charset into
 * UTF-8, reads only attributes of direct children of the root, and never expands declared
 * entities. The LoginTest fixture keeps one FakeAuthServer per test, so faults and fields set on
 * it carry over between logins in the same test.
 */
#include "internal/windowsauth/client.h"

#include <gtest/gtest.h>

#include "internal/auth/device.h"
#include "internal/auth/endpoints.h"
#include "internal/boundedio/limit.h"
#include "internal/codec/gbk.h"
#include "internal/windowsauth/xml.h"
#include "support/fake_auth_server.h"

namespace quote::windowsauth {
namespace {

using testing::FakeAuthServer;

TEST(WindowsAuthTest, EncodeURL) {
  // Only ASCII letters, digits, '-' and '_' pass through unchanged; the base64 characters '+', '/'
  // and '=' are percent-encoded with upper-case hex.
  EXPECT_EQ(encodeURL("aZ09-_"), "aZ09-_");
  EXPECT_EQ(encodeURL("a+b/c="), "a%2Bb%2Fc%3D");
  // A space becomes '+', while '.' and '~' are percent-encoded too, so the set kept unescaped is
  // narrower than the usual URL-unreserved set.
  EXPECT_EQ(encodeURL("a b.~"), "a+b%2E%7E");
  EXPECT_EQ(encodeURL("版"), "%48");  // low eight bits of U+7248
}

TEST(WindowsAuthTest, GBKQueryBytes) {
  // Pairs keep their given order, an empty value still yields "key=", and values are converted to
  // GBK bytes rather than percent-encoded.
  auto q = makeGBKQueryBytes({{"reqtype", "verify"}, {"sdsn", ""}, {"securities", "版"}, {"nohqlist", "0"}});
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, "reqtype=verify&sdsn=&securities=" + *codec::EncodeUTF8ToGBK("版") + "&nohqlist=0");
  // An emoji has no GBK form, so encoding fails and the error names the key whose value could not
  // be converted.
  auto bad = makeGBKQueryBytes({{"a", "1"}, {"imei", "\xF0\x9F\x98\x80"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("gbk encode imei: "));
}

TEST(WindowsAuthTest, Defaults) {
  auth::AuthConfig c;
  c.verify_url = "http://h/verify2??";
  c.mac_address = "AA-BB-CC-DD-EE-FF";
  auth::AuthConfig d = withDefaults(c);
  EXPECT_EQ(d.public_key_url, "http://h/verify2?reqtype=do_rsa&type=get_pubkey");
  // Fields left empty are filled in: product, securities, user agent and qsid get the fixed
  // defaults checked here.
  EXPECT_EQ(d.product, "S01");
  EXPECT_EQ(d.securities, "VelquinTessaro版");
  EXPECT_EQ(d.user_agent, "Velquin/7.0.10 CFNetwork/1333.0.4 Darwin/21.5.0");
  EXPECT_EQ(d.qsid, "800");

  auth::ServiceURLOverride override;
  override.auth_base_url = "http://auth.example.test/";
  // With the override set, a blank verify_url is built from auth_base_url, and its trailing slash
  // is not doubled before "verify2".
  auth::SetServiceURLOverrideForTesting(override);
  auth::AuthConfig blank;
  blank.mac_address = "AA-BB-CC-DD-EE-FF";
  EXPECT_EQ(withDefaults(blank).verify_url, "http://auth.example.test/verify2");
  // The override stays in force after the call that set it, so it is cleared here; otherwise later
  // tests would see the fake base instead of the built-in endpoint.
  auth::SetServiceURLOverrideForTesting({});
  EXPECT_TRUE(withDefaults(blank).verify_url.ends_with("/verify2"));
}

TEST(WindowsAuthTest, DefaultVerifyEndpointIsPlainHTTP) {
  // Cleared first so an override left by another test cannot change the default being checked.
  auth::SetServiceURLOverrideForTesting({});
  auth::AuthConfig blank;
  blank.mac_address = "AA-BB-CC-DD-EE-FF";
  std::string url = withDefaults(blank).verify_url;
  EXPECT_TRUE(url.starts_with("http://")) << url;
  EXPECT_TRUE(url.ends_with("/verify2")) << url;
}

TEST(WindowsAuthTest, ClientTimeoutIsPerRequestNeverShared) {
  auto none = std::make_shared<HttpClient>();
  // An HttpClient with a zero timeout gives the AuthClient the 15 second default, which lives on
  // the AuthClient; the shared HttpClient passed in keeps its own zero.
  AuthClient a = NewAuthClient(none, {});
  EXPECT_EQ(a.requestTimeout(), std::chrono::seconds(15));
  EXPECT_EQ(none->Timeout().count(), 0);  // the shared client is untouched

  HttpClient::Options o;
  o.timeout = std::chrono::seconds(30);
  // A nonzero timeout on the given HttpClient is used as is.
  AuthClient b = NewAuthClient(std::make_shared<HttpClient>(o), {});
  EXPECT_EQ(b.requestTimeout(), std::chrono::seconds(30));
  // With no HttpClient at all the 15 second default still applies.
  EXPECT_EQ(NewAuthClient(nullptr, {}).requestTimeout(), std::chrono::seconds(15));
}

TEST(AuthXMLTest, RootNameFreeAndAttributesOnly) {
  auth::AuthSession s;
  // Only attributes are read: the ret element gives code and msg, the item element gives userid,
  // sessionid and expires, and the root's own name does not matter.
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(std::string_view(
                                   "<anything><ret code=' -5 ' msg='m &amp; n'/><other userid='x'/>"
                                   "<item userid='u' sessionid='s' expires='e'><userid>ignored</userid></item>"
                                   "</anything>")),
                               s));
  // Blanks around the number are trimmed before it is parsed, so " -5 " reads as -5.
  EXPECT_EQ(s.error_code, -5);
  // Attribute values are entity-decoded: "&amp;" becomes "&".
  EXPECT_EQ(s.error_message, "m & n");
  // The item's attribute is used; a child element named userid is ignored, as is the userid on the
  // unrelated other element.
  EXPECT_EQ(s.user_id, "u");
  // Attributes missing from the reply leave their fields empty.
  EXPECT_EQ(s.third_sign, "");

  // Nested elements do not count; only direct children of the root.
  auth::AuthPassport p;
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(std::string_view("<r><x><item passport='no'/></x></r>")), p));
  EXPECT_EQ(p.passport_value_string, "");
  // With no ret element directly under the root, error_code stays at its zero default.
  EXPECT_EQ(p.error_code, 0);
}

TEST(AuthXMLTest, Errors) {
  // Each must fail: empty and non-XML input, a non-numeric code, a code past the integer range, an
  // unknown charset label, a known label that is still refused (iso-2022-kr), and entity
  // references whether declared inline or in an external DTD, which is never fetched.
  const char* bad[] = {
      "",
      "not xml",
      "<r><ret code='x'/></r>",
      "<r><ret code='99999999999999999999'/></r>",
      "<?xml version='1.0' encoding='x-no-such-charset'?><r/>",
      "<?xml version='1.0' encoding='iso-2022-kr'?><r/>",
      "<!DOCTYPE r [<!ENTITY e 'boom'>]><r><ret msg='&e;'/></r>",
      "<!DOCTYPE r SYSTEM 'http://127.0.0.1:1/x.dtd'><r><ret msg='&e;'/></r>",
  };
  for (const char* doc : bad) {
    auth::AuthPublicKey k;
    EXPECT_FALSE(unmarshalAuthXML(AsBytes(std::string_view(doc)), k)) << doc;
  }
}

TEST(AuthXMLTest, DeclaredCharsets) {
  // The document's own bytes are GBK and the declaration says so; the message must come back as
  // UTF-8.
  std::string gbk_doc = *codec::EncodeUTF8ToGBK("<?xml version=\"1.0\" encoding=\"GBK\"?><r><ret msg=\"登录成功\"/></r>");
  auth::AuthPublicKey k;
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(gbk_doc), k));
  EXPECT_EQ(k.error_message, "登录成功");

  // The gb2312 label is read with the GBK encoding; single quotes and a blank before "?>" in the
  // declaration are accepted.
  std::string gb2312 = *codec::EncodeUTF8ToGBK("<?xml version='1.0' encoding='gb2312' ?><r><ret msg='中'/></r>");
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(gb2312), k));
  EXPECT_EQ(k.error_message, "中");

  // Under this label byte 0x80 decodes to the euro sign, so ISO-8859-1 is read as windows-1252,
  // the way WHATWG labels map it.
  std::string latin = "<?xml version='1.0' encoding='ISO-8859-1'?><r><ret msg='caf\xE9 \x80'/></r>";
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(latin), k));
  EXPECT_EQ(k.error_message, "café €");

  // "utf8" without a hyphen is accepted as a UTF-8 label.
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(std::string_view("<?xml version='1.0' encoding='utf8'?><r><ret msg='é'/></r>")), k));
  EXPECT_EQ(k.error_message, "é");
}

TEST(AuthXMLTest, WHATWGLabelsDecode) {
  struct Case {
    std::string label;
    std::string bytes;  // the message's bytes in that charset
    std::string want;
  };
  // Some decoders appear under more than one label (latin2 and ISO-8859-2), and each expected
  // string is written as code points so the test does not depend on the source file's own
  // encoding.
  const std::vector<Case> cases = {
      {"Big5", "\xA4\xA4", "\u4E2D"},
      {"latin2", "\xB1", "\u0105"},
      {"ISO-8859-2", "\xB1", "\u0105"},
      {"koi8-r", "\xC1", "\u0430"},
      {"shift_jis", "\x82\xA0", "\u3042"},
      {"euc-kr", "\xB0\xA1", "\uAC00"},
      {"windows-1251", "\xC0", "\u0410"},
      {"gb18030", "\x94\x39\xFC\x36", "\U0001F600"},  // a four-byte form GBK does not have
      {"gb18030", "\xD6\xD0", "\u4E2D"},
      {"windows-1252", "\x80\x81", "\u20AC\u0081"},
      {"x-user-defined", "a\x80", "a\uF780"},
      {"koi8-u", "\xFF", "\u042A"},
  };
  for (const auto& c : cases) {
    // The label and the raw message bytes are spliced into a minimal document, so only the
    // declaration decides how those bytes decode.
    std::string doc = "<?xml version='1.0' encoding='" + c.label + "'?><r><ret msg='" + c.bytes + "'/></r>";
    auth::AuthPublicKey k;
    ASSERT_TRUE(unmarshalAuthXML(AsBytes(doc), k)) << c.label;
    EXPECT_EQ(k.error_message, c.want) << c.label;
  }
  // A byte that does not decode becomes U+FFFD.
  auto utf8 = decodeXMLCharset(AsBytes(std::string_view("<?xml version='1.0' encoding='shift_jis'?>\x82")));
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, "<?xml version='1.0' encoding='shift_jis'?>\uFFFD");
}

// A DOCTYPE is passed over unread, content after the root element is not
// read, and a blank before the declaration keeps its charset label.
TEST(AuthXMLTest, DoctypeSkippedFirstElementOnly) {
  // Expected message per document: an external DTD is not fetched, an ATTLIST default is not
  // applied so msg stays empty, and a second root or an undefined entity after the first root is
  // never reached.
  const std::pair<std::string, std::string> ok[] = {
      {"<!DOCTYPE r SYSTEM 'http://127.0.0.1:1/x.dtd'><r><ret code='1' msg='m'/></r>", "m"},
      {"<!DOCTYPE r [<!ENTITY e 'boom'><!ATTLIST ret msg CDATA 'dflt'>]><r><ret code='1'/></r>", ""},
      {"<r><ret code='1' msg='m'/></r>\n<r/>", "m"},
      {"<r><ret code='1' msg='m'/></r><x>&e;</x>", "m"},
      {" \n" + *codec::EncodeUTF8ToGBK("<?xml version='1.0' encoding='GBK'?><r><ret code='1' msg='中'/></r>"), "中"},
  };
  for (const auto& [doc, msg] : ok) {
    auth::AuthPublicKey k;
    ASSERT_TRUE(unmarshalAuthXML(AsBytes(doc), k)) << doc;
    EXPECT_EQ(k.error_code, 1) << doc;
    EXPECT_EQ(k.error_message, msg) << doc;
  }
  auto r = parseAuthXML(AsBytes(std::string_view("<!DOCTYPE r [<!ENTITY e 'boom'>]>\n<r><ret msg='&e;'/></r>")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "xml: line 2: Entity 'e' not defined");
}

TEST(AuthXMLTest, LargeRepliesParseAndEntitiesStayUnexpanded) {
  // 11 MiB of attribute text parses in full, so this layer imposes no cap of that size.
  std::string big(11 * 1024 * 1024, 'a');
  auth::AuthPassport p;
  ASSERT_TRUE(unmarshalAuthXML(AsBytes("<r><item passport='" + big + "' signature='s'/></r>"), p));
  EXPECT_EQ(p.passport_value_string.size(), big.size());
  // A large text node, which no field reads, must not stop the parse either.
  std::string text_node = "<r><ret msg='m'/><x>" + big + "</x></r>";
  ASSERT_TRUE(unmarshalAuthXML(AsBytes(text_node), p));
  // Many nested entity references never get expanded: none is declared.
  std::string bomb = "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'>";
  // Each entity b through k refers ten times to the one before, so expanding k in full would give
  // 10^10 copies of a's ten bytes, about 10^11 bytes.
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string("&") + static_cast<char>(c - 1) + ";";
    bomb += std::string("<!ENTITY ") + c + " '" + refs + "'>";
  }
  bomb += "]><r><ret msg='&k;'/></r>";
  auto r = parseAuthXML(AsBytes(bomb));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "xml: line 1: Entity 'k' not defined");
}

class LoginTest : public ::testing::Test {
 protected:
  // Each call builds a fresh AuthClient pointed at the fake server; a null http argument leaves
  // the client to its own default, while timeout tests pass their own HttpClient.
  AuthClient client(std::shared_ptr<const HttpClient> http = nullptr) {
    auth::AuthConfig c;
    c.verify_url = server_.VerifyURL();
    c.mac_address = "AA-BB-CC-DD-EE-FF";
    return NewAuthClient(std::move(http), c);
  }
  // Runs the full three-request login with a background context that never ends.
  Result<auth::AuthToken> login(std::string_view account, std::string_view password) {
    return client().Login(Context::Background(), account, password);
  }

  // One fake server per test; what it keeps, such as faults and recorded requests, persists across
  // logins within the test.
  FakeAuthServer server_;
};

TEST_F(LoginTest, Success) {
  server_.SetAccount("交易员", "pass word");
  // The passport text ends with a signlength entry, and the signature is four raw bytes including
  // 0xFF and 0x7F, so non-text bytes are exercised.
  server_.SetPassport("userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:9601|signlength=4",
                      std::string("\x01\xFF\x10\x7F", 4));
  // Both credentials have leading and trailing whitespace, including a tab and a newline, around
  // text with an inner space.
  Result<auth::AuthToken> token = login("  交易员 ", "\t pass word \n");
  ASSERT_TRUE(token) << token.error().message();
  // Both are sent trimmed; the inner space stays.
  EXPECT_EQ(server_.LastDecryptedAccount(), "交易员");
  EXPECT_EQ(server_.LastDecryptedPassword(), "pass word");

  EXPECT_EQ(token->flavor, "windows");
  // rsa_version comes from the public key reply and is echoed in the login body checked below.
  EXPECT_EQ(token->auth_public_key.rsa_version, "v7");
  EXPECT_EQ(token->info.session_id, FakeAuthServer::kSessionID);
  EXPECT_EQ(token->info.user_id, FakeAuthServer::kUserID);
  EXPECT_EQ(token->info.third_sign, "");
  // Right after login need_fix_passport is set and the field cache is still empty.
  EXPECT_TRUE(token->auth_passport.need_fix_passport);
  EXPECT_FALSE(token->auth_passport.fields_cache.has_value());
  // The signature is kept in an encoded text form; decodeLetterHex recovers exactly the four bytes
  // the server sent.
  EXPECT_EQ(auth::decodeLetterHex(token->auth_passport.signature), std::string("\x01\xFF\x10\x7F", 4));
  // PassportValue leaves out the trailing signlength entry of the passport text.
  EXPECT_EQ(token->PassportValue(), "userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:9601");
  EXPECT_EQ(token->config.verify_url, server_.VerifyURL());
  EXPECT_EQ(token->config.product, "S01");

  auto requests = server_.Requests();
  // Exactly three requests: the public key GET, the login POST and the verify request, in that
  // order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "reqtype=do_rsa&type=get_pubkey");
  // Every request carries the configured user agent; header names are looked up in lower case.
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.at("user-agent"), "Velquin/7.0.10 CFNetwork/1333.0.4 Darwin/21.5.0");
  }
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/x-www-form-urlencoded");
  std::string login_body = server_.LastLoginRawBody();
  // The form body starts with account and ends with the request type and the rsa_version taken
  // from the public key reply.
  EXPECT_TRUE(login_body.starts_with("account="));
  EXPECT_TRUE(login_body.ends_with("&reqtype=unified_login&rsa_version=v7"));
  // The encrypted account and password are base64, and each must reach the body percent-encoded:
  // no raw '+', '/' or '=' and at least one '%'.
  for (std::string_view key : {"account=", "&passwd="}) {
    // Cuts out the value between its key and the next '&'.
    size_t start = login_body.find(key) + key.size();
    std::string value = login_body.substr(start, login_body.find('&', start) - start);
    EXPECT_EQ(value.find_first_of("+/="), std::string::npos) << value;
    EXPECT_NE(value.find("%"), std::string::npos) << value;  // 1024-bit base64 always pads
  }

  std::string verify = server_.LastVerifyBody();
  std::string imei = auth::ComputeAuthIMEI("AA-BB-CC-DD-EE-FF");
  // The verify body keeps a fixed field order; userid and sessionid come from the login reply,
  // imei from the MAC address, and securities is sent as GBK bytes.
  EXPECT_EQ(verify, "reqtype=verify&product=S01&imei=" + imei + "&userid=700001&sessionid=S3SS10N&qsid=800"
                    "&version=10.1.10.86&sdsn=&securities=" + *codec::EncodeUTF8ToGBK("VelquinTessaro版") +
                    "&nohqlist=0");
}

TEST_F(LoginTest, BlankCredentialsSendNothing) {
  // Credentials that are empty after trimming are refused before any request, whether one field or
  // both is blank.
  for (auto [a, p] : {std::pair{"user", "   "}, std::pair{" ", "pw"}, std::pair{"", ""}}) {
    auto r = login(a, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "username/password required");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginTest, WrongPassword) {
  server_.SetAccount("trader", "secret");
  auto r = login("trader", "Secret");
  ASSERT_FALSE(r);
  // A wrong password is not reported as such; it surfaces as a login reply missing its session
  // fields.
  EXPECT_EQ(r.error().message(), "auth login response missing session fields");
  // The password reaches the server with its case unchanged.
  EXPECT_EQ(server_.LastDecryptedPassword(), "Secret");
}

TEST_F(LoginTest, FaultsPerStep) {
  using Step = FakeAuthServer::Step;
  using Fault = FakeAuthServer::Fault;
  struct Case {
    Step step;
    Fault fault;
    std::string want;  // prefix of the message
  };
  // Each failing step prefixes its own name ("get public key", "auth login", "auth passport"),
  // parse failures add "parse", and kNegativeCode quotes msg with its inner quotes escaped.
  const Case cases[] = {
      {Step::kPublicKey, Fault::kStatus503, "get public key: HTTP 503 Service Unavailable: service down"},
      {Step::kPublicKey, Fault::kBadXML, "parse public key: xml: "},
      {Step::kPublicKey, Fault::kMissingFields, "public key response missing rsa fields"},
      {Step::kPublicKey, Fault::kNegativeCode, "public key response is bad: code=-1 msg=\"account \\\"locked\\\"\""},
      {Step::kLogin, Fault::kStatus503, "auth login: HTTP 503 Service Unavailable: service down"},
      {Step::kLogin, Fault::kBadXML, "parse auth login: xml: "},
      {Step::kLogin, Fault::kMissingFields, "auth login response missing session fields"},
      {Step::kLogin, Fault::kNegativeCode, "login response is bad: code=-1 msg="},
      {Step::kVerify, Fault::kStatus503, "auth passport: HTTP 503 Service Unavailable: service down"},
      {Step::kVerify, Fault::kBadXML, "parse auth passport: xml: "},
      {Step::kVerify, Fault::kMissingFields, "auth passport response missing passport/signature fields"},
      {Step::kVerify, Fault::kNegativeCode, "passport response is bad: code=-1 msg="},
  };
  for (const Case& c : cases) {
    // All faults are reset on each pass because the fixture's server keeps the previous case's
    // fault.
    server_.SetFault(Step::kPublicKey, Fault::kNone);
    server_.SetFault(Step::kLogin, Fault::kNone);
    server_.SetFault(Step::kVerify, Fault::kNone);
    server_.SetFault(c.step, c.fault);
    auto r = login("trader", "secret");
    ASSERT_FALSE(r) << c.want;
    // Only a prefix is compared, since XML error details and the text after "msg=" vary by case.
    EXPECT_TRUE(std::string(r.error().message()).starts_with(c.want)) << r.error().message();
  }
}

TEST_F(LoginTest, StatusErrorShowsFirstBodyLineOnly) {
  server_.SetFault(FakeAuthServer::Step::kPublicKey, FakeAuthServer::Fault::kStatus503);
  auto r = login("trader", "secret");
  ASSERT_FALSE(r);
  // Only the first line of the error body is kept after the status text.
  EXPECT_EQ(r.error().message(), "get public key: HTTP 503 Service Unavailable: service down");
}

TEST_F(LoginTest, BadXMLShowsSnippet) {
  server_.SetFault(FakeAuthServer::Step::kVerify, FakeAuthServer::Fault::kBadXML);
  auto r = login("trader", "secret");
  ASSERT_FALSE(r);
  // A failed parse appends the reply body after "; body=", so the unclosed element shows in the
  // message.
  EXPECT_TRUE(std::string(r.error().message()).ends_with("; body=<root><ret code=\"0\"><unclosed></root>"))
      << r.error().message();
}

TEST_F(LoginTest, OversizeBody) {
  server_.SetFault(FakeAuthServer::Step::kLogin, FakeAuthServer::Fault::kOversize);
  // Reading 64 MiB under the sanitizers takes seconds alone and can outlast
  // the default 15 s request limit on a loaded machine; the limit is not what
  // this test is about, so it is set far beyond any such run.
  HttpClient::Options o;
  o.timeout = std::chrono::minutes(10);
  // Only the HTTP client differs from the fixture default; the oversize reply must still fail.
  auto r = client(std::make_shared<HttpClient>(o)).Login(Context::Background(), "trader", "secret");
  ASSERT_FALSE(r);
  // The size error keeps its identity through the "auth login" wrapping, so Is matches it.
  EXPECT_TRUE(Is(r.error(), boundedio::ErrInputTooLarge));
  // 67108864 bytes is 64 MiB, the limit on a reply body.
  EXPECT_EQ(r.error().message(), "auth login: input size limit exceeded: limit is 67108864 bytes");
}

TEST_F(LoginTest, ElementOfTooManyAttributes) {
  server_.SetFault(FakeAuthServer::Step::kPublicKey, FakeAuthServer::Fault::kWideItem);
  auto r = login("trader", "secret");
  ASSERT_FALSE(r);
  // A single element with more than 1000 attributes is refused, and the message still carries the
  // body snippet.
  EXPECT_TRUE(std::string(r.error().message())
                  .starts_with("parse public key: xml: an element has more than 1000 attributes; body=<root>"))
      << r.error().message();
}

// Each reply's texts are checked before they enter the token, naming the
// field, its size and the limit.
TEST_F(LoginTest, RepliesTextsPastTheirSizesFailTheLogin) {
  const std::string passport = "userid=700001|sid=36,1|signlength=4";
  const std::string sig("\x01\xFF\x10\x7F", 4);
  // One byte over kMaxLoginFieldBytes: 65536 + 1 gives the 65537 in the message.
  server_.SetPubkey(std::string(auth::kMaxLoginFieldBytes + 1, 'k'));
  auto r = login("trader", "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "public key response field pubkey too large: 65537 bytes (limit 65536)");

  // Back to exactly the limit, which passes, so the passport check is the next to fail.
  server_.SetPubkey(std::string(auth::kMaxLoginFieldBytes, 'k'));
  std::string big = passport;
  while (big.size() <= auth::kMaxPassportBytes) big += "|a=1";
  server_.SetPassport(big, sig);
  r = login("trader", "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "passport response field passport too large: " + std::to_string(big.size()) +
                                     " bytes (limit 1048576)");

  // Cut to exactly the limit, the passport is accepted even though the cut may split the last
  // entry: the limit is inclusive.
  big.resize(auth::kMaxPassportBytes);
  server_.SetPassport(big, sig);
  r = login("trader", "secret");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->auth_public_key.pubkey.size(), auth::kMaxLoginFieldBytes);
  EXPECT_EQ(r->auth_passport.passport_value_string, big);
  // The user id is still read from the first entry of the long passport.
  EXPECT_EQ(r->UserID(), "700001");
}

TEST_F(LoginTest, GBKDeclaredReplies) {
  for (auto step : {FakeAuthServer::Step::kPublicKey, FakeAuthServer::Step::kLogin, FakeAuthServer::Step::kVerify}) {
    // Every reply is declared and encoded as GBK; each message must arrive as UTF-8.
    server_.SetFault(step, FakeAuthServer::Fault::kGBKReply);
  }
  auto r = login("trader", "secret");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->auth_public_key.error_message, "登录成功");
  EXPECT_EQ(r->info.error_message, "登录成功");
  EXPECT_EQ(r->auth_passport.error_message, "登录成功");
}

TEST_F(LoginTest, ContextEndsAreTestable) {
  // The context is cancelled before Login runs, so the first request fails at once.
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  auto r = client().Login(ctx, "trader", "secret");
  ASSERT_FALSE(r);
  // The cancellation error stays matchable through the wrapping.
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  // The message carries the step name and the transport's "Get" prefix with the URL.
  EXPECT_TRUE(std::string(r.error().message()).starts_with("get public key: Get \""));
}

TEST_F(LoginTest, MalformedURLFailsUnwrapped) {
  auth::AuthConfig c;
  // Port "x" cannot be parsed as a number.
  c.verify_url = "http://127.0.0.1:x/verify2";
  c.mac_address = "AA-BB-CC-DD-EE-FF";
  auto r = NewAuthClient(nullptr, c).Login(Context::Background(), "trader", "secret");
  ASSERT_FALSE(r);
  // A malformed URL fails before any step name is added, so the message starts with the URL parse
  // error itself.
  EXPECT_TRUE(std::string(r.error().message()).starts_with("parse \"http://127.0.0.1:x/verify2?")) << r.error().message();
}

TEST_F(LoginTest, UnreachableService) {
  auth::AuthConfig c;
  // Nothing is expected to listen on port 1, so the error comes from the first request.
  c.verify_url = "http://127.0.0.1:1/verify2";
  c.mac_address = "AA-BB-CC-DD-EE-FF";
  auto r = NewAuthClient(nullptr, c).Login(Context::Background(), "trader", "secret");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::string(r.error().message()).starts_with("get public key: Get \"http://127.0.0.1:1/verify2?"));
}

}  // namespace
}  // namespace quote::windowsauth
