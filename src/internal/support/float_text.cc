/*
 * Parses float text in two passes. parseFloat first checks the syntax itself and copies the
 * digits, point and exponent, without sign or "0x", into a clean buffer; std::from_chars then
 * converts that buffer, since from_chars accepts neither a leading '+' nor the hex prefix. While
 * copying, it estimates the order of magnitude. This lets an out-of-range result be told apart as
 * an overflow, which is an error, or an underflow, which reads as zero.
 */
#include "internal/support/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/support/strquote.h"

namespace quote {
namespace {

// ASCII-only lowercasing; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// word must already be lowercase; only s is folded.
bool equalFold(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != word[i]) return false;
  }
  return true;
}

Result<double> parseFloat(std::string_view s, bool allowHex) {
  auto fail = [s](std::string_view why) { return Error::New("parsing " + QuoteText(s) + ": " + std::string(why)); };
  std::string_view t = s;
  bool neg = false;
  const bool sign = !t.empty() && (t[0] == '+' || t[0] == '-');
  if (sign) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (equalFold(t, "inf") || equalFold(t, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // With a sign, "nan" falls through and fails as invalid syntax, since 'n' is not a digit.
  if (!sign && equalFold(t, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The number without its sign and prefix, for from_chars; and its order of
  // magnitude (digits before the point, or minus the zeros after it, plus the
  // exponent), which tells an overflow from an underflow.
  const bool hex = allowHex && t.size() > 2 && t[0] == '0' && lower(t[1]) == 'x';
  std::string clean;
  clean.reserve(t.size());
  size_t i = hex ? 2 : 0;
  bool dot = false, digits = false, nonzero = false;
  int64_t order = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      // A second point ends the scan, and the trailing check below then fails.
      if (dot) break;
      dot = true;
    } else if (isDigit(c) || (hex && isHexDigit(c))) {
      digits = true;
      if (c != '0') nonzero = true;
      // "123.4" gives order 3 and "0.001" gives -2.
      if (!dot && nonzero) ++order;
      if (dot && !nonzero) --order;
    } else {
      break;
    }
    clean.push_back(c);
  }
  if (!digits) return fail("invalid syntax");
  int64_t exponent = 0;
  if (i < t.size() && lower(t[i]) == (hex ? 'p' : 'e')) {
    clean.push_back(hex ? 'p' : 'e');
    ++i;
    const bool negExponent = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean.push_back(t[i++]);
    // "1e" and "1e+" fail here.
    if (i >= t.size() || !isDigit(t[i])) return fail("invalid syntax");
    for (; i < t.size() && isDigit(t[i]); ++i) {
      clean.push_back(t[i]);
      // Capped at 2^40 so a long run of exponent digits cannot overflow, yet the value stays far
      // beyond any double's range.
      exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), int64_t{1} << 40);
    }
    if (negExponent) exponent = -exponent;
  } else if (hex) {
    return fail("invalid syntax");  // a hexadecimal float needs its exponent
  }
  if (i != t.size()) return fail("invalid syntax");

  double v = 0;
  const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v,
                                 hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ptr != clean.data() + clean.size()) return fail("invalid syntax");
  if (r.ec == std::errc::result_out_of_range) {
    // Hexadecimal digits count four binary places each.
    if ((hex ? order * 4 : order) + exponent > 0) return fail("value out of range");
    v = 0;
  } else if (r.ec != std::errc()) {
    return fail("invalid syntax");
  }
  return neg ? -v : v;
}

}  // namespace

Result<double> ParseFloatText(std::string_view s) { return parseFloat(s, true); }
Result<double> ParseDecimalFloatText(std::string_view s) { return parseFloat(s, false); }

}  // namespace quote
