// The sweep's shapes of reply data made into answer text, at volume: for each
// path that puts text into a result (a typed hx text column, an hx-file or hq
// text, a text payload, an INI text, a loose number laid out as text, a join,
// a template, a remark, a request text copied into records, a time written as
// text), a call that answers ok with far more of that text than the text
// check's slack, and little else the budget counts. A copy of that text left
// uncounted then shows as answer text beyond what the budget counted.
//
// Where a path's text is counted twice by design (read into an intermediate
// row, then copied into the result), no answer can show one of the counts
// missing; such paths are left to the shapes that stand past the text limit.
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/codec/gbk.h"
#include "support/fake_events.h"
#include "support/fake_news.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/fake_sorvai.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kKiB = 1024;

std::string n(size_t v) { return std::to_string(v); }

std::string security(const std::string& code, const std::string& market) {
  return R"({"code":)" + Quoted(code) + R"(,"market":)" + Quoted(market) + "}";
}

// Every request of the call is answered with `body` (`requests` of them).
size_t serveAll(Fakes& f, std::string body, size_t requests = 1) {
  const size_t bytes = body.size() * requests;
  f.quote.SetDefaultStep(FakeStep::Reply(std::move(body)));
  return bytes;
}

// The next `times` requests whose text holds `key` are answered with `body`.
size_t answer(Fakes& f, const std::string& key, const std::string& body, size_t times = 1) {
  for (size_t i = 0; i < times; ++i) f.quote.AnswerRequest(key, FakeStep::Reply(body));
  return body.size() * times;
}

// ---- typed hx text columns and the texts copied into their rows ----

// A market of this length, taken by every row of its group: the copies make
// hundreds of KiB of text where a row's own text is ten bytes.
constexpr size_t kRowMarket = 32;
constexpr size_t kGroupRows = 2500;

// Two groups of one security each, in markets of kRowMarket bytes.
std::string twoGroups() {
  return "[" + security("600000", LongText(kRowMarket, 1)) + "," + security("000001", LongText(kRowMarket, 2)) + "]";
}

// The cells of an order book and of a capital flow.
constexpr uint32_t kBookIDs[] = {24, 25, 26, 27, 28, 29, 150, 151, 154, 155,
                                 30, 31, 32, 33, 34, 35, 152, 153, 156, 157};
constexpr uint32_t kFlowIDs[] = {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262};

// `rows` rows of a ten-byte page code (no market of its own, so each takes its
// group's) and a cell of `type` for each id.
std::string groupRowsReply(size_t rows, std::span<const uint32_t> ids, uint8_t type) {
  const uint16_t width = type == kSeriesFloat ? 8 : 4;
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : ids) fields.push_back({id, type, width, 0});
  return SeriesReply({RowsPage(fields, rows, [&ids, type](size_t r, std::string& out) {
    AppendText(out, "1234567890", 10);
    for (size_t c = 0; c < ids.size(); ++c) {
      if (type == kSeriesFloat) {
        AppendF64(out, static_cast<double>(r + c) / 8);
      } else {
        AppendU32(out, PackDecimal(static_cast<int64_t>(r + c), 2));
      }
    }
  })});
}

// Financial snapshots: a few rows per field, so the request's security, which
// the result keeps, is nearly all the text counted.
std::string fewSnapshotsReply() {
  return SeriesReply({RowsPage({{5, kSeriesText, 10, 0},
                                {1, kSeriesUnsigned, 4, 0},
                                {402, kSeriesFloat, 8, 0},
                                {407, kSeriesFloat, 8, 0},
                                {1005, kSeriesFloat, 8, 0}},
                               4, [](size_t r, std::string& out) {
                                 AppendText(out, "600000", 10);
                                 AppendU32(out, 1710460800u + static_cast<uint32_t>(r));
                                 for (size_t c = 0; c < 3; ++c) AppendF64(out, 1.5 + static_cast<double>(c));
                               })});
}

// ---- hx-file and hq texts ----

constexpr size_t kGreekRows = 2000;
constexpr uint16_t kGreekCodeWidth = 64;

