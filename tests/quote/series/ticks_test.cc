/*
 * Tests the three tick listings: ordinary ticks, time and sales, and extended-hours ticks. Each
 * call validates the security and window before consulting the permission gate and before any
 * request text is recorded, then builds a text whose id, market and datatype depend on the session
 * and window kind. Decoding resolves field offsets per page, so pages with other layouts, a
 * missing optional field or a code without NUL still give rows, while a missing required field on
 * any page fails the whole call. The last test checks that request records decode from JSON
 * strictly.
 */
#include "quote/series/ticks.h"

#include <gtest/gtest.h>

#include "internal/support/json_out.h"
#include "quote/core/errors.h"
#include "support/fake_series.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::kSeriesFloat;
using testing::kSeriesPacked;
using testing::kSeriesText;
using testing::kSeriesUnsigned;
using testing::MaskInstance;
using testing::PackDecimal;
using testing::SeriesPage;
using testing::SeriesReply;
using testing::Replies;
using testing::RowsFromReply;

Time at(int64_t unix) { return Time::FromUnix(unix, 0, 0); }

// Serializes rows through WriteRows; the writer must not fail, and an empty vector comes out as
// null.
std::string json(const std::vector<Tick>& rows) {
  JsonWriter w;
  WriteRows(w, rows);
  EXPECT_FALSE(w.failed());
  return w.str();
}

// A permission gate that always allows, so the extended-hours cases reach the request text.
Status allow(std::string_view) { return {}; }

TEST(TicksTest, RequestTexts) {
  // Padding on both parts is trimmed in every text below.
  const Security s{" 600000 ", " UNQS "};
  struct Case {
    std::string name;
    std::function<Status(const RowsQuery<Tick>&)> run;
    std::string text;
  };
  // A count window sends start=-count&end=0 and datatype without 75, a range sends its seconds and
  // adds 75. Time and sales negates the count, so 0 stays 0 and -5 becomes 5. Pre-market uses id
  // 261, post-market 262 by count or 305 by range, mapping UNQS to UUSA and UNYN to UUSD; a range
  // with start equal to end passes.
  const Case cases[] = {
      {"ticks by count",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityTicks(Context::Background(), {s, {20, {}, {}}}, q);
         return Status{};
       },
       "id=205&instance=N&zipversion=3&code=600000&market=UNQS&start=-20&end=0&datatype=1,5,10,12,18,49&"
       "TraceDetail=0"},
      {"ticks by range",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityTicks(Context::Background(), {s, {0, at(1710000000), at(1710003600)}}, q);
         return Status{};
       },
       "id=205&instance=N&zipversion=3&code=600000&market=UNQS&start=1710000000&end=1710003600&"
       "datatype=1,5,10,12,18,49,75&TraceDetail=0"},
      {"time and sales, count 0",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityTimeAndSalesTicks(Context::Background(), {s, 0}, q);
         return Status{};
       },
       "id=230&market=UNQS&code=600000&start=0&end=0&datatype=1,5,10,12,18,49"},
      {"time and sales, negative count",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityTimeAndSalesTicks(Context::Background(), {s, -5}, q);
         return Status{};
       },
       "id=230&market=UNQS&code=600000&start=5&end=0&datatype=1,5,10,12,18,49"},
      {"pre-market by count",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityExtendedHoursTicks(Context::Background(), {s, "pre_market", {7, {}, {}}}, allow, q);
         return Status{};
       },
       "id=261&market=UUSA&code=600000&start=-7&end=0&datatype=1,5,10,12,18,49"},
      {"post-market by count",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityExtendedHoursTicks(Context::Background(), {{"AAPL", "UNYN"}, "post_market", {7, {}, {}}},
                                              allow, q);
         return Status{};
       },
       "id=262&market=UUSD&code=AAPL&start=-7&end=0&datatype=1,5,10,12,18,49"},
      {"post-market by range",
       [&](const RowsQuery<Tick>& q) {
         (void)listSecurityExtendedHoursTicks(Context::Background(),
                                              {s, "post_market", {0, at(1710000000), at(1710000000)}}, allow, q);
         return Status{};
       },
       "id=305&market=UUSA&code=600000&datatype=1,5,10,12,18,49,75&start=1710000000&end=1710000000"},
  };
  for (const Case& c : cases) {
    // A page with no rows is enough, since results are ignored and only the request text is
    // checked.
    auto replies = Replies({SeriesReply({SeriesPage(testing::TickFields(false), {})})});
    (void)c.run(RowsFromReply<Tick>(replies));
    ASSERT_EQ(replies->texts.size(), 1u) << c.name;
    // The instance value is masked to N, so the comparison does not depend on it.
    EXPECT_EQ(MaskInstance(replies->texts.front(), "N"), c.text) << c.name;
  }
}

