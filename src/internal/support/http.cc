/*
 * Sends HTTP requests through libcurl. HttpClient::Do checks the request and works out a time-out
 * from the request, the client and the context's deadline. It then configures an easy handle whose
 * header, write and progress callbacks fill one Transfer record. It drives that handle through its
 * own multi handle, so a context ending (an OnDone callback calls curl_multi_wakeup) interrupts
 * the poll at once, and turns curl's result into an Error or the collected HttpResponse. CookieJar
 * wraps a curl share handle for cookies, locked per data kind, and reads or clears it through
 * short-lived easy handles attached to the share.
 */
#include "internal/support/kept_vectors.h"
#include "internal/support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "internal/support/budget.h"
#include "internal/support/text.h"

namespace quote {
namespace {

// Called by both the CookieJar and HttpClient constructors, so curl is set up before any handle is
// made.
void globalInit() {
  // curl_global_init is not thread-safe; a function-local static runs it once.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// ASCII-only folding: "content-type" equals "Content-Type"; other bytes must match exactly.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Header lines arrive with their CRLF, which the back trim removes along with blanks.
std::string_view trimHeader(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One per Do call, on its stack, handed to all three callbacks as user data; it outlives the
// transfer because the handle leaves the multi handle before Do returns.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponse resp;
  int64_t max_body = 0;
  bool follow_redirects = true;
  bool in_body = false;  // the final response's headers are complete
  // When the transfer must end (none without a time-out), and whether it was
  // ended for that by a callback rather than by curl's own timer.
  std::optional<Context::Clock::time_point> deadline;
  bool deadline_passed = false;
  // ctx_done is only set while the deadline has not passed, so a transfer overdue for both reasons
  // counts as a time-out.
  bool ctx_done = false;
  const Context* ctx = nullptr;

  // A compressed body can decode to much more than was received at once, all
  // within one pass of curl's, so the callbacks check the time themselves.
  bool overdue() {
    // Both flags are sticky: once one is set, every later call reports overdue.
    if (deadline && Context::Clock::now() >= *deadline) deadline_passed = true;
    if (!deadline_passed && ctx != nullptr && ctx->Done()) ctx_done = true;
    return deadline_passed || ctx_done;
  }
};

// Called during transfers, also when no bytes arrive or decode.
int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl abort the transfer with an error; Do reads the flags to tell why.
  return static_cast<Transfer*>(user)->overdue() ? 1 : 0;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  // Checked before the body counts as being read: a deadline that passed
  // before its first bytes is not one that ended while reading it.
  if (t->overdue()) return 0;  // abort: the caller reports the time-out
  t->in_body = true;
  // Keeping one byte past the limit is how an overflow shows: with max_body 10, up to 11 bytes are
  // kept, and 11 > 10 sets body_exceeded.
  uint64_t cap = static_cast<uint64_t>(t->max_body) + 1;
  if (t->resp.body.empty()) {
    // The body is sized once from its declared length, within the limit.
    curl_off_t declared = -1;
    // Only a positive declared length sizes the body up front, capped at cap, so a large
    // Content-Length cannot reserve more than the limit allows.
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0) {
      const uint64_t reserve = std::min<uint64_t>(static_cast<uint64_t>(declared), cap);
      t->resp.body = keptvectors::TakeText(static_cast<size_t>(reserve));
    }
  }
  // room is zero once cap bytes are kept, so later chunks add nothing before the check below
  // aborts.
  uint64_t room = cap > t->resp.body.size() ? cap - t->resp.body.size() : 0;
  size_t take = static_cast<size_t>(std::min<uint64_t>(len, room));
  std::string& body = t->resp.body;
  // Cap 64 MiB + 1 with capacity 40 MiB: doubling would pass cap, so exactly cap is reserved and
  // the body is moved in.
  if (body.size() + take > body.capacity() && 2 * static_cast<uint64_t>(body.capacity()) > cap) {
    // A string grown by less than twice its room takes twice: the last
    // growth, to the limit, takes exactly what the limit allows (a body one
    // byte past 64 MiB would otherwise reserve 128 MiB).
    std::string grown;
    grown.reserve(static_cast<size_t>(cap));
    grown.append(body);
    body.swap(grown);
  }
  body.append(data, take);
  // The full length is returned only when all of it was kept; a cut chunk leaves the body at cap
  // and returns 0 here.
  if (t->resp.body.size() > static_cast<uint64_t>(t->max_body)) {
    t->resp.body_exceeded = true;
    return 0;  // abort: the caller reports the overflow
  }
  return len;
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  // Every response in a chain, including 1xx and followed redirects, begins with a status line.
  if (line.starts_with("HTTP/")) {
    // A new response (after 1xx or a redirect): start over.
    t->resp.headers.clear();
    t->resp.status = 0;
    // For "HTTP/1.1 404 Not Found", rest is "404 Not Found", giving code 404 and reason "Not
    // Found"; a line without a space gives code 0.
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                  : line.find(' ') + 1);
    rest = trimHeader(rest);
    int code = 0;
    size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
    t->resp.status = code;
    t->resp.status_text = HttpStatusText(code, trimHeader(rest.substr(i)));
    return len;
  }
  std::string_view trimmed = trimHeader(line);
  // A blank line ends a header block. Only a final response marks the body as started: status 200
  // or more and not a redirect about to be followed.
  if (trimmed.empty()) {
    int s = t->resp.status;
    bool redirect = t->follow_redirects && s >= 300 && s < 400 && !t->resp.Header("Location").empty();
    if (s >= 200 && !redirect) t->in_body = true;
    return len;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    // Name and value are trimmed; repeated names are all kept in arrival order, and lines without
    // a colon are dropped.
    t->resp.headers.emplace_back(std::string(trimHeader(trimmed.substr(0, colon))),
                                 std::string(trimHeader(trimmed.substr(colon + 1))));
  }
  return len;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};