// Option greek rows whose field 5 is a 64-byte code without a market: each row's
// security holds it and the group's market.
std::string greekRowsReply() {
  HxPageSpec page;
  page.fields = {{5, 1, kGreekCodeWidth}, {920341, 3, 8}};
  page.row_count = kGreekRows;
  page.rows.reserve(size_t{page.row_count} * (kGreekCodeWidth + 8));
  for (uint32_t i = 0; i < page.row_count; ++i) {
    AppendText(page.rows, LongText(kGreekCodeWidth, static_cast<int>(i % 97)), kGreekCodeWidth);
    AppendF64(page.rows, 0.25);
  }
  return HxRowsReply(page);
}

constexpr uint32_t kStatsCodeField = 5;
constexpr size_t kStatsRows = 2000;

// An hq file of `rows` rows of a code (bare, or with a market byte) and the
// metric.
std::string statsReply(uint32_t metric, size_t rows, bool bare) {
  HqFileSpec spec;
  spec.fields = {{kStatsCodeField, 1, 16}, {metric, 3, 8}};
  spec.records.reserve(rows * 24);
  for (size_t i = 0; i < rows; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%06zu", 600000 + i);
    AppendText(spec.records, bare ? std::string(code) : "\x11" + std::string(code), 16);
    AppendU64(spec.records, 1700000000 + i);
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

constexpr size_t kStatsMarket = 64;
constexpr size_t kCalcMarket = 40 * 1024;

// ---- JSON over HTTP ----

constexpr size_t kReason = 64 * kKiB;
constexpr size_t kUrlCode = 24 * kKiB;

// Limit-up reasons of two long texts: the result keeps each and their join.
std::string reasonsReply() {
  return R"({"status_code":"0","status_msg":"ok","data":{"reasonKindList":[{"valueList":[1,2,)" +
         Quoted(LongText(kReason, 1)) + R"(]}],"reasonrevealedList":[{"valueList":[1,2,)" +
         Quoted(LongText(kReason, 2)) + "]}]}}";
}

// Filters whose id and bury are numbers laid out in over 300 digits each, and
// one item of that many securities whose markets are such numbers (kept as
// written and normalised): text made of a reply of a few KiB.
constexpr size_t kFlashFilters = 200;
std::string flashNumbersReply() {
  std::string out = R"({"code":200,"msg":"ok","data":{"list":[{"id":"1","stock":[)";
  for (size_t i = 0; i < kFlashFilters; ++i) {
    out += (i > 0 ? "," : "") + std::string(R"({"stockCode":")") + std::to_string(600000 + i) +
           R"(","stockMarket":1e308})";
  }
  out += R"(]}],"filter":[)";
  for (size_t i = 0; i < kFlashFilters; ++i) out += (i > 0 ? "," : "") + std::string(R"({"id":1e308,"bury":-1e-308})");
  return out + "]}}";
}

// ---- texts of quote replies: INI, JSON and XML payloads, remarks ----

// Corporate actions of a date form ("2024-06-20(...)") at time 0 (no date
// of its own): each action's date is the form's.
constexpr size_t kDatedActions = 6000;
std::string datedActionsReply() {
  const std::string text = *codec::EncodeUTF8ToGBK("2024-06-20(每10股派1元)");
  return SeriesReply({RowsPage({{1, kSeriesUnsigned, 4, 0}, {471, kSeriesText, 32, 0}}, kDatedActions,
                               [&text](size_t, std::string& out) {
                                 AppendU32(out, 0);
                                 AppendText(out, text, 32);
                               })});
}

// Index auction rows of short values: each quote keeps the request's index.
constexpr size_t kAuctionQuotes = 2000;
std::string auctionQuotesPayload() {
  std::string body = R"({"Auction":[],"CloseAuction":[)";
  for (size_t i = 0; i < kAuctionQuotes; ++i) {
    body += (i > 0 ? "," : "") + std::string(R"({"markettime":"150000","newprice":"1","volume":2,"leadprice":"3"})");
  }
  body += "]}";
  return BinaryExtensionReply(LE32(static_cast<uint32_t>(body.size())) + body);
}

// A market INI whose root section lists 200 market ids of 256 bytes.
std::string rootMarketsIni() {
  std::string ini = "[Market]\r\n";
  for (int i = 0; i < 200; ++i) ini += "Market" + std::to_string(i) + "=" + LongText(256, i) + "\r\n";
  return BinaryExtensionReply(LE32(0) + ini);
}

