/*
 * Builds the auth pack bytes in one of two layouts, chosen by the token. The default layout is a
 * GBK "key=value" body built from the merged config and passport fields. It is prefixed by a
 * header carrying the GBK language and a little-endian 16-bit body length. The mac layout wraps
 * the signature and passport into a length-framed payload and base64s it into a GBK request body.
 * That body gets a fixed marker and the same 16-bit length in front. Each size limit matches the
 * width of the field that records it, and values that could break lines are refused first.
 */
#include "internal/auth/authpack.h"

#include <algorithm>

#include "internal/auth/token.h"
#include "internal/codec/gbk.h"
#include "internal/support/bytes.h"
#include "internal/support/text.h"

namespace quote::auth {
namespace {

// The body length is written as a 16-bit little-endian value, so 65535 is the most it can record.
constexpr size_t kMaxBody = 65535;
// The language length occupies a single header byte.
constexpr size_t kMaxLanguage = 255;
// Bounds the signature and the encoded passport, each on its own.
constexpr size_t kMaxMacComponent = 32767;
constexpr size_t kMaxMacPayload = 32767;
constexpr std::string_view kMacMarker{"\x41\x09\x00zh_CN.GBK", 12};

// The body is "key=value" lines: a line break or NUL inside a value would
// forge extra lines, so such a value is refused.
Status checkPackValue(std::string_view key, std::string_view value) {
  // The three-byte view includes the NUL, where a plain literal would end.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error::New("auth pack value " + std::string(key) + " contains CR, LF or NUL");
  }
  return {};
}

}  // namespace

// Every line, the last one included, ends with "\n". Keys and values are joined without escaping,
// so callers must check values first.
std::string dictionaryToINI(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out.append(k).append("=").append(v).append("\n");
  return out;
}

Result<std::string> AuthToken::AuthPackBytes(const AuthConfig& override) const {
  // Override fields are merged over the token's own config before either layout reads them.
  AuthConfig cfg = MergeAuthConfig(config, override);
  if (UsesMacAuthPackFormat()) {
    return BuildMacAuthPackBytes(info.account, auth_passport.passport_value_string, auth_passport.signature,
                                 cfg.version, cfg.mac_address);
  }
  Result<std::string> passport64 = auth_passport.MakePassport64Value();
  if (!passport64) return passport64.error();
  Result<std::string> mac = codec::EncodeUTF8ToGBK(cfg.mac_address);
  if (!mac) return mac.error();
  Result<std::string> language = codec::EncodeUTF8ToGBK(cfg.language);
  if (!language) return language.error();
  if (language->size() > kMaxLanguage) {
    return Error::New("language marker too long: " + std::to_string(language->size()));
  }
  std::string user = UserID();
  // A blank user ID falls back to the trimmed account.
  if (TrimSpace(user).empty()) user = std::string(TrimSpace(info.account));

  std::vector<std::pair<std::string, std::string>> lines = {
      {"Ask", "login"},    {"C-Version", cfg.product_value + cfg.version},
      {"UserName", user},  {"C-Language", cfg.language},
      {"Qsid", cfg.qsid},  {"Passport64", *passport64},
      {"VerifyType", "1"}, {"Mac64", base64Encode(*mac)},
  };
  // Keys are fixed, so only values are checked. The raw C-Language value is checked here, while
  // its GBK form goes into the header.
  for (const auto& [k, v] : lines) QUOTE_TRY(checkPackValue(k, v));
  std::string ini = dictionaryToINI(lines);
  // The list is never empty, so the text always ends with a line feed to drop.
  ini.pop_back();  // no line feed after the last line
  Result<std::string> body = codec::EncodeUTF8ToGBK(ini);
  if (!body) return body.error();
  // Checked after encoding, because the GBK size can differ from the UTF-8 size.
  if (body->size() > kMaxBody) return Error::New("auth ini body too large: " + std::to_string(body->size()));

  // The layout is a fixed first byte, the language length, a zero byte, the GBK language, the
  // 16-bit length and the body. For example, a 9-byte language and a 200-byte body give 3 + 9 + 2
  // + 200 = 214 bytes.
  std::string out;
  out.reserve(3 + language->size() + 2 + body->size());
  out.push_back(0x41);
  out.push_back(static_cast<char>(language->size()));
  out.push_back('\0');
  out.append(*language);
  AppendLE<uint16_t>(out, static_cast<uint16_t>(body->size()));
  out.append(*body);
  return out;
}

