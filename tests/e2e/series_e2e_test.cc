// Ticks, intraday bars, call auctions, order books, capital flows, financial
// snapshots and price-volume levels through CallAlloc against the fake quote
// server: the exact texts sent, their order, and the exact responses.
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/methods.h"
#include "support/e2e.h"
#include "support/fake_series.h"
#include "support/local_zone.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::FakeStep;
using testing::HxFieldSpec;
using testing::kSeriesFloat;
using testing::kSeriesPacked;
using testing::kSeriesText;
using testing::kSeriesUnsigned;
using testing::PackDecimal;
using testing::SeriesPage;
using testing::SeriesReply;

// This value in a packed or unsigned column is written as null, as the `time` 571 bar and the
// second auction row show.
constexpr uint32_t kNoValue = 0x80000000u;

// `Sent` and `seen_` let each test compare only the texts it caused. The fixture's first `Sent()`
// call in a test drops anything sent during setup.
class SeriesE2E : public testing::E2ETest {
 protected:
  // The texts received since the last call, instance digits masked.
  std::vector<std::string> Sent() {
    auto all = quote_.requestTexts();
    std::vector<std::string> out;
    // Instance digits differ between runs, so each text is masked to `instance=N` before
    // comparing.
    for (size_t i = seen_; i < all.size(); ++i) out.push_back(testing::MaskInstance(all[i], "N"));
    // Moving `seen_` to the end means a later `Sent()` returns only newer texts. An empty result
    // proves that a run of calls sent nothing.
    seen_ = all.size();
    return out;
  }
  void Answer(const std::string& key, std::string body) { quote_.AnswerRequest(key, FakeStep::Reply(std::move(body))); }
  // Logs in again with an account whose permissions lack US realtime data.
  void UseAccountWithoutUSRealtime() {
    // The open session is closed first, so the next `auth` must read the saved session written
    // below.
    Call("_close");
    ASSERT_TRUE(testing::WriteSavedSession(dir_, "bob", "sid=36,1"));
    // Only the prefix is checked, because the rest of the auth answer is not part of these tests.
    ASSERT_EQ(Call("auth", R"({"session_dir":")" + dir_ + R"("})").rfind(R"({"ok":true,)", 0), 0u);
  }
  static std::string Permission() {
    return Fail("permission_denied", "account lacks permission for this request");
  }

  size_t seen_ = 0;
};

// ---- ticks ----

const std::vector<HxFieldSpec> kReorderedTickFields = {
    {49, kSeriesFloat, 8, 0},  {18, kSeriesPacked, 4, 0}, {12, kSeriesUnsigned, 4, 0},
    {10, kSeriesPacked, 4, 0}, {1, kSeriesUnsigned, 4, 0}, {5, kSeriesText, 10, 0}};

// Two pages with different column orders in one reply. The decoder must map columns by field id on
// each page, not by position.
std::string tickReply() {
  return SeriesReply({
      SeriesPage(testing::TickFields(true),
                 {{std::string("600000"), 1700000000u, PackDecimal(1050, 2), 1u, PackDecimal(2, 0), 300.0, 77u},
                  {std::string("600000"), 1700000003u, PackDecimal(1049, 2), 2u, 0u, 100.0, 0u}}),
      SeriesPage(kReorderedTickFields,
                 {{1200.0, PackDecimal(3, 0), 0u, PackDecimal(1051, 2), 1700000006u, std::string("600000")}}),
  });
}

// The second tick has no `transaction_count` or `ask_order_id`, because both were sent as 0. The
// third keeps `"deal_type":0` yet also has no `ask_order_id`, since its page lacks that field.
constexpr const char* kTicksJson =
    R"([{"code":"600000","time":1700000000,"price":10.5,"volume":300,"deal_type":1,"transaction_count":2,)"
    R"("ask_order_id":77},{"code":"600000","time":1700000003,"price":10.49,"volume":100,"deal_type":2},)"
    R"({"code":"600000","time":1700000006,"price":10.51,"volume":1200,"deal_type":0,"transaction_count":3}])";

// Pages of one reply count together toward its records: two compressed pages
// of 131,072 and 131,073 rows answer query_failed (the second page is not
// decompressed).
TEST_F(SeriesE2E, PagesPastTheReplyRecordLimitAnswerQueryFailed) {
  // Rows are all zero bytes, so only their count matters. `HxRowWidth` sizes the buffer to exactly
  // `rows` rows of the tick layout.
  auto page = [](uint32_t rows) {
    testing::HxPageSpec spec;
    spec.fields = testing::TickFields(false);
    spec.row_count = rows;
    spec.rows.assign(size_t{rows} * testing::HxRowWidth(spec), '\0');
    return testing::EncodeHxPageItem(spec, testing::HxRows::kUnzip3Runs);
  };
  // 131,072 + 131,073 = 262,145 rows in one reply. Each page is built separately, so the test
  // hinges on the two counts being added together.
  Answer("id=205", testing::EncodeReplyBody(testing::ReplyHead{}, {page(131072), page(131073)}));
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})"),
            QueryFailed());
}

