/*
 * Tests the low-level hx page layer. That layer covers packed-decimal decoding, header and
 * row-data bound checks for plain and compressed pages, and BuildHxPageInto, which fills an HxPage
 * view. The view's typed accessors read a field by row and id, either from row-major bytes or, for
 * compressed pages, from byte-planar data in which each byte position of every row is stored
 * together. Accessors refuse out-of-range rows, unknown ids, wrong types and any read past
 * row_data. Field metadata comes from a layout cache shared by all pages and threads. Identical
 * layouts share one id and one field table, and the cache is bounded both by entry count and by
 * bytes.
 */
#include "internal/marketwire/hx_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/wire_fixtures.h"

namespace quote::marketwire {
namespace {

using testing::HxPageSpec;
using testing::HxRows;

// Copies the error's message into a std::string so that it can be compared and printed.
std::string msg(const Error& e) { return std::string(e.message()); }

// A raw 16-byte page header followed by `rest`.
std::string rawHeader(uint32_t records, uint32_t headSize, uint16_t fieldSum, uint16_t fieldCount, uint32_t ext,
                      std::string rest = {}) {
  std::string out;
  // The header is written little-endian in this order: record count, head size, row width, field
  // count and extension length.
  AppendLE(out, records);
  AppendLE(out, headSize);
  AppendLE(out, fieldSum);
  AppendLE(out, fieldCount);
  AppendLE(out, ext);
  return out + rest;
}

std::string descriptor(uint32_t id, uint8_t type, uint16_t len) {
  // Each descriptor is eight bytes: a 32-bit id, a type byte, a zero byte and a 16-bit length.
  std::string out;
  AppendLE(out, id);
  out += static_cast<char>(type);
  out += '\0';
  AppendLE(out, len);
  return out;
}

TEST(HxPageTest, PackedDecimal) {
  struct Case {
    uint32_t word;
    double want;
  } cases[] = {
      {0x9000007B, 12.3}, {0x2000000A, 1000}, {0x0800007B, -123}, {0x98000005, -0.5}, {0x00000000, 0},
      {0x07FFFFFF, 134217727}, {0xF000000A, 10 / 1e7},
  };
  // Each word is paired with the value it must decode to. For example, 0x9000007B gives 12.3 and
  // 0x98000005 gives -0.5.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DecodePackedDecimal(c.word), c.want) << std::hex << c.word;
  // These two words decode to NaN rather than to a number.
  EXPECT_TRUE(std::isnan(DecodePackedDecimal(0x80000000)));
  EXPECT_TRUE(std::isnan(DecodePackedDecimal(0xFFFFFFFF)));
}

TEST(HxPageTest, HeaderChecks) {
  struct Case {
    std::string name;
    std::string data;
    std::string want;  // empty: passes
  } cases[] = {
      {"15 bytes", std::string(15, '\0'), "hx page header length 15 shorter than 16"},
      {"head size 5", rawHeader(0, 5, 0, 0, 0), "hx page head size 5 shorter than version size 6"},
      {"head size 22 no fields", rawHeader(0, 22, 0, 0, 0), ""},
      {"layout larger than head", rawHeader(0, 22, 4, 1, 0, descriptor(1, 4, 4)),
       "hx page head size 16 shorter than layout size 24"},
      {"head past data", rawHeader(0, 40, 0, 0, 0), "hx page data length 16 shorter than head size 34"},
      {"empty page", rawHeader(0, 22, 0, 0, 0), ""},
      {"zero width", rawHeader(1, 22, 0, 0, 0), "hx page row width is zero for non-empty page"},
      {"262144 records", rawHeader(262144, 22, 1, 0, 0), ""},
      {"262145 records", rawHeader(262145, 22, 1, 0, 0), "hx page record count 262145 exceeds limit 262144"},
      {"row bytes", rawHeader(262144, 22, 257, 0, 0), "hx page row data length 67371008 exceeds limit 67108864"},
      {"extra", rawHeader(0, 22, 0, 0, 67108865), "hx page extra data length 67108865 exceeds limit 67108864"},
      {"layout width", rawHeader(0, 38, 10, 2, 0, descriptor(1, 4, 4) + descriptor(2, 4, 8)),
       "hx page field layout width 12 exceeds row width 10"},
      {"layout width ok", rawHeader(0, 38, 16, 2, 0, descriptor(1, 4, 4) + descriptor(2, 4, 8)), ""},
  };
  for (const auto& c : cases) {
    auto h = parseHxPageHeader(false, AsBytes(c.data));
    if (c.want.empty()) {
      EXPECT_TRUE(h.has_value()) << c.name << ": " << msg(h.error());
    } else {
      ASSERT_FALSE(h.has_value()) << c.name;
      EXPECT_EQ(msg(h.error()), c.want) << c.name;
    }
  }
  // A compressed page is reported with the declared head size less the version bytes.
  auto h = parseHxPageHeader(true, AsBytes(rawHeader(0, 22, 0, 0, 0)));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->head_size, 16u);
  EXPECT_TRUE(h->is_compressed);
}

TEST(HxPageTest, BoundsChecks) {
  // Plain: one 4-byte row declared, only 3 present.
  std::string data = rawHeader(1, 22, 4, 0, 0, "abc");
  auto h = parseHxPageHeader(false, AsBytes(data));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(msg(hxPageUncompressedBounds(*h, AsBytes(data)).error()),
            "hx page row data length 4 exceeds data: offset=16 data=19");
  // After the 4 row bytes, the declared 2 extra bytes start at offset 20, where the data ends.
  data = rawHeader(1, 22, 4, 0, 2, "abcd");
  h = parseHxPageHeader(false, AsBytes(data));
  EXPECT_EQ(msg(hxPageUncompressedBounds(*h, AsBytes(data)).error()),
            "hx page extra data length 2 exceeds data: offset=20 data=20");
  // Compressed.
  data = rawHeader(1, 22, 4, 0, 0, "ab");
  h = parseHxPageHeader(true, AsBytes(data));
  EXPECT_EQ(msg(hxPageCompressedBounds(*h, AsBytes(data)).error()),
            "hx page compressed length prefix exceeds data: offset=16 data=18");
  std::string len;
  AppendLE(len, uint32_t{67108865});
  // The length is checked against the 64 MiB limit before it is compared with the data.
  data = rawHeader(1, 22, 4, 0, 0, len);
  h = parseHxPageHeader(true, AsBytes(data));
  EXPECT_EQ(msg(hxPageCompressedBounds(*h, AsBytes(data)).error()),
            "hx page compressed length 67108865 exceeds limit 67108864");
  len.clear();
  AppendLE(len, uint32_t{5});
  data = rawHeader(1, 22, 4, 0, 0, len + "abc");
  h = parseHxPageHeader(true, AsBytes(data));
  EXPECT_EQ(msg(hxPageCompressedBounds(*h, AsBytes(data)).error()),
            "hx page compressed length 5 exceeds data: offset=20 data=23");
}

HxPageSpec klineSpec(uint32_t rows) {
  // Row r holds: field 1 = 20240101+r, field 7 = packed 1000+r at scale 2, and field 13 = 2^33+r
  // in 8 bytes. Field 19 = 0.5·r as a double, and fields 55, 84 and 5 are text.
  HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {7, 2, 4}, {13, 4, 8}, {19, 3, 8}, {55, 1, 8}, {84, 1, 6}, {5, 1, 12}};
  spec.row_count = rows;
  for (uint32_t r = 0; r < rows; ++r) {
    testing::AppendU32(spec.rows, 20240101 + r);
    testing::AppendU32(spec.rows, testing::PackDecimal(1000 + r, 2));
    testing::AppendU64(spec.rows, (uint64_t{1} << 33) + r);
    testing::AppendF64(spec.rows, 0.5 * r);
    testing::AppendText(spec.rows, "N\xB0\xA1", 8);   // raw bytes, not GBK-decoded for field 55
    testing::AppendText(spec.rows, "\xB0\xA1", 6);    // GBK for "啊"
    testing::AppendText(spec.rows, "600000", 12);
  }
  return spec;
}

