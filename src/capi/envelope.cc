/*
 * Decodes the request envelope and the session methods' parameters from JSON through one field
 * table per record, and holds the checks those values pass before anything runs. dispatch first
 * calls decodeRequest on the whole text. It then uses decodeParams (which reaches the DecodeValue
 * overloads here) on the raw params, the validate functions on the decoded records, and
 * requestTimeout on timeout_ms. Each check returns an error whose message is passed to the caller
 * unchanged.
 */
#include "capi/envelope.h"

#include <openssl/crypto.h>

#include "internal/support/text.h"

namespace quote::capi {

void AuthParams::ClearPassword() {
  // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop; clear then leaves the
  // string empty, so a second call does nothing.
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  password.clear();
}

Status DecodeValue(const json::RawValue& v, Request& out) {
  // params is kept as its raw JSON value instead of being decoded here, because its shape depends
  // on the method and each binder decodes it later.
  static constexpr std::array<json::Field<Request>, 3> kFields = {
      json::F<&Request::method>("method"),
      json::Field<Request>{"params",
                           [](const json::RawValue& raw, Request& r) -> Status {
                             r.params = raw;
                             return {};
                           }},
      json::F<&Request::timeout_ms>("timeout_ms"),
  };
  return json::DecodeObject(v, out, kFields);
}

Status DecodeValue(const json::RawValue& v, AuthParams& out) {
  static constexpr std::array<json::Field<AuthParams>, 4> kFields = {
      json::F<&AuthParams::username>("username"),
      json::F<&AuthParams::password>("password"),
      json::F<&AuthParams::session_dir>("session_dir"),
      json::F<&AuthParams::mac>("mac"),
  };
  return json::DecodeObject(v, out, kFields);
}

Status DecodeValue(const json::RawValue& v, QRParams& out) {
  static constexpr std::array<json::Field<QRParams>, 4> kFields = {
      json::F<&QRParams::session_dir>("session_dir"),
      json::F<&QRParams::timeout_seconds>("timeout_seconds"),
      json::F<&QRParams::poll_interval_ms>("poll_interval_ms"),
      json::F<&QRParams::cancel>("cancel"),
  };
  return json::DecodeObject(v, out, kFields);
}

Status DecodeValue(const json::RawValue& v, SessionParams& out) {
  static constexpr std::array<json::Field<SessionParams>, 1> kFields = {
      json::F<&SessionParams::session_dir>("session_dir"),
  };
  return json::DecodeObject(v, out, kFields);
}

RequestText decodeRequest(std::string_view text, Request& out) {
  // An empty or oversized text is reported as kInvalidUTF8, which dispatch words as "valid UTF-8
  // JSON within the size limit".
  if (text.empty() || text.size() > kMaxRequestBytes) return RequestText::kInvalidUTF8;
  size_t read = 0;
  auto v = json::Parse(text, &read);
  // The reader checks every text's UTF-8, and an accepted document holds
  // nothing else but ASCII: the whole text is looked at again only to tell a
  // refusal's reason, or past a NUL that ended the document.
  if (!v) return ValidUTF8(text) ? RequestText::kInvalidJSON : RequestText::kInvalidUTF8;
  if (read < text.size() && !ValidUTF8(text.substr(read))) return RequestText::kInvalidUTF8;
  // A top-level null leaves the request at its zero value (no method).
  if (v->kind != json::Kind::kObject && !v->IsNull()) return RequestText::kInvalidJSON;
  // A decoding failure of a known-shaped object, such as a field of the wrong type, is reported as
  // invalid JSON.
  return DecodeValue(*v, out) ? RequestText::kOk : RequestText::kInvalidJSON;
}

bool paramsEmpty(const std::optional<json::RawValue>& params) {
  // Absent and null parameters count as empty.
  if (!params || params->IsNull()) return true;
  // A non-object, such as [] or "x", is never empty, even when it holds nothing.
  if (params->kind != json::Kind::kObject) return false;
  auto members = json::Members(*params);
  return members && members->empty();
}

// The required test trims spaces, but the size limit and NUL test look at the untrimmed value.
// Example: "  " is "is required" when not optional, and accepted when optional.
Status validateBoundedString(std::string_view name, std::string_view value, size_t max_bytes, bool optional) {
  if (!optional && TrimSpace(value).empty()) return Error::New(std::string(name) + " is required");
  if (value.size() > max_bytes || value.find('\0') != std::string_view::npos) {
    return Error::New(std::string(name) + " is invalid");
  }
  return {};
}

Status validateAuthParams(const AuthParams& p) {
  QUOTE_TRY(validateBoundedString("username", p.username, 512, true));
  QUOTE_TRY(validateBoundedString("password", p.password, 4096, true));
  QUOTE_TRY(validateBoundedString("session_dir", p.session_dir, 4096, true));
  QUOTE_TRY(validateBoundedString("mac", p.mac, 128, true));
  // The username is judged after trimming and the password as given, so a username of spaces with
  // a password is refused. Both empty, or both set, passes.
  if (TrimSpace(p.username).empty() != p.password.empty()) {
    return Error::New("username and password must be provided together");
  }
  return {};
}

Status validateQRParams(const QRParams& p) {
  QUOTE_TRY(validateBoundedString("session_dir", p.session_dir, 4096, true));
  // Both bounds are inclusive: 0 and 600 pass, while -1 and 601 are refused.
  if (p.timeout_seconds < 0 || p.timeout_seconds > 600) {
    return Error::New("timeout_seconds must be between 0 and 600");
  }
  if (p.poll_interval_ms < 0 || p.poll_interval_ms > 30000) {
    return Error::New("poll_interval_ms must be between 0 and 30000");
  }
  // Together with the range above, this leaves 0 or 500..30000 for poll_interval_ms; 250 is
  // refused here.
  if (p.poll_interval_ms >= 1 && p.poll_interval_ms <= 499) {
    return Error::New("poll_interval_ms must be 0 or at least 500");
  }
  return {};
}

Result<std::chrono::milliseconds> requestTimeout(int64_t timeout_ms) {
  // 0 (also the value when timeout_ms is absent) means the 60000 ms default. Otherwise 1..600000
  // is taken as given; 5000 becomes 5 s.
  if (timeout_ms == 0) return std::chrono::milliseconds(60000);
  if (timeout_ms < 1 || timeout_ms > 600000) return Error::New("timeout_ms must be between 1 and 600000");
  return std::chrono::milliseconds(timeout_ms);
}

}  // namespace quote::capi
