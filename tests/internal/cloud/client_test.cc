#include "internal/cloud/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/support/endpoints.h"

namespace quote::cloud {
namespace {

TEST(CloudClientTest, DefaultsFillOnlyEmptyFields) {
  Config cfg;
  cfg.qsid = "  ";
  auto c = Client::New(cfg);
  const Config got = c->GetConfig();
  EXPECT_EQ(got.qsid, "  ");  // blanks stay
  EXPECT_EQ(got.version, "10.1.10.86");
  EXPECT_EQ(got.product_name, "VelquinTessaro版");
  EXPECT_TRUE(got.imei.empty());
  ASSERT_NE(c->httpClient(), nullptr);
  EXPECT_EQ(c->httpClient()->Timeout(), std::chrono::seconds(10));
}

// The six default endpoints: each host's configured base, with the scheme
// the endpoint needs, followed by the endpoint's fixed path.
TEST(CloudClientTest, DefaultEndpointsAreTheirHostsBasesAndPaths) {
  struct Case {
    std::string Config::*field;
    HttpHost host;
    const char* scheme;
    const char* path;
  };
  const Case cases[] = {
      {&Config::auth_center_url, HttpHost::kCloudAuth, "http://", "/verify2"},
      {&Config::cookie_url, HttpHost::kCloudCookie, "http://", "/docookie2.php"},
      {&Config::cloud_base_url, HttpHost::kCloudStorage, "http://", "/multiStorage"},
      {&Config::specific_data_url, HttpHost::kCloudDataQuery, "https://", "/fetch-data-server/fetch/v1/specific_data"},
      {&Config::self_stock_query_url, HttpHost::kCloudUserContent, "http://", "/optdata/selfstock/open/api/v1/query"},
      {&Config::self_stock_modify_url, HttpHost::kCloudUserContent, "http://", "/optdata/selfstock/open/api/v1/modify"},
  };
  // The built-in bases, as the build configured them.
  const Config builtIn = Client::New({})->GetConfig();
  for (const Case& c : cases) {
    const std::string base = httpHostBase(c.host);
    EXPECT_TRUE(base.starts_with(c.scheme)) << base;
    EXPECT_EQ(builtIn.*c.field, base + c.path);
  }
  // Bases set for the run (a host, a port, a path prefix) carry through exactly.
  for (const Case& c : cases) {
    SetHttpHostOverrideForTesting(c.host, std::string(c.scheme) + "127.0.0.1:8/" + std::string(httpHostKind(c.host)));
  }
  const Config moved = Client::New({})->GetConfig();
  ClearHttpHostOverridesForTesting();
  for (const Case& c : cases) {
    EXPECT_EQ(moved.*c.field, std::string(c.scheme) + "127.0.0.1:8/" + std::string(httpHostKind(c.host)) + c.path);
  }
  // A configured endpoint is kept as it is.
  Config own;
  own.cookie_url = "http://example.invalid/c";
  EXPECT_EQ(Client::New(own)->GetConfig().cookie_url, "http://example.invalid/c");
}

TEST(CloudClientTest, OwnHTTPClientHasAJarAndTenSeconds) {
  auto c = Client::New({});
  ASSERT_NE(c->httpClient(), nullptr);
  EXPECT_EQ(c->httpClient()->Timeout(), std::chrono::seconds(10));
  EXPECT_NE(c->httpClient()->Jar(), nullptr);
}

// A given client is that very object, changed in place where it lacks a jar
// or a time-out; the caller sees the change.
TEST(CloudClientTest, GivenHTTPClientIsChangedInPlace) {
  auto bare = std::make_shared<const HttpClient>();
  ASSERT_EQ(bare->Jar(), nullptr);
  Config a;
  a.http_client = bare;
  auto c = Client::New(a);
  EXPECT_EQ(c->httpClient(), bare);
  EXPECT_EQ(bare->Timeout(), std::chrono::seconds(10));
  ASSERT_NE(bare->Jar(), nullptr);
  EXPECT_EQ(&c->cookieJar(), bare->Jar());

  // A time-out and a jar of its own stay.
  HttpClient::Options o;
  o.timeout = std::chrono::seconds(30);
  o.cookie_jar = true;
  auto own = std::make_shared<const HttpClient>(o);
  const CookieJar* jar = own->Jar();
  Config b;
  b.http_client = own;
  auto d = Client::New(b);
  EXPECT_EQ(own->Timeout(), std::chrono::seconds(30));
  EXPECT_EQ(own->Jar(), jar);
  EXPECT_EQ(&d->cookieJar(), jar);
}

TEST(CloudClientTest, SeedAndReset) {
  auto c = Client::New({});
  Session s{"alice", "u1", "s1", "2030-01-01 00:00:00", "sign", "k=v"};
  c->SeedSession(s);
  s.user_id = "changed";
  ASSERT_TRUE(c->currentSession().has_value());
  EXPECT_EQ(c->currentSession()->user_id, "u1");
  EXPECT_EQ(c->seedSession()->session_id, "s1");
  EXPECT_EQ(c->Cookie(), "k=v");

  Session incomplete{"alice", "u2", "s2", "", "", ""};
  c->SeedSession(incomplete);  // no expiry: nothing changes
  EXPECT_EQ(c->currentSession()->user_id, "u1");
  EXPECT_EQ(c->Cookie(), "k=v");

  c->Reset();
  EXPECT_FALSE(c->currentSession().has_value());
  EXPECT_FALSE(c->seedSession().has_value());
  EXPECT_EQ(c->Cookie(), "");
  c->SeedSession(Session{"alice", "u3", "s3", "2030", "", ""});
  EXPECT_EQ(c->currentSession()->user_id, "u3");
  EXPECT_EQ(c->Cookie(), "");
}

TEST(CloudClientTest, ClearSourceCredentialsKeepsTheAccount) {
  Config cfg;
  cfg.account = "alice";
  cfg.password = "pw";
  auto c = Client::New(cfg);
  c->ClearSourceCredentials();
  EXPECT_EQ(c->GetConfig().account, "alice");
  EXPECT_TRUE(c->GetConfig().password.empty());
}

}  // namespace
}  // namespace quote::cloud
