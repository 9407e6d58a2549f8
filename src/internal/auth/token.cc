/*
 * Holds the login token's logic. It merges configurations with runtime defaults, builds an RSA key
 * from the hexadecimal modulus and exponent of the public-key reply, and bounds each reply field's
 * size. It also splits the "|"-joined passport into key/value fields and packs the passport with
 * its signature into the base64 windows Passport64 payload. Clone parses the passport once into a
 * shared read-only cache that copies reuse, while Fields and UserID fall back to scanning the text
 * when no cache exists. Scans of outside text draw steps from budget::StepBytes.
 */
#include "internal/auth/token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>

#include "internal/auth/device.h"
#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"

namespace quote::auth {
namespace {

// Far above any real key; bounds the work a hostile reply can ask for.
constexpr size_t kMaxModulusBits = 16384;
// Largest value an int16_t holds, since the payload writes its total length and signature length
// as little-endian int16.
constexpr int64_t kMaxPassport64Total = 32767;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// One or more hexadecimal digits, nothing else.
bool hexDigitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An optional sign and one or more hexadecimal digits.
bool isHexNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return hexDigitsOnly(s);
}

// Optional sign, then one or more hex digits, nothing else.
BnPtr parseHexBig(std::string_view s, bool* negative) {
  *negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    *negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!hexDigitsOnly(s)) return nullptr;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // 16384 bits at four bits per hex digit allows at most 4096 digits, so work on a hostile reply
  // stays bounded.
  if (s.size() > kMaxModulusBits / 4) return nullptr;
  std::string digits(s);
  BIGNUM* bn = nullptr;
  // BN_hex2bn returns how many characters it consumed; anything short of the whole string is
  // treated as unparsable.
  if (BN_hex2bn(&bn, digits.c_str()) != static_cast<int>(digits.size())) {
    BN_free(bn);
    return nullptr;
  }
  return BnPtr(bn);
}

}  // namespace

void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

bool isBlank(std::string_view s) { return TrimSpace(s).empty(); }

// Order matters: the MAC address is filled before imei, because a blank imei is computed from the
// (possibly just detected) MAC address.
AuthConfig AuthConfig::withRuntimeDefaults() const {
  AuthConfig out = *this;
  if (isBlank(out.product_value)) out.product_value = kDefaultProductValue;
  if (isBlank(out.qsid)) out.qsid = kDefaultQSID;
  if (isBlank(out.version)) out.version = kDefaultVersion;
  if (isBlank(out.mac_address)) out.mac_address = detectAuthMACAddress();
  if (isBlank(out.imei)) out.imei = ComputeAuthIMEI(out.mac_address);
  if (isBlank(out.language)) out.language = kDefaultLanguage;
  return out;
}

// public_key_url, verify_url, product, securities and user_agent get no runtime default, so they
// stay blank unless base or override sets them.
AuthConfig MergeAuthConfig(const AuthConfig& base, const AuthConfig& override) {
  AuthConfig out = base;
  auto take = [](std::string& dst, const std::string& src) {
    if (!isBlank(src)) dst = src;
  };
  take(out.public_key_url, override.public_key_url);
  take(out.verify_url, override.verify_url);
  take(out.product, override.product);
  take(out.product_value, override.product_value);
  take(out.qsid, override.qsid);
  take(out.version, override.version);
  take(out.securities, override.securities);
  take(out.mac_address, override.mac_address);
  take(out.imei, override.imei);
  take(out.language, override.language);
  take(out.user_agent, override.user_agent);
  return out.withRuntimeDefaults();
}

Result<RSAPublicKeyPtr> AuthPublicKey::RSAPublicKey() const {
  bool neg = false;
  BnPtr n = parseHexBig(TrimSpace(modulus), &neg);
  if (!n || neg || BN_is_zero(n.get())) return Error::New("invalid rsa modulus");
  std::string_view exponent = TrimSpace(public_exponent);
  BnPtr e = parseHexBig(exponent, &neg);
  // A well-formed number refused only for its length does not fit either.
  if (!e) return Error::New(isHexNumber(exponent) ? "rsa exponent too large" : "invalid rsa exponent");
  // Exponents wider than 63 bits are refused even when they parse. A negative or zero exponent is
  // only checked afterwards, so an oversized negative number reports "too large".
  if (BN_num_bits(e.get()) > 63) return Error::New("rsa exponent too large");
  if (neg || BN_is_zero(e.get())) return Error::New("invalid rsa exponent");

  // Every failure while assembling the OpenSSL key reports "invalid rsa modulus", whichever
  // parameter caused it.
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> bld(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return Error::New("invalid rsa modulus");
  }
  std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(bld.get()), &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                            &EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || key == nullptr) {
    return Error::New("invalid rsa modulus");
  }
  return RSAPublicKeyPtr(key);
}

