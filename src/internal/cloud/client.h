// The cloud client of one quote connection: configuration with endpoint
// defaults, its HTTP client and the session seeded by the quote login.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/support/http.h"
#include "internal/support/secret.h"

namespace quote::cloud {

inline constexpr std::chrono::milliseconds kDefaultHTTPTimeout{10000};
inline constexpr std::string_view kDefaultQSID = "800";
inline constexpr std::string_view kDefaultVersion = "10.1.10.86";
inline constexpr std::string_view kDefaultProductName = "VelquinTessaro版";

struct Config {
  std::string Account;
  SecretString Password;
  std::string AuthCenterURL;
  std::shared_ptr<const HttpClient> HTTPClient;
  std::string CookieURL;
  std::string CloudBaseURL;
  std::string SpecificDataURL;
  std::string SelfStockQueryURL;
  std::string SelfStockModifyURL;
  std::string QSID;
  std::string Version;
  std::string ProductName;
  std::string IMEI;
};

struct Session {
  std::string Account;
  std::string UserID;
  std::string SessionID;
  std::string Expires;
  std::string ThirdSign;
  std::string Cookie;

  bool operator==(const Session&) const = default;
};

// Fills the fields of length 0 with their defaults (blank texts stay).
Config withDefaults(Config cfg);

class Client {
 public:
  // Never fails. Without an HTTP client, one of its own with a cookie jar and a
  // 10 s time-out; a given client is shared as is (clients are immutable), and
  // when it has no time-out every cloud request carries 10 s instead.
  static std::shared_ptr<Client> New(Config cfg);

  // A copy of the configuration after defaults.
  Config GetConfig() const;
  // Empties the configured password (the account stays).
  void ClearSourceCredentials();
  // Drops the current and the seed session, then the cookie text.
  void Reset();
  // Ignored unless UserID, SessionID and Expires are all non-empty.
  void SeedSession(Session session);
  std::string Cookie() const;

  std::optional<Session> currentSession() const;
  std::optional<Session> seedSession() const;
  const std::shared_ptr<const HttpClient>& httpClient() const { return http_; }
  // The time-out each cloud request carries (zero: the HTTP client's own).
  std::chrono::milliseconds requestTimeout() const { return request_timeout_; }

 private:
  Client() = default;

  Config cfg_;
  std::shared_ptr<const HttpClient> http_;
  std::chrono::milliseconds request_timeout_{0};
  mutable std::mutex session_mu_;
  std::optional<Session> auth_session_;
  std::optional<Session> seed_session_;
  mutable std::mutex cookie_mu_;
  std::string cookie_;
};

}  // namespace quote::cloud
