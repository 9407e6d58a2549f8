// The sweep's shapes for the series methods: hx pages of the quote servers,
// thousands of rows whose float cells hold the long-formatting numbers, and
// requests whose codes, markets and dates are 64 KiB each. Where a method puts
// a request text into every record (a security of the request, a group's
// market), its count reaches the reply's text limit within a few hundred
// records, so an uncounted copy would make gigabytes instead. Lists of
// securities come near the request's 1 MiB, so that a pass quadratic in them
// runs far past the deadline; the merged calls (one request per market group
// or field) get replies each within the limits of a reply and together past
// them; and replies of many short records make texts counted per record (a
// page code, a date made from a number, a remark) add up past the answer's
// slack.
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "internal/codec/gbk.h"
#include "support/fake_series.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kLong = 64 * 1024;
constexpr uint32_t kNoValue = 0x80000000u;

double longNumber(size_t i) {
  const std::string_view s = kLongNumbers[i % std::size(kLongNumbers)];
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A packed decimal cell: a long mantissa at the most decimals, or no value.
uint32_t packedCell(size_t i) {
  switch (i % 3) {
    case 0: return PackDecimal(99999999, 7);
    case 1: return PackDecimal(-99999999, 0);
    default: return kNoValue;
  }
}

std::string reply(const std::vector<HxPageSpec>& pages) { return SeriesReply(pages, HxRows::kPlain); }

// Every request of the call is answered with `body`.
size_t serveAll(Fakes& f, std::string body, size_t requests = 1) {
  const size_t n = body.size() * requests;
  f.quote.SetDefaultStep(FakeStep::Reply(std::move(body)));
  return n;
}

// {"code":<64 KiB>,"market":<64 KiB>}
std::string longSecurity(int seed) {
  return R"({"code":)" + Quoted(LongText(kLong, seed)) + R"(,"market":)" + Quoted(LongText(kLong, seed + 1)) + "}";
}

// ---- K-lines and daily bars ----

constexpr size_t kKLineRows = 20000;

std::string kLineReply() {
  return reply({RowsPage({{1, kSeriesUnsigned, 4, 0},
                          {7, kSeriesFloat, 8, 0},
                          {8, kSeriesFloat, 8, 0},
                          {9, kSeriesFloat, 8, 0},
                          {11, kSeriesFloat, 8, 0},
                          {13, kSeriesFloat, 8, 0},
                          {19, kSeriesFloat, 8, 0}},
                         kKLineRows, [](size_t r, std::string& out) {
                           AppendU32(out, 1700000000u + static_cast<uint32_t>(r));
                           for (size_t c = 0; c < 6; ++c) AppendF64(out, longNumber(r + c));
                         })});
}

constexpr size_t kPrevCloseRows = 40000;

std::string prevCloseReply() {
  return reply(
      {RowsPage({{1, kSeriesUnsigned, 4, 0}, {6, kSeriesFloat, 8, 0}}, kPrevCloseRows, [](size_t r, std::string& out) {
        AppendU32(out, 20240101u + static_cast<uint32_t>(r));
        AppendF64(out, longNumber(r));
      })});
}

// ---- ticks ----

constexpr size_t kTickRows = 20000;

std::string tickReply() {
  return reply({RowsPage(TickFields(true), kTickRows, [](size_t r, std::string& out) {
    AppendText(out, "600000", 10);
    AppendU32(out, 1700000000u + static_cast<uint32_t>(r));
    AppendU32(out, packedCell(r));
    AppendU32(out, static_cast<uint32_t>(r % 3));
    AppendU32(out, packedCell(r + 1));
    AppendF64(out, longNumber(r));
    AppendU32(out, 0xFFFFFFFFu - static_cast<uint32_t>(r));
  })});
}

// ---- intraday bars and call auctions ----

constexpr size_t kBarRows = 20000;

std::string barReply() {
  return reply({RowsPage({{1, kSeriesUnsigned, 4, 0},
                          {10, kSeriesPacked, 4, 0},
                          {13, kSeriesFloat, 8, 0},
                          {19, kSeriesFloat, 8, 0},
                          {40, kSeriesPacked, 4, 0}},
                         kBarRows, [](size_t r, std::string& out) {
                           AppendU32(out, static_cast<uint32_t>(r));
                           AppendU32(out, packedCell(r));
                           AppendF64(out, longNumber(r));
                           AppendF64(out, longNumber(r + 1));
                           AppendU32(out, packedCell(r + 2));
                         })});
}

constexpr size_t kAuctionRows = 20000;

std::string auctionReply() {
  return reply({RowsPage({{1, kSeriesUnsigned, 4, 0},
                          {10, kSeriesPacked, 4, 0},
                          {27, kSeriesFloat, 8, 0},
                          {33, kSeriesFloat, 4, 0},
                          {49, kSeriesFloat, 8, 0}},
                         kAuctionRows, [](size_t r, std::string& out) {
                           AppendU32(out, 1710465300u + static_cast<uint32_t>(r));
                           AppendU32(out, packedCell(r));
                           AppendF64(out, longNumber(r));
                           AppendF32(out, 3.4028235e38f);
                           AppendF64(out, longNumber(r + 2));
                         })});
}

// ---- order books, capital flows and financial snapshots: one request per
// market group (and per field), every one answered ----

// Two groups, each one security of a 64 KiB code in a 256 KiB market: a copy
// of the market into each of a reply's records past the first look at the
// deadline (4,096 steps) would make more than a gigabyte.
constexpr size_t kGroupMarket = 256 * 1024;

std::string twoLongGroups() {
  std::string out = "[";
  for (int g = 0; g < 2; ++g) {
    if (g > 0) out += ",";
    out += R"({"code":)" + Quoted(LongText(kLong, 20 + g)) + R"(,"market":)" + Quoted(LongText(kGroupMarket, 11 + g)) +
           "}";
  }
  return out + "]";
}

constexpr size_t kBookRows = 10000;

std::string bookReply() {
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    fields.push_back({id, kSeriesPacked, 4, 0});
  }
  return reply({RowsPage(fields, kBookRows, [](size_t r, std::string& out) {
    AppendText(out, "600000", 10);
    for (size_t c = 0; c < 20; ++c) AppendU32(out, packedCell(r + c));
  })});
}