namespace {

// Example: a 70000-byte modulus against 65536 yields "public key response field modulus too large:
// 70000 bytes (limit 65536)".
Status checkSize(std::string_view what, std::string_view name, const std::string& value, size_t limit) {
  if (value.size() <= limit) return {};
  return Error::New(std::string(what) + " field " + std::string(name) + " too large: " +
                    std::to_string(value.size()) + " bytes (limit " + std::to_string(limit) + ")");
}

// Calls f(key, value) for every passport piece with a non-blank key, in order.
// The text is bounded where it enters a token; each piece still draws its
// steps, and a deadline met here shows at the caller's next check.
template <typename F>
void forEachPassportField(std::string_view passport, F&& f) {
  while (true) {
    size_t bar = passport.find('|');
    std::string_view piece = passport.substr(0, bar);
    (void)budget::StepBytes(piece.size());
    piece = TrimSpace(piece);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view key = TrimSpace(piece.substr(0, eq));
      // A piece without "=" gives its whole text as key with an empty value; "a=b=c" gives key "a"
      // and value "b=c".
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : TrimSpace(piece.substr(eq + 1));
      if (!key.empty()) f(key, value);
    }
    if (bar == std::string_view::npos) break;
    passport.remove_prefix(bar + 1);
  }
}

// The number of bytes "|" -> "\r\n" makes of text: one more per bar.
size_t crlfSize(std::string_view text) {
  (void)budget::StepBytes(text.size());
  // Example: "a|b" becomes "a\r\nb", 3 + 1 = 4 bytes.
  return text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '|'));
}

}  // namespace

// QUOTE_TRY returns at the first oversized field, so only that field is reported, in the listed
// order.
Status CheckReplySizes(const AuthPublicKey& key) {
  constexpr std::string_view kWhat = "public key response";
  QUOTE_TRY(checkSize(kWhat, "error_message", key.error_message, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "rsa_version", key.rsa_version, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "modulus", key.modulus, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "pubkey", key.pubkey, kMaxLoginFieldBytes));
  return checkSize(kWhat, "public_exponent", key.public_exponent, kMaxLoginFieldBytes);
}

Status CheckReplySizes(const AuthSession& session) {
  constexpr std::string_view kWhat = "login response";
  QUOTE_TRY(checkSize(kWhat, "error_message", session.error_message, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "rsa_version", session.rsa_version, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "user_id", session.user_id, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "account", session.account, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "session_id", session.session_id, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "expires", session.expires, kMaxLoginFieldBytes));
  return checkSize(kWhat, "third_sign", session.third_sign, kMaxLoginFieldBytes);
}

Status CheckReplySizes(const AuthPassport& passport) {
  constexpr std::string_view kWhat = "passport response";
  QUOTE_TRY(checkSize(kWhat, "error_message", passport.error_message, kMaxLoginFieldBytes));
  QUOTE_TRY(checkSize(kWhat, "passport", passport.passport_value_string, kMaxPassportBytes));
  return checkSize(kWhat, "signature", passport.signature, kMaxLoginFieldBytes);
}

size_t passportFieldBound(std::string_view passport) {
  (void)budget::StepBytes(passport.size());
  // Empty pieces and blank keys still count, so the bound is never below the number of fields
  // parsing can yield; "a=1||b=2" gives 3.
  return static_cast<size_t>(std::count(passport.begin(), passport.end(), '|')) + 1;
}

PassportFieldMap parseAuthPassportFields(std::string_view passport) {
  PassportFieldMap out;
  forEachPassportField(passport, [&](std::string_view key, std::string_view value) {
    // insert_or_assign makes a later duplicate key replace an earlier one.
    out.insert_or_assign(std::string(key), std::string(value));
  });
  return out;
}

PassportFieldMap AuthPassport::Fields() const {
  // Returns a copy of the shared map, so callers may change it freely.
  if (fields_cache.has_value()) return *fields_cache;
  return parseAuthPassportFields(passport_value_string);
}

std::string AuthPassport::FixedPassportValueString() const {
  if (!need_fix_passport) return passport_value_string;
  // With no "|signlength", find gives npos and substr keeps the whole text.
  size_t cut = passport_value_string.find("|signlength");
  return passport_value_string.substr(0, cut);
}

