// XML replies of the authentication service, with and without a declared
// charset: a value or an error, never a crash, a network access or a hang.
#include <cstddef>
#include <cstdint>

#include "internal/windowsauth/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quote::Bytes body(data, size);
  quote::auth::AuthPublicKey key;
  (void)quote::windowsauth::unmarshalAuthXML(body, key);
  quote::auth::AuthSession session;
  (void)quote::windowsauth::unmarshalAuthXML(body, session);
  return 0;
}