// A null token is reported as an error instead of being dereferenced.
Result<std::string> AuthPackBytes(const AuthToken* token, const AuthConfig& override) {
  if (token == nullptr) return Error::New("nil auth token");
  return token->AuthPackBytes(override);
}

Result<std::string> BuildMacAuthPackBytes(std::string_view account, std::string_view passport,
                                          std::string_view signature, std::string_view version,
                                          std::string_view mac_address) {
  // Only version and account enter the body as plain text; the passport and the MAC go in as
  // base64.
  QUOTE_TRY(checkPackValue("C-Version", version));
  QUOTE_TRY(checkPackValue("UserName", account));
  std::string sig = decodeLetterHex(signature);
  // Keeps the passport up to, but not including, the first "signlength="; the whole passport is
  // kept when it is absent.
  std::string_view fixed = passport.substr(0, passport.find("signlength="));
  // Checked before anything is built: GBK takes at least two bytes for every
  // three of UTF-8 (or fails), so a text past this bound cannot fit.
  const size_t crlf = fixed.size() + static_cast<size_t>(std::count(fixed.begin(), fixed.end(), '|')) + 1;
  // crlf is the length after each '|' becomes two bytes and a space is appended. For example, 10
  // bytes with two '|' give 13, so the result is at least (26 + 2) / 3 = 9 GBK bytes.
  if (const size_t atLeast = (2 * crlf + 2) / 3; atLeast > kMaxMacComponent) {
    return Error::New("mac auth passport component too large: signature=" + std::to_string(sig.size()) +
                      " passport=at least " + std::to_string(atLeast));
  }
  std::string text(fixed);
  text.push_back(' ');
  QUOTE_TRY(ReplaceAll(text, "|", "\r\n"));
  Result<std::string> p = codec::EncodeUTF8ToGBK(text);
  if (!p) return Error::Wrap("encode mac passport to GBK", p.error());
  // These are the exact checks after encoding; the signature is bounded only here.
  if (sig.size() > kMaxMacComponent || p->size() > kMaxMacComponent) {
    return Error::New("mac auth passport component too large: signature=" + std::to_string(sig.size()) +
                      " passport=" + std::to_string(p->size()));
  }
  std::string payload;
  payload.reserve(5 + sig.size() + p->size());
  payload.append("\x2D\x80\x00", 3);  // type, then a length field that is always 128
  payload.append(sig);
  payload.append(*p);
  // The two extra bytes are the length prefix itself, so total counts the whole frame.
  size_t total = payload.size() + 2;
  if (total > kMaxMacPayload) return Error::New("mac auth passport payload too large: " + std::to_string(total));
  std::string framed;
  framed.reserve(total);
  AppendLE<uint16_t>(framed, static_cast<uint16_t>(total));
  framed.append(payload);

  // Mac64 here is the base64 of the address text as given, with no GBK step, unlike the default
  // layout.
  std::string body_text = "Ask=login\nc1\npassport64=" + base64Encode(framed) + "\nC-Version=" +
                          std::string(version) + "\nMac64=" + base64Encode(mac_address) +
                          "\nUserName=" + std::string(account) + "\n";
  Result<std::string> body = codec::EncodeUTF8ToGBK(body_text);
  if (!body) return Error::Wrap("encode mac auth request to GBK", body.error());
  if (body->size() > kMaxBody) {
    return Error::New("mac auth request body too large: " + std::to_string(body->size()));
  }
  // The output is the marker, the 16-bit little-endian body length, then the body.
  std::string out;
  out.reserve(kMacMarker.size() + 2 + body->size());
  out.append(kMacMarker);
  AppendLE<uint16_t>(out, static_cast<uint16_t>(body->size()));
  out.append(*body);
  return out;
}

}  // namespace quote::auth
