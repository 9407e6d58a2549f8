/*
 * Extracts single field values from hx page layouts and from rows keyed by field id, turns them
 * into fixed C++ types, and reports each failure as an Error. Page readers first look up a field's
 * meta with requireFieldMeta or requireFieldMetas, then pass that meta to the WithMeta readers row
 * by row. Row readers go through lookup, which treats a missing entry and an absent value alike,
 * and then through the as* converters. Page paths report "field <id> missing", while row paths
 * report "missing field" with the quoted protocol name.
 */
#include "quote/field_values.h"


#include <cmath>
#include <limits>

#include "internal/protocol/field_names.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"

namespace quote {
namespace {

using marketwire::HxDataType;
using marketwire::HxFieldMeta;
using marketwire::HxPage;

// The page-path message, which the column decoders also reach through detail::columnFieldMissing,
// so both give the same text.
Error fieldMissing(uint32_t id) { return Error::New("field " + std::to_string(id) + " missing"); }
Error intRange() { return Error::New("integer value out of range"); }
Error uintRange() { return Error::New("unsigned integer value out of range"); }

// Returns a pointer into the row itself, valid only while the row is unchanged. It is null for
// both a missing key and an absent value, which lets the optional and required readers share one
// test.
const Value* lookup(const FieldRow& row, uint32_t id) {
  auto it = row.find(id);
  if (it == row.end() || it->second.IsAbsent()) return nullptr;
  return &it->second;
}

// The row-path message, naming the field by its protocol name rather than its number.
Error missingField(uint32_t id) { return Error::New("missing field " + QuoteText(protocol::FieldName(id))); }

// Only 8-byte unsigned fields take the 64-bit accessor; every other layout goes through the 32-bit
// one.
bool isWideUnsigned(const HxFieldMeta& m) { return m.DataType == HxDataType::kUnsigned && m.Length == 8; }

}  // namespace


Result<HxFieldMeta> requireFieldMeta(const HxPage& page, uint32_t fieldId) {
  auto m = page.Meta(fieldId);
  if (!m) return fieldMissing(fieldId);
  return *m;
}

// Stops at the first missing id and returns that id's error. A request whose dst is null only
// checks that the field exists.
Status requireFieldMetas(const HxPage& page, std::span<const FieldMetaRequest> requests) {
  for (const auto& r : requests) {
    auto m = requireFieldMeta(page, r.id);
    if (!m) return m.error();
    if (r.dst) *r.dst = *m;
  }
  return {};
}

Result<double> requireFloat64WithMeta(const HxPage& page, int64_t row, const HxFieldMeta& meta, uint32_t fieldId) {
  auto v = page.Float64WithMeta(row, meta);
  if (!v) return fieldMissing(fieldId);
  return *v;
}

// An 8-byte unsigned field is read in full and refused above INT64_MAX, so 2^63 gives the range
// error instead of wrapping negative. Any other field is read with the 32-bit accessor and
// zero-extended, so this path never yields a negative value.
Result<int64_t> requireInt64WithMeta(const HxPage& page, int64_t row, const HxFieldMeta& meta, uint32_t fieldId) {
  if (isWideUnsigned(meta)) {
    auto v = page.Uint64WithMeta(row, meta);
    if (!v) return fieldMissing(fieldId);
    if (*v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return intRange();
    return static_cast<int64_t>(*v);
  }
  auto v = page.Uint32WithMeta(row, meta);
  if (!v) return fieldMissing(fieldId);
  return int64_t{*v};
}

// Same split as requireInt64WithMeta, but the 64-bit value must fit in 32 bits: 4294967295 passes
// and 4294967296 fails with the unsigned range error.
Result<uint32_t> requireUint32WithMeta(const HxPage& page, int64_t row, const HxFieldMeta& meta, uint32_t fieldId) {
  if (isWideUnsigned(meta)) {
    auto v = page.Uint64WithMeta(row, meta);
    if (!v) return fieldMissing(fieldId);
    if (*v > std::numeric_limits<uint32_t>::max()) return uintRange();
    return static_cast<uint32_t>(*v);
  }
  auto v = page.Uint32WithMeta(row, meta);
  if (!v) return fieldMissing(fieldId);
  return *v;
}

// The cache is reused only when it already holds text and the raw key bytes match, so a key whose
// text is empty is decoded again on every call. The returned reference is to cachedCode, so its
// contents change once a page with a different key is seen.
const std::string& cachedCodeString(const HxPage& page, marketwire::HxCodeKey& cachedKey, std::string& cachedCode) {
  // Allocated on the heap and never freed, so the reference returned for pages without a key stays
  // valid even during static destruction.
  static const std::string* const kEmpty = new std::string();
  auto key = page.CodeKey();
  if (!key) return *kEmpty;
  if (!cachedCode.empty() && cachedKey == *key) return cachedCode;
  cachedKey = *key;
  // The text ends at the first zero byte, or at the end of the key when it has none.
  size_t n = 0;
  while (n < key->size() && (*key)[n] != 0) ++n;
  cachedCode.assign(reinterpret_cast<const char*>(key->data()), n);
  return cachedCode;
}

// Wide integers convert with ordinary double rounding, e.g. an int64_t of 2^53+1 becomes 2^53.
Result<double> asFloat64(const Value& v) {
  if (auto p = v.GetIf<double>()) return *p;
  if (auto p = v.GetIf<float>()) return static_cast<double>(*p);
  if (auto p = v.GetIf<int32_t>()) return static_cast<double>(*p);
  if (auto p = v.GetIf<int64_t>()) return static_cast<double>(*p);
  if (auto p = v.GetIf<NativeInt>()) return static_cast<double>(p->v);
  if (auto p = v.GetIf<uint32_t>()) return static_cast<double>(*p);
  if (auto p = v.GetIf<uint64_t>()) return static_cast<double>(*p);
  return Error::New("unexpected numeric value");
}

// Floating kinds are refused here; integralFloat64ToInt64 is the separate route for doubles that
// hold whole numbers.
Result<int64_t> asInt64(const Value& v) {
  if (auto p = v.GetIf<int64_t>()) return *p;
  if (auto p = v.GetIf<NativeInt>()) return p->v;
  if (auto p = v.GetIf<int32_t>()) return int64_t{*p};
  if (auto p = v.GetIf<uint32_t>()) return int64_t{*p};
  if (auto p = v.GetIf<uint64_t>()) {
    if (*p > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return intRange();
    return static_cast<int64_t>(*p);
  }
  return Error::New("unexpected integer value");
}

Result<int64_t> integralFloat64ToInt64(double f) {
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  constexpr double kLow = -9223372036854775808.0;
  // -kLow is 2^63, so any f at or above it is out of range. The trunc test rejects fractions such
  // as 1.5, and NaN and infinities fail isfinite before the comparisons.
  if (!std::isfinite(f) || f != std::trunc(f) || f < kLow || f >= -kLow) return intRange();
  return static_cast<int64_t>(f);
}

// Each signed or wider kind is range-checked before narrowing, so -1 or 4294967296 gives the
// unsigned range error rather than a wrapped value.
Result<uint32_t> asUint32(const Value& v) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (auto p = v.GetIf<uint32_t>()) return *p;
  if (auto p = v.GetIf<int64_t>()) {
    if (*p < 0 || static_cast<uint64_t>(*p) > kMax) return uintRange();
    return static_cast<uint32_t>(*p);
  }
  if (auto p = v.GetIf<NativeInt>()) {
    if (p->v < 0 || static_cast<uint64_t>(p->v) > kMax) return uintRange();
    return static_cast<uint32_t>(p->v);
  }
  if (auto p = v.GetIf<uint64_t>()) {
    if (*p > kMax) return uintRange();
    return static_cast<uint32_t>(*p);
  }
  if (auto p = v.GetIf<int32_t>()) {
    if (*p < 0) return uintRange();
    return static_cast<uint32_t>(*p);
  }
  return Error::New("unexpected unsigned integer value");
}

Result<std::string> asString(const Value& v) {
  if (auto p = v.GetIf<std::string>()) return *p;
  return Error::New("unexpected string value");
}

// A missing field reads as 0.0, but a present value of a non-numeric kind still fails.
Result<double> optionalFloat64(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  if (!v) return 0.0;
  return asFloat64(*v);
}

// A missing field reads as an empty string, so callers cannot tell it apart from a present empty
// text.
Result<std::string> optionalString(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  if (!v) return std::string();
  return asString(*v);
}

// A present value still passes through asInt64, so a wrong kind or an oversized uint64_t fails
// after the presence check.
Result<int64_t> requiredInt64Field(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  if (!v) return missingField(fieldId);
  return asInt64(*v);
}

Result<uint32_t> requiredUint32Field(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  if (!v) return missingField(fieldId);
  return asUint32(*v);
}

// An empty code at one level falls through to the next. A conversion error at either row level is
// returned at once instead.
Result<std::string> codeFromHqContext(const FieldRow& row, const FieldRow* extensions,
                                      const marketwire::HqFileIndex* index) {
  constexpr uint32_t kCodeField = 5;
  auto code = optionalString(row, kCodeField);
  if (!code) return code.error();
  if (!code->empty()) return code;
  if (extensions) {
    code = optionalString(*extensions, kCodeField);
    if (!code) return code.error();
    if (!code->empty()) return code;
  }
  // The index record's code is returned as stored, even when it is empty.
  if (index) return index->Code;
  return std::string();
}

namespace detail {
// Lets the column templates report the same message as the page readers here.
Error columnFieldMissing(uint32_t id) { return fieldMissing(id); }
}  // namespace detail

}  // namespace quote