class HxPageModes : public ::testing::TestWithParam<HxRows> {};

TEST_P(HxPageModes, TypedAccessors) {
  HxPageSpec spec = klineSpec(5);
  std::string payload = testing::EncodeHxPage(spec, GetParam());
  HxPage page;
  std::string scratch;
  ASSERT_TRUE(BuildHxPageInto(page, GetParam() != HxRows::kPlain, AsBytes(payload), false, scratch).has_value());
  EXPECT_EQ(page.row_count, 5);
  // Only the compressed forms keep their rows byte-planar.
  EXPECT_EQ(page.columnar, GetParam() != HxRows::kPlain);
  for (int64_t r = 0; r < 5; ++r) {
    EXPECT_EQ(page.Uint32(r, 1), 20240101 + r);
    // A 4-byte field can be read either as uint32 or as int64.
    EXPECT_EQ(page.Int64(r, 1), 20240101 + r);
    EXPECT_DOUBLE_EQ(*page.Float64(r, 7), (1000 + r) / 100.0);
    // The 8-byte unsigned field keeps its high half on every accessor.
    EXPECT_EQ(page.Int64(r, 13), (int64_t{1} << 33) + r);
    EXPECT_EQ(*page.Float64(r, 13), static_cast<double>((uint64_t{1} << 33) + r));
    // Uint32 refuses an 8-byte field rather than return only its low half.
    EXPECT_EQ(page.Uint32(r, 13), std::nullopt);
    EXPECT_EQ(*page.Float64(r, 19), 0.5 * r);
    EXPECT_EQ(page.String(r, 55), "N\xB0\xA1");
    EXPECT_EQ(page.String(r, 84), "啊");
    EXPECT_EQ(page.String(r, 5), "600000");
  }
  // Rows past the end, negative rows and unknown ids give nullopt rather than failing.
  EXPECT_EQ(page.Uint32(5, 1), std::nullopt);
  EXPECT_EQ(page.Uint32(-1, 1), std::nullopt);
  EXPECT_EQ(page.Uint32(0, 999), std::nullopt);
  EXPECT_EQ(page.String(0, 1), std::nullopt);  // not a string field
  // Without a subscription extension, the code key is field 5 zero-padded to ten bytes.
  auto key = page.CodeKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->data()), 10), std::string("600000\0\0\0\0", 10));
  EXPECT_EQ(msg(page.RequireUint32(0, 999).error()), "field 999 missing");
}