std::string envValue(const char* lower, const char* upper) {
  // The lower-case name is tried first; an empty value counts as unset.
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  return {};
}

std::string methodLabel(std::string_view method) {
  // "Get", "Post": the usual capitalisation in transport errors.
  std::string out = ToLowerASCII(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool hasCRLF(std::string_view s) {
  // The explicit length keeps the NUL in the set of rejected bytes, beside CR and LF.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// One mutex per curl_lock_data kind; curl calls lock and unlock with the kind it needs.
struct CookieJar::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // Shared and exclusive access both take the kind's mutex.
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  // An easy handle attached to the jar, for reading or clearing it.
  std::unique_ptr<CURL, EasyDeleter> attached() const {
    // A fresh handle with the share set and the cookie engine on (an empty COOKIEFILE reads no
    // file), so cookie-list options act on the shared jar; it stays unshared when no share exists.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (easy && share != nullptr) {
      curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
      curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    }
    return easy;
  }
};

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->share = curl_share_init();
  // If curl_share_init fails, share stays null and every jar operation below does nothing.
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // impl_ points at a heap Impl that stays put while the CookieJar lives, so the lock callbacks
    // can reach it.
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
}

CookieJar::~CookieJar() = default;

void CookieJar::Clear() const {
  auto easy = impl_->attached();
  // "ALL" erases every cookie held in memory.
  if (easy && impl_->share != nullptr) curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

void CookieJar::ClearIfOver() const {
  auto easy = impl_->attached();
  if (!easy || impl_->share == nullptr) return;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
  std::unique_ptr<curl_slist, SlistDeleter> owner(list);
  // A cookie's record and its separately allocated fields, counted high.
  constexpr size_t kPerCookie = 256;
  size_t bytes = 0;
  // 100 cookies of 60 characters count as 100 × (60 + 256) = 31600 bytes against kMaxBytes.
  for (curl_slist* l = list; l != nullptr; l = l->next) bytes += std::strlen(l->data) + kPerCookie;
  // Over the limit, the whole jar is emptied, not trimmed.
  if (bytes > kMaxBytes) curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

std::vector<std::pair<std::string, std::string>> CookieJar::CookiesFor(std::string_view url) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto easy = impl_->attached();
  if (!easy || impl_->share == nullptr) return out;
  std::string host, path, scheme;
  // The URL is split by curl's parser; a URL it rejects leaves host empty, so no cookies are
  // returned.
  if (CURLU* u = curl_url()) {
    std::string text(url);
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
      auto part = [&](CURLUPart which, std::string& into) {
        char* v = nullptr;
        if (curl_url_get(u, which, &v, 0) == CURLUE_OK && v != nullptr) into = v;
        curl_free(v);
      };
      part(CURLUPART_HOST, host);
      part(CURLUPART_PATH, path);
      part(CURLUPART_SCHEME, scheme);
    }
    curl_url_cleanup(u);
  }
  host = ToLowerASCII(host);
  if (host.empty()) return out;
  // push_back, not a literal assigned over the empty string: g++ 12 reports
  // a false -Wrestrict for that in optimised builds.
  if (path.empty()) path.push_back('/');
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  std::unique_ptr<curl_slist, SlistDeleter> owner(list);
  const auto now = static_cast<long long>(std::time(nullptr));
  for (curl_slist* l = list; l != nullptr; l = l->next) {
    // Netscape form: domain, tailmatch, path, secure, expires, name, value.
    std::vector<std::string_view> f;
    std::string_view line(l->data);
    // Six tab-split fields, then the rest of the line as the seventh (the value), so a tab inside
    // the value stays.
    while (f.size() < 6) {
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      f.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    // Lines with fewer than six tabs are skipped.
    if (f.size() != 6) continue;
    f.push_back(line);
    std::string_view domain = f[0];
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    if (domain.starts_with(".")) domain.remove_prefix(1);
    std::string d = ToLowerASCII(domain);
    bool tail = f[1] == "TRUE";
    // With tail matching, cookie domain "b.c" matches host "a.b.c" but not "xb.c", because the
    // byte before the suffix must be a dot.
    bool domain_ok = host == d || (tail && host.size() > d.size() && host.ends_with(d) &&
                                   host[host.size() - d.size() - 1] == '.');
    std::string_view cpath = f[2];
    // Cookie path "/a" matches "/a" and "/a/b" but not "/ab", and "/a/" matches "/a/x"; path is
    // longer than cpath at the index, so it stays in range.
    bool path_ok = cpath.empty() || path == cpath ||
                   (path.starts_with(cpath) && (cpath.back() == '/' || path[cpath.size()] == '/'));
    // Secure cookies go only to https URLs.
    bool secure_ok = f[3] != "TRUE" || equalFoldASCII(scheme, "https");
    // 0 is a session cookie and never counts as expired; a field atoll cannot read also gives 0.
    long long expires = std::atoll(std::string(f[4]).c_str());
    if (domain_ok && path_ok && secure_ok && (expires == 0 || expires > now)) {
      out.emplace_back(std::string(f[5]), std::string(f[6]));
    }
  }
  return out;
}

std::string_view HttpResponse::Header(std::string_view name) const {
  // First match, case-insensitive; a missing header and an empty value both give an empty view.
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

std::string HttpStatusText(int status, std::string_view reason) {
  // (404, "") gives "404 Not Found", (418, "") gives "418", and a given reason is used as is.
  std::string out = std::to_string(status);
  if (reason.empty()) {
    switch (status) {
      case 200: reason = "OK"; break;
      case 201: reason = "Created"; break;
      case 202: reason = "Accepted"; break;
      case 204: reason = "No Content"; break;
      case 301: reason = "Moved Permanently"; break;
      case 302: reason = "Found"; break;
      case 303: reason = "See Other"; break;
      case 304: reason = "Not Modified"; break;
      case 307: reason = "Temporary Redirect"; break;
      case 308: reason = "Permanent Redirect"; break;
      case 400: reason = "Bad Request"; break;
      case 401: reason = "Unauthorized"; break;
      case 403: reason = "Forbidden"; break;
      case 404: reason = "Not Found"; break;
      case 405: reason = "Method Not Allowed"; break;
      case 408: reason = "Request Timeout"; break;
      case 413: reason = "Request Entity Too Large"; break;
      case 429: reason = "Too Many Requests"; break;
      case 500: reason = "Internal Server Error"; break;
      case 501: reason = "Not Implemented"; break;
      case 502: reason = "Bad Gateway"; break;
      case 503: reason = "Service Unavailable"; break;
      case 504: reason = "Gateway Timeout"; break;
      default: break;
    }
  }
  if (!reason.empty()) out.append(" ").append(reason);
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  // Brackets around an IPv6 literal are removed first: "[::1]" becomes "::1".
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (equalFoldASCII(host, "localhost") || equalFoldASCII(host, "localhost.")) return true;
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!host.starts_with("127.")) return false;
  int parts = 1, digits = 0;
  for (char c : host.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  globalInit();
  // Stored in an atomic so SetTimeoutIfNone can change it on a shared const client.
  timeout_ms_.store(options_.timeout.count());
  if (options_.cookie_jar) jar_.store(new CookieJar());
}

HttpClient::~HttpClient() { delete jar_.load(); }

void HttpClient::AddCookieJarIfNone() const {
  if (jar_.load() != nullptr) return;
  auto* jar = new CookieJar();
  CookieJar* none = nullptr;
  // Two racing callers may each build a jar; the loser of the compare-exchange deletes its own, so
  // the client keeps exactly one.
  if (!jar_.compare_exchange_strong(none, jar)) delete jar;  // another thread was first
}

void HttpClient::SetTimeoutIfNone(std::chrono::milliseconds timeout) const {
  int64_t none = 0;
  // Changes the time-out only while it is zero (none); a configured one stays.
  timeout_ms_.compare_exchange_strong(none, timeout.count());
}

std::shared_ptr<const HttpClient> DefaultHttpClient() {
  // Allocated and never freed, so callers can still use it while statics are torn down; every call
  // returns the same client.
  static const auto* client = new std::shared_ptr<const HttpClient>(std::make_shared<HttpClient>());
  return *client;
}

Result<HttpResponse> HttpClient::Get(const Context& ctx, std::string url, HttpHeaders headers) const {
  HttpRequest req;
  req.url = std::move(url);
  req.headers = std::move(headers);
  return Do(ctx, req);
}

Result<HttpResponse> HttpClient::Post(const Context& ctx, std::string url, std::string body,
                                      HttpHeaders headers) const {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.headers = std::move(headers);
  return Do(ctx, req);
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req) const {
  // A new reply: its records and fields count from zero.
  budget::ReplyScope reply;
  std::string prefix = methodLabel(req.method) + " \"" + req.url + "\"";
  // An ended context fails before any curl handle is made.
  if (auto err = ctx.Err()) return Error::Wrap(prefix, *err);
  if (req.max_body < 0) return Error::New(prefix + ": invalid body limit");
  if (hasCRLF(req.url) || hasCRLF(req.method)) return Error::New(prefix + ": invalid request line");

  // Effective time-out: the request's, else the client's, bounded by the deadline.
  std::chrono::milliseconds timeout = req.timeout.count() > 0 ? req.timeout : Timeout();
  bool deadline_binds = false;
  if (auto remaining = ctx.Remaining()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*remaining);
    if (left.count() <= 0) return Error::Wrap(prefix, ErrDeadlineExceeded);
    // Without any time-out, the deadline becomes the only one.
    if (timeout.count() <= 0 || left <= timeout) {
      timeout = left;
      deadline_binds = true;
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // A multi handle per request, used to make the wait interruptible.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Error::New(prefix + ": cannot create transfer");
  CURL* c = easy.get();

  Transfer t;
  t.max_body = req.max_body;
  t.ctx = &ctx;
  // The same instant as CURLOPT_TIMEOUT_MS below, so the callbacks can stop the transfer
  // themselves.
  if (timeout.count() > 0) t.deadline = Context::Clock::now() + timeout;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals, which threads cannot share.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // errbuf lives on this stack frame, which outlasts the transfer.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes an https request down to plain http.
  const bool https = req.url.size() >= 6 && equalFoldASCII(std::string_view(req.url).substr(0, 6), "https:");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // An empty string asks for every encoding curl supports and has curl decode the body, so
  // max_body counts decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeCallback);
  // Set before any callback can run, since writeCallback reads the declared length through it.
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &headerCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The progress callback runs only with NOPROGRESS off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  // no_cookies wins, then the request's own jar, then the client's, which may be null.
  const CookieJar* jar = req.no_cookies ? nullptr : req.cookies != nullptr ? req.cookies : jar_.load();
  if (jar != nullptr && jar->impl()->share != nullptr) {
    curl_easy_setopt(c, CURLOPT_SHARE, jar->impl()->share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // enables the in-memory engine
  }

  // Proxies come from the environment, but loopback peers are always direct.
  std::string no_proxy = envValue("no_proxy", "NO_PROXY");
  if (no_proxy != "*") {
    if (!no_proxy.empty()) no_proxy.push_back(',');
    no_proxy.append("localhost,127.0.0.1,::1");
  }
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  if (CURLU* u = curl_url()) {
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      // An empty proxy turns proxies off for any loopback host, including 127.x addresses the list
      // above does not name.
      if (IsLoopbackHost(host)) curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_free(host);
    }
    curl_url_cleanup(u);
  }

  bool has_content_type = false;
  curl_slist* list = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> list_owner;
  // curl_slist_append returns the head, the same pointer once the list is non-empty; release comes
  // first because resetting to the pointer already held would free the list. On failure, the old
  // list stays owned.
  auto addHeader = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    list_owner.release();
    list_owner.reset(list);
    return true;
  };
  for (const auto& [k, v] : req.headers) {
    // Rejects an empty name, a colon in the name, or CR, LF or NUL in name or value before
    // anything reaches curl.
    if (k.empty() || hasCRLF(k) || hasCRLF(v) || k.find(':') != std::string::npos) {
      return Error::New(prefix + ": invalid header " + k);
    }
    if (equalFoldASCII(k, "Content-Type")) has_content_type = true;
    // "Name;" is how an empty value is sent.
    if (!addHeader(v.empty() ? k + ";" : k + ": " + v)) return Error::New(prefix + ": out of memory");
  }
  // An empty "Expect:" stops curl sending its own Expect header with a body.
  if (!addHeader("Expect:")) return Error::New(prefix + ": out of memory");
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // POST always sends a body, even an empty one; other methods send one only when there is one.
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      // POSTFIELDS keeps a pointer without copying; req is held by reference for the whole call,
      // so the body outlives the transfer.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      // An empty "Content-Type:" drops curl's default form type when the caller set none.
      if (!has_content_type && !addHeader("Content-Type:")) return Error::New(prefix + ": out of memory");
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  // The multi interface lets a context's end wake the transfer at once.
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) return Error::New(prefix + ": cannot start transfer");
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool ctx_ended = false;
  {
    CURLM* m = multi.get();
    // Wakes curl_multi_poll when the context ends, or runs at once if it already has. reg goes out
    // of scope with this block, before multi is freed, and its Release waits out a wake-up still
    // running.
    Context::Registration reg = ctx.OnDone([m] { curl_multi_wakeup(m); });
    while (true) {
      int running = 0;
      // Moves the transfer along; finished transfers show up as DONE messages below.
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof(errbuf), "%s", curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      // running 0 without a DONE message also ends the loop, leaving result as it was.
      if (finished || running == 0) break;
      // Checked after each pass, so a wake-up from OnDone or the end of the 1 s poll leads here.
      if (ctx.Done()) {
        ctx_ended = true;
        break;
      }
      // Waits at most 1 s for socket activity or curl_multi_wakeup.
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof(errbuf), "%s", curl_multi_strerror(mc));
        break;
      }
    }
  }
  // The handle leaves the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi.get(), c);
  // Cookies a reply set stay with the jar: its size is checked once per request.
  if (jar != nullptr && jar->impl()->share != nullptr) jar->ClearIfOver();

  // An error after the final response's body began carries ErrHTTPResponseRead with the same text;
  // earlier errors are returned as they are.
  auto readWrap = [&](Error err) -> Error {
    if (!t.in_body) return err;
    return Error::WithId(ErrHTTPResponseRead, std::string(err.message()), err);
  };
  // Ended by a callback at the deadline or the context's end: the same
  // outcome as curl's own timer or the wake-up would give.
  if (finished && result != CURLE_OK) {
    // A callback's abort shows as a write or callback error; the Transfer flags turn it back into
    // the context ending or a time-out.
    if (t.ctx_done) ctx_ended = true;
    if (t.deadline_passed) result = CURLE_OPERATION_TIMEDOUT;
  }
  if (ctx_ended) {
    // Falls back to ErrCanceled if Err reports nothing.
    Error cause = ctx.Err() ? *ctx.Err() : Error(ErrCanceled);
    return readWrap(Error::Wrap(prefix, cause));
  }
  // An oversized body is not an error here: the response comes back with body_exceeded set, at
  // most max_body + 1 body bytes and the status curl recorded.
  if (t.resp.body_exceeded) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) t.resp.status = static_cast<int>(code);
    return std::move(t.resp);
  }
  if (result != CURLE_OK) {
    if (result == CURLE_OPERATION_TIMEDOUT) {
      // A context already ended gives its own error; a deadline that set the time-out or has
      // passed gives ErrDeadlineExceeded; otherwise the request's or client's time-out gives
      // ErrHTTPTimeout.
      if (auto err = ctx.Err()) return readWrap(Error::Wrap(prefix, *err));
      auto deadline = ctx.Deadline();
      if (deadline_binds || (deadline && Context::Clock::now() >= *deadline)) {
        return readWrap(Error::Wrap(prefix, ErrDeadlineExceeded));
      }
      return readWrap(Error::Wrap(prefix, ErrHTTPTimeout));
    }
    // curl's detailed buffer is preferred over the generic text for the code.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return readWrap(Error::New(prefix + ": " + detail));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);
  // status_text is empty only when no status line was seen; the table fills it then.
  if (t.resp.status_text.empty()) t.resp.status_text = HttpStatusText(t.resp.status, {});
  return std::move(t.resp);
}

}  // namespace quote
