/*
 * Tests parseRowsPacket, which checks a reply packet's head and then passes each counted HxFile
 * page item, in order, to a decoder that appends rows into decoderItems storage. The recDecoder
 * here stores one u32 field per row and can fail on a chosen value. It also logs resets and the
 * vector capacity after every page, which lets the tests check page order, when Reset is called
 * and how storage grows. Cases cover head errors and push notices, bad item lengths and formats,
 * an empty packet, the per-reply row limit and the JSON form written by WriteRows.
 */
#include "quote/rows.h"

#include <gtest/gtest.h>

#include <cstring>

#include "quote/errors.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::EncodeHxPageItem;
using testing::EncodeReplyBody;
using testing::HxPageSpec;
using testing::ReplyHead;

// The body is sized before copying, and N is set to the body length so the parser reads exactly
// these bytes.
void fill(marketwire::Packet& p, std::string_view body) {
  ASSERT_TRUE(p.EnsureBodySize(static_cast<int64_t>(body.size())));
  if (!body.empty()) std::memcpy(p.Body.data(), body.data(), body.size());
  p.N = static_cast<int64_t>(body.size());
}

// One u32 field (id 1) per row, valued base + row.
HxPageSpec u32Page(uint32_t rows, uint32_t base) {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}};
  for (uint32_t r = 0; r < rows; ++r) testing::AppendU32(spec.rows, base + r);
  spec.rowCount = rows;
  return spec;
}

struct Rec {
  uint32_t v = 0;
};

// Records field 1 of each row; fails on a chosen value; counts resets and
// the capacity after each page.
class recDecoder final : public hxPageDecoder<Rec> {
 public:
  Status AppendHxPage(const marketwire::HxPage& page) override {
    // appendPageRows calls the callback once per row with a fresh slot; an error returned from the
    // callback stops the page and is passed back.
    Status st = items_.appendPageRows(page, [&](int64_t row, Rec& slot) -> Status {
      auto v = page.Uint32(row, 1);
      if (!v) return Error::New("field 1 missing");
      if (failOn && *v == *failOn) return Error::New("bad row");
      slot.v = *v;
      return {};
    });
    // Capacity is recorded even when a row fails, so the size of capacities counts the pages that
    // were handed to the decoder.
    capacities.push_back(items_.Result().capacity());
    return st;
  }
  void Reset() override {
    ++resets;
    items_.Reset();
  }
  std::vector<Rec>& Result() override { return items_.Result(); }

  std::optional<uint32_t> failOn;
  int resets = 0;
  std::vector<size_t> capacities;

 private:
  decoderItems<Rec> items_;
};

// Uses a throwaway decoder unless the caller passes one to inspect afterwards, and returns "ok" or
// the error message.
std::string parseErr(std::string_view body, recDecoder* dec = nullptr) {
  marketwire::Packet p;
  fill(p, body);
  recDecoder local;
  Status st = parseRowsPacket(p, dec ? *dec : local);
  return st ? std::string("ok") : std::string(st.error().message());
}

