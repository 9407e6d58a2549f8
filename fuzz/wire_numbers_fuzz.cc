// Numbers written from their raw cells against the same numbers written from
// their doubles, byte for byte. The first byte picks what the rest is:
//   even: cells, ten bytes each (a kind, a scale byte, an 8-byte word): each
//     written from its word and from its double, and the word's low bits as a
//     mantissa with a decimal scale against the double nearest to it;
//   odd: one hx page each of K-lines, ticks and intraday bars, with the cell type of each
//     number column, the row count and the row layout taken from the input and
//     the rows from its bytes, written through the streamed path (the raw
//     cells kept) and as one decoded list.
// A packed decimal must be written from its word unless it is a no-value word
// or below 1e-6, so the fast path cannot quietly fall away.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "capi/methods.h"
#include "internal/support/json_out.h"
#include "quote/decode/wire_numbers.h"
#include "quote/series/intraday_bars.h"
#include "quote/series/kline.h"
#include "quote/series/ticks.h"

namespace {

using quote::JsonWriter;
using quote::WireKind;
namespace mw = quote::marketwire;

[[noreturn]] void fail() { __builtin_trap(); }

double doubleOf(WireKind kind, uint64_t word) {
  switch (kind) {
    case WireKind::kPacked: return mw::DecodePackedDecimal(static_cast<uint32_t>(word));
    case WireKind::kUint32: return static_cast<double>(static_cast<uint32_t>(word));
    case WireKind::kFloat32: return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(word)));
    case WireKind::kFloat64: return std::bit_cast<double>(word);
    case WireKind::kNone: break;
  }
  return 0;
}

// Each value in an array after another member, so separators are covered too.
template <typename Fn>
std::string inArray(Fn&& fn) {
  JsonWriter w;
  w.BeginArray();
  w.Int(7);
  fn(w);
  w.Null();
  w.EndArray();
  return std::string(w.view());
}

void checkCell(WireKind kind, uint64_t word) {
  bool took = false;
  const std::string wire = inArray([&](JsonWriter& w) {
    took = quote::writeWireNumber(w, kind, word);
    if (!took) w.FiniteDouble(doubleOf(kind, word));
  });
  const std::string plain = inArray([&](JsonWriter& w) { w.FiniteDouble(doubleOf(kind, word)); });
  if (wire != plain) fail();
  if (kind == WireKind::kPacked && !took) {
    mw::PackedDecimalParts p;
    const bool noValue = !mw::SplitPackedDecimal(static_cast<uint32_t>(word), p);
    const bool tiny = p.e == -7 && p.m != 0 && p.m < 10;
    if (!noValue && !tiny) fail();
  }
}

void checkScaled(bool neg, uint64_t m, int e) {
  // The double nearest to the decimal, read back from its text.
  char text[48];
  char* end = text;
  if (neg) *end++ = '-';
  end = std::to_chars(end, text + sizeof text, m).ptr;
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, e).ptr;
  double d = 0;
  if (std::from_chars(text, end, d).ec != std::errc()) return;  // out of range
  bool took = false;
  const std::string wire = inArray([&](JsonWriter& w) {
    took = w.ScaledDecimal(neg, m, e);
    if (!took) w.FiniteDouble(d);
  });
  const std::string plain = inArray([&](JsonWriter& w) { w.FiniteDouble(d); });
  if (wire != plain) fail();
}

void cells(const uint8_t* data, size_t size) {
  for (; size >= 10; data += 10, size -= 10) {
    uint64_t word;
    std::memcpy(&word, data + 2, 8);
    const auto kind = static_cast<WireKind>(1 + data[0] % 4);
    checkCell(kind, word);
    // The mantissa cut to a width that reaches both sides of 15 digits.
    const int bits = 1 + data[1] % 60;
    const uint64_t m = word & ((uint64_t{1} << bits) - 1);
    checkScaled((data[0] & 0x80) != 0, m, static_cast<int>(data[1] % 47) - 23);
  }
}

// A page of the given number columns; cell types and rows from the input.
struct PageMaker {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t byte() { return at < size ? data[at++] : 0; }