constexpr size_t kFlowRows = 10000;

std::string flowReply() {
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262}) {
    fields.push_back({id, kSeriesFloat, 8, 0});
  }
  return reply({RowsPage(fields, kFlowRows, [](size_t r, std::string& out) {
    AppendText(out, "000001", 10);
    for (size_t c = 0; c < 15; ++c) AppendF64(out, longNumber(r + c));
  })});
}

constexpr size_t kSnapshotRows = 8000;

// The rows of one field's request: codes of the group's market (none is one
// of the requested), and the value field of every field, so one body answers
// all of them.
std::string snapshotReply() {
  return reply({RowsPage({{5, kSeriesText, 10, 0},
                          {1, kSeriesUnsigned, 4, 0},
                          {402, kSeriesFloat, 8, 0},
                          {407, kSeriesFloat, 8, 0},
                          {1005, kSeriesFloat, 8, 0}},
                         kSnapshotRows, [](size_t r, std::string& out) {
                           AppendText(out, "600000", 10);
                           AppendU32(out, 1710460800u + static_cast<uint32_t>(r));
                           for (size_t c = 0; c < 3; ++c) AppendF64(out, longNumber(r + c));
                         })});
}

// ---- price-volume levels ----

constexpr size_t kLevelRows = 20000;

// Without a code field, so every row takes the request's security.
std::string levelReply(bool withCode) {
  std::vector<HxFieldSpec> fields = {{1, kSeriesUnsigned, 4, 0}, {10, kSeriesPacked, 4, 0}, {13, kSeriesFloat, 8, 0},
                                     {14, kSeriesFloat, 8, 0},   {15, kSeriesFloat, 8, 0},  {18, kSeriesFloat, 8, 0}};
  if (withCode) fields.insert(fields.begin(), {5, kSeriesText, 10, 0});
  return reply({RowsPage(fields, kLevelRows, [withCode](size_t r, std::string& out) {
    if (withCode) AppendText(out, "600000", 10);
    AppendU32(out, static_cast<uint32_t>(r));
    AppendU32(out, packedCell(r));
    for (size_t c = 0; c < 4; ++c) AppendF64(out, longNumber(r + c));
  })});
}

