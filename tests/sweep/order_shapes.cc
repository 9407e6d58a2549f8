// The sweep's shapes of order: the methods that merge, sort, de-duplicate,
// match or rank rows or items, each served keys in descending order and in a
// shuffled order (a fixed-seed shuffle), at tens of thousands of rows (or as
// many as the limits of a reply or a request allow). The other shapes serve
// keys in ascending order or all equal, where a result kept in key order by
// inserting into a sorted vector puts every item at its end; here each insert
// moves the items kept so far (all of them in descending order, half on
// average shuffled): a pass quadratic in the rows, which runs many times the
// deadline where a sound call spends a fraction of a second.
//
// One row of the table per method and what it orders; each row makes one
// shape per order. Every key of an item (its code, rank, id, time, name) is
// made from the same place in the order, so an item is out of order by any of
// them. Each row notes the sound call's CPU (the call's thread, from the
// report line, on the sweep's machine while other builds and sweeps ran on
// it) and what a pass quadratic in the rows costs there: measured where the
// row says so (a sorted insert put into the library for the measurement),
// else the moves or compares it makes at the ~10 ns a move of a result
// record costs.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cloud/encoding.h"
#include "internal/cloud/storage.h"
#include "support/fake_cloud.h"
#include "support/fake_events.h"
#include "support/fake_news.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

enum class Order { kDescending, kShuffled };
constexpr Order kBothOrders[] = {Order::kDescending, Order::kShuffled};

std::string_view OrderName(Order o) { return o == Order::kDescending ? "descending" : "shuffled"; }