// A corporate action keeps its row's text as sent, as its summary and as an
// unknown clause: one unzip3 page of a few KB whose 350 rows hold 65,000
// bytes of control characters each would make 68 MB of text (and several
// times that written as escapes), past the reply's text limit: query_failed.
TEST_F(SeriesE2E, CorporateActionTextsPastTheReplyTextLimitAnswerQueryFailed) {
  testing::HxPageSpec spec;
  spec.fields = {{1, kSeriesUnsigned, 4, 0}, {471, kSeriesText, 65000, 0}};
  // Each row is a 4-byte date followed by 65,000 bytes of 0x01. With 350 rows that is 22,750,000
  // bytes. Keeping it three times gives about 68 MB before escaping.
  for (int i = 0; i < 350; ++i) {
    testing::AppendU32(spec.rows, 20240620);
    spec.rows.append(65000, '\x01');
  }
  spec.row_count = 350;
  Answer("id=211", testing::EncodeReplyBody(testing::ReplyHead{},
                                            {testing::EncodeHxPageItem(spec, testing::HxRows::kUnzip3Runs)}));
  EXPECT_EQ(Call("list_security_corporate_actions", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
}

TEST_F(SeriesE2E, TicksByCountAndRangeWithALayoutChange) {
  Sent();
  Answer("id=205", tickReply());
  // The code ` 600000 ` is trimmed before sending. A count of 3 is sent as `start=-3&end=0`.
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":" 600000 ","market":"USHA"},"window":{"count":3}})"),
            Ok(kTicksJson));
  // The same reply answers a time range too, but the range request asks for field 75 besides the
  // count request's fields.
  Answer("id=205", tickReply());
  EXPECT_EQ(Call("list_security_ticks",
                 R"({"security":{"code":"600000","market":"USHA"},)"
                 R"("window":{"start":"2024-03-15T09:30:00+08:00","end":"2024-03-15T10:00:00+08:00"}})"),
            Ok(kTicksJson));
  // 2024-03-15T09:30:00+08:00 is 01:30 UTC, that is 1710460800 + 5400 = 1710466200. 10:00+08:00 is
  // 1710468000.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=205&instance=N&zipversion=3&code=600000&market=USHA&start=-3&end=0&"
                        "datatype=1,5,10,12,18,49&TraceDetail=0",
                        "id=205&instance=N&zipversion=3&code=600000&market=USHA&start=1710466200&end=1710468000&"
                        "datatype=1,5,10,12,18,49,75&TraceDetail=0"}));
}

TEST_F(SeriesE2E, TimeAndSalesAndExtendedHoursTicks) {
  Sent();
  // A default step answers every request with the same tick reply, so four calls with different
  // ids need no per-key setup.
  quote_.SetDefaultStep(FakeStep::Reply(tickReply()));
  // A count of -5 is sent as `start=5`, so this method passes a count with its sign flipped. The
  // window-based methods send `start=-count` instead.
  EXPECT_EQ(Call("list_security_time_and_sales_ticks", R"({"security":{"code":"600000","market":"USHA"},"count":-5})"),
            Ok(kTicksJson));
  // Extended-hours requests swap the market code. `UNQS` is sent as `UUSA`, and both `UNYN` and
  // `UNYA` as `UUSD`. Pre-market uses id 261 and post-market id 262.
  EXPECT_EQ(Call("list_security_extended_hours_ticks",
                 R"({"security":{"code":"AAPL","market":"UNQS"},"session":"pre_market","window":{"count":2}})"),
            Ok(kTicksJson));
  EXPECT_EQ(Call("list_security_extended_hours_ticks",
                 R"({"security":{"code":"IBM","market":"UNYN"},"session":"post_market","window":{"count":2}})"),
            Ok(kTicksJson));
  // A pre-market time range uses id 305 and asks for field 75. Start and end may be equal:
  // 04:00-04:00 is 08:00 UTC, which is 1710489600.
  EXPECT_EQ(Call("list_security_extended_hours_ticks",
                 R"({"security":{"code":"IBM","market":"UNYA"},"session":"pre_market",)"
                 R"("window":{"start":"2024-03-15T04:00:00-04:00","end":"2024-03-15T04:00:00-04:00"}})"),
            Ok(kTicksJson));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=230&market=USHA&code=600000&start=5&end=0&datatype=1,5,10,12,18,49&zipversion=2&"
                        "instance=N",
                        "id=261&market=UUSA&code=AAPL&start=-2&end=0&datatype=1,5,10,12,18,49&zipversion=2&"
                        "instance=N",
                        "id=262&market=UUSD&code=IBM&start=-2&end=0&datatype=1,5,10,12,18,49&zipversion=2&"
                        "instance=N",
                        "id=305&market=UUSD&code=IBM&datatype=1,5,10,12,18,49,75&start=1710489600&"
                        "end=1710489600&zipversion=2&instance=N"}));
}

TEST_F(SeriesE2E, TickEdgeReplies) {
  Sent();
  // Pages without rows: no ticks, written as null.
  Answer("id=205", SeriesReply({SeriesPage(testing::TickFields(true), {}), SeriesPage(kReorderedTickFields, {})}));
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})"),
            Ok("null"));
  // A reply without data.
  testing::ReplyHead none;
  none.data_length = 0;
  Answer("id=205", testing::EncodeReplyBody(none, {}));
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})"),
            Fail("no_data", "no data is available"));
  // A later page lacking a required field fails the whole call.
  auto fields = kReorderedTickFields;
  // Renaming field 49 to 48 removes a required field from the second page. The call fails even
  // though that page holds no rows.
  fields[0].id = 48;
  Answer("id=205", SeriesReply({SeriesPage(testing::TickFields(true), {}), SeriesPage(fields, {})}));
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})"),
            QueryFailed());
  // Each of the three calls sent one request. The failures happened while reading replies, not
  // during validation.
  EXPECT_EQ(Sent().size(), 3u);
}

