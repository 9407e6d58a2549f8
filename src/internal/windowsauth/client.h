// The HTTP login: RSA public key, unified login with RSA-encrypted
// credentials, and the verify request that yields the signed passport.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/auth/token.h"
#include "internal/support/context.h"
#include "internal/support/http.h"
#include "internal/support/result.h"

namespace quote::windowsauth {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{15000};
inline constexpr int64_t kMaxReplyBytes = int64_t{64} << 20;

inline constexpr std::string_view kDefaultProduct = "S01";
inline constexpr std::string_view kDefaultSecurities = "VelquinTessaro版";
inline constexpr std::string_view kDefaultUserAgent = "Velquin/7.0.10 CFNetwork/1333.0.4 Darwin/21.5.0";

// The login defaults over a configuration: runtime defaults, the verify
// endpoint, the public-key URL derived from it, product, edition, user agent.
auth::AuthConfig withDefaults(const auth::AuthConfig& config);

class AuthClient {
 public:
  // Made by NewAuthClient. Immutable; one per login.
  AuthClient(std::shared_ptr<const HttpClient> http, auth::AuthConfig config,
             std::chrono::milliseconds request_timeout);

  // Account trimmed, password sent exactly as given; either blank fails with
  // "username/password required" before any request.
  Result<auth::AuthToken> Login(const Context& ctx, std::string_view account, std::string_view password) const;

  Result<auth::AuthPublicKey> GetAuthPublicKey(const Context& ctx) const;
  Result<auth::AuthSession> AuthLogin(const Context& ctx, const auth::AuthPublicKey& key, std::string_view account,
                                      std::string_view password) const;
  Result<auth::AuthPassport> GetAuthPassport(const Context& ctx, const auth::AuthSession& session) const;

  const auth::AuthConfig& config() const { return config_; }
  // Time-out of each request: the HTTP client's own, or 15 s when it has none.
  std::chrono::milliseconds requestTimeout() const { return request_timeout_; }

 private:
  // Sends with the user agent, reads at most 64 MiB, requires a 2xx status.
  Result<std::string> doRequest(const Context& ctx, HttpRequest req) const;

  std::shared_ptr<const HttpClient> http_;
  auth::AuthConfig config_;
  std::chrono::milliseconds request_timeout_;
};

// Without an HTTP client a client of its own with a 15 s time-out is made. A
// given client is never changed: when it has no time-out, each login request
// carries 15 s instead.
AuthClient NewAuthClient(std::shared_ptr<const HttpClient> http, const auth::AuthConfig& config);

// "k=v" pairs joined by "&", values in GBK, nothing escaped. Fails with
// "gbk encode KEY: ..." on a value GBK cannot hold.
Result<std::string> makeGBKQueryBytes(const std::vector<std::pair<std::string, std::string>>& pairs);

// A-Z a-z 0-9 '-' '_' stay, ' ' becomes '+', everything else "%XX".
std::string encodeURL(std::string_view s);


}  // namespace quote::windowsauth
