#include "internal/support/json_writer.h"

#include <charconv>
#include <cmath>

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

void AppendU(std::string& out, unsigned c) {
  char buf[6] = {'\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out.append(buf, 6);
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t run = 0;  // start of the pending plain run
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (!kSpecial.v[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len;
      char32_t cp = DecodeRune(s, i, &len);
      if (cp == 0xFFFD && len == 1) {
        out.append(s.data() + run, i - run);
        out.append("\\ufffd");
        i += 1;
        run = i;
      } else if (cp == 0x2028 || cp == 0x2029) {
        out.append(s.data() + run, i - run);
        AppendU(out, cp);
        i += len;
        run = i;
      } else {
        i += len;
      }
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: AppendU(out, c); break;
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

bool JsonWriter::AppendFloat(std::string& out, double v, bool is32) {
  if (!std::isfinite(v)) return false;
  char buf[64];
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
  std::to_chars_result r = is32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                                : std::to_chars(buf, buf + sizeof buf, v, fmt);
  size_t len = static_cast<size_t>(r.ptr - buf);
  if (exp && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    // e-07 -> e-7
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
  return true;
}

void JsonWriter::Int(int64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
  comma_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
  comma_ = true;
}

void JsonWriter::Double(double v) {
  Sep();
  if (!AppendFloat(out_, v, false)) {
    failed_ = true;
    out_.append("null");
  }
  comma_ = true;
}

void JsonWriter::Float(float v) {
  Sep();
  if (!AppendFloat(out_, v, true)) {
    failed_ = true;
    out_.append("null");
  }
  comma_ = true;
}

void JsonWriter::FiniteDouble(double v) {
  Sep();
  if (!AppendFloat(out_, v, false)) out_.append("null");
  comma_ = true;
}

void JsonWriter::FiniteFloat(float v) {
  Sep();
  if (!AppendFloat(out_, v, true)) out_.append("null");
  comma_ = true;
}

}  // namespace quote
