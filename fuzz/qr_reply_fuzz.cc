// The QR-code login service's replies over arbitrary bytes: the creation reply
// and the status reply (the first byte picks), read on the login job's thread.
#include <cstdint>
#include <string>

#include "quote/core/qrcode_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    auto id = quote::ParseQRCodeCreationReply(body);
    if (id && id->empty()) __builtin_trap();
  } else {
    auto reply = quote::ParseQRCodeStatusReply(body);
    if (reply && reply->status == 3 && (reply->account.empty() || reply->password.empty())) __builtin_trap();
  }
  return 0;
}