// Security names whose header and section ConfigVer are 64 KiB texts.
std::string namesWithLongHeader() {
  const std::array<std::string, 3> segments = {
      "[name_17_17]\r\nConfigVer=" + LongText(64 * kKiB, 1) + "\r\n600000=A\r\n", std::string(), std::string()};
  return BinaryExtensionReply(
      EncodeSecurityNamesPayload("ver=3\r\nupnametype=real_full\r\nnote=" + LongText(64 * kKiB, 2), segments));
}

// Information-server items whose code names no market: each takes the
// request's market.
constexpr size_t kInfoItems = 100;
std::string bareCodeInfoList() {
  std::vector<FakeInfoItem> items;
  for (size_t i = 0; i < kInfoItems; ++i) {
    items.push_back({std::to_string(i), 1700000000 + static_cast<int64_t>(i), "t", "9999:600000", ""});
  }
  return InfoExtReply(InfoListPayload(items));
}

// Security news items whose category's URL template repeats the item's id 100
// times: each item's URL is made from it.
std::string templatedNewsTree() {
  std::string url = "http://n.invalid/";
  for (int i = 0; i < 100; ++i) url += "{guid}/";
  return InfoExtReply(InfoTreePayload({{2054, "rt", url}}));
}
std::string newsEventItems() {
  std::vector<FakeInfoItem> items;
  for (size_t i = 0; i < kInfoItems; ++i) {
    items.push_back({LongText(32, static_cast<int>(i)), 1700000000 + static_cast<int64_t>(i), "t", "17:600000", ""});
  }
  return InfoExtReply(InfoListPayload(items, "2054"));
}

// ---- loose JSON: numbers laid out, joins of market and code ----

// Every request of the quote servers for id=1600 (value tables) or id=1601
// (selections) is answered with that JSON as the reply's extension bytes.
size_t serveSorvai(Fakes& f, const std::string& values, size_t tables, const std::string& selection = {}) {
  auto valueFrame = std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(values)));
  auto selectionFrame = std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(selection)));
  f.quote.SetResponder([valueFrame, selectionFrame](const std::string& text) -> std::optional<FakeStep> {
    if (text.starts_with("id=1600")) return FakeStep::Frame(valueFrame);
    if (text.starts_with("id=1601")) return FakeStep::Frame(selectionFrame);
    return std::nullopt;
  });
  return tables * valueFrame->size() + (selection.empty() ? 0 : selectionFrame->size());
}

constexpr size_t kSorvaiRows = 2000;
constexpr size_t kSorvaiMarket = 64;

// A value table of rows whose code is a 32-byte text naming no market (so the
// row takes the requested market: security, market and full code) and one
// value.
std::string marketlessCodeTable() {
  std::string out = R"({"valueorder":["code","k1"],"type":["","long"],"keyindex":[2],"timestamp":["1"],"codevalue":[)";
  for (size_t r = 0; r < kSorvaiRows; ++r) {
    out += (r > 0 ? ",[" : "[") + Quoted(LongText(32, static_cast<int>(r % 97))) + "," + std::to_string(r) + "]";
  }
  return out + "]}";
}

// A value table of 300 columns whose stamps are 1e308 (each laid out in over
// 300 digits, and copied into the row's cells), and rows of string values.
constexpr size_t kStampedColumns = 300;
std::string stampedColumnsTable() {
  std::string order = R"(["code")", type = R"(["")", keyindex = "[", stamp = "[";
  for (size_t c = 1; c < kStampedColumns; ++c) {
    order += ",\"k" + std::to_string(c) + "\"";
    type += R"(,"")";
    keyindex += (c > 1 ? "," : "") + std::to_string(c + 1);
    stamp += c > 1 ? ",1e308" : "1e308";
  }
  std::string out = R"({"valueorder":)" + order + R"(],"type":)" + type + R"(],"keyindex":)" + keyindex +
                    R"(],"timestamp":)" + stamp + R"(],"codevalue":[["600000")";
  for (size_t c = 1; c < kStampedColumns; ++c) out += "," + Quoted(LongText(200, static_cast<int>(c)));
  return out + "]]}";
}

