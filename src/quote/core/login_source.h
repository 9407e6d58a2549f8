// Login sources: where the account and password of a full login come from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http.h"
#include "internal/support/result.h"

namespace quote {

inline constexpr ErrorId ErrLoginRequired{"login credentials or a login source are required"};

// The password is wiped from memory when the value is dropped or moved from.
struct LoginCredentials {
  std::string account;
  std::string password;

  LoginCredentials() = default;
  LoginCredentials(std::string accountName, std::string secret)
      : account(std::move(accountName)), password(std::move(secret)) {}
  LoginCredentials(const LoginCredentials&) = default;
  LoginCredentials(LoginCredentials&& other) noexcept;
  LoginCredentials& operator=(const LoginCredentials& other);
  LoginCredentials& operator=(LoginCredentials&& other) noexcept;
  ~LoginCredentials();
};

// Overwrites the whole buffer of a secret (also bytes a move left behind).
void WipeSecret(std::string& s);

class LoginSource {
 public:
  virtual ~LoginSource() = default;
  // http is the client configuration's HTTP client, possibly null.
  virtual Result<LoginCredentials> Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const = 0;
};

using LoginSourceFunction =
    std::function<Result<LoginCredentials>(const Context&, std::shared_ptr<const HttpClient>)>;

// Any function of Acquire's shape; an empty function fails with ErrLoginRequired.
class LoginSourceFunc final : public LoginSource {
 public:
  LoginSourceFunc() = default;
  explicit LoginSourceFunc(LoginSourceFunction fn) : fn_(std::move(fn)) {}
  Result<LoginCredentials> Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const override;

 private:
  LoginSourceFunction fn_;
};

}  // namespace quote
