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
