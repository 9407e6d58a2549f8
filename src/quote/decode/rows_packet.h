// The typed-row path over one reply packet: head checks, one hx page per item,
// pages built in place inside the packet and handed to a decoder that appends
// one record per row. Nothing is materialised; decoders copy what they keep.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/marketwire/packet.h"
#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote {

// How a number cell was laid on the page, for writing it from its raw word.
enum class WireKind : uint8_t {
  kNone,     // no raw word kept: the record's double is written
  kPacked,   // packed decimal (low 32 bits)
  kUint32,   // unsigned integer (low 32 bits)
  kFloat32,  // binary32 (low 32 bits)
  kFloat64,  // binary64
};

// The raw number cells of the rows a decoder appended last, one column per
// double member read from the page: words[c * rows + r] is row r's cell of
// column c, whose value is the record's member.
template <typename T>
struct WireRows {
  static constexpr size_t kMaxColumns = 8;
  size_t rows = 0;
  size_t columns = 0;
  std::array<double T::*, kMaxColumns> members{};
  std::array<WireKind, kMaxColumns> kinds{};
  const uint64_t* words = nullptr;

  // The column of a member, or -1.
  int columnOf(double T::*m) const {
    for (size_t c = 0; c < columns; ++c) {
      if (members[c] == m) return static_cast<int>(c);
    }
    return -1;
  }
  uint64_t word(int column, size_t row) const { return words[static_cast<size_t>(column) * rows + row]; }

  // The column of each member of one output table, found once per table.
  static constexpr size_t kMaxMembers = 32;
  mutable const void* mapped_table = nullptr;
  mutable std::array<int8_t, kMaxMembers> mapped{};
};

// A page decoder over result records of type T.
template <typename T>
class HxPageDecoder {
 public:
  virtual ~HxPageDecoder() = default;
  // Asks the decoder to keep the raw number cells of the rows it appends (a
  // decoder that cannot simply never gives them).
  virtual void KeepWire(bool /*on*/) {}
  // The raw cells of the rows of the last append, when every one of them was
  // kept; nullptr otherwise.
  virtual const WireRows<T>* Wire() const { return nullptr; }
  // Decodes every row of the page and appends one record per row.
  virtual Status AppendHxPage(marketwire::HxPage& page) = 0;
  // Whether AppendHxPageRows takes any range of rows, so that a large page can
  // be decoded a part at a time.
  virtual bool DecodesRowRanges() const { return false; }
  // Decodes rows [first, first + n) of the page (0 <= first, first + n <=
  // row_count). What the decoder takes from the page as a whole (its code, its
  // layout) still comes from the whole page, so the records are those that
  // AppendHxPage gives for these rows.
  virtual Status AppendHxPageRows(marketwire::HxPage& page, int64_t first, int64_t n) {
    if (first == 0 && n == page.row_count) return AppendHxPage(page);
    return Error::New("row ranges are not supported by this decoder");
  }
  virtual void Reset() = 0;
  // The reply's row total, when its pages declare it before they are read, so
  // a decoder can size its list once; the pages may still hold fewer rows.
  virtual void ReserveRows(int64_t /*rows*/) {}
  virtual std::vector<T>& Result() = 0;
};

// Records of one reply, like the rows of one page.
inline constexpr int64_t kMaxRowsPerReply = marketwire::kHxMaxRecords;

// The record list every decoder embeds.
template <typename T>
struct DecoderItems {
  std::vector<T> items;

  void Reset() { items.clear(); }
  std::vector<T>& Result() { return items; }

  // Makes room for the page's rows and calls rowOp(row, slot) for each, every
  // record constructed in place; the first error ends the walk. Each row
  // draws its step and the steps of its bytes at once: a row op may read any
  // of its fields, a text of a byte-planar page gathered byte by byte.
  template <typename RowOp>
  Status appendPageRows(const marketwire::HxPage& page, RowOp&& rowOp) {
    const int64_t k = page.row_count;
    if (k <= 0) return {};
    QUOTE_TRY(makeRoom(k));
    const size_t rowSteps = 1 + static_cast<size_t>(page.row_width) / budget::kBytesPerStep;
    budget::Local draw;
    for (int64_t r = 0; r < k; ++r) {
      QUOTE_TRY(draw.Steps(rowSteps));
      QUOTE_TRY(rowOp(r, items.emplace_back()));
    }
    return {};
  }

  // Room for k more records (capacity at least doubling). Pages are bounded
  // one by one; the reply's total is bounded here, before the list reserves
  // room for it.
  Status makeRoom(int64_t k) {
    if (k > kMaxRowsPerReply - static_cast<int64_t>(items.size())) {
      return limitError("row count", static_cast<int64_t>(items.size()) + k, kMaxRowsPerReply);
    }
    const size_t need = items.size() + static_cast<size_t>(k);
    if (items.capacity() < need) items.reserve(std::max(2 * items.capacity(), need));
    return {};
  }

  // Room for a reply's declared total at once; a total over the limit is left
  // for makeRoom to refuse.
  void reserveTotal(int64_t rows) {
    if (rows > 0 && rows <= kMaxRowsPerReply) items.reserve(static_cast<size_t>(rows));
  }
};

// Head checks of the typed-row path on an already parsed head.
Status validateRowsPacketHead(marketwire::Packet& pkt);

struct RowsPacketPage {
  uint32_t length = 0;  // item length n; the next item is n + 4 further on
  bool compressed_rows = false;
  Bytes payload;  // a view into the body or the packet's snappy buffer
};
// Locates and checks item `index` whose length field is at body byte 17 + offset.
Result<RowsPacketPage> parseRowsPacketPage(marketwire::Packet& pkt, int64_t offset, int64_t index);
// Builds the packet's page view in place (subscription key read); the packet
// keeps its previous page on failure.
Result<marketwire::HxPage*> buildRowsHxPage(marketwire::Packet& pkt, bool compressedRows, Bytes payload);

// The rows the reply's pages declare when every page is plain and holds the
// row bytes it declares, else 0 (unknown until the pages are decoded).
int64_t declaredPlainRows(const marketwire::Packet& pkt);

// Checks the head and feeds every page of the reply to the decoder. Each page
// counts its records and fields toward the reply's budget before it is built
// (buildRowsHxPage), and its decoded bytes as it is decompressed, so the pages
// of one reply stop together at the limits and at the call's deadline.
template <typename T>
Status parseRowsPacket(marketwire::Packet& pkt, HxPageDecoder<T>& decoder) {
  if (pkt.n < static_cast<int64_t>(marketwire::kPacketHeadLen) || pkt.body.size() < marketwire::kPacketHeadLen) {
    return Error::New("headdata length error");
  }
  QUOTE_TRY(marketwire::ParsePacketHead(pkt.body.bytes(), &pkt.head));
  QUOTE_TRY(validateRowsPacketHead(pkt));
  decoder.Reset();
  decoder.ReserveRows(declaredPlainRows(pkt));
  int64_t offset = 0;
  for (int64_t i = 0; i < pkt.head.data_count; ++i) {
    QUOTE_TRY(budget::Step());
    auto item = parseRowsPacketPage(pkt, offset, i);
    if (!item) return item.error();
    auto page = buildRowsHxPage(pkt, item->compressed_rows, item->payload);
    if (!page) return page.error();
    QUOTE_TRY(decoder.AppendHxPage(**page));
    offset += int64_t{item->length} + 4;
  }
  return {};
}

}  // namespace quote
