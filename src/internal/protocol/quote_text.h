// Double-quoted text for messages: the quoting that message formats with %q
// use (escapes for quotes, backslashes, control and non-printing characters,
// \xNN for bytes that are not UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace quote::protocol {

std::string quoteText(std::string_view s);

}  // namespace quote::protocol