// The keys 0..n-1 in `order`: from n-1 down, or shuffled by a Fisher-Yates
// pass of a fixed-seed generator of its own (std::shuffle's order is the
// standard library's choice), so every run and platform serves the same.
std::vector<size_t> Keys(size_t n, Order order) {
  std::vector<size_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = order == Order::kDescending ? n - 1 - i : i;
  if (order == Order::kShuffled) {
    uint64_t state = 0x5EED5EED5EED5EEDu;
    auto next = [&state] {  // splitmix64
      uint64_t z = (state += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      return z ^ (z >> 31);
    };
    for (size_t i = n; i > 1; --i) std::swap(keys[i - 1], keys[next() % i]);
  }
  return keys;
}

// A six-digit code of key k (k below 900,000): the codes' byte order is the
// keys' order.
std::string Code6(size_t k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", 100000 + k);
  return buf;
}

// A decimal of key k of a fixed width (so that byte order is the keys'
// order): k from `base` on.
std::string Fixed(size_t k, size_t base = 1000000) { return std::to_string(base + k); }

std::string n(size_t v) {
  std::string s = std::to_string(v);
  for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

// Joins f(k) for the keys in the order with `sep`.
template <typename F>
std::string Join(const std::vector<size_t>& keys, std::string_view sep, F f, size_t perItem = 16) {
  std::string out;
  out.reserve(keys.size() * perItem);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += sep;
    out += f(keys[i]);
  }
  return out;
}

// A request's securities: codes in the order, each in `market` (a JSON list).
std::string RequestSecurities(const std::vector<size_t>& keys, std::string_view market,
                              std::string (*code)(size_t) = Code6) {
  return "[" +
         Join(keys, ",",
              [&](size_t k) { return R"({"code":")" + code(k) + R"(","market":")" + std::string(market) + R"("})"; }) +
         "]";
}

// ---- serving ----

// The quote server's requests answered in turn with `bodies`.
size_t ServeQuoteInTurn(Fakes& f, std::vector<std::string> bodies) {
  size_t size = 0;
  f.quote.SetRecordRequests(false);
  for (std::string& b : bodies) {
    size += b.size();
    f.quote.Enqueue(FakeStep::Reply(std::move(b)));
  }
  return size;
}

size_t ServeQuote(Fakes& f, std::string body) {
  std::vector<std::string> one;
  one.push_back(std::move(body));
  return ServeQuoteInTurn(f, std::move(one));
}

// A reply whose one item is a text (length-prefixed), as the block server sends.
std::string TextReply(std::string_view text) {
  ReplyHead head;
  head.data_format = 0x0002;
  return EncodeReplyBody(head, {LE32(static_cast<uint32_t>(text.size())) + std::string(text)});
}

// ---- hx pages of a page code (order books, capital flows, snapshots) ----

// A reply holds at most 255 pages, and a page's rows share its code (the
// first row's): each reply is 250 pages, their codes in the order.
constexpr size_t kCodePages = 250;

std::vector<HxFieldSpec> CodeAnd(std::initializer_list<uint32_t> ids, uint8_t type, uint16_t length) {
  std::vector<HxFieldSpec> fields = {{5, kSeriesText, 10, 0}};
  for (uint32_t id : ids) fields.push_back({id, type, length, 0});
  return fields;
}

// One reply of 250 pages of `rows` rows each, page p's code code(keys[p]);
// every other cell zero (what the shape is about is the codes' order).
std::string CodePagesReply(const std::vector<HxFieldSpec>& fields, const std::vector<size_t>& keys, size_t rows,
                           std::string (*code)(size_t) = Code6) {
  std::vector<HxPageSpec> pages;
  pages.reserve(keys.size());
  for (size_t k : keys) {
    HxPageSpec& page = pages.emplace_back();
    page.fields = fields;
    page.row_count = static_cast<uint32_t>(rows);
    const std::string c = code(k);
    const uint16_t width = HxRowWidth(page);
    page.rows.reserve(rows * width);
    for (size_t r = 0; r < rows; ++r) {
      AppendText(page.rows, c, 10);
      page.rows.resize(page.rows.size() + width - 10, '\0');
    }
  }
  return SeriesReply(pages);
}

// Two groups (USHA, USZA) of a security each, each group's reply 250 pages of
// `rows` rows: the pages' codes the group's share of 500 keys in the order.
size_t ServeTwoGroupsOfPages(Fakes& f, Order order, const std::vector<HxFieldSpec>& fields, size_t rows) {
  const std::vector<size_t> keys = Keys(2 * kCodePages, order);
  std::vector<std::string> bodies;
  for (size_t g = 0; g < 2; ++g) {
    bodies.push_back(
        CodePagesReply(fields,
                       std::vector<size_t>(keys.begin() + static_cast<std::ptrdiff_t>(g * kCodePages),
                                           keys.begin() + static_cast<std::ptrdiff_t>((g + 1) * kCodePages)),
                       rows));
  }
  return ServeQuoteInTurn(f, std::move(bodies));
}

const std::vector<HxFieldSpec>& BookFields() {
  static const std::vector<HxFieldSpec> fields = CodeAnd(
      {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}, kSeriesPacked, 4);
  return fields;
}

const std::vector<HxFieldSpec>& FlowFields() {
  static const std::vector<HxFieldSpec> fields =
      CodeAnd({19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262}, kSeriesFloat, 8);
  return fields;
}

// ---- financial snapshots: the request's securities, matched by the rows ----

// A request of this many securities ({"code":"100000","market":"USHA"}, 36
// bytes) stays under the 1 MiB request limit.
constexpr size_t kRequestSecurities = 28000;
// Rows of the one field's reply: 250 pages of the requested codes (in the
// order), 200 rows each.
constexpr size_t kSnapshotPageRows = 200;
// Books of ten levels cost more: 100 for each of the pages.
constexpr size_t kRequestedBookRows = 100;

// The pages of a reply to such a request: every 112th requested security,
// in the order.
std::vector<size_t> RequestedPages(Order order) {
  std::vector<size_t> keys;
  for (size_t k : Keys(kRequestSecurities, order)) {
    if (k % (kRequestSecurities / kCodePages) == 0) keys.push_back(k);
  }
  keys.resize(kCodePages);
  return keys;
}

// ---- option greeks: hx rows of a full code each ----

constexpr size_t kGreekRows = 40000;
constexpr std::string_view kGreekMarkets[] = {"USOO", "USHO"};

size_t ServeGreeks(Fakes& f, Order order) {
  const std::vector<size_t> keys = Keys(kGreekRows * std::size(kGreekMarkets), order);
  std::vector<std::string> bodies;
  for (size_t g = 0; g < std::size(kGreekMarkets); ++g) {
    HxPageSpec page;
    page.fields = {{5, kSeriesText, 10, 0}, {920341, kSeriesFloat, 8, 0}, {723854, kSeriesFloat, 8, 0}};
    page.row_count = kGreekRows;
    page.rows.reserve(kGreekRows * 26);
    for (size_t r = 0; r < kGreekRows; ++r) {
      const size_t k = keys[g * kGreekRows + r];
      AppendText(page.rows, std::string(kGreekMarkets[g]) + Code6(k), 10);
      AppendF64(page.rows, 0.25 + static_cast<double>(k));
      AppendF64(page.rows, -0.5 - static_cast<double>(k));
    }
    bodies.push_back(HxRowsReply(page));
  }
  return ServeQuoteInTurn(f, std::move(bodies));
}

// Rows without a full code take the group's securities by place: the
// request's securities in the order, the rows as many.
size_t ServeGreeksByPlace(Fakes& f, Order) {
  HxPageSpec page;
  page.fields = {{920341, kSeriesFloat, 8, 0}};
  page.row_count = kRequestSecurities;
  for (size_t r = 0; r < kRequestSecurities; ++r) AppendF64(page.rows, 0.25);
  return ServeQuote(f, HxRowsReply(page));
}

// ---- realtime statistics: hq files ----

constexpr uint32_t kCodeField = 5;

// An hq file of a row per key: its bare code and the metric (the key).
std::string StatsReply(uint32_t metric, const std::vector<size_t>& keys) {
  HqFileSpec spec;
  spec.fields = {{kCodeField, 1, 8}, {metric, 3, 8}};
  spec.records.reserve(keys.size() * 16);
  for (size_t k : keys) {
    AppendText(spec.records, Code6(k), 8);
    AppendU64(spec.records, 1000000 + k);
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// An hq file of `rows` rows of a bare code each (in the order) and `cells`
// packed cells of ids the name table lacks, the ids (and so their made
// names) in the order within every row.
std::string WideStatsReply(uint32_t metric, Order order, size_t rows, size_t cells) {
  HqFileSpec spec;
  spec.fields = {{kCodeField, 1, 8}, {metric, 3, 8}};
  for (size_t k : Keys(cells, order)) spec.fields.push_back({static_cast<uint32_t>(3000000000u + k), 7, 4});
  const std::vector<size_t> keys = Keys(rows, order);
  spec.records.reserve(rows * (16 + 4 * cells));
  for (size_t k : keys) {
    AppendText(spec.records, Code6(k), 8);
    AppendU64(spec.records, 1000000 + k);
    for (size_t c = 0; c < cells; ++c) AppendU32(spec.records, PackDecimal(static_cast<int64_t>(c), 0));
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

constexpr size_t kStatsRows = 20000;
// A calculation's rows cost the most (a map of each row by name).
constexpr size_t kCalcRows = 30000;
constexpr size_t kWideStatsRows = 3;
constexpr size_t kWideStatsCells = 60000;
// A calculation makes a map of each row by name (some 500 bytes allocated a
// cell): fewer cells, within the allocation bound.
constexpr size_t kWideCalcRows = 2;
constexpr size_t kWideCalcCells = 40000;

// ---- the block server's texts ----

constexpr size_t kRelationTokens = 60000;
constexpr size_t kIndustryLines = 20000;

// Industry lines "code,industry,industry code": bare codes (the requested
// security's market when the code is requested once), in the order.
std::string IndustryLines(const std::vector<size_t>& keys) {
  return Join(
      keys, "\n", [](size_t k) { return Code6(k) + ",ind" + Fixed(k) + ",USHI88" + Code6(k % 10000).substr(2); }, 32);
}

// ---- INI and key=value texts of the quote servers ----

constexpr size_t kLinkKeys = 60000;
constexpr size_t kTimelineKeys = 60000;
constexpr size_t kMetadataSections = 15000;
constexpr size_t kNameEntries = 60000;

// ---- hx event rows ----

constexpr size_t kEventRows = 20000;

// Short-term (or call-auction) events, their times and codes in the order.
std::string EventRows(Order order) {
  std::vector<std::vector<EventCell>> rows;
  rows.reserve(kEventRows);
  for (size_t k : Keys(kEventRows, order)) {
    rows.push_back({static_cast<uint32_t>(1700000000 + k), Code6(k), "n" + Fixed(k), PackDecimal(1000, 2), 1.5, 2.5,
                    uint32_t{1074269404}, "d"});
  }
  return EventRowsReply(ShortTermEventColumns(), rows);
}

// Constituents ranked by contribution: codes, names and contributions in the
// order; beside them `extra` columns of ids the name table lacks (in the
// order too, within each row).
std::string ContributionRows(Order order, size_t rows, size_t extra) {
  std::vector<EventColumn> columns = {{5, 1, 12},     {55, 1, 16}, {84, 1, 16},  {2708, 3, 8},
                                      {199112, 3, 8}, {13, 3, 8},  {2649, 2, 4}, {592544, 3, 4}};
  for (size_t k : Keys(extra, order)) columns.push_back({static_cast<uint32_t>(3000000000u + k), 4, 4});
  std::vector<std::vector<EventCell>> cells;
  cells.reserve(rows);
  for (size_t k : Keys(rows, order)) {
    std::vector<EventCell>& row = cells.emplace_back();
    row.reserve(columns.size());
    row.emplace_back(Code6(k));
    row.emplace_back("n" + Fixed(k));
    row.emplace_back(std::string("i"));
    row.emplace_back(static_cast<double>(k));
    row.emplace_back(1.5);
    row.emplace_back(2.5);
    row.emplace_back(PackDecimal(static_cast<int64_t>(k), 2));
    row.emplace_back(0.5);
    for (size_t c = 0; c < extra; ++c) row.emplace_back(static_cast<uint32_t>(c));
  }
  return EventRowsReply(columns, cells);
}

// ---- JSON replies of the HTTP hosts ----

constexpr size_t kRankItems = 60000;
constexpr size_t kLimitDates = 10000;  // per list, four lists
constexpr size_t kHotMembers = 50000;
constexpr size_t kHotStocks = 60000;
constexpr size_t kCalendarDates = 30000;
constexpr size_t kCalendarEvents = 30000;
constexpr size_t kCalendarStocks = 60000;
constexpr size_t kConcepts = 60000;
constexpr size_t kLinkageItems = 30000;
constexpr size_t kLinkageStocks = 40000;
constexpr size_t kFlashEntries = 15000;  // per list, four lists
constexpr size_t kChangeTokens = 60000;
constexpr size_t kPoolSecurities = 50000;

size_t ServeRanks(Fakes& f, Order order) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":{"rank_top":[)";
  body += Join(
      Keys(kRankItems, order), ",",
      [](size_t k) {
        return R"({"rank":)" + std::to_string(k + 1) + R"(,"rank_change":)" + std::to_string(k % 7) + R"(,"market":")" +
               (k % 2 == 0 ? "17" : "33") + R"(","code":")" + Code6(k) + R"("})";
      },
      80);
  return ServeHttp(f, "gateway", body + "]}}");
}

size_t ServeLimitDates(Fakes& f, Order order) {
  const std::vector<size_t> keys = Keys(4 * kLimitDates, order);
  // Each event's time goes out as text twice (in its list and in the list of
  // all), uncounted by design: a member the library ignores stands for it in
  // what was received.
  std::string body = R"({"status_code":0,"status_msg":"ok","pad":")" + LongText(4 * kLimitDates * 48) + R"(","data":{)";
  const char* lists[] = {"limit_up_dates", "limit_down_dates", "limit_up_once_dates", "limit_down_once_dates"};
  for (size_t l = 0; l < 4; ++l) {
    body += (l > 0 ? ",\"" : "\"") + std::string(lists[l]) + "\":[";
    body += Join(std::vector<size_t>(keys.begin() + static_cast<std::ptrdiff_t>(l * kLimitDates),
                                     keys.begin() + static_cast<std::ptrdiff_t>((l + 1) * kLimitDates)),
                 ",", [](size_t k) { return std::to_string(1262304000 + 3600 * k); });
    body += "]";
  }
  return ServeHttp(f, "gateway", body + "}}");
}

size_t ServeHotMembers(Fakes& f, Order order) {
  std::string body = R"({"errorcode":0,"result":{)";
  body += Join(
      Keys(kHotMembers, order), ",",
      [](size_t k) {
        return "\"h" + Fixed(k) + R"(":{"title":"t","pub_time":")" + std::to_string(1600000000 + 60 * k) + "\"}";
      },
      64);
  return ServeHttp(f, "hotevent", body + "}}");
}

size_t ServeHotStocks(Fakes& f, Order order) {
  std::string body = R"({"errorcode":0,"result":{"h1":{"title":"t","pub_time":"1700000000","stocks":{)";
  body += Join(Keys(kHotStocks, order), ",", [](size_t k) { return "\"s" + Fixed(k) + "\":\"" + Code6(k) + "\""; });
  return ServeHttp(f, "hotevent", body + "}}}}");
}

size_t ServeCalendarDates(Fakes& f, Order order) {
  std::string body = R"({"errorcode":0,"result":{)";
  body += Join(
      Keys(kCalendarDates, order), ",",
      [](size_t k) { return "\"" + std::to_string(1600000000 + 60 * k) + R"(":[{"title":"t)" + Fixed(k) + "\"}]"; },
      48);
  return ServeHttp(f, "hotevent", body + "}}");
}

size_t ServeCalendarTitles(Fakes& f, Order order) {
  std::string body = R"({"errorcode":0,"result":{"20240506":[)";
  body += Join(Keys(kCalendarEvents, order), ",", [](size_t k) { return R"({"title":"t)" + Fixed(k) + "\"}"; });
  return ServeHttp(f, "hotevent", body + "]}}");
}

size_t ServeCalendarStocks(Fakes& f, Order order) {
  std::string body = R"({"errorcode":0,"result":{"20240506":[{"title":"t","stock":[)";
  body += Join(
      Keys(kCalendarStocks, order), ",",
      [](size_t k) { return R"({"code":")" + Code6(k) + R"(","name":"n)" + Fixed(k) + "\"}"; }, 40);
  return ServeHttp(f, "hotevent", body + "]}]}}");
}

size_t ServeConcepts(Fakes& f, Order order) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":{"concepts":[)";
  body += Join(
      Keys(kConcepts, order), ",",
      [](size_t k) { return R"({"concept_code":"0003)" + Fixed(k) + R"(","concept":"c)" + Fixed(k) + "\"}"; }, 48);
  return ServeHttp(f, "limitup", body + "]}}");
}