// ---- corporate actions ----

// A row's text (GBK, as the server sends it): clauses of every pattern with
// amounts of long digit runs, an unknown clause, padded with a long unknown
// text to `width` bytes.
std::string actionText(size_t r, size_t width) {
  std::string t = *codec::EncodeUTF8ToGBK(
      "2024-06-20(每10股派123456789012345678901234567890元，送0.000000000000000000001股、"
      "转增" +
      std::string(300, '9') + "股；配股1e308股,对价现金" + std::to_string(r) + "元,说明,");
  t += LongText(width > t.size() + 2 ? width - t.size() - 2 : 0, static_cast<int>(r % 7));
  t += ")$";
  t.resize(width, ' ');
  return t;
}

constexpr size_t kActionRows = 200;
constexpr size_t kActionWidth = 1000;
constexpr size_t kLongActionRows = 2;
constexpr uint16_t kLongActionWidth = 65000;

std::string actionReply() {
  auto page = [](size_t rows, uint16_t width) {
    return RowsPage({{1, kSeriesUnsigned, 4, 0}, {471, kSeriesText, width, 0}}, rows,
                    [width](size_t r, std::string& out) {
                      AppendU32(out, 20240620u);
                      AppendText(out, actionText(r, width), width);
                    });
  };
  return reply({page(kActionRows, kActionWidth), page(kLongActionRows, kLongActionWidth)});
}

std::string n(size_t v) { return std::to_string(v); }

// ---- requests of many short distinct securities ----

// Securities of a request that nears the 1 MiB request limit: each
// {"code":"<4>","market":"USHA"}, 32 bytes.
constexpr size_t kListSecurities = 32000;

// A code of its own for each index: four letters or digits (too short to be
// read as a market and a code).
std::string shortCode(size_t i) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(4, '0');
  for (size_t k = out.size(); k-- > 0; i /= kAlphabet.size()) out[k] = kAlphabet[i % kAlphabet.size()];
  return out;
}

std::string manySecurities(size_t count) {
  std::string out = "[";
  out.reserve(count * 33 + 2);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += R"({"code":")" + shortCode(i) + R"(","market":"USHA"})";
  }
  return out + "]";
}

// A reply holds at most 255 pages, and a page's rows share its code: one
// page for each of the last 250 requested securities (its code in field 5),
// `rows` rows each, each row's cells after the code appended by
// fill(row, bytes). The last ones, so a scan of the request's securities for
// a row's runs through nearly all of them.
constexpr size_t kListPages = 250;

std::string lastSecuritiesReply(const std::vector<HxFieldSpec>& fields, size_t rows,
                                const std::function<void(size_t, std::string&)>& fill) {
  std::vector<HxPageSpec> pages;
  pages.reserve(kListPages);
  for (size_t p = 0; p < kListPages; ++p) {
    const std::string code = shortCode(kListSecurities - kListPages + p);
    pages.push_back(RowsPage(fields, rows, [&](size_t r, std::string& row) {
      AppendText(row, code, 10);
      fill(p * rows + r, row);
    }));
  }
  return reply(pages);
}

std::vector<HxFieldSpec> bookFields() {
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    fields.push_back({id, kSeriesPacked, 4, 0});
  }
  return fields;
}

void bookCells(size_t r, std::string& out) {
  for (size_t c = 0; c < 20; ++c) AppendU32(out, packedCell(r + c));
}

