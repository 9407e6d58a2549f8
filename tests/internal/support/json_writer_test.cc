#include "internal/support/json_writer.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace quote {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  JsonWriter::AppendQuoted(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},                       // valid CJK stays raw
      {"a\xFF" "b", R"("a\ufffdb")"},                           // invalid byte
      {"\xE4\xB8", R"("\ufffd\ufffd")"},                        // truncated sequence: one per byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},              // encoded surrogate
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

// The text escaped a few hundred bytes at a time (each cut before a byte that
// starts a character), every part in the short form.
std::string InShortParts(std::string_view text) {
  std::string want = "\"";
  for (size_t i = 0, end; i < text.size(); i = end) {
    end = std::min(text.size(), i + 500);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string part = Quoted(text.substr(i, end - i));
    want += part.substr(1, part.size() - 2);
  }
  return want + "\"";
}

// Texts longer than the writer's piece (64 KiB) come out as short ones do,
// whatever falls at a piece's edge: long plain runs, escapes, characters of
// several bytes, broken sequences.
TEST(JsonWriter, LongTextsAsShortOnes) {
  constexpr size_t kPiece = size_t{64} << 10;
  const std::string x(kPiece - 1, 'x');
  std::string cjk;
  while (cjk.size() < 3 * kPiece) cjk += std::string(1000, 'a') + "\xE4\xB8\xAD";
  const std::vector<std::string> cases = {
      std::string(3 * kPiece + 5, 'p'),
      x + "\n" + std::string(2 * kPiece, 'y'),
      "<" + std::string(3 * kPiece, 'x') + "&",
      cjk,
      std::string(kPiece + 10, '\x01'),
      x + "\xE4\xB8\xADz",
      x + "\xE4\xB8" + std::string(kPiece, 'z'),
      x + "\xE2\x80\xA8" + std::string(kPiece, '"'),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string want = InShortParts(cases[i]);
    EXPECT_EQ(Quoted(cases[i]), want) << i;
    JsonWriter w;
    w.String(cases[i]);
    EXPECT_EQ(w.str(), want) << i;
  }
}

// Short copies of every length up to past the inline limit: exactly the n
// bytes, nothing on either side; keys and string runs of those lengths too.
TEST(JsonWriter, ShortCopiesOfEveryLength) {
  const std::string src = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";
  for (size_t n = 0; n <= 40; ++n) {
    std::string dst(48, '#');
    copyShort(dst.data() + 4, src.data(), n);
    EXPECT_EQ(dst, std::string(4, '#') + src.substr(0, n) + std::string(44 - n, '#')) << n;
    JsonWriter w;
    w.BeginObject();
    w.PlainKey(src.substr(0, n));
    w.String(src.substr(0, n) + "<" + src.substr(0, n));
    w.EndObject();
    const std::string s = src.substr(0, n);
    EXPECT_EQ(w.str(), "{\"" + s + "\":\"" + s + "\\u003c" + s + "\"}") << n;
  }
}

TEST(JsonWriter, Floats) {
  struct Case {
    double v;
    bool is32;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, false, "0"},
      {-0.0, false, "-0"},
      {1, false, "1"},
      {0.1, false, "0.1"},
      {1e-6, false, "0.000001"},
      {1e-7, false, "1e-7"},
      {1.5e-10, false, "1.5e-10"},
      {1e20, false, "100000000000000000000"},
      {1e21, false, "1e+21"},
      {123456.789, false, "123456.789"},
      {-2.5e300, false, "-2.5e+300"},
      {0.1f, true, "0.1"},
      {3.14159f, true, "3.14159"},
      {1e-7f, true, "1e-7"},
      {16777216.0f, true, "16777216"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(JsonWriter::AppendFloat(out, c.v, c.is32));
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(JsonWriter, LargeIntegralFloatsUseShortestDigits) {
  struct Case {
    double v;
    bool is32;
    std::string want;
  };
  const std::vector<Case> cases = {
      {9.999999999999999e20, false, "999999999999999900000"},
      {std::ldexp(1.0, 60), false, "1152921504606847000"},
      {-std::ldexp(1.0, 60), false, "-1152921504606847000"},
      {std::ldexp(1.0, 53), false, "9007199254740992"},
      {std::ldexp(1.0, 53) + 2, false, "9007199254740994"},
      {1e20, false, "100000000000000000000"},
      {std::ldexp(1.0f, 30), true, "1073741800"},
      {16777218.0f, true, "16777218"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(JsonWriter::AppendFloat(out, c.v, c.is32));
    EXPECT_EQ(out, c.want) << c.v;
    // The text reads back as the same value.
    if (c.is32) {
      EXPECT_EQ(std::strtof(out.c_str(), nullptr), static_cast<float>(c.v)) << out;
    } else {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v) << out;
    }
  }
}

TEST(JsonWriter, NonFiniteFailsUnlessFinite) {
  JsonWriter w;
  w.BeginArray();
  w.FiniteDouble(std::numeric_limits<double>::quiet_NaN());
  w.FiniteFloat(std::numeric_limits<float>::infinity());
  w.EndArray();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.str(), "[null,null]");
  JsonWriter bad;
  bad.Double(std::nan(""));
  EXPECT_TRUE(bad.failed());
}

TEST(JsonWriter, IntegersAtEveryDigitCount) {
  JsonWriter w;
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  w.Int(0);
  w.Uint(0);
  w.Uint(4294967295u);
  w.Uint(4294967296u);
  w.Uint(100000000);
  w.Uint(99999999);
  w.Int(-10000);
  w.EndArray();
  EXPECT_EQ(w.str(),
            "[-9223372036854775808,9223372036854775807,0,0,4294967295,4294967296,100000000,99999999,-10000]");
  // Either side of every power of ten, against the standard library's text.
  uint64_t p = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    for (uint64_t v : {p - 1, p, p + 1}) {
      JsonWriter u;
      u.Uint(v);
      EXPECT_EQ(u.str(), std::to_string(v));
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        JsonWriter i;
        i.Int(-static_cast<int64_t>(v));
        EXPECT_EQ(i.str(), std::to_string(-static_cast<int64_t>(v)));
      }
    }
    if (digits < 20) p *= 10;
  }
}