TEST(TicksTest, ValidationComesFirst) {
  const QueryWindow count{5, {}, {}};
  struct Case {
    Security security;
    std::string session;
    QueryWindow window;
    std::string err;
  };
  // Errors come in this order: code, market, forbidden characters, session, then window. Session
  // must match exactly, so case, a leading space or emptiness fails. A window may not mix count
  // and bounds, needs count above zero or both bounds, and end may not precede start.
  const Case cases[] = {
      {{" ", " "}, "pre_market", count, "security.code is required"},
      {{"600000", " "}, "pre_market", count, "security.market is required"},
      {{"600000&id=1", "USHA"}, "pre_market", count, "security.code must not contain &, =, CR, LF or NUL"},
      {{"600000", "US\nHA"}, "pre_market", count, "security.market must not contain &, =, CR, LF or NUL"},
      {{"600000", "USHA"}, "Pre_market", count, R"(session must be "pre_market" or "post_market")"},
      {{"600000", "USHA"}, " post_market", count, R"(session must be "pre_market" or "post_market")"},
      {{"600000", "USHA"}, "", count, R"(session must be "pre_market" or "post_market")"},
      {{"600000", "USHA"}, "post_market", {5, at(1), {}}, "window must set count or start/end, not both"},
      {{"600000", "USHA"}, "post_market", {-1, {}, {}}, "window.count must be positive"},
      {{"600000", "USHA"}, "post_market", {0, at(1), {}}, "window requires positive count or both start and end"},
      {{"600000", "USHA"}, "post_market", {0, at(2), at(1)}, "window.end is before window.start"},
  };
  for (const Case& c : cases) {
    auto replies = Replies({});
    bool gateAsked = false;
    auto gate = [&](std::string_view) -> Status {
      gateAsked = true;
      return {};
    };
    auto ext = listSecurityExtendedHoursTicks(Context::Background(), {c.security, c.session, c.window}, gate,
                                              RowsFromReply<Tick>(replies));
    ASSERT_FALSE(ext);
    EXPECT_EQ(ext.error().message(), c.err);
    // The gate is consulted only after validation passes.
    EXPECT_FALSE(gateAsked) << c.err;
    // Ordinary ticks have no session, so only the non-session cases apply.
    if (!c.err.starts_with("session")) {
      auto ticks = listSecurityTicks(Context::Background(), {c.security, c.window}, RowsFromReply<Tick>(replies));
      ASSERT_FALSE(ticks);
      EXPECT_EQ(ticks.error().message(), c.err);
    }
    // Time and sales takes a count of 3 instead of a window, so only security errors apply.
    if (c.err.starts_with("security")) {
      auto tas = listSecurityTimeAndSalesTicks(Context::Background(), {c.security, 3}, RowsFromReply<Tick>(replies));
      ASSERT_FALSE(tas);
      EXPECT_EQ(tas.error().message(), c.err);
    }
    EXPECT_TRUE(replies->texts.empty()) << c.err;
  }
}

