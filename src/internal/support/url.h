// URLs: a small parser and the form/query encoding the HTTP services expect.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/result.h"

namespace quote {

struct URL {
  std::string scheme;    // as written (compare in lower case)
  std::string userinfo;  // without the '@'
  bool has_userinfo = false;
  std::string host;      // host[:port], IPv6 literals keep their brackets
  std::string path;      // raw, as written
  std::string raw_query;  // without the '?'
  bool has_query = false;
  std::string fragment;

  // The host without port and brackets.
  std::string Hostname() const;
  // scheme://[userinfo@]host + path [?query] [#fragment]
  std::string String() const;
};

// Splits an absolute or relative URL. Fails on control characters, spaces and
// a malformed authority ("parse <url>: ..."); a URL without scheme or host
// parses and the caller decides whether it can use it.
Result<URL> ParseURL(std::string_view text);

// Form escaping: letters, digits and the bytes of `keep` stay, a space becomes
// '+', everything else %XX (upper case).
std::string FormEscape(std::string_view s, std::string_view keep);
// application/x-www-form-urlencoded escaping: unreserved bytes stay, a space
// becomes '+', everything else %XX (upper case).
std::string QueryEscape(std::string_view s);
// One URL path segment: unreserved bytes and $ & + : = @ stay, everything
// else %XX (upper case), so '/', '?', blanks and non-ASCII bytes can neither
// leave the segment nor start a query.
std::string PathSegmentEscape(std::string_view s);
// Decodes a query into ordered pairs; malformed escapes drop the pair.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);
// Encodes pairs with keys in sorted order (values of one key keep their order).
std::string EncodeQuery(const std::multimap<std::string, std::string>& values);

}  // namespace quote
