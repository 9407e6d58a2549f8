/*
 * Exercises HxFile, which turns an hx page into field-id rows through ParsePage and chains more
 * pages as attachments through AppendPage. The pages come from testing::EncodeHxPage in plain or
 * compressed row forms. Each page has a 16-byte header, field descriptors, row data and an
 * extension area. The tests cover value typing per field, the extension list and its error text,
 * and how a subscription code is taken from extensions. They also cover reset and header decoding,
 * and the limits on attachment pages, total records, materialised fields and reply text. The
 * limits count across the first page and all attachments.
 */
#include "internal/marketwire/hx_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/support/budget.h"
#include "support/wire_fixtures.h"

namespace quote::marketwire {
namespace {

using testing::HxPageSpec;
using testing::HxRows;

// Copies the error's message into a std::string so that it can be compared and printed.
std::string msg(const Error& e) { return std::string(e.message()); }

HxPageSpec priceNameSpec(uint32_t rows) {
  // Row r holds a packed decimal 123+r at scale 1 in field 10, which reads back as (123+r)/10, and
  // the text "n<r>" in 8-byte field 55.
  HxPageSpec spec;
  spec.fields = {{10, 2, 4}, {55, 1, 8}};
  spec.row_count = rows;
  for (uint32_t r = 0; r < rows; ++r) {
    testing::AppendU32(spec.rows, testing::PackDecimal(123 + r, 1));
    testing::AppendText(spec.rows, std::string("n").append(std::to_string(r)), 8);
  }
  return spec;
}

// One 4-byte unsigned field per row.
HxPageSpec countSpec(uint32_t rows, uint16_t fields = 1) {
  HxPageSpec spec;
  // The fields take ids 100, 101 and so on, each a 4-byte type-4 field, with all-zero rows of
  // `fields` × 4 bytes.
  for (uint16_t i = 0; i < fields; ++i) spec.fields.push_back({100u + i, 4, 4});
  spec.row_count = rows;
  spec.rows.assign(size_t{rows} * 4 * fields, '\0');
  return spec;
}

// Runs each test once for the plain row form and once for each compressed form.
class HxFileModes : public ::testing::TestWithParam<HxRows> {};

TEST_P(HxFileModes, RowsByFieldId) {
  std::string payload = testing::EncodeHxPage(priceNameSpec(3), GetParam());
  HxFile f;
  // The first argument tells ParsePage whether the rows are compressed, which holds for every form
  // except kPlain.
  ASSERT_TRUE(f.ParsePage(GetParam() != HxRows::kPlain, AsBytes(payload), false).has_value());
  ASSERT_EQ(f.rows.size(), 3u);
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(f.rows[r].size(), 2u);
    EXPECT_DOUBLE_EQ(*f.rows[r].at(10).GetIf<double>(), (123 + r) / 10.0);
    EXPECT_EQ(f.rows[r].at(55), Value(std::string("n").append(std::to_string(r))));
  }
  // record_sum is taken from the page header and matches the three encoded rows.
  EXPECT_EQ(f.header.record_sum, 3u);
  EXPECT_EQ(f.fields.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HxFileModes, ::testing::Values(HxRows::kPlain, HxRows::kUnzip3, HxRows::kUnzip3Runs));

TEST(HxFileTest, ValueForms) {
  HxPageSpec spec;
  // Each descriptor is (id, type, length). The expectations show that type 4 yields uint32, uint64
  // or, for ids 1 and 56, int64, while type 3 yields float or double by length. Types 7 and 9 give
  // hex followed by a marker naming the type, and type 1 is text. Two-byte numeric slots give an
  // absent value.
  spec.fields = {{20, 2, 2}, {13, 4, 4}, {1, 4, 4}, {56, 4, 4}, {14, 4, 8}, {15, 4, 2},
                 {16, 3, 4}, {17, 3, 8}, {18, 3, 2}, {19, 7, 2}, {21, 9, 2}, {84, 1, 4}};
  spec.row_count = 1;
  std::string& r = spec.rows;
  r += "\x01\x02";
  testing::AppendU32(r, 0xFFFFFFFFu);
  testing::AppendU32(r, 0xFFFFFFFFu);
  testing::AppendU32(r, 7);
  testing::AppendU64(r, 0xFFFFFFFFFFFFFFFFull);
  r += "\x01\x02";
  testing::AppendF32(r, 1.5f);
  testing::AppendF64(r, 2.25);
  r += "\x01\x02";
  r += "\x0A\x0B";
  r += "\x01\xAB";
  // The text stops at the NUL, so the trailing 0x41 is not part of field 84's value.
  r += std::string("\xB0\xA1\x00\x41", 4);
  HxFile f;
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(spec)), false).has_value());
  const FieldRow& row = f.rows[0];
  // All twelve descriptors get an entry, even those with absent values, unlike HqFile rows, which
  // omit fields that don't decode.
  EXPECT_EQ(row.size(), 12u);
  EXPECT_TRUE(row.at(20).IsAbsent());  // kept as an empty value, not left out
  EXPECT_EQ(row.at(13), Value(uint32_t{4294967295u}));
  EXPECT_EQ(row.at(1), Value(int64_t{4294967295}));
  EXPECT_EQ(row.at(56), Value(int64_t{7}));
  EXPECT_EQ(row.at(14), Value(uint64_t{0xFFFFFFFFFFFFFFFFull}));
  EXPECT_TRUE(row.at(15).IsAbsent());
  EXPECT_EQ(row.at(16), Value(1.5f));
  EXPECT_EQ(row.at(17), Value(2.25));
  EXPECT_TRUE(row.at(18).IsAbsent());
  EXPECT_EQ(row.at(19), Value(std::string("0a0b/*未识别类型(0x7)*/")));
  EXPECT_EQ(row.at(21), Value(std::string("01ab/*未识别类型(0x9)*/")));
  EXPECT_EQ(row.at(84), Value(std::string("啊")));
}