size_t ServeLinkageItems(Fakes& f, Order order) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":[)";
  body += Join(Keys(kLinkageItems, order), ",", [](size_t k) { return R"({"id":"n)" + Fixed(k) + "\"}"; });
  return ServeHttp(f, "ai", body + "]}");
}

size_t ServeLinkageStocks(Fakes& f, Order order) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":[{"id":"1","title":"t","stocks":")";
  body += Join(Keys(kLinkageStocks, order), ",", [](size_t k) { return "17:" + Code6(k); });
  return ServeHttp(f, "ai", body + "\"}]}");
}

size_t ServeFlashSecurities(Fakes& f, Order order) {
  const std::vector<size_t> keys = Keys(4 * kFlashEntries, order);
  std::string body = R"({"code":200,"msg":"ok","time":1700000000,"data":{"list":[{"id":1,"seq":"1","title":"t")";
  const char* lists[] = {"stock", "stocks", "field", "fields"};
  for (size_t l = 0; l < 4; ++l) {
    body += ",\"" + std::string(lists[l]) + "\":[";
    body += Join(std::vector<size_t>(keys.begin() + static_cast<std::ptrdiff_t>(l * kFlashEntries),
                                     keys.begin() + static_cast<std::ptrdiff_t>((l + 1) * kFlashEntries)),
                 ",", [](size_t k) { return R"({"stockCode":"17:)" + Code6(k) + R"(","name":"A"})"; });
    body += "]";
  }
  return ServeHttp(f, "newsweb", body + R"(,"ctime":1700000000}],"filter":[],"total":1}})");
}

