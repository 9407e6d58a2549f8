// The login token: the service's three replies, the login configuration and
// the flavour that picks the auth-pack layout. Tokens are plain values; every
// map handed out is the caller's own copy.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::auth {

// The login configuration. A blank field (empty after trimming) takes a
// default; a non-blank one is always used exactly as written.
struct AuthConfig {
  std::string public_key_url;
  std::string verify_url;
  std::string product;
  std::string product_value;
  std::string qsid;
  std::string version;
  std::string securities;
  std::string mac_address;
  std::string imei;
  std::string language;
  std::string user_agent;

  // A copy with the blank product_value, qsid, version, mac_address, imei and
  // language filled in (imei from the MAC address after the MAC step; a blank
  // MAC address lists the host's interfaces).
  AuthConfig withRuntimeDefaults() const;

  bool operator==(const AuthConfig&) const = default;
};

inline constexpr std::string_view kDefaultProductValue = "zuno_";
inline constexpr std::string_view kDefaultQSID = "800";
inline constexpr std::string_view kDefaultVersion = "10.1.10.86";
inline constexpr std::string_view kDefaultLanguage = "zh_CN.GBK";

// base, with every non-blank field of override replacing it unchanged, then
// the runtime defaults.
AuthConfig MergeAuthConfig(const AuthConfig& base, const AuthConfig& override);

// "windows" for every token the HTTP login makes; exactly "mac" selects the
// other auth-pack layout, anything else behaves as "windows".
using AuthFlavor = std::string;
inline constexpr std::string_view kAuthFlavorWindows = "windows";
inline constexpr std::string_view kAuthFlavorMac = "mac";

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using RSAPublicKeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Public-key reply.
struct AuthPublicKey {
  int64_t error_code = 0;
  std::string error_message;
  std::string rsa_version;
  std::string modulus;          // hexadecimal
  std::string pubkey;           // carried along, never read
  std::string public_exponent;  // hexadecimal

  bool IsBad() const { return error_code < 0; }
  // The key from the trimmed hexadecimal modulus and exponent. Fails with
  // "invalid rsa modulus", "invalid rsa exponent" or "rsa exponent too large".
  Result<RSAPublicKeyPtr> RSAPublicKey() const;

  bool operator==(const AuthPublicKey&) const = default;
};

// Unified-login reply.
struct AuthSession {
  int64_t error_code = 0;
  std::string error_message;
  std::string rsa_version;
  std::string user_id;
  std::string account;
  std::string session_id;
  std::string expires;  // the server's text, not interpreted
  std::string third_sign;

  bool IsBad() const { return error_code < 0; }
  bool operator==(const AuthSession&) const = default;
};

using PassportFieldMap = std::map<std::string, std::string>;

// Sizes a login reply's texts can sensibly have, checked before they enter a
// token: far above any real reply, and together well inside the session file
// the token is saved to. The passport's signed part is bounded again (32767
// bytes) when the auth pack is made; the whole text, with what follows
// "|signlength", is bounded here.
inline constexpr size_t kMaxPassportBytes = size_t{1} << 20;
inline constexpr size_t kMaxLoginFieldBytes = size_t{64} << 10;

// Parsed passport fields, shared read-only by a token and its clones so the
// passport is split once for a token's whole line of copies.
class PassportFieldCache {
 public:
  PassportFieldCache() = default;
  PassportFieldCache(PassportFieldMap fields)  // NOLINT: assigned from a map
      : fields_(std::make_shared<const PassportFieldMap>(std::move(fields))) {}

  bool has_value() const { return fields_ != nullptr; }
  const PassportFieldMap& operator*() const { return *fields_; }
  const PassportFieldMap* operator->() const { return fields_.get(); }

 private:
  std::shared_ptr<const PassportFieldMap> fields_;
};

// Verify reply. The passport text is "key=value" entries joined by "|".
struct AuthPassport {
  int64_t error_code = 0;
  std::string error_message;
  std::string passport_value_string;
  std::string signature;           // letter-hex
  bool need_fix_passport = false;  // the passport text contains "|signlength"

