// Loosely typed JSON of the news services, read on the reply parser's raw
// values (its nesting limit bounds every walk): members that may hold any
// JSON value are kept as json::RawValue and turned into text by one rule.
#pragma once

#include <string>

#include "internal/support/json_reader.h"

namespace quote {

// null -> "", true/false, numbers through newsFloatString (3.0 -> "3"),
// texts trimmed, arrays and objects as their trimmed JSON text.
std::string newsAnyString(const json::RawValue& v);

// A text member trimmed of white space (null -> "").
std::string trimmedText(const std::string& s);

}  // namespace quote
