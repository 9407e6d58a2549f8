// Picking one field out of a page layout or a row keyed by field id, and
// turning dynamic values into fixed types. Kinds are matched exactly: a value
// of a kind a helper does not list is refused, even when it would convert.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_page.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/decode/rows_packet.h"

namespace quote {

// ---- page layout helpers ----

struct FieldMetaRequest {
  uint32_t id;
  marketwire::HxFieldMeta* dst;
};

// "field <id> missing" when the layout lacks the field.
Result<marketwire::HxFieldMeta> requireFieldMeta(const marketwire::HxPage& page, uint32_t fieldId);
// Fills the destinations in order; the first missing field stops the walk
// (earlier destinations are written, later ones untouched).
Status requireFieldMetas(const marketwire::HxPage& page, std::span<const FieldMetaRequest> requests);
// Values read through the page accessors; "field <id> missing" when the page
// has no value. 8-byte unsigned fields are read in full: a value that does not
// fit the result fails with the range messages of asInt64 / asUint32.
Result<double> requireFloat64WithMeta(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta,
                                      uint32_t fieldId);
Result<int64_t> requireInt64WithMeta(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta,
                                     uint32_t fieldId);
Result<uint32_t> requireUint32WithMeta(const marketwire::HxPage& page, int64_t row,
                                       const marketwire::HxFieldMeta& meta, uint32_t fieldId);
// ---- whole columns of a page ----

// The value a column is read as, like the three helpers above.
enum class PageColumnValue : uint8_t { kUint32, kInt64, kFloat64 };

// How every cell of one field of a page is read, picked once per page the way
// the helpers above pick it per cell.
struct PageColumnReader {
  enum class Cell : uint8_t {
    kNone,            // no cell can be read ("field <id> missing")
    kUint32,          // the first four bytes
    kUint64AsUint32,  // an 8-byte unsigned value, refused above 32 bits
    kUint64AsInt64,   // an 8-byte unsigned value, refused above the signed range
    kPacked,          // packed decimal, NaN for the no-value words
    kFloat32,
    kFloat64,
    kUint32AsFloat,
    kUint64AsFloat,
  };
  Cell cell = Cell::kNone;
  int64_t offset = 0;
};

// Whether every row of the page lies inside its row data, so that the column
// readers need no check per cell. Hand-made views may fail it.
bool pageRowsInBounds(const marketwire::HxPage& page);
PageColumnReader pageColumnReader(const marketwire::HxPage& page, const marketwire::HxFieldMeta& meta,
                                  PageColumnValue want);
// Rows [first, first + n) of a page whose rows are in bounds, integers widened
// to int64_t. Returns the position of the first cell that is unreadable or out
// of range, n when none is; the per-cell helpers give that cell's error.
int64_t readPageColumn(const marketwire::HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n,
                       int64_t* out);
int64_t readPageColumn(const marketwire::HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n,
                       double* out);
// The raw word kind of a kFloat64 reader's cells, kNone for cells whose words
// are not kept (8-byte unsigned values).
WireKind wireKindOf(const PageColumnReader& reader);
// Rows [first, first + n) of the reader's cells as raw words (zero-extended),
// from a page whose rows are in bounds; false for a reader of kind kNone.
bool readPageWords(const marketwire::HxPage& page, const PageColumnReader& reader, int64_t first, int64_t n,
                   uint64_t* out);

// The page's code string (key bytes up to the first zero, unconverted), cached
// per distinct key. A page without a key gives "" and leaves the cache alone.
const std::string& cachedCodeString(const marketwire::HxPage& page, marketwire::HxCodeKey& cachedKey,
                                    std::string& cachedCode);

// ---- dynamic values ----

Result<double> asFloat64(const Value& v);
Result<int64_t> asInt64(const Value& v);
Result<int64_t> integralFloat64ToInt64(double f);
Result<uint32_t> asUint32(const Value& v);
Result<std::string> asString(const Value& v);
// The default text form of a float of reply values: the shortest digits that
// read back as the same value of its own width, in exponent form ("1e+06",
// "1.5e-05") when the decimal exponent is below -4 or at least 6, plain
// otherwise; "NaN", "+Inf", "-Inf" for the others.
std::string defaultFloatText(double f);
std::string defaultFloatText(float f);

// ---- rows keyed by field id (a missing entry and an absent value are alike) ----

Result<double> optionalFloat64(const FieldRow& row, uint32_t fieldId);
Result<std::string> optionalString(const FieldRow& row, uint32_t fieldId);
// "missing field \"<name>\"" for a missing field.
Result<int64_t> requiredInt64Field(const FieldRow& row, uint32_t fieldId);
Result<uint32_t> requiredUint32Field(const FieldRow& row, uint32_t fieldId);
// Security code of an hq row: the row's field 5, else the extension values'
// field 5, else the index record's code (when given), else "".
Result<std::string> codeFromHqContext(const FieldRow& row, const FieldRow* extensions,
                                      const marketwire::HqFileIndex* index);


}  // namespace quote
