/*
 * Runs a QR-code login: it creates a challenge on the service, hands the challenge's scan and
 * image URLs to the host, then polls the challenge's status until a reply carries an account and
 * password. Begin, FetchImage and Wait let a host run these steps one at a time, while Acquire
 * creates and waits in one call as a LoginSource. Each operation validates its options, builds a
 * Service holding the resolved base URLs and HTTP client, and runs under its own context, which is
 * cancelled on return. Copies of a challenge share one session that remembers its creating client
 * and lets one Wait poll at a time.
 */
#include "quote/core/qrcode_login.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "internal/auth/endpoints.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"
#include "internal/support/url.h"

namespace quote {

// Shared by all copies of a challenge, with mu guarding every field. waiting is set while one Wait
// polls; finished is set once polling ends in expiry or confirmation.
struct QrCodeLoginSession {
  std::mutex mu;
  bool waiting = false;
  bool finished = false;
  std::shared_ptr<const HttpClient> client;
};

// A default-constructed challenge has no session and is therefore invalid.
bool QRCodeLoginChallenge::valid() const { return !TrimSpace(id_).empty() && session_ != nullptr; }

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kBaseLabel = "qr code login base URL";
constexpr std::string_view kScanLabel = "qr code scan URL base";

// The client that created a challenge serves its later requests; else the
// options' client, else the shared default one.
std::shared_ptr<const HttpClient> sessionClient(const std::shared_ptr<QrCodeLoginSession>& session,
                                                const QRCodeLoginOptions& options) {
  std::shared_ptr<const HttpClient> client;
  if (session) {
    std::lock_guard lock(session->mu);
    client = session->client;
  }
  if (!client) client = options.http_client ? options.http_client : DefaultHttpClient();
  return client;
}

// Ends an operation's own context (and its watchers) on every way out.
struct CancelOnExit {
  Context& c;
  ~CancelOnExit() { c.Cancel(); }
};

Status validateOptions(const QRCodeLoginOptions& o);

Result<URL> resolveBase(std::string_view configured, std::string (*builtin)(), std::string_view label) {
  std::string text(TrimSpace(configured));
  if (text.empty()) text = builtin();
  Result<URL> u = ParseURL(text);
  if (!u || u->scheme.empty() || u->host.empty()) return Error::New("invalid " + std::string(label));
  std::string scheme = ToLowerASCII(u->scheme);
  if (scheme != "http" && scheme != "https") return Error::New("invalid " + std::string(label) + " scheme");
  return u;
}

Status validateOptions(const QRCodeLoginOptions& o) {
  if (o.timeout.count() < 0) return Error::New("qr code login timeout must be non-negative");
  if (o.poll_interval.count() < 0) return Error::New("qr code login poll interval must be non-negative");
  // The resolved URLs are discarded here; makeService resolves them again and keeps them.
  QUOTE_TRY(resolveBase(o.base_url, &auth::DefaultQRCodeBaseURL, kBaseLabel));
  QUOTE_TRY(resolveBase(o.scan_url_base, &auth::DefaultQRCodeScanURLBase, kScanLabel));
  return {};
}

// Copies only the scheme, userinfo and host, then the base path with its trailing slashes removed;
// the base's query and fragment are dropped. A base path of "/a//" with "/login" gives "/a/login".
URL endpoint(const URL& base, std::string_view path) {
  URL e;
  e.scheme = base.scheme;
  e.userinfo = base.userinfo;
  e.has_userinfo = base.has_userinfo;
  e.host = base.host;
  std::string p = base.path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  e.path = p + std::string(path);
  return e;
}

// The operation's context: the caller's deadline when it has one, else the
// configured time-out from now.
Context operationContext(const Context& ctx, const QRCodeLoginOptions& o) {
  // A caller's deadline takes precedence over the configured timeout. WithCancel still gives the
  // operation its own context, which CancelOnExit can end without ending the caller's.
  if (ctx.Deadline()) return ctx.WithCancel();
  // Zero selects the default timeout; negative values were already refused by validateOptions
  // inside makeService.
  auto timeout = o.timeout.count() > 0 ? o.timeout : kQRCodeDefaultTimeout;
  return ctx.WithTimeout(timeout);
}

Error convertContextError(const Error& err) {
  if (Is(err, ErrDeadlineExceeded)) {
    // The joined error matches both ErrQRCodeLoginTimedOut and ErrDeadlineExceeded; any other
    // context error, such as a cancellation, passes through unchanged.
    return Error::Join(std::string(ErrQRCodeLoginTimedOut.text()) + ": " + std::string(ErrDeadlineExceeded.text()),
                       {Error(ErrQRCodeLoginTimedOut), Error(ErrDeadlineExceeded)});
  }
  return err;
}

Error contextEnded(const Context& ctx) {
  auto err = ctx.Err();
  // A context that is done but has no recorded error is treated as having passed its deadline.
  return convertContextError(err ? *err : Error(ErrDeadlineExceeded));
}

// opts is held by reference, so a Service must not outlive the options it was built from; each
// public operation builds a fresh one.
struct Service {
  const QRCodeLoginOptions& opts;
  URL base;
  URL scan_base;
  std::shared_ptr<const HttpClient> client;

