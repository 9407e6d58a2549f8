// Client configuration, the resolved options of one protocol connection and
// the option mechanism of the constructor.
#pragma once

#include "internal/support/limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/http.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_writer.h"
#include "internal/support/result.h"
#include "internal/support/secret.h"
#include "quote/core/login_source.h"

namespace quote {

struct QRCodeLoginOptions;
struct ProtocolClientOptions;

inline constexpr std::string_view kDefaultMAC = "0a:7e:15:d2:c6:39";
inline constexpr std::chrono::nanoseconds kDefaultDialTimeout = std::chrono::seconds(5);
inline constexpr int64_t kDefaultMaxBodyLen = 16777216;
inline constexpr int64_t kMaxBodyLenLimit = kMaxPayloadBytes;

// What the login, the connection and the cloud read, the same in the
// configuration and in the options of one connection: the account, the MAC,
// the time-outs and body limit, the HTTP client, the login source and the
// endpoint, product and identity texts.
struct LoginSettings {
  std::string username;
  SecretString password;
  std::string mac;
  std::chrono::nanoseconds dial_timeout{0};
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  int64_t max_body_len = 0;
  std::shared_ptr<const HttpClient> http_client;
  std::shared_ptr<const ::quote::LoginSource> login_source;
  std::string auth_public_key_url;
  std::string auth_verify_url;
  std::string auth_center_url;
  std::string auth_product;
  std::string auth_product_value;
  std::string auth_product_name;
  std::string auth_qsid;
  std::string qsid;
  std::string auth_version;
  std::string version;
  std::string auth_securities;
  std::string product_name;
  std::string auth_mac;
  std::string auth_imei;
  std::string imei;
  std::string auth_language;
  std::string auth_user_agent;
  std::string cookie_url;
  std::string cloud_base_url;
  std::string self_stock_query_url;
  std::string self_stock_modify_url;

  // Empty MAC, zero dial time-out and zero body limit get their defaults.
  void applyDefaults();
};

// The client configuration. Durations are nanoseconds; the JSON form omits
// empty and zero values and never carries the password, the HTTP client or
// the login source.
struct Config : LoginSettings {
  std::string addr_name;
  std::string token_cache_dir;

  // The five checks in order; the first failure.
  Status validate() const;
  // Empty MAC, zero dial time-out and zero body limit get their defaults.
  Config withDefaults() const;
  ProtocolClientOptions toProtocolClientOptions() const;

  // The JSON form (no password, no HTTP client, no login source).
  void WriteJSON(JsonWriter& w) const;
  std::string ToJSON() const;
};

// Reads the JSON form; "password" is accepted on input. Unknown keys fail.
Status DecodeValue(const json::RawValue& v, Config& out);

// The resolved options of one protocol connection: Config's fields in order,
// addr_name as select_addr, no token_cache_dir; texts but the password trimmed.
struct ProtocolClientOptions : LoginSettings {
  std::string select_addr;
};

// What option functions edit.
struct ClientOptions {
  ::quote::Context context = ::quote::Context::Background();
  ::quote::Config config;
  bool connect = true;
  std::optional<Error> err;

  void SetLoginSource(std::shared_ptr<const ::quote::LoginSource> source);
  void SetQRCodeLogin(const QRCodeLoginOptions& options);

  // Background context, Connect, the default MAC, dial time-out and body limit.
  static ClientOptions initial();
};

class ClientOption {
 public:
  virtual ~ClientOption() = default;
  virtual void ApplyClientOption(ClientOptions* options) const = 0;
};

class ClientOptionFunc final : public ClientOption {
 public:
  ClientOptionFunc() = default;
  explicit ClientOptionFunc(std::function<void(ClientOptions*)> fn) : fn_(std::move(fn)) {}
  void ApplyClientOption(ClientOptions* options) const override {
    if (fn_) fn_(options);
  }

 private:
  std::function<void(ClientOptions*)> fn_;
};

using ClientOptionPtr = std::shared_ptr<const ClientOption>;

// The trimmed directory joined with the name; a blank directory gives the name.
std::string resolveTokenFilePath(std::string_view dir, std::string_view name);

// Trims every entry, keeps the non-empty ones in order at the front of list
// and shrinks it to them.
std::vector<std::string>& compactNonEmptyStrings(std::vector<std::string>& list);

}  // namespace quote
