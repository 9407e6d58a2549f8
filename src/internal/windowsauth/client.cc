/*
 * Runs the three-request login over HTTP and turns the replies into an auth token. Login calls
 * GetAuthPublicKey, then AuthLogin with that key, then GetAuthPassport with the session, and stops
 * at the first failed call or the first reply whose code marks it bad. Each step sends through
 * doRequest, which adds the user agent, the client's time-out and the 64 MiB body limit. It then
 * parses the reply with unmarshalAuthXML and checks sizes and required fields. withDefaults and
 * NewAuthClient settle the configuration and time-out once, and the client only reads them
 * afterwards.
 */
#include "internal/windowsauth/client.h"

#include "internal/auth/rsa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "internal/auth/endpoints.h"
#include "internal/boundedio/limit.h"
#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "internal/windowsauth/xml.h"

namespace quote::windowsauth {
namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// Overwrites a copy of a secret, including what a move left in its buffer.
void wipe(std::string& s) {
  // The whole capacity is cleansed, not just the size, so bytes past the current end are
  // overwritten too, whether an earlier longer value or a move left them there. OPENSSL_cleanse is
  // used because a plain memset of memory about to be discarded may be optimised away.
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// Holds a secret for the rest of a scope and wipes it on every return path, the early error
// returns in AuthLogin included.
struct Wiped {
  std::string value;
  ~Wiped() { wipe(value); }
};


// Turns a reply whose code marks it bad into an error, e.g. badReply("login response", 3, m) reads
// "login response is bad: code=3 msg=" followed by m as QuoteText renders it.
Error badReply(std::string_view what, int64_t code, std::string_view msg) {
  return Error::New(std::string(what) + " is bad: code=" + std::to_string(code) + " msg=" + QuoteText(msg));
}

}  // namespace

// Each field is filled only when blank, and the verify URL is settled before the public-key URL is
// derived from it.
auth::AuthConfig withDefaults(const auth::AuthConfig& config) {
  auth::AuthConfig out = auth::MergeAuthConfig(config, auth::AuthConfig{});
  if (auth::isBlank(out.verify_url)) out.verify_url = auth::DefaultVerifyURL();
  if (auth::isBlank(out.public_key_url)) {
    std::string base = out.verify_url;
    while (!base.empty() && base.back() == '?') base.pop_back();
    out.public_key_url = base + "?reqtype=do_rsa&type=get_pubkey";
  }
  if (auth::isBlank(out.product)) out.product = kDefaultProduct;
  if (auth::isBlank(out.securities)) out.securities = kDefaultSecurities;
  if (auth::isBlank(out.user_agent)) out.user_agent = kDefaultUserAgent;
  return out;
}

AuthClient::AuthClient(std::shared_ptr<const HttpClient> http, auth::AuthConfig config,
                       std::chrono::milliseconds request_timeout)
    : http_(std::move(http)), config_(std::move(config)), request_timeout_(request_timeout) {}

AuthClient NewAuthClient(std::shared_ptr<const HttpClient> http, const auth::AuthConfig& config) {
  if (!http) {
    HttpClient::Options opts;
    opts.timeout = kDefaultRequestTimeout;
    http = std::make_shared<HttpClient>(opts);
  }
  // A zero or negative time-out on the given client counts as none.
  std::chrono::milliseconds timeout = http->Timeout().count() > 0 ? http->Timeout() : kDefaultRequestTimeout;
  return AuthClient(std::move(http), withDefaults(config), timeout);
}

namespace {

// A URL that does not parse fails before any request, unwrapped.
Status checkRequestURL(const std::string& url) {
  Result<URL> u = ParseURL(url);
  if (!u) return u.error();
  return {};
}

}  // namespace

Result<std::string> AuthClient::doRequest(const Context& ctx, HttpRequest req) const {
  bool has_agent = false;
  // Header names are compared case-insensitively, so a User-Agent the caller set in any case wins;
  // an empty configured agent adds none.
  for (const auto& [k, v] : req.headers) {
    if (ToLowerASCII(k) == "user-agent") has_agent = true;
  }
  if (!has_agent && !config_.user_agent.empty()) req.headers.emplace_back("User-Agent", config_.user_agent);
  // Whatever time-out and body limit the request carried are replaced by the client's.
  req.timeout = request_timeout_;
  req.max_body = kMaxReplyBytes;
  Result<HttpResponse> resp = http_->Do(ctx, req);
  if (!resp) return resp.error();
  // An oversized body is reported before the status is looked at, so an over-limit error reply
  // fails as too large rather than as its HTTP status.
  if (resp->body_exceeded) return boundedio::InputTooLargeError(kMaxReplyBytes);
  if (resp->status < 200 || resp->status > 299) {
    return Error::New("HTTP " + resp->status_text + ": " + auth::ResponseSnippet(resp->body));
  }
  return std::move(resp->body);
}

// A bad URL fails before sending. Transport errors are wrapped as "get public key", and parse
// errors as "parse public key" with a snippet of the body appended.
Result<auth::AuthPublicKey> AuthClient::GetAuthPublicKey(const Context& ctx) const {
  HttpRequest req;
  req.url = config_.public_key_url;
  QUOTE_TRY(checkRequestURL(req.url));
  Result<std::string> body = doRequest(ctx, std::move(req));
  if (!body) return Error::Wrap("get public key", body.error());
  auth::AuthPublicKey key;
  if (Status st = unmarshalAuthXML(AsBytes(*body), key, &ctx); !st) {
    return Error::Wrap("parse public key", Error::New(std::string(st.error().message()) +
                                                      "; body=" + auth::ResponseSnippet(*body)));
  }
  QUOTE_TRY(auth::CheckReplySizes(key));
  // The RSA fields are required whatever the reply's code, so a bad reply lacking them fails here
  // before Login sees its code.
  if (key.modulus.empty() || key.public_exponent.empty() || key.rsa_version.empty()) {
    return Error::New("public key response missing rsa fields");
  }
  return key;
}

// Account and password are GBK-encoded, each is encrypted with the reply's RSA key, and both are
// then base64- and URL-encoded into a form body. The key's rsa_version is appended as given.
Result<auth::AuthSession> AuthClient::AuthLogin(const Context& ctx, const auth::AuthPublicKey& key,
                                                std::string_view account, std::string_view password) const {
  Result<auth::RSAPublicKeyPtr> rsa = key.RSAPublicKey();
  if (!rsa) return rsa.error();
  Result<std::string> gbk_account = codec::EncodeUTF8ToGBK(account);
  if (!gbk_account) return Error::Wrap("encode username as gbk", gbk_account.error());
  Result<std::string> gbk_password_r = codec::EncodeUTF8ToGBK(password);
  if (!gbk_password_r) return Error::Wrap("encode password as gbk", gbk_password_r.error());
  Wiped gbk_password{std::move(*gbk_password_r)};
  // The moved-from result may still own a buffer holding password bytes, so it is wiped as well.
  wipe(*gbk_password_r);

  Result<std::string> enc_account = auth::encryptPKCS1v15(rsa->get(), *gbk_account, "rsa");
  if (!enc_account) return Error::Wrap("encrypt username", enc_account.error());
  Result<std::string> enc_password = auth::encryptPKCS1v15(rsa->get(), gbk_password.value, "rsa");
  if (!enc_password) return Error::Wrap("encrypt password", enc_password.error());

  // The URL is checked only after encryption, so a bad RSA key or an account GBK cannot hold fails
  // first.
  QUOTE_TRY(checkRequestURL(config_.verify_url));
  HttpRequest req;
  req.method = "POST";
  req.url = config_.verify_url;
  req.headers.emplace_back("Content-Type", std::string(kFormContentType));
  req.body = "account=" + encodeURL(auth::base64Encode(*enc_account)) +
             "&passwd=" + encodeURL(auth::base64Encode(*enc_password)) +
             "&reqtype=unified_login&rsa_version=" + key.rsa_version;
  Result<std::string> body = doRequest(ctx, std::move(req));
  if (!body) return Error::Wrap("auth login", body.error());
  auth::AuthSession session;
  if (Status st = unmarshalAuthXML(AsBytes(*body), session, &ctx); !st) {
    return Error::Wrap("parse auth login", Error::New(std::string(st.error().message()) +
                                                      "; body=" + auth::ResponseSnippet(*body)));
  }
  QUOTE_TRY(auth::CheckReplySizes(session));
  // As with the public key, the session fields are required whatever the reply's code.
  if (session.user_id.empty() || session.session_id.empty() || session.expires.empty()) {
    return Error::New("auth login response missing session fields");
  }
  return session;
}

Result<auth::AuthPassport> AuthClient::GetAuthPassport(const Context& ctx, const auth::AuthSession& session) const {
  // A session already marked bad gets a passport with error_code -100 and no request is sent.
  // Login stops on a bad session before this call, so only direct callers reach this branch.
  if (session.IsBad()) {
    auth::AuthPassport bad;
    bad.error_code = -100;
    return bad;
  }
  // Values go out GBK-encoded and unescaped, in this fixed order; sdsn is always sent empty.
  Result<std::string> query = makeGBKQueryBytes({
      {"reqtype", "verify"},
      {"product", config_.product},
      {"imei", config_.imei},
      {"userid", session.user_id},
      {"sessionid", session.session_id},
      {"qsid", config_.qsid},
      {"version", config_.version},
      {"sdsn", ""},
      {"securities", config_.securities},
      {"nohqlist", "0"},
  });
  if (!query) return query.error();
  QUOTE_TRY(checkRequestURL(config_.verify_url));
  HttpRequest req;
  req.method = "POST";
  req.url = config_.verify_url;
  req.headers.emplace_back("Content-Type", std::string(kFormContentType));
  req.body = std::move(*query);
  Result<std::string> body = doRequest(ctx, std::move(req));
  if (!body) return Error::Wrap("auth passport", body.error());
  auth::AuthPassport passport;
  if (Status st = unmarshalAuthXML(AsBytes(*body), passport, &ctx); !st) {
    return Error::Wrap("parse auth passport", Error::New(std::string(st.error().message()) +
                                                         "; body=" + auth::ResponseSnippet(*body)));
  }
  QUOTE_TRY(auth::CheckReplySizes(passport));
  // Its pieces become the token's passport fields when it is cloned.
  QUOTE_TRY(budget::Fields(auth::passportFieldBound(passport.passport_value_string)));
  // Any occurrence of "|signlength" in the passport string sets the flag, e.g. "a|signlength=3|b".
  passport.need_fix_passport = passport.passport_value_string.find("|signlength") != std::string::npos;
  if (passport.passport_value_string.empty() || passport.signature.empty()) {
    return Error::New("auth passport response missing passport/signature fields");
  }
  return passport;
}

Result<auth::AuthToken> AuthClient::Login(const Context& ctx, std::string_view account,
                                          std::string_view password) const {
  // Both are sent trimmed; inner white space stays.
  std::string_view user = TrimSpace(account);
  std::string_view pass = TrimSpace(password);
  if (user.empty() || pass.empty()) return Error::New("username/password required");

  Result<auth::AuthPublicKey> key = GetAuthPublicKey(ctx);
  if (!key) return key.error();
  // Each reply's code is checked only after its call succeeded: transport and parse failures come
  // back unchanged, and a bad code becomes badReply's error.
  if (key->IsBad()) return badReply("public key response", key->error_code, key->error_message);

  Result<auth::AuthSession> session = AuthLogin(ctx, *key, user, pass);
  if (!session) return session.error();
  if (session->IsBad()) return badReply("login response", session->error_code, session->error_message);

  Result<auth::AuthPassport> passport = GetAuthPassport(ctx, *session);
  if (!passport) return passport.error();
  if (passport->IsBad()) return badReply("passport response", passport->error_code, passport->error_message);

  auth::AuthToken token;
  token.flavor = std::string(auth::kAuthFlavorWindows);
  token.auth_public_key = std::move(*key);
  token.info = std::move(*session);
  token.auth_passport = std::move(*passport);
  token.config = config_;
  return token;
}

// Keys are appended as given and only values are encoded. An empty value gives "k=", an empty list
// an empty string, and one value GBK cannot hold stops the whole build.
Result<std::string> makeGBKQueryBytes(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [k, v] : pairs) {
    Result<std::string> gbk = codec::EncodeUTF8ToGBK(v);
    if (!gbk) return Error::Wrap("gbk encode " + k, gbk.error());
    if (!first) out.push_back('&');
    first = false;
    out.append(k).append("=").append(*gbk);
  }
  return out;
}

// Walks the input rune by rune. A character outside the kept set gives '%' and two upper-case hex
// digits, e.g. '=' (0x3D) gives "%3D" and '/' gives "%2F", as base64 output in AuthLogin's body
// needs.
std::string encodeURL(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = DecodeRune(s, i, &len);
    if (len == 1) r = static_cast<unsigned char>(s[i]);  // a stray byte counts as itself
    i += len;
    if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '-' || r == '_') {
      out.push_back(static_cast<char>(r));
    } else if (r == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[(r >> 4) & 15]);
      out.push_back(kHex[r & 15]);
    }
  }
  return out;
}

}  // namespace quote::windowsauth
