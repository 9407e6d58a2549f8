/*
 * Validates, fills defaults, resolves and serialises the client configuration. The two
 * member-pointer tables drive the JSON writer, the decoder and the trimming loop alike, so a text
 * or duration field listed there is written, read and trimmed without changing those loops.
 * toProtocolClientOptions works on a defaulted copy and never touches the caller's Config.
 * DecodeValue fills a copy and assigns it only when every member decodes. The last two helpers
 * build token file paths and compact string lists in place.
 */
#include "quote/core/config.h"

#include <array>
#include <filesystem>

#include "internal/support/text.h"
#include "quote/core/qrcode_login.h"

namespace quote {
namespace {

// Points at a LoginSettings member, so the same table serves a Config or a ProtocolClientOptions
// through their shared base.
struct TextField {
  std::string_view key;
  std::string LoginSettings::*member;
};

// The endpoint, product and identity texts in field order, with their keys.
constexpr std::array<TextField, 21> kTextFields{{
    {"auth_public_key_url", &LoginSettings::auth_public_key_url},
    {"auth_verify_url", &LoginSettings::auth_verify_url},
    {"auth_center_url", &LoginSettings::auth_center_url},
    {"auth_product", &LoginSettings::auth_product},
    {"auth_product_value", &LoginSettings::auth_product_value},
    {"auth_product_name", &LoginSettings::auth_product_name},
    {"auth_qsid", &LoginSettings::auth_qsid},
    {"qsid", &LoginSettings::qsid},
    {"auth_version", &LoginSettings::auth_version},
    {"version", &LoginSettings::version},
    {"auth_securities", &LoginSettings::auth_securities},
    {"product_name", &LoginSettings::product_name},
    {"auth_mac", &LoginSettings::auth_mac},
    {"auth_imei", &LoginSettings::auth_imei},
    {"imei", &LoginSettings::imei},
    {"auth_language", &LoginSettings::auth_language},
    {"auth_user_agent", &LoginSettings::auth_user_agent},
    {"cookie_url", &LoginSettings::cookie_url},
    {"cloud_base_url", &LoginSettings::cloud_base_url},
    {"selfstock_query_url", &LoginSettings::self_stock_query_url},
    {"selfstock_modify_url", &LoginSettings::self_stock_modify_url},
}};

struct DurationField {
  std::string_view key;
  std::chrono::nanoseconds Config::*member;
};
constexpr std::array<DurationField, 3> kDurationFields{{
    {"dial_timeout", &Config::dial_timeout},
    {"read_timeout", &Config::read_timeout},
    {"write_timeout", &Config::write_timeout},
}};

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// An empty text is left out, so decoding that JSON leaves the target's existing value in place.
void writeText(JsonWriter& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

}  // namespace

Status Config::validate() const {
  // Only negative values fail; zero dial time-out and body limit are later replaced by defaults,
  // while zero read and write time-outs stay zero.
  if (dial_timeout.count() < 0) return Error::New("dial_timeout must be non-negative");
  if (read_timeout.count() < 0) return Error::New("read_timeout must be non-negative");
  if (write_timeout.count() < 0) return Error::New("write_timeout must be non-negative");
  if (max_body_len < 0) return Error::New("max_body_len must be non-negative");
  if (max_body_len > kMaxBodyLenLimit) {
    return Error::New("max_body_len must not exceed " + std::to_string(kMaxBodyLenLimit) + " bytes");
  }
  return {};
}

Config Config::withDefaults() const {
  Config c = *this;
  c.applyDefaults();
  return c;
}

// Each default applies only to its zero or empty value, so a value already set is never
// overwritten.
void LoginSettings::applyDefaults() {
  if (mac.empty()) mac = kDefaultMAC;
  if (dial_timeout.count() == 0) dial_timeout = kDefaultDialTimeout;
  if (max_body_len == 0) max_body_len = kDefaultMaxBodyLen;
}

ProtocolClientOptions Config::toProtocolClientOptions() const {
  const Config c = withDefaults();
  ProtocolClientOptions o;
  // Assigning through the base copies every shared field, password, HTTP client and login source
  // included; addr_name is not in the base and is copied separately below.
  static_cast<LoginSettings&>(o) = c;
  o.username = trimmed(o.username);
  o.select_addr = trimmed(c.addr_name);
  o.mac = trimmed(o.mac);
  // The password is not in the table and stays untrimmed.
  for (const TextField& f : kTextFields) o.*f.member = trimmed(o.*f.member);
  return o;
}

void Config::WriteJSON(JsonWriter& w) const {
  w.BeginObject();
  writeText(w, "username", username);
  writeText(w, "addr_name", addr_name);
  writeText(w, "mac", mac);
  for (const DurationField& f : kDurationFields) {
    // Zero durations are omitted and the rest written as nanosecond counts, so the 5 second
    // default dial time-out appears as 5000000000.
    if ((this->*f.member).count() != 0) {
      w.Key(f.key);
      w.Int((this->*f.member).count());
    }
  }
  if (max_body_len != 0) {
    w.Key("max_body_len");
    w.Int(max_body_len);
  }
  writeText(w, "token_cache_dir", token_cache_dir);
  for (const TextField& f : kTextFields) writeText(w, f.key, this->*f.member);
  w.EndObject();
}

std::string Config::ToJSON() const {
  JsonWriter w;
  WriteJSON(w);
  return w.Take();
}

// A null document leaves out unchanged; a null member is skipped, not treated as empty.
Status DecodeValue(const json::RawValue& v, Config& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  auto members = json::Members(v);
  if (!members) return members.error();
  Config c = out;
  for (const json::Member& m : *members) {
    if (m.value.IsNull()) continue;
    if (m.name == "username") {
      QUOTE_TRY(json::DecodeValue(m.value, c.username));
    } else if (m.name == "password") {
      // The local is wiped after the move so no copy of the password is left in it.
      std::string pw;
      QUOTE_TRY(json::DecodeValue(m.value, pw));
      c.password = std::move(pw);
      WipeString(pw);
    } else if (m.name == "addr_name") {
      QUOTE_TRY(json::DecodeValue(m.value, c.addr_name));
    } else if (m.name == "mac") {
      QUOTE_TRY(json::DecodeValue(m.value, c.mac));
    } else if (m.name == "max_body_len") {
      QUOTE_TRY(json::DecodeValue(m.value, c.max_body_len));
    } else if (m.name == "token_cache_dir") {
      QUOTE_TRY(json::DecodeValue(m.value, c.token_cache_dir));
    } else {
      // Keys not matched above are looked up first among the durations, read as integer
      // nanoseconds, then among the texts; a key in neither table fails the whole decode and out
      // keeps its old value.
      bool found = false;
      for (const DurationField& f : kDurationFields) {
        if (f.key != m.name) continue;
        int64_t ns = 0;
        QUOTE_TRY(json::DecodeValue(m.value, ns));
        c.*f.member = std::chrono::nanoseconds(ns);
        found = true;
        break;
      }
      for (const TextField& f : kTextFields) {
        // found stops any further match once a key has been handled.
        if (found || f.key != m.name) continue;
        QUOTE_TRY(json::DecodeValue(m.value, c.*f.member));
        found = true;
      }
      if (!found) return json::ErrInvalidJSON;
    }
  }
  out = std::move(c);
  return {};
}

// Starts from the same values applyDefaults would fill, so options edit an already defaulted
// configuration.
ClientOptions ClientOptions::initial() {
  ClientOptions o;
  o.config.mac = kDefaultMAC;
  o.config.dial_timeout = kDefaultDialTimeout;
  o.config.max_body_len = kDefaultMaxBodyLen;
  return o;
}

void ClientOptions::SetLoginSource(std::shared_ptr<const ::quote::LoginSource> source) {
  config.login_source = std::move(source);
}

void ClientOptions::SetQRCodeLogin(const QRCodeLoginOptions& options) {
  config.login_source = std::make_shared<const QRCodeLogin>(options);
}

// Only the directory is trimmed; for example " a/./b " with "../t" gives "a/t" after lexical
// normalisation.
std::string resolveTokenFilePath(std::string_view dir, std::string_view name) {
  const std::string_view d = TrimSpace(dir);
  if (d.empty()) return std::string(name);
  return (std::filesystem::path(d) / std::filesystem::path(name)).lexically_normal().string();
}

// n never passes i, so each write lands on an entry already read; {" x ", "", "y"} becomes {"x",
// "y"}.
std::vector<std::string>& compactNonEmptyStrings(std::vector<std::string>& list) {
  size_t n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string t = trimmed(list[i]);
    if (t.empty()) continue;
    list[n++] = std::move(t);
  }
  list.resize(n);
  return list;
}

}  // namespace quote
