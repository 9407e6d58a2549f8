/*
 * Reads field values out of hx pages and out of rows keyed by field id, and converts dynamic
 * values to fixed types with range checks. Single cells go through the page's checked accessors;
 * 8-byte unsigned fields are read in full and refused when they overflow the result. Whole columns
 * work differently: pageColumnReader picks a cell kind once from the field's layout entry.
 * readPageColumn or readPageWords then read raw words through eachWord with no per-cell bounds
 * check, so callers must first pass pageRowsInBounds. defaultFloatText gives the shortest-digit
 * text form.
 */
#include "quote/decode/field_values.h"


#include <bit>
#include <charconv>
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

Error fieldMissing(uint32_t id) { return Error::New("field " + std::to_string(id) + " missing"); }
Error intRange() { return Error::New("integer value out of range"); }
Error uintRange() { return Error::New("unsigned integer value out of range"); }

// An absent value counts as missing; the pointer refers into the row and is only valid while the
// row is unchanged.
const Value* lookup(const FieldRow& row, uint32_t id) {
  auto it = row.find(id);
  if (it == row.end() || it->second.IsAbsent()) return nullptr;
  return &it->second;
}

// Field rows report the quoted field name, unlike the layout helpers, which give the bare id
// through fieldMissing.
Error missingField(uint32_t id) { return Error::New("missing field " + QuoteText(protocol::FieldName(id))); }

// Only unsigned fields of exactly 8 bytes are wide; a 4-byte unsigned field or an 8-byte float
// goes through the other accessors.
bool isWideUnsigned(const HxFieldMeta& m) { return m.data_type == HxDataType::kUnsigned && m.length == 8; }

}  // namespace


Result<HxFieldMeta> requireFieldMeta(const HxPage& page, uint32_t fieldId) {
  auto m = page.Meta(fieldId);
  if (!m) return fieldMissing(fieldId);
  return *m;
}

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