INSTANTIATE_TEST_SUITE_P(Rows, HxPageModes, ::testing::Values(HxRows::kPlain, HxRows::kUnzip3, HxRows::kUnzip3Runs));

TEST(HxPageTest, BytePlanarOrder) {
  // Three rows of one 4-byte field: row 1 is built from bytes 1, 4, 7 and 10.
  HxPageSpec spec;
  spec.fields = {{9, 4, 4}};
  spec.row_count = 3;
  // The rows are given row-major as 00 10 20 30, then 01 11 21 31, then 02 12 22 32.
  spec.rows = std::string("\x00\x10\x20\x30\x01\x11\x21\x31\x02\x12\x22\x32", 12);
  std::string payload = testing::EncodeHxPage(spec, HxRows::kUnzip3);
  HxPage page;
  std::string scratch;
  ASSERT_TRUE(BuildHxPageInto(page, true, AsBytes(payload), false, scratch).has_value());
  // After decoding, row_data holds byte 0 of every row, then byte 1, and so on.
  EXPECT_EQ(std::string(AsText(page.row_data)), std::string("\x00\x01\x02\x10\x11\x12\x20\x21\x22\x30\x31\x32", 12));
  // Row 1 gathers 01, 11, 21 and 31 and reads them little-endian.
  EXPECT_EQ(page.Uint32(1, 9), 0x31211101u);
  EXPECT_EQ(page.Uint32(2, 9), 0x32221202u);
}

TEST(HxPageTest, DecodedRowsShorterThanDeclared) {
  // The head of a two-row page with the row stream of a one-row page.
  const size_t head = 16 + 8 * 7;
  std::string full = testing::EncodeHxPage(klineSpec(2), HxRows::kUnzip3);
  std::string half = testing::EncodeHxPage(klineSpec(1), HxRows::kUnzip3);
  // The splice keeps the header that declares two rows but takes the compressed rows of one, so
  // decoding yields less than the 2 × width bytes declared.
  std::string tampered = full.substr(0, head) + half.substr(head);
  HxPage page;
  std::string scratch;
  auto st = BuildHxPageInto(page, true, AsBytes(tampered), false, scratch);
  ASSERT_FALSE(st.has_value());
  const int width = testing::HxRowWidth(klineSpec(1));
  EXPECT_EQ(msg(st.error()), "hx page decoded row data length " + std::to_string(width + 1) +
                                 " shorter than declared " + std::to_string(2 * width));
}

