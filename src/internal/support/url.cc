/*
 * Splits URL text into scheme, userinfo, host, path, query and fragment without decoding any of
 * them, and URL::String writes them back. ParseURL peels the parts off in a fixed order (fragment,
 * scheme, query, then authority), so a '#' ends the query and a '?' ends the authority. The rest
 * escapes form, query and path-segment text, decodes and encodes query strings, and refuses path
 * segments holding a dot piece.
 */
#include "internal/support/url.h"
#include "internal/support/url_path.h"

#include "internal/support/text.h"

namespace quote {
namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // A scheme starts with a letter; digits, '+', '-' and '.' may follow.
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX and '+' (query form); false on a malformed escape.
bool unescapeQuery(std::string_view s, std::string& out) {
  // Cleared first, so nothing from an earlier use of out is kept. A decoded %2B stays '+' while a
  // bare '+' becomes a space, and "%4" at the end fails.
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    size_t end = h.find(']');
    return std::string(end == std::string_view::npos ? h.substr(1) : h.substr(1, end - 1));
  }
  // The port follows the last colon: example.com:8080 gives example.com.
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (!host.empty() || has_userinfo) {
    out.append("//");
    if (has_userinfo) out.append(userinfo).append("@");
    out.append(host);
  }
  // A relative path after a host gets a slash: host h and path p give //h/p.
  if (!path.empty() && path.front() != '/' && !host.empty()) out.push_back('/');
  out.append(path);
  // has_query writes the '?' even for an empty query, so "a?" comes back as written; an empty
  // fragment is not written.
  if (has_query) out.append("?").append(raw_query);
  if (!fragment.empty()) out.append("#").append(fragment);
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Error::New("parse \"" + std::string(text) + "\": " + std::string(why));
  };
  // The whole text is checked, fragment included, before anything is split.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("invalid control character in URL");
    if (c == ' ') return fail("invalid character \" \" in URL");
  }
  URL u;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // scheme
  size_t i = 0;
  while (i < rest.size() && isSchemeChar(rest[i], i == 0)) ++i;
  // A scheme needs at least one character and a ':' right after it. "http:x" gives scheme http and
  // path x, while "1a:b" has no scheme and stays a path.
  if (i > 0 && i < rest.size() && rest[i] == ':') {
    u.scheme = std::string(rest.substr(0, i));
    rest = rest.substr(i + 1);
  } else if (!rest.empty() && rest.front() == ':') {
    return fail("missing protocol scheme");
  }
  // The query is split off before the authority, so in "//h?x" the host is h.
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.has_query = true;
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The last '@' ends the userinfo, so an '@' inside it stays there.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.has_userinfo = true;
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail("missing ']' in host");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after.front() != ':') return fail("invalid port after host");
    }
    // A port must be digits.
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // Only a colon after the last ']' starts a port: "[::1]:80" checks 80, "[::1]" checks nothing,
    // and the empty port of "h:" passes.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return fail("invalid port");
      }
    }
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

std::string FormEscape(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // The bytes of keep are tested before the space, so a space in keep stays a space. With keep
    // empty, "a b/é" gives a+b%2F%C3%A9.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return FormEscape(s, "-_.~"); }

std::string PathSegmentEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Unlike FormEscape, a space becomes %20 and a '+' stays literal.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' ||
                      c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Status CheckPathSegment(std::string_view field, std::string_view segment) {
  while (true) {
    // Each piece between '/' or '\' is checked: "a/../b" and ".." fail, while "...", "" and "a/"
    // pass.
    const size_t sep = segment.find_first_of("/\\");
    const std::string_view piece = segment.substr(0, sep);
    if (piece == "." || piece == "..") {
      return Error::New(std::string(field) +
                        R"( must not be "." or ".." or hold one between "/" or "\")");
    }
    if (sep == std::string_view::npos) return {};
    segment.remove_prefix(sep + 1);
  }
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Empty parts and parts holding ';' are dropped. A key without '=' gets an empty value, and
    // repeated keys all stay in order. "a=1&&b&c;d=2&e=%zz" gives (a,1) and (b,).
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    std::string key, value;
    if (!unescapeQuery(part.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !unescapeQuery(part.substr(eq + 1), value)) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string EncodeQuery(const std::multimap<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    // Each pair is written as key=value even when the value is empty; the multimap's order sorts
    // the keys.
    out.append(QueryEscape(k)).append("=").append(QueryEscape(v));
  }
  return out;
}

}  // namespace quote
