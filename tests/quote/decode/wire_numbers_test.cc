/*
 * Checks how numeric cells are written as JSON text. JsonWriter::ScaledDecimal writes a sign,
 * mantissa and power of ten, but only when that text equals what the nearest double would write.
 * writeWireNumber applies the same rule to raw packed, unsigned and float wire words. A declined
 * write leaves the writer untouched, so the caller writes the double instead. The K-line decoders
 * keep raw cell words only when asked, and the streamed road's output must equal WriteRows over
 * the decoded list.
 */
#include "quote/decode/wire_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capi/methods.h"
#include "quote/series/kline.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::AppendF32;
using testing::AppendF64;
using testing::AppendU32;

// The text of a value between two others, so separators show too.
template <typename Fn>
std::string between(Fn&& fn) {
  // Puts the value between 1 and 2 in an array, so a lost or doubled comma shows: a written value
  // gives "[1,v,2]" and a declined one "[1,2]".
  JsonWriter w;
  w.BeginArray();
  w.Int(1);
  fn(w);
  w.Int(2);
  w.EndArray();
  return std::string(w.view());
}

// Each case's digits must write the same text as its double. For example, 1500 with e -2 writes
// "15" as 15.0 does, and 10 with e -7 writes "0.000001". Cases are declined where the double would
// use exponent notation, where the value reaches 2^53, or where it has 16 significant digits.
TEST(ScaledDecimalTest, WritesWhatTheNearestDoubleWrites) {
  struct Case {
    bool neg;
    uint64_t m;
    int e;
    double nearest;                 // the double the digits stand for
    std::optional<std::string> text;  // nullopt: declined, left to the double
  };
  const Case cases[] = {
      {false, 0, 0, 0.0, "0"},
      {true, 0, -3, -0.0, "-0"},
      {false, 1234, -2, 12.34, "12.34"},
      {false, 1500, -2, 15, "15"},
      {true, 5, -3, -0.005, "-0.005"},
      {false, 123, 2, 12300, "12300"},
      {false, 1, -6, 1e-6, "0.000001"},
      {false, 10, -7, 1e-6, "0.000001"},
      {false, 9, -7, 9e-7, std::nullopt},  // exponent notation
      {false, 134217727, -7, 13.4217727, "13.4217727"},
      {true, 134217727, 7, -1342177270000000, "-1342177270000000"},
      {false, 1, 15, 1e15, "1000000000000000"},
      {false, 999999999999999, -20, 9.99999999999999e-6, "0.00000999999999999999"},
      {false, 999999999999999, -21, 9.99999999999999e-7, std::nullopt},
      {false, 1, 16, 1e16, std::nullopt},                          // past 2^53
      {false, 9007199254740991, 0, 9007199254740991, std::nullopt},  // 16 digits
      {false, 900719925474099, 1, 9007199254740990, "9007199254740990"},  // just below 2^53
      {false, 900719925474100, 1, 9007199254741000, std::nullopt},        // past 2^53
      {false, 100000000000000000, -2, 1e15, std::nullopt},  // 10^15 once trailing zeros go
      {false, 1000000000000, -12, 1, "1"},
      {false, 5, -20, 5e-20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "e" + std::to_string(c.e));
    bool took = false;
    // took records the writer's own answer, so a write and a decline are told apart from the text
    // alone.
    const std::string got = between([&](JsonWriter& w) { took = w.ScaledDecimal(c.neg, c.m, c.e); });
    const std::string viaDouble = between([&](JsonWriter& w) { w.FiniteDouble(c.nearest); });
    if (c.text) {
      ASSERT_TRUE(took);
      EXPECT_EQ(got, "[1," + *c.text + ",2]");
      // The digits and the double must give identical bytes, so choosing either path leaves the
      // output the same.
      EXPECT_EQ(got, viaDouble);
    } else {
      EXPECT_FALSE(took);
      EXPECT_EQ(got, "[1,2]");  // nothing written, separator state kept
    }
  }
}