// The page code comes from row 0 of the whole page, however the streamed
// response cuts a large page: row 1,024 carries another code, and an empty one
// follows it.
TEST_F(SeriesE2E, StreamedLargePageKeepsThePageCode) {
  constexpr size_t kRows = 1100;
  std::vector<testing::SeriesRow> rows = testing::SyntheticTickRows(kRows, true);
  // Every row's code is cleared except rows 0 and 1,024. The answer shows whether codes come from
  // each row or from the page's first row.
  for (auto& row : rows) row[0] = std::string();
  rows[0][0] = std::string("600000");
  rows[1024][0] = std::string("600001");
  // Both encodings are tried, since the cut points of a streamed page can differ between plain and
  // unzip3 rows.
  for (testing::HxRows mode : {testing::HxRows::kPlain, testing::HxRows::kUnzip3}) {
    Answer("id=205", SeriesReply({SeriesPage(testing::TickFields(true), rows)}, mode));
    const std::string got =
        Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":1100}})");
    ASSERT_EQ(got.rfind(R"({"ok":true,"data":[{"code":"600000","time":1700000000,)", 0), 0u) << got.substr(0, 200);
    size_t codes = 0;
    // Every `"code":"` key must read `600000`, including the one for row 1,024. Their count must
    // equal the 1,100 rows.
    for (size_t at = got.find(R"("code":")"); at != std::string::npos; at = got.find(R"("code":")", at + 1)) {
      EXPECT_EQ(got.compare(at, 15, R"("code":"600000")"), 0) << "row " << codes;
      ++codes;
    }
    EXPECT_EQ(codes, kRows);
  }
}

TEST_F(SeriesE2E, TickValidationSendsNothing) {
  Sent();
  // Each case is refused before sending. They are a blank code, a count together with a start, a
  // code holding `&`, a blank market, a session name in the wrong case, and a negative
  // extended-hours count.
  const std::pair<const char*, const char*> cases[] = {
      {"list_security_ticks", R"({"security":{"code":" ","market":"USHA"},"window":{"count":3}})"},
      {"list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3,"start":"2024-03-15T09:30:00Z"}})"},
      {"list_security_ticks", R"({"security":{"code":"600000&id=1","market":"USHA"},"window":{"count":3}})"},
      {"list_security_time_and_sales_ticks", R"({"security":{"code":"600000","market":" "}})"},
      {"list_security_extended_hours_ticks", R"({"security":{"code":"AAPL","market":"UNQS"},"session":"Pre_market","window":{"count":3}})"},
      {"list_security_extended_hours_ticks", R"({"security":{"code":"AAPL","market":"UNQS"},"session":"post_market","window":{"count":-1}})"},
  };
  for (const auto& [method, params] : cases) EXPECT_EQ(Call(method, params), QueryFailed()) << params;
  // A top-level `count` is an unknown key for this method, so the call answers invalid_params. The
  // time-and-sales method accepts it.
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"count":3})"),
            InvalidParams());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SeriesE2E, ExtendedHoursNeedTheUSRealtimePermission) {
  // After this login, extended-hours calls answer permission_denied without sending anything.
  UseAccountWithoutUSRealtime();
  Sent();
  EXPECT_EQ(Call("list_security_extended_hours_ticks",
                 R"({"security":{"code":"AAPL","market":"UNQS"},"session":"pre_market","window":{"count":2}})"),
            Permission());
  EXPECT_EQ(Call("list_security_extended_hours_intraday_bars",
                 R"({"security":{"code":"AAPL","market":"UNQS"},"session":"post_market","date":"20240315"})"),
            Permission());
  // Validation still comes first.
  EXPECT_EQ(Call("list_security_extended_hours_intraday_bars",
                 R"({"security":{"code":"AAPL","market":"UNQS"},"session":"post_market","date":"  "})"),
            QueryFailed());
  // No request went out for the two refused calls or for the blank date.
  EXPECT_TRUE(Sent().empty());
  // The regular session needs no such permission.
  Answer("id=205", tickReply());
  EXPECT_EQ(Call("list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})"),
            Ok(kTicksJson));
}

// ---- intraday bars ----

