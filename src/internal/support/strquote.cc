/*
 * Builds quoted forms of text and single characters by decoding UTF-8 rune by rune and escaping
 * each rune through one shared routine. Also formats integers in hexadecimal.
 */
#include "internal/support/strquote.h"

#include "internal/support/text.h"

namespace quote {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Controls, DEL, soft hyphen, the line and paragraph separators, U+FEFF, surrogates and values
// past U+10FFFF count as unprintable.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r < 0xE000) return false;
  if (r > 0x10FFFF) return false;
  return true;
}

void appendEscaped(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (printable(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out.append("\\x");
    out.push_back(kHex[(r >> 4) & 15]);
    out.push_back(kHex[r & 15]);
    return;
  }
  int digits = r > 0xFFFF ? 8 : 4;
  out.append(digits == 8 ? "\\U" : "\\u");
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(r >> (4 * i)) & 15]);
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = DecodeRune(s, i, &len);
    // A decoded 0xFFFD of length 1 marks a byte that is not UTF-8, shown as \xNN; a U+FFFD
    // actually in the text keeps its character.
    if (r == 0xFFFD && len == 1 && !s.substr(i).starts_with("\xEF\xBF\xBD")) {
      auto b = static_cast<unsigned char>(s[i]);
      out.append("\\x");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      appendEscaped(out, r, '"');
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  appendEscaped(out, r, '\'');
  out.push_back('\'');
  return out;
}

// Fills buf from its end; 16 digits plus the prefix is the most a 64-bit value needs. Example: 31
// gives 0x1f.
std::string HexInt(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[18];
  char* p = buf + sizeof buf;
  do {
    *--p = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  *--p = 'x';
  *--p = '0';
  return std::string(p, static_cast<size_t>(buf + sizeof buf - p));
}

}  // namespace quote
