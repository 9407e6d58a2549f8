// Field-name and short-term event-name tables. Replies identify columns by
// numeric id; rows handed out by name use these tables, so the names are keys
// callers see in JSON results.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/result.h"
#include "internal/support/value.h"

namespace quote::protocol {

struct FieldNameEntry {
  uint32_t id;
  std::string_view name;
};

// The tables, sorted by id (checked by BuildFieldNameTables).
std::span<const FieldNameEntry> FieldNameTable();
std::span<const FieldNameEntry> ShortTermEventNames();

// Checks both tables once at start-up: row counts, ascending unique ids,
// non-empty valid UTF-8 names, the expected names shared by two ids.
Status BuildFieldNameTables();

// Name of a field id, or "unknown_field_<id>" for ids the table lacks.
std::string FieldName(uint32_t id);
// The name from the table, or empty when the id is unknown (no allocation).
std::string_view KnownFieldName(uint32_t id);
// Name of a short-term event type, empty when unknown.
std::string_view ShortTermEventName(uint32_t id);

// Rows keyed by field id become rows keyed by name, same order and length. The
// error is always empty; it is kept so callers treat all row readers alike.
// When two ids of one row share a name, the value of the larger id is kept.
Result<std::vector<NamedRow>> ParseFieldNames(std::span<const FieldRow> rows);
NamedRow FieldRowByName(const FieldRow& row);

}  // namespace quote::protocol
