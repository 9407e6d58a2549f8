/*
 * Tests parseRowsPacket, which reads a reply head, walks its counted page items and hands each
 * HxFile page to an HxPageDecoder. It also tests DecoderItems, which grows the result per page
 * under the reply's record budget and the call's context. barDecoder resolves the time and price
 * fields, caches the code text and appends one Bar per row; the error paths come back as exact
 * messages. barSpec builds pages whose values can be traced back to the row number, and setBody
 * loads an encoded body into a packet.
 */
#include "quote/decode/rows_packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/protocol/errors.h"
#include "internal/support/budget.h"
#include "quote/decode/field_values.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::HxPageSpec;
using testing::HxRows;
using testing::ReplyHead;

std::string msg(const Error& e) { return std::string(e.message()); }

// One decoded row: time from field 1, price from field 10, code from the page's code text.
struct Bar {
  int64_t time = 0;
  double price = 0;
  std::string code;
};

class barDecoder : public HxPageDecoder<Bar> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override {
    // Field metas are looked up on the first page, and again when a page carries a nonzero layout
    // id unlike the last one; a zero layout id keeps the cached metas.
    if (!ready_ || (page.LayoutID() != 0 && page.LayoutID() != layoutId_)) {
      FieldMetaRequest reqs[] = {{1, &time_}, {10, &price_}};
      QUOTE_TRY(requireFieldMetas(page, reqs));
      ready_ = true;
      layoutId_ = page.LayoutID();
    }
    // key_ and code_ persist across pages, so each page hands the same code string to all its
    // rows.
    const std::string& code = cachedCodeString(page, key_, code_);
    return items.appendPageRows(page, [&](int64_t r, Bar& b) -> Status {
      // A test sets fail_on_row to make one row fail and so check that its error ends the walk.
      if (fail_on_row >= 0 && r == fail_on_row) return Error::New("row failed");
      // The trailing 1 and 10 repeat the field ids requested above.
      auto t = requireInt64WithMeta(page, r, time_, 1);
      if (!t) return t.error();
      auto p = requireFloat64WithMeta(page, r, price_, 10);
      if (!p) return p.error();
      b.time = *t;
      b.price = *p;
      b.code = code;
      return {};
    });
  }
  void Reset() override { items.Reset(); }
  std::vector<Bar>& Result() override { return items.Result(); }

  int64_t fail_on_row = -1;
  DecoderItems<Bar> items;

 private:
  bool ready_ = false;
  uint64_t layoutId_ = 0;
  marketwire::HxFieldMeta time_, price_;
  marketwire::HxCodeKey key_{};
  std::string code_;
};

// Row r holds time base+r and price PackDecimal(base+r, 1), so base 100, row 3 gives time 103 and
// price 10.3. Extension 5 gives every page the code 600000.
HxPageSpec barSpec(uint32_t rows, uint32_t base) {
  HxPageSpec spec;
  spec.fields = {{1, 4, 4}, {10, 2, 4}};
  spec.row_count = rows;
  for (uint32_t r = 0; r < rows; ++r) {
    testing::AppendU32(spec.rows, base + r);
    testing::AppendU32(spec.rows, testing::PackDecimal(base + r, 1));
  }
  spec.extensions = {{5, 1, "600000"}};
  return spec;
}

// EnsureBodySize comes first so the copy fits; the copy is skipped for an empty body, and n
// records the used length.
void setBody(marketwire::Packet& pkt, std::string_view body) {
  ASSERT_TRUE(pkt.EnsureBodySize(static_cast<int64_t>(body.size())).has_value());
  if (!body.empty()) std::memcpy(pkt.body.data(), body.data(), body.size());
  pkt.n = static_cast<int64_t>(body.size());
}

// Three pages in different row modes append in order: 3 rows (times 0..2), 4 rows (100..103) and 1
// row (200). bars[6] is the last row of the second page, time 103 and price 10.3.
TEST(RowsPacketTest, PagesInOrderAcrossRowModes) {
  std::string body = testing::EncodeReplyBody(
      ReplyHead{}, {testing::EncodeHxPageItem(barSpec(3, 0)), testing::EncodeHxPageItem(barSpec(4, 100), HxRows::kUnzip3),
                    testing::EncodeHxPageItem(barSpec(1, 200), HxRows::kPlain, true)});
  marketwire::Packet pkt;
  setBody(pkt, body);
  barDecoder dec;
  ASSERT_TRUE(parseRowsPacket(pkt, dec).has_value());
  const auto& bars = dec.Result();
  ASSERT_EQ(bars.size(), 8u);
  EXPECT_EQ(bars[2].time, 2);
  EXPECT_EQ(bars[3].time, 100);
  EXPECT_DOUBLE_EQ(bars[6].price, 10.3);
  EXPECT_EQ(bars[7].time, 200);
  EXPECT_EQ(bars[7].code, "600000");
}

