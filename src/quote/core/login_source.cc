#include "quote/core/login_source.h"

#include <openssl/crypto.h>

namespace quote {

void WipeSecret(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

LoginCredentials::LoginCredentials(LoginCredentials&& other) noexcept
    : Account(std::move(other.Account)), Password(std::move(other.Password)) {
  WipeSecret(other.Password);
}

LoginCredentials& LoginCredentials::operator=(const LoginCredentials& other) {
  if (this != &other) {
    Account = other.Account;
    WipeSecret(Password);
    Password = other.Password;
  }
  return *this;
}

LoginCredentials& LoginCredentials::operator=(LoginCredentials&& other) noexcept {
  if (this != &other) {
    Account = std::move(other.Account);
    WipeSecret(Password);
    Password = std::move(other.Password);
    WipeSecret(other.Password);
  }
  return *this;
}

LoginCredentials::~LoginCredentials() { WipeSecret(Password); }

Result<LoginCredentials> LoginSourceFunc::Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const {
  if (!fn_) return ErrLoginRequired;
  return fn_(ctx, std::move(http));
}

}  // namespace quote