// An unknown type's hex text and marker count toward the reply's text before
// they are built: at the limit the page reads, one byte past it it fails.
TEST(HxFileTest, UnknownTypeTextCountsBeforeItIsBuilt) {
  HxPageSpec spec;
  // Type 0x19 is outside the known types, so both fields become hex text with a marker, for two
  // rows from ten 0x01 bytes.
  spec.fields = {{19, 7, 2}, {21, 0x19, 3}};
  spec.row_count = 2;
  spec.rows = std::string(10, '\x01');
  // "0101/*未识别类型(0x7)*/" and "010101/*未识别类型(0x19)*/", per row.
  const uint64_t made = 2 * ((4 + 23 + 1) + (6 + 23 + 2));
  const std::string payload = testing::EncodeHxPage(spec);
  // Leaves exactly enough text budget for both rows, then one byte too little.
  for (const uint64_t room : {made, made - 1}) {
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(budget::Text(budget::kMaxTextBytes - room));
    HxFile f;
    Status st = f.ParsePage(false, AsBytes(payload), false);
    if (room == made) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(f.rows[1].at(21), Value(std::string("010101/*未识别类型(0x19)*/")));
      // The budget sits exactly at its limit, so every piece of text was charged once.
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << st.error().message();
    }
  }
}

TEST(HxFileTest, Extensions) {
  HxPageSpec spec = priceNameSpec(1);
  // Extension 7 appears twice and the later value wins, so two entries remain.
  spec.extensions = {{5, 1, "600000"}, {7, 4, std::string("\x05\0\0\0", 4)}, {7, 4, std::string("\x06\0\0\0", 4)}};
  HxFile f;
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(spec)), false).has_value());
  EXPECT_EQ(f.extensions.size(), 2u);
  EXPECT_EQ(f.extensions.at(5), Value(std::string("600000")));
  EXPECT_EQ(f.extensions.at(7), Value(uint32_t{6}));

  struct Case {
    std::string area;
    std::string want;
  } cases[] = {
      {std::string(8, '\0') + "garbage", ""},
      {std::string("\0\0\0\0\x01", 5), "hx extension header is truncated at offset 0"},
      {std::string(3, '\0'), ""},
      {std::string("\x07\0\0\0\x04\0\x09\0abc", 11), "hx extension value length 9 exceeds remaining data 3"},
  };
  for (const auto& c : cases) {
    HxPageSpec s = priceNameSpec(1);
    // The encoder leaves the extension area open. The loop then writes the area's size into the
    // header's extension length at offset 12 and appends the area itself.
    s.terminate_extensions = false;
    std::string payload = testing::EncodeHxPage(s);
    StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(payload.data()) + 12, static_cast<uint32_t>(c.area.size()));
    payload += c.area;
    auto st = f.ParsePage(false, AsBytes(payload), false);
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << msg(st.error());
      EXPECT_TRUE(f.extensions.empty());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(msg(st.error()), c.want);
    }
  }
}

TEST(HxFileTest, SubscriptionKey) {
  HxPageSpec spec = priceNameSpec(1);
  // With the last argument true, extension 5 fills a 10-byte code key, cut to ten bytes.
  // Extensions are not kept, and the earlier extension 9 does not interfere.
  spec.extensions = {{9, 4, "abcd"}, {5, 1, "USHA600000XY"}};
  HxFile f;
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(spec)), true).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.subscription_code_key.data()), 10), "USHA600000");
  EXPECT_TRUE(f.extensions.empty());
  // A shorter code is zero-padded to ten bytes.
  spec.extensions = {{5, 1, "ABCDEF"}};
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(spec)), true).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.subscription_code_key.data()), 10),
            std::string("ABCDEF\0\0\0\0", 10));
}

