// Numbers of page cells written into JSON from their raw words: a packed
// decimal as its digits and scale, an unsigned cell as its integer, a binary
// float as the integer and power of ten its exact value is. Each gives the
// text the record's double gives (the shortest round-trip digits); a cell
// whose text this cannot give that cheaply (a no-value word, exponent
// notation, more than 15 digits, 2^53 and above) is left to the double.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "internal/marketwire/hx_page.h"

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "quote/decode/rows_packet.h"

namespace quote {

// Writes the cell's number and true, or nothing and false (the caller then
// writes the double).
bool writeBinaryWireNumber(JsonWriter& w, WireKind kind, uint64_t word);
inline bool writeWireNumber(JsonWriter& w, WireKind kind, uint64_t word) {
  if (kind == WireKind::kPacked) {
    marketwire::PackedDecimalParts p;
    if (!marketwire::SplitPackedDecimal(static_cast<uint32_t>(word), p)) return false;  // no value
    return w.ScaledDecimal(p.neg, p.m, p.e);
  }
  if (kind == WireKind::kUint32) return w.ScaledDecimal(false, static_cast<uint32_t>(word), 0);
  return writeBinaryWireNumber(w, kind, word);
}

namespace detail {
template <const auto& Table, size_t I, typename R>
inline void writeMemberWire(JsonWriter& w, const R& r, const WireRows<R>& wire, size_t row) {
  constexpr const JsonOut<R>& m = Table[I];
  if constexpr ((m.flags & kOmitEmpty) != 0) {
    if (m.empty(r)) return;
  }
  w.PlainKey(m.key);
  if constexpr (m.number != nullptr) {
    const int c = wire.mapped[I];
    if (c >= 0 && writeWireNumber(w, wire.kinds[static_cast<size_t>(c)], wire.word(c, row))) return;
  }
  m.write(w, r);
}
}  // namespace detail

// As writeRecord with the output table Table, with the double members that
// have a raw cell in the wire rows written from it.
template <const auto& Table, typename R>
void writeRecordWire(JsonWriter& w, const R& r, const WireRows<R>& wire, size_t row) {
  constexpr size_t kN = std::size(Table);
  static_assert(kN <= WireRows<R>::kMaxMembers);
  if (wire.mapped_table != &Table) {
    for (size_t i = 0; i < kN; ++i) {
      wire.mapped[i] = static_cast<int8_t>(Table[i].number != nullptr ? wire.columnOf(Table[i].number) : -1);
    }
    wire.mapped_table = &Table;
  }
  w.BeginObject();
  [&]<size_t... I>(std::index_sequence<I...>) {
    (detail::writeMemberWire<Table, I>(w, r, wire, row), ...);
  }(std::make_index_sequence<kN>{});
  w.EndObject();
}

}  // namespace quote
