/*
 * Checks HqFile::ParsePayload against payloads that testing::EncodeHqFile builds from HqFileSpec
 * fixtures, where each spec gives field descriptors as (id, type, length), raw record bytes and an
 * optional index. Without an index the records become field-id maps in `rows`. With index entries
 * they are split into `row_groups` in index order, and a market byte turns each code into a
 * prefixed code. The tests also pin which types and lengths decode to which Value, the exact error
 * text for malformed headers and indexes, and the limits on records, materialised fields and reply
 * text. The budget tests pre-spend inside a budget::Scope to land on the exact limit.
 */
#include "internal/marketwire/hq_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/support/budget.h"
#include "support/wire_fixtures.h"

namespace quote::marketwire {
namespace {

using testing::HqFileSpec;
using testing::HqIndexSpec;

// Copies the error's message into a std::string so that EXPECT_EQ can compare it and print it.
std::string msg(const Error& e) { return std::string(e.message()); }

// Records of fields 5 (type 1, 8 bytes) and 10 (type 7, 4 bytes).
HqFileSpec twoFieldSpec(int records) {
  // Record i holds the text "C<i>" in an 8-byte slot for field 5, then a packed decimal of 100+i
  // at scale 1 for field 10, so record 2 reads back as "C2" and 10.2.
  HqFileSpec spec;
  spec.fields = {{5, 1, 8}, {10, 7, 4}};
  for (int i = 0; i < records; ++i) {
    testing::AppendText(spec.records, std::string("C").append(std::to_string(i)), 8);
    testing::AppendU32(spec.records, testing::PackDecimal(100 + i, 1));
  }
  return spec;
}

TEST(HqFileTest, NoIndex) {
  // With no index, every record lands in `rows` and the index code, extensions and groups stay
  // empty.
  std::string data = testing::EncodeHqFile(twoFieldSpec(3));
  HqFile f;
  ASSERT_TRUE(f.ParsePayload(AsBytes(data)).has_value());
  EXPECT_EQ(f.header.head_flag, "HQF1");
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(f.rows[2].at(5), Value(std::string("C2")));
  EXPECT_EQ(f.rows[2].at(10), Value(10.2));
  EXPECT_EQ(f.index.code, "");
  EXPECT_TRUE(f.extensions.empty());
  EXPECT_TRUE(f.row_groups.empty());
}

TEST(HqFileTest, SingleIndexEntry) {
  HqFileSpec spec = twoFieldSpec(2);
  spec.with_index = true;
  // Market byte 0x11 puts "USHA" in front of the code, and the prefixed code also appears as
  // extension 5. One entry keeps the rows ungrouped.
  spec.index = {{0x11, "600000", 2, 2, 77}};
  std::string data = testing::EncodeHqFile(spec);
  HqFile f;
  ASSERT_TRUE(f.ParsePayload(AsBytes(data)).has_value());
  EXPECT_EQ(f.index.code, "USHA600000");
  EXPECT_EQ(f.extensions.at(5), Value(std::string("USHA600000")));
  EXPECT_EQ(f.rows.size(), 2u);

  // The same HqFile is reused. An unknown market byte leaves the code bare instead of failing.
  spec.index = {{0x99, "600000", 2, 2, 0}};
  data = testing::EncodeHqFile(spec);
  ASSERT_TRUE(f.ParsePayload(AsBytes(data)).has_value());
  EXPECT_EQ(f.index.code, "600000");
}

TEST(HqFileTest, GroupsFollowCurCountInIndexOrder) {
  HqFileSpec spec = twoFieldSpec(5);
  spec.with_index = true;
  // The cur_counts 2, 0 and 3 take consecutive records in index order: group 0 gets C0 and C1,
  // group 1 none, group 2 gets C2 to C4. With several entries `rows` and the single `index` stay
  // empty.
  spec.index = {{0x21, "000001", 0, 2, 99}, {0x22, "200002", 0, 0, 0}, {0x28, "900001", 0, 3, 0}};
  std::string data = testing::EncodeHqFile(spec);
  HqFile f;
  ASSERT_TRUE(f.ParsePayload(AsBytes(data)).has_value());
  ASSERT_EQ(f.row_groups.size(), 3u);
  EXPECT_EQ(f.row_groups[0].size(), 2u);
  EXPECT_EQ(f.row_groups[1].size(), 0u);
  ASSERT_EQ(f.row_groups[2].size(), 3u);
  EXPECT_EQ(f.row_groups[2][0].at(5), Value(std::string("C2")));
  EXPECT_EQ(f.row_groups[2][2].at(5), Value(std::string("C4")));
  EXPECT_EQ(f.indexes[2].code, "USTB900001");
  EXPECT_TRUE(f.rows.empty());
  EXPECT_EQ(f.index.code, "");

  // A reparse resets everything.
  ASSERT_TRUE(f.ParsePayload(AsBytes(testing::EncodeHqFile(twoFieldSpec(1)))).has_value());
  EXPECT_TRUE(f.row_groups.empty());
  EXPECT_TRUE(f.indexes.empty());
  EXPECT_EQ(f.rows.size(), 1u);
}

TEST(HqFileTest, ValueTypes) {
  HqFileSpec spec;
  // The expectations below pin each (id, type, length): type 2 with a market byte gives a prefixed
  // code, and type 7 of 4 bytes is a packed decimal while 6 bytes becomes a byte listing. Type 3
  // of 6 and 8 bytes gives int32 and int64, and type 5 of 8 bytes gives a double. The other
  // combinations give no value at all.
  spec.fields = {{5, 2, 8},  {7, 7, 4}, {8, 7, 6}, {9, 7, 4}, {10, 3, 6}, {11, 3, 8},
                 {12, 3, 2}, {13, 5, 8}, {14, 4, 4}, {15, 6, 4}, {16, 0, 4}, {17, 5, 4}, {18, 7, 2}};
  std::string& r = spec.records;
  r += std::string("\x11" "600000\0", 8);
  // This word decodes to NaN, not to a number.
  testing::AppendU32(r, 0x80000000u);
  r += std::string("\xFF\xFF\xFF\xFF\x01\x02", 6);
  testing::AppendU32(r, testing::PackDecimal(-5, 1));
  // The trailing two bytes of field 10's 6-byte slot still leave an int32 of -7.
  testing::AppendU32(r, static_cast<uint32_t>(-7));
  r += "\x01\x02";
  testing::AppendU64(r, static_cast<uint64_t>(-9));
  r += std::string("\x01\x00", 2);
  testing::AppendF64(r, 2.5);
  r += std::string(4, '\x01');
  r += std::string(4, '\x01');
  r += std::string(4, '\x01');
  r += std::string(4, '\x01');
  r += "\x01\x02";
  HqFile f;
  ASSERT_TRUE(f.ParsePayload(AsBytes(testing::EncodeHqFile(spec))).has_value());
  ASSERT_EQ(f.rows.size(), 1u);
  const FieldRow& row = f.rows[0];
  EXPECT_EQ(row.at(5), Value(std::string("USHA600000")));
  EXPECT_TRUE(std::isnan(*row.at(7).GetIf<double>()));
  // An unrecognised value becomes marker text listing its bytes in decimal.
  EXPECT_EQ(row.at(8), Value(std::string("未识别类型:[255 255 255 255 1 2]")));
  EXPECT_EQ(row.at(9), Value(-0.5));
  EXPECT_EQ(row.at(10), Value(int32_t{-7}));
  EXPECT_EQ(row.at(11), Value(int64_t{-9}));
  EXPECT_EQ(row.at(13), Value(2.5));
  // Fields that decode to nothing are left out of the row entirely. The streamed id names the
  // failing field.
  for (uint32_t none : {12u, 14u, 15u, 16u, 17u, 18u}) EXPECT_EQ(row.count(none), 0u) << none;
}

// The text an unrecognised value is written as counts before it is made,
// exactly its size: at the reply's text limit the file reads, one byte past
// it the file fails.
TEST(HqFileTest, UnrecognisedValueTextCounts) {
  // A single 6-byte type-7 field is not a packed decimal, so its value becomes the marker text
  // below.
  HqFileSpec spec;
  spec.fields = {{8, 7, 6}};
  spec.records = std::string("\xFF\xFF\xFF\xFF\x01\xC8", 6);
  const std::string data = testing::EncodeHqFile(spec);
  const std::string text = "未识别类型:[255 255 255 255 1 200]";
  // The first pass pre-spends so that the marker text exactly fills the text budget. The second
  // pre-spends one byte more.
  for (const uint64_t before : {budget::kMaxTextBytes - text.size(), budget::kMaxTextBytes - text.size() + 1}) {
    const Context background = Context::Background();
    // Each pass gets its own budget scope, so the second pass does not inherit the first pass's
    // spending.
    budget::Scope b(background);
    ASSERT_TRUE(budget::Text(before));
    HqFile f;
    const Status st = f.ParsePayload(AsBytes(data));
    if (before + text.size() <= budget::kMaxTextBytes) {
      ASSERT_TRUE(st.has_value()) << msg(st.error());
      EXPECT_EQ(f.rows.at(0).at(8), Value(text));
      // The budget now sits exactly at its limit, so the text was charged at its UTF-8 byte size,
      // no more and no less.
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << msg(st.error());
    }
  }
}

TEST(HqFileTest, Errors) {
  HqFileSpec base = twoFieldSpec(1);
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  };
  std::vector<Case> cases;
  // Thirty-one bytes cannot hold the fixed header.
  cases.push_back({"short header", std::string(31, '\0'), "buffer too short"});
  {
    std::string d = testing::EncodeHqFile(base);
    // Byte 30 is the field count, and 100 descriptors run past the payload.
    d[30] = 100;  // field_count beyond the payload
    cases.push_back({"descriptors", d, "buffer too short to read HqFile field descriptors"});
  }
  {
    std::string d = testing::EncodeHqFile(base);
    // Offset 8 holds the head length, which may not end before the two descriptors do at byte 48.
    StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(d.data()) + 8, 40);
    cases.push_back({"head length", d, "invalid HqFile head length 40 before field descriptors end 48"});
    // A head length of 4000 passes the layout check but leaves no room for records.
    StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(d.data()) + 8, 4000);
    cases.push_back({"head past data", d, "buffer too short to read HqFile records"});
  }
  {
    std::string d = testing::EncodeHqFile(base);
    // Offset 20 holds the record length, and 11 is below the 8 + 4 bytes the two fields need.
    StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(d.data()) + 20, 11);
    cases.push_back({"record length", d, "invalid HqFile record length 11 before field bytes 12"});
  }
  {
    HqFileSpec s = base;
    // A zero record length fails only when a record is claimed. With no records the same header
    // parses, as the next case expects.
    s.record_length = 0;
    s.fields = {};
    s.used_record_count = 1;
    cases.push_back({"zero record length", testing::EncodeHqFile(s), "invalid HqFile record length 0"});
    s.used_record_count = 0;
    cases.push_back({"zero record length, no records", testing::EncodeHqFile(s), ""});
  }
  {
    HqFileSpec s = base;
    // Two records are claimed but only one is encoded.
    s.used_record_count = 2;
    cases.push_back({"records short", testing::EncodeHqFile(s), "buffer too short to read HqFile records"});
  }
  {
    HqFileSpec s = base;
    s.with_index = true;
    s.index = {{0x11, "123456789012345", 0, 1, 0}};  // no NUL in bytes 1..15
    cases.push_back({"index string", testing::EncodeHqFile(s), "invalid string in buffer"});
    s.index = {{0x11, "600000", 0, 1, 0}};
    std::string d = testing::EncodeHqFile(s);
    // Byte 12 of the index header is read as signed, so 0x80 is reported as -128.
    d[48 + 12] = static_cast<char>(0x80);
    cases.push_back({"index head len", d, "invalid HqFile index header length -128"});
    d = testing::EncodeHqFile(s);
    d[48 + 13] = 27;
    cases.push_back({"index record len", d, "invalid HqFile index record length 27"});
    d = testing::EncodeHqFile(s);
    // Offset 4 of the index header is its signed entry count. Negative counts fail, and a count of
    // 2 with one entry encoded runs out of data.
    StoreLE<int32_t>(reinterpret_cast<uint8_t*>(d.data()) + 48 + 4, -1);
    cases.push_back({"index count", d, "invalid HqFile index count -1"});
    StoreLE<int32_t>(reinterpret_cast<uint8_t*>(d.data()) + 48 + 4, 2);
    cases.push_back({"index records", d, "buffer too short to read HqFileIndex records"});
  }
  for (const auto& c : cases) {
    HqFile f;
    auto st = f.ParsePayload(AsBytes(c.data));
    // An empty `want` means the case must parse.
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << msg(st.error());
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(msg(st.error()), c.want) << c.name;
    }
  }
}