TEST(TicksTest, PermissionGateRefusesBeforeSending) {
  auto replies = Replies({});
  std::string feature;
  auto gate = [&](std::string_view f) -> Status {
    feature = f;
    // With a null first argument this refuses, and the error matches both the US realtime and the
    // general permission error.
    return requireUSARealtimePermission(nullptr, f);
  };
  auto r = listSecurityExtendedHoursTicks(Context::Background(), {{"AAPL", "UNQS"}, "pre_market", {5, {}, {}}}, gate,
                                          RowsFromReply<Tick>(replies));
  ASSERT_FALSE(r);
  // The gate is asked with the public method name as the feature.
  EXPECT_EQ(feature, "Client.ListSecurityExtendedHoursTicks");
  EXPECT_TRUE(Is(r.error(), ErrUSRealtimePermission));
  EXPECT_TRUE(Is(r.error(), ErrPermission));
  EXPECT_TRUE(replies->texts.empty());
}

TEST(TicksTest, PagesWithAnotherLayoutAreResolvedAgain) {
  // Page 1: the usual layout with ask order ids. Page 2: other offsets, no
  // field 75, a ten-byte code without NUL. Page 3: no code at all.
  const std::vector<testing::HxFieldSpec> reordered = {
      {49, kSeriesFloat, 8, 0}, {18, kSeriesPacked, 4, 0}, {12, kSeriesUnsigned, 4, 0},
      {10, kSeriesPacked, 4, 0}, {1, kSeriesUnsigned, 4, 0}, {5, kSeriesText, 10, 0}};
  const std::vector<testing::HxFieldSpec> noCode = {
      {1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0}, {12, kSeriesUnsigned, 4, 0},
      {18, kSeriesPacked, 4, 0},  {49, kSeriesPacked, 4, 0}, {75, kSeriesUnsigned, 2, 0}};
  // In the first page 1050 at two decimals is 10.5, the float 300 is the volume and 77 the ask
  // order id; the second row's price 0x80000000 comes out null, and its zero count and zero order
  // id are left out.
  const std::vector<testing::HxPageSpec> pages = {
      SeriesPage(testing::TickFields(true),
                 {{std::string("600000"), 1700000000u, PackDecimal(1050, 2), 1u, PackDecimal(2, 0), 300.0, 77u},
                  {std::string("600000"), 1700000003u, 0x80000000u, 2u, 0u, 0.0, 0u}}),
      SeriesPage(reordered, {{1200.0, PackDecimal(3, 0), 0u, PackDecimal(99, 1), 0xFFFFFFFFu,
                              std::string("USZA000001")}}),
      SeriesPage(noCode, {{1700000009u, PackDecimal(5, 0), 4u, PackDecimal(1, 0), PackDecimal(6, 0), 9u}}),
  };
  // Plain and unzip3 row encodings must decode to the same rows.
  for (auto mode : {testing::HxRows::kPlain, testing::HxRows::kUnzip3}) {
    auto replies = Replies({SeriesReply(pages, mode)});
    // Four rows come back although the window count is 3.
    auto rows = listSecurityTicks(Context::Background(), {{"600000", "USHA"}, {3, {}, {}}}, RowsFromReply<Tick>(replies));
    ASSERT_TRUE(rows) << rows.error().message();
    // The reordered page gives time 0xFFFFFFFF as 4294967295 and reads all ten code bytes; the
    // last page has no code, so code is empty, and its packed field 49 gives volume 6; although it
    // declares field 75 with value 9, that row has no ask_order_id.
    EXPECT_EQ(json(*rows),
              R"([{"code":"600000","time":1700000000,"price":10.5,"volume":300,"deal_type":1,)"
              R"("transaction_count":2,"ask_order_id":77},)"
              R"({"code":"600000","time":1700000003,"price":null,"volume":0,"deal_type":2},)"
              R"({"code":"USZA000001","time":4294967295,"price":9.9,"volume":1200,"deal_type":0,)"
              R"("transaction_count":3},)"
              R"({"code":"","time":1700000009,"price":5,"volume":6,"deal_type":4,"transaction_count":1}])");
  }
}

