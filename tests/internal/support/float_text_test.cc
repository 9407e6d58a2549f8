#include "internal/support/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "internal/support/strquote.h"

namespace quote {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same value, sign of zero and NaN included.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(FloatText, Values) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", -0.0},
      {"1.5", 1.5},
      {"+1.5", 1.5},
      {"-1.5", -1.5},
      {"5.", 5},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-3", 0.0025},
      {"007", 7},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3},
      {"-0x1fp0", -31},
      {"0x.8p0", 0.5},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4e-320", 4e-320},  // subnormal, still representable
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      // Too small for any float: zero of the text's sign.
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0.000001e-320", 0},
      {"2.4703282292062327e-324", 0},  // just under half the least subnormal
      {"1e-99999999999999999999", 0},
      {"0x1p-1080", 0},
      {"0e99999", 0},
      // The words, in any letter case.
      {"inf", kInf},
      {"+Inf", kInf},
      {"-INFINITY", -kInf},
      {"NaN", kNaN},
      {"nan", kNaN},
  };
  for (const Case& c : cases) {
    Result<double> got = ParseFloatText(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_TRUE(sameDouble(*got, c.want)) << c.text << " gave " << *got;
  }
}

TEST(FloatText, Failures) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "invalid syntax"},
      {"+", "invalid syntax"},
      {"+-5", "invalid syntax"},
      {"-+5", "invalid syntax"},
      {"--5", "invalid syntax"},
      {" 1", "invalid syntax"},
      {"1 ", "invalid syntax"},
      {".", "invalid syntax"},
      {"1.2.3", "invalid syntax"},
      {"1e", "invalid syntax"},
      {"1e+", "invalid syntax"},
      {"e5", "invalid syntax"},
      {"1x", "invalid syntax"},
      {"1,5", "invalid syntax"},
      // An underscore is no digit separator, wherever it stands.
      {"1_0", "invalid syntax"},
      {"1_000.250_5", "invalid syntax"},
      {"1e1_0", "invalid syntax"},
      {"0x_1fp0", "invalid syntax"},
      {"0x1p1_0", "invalid syntax"},
      {"_1", "invalid syntax"},
      {"1_", "invalid syntax"},
      {"1e_5", "invalid syntax"},
      {"0x", "invalid syntax"},
      {"0x1", "invalid syntax"},  // a hexadecimal float needs its exponent
      {"0x1.8", "invalid syntax"},
      {"0xp1", "invalid syntax"},
      {"0x1e5", "invalid syntax"},  // e is a digit there, and no exponent follows
      {"1p3", "invalid syntax"},    // a binary exponent without the prefix
      {"+nan", "invalid syntax"},
      {"-nan", "invalid syntax"},
      {"nan(1)", "invalid syntax"},
      {"infin", "invalid syntax"},
      {"infinityx", "invalid syntax"},
      {"0b101", "invalid syntax"},
      {std::string{'1', '\0', '5'}, "invalid syntax"},
      {"1e400", "value out of range"},
      {"-1e309", "value out of range"},
      {"1" + std::string(400, '0'), "value out of range"},
      {"1e99999999999999999999", "value out of range"},
      {"0x1p1024", "value out of range"},
      {"-0x1p2000", "value out of range"},
      {"1.7976931348623159e308", "value out of range"},  // rounds past the largest float
  };
  for (const Case& c : cases) {
    Result<double> got = ParseFloatText(c.text);
    ASSERT_FALSE(got) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message(), "parsing " + QuoteText(c.text) + ": " + c.reason);
  }
}

// The decimal reader takes the decimal texts the general one takes, and no
// hexadecimal form.
TEST(FloatText, DecimalOnly) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr when the text reads as `want`
    double want;
  };
  const Case cases[] = {
      {"12", nullptr, 12},
      {"-2.5e1", nullptr, -25},
      {"1e-400", nullptr, 0},
      {"-Inf", nullptr, -kInf},
      {"0x1p4", "invalid syntax", 0},
      {"0X1.8P1", "invalid syntax", 0},
      {"-0x10p0", "invalid syntax", 0},
      {"1_0", "invalid syntax", 0},
      {"1e400", "value out of range", 0},
  };
  for (const Case& c : cases) {
    Result<double> got = ParseDecimalFloatText(c.text);
    if (c.reason == nullptr) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_TRUE(sameDouble(*got, c.want)) << c.text << " gave " << *got;
    } else {
      ASSERT_FALSE(got) << c.text << " gave " << *got;
      EXPECT_EQ(got.error().message(), "parsing " + QuoteText(c.text) + ": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace quote