Result<int64_t> requireInt64WithMeta(const HxPage& page, int64_t row, const HxFieldMeta& meta, uint32_t fieldId) {
  // Wide fields are read in full, so a large value is refused rather than cut to 32 bits; 2^63,
  // for example, exceeds the signed maximum.
  if (isWideUnsigned(meta)) {
    auto v = page.Uint64WithMeta(row, meta);
    if (!v) return fieldMissing(fieldId);
    if (*v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return intRange();
    return static_cast<int64_t>(*v);
  }
  // Every other field is read through the 32-bit accessor and zero-extended, so it can never be
  // out of range.
  auto v = page.Uint32WithMeta(row, meta);
  if (!v) return fieldMissing(fieldId);
  return int64_t{*v};
}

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

namespace {

// Calls cell(i, word) for rows first + i, i in [0, n), with the W-byte
// little-endian word at the column's offset; stops at the first cell that
// returns false and gives its position (n when none does).
template <typename Word, typename Cell>
int64_t eachWord(const HxPage& page, int64_t offset, int64_t first, int64_t n, Cell&& cell) {
  // In row-major pages, row r's field starts at r * row_width + offset, and the loop steps one row
  // width per cell.
  if (!page.columnar) {
    const uint8_t* p = page.row_data.data() + first * page.row_width + offset;
    const int64_t stride = page.row_width;
    for (int64_t i = 0; i < n; ++i, p += stride) {
      if (!cell(i, LoadLE<Word>(p))) return i;
    }
    return n;
  }
  // Byte-planar rows: byte k of row r at k * row_count + r.
  const uint8_t* p = page.row_data.data() + offset * page.row_count + first;
  const int64_t plane = page.row_count;
  for (int64_t i = 0; i < n; ++i) {
    Word w = 0;
    // Gathers the word one byte at a time from the planes, low byte first. With offset 4 and
    // row_count 10, byte 1 of row 3 is at (4 + 1) * 10 + 3 = 53.
    for (size_t k = 0; k < sizeof(Word); ++k) w |= static_cast<Word>(Word{p[static_cast<int64_t>(k) * plane + i]} << (8 * k));
    if (!cell(i, w)) return i;
  }
  return n;
}

}  // namespace

bool pageRowsInBounds(const HxPage& page) {
  // Zero or negative widths are refused before the division below, and a negative count is refused
  // too.
  if (page.row_count < 0 || page.row_width <= 0) return false;
  // Dividing avoids overflowing row_count * row_width: with 100 bytes and width 12, at most 8 rows
  // fit. The same product also bounds the byte-planar layout.
  return static_cast<uint64_t>(page.row_count) <= page.row_data.size() / static_cast<uint64_t>(page.row_width);
}

PageColumnReader pageColumnReader(const HxPage& page, const HxFieldMeta& meta, PageColumnValue want) {
  using Cell = PageColumnReader::Cell;
  // Starts as kNone, which is returned when the field does not fit inside the row; the check
  // subtracts so that offset + length cannot overflow.
  PageColumnReader r{Cell::kNone, meta.offset};
  // Every accessor bounds the whole field inside the row.
  if (meta.offset < 0 || meta.length < 0 || page.row_width < 0 || meta.offset > page.row_width ||
      meta.length > page.row_width - meta.offset) {
    return r;
  }
  const bool wide = isWideUnsigned(meta);
  switch (want) {
    // Integer wants ignore the data type. A wide field keeps all 8 bytes, any other field of at
    // least 4 bytes gives its first four, and a shorter one stays kNone.
    case PageColumnValue::kUint32:
    case PageColumnValue::kInt64:
      if (wide) {
        r.cell = want == PageColumnValue::kUint32 ? Cell::kUint64AsUint32 : Cell::kUint64AsInt64;
      } else if (meta.length >= 4) {
        r.cell = Cell::kUint32;
      }
      break;
    case PageColumnValue::kFloat64:
      switch (meta.data_type) {
        case HxDataType::kPackedDecimal:
          // A packed decimal cell is one 4-byte word; a shorter field gets no reader.
          if (meta.length >= 4) r.cell = Cell::kPacked;
          break;
        case HxDataType::kFloat:
          if (meta.length == 4) r.cell = Cell::kFloat32;
          if (meta.length == 8) r.cell = Cell::kFloat64;
          break;
        case HxDataType::kUnsigned:
          if (wide) {
            r.cell = Cell::kUint64AsFloat;
          } else if (meta.length >= 4) {
            r.cell = Cell::kUint32AsFloat;
          }
          break;
        default:
          break;
      }
      break;
  }
  return r;
}

int64_t readPageColumn(const HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n, int64_t* out) {
  using Cell = PageColumnReader::Cell;
  switch (reader.cell) {
    case Cell::kUint32:
      return eachWord<uint32_t>(page, reader.offset, first, n, [out](int64_t i, uint32_t w) {
        out[i] = w;
        return true;
      });
    case Cell::kUint64AsUint32:
      // The value is stored before the check, but the false return marks this cell, so the caller
      // rereads the run one cell at a time for the exact error; 2^32 stops here.
      return eachWord<uint64_t>(page, reader.offset, first, n, [out](int64_t i, uint64_t w) {
        out[i] = static_cast<int64_t>(w);
        return w <= std::numeric_limits<uint32_t>::max();
      });
    case Cell::kUint64AsInt64:
      return eachWord<uint64_t>(page, reader.offset, first, n, [out](int64_t i, uint64_t w) {
        out[i] = static_cast<int64_t>(w);
        return w <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      });
    default:
      return 0;
  }
}

int64_t readPageColumn(const HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n, double* out) {
  using Cell = PageColumnReader::Cell;
  // Every double cell is stored and the loop goes on, NaN and infinities included, so the float
  // readers return n.
  auto put = [out](int64_t i, double v) {
    out[i] = v;
    return true;
  };
  switch (reader.cell) {
    case Cell::kPacked:
      return eachWord<uint32_t>(page, reader.offset, first, n,
                                [&](int64_t i, uint32_t w) { return put(i, marketwire::DecodePackedDecimal(w)); });
    case Cell::kFloat32:
      return eachWord<uint32_t>(page, reader.offset, first, n, [&](int64_t i, uint32_t w) {
        return put(i, static_cast<double>(std::bit_cast<float>(w)));
      });
    case Cell::kFloat64:
      return eachWord<uint64_t>(page, reader.offset, first, n,
                                [&](int64_t i, uint64_t w) { return put(i, std::bit_cast<double>(w)); });
    case Cell::kUint32AsFloat:
      return eachWord<uint32_t>(page, reader.offset, first, n,
                                [&](int64_t i, uint32_t w) { return put(i, static_cast<double>(w)); });
    case Cell::kUint64AsFloat:
      return eachWord<uint64_t>(page, reader.offset, first, n,
                                [&](int64_t i, uint64_t w) { return put(i, static_cast<double>(w)); });
    default:
      return 0;
  }
}

WireKind wireKindOf(const PageColumnReader& reader) {
  using Cell = PageColumnReader::Cell;
  switch (reader.cell) {
    case Cell::kPacked: return WireKind::kPacked;
    case Cell::kFloat32: return WireKind::kFloat32;
    case Cell::kFloat64: return WireKind::kFloat64;
    case Cell::kUint32AsFloat: return WireKind::kUint32;
    default: return WireKind::kNone;
  }
}

bool readPageWords(const HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n, uint64_t* out) {
  switch (wireKindOf(reader)) {
    case WireKind::kPacked:
    case WireKind::kFloat32:
    case WireKind::kUint32:
      // The word readers never stop early, so eachWord's return is not needed; 4-byte words are
      // zero-extended into the 64-bit slots.
      eachWord<uint32_t>(page, reader.offset, first, n, [out](int64_t i, uint32_t w) {
        out[i] = w;
        return true;
      });
      return true;
    case WireKind::kFloat64:
      eachWord<uint64_t>(page, reader.offset, first, n, [out](int64_t i, uint64_t w) {
        out[i] = w;
        return true;
      });
      return true;
    case WireKind::kNone: break;
  }
  return false;
}

const std::string& cachedCodeString(const HxPage& page, marketwire::HxCodeKey& cachedKey, std::string& cachedCode) {
  // Allocated once and never freed, so the returned reference stays valid for every caller.
  static const std::string* const kEmpty = new std::string();
  auto key = page.CodeKey();
  if (!key) return *kEmpty;
  // The emptiness check makes the first call decode again, as does any key whose text is empty,
  // instead of trusting cachedKey.
  if (!cachedCode.empty() && cachedKey == *key) return cachedCode;
  cachedKey = *key;
  size_t n = 0;
  while (n < key->size() && (*key)[n] != 0) ++n;
  cachedCode.assign(reinterpret_cast<const char*>(key->data()), n);
  return cachedCode;
}

// Each numeric kind widens to double; 64-bit integers above 2^53 may round, so 2^53 + 1 becomes
// 2^53.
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
  // NaN, infinities, fractions such as 1.5, and values at or past 2^63 (written as -kLow) are
  // refused; -2^63 itself passes.
  if (!std::isfinite(f) || f != std::trunc(f) || f < kLow || f >= -kLow) return intRange();
  return static_cast<int64_t>(f);
}

