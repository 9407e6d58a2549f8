#include "internal/cloud/client.h"

namespace quote::cloud {
namespace {

// Deployment hosts; scheme and path are fixed by the services.
constexpr std::string_view kDefaultAuthCenterURL = "http://auth.service.invalid/verify2";
constexpr std::string_view kDefaultCookieURL = "http://account.service.invalid/docookie2.php";
constexpr std::string_view kDefaultCloudBaseURL = "http://storage.service.invalid/multiStorage";
constexpr std::string_view kDefaultSpecificDataURL =
    "https://dataquery.service.invalid/fetch-data-server/fetch/v1/specific_data";
constexpr std::string_view kDefaultSelfStockQueryURL =
    "http://usercontent.service.invalid/optdata/selfstock/open/api/v1/query";
constexpr std::string_view kDefaultSelfStockModifyURL =
    "http://usercontent.service.invalid/optdata/selfstock/open/api/v1/modify";

void fill(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

}  // namespace

Config withDefaults(Config cfg) {
  fill(cfg.AuthCenterURL, kDefaultAuthCenterURL);
  fill(cfg.CookieURL, kDefaultCookieURL);
  fill(cfg.CloudBaseURL, kDefaultCloudBaseURL);
  fill(cfg.SpecificDataURL, kDefaultSpecificDataURL);
  fill(cfg.SelfStockQueryURL, kDefaultSelfStockQueryURL);
  fill(cfg.SelfStockModifyURL, kDefaultSelfStockModifyURL);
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