TEST_F(SeriesE2E, IntradayBars) {
  Sent();
  // This first page carries the lead indicator, field 40. The second page omits it and lists its
  // fields in another order.
  const std::vector<HxFieldSpec> withLead = {{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0},
                                             {13, kSeriesFloat, 8, 0},   {19, kSeriesFloat, 8, 0},
                                             {40, kSeriesPacked, 4, 0}};
  const std::vector<HxFieldSpec> withoutLead = {{19, kSeriesFloat, 8, 0}, {13, kSeriesFloat, 8, 0},
                                                {10, kSeriesPacked, 4, 0}, {1, kSeriesUnsigned, 4, 0}};
  // `PackDecimal(-25, 1)` is -2.5. The `kNoValue` price and lead indicator of the time 571 row
  // become null, but its float zeros stay 0.
  const std::string reply =
      SeriesReply({SeriesPage(withLead, {{570u, PackDecimal(1050, 2), 1000.0, 10500.0, PackDecimal(-25, 1)},
                                         {571u, kNoValue, 0.0, 0.0, kNoValue}}),
                   SeriesPage(withoutLead, {{20000.0, 2000.0, PackDecimal(1000, 2), 572u}})});
  // The third bar's missing field 40 is written as `lead_indicator` 0, not null.
  // `PackDecimal(1000, 2)` prints as 10.
  const std::string bars =
      R"([{"time":570,"price":10.5,"volume":1000,"turnover":10500,"lead_indicator":-2.5},)"
      R"({"time":571,"price":null,"volume":0,"turnover":0,"lead_indicator":null},)"
      R"({"time":572,"price":10,"volume":2000,"turnover":20000,"lead_indicator":0}])";
  Answer("id=207", reply);
  // The regular-session date is sent untrimmed as `date= 20240315`. A missing date is sent as
  // `date=`.
  EXPECT_EQ(Call("list_security_intraday_bars", R"({"security":{"code":"600000","market":"USHA"},"date":" 20240315"})"),
            Ok(bars));
  Answer("id=207", reply);
  // Extended-hours bars trim the date before sending and swap `UNYA` for `UUSD`. A `USHA` market
  // is sent unchanged, with pre-market on id 263 and post-market on 264.
  EXPECT_EQ(Call("list_security_intraday_bars", R"({"security":{"code":"600000","market":"USHA"}})"), Ok(bars));
  Answer("id=264", reply);
  EXPECT_EQ(Call("list_security_extended_hours_intraday_bars",
                 R"({"security":{"code":"IBM","market":"UNYA"},"session":"post_market","date":" 20240315 "})"),
            Ok(bars));
  Answer("id=263", reply);
  EXPECT_EQ(Call("list_security_extended_hours_intraday_bars",
                 R"({"security":{"code":"600000","market":"USHA"},"session":"pre_market","date":"20240315"})"),
            Ok(bars));
  EXPECT_EQ(Call("list_security_intraday_bars", R"({"security":{"code":"600000","market":"USHA"},"date":"1&id=2"})"),
            QueryFailed());
  // The date `1&id=2` was refused locally, so only four texts appear.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=207&instance=N&zipversion=3&code=600000&market=USHA&datatype=1,10,13,19,40&date= 20240315",
                        "id=207&instance=N&zipversion=3&code=600000&market=USHA&datatype=1,10,13,19,40&date=",
                        "id=264&instance=N&zipversion=3&code=IBM&market=UUSD&datatype=1,10,13,19,40&date=20240315",
                        "id=263&instance=N&zipversion=3&code=600000&market=USHA&datatype=1,10,13,19,40&date=20240315"}));
  // A first page without field 13 fails.
  Answer("id=207", SeriesReply({SeriesPage({{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0},
                                            {19, kSeriesFloat, 8, 0}}, {})}));
  EXPECT_EQ(Call("list_security_intraday_bars", R"({"security":{"code":"600000","market":"USHA"}})"), QueryFailed());
}

// ---- call auctions ----

const std::vector<HxFieldSpec> kAuctionFields = {{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0},
                                                 {27, kSeriesFloat, 8, 0},   {33, kSeriesFloat, 4, 0},
                                                 {49, kSeriesFloat, 8, 0}};

TEST_F(SeriesE2E, CallAuctionOpeningWindowIsExchangeTime) {
  Sent();
  // Infinite and NaN floats in the second row are written as null, like the `kNoValue` price.
  const double inf = std::numeric_limits<double>::infinity();
  const std::string reply = SeriesReply(
      {SeriesPage(kAuctionFields, {{1710465300u, PackDecimal(1050, 2), 1500.0, 2500.0, 300.0},
                                   {1710465310u, kNoValue, inf, -inf, std::numeric_limits<double>::quiet_NaN()}})});
  const std::string quotes =
      R"([{"time":1710465300,"price":10.5,"cur_volume":300,"bid2_vol":1500,"ask2_vol":2500},)"
      R"({"time":1710465310,"price":null,"cur_volume":null,"bid2_vol":null,"ask2_vol":null}])";
  // The process zone is changed three times. The sent window must not move, so the date must be
  // read in the exchange's offset and not in local time.
  for (const char* tz : {"EST5EDT", "JST-9", "UTC0"}) {
    testing::LocalZone zone(tz);
    Answer("id=204", reply);
    EXPECT_EQ(Call("list_security_call_auction_quotes",
                   R"({"security":{"code":"600000","market":"USHA"},"phase":"opening",)"
                   R"("date":"2024-03-15T20:00:00+08:00"})"),
              Ok(quotes))
        << tz;
    // The same day written in another offset.
    Answer("id=204", reply);
    // 00:30-05:00 is 13:30+08:00 on the same day. So both dates name 2024-03-15 at the exchange.
    EXPECT_EQ(Call("list_security_call_auction_quotes",
                   R"({"security":{"code":"600000","market":"USHA"},"phase":"opening",)"
                   R"("date":"2024-03-15T00:30:00-05:00"})"),
              Ok(quotes))
        << tz;
  }
  // The opening window runs from 09:15 to 09:25+08:00: 1710460800 + 4500 = 1710465300 to
  // 1710465900.
  const std::string opening =
      "id=204&instance=N&zipversion=3&code=600000&market=USHA&datatype=1,10,27,33,49&start=1710465300&"
      "end=1710465900";
  // Three zones with two calls each gives six identical texts.
  EXPECT_EQ(Sent(), std::vector<std::string>(6, opening));
}

