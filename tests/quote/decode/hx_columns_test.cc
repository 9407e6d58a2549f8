/*
 * Tests HxTableDecoder, whose columns bind a struct member to a field id, a Read kind and an
 * optional flag. parseRowsPacket walks the pages of a reply packet and appends one struct per row
 * to Result(). Rows are generated deterministically by rawRow, so expectCells can recompute every
 * expected cell. The tests cover every reader in each row mode, the order in which errors are
 * reported, views shorter than their rows, and presizing the result list from declaredPlainRows.
 */
#include "quote/decode/hx_columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "support/wire_fixtures.h"

namespace quote {
namespace {

using marketwire::DecodePackedDecimal;
using testing::AppendU32;
using testing::AppendU64;
using testing::EncodeHxPageItem;
using testing::EncodeReplyBody;
using testing::HxPageSpec;
using testing::HxRows;
using testing::ReplyHead;

// Data type codes used in the page field specs.
constexpr uint8_t kPacked = 2, kFloat = 3, kUnsigned = 4;

// Comparing bit patterns makes NaNs equal to themselves and tells -0.0 apart from 0.0.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

marketwire::Packet packetOf(const std::string& body) {
  // Copies the body into the packet and sets n, so the packet looks fully received.
  marketwire::Packet p;
  EXPECT_TRUE(p.EnsureBodySize(static_cast<int64_t>(body.size())));
  std::memcpy(p.body.data(), body.data(), body.size());
  p.n = static_cast<int64_t>(body.size());
  return p;
}

// Every way a numeric column can be read, some fields read twice.
struct Cells {
  // Cells left at -1 would show a column that was never written.
  int64_t u32 = -1;
  int64_t u64 = -1;
  double packed = -1;
  uint32_t packed_word = 0;
  double f32 = -1;
  double f64 = -1;
  double u32_as_float = -1;
  double u64_as_float = -1;
  double long_packed = -1;
  double short_float = 7.5;  // a 2-byte float cannot be read: left as is
  double absent = 8.5;       // not in the layout
  uint32_t u64_as_u32 = 9;   // left as is in rows whose value passes 32 bits
};

// Fields 11, 12 and 13 are each read by more than one reader. Field 17, with its 2-byte float, and
// field 99, absent from the layout, are optional so that they leave their defaults instead of
// failing.
inline constexpr auto kCellColumns = std::to_array<HxColumn<Cells>>({
    Col<&Cells::u32>(11, Read::kUint32),
    Col<&Cells::u64>(12, Read::kInt64),
    Col<&Cells::packed>(13, Read::kFloat64),
    Col<&Cells::packed_word>(13, Read::kUint32),
    Col<&Cells::f32>(14, Read::kFloat64),
    Col<&Cells::f64>(15, Read::kFloat64),
    Col<&Cells::u32_as_float>(11, Read::kFloat64),
    Col<&Cells::u64_as_float>(12, Read::kFloat64),
    Col<&Cells::long_packed>(16, Read::kFloat64),
    Col<&Cells::short_float>(17, Read::kFloat64, kOptional),
    Col<&Cells::absent>(99, Read::kFloat64, kOptional),
    Col<&Cells::u64_as_u32>(12, Read::kUint32, kOptional),
});
using cellsDecoder = HxTableDecoder<Cells, kCellColumns>;

struct RawRow {
  uint32_t u32;
  uint64_t u64;
  uint32_t word;
  uint32_t f32;
  uint64_t f64;
  uint32_t long_word;
};

RawRow rawRow(uint32_t r) {
  RawRow w{};
  w.u32 = r * 2654435761u;
  // Only rows where r % 7 == 3 get a value past 32 bits (r << 33). Otherwise r * 1000003 stays
  // below 2^32 for the 603 rows used.
  w.u64 = r % 7 == 3 ? uint64_t{r} << 33 : uint64_t{r} * 1000003;
  // Rows with r % 50 of 0 and 1 give the packed reader its extreme words.
  w.word = r % 50 == 0 ? 0x80000000u : r % 50 == 1 ? 0xFFFFFFFFu : r * 0x9E3779B9u;
  // Quiet and signalling NaNs and an infinity among arbitrary bit patterns.
  const uint32_t specials[] = {0x7FC00000u | r, 0x7F800001u, 0xFF800000u};
  w.f32 = r % 7 < 3 ? specials[r % 7] : r * 0x01000193u;
  w.f64 = r * 0x9E3779B97F4A7C15ull;
  w.long_word = r * 0x85EBCA6Bu;
  return w;
}

HxPageSpec cellsPage(uint32_t first, uint32_t count) {
  // Each row is 36 bytes, matching the widths 4+8+4+4+8+6+2. Field 16's six bytes start with
  // long_word, and the fixed filler bytes close the row.
  HxPageSpec spec;
  spec.fields = {{11, kUnsigned, 4, 0}, {12, kUnsigned, 8, 0}, {13, kPacked, 4, 0}, {14, kFloat, 4, 0},
                 {15, kFloat, 8, 0},    {16, kPacked, 6, 0},   {17, kFloat, 2, 0}};
  for (uint32_t r = first; r < first + count; ++r) {
    RawRow w = rawRow(r);
    AppendU32(spec.rows, w.u32);
    AppendU64(spec.rows, w.u64);
    AppendU32(spec.rows, w.word);
    AppendU32(spec.rows, w.f32);
    AppendU64(spec.rows, w.f64);
    AppendU32(spec.rows, w.long_word);
    spec.rows += std::string("\x01\x02\x03\x04", 4);
  }
  spec.row_count = count;
  return spec;
}

void expectCells(const Cells& got, uint32_t r) {
  // Floats are compared by bits. short_float and absent must keep their defaults, and u64_as_u32
  // keeps 9 whenever the value passes 32 bits.
  const RawRow w = rawRow(r);
  EXPECT_EQ(got.u32, int64_t{w.u32}) << r;
  EXPECT_EQ(got.u64, static_cast<int64_t>(w.u64)) << r;
  EXPECT_EQ(bits(got.packed), bits(DecodePackedDecimal(w.word))) << r;
  EXPECT_EQ(got.packed_word, w.word) << r;
  EXPECT_EQ(bits(got.f32), bits(static_cast<double>(std::bit_cast<float>(w.f32)))) << r;
  EXPECT_EQ(bits(got.f64), w.f64) << r;
  EXPECT_EQ(bits(got.u32_as_float), bits(static_cast<double>(w.u32))) << r;
  EXPECT_EQ(bits(got.u64_as_float), bits(static_cast<double>(w.u64))) << r;
  EXPECT_EQ(bits(got.long_packed), bits(DecodePackedDecimal(w.long_word))) << r;
  EXPECT_EQ(got.short_float, 7.5) << r;
  EXPECT_EQ(got.absent, 8.5) << r;
  EXPECT_EQ(got.u64_as_u32, w.u64 <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(w.u64) : 9u) << r;
}

TEST(HxTableDecoderTest, EveryReaderInEveryRowMode) {
  // Pages of several runs of rows, the last one partial, in each row mode.
  for (HxRows mode : {HxRows::kPlain, HxRows::kUnzip3, HxRows::kUnzip3Runs}) {
    for (bool snappy : {false, true}) {
      // A 600-row page and a 3-row page, each with and without snappy. Their rows are appended in
      // order, giving 603.
      marketwire::Packet p = packetOf(EncodeReplyBody(
          ReplyHead{}, {EncodeHxPageItem(cellsPage(0, 600), mode, snappy), EncodeHxPageItem(cellsPage(600, 3), mode, snappy)}));
      cellsDecoder dec;
      Status st = parseRowsPacket(p, dec);
      ASSERT_TRUE(st) << st.error().message();
      ASSERT_EQ(dec.Result().size(), 603u);
      for (uint32_t r = 0; r < 603; ++r) expectCells(dec.Result()[r], r);
    }
  }
}

struct Wide {
  int64_t as_int64 = 0;
  uint32_t as_uint32 = 0;
};
inline constexpr auto kWideColumns = std::to_array<HxColumn<Wide>>({
    Col<&Wide::as_int64>(21, Read::kInt64),
    Col<&Wide::as_uint32>(22, Read::kUint32),
});
using wideDecoder = HxTableDecoder<Wide, kWideColumns>;

TEST(HxTableDecoderTest, FirstFailingCellInRowOrder) {
  // 8-byte values out of the column's range, late in a page: the error is the
  // first failing cell by row, then by column.
  struct Case {
    int64_t bad_int64_row, bad_uint32_row;
    std::string want;
  };
  // Traces: in {301, 300} the uint32 cell fails at row 300, before the int64 cell at 301. In {300,
  // 300} both fail in the same row, and column 21 comes first.
  const Case cases[] = {
      {301, 300, "unsigned integer value out of range"},
      {300, 300, "integer value out of range"},
      {300, -1, "integer value out of range"},
      {-1, 599, "unsigned integer value out of range"},
  };
  for (const Case& c : cases) {
    HxPageSpec spec;
    spec.fields = {{21, kUnsigned, 8, 0}, {22, kUnsigned, 8, 0}};
    for (int64_t r = 0; r < 600; ++r) {
      AppendU64(spec.rows, r == c.bad_int64_row ? (uint64_t{1} << 63) : static_cast<uint64_t>(r));
      AppendU64(spec.rows, r == c.bad_uint32_row ? (uint64_t{1} << 32) : static_cast<uint64_t>(r));
    }
    spec.row_count = 600;
    for (HxRows mode : {HxRows::kPlain, HxRows::kUnzip3}) {
      marketwire::Packet p = packetOf(EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec, mode)}));
      wideDecoder dec;
      Status st = parseRowsPacket(p, dec);
      ASSERT_FALSE(st) << c.want;
      EXPECT_EQ(st.error().message(), c.want);
      // The rows before the failing one were read.
      const int64_t bad =
          std::min(c.bad_int64_row < 0 ? 600 : c.bad_int64_row, c.bad_uint32_row < 0 ? 600 : c.bad_uint32_row);
      // At least the rows before the failure were appended, and the last of them holds its own
      // value.
      ASSERT_GE(dec.Result().size(), static_cast<size_t>(bad));
      EXPECT_EQ(dec.Result()[bad - 1].as_uint32, static_cast<uint32_t>(bad - 1));
    }
  }
}