Result<uint32_t> asUint32(const Value& v) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (auto p = v.GetIf<uint32_t>()) return *p;
  if (auto p = v.GetIf<int64_t>()) {
    // The sign is tested before widening to uint64_t, so -1 is refused instead of wrapping;
    // 4294967296 fails the upper bound.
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

Result<double> optionalFloat64(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  // A missing or absent field gives 0.0, but a present value of a non-numeric kind still errors.
  if (!v) return 0.0;
  return asFloat64(*v);
}

Result<std::string> optionalString(const FieldRow& row, uint32_t fieldId) {
  const Value* v = lookup(row, fieldId);
  if (!v) return std::string();
  return asString(*v);
}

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

Result<std::string> codeFromHqContext(const FieldRow& row, const FieldRow* extensions,
                                      const marketwire::HqFileIndex* index) {
  constexpr uint32_t kCodeField = 5;
  auto code = optionalString(row, kCodeField);
  if (!code) return code.error();
  // An empty code falls through to the next source, so an empty field 5 is treated like a missing
  // one.
  if (!code->empty()) return code;
  if (extensions) {
    code = optionalString(*extensions, kCodeField);
    if (!code) return code.error();
    if (!code->empty()) return code;
  }
  if (index) return index->code;
  return std::string();
}

namespace {

template <typename F>
std::string generalFloatText(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value of
  // type F.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  const size_t e = s.find('e');
  int exp = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the exponent.
  if (e != std::string::npos) std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // For example, 1e+06 has exponent 6 and stays scientific, while 1.2345e+02 has exponent 2 and is
  // redone in fixed form as 123.45.
  if (exp < -4 || exp >= 6) return s;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

std::string defaultFloatText(double f) { return generalFloatText(f); }
// The float overload keeps float's shortest digits: 0.1f gives "0.1", whereas widening it to
// double first would give "0.10000000149011612".
std::string defaultFloatText(float f) { return generalFloatText(f); }

namespace detail {
// Lets the header's column templates give the same "field <id> missing" message as the layout
// helpers.
Error columnFieldMissing(uint32_t id) { return fieldMissing(id); }
}  // namespace detail

}  // namespace quote
