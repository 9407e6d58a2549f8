#include "internal/support/json_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "internal/support/budget.h"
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

// A text is escaped a piece at a time: each piece reserves its own worst case
// (every byte a six-byte escape), so a long text never reserves six times its
// size at once, and a writer that stops at the deadline looks at it between
// pieces.
constexpr size_t kQuotedPiece = size_t{64} << 10;

namespace {

// Escapes s[i, end) into dst and returns where it ends; a code point begun
// before `end` is finished (up to three bytes past it). Room for six bytes
// per byte read is the caller's.
[[gnu::always_inline]] inline char* escapeRun(std::string_view s, size_t& i, size_t end, char* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto esc_u = [&](unsigned c) {
    dst[0] = '\\';
    dst[1] = 'u';
    dst[2] = kHex[(c >> 12) & 0xF];
    dst[3] = kHex[(c >> 8) & 0xF];
    dst[4] = kHex[(c >> 4) & 0xF];
    dst[5] = kHex[c & 0xF];
    dst += 6;
  };
  while (i < end) {
    size_t run = i;
    while (i < end && !kSpecial.v[p[i]]) ++i;
    if (i > run) {
      copyShort(dst, reinterpret_cast<const char*>(p) + run, i - run);
      dst += i - run;
    }
    if (i >= end) break;
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len;
      char32_t cp = DecodeRune(s, i, &len);
      if (cp == 0xFFFD && len == 1) {
        esc_u(0xFFFD);
      } else if (cp == 0x2028 || cp == 0x2029) {
        esc_u(static_cast<unsigned>(cp));
      } else {
        copyShort(dst, reinterpret_cast<const char*>(p) + i, len);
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
  return dst;
}

}  // namespace

template <typename Buf>
void JsonWriter::AppendQuoted(Buf& out, std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  if (n <= kQuotedPiece) [[likely]] {
    // Write straight into the storage: reserve the worst case (every byte as
    // a six-byte escape) and trim once at the end.
    const size_t base = out.size();
    out.resize_and_overwrite(base + n * 6 + 2, [&](char* buf, size_t) {
      char* dst = buf + base;
      *dst++ = '"';
      dst = escapeRun(s, i, n, dst);
      *dst++ = '"';
      return static_cast<size_t>(dst - buf);
    });
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  out.push_back('"');
  do {
    const size_t end = n - i > kQuotedPiece ? i + kQuotedPiece : n;
    // The piece's plain bytes up front, as escapeRun would copy them; a run
    // that fills the piece goes on to its end and over in one copy, which
    // takes only its own size.
    size_t run = i;
    while (run < end && !kSpecial.v[p[run]]) ++run;
    if (run == end) {
      while (run < n && !kSpecial.v[p[run]]) ++run;
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    // A code point begun before the piece's end is finished in it: up to
    // three bytes more.
    const size_t base = out.size();
    out.resize_and_overwrite(base + (run - i) + (end - run + 3) * 6, [&](char* buf, size_t) {
      char* dst = buf + base;
      copyShort(dst, s.data() + i, run - i);
      dst += run - i;
      i = run;
      dst = escapeRun(s, i, end, dst);
      return static_cast<size_t>(dst - buf);
    });
  } while (i < n);
  out.push_back('"');
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "r with k decimals", k >= 0, at least one digit before the point.
template <typename Buf>
void appendScaledDecimal(Buf& out, bool neg, uint64_t r, int k) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* p = end;
  while (r > 0xFFFFFFFFu) {
    const uint64_t q = r / 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (r - q * 100), 2);
    r = q;
  }
  // The rest in 32-bit arithmetic: cheaper divisions than 64-bit ones.
  auto r32 = static_cast<uint32_t>(r);
  while (r32 >= 100) {
    const uint32_t q = r32 / 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (r32 - q * 100), 2);
    r32 = q;
  }
  r = r32;
  if (r >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * r, 2);
  } else {
    *--p = static_cast<char>('0' + r);
  }
  while (end - p <= k) *--p = '0';
  const auto n = static_cast<size_t>(end - p);
  const auto decimals = static_cast<size_t>(k);
  const size_t base = out.size();
  out.resize_and_overwrite(base + n + 2, [&](char* buf, size_t) {
    char* d = buf + base;
    if (neg) *d++ = '-';
    copyShort(d, p, n - decimals);
    d += n - decimals;
    if (decimals > 0) {
      *d++ = '.';
      copyShort(d, p + n - decimals, decimals);
      d += decimals;
    }
    return static_cast<size_t>(d - buf);
  });
}

// Prices and amounts usually have a few decimals. When v is exactly the double
// nearest to r / 10^k for the smallest such k, "r with k decimals" is its
// shortest round-trip text: below 2^52 / 10^k the doubles are closer together
// than 10^-k, so no other k-decimal text maps to v. This skips the general
// shortest-digits search for most market values.
//
// Below 2^51 / 10^7, v * 10^7 is within a quarter of the scaled integer it
// stands for, so rounding it gives that integer in one step and one division
// confirms it; dropping its trailing zeros gives the smallest k. Larger values
// try k = 0, 1, ... in turn.
template <typename Buf>
bool AppendShortDecimal(Buf& out, double v) {
  static constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  constexpr double kLimit = 4503599627370496.0;  // 2^52
  constexpr double kScaledLimit = 2251799813685248.0;  // 2^51
  const double a = std::fabs(v);
  if (a < 1e-6) return false;  // exponent notation
  const double m = a * 1e7;
  if (m < kScaledLimit) {
    auto r = static_cast<uint64_t>(m + 0.5);  // m + 0.5 is exact below 2^52
    if (static_cast<double>(r) / 1e7 != a) return false;
    // Up to seven trailing zeros dropped as 4 + 2 + 1.
    int k = 7;
    if (r % 10000 == 0) {
      r /= 10000;
      k -= 4;
    }
    if (r % 100 == 0) {
      r /= 100;
      k -= 2;
    }
    if (r % 10 == 0) {
      r /= 10;
      k -= 1;
    }
    appendScaledDecimal(out, v < 0, r, k);
    return true;
  }
  for (int k = 0; k < 8; ++k) {
    const double mk = v * kPow10[k];
    if (!(std::fabs(mk) < kLimit)) return false;
    // A candidate only when the scaled value is whole; the one division
    // below confirms it. A product that misses a whole number by rounding
    // just leaves the value to the general path.
    const auto ir = static_cast<int64_t>(mk);
    if (static_cast<double>(ir) != mk) continue;
    if (k > 0 && ir % 10 == 0) return false;  // fewer decimals were missed: not shortest
    if (static_cast<double>(ir) / kPow10[k] != v) continue;
    appendScaledDecimal(out, ir < 0, ir < 0 ? static_cast<uint64_t>(-ir) : static_cast<uint64_t>(ir), k);
    return true;
  }
  return false;
}

constexpr uint64_t kPow10Int[] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000,
                                   1000000000000000000,
                                   10000000000000000000u};

