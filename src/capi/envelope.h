// The request and response envelopes, the session methods' parameter records
// and the checks every request passes before anything runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/json_reader.h"
#include "internal/support/out_buffer.h"
#include "internal/support/result.h"

namespace quote::capi {

inline constexpr size_t kMaxRequestBytes = 1048576;

inline constexpr std::string_view kInternalFailureText =
    R"({"ok":false,"error":{"code":"internal_failure","message":"request could not be completed"}})";
inline constexpr std::string_view kEncodeFailedText =
    R"({"ok":false,"error":{"code":"encode_failed","message":"failed to encode response"}})";

// Public messages shared by several handlers.
inline constexpr std::string_view kMsgNotCompleted = "request could not be completed";
inline constexpr std::string_view kMsgCredentialsUnavailable = "login credentials or a saved session are unavailable";

struct ApiError {
  std::string code;
  std::string message;
  int64_t retry_after_ms = 0;
};

// A response record. `data` is already-encoded JSON; `encode_failed` turns the
// whole response into the fixed encoding-failure text.
struct Response {
  bool ok = false;
  std::optional<std::string> data;
  std::optional<ApiError> error;
  bool encode_failed = false;
  // The whole response text, when a large result was written in place.
  std::optional<OutBuf> envelope;

  static Response Success(std::optional<std::string> data_json) { return {true, std::move(data_json), {}, false, {}}; }
  static Response Failure(std::string code, std::string message, int64_t retry_after_ms = 0) {
    return {false, std::nullopt, ApiError{std::move(code), std::move(message), retry_after_ms}, false, {}};
  }
};

struct Request {
  std::string method;
  std::optional<json::RawValue> params;  // exact text; absent when not given
  int64_t timeout_ms = 0;
};

// A password is wiped from memory when the record goes away.
struct AuthParams {
  std::string username;
  std::string password;
  std::string session_dir;
  std::string mac;
  AuthParams() = default;
  AuthParams(const AuthParams&) = delete;
  AuthParams& operator=(const AuthParams&) = delete;
  ~AuthParams() { ClearPassword(); }
  void ClearPassword();
};

struct QRParams {
  std::string session_dir;
  int64_t timeout_seconds = 0;
  int64_t poll_interval_ms = 0;
  bool cancel = false;
};

struct SessionParams {
  std::string session_dir;
};

Status DecodeValue(const json::RawValue& v, Request& out);
Status DecodeValue(const json::RawValue& v, AuthParams& out);
Status DecodeValue(const json::RawValue& v, QRParams& out);
Status DecodeValue(const json::RawValue& v, SessionParams& out);

// Why a request text was refused.
enum class RequestText { kOk, kInvalidUTF8, kInvalidJSON };

// Strict decoding of a request text into the envelope, in one pass over the
// text: kInvalidUTF8 for a text that is empty, over kMaxRequestBytes or not
// valid UTF-8; kInvalidJSON for any other failure.
RequestText decodeRequest(std::string_view text, Request& out);

// Empty or null parameters read as {}; anything else must decode strictly.
template <typename T>
Status decodeParams(const std::optional<json::RawValue>& params, T& out) {
  if (!params || params->IsNull()) return {};
  return DecodeValue(*params, out);
}

// True when the parameters are absent, null or an empty object.
bool paramsEmpty(const std::optional<json::RawValue>& params);

Status validateBoundedString(std::string_view name, std::string_view value, size_t max_bytes, bool optional);
Status validateAuthParams(const AuthParams& p);
Status validateQRParams(const QRParams& p);
Result<std::chrono::milliseconds> requestTimeout(int64_t timeout_ms);

}  // namespace quote::capi
