// The one reader of 64-bit floats written as text in replies and files.
#pragma once

#include <string_view>

#include "internal/support/result.h"

namespace quote {

// Reads the whole text as a 64-bit float, nearest value, in the usual
// programming-language literal syntax:
//  - an optional single sign, then decimal digits with an optional point and
//    an optional exponent ("e" or "E", optional sign, digits), or a
//    hexadecimal form "0x" with an optional point and a mandatory binary
//    exponent ("p" or "P");
//  - no digit separators: an underscore is not part of a number;
//  - "inf" and "infinity" with an optional sign, and "nan" without one, in
//    any letter case.
// A value too small to represent reads as zero of its sign. Fails with
// `parsing "<text>": invalid syntax` for anything else (blanks included) and
// `parsing "<text>": value out of range` for a finite text beyond the range.
Result<double> ParseFloatText(std::string_view s);
// The same without the hexadecimal form: where a text must be a decimal
// number, "0x1p4" is not one.
Result<double> ParseDecimalFloatText(std::string_view s);

}  // namespace quote
