// The roads a public method takes to its data, in one place: typed hx rows,
// hx files, hq files, a raw reply packet, HTTP GETs and the cloud (the client's
// cloudClient()). A method body is a free function taking the roads it needs,
// so tests hand it roads that answer from fixture bytes; quote::Client gives
// the real ones (rowsRoad<T>(), hxFileRoad(), ...). The road types themselves
// are declared in client.h.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quote/core/client.h"
#include "quote/core/transport.h"
#include "internal/support/platform.h"
#include "quote/decode/rows_packet.h"

namespace quote {

template <typename T>
Status Client::queryRowsContext(const Context& ctx, std::string_view text, HxPageDecoder<T>& decoder) {
  return withPooledPacket(ctx, text, [&](marketwire::Packet& p) { return parseRowsPacket(p, decoder); });
}

// Takes the rows of each decoded page in order. Rewind drops every row taken
// so far (the decoder starts again on a new reply).
template <typename T>
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status Take(std::vector<T>& rows) = 0;
  // The same, with the raw number cells of these rows (a sink that writes
  // numbers may write them from the cells).
  virtual Status TakeWire(std::vector<T>& rows, const WireRows<T>& /*wire*/) { return Take(rows); }
  virtual void Rewind() = 0;
};

// Hands each page's rows to the sink and empties the list again, so a reply's
// rows never exist as one list: a large page goes to the decoder kSliceRows
// rows at a time (when the decoder takes row ranges), so only a slice's
// records exist at a time. The decoder sees the whole page every time, so what
// it takes from the page as a whole is the same for every slice. The reply's
// row limit still holds. When the reply was read into newly allocated memory,
// the memory pages of a large page's rows go back to the system once they are
// written, so the reply and the response it becomes are not both resident in
// full; a reply read into a reused buffer keeps its pages (faulting them in
// again on every call would cost more than they weigh).
template <typename T>
class RowSinkDecoder final : public HxPageDecoder<T> {
 public:
  static constexpr int64_t kSliceRows = 1024;
  static constexpr size_t kReleasedRowBytes = size_t{128} << 10;

  RowSinkDecoder(HxPageDecoder<T>& inner, RowSink<T>& sink) : inner_(inner), sink_(sink) { inner_.KeepWire(true); }
  ~RowSinkDecoder() override { inner_.KeepWire(false); }
  RowSinkDecoder(const RowSinkDecoder&) = delete;
  RowSinkDecoder& operator=(const RowSinkDecoder&) = delete;
  Status AppendHxPage(marketwire::HxPage& page) override {
    if (page.row_count > kMaxRowsPerReply - taken_) {
      return limitError("row count", taken_ + page.row_count, kMaxRowsPerReply);
    }
    if (page.row_count <= kSliceRows || !inner_.DecodesRowRanges()) {
      QUOTE_TRY(take(inner_.AppendHxPage(page)));
    } else {
      for (int64_t first = 0; first < page.row_count; first += kSliceRows) {
        QUOTE_TRY(take(inner_.AppendHxPageRows(page, first, std::min(kSliceRows, page.row_count - first))));
      }
    }
    release(page.row_data);
    return {};
  }
  void Reset() override {
    inner_.Reset();
    sink_.Rewind();
    taken_ = 0;
  }
  std::vector<T>& Result() override { return inner_.Result(); }
  void SetReleaseRows(bool on) { releaseRows_ = on; }

 private:
  Status take(Status decoded) {
    QUOTE_TRY(decoded);
    std::vector<T>& rows = inner_.Result();
    taken_ += static_cast<int64_t>(rows.size());
    const WireRows<T>* wire = inner_.Wire();
    Status st = wire != nullptr && wire->rows == rows.size() ? sink_.TakeWire(rows, *wire) : sink_.Take(rows);
    rows.clear();
    return st;
  }

  // The rows of a page are read once: after the sink has them, nothing reads
  // them again (the next page or reply overwrites the buffer).
  void release(Bytes rows) const {
    if (releaseRows_ && rows.size() >= kReleasedRowBytes) ReleaseConsumedPages(rows.data(), rows.size());
  }

  HxPageDecoder<T>& inner_;
  RowSink<T>& sink_;
  int64_t taken_ = 0;
  bool releaseRows_ = false;
};

template <typename T>
RowsQuery<T> Client::rowsRoad(RowSink<T>* sink) {
  return [this, sink](const Context& ctx, std::string_view text, HxPageDecoder<T>& decoder) {
    if (sink != nullptr) {
      RowSinkDecoder<T> streamed(decoder, *sink);
      return withPooledPacket(ctx, text, [&](marketwire::Packet& p) {
        streamed.SetReleaseRows(p.body_fresh);
        return parseRowsPacket(p, streamed);
      });
    }
    return queryRowsContext(ctx, text, decoder);
  };
}

}  // namespace quote
