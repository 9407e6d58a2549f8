#include "quote/core/config.h"

#include <gtest/gtest.h>

#include "quote/core/option.h"
#include "quote/core/client.h"

namespace quote {
namespace {

TEST(ConfigTest, ValidationOrderAndLimits) {
  struct Case {
    std::function<void(Config&)> edit;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {[](Config&) {}, ""},
      {[](Config& c) { c.MaxBodyLen = 67108864; }, ""},
      {[](Config& c) { c.MaxBodyLen = 67108865; }, "max_body_len must not exceed 67108864 bytes"},
      {[](Config& c) { c.MaxBodyLen = -1; }, "max_body_len must be non-negative"},
      {[](Config& c) { c.WriteTimeout = std::chrono::nanoseconds(-1); }, "write_timeout must be non-negative"},
      {[](Config& c) {
         c.ReadTimeout = std::chrono::nanoseconds(-1);
         c.DialTimeout = std::chrono::nanoseconds(-1);
       },
       "dial_timeout must be non-negative"},
      {[](Config& c) { c.ReadTimeout = std::chrono::nanoseconds(-5); }, "read_timeout must be non-negative"},
  };
  for (const Case& c : cases) {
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

TEST(ConfigTest, DefaultsAndResolvedOptions) {
  Config cfg;
  cfg.Username = "  alice \t";
  cfg.Password = "  secret  ";
  cfg.AddrName = " fu ";
  cfg.QSID = " 801 ";
  cfg.TokenCacheDir = "/tmp/x";
  const Config d = cfg.withDefaults();
  EXPECT_EQ(d.MAC, "0a:7e:15:d2:c6:39");
  EXPECT_EQ(d.DialTimeout, std::chrono::seconds(5));
  EXPECT_EQ(d.MaxBodyLen, 16777216);
  EXPECT_EQ(d.ReadTimeout.count(), 0);

  const ProtocolClientOptions o = cfg.toProtocolClientOptions();
  EXPECT_EQ(o.Username, "alice");
  EXPECT_EQ(o.Password.str(), "  secret  ");
  EXPECT_EQ(o.SelectAddr, "fu");
  EXPECT_EQ(o.QSID, "801");
  EXPECT_EQ(o.MAC, "0a:7e:15:d2:c6:39");
  EXPECT_EQ(o.MaxBodyLen, 16777216);
}

TEST(ConfigTest, JsonFormOmitsEmptyValuesAndThePassword) {
  Config cfg;
  cfg.Username = "alice";
  cfg.Password = "hunter2";
  cfg.DialTimeout = std::chrono::seconds(2);
  cfg.AuthCenterURL = "http://a/verify2";
  cfg.LoginSource = std::make_shared<LoginSourceFunc>();
  const std::string json = cfg.ToJSON();
  EXPECT_EQ(json, R"({"username":"alice","dial_timeout":2000000000,"auth_center_url":"http://a/verify2"})");
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  EXPECT_EQ(Config{}.ToJSON(), "{}");

  Config back;
  ASSERT_TRUE(json::DecodeStrict(R"({"username":"bob","password":"pw","max_body_len":10,"qsid":"9","read_timeout":7})",
                                 back));
  EXPECT_EQ(back.Username, "bob");
  EXPECT_EQ(back.Password.str(), "pw");
  EXPECT_EQ(back.MaxBodyLen, 10);
  EXPECT_EQ(back.QSID, "9");
  EXPECT_EQ(back.ReadTimeout.count(), 7);
  EXPECT_FALSE(json::DecodeStrict(R"({"nosuch":"x"})", back));
}

TEST(ConfigTest, TokenFilePathAndCompaction) {
  EXPECT_EQ(resolveTokenFilePath("", "account.session"), "account.session");
  EXPECT_EQ(resolveTokenFilePath("   ", "account.session"), "account.session");
  EXPECT_EQ(resolveTokenFilePath(" /tmp/a/./b/ ", "account.session"), "/tmp/a/b/account.session");

  std::vector<std::string> list = {" a ", "", "  ", "b"};
  compactNonEmptyStrings(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> empty;
  EXPECT_TRUE(compactNonEmptyStrings(empty).empty());
}

TEST(OptionTest, OrderOfUsernameAndConfig) {
  ClientOptions o = ClientOptions::initial();
  option::WithUsername("alice")->ApplyClientOption(&o);
  option::WithConfig(Config{})->ApplyClientOption(&o);
  EXPECT_EQ(o.Config.Username, "");
  EXPECT_EQ(o.Config.MAC, "");  // the whole record, defaults included

  ClientOptions p = ClientOptions::initial();
  option::WithConfig(Config{})->ApplyClientOption(&p);
  option::WithUsername("alice")->ApplyClientOption(&p);
  option::WithPassword("pw")->ApplyClientOption(&p);
  option::WithTokenCacheDir(" dir ")->ApplyClientOption(&p);
  EXPECT_EQ(p.Config.Username, "alice");
  EXPECT_EQ(p.Config.Password.str(), "pw");
  EXPECT_EQ(p.Config.TokenCacheDir, " dir ");
  ClientOptionFunc().ApplyClientOption(&p);  // a null function does nothing
}

TEST(OptionTest, RecordedErrorWinsOverValidation) {
  auto failing = std::make_shared<const ClientOptionFunc>([](ClientOptions* o) {
    o->Config.MaxBodyLen = -1;
    o->Err = Error::New("option failed");
  });
  auto c = NewClient({failing});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "option failed");

  Config bad;
  bad.MaxBodyLen = -1;
  auto invalid = NewClient({option::WithConfig(bad)});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "max_body_len must be non-negative");
}

TEST(SecretStringTest, MovedFromIsEmpty) {
  SecretString a("secret");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.str(), "secret");
  b.Wipe();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace quote
