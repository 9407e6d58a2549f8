/*
 * Tests the walk parseRowsPacket makes over a reply's items, using recDecoder, which records field
 * 1 of each row and counts resets and pages handed over. Cases cover head failures, push packets,
 * compressed formats, trailing bytes beyond the counted items, row errors ending the walk, the
 * per-reply row limit and the JSON form WriteRows gives.
 */
#include "internal/support/json_out.h"
#include "quote/core/road.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::EncodeHxPageItem;
using testing::EncodeReplyBody;
using testing::HxPageSpec;
using testing::ReplyHead;

// Sizes the packet body first so the copy fits, and sets n to the body length.
void fill(marketwire::Packet& p, std::string_view body) {
  ASSERT_TRUE(p.EnsureBodySize(static_cast<int64_t>(body.size())));
  if (!body.empty()) std::memcpy(p.body.data(), body.data(), body.size());
  p.n = static_cast<int64_t>(body.size());
}

// One u32 field (id 1) per row, valued base + row.
HxPageSpec u32Page(uint32_t rows, uint32_t base) {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}};
  for (uint32_t r = 0; r < rows; ++r) testing::AppendU32(spec.rows, base + r);
  spec.row_count = rows;
  return spec;
}

struct Rec {
  uint32_t v = 0;
};

// Records field 1 of each row; counts resets and pages handed over.
class recDecoder final : public HxPageDecoder<Rec> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override {
    ++pages;
    return items_.appendPageRows(page, [&](int64_t row, Rec& slot) -> Status {
      auto v = page.Uint32(row, 1);
      if (!v) return Error::New("field 1 missing");
      if (fail_on && *v == *fail_on) return Error::New("bad row");
      slot.v = *v;
      return {};
    });
  }
  void Reset() override {
    ++resets;
    items_.Reset();
  }
  std::vector<Rec>& Result() override { return items_.Result(); }

  // When set, a row whose field 1 equals this value fails with "bad row".
  std::optional<uint32_t> fail_on;
  int resets = 0;
  int pages = 0;

 private:
  DecoderItems<Rec> items_;
};

// Reduces the outcome to "ok" or the error message, so cases compare one string.
std::string parse(std::string_view body, recDecoder& dec) {
  marketwire::Packet p;
  fill(p, body);
  Status st = parseRowsPacket(p, dec);
  return st ? std::string("ok") : std::string(st.error().message());
}

// A short body, a no-data head and the packet type in kick have no pages to read; each fails
// without calling Reset, so the decoder's earlier results survive.
TEST(RowsWalkTest, HeadFailuresLeaveTheDecoderAlone) {
  const std::string item = EncodeHxPageItem(u32Page(1, 5));
  ReplyHead noData;
  noData.data_length = 0;
  ReplyHead kick;
  kick.packet_type = 10123;
  for (const std::string& body : {std::string(16, '\0'), EncodeReplyBody(noData, {item}), EncodeReplyBody(kick, {item})}) {
    recDecoder dec;
    EXPECT_NE(parse(body, dec), "ok");
    EXPECT_EQ(dec.resets, 0);
  }
}

TEST(RowsWalkTest, PushPackets) {
  struct Case {
    uint32_t instance;
    uint16_t format;
    std::string item, want;
  };
  const std::string page = EncodeHxPageItem(u32Page(1, 5));
  // With instance 0, a text item is the push message, trimmed, and a blank one drops the colon.
  // With an instance set, the items are read as pages, and a text item then fails the format
  // check.
  const Case cases[] = {
      {0, 2, "market closed", "MarketAutoPush: market closed"},
      {0, 2, "  ", "MarketAutoPush"},
      // Not a push the reader recognises (instance set): the items are read.
      {9, 1, page, "ok"},
      {9, 2, "text payload", "row packet only supports HxFile data format[2]"},
  };
  for (const auto& c : cases) {
    ReplyHead h;
    h.packet_type = 10124;
    h.instance_id = c.instance;
    h.data_format = c.format;
    recDecoder dec;
    EXPECT_EQ(parse(EncodeReplyBody(h, {c.item}), dec), c.want) << c.instance << "/" << c.item;
  }
}

TEST(RowsWalkTest, CompressedItemsRefused) {
  // Even a page that would read fine is refused once the packet says its items
  // are compressed.
  const std::string item = EncodeHxPageItem(u32Page(2, 5));
  for (uint16_t compression : {1, 2, 0x80}) {
    ReplyHead h;
    // The compression sits in the high byte over format 1: compression 2 gives 0x0201.
    h.data_format = static_cast<uint16_t>(compression << 8 | 1);
    recDecoder dec;
    EXPECT_EQ(parse(EncodeReplyBody(h, {item}), dec), "row packet only supports HxFile data format[2]") << compression;
    EXPECT_EQ(dec.pages, 0);
  }
}

TEST(RowsWalkTest, CountedItemsOnly) {
  // Bytes after the last counted item are not looked at.
  ReplyHead one;
  one.data_count = 1;
  recDecoder dec;
  // The data count of 1 means the trailing junk item is never parsed.
  EXPECT_EQ(parse(EncodeReplyBody(one, {EncodeHxPageItem(u32Page(2, 10)), "junk"}), dec), "ok");
  ASSERT_EQ(dec.Result().size(), 2u);
  EXPECT_EQ(dec.Result()[1].v, 11u);
}

TEST(RowsWalkTest, RowErrorEndsTheWalk) {
  recDecoder dec;
  // 102 is the third row of the first page, so the walk stops there.
  dec.fail_on = 102;
  const std::vector<std::string> items = {EncodeHxPageItem(u32Page(4, 100)), EncodeHxPageItem(u32Page(1, 200))};
  EXPECT_EQ(parse(EncodeReplyBody(ReplyHead{}, items), dec), "bad row");
  EXPECT_EQ(dec.pages, 1);  // the second page was never handed over
}

TEST(RowsWalkTest, RowLimitPerReply) {
  DecoderItems<Rec> items;
  marketwire::HxPage page;
  auto none = [](int64_t, Rec&) -> Status { return {}; };
  // kMaxRowsPerReply-1 rows plus 1 reaches the limit exactly. The next row would make 262145, so
  // that page fails and none of its rows are kept.
  page.row_count = kMaxRowsPerReply - 1;
  ASSERT_TRUE(items.appendPageRows(page, none));
  page.row_count = 1;
  ASSERT_TRUE(items.appendPageRows(page, none));
  Status st = items.appendPageRows(page, none);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "row count 262145 exceeds limit 262144");
  EXPECT_EQ(items.Result().size(), static_cast<size_t>(kMaxRowsPerReply));
}

// An empty vector is written as null, not as an empty array. Otherwise each row writes itself
// inside the array.
TEST(RowsWalkTest, WriteRows) {
  struct Num {
    int v;
    void Write(JsonWriter& w) const { w.Int(v); }
  };
  JsonWriter a;
  WriteRows(a, std::vector<Num>{});
  EXPECT_EQ(a.str(), "null");
  JsonWriter b;
  WriteRows(b, std::vector<Num>{{1}, {2}});
  EXPECT_EQ(b.str(), "[1,2]");
}

}  // namespace
}  // namespace quote
