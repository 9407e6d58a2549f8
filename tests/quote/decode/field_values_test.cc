/*
 * Tests the helpers that turn decoded Values, field rows and HX page cells into numbers and
 * strings. It covers which Value kinds each converter accepts, range errors, missing-field
 * messages, text quoting, precedence rules for the security code, and reading cells through
 * HxFieldMeta.
 */
#include "quote/decode/field_values.h"
#include "internal/support/strquote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/marketwire/hx_page.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::HxFieldSpec;
using testing::HxPageSpec;

std::string errText(const Error& e) { return std::string(e.message()); }

TEST(FieldValuesTest, AsFloat64Kinds) {
  // asFloat64 accepts double, float, int32, int64, NativeInt, uint32 and uint64. The uint64
  // maximum rounds to 2^64 as a double.
  struct Case {
    Value v;
    double want;
  } ok[] = {
      {Value(1.5), 1.5},
      {Value(2.5f), 2.5},
      {Value(int32_t{-5}), -5},
      {Value(int64_t{7}), 7},
      {Value(NativeInt{9}), 9},
      {Value(uint32_t{4294967295u}), 4294967295.0},
      {Value(std::numeric_limits<uint64_t>::max()), 18446744073709551616.0},
  };
  for (const auto& c : ok) {
    auto r = asFloat64(c.v);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_TRUE(std::isnan(*asFloat64(Value(std::nan("")))));
  // Strings, empty values, 8- and 16-bit integers, bools, NativeUint and uint16 are all the wrong
  // kind.
  for (const Value& bad : {Value(std::string("1.5")), Value(), Value(int8_t{1}), Value(int16_t{1}), Value(true),
                           Value(NativeUint{1}), Value(uint16_t{1})}) {
    auto r = asFloat64(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(errText(r.error()), "unexpected numeric value");
  }
}

TEST(FieldValuesTest, AsInt64Kinds) {
  EXPECT_EQ(*asInt64(Value(int32_t{-5})), -5);
  EXPECT_EQ(*asInt64(Value(uint32_t{4294967295u})), 4294967295);
  // A uint64 is accepted up to INT64_MAX; one more is out of range.
  EXPECT_EQ(*asInt64(Value(uint64_t{9223372036854775807ull})), 9223372036854775807);
  EXPECT_EQ(*asInt64(Value(NativeInt{-3})), -3);
  EXPECT_EQ(errText(asInt64(Value(uint64_t{9223372036854775808ull})).error()), "integer value out of range");
  // Doubles and narrow integers are refused as the wrong kind, not converted.
  EXPECT_EQ(errText(asInt64(Value(3.0)).error()), "unexpected integer value");
  EXPECT_EQ(errText(asInt64(Value(int16_t{3})).error()), "unexpected integer value");
  EXPECT_EQ(errText(asInt64(Value(NativeUint{3})).error()), "unexpected integer value");
}

TEST(FieldValuesTest, AsUint32Kinds) {
  EXPECT_EQ(*asUint32(Value(uint32_t{4294967295u})), 4294967295u);
  // Signed and 64-bit kinds are accepted when their value lies in 0 to 2^32-1.
  EXPECT_EQ(*asUint32(Value(int64_t{4294967295})), 4294967295u);
  EXPECT_EQ(*asUint32(Value(int32_t{5})), 5u);
  EXPECT_EQ(*asUint32(Value(uint64_t{7})), 7u);
  for (const Value& v : {Value(int64_t{-1}), Value(int64_t{4294967296}), Value(int32_t{-1}),
                         Value(uint64_t{4294967296}), Value(NativeInt{-1})}) {
    EXPECT_EQ(errText(asUint32(v).error()), "unsigned integer value out of range");
  }
  EXPECT_EQ(errText(asUint32(Value(int16_t{5})).error()), "unexpected unsigned integer value");
  EXPECT_EQ(errText(asUint32(Value(1.0)).error()), "unexpected unsigned integer value");
}

TEST(FieldValuesTest, IntegralFloat64ToInt64) {
  // Refused: non-integral values, NaN, 2^63 (one past INT64_MAX), the next double below -2^63
  // (2048 lower), and infinity.
  for (double bad : {2.5, std::nan(""), 9223372036854775808.0, -9223372036854777856.0,
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(errText(integralFloat64ToInt64(bad).error()), "integer value out of range") << bad;
  }
  // -2^63 is exactly representable, so it maps to INT64_MIN.
  EXPECT_EQ(*integralFloat64ToInt64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*integralFloat64ToInt64(-0.0), 0);
  EXPECT_EQ(*integralFloat64ToInt64(3.0), 3);
}

TEST(FieldValuesTest, RowHelpers) {
  FieldRow row;
  row[5] = Value();  // absent counts as missing
  row[10] = 12.5;
  row[13] = uint32_t{7};
  row[7] = int32_t{1};
  // An empty Value reads as missing: "" for a string, and 0.0 for a float when the key is absent.
  EXPECT_EQ(*optionalString(row, 5), "");
  EXPECT_EQ(*optionalFloat64(row, 99), 0.0);
  EXPECT_EQ(*optionalFloat64(row, 10), 12.5);
  EXPECT_EQ(errText(optionalString(row, 7).error()), "unexpected string value");
  EXPECT_EQ(*requiredUint32Field(row, 13), 7u);
  // Missing-field messages use the field's name when one is known, and "unknown_field_N"
  // otherwise.
  EXPECT_EQ(errText(requiredInt64Field(FieldRow{}, 10).error()), "missing field \"price\"");
  EXPECT_EQ(errText(requiredUint32Field(FieldRow{}, 3).error()), "missing field \"unknown_field_3\"");
  EXPECT_EQ(errText(requiredInt64Field(FieldRow{}, 53).error()), "missing field \"委比\"");
}

TEST(FieldValuesTest, QuoteString) {
  // Quote, backslash and newline get backslash escapes, and other control bytes become \xNN. Valid
  // UTF-8 is kept as is, while an invalid byte such as 0xff is escaped.
  EXPECT_EQ(QuoteText("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(QuoteText("市盈(动)"), "\"市盈(动)\"");
  EXPECT_EQ(QuoteText("\xff"), "\"\\xff\"");
}

TEST(FieldValuesTest, CodeFromHqContext) {
  marketwire::HqFileIndex index;
  index.code = "USHA600000";
  FieldRow ext;
  ext[5] = std::string("000001");
  FieldRow empty;
  empty[5] = std::string("");
  // Precedence for the code: the row's own non-empty field 5, then the extra row's field 5, then
  // index.code, then "".
  EXPECT_EQ(*codeFromHqContext(empty, &ext, &index), "000001");
  EXPECT_EQ(*codeFromHqContext(empty, nullptr, &index), "USHA600000");
  EXPECT_EQ(*codeFromHqContext(empty, nullptr, nullptr), "");
  FieldRow own;
  own[5] = std::string("300001");
  EXPECT_EQ(*codeFromHqContext(own, &ext, &index), "300001");
  FieldRow bad;
  bad[5] = int32_t{1};
  // A non-string field 5 is an error, even when the other sources could supply a code.
  EXPECT_EQ(errText(codeFromHqContext(bad, &ext, &index).error()), "unexpected string value");
}

// A page with fields 1 (u32), 7 (packed), 8 (u64) and 5 (code text).
struct MetaPage {
  // The encoded payload and the scratch buffer are kept beside the page built from them.
  std::string payload;
  marketwire::HxPage page;
  std::string scratch;
};

// Builds a one-row page. Field 7 holds PackDecimal(123, 1), which reads back as 12.3, and the code
// is padded to 10 bytes. The ASSERT here only returns from this helper.
void buildMetaPage(MetaPage& mp, const std::string& code, uint32_t f1 = 4294967295u, uint64_t f8 = 1ull << 40) {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {8, 4, 8}, {5, 1, 10}};
  spec.row_count = 1;
  testing::AppendU32(spec.rows, f1);
  testing::AppendU32(spec.rows, testing::PackDecimal(123, 1));
  testing::AppendU64(spec.rows, f8);
  testing::AppendText(spec.rows, code, 10);
  mp.payload = testing::EncodeHxPage(spec);
  ASSERT_TRUE(marketwire::BuildHxPageInto(mp.page, false, AsBytes(mp.payload), false, mp.scratch).has_value());
}

TEST(FieldValuesTest, PageHelpers) {
  MetaPage mp;
  buildMetaPage(mp, "600000");
  marketwire::HxFieldMeta m1, m7, m8;
  FieldMetaRequest reqs[] = {{1, &m1}, {9, &m7}, {8, &m8}};
  auto st = requireFieldMetas(mp.page, reqs);
  ASSERT_FALSE(st.has_value());
  // The error names the first missing id. The meta before it was filled (m1 at offset 0), and the
  // one after it was left untouched.
  EXPECT_EQ(errText(st.error()), "field 9 missing");
  EXPECT_EQ(m1.offset, 0);
  EXPECT_EQ(m8.length, 0);  // untouched
  FieldMetaRequest good[] = {{1, &m1}, {7, &m7}, {8, &m8}};
  ASSERT_TRUE(requireFieldMetas(mp.page, good).has_value());

  // The uint32 maximum fits in int64 unchanged.
  EXPECT_EQ(*requireInt64WithMeta(mp.page, 0, m1, 1), 4294967295);
  EXPECT_DOUBLE_EQ(*requireFloat64WithMeta(mp.page, 0, m7, 7), 12.3);
  // 8-byte unsigned values keep their high half.
  EXPECT_EQ(*requireInt64WithMeta(mp.page, 0, m8, 8), int64_t{1} << 40);
  EXPECT_EQ(*requireFloat64WithMeta(mp.page, 0, m8, 8), std::ldexp(1.0, 40));
  // 2^40 does not fit a uint32.
  EXPECT_EQ(errText(requireUint32WithMeta(mp.page, 0, m8, 8).error()), "unsigned integer value out of range");
  // A one-row page has no row 1, so the field is reported missing.
  EXPECT_EQ(errText(requireUint32WithMeta(mp.page, 1, m1, 1).error()), "field 1 missing");
}

TEST(FieldValuesTest, CachedCodeString) {
  MetaPage a, b, zero;
  buildMetaPage(a, "600000");
  buildMetaPage(b, "600000");
  marketwire::HxCodeKey key{};
  std::string code;
  // key remembers which code bytes code was built from.
  const std::string& s1 = cachedCodeString(a.page, key, code);
  EXPECT_EQ(s1, "600000");
  const char* data = code.data();
  EXPECT_EQ(cachedCodeString(b.page, key, code), "600000");
  // Same code bytes on another page: the cached string is returned without being rebuilt.
  EXPECT_EQ(code.data(), data);  // not rebuilt
  buildMetaPage(zero, "");
  // An empty code gives "", and a code filling all 10 bytes is read whole.
  EXPECT_EQ(cachedCodeString(zero.page, key, code), "");
  MetaPage full;
  buildMetaPage(full, "ABCDEFGHIJ");
  EXPECT_EQ(cachedCodeString(full.page, key, code), "ABCDEFGHIJ");
}

}  // namespace
}  // namespace quote