TEST(RowsPacketTest, HeadErrors) {
  recDecoder dec;
  // Sixteen zero bytes fail the head check before any page work, so Reset is never called.
  EXPECT_EQ(parseErr(std::string(16, '\0'), &dec), "headdata length error");
  EXPECT_EQ(dec.resets, 0);

  const std::string item = EncodeHxPageItem(u32Page(1, 5));
  {
    ReplyHead h;
    h.dataLength = 0;
    marketwire::Packet p;
    // A dataLength of zero reports ErrNoData, which matches both the quote and the protocol
    // sentinel, and again leaves the decoder unreset.
    fill(p, EncodeReplyBody(h, {item}));
    recDecoder d;
    Status st = parseRowsPacket(p, d);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrNoData));
    EXPECT_TRUE(Is(st.error(), protocol::ErrNoData));
    EXPECT_EQ(d.resets, 0);
  }
  struct Case {
    uint32_t type, instance;
    uint16_t format;
    std::string item, want;
  };
  // Recognised push packets are reported as errors named by type and instance. For format 2, any
  // non-blank item text is appended after "MarketAutoPush: ". Type 10124 with instance 9 is not a
  // push, so its item is checked like a normal page.
  const Case cases[] = {
      {10100, 1, 1, item, "OldMarketAutoPush"},
      {10123, 0, 1, item, "用户帐户踢出通知[UserAccountKickNotification]"},
      {10123, 7, 1, item, "KickUsers"},
      {10124, 0, 2, "market closed", "MarketAutoPush: market closed"},
      {10124, 0, 2, "  ", "MarketAutoPush"},
      // Not a push the reader recognises (instance set): the item checks run.
      {10124, 9, 1, item, "ok"},
      {10124, 9, 2, "text", "row packet only supports HxFile data format[2]"},
  };
  for (const auto& c : cases) {
    ReplyHead h;
    h.packetType = c.type;
    h.instanceId = c.instance;
    h.dataFormat = c.format;
    EXPECT_EQ(parseErr(EncodeReplyBody(h, {c.item})), c.want) << c.type << "/" << c.instance;
  }
}

TEST(RowsPacketTest, ItemErrors) {
  const std::string item = EncodeHxPageItem(u32Page(2, 5));
  {
    ReplyHead h;
    // dataCount claims two items but only one follows. The second length prefix lies past the
    // body, at offset 17 (head) + item + 4 (prefix).
    h.dataCount = 2;
    std::string body = EncodeReplyBody(h, {item});
    EXPECT_EQ(parseErr(body), "row packet page 1 length prefix exceeds packet body: offset=" +
                                  std::to_string(17 + item.size() + 4) + " body=" + std::to_string(body.size()));
  }
  {
    ReplyHead h;
    // The 5-byte item "00000" is too short for the 6-byte Hx version header.
    EXPECT_EQ(parseErr(EncodeReplyBody(h, {"00000"})), "row packet page 0 length 5 shorter than Hx version header 6");
  }
  {
    // The first item announces 100 bytes but only 50 follow.
    std::string body = testing::EncodePacketHead(ReplyHead{}, 54, 1);
    testing::AppendU32(body, 100);
    body.append(50, '0');
    ASSERT_EQ(body.size(), 71u);
    // The offset of 21 is the 17-byte head plus the 4-byte prefix, and the body of 71 adds the 50
    // bytes that follow, far short of the announced 100.
    EXPECT_EQ(parseErr(body), "row packet page 0 length 100 exceeds packet body: offset=21 body=71");
  }
  {
    ReplyHead h;
    h.dataFormat = 0x0002;
    EXPECT_EQ(parseErr(EncodeReplyBody(h, {item})), "row packet only supports HxFile data format[2]");
  }
  for (uint16_t compression : {1, 2, 0x80}) {
    ReplyHead h;
    // Compression sits in the high byte of dataFormat and the HxFile format 1 in the low byte; any
    // non-zero compression is refused.
    h.dataFormat = static_cast<uint16_t>(compression << 8 | 1);
    EXPECT_EQ(parseErr(EncodeReplyBody(h, {item})),
              "row packet does not support compressed items (compression " + std::to_string(compression) + ")");
  }
  {
    ReplyHead h;
    std::string bad = item;
    // Changing one header byte makes the version unknown, and the error lists the six header bytes
    // as read.
    bad[4] = '7';
    EXPECT_EQ(parseErr(EncodeReplyBody(h, {bad})), "unsupported hx version [48 48 48 48 55 48]");
  }
  {
    // A page whose rows overrun its payload: the page builder's error passes through.
    HxPageSpec spec = u32Page(2, 5);
    spec.rowCount = 3;
    ReplyHead h;
    std::string body = EncodeReplyBody(h, {EncodeHxPageItem(spec)});
    EXPECT_NE(parseErr(body), "ok");
  }
}

