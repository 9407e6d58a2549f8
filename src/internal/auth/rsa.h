// RSA encryption of the login forms (the quote login's and the cloud's).
#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "internal/support/result.h"

namespace quote::auth {

// RSAES-PKCS1-v1_5 with OpenSSL's cryptographic random source. Failures read
// "<prefix>: cannot set up encryption", "<prefix>: encryption failed" or
// "<prefix>: message too long for RSA key size", or OpenSSL's own text when it
// gives one.
Result<std::string> encryptPKCS1v15(EVP_PKEY* key, std::string_view plain, std::string_view prefix);

}  // namespace quote::auth
