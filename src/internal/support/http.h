// HTTP client: the one place that talks to libcurl.
//
// One HttpClient may be shared by any number of threads. After construction
// only two things may change, once, and safely while requests run: a client
// made without a cookie jar or time-out can be given them (a component that
// adopts a caller's client needs both). A time-out may also differ per request
// through HttpRequest::timeout. Every request runs under a
// quote::Context: its deadline bounds the transfer and its cancellation aborts
// it. Bodies are read up to a limit; a longer body is cut at limit + 1 bytes and
// flagged, so each caller reports the overflow in its own words.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/result.h"

namespace quote {

// A transfer that failed after the status line arrived (while reading the
// headers' rest or the body). Callers that word read failures apart test it.
inline constexpr ErrorId ErrHTTPResponseRead{"http: reading response"};
// The client's own time-out (not the context's deadline) ended the transfer.
inline constexpr ErrorId ErrHTTPTimeout{"http: request timed out"};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// An in-memory cookie store. A client made with Options::cookie_jar owns one;
// a request may carry another one instead (HttpRequest::cookies).
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Forgets every cookie.
  void Clear() const;
  // Forgets every cookie when the jar holds more than kMaxBytes (counted as
  // its cookies' text plus a fixed cost each): a peer setting cookies under
  // new names on every reply would otherwise grow it for the client's life.
  static constexpr size_t kMaxBytes = size_t{256} << 10;
  void ClearIfOver() const;
  // Name and value of each live cookie the jar would send to url.
  std::vector<std::pair<std::string, std::string>> CookiesFor(std::string_view url) const;

  struct Impl;  // implementation detail
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};


struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent for POST (also when empty)
  // Per-request time-out; zero uses the client's, and both zero means none.
  std::chrono::milliseconds timeout{0};
  // Bodies longer than this are cut at max_body + 1 bytes and flagged.
  int64_t max_body = int64_t{64} << 20;
  // Cookies: the client's own jar unless another jar is given or none is wanted.
  const CookieJar* cookies = nullptr;
  bool no_cookies = false;
};

struct HttpResponse {
  int status = 0;
  std::string status_text;  // "404 Not Found": code and reason phrase
  HttpHeaders headers;      // of the final response (after redirects)
  std::string body;
  bool body_exceeded = false;  // more than max_body bytes arrived

  // First header of that name (ASCII case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

class HttpClient {
 public:
  struct Options {
    // Overall time-out of each request made without its own; zero: none.
    std::chrono::milliseconds timeout{0};
    // Keep cookies in memory between this client's requests.
    bool cookie_jar = false;
    // CA bundle to trust instead of the system's (tests use their own CA).
    std::string ca_file;
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(timeout_ms_.load()); }
  // The client's own jar, or null when it keeps no cookies.
  const CookieJar* Jar() const { return jar_.load(); }

  // A new in-memory jar when the client has none (an existing one stays).
  void AddCookieJarIfNone() const;
  // The time-out when the client has none (a non-zero one stays).
  void SetTimeoutIfNone(std::chrono::milliseconds timeout) const;

  // Runs one request. Transport failures, the client's time-out and the end of
  // ctx are errors (the latter two testable as ErrHTTPTimeout and the
  // context's ErrDeadlineExceeded / ErrCanceled); any HTTP status is a
  // response. Proxies come from the environment (http_proxy, https_proxy,
  // no_proxy) but are never used for loopback hosts. A request to an https URL
  // never follows a redirect to plain http.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) const;

  Result<HttpResponse> Get(const Context& ctx, std::string url, HttpHeaders headers = {}) const;
  Result<HttpResponse> Post(const Context& ctx, std::string url, std::string body,
                            HttpHeaders headers = {}) const;

 private:
  Options options_;
  // Filled in at most once after construction, so readers need no lock; the
  // client owns the jar.
  mutable std::atomic<int64_t> timeout_ms_{0};
  mutable std::atomic<CookieJar*> jar_{nullptr};
};

// The process's shared client: no time-out of its own (each call's context
// bounds it), no cookie jar. Never destroyed, so a request still running on
// another thread at exit keeps it.
std::shared_ptr<const HttpClient> DefaultHttpClient();

// "503 Service Unavailable" for a status code and an optional reason phrase
// from the wire; the usual phrase when the server sent none (HTTP/2).
std::string HttpStatusText(int status, std::string_view reason);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace quote
