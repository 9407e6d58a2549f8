/*
 * Sends plain GET requests with caller-supplied headers and returns the body only for a 200 reply
 * within the payload limit. canonicalHeaderKey normalises each header name, so the request carries
 * one entry per canonical name. The GET function builds the request, sends it through the given
 * client or the default one, and turns a failed status or an oversized body into an error.
 */
#include "quote/core/http_get.h"

#include "internal/boundedio/limit.h"
#include "internal/support/text.h"

namespace quote {

namespace {

// Only letters, digits and this punctuation pass; a space or any other byte leaves the whole name
// uncanonicalised.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  // upper is true at the start and after each '-', so "x-rEQUEST-id" becomes "X-Request-Id".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

Result<std::string> httpGetBytesWithHeadersContextClient(const Context& ctx,
                                                         std::shared_ptr<const HttpClient> client,
                                                         std::string_view url, const HeaderMap& headers) {
  if (!client) client = DefaultHttpClient();
  HttpRequest req;
  req.method = "GET";
  req.url = std::string(url);
  req.max_body = kHTTPBodyLimit;
  for (const auto& [name, value] : headers) {
    if (TrimSpace(name).empty()) continue;
    std::string key = canonicalHeaderKey(name);
    bool replaced = false;
    // Distinct map keys can share a canonical key, and the map's sorted order decides the winner:
    // "Accept" sorts before "accept", so the value of "accept" overwrites it.
    for (auto& [k, v] : req.headers) {
      if (k == key) {
        v = value;
        replaced = true;
      }
    }
    if (!replaced) req.headers.emplace_back(std::move(key), value);
  }
  auto resp = client->Do(ctx, req);
  if (!resp) return resp.error();
  if (resp->status != 200) {
    return Error::New("GET " + std::string(url) + ": unexpected status " + resp->status_text);
  }
  // The status is checked first, so a non-200 reply reports its status even when its body was also
  // cut at the limit.
  if (resp->body_exceeded) return boundedio::InputTooLargeError(kHTTPBodyLimit);
  return std::move(resp->body);
}

}  // namespace quote