TEST(HqFileTest, RecordBudgets) {
  // Two groups of 200,000 and 62,145 one-byte records exceed the record count.
  HqFileSpec spec;
  spec.fields = {{10, 0, 1}};
  spec.records.assign(262145, '\0');
  spec.with_index = true;
  // Together the groups hold 262,145 records, one over the 262,144 limit. Dropping one record
  // shows the limit itself is allowed.
  spec.index = {{0x11, "A", 0, 200000, 0}, {0x11, "B", 0, 62145, 0}};
  HqFile f;
  auto st = f.ParsePayload(AsBytes(testing::EncodeHqFile(spec)));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "HqFile record count exceeds limit 262144");
  spec.index[1].cur_count = 62144;
  EXPECT_TRUE(f.ParsePayload(AsBytes(testing::EncodeHqFile(spec))).has_value());

  // 262,144 records of 9 fields exceed the materialised field budget.
  HqFileSpec wide;
  for (uint32_t i = 0; i < 9; ++i) wide.fields.push_back({10 + i, 0, 1});
  // The 262,144 records stay within the record limit, but 262,144 × 9 = 2,359,296 fields pass
  // 2,097,152.
  wide.records.assign(262144 * 9, '\0');
  st = f.ParsePayload(AsBytes(testing::EncodeHqFile(wide)));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "HqFile materialized field count exceeds limit 2097152");
}