size_t ServeChangeTokens(Fakes& f, Order order) {
  const std::string list = Join(Keys(kChangeTokens, order), ",", [](size_t k) { return "17:" + Code6(k); });
  return ServeQuote(f, InfoExtReply(R"([{"title":"t","stocklist":")" + list + R"(","time":1700000000}])"));
}

// The information server's category tree of many nodes, their ids in the
// order, beside a list of a few items of one of them.
constexpr size_t kTreeNodes = 40000;

size_t ServeTree(Fakes& f, Order order) {
  std::vector<FakeTreeNode> nodes;
  nodes.reserve(kTreeNodes);
  for (size_t k : Keys(kTreeNodes, order)) {
    nodes.push_back({static_cast<uint16_t>(1000 + k), "n" + Fixed(k), "http://n.invalid/" + Fixed(k) + "/{guid}.html"});
  }
  std::vector<FakeInfoItem> items;
  for (int i = 0; i < 10; ++i) {
    items.push_back({std::to_string(i), 1700000000 + i, "t", "17:600000", "summ=s\nsource=src"});
  }
  f.quote.SetRecordRequests(false);
  std::string list = InfoExtReply(InfoListPayload(items, "2054"));
  std::string tree = InfoExtReply(InfoTreePayload(nodes));
  const size_t size = list.size() + tree.size();
  f.quote.AnswerRequest("id=1006", FakeStep::Reply(std::move(list)));
  f.quote.AnswerRequest("id=1000", FakeStep::Reply(std::move(tree)));
  return size;
}

size_t ServePool(Fakes& f, Order order) {
  std::string body = R"({"status_code":0,"status_msg":"ok","data":{"total":1,"list":[)";
  body += Join(
      Keys(kPoolSecurities, order), ",",
      [](size_t k) { return R"({"code":")" + Code6(k) + R"(","market":")" + (k % 2 ? "33" : "17") + "\"}"; }, 36);
  return ServeHttp(f, "gatewaytls", body + "]}}");
}

// ---- the cloud ----

// "code|code|...,market|market|..." of the keys: codes "s<k>" in the cloud's
// markets 17 and 33.
std::string CloudList(const std::vector<size_t>& keys) {
  std::string codes = Join(
      keys, "|", [](size_t k) { return "s" + Fixed(k); }, 9);
  std::string markets = Join(
      keys, "|", [](size_t k) { return std::string(k % 2 ? "33" : "17"); }, 3);
  return codes + "," + markets;
}

std::string CloudRequest(const std::vector<size_t>& keys) {
  return "[" +
         Join(keys, ",",
              [](size_t k) {
                return R"({"code":"s)" + Fixed(k) + R"(","market":")" + (k % 2 ? "USZA" : "USHA") + "\"}";
              }) +
         "]";
}

// The watchlist's request: 27,000 securities, half of them in the stored list
// of 50,000 (or a group's of 30,000); both in the order.
constexpr size_t kWatchRequest = 27000;
constexpr size_t kWatchList = 50000;
constexpr size_t kGroupList = 30000;

std::vector<size_t> WatchRequestKeys(Order order, size_t list) {
  std::vector<size_t> keys = Keys(kWatchRequest, order);
  for (size_t& k : keys) k += list - kWatchRequest / 2;
  return keys;
}

size_t ServeWatchlist(Fakes& f, Order order) {
  f.Keep<FakeCloud>(f.http);
  const std::string list = Quoted(CloudList(Keys(kWatchList, order)));
  auto query = std::make_shared<const std::string>(R"({"status_code":0,"status_msg":"ok","data":{"selfstock":)" + list +
                                                   R"(,"rtime":"2024-01-02 03:04:05","version":5,"num":)" +
                                                   std::to_string(kWatchList) + R"(,"tops":""}})");
  auto modify = std::make_shared<const std::string>(
      R"({"status_code":0,"status_msg":"ok","data":{"rtime":"2024-01-02 03:04:05","version":6,"num":)" +
      std::to_string(kWatchList) + R"(,"current_selfstock":)" + list + R"(,"current_tops":""}})");
  f.http.SetHostHandler("usercontent", [query, modify](const RecordedRequest& req) {
    FakeHTTPReply reply(200);
    reply.shared_body = req.path.ends_with("/query") ? query : modify;
    return reply;
  });
  return query->size() + modify->size();
}

// Groups in the block store, their ids in the order; the group kGroupOfList
// holds a list of `list` securities in the order. A change uploads the
// store's files again: the shapes of a group's securities keep fewer groups.
constexpr size_t kGroups = 20000;
constexpr size_t kListGroups = 2000;
constexpr int kFirstGroup = 100000;
constexpr int kGroupOfList = kFirstGroup + 7;

