#include "quote/core/config.h"

#include <array>
#include <filesystem>

#include "internal/support/text.h"
#include "quote/core/qrcode_login.h"

namespace quote {
namespace {

struct TextField {
  std::string_view key;
  std::string Config::*config;
  std::string ProtocolClientOptions::*options;
};

// The endpoint, product and identity texts in field order, with their keys.
constexpr std::array<TextField, 21> kTextFields{{
    {"auth_public_key_url", &Config::AuthPublicKeyURL, &ProtocolClientOptions::AuthPublicKeyURL},
    {"auth_verify_url", &Config::AuthVerifyURL, &ProtocolClientOptions::AuthVerifyURL},
    {"auth_center_url", &Config::AuthCenterURL, &ProtocolClientOptions::AuthCenterURL},
    {"auth_product", &Config::AuthProduct, &ProtocolClientOptions::AuthProduct},
    {"auth_product_value", &Config::AuthProductValue, &ProtocolClientOptions::AuthProductValue},
    {"auth_product_name", &Config::AuthProductName, &ProtocolClientOptions::AuthProductName},
    {"auth_qsid", &Config::AuthQSID, &ProtocolClientOptions::AuthQSID},
    {"qsid", &Config::QSID, &ProtocolClientOptions::QSID},
    {"auth_version", &Config::AuthVersion, &ProtocolClientOptions::AuthVersion},
    {"version", &Config::Version, &ProtocolClientOptions::Version},
    {"auth_securities", &Config::AuthSecurities, &ProtocolClientOptions::AuthSecurities},
    {"product_name", &Config::ProductName, &ProtocolClientOptions::ProductName},
    {"auth_mac", &Config::AuthMAC, &ProtocolClientOptions::AuthMAC},
    {"auth_imei", &Config::AuthIMEI, &ProtocolClientOptions::AuthIMEI},
    {"imei", &Config::IMEI, &ProtocolClientOptions::IMEI},
    {"auth_language", &Config::AuthLanguage, &ProtocolClientOptions::AuthLanguage},
    {"auth_user_agent", &Config::AuthUserAgent, &ProtocolClientOptions::AuthUserAgent},
    {"cookie_url", &Config::CookieURL, &ProtocolClientOptions::CookieURL},
    {"cloud_base_url", &Config::CloudBaseURL, &ProtocolClientOptions::CloudBaseURL},
    {"selfstock_query_url", &Config::SelfStockQueryURL, &ProtocolClientOptions::SelfStockQueryURL},
    {"selfstock_modify_url", &Config::SelfStockModifyURL, &ProtocolClientOptions::SelfStockModifyURL},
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
  if (c.MAC.empty()) c.MAC = kDefaultMAC;
  if (c.DialTimeout.count() == 0) c.DialTimeout = kDefaultDialTimeout;
  if (c.MaxBodyLen == 0) c.MaxBodyLen = kDefaultMaxBodyLen;
  return c;
}

void ProtocolClientOptions::applyDefaults() {
  if (MAC.empty()) MAC = kDefaultMAC;
  if (DialTimeout.count() == 0) DialTimeout = kDefaultDialTimeout;
  if (MaxBodyLen == 0) MaxBodyLen = kDefaultMaxBodyLen;
}

ProtocolClientOptions Config::toProtocolClientOptions() const {
  const Config c = withDefaults();
  ProtocolClientOptions o;
  o.Username = trimmed(c.Username);
  o.Password = c.Password;
  o.SelectAddr = trimmed(c.AddrName);
  o.MAC = trimmed(c.MAC);
  o.DialTimeout = c.DialTimeout;
  o.ReadTimeout = c.ReadTimeout;
  o.WriteTimeout = c.WriteTimeout;
  o.MaxBodyLen = c.MaxBodyLen;
  o.HTTPClient = c.HTTPClient;
  o.LoginSource = c.LoginSource;
  for (const TextField& f : kTextFields) o.*f.options = trimmed(c.*f.config);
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
  for (const TextField& f : kTextFields) writeText(w, f.key, this->*f.config);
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
        QUOTE_TRY(json::DecodeValue(m.value, c.*f.config));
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
