// Passport fields, the sid permission text and the windows Passport64 built
// from them: any bytes must give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/auth/token.h"
#include "quote/core/permissions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // First line: passport text; the rest: a signature.
  size_t nl = text.find('\n');
  std::string_view passport = text.substr(0, nl);
  std::string_view signature = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

  auto fields = quote::auth::parseAuthPassportFields(passport);
  for (const auto& [k, v] : fields) {
    if (k.empty()) __builtin_trap();
  }
  auto snap = quote::parseSIDFromPassport(passport);
  if (snap) {
    auto perms = quote::permissionsFromSnapshot(&*snap);
    (void)perms;
    for (const auto& [id, bits] : snap->entries()) {
      if (bits.empty() || bits.find_first_not_of("01") != std::string::npos) __builtin_trap();
    }
  }
  (void)quote::parseSIDPermissions(text);

  quote::auth::AuthPassport p;
  p.passport_value_string = std::string(passport);
  p.need_fix_passport = passport.find("|signlength") != std::string_view::npos;
  p.signature = std::string(signature);
  (void)p.MakePassport64Value();
  (void)quote::auth::ResponseSnippet(text);
  return 0;
}
