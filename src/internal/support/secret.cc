/*
 * Overwrites a string's whole buffer with OPENSSL_cleanse, then empties it.
 */
#include "internal/support/secret.h"

#include <openssl/crypto.h>

namespace quote {

void WipeString(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

}  // namespace quote
