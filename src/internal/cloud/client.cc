/*
 * Builds the cloud client and carries out its HTTP exchanges and its session. Configuration gets
 * endpoint and product defaults, and the client either adapts the caller's HTTP client or makes
 * its own with a cookie jar. Every request runs through doRequest, which canonicalises header
 * names and caps reply bodies; GBK form posts and hand-built multipart uploads sit on top of it.
 * session() returns the current session, or turns a seeded session into one by fetching a cookie,
 * or else logs in: fetch the RSA key, encrypt account and password, unified_login, verify the
 * passport, then fetch the cookie. Sessions live under session_mu_ and the cookie text under
 * cookie_mu_, which is only ever taken inside or after session_mu_.
 */
#include "internal/cloud/client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "internal/auth/device.h"
#include "internal/auth/rsa.h"
#include "internal/auth/token.h"
#include "internal/boundedio/limit.h"
#include "internal/support/endpoints.h"
#include "internal/support/platform.h"
#include "internal/support/text.h"

namespace quote::cloud {
namespace {

// The paths of the six default endpoints below their hosts.
constexpr std::string_view kAuthCenterPath = "/verify2";
constexpr std::string_view kCookiePath = "/docookie2.php";
constexpr std::string_view kCloudBasePath = "/multiStorage";
constexpr std::string_view kSpecificDataPath = "/fetch-data-server/fetch/v1/specific_data";
constexpr std::string_view kSelfStockQueryPath = "/optdata/selfstock/open/api/v1/query";
constexpr std::string_view kSelfStockModifyPath = "/optdata/selfstock/open/api/v1/modify";

// The host base and the path are joined as they are, so a path must begin with '/'.
std::string endpoint(HttpHost host, std::string_view path) { return httpHostBase(host) + std::string(path); }

// Only an empty field takes the default; a field set to spaces keeps them.
void fill(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

// A URL that does not parse becomes nullopt, so New never fails; cloneConfigURL parses it again on
// use, and the error surfaces then.
std::optional<URL> parseOptional(const std::string& raw) {
  Result<URL> u = ParseURL(raw);
  if (!u) return std::nullopt;
  return std::move(*u);
}


// "userid" goes out as "Userid": each word capitalised, the rest lower case.
std::string canonicalMIMEHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // A name with a space, tab or colon is returned unchanged, even if earlier letters were
    // already recased.
    if (c == ' ' || c == '\t' || c == ':') return std::string(name);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only '-' starts a new word: "content-TYPE" gives "Content-Type", and "x1y" gives "X1y".
    upper = c == '-';
  }
  return out;
}

Error statusError(std::string_view stage, int status, std::string body) {
  return APIError{std::string(stage), status, "unexpected http status", std::move(body)}.ToError();
}

}  // namespace

Config withDefaults(Config cfg) {
  fill(cfg.auth_center_url, endpoint(HttpHost::kCloudAuth, kAuthCenterPath));
  fill(cfg.cookie_url, endpoint(HttpHost::kCloudCookie, kCookiePath));
  fill(cfg.cloud_base_url, endpoint(HttpHost::kCloudStorage, kCloudBasePath));
  fill(cfg.specific_data_url, endpoint(HttpHost::kCloudDataQuery, kSpecificDataPath));
  fill(cfg.self_stock_query_url, endpoint(HttpHost::kCloudUserContent, kSelfStockQueryPath));
  fill(cfg.self_stock_modify_url, endpoint(HttpHost::kCloudUserContent, kSelfStockModifyPath));
  fill(cfg.qsid, kDefaultQSID);
  fill(cfg.version, kDefaultVersion);
  fill(cfg.product_name, kDefaultProductName);
  return cfg;
}

// Hands out a copy, so cookieEndpoint can rewrite its query without touching the parsed URL stored
// in the client.
Result<URL> cloneConfigURL(const std::string& raw, const std::optional<URL>& parsed) {
  if (parsed) return *parsed;
  return ParseURL(raw);
}