// The pages of one reply count together toward its records: the page that
// would pass the limit is neither decompressed nor read.
TEST(RowsPacketTest, PagesOfAReplyShareItsRecordLimit) {
  std::string body = testing::EncodeReplyBody(
      ReplyHead{}, {testing::EncodeHxPageItem(barSpec(3, 0), HxRows::kUnzip3),
                    testing::EncodeHxPageItem(barSpec(4, 100), HxRows::kUnzip3)});
  marketwire::Packet pkt;
  setBody(pkt, body);
  barDecoder dec;
  budget::Scope scope(Context::Background());
  // Charging all but 6 records up front lets the first page (3) fit. The second page (4) would
  // reach kMaxRecords+1 = 262145, so it fails before being read and only the 3 bars stay.
  ASSERT_TRUE(budget::Records(budget::kMaxRecords - 6).has_value());
  Status st = parseRowsPacket(pkt, dec);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << msg(st.error());
  EXPECT_EQ(msg(st.error()), "reply record count 262145 exceeds limit 262144");
  EXPECT_EQ(dec.Result().size(), 3u);
}

TEST(RowsPacketTest, AnEndedCallStopsThePages) {
  // The page spans three strides of rows. With the context cancelled before the walk, it stops at
  // a periodic check before all rows are appended.
  std::string body = testing::EncodeReplyBody(ReplyHead{}, {testing::EncodeHxPageItem(barSpec(3 * budget::kStride, 0))});
  marketwire::Packet pkt;
  setBody(pkt, body);
  barDecoder dec;
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope scope(ended);
  Status st = parseRowsPacket(pkt, dec);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled)) << msg(st.error());
  EXPECT_LT(dec.Result().size(), 3 * budget::kStride);
}

// A row's bytes draw steps with it: a page of few wide rows (each row op may
// gather a wide text byte by byte) still ends at the call's deadline.
TEST(RowsPacketTest, AnEndedCallStopsWideRows) {
  marketwire::HxPage page;
  // No row data is needed: the fill ignores the page. The wide rows alone add enough steps to
  // reach a cancel check within 200 rows.
  page.row_count = 1000;  // fewer rows than a look's steps
  page.row_width = 8192;
  auto fill = [](int64_t, Bar&) -> Status { return {}; };
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope scope(ended);
    DecoderItems<Bar> items;
    Status st = items.appendPageRows(page, fill);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrCanceled)) << msg(st.error());
    EXPECT_LT(items.items.size(), 200u);
  }
  // Outside the cancelled scope the same page yields all 1000 rows, so only the cancellation
  // stopped the first run.
  DecoderItems<Bar> items;
  ASSERT_TRUE(items.appendPageRows(page, fill).has_value());
  EXPECT_EQ(items.items.size(), 1000u);
}

// The first page reserves exactly 3. Then 7 are needed, more than double 3, so capacity is exactly
// 7. Then 8 are needed, so capacity doubles to 14.
TEST(RowsPacketTest, GrowthDoubles) {
  DecoderItems<Bar> items;
  marketwire::HxPage page;
  auto fill = [](int64_t, Bar&) -> Status { return {}; };
  page.row_count = 3;
  ASSERT_TRUE(items.appendPageRows(page, fill).has_value());
  EXPECT_EQ(items.items.capacity(), 3u);
  page.row_count = 4;
  ASSERT_TRUE(items.appendPageRows(page, fill).has_value());
  EXPECT_EQ(items.items.capacity(), 7u);
  page.row_count = 1;
  ASSERT_TRUE(items.appendPageRows(page, fill).has_value());
  EXPECT_EQ(items.items.capacity(), 14u);
  EXPECT_EQ(items.items.size(), 8u);
}

