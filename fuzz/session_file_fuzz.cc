// The session file's record and the TCP authentication reply: any bytes must
// give a token or an error (a decoded token re-encodes to the same record),
// and a verification code or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quote/core/session_file.h"
#include "quote/core/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quote::tcpVerifyCode(text);
  auto token = quote::decodeAuthTokenBytes(text);
  if (token) {
    auto once = quote::encodeAuthTokenBytes(token->get());
    if (!once) __builtin_trap();
    auto again = quote::decodeAuthTokenBytes(*once);
    if (!again) __builtin_trap();
    auto twice = quote::encodeAuthTokenBytes(again->get());
    if (!twice || *twice != *once) __builtin_trap();
  }
  return 0;
}