Result<std::string> AuthPassport::MakePassport64Value() const {
  std::string_view fixed = passport_value_string;
  // Same cut as FixedPassportValueString, kept as a view so nothing is copied before the size
  // check.
  if (need_fix_passport) fixed = fixed.substr(0, fixed.find("|signlength"));
  // Checked before anything is built: GBK takes at least two bytes for every
  // three of UTF-8 (or fails), so a text past this bound cannot fit.
  const size_t crlf = crlfSize(fixed) + 2;
  // The 6 is the header and trailer bytes written below. Example: "a|b" gives crlf = 4 + 2 = 6, so
  // atLeast = (12 + 2) / 3 + 6 = 10.
  const int64_t atLeast = static_cast<int64_t>((2 * crlf + 2) / 3) + 6;
  if (atLeast > kMaxPassport64Total) {
    return Error::New("auth passport payload too large: at least " + std::to_string(atLeast));
  }
  std::string text(fixed);
  QUOTE_TRY(ReplaceAll(text, "|", "\r\n"));
  text.append("\r\n");
  Result<std::string> passport = codec::EncodeUTF8ToGBK(text);
  if (!passport) return passport.error();
  Result<std::string> sig_gbk = codec::EncodeUTF8ToGBK(signature);
  if (!sig_gbk) return sig_gbk.error();
  // The signature is GBK-encoded before its letter-hex pairs are decoded into raw bytes.
  std::string sig = decodeLetterHex(*sig_gbk);

  // Total counts 2 length bytes, the 0x06 tag, 2 signature-length bytes and the trailing NUL.
  // Example: a 128-byte signature and a 1000-byte passport give 1134.
  int64_t total = static_cast<int64_t>(sig.size()) + static_cast<int64_t>(passport->size()) + 6;
  if (total > kMaxPassport64Total) {
    return Error::New("auth passport payload too large: " + std::to_string(total));
  }
  std::string payload;
  payload.reserve(static_cast<size_t>(total));
  // The check above keeps total at or below 32767, so the int16 casts here and for the signature
  // length keep their values.
  AppendLE<int16_t>(payload, static_cast<int16_t>(total));
  payload.push_back(0x06);
  AppendLE<int16_t>(payload, static_cast<int16_t>(sig.size()));
  payload.append(sig);
  payload.append(*passport);
  payload.push_back('\0');
  return base64Encode(payload);
}

// Once the cache is filled, later clones copy only its shared pointer, so a token's copies parse
// the passport a single time.
AuthToken AuthToken::Clone() const {
  AuthToken out = *this;
  out.config = config.withRuntimeDefaults();
  if (!out.auth_passport.fields_cache.has_value()) {
    out.auth_passport.fields_cache = parseAuthPassportFields(auth_passport.passport_value_string);
  }
  return out;
}

std::unique_ptr<QuoteAuthToken> AuthToken::CloneAuthToken() const {
  return std::make_unique<AuthToken>(Clone());
}

// A plain copy, without the runtime defaults or cache filling that Clone adds.
std::unique_ptr<AuthToken> AuthToken::CoreToken() const { return std::make_unique<AuthToken>(*this); }

std::string AuthToken::PassportValue() const {
  // The comparison is exact, so "Mac" or "mac " takes the fixed-passport path.
  if (flavor == kAuthFlavorMac) return auth_passport.passport_value_string;
  return auth_passport.FixedPassportValueString();
}

std::string AuthToken::UserID() const {
  // One look-up, never a copy of the fields: the last "userid" piece wins.
  std::optional<std::string_view> found;
  if (auth_passport.fields_cache.has_value()) {
    if (auto it = auth_passport.fields_cache->find("userid"); it != auth_passport.fields_cache->end()) {
      found = it->second;
    }
  } else {
    // Without a cache, the whole text is scanned and each "userid" piece overwrites found, so the
    // last one wins.
    forEachPassportField(auth_passport.passport_value_string, [&](std::string_view key, std::string_view value) {
      if (key == "userid") found = value;
    });
  }
  if (found) {
    std::string_view id = TrimSpace(*found);
    if (!id.empty()) return std::string(id);
  }
  // A blank or missing passport userid falls back to the session reply's user_id.
  return std::string(TrimSpace(info.user_id));
}

std::string decodeLetterHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Reads letters in pairs and ignores an odd last one. Example: "BA" gives lo = 1 and hi = 0, so
  // byte 0x01; encodeLetterHex of 0x01 gives "BA" back.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    unsigned lo = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('A');
    unsigned hi = static_cast<unsigned char>(text[i + 1]) - static_cast<unsigned>('A');
    out.push_back(static_cast<char>((hi * 16 + lo) & 0xFF));
  }
  return out;
}

std::string encodeLetterHex(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(static_cast<char>('A' + (b & 15)));
    out.push_back(static_cast<char>('A' + (b >> 4)));
  }
  return out;
}

std::string base64Encode(Bytes bytes) {
  // The buffer is four characters per started three-byte group; 5 input bytes give 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // EVP_EncodeBlock writes padded base64 without newlines and returns its length; a non-positive
  // result leaves an empty string.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Only whole four-character groups are accepted, so "abc" is rejected.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // "=" is taken only in the last group and only in its third or fourth place; "a===" fails
      // because its second "=" is read as a letter.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, any later non-"=" character rejects the text, as in "ab=c".
      if (pad > 0) return std::nullopt;
      v[j] = value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Example: "TQ==" gives T = 19 and Q = 16 with pad 2, so only n >> 16 = 77 ('M') is kept.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string ResponseSnippet(Bytes body) {
  std::string_view text = TrimSpace(AsText(body));
  if (text.empty()) return {};
  text = text.substr(0, text.find('\n'));
  // The cut is by bytes, 240 at most, with "..." marking that more followed.
  if (text.size() > 240) return std::string(text.substr(0, 240)) + "...";
  return std::string(text);
}

}  // namespace quote::auth
