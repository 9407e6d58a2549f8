/*
 * Keeps account passwords from lingering in memory: moves, assignments and destruction of
 * LoginCredentials wipe the password bytes they leave behind or overwrite. LoginSourceFunc adapts
 * a plain function into a LoginSource.
 */
#include "quote/core/login_source.h"

#include <openssl/crypto.h>

namespace quote {

void WipeSecret(std::string& s) {
  // Wipes the full capacity, not just the size, so bytes beyond the current length that are left
  // over from earlier contents are overwritten as well.
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

LoginCredentials::LoginCredentials(LoginCredentials&& other) noexcept
    : account(std::move(other.account)), password(std::move(other.password)) {
  WipeSecret(other.password);
}

LoginCredentials& LoginCredentials::operator=(const LoginCredentials& other) {
  if (this != &other) {
    account = other.account;
    // The old password is wiped before the assignment can reuse or release its buffer.
    WipeSecret(password);
    password = other.password;
  }
  return *this;
}

LoginCredentials& LoginCredentials::operator=(LoginCredentials&& other) noexcept {
  if (this != &other) {
    account = std::move(other.account);
    WipeSecret(password);
    password = std::move(other.password);
    WipeSecret(other.password);
  }
  return *this;
}

LoginCredentials::~LoginCredentials() { WipeSecret(password); }

Result<LoginCredentials> LoginSourceFunc::Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const {
  if (!fn_) return ErrLoginRequired;
  return fn_(ctx, std::move(http));
}

}  // namespace quote