size_t PutGroups(Fakes& f, Order order, bool change, size_t groups, size_t list) {
  FakeCloud& cloud = f.Keep<FakeCloud>(f.http);
  size_t bytes = 16;
  const std::vector<size_t> keys = Keys(groups, order);
  for (size_t k : keys) {
    const int id = kFirstGroup + static_cast<int>(k);
    std::string name = "g" + Fixed(k);
    std::string context = id == kGroupOfList ? CloudList(Keys(list, order)) : "s1|s2,17|33";
    std::string idmsg;
    cloud::appendVarintField(idmsg, 1, static_cast<uint64_t>(id));
    cloud::EntityFileValue v{*cloud::base64GBKEncode(name), *cloud::base64GBKEncode(""), context};
    std::string field;
    cloud::appendBytesField(field, 3, cloud::marshalEntityFile({idmsg, cloud::marshalEntityFileValue(v), 1}));
    bytes += field.size();
    cloud.PutGroup(id, std::move(name), std::move(context), 1);
  }
  const std::string order_text = Join(keys, ",", [](size_t k) { return std::to_string(kFirstGroup + k); });
  cloud.PutOrder(order_text, 1);
  // A change downloads the store, uploads the changed file and downloads again.
  const size_t download = bytes + order_text.size() + 32;
  return change ? 2 * download + 64 : download;
}

// The block descriptions' request: blocks by id, in the order; the rows name
// them in the order too.
constexpr size_t kBlocks = 40000;

size_t ServeDescriptions(Fakes& f, Order order) {
  FakeCloud& cloud = f.Keep<FakeCloud>(f.http);
  std::string body = R"({"status_code":0,"status_msg":"success","data":{"indexes":[{"index_id":"F10-ind_decription",)"
                     R"("value_type":"STRING"}],"data":[)";
  body += Join(
      Keys(kBlocks, order), ",",
      [](size_t k) {
        return R"({"code":"48:)" + std::to_string(800000 + k) + R"(","values":[{"idx":0,"value":"d"}]})";
      },
      64);
  body += R"(],"total":)" + std::to_string(kBlocks) + "}}";
  const size_t size = body.size();
  FakeHTTPReply reply(200);
  reply.shared_body = std::make_shared<const std::string>(std::move(body));
  cloud.FailNext("dataquery", std::move(reply));
  return size;
}

// ---- the table ----

struct Row {
  std::string method;
  std::string what;  // what is ordered, and how many
  std::function<std::string(Order)> params;
  std::function<size_t(Fakes&, Order)> serve;
  // The orders served: both, or only shuffled where a shape of descending
  // keys exists already.
  std::vector<Order> orders{std::begin(kBothOrders), std::end(kBothOrders)};
  bool reply_text_counted = true;
};

// A row of a method that puts the reply's own texts into its result once,
// uncounted (the news services' JSON texts): the answer's text may reach what
// was received.
Row Uncounted(Row r) {
  r.reply_text_counted = false;
  return r;
}