std::vector<HxFieldSpec> flowFields() {
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262}) {
    fields.push_back({id, kSeriesFloat, 8, 0});
  }
  return fields;
}

void flowCells(size_t r, std::string& out) {
  for (size_t c = 0; c < 15; ++c) AppendF64(out, longNumber(r + c));
}

// Books and flows of a list request: two for each page's security (the
// request is what these shapes are about). At the request's limit a sound
// call and a repeat check of the securities as a scan stay within ten times
// each other; measured: sound 0.06-0.32 s CPU (a loaded machine), the
// grouping's repeat check or a pairwise one 1.1-1.8 s: 0.6 s between them.
constexpr size_t kListRowsPerPage = 2;
constexpr int kListTimeoutMs = 600;
// Rows near the reply's record limit (262,144), each assigned to its
// requested security. Measured: sound up to 1.25 s CPU, rows assigned by a
// scan of the requested securities 48 s: 7 s (the grouping's scan this call
// cannot tell from its rows: the books and flows above catch it).
constexpr size_t kSnapshotRowsPerPage = 1040;
constexpr int kSnapshotRowsTimeoutMs = 7'000;
// Calls that count their way to the text or field limit of a reply (and their
// long-params calls, with 1 MiB of request texts): up to 1.05 s of CPU on a
// loaded machine. Their deadline is not what they are about: a generous one,
// 5 x that.
constexpr int kTextLimitTimeoutMs = 5'500;

// ---- merged replies: each within the limits of a reply, together beyond ----

// Two groups (two markets) of one short security each.
std::string twoShortGroups() {
  return R"([{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}])";
}

// Each group's reply 60,000 books of 21 fields (1,260,000 fields); the two
// 2,520,000, past the 2,097,152 fields of a reply.
constexpr size_t kMergedBookRows = 60000;
// Each group's reply 70,000 flows of 16 fields (1,120,000); the two 2,240,000.
constexpr size_t kMergedFlowRows = 70000;
// Each field's reply 100,000 rows; the three 300,000 records, past 262,144.
constexpr size_t kMergedSnapshotRows = 100000;

// Rows of total_shares for the last requested securities.
std::string manySnapshotReply() {
  return lastSecuritiesReply({{5, kSeriesText, 10, 0}, {1, kSeriesUnsigned, 4, 0}, {402, kSeriesFloat, 8, 0}},
                             kSnapshotRowsPerPage, [](size_t r, std::string& row) {
                               AppendU32(row, 1710460800u + static_cast<uint32_t>(r));
                               AppendF64(row, longNumber(r));
                             });
}

std::string mergedBookReply() {
  return reply({RowsPage(bookFields(), kMergedBookRows, [](size_t r, std::string& row) {
    AppendText(row, "600000", 10);
    bookCells(r, row);
  })});
}

std::string mergedFlowReply() {
  return reply({RowsPage(flowFields(), kMergedFlowRows, [](size_t r, std::string& row) {
    AppendText(row, "000001", 10);
    flowCells(r, row);
  })});
}

// snapshotReply's rows, as many as a reply may hold.
std::string mergedSnapshotReply() {
  return reply({RowsPage({{5, kSeriesText, 10, 0},
                          {1, kSeriesUnsigned, 4, 0},
                          {402, kSeriesFloat, 8, 0},
                          {407, kSeriesFloat, 8, 0},
                          {1005, kSeriesFloat, 8, 0}},
                         kMergedSnapshotRows, [](size_t r, std::string& row) {
                           AppendText(row, "600000", 10);
                           AppendU32(row, 1710460800u + static_cast<uint32_t>(r));
                           for (size_t c = 0; c < 3; ++c) AppendF64(row, longNumber(r + c));
                         })});
}

// ---- ticks of a full-width page code ----

// The page code at its full ten bytes, copied into every tick: 1 MB of text
// a sound call counts (past the answer's slack of 256 KiB).
constexpr size_t kCodeTickRows = 100000;
constexpr size_t kCodeTickPageRows = 2000;
constexpr std::string_view kTenByteCode = "1234567890";

