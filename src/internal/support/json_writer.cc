#include "internal/support/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "internal/support/text.h"

namespace quote {

namespace {

// 1 for bytes that leave the fast path: quote, backslash, <, >, &, controls, non-ASCII.
constexpr auto kSpecial = [] {
  struct T {
    bool v[256]{};
  } t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = true;
  for (int c = 0x80; c < 256; ++c) t.v[c] = true;
  t.v[static_cast<unsigned char>('"')] = true;
  t.v[static_cast<unsigned char>('\\')] = true;
  t.v[static_cast<unsigned char>('<')] = true;
  t.v[static_cast<unsigned char>('>')] = true;
  t.v[static_cast<unsigned char>('&')] = true;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

template <typename Buf>
void JsonWriter::AppendQuoted(Buf& out, std::string_view s) {
  // Write straight into the string's storage: reserve the worst case (every
  // byte as a six-byte escape) and trim once at the end.
  size_t base = out.size();
  out.resize_and_overwrite(base + s.size() * 6 + 2, [&](char* buf, size_t) {
    char* dst = buf + base;
    *dst++ = '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    auto esc_u = [&](unsigned c) {
      dst[0] = '\\';
      dst[1] = 'u';
      dst[2] = kHex[(c >> 12) & 0xF];
      dst[3] = kHex[(c >> 8) & 0xF];
      dst[4] = kHex[(c >> 4) & 0xF];
      dst[5] = kHex[c & 0xF];
      dst += 6;
    };
    while (i < n) {
      size_t run = i;
      while (i < n && !kSpecial.v[p[i]]) ++i;
      if (i > run) {
        std::memcpy(dst, p + run, i - run);
        dst += i - run;
      }
      if (i >= n) break;
      unsigned char c = p[i];
      if (c >= 0x80) {
        size_t len;
        char32_t cp = DecodeRune(s, i, &len);
        if (cp == 0xFFFD && len == 1) {
          esc_u(0xFFFD);
        } else if (cp == 0x2028 || cp == 0x2029) {
          esc_u(static_cast<unsigned>(cp));
        } else {
          std::memcpy(dst, p + i, len);
          dst += len;
        }
        i += len;
        continue;
      }
      char short_esc = 0;
      switch (c) {
        case '"':
          short_esc = '"';
          break;
        case '\\':
          short_esc = '\\';
          break;
        case '\n':
          short_esc = 'n';
          break;
        case '\r':
          short_esc = 'r';
          break;
        case '\t':
          short_esc = 't';
          break;
        case '\b':
          short_esc = 'b';
          break;
        case '\f':
          short_esc = 'f';
          break;
        default:
          break;
      }
      if (short_esc != 0) {
        dst[0] = '\\';
        dst[1] = short_esc;
        dst += 2;
      } else {
        esc_u(c);
      }
      ++i;
    }
    *dst++ = '"';
    return static_cast<size_t>(dst - buf);
  });
}

namespace {

// Prices and amounts usually have a few decimals. When v is exactly the double
// nearest to r / 10^k for the smallest such k, "r with k decimals" is its
// shortest round-trip text: below 2^52 / 10^k the doubles are closer together
// than 10^-k, so no other k-decimal text maps to v. This skips the general
// shortest-digits search for most market values.
template <typename Buf>
bool AppendShortDecimal(Buf& out, double v) {
  static constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  constexpr double kLimit = 4503599627370496.0;  // 2^52
  if (std::fabs(v) < 1e-6) return false;  // exponent notation
  for (int k = 0; k < 8; ++k) {
    const double m = v * kPow10[k];
    if (!(std::fabs(m) < kLimit)) return false;
    // A candidate only when the scaled value is whole; the one division
    // below confirms it. A product that misses a whole number by rounding
    // just leaves the value to the general path.
    const auto ir = static_cast<int64_t>(m);
    if (static_cast<double>(ir) != m) continue;
    if (k > 0 && ir % 10 == 0) return false;  // fewer decimals were missed: not shortest
    if (static_cast<double>(ir) / kPow10[k] != v) continue;
    char digits[24];
    bool neg = ir < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-ir) : static_cast<uint64_t>(ir);
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    while (n <= k) digits[n++] = '0';  // at least one digit before the point
    size_t base = out.size();
    out.resize_and_overwrite(base + static_cast<size_t>(n) + 2, [&](char* buf, size_t) {
      char* d = buf + base;
      if (neg) *d++ = '-';
      for (int i = n - 1; i >= 0; --i) {
        if (i == k - 1) *d++ = '.';
        *d++ = digits[i];
      }
      return static_cast<size_t>(d - buf);
    });
    return true;
  }
  return false;
}

}  // namespace

template <typename Buf>
bool JsonWriter::AppendFloat(Buf& out, double v, bool is32) {
  if (!std::isfinite(v)) return false;
  if (!is32 && v != 0 && AppendShortDecimal(out, v)) return true;
  double a = std::fabs(v);
  bool exp = false;
  if (a != 0) {
    if (is32) {
      float af = static_cast<float>(a);
      exp = af < 1e-6f || af >= 1e21f;
    } else {
      exp = a < 1e-6 || a >= 1e21;
    }
  }
  std::chars_format fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
  size_t base = out.size();
  // 64 bytes hold any shortest double in either notation.
  out.resize_and_overwrite(base + 64, [&](char* all, size_t) {
    char* buf = all + base;
    std::to_chars_result r =
        is32 ? std::to_chars(buf, buf + 64, static_cast<float>(v), fmt) : std::to_chars(buf, buf + 64, v, fmt);
    size_t len = static_cast<size_t>(r.ptr - buf);
    if (exp && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
      // e-07 -> e-7
      buf[len - 2] = buf[len - 1];
      --len;
    }
    return base + len;
  });
  return true;
}

template void JsonWriter::AppendQuoted<std::string>(std::string&, std::string_view);
template void JsonWriter::AppendQuoted<OutBuf>(OutBuf&, std::string_view);
template bool JsonWriter::AppendFloat<std::string>(std::string&, double, bool);
template bool JsonWriter::AppendFloat<OutBuf>(OutBuf&, double, bool);

void JsonWriter::Int(int64_t v) {
  Sep();
  size_t base = out_.size();
  out_.resize_and_overwrite(base + 24, [&](char* buf, size_t) {
    return static_cast<size_t>(std::to_chars(buf + base, buf + base + 24, v).ptr - buf);
  });
  comma_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  Sep();
  size_t base = out_.size();
  out_.resize_and_overwrite(base + 24, [&](char* buf, size_t) {
    return static_cast<size_t>(std::to_chars(buf + base, buf + base + 24, v).ptr - buf);
  });
  comma_ = true;
}

void JsonWriter::Number(double v, bool is32, bool finite_only) {
  Sep();
  if (!AppendFloat(out_, v, is32)) {
    if (!finite_only) failed_ = true;
    out_.append("null");
  }
  comma_ = true;
}

void JsonWriter::Double(double v) { Number(v, false, false); }
void JsonWriter::Float(float v) { Number(v, true, false); }
void JsonWriter::FiniteDouble(double v) { Number(v, false, true); }
void JsonWriter::FiniteFloat(float v) { Number(v, true, true); }

}  // namespace quote