  bool IsBad() const { return error_code < 0; }
  // A copy of the cache when there is one, else the parsed passport text.
  PassportFieldMap Fields() const;
  // The text before the first "|signlength" when need_fix_passport is set.
  std::string FixedPassportValueString() const;
  // base64 of the windows Passport64 payload. Fails with
  // "auth passport payload too large: N" past 32767 bytes; GBK errors pass.
  Result<std::string> MakePassport64Value() const;

  // Parsed fields; absent in a fresh reply, filled by cloning (once: clones
  // of a clone share it), never stored.
  PassportFieldCache fields_cache;
};

// A reply's texts against the sizes above: "<what> field <name> too large: N
// bytes (limit L)". Run on each login reply before its fields are used.
Status CheckReplySizes(const AuthPublicKey& key);
Status CheckReplySizes(const AuthSession& session);
Status CheckReplySizes(const AuthPassport& passport);

class AuthToken;

// How a connection holds its token. AuthToken is the only implementation.
class QuoteAuthToken {
 public:
  virtual ~QuoteAuthToken() = default;
  virtual std::unique_ptr<QuoteAuthToken> CloneAuthToken() const = 0;
  // A deep copy of the concrete token.
  virtual std::unique_ptr<AuthToken> CoreToken() const = 0;
  virtual std::string PassportValue() const = 0;
};

class AuthToken final : public QuoteAuthToken {
 public:
  AuthFlavor flavor;
  ::quote::auth::AuthPublicKey auth_public_key;
  AuthSession info;
  ::quote::auth::AuthPassport auth_passport;
  AuthConfig config;

  // Copy with Config's runtime defaults applied and its own field cache.
  AuthToken Clone() const;
  std::unique_ptr<QuoteAuthToken> CloneAuthToken() const override;
  std::unique_ptr<AuthToken> CoreToken() const override;
  // The whole passport text for "mac", the fixed one otherwise.
  std::string PassportValue() const override;

  // The passport's "userid", else info.user_id, both trimmed.
  std::string UserID() const;
  PassportFieldMap PassportFields() const { return auth_passport.Fields(); }
  bool UsesMacAuthPackFormat() const { return flavor == kAuthFlavorMac; }

  // The auth pack that opens a quote connection, with Config merged under
  // override (see authpack.cc for the two layouts).
  Result<std::string> AuthPackBytes(const AuthConfig& override) const;
};

// The auth pack of a token that may be absent ("nil auth token").
Result<std::string> AuthPackBytes(const AuthToken* token, const AuthConfig& override);

// Passport fields: split at "|", trim, split at the first "=", skip empty
// keys; later keys win. Draws a step per piece from the call's budget.
PassportFieldMap parseAuthPassportFields(std::string_view passport);
// The fields a passport can give, one per "|" piece: counted toward the
// reply's fields before a passport is accepted, as it is split later.
size_t passportFieldBound(std::string_view passport);

// Letter-hex: two capital letters per byte, low nibble first ('A' + nibble).
// An odd last letter is ignored; letters past 'P' wrap modulo 256.
std::string decodeLetterHex(std::string_view text);
std::string encodeLetterHex(Bytes bytes);

// Standard base64 (RFC 4648 section 4).
std::string base64Encode(Bytes bytes);
inline std::string base64Encode(std::string_view s) { return base64Encode(AsBytes(s)); }
// Strict standard base64 with padding; nullopt on anything else.
std::optional<std::string> base64Decode(std::string_view text);

// First line of a trimmed body, cut to 240 bytes plus "..." for error texts.
std::string ResponseSnippet(Bytes body);
inline std::string ResponseSnippet(std::string_view body) { return ResponseSnippet(AsBytes(body)); }

// True when the text is empty after trimming Unicode white space.
bool isBlank(std::string_view s);

}  // namespace quote::auth