TEST(HxFileTest, AttachmentPageLimit) {
  std::string payload = testing::EncodeHxPage(priceNameSpec(1));
  HxFile f;
  ASSERT_TRUE(f.ParsePage(false, AsBytes(payload), false).has_value());
  // ParsePage sets the first page, and AppendPage accepts 254 attachments. The 255th is rejected
  // and not stored.
  for (int i = 0; i < 254; ++i) ASSERT_TRUE(f.AppendPage(false, AsBytes(payload), false).has_value()) << i;
  auto st = f.AppendPage(false, AsBytes(payload), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "hx attachment page count exceeds limit 254");
  EXPECT_EQ(f.pages.size(), 254u);
  EXPECT_EQ(f.pages[253].rows[0].at(55), Value(std::string("n0")));

  // A failing first page keeps the attachments; a good one drops them.
  EXPECT_FALSE(f.ParsePage(false, AsBytes(std::string(10, '\0')), false).has_value());
  EXPECT_EQ(f.pages.size(), 254u);
  ASSERT_TRUE(f.ParsePage(false, AsBytes(payload), false).has_value());
  EXPECT_TRUE(f.pages.empty());
}

TEST(HxFileTest, AggregateBudgets) {
  HxFile f;
  // 200,000 rows on the first page plus 62,145 attached pass the 262,144 total. The rejected page
  // is not added, and 62,144 then fits exactly.
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(countSpec(200000))), false).has_value());
  auto st = f.AppendPage(false, AsBytes(testing::EncodeHxPage(countSpec(62145))), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "hx page total record count exceeds limit 262144");
  EXPECT_TRUE(f.pages.empty());
  EXPECT_TRUE(f.AppendPage(false, AsBytes(testing::EncodeHxPage(countSpec(62144))), false).has_value());

  HxFile g;
  // Each page has 110,000 rows × 10 fields = 1,100,000 fields. Two pages make 2,200,000, above
  // 2,097,152, although either page alone fits.
  std::string ten = testing::EncodeHxPage(countSpec(110000, 10));
  ASSERT_TRUE(g.ParsePage(false, AsBytes(ten), false).has_value());
  st = g.AppendPage(false, AsBytes(ten), false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "hx page materialized field count exceeds limit 2097152");
}

// 262,144 rows of 9 fields: more materialised fields than a reply may hold.
// The page fails on its own count before its rows are located or
// decompressed: a compressed page decodes nothing, and a page cut short after
// its layout fails the same way.
TEST(HxFileTest, FirstPageFieldBudget) {
  // 262,144 rows × 9 fields = 2,359,296 fields, which passes the 2,097,152 limit while the row
  // count itself is allowed.
  const HxPageSpec spec = countSpec(262144, 9);
  const std::string plain = testing::EncodeHxPage(spec);
  // Keeps only the 16-byte header and the 8-byte descriptors, with no rows at all.
  const std::string layoutOnly = plain.substr(0, 16 + 8 * spec.fields.size());
  const struct {
    bool compressed;
    std::string payload;
  } pages[] = {{false, plain}, {false, layoutOnly}, {true, testing::EncodeHxPage(spec, HxRows::kUnzip3Runs)}};
  for (const auto& p : pages) {
    budget::Scope scope(Context::Background());
    HxFile f;
    auto st = f.ParsePage(p.compressed, AsBytes(p.payload), false);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(msg(st.error()), "hx page materialized field count exceeds limit 2097152") << p.payload.size();
    // No row bytes were charged, while all 262,144 records were. So the record count is charged
    // first, and the field check stops the page before any row data is counted.
    EXPECT_EQ(budget::Current().bytes, 0u) << p.payload.size();
    EXPECT_EQ(budget::Current().records, 262144u) << p.payload.size();
  }
}

TEST(HxFileTest, ResetAndHeaderInit) {
  HxFile f;
  ASSERT_TRUE(f.ParsePage(false, AsBytes(testing::EncodeHxPage(priceNameSpec(2))), false).has_value());
  // Sets an extension value so the test can see Reset clear it.
  f.extension = ByteList{1, 2};
  f.Reset();
  EXPECT_TRUE(f.rows.empty());
  EXPECT_TRUE(f.fields.empty());
  EXPECT_TRUE(f.extension.IsAbsent());
  EXPECT_EQ(f.header, HxFileHeader{});
  // HasPacket stays true after Reset.
  EXPECT_TRUE(f.HasPacket());

  HxFileHeader h;
  EXPECT_EQ(msg(h.InitFromBytes(false, AsBytes(std::string(15, '\0'))).error()),
            "InitFromBytes: data length less than 16");
  std::string raw = testing::EncodeHxPage(priceNameSpec(2));
  // HxFileHeader keeps the head size as declared: 16 header bytes, two 8-byte descriptors and 6
  // version bytes, regardless of compression.
  ASSERT_TRUE(h.InitFromBytes(true, AsBytes(raw)).has_value());
  EXPECT_EQ(h.head_size, 16u + 16 + 6);  // as on the wire
  EXPECT_TRUE(h.is_compressed);
}

}  // namespace
}  // namespace quote::marketwire