std::shared_ptr<Client> Client::New(Config cfg) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<Client> c(new Client());
  c->cfg_ = withDefaults(std::move(cfg));
  // Both URLs are parsed once here and reused per request through cloneConfigURL.
  c->cookie_url_ = parseOptional(c->cfg_.cookie_url);
  c->self_stock_query_url_ = parseOptional(c->cfg_.self_stock_query_url);
  if (c->cfg_.http_client) {
    // The caller's own client, changed in place: the session cookies live in
    // its jar, and a client without a time-out gets the cloud's.
    c->http_ = c->cfg_.http_client;
    c->http_->AddCookieJarIfNone();
    c->http_->SetTimeoutIfNone(kDefaultHTTPTimeout);
  } else {
    HttpClient::Options opts;
    opts.timeout = kDefaultHTTPTimeout;
    opts.cookie_jar = true;
    c->http_ = std::make_shared<const HttpClient>(opts);
  }
  return c;
}

Config Client::GetConfig() const { return cfg_; }

void Client::ClearSourceCredentials() { cfg_.password.Wipe(); }

// The two locks are taken one after the other, never nested, so this cannot deadlock with
// session(), which takes cookie_mu_ inside session_mu_.
void Client::Reset() {
  {
    std::lock_guard lock(session_mu_);
    auth_session_.reset();
    seed_session_.reset();
  }
  {
    std::lock_guard lock(cookie_mu_);
    cookie_.clear();
  }
  // Cookies of the previous account must not ride along under the next one.
  http_->Jar()->Clear();
}

// The session becomes both the seed and the current session. Its cookie replaces the stored cookie
// text even when it is empty, and in that case the next session() fetches a fresh cookie.
void Client::SeedSession(Session session) {
  if (session.user_id.empty() || session.session_id.empty() || session.expires.empty()) return;
  {
    std::lock_guard lock(session_mu_);
    seed_session_ = session;
    auth_session_ = session;
  }
  std::lock_guard lock(cookie_mu_);
  cookie_ = session.cookie;
}

std::string Client::Cookie() const {
  std::lock_guard lock(cookie_mu_);
  return cookie_;
}

std::optional<Session> Client::currentSession() const {
  std::lock_guard lock(session_mu_);
  return auth_session_;
}

std::optional<Session> Client::seedSession() const {
  std::lock_guard lock(session_mu_);
  return seed_session_;
}

// ---------------------------------------------------------------- requests

Result<Client::HttpReply> Client::doRequest(const Context& ctx, const std::string& method, const std::string& url,
                                            std::optional<std::string> body, const std::string& cookie,
                                            const HttpHeaders& headers) {
  // Caller headers are canonicalised, and a later header with the same key replaces an earlier
  // one. Replies larger than kBodyLimit (64 MiB) fail instead of returning a cut body.
  HttpRequest req;
  req.method = method;
  req.url = url;
  if (body) req.body = std::move(*body);
  req.max_body = kBodyLimit;
  for (const auto& [k, v] : headers) {
    std::string key = canonicalMIMEHeaderKey(k);
    std::erase_if(req.headers, [&](const auto& h) { return h.first == key; });
    req.headers.emplace_back(std::move(key), v);
  }
  // An empty cookie leaves the jar in charge, both for sending cookies and for keeping the reply's
  // Set-Cookie.
  if (!cookie.empty()) {
    // Exactly this cookie: the jar neither adds to it nor keeps the reply's.
    std::erase_if(req.headers, [](const auto& h) { return h.first == "Cookie"; });
    req.headers.emplace_back("Cookie", cookie);
    req.no_cookies = true;
  }
  QUOTE_ASSIGN_OR_RETURN(HttpResponse resp, http_->Do(ctx, req));
  if (resp.body_exceeded) {
    return boundedio::InputTooLargeError(kBodyLimit);
  }
  return HttpReply{std::move(resp.body), resp.status, std::move(resp.headers)};
}

Result<Client::HttpReply> Client::doRawGBKFormPost(const Context& ctx, const std::string& url, std::string_view form,
                                                   HttpHeaders headers) {
  // The whole form is converted to GBK, so a character GBK cannot hold fails before any request is
  // sent.
  QUOTE_ASSIGN_OR_RETURN(std::string gbk, gbkEncode(form));
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return doRequest(ctx, "POST", url, std::move(gbk), {}, headers);
}

