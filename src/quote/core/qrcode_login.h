// QR-code login: ask the passport web service for a challenge, let the user
// scan it with the phone app, poll until the scan is confirmed. The
// confirmation carries the account and password for the ordinary HTTP login.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http.h"
#include "internal/support/result.h"
#include "quote/core/login_source.h"

namespace quote {

inline constexpr ErrorId ErrQRCodeLoginExpired{"qr code login expired"};
inline constexpr ErrorId ErrQRCodeLoginTimedOut{"qr code login timed out"};
inline constexpr ErrorId ErrQRCodeLoginPolling{"qr code login is already being polled"};
inline constexpr ErrorId ErrQRCodeLoginFinished{"qr code login challenge is finished"};

inline constexpr int64_t kQRCodeReplyLimit = 1048576;
inline constexpr int64_t kQRCodeImageLimit = 5242880;
inline constexpr std::chrono::milliseconds kQRCodeDefaultTimeout{120000};
inline constexpr std::chrono::milliseconds kQRCodeDefaultPollDelay{4000};

// "created", "waiting", "scanned", "expired" or "confirmed".
using QRCodeLoginState = std::string_view;
inline constexpr QRCodeLoginState kQRCodeLoginCreated = "created";
inline constexpr QRCodeLoginState kQRCodeLoginWaiting = "waiting";
inline constexpr QRCodeLoginState kQRCodeLoginScanned = "scanned";
inline constexpr QRCodeLoginState kQRCodeLoginExpired = "expired";
inline constexpr QRCodeLoginState kQRCodeLoginConfirmed = "confirmed";

struct QrCodeLoginSession;

// Copies share one session (polling and finished marks, the creating client).
class QRCodeLoginChallenge {
 public:
  std::string scan_url;
  std::string image_url;

  const std::string& id() const { return id_; }
  // Blank id or no session.
  bool valid() const;

 private:
  friend class QRCodeLogin;
  std::string id_;
  std::shared_ptr<QrCodeLoginSession> session_;
};

struct QRCodeLoginEvent {
  QRCodeLoginChallenge challenge;
  QRCodeLoginState state;
  int64_t protocol_status = 0;
  std::chrono::milliseconds retry_after{0};
};

struct QRCodeLoginOptions {
  std::string base_url;                        // blank: the built-in passport web service
  std::string scan_url_base;                   // blank: the built-in mobile page
  std::chrono::milliseconds timeout{0};        // 0: 120 s; used when the context has no deadline
  std::chrono::milliseconds poll_interval{0};  // 0: the server's hint (1..10 s) or 4 s
  std::shared_ptr<const HttpClient> http_client;
  std::function<void(const QRCodeLoginChallenge&)> on_challenge;
  std::function<void(const QRCodeLoginEvent&)> on_state_change;
};

// The service's replies. The creation reply gives the challenge id; a status
// reply its status (1 waiting, 2 scanned, 3 confirmed), for status 1 whether
// the challenge expired, the poll hint in seconds (0 when absent) and, for
// status 3, the credentials. Errors name what is missing or malformed.
struct QRCodeStatusReply {
  int64_t status = 0;
  bool expired = false;
  int64_t time_span = 0;
  std::string account;
  std::string password;
};
Result<std::string> ParseQRCodeCreationReply(const std::string& body);
Result<QRCodeStatusReply> ParseQRCodeStatusReply(const std::string& body);

// Immutable after construction; usable from any number of threads. Callbacks
// run on the calling thread, in event order; an exception they throw is
// ignored. The server's expiry, the deadline and cancellation stay apart:
// ErrQRCodeLoginExpired; an error matching both ErrQRCodeLoginTimedOut and
// ErrDeadlineExceeded; ErrCanceled unchanged.
class QRCodeLogin final : public LoginSource {
 public:
  explicit QRCodeLogin(QRCodeLoginOptions options) : options_(std::move(options)) {}

  Result<QRCodeLoginChallenge> Begin(const Context& ctx) const;
  // The image bytes as received (at most 5 MiB), unchecked.
  Result<std::string> FetchImage(const Context& ctx, const QRCodeLoginChallenge& challenge) const;
  // Polls until confirmed or expired; one poller per challenge at a time.
  Result<LoginCredentials> Wait(const Context& ctx, const QRCodeLoginChallenge& challenge) const;
  // Begin and Wait under one deadline with one client (http, else the
  // options' client, else a shared default client without a time-out).
  Result<LoginCredentials> Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const override;

  const QRCodeLoginOptions& options() const { return options_; }

 private:
  QRCodeLoginOptions options_;
};

}  // namespace quote