TEST(HxPageTest, MissingWordsAreNaNButFound) {
  HxPageSpec spec;
  spec.fields = {{7, 2, 4}};
  spec.row_count = 2;
  testing::AppendU32(spec.rows, 0x80000000u);
  testing::AppendU32(spec.rows, 0xFFFFFFFFu);
  std::string payload = testing::EncodeHxPage(spec);
  HxPage page;
  std::string scratch;
  ASSERT_TRUE(BuildHxPageInto(page, false, AsBytes(payload), false, scratch).has_value());
  for (int r = 0; r < 2; ++r) {
    // Both words decode to NaN, yet the field is found, so the optional still holds a value.
    auto v = page.Float64(r, 7);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(std::isnan(*v));
  }
  HxFieldMeta meta = *page.Meta(7);
  // The meta-based accessor returns the raw word 0xFFFFFFFF as 4294967295.0 rather than NaN.
  EXPECT_EQ(page.Int32Float64WithMeta(1, meta), 4294967295.0);
}

TEST(HxPageTest, StringsAndCodeKey) {
  HxPageSpec spec;
  spec.fields = {{55, 1, 4}, {84, 1, 4}, {5, 1, 6}};
  spec.row_count = 1;
  // Field 55 returns raw bytes up to the NUL, and field 84 holds bytes that do not convert from
  // GBK.
  spec.rows = std::string("\xFF\xFE\0\0", 4) + std::string("\x81\x20\0\0", 4) + std::string("000001", 6);
  spec.extensions = {{5, 1, "USHA600000XX"}};
  std::string payload = testing::EncodeHxPage(spec);
  HxPage page;
  std::string scratch;
  ASSERT_TRUE(BuildHxPageInto(page, false, AsBytes(payload), true, scratch).has_value());
  EXPECT_EQ(page.String(0, 55), "\xFF\xFE");
  auto s = page.String(0, 84);
  ASSERT_TRUE(s.has_value());
  // The unconvertible bytes become U+FFFD in UTF-8.
  EXPECT_NE(s->find("\xEF\xBF\xBD"), std::string::npos);
  // The subscription key wins over field 5.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.CodeKey()->data()), 10), "USHA600000");

  spec.extensions = {{5, 1, "ABCDEF"}};
  payload = testing::EncodeHxPage(spec);
  // Reuses the page. The shorter code in the extension is zero-padded to ten bytes.
  ASSERT_TRUE(BuildHxPageInto(page, false, AsBytes(payload), true, scratch).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.subscription_code_key.data()), 10),
            std::string("ABCDEF\0\0\0\0", 10));
}