TEST(RowsPacketTest, EmptyAndCountedItems) {
  ReplyHead h;
  // No counted items means success even though dataLength is non-zero: the decoder is reset once
  // and its result stays empty.
  h.dataCount = 0;
  h.dataLength = 10;
  recDecoder dec;
  EXPECT_EQ(parseErr(EncodeReplyBody(h, {}), &dec), "ok");
  EXPECT_EQ(dec.resets, 1);
  EXPECT_TRUE(dec.Result().empty());

  // Bytes after the last counted item are not looked at.
  ReplyHead one;
  one.dataCount = 1;
  recDecoder d2;
  EXPECT_EQ(parseErr(EncodeReplyBody(one, {EncodeHxPageItem(u32Page(2, 10)), "junk"}), &d2), "ok");
  ASSERT_EQ(d2.Result().size(), 2u);
}

TEST(RowsPacketTest, PagesInOrderAndGrowth) {
  const std::vector<std::string> items = {
      EncodeHxPageItem(u32Page(3, 100)),
      EncodeHxPageItem(u32Page(4, 200), testing::HxRows::kUnzip3),
      EncodeHxPageItem(u32Page(1, 300), testing::HxRows::kPlain, true),
  };
  marketwire::Packet p;
  fill(p, EncodeReplyBody(ReplyHead{}, items));
  recDecoder dec;
  ASSERT_TRUE(parseRowsPacket(p, dec));
  std::vector<uint32_t> got;
  for (const Rec& r : dec.Result()) got.push_back(r.v);
  EXPECT_EQ(got, (std::vector<uint32_t>{100, 101, 102, 200, 201, 202, 203, 300}));
  // Storage first fits exactly (3 rows, then 3+4=7), then doubles to 14 when one more row arrives.
  EXPECT_EQ(dec.capacities, (std::vector<size_t>{3, 7, 14}));
  // Reset runs once per parse, before the first page.
  EXPECT_EQ(dec.resets, 1);

  // The same packet again: Reset keeps the storage.
  ASSERT_TRUE(parseRowsPacket(p, dec));
  EXPECT_EQ(dec.Result().size(), 8u);
  EXPECT_EQ(dec.capacities.back(), 14u);
}

TEST(RowsPacketTest, RowErrorEndsTheWalk) {
  recDecoder dec;
  // 102 is the third row of the first page, so the walk stops there and the second page is never
  // handed over.
  dec.failOn = 102;
  const std::vector<std::string> items = {EncodeHxPageItem(u32Page(4, 100)), EncodeHxPageItem(u32Page(1, 200))};
  EXPECT_EQ(parseErr(EncodeReplyBody(ReplyHead{}, items), &dec), "bad row");
  EXPECT_EQ(dec.capacities.size(), 1u);  // the second page was never handed over
}

TEST(RowsPacketTest, RowLimit) {
  decoderItems<Rec> items;
  // grow takes a count of rows to add. Reaching exactly kMaxRowsPerReply succeeds, one more fails
  // with 262145 against 262144, and the stored size stays at the limit.
  ASSERT_TRUE(items.grow(kMaxRowsPerReply - 1));
  ASSERT_TRUE(items.grow(1));
  Status st = items.grow(1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "row count 262145 exceeds limit 262144");
  EXPECT_EQ(items.Result().size(), static_cast<size_t>(kMaxRowsPerReply));
}

TEST(RowsPacketTest, WriteRows) {
  struct Num {
    int v;
    void Write(JsonWriter& w) const { w.Int(v); }
  };
  JsonWriter a;
  WriteRows(a, std::vector<Num>{});
  // An empty vector is written as null, not as [].
  EXPECT_EQ(a.str(), "null");
  JsonWriter b;
  WriteRows(b, std::vector<Num>{{1}, {2}});
  EXPECT_EQ(b.str(), "[1,2]");
}

}  // namespace
}  // namespace quote