// The same params in every order.
std::function<std::string(Order)> Same(std::string params) {
  return [params = std::move(params)](Order) { return params; };
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const std::string twoGroups =
      R"({"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}]})";
  const std::string oneSecurity = R"({"security":{"code":"600000","market":"USHA"}})";
  // A request of many securities in the order (request-side matching): a
  // request holds at most some 28,000 of them, so a pass quadratic in them
  // alone makes some 4 x 10^8 moves (4 s descending, 2 s shuffled), while the
  // rows beside them make the reply's share quadratic too.
  auto requested = [](std::string_view market, std::string_view rest = {}) {
    return [market, rest](Order o) {
      return R"({"securities":)" + RequestSecurities(Keys(kRequestSecurities, o), market) + std::string(rest) + "}";
    };
  };

  // ---- hx rows of the quote servers ----
  // Sound 0.36-0.53 s (60,000 books). Kept in code order by a sorted insert
  // (measured): 18 s descending, 11 s shuffled.
  constexpr size_t kBookRows = 120;
  rows.push_back({"list_security_order_books",
                  "two groups (USHA, USZA), each's reply 250 pages of " + n(kBookRows) +
                      " books, the pages' codes in the order (" + n(2 * kCodePages * kBookRows) + " books)",
                  Same(twoGroups),
                  [](Fakes& f, Order o) { return ServeTwoGroupsOfPages(f, o, BookFields(), kBookRows); }});
  // Sound 0.41-0.43 s; the request kept in code order: 4 s / 2 s; the books
  // (50,000) kept in code order (measured): 16 s / 8 s.
  rows.push_back({"list_security_order_books",
                  n(kRequestSecurities) + " requested securities of USHA in the order; a reply of 250 pages of " +
                      n(kRequestedBookRows) + " books naming them, the pages in the order",
                  requested("USHA"), [](Fakes& f, Order o) {
                    return ServeQuote(f, CodePagesReply(BookFields(), RequestedPages(o), kRequestedBookRows));
                  }});
  // Sound 0.43-0.56 s (60,000 flows); a sorted insert 1.8 x 10^9 moves: some
  // 18 s / 9 s.
  constexpr size_t kFlowRows = 120;
  rows.push_back({"list_security_daily_capital_flows",
                  "two groups (USHA, USZA), each's reply 250 pages of " + n(kFlowRows) +
                      " flows, the pages' codes in the order (" + n(2 * kCodePages * kFlowRows) + " flows)",
                  Same(twoGroups),
                  [](Fakes& f, Order o) { return ServeTwoGroupsOfPages(f, o, FlowFields(), kFlowRows); }});
  // Sound 0.25-0.27 s; the request's records kept in code order 4 s / 2 s,
  // the 50,000 rows matched by a scan of them 7 x 10^8 compares.
  rows.push_back({"list_security_financial_snapshots",
                  n(kRequestSecurities) + " requested securities in the order; one field's reply of 250 pages of " +
                      n(kSnapshotPageRows) + " rows naming them, the pages in the order",
                  requested("USHA", R"(,"fields":["total_shares"])"), [](Fakes& f, Order o) {
                    return ServeQuote(
                        f,
                        CodePagesReply({{5, kSeriesText, 10, 0}, {1, kSeriesUnsigned, 4, 0}, {402, kSeriesFloat, 8, 0}},
                                       RequestedPages(o), kSnapshotPageRows));
                  }});
  // Sound 0.3-0.65 s (80,000 rows). A sorted insert (measured): 13 s / 6 s.
  rows.push_back({"list_security_option_greeks",
                  "a security in USOO and in USHO, each group's reply " + n(kGreekRows) +
                      " rows whose full codes are in the order",
                  Same(R"({"securities":[{"code":"100000","market":"USOO"},{"code":"100001","market":"USHO"}]})"),
                  ServeGreeks});
  // Sound 0.28-0.33 s; the rows kept in code order (measured): 4 s / 1.5 s
  // (a request holds no more securities: descending is the one that tells).
  rows.push_back({"list_security_option_greeks",
                  n(kRequestSecurities) + " requested securities of USOO in the order; " + n(kRequestSecurities) +
                      " rows without a code, each taking the request's security at its place",
                  requested("USOO"), ServeGreeksByPlace});

  // ---- realtime statistics (hq files) ----
  // Sound 0.40-0.47 s (40,000 rows); a sorted insert 8 x 10^8 moves: some
  // 6 s / 3 s.
  rows.push_back({"calculate_security_realtime_statistics",
                  "one metric; a reply of " + n(kCalcRows) + " rows of bare codes in the order (merged by code)",
                  Same(R"({"securities":[{"code":"100000","market":"USHA"}],"metrics":[330323]})"),
                  [](Fakes& f, Order o) { return ServeQuote(f, StatsReply(330323, Keys(kCalcRows, o))); }});
  // Sound 0.12 s; each row's cells kept in id or name order by a sorted
  // insert: 1.6 x 10^9 moves, some 8 s / 4 s.
  rows.push_back(
      {"calculate_security_realtime_statistics",
       "one metric; a reply of " + n(kWideCalcRows) + " rows of " + n(kWideCalcCells) +
           " cells each, the cells' ids (and names) in the order within each row",
       Same(R"({"securities":[{"code":"100000","market":"USHA"}],"metrics":[330323]})"),
       [](Fakes& f, Order o) { return ServeQuote(f, WideStatsReply(330323, o, kWideCalcRows, kWideCalcCells)); }});
  rows.push_back({"calculate_security_realtime_statistics",
                  n(kRequestSecurities) + " requested securities of USHA in the order; a reply of " +
                      n(2 * kStatsRows) + " rows of bare codes in the order",
                  requested("USHA", R"(,"metrics":[330323])"),
                  [](Fakes& f, Order o) { return ServeQuote(f, StatsReply(330323, Keys(2 * kStatsRows, o))); }});
  // Sound 0.29-0.31 s (40,000 rows); a sorted insert or a repeat check by a
  // scan: 8 x 10^8 moves or compares, some 6 s / 3 s.
  rows.push_back({"list_securities_by_realtime_signal",
                  "markets USHA and USZA, each's reply " + n(kStatsRows) + " rows of distinct bare codes in the order",
                  Same(R"({"markets":["USHA","USZA"],"signal":"limit_up"})"), [](Fakes& f, Order o) {
                    const std::vector<size_t> keys = Keys(2 * kStatsRows, o);
                    return ServeQuoteInTurn(
                        f, {StatsReply(330325, std::vector<size_t>(keys.begin(), keys.begin() + kStatsRows)),
                            StatsReply(330325, std::vector<size_t>(keys.begin() + kStatsRows, keys.end()))});
                  }});
  // Sound 0.18-0.19 s; re-ranked by a sorted insert: some 6 s / 3 s.
  rows.push_back({"rank_securities_by_realtime_statistic",
                  "a ranking of " + n(2 * kStatsRows) + " rows, their codes and values in the order",
                  Same(R"({"markets":["USHA"],"sort_by":330323,"sort_count":40000})"),
                  [](Fakes& f, Order o) { return ServeQuote(f, StatsReply(330323, Keys(2 * kStatsRows, o))); }});
  // Sound 0.12-0.15 s; each row's cells sorted by a sorted insert: 5.4 x 10^9
  // moves, some 27 s / 14 s.
  rows.push_back({"rank_securities_by_realtime_statistic",
                  "a ranking of " + n(kWideStatsRows) + " rows of " + n(kWideStatsCells) +
                      " cells each, the cells' ids (and names) in the order within each row",
                  Same(R"({"markets":["USHA"],"sort_by":330323,"sort_count":3})"), [](Fakes& f, Order o) {
                    return ServeQuote(f, WideStatsReply(330323, o, kWideStatsRows, kWideStatsCells));
                  }});
  // Sound 0.36-0.42 s; the excluded codes kept sorted 4 s / 2 s.
  rows.push_back({"rank_securities_by_realtime_statistic",
                  n(kRequestSecurities) + " excluded securities in the order; a ranking of " + n(2 * kStatsRows) +
                      " rows in the order",
                  [](Order o) {
                    return R"({"markets":["USHA"],"sort_by":330323,"sort_count":40000,"exclude_securities":)" +
                           RequestSecurities(Keys(kRequestSecurities, o), "USHA") + "}";
                  },
                  [](Fakes& f, Order o) { return ServeQuote(f, StatsReply(330323, Keys(2 * kStatsRows, o))); }});

  // ---- hx event rows (their texts go into the result uncounted) ----
  // Sound 0.35-0.43 s each (20,000 events); kept in time or code order by a
  // sorted insert: 2 x 10^8 moves of records of several texts, some 4 s / 2 s.
  rows.push_back(Uncounted({"list_market_short_term_events",
                            "market_recent; " + n(kEventRows) + " events, their times and codes in the order",
                            Same(R"({"market":"USHA","mode":"market_recent","max_count":20000})"),
                            [](Fakes& f, Order o) { return ServeQuote(f, EventRows(o)); }}));
  rows.push_back(Uncounted({"list_market_call_auction_unusual_events",
                            n(kEventRows) + " events, their times and codes in the order",
                            Same(R"({"market":"USHA","trade_date":"20240102"})"),
                            [](Fakes& f, Order o) { return ServeQuote(f, EventRows(o)); }}));
  rows.push_back({"rank_constituents_by_performance_contribution",
                  n(kEventRows) + " constituents, their codes, names and contributions in the order",
                  Same(R"({"code":"1A0001","market":"USHI","sort_count":20000})"),
                  [](Fakes& f, Order o) { return ServeQuote(f, ContributionRows(o, kEventRows, 0)); }});
  // Sound 0.23-0.29 s; each row's fields ordered by a sorted insert: 9 x 10^8
  // moves.
  rows.push_back(
      {"rank_constituents_by_performance_contribution",
       "8 constituents of 15,000 more columns each (a row's most), the columns' ids (and names) in the order",
       Same(R"({"code":"1A0001","market":"USHI","sort_count":8})"),
       [](Fakes& f, Order o) { return ServeQuote(f, ContributionRows(o, 8, 15000)); }});

  // ---- the block server ----
  // Sound 0.26-0.32 s (60,000 relations); a sorted insert 1.8 x 10^9 moves
  // (some 20 s / 10 s), a repeat check by a scan as many compares.
  rows.push_back({"list_security_ah_relations",
                  n(kRelationTokens) + " distinct relation tokens (market-prefixed codes) in the order",
                  Same(oneSecurity), [](Fakes& f, Order o) {
                    return ServeQuote(f, TextReply(Join(Keys(kRelationTokens, o), ",", [](size_t k) {
                                        return std::string(k % 2 ? "UHKM" : "USHA") + Code6(k);
                                      })));
                  }});
  // Sound 0.5-0.6 s, most of it the request's 28,000 securities; the request
  // kept in code order 4 s / 2 s, the lines matched by a scan of it 5.6 x 10^8
  // compares.
  rows.push_back({"list_security_industry_mappings",
                  n(kRequestSecurities) + " requested securities of USHA in the order; " + n(kIndustryLines) +
                      " industry lines of bare codes in the order (the requested ones take their security)",
                  requested("USHA"),
                  [](Fakes& f, Order o) { return ServeQuote(f, TextReply(IndustryLines(Keys(kIndustryLines, o)))); }});

  // ---- INI and key=value texts ----
  // Sound 0.30 s; a sorted insert of the relations 1.8 x 10^9 moves. A shape
  // of descending link keys exists (reference shapes): shuffled here.
  rows.push_back({"list_security_link_relations",
                  "a stock-link INI whose section LINK holds " + n(kLinkKeys) + " links, their keys in the order",
                  Same(R"("LINK")"),
                  [](Fakes& f, Order o) {
                    const std::string ini = "[LINK]\r\n" + Join(Keys(kLinkKeys, o), "", [](size_t k) {
                                              return Code6(k) + "=USZA" + Code6(k) + "\r\n";
                                            });
                    return ServeQuote(f, BinaryExtensionReply(std::string(4, '\0') + ini));
                  },
                  {Order::kShuffled}});
  // Sound 0.15-0.16 s; keys kept in order by a sorted insert 1.8 x 10^9 moves
  // (some 11 s / 5 s), a later-wins check by a scan as many compares.
  rows.push_back({"get_security_trading_timeline",
                  "a timeline text of " + n(kTimelineKeys) + " lines of distinct keys in the order", Same(oneSecurity),
                  [](Fakes& f, Order o) {
                    std::string text = "\x01\x02tradedate=20240102\n";
                    text += Join(Keys(kTimelineKeys, o), "", [](size_t k) { return "k" + Fixed(k) + "=1\n"; });
                    text += "auctiontime=915,930\ntimeindex=570,571\n";
                    return ServeQuote(f, BinaryExtensionReply(text));
                  }});
  // Sound 0.16-0.17 s; sections of ten texts each kept in name order by a
  // sorted insert: 1.1 x 10^8 moves of some 30 ns, 3 s / 1.7 s.
  rows.push_back({"get_market_metadata",
                  "an INI of " + n(kMetadataSections) + " sections of distinct names in the order",
                  Same(R"({"market":"USHA","version_flag":2})"), [](Fakes& f, Order o) {
                    const std::string ini = Join(Keys(kMetadataSections, o), "", [](size_t k) {
                      const std::string id = Fixed(k);
                      return "[Market_" + id + "_" + id + "]\nShortName=s" + id + "\nStockType=1;" + id + "\n";
                    });
                    return ServeQuote(f, BinaryExtensionReply(LE32(0) + ini));
                  }});
  // Sound 0.35-0.37 s; names kept in code order by a sorted insert 1.8 x 10^9
  // moves (some 20 s / 10 s).
  rows.push_back({"get_market_security_names",
                  "one section of " + n(kNameEntries) + " distinct codes' names, the codes in the order",
                  Same(R"({"market":"USHA"})"), [](Fakes& f, Order o) {
                    std::string seg = "[name_17_17]\r\nConfigVer=v1\r\n";
                    seg +=
                        Join(Keys(kNameEntries, o), "", [](size_t k) { return Code6(k) + "=n" + Fixed(k) + "\r\n"; });
                    const std::array<std::string, 3> segments = {std::move(seg), std::string(), std::string()};
                    return ServeQuote(
                        f, BinaryExtensionReply(EncodeSecurityNamesPayload("ver=3\r\nupnametype=real_full", segments)));
                  }});

  // ---- HTTP hosts ----
  // Sound 0.34-0.39 s (60,000 ranks). Kept in rank order by a sorted insert
  // (measured): 15 s / 7 s.
  rows.push_back({"rank_securities_by_popularity",
                  n(kRankItems) + " ranked securities, their ranks and codes in the order", Same(R"({"type":1})"),
                  ServeRanks});
  // Sound 0.20-0.30 s; the lists sorted by a sorted insert (the list of all
  // 40,000 events: 8 x 10^8 moves) ran past the deadline in both orders.
  rows.push_back(Uncounted(
      {"get_security_price_limit_events",
       "four lists of " + n(kLimitDates) + " dates each, in the order (sorted, and merged into one)",
       Same(R"({"security":{"code":"600000","market":"USHA"},"start_year":2010,"end_year":2030})"), ServeLimitDates}));
  // Sound 0.16-0.21 s; a sorted insert of items of several texts 1.25 x 10^9
  // moves (some 30 s / 15 s).
  rows.push_back(Uncounted({"list_hot_event_news",
                            "historical; " + n(kHotMembers) + " members, their ids and times in the order (sorted)",
                            Same(R"({"block":{"id":12,"name":"n"},"range":"historical"})"), ServeHotMembers}));
  // Sound 0.06-0.12 s; codes sorted by a sorted insert 1.8 x 10^9 moves of a
  // text (some 5 s / 2.7 s).
  rows.push_back(
      Uncounted({"list_hot_event_news", "historical; one member of " + n(kHotStocks) + " stocks in the order (sorted)",
                 Same(R"({"block":{"id":12,"name":"n"},"range":"historical"})"), ServeHotStocks}));
  // Sound 0.25 s; dates sorted by a sorted insert 8 x 10^8 moves (some
  // 5 s / 2.5 s).
  rows.push_back(Uncounted({"list_hot_block_calendar_events",
                            n(kCalendarDates) + " date members in the order, an event each (sorted by date)", Same(""),
                            ServeCalendarDates}));
  // Sound 0.15-0.18 s; events sorted by title by a sorted insert 4.5 x 10^8
  // moves of events (some 9 s / 4.5 s).
  rows.push_back(
      Uncounted({"list_hot_block_calendar_events",
                 "one date of " + n(kCalendarEvents) + " events, their titles in the order (sorted by title)", Same(""),
                 ServeCalendarTitles}));
  // Sound 0.23-0.37 s; 1.8 x 10^9 moves of a text (some 5 s / 2.7 s).
  rows.push_back(Uncounted({"list_hot_block_calendar_events",
                            "one event of " + n(kCalendarStocks) + " named stocks in the order (the names by code)",
                            Same(""), ServeCalendarStocks}));
  // Sound 0.13-0.24 s; a sorted insert or a scan of those kept 1.8 x 10^9
  // moves or compares (some 5 s / 2.7 s).
  rows.push_back(Uncounted({"get_security_short_term_highlights",
                            n(kConcepts) + " distinct concepts in the order (repeats dropped)", Same(oneSecurity),
                            ServeConcepts}));
  // Sound 0.26-0.36 s; items of many texts kept in id order by a sorted insert
  // 4.5 x 10^8 moves (some 18 s / 9 s).
  rows.push_back(Uncounted({"list_commodity_stock_linkage_news",
                            n(kLinkageItems) + " items of distinct ids in the order (repeats dropped)",
                            Same(R"({"commodity_index":{"id":"1","name":"n"}})"), ServeLinkageItems}));
  // Sound 0.20 s; 8 x 10^8 moves (some 8 s / 4 s).
  rows.push_back(Uncounted({"list_commodity_stock_linkage_news",
                            "one item of " + n(kLinkageStocks) + " distinct securities in the order (repeats dropped)",
                            Same(R"({"commodity_index":{"id":"1","name":"n"}})"), ServeLinkageStocks}));
  // Sound 0.27-0.32 s; 1.8 x 10^9 moves (some 20 s / 10 s).
  rows.push_back(Uncounted({"list_news_flash_items",
                            "one item whose four security lists hold " + n(kFlashEntries) +
                                " distinct securities each, in the order (merged)",
                            Same(R"({"traversal":"page"})"), ServeFlashSecurities}));
  // Sound 0.14-0.15 s; 1.8 x 10^9 moves (some 18 s / 9 s).
  rows.push_back(Uncounted({"list_market_change_events",
                            "one event whose security list holds " + n(kChangeTokens) + " distinct tokens in the order",
                            Same(""), ServeChangeTokens}));
  // Sound 0.03-0.07 s; nodes of four texts kept in id order by a sorted
  // insert 8 x 10^8 moves (some 12 s / 6 s).
  rows.push_back(Uncounted({"list_security_news_events",
                            "a category tree of " + n(kTreeNodes) + " nodes, their ids in the order (kept by id)",
                            Same(R"({"security":{"code":"600000","market":"USHA"},"timeline":"realtime",)"
                                 R"("window":{"start":"2023-11-14T00:00:00Z","end":"2023-11-15T00:00:00Z"}})"),
                            ServeTree}));
  // Sound 0.33-0.34 s; 1.25 x 10^9 moves of securities of five texts (some
  // 19 s / 9 s).
  rows.push_back({"query_sorvai_securities",
                  "a pool of " + n(kPoolSecurities) + " distinct securities in the order (repeats dropped)",
                  Same(R"({"query":"q","limit":0})"), ServePool});

  // ---- the cloud ----
  // Sound 0.18-0.35 s; the joined list (some 63,000) kept in key order by a
  // sorted insert 2 x 10^9 moves (some 20 s / 10 s), a removal matched by a
  // scan of the request 6.8 x 10^8 compares.
  for (std::string method : {"add_account_watchlist_securities", "remove_account_watchlist_securities"}) {
    rows.push_back({method,
                    n(kWatchRequest) + " requested securities in the order, half of them in the stored list of " +
                        n(kWatchList) + " in the order",
                    [](Order o) { return R"({"securities":)" + CloudRequest(WatchRequestKeys(o, kWatchList)) + "}"; },
                    ServeWatchlist});
  }
  // Sound 0.13-0.30 s; a group's list joined with the request (some 43,000)
  // kept in key order by a sorted insert: 9 x 10^8 moves (some 9 s / 4.5 s).
  for (std::string method : {"add_account_watchlist_group_securities", "remove_account_watchlist_group_securities"}) {
    rows.push_back({method,
                    n(kWatchRequest) + " requested securities in the order, half of them in a group of " +
                        n(kGroupList) + " in the order, among " + n(kListGroups) + " groups of ids in the order",
                    [](Order o) {
                      return R"({"group_id":)" + std::to_string(kGroupOfList) + R"(,"securities":)" +
                             CloudRequest(WatchRequestKeys(o, kGroupList)) + "}";
                    },
                    [](Fakes& f, Order o) { return PutGroups(f, o, true, kListGroups, kGroupList); }});
  }
  // Sound 0.15-0.37 s; groups kept in id order by a sorted insert 2 x 10^8
  // moves of groups (some 4 s / 2 s).
  rows.push_back({"get_account_watchlist_groups",
                  n(kGroups) + " stored groups, their ids in the order (and the order file)", Same(""),
                  [](Fakes& f, Order o) { return PutGroups(f, o, false, kGroups, 2); }});
  // Sound 0.41-0.43 s, most of it the request's 40,000 blocks; blocks kept in
  // id order by a sorted insert 8 x 10^8 moves (some 8 s / 4 s).
  // (The descriptions are the reply's JSON texts, taken once as they are.)
  rows.push_back(Uncounted({"list_block_descriptions",
                            n(kBlocks) + " requested blocks of ids in the order; as many rows naming them in the order",
                            [](Order o) {
                              return R"({"blocks":[)" +
                                     Join(Keys(kBlocks, o), ",",
                                          [](size_t k) { return R"({"id":)" + std::to_string(800000 + k) + "}"; }) +
                                     "]}";
                            },
                            ServeDescriptions}));
  return rows;
}

}  // namespace

std::vector<Shape> OrderShapes() {
  std::vector<Shape> out;
  for (const Row& row : Rows()) {
    for (Order order : row.orders) {
      Shape s{row.method, std::string(OrderName(order)) + ": " + row.what, nullptr, nullptr};
      if (row.params) {
        s.params = [p = row.params, order] { return p(order); };
      }
      s.serve = [serve = row.serve, order](Fakes& f) { return serve(f, order); };
      s.reply_text_counted = row.reply_text_counted;
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace quote::testing::sweep
