// Typed rows: a reply of hx pages decoded in place into result records.
//
// A method builds its request text and a fresh page decoder for its record
// type; the reply packet is walked by parseRowsPacket, which checks the head,
// builds each item's page view inside the packet (no copy of the rows) and
// hands it to the decoder. Decoders copy what they keep: the page view and its
// bytes live only until the next item is built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/marketwire/packet.h"
#include "internal/support/json_writer.h"
#include "internal/support/result.h"

namespace quote {

// Records of one reply, like rows of a page, are bounded so a hostile reply
// cannot make the list reserve unbounded memory.
inline constexpr int64_t kMaxRowsPerReply = marketwire::kHxMaxRecords;

// What parseRowsPacket feeds: one page at a time, after one Reset.
class hxPageSink {
 public:
  virtual ~hxPageSink() = default;
  // Decodes every row of the page and appends one record per row.
  virtual Status AppendHxPage(const marketwire::HxPage& page) = 0;
  // Empties the record list (storage may be kept).
  virtual void Reset() = 0;
};

// A typed page decoder: one implementation per result record, made afresh for
// every query.
template <typename T>
class hxPageDecoder : public hxPageSink {
 public:
  // The records appended since the last Reset. An empty list means the reply
  // had no rows; responses write it as null (see WriteRows).
  virtual std::vector<T>& Result() = 0;
};

// The record list every decoder embeds.
template <typename T>
class decoderItems {
 public:
  void Reset() { items_.clear(); }
  std::vector<T>& Result() { return items_; }

  // Grows the list by the page's row count and calls rowOp(r, slot) for each
  // row r from 0 upward with the new record's slot (a zero record). The first
  // error ends the page and is returned; the list keeps its grown length.
  template <typename RowOp>
  Status appendPageRows(const marketwire::HxPage& page, RowOp&& rowOp) {
    const int64_t k = page.RowCount;
    if (k <= 0) return {};
    const size_t old = items_.size();
    QUOTE_TRY(grow(k));
    for (int64_t r = 0; r < k; ++r) QUOTE_TRY(rowOp(r, items_[old + static_cast<size_t>(r)]));
    return {};
  }

  // Makes room for k more records: new storage of capacity max(2 * old
  // capacity, needed length) when the current one is too small, so a reply
  // costs a few allocations however many pages it has. Fails past
  // kMaxRowsPerReply records.
  Status grow(int64_t k) {
    const int64_t need = static_cast<int64_t>(items_.size()) + k;
    if (k < 0 || need > kMaxRowsPerReply) {
      return Error::New("row count " + std::to_string(need) + " exceeds limit " + std::to_string(kMaxRowsPerReply));
    }
    const size_t n = static_cast<size_t>(need);
    if (items_.capacity() < n) items_.reserve(std::max(2 * items_.capacity(), n));
    items_.resize(n);
    return {};
  }

 private:
  std::vector<T> items_;
};

// Writes a decoder's result: null for an empty list (a reply without rows),
// else an array of each record's Write.
template <typename T>
void WriteRows(JsonWriter& w, const std::vector<T>& rows) {
  if (rows.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& r : rows) r.Write(w);
  w.EndArray();
}

// ---- the packet walk ----

// Checks the head and feeds every item of the reply to the sink, in order.
// Fails with "headdata length error" for a body under 17 bytes, the head
// checks of validateRowsPacketHead, the item checks of parseRowsPacketPage,
// or the page builder's or sink's error, unchanged. The sink is reset once,
// after the head checks.
Status parseRowsPacket(marketwire::Packet& packet, hxPageSink& sink);

// Head checks on the parsed head, in order: data length 0 (ErrNoData), packet
// type 10100 ("OldMarketAutoPush"), 10123 (the kick texts), 10124 with a
// recognised market push ("MarketAutoPush[: text]").
Status validateRowsPacketHead(marketwire::Packet& packet);

struct RowsPacketPage {
  int64_t length = 0;          // the item's length field
  bool compressedRows = false;
  Bytes payload;               // the page payload after the version header
};

// Locates item `index` at `offset` bytes after the head and decodes its
// version header. Fails with the length and format messages of the walk;
// an item compression other than none fails as well (items on this path are
// plain pages).
Result<RowsPacketPage> parseRowsPacketPage(marketwire::Packet& packet, int64_t offset, int64_t index);

// Builds the page view inside the packet over the payload; compressed rows go
// to `scratch`, which must outlive the page's use.
Result<marketwire::HxPage*> buildRowsHxPage(marketwire::Packet& packet, bool compressedRows, Bytes payload,
                                            std::string& scratch);

}  // namespace quote
