#include "quote/core/config.h"

#include <array>
#include <filesystem>

#include "internal/support/text.h"
#include "quote/core/qrcode_login.h"

namespace quote {
namespace {

struct TextField {
  std::string_view key;
  std::string LoginSettings::*member;
};

// The endpoint, product and identity texts in field order, with their keys.
constexpr std::array<TextField, 21> kTextFields{{
    {"auth_public_key_url", &LoginSettings::AuthPublicKeyURL},
    {"auth_verify_url", &LoginSettings::AuthVerifyURL},
    {"auth_center_url", &LoginSettings::AuthCenterURL},
    {"auth_product", &LoginSettings::AuthProduct},
    {"auth_product_value", &LoginSettings::AuthProductValue},
    {"auth_product_name", &LoginSettings::AuthProductName},
    {"auth_qsid", &LoginSettings::AuthQSID},
    {"qsid", &LoginSettings::QSID},
    {"auth_version", &LoginSettings::AuthVersion},
    {"version", &LoginSettings::Version},
    {"auth_securities", &LoginSettings::AuthSecurities},
    {"product_name", &LoginSettings::ProductName},
    {"auth_mac", &LoginSettings::AuthMAC},
    {"auth_imei", &LoginSettings::AuthIMEI},
    {"imei", &LoginSettings::IMEI},
    {"auth_language", &LoginSettings::AuthLanguage},
    {"auth_user_agent", &LoginSettings::AuthUserAgent},
    {"cookie_url", &LoginSettings::CookieURL},
    {"cloud_base_url", &LoginSettings::CloudBaseURL},
    {"selfstock_query_url", &LoginSettings::SelfStockQueryURL},
    {"selfstock_modify_url", &LoginSettings::SelfStockModifyURL},
}};

struct DurationField {
  std::string_view key;
  std::chrono::nanoseconds Config::*member;
};
constexpr std::array<DurationField, 3> kDurationFields{{
    {"dial_timeout", &Config::DialTimeout},
    {"read_timeout", &Config::ReadTimeout},
    {"write_timeout", &Config::WriteTimeout},
}};

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

void writeText(JsonWriter& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

}  // namespace

Status Config::validate() const {
  if (DialTimeout.count() < 0) return Error::New("dial_timeout must be non-negative");
  if (ReadTimeout.count() < 0) return Error::New("read_timeout must be non-negative");
  if (WriteTimeout.count() < 0) return Error::New("write_timeout must be non-negative");
  if (MaxBodyLen < 0) return Error::New("max_body_len must be non-negative");
  if (MaxBodyLen > kMaxBodyLenLimit) {
    return Error::New("max_body_len must not exceed " + std::to_string(kMaxBodyLenLimit) + " bytes");
  }
  return {};
}

Config Config::withDefaults() const {
  Config c = *this;
  c.applyDefaults();
  return c;
}

void LoginSettings::applyDefaults() {
  if (MAC.empty()) MAC = kDefaultMAC;
  if (DialTimeout.count() == 0) DialTimeout = kDefaultDialTimeout;
  if (MaxBodyLen == 0) MaxBodyLen = kDefaultMaxBodyLen;
}

ProtocolClientOptions Config::toProtocolClientOptions() const {
  const Config c = withDefaults();
  ProtocolClientOptions o;
  static_cast<LoginSettings&>(o) = c;
  o.Username = trimmed(o.Username);
  o.SelectAddr = trimmed(c.AddrName);
  o.MAC = trimmed(o.MAC);
  for (const TextField& f : kTextFields) o.*f.member = trimmed(o.*f.member);
  return o;
}

void Config::WriteJSON(JsonWriter& w) const {
  w.BeginObject();
  writeText(w, "username", Username);
  writeText(w, "addr_name", AddrName);
  writeText(w, "mac", MAC);
  for (const DurationField& f : kDurationFields) {
    if ((this->*f.member).count() != 0) {
      w.Key(f.key);
      w.Int((this->*f.member).count());
    }
  }
  if (MaxBodyLen != 0) {
    w.Key("max_body_len");
    w.Int(MaxBodyLen);
  }
  writeText(w, "token_cache_dir", TokenCacheDir);
  for (const TextField& f : kTextFields) writeText(w, f.key, this->*f.member);
  w.EndObject();
}

std::string Config::ToJSON() const {
  JsonWriter w;
  WriteJSON(w);
  return w.Take();
}

Status DecodeValue(const json::RawValue& v, Config& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  auto members = json::Members(v);
  if (!members) return members.error();
  Config c = out;
  for (const json::Member& m : *members) {
    if (m.value.IsNull()) continue;
    if (m.name == "username") {
      QUOTE_TRY(json::DecodeValue(m.value, c.Username));
    } else if (m.name == "password") {
      std::string pw;
      QUOTE_TRY(json::DecodeValue(m.value, pw));
      c.Password = std::move(pw);
      WipeString(pw);
    } else if (m.name == "addr_name") {
      QUOTE_TRY(json::DecodeValue(m.value, c.AddrName));
    } else if (m.name == "mac") {
      QUOTE_TRY(json::DecodeValue(m.value, c.MAC));
    } else if (m.name == "max_body_len") {
      QUOTE_TRY(json::DecodeValue(m.value, c.MaxBodyLen));
    } else if (m.name == "token_cache_dir") {
      QUOTE_TRY(json::DecodeValue(m.value, c.TokenCacheDir));
    } else {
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

ClientOptions ClientOptions::initial() {
  ClientOptions o;
  o.Config.MAC = kDefaultMAC;
  o.Config.DialTimeout = kDefaultDialTimeout;
  o.Config.MaxBodyLen = kDefaultMaxBodyLen;
  return o;
}

void ClientOptions::SetLoginSource(std::shared_ptr<const ::quote::LoginSource> source) {
  Config.LoginSource = std::move(source);
}

void ClientOptions::SetQRCodeLogin(const QRCodeLoginOptions& options) {
  Config.LoginSource = std::make_shared<const QRCodeLogin>(options);
}

std::string resolveTokenFilePath(std::string_view dir, std::string_view name) {
  const std::string_view d = TrimSpace(dir);
  if (d.empty()) return std::string(name);
  return (std::filesystem::path(d) / std::filesystem::path(name)).lexically_normal().string();
}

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