// Decimal digits of m > 0.
inline int decimalDigits(uint64_t m) {
  const int t = (std::bit_width(m) * 1233) >> 12;  // floor(log10(2^bits)), at most one short
  return t + (m >= kPow10Int[t] ? 1 : 0);
}

// Four digits of v < 10000 at p.
inline void writeFourDigits(char* p, uint32_t v) {
  const uint32_t hi = v / 100;
  std::memcpy(p, kDigitPairs + 2 * hi, 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (v - hi * 100), 2);
}

// The digits of m ending at end (written backwards), four or eight at a time
// so that the divisions do not all wait on one another.
inline void writeDigitsBackward(char* end, uint64_t m) {
  while (m > 0xFFFFFFFFu) {
    const uint64_t q = m / 100000000;
    const auto low = static_cast<uint32_t>(m - q * 100000000);
    const uint32_t high = low / 10000;
    writeFourDigits(end - 8, high);
    writeFourDigits(end - 4, low - high * 10000);
    end -= 8;
    m = q;
  }
  auto r = static_cast<uint32_t>(m);
  while (r >= 10000) {
    const uint32_t q = r / 10000;
    writeFourDigits(end - 4, r - q * 10000);
    end -= 4;
    r = q;
  }
  if (r >= 100) {
    const uint32_t q = r / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (r - q * 100), 2);
    r = q;
  }
  if (r >= 10) {
    std::memcpy(end - 2, kDigitPairs + 2 * r, 2);
  } else {
    end[-1] = static_cast<char>('0' + r);
  }
}

// m with k > 0 decimals ending at end (written backwards), m having more
// than k digits.
template <typename U>
inline void writeFixedBackward(char* end, U m, int k) {
  for (; k >= 2; k -= 2) {
    const U q = m / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (m - q * 100), 2);
    m = q;
  }
  if (k > 0) {
    const U q = m / 10;
    *--end = static_cast<char>('0' + (m - q * 10));
    m = q;
  }
  *--end = '.';
  writeDigitsBackward(end, m);
}

}  // namespace