TEST_F(SeriesE2E, CallAuctionWindowsAndValidation) {
  Sent();
  // A custom window's equal start and end, 14:57+08:00, are sent as 1710485820 twice.
  Answer("id=204", SeriesReply({SeriesPage(kAuctionFields, {{1710486000u, PackDecimal(1, 0), 2.0, 3.0, 4.0}})}));
  EXPECT_EQ(Call("list_security_call_auction_quotes",
                 R"({"security":{"code":"600000","market":"USZA"},"phase":"custom",)"
                 R"("window":{"start":"2024-03-15T14:57:00+08:00","end":"2024-03-15T14:57:00+08:00"}})"),
            Ok(R"([{"time":1710486000,"price":1,"cur_volume":4,"bid2_vol":2,"ask2_vol":3}])"));
  // These are refused: a phase name in the wrong case, an opening with both a date and a window, a
  // closing with no window, a closing with only a start, and a custom window that ends before it
  // starts.
  const char* refused[] = {
      R"({"security":{"code":"600000","market":"USHA"},"phase":"Opening","date":"2024-03-15T20:00:00+08:00"})",
      R"({"security":{"code":"600000","market":"USHA"},"phase":"opening","date":"2024-03-15T20:00:00+08:00",)"
      R"("window":{"start":"2024-03-15T14:57:00+08:00","end":"2024-03-15T15:00:00+08:00"}})",
      R"({"security":{"code":"600000","market":"USHA"},"phase":"closing"})",
      R"({"security":{"code":"600000","market":"USHA"},"phase":"closing","window":{"start":"2024-03-15T14:57:00+08:00"}})",
      R"({"security":{"code":"600000","market":"USHA"},"phase":"custom",)"
      R"("window":{"start":"2024-03-15T14:57:01+08:00","end":"2024-03-15T14:57:00+08:00"}})",
  };
  for (const char* params : refused) EXPECT_EQ(Call("list_security_call_auction_quotes", params), QueryFailed()) << params;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"id=204&instance=N&zipversion=3&code=600000&market=USZA&"
                                              "datatype=1,10,27,33,49&start=1710485820&end=1710485820"}));
}

// ---- order books ----

std::vector<HxFieldSpec> bookFields() {
  std::vector<HxFieldSpec> f = {{5, kSeriesText, 10, 0}};
  // These are the 20 price and volume fields of five bid and five ask levels, after the text code
  // field 5. The datatype sent lists only these 20.
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    f.push_back({id, kSeriesPacked, 4, 0});
  }
  return f;
}

// One row: bids at base - level, asks at base + level, volumes 100 * level.
testing::SeriesRow bookRow(const std::string& code, int64_t base) {
  // Each level adds a price, then a volume, matching the pairs of ids in `bookFields`. Bids come
  // first.
  testing::SeriesRow row = {code};
  for (int level = 1; level <= 5; ++level) {
    row.push_back(PackDecimal(base - level, 2));
    row.push_back(PackDecimal(100 * level, 0));
  }
  for (int level = 1; level <= 5; ++level) {
    row.push_back(PackDecimal(base + level, 2));
    row.push_back(PackDecimal(100 * level, 0));
  }
  return row;
}

// The elements joined into a JSON array (appended in place: g++ 12 reports a
// false -Wrestrict for "[" + ... chains in optimised builds).
std::string jsonArray(std::initializer_list<std::string> elements) {
  std::string out("[");
  // A comma is added only once `out` holds more than the opening `[`, so the first element gets
  // none.
  for (const std::string& e : elements) out.append(out.size() > 1 ? "," : "").append(e);
  return out.append("]");
}

std::string bookJson(const std::string& code, const std::string& market, int64_t base) {
  // This builds the expected price text. For example, 999 cents is `9.99` and 1001 cents is
  // `10.01`. A whole-unit price has no fraction, and trailing zeros of the fraction are dropped.
  auto levels = [&](int sign) {
    std::string out = "[";
    for (int level = 1; level <= 5; ++level) {
      if (level > 1) out += ",";
      const int64_t cents = base + sign * level;
      std::string price = std::to_string(cents / 100);
      if (cents % 100 != 0) {
        std::string frac = std::to_string(cents % 100);
        // A one-digit remainder such as 5 cents must print as `.05`, not `.5`.
        if (frac.size() == 1) frac = "0" + frac;
        while (frac.back() == '0') frac.pop_back();
        price += "." + frac;
      }
      out += R"({"price":)" + price + R"(,"volume":)" + std::to_string(100 * level) + "}";
    }
    return out + "]";
  };
  // Depth is written as the string `"5"`, the value accepted in the params. `"10"` is refused
  // below.
  return R"({"security":{"code":")" + code + R"(","market":")" + market + R"("},"depth":"5","bids":)" + levels(-1) +
         R"(,"asks":)" + levels(1) + "}";
}