Result<Client::HttpReply> Client::doMultipartGBKUpload(const Context& ctx, const std::string& url,
                                                       const FormPairs& fields, const std::string& file_field,
                                                       const std::string& file_name, std::string file_bytes) {
  // Written here rather than by the HTTP library: each part carries exactly
  // these three headers, in this order.
  unsigned char rnd[30];
  // Thirty random bytes give a 60-character lower-case hex boundary, so content is unlikely to
  // contain it.
  if (RAND_bytes(rnd, sizeof(rnd)) != 1) return Error::New("multipart: cannot make a boundary");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : rnd) {
    boundary.push_back(kHex[b >> 4]);
    boundary.push_back(kHex[b & 15]);
  }
  std::string body;
  // Each part is a boundary line, three headers, a blank line, then the content followed by CRLF.
  // The body ends with the boundary plus "--".
  auto part = [&](std::string_view disposition, std::string_view encoding, std::string_view type,
                  std::string_view content) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: ").append(disposition).append("\r\n");
    body.append("Content-Encoding: ").append(encoding).append("\r\n");
    body.append("Content-Type: ").append(type).append("\r\n\r\n");
    body.append(content).append("\r\n");
  };
  for (const auto& [k, v] : fields) {
    QUOTE_ASSIGN_OR_RETURN(std::string gbk, gbkEncode(v));
    // Field values are GBK-encoded one by one; a value that cannot be encoded aborts the upload.
    part("form-data;name=\"" + k + "\"", "8bit", "text/plain;charset=US-ASCII", gbk);
  }
  part("form-data;name=\"" + file_field + "\";filename=\"" + file_name + "\"", "binary", "application/octet-stream",
       file_bytes);
  body.append("--").append(boundary).append("--\r\n");
  return doRequest(ctx, "POST", url, std::move(body), {},
                   {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// ---------------------------------------------------------------- session

Result<Session> Client::session(const Context& ctx) {
  std::lock_guard lock(session_mu_);
  if (auth_session_) {
    Session s = *auth_session_;
    {
      std::lock_guard cookie_lock(cookie_mu_);
      // The stored cookie text fills a session without one. auth_session_ is rewritten only when a
      // cookie had to be built.
      if (s.cookie.empty()) s.cookie = cookie_;
    }
    if (s.cookie.empty()) {
      QUOTE_ASSIGN_OR_RETURN(s.cookie, buildCookie(ctx, s));
      auth_session_ = s;
    }
    return s;
  }
  // A seed session always fetches a fresh cookie before it becomes current.
  if (seed_session_) {
    Session s = *seed_session_;
    QUOTE_ASSIGN_OR_RETURN(s.cookie, buildCookie(ctx, s));
    auth_session_ = s;
    return s;
  }
  QUOTE_ASSIGN_OR_RETURN(Session s, login(ctx));
  auth_session_ = s;
  return s;
}

// The seed is kept, and so is the HTTP client's jar, so the next session() rebuilds a cookie for
// the seed and only logs in again when there is none.
void Client::invalidateSession() {
  {
    std::lock_guard lock(session_mu_);
    auth_session_.reset();
  }
  std::lock_guard lock(cookie_mu_);
  cookie_.clear();
}

Result<Session> Client::login(const Context& ctx) {
  // Blank or space-only credentials fail before any network call.
  if (TrimSpace(cfg_.account).empty() || TrimSpace(cfg_.password.view()).empty()) {
    return Error::New("cloud login requires account and password");
  }
  QUOTE_ASSIGN_OR_RETURN(AuthPublicKey key, fetchPublicKey(ctx));
  Result<std::string> account = encryptLoginField(cfg_.account, key);
  if (!account) return Error::Wrap("encrypt account", account.error());
  Result<std::string> password = encryptLoginField(cfg_.password.view(), key);
  if (!password) return Error::Wrap("encrypt password", password.error());
  std::string form = buildRawQuery(
      {{"reqtype", "unified_login"}, {"account", *account}, {"passwd", *password}, {"rsa_version", key.rsa_version}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRawGBKFormPost(ctx, cfg_.auth_center_url, form));
  if (reply.status != 200) return statusError("unified_login", reply.status, std::move(reply.body));

  Result<AuthXML> xml = xmlUnmarshalCompat(reply.body, &ctx);
  if (!xml) return Error::Wrap("parse unified_login xml", xml.error());
  Result<int64_t> code = xml->Code();
  if (!code) return Error::Wrap("parse unified_login xml", code.error());
  // Negative codes are refusals; zero and positive codes go on.
  if (*code < 0) {
    return Error::Wrap("parse unified_login xml",
                       APIError{"unified_login", *code, xml->Ret("msg"), reply.body}.ToError());
  }
  Session s{xml->Item("account"), xml->Item("userid"), xml->Item("sessionid"), xml->Item("expires"),
            xml->Item("third_sign"), {}};
  // Expires and third_sign may be empty here; only userid and sessionid are required.
  if (s.user_id.empty() || s.session_id.empty()) {
    return APIError{"unified_login", 200, "empty userid or sessionid", reply.body}.ToError();
  }
  // Only a failure of the passport check matters; its reply body is dropped.
  QUOTE_TRY(verifyPassport(ctx, s));
  QUOTE_ASSIGN_OR_RETURN(s.cookie, buildCookie(ctx, s));
  return s;
}

Result<AuthPublicKey> Client::fetchPublicKey(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(
      HttpReply reply,
      doRequest(ctx, "GET", cfg_.auth_center_url + "?reqtype=do_rsa&type=get_pubkey", std::nullopt, {}, {}));
  if (reply.status != 200) return statusError("get_pubkey", reply.status, std::move(reply.body));
  Result<AuthXML> xml = xmlUnmarshalCompat(reply.body, &ctx);
  if (!xml) return Error::Wrap("parse public key xml", xml.error());
  Result<int64_t> code = xml->Code();
  if (!code) return Error::Wrap("parse public key xml", code.error());
  // Refusals are reported with status 0, since the HTTP status was 200.
  if (*code < 0) return APIError{"get_pubkey", 0, xml->Ret("msg"), reply.body}.ToError();
  return AuthPublicKey{xml->Item("rsa_version"), xml->Item("pubkey"), xml->Item("modulus"),
                       xml->Item("publicExponent"), reply.body, *code, xml->Ret("msg")};
}

Result<std::string> Client::encryptLoginField(std::string_view value, const AuthPublicKey& key) {
  QUOTE_ASSIGN_OR_RETURN(std::string gbk, gbkEncode(value));
  // Both hex strings are checked to decode before the key is built, so malformed key text fails
  // here.
  QUOTE_TRY(hexStringToBytes(key.modulus_hex));
  QUOTE_TRY(hexStringToBytes(key.exponent_hex));
  auth::AuthPublicKey k;
  k.modulus = key.modulus_hex;
  k.public_exponent = key.exponent_hex;
  QUOTE_ASSIGN_OR_RETURN(auth::RSAPublicKeyPtr pkey, k.RSAPublicKey());
  QUOTE_ASSIGN_OR_RETURN(std::string cipher, auth::encryptPKCS1v15(pkey.get(), gbk, "crypto/rsa"));
  // The value is GBK-encoded, encrypted with PKCS#1 v1.5, base64-encoded and then passed through
  // customURLEncode, and that result is what the login form carries.
  return customURLEncode(auth::base64Encode(cipher));
}

Result<std::string> Client::verifyPassport(const Context& ctx, const Session& s) {
  // A configured imei wins; otherwise one is derived from the first hardware address.
  std::string imei = !cfg_.imei.empty() ? cfg_.imei : computeIMEI();
  std::string form = buildRawQuery({{"reqtype", "verify"},
                                    {"product", "S01"},
                                    {"imei", imei},
                                    {"userid", s.user_id},
                                    {"sessionid", s.session_id},
                                    {"qsid", cfg_.qsid},
                                    {"version", cfg_.version},
                                    {"sdsn", ""},
                                    {"securities", cfg_.product_name},
                                    {"nohqlist", "0"}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRawGBKFormPost(ctx, cfg_.auth_center_url, form));
  if (reply.status != 200) return statusError("verify_passport", reply.status, std::move(reply.body));
  Result<AuthXML> xml = xmlUnmarshalCompat(reply.body, &ctx);
  if (!xml) return Error::Wrap("parse verify passport xml", xml.error());
  Result<int64_t> code = xml->Code();
  if (!code) return Error::Wrap("parse verify passport xml", code.error());
  if (*code < 0) return APIError{"verify_passport", 0, xml->Ret("msg"), reply.body}.ToError();
  return std::move(reply.body);
}

Result<std::string> Client::cookieEndpoint(const Session& s, const std::string& sign_valid) const {
  QUOTE_ASSIGN_OR_RETURN(URL u, cloneConfigURL(cfg_.cookie_url, cookie_url_));
  std::multimap<std::string, std::string> query;
  // Other query parameters of the configured cookie URL are kept, and userid, sessionid and
  // signvalid each appear exactly once with this session's values.
  for (auto& [k, v] : ParseQuery(u.raw_query)) {
    if (k != "userid" && k != "sessionid" && k != "signvalid") query.emplace(std::move(k), std::move(v));
  }
  query.emplace("userid", s.user_id);
  query.emplace("sessionid", s.session_id);
  query.emplace("signvalid", sign_valid);
  u.raw_query = EncodeQuery(query);
  u.has_query = true;
  return u.String();
}

Result<std::string> Client::buildCookie(const Context& ctx, const Session& s) {
  // signvalid is derived from the session's expires text, and an expiry that does not parse fails
  // before any request.
  QUOTE_ASSIGN_OR_RETURN(std::string sign_valid, parseExpiry(s.expires));
  QUOTE_ASSIGN_OR_RETURN(std::string url, cookieEndpoint(s, sign_valid));
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRequest(ctx, "GET", url, std::nullopt, {}, {}));
  if (reply.status != 200) return statusError("build_cookie", reply.status, std::move(reply.body));
  // The request went out with no explicit cookie, so the jar kept the reply's cookies; those are
  // used first.
  auto cookies = http_->Jar()->CookiesFor(url);
  if (cookies.empty()) {
    // The fallback reads raw Set-Cookie headers, keeping the trimmed name=value pair before the
    // first ';': "sid = abc; Path=/" gives ("sid", "abc"). Entries without '=' or with an empty
    // name are skipped.
    for (const auto& [k, v] : reply.headers) {
      if (ToLowerASCII(k) != "set-cookie") continue;
      std::string_view pair = std::string_view(v).substr(0, v.find(';'));
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)).empty()) continue;
      cookies.emplace_back(std::string(TrimSpace(pair.substr(0, eq))), std::string(TrimSpace(pair.substr(eq + 1))));
    }
  }
  std::string cookie = joinCookies(cookies);
  // A successful reply that set no cookie is still an error.
  if (cookie.empty()) return APIError{"build_cookie", 0, "cookie jar is empty", reply.body}.ToError();
  std::lock_guard lock(cookie_mu_);
  // The built cookie is also stored as the client's cookie text, under cookie_mu_, which is taken
  // inside session_mu_ when called from session().
  cookie_ = cookie;
  return cookie;
}

// Takes the first listed interface with a hardware address, as upper-case hex pairs joined by '-':
// bytes 0x0a 0x1b give "0A-1B". A failed listing, or no such interface, gives the zero address.
std::string firstMAC() {
  auto list = ListNetworkInterfaces();
  if (list) {
    for (const NetworkInterface& it : *list) {
      if (it.hardware_addr.empty()) continue;
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string out;
      for (uint8_t b : it.hardware_addr) {
        if (!out.empty()) out.push_back('-');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    }
  }
  return std::string(auth::kZeroMACAddress);
}

std::string computeIMEI() { return auth::IMEIOfMACText(firstMAC()); }

}  // namespace quote::cloud
