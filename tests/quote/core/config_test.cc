/*
 * Tests Config validation, defaults, JSON encoding, the token path and string-list helpers, the
 * order in which client options apply, and SecretString moves. Validation is table-driven: each
 * case edits a default Config and expects either success or one exact error message. The option
 * tests apply options straight to ClientOptions to show how later options overwrite earlier ones.
 * They also call NewClient to show that an error recorded by an option wins over validation.
 */
#include "quote/core/config.h"

#include <gtest/gtest.h>

#include "quote/core/option.h"
#include "quote/core/client.h"

namespace quote {
namespace {

// 67108864 passes and 67108865 fails, so the limit is inclusive. Setting both read_timeout and
// dial_timeout negative reports dial_timeout, so dial_timeout is checked first.
TEST(ConfigTest, ValidationOrderAndLimits) {
  struct Case {
    std::function<void(Config&)> edit;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {[](Config&) {}, ""},
      {[](Config& c) { c.max_body_len = 67108864; }, ""},
      {[](Config& c) { c.max_body_len = 67108865; }, "max_body_len must not exceed 67108864 bytes"},
      {[](Config& c) { c.max_body_len = -1; }, "max_body_len must be non-negative"},
      {[](Config& c) { c.write_timeout = std::chrono::nanoseconds(-1); }, "write_timeout must be non-negative"},
      {[](Config& c) {
         c.read_timeout = std::chrono::nanoseconds(-1);
         c.dial_timeout = std::chrono::nanoseconds(-1);
       },
       "dial_timeout must be non-negative"},
      {[](Config& c) { c.read_timeout = std::chrono::nanoseconds(-5); }, "read_timeout must be non-negative"},
  };
  for (const Case& c : cases) {
    // Each case starts from a default Config, so edits from earlier cases never carry over.
    Config cfg;
    c.edit(cfg);
    Status st = cfg.validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st) << c.want;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

// withDefaults fills mac, a 5 s dial timeout and a 16777216 body limit, and leaves read_timeout at
// 0. toProtocolClientOptions applies the same defaults to the undefaulted cfg. It trims username,
// addr_name (as select_addr) and qsid, but keeps the password's spaces.
TEST(ConfigTest, DefaultsAndResolvedOptions) {
  Config cfg;
  cfg.username = "  alice \t";
  cfg.password = "  secret  ";
  cfg.addr_name = " fu ";
  cfg.qsid = " 801 ";
  cfg.token_cache_dir = "/tmp/x";
  const Config d = cfg.withDefaults();
  EXPECT_EQ(d.mac, "0a:7e:15:d2:c6:39");
  EXPECT_EQ(d.dial_timeout, std::chrono::seconds(5));
  EXPECT_EQ(d.max_body_len, 16777216);
  EXPECT_EQ(d.read_timeout.count(), 0);

  const ProtocolClientOptions o = cfg.toProtocolClientOptions();
  EXPECT_EQ(o.username, "alice");
  EXPECT_EQ(o.password.str(), "  secret  ");
  EXPECT_EQ(o.select_addr, "fu");
  EXPECT_EQ(o.qsid, "801");
  EXPECT_EQ(o.mac, "0a:7e:15:d2:c6:39");
  EXPECT_EQ(o.max_body_len, 16777216);
}

// ToJSON leaves out empty fields, the password and login_source, and writes durations in
// nanoseconds: 2 s becomes 2000000000. DecodeStrict still reads the password, takes read_timeout
// as a raw count and rejects unknown keys.
TEST(ConfigTest, JsonFormOmitsEmptyValuesAndThePassword) {
  Config cfg;
  cfg.username = "alice";
  cfg.password = "hunter2";
  cfg.dial_timeout = std::chrono::seconds(2);
  cfg.auth_center_url = "http://a/verify2";
  cfg.login_source = std::make_shared<LoginSourceFunc>();
  const std::string json = cfg.ToJSON();
  EXPECT_EQ(json, R"({"username":"alice","dial_timeout":2000000000,"auth_center_url":"http://a/verify2"})");
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  EXPECT_EQ(Config{}.ToJSON(), "{}");

  Config back;
  ASSERT_TRUE(json::DecodeStrict(R"({"username":"bob","password":"pw","max_body_len":10,"qsid":"9","read_timeout":7})",
                                 back));
  EXPECT_EQ(back.username, "bob");
  EXPECT_EQ(back.password.str(), "pw");
  EXPECT_EQ(back.max_body_len, 10);
  EXPECT_EQ(back.qsid, "9");
  EXPECT_EQ(back.read_timeout.count(), 7);
  EXPECT_FALSE(json::DecodeStrict(R"({"nosuch":"x"})", back));
}

TEST(ConfigTest, TokenFilePathAndCompaction) {
  // A blank or whitespace-only directory gives the bare file name. Otherwise the directory is
  // trimmed and "./" and the trailing slash are removed.
  EXPECT_EQ(resolveTokenFilePath("", "account.session"), "account.session");
  EXPECT_EQ(resolveTokenFilePath("   ", "account.session"), "account.session");
  EXPECT_EQ(resolveTokenFilePath(" /tmp/a/./b/ ", "account.session"), "/tmp/a/b/account.session");

  std::vector<std::string> list = {" a ", "", "  ", "b"};
  // Entries are trimmed, blank ones dropped and order kept; the call also returns the list.
  compactNonEmptyStrings(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> empty;
  EXPECT_TRUE(compactNonEmptyStrings(empty).empty());
}

TEST(OptionTest, OrderOfUsernameAndConfig) {
  ClientOptions o = ClientOptions::initial();
  // WithConfig replaces the whole config, so the earlier username is lost. mac ends up empty
  // rather than the initial() default.
  option::WithUsername("alice")->ApplyClientOption(&o);
  option::WithConfig(Config{})->ApplyClientOption(&o);
  EXPECT_EQ(o.config.username, "");
  EXPECT_EQ(o.config.mac, "");  // the whole record, defaults included

  ClientOptions p = ClientOptions::initial();
  option::WithConfig(Config{})->ApplyClientOption(&p);
  option::WithUsername("alice")->ApplyClientOption(&p);
  option::WithPassword("pw")->ApplyClientOption(&p);
  // Options after WithConfig apply on top of it. The token directory is stored untrimmed.
  option::WithTokenCacheDir(" dir ")->ApplyClientOption(&p);
  EXPECT_EQ(p.config.username, "alice");
  EXPECT_EQ(p.config.password.str(), "pw");
  EXPECT_EQ(p.config.token_cache_dir, " dir ");

  // A null function does nothing: every field stays as the options above left it.
  const std::string config = p.config.ToJSON();
  ClientOptionFunc().ApplyClientOption(&p);
  ClientOptionFunc(nullptr).ApplyClientOption(&p);
  EXPECT_EQ(p.config.ToJSON(), config);
  EXPECT_EQ(p.config.password.str(), "pw");
  EXPECT_TRUE(p.connect);
  EXPECT_FALSE(p.err.has_value());
  EXPECT_EQ(p.config.login_source, nullptr);
  EXPECT_EQ(p.config.http_client, nullptr);
}

TEST(OptionTest, RecordedErrorWinsOverValidation) {
  // The option leaves both an invalid body length and an error. NewClient reports the recorded
  // error; the second client shows that the same value alone gives the validation message.
  auto failing = std::make_shared<const ClientOptionFunc>([](ClientOptions* o) {
    o->config.max_body_len = -1;
    o->err = Error::New("option failed");
  });
  auto c = NewClient({failing});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "option failed");

  Config bad;
  bad.max_body_len = -1;
  auto invalid = NewClient({option::WithConfig(bad)});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "max_body_len must be non-negative");
}

TEST(SecretStringTest, MovedFromIsEmpty) {
  // Moving a SecretString leaves the source empty, and Wipe empties the target.
  SecretString a("secret");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.str(), "secret");
  b.Wipe();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace quote