TEST_F(SeriesE2E, OrderBooksOneRequestPerMarketGroup) {
  Sent();
  // The USHA group's page key is 600000; its second row is reported under
  // that code too. The USZA reply carries a full code of its own.
  quote_.AnswerRequest("market=USHA", FakeStep::Reply(SeriesReply({SeriesPage(
                                          bookFields(), {bookRow("600000", 1000), bookRow("600000", 2000)})})));
  quote_.AnswerRequest("market=USZA",
                       FakeStep::Reply(SeriesReply({SeriesPage(bookFields(), {bookRow("USHA601988", 500)})})));
  // The securities are grouped by market in order of first appearance. In USHA, ` 600000 ` and the
  // repeated 600000 become `600000,600036`. Answers follow the reply rows, not the requested list,
  // so 600036 gets no entry of its own.
  EXPECT_EQ(Call("list_security_order_books",
                 R"({"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"},)"
                 R"({"code":" 600036 ","market":"USHA"},{"code":"600000","market":"USHA"}],"depth":"5"})"),
            Ok(jsonArray({bookJson("600000", "USHA", 1000), bookJson("600000", "USHA", 2000),
                          bookJson("601988", "USHA", 500)})));
  const std::string datatype = "datatype=24,25,26,27,28,29,150,151,154,155,30,31,32,33,34,35,152,153,156,157";
  // One request per market group. The order matches the first appearance of each market.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=200&instance=N&zipversion=3&codelist=600000,600036&market=USHA&" + datatype,
                        "id=200&instance=N&zipversion=3&codelist=000001&market=USZA&" + datatype}));

  // No rows in any group: an empty list, not null.
  quote_.SetDefaultStep(FakeStep::Reply(SeriesReply({SeriesPage(bookFields(), {})})));
  // An empty group reply gives `[]` here, unlike the tick methods' `null`.
  EXPECT_EQ(Call("list_security_order_books", R"({"securities":[{"code":"600000","market":"USHA"}]})"), Ok("[]"));
  // A missing level-5 field fails the call.
  auto fields = bookFields();
  // Changing the last level-5 field id from 157 to 158 removes a required field.
  fields.back().id = 158;
  Answer("id=200", SeriesReply({SeriesPage(fields, {})}));
  EXPECT_EQ(Call("list_security_order_books", R"({"securities":[{"code":"600000","market":"USHA"}]})"), QueryFailed());
  Sent();
  // These are refused before sending: an empty list, depth `"10"`, and a code or market holding
  // `,` or `&`.
  for (const char* params : {R"({"securities":[],"depth":"10"})",
                             R"({"securities":[{"code":"600000","market":"USHA"}],"depth":"10"})",
                             R"({"securities":[{"code":"600000","market":"USHA"},{"code":"1,2","market":"US&A"}]})"}) {
    EXPECT_EQ(Call("list_security_order_books", params), QueryFailed()) << params;
  }
  EXPECT_TRUE(Sent().empty());
}

// The groups' replies count together: two groups of 65,536 and 32,768
// books of 32 fields, each inside a reply's fields (2,097,152), pass them as
// one result.
TEST_F(SeriesE2E, OrderBooksOfAllGroupsCountAsOneReply) {
  // 21 book fields plus 11 filler fields give 32 fields per book. The filler values are 0.
  auto books = [](const std::string& code, size_t n) {
    std::vector<HxFieldSpec> fields = bookFields();
    for (uint32_t id = 1000; id < 1011; ++id) fields.push_back({id, kSeriesPacked, 4, 0});
    testing::SeriesRow row = bookRow(code, 1000);
    row.resize(fields.size(), PackDecimal(0, 0));
    return SeriesReply({SeriesPage(fields, std::vector<testing::SeriesRow>(n, row))});
  };
  const std::string params =
      R"({"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}]})";
  quote_.AnswerRequest("market=USHA", FakeStep::Reply(books("600000", 65536)));
  quote_.AnswerRequest("market=USZA", FakeStep::Reply(books("000001", 32768)));
  // 65,536 × 32 = 2,097,152 fields, and 32,768 × 32 = 1,048,576. Each fits the limit alone, but
  // together they make 3,145,728, so the call fails.
  EXPECT_EQ(Call("list_security_order_books", params), QueryFailed());
  // Each group alone answers.
  quote_.AnswerRequest("market=USHA", FakeStep::Reply(books("600000", 65536)));
  // The USHA group alone has exactly 2,097,152 fields, so reaching the limit is allowed.
  std::string alone = Call("list_security_order_books", R"({"securities":[{"code":"600000","market":"USHA"}]})");
  EXPECT_EQ(alone.rfind(R"({"ok":true,"data":[)", 0), 0u) << alone.substr(0, 200);
}

// The result is written inside the call's deadline: a call whose replies were
// read in time but whose writing finds the deadline passed answers timeout,
// with nothing of the result in it.
TEST_F(SeriesE2E, WritingPastTheDeadlineAnswersTimeout) {
  // About 2 MB of JSON: more than the writer writes between two looks.
  std::vector<testing::SeriesRow> rows(6000, bookRow("600000", 1000));
  quote_.SetDefaultStep(FakeStep::Reply(SeriesReply({SeriesPage(bookFields(), rows)})));
  const std::string params = R"({"securities":[{"code":"600000","market":"USHA"}]})";
  const std::string written = Call("list_security_order_books", params);
  ASSERT_EQ(written.rfind(R"({"ok":true,"data":[)", 0), 0u) << written.substr(0, 200);
  // The result must be longer than two strides. This ensures the writer checks the deadline at
  // least once after it begins writing.
  ASSERT_GT(written.size(), 2 * JsonWriter::kDeadlineStride);

  // The hook returns the current time as the deadline, so the first deadline check while writing
  // finds it passed.
  capi::SetWritingDeadlineForTesting([](Context::Clock::time_point) { return Context::Clock::now(); });
  const std::string late = Call("list_security_order_books", params);
  // The hook is cleared before asserting, so a failed expectation cannot leave it set for later
  // calls.
  capi::SetWritingDeadlineForTesting(nullptr);
  EXPECT_EQ(late, Fail("timeout", "request timed out"));

  // The next call writes its whole result again.
  EXPECT_EQ(Call("list_security_order_books", params), written);
}

// ---- capital flows ----

std::vector<HxFieldSpec> flowFields() {
  std::vector<HxFieldSpec> f = {{5, kSeriesText, 10, 0}};
  // These are the 15 float fields after code field 5. `flowRow` fills them in this order with
  // `base`, `base + 1`, and so on up to `base + 14`.
  for (uint32_t id : {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262}) {
    f.push_back({id, kSeriesFloat, 8, 0});
  }
  return f;
}