// The index's records (a group each, with its code and counts) are records of
// the reply, counted before the groups are made: an index of many empty
// groups ends at the reply's records like rows do.
TEST(HqFileTest, IndexRecordsCountTowardTheReply) {
  HqFileSpec spec = twoFieldSpec(2);
  spec.with_index = true;
  // Three index entries with cur_counts 1, 0 and 1 hold two rows, so the parse needs five records
  // in all.
  spec.index = {{0x11, "600000", 0, 1, 0}, {0x21, "000001", 0, 0, 0}, {0x21, "000002", 0, 1, 0}};
  // Room for the index's three records and the two rows; then room for the
  // rows alone, not the index.
  for (const size_t room : {size_t{5}, size_t{2}}) {
    budget::Scope scope(Context::Background());
    // Pre-spends every record but `room`: 5 fits the index and the rows, 2 cannot even fit the
    // three index entries.
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - room).has_value());
    HqFile f;
    auto st = f.ParsePayload(AsBytes(testing::EncodeHqFile(spec)));
    if (room == 5) {
      ASSERT_TRUE(st.has_value()) << msg(st.error());
      EXPECT_EQ(f.row_groups.size(), 3u);
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << msg(st.error());
    // The index entries are charged before any group is built, so the failure leaves `indexes`
    // empty.
    EXPECT_TRUE(f.indexes.empty());
  }
}

TEST(HqFileTest, MarketTable) {
  // The tables must build before codes are looked up. Then 0x27 maps to "USTA", and an unmapped
  // byte gives an empty string rather than an error.
  EXPECT_TRUE(BuildHqTables().has_value());
  EXPECT_EQ(HqMarketCode(0x27), "USTA");
  EXPECT_EQ(HqMarketCode(0x99), "");
}

}  // namespace
}  // namespace quote::marketwire