// Each case pairs a wire kind with a raw word. A taken cell must write what its double writes, and
// a declined one writes nothing. Float words are taken only for short exact values here: 1.5 and
// 0.5 are, but 0.1f (17 digits as a double), 0.1 and 123456.789 are not. kNone declines even a
// word whose double is 10037.
TEST(WireNumberTest, CellsOfEachKind) {
  struct Case {
    WireKind kind;
    uint64_t word;
    std::optional<std::string> text;  // nullopt: declined
    std::string via_double;           // what the cell's double writes
  };
  const Case cases[] = {
      {WireKind::kPacked, 0xA00003EB, "10.03", "10.03"},  // 1003 / 10^2
      {WireKind::kPacked, 0xA80003EB, "-10.03", "-10.03"},
      {WireKind::kPacked, 0x30000005, "5000", "5000"},  // 5 * 10^3
      {WireKind::kPacked, 0x00000000, "0", "0"},
      {WireKind::kPacked, 0x08000000, "-0", "-0"},
      {WireKind::kPacked, 0x80000000, std::nullopt, "null"},  // no value
      {WireKind::kPacked, 0xFFFFFFFF, std::nullopt, "null"},
      {WireKind::kPacked, 0xF0000009, std::nullopt, "9e-7"},
      {WireKind::kPacked, 0xF000000A, "0.000001", "0.000001"},
      {WireKind::kPacked, 0xF7FFFFFF, "13.4217727", "13.4217727"},
      {WireKind::kPacked, 0x77FFFFFF, "1342177270000000", "1342177270000000"},
      {WireKind::kPacked, 0x8000000C, "12", "12"},  // divided by 10^0
      {WireKind::kUint32, 4294967295u, "4294967295", "4294967295"},
      {WireKind::kUint32, 0, "0", "0"},
      {WireKind::kFloat32, 0x47C45CF3, "100537.8984375", "100537.8984375"},
      {WireKind::kFloat32, 0x3FC00000, "1.5", "1.5"},
      {WireKind::kFloat32, 0x4B800000, "16777216", "16777216"},
      {WireKind::kFloat32, 0x80000000, "-0", "-0"},
      {WireKind::kFloat32, 0x3DCCCCCD, std::nullopt, "0.10000000149011612"},
      {WireKind::kFloat32, 0x7F800000, std::nullopt, "null"},
      {WireKind::kFloat64, 0x40C39A8000000000, "10037", "10037"},
      {WireKind::kFloat64, 0x3FE0000000000000, "0.5", "0.5"},
      {WireKind::kFloat64, 0x430C6BF526340000, std::nullopt, "1000000000000000"},  // 16 digits
      {WireKind::kFloat64, 0x3FB999999999999A, std::nullopt, "0.1"},
      {WireKind::kFloat64, 0x40FE240C9FBE76C9, std::nullopt, "123456.789"},
      {WireKind::kFloat64, 0x433FFFFFFFFFFFFF, std::nullopt, "9007199254740991"},
      {WireKind::kFloat64, 0x4340000000000000, std::nullopt, "9007199254740992"},
      {WireKind::kFloat64, 0x3E7AD7F29ABCAF48, std::nullopt, "1e-7"},
      {WireKind::kFloat64, 0x7FF8000000000000, std::nullopt, "null"},
      {WireKind::kNone, 0x40C39A8000000000, std::nullopt, "10037"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via_double);
    bool took = false;
    // writeWireNumber returns whether it wrote; on false the caller is expected to write the
    // cell's double.
    const std::string got = between([&](JsonWriter& w) { took = writeWireNumber(w, c.kind, c.word); });
    if (c.text) {
      ASSERT_TRUE(took);
      EXPECT_EQ(got, "[1," + *c.text + ",2]");
      // Checking the taken text against via_double keeps the wire path from drifting away from the
      // decoded value.
      EXPECT_EQ(*c.text, c.via_double);
    } else {
      EXPECT_FALSE(took);
      EXPECT_EQ(got, "[1,2]");
    }
  }
}

