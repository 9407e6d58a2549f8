// Quoted forms of texts and characters for error messages: "..." and '...'
// with C-style escapes for quotes, backslashes and control characters, \xNN
// for bytes that are not UTF-8, and \uXXXX for other unprintable characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quote {

std::string QuoteText(std::string_view s);
std::string QuoteRune(char32_t r);
// "0x1f": a 0x prefix, lower-case digits, no leading zeros.
std::string HexInt(uint64_t v);

}  // namespace quote