testing::SeriesRow flowRow(const std::string& code, double base) {
  testing::SeriesRow row;
  row.reserve(16);
  row.emplace_back(std::in_place_type<std::string>, code);
  for (int i = 0; i < 15; ++i) row.emplace_back(base + i);
  return row;
}

std::string flowJson(const std::string& code, const std::string& market, int base) {
  // These keys are in the same order as the 15 field ids of `flowFields`, so key `i` has the value
  // `base + i`.
  const char* keys[] = {"turnover",          "active_buy_x_large",  "active_sell_x_large", "active_buy_large",
                        "active_sell_large", "passive_buy_x_large", "passive_sell_x_large", "passive_buy_large",
                        "passive_sell_large", "active_buy_small",   "active_sell_small",   "active_buy_medium",
                        "active_sell_medium", "passive_buy_medium", "passive_sell_medium"};
  std::string out = R"({"security":{"code":")" + code + R"(","market":")" + market + R"("})";
  for (int i = 0; i < 15; ++i) out += ",\"" + std::string(keys[i]) + "\":" + std::to_string(base + i);
  return out + "}";
}

TEST_F(SeriesE2E, DailyCapitalFlowsInGroupOrder) {
  Sent();
  quote_.AnswerRequest("market=USZA", FakeStep::Reply(SeriesReply({SeriesPage(flowFields(), {flowRow("000001", 100)})})));
  // Two pages with different layouts; the second page's key is a full code.
  auto reordered = flowFields();
  // Both the field list and the row are reversed, leaving the code in first place. Each value
  // still matches its field id, so the decoded numbers equal an unreversed row.
  std::reverse(reordered.begin() + 1, reordered.end());
  testing::SeriesRow reversedRow = flowRow("USHA600036", 300);
  std::reverse(reversedRow.begin() + 1, reversedRow.end());
  quote_.AnswerRequest("market=USHA", FakeStep::Reply(SeriesReply({SeriesPage(flowFields(), {flowRow("600000", 200)}),
                                                                   SeriesPage(reordered, {reversedRow})})));
  // The key ` 000002 ` has spaces, which are trimmed in the answer.
  quote_.AnswerRequest("market=33", FakeStep::Reply(SeriesReply({SeriesPage(flowFields(), {flowRow(" 000002 ", 400)})})));
  // Answers follow group order, not request order. USZA comes first, then both USHA rows from
  // their two pages, then the group sent as `market=33`, whose row is written with market `USZA`.
  EXPECT_EQ(Call("list_security_daily_capital_flows",
                 R"({"securities":[{"code":"000001","market":"USZA"},{"code":"600000","market":"USHA"},)"
                 R"({"code":"000002","market":"33"},{"code":"600036","market":"USHA"}]})"),
            Ok(jsonArray({flowJson("000001", "USZA", 100), flowJson("600000", "USHA", 200),
                          flowJson("600036", "USHA", 300), flowJson("000002", "USZA", 400)})));
  const std::string datatype = "datatype=5,19,223,224,225,226,227,228,229,230,237,238,259,260,261,262";
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=30&instance=N&zipversion=3&codelist=000001&market=USZA&" + datatype,
                        "id=30&instance=N&zipversion=3&codelist=600000,600036&market=USHA&" + datatype,
                        "id=30&instance=N&zipversion=3&codelist=000002&market=33&" + datatype}));
  quote_.SetDefaultStep(FakeStep::Reply(SeriesReply({SeriesPage(flowFields(), {})})));
  // With no rows in the reply the answer is `[]`. An empty securities list is refused before
  // sending.
  EXPECT_EQ(Call("list_security_daily_capital_flows", R"({"securities":[{"code":"600000","market":"USHA"}]})"),
            Ok("[]"));
  EXPECT_EQ(Call("list_security_daily_capital_flows", R"({"securities":[]})"), QueryFailed());
}

// ---- financial snapshots ----

std::string snapshotReply(uint32_t valueField, const std::vector<std::pair<std::string, double>>& rows) {
  std::vector<testing::SeriesRow> out;
  // Each row is a code, a fixed `as_of` time (2024-03-15 00:00 UTC), and the value in
  // `valueField`.
  for (const auto& [code, value] : rows) out.push_back({code, 1710460800u, value});
  // One page per row: each page's code key names its security.
  std::vector<testing::HxPageSpec> pages;
  for (const auto& row : out) {
    pages.push_back(SeriesPage({{5, kSeriesText, 10, 0}, {1, kSeriesUnsigned, 4, 0}, {valueField, kSeriesFloat, 8, 0}},
                               {row}));
  }
  return SeriesReply(pages);
}