// A selection whose message and chunk text are 64 KiB, and 2,000 codes of
// market 17 (each kept as code, market, full code, key and market id).
std::string longSelection() {
  std::string codes;
  for (size_t i = 0; i < 2000; ++i) codes += (i > 0 ? "," : "") + std::to_string(600000 + i);
  return R"({"errorcode":"0","errormsg":)" + Quoted(LongText(64 * kKiB, 1)) + R"(,"chunks_info":)" +
         Quoted(LongText(64 * kKiB, 2)) + R"(,"result":[{"market":"17","codelist":")" + codes + R"("}]})";
}

// The fields of a question: one.
constexpr std::string_view kOneField =
    R"({"result":{"g":[{"isorvai_name":"k","index_name":"n","show_name":"s","unit":"%","timestamp":"1",)"
    R"("index":1,"type":"double","tracesource_flag":1}]}})";

// Linkage news: a 64 KiB message, and 1,000 items of a 32-byte id and title
// and 20 securities of 32-byte codes.
std::string linkageTextsReply() {
  std::string body = R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, 1)) + R"(,"data":[)";
  for (size_t i = 0; i < 1000; ++i) {
    body += (i > 0 ? "," : "") + std::string(R"({"id":)") + Quoted(LongText(32, static_cast<int>(i))) + R"(,"title":)" +
            Quoted(LongText(32, static_cast<int>(i + 1))) + R"(,"stocks":")";
    if (i < 100) {
      for (size_t k = 0; k < 20; ++k) body += (k > 0 ? "," : "") + LongText(32, static_cast<int>(i * 20 + k));
    }
    body += "\"}";
  }
  return body + "]}";
}

// ---- hx texts of the market events and markers ----

// Short-term events of plain codes with 64-byte names and 100-byte
// descriptions (the hx texts each event keeps, beside its time written as
// text).
constexpr size_t kEvents = 2000;
std::string namedEventsReply() {
  std::vector<EventColumn> columns = ShortTermEventColumns();
  for (EventColumn& c : columns) {
    if (c.id == 55) c.length = 64;
    if (c.id == 2018090410) c.length = 100;
  }
  std::vector<std::vector<EventCell>> rows;
  rows.reserve(kEvents);
  for (size_t r = 0; r < kEvents; ++r) {
    std::vector<EventCell>& row = rows.emplace_back();
    row.emplace_back(static_cast<uint32_t>(1700000000 + r));
    row.emplace_back(std::in_place_type<std::string>, "600000");
    row.emplace_back(std::in_place_type<std::string>, LongText(64, static_cast<int>(r % 5)));
    row.emplace_back(PackDecimal(100, 2));
    row.emplace_back(1.5);
    row.emplace_back(2.5);
    row.emplace_back(static_cast<uint32_t>(1074269404u));
    row.emplace_back(std::in_place_type<std::string>, LongText(100, static_cast<int>(r % 7)));
  }
  return EventRowsReply(columns, rows);
}

// News markers with 32-byte titles.
constexpr size_t kMarkers = 5000;
std::string titledMarkersReply() {
  std::vector<FakeMarker> rows;
  rows.reserve(kMarkers);
  for (size_t i = 0; i < kMarkers; ++i)
    rows.push_back({1700000000u + static_cast<uint32_t>(i), LongText(32, static_cast<int>(i))});
  return MarkerRowsReply(rows);
}

// ---- times written as text ----

// `n` copies of `item` as a JSON list, between `before` and `after`.
std::string repeated(std::string_view before, std::string_view item, size_t n, std::string_view after) {
  std::string out(before);
  out.reserve(before.size() + n * (item.size() + 1) + after.size());
  for (size_t i = 0; i < n; ++i) out.append(i > 0 ? "," : "").append(item);
  return out.append(after);
}

// Items that hold little beside the time the answer writes of each (20 to 25
// bytes), so that the times are more than the reply's bytes.
constexpr size_t kTimedItems = 20000;
constexpr size_t kTimedReports = 8000;

}  // namespace

