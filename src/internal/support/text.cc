/*
 * Decodes and encodes UTF-8 one rune at a time and builds text helpers on that pair: validation,
 * Unicode space trimming, ASCII and table-driven upper-casing, budgeted replace-all, and reading
 * the encoding an XML declaration names. Decoding never stops on bad input. It yields U+FFFD with
 * a length of one byte, which callers use to tell bad bytes from a real U+FFFD.
 */
#include "internal/support/text.h"

#include <algorithm>
#include <array>

#include "internal/support/budget.h"

namespace quote {

// Requires i < s.size(). Refuses overlong forms, surrogates (ED above 9F) and values past U+10FFFF
// (F4 above 8F, F5 and up). Example: E2 82 AC gives 0x20AC with len 3.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size() - i;
  unsigned char c = p[i];
  *len = 1;
  if (c < 0x80) return c;
  if (c < 0xC2) return 0xFFFD;
  auto cont = [&](size_t k) { return k < n && (p[i + k] & 0xC0) == 0x80; };
  if (c < 0xE0) {
    if (!cont(1)) return 0xFFFD;
    *len = 2;
    return (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
  }
  if (c < 0xF0) {
    // The second byte is read before cont checks it, so at least two bytes must remain.
    if (n < 2) return 0xFFFD;
    unsigned char c1 = p[i + 1];
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || !cont(1) || !cont(2)) return 0xFFFD;
    *len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (p[i + 2] & 0x3F);
  }
  if (c < 0xF5) {
    if (n < 2) return 0xFFFD;
    unsigned char c1 = p[i + 1];
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F) || !cont(1) || !cont(2) || !cont(3)) {
      return 0xFFFD;
    }
    *len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) | (char32_t(p[i + 2] & 0x3F) << 6) |
           (p[i + 3] & 0x3F);
  }
  return 0xFFFD;
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Surrogates cannot be encoded and are written as U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    AppendRune(out, 0xFFFD);
  }
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII is stepped over without a decode call.
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp = DecodeRune(s, i, &len);
    if (cp == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t cp = DecodeRune(s, start, &len);
    if (!IsUnicodeSpace(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len;
    char32_t cp = DecodeRune(s, k, &len);
    if (k + len != end || !IsUnicodeSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

struct UpperRun {
  char32_t first;
  char32_t last;
  uint8_t stride;
  int32_t delta;
};

// Sorted by first, so upper_bound finds the last run starting at or before the rune.
constexpr UpperRun kUpperRuns[] = {
#include "internal/support/upper_table.inc"
};

}  // namespace

char32_t ToUpperRune(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
  const UpperRun* it = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                        [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (it == std::begin(kUpperRuns)) return cp;
  const UpperRun& r = *(it - 1);
  // A rune inside a run is mapped only when its offset from first is a multiple of stride; any
  // other rune is returned unchanged.
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

std::string ToUpperUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    // Invalid bytes become U+FFFD, so the result's length can differ from s.
    AppendRune(out, ToUpperRune(DecodeRune(s, i, &len)));
    i += len;
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Status ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return {};
  // Counted first and built once: replacing in place moves the tail on every
  // hit, quadratic in the text's length.
  size_t hits = 0;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += from.size()) ++hits;
  // The scan is charged to the budget before any output is built, and the output's size
  // afterwards; either charge can fail and leave s unchanged.
  QUOTE_TRY(budget::StepBytes(s.size()));
  if (hits == 0) return {};
  std::string out;
  // Example: "a-b-c" with "-" replaced by "--" has 2 hits and reserves 5 - 2 + 4 = 7 bytes.
  out.reserve(s.size() - hits * from.size() + hits * to.size());
  size_t from_at = 0;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += from.size()) {
    out.append(s, from_at, pos - from_at);
    out.append(to);
    from_at = pos + from.size();
  }
  out.append(s, from_at);
  QUOTE_TRY(budget::StepBytes(out.size()));
  s = std::move(out);
  return {};
}

namespace {
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string XMLDeclaredEncoding(std::string_view doc) {
  // After an optional three-byte prefix and XML white space, the declaration must come first, or
  // no encoding is reported.
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  while (!doc.empty() && isXMLSpace(doc.front())) doc.remove_prefix(1);
  if (!doc.starts_with("<?xml")) return {};
  size_t end = doc.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = doc.substr(5, end - 5);
  // Takes the first "encoding" anywhere in the declaration, then optional space, '=', optional
  // space and a quoted value. Example: encoding='UTF-8' gives UTF-8.
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  std::string_view rest = decl.substr(pos + 8);
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return {};
  rest.remove_prefix(1);
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  size_t close = rest.find(quote);
  if (close == std::string_view::npos) return {};
  // The name is returned as written, without case folding.
  return std::string(rest.substr(0, close));
}

}  // namespace quote