std::string codeTickReply() {
  std::vector<HxPageSpec> pages;
  for (size_t p = 0; p < kCodeTickRows / kCodeTickPageRows; ++p) {
    pages.push_back(RowsPage(TickFields(true), kCodeTickPageRows, [p](size_t r, std::string& out) {
      const size_t i = p * kCodeTickPageRows + r;
      AppendText(out, kTenByteCode, 10);
      AppendU32(out, 1700000000u + static_cast<uint32_t>(i));
      AppendU32(out, packedCell(i));
      AppendU32(out, static_cast<uint32_t>(i % 3));
      AppendU32(out, packedCell(i + 1));
      AppendF64(out, longNumber(i));
      AppendU32(out, static_cast<uint32_t>(i));
    }));
  }
  return reply(pages);
}

// The same ticks, their optional ask order id an 8-byte cell past 32 bits in
// every row: the column readers refuse the page, and every row is read cell by
// cell (the optional cell dropped), taking the page's code one row at a time.
std::string cellByCellTickReply() {
  std::vector<HxFieldSpec> fields = TickFields(false);
  fields.push_back({75, kSeriesUnsigned, 8, 0});
  std::vector<HxPageSpec> pages;
  for (size_t p = 0; p < kCodeTickRows / kCodeTickPageRows; ++p) {
    pages.push_back(RowsPage(fields, kCodeTickPageRows, [p](size_t r, std::string& out) {
      const size_t i = p * kCodeTickPageRows + r;
      AppendText(out, kTenByteCode, 10);
      AppendU32(out, 1700000000u + static_cast<uint32_t>(i));
      AppendU32(out, packedCell(i));
      AppendU32(out, static_cast<uint32_t>(i % 3));
      AppendU32(out, packedCell(i + 1));
      AppendF64(out, longNumber(i));
      AppendU64(out, (uint64_t{1} << 40) + i);
    }));
  }
  return reply(pages);
}

// ---- many short corporate actions ----

// Rows without a date form (the action's date is made from the row's time)
// whose one clause is an unknown text before a dividend (the item's remark):
// 300 KB of dates and 720 KB of remarks a sound call counts. (Each row costs
// the parse a few kilobytes of allocation, about what the allocation bound
// allows a record this short: more rows or longer ones gain little.)
constexpr size_t kShortActionRows = 30000;
constexpr size_t kActionRemark = 24;
constexpr uint16_t kShortActionWidth = 64;

std::string shortActionReply() {
  return reply({RowsPage({{1, kSeriesUnsigned, 4, 0}, {471, kSeriesText, kShortActionWidth, 0}}, kShortActionRows,
                         [](size_t r, std::string& out) {
                           AppendU32(out, 20240620u);
                           std::string t = LongText(kActionRemark, static_cast<int>(r)) +
                                           *codec::EncodeUTF8ToGBK("每10股派" + std::to_string(r % 1000) + "元");
                           AppendText(out, t, kShortActionWidth);
                         })});
}

}  // namespace

