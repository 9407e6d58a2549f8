/*
 * Turns one request text into one response record and back into text. dispatch decodes the
 * envelope, trims and checks the method name and timeout, then sends the session methods (auth,
 * _close/logout, methods/version, auth_qrcode) to their own handlers; any other name goes through
 * the public method table, is bound to its parameters and run by runPublicMethod. On every path
 * the parameters are decoded and checked before the per-method rate limiter is consulted, so a
 * refused request never uses the method's slot. publicFailure maps internal errors to public
 * codes. marshalResponse and marshalResponseBuffer encode the record, preferring a prebuilt
 * envelope.
 */
#include "capi/dispatch.h"

#include "capi/methods.h"
#include "capi/session.h"
#include "internal/support/json_writer.h"
#include "internal/support/limits.h"
#include "internal/support/text.h"
#include "quote/core/errors.h"

namespace quote::capi {

namespace {

// Every refusal of a malformed request shares the invalid_request code and differs only in
// message.
Response invalid(std::string message) { return Response::Failure("invalid_request", std::move(message)); }

// Both answers never change: each is built once, as the whole response text.
Response fixedResponse(const std::string& text) {
  Response r;
  r.ok = true;
  r.envelope = OutBuf(text);
  return r;
}

Response versionResponse() {
  // Built on first use; the language guarantees the initializer runs once even when several
  // threads ask at the same time.
  static const std::string text = [] {
    JsonWriter w;
    w.Frame(R"({"ok":true,"data":)");
    w.BeginObject();
    w.Key("abi_version");
    w.String(kABIVersion);
    w.Key("toolchain");
    w.String(QUOTE_COMPILER_VERSION);
    w.EndObject();
    w.Frame("}");
    return w.Take();
  }();
  return fixedResponse(text);
}

Response methodsResponse() {
  static const std::string text = [] {
    JsonWriter w;
    w.Frame(R"({"ok":true,"data":)");
    w.BeginArray();
    // publicMethodNames is in wire-name order, the order checkMethodTable enforces, so the list
    // always comes out sorted.
    for (std::string_view name : publicMethodNames()) w.String(name);
    w.EndArray();
    w.Frame("}");
    return w.Take();
  }();
  return fixedResponse(text);
}

Response dispatchUnguarded(std::string_view text) {
  Request req;
  switch (decodeRequest(text, req)) {
    case RequestText::kInvalidUTF8: return invalid("request must be valid UTF-8 JSON within the size limit");
    case RequestText::kInvalidJSON: return invalid("request must be valid JSON");
    case RequestText::kOk: break;
  }

  // Surrounding spaces are dropped first, so " auth " is routed as "auth".
  std::string method(TrimSpace(req.method));
  // Not optional: a name that is empty after trimming, longer than 128 bytes or containing a NUL
  // is refused, each with this one message.
  if (!validateBoundedString("method", method, 128, false)) return invalid("method is required");

  // A timeout_ms of 0 or absent becomes 60000 ms; any other value outside 1..600000 is refused
  // with requestTimeout's message.
  auto timeout = requestTimeout(req.timeout_ms);
  if (!timeout) return invalid(std::string(timeout.error().message()));

  if (method == "auth") {
    AuthParams params;
    if (!decodeParams(req.params, params)) return invalid("params are invalid");
    if (auto st = validateAuthParams(params); !st) {
      // The password is wiped as soon as the request is refused, rather than waiting for the
      // record's destructor.
      params.ClearPassword();
      return invalid(std::string(st.error().message()));
    }
    if (auto limited = rateLimit(method)) return std::move(*limited);
    return authenticate(params, *timeout);
  }
  // Both names take the same parameters. The first argument to closeClient is true only for
  // "logout".
  if (method == "_close" || method == "logout") {
    SessionParams params;
    if (!decodeParams(req.params, params)) return invalid("params are invalid");
    if (auto st = validateBoundedString("session_dir", params.session_dir, 4096, true); !st) {
      return invalid(std::string(st.error().message()));
    }
    if (auto limited = rateLimit(method)) return std::move(*limited);
    return closeClient(method == "logout", params.session_dir);
  }
  if (method == "methods" || method == "version") {
    if (!paramsEmpty(req.params)) return invalid("params must be empty for this method");
    if (auto limited = rateLimit(method)) return std::move(*limited);
    // Both answers are built once and reused on every later call.
    return method == "version" ? versionResponse() : methodsResponse();
  }
  if (method == "auth_qrcode") {
    QRParams params;
    if (!decodeParams(req.params, params)) return invalid("params are invalid");
    if (auto st = validateQRParams(params); !st) return invalid(std::string(st.error().message()));
    if (auto limited = rateLimit(method)) return std::move(*limited);
    return authQRCode(params);
  }

  // Only wire (snake_case) names are found here. Before buildPublicMethods has succeeded this
  // returns null, so every public method answers method_not_allowed.
  const PublicMethod* pm = findPublicMethod(method);
  if (pm == nullptr) return Response::Failure("method_not_allowed", "method is not part of the public API");
  // The binder decodes the raw params for this method's argument kind. Any decoding failure is
  // reported only as "params are invalid".
  auto call = pm->bind(req.params);
  if (!call) return invalid("params are invalid");
  if (auto limited = rateLimit(method)) return std::move(*limited);
  return runPublicMethod(std::move(*call), *timeout);
}

}  // namespace

Response dispatch(std::string_view request) {
  // Any exception escaping the dispatch path becomes internal_failure with the shared generic
  // message; nothing is thrown back to the C entry points.
  try {
    return dispatchUnguarded(request);
  } catch (...) {
    return Response::Failure("internal_failure", std::string(kMsgNotCompleted));
  }
}

std::string marshalResponse(const Response& r) {
  try {
    // Precedence: encode_failed wins over everything, then a prebuilt envelope, then assembly from
    // ok, data and error.
    if (r.encode_failed) return std::string(kEncodeFailedText);
    if (r.envelope) return std::string(r.envelope->view());
    std::string out;
    // 32 bytes covers the fixed framing; data is copied in as it is, because it is already encoded
    // JSON.
    out.reserve(32 + (r.data ? r.data->size() : 0));
    out.append(r.ok ? R"({"ok":true)" : R"({"ok":false)");
    if (r.data) {
      out.append(R"(,"data":)");
      out.append(*r.data);
    }
    if (r.error) {
      out.append(R"(,"error":{"code":)");
      // Code and message are quoted and escaped, so any text in them keeps the output valid JSON.
      JsonWriter::AppendQuoted(out, r.error->code);
      out.append(R"(,"message":)");
      JsonWriter::AppendQuoted(out, r.error->message);
      // The field appears only for a nonzero wait, which is why rateLimit never reports 0.
      if (r.error->retry_after_ms != 0) {
        out.append(R"(,"retry_after_ms":)");
        out.append(std::to_string(r.error->retry_after_ms));
      }
      out.push_back('}');
    }
    out.push_back('}');
    return out;
  } catch (...) {
    // An exception while assembling, such as a failed allocation, yields the fixed encode_failed
    // text instead.
    return std::string(kEncodeFailedText);
  }
}

OutBuf marshalResponseBuffer(Response&& r) {
  // A prebuilt envelope is moved out as the reply without being copied; any other record is
  // encoded into a new buffer.
  if (r.envelope && !r.encode_failed) return std::move(*r.envelope);
  return OutBuf(marshalResponse(static_cast<const Response&>(r)));
}

namespace {

// Failures that keep their identity through every wrapping, in the order they
// are looked for, with the public code and text each is reported as.
struct FailureRow {
  // Matched with Is, so the row applies to the identity however deeply it is wrapped.
  const ErrorId* id;
  std::string_view code;
  std::string_view message;
};

// constinit: the library has no dynamic initializers (see onLoad in startup.cc).
constinit const FailureRow kFailureRows[] = {
    {&errNotAuthenticated, "not_authenticated", "authentication is required"},
    {&ErrDeadlineExceeded, "timeout", "request timed out"},
    {&ErrCanceled, "cancelled", "request was cancelled"},
    {&ErrSessionRejected, "session_rejected", "session was rejected; authenticate again"},
    {&ErrPermission, "permission_denied", "account lacks permission for this request"},
    {&ErrUSRealtimePermission, "permission_denied", "account lacks permission for this request"},
    {&ErrNoData, "no_data", "no data is available"},
};

}  // namespace

// The table is tried first, and the first matching row decides the code. ErrLoginRequired keeps
// the caller's code with the credentials message, and anything else keeps the caller's code with
// the generic message. Example: ("query_failed", unknown error) gives query_failed / "request
// could not be completed".
Response publicFailure(std::string_view code, const Error& err) {
  for (const FailureRow& row : kFailureRows) {
    if (Is(err, *row.id)) return Response::Failure(std::string(row.code), std::string(row.message));
  }
  if (Is(err, ErrLoginRequired)) return Response::Failure(std::string(code), std::string(kMsgCredentialsUnavailable));
  return Response::Failure(std::string(code), std::string(kMsgNotCompleted));
}

Response publicFailure(std::string_view code, const Error& err, const Context& ctx) {
  // Unless the error is the missing-client one, a call whose context ended by deadline, or whose
  // deadline has already passed, reports "timeout" whatever err says. A failure that races the
  // deadline is therefore answered as the timeout.
  if (!Is(err, errNotAuthenticated)) {
    std::optional<Error> ended = ctx.Err();
    std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
    if ((ended && Is(*ended, ErrDeadlineExceeded)) || (deadline && Context::Clock::now() >= *deadline)) {
      return publicFailure(code, Error(ErrDeadlineExceeded));
    }
  }
  return publicFailure(code, err);
}

// The first call of a name records now and is allowed. Later calls compute wait = 50 ms − (now −
// mark). A positive wait refuses the call and leaves the mark alone; otherwise the call is allowed
// and the mark moves to now. Example: accepted at t=0, a call at t=20 ms waits 30 ms; a call at
// t=55 ms is accepted and marks 55.
std::pair<std::chrono::nanoseconds, bool> MethodRateLimiter::check(std::string_view method) {
  std::lock_guard lock(mu_);
  Clock::time_point now = clock_ ? clock_() : Clock::now();
  auto it = marks_.find(std::string(method));
  if (it != marks_.end()) {
    auto wait = kInterval - (now - it->second);
    if (wait > std::chrono::nanoseconds::zero()) {
      // If now is earlier than the mark, as a replaced clock can make it, the wait would exceed
      // one interval; it is capped at 50 ms.
      if (wait > kInterval) wait = kInterval;
      return {std::chrono::duration_cast<std::chrono::nanoseconds>(wait), false};
    }
    it->second = now;
    return {std::chrono::nanoseconds::zero(), true};
  }
  marks_.emplace(std::string(method), now);
  return {std::chrono::nanoseconds::zero(), true};
}

void MethodRateLimiter::SetClockForTesting(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void MethodRateLimiter::ResetForTesting() {
  std::lock_guard lock(mu_);
  marks_.clear();
}

MethodRateLimiter& rateLimiter() {
  // Never destroyed, so it remains usable by calls that arrive while the process's other statics
  // are being destroyed.
  static MethodRateLimiter* limiter = new MethodRateLimiter();  // lives for the process
  return *limiter;
}

std::optional<Response> rateLimit(std::string_view method) {
  auto [wait, allowed] = rateLimiter().check(method);
  if (allowed) return std::nullopt;
  int64_t ns = wait.count();
  // Rounds up to whole milliseconds: 30,000,001 ns gives 31 ms and 30,000,000 ns gives 30 ms.
  int64_t ms = ns / 1000000 + (ns % 1000000 != 0 ? 1 : 0);
  // A minimum of 1 ms keeps retry_after_ms nonzero, so marshalResponse always writes it for a
  // refusal.
  if (ms < 1) ms = 1;
  // The reply carries the fixed rate-limit message and the wait in milliseconds.
  return Response::Failure("rate_limited", std::string(kRateLimitedMessage), ms);
}

}  // namespace quote::capi