TEST(TicksTest, FieldFailuresAndEmptyReplies) {
  struct Case {
    uint32_t dropped;
    std::string err;
  };
  // Fields 1, 10, 49, 12 and 18 are each required.
  for (const Case& c : {Case{1, "field 1 missing"}, Case{10, "field 10 missing"}, Case{49, "field 49 missing"},
                        Case{12, "field 12 missing"}, Case{18, "field 18 missing"}}) {
    auto fields = testing::TickFields(false);
    for (auto& f : fields) {
      // Renaming the id to 999 removes the field from the second page only.
      if (f.id == c.dropped) f.id = 999;
    }
    // A valid first page comes before, so every page is checked, not just the first.
    auto replies = Replies({SeriesReply({SeriesPage(testing::TickFields(false), {}), SeriesPage(fields, {})})});
    auto rows = listSecurityTicks(Context::Background(), {{"600000", "USHA"}, {3, {}, {}}}, RowsFromReply<Tick>(replies));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), c.err);
  }
  // A value too short to read names its field.
  auto fields = testing::TickFields(false);
  fields[3].length = 2;  // field 12
  // The row gives one value per field of TickFields(false).
  auto shortField = Replies({SeriesReply({SeriesPage(fields, {{std::string("1"), 1u, 1u, 1u, 1u, 1.0}})})});
  auto rows = listSecurityTicks(Context::Background(), {{"1", "USZA"}, {1, {}, {}}}, RowsFromReply<Tick>(shortField));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "field 12 missing");

  // A page with no rows is a success with no ticks, which serializes as null.
  auto empty = Replies({SeriesReply({SeriesPage(testing::TickFields(true), {})})});
  auto none = listSecurityTicks(Context::Background(), {{"1", "USZA"}, {1, {}, {}}}, RowsFromReply<Tick>(empty));
  ASSERT_TRUE(none);
  EXPECT_EQ(json(*none), "null");

  testing::ReplyHead head;
  head.data_length = 0;
  // A reply head with zero data length, unlike an empty page, is ErrNoData.
  auto noData = Replies({testing::EncodeReplyBody(head, {})});
  auto nd = listSecurityTicks(Context::Background(), {{"1", "USZA"}, {1, {}, {}}}, RowsFromReply<Tick>(noData));
  ASSERT_FALSE(nd);
  EXPECT_TRUE(Is(nd.error(), ErrNoData));
}

TEST(TicksTest, RequestRecordsBindStrictly) {
  SecurityExtendedHoursTicksRequest req;
  // DecodeStrict fills the nested security and window objects.
  ASSERT_TRUE(json::DecodeStrict(
      R"({"security":{"code":"AAPL","market":"UNQS"},"session":"pre_market","window":{"count":5}})", req));
  EXPECT_EQ(req.window.count, 5);
  SecurityTicksRequest ticks;
  EXPECT_TRUE(json::DecodeStrict(
      R"({"security":{"code":"1","market":"USZA"},"window":{"start":"2024-03-15T09:30:00+08:00","end":"2024-03-15T10:00:00+08:00"}})",
      ticks));
  // The +08:00 offset is applied: 09:30 there is 01:30 UTC, 1710466200.
  EXPECT_EQ(ticks.window.start.unix_sec, 1710466200);
  // A top-level count is not a field of the ticks request, so strict decoding refuses it; the same
  // JSON suits time and sales.
  EXPECT_FALSE(json::DecodeStrict(R"({"security":{"code":"1","market":"USZA"},"count":5})", ticks));
  SecurityTimeAndSalesTicksRequest tas;
  EXPECT_TRUE(json::DecodeStrict(R"({"security":{"code":"1","market":"USZA"},"count":5})", tas));
  // A count given as a string, with no security, is refused.
  EXPECT_FALSE(json::DecodeStrict(R"({"count":"5"})", tas));
}

}  // namespace
}  // namespace quote