std::vector<Shape> TextVolumeShapes() {
  std::vector<Shape> out;

  // ---- typed hx text columns: the page code, and the group's market each
  // row takes ----
  out.push_back({"list_security_order_books",
                 "two securities in markets of " + n(kRowMarket) + " bytes; each group's reply " + n(kGroupRows) +
                     " books of a ten-byte page code: each book holds the code, its group's market and the depth",
                 [] { return R"({"securities":)" + twoGroups() + "}"; },
                 [](Fakes& f) { return serveAll(f, groupRowsReply(kGroupRows, kBookIDs, kSeriesPacked), 2); }});
  out.push_back({"list_security_daily_capital_flows",
                 "two securities in markets of " + n(kRowMarket) + " bytes; each group's reply " + n(kGroupRows) +
                     " flows of a ten-byte page code: each flow holds the page's security",
                 [] { return R"({"securities":)" + twoGroups() + "}"; },
                 [](Fakes& f) { return serveAll(f, groupRowsReply(kGroupRows, kFlowIDs, kSeriesFloat), 2); }});
  out.push_back({"list_security_financial_snapshots",
                 "one security of a 64 KiB code in a 64 KiB market, three fields; each field's reply 4 rows: the "
                 "result's record keeps the request's security",
                 [] {
                   return R"({"securities":[)" + security(LongText(64 * kKiB, 3), LongText(64 * kKiB, 4)) +
                          R"(],"fields":["total_shares","float_shares","net_asset_per_share"]})";
                 },
                 [](Fakes& f) { return serveAll(f, fewSnapshotsReply(), 3); }});

  // ---- hx-file and hq texts ----
  out.push_back({"list_security_option_greeks",
                 "one security in USOO; a reply of " + n(kGreekRows) + " rows whose code is a " + n(kGreekCodeWidth) +
                     "-byte text naming no market: each row's security holds it and the group's market",
                 [] { return std::string(R"({"securities":[{"code":"10000001","market":"USOO"}]})"); },
                 [](Fakes& f) { return answer(f, "id=202", greekRowsReply()); }});
  out.push_back({"rank_securities_by_realtime_statistic",
                 "one market of " + n(kStatsMarket) + " bytes; an hq reply of " + n(kStatsRows) +
                     " bare-code rows: each row's security holds its code and the market",
                 [] {
                   return R"({"markets":[)" + Quoted(LongText(kStatsMarket, 5)) +
                          R"(],"sort_by":330323,"sort_count":)" + n(kStatsRows) + "}";
                 },
                 [](Fakes& f) { return answer(f, "method=statssort", statsReply(330323, kStatsRows, true)); }});
  out.push_back({"calculate_security_realtime_statistics",
                 "two securities in markets of 40 KiB, one metric; each group's hq reply one bare-code row: the "
                 "result lists the groups' markets, and each row holds its group's",
                 [] {
                   return R"({"securities":[)" + security("600000", LongText(kCalcMarket, 6)) + "," +
                          security("000001", LongText(kCalcMarket, 7)) + R"(],"metrics":[330323]})";
                 },
                 [](Fakes& f) { return answer(f, "method=statscalc", statsReply(330323, 1, true), 2); }});

  // ---- JSON over HTTP: joins, numbers laid out, request texts ----
  out.push_back(expect({"analyze_security_limit_up",
                        "a plain security; reasons of two 64 KiB texts: the result keeps each and their join",
                        [] {
                          return std::string(R"({"security":{"code":"600000","market":"USZA"},)"
                                             R"("date":"2024-01-05T10:00:00+08:00"})");
                        },
                        [](Fakes& f) { return ServeHttp(f, "limitup", reasonsReply()); }},
                       "ok", {}, false));
  out.push_back(expect({"get_security_short_term_highlights",
                        "a code of " + n(kUrlCode / kKiB) +
                            " KiB (twice in the URL); a reply of no data: the result keeps the URL and the security",
                        [] { return R"({"security":)" + security(LongText(kUrlCode, 3), "USHA") + "}"; },
                        [](Fakes& f) { return ServeHttp(f, "limitup", R"({"status_code":0,"status_msg":"ok"})"); }},
                       "ok", {}, false));
  out.push_back(expect(
      {"analyze_security_limit_up",
       "a code of " + n(kUrlCode / kKiB) +
           " KiB; a reply of two short reasons: the result keeps the URL, the "
           "security and the day",
       [] {
         return R"({"security":)" + security(LongText(kUrlCode, 4), "USZA") + R"(,"date":"2024-01-05T10:00:00+08:00"})";
       },
       [](Fakes& f) {
         return ServeHttp(f, "limitup", R"({"status_code":"0","data":{"reasonKindList":[{"valueList":[1,2,"a"]}]}})");
       }},
      "ok", {}, false));
  out.push_back(expect(
      {"get_security_price_limit_events",
       "a code of 32 KiB (in the URL); a reply of one date: the result keeps the URL and the security",
       [] { return R"({"security":)" + security(LongText(32 * kKiB, 5), "USHA") + "}"; },
       [](Fakes& f) { return ServeHttp(f, "gateway", R"({"status_code":0,"data":{"limit_up_dates":[1700000000]}})"); }},
      "ok", {}, false));
  out.push_back({"get_security_concept_tags",
                 "a plain security; the reply names a stock of 64 KiB (another security: no tags apply, the stock "
                 "is kept)",
                 [] { return std::string(R"({"security":{"code":"600000","market":"USHA"}})"); },
                 [](Fakes& f) {
                   return ServeHttp(f, "ai",
                                    R"({"message":"success","data":[{"stock":)" + Quoted(LongText(64 * kKiB, 6)) +
                                        R"(,"isvalid":1,"normal":["n"]}]})");
                 }});
  out.push_back(expect({"list_news_flash_items",
                        "page traversal; " + n(kFlashFilters) + " filters of id 1e308 and bury -1e-308, and an " +
                            "item of as many securities of market 1e308 (each laid out in over 300 digits, the "
                            "market twice)",
                        [] { return std::string(R"({"traversal":"page"})"); },
                        [](Fakes& f) { return ServeHttp(f, "newsweb", flashNumbersReply()); }},
                       "ok", {}, false));

  // ---- texts of quote replies ----
  out.push_back({"list_security_corporate_actions",
                 "a plain security; " + n(kDatedActions) +
                     " actions of time 0 whose text has a date form: each action's date is the form's",
                 [] {
                   return std::string(
                       R"({"security":{"code":"600000","market":"USHA"},"start":-50000,"end":0,"period":16384})");
                 },
                 [](Fakes& f) { return serveAll(f, datedActionsReply()); }});
  out.push_back({"list_index_call_auction_quotes",
                 "an index of a 32-byte code in USHI named with 64 bytes, closing; " + n(kAuctionQuotes) +
                     " quotes of short values: each keeps the request's index and phase",
                 [] {
                   return R"({"index":{"security":{"code":)" + Quoted(LongText(32, 7)) +
                          R"(,"market":"USHI"},"name":)" + Quoted(LongText(64, 8)) + R"(},"phase":"closing"})";
                 },
                 [](Fakes& f) { return answer(f, "id=242", auctionQuotesPayload()); }});
  out.push_back({"get_market_metadata", "market USHA; an INI whose root section lists 200 market ids of 256 bytes",
                 [] { return std::string(R"({"market":"USHA","version_flag":2})"); },
                 [](Fakes& f) { return answer(f, "id=240", rootMarketsIni()); }});
  out.push_back({"get_market_security_names", "market USHA; names whose header and section version are texts of 64 KiB",
                 [] { return std::string(R"({"market":"USHA"})"); },
                 [](Fakes& f) { return answer(f, "id=241", namesWithLongHeader()); }});
  out.push_back(expect({"list_news_items",
                        "information server (since), market of 2 KiB; " + n(kInfoItems) +
                            " items whose codes name a market id the table lacks: each takes the request's market",
                        [] {
                          return R"({"category":14359,"market":)" + Quoted(LongText(2 * kKiB, 9)) +
                                 R"(,"traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})";
                        },
                        [](Fakes& f) { return answer(f, "id=1001", bareCodeInfoList()); }},
                       "ok", {}, false));
  out.push_back(expect(
      {"list_security_news_events",
       "a plain security; " + n(kInfoItems) +
           " items of 32-byte ids in a category whose URL "
           "template repeats the id 100 times",
       [] {
         return std::string(R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime",)"
                            R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})");
       },
       [](Fakes& f) { return answer(f, "id=1006", newsEventItems()) + answer(f, "id=1000", templatedNewsTree()); }},
      "ok", {}, false));

  // ---- loose JSON ----
  out.push_back({"query_sorvai_realtime_fields",
                 "one security in a market of " + n(kSorvaiMarket) + " bytes; a table of " + n(kSorvaiRows) +
                     " rows of 32-byte codes naming no market: each row's code, security, market and full code",
                 [] {
                   return R"({"securities":[)" + security("600000", LongText(kSorvaiMarket, 1)) +
                          R"(],"fields":[{"query_key":"k1","index":1}]})";
                 },
                 [](Fakes& f) { return serveSorvai(f, marketlessCodeTable(), 1); }});
  out.push_back({"query_sorvai_realtime_fields",
                 "one plain security; a table of " + n(kStampedColumns) +
                     " columns stamped 1e308 (laid out in over "
                     "300 digits) and one row of 200-byte texts",
                 [] {
                   return std::string(
                       R"({"securities":[{"code":"600000","market":"USHA"}],"fields":[{"query_key":"k1","index":1}]})");
                 },
                 [](Fakes& f) { return serveSorvai(f, stampedColumnsTable(), 1); }});
  out.push_back({"query_sorvai_securities",
                 "a short question, markets USHA and 33; one field, then a selection whose message and chunk text "
                 "are 64 KiB, and 2,000 codes of one market (each kept as code, market, full code and key)",
                 [] { return std::string(R"({"query":"q","markets":["USHA","33"],"limit":0})"); },
                 [](Fakes& f) {
                   return ServeHttp(f, "hotevent", std::string(kOneField)) + serveSorvai(f, {}, 0, longSelection());
                 }});
  out.push_back({"query_sorvai_securities", "a short question; a pool of one security and a 64 KiB message",
                 [] { return std::string(R"({"query":"q","limit":0})"); },
                 [](Fakes& f) {
                   return ServeHttp(f, "gatewaytls",
                                    R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, 3)) +
                                        R"(,"data":{"total":1,"list":[{"code":"600000","market":"17"}]}})");
                 }});
  out.push_back({"list_commodity_stock_linkage_news",
                 "a short index; a 64 KiB message, 1,000 items of 32-byte ids and titles, 100 of them with 20 "
                 "securities of 32-byte codes",
                 [] { return std::string(R"({"commodity_index":{"id":"1","name":"n"}})"); },
                 [](Fakes& f) { return ServeHttp(f, "ai", linkageTextsReply()); }});

  // ---- hx texts of the market events and markers ----
  out.push_back({"list_market_short_term_events",
                 "market_recent of USHA; " + n(kEvents) + " hx events of 64-byte names and 100-byte descriptions",
                 [] { return R"({"market":"USHA","mode":"market_recent","max_count":)" + n(kEvents) + "}"; },
                 [](Fakes& f) { return serveAll(f, namedEventsReply()); }});
  out.push_back(
      {"list_security_news_markers",
       "a plain security, historical; " + n(kMarkers) + " marker rows with 32-byte titles",
       [] { return std::string(R"({"security":{"code":"600000","market":"USHA"},"timeline":"historical"})"); },
       [](Fakes& f) { return answer(f, "id=1002", titledMarkersReply()); }});

  // ---- times written as text ----
  out.push_back(expect(
      {"list_news_items",
       "flow feed, a plain security; " + n(kTimedItems) +
           " items of a short id alone (each writes "
           "its publishing time)",
       [] { return std::string(R"({"category":14339,"security":{"code":"600000","market":"USHA"}})"); },
       [](Fakes& f) {
         return ServeHttp(f, "flow", repeated(R"({"status_code":0,"data":[)", R"({"itemId":"1"})", kTimedItems, "]}"));
       }},
      "ok", {}, false));
  out.push_back(expect({"list_security_research_reports",
                        "a plain security; " + n(kTimedReports) +
                            " reports of a date alone (each writes it and the "
                            "time read from it)",
                        [] { return std::string(R"({"security":{"code":"600000","market":"USHA"}})"); },
                        [](Fakes& f) {
                          return ServeHttp(f, "flow",
                                           repeated(R"({"status_code":0,"data":[)", R"({"date":"2024-05-06"})",
                                                    kTimedReports, "]}"));
                        }},
                       "ok", {}, false));
  out.push_back(expect(
      {"list_hot_event_news",
       "a short block, recent; " + n(kTimedItems) +
           " entries of a day alone (each writes it and the "
           "time read from it)",
       [] { return std::string(R"({"block":{"id":12,"name":"n"},"range":"recent"})"); },
       [](Fakes& f) { return ServeHttp(f, "hotevent", repeated("[", R"({"ctime":"20240506"})", kTimedItems, "]")); }},
      "ok", {}, false));
  return out;
}

}  // namespace quote::testing::sweep