TEST(JsonWriter, ObjectsAndTimes) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-1);
  w.Uint(18446744073709551615ull);
  w.EndArray();
  w.Key("t");
  w.TimeValue(Time::FromUnix(1700000000, 120000000, 8 * 3600));
  w.Key("u");
  w.TimeValue(Time::FromUnix(0, 0, 0));
  w.Key("z");
  w.TimeValue(Time{});
  w.Key("n");
  w.TimeValue(Time::FromUnix(-1, 5, -(5 * 3600 + 30 * 60)));
  w.EndObject();
  EXPECT_EQ(w.str(),
            R"({"a":[-1,18446744073709551615],"t":"2023-11-15T06:13:20.12+08:00","u":"1970-01-01T00:00:00Z",)"
            R"("z":"0001-01-01T00:00:00Z","n":"1969-12-31T18:29:59.000000005-05:30"})");
}

// Only the years 0000 to 9999 (in the time's own offset) have an RFC 3339
// form; any other time, to both ends of the 64-bit range, fails the writer
// like a NaN instead of printing a wrong text.
TEST(JsonWriter, TimesAtTheEdgesOfTheYearRange) {
  constexpr int64_t kYear0 = -62167219200;        // 0000-01-01T00:00:00Z
  constexpr int64_t kYear9999End = 253402300799;  // 9999-12-31T23:59:59Z
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    Time t;
    const char* want;  // nullptr: the writer fails
  };
  const Case cases[] = {
      {Time::FromUnix(kYear0, 0, 0), "0000-01-01T00:00:00Z"},
      {Time::FromUnix(kYear0 - 1, 999999999, 0), nullptr},  // -0001-12-31T23:59:59.999999999Z
      {Time::FromUnix(kYear9999End, 999999999, 0), "9999-12-31T23:59:59.999999999Z"},
      {Time::FromUnix(kYear9999End + 1, 0, 0), nullptr},  // 10000-01-01T00:00:00Z
      // The offset decides the year: the same instants one hour further in.
      {Time::FromUnix(kYear0 - 1, 0, 3600), "0000-01-01T00:59:59+01:00"},
      {Time::FromUnix(kYear0, 0, -3600), nullptr},
      {Time::FromUnix(kYear9999End + 1, 0, -3600), "9999-12-31T23:00:00-01:00"},
      {Time::FromUnix(kYear9999End, 0, 3600), nullptr},
      {Time::FromUnix(kMin, 0, 0), nullptr},
      {Time::FromUnix(kMin, 999999999, -86399), nullptr},
      {Time::FromUnix(kMax, 999999999, 0), nullptr},
      {Time::FromUnix(kMax, 0, 86399), nullptr},
      {Time::FromUnix(kMax, 0, std::numeric_limits<int32_t>::max()), nullptr},
      {Time::FromUnix(kMin, 0, std::numeric_limits<int32_t>::min()), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t.unix_sec) + " " + std::to_string(c.t.offset_sec));
    std::string text = "x";
    EXPECT_EQ(AppendRFC3339(text, c.t), c.want != nullptr);
    EXPECT_EQ(text, std::string("x") + (c.want != nullptr ? c.want : ""));
    EXPECT_EQ(FormatRFC3339(c.t), c.want != nullptr ? c.want : "");
    JsonWriter w;
    w.BeginArray();
    w.TimeValue(c.t);
    w.EndArray();
    EXPECT_EQ(w.failed(), c.want == nullptr);
    if (c.want != nullptr) {
      EXPECT_EQ(w.str(), std::string("[\"") + c.want + "\"]");
    }
  }
}

}  // namespace
}  // namespace quote

namespace quote {
namespace {

// The decimal fast path must agree with the general shortest conversion.
TEST(JsonWriter, ShortDecimalsMatchGeneralConversion) {
  std::mt19937_64 rng(7);
  auto general = [](double v) {
    char buf[64];
    bool exp = std::fabs(v) < 1e-6 || std::fabs(v) >= 1e21;
    auto r = std::to_chars(buf, buf + 64, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  for (int i = 0; i < 240000; ++i) {
    double v;
    switch (i % 6) {
      case 5: {
        // Up to 2^52 scaled by up to seven decimals, either sign: both sides
        // of the one-step scaling limit.
        static constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        v = static_cast<double>(rng() % 4503599627370496ull) / kPow10[rng() % 8];
        if (rng() % 2 == 0) v = -v;
        break;
      }
      case 4: {
        // A packed decimal: 27-bit mantissa, up to seven decimals.
        static constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        v = static_cast<double>(static_cast<int64_t>(rng() % 134217728) - 67108864) / kPow10[rng() % 8];
        if (v < 0) v = -v;
        break;
      }
      case 0: v = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 100; break;
      case 1: v = static_cast<double>(rng() % 100000000) / 1000; break;
      case 2: v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60)); break;
      default: v = static_cast<double>(rng() % 100000) / 10000 + 4503599627370496.0 / std::pow(10, rng() % 5); break;
    }
    if (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21) {
      std::string got;
      ASSERT_TRUE(JsonWriter::AppendFloat(got, v, false));
      ASSERT_EQ(got, general(v)) << std::hexfloat << v;
    }
  }
}

}  // namespace
}  // namespace quote