// A decimal of at most 15 significant digits is the only one of that many
// digits or fewer that rounds to its nearest double, so its digits (without
// trailing zeros) are that double's shortest round-trip digits, and the
// shortest-text writer above prints them in plain notation from 1e-6 up to
// 2^53 (all integers exact there). Only such values are written here.
namespace {

// AppendScaledDecimal after a comma when `comma`.
template <typename Buf>
[[gnu::always_inline]] inline bool appendScaled(Buf& out, bool comma, bool neg, uint64_t m, int e) {
  if (m == 0) e = 0;  // zero keeps its sign, as the double it stands for does
  if (e > 15 || e < -20) return false;
  if (e < 0) {
    if (m <= 0xFFFFFFFFu) {
      auto m32 = static_cast<uint32_t>(m);
      while (e < 0 && m32 % 10 == 0) {
        m32 /= 10;
        ++e;
      }
      m = m32;
    } else {
      while (e < 0 && m % 10 == 0) {
        m /= 10;
        ++e;
      }
    }
  }
  if (m >= kPow10Int[15]) return false;  // more than 15 digits
  const int n = m == 0 ? 1 : decimalDigits(m);
  int k = 0;  // decimals
  if (e >= 0) {
    // The largest mantissa whose value stays below 2^53, per exponent.
    static constexpr auto kMaxMantissa = [] {
      std::array<uint64_t, 16> max{};
      for (size_t i = 0; i < max.size(); ++i) max[i] = ((uint64_t{1} << 53) - 1) / kPow10Int[i];
      return max;
    }();
    if (m > kMaxMantissa[static_cast<size_t>(e)]) return false;  // at 2^53 or above
  } else {
    // Below 1e-6 the text is in exponent notation: m has fewer than k - 5 digits.
    k = -e;
    if (k > n + 5) return false;
  }
  const size_t base = out.size();
  // At most a comma, a sign, 16 digits, a point and five zeros.
  out.resize_and_overwrite(base + 32, [&](char* buf, size_t) {
    char* d = buf + base;
    if (comma) *d++ = ',';
    if (neg) *d++ = '-';
    if (e >= 0) {
      const int len = n + e;
      writeDigitsBackward(d + len, m * kPow10Int[e]);
      return static_cast<size_t>(d + len - buf);
    }
    if (n > k) {
      if (m <= 0xFFFFFFFFu) {
        writeFixedBackward(d + n + 1, static_cast<uint32_t>(m), k);
      } else {
        writeFixedBackward(d + n + 1, m, k);
      }
      return static_cast<size_t>(d + n + 1 - buf);
    }
    // "0." and k - n (at most five) zeros before the digits.
    std::memcpy(d, "0.00000", 8);
    writeDigitsBackward(d + 2 + k, m);
    return static_cast<size_t>(d + 2 + k - buf);
  });
  return true;
}

}  // namespace

template <typename Buf>
bool JsonWriter::AppendScaledDecimal(Buf& out, bool neg, uint64_t m, int e) {
  return appendScaled(out, false, neg, m, e);
}

namespace {

// Plain notation of a large integral value from its shortest digits padded
// with zeros: fixed-format conversion would print the exact binary value
// (2^60 as 1152921504606846976) where the shortest text is 1152921504606847000.
template <typename Buf>
void AppendShortestLargeIntegral(Buf& out, double v, bool is32) {
  char sci[64];
  std::to_chars_result r =
      is32 ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(v), std::chars_format::scientific)
           : std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  int written = 0;
  for (char c : text.substr(0, e)) {
    if (c == '.') continue;
    if (written == exponent + 1) out.push_back('.');  // not reached for integral values
    out.push_back(c);
    ++written;
  }
  for (; written <= exponent; ++written) out.push_back('0');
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
  // From 2^53 (2^24 for 32-bit floats) every value is an integer and fixed
  // format would print all its exact digits.
  if (!exp && a >= (is32 ? 16777216.0 : 9007199254740992.0)) {
    AppendShortestLargeIntegral(out, v, is32);
    return true;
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
template bool JsonWriter::AppendScaledDecimal<std::string>(std::string&, bool, uint64_t, int);
template bool JsonWriter::AppendScaledDecimal<OutBuf>(OutBuf&, bool, uint64_t, int);

void JsonWriter::Int(int64_t v) {
  Sep();
  const size_t base = out_.size();
  out_.resize_and_overwrite(base + 24, [&](char* buf, size_t) {
    char* d = buf + base;
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
      *d++ = '-';
      u = ~u + 1;  // the magnitude, -2^63 included
    }
    const int n = u == 0 ? 1 : decimalDigits(u);
    writeDigitsBackward(d + n, u);
    return static_cast<size_t>(d + n - buf);
  });
  comma_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  Sep();
  const size_t base = out_.size();
  out_.resize_and_overwrite(base + 24, [&](char* buf, size_t) {
    const int n = v == 0 ? 1 : decimalDigits(v);
    writeDigitsBackward(buf + base + n, v);
    return base + static_cast<size_t>(n);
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

bool JsonWriter::ScaledDecimal(bool neg, uint64_t m, int e) {
  if (!appendScaled(out_, comma_, neg, m, e)) return false;
  comma_ = true;
  return true;
}

void JsonWriter::checkDeadline() {
  if (Status st = budget::Check(); !st) throw WriteStopped(st.error());
}

void JsonWriter::Double(double v) { Number(v, false, false); }
void JsonWriter::Float(float v) { Number(v, true, false); }
void JsonWriter::FiniteDouble(double v) { Number(v, false, true); }
void JsonWriter::FiniteFloat(float v) { Number(v, true, true); }

}  // namespace quote