TEST(HxPageTest, SubscriptionExtensionErrors) {
  HxCodeKey key{};
  // Three bytes cannot hold an 8-byte extension header, which is an error when the last argument
  // is false.
  auto st = parseSubscriptionExtensionCode(AsBytes(std::string(3, '\0')), key, false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(msg(st.error()), "hx subscription extension header is truncated at offset 0");
  // The same three bytes pass when the last argument is true.
  EXPECT_TRUE(parseSubscriptionExtensionCode(AsBytes(std::string(3, '\0')), key, true).has_value());
  // The extension claims a 9-byte value, but only 3 bytes follow.
  std::string bad = descriptor(7, 1, 9) + "abc";
  EXPECT_EQ(msg(parseSubscriptionExtensionCode(AsBytes(bad), key, false).error()),
            "hx subscription extension value length 9 exceeds remaining data 3");
}

TEST(HxPageTest, AccessChecksNeverOverread) {
  HxPage page;
  // The third member is the field's byte offset in the row, and the fourth is its length.
  HxFieldMeta meta{HxDataType::kUnsigned, 0, 0, 4};
  EXPECT_EQ(page.Uint32WithMeta(0, meta), std::nullopt);  // empty page
  uint8_t rows[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  page.row_count = 3;  // claims more rows than row_data holds
  page.row_width = 4;
  page.row_data = Bytes(rows, 8);
  // Row 1 reads bytes 4 to 7 of row_data, which are all present. Row 2 would need bytes 8 to 11.
  EXPECT_EQ(page.Uint32WithMeta(1, meta), 2u);
  EXPECT_EQ(page.Uint32WithMeta(2, meta), std::nullopt);
  // Offsets 2 and -1 would read outside the 4-byte row.
  EXPECT_EQ(page.Uint32WithMeta(0, HxFieldMeta{HxDataType::kUnsigned, 0, 2, 4}), std::nullopt);
  EXPECT_EQ(page.Uint32WithMeta(0, HxFieldMeta{HxDataType::kUnsigned, 0, -1, 4}), std::nullopt);
  page.columnar = true;
  page.row_count = 2;  // planes of 2: row 1 gathers bytes 1, 3, 5, 7
  // The bytes at indexes 1, 3, 5 and 7 are all zero.
  EXPECT_EQ(page.Uint32WithMeta(1, meta), 0u);
  page.row_count = 3;  // planes of 3: the fourth byte of row 0 would be index 9
  EXPECT_EQ(page.Uint32WithMeta(0, meta), std::nullopt);
}

TEST(HxPageTest, LayoutCache) {
  resetHxPageLayoutCacheForTesting();
  HxPageSpec a = klineSpec(1);
  std::string pa = testing::EncodeHxPage(a);
  std::string pb = testing::EncodeHxPage(klineSpec(2));
  HxPage p1, p2, p3;
  std::string scratch;
  // Pages with the same descriptors and width share a layout id and one field table, whatever
  // their row counts.
  ASSERT_TRUE(BuildHxPageInto(p1, false, AsBytes(pa), false, scratch).has_value());
  ASSERT_TRUE(BuildHxPageInto(p2, false, AsBytes(pb), false, scratch).has_value());
  EXPECT_NE(p1.LayoutID(), 0u);
  EXPECT_EQ(p1.LayoutID(), p2.LayoutID());
  EXPECT_EQ(p1.fields.get(), p2.fields.get());
  HxPageSpec wider = klineSpec(1);
  // Only the row width differs, by 4 padding bytes in the single row, yet that is enough for a new
  // layout.
  wider.row_width = testing::HxRowWidth(wider) + 4;
  std::string rows;
  wider.rows += std::string(4, '\0');
  std::string pw = testing::EncodeHxPage(wider);
  ASSERT_TRUE(BuildHxPageInto(p3, false, AsBytes(pw), false, scratch).has_value());
  EXPECT_NE(p3.LayoutID(), p1.LayoutID());

  // Fill the cache: 1,024 distinct layouts in all.
  for (uint32_t i = 0; i < kHxLayoutCacheLimit; ++i) {
    HxPageSpec s;
    s.fields = {{1000 + i, 4, 4}};
    std::string p = testing::EncodeHxPage(s);
    HxPage page;
    ASSERT_TRUE(BuildHxPageInto(page, false, AsBytes(p), false, scratch).has_value());
  }
  HxPageSpec fresh;
  fresh.fields = {{999999, 4, 4}};
  std::string pf = testing::EncodeHxPage(fresh);
  HxPage f1, f2;
  ASSERT_TRUE(BuildHxPageInto(f1, false, AsBytes(pf), false, scratch).has_value());
  ASSERT_TRUE(BuildHxPageInto(f2, false, AsBytes(pf), false, scratch).has_value());
  // With the cache full by count, a new layout is given a different id on each build.
  EXPECT_NE(f1.LayoutID(), f2.LayoutID());
  // Cached layouts keep their ids.
  ASSERT_TRUE(BuildHxPageInto(p2, false, AsBytes(pb), false, scratch).has_value());
  EXPECT_EQ(p1.LayoutID(), p2.LayoutID());
  resetHxPageLayoutCacheForTesting();
}

TEST(HxPageTest, LayoutCacheConcurrentFirstSight) {
  resetHxPageLayoutCacheForTesting();
  std::string payload = testing::EncodeHxPage(klineSpec(3));
  std::vector<uint64_t> ids(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ids.size(); ++t) {
    // Eight threads build the same layout for the first time at once, each into its own page and
    // scratch.
    threads.emplace_back([&, t] {
      HxPage page;
      std::string scratch;
      if (BuildHxPageInto(page, false, AsBytes(payload), false, scratch).has_value()) ids[t] = page.LayoutID();
    });
  }
  for (auto& th : threads) th.join();
  HxPage page;
  std::string scratch;
  ASSERT_TRUE(BuildHxPageInto(page, false, AsBytes(payload), false, scratch).has_value());
  for (uint64_t id : ids) {
    // Every racing build gets a real layout id, even if the ids differ.
    EXPECT_NE(id, 0u);
  }
  // Whatever raced, the cache ends with one entry that later pages share.
  HxPage again;
  ASSERT_TRUE(BuildHxPageInto(again, false, AsBytes(payload), false, scratch).has_value());
  EXPECT_EQ(again.LayoutID(), page.LayoutID());
  resetHxPageLayoutCacheForTesting();
}

// A page of no rows whose layout has `count` one-byte fields, ids from `first`.
std::string wideLayoutPage(uint32_t first, uint32_t count) {
  HxPageSpec s;
  for (uint32_t i = 0; i < count; ++i) s.fields.push_back({first + i, 4, 1});
  return testing::EncodeHxPage(s);
}

uint64_t layoutIdOf(const std::string& payload) {
  // A failed build is recorded through EXPECT, but the id of whatever the page holds is still
  // returned.
  HxPage page;
  std::string scratch;
  auto st = BuildHxPageInto(page, false, AsBytes(payload), false, scratch);
  EXPECT_TRUE(st.has_value()) << msg(st.error());
  return page.LayoutID();
}

TEST(HxPageTest, LayoutCacheIsBoundedInBytes) {
  resetHxPageLayoutCacheForTesting();
  EXPECT_EQ(hxPageLayoutCacheBytes(), 0u);
  // An ordinary seven-field layout costs some bytes, but fewer than 4096.
  const std::string ordinary = testing::EncodeHxPage(klineSpec(2));
  const uint64_t ordinaryId = layoutIdOf(ordinary);
  const size_t ordinaryBytes = hxPageLayoutCacheBytes();
  EXPECT_GT(ordinaryBytes, 0u);
  EXPECT_LT(ordinaryBytes, size_t{4096});

  // Distinct layouts of 1,024 fields, each kept, together many times the
  // bound: the count never passes it, older ones make room, and the ordinary
  // layout, used all along, keeps its id.
  size_t wideBytes = 0;
  for (uint32_t i = 0; i < 200; ++i) {
    const size_t before = hxPageLayoutCacheBytes();
    // Ids are spaced 2048 apart, so no two wide layouts share a field id.
    const std::string wide = wideLayoutPage(100000 + i * 2048, 1024);
    const uint64_t id = layoutIdOf(wide);
    if (i == 0) {
      wideBytes = hxPageLayoutCacheBytes() - before;
      // Each field costs more than 64 bytes, yet a 1,024-field layout still fits the per-layout
      // bound.
      EXPECT_GT(wideBytes, size_t{1024} * 64);
      EXPECT_LE(wideBytes, kHxLayoutMaxKeptBytes);
      EXPECT_EQ(layoutIdOf(wide), id);  // kept: the next page shares it
    }
    ASSERT_LE(hxPageLayoutCacheBytes(), kHxLayoutCacheMaxBytes) << i;
    // The ordinary layout is used every round and must never be evicted.
    ASSERT_EQ(layoutIdOf(ordinary), ordinaryId) << i;
  }
  // The cache ends within one wide layout of its byte bound, so eviction frees only as much as
  // needed.
  EXPECT_GT(hxPageLayoutCacheBytes(), kHxLayoutCacheMaxBytes - wideBytes);
  // The first wide layout was pushed out long ago: it comes back with a new id.
  const std::string first = wideLayoutPage(100000, 1024);
  // The evicted layout is cached again, so its next page shares the new id.
  const uint64_t again = layoutIdOf(first);
  EXPECT_EQ(layoutIdOf(first), again);

  // Layouts over the per-layout bound are never kept, up to the widest a page
  // can declare; every page of one gets a fresh layout.
  for (uint32_t count : {4096u, 65535u}) {
    const size_t before = hxPageLayoutCacheBytes();
    const std::string hostile = wideLayoutPage(1, count);
    const uint64_t a = layoutIdOf(hostile);
    const uint64_t b = layoutIdOf(hostile);
    EXPECT_NE(a, b) << count;
    EXPECT_EQ(hxPageLayoutCacheBytes(), before) << count;
  }
  EXPECT_EQ(layoutIdOf(ordinary), ordinaryId);
  resetHxPageLayoutCacheForTesting();
  EXPECT_EQ(hxPageLayoutCacheBytes(), 0u);
}

}  // namespace
}  // namespace quote::marketwire
