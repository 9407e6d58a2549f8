#include "internal/cloud/client.h"

#include "internal/support/endpoints.h"

namespace quote::cloud {
namespace {

// The paths of the six default endpoints below their hosts.
constexpr std::string_view kAuthCenterPath = "/verify2";
constexpr std::string_view kCookiePath = "/docookie2.php";
constexpr std::string_view kCloudBasePath = "/multiStorage";
constexpr std::string_view kSpecificDataPath = "/fetch-data-server/fetch/v1/specific_data";
constexpr std::string_view kSelfStockQueryPath = "/optdata/selfstock/open/api/v1/query";
constexpr std::string_view kSelfStockModifyPath = "/optdata/selfstock/open/api/v1/modify";

std::string endpoint(HttpHost host, std::string_view path) { return httpHostBase(host) + std::string(path); }

void fill(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

}  // namespace

Config withDefaults(Config cfg) {
  fill(cfg.AuthCenterURL, endpoint(HttpHost::kCloudAuth, kAuthCenterPath));
  fill(cfg.CookieURL, endpoint(HttpHost::kCloudCookie, kCookiePath));
  fill(cfg.CloudBaseURL, endpoint(HttpHost::kCloudStorage, kCloudBasePath));
  fill(cfg.SpecificDataURL, endpoint(HttpHost::kCloudDataQuery, kSpecificDataPath));
  fill(cfg.SelfStockQueryURL, endpoint(HttpHost::kCloudUserContent, kSelfStockQueryPath));
  fill(cfg.SelfStockModifyURL, endpoint(HttpHost::kCloudUserContent, kSelfStockModifyPath));
  fill(cfg.QSID, kDefaultQSID);
  fill(cfg.Version, kDefaultVersion);
  fill(cfg.ProductName, kDefaultProductName);
  return cfg;
}

std::shared_ptr<Client> Client::New(Config cfg) {
  std::shared_ptr<Client> c(new Client());
  c->cfg_ = withDefaults(std::move(cfg));
  if (c->cfg_.HTTPClient) {
    c->http_ = c->cfg_.HTTPClient;
    if (c->http_->Timeout().count() == 0) c->request_timeout_ = kDefaultHTTPTimeout;
  } else {
    HttpClient::Options opts;
    opts.timeout = kDefaultHTTPTimeout;
    opts.cookie_jar = true;
    c->http_ = std::make_shared<const HttpClient>(opts);
  }
  return c;
}

Config Client::GetConfig() const { return cfg_; }

void Client::ClearSourceCredentials() { cfg_.Password.Wipe(); }

void Client::Reset() {
  {
    std::lock_guard lock(session_mu_);
    auth_session_.reset();
    seed_session_.reset();
  }
  std::lock_guard lock(cookie_mu_);
  cookie_.clear();
}

void Client::SeedSession(Session session) {
  if (session.UserID.empty() || session.SessionID.empty() || session.Expires.empty()) return;
  {
    std::lock_guard lock(session_mu_);
    seed_session_ = session;
    auth_session_ = session;
  }
  std::lock_guard lock(cookie_mu_);
  cookie_ = session.Cookie;
}

std::string Client::Cookie() const {
  std::lock_guard lock(cookie_mu_);
  return cookie_;
}

std::optional<Session> Client::currentSession() const {
  std::lock_guard lock(session_mu_);
  return auth_session_;
}

std::optional<Session> Client::seedSession() const {
  std::lock_guard lock(session_mu_);
  return seed_session_;
}

}  // namespace quote::cloud
