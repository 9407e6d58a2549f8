/*
 * Encrypts with RSA PKCS#1 v1.5 padding through an OpenSSL EVP key context. Each OpenSSL failure
 * becomes an Error carrying OpenSSL's description of the earliest queued error, or, if the queue
 * is empty, the caller's prefix and a fixed fallback.
 */
#include "internal/auth/rsa.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/rsa.h>

namespace quote::auth {
namespace {

// Takes the earliest queued OpenSSL error and clears the rest, so the next call starts with an
// empty queue. Only the fallback text carries the prefix; OpenSSL's own text is returned as it is.
std::string openSSLError(std::string_view prefix, std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(prefix) + ": " + std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

}  // namespace

Result<std::string> encryptPKCS1v15(EVP_PKEY* key, std::string_view plain, std::string_view prefix) {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr),
                                                            &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return Error::New(openSSLError(prefix, "cannot set up encryption"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  size_t out_len = 0;
  // A first call with a null output only asks for the largest ciphertext size, which then sizes
  // the buffer for the real call.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, in, plain.size()) != 1) {
    return Error::New(openSSLError(prefix, "encryption failed"));
  }
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in, plain.size()) != 1) {
    return Error::New(openSSLError(prefix, "message too long for RSA key size"));
  }
  // The real call may write fewer bytes than the size query allowed.
  out.resize(out_len);
  return out;
}

}  // namespace quote::auth