  HttpHeaders headers() const {
    return {
        {"User-Agent", std::string(kUserAgent)},
        {"X-Requested-With", "XMLHttpRequest"},
        {"Referer", endpoint(base, "/login").String()},
        {"Origin", base.scheme + "://" + base.host},
    };
  }

  // limit caps the body. A failed Do returns a read failure wrapped, an ended context as its
  // context error, and anything else as a generic failure without the client's error text.
  Result<std::string> send(const Context& ctx, HttpRequest req, int64_t limit) const {
    req.max_body = limit;
    Result<HttpResponse> resp = client->Do(ctx, req);
    if (!resp) {
      if (Is(resp.error(), ErrHTTPResponseRead)) return Error::Wrap("read qr code login response", resp.error());
      if (ctx.Done()) return contextEnded(ctx);
      return Error::New("qr code login request failed");
    }
    if (resp->body_exceeded) {
      return Error::New("qr code login response exceeds " + std::to_string(limit) + " bytes");
    }
    // Any 2xx status is accepted, unlike the 200-only rule of the plain GET helper.
    if (resp->status < 200 || resp->status > 299) {
      return Error::New("qr code login request returned HTTP " + resp->status_text);
    }
    return std::move(resp->body);
  }
};

// JSON member lookup that, like the usual decoders, lets a later duplicate win.
const rapidjson::Value* member(const rapidjson::Value& obj, std::string_view name) {
  const rapidjson::Value* found = nullptr;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    // Walks every member instead of stopping at the first match, so the last duplicate is the one
    // returned.
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == name) found = &it->value;
  }
  return found;
}