// K-line rows through the streamed road (cells kept) come out as the decoded
// list does, the no-value, signed-zero, tiny and unsigned cells included.
TEST(WireNumberTest, StreamedKLinesMatchTheList) {
  marketwire::HxPage page;
  using marketwire::HxDataType;
  // Offsets follow the row lambda's order: time 0, open 4, high 8, low 12 (float), close 16,
  // volume 20 (an 8-byte float) and turnover 28. Six 4-byte cells plus one 8-byte cell make the 32
  // bytes given as row_width.
  page.fields = std::make_shared<marketwire::HxFieldLayout>(marketwire::HxFieldLayout{
      {1, {HxDataType::kUnsigned, 0, 0, 4}},
      {7, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {8, {HxDataType::kPackedDecimal, 0, 8, 4}},
      {9, {HxDataType::kFloat, 0, 12, 4}},
      {11, {HxDataType::kPackedDecimal, 0, 16, 4}},
      {13, {HxDataType::kFloat, 0, 20, 8}},
      {19, {HxDataType::kUnsigned, 0, 28, 4}},
  });
  std::string rows;
  auto row = [&](uint32_t time, uint32_t open, uint32_t high, float low, uint32_t close, double volume,
                 uint32_t turnover) {
    AppendU32(rows, time);
    AppendU32(rows, open);
    AppendU32(rows, high);
    AppendF32(rows, low);
    AppendU32(rows, close);
    AppendF64(rows, volume);
    AppendU32(rows, turnover);
  };
  // Row one holds a packed 10.03, a no-value packed word, 0.1f, a packed -0, 10037 and the uint32
  // maximum. Row two holds 9e-7, another no-value word, 1.5f, a large packed value, 0.1 and 0.
  row(1700000000, 0xA00003EB, 0x80000000, 0.1f, 0x08000000, 10037, 4294967295u);
  row(1700000060, 0xF0000009, 0xFFFFFFFF, 1.5f, 0x77FFFFFF, 0.1, 0);
  page.row_count = 2;
  page.row_width = 32;
  page.row_data = AsBytes(rows);

  KLineDecoder listed;
  ASSERT_TRUE(listed.AppendHxPage(page));
  JsonWriter want;
  // The decoded list written by WriteRows is the reference the streamed road must match.
  WriteRows(want, listed.Result());

  KLineDecoder inner;
  JsonWriter got;
  capi::JsonRowSink<KLine> sink(got);
  {
    // The road is scoped so it is gone before sink.Finish closes the array.
    RowSinkDecoder<KLine> road(inner, sink);
    ASSERT_TRUE(road.AppendHxPage(page));
  }
  ASSERT_EQ(sink.count(), 2u);
  sink.Finish();
  // The low of 0.1f widens to a 17-digit double because its cell is declined; the -0 and 9e-7
  // cells come out as the list writes them.
  EXPECT_EQ(got.view(),
            R"([{"time":1700000000,"open":10.03,"high":null,"low":0.10000000149011612,"close":-0,"volume":10037,)"
            R"("turnover":4294967295},{"time":1700000060,"open":9e-7,"high":null,"low":1.5,)"
            R"("close":1342177270000000,"volume":0.1,"turnover":0}])");
  EXPECT_EQ(got.view(), want.view());
}

// The cells are kept only while a streamed road asks for them.
TEST(WireNumberTest, CellsKeptOnlyWhenAsked) {
  marketwire::HxPage page;
  using marketwire::HxDataType;
  // Several fields share offset 4, and turnover is an 8-byte unsigned at offset 8 inside the
  // 16-byte row.
  page.fields = std::make_shared<marketwire::HxFieldLayout>(marketwire::HxFieldLayout{
      {1, {HxDataType::kUnsigned, 0, 0, 4}},
      {7, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {8, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {9, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {11, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {13, {HxDataType::kPackedDecimal, 0, 4, 4}},
      {19, {HxDataType::kUnsigned, 0, 8, 8}},
  });
  std::string rows;
  // Four 32-bit words fill the 16-byte row; turnover reads its last 8 bytes, words 7 and 0.
  AppendU32(rows, 1);
  AppendU32(rows, 0xA00003EB);
  AppendU32(rows, 7);
  AppendU32(rows, 0);
  page.row_count = 1;
  page.row_width = 16;
  page.row_data = AsBytes(rows);
  KLineDecoder dec;
  ASSERT_TRUE(dec.AppendHxPage(page));
  // Without KeepWire the decoder keeps no cell words at all.
  EXPECT_EQ(dec.Wire(), nullptr);
  // Keeping is switched on before the next page, so decoding the same page again fills WireRows
  // with its one row.
  dec.KeepWire(true);
  ASSERT_TRUE(dec.AppendHxPage(page));
  const WireRows<KLine>* wire = dec.Wire();
  ASSERT_NE(wire, nullptr);
  ASSERT_EQ(wire->rows, 1u);
  const int open = wire->columnOf(&KLine::open);
  // columnOf is negative for a member with no column, so the check guards the index below.
  ASSERT_GE(open, 0);
  EXPECT_EQ(wire->kinds[static_cast<size_t>(open)], WireKind::kPacked);
  // word(column, row) gives the raw 32-bit word as read from the row.
  EXPECT_EQ(wire->word(open, 0), 0xA00003EBu);
  // An 8-byte unsigned cell keeps no word: its double is written.
  EXPECT_EQ(wire->kinds[static_cast<size_t>(wire->columnOf(&KLine::turnover))], WireKind::kNone);
}

}  // namespace
}  // namespace quote