TEST_F(SeriesE2E, FinancialSnapshotsFieldByFieldAndGroupByGroup) {
  Sent();
  // Requests: total shares USZA, total shares usha, float shares USZA, float shares usha.
  quote_.AnswerRequest("id=201", FakeStep::Reply(snapshotReply(402, {{"000001", 1.9e10}, {"000002", 1.1e10}})));
  // `USZA300750` was not requested in the usha group, and its value 5 appears nowhere in the
  // answer.
  quote_.AnswerRequest("id=201", FakeStep::Reply(snapshotReply(402, {{"USHA600000", 2.1e10}, {"USZA300750", 5}})));
  quote_.AnswerRequest("id=201", FakeStep::Reply(snapshotReply(407, {{"000001", 1.8e10}})));
  // Two rows give 600000's float shares. The answer keeps the later value, 2.05e10.
  quote_.AnswerRequest("id=201", FakeStep::Reply(snapshotReply(407, {{"600000", 2.0e10}, {"600000", 2.05e10}})));
  // ` USZA ` joins the USZA group, and the repeated 000001 is sent once. The market `usha` keeps
  // its case in the request and the answer. The repeated `total_shares` adds no request, and
  // 688981, with no values, is written with only its security.
  EXPECT_EQ(Call("list_security_financial_snapshots",
                 R"({"securities":[{"code":"000001","market":"USZA"},{"code":"600000","market":"usha"},)"
                 R"({"code":"000002","market":"USZA"},{"code":"000001","market":" USZA "},{"code":"688981","market":"usha"}],)"
                 R"("fields":["total_shares","float_shares","total_shares"]})"),
            Ok(R"([{"security":{"code":"000001","market":"USZA"},"total_shares":{"as_of":1710460800,"value":19000000000},)"
               R"("float_shares":{"as_of":1710460800,"value":18000000000}},)"
               R"({"security":{"code":"600000","market":"usha"},"total_shares":{"as_of":1710460800,"value":21000000000},)"
               R"("float_shares":{"as_of":1710460800,"value":20500000000}},)"
               R"({"security":{"code":"000002","market":"USZA"},"total_shares":{"as_of":1710460800,"value":11000000000}},)"
               R"({"security":{"code":"688981","market":"usha"}}])"));
  // Requests are made field by field. Each field goes to every market group before the next field
  // starts.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=201&instance=N&zipversion=3&codelist=000001,000002&market=USZA&datatype=402",
                        "id=201&instance=N&zipversion=3&codelist=600000,688981&market=usha&datatype=402",
                        "id=201&instance=N&zipversion=3&codelist=000001,000002&market=USZA&datatype=407",
                        "id=201&instance=N&zipversion=3&codelist=600000,688981&market=usha&datatype=407"}));
  // These are refused before sending: `fields` missing, a field name in the wrong case, and an
  // empty securities list.
  for (const char* params : {R"({"securities":[{"code":"600000","market":"USHA"}]})",
                             R"({"securities":[{"code":"600000","market":"USHA"}],"fields":["Total_shares"]})",
                             R"({"securities":[],"fields":["total_shares"]})"}) {
    EXPECT_EQ(Call("list_security_financial_snapshots", params), QueryFailed()) << params;
  }
  EXPECT_TRUE(Sent().empty());
}

// ---- price-volume levels ----

TEST_F(SeriesE2E, PriceVolumeLevelsResolveEveryPage) {
  Sent();
  // This page lacks code field 5, so its rows take the requested security exactly as given,
  // untrimmed ` 600000 ` with `usha`. The request text still carries the trimmed `code=600000`.
  const std::vector<HxFieldSpec> volumeOnly = {{13, kSeriesFloat, 8, 0}, {14, kSeriesFloat, 8, 0}};
  const std::vector<HxFieldSpec> full = {{5, kSeriesText, 10, 0},   {1, kSeriesUnsigned, 4, 0},
                                         {10, kSeriesPacked, 4, 0}, {13, kSeriesFloat, 8, 0},
                                         {14, kSeriesFloat, 8, 0},  {15, kSeriesFloat, 8, 0},
                                         {18, kSeriesFloat, 8, 0}};
  // Field 13 is volume, 14 out-volume, 15 in-volume, and 18 transaction count.
  Answer("id=10", SeriesReply({SeriesPage(volumeOnly, {{400.0, 100.0}, {0.0, 50.0}}),
                               SeriesPage(full, {{std::string("600001"), 570u, PackDecimal(1050, 2), 200.0, 50.0,
                                                  120.0, 7.0}})}));
  // Without field 15, in-volume is volume minus out-volume: 400 - 100 = 300, and 0 - 50 = -50.
  // `out_volume_rate` is out-volume times 100 over volume: 100 × 100 / 400 = 25. With zero volume
  // the rate is left out. The full page's code 600001 keeps the requested market `usha`.
  EXPECT_EQ(Call("list_security_price_volume_levels", R"({"security":{"code":" 600000 ","market":"usha"}})"),
            Ok(R"([{"security":{"code":" 600000 ","market":"usha"},"volume":400,"out_volume":100,"in_volume":300,)"
               R"("out_volume_rate":25},)"
               R"({"security":{"code":" 600000 ","market":"usha"},"volume":0,"out_volume":50,"in_volume":-50},)"
               R"({"security":{"code":"600001","market":"usha"},"time":570,"price":10.5,"volume":200,)"
               R"("out_volume":50,"in_volume":120,"transaction_count":7,"out_volume_rate":25}])"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "id=10&instance=N&zipversion=3&market=usha&code=600000&datatype=1,10,13,18,14,15"}));
  // The first page is valid and empty, but the second lacks field 13. Every page is checked, so
  // the call fails.
  Answer("id=10", SeriesReply({SeriesPage(volumeOnly, {}), SeriesPage({{14, kSeriesFloat, 8, 0}}, {})}));
  EXPECT_EQ(Call("list_security_price_volume_levels", R"({"security":{"code":"600000","market":"USHA"}})"),
            QueryFailed());
  // An empty market is refused before any request is sent.
  EXPECT_EQ(Call("list_security_price_volume_levels", R"({"security":{"code":"600000","market":""}})"),
            QueryFailed());
}

}  // namespace
}  // namespace quote