std::optional<int64_t> decimalText(std::string_view s) {
  s = TrimSpace(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refusing v above 2^63/10 before the multiply keeps v*10+9 within uint64_t; unlike the sid id
    // parser, this returns at once on overflow.
    if (v > (uint64_t{1} << 63) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// An integral JSON number inside the 64-bit range, or a text of a decimal
// integer; anything else is absent.
std::optional<int64_t> numeric(const rapidjson::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->IsInt64()) return v->GetInt64();
  if (v->IsUint64()) return std::nullopt;  // above the signed range
  if (v->IsNumber()) {
    double d = v->GetDouble();
    // Fractional, infinite, NaN or out-of-range doubles count as absent: 3.0 gives 3, while 3.5
    // and 1e19 give nothing.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  if (v->IsString()) return decimalText(std::string_view(v->GetString(), v->GetStringLength()));
  return std::nullopt;
}

// The values a reply can hold, each a node of its tree: one per separator or
// opening bracket, and one more (a text holding them counts them too).
size_t valueBound(std::string_view body) {
  // Separators inside strings are counted too, so the bound can only overestimate; {"a":[1,2]}
  // counts 1 plus '{', ':', '[' and ',', giving 5.
  size_t n = 1;
  for (char c : body) n += static_cast<size_t>(c == ',' || c == ':' || c == '[' || c == '{');
  return n;
}

Result<rapidjson::Document> decodeObject(const std::string& body) {
  // The tree's nodes count toward the reply's fields before it is built; the
  // passes over the text draw their steps.
  QUOTE_TRY(budget::StepBytes(2 * body.size()));
  QUOTE_TRY(budget::Fields(valueBound(body)));
  rapidjson::Document doc;
  // Iterative: the reply may nest as deep as its size allows, and a recursive
  // parse would run the job's thread out of stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (doc.HasParseError()) {
    return Error::New(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                      std::to_string(doc.GetErrorOffset()));
  }
  // Arrays and scalars parse successfully but are refused, since every reply is read by member
  // name.
  if (!doc.IsObject()) return Error::New("reply is not a JSON object");
  return doc;
}

std::chrono::milliseconds pollDelay(const QRCodeLoginOptions& o, const QRCodeStatusReply& reply) {
  // A configured interval wins; otherwise time_span is used as seconds when it is 1 to 10, else
  // the default applies. A time_span of 3 gives 3 s, while 0 or 30 give the default.
  if (o.poll_interval.count() > 0) return o.poll_interval;
  if (reply.time_span >= 1 && reply.time_span <= 10) return std::chrono::seconds(reply.time_span);
  return kQRCodeDefaultPollDelay;
}

bool countsAsExpired(const rapidjson::Value* v) {
  if (v == nullptr) return false;
  // false, 0 and "0" count as expired; true, other numbers, non-numeric text and other JSON types
  // do not.
  if (v->IsBool()) return !v->GetBool();
  if (v->IsNumber() || v->IsString()) {
    auto n = numeric(v);
    return n && *n == 0;
  }
  return false;
}

}  // namespace

Result<std::string> ParseQRCodeCreationReply(const std::string& body) {
  Result<rapidjson::Document> doc = decodeObject(body);
  if (!doc) return Error::Wrap("decode qr code creation response", doc.error());
  // Only a numeric nonzero errorCode fails the reply; a missing or non-numeric errorCode is
  // ignored.
  if (auto code = numeric(member(*doc, "errorCode")); code && *code != 0) {
    return Error::New("qr code creation failed with error code " + std::to_string(*code));
  }
  const rapidjson::Value* qrid = member(*doc, "qrid");
  if (qrid == nullptr || !qrid->IsString() ||
      TrimSpace(std::string_view(qrid->GetString(), qrid->GetStringLength())).empty()) {
    return Error::New("qr code creation response missing challenge id");
  }
  return std::string(TrimSpace(std::string_view(qrid->GetString(), qrid->GetStringLength())));
}

Result<QRCodeStatusReply> ParseQRCodeStatusReply(const std::string& body) {
  Result<rapidjson::Document> doc = decodeObject(body);
  if (!doc) return Error::Wrap("decode qr code status response", doc.error());
  if (auto code = numeric(member(*doc, "errorCode")); code && *code != 0) {
    return Error::New("qr code status failed with error code " + std::to_string(*code));
  }
  // status may be a JSON number or decimal text; expired is read only for status 1, and
  // credentials only for status 3.
  auto status = numeric(member(*doc, "status"));
  if (!status) return Error::New("qr code status response missing status");
  QRCodeStatusReply out;
  out.status = *status;
  if (auto span = numeric(member(*doc, "time_span"))) out.time_span = *span;
  if (out.status == 1) out.expired = countsAsExpired(member(*doc, "expired"));
  if (out.status == 3) {
    const rapidjson::Value* account = member(*doc, "account");
    const rapidjson::Value* password = member(*doc, "password");
    auto text = [](const rapidjson::Value* v) { return std::string_view(v->GetString(), v->GetStringLength()); };
    if (account == nullptr || password == nullptr || !account->IsString() || !password->IsString() ||
        TrimSpace(text(account)).empty() || TrimSpace(text(password)).empty()) {
      return Error::New("qr code confirmation response missing credentials");
    }
    out.account = std::string(TrimSpace(text(account)));
    // The account is trimmed but the password is kept byte for byte; values that are blank after
    // trimming were refused above.
    out.password = std::string(text(password));
  }
  return out;
}

namespace {

template <typename Fn, typename... Args>
void runCallback(const Fn& fn, const Args&... args) {
  // A callback that tests false is skipped, so unset options cost nothing.
  if (!fn) return;
  try {
    fn(args...);
  } catch (...) {
    // A host callback must not end the login.
  }
}

void emit(const QRCodeLoginOptions& o, const QRCodeLoginChallenge& c, QRCodeLoginState state, int64_t status,
          std::chrono::milliseconds retry) {
  runCallback(o.on_state_change, QRCodeLoginEvent{c, state, status, retry});
}

Result<Service> makeService(const QRCodeLoginOptions& o, std::shared_ptr<const HttpClient> client) {
  QUOTE_TRY(validateOptions(o));
  Result<URL> base = resolveBase(o.base_url, &auth::DefaultQRCodeBaseURL, kBaseLabel);
  if (!base) return base.error();
  Result<URL> scan = resolveBase(o.scan_url_base, &auth::DefaultQRCodeScanURLBase, kScanLabel);
  if (!scan) return scan.error();
  return Service{o, std::move(*base), std::move(*scan), std::move(client)};
}

}  // namespace

namespace {

// makeChallenge supplies the session, so the caller decides which client the session remembers.
// The id from the creation reply builds both the image URL and the scan URL. on_state_change fires
// before on_challenge.
Result<QRCodeLoginChallenge> create(const Context& ctx, const Service& svc, auto&& makeChallenge) {
  HttpRequest req;
  req.url = endpoint(svc.base, "/scan/creatCode").String();
  req.headers = svc.headers();
  Result<std::string> body = svc.send(ctx, std::move(req), kQRCodeReplyLimit);
  if (!body) return body.error();
  QUOTE_ASSIGN_OR_RETURN(std::string id, ParseQRCodeCreationReply(*body));

  URL image = endpoint(svc.base, "/scan/creatImg");
  image.has_query = true;
  image.raw_query = "qrid=" + QueryEscape(id);

  URL scan = svc.scan_base;
  std::multimap<std::string, std::string> query;
  // Keeps the scan base's own query parameters except qrid and source, which are replaced, so the
  // result holds exactly one of each; the fragment is cleared.
  for (auto& [k, v] : ParseQuery(scan.raw_query)) {
    if (k != "qrid" && k != "source") query.emplace(std::move(k), std::move(v));
  }
  query.emplace("qrid", id);
  query.emplace("source", "PC");
  scan.has_query = true;
  scan.raw_query = EncodeQuery(query);
  scan.fragment.clear();

  QRCodeLoginChallenge challenge = makeChallenge(std::move(id));
  challenge.scan_url = scan.String();
  challenge.image_url = image.String();
  emit(svc.opts, challenge, kQRCodeLoginCreated, 0, std::chrono::milliseconds(0));
  runCallback(svc.opts.on_challenge, challenge);
  return challenge;
}

}  // namespace

Result<QRCodeLoginChallenge> QRCodeLogin::Begin(const Context& ctx) const {
  // The session remembers this client, and FetchImage and Wait on this challenge reuse it even if
  // the options' client later differs.
  auto client = options_.http_client ? options_.http_client : DefaultHttpClient();
  Result<Service> svc = makeService(options_, client);
  if (!svc) return svc.error();
  Context op = operationContext(ctx, options_);
  CancelOnExit guard{op};
  return create(op, *svc, [&](std::string id) {
    QRCodeLoginChallenge c;
    c.id_ = std::move(id);
    c.session_ = std::make_shared<QrCodeLoginSession>();
    c.session_->client = client;
    return c;
  });
}

Result<std::string> QRCodeLogin::FetchImage(const Context& ctx, const QRCodeLoginChallenge& challenge) const {
  // This is validated here and again inside makeService; an invalid challenge is refused before
  // any request is sent.
  QUOTE_TRY(validateOptions(options_));
  if (!challenge.valid()) return Error::New("invalid qr code login challenge");
  Result<Service> svc = makeService(options_, sessionClient(challenge.session_, options_));
  if (!svc) return svc.error();
  Context op = operationContext(ctx, options_);
  CancelOnExit guard{op};
  HttpRequest req;
  URL image = endpoint(svc->base, "/scan/creatImg");
  image.has_query = true;
  image.raw_query = "qrid=" + QueryEscape(challenge.id());
  req.url = image.String();
  req.headers = svc->headers();
  return svc->send(op, std::move(req), kQRCodeImageLimit);
}

namespace {

Result<LoginCredentials> poll(const Context& ctx, const Service& svc, const QRCodeLoginChallenge& challenge,
                              QrCodeLoginSession& session) {
  // finished is set only on expiry or confirmation. Release clears waiting on every return, so
  // after an HTTP, parse or context error the same challenge can be waited on again.
  bool finished = false;
  struct Release {
    QrCodeLoginSession& s;
    bool& finished;
    ~Release() {
      std::lock_guard lock(s.mu);
      s.waiting = false;
      if (finished) s.finished = true;
    }
  } release{session, finished};

  // The form is encoded once, and the same URL and body are sent on every round.
  std::multimap<std::string, std::string> form{
      {"page_source", "web_screen"}, {"qrid", challenge.id()}, {"request_type", "login"},
      {"source", "pc_web"},          {"state", "1"},
  };
  std::string poll_url = endpoint(svc.base, "/scan/getInfoNew").String();
  std::string poll_body = EncodeQuery(form);
  while (true) {
    // Checked before each request, so an already-ended context sends nothing more.
    if (ctx.Done()) return contextEnded(ctx);
    HttpRequest req;
    req.method = "POST";
    req.url = poll_url;
    req.body = poll_body;
    req.headers = svc.headers();
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Result<std::string> body = svc.send(ctx, std::move(req), kQRCodeReplyLimit);
    if (!body) return body.error();
    Result<QRCodeStatusReply> reply = ParseQRCodeStatusReply(*body);
    // A confirmation holds the password.
    WipeSecret(*body);
    if (!reply) return reply.error();
    std::chrono::milliseconds delay{0};
    // Status 1 with expired set and status 3 end the poll. Status 1, status 2 and any unknown
    // status sleep for pollDelay and repeat, each reported through on_state_change with its delay.
    if (reply->status == 1) {
      if (reply->expired) {
        finished = true;
        emit(svc.opts, challenge, kQRCodeLoginExpired, 1, std::chrono::milliseconds(0));
        return ErrQRCodeLoginExpired;
      }
      delay = pollDelay(svc.opts, *reply);
      emit(svc.opts, challenge, kQRCodeLoginWaiting, 1, delay);
    } else if (reply->status == 2) {
      delay = pollDelay(svc.opts, *reply);
      emit(svc.opts, challenge, kQRCodeLoginScanned, 2, delay);
    } else if (reply->status == 3) {
      // Moving both strings into creds and then wiping reply's password leaves no copy of it in
      // reply's buffer.
      LoginCredentials creds(std::move(reply->account), std::move(reply->password));
      WipeSecret(reply->password);
      finished = true;
      emit(svc.opts, challenge, kQRCodeLoginConfirmed, 3, std::chrono::milliseconds(0));
      return creds;
    } else {
      delay = pollDelay(svc.opts, *reply);
      emit(svc.opts, challenge, kQRCodeLoginWaiting, reply->status, delay);
    }
    // SleepFor returns false when the context ends during the delay, and the poll then reports
    // that context's error.
    if (!ctx.SleepFor(delay)) return contextEnded(ctx);
  }
}

Result<LoginCredentials> waitWith(const Context& ctx, const Service& svc, const QRCodeLoginChallenge& challenge,
                                  const std::shared_ptr<QrCodeLoginSession>& session) {
  // An empty id or a missing session is refused before the session is touched.
  if (TrimSpace(challenge.id()).empty()) return Error::New("invalid qr code login challenge");
  if (!session) return Error::New("invalid qr code login challenge");
  {
    // Test and set happen under one lock, so of two concurrent Waits only one polls and the other
    // gets ErrQRCodeLoginPolling; any Wait after expiry or confirmation gets
    // ErrQRCodeLoginFinished.
    std::lock_guard lock(session->mu);
    if (session->finished) return ErrQRCodeLoginFinished;
    if (session->waiting) return ErrQRCodeLoginPolling;
    session->waiting = true;
  }
  return poll(ctx, svc, challenge, *session);
}

}  // namespace

Result<LoginCredentials> QRCodeLogin::Wait(const Context& ctx, const QRCodeLoginChallenge& challenge) const {
  QUOTE_TRY(validateOptions(options_));
  // Wait does not call valid() itself; waitWith refuses a blank id or a missing session, and
  // sessionClient copes with a null session.
  Result<Service> svc = makeService(options_, sessionClient(challenge.session_, options_));
  if (!svc) return svc.error();
  Context op = operationContext(ctx, options_);
  CancelOnExit guard{op};
  return waitWith(op, *svc, challenge, challenge.session_);
}

Result<LoginCredentials> QRCodeLogin::Acquire(const Context& ctx, std::shared_ptr<const HttpClient> http) const {
  // The client is chosen from the caller's http, then the options' client, then the default, and
  // the created session remembers that choice.
  std::shared_ptr<const HttpClient> client = http                   ? std::move(http)
                                             : options_.http_client ? options_.http_client
                                                                    : DefaultHttpClient();
  Result<Service> svc = makeService(options_, client);
  if (!svc) return svc.error();
  Context op = operationContext(ctx, options_);
  CancelOnExit guard{op};
  // Creation and polling share op, so the configured timeout covers both together rather than each
  // separately.
  Result<QRCodeLoginChallenge> challenge = create(op, *svc, [&](std::string id) {
    QRCodeLoginChallenge c;
    c.id_ = std::move(id);
    c.session_ = std::make_shared<QrCodeLoginSession>();
    c.session_->client = client;
    return c;
  });
  if (!challenge) return challenge.error();
  return waitWith(op, *svc, *challenge, challenge->session_);
}

}  // namespace quote
