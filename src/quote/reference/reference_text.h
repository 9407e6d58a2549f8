// Small readers shared by the reference-data replies: decimal integer texts
// (failures named as parsing "<text>": <reason>), the optional u32 length
// prefix of text payloads, and the control-byte trim around them.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/support/bytes.h"
#include "internal/support/result.h"
#include "internal/support/strquote.h"

namespace quote {

// An optionally signed base-10 integer filling the whole text.
inline Result<int64_t> parseDecimalText(std::string_view s) {
  auto fail = [s](std::string_view why) { return Error::New("parsing " + QuoteText(s) + ": " + std::string(why)); };
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return fail("invalid syntax");
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), mag);
  if (ptr != d.data() + d.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return fail("invalid syntax");
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (ec == std::errc::result_out_of_range || mag > kMax + (neg ? 1 : 0)) return fail("value out of range");
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

// A text reply's extension holds the whole body: a 17-byte packet head of a
// text item (format byte 2, one or more items) whose first item fits is cut
// down to that item's bytes; other bytes are returned as they are.
inline Bytes stripTextPacketHead(Bytes b) {
  if (b.size() < 21 || LoadLE<uint16_t>(b.data()) != 17 || b[10] != 2 || b[16] == 0) return b;
  const uint32_t len = LoadLE<uint32_t>(b.data() + 17);
  return len <= b.size() - 21 ? b.subspan(21, len) : b;
}

// A u32 little-endian prefix: 0 is dropped, 1..rest keeps exactly that many
// bytes, anything larger means the bytes carry no prefix.
inline Bytes stripLengthPrefix(Bytes b) {
  if (b.size() < 4) return b;
  uint32_t v = LoadLE<uint32_t>(b.data());
  if (v == 0) return b.subspan(4);
  if (v <= b.size() - 4) return b.subspan(4, v);
  return b;
}

// Trims NUL, CR, LF, TAB and space from both ends.
inline std::string_view trimControl(std::string_view s) {
  constexpr std::string_view kCut{"\0\r\n\t ", 5};
  size_t b = s.find_first_not_of(kCut);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kCut) - b + 1);
}

}  // namespace quote