TEST(HxTableDecoderTest, ViewShorterThanItsRows) {
  // A hand-made view whose row data ends inside its third row: the rows that
  // lie inside are read, the first one outside names its field.
  marketwire::HxPage page;
  // Field 21 sits at offset 0 and field 22 at offset 8, with rows 16 bytes wide. Five values give
  // 40 bytes, while three rows would need 48.
  page.fields = std::make_shared<marketwire::HxFieldLayout>(marketwire::HxFieldLayout{
      {21, {marketwire::HxDataType::kUnsigned, 0, 0, 8}}, {22, {marketwire::HxDataType::kUnsigned, 0, 8, 8}}});
  std::string rows;
  for (uint64_t v : {1, 2, 3, 4, 5}) AppendU64(rows, v);
  page.row_count = 3;
  page.row_width = 16;
  page.row_data = AsBytes(rows);
  wideDecoder dec;
  Status st = dec.AppendHxPage(page);
  ASSERT_FALSE(st);
  // In the third row, field 21 (bytes 32 to 39) still fits, but field 22 would start at byte 40,
  // past the data.
  EXPECT_EQ(st.error().message(), "field 22 missing");
  ASSERT_GE(dec.Result().size(), 2u);
  EXPECT_EQ(dec.Result()[1].as_int64, 3);
  EXPECT_EQ(dec.Result()[1].as_uint32, 4u);
}