  // Packed decimal, binary32, binary64, 4- or 8-byte unsigned.
  mw::HxFieldMeta numberCell(uint8_t pick, int64_t& offset) {
    static constexpr struct {
      mw::HxDataType type;
      int64_t length;
    } kTypes[] = {{mw::HxDataType::kPackedDecimal, 4}, {mw::HxDataType::kPackedDecimal, 4},
                  {mw::HxDataType::kFloat, 4},         {mw::HxDataType::kFloat, 8},
                  {mw::HxDataType::kUnsigned, 4},      {mw::HxDataType::kUnsigned, 8}};
    const auto& t = kTypes[pick % std::size(kTypes)];
    mw::HxFieldMeta meta{t.type, 0, offset, t.length};
    offset += t.length;
    return meta;
  }

  // ids: the number columns; the first is a 4-byte unsigned time.
  void build(mw::HxPage& page, std::string& rows, std::initializer_list<uint32_t> ids, bool withCode) {
    auto layout = std::make_shared<mw::HxFieldLayout>();
    int64_t offset = 0;
    bool first = true;
    for (uint32_t id : ids) {
      if (first) {
        (*layout)[id] = {mw::HxDataType::kUnsigned, 0, offset, 4};
        offset += 4;
        first = false;
      } else if (const uint8_t pick = byte(); pick < 0xF0) {  // now and then a column is absent
        (*layout)[id] = numberCell(pick, offset);
      }
    }
    if (withCode) {
      (*layout)[5] = {mw::HxDataType::kString, 0, offset, 10};
      offset += 10;
    }
    const uint8_t flags = byte();
    page.columnar = (flags & 1) != 0;
    page.row_count = ((flags >> 1) & 1) != 0 ? 200 + 4 * int64_t{byte()} : byte() % 8;
    page.row_width = offset;
    // The rows from the rest of the input, repeated as needed.
    rows.resize(static_cast<size_t>(page.row_count * page.row_width));
    const size_t left = size - std::min(at, size);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = left == 0 ? '\0' : static_cast<char>(data[at + i % left]);
    page.row_data = quote::AsBytes(rows);
    page.fields = std::move(layout);
  }
};

// The rows of one page written through the streamed path and as one list.
template <typename T, typename Decoder>
void comparePage(mw::HxPage& page) {
  Decoder plain;
  const bool decoded = plain.AppendHxPage(page).has_value();
  JsonWriter listed;
  if (decoded) quote::WriteRows(listed, plain.Result());

  Decoder inner;
  JsonWriter streamed;
  quote::capi::JsonRowSink<T> sink(streamed);
  quote::RowSinkDecoder<T> road(inner, sink);
  const bool same = road.AppendHxPage(page).has_value();
  if (same != decoded) fail();
  if (!decoded) return;
  if (sink.count() == 0) {
    quote::WriteRows(streamed, inner.Result());
  } else {
    sink.Finish();
  }
  if (streamed.view() != listed.view()) fail();
}

void pages(const uint8_t* data, size_t size) {
  PageMaker maker{data, size};
  {
    mw::HxPage page;
    std::string rows;
    maker.build(page, rows, {1, 7, 8, 9, 11, 13, 19}, false);
    comparePage<quote::KLine, quote::KLineDecoder>(page);
  }
  {
    mw::HxPage page;
    std::string rows;
    maker.build(page, rows, {1, 10, 49, 18}, true);
    // Deal type and ask order id: 4-byte unsigned cells after the others.
    auto layout = std::make_shared<mw::HxFieldLayout>(*page.fields);
    (*layout)[12] = {mw::HxDataType::kUnsigned, 0, 0, 4};  // shares the time's bytes
    (*layout)[75] = {mw::HxDataType::kUnsigned, 0, 0, 4};
    page.fields = std::move(layout);
    comparePage<quote::Tick, quote::TickDecoder>(page);
  }
  {
    mw::HxPage page;
    std::string rows;
    maker.build(page, rows, {1, 10, 13, 19, 40}, false);
    comparePage<quote::IntradayBar, quote::IntradayBarDecoder>(page);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    cells(data + 1, size - 1);
  } else {
    pages(data + 1, size - 1);
  }
  return 0;
}