// Each case must fail with its exact message.
TEST(RowsPacketTest, Errors) {
  std::string page = testing::EncodeHxPageItem(barSpec(2, 0));
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  std::vector<Case> cases;
  // Sixteen zero bytes are too short for the reply head.
  cases.push_back({"short", std::string(16, '\0'), "headdata length error"});
  {
    ReplyHead h;
    h.data_length = 0;
    cases.push_back({"no data", testing::EncodeReplyBody(h, {page}), "not data"});
  }
  {
    ReplyHead h;
    h.packet_type = 0x278B;
    h.instance_id = 0;
    cases.push_back({"kick account", testing::EncodeReplyBody(h, {page}),
                     "用户帐户踢出通知[UserAccountKickNotification]"});
    h.instance_id = 7;
    cases.push_back({"kick", testing::EncodeReplyBody(h, {page}), "KickUsers"});
    h.packet_type = 0x2774;
    cases.push_back({"old push", testing::EncodeReplyBody(h, {page}), "OldMarketAutoPush"});
  }
  {
    ReplyHead h;
    h.packet_type = 0x278C;
    h.instance_id = 0;
    h.data_format = 2;
    // A head of data length 8 and one item, then a four-byte prefix and the text; the push message
    // ends with that text.
    std::string body = testing::EncodePacketHead(h, 8, 1) + std::string(4, '\0') + "news";
    cases.push_back({"push", body, "MarketAutoPush: news"});
  }
  {
    ReplyHead h;
    h.data_count = 2;
    std::string body = testing::EncodeReplyBody(h, {page});
    // The offset is where the second length prefix would end: a 17-byte head, the first 4-byte
    // prefix, the page, then 4 more bytes.
    cases.push_back({"second prefix", body,
                     "row packet page 1 length prefix exceeds packet body: offset=" +
                         std::to_string(17 + page.size() + 4) + " body=" + std::to_string(body.size())});
  }
  {
    ReplyHead h;
    // The data format is refused before any item length is checked, so both short and overlong
    // items report the format.
    h.data_format = 2;
    cases.push_back({"kind", testing::EncodeReplyBody(h, {page}), "row packet only supports HxFile data format[2]"});
    // The item kind is checked before the item's lengths.
    cases.push_back({"kind before short item", testing::EncodeReplyBody(h, {"00000"}),
                     "row packet only supports HxFile data format[2]"});
    std::string body = testing::EncodePacketHead(h, 100, 1);
    AppendLE(body, uint32_t{100});
    body += std::string(50, '0');
    cases.push_back({"kind before long item", body, "row packet only supports HxFile data format[2]"});
    // A compressed page item is refused, after its length checks.
    h.data_format = 0x0101;
    cases.push_back({"compressed item", testing::EncodeReplyBody(h, {page}),
                     "row packet only supports HxFile data format[2]"});
    cases.push_back({"compressed short item", testing::EncodeReplyBody(h, {"00000"}),
                     "row packet page 0 length 5 shorter than Hx version header 6"});
    body = testing::EncodePacketHead(h, 100, 1);
    AppendLE(body, uint32_t{100});
    body += std::string(50, '0');
    cases.push_back(
        {"compressed long item", body, "row packet page 0 length 100 exceeds packet body: offset=21 body=71"});
  }
  cases.push_back({"short item", testing::EncodeReplyBody(ReplyHead{}, {"00000"}),
                   "row packet page 0 length 5 shorter than Hx version header 6"});
  {
    std::string body = testing::EncodePacketHead(ReplyHead{}, 100, 1);
    AppendLE(body, uint32_t{100});
    body += std::string(50, '0');
    cases.push_back({"long item", body, "row packet page 0 length 100 exceeds packet body: offset=21 body=71"});
  }
  // The six-byte version header is printed as its byte values.
  cases.push_back({"version", testing::EncodeReplyBody(ReplyHead{}, {"000070"}),
                   "unsupported hx version [48 48 48 48 55 48]"});
  for (const auto& c : cases) {
    marketwire::Packet pkt;
    setBody(pkt, c.body);
    barDecoder dec;
    dec.items.items.push_back(Bar{});
    auto st = parseRowsPacket(pkt, dec);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(msg(st.error()), c.want) << c.name;
  }
  marketwire::Packet pkt;
  ReplyHead empty_head;
  empty_head.data_length = 0;
  setBody(pkt, testing::EncodeReplyBody(empty_head, {page}));
  barDecoder dec;
  // An empty head maps to protocol::ErrNoData, so callers can tell it apart with Is.
  EXPECT_TRUE(Is(parseRowsPacket(pkt, dec).error(), protocol::ErrNoData));

  // A failing row ends the walk with its error.
  setBody(pkt, testing::EncodeReplyBody(ReplyHead{}, {page}));
  dec.fail_on_row = 1;
  EXPECT_EQ(msg(parseRowsPacket(pkt, dec).error()), "row failed");

  // No items: no records.
  ReplyHead no_items;
  // With a data count of zero, the page bytes after the head are never read and the result stays
  // empty.
  no_items.data_count = 0;
  setBody(pkt, testing::EncodeReplyBody(no_items, {page}));
  barDecoder empty;
  ASSERT_TRUE(parseRowsPacket(pkt, empty).has_value());
  EXPECT_TRUE(empty.Result().empty());
}

}  // namespace
}  // namespace quote