TEST(HxTableDecoderTest, ListSizedOnceFromDeclaredRows) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    int64_t declared;  // 0: unknown before the pages are decoded
  };
  HxPageSpec overclaim = cellsPage(0, 2);
  overclaim.row_count = 1000;  // more rows than the page holds
  // Only all-plain pages whose counts fit give a declared total (300 + 0 + 700 = 1000). A snappy
  // page, an unzip3 page or an overclaimed count gives 0.
  const std::vector<Case> cases = {
      {"plain", {EncodeHxPageItem(cellsPage(0, 300)), EncodeHxPageItem(cellsPage(0, 0)), EncodeHxPageItem(cellsPage(0, 700))}, 1000},
      {"snappy among them", {EncodeHxPageItem(cellsPage(0, 300)), EncodeHxPageItem(cellsPage(0, 5), HxRows::kPlain, true)}, 0},
      {"unzip3 among them", {EncodeHxPageItem(cellsPage(0, 300), HxRows::kUnzip3), EncodeHxPageItem(cellsPage(0, 5))}, 0},
      {"rows past the page", {EncodeHxPageItem(cellsPage(0, 300)), EncodeHxPageItem(overclaim)}, 0},
  };
  for (const Case& c : cases) {
    marketwire::Packet p = packetOf(EncodeReplyBody(ReplyHead{}, c.items));
    ASSERT_TRUE(marketwire::ParsePacketHead(p.body.bytes(), &p.head)) << c.name;
    EXPECT_EQ(declaredPlainRows(p), c.declared) << c.name;
    if (c.declared > 0) {
      cellsDecoder dec;
      ASSERT_TRUE(parseRowsPacket(p, dec)) << c.name;
      EXPECT_EQ(dec.Result().size(), static_cast<size_t>(c.declared));
      // The list was reserved once for exactly the declared rows, so its capacity equals the
      // count.
      EXPECT_EQ(dec.Result().capacity(), static_cast<size_t>(c.declared));
    }
  }
  // A declared count in a truncated packet is not trusted.
  marketwire::Packet p = packetOf(EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(cellsPage(0, 300))}));
  ASSERT_TRUE(marketwire::ParsePacketHead(p.body.bytes(), &p.head));
  // Dropping 100 bytes makes the packet shorter than its contents, so the declared count is not
  // used.
  p.n -= 100;
  EXPECT_EQ(declaredPlainRows(p), 0);
}

}  // namespace
}  // namespace quote