std::vector<Shape> SeriesShapes() {
  std::vector<Shape> out;
  out.push_back({"list_security_k_lines",
                 "64 KiB code and market; one page of " + n(kKLineRows) + " bars, every price a long-formatting float",
                 [] {
                   return R"({"security":)" + longSecurity(1) + R"(,"start":-)" + n(kKLineRows) +
                          R"(,"end":0,"adjust":1,"period":16384})";
                 },
                 [](Fakes& f) { return serveAll(f, kLineReply()); }});
  out.push_back({"list_security_daily_k_lines_with_previous_close",
                 "64 KiB code and market; " + n(kPrevCloseRows) + " daily bars, the closes long-formatting floats",
                 [] {
                   return R"({"security":)" + longSecurity(3) + R"(,"start":-)" + n(kPrevCloseRows) +
                          R"(,"end":0,"adjust":2})";
                 },
                 [](Fakes& f) { return serveAll(f, prevCloseReply()); }});
  out.push_back({"list_security_ticks",
                 "64 KiB code and market; " + n(kTickRows) + " ticks, packed and float cells at their longest",
                 [] { return R"({"security":)" + longSecurity(5) + R"(,"window":{"count":)" + n(kTickRows) + "}}"; },
                 [](Fakes& f) { return serveAll(f, tickReply()); }});
  out.push_back({"list_security_time_and_sales_ticks",
                 "64 KiB code and market; " + n(kTickRows) + " ticks, packed and float cells at their longest",
                 [] { return R"({"security":)" + longSecurity(7) + R"(,"count":)" + n(kTickRows) + "}"; },
                 [](Fakes& f) { return serveAll(f, tickReply()); }});
  out.push_back({"list_security_extended_hours_ticks",
                 "64 KiB code and market, post-market by count; " + n(kTickRows) + " ticks with long-formatting cells",
                 [] {
                   return R"({"security":)" + longSecurity(9) + R"(,"session":"post_market","window":{"count":)" +
                          n(kTickRows) + "}}";
                 },
                 [](Fakes& f) { return serveAll(f, tickReply()); }});
  // The session is one of two names: a long one is refused.
  out.back().long_expect = "query_failed";
  out.back().long_limit = "session must be";
  out.push_back(
      {"list_security_intraday_bars",
       "64 KiB code, market and date; " + n(kBarRows) + " minute bars with long-formatting cells",
       [] { return R"({"security":)" + longSecurity(13) + R"(,"date":)" + Quoted(LongText(kLong, 15)) + "}"; },
       [](Fakes& f) { return serveAll(f, barReply()); }});
  out.push_back({"list_security_extended_hours_intraday_bars",
                 "64 KiB code, market and date, pre-market; " + n(kBarRows) + " minute bars with long-formatting cells",
                 [] {
                   return R"({"security":)" + longSecurity(17) + R"(,"session":"pre_market","date":)" +
                          Quoted(LongText(kLong, 19)) + "}";
                 },
                 [](Fakes& f) { return serveAll(f, barReply()); }});
  out.back().long_expect = "query_failed";
  out.back().long_limit = "session must be";
  out.push_back(
      {"list_security_call_auction_quotes",
       "64 KiB code and market, a custom window; " + n(kAuctionRows) + " quotes, float cells at their longest",
       [] {
         return R"({"security":)" + longSecurity(21) +
                R"(,"phase":"custom","window":{"start":"2024-03-15T14:57:00+08:00",)"
                R"("end":"2024-03-15T15:00:00+08:00"}})";
       },
       [](Fakes& f) { return serveAll(f, auctionReply()); }});
  out.back().long_expect = "query_failed";
  out.back().long_limit = "phase must be";
  out.push_back({"list_security_order_books",
                 "two securities of 64 KiB codes, each in a 256 KiB market of its own; each group's reply " +
                     n(kBookRows) + " books of plain codes, so each takes its group's market (text limit)",
                 [] { return R"({"securities":)" + twoLongGroups() + R"(,"depth":"5"})"; },
                 [](Fakes& f) { return serveAll(f, bookReply(), 2); }});
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  out.back().timeout_ms = kTextLimitTimeoutMs;
  Tag(out.back(), "text per reply", "merged hx rows");
  out.back().long_expect = "query_failed";
  out.back().long_limit = "depth must be";
  out.push_back({"list_security_daily_capital_flows",
                 "two securities of 64 KiB codes, each in a 256 KiB market of its own; each group's reply " +
                     n(kFlowRows) + " flows of plain codes, so each takes its group's market (text limit)",
                 [] { return R"({"securities":)" + twoLongGroups() + "}"; },
                 [](Fakes& f) { return serveAll(f, flowReply(), 2); }});
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  out.back().timeout_ms = kTextLimitTimeoutMs;
  // The long securities are a group's market and code again: each flow takes them.
  out.back().long_expect = "query_failed";
  out.back().long_limit = "reply text size";
  out.push_back({"list_security_financial_snapshots",
                 "one security of a 64 KiB code in a 64 KiB market, all three fields; each field's reply " +
                     n(kSnapshotRows) + " rows of plain codes, matched under the group's market",
                 [] {
                   return R"({"securities":[{"code":)" + Quoted(LongText(kLong, 22)) + R"(,"market":)" +
                          Quoted(LongText(kLong, 13)) +
                          R"(}],"fields":["total_shares","float_shares","net_asset_per_share"]})";
                 },
                 [](Fakes& f) { return serveAll(f, snapshotReply(), 3); }});
  // A field is one of three names: a long one is refused.
  out.back().long_expect = "query_failed";
  out.back().long_limit = "unsupported financial snapshot field";
  out.push_back({"list_security_price_volume_levels",
                 "64 KiB code and market; " + n(kLevelRows) +
                     " levels without a page code, so each takes the request's security (text limit)",
                 [] { return R"({"security":)" + longSecurity(23) + "}"; },
                 [](Fakes& f) { return serveAll(f, levelReply(false)); }});
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  Tag(out.back(), "text per reply", "hx rows: request texts");
  out.back().long_expect = "query_failed";
  out.back().long_limit = "reply text size";
  out.push_back({"list_security_price_volume_levels",
                 "a plain security; " + n(kLevelRows) + " levels of a page code with long-formatting floats",
                 [] { return std::string(R"({"security":{"code":"600000","market":"USHA"}})"); },
                 [](Fakes& f) { return serveAll(f, levelReply(true)); }});
  out.push_back({"list_security_corporate_actions",
                 "64 KiB code and market; " + n(kActionRows) + " actions of " + n(kActionWidth) + "-byte texts and " +
                     n(kLongActionRows) + " of 65,000 bytes, clauses of every kind with long digit runs",
                 [] { return R"({"security":)" + longSecurity(25) + R"(,"start":-5000,"end":0,"period":16384})"; },
                 [](Fakes& f) { return serveAll(f, actionReply()); }});

  // Lists of securities near the request limit: a pass quadratic in them (a
  // scan for duplicates, a code list joined by copying) runs far past the
  // deadline or allocates gigabytes.
  out.push_back({"list_security_order_books",
                 n(kListSecurities) + " short distinct securities of one market; " + n(kListRowsPerPage) +
                     " books for each of the last " + n(kListPages),
                 [] { return R"({"securities":)" + manySecurities(kListSecurities) + "}"; },
                 [](Fakes& f) { return serveAll(f, lastSecuritiesReply(bookFields(), kListRowsPerPage, bookCells)); }});
  out.back().timeout_ms = kListTimeoutMs;
  out.push_back({"list_security_daily_capital_flows",
                 n(kListSecurities) + " short distinct securities of one market; " + n(kListRowsPerPage) +
                     " flows for each of the last " + n(kListPages),
                 [] { return R"({"securities":)" + manySecurities(kListSecurities) + "}"; },
                 [](Fakes& f) { return serveAll(f, lastSecuritiesReply(flowFields(), kListRowsPerPage, flowCells)); }});
  out.back().timeout_ms = kListTimeoutMs;
  out.push_back({"list_security_financial_snapshots",
                 n(kListSecurities) + " short distinct securities, one field; " +
                     n(kListPages * kSnapshotRowsPerPage) + " rows (near the record limit) of the last " + n(kListPages) +
                     ", each matched to its requested security",
                 [] {
                   return R"({"securities":)" + manySecurities(kListSecurities) + R"(,"fields":["total_shares"]})";
                 },
                 [](Fakes& f) { return serveAll(f, manySnapshotReply()); }});
  out.back().timeout_ms = kSnapshotRowsTimeoutMs;
  {
    // Every field named again and again: the fields' dedup stays linear.
    Shape s{"list_security_financial_snapshots", "", nullptr, nullptr};
    constexpr size_t kRepeats = 20000;
    s.what = "one plain security, the three fields named " + n(kRepeats) + " times each; " + n(kSnapshotRows) +
             " rows per field";
    s.params = [] {
      std::string fields;
      for (size_t i = 0; i < kRepeats; ++i) {
        fields += std::string(i > 0 ? "," : "") + R"("total_shares","float_shares","net_asset_per_share")";
      }
      return R"({"securities":[{"code":"600000","market":"USHA"}],"fields":[)" + fields + "]}";
    };
    s.serve = [](Fakes& f) { return serveAll(f, snapshotReply(), 3); };
    out.push_back(std::move(s));
  }

  // Merged calls: each reply within the limits of a reply, the merged result
  // beyond them.
  {
    Shape s{"list_security_order_books",
            "two groups of a plain security each; each group's reply " + n(kMergedBookRows) +
                " books (within a reply's fields), the two past them",
            [] { return R"({"securities":)" + twoShortGroups() + "}"; },
            [](Fakes& f) { return serveAll(f, mergedBookReply(), 2); }};
    s.expect = "query_failed";
    s.limit = "reply field count";
    s.timeout_ms = kTextLimitTimeoutMs;
    Tag(s, "fields per reply", "merged hx rows");
    out.push_back(std::move(s));
  }
  {
    Shape s{"list_security_daily_capital_flows",
            "two groups of a plain security each; each group's reply " + n(kMergedFlowRows) +
                " flows (within a reply's fields), the two past them",
            [] { return R"({"securities":)" + twoShortGroups() + "}"; },
            [](Fakes& f) { return serveAll(f, mergedFlowReply(), 2); }};
    s.expect = "query_failed";
    s.limit = "reply field count";
    s.timeout_ms = kTextLimitTimeoutMs;
    out.push_back(std::move(s));
  }
  {
    Shape s{"list_security_financial_snapshots",
            "one plain security, three fields; each field's reply " + n(kMergedSnapshotRows) +
                " rows (within a reply's records), the three past them",
            [] {
              return std::string(R"({"securities":[{"code":"600000","market":"USHA"}],)"
                                 R"("fields":["total_shares","float_shares","net_asset_per_share"]})");
            },
            [](Fakes& f) { return serveAll(f, mergedSnapshotReply(), 3); }};
    s.expect = "query_failed";
    s.limit = "reply record count";
    Tag(s, "records per reply", "merged hx rows");
    out.push_back(std::move(s));
  }

  out.push_back({"list_security_ticks",
                 "a plain security; " + n(kCodeTickRows) + " ticks whose page code is ten bytes, copied into each",
                 [] {
                   return R"({"security":{"code":")" + std::string(kTenByteCode) +
                          R"(","market":"USHA"},"window":{"count":)" + n(kCodeTickRows) + "}}";
                 },
                 [](Fakes& f) { return serveAll(f, codeTickReply()); }});
  out.push_back({"list_security_ticks",
                 "a plain security; " + n(kCodeTickRows) +
                     " ticks whose page code is ten bytes and whose optional 8-byte ask order id passes 32 bits: "
                     "every row read cell by cell, the code copied into each",
                 [] {
                   return R"({"security":{"code":")" + std::string(kTenByteCode) +
                          R"(","market":"USHA"},"window":{"count":)" + n(kCodeTickRows) + "}}";
                 },
                 [](Fakes& f) { return serveAll(f, cellByCellTickReply()); }});
  out.push_back({"list_security_corporate_actions",
                 "a plain security; " + n(kShortActionRows) +
                     " short actions without a date form, each a dividend after an unknown text (its remark)",
                 [] {
                   return std::string(
                       R"({"security":{"code":"600000","market":"USHA"},"start":-50000,"end":0,"period":16384})");
                 },
                 [](Fakes& f) { return serveAll(f, shortActionReply()); }});
  return out;
}

}  // namespace quote::testing::sweep
