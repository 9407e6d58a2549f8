// The sweep's shapes of calls made several times in one child: the merged
// calls (one request per market group, metric or field, or one per reply of a
// result, the replies counted together) with replies near the merged text of
// a reply, each call making some 60 MB of records (each keeping a long text:
// a market, a code, a column's name) that the call drops once its answer is
// written. The process must hold no more after the last call than after the
// first, beyond what the library keeps between calls by design (its pools, at
// most 113 MiB, filled by the first call and reused after): a pass that keeps
// each call's records (a list kept from call to call, a cache never emptied)
// holds some 60 MB more after each call, three calls past the runner's 128 MB.
//
// The financial snapshots have none: their result holds one record per
// requested security (a request is at most 1 MiB) and their rows' page codes
// are at most ten bytes (some 50 bytes a row, 13 MB at a reply's records).
//
// Each reply is built once per child and shared by its calls' fakes.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/fake_news.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/fake_sorvai.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

// Calls of each shape: the first fills the pools, the three after it would
// each add their records to a list kept between calls.
constexpr int kCalls = 4;

// A six-digit code, distinct for each i below a million.
std::string Code(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", i % 1000000);
  return buf;
}

// {"code":..,"market":..} of each market, one security each.
std::string OnePerMarket(const std::vector<std::string>& markets, const std::string& code) {
  std::string out = "[";
  for (size_t i = 0; i < markets.size(); ++i) {
    out += (i > 0 ? "," : "") + std::string(R"({"code":")") + code + R"(","market":")" + markets[i] + R"("})";
  }
  return out + "]";
}

// A reply frame built once (the first call's serve) and shared by every call.
using Frame = std::shared_ptr<const std::string>;
Frame Once(std::optional<Frame>& cache, const std::function<std::string()>& body) {
  if (!cache) *cache = std::make_shared<const std::string>(EncodeReplyFrame(body()));
  return *cache;
}

// Every request of the quote servers answered with `frame`; the bytes of
// `requests` of them.
size_t ServeAll(Fakes& f, const Frame& frame, size_t requests) {
  f.quote.SetRecordRequests(false);
  f.quote.SetDefaultStep(FakeStep::Frame(frame));
  return frame->size() * requests;
}

// Requests holding `key` answered with `frame` (as many as come).
void ServeKey(Fakes& f, const std::string& key, const Frame& frame, size_t times) {
  f.quote.SetRecordRequests(false);
  for (size_t i = 0; i < times; ++i) f.quote.AnswerRequest(key, FakeStep::Frame(frame));
}

// One hx page of `rows` rows: a plain page code (field 5) in each, then the
// cells `cells` appends.
std::string SeriesPage(const std::vector<HxFieldSpec>& cellFields, size_t rows,
                       const std::function<void(size_t, std::string&)>& cells) {
  HxPageSpec page;
  page.fields = {{5, kSeriesText, 10, 0}};
  page.fields.insert(page.fields.end(), cellFields.begin(), cellFields.end());
  page.row_count = static_cast<uint32_t>(rows);
  page.rows.reserve(rows * HxRowWidth(page));
  for (size_t r = 0; r < rows; ++r) {
    AppendText(page.rows, "600000", 10);
    cells(r, page.rows);
  }
  return SeriesReply({page});
}

// Each call's records keep long texts (a market of 1,900 bytes each record of
// its group takes, codes of 2,000 bytes, a column's long name): near a
// reply's 64 MiB of text merged over four replies (each within a frame's 16
// MiB), some 60 MB of records a call, while the records' count (and the
// numbers the answer formats) stays small.
constexpr size_t kLongText = 1'900;
// Four markets of kLongText bytes, distinct: a reply's plain codes take them.
const std::vector<std::string>& LongMarkets() {
  static const std::vector<std::string> markets = {LongText(kLongText, 101), LongText(kLongText, 102),
                                                   LongText(kLongText, 103), LongText(kLongText, 104)};
  return markets;
}

// ---- daily capital flows and order books: four market groups ----

// Each group's reply 7,500 rows of a plain code: 30,000 records merged, each
// keeping its group's market (57 MB of text).
constexpr size_t kSeriesRows = 7'500;

std::string FlowReply() {
  std::vector<HxFieldSpec> fields;
  for (uint32_t id : {19, 223, 224, 225, 226, 227, 228, 229, 230, 237, 238, 259, 260, 261, 262}) {
    fields.push_back({id, kSeriesFloat, 8, 0});
  }
  return SeriesPage(fields, kSeriesRows, [](size_t r, std::string& row) {
    for (size_t c = 0; c < 15; ++c) AppendF64(row, static_cast<double>(r % 1000) + 0.5 * static_cast<double>(c));
  });
}

std::string BookReply() {
  std::vector<HxFieldSpec> fields;
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    fields.push_back({id, kSeriesPacked, 4, 0});
  }
  return SeriesPage(fields, kSeriesRows, [](size_t r, std::string& row) {
    for (size_t c = 0; c < 20; ++c) AppendU32(row, PackDecimal(static_cast<int64_t>(1000 + (r + c) % 5000), 2));
  });
}

// ---- option greeks: four market groups ----

// 4 x 7,000 rows of distinct 2,000-byte codes: 56 MB of codes merged.
const std::vector<std::string> kGreekMarkets = {"USOO", "USHO", "USZO", "USHA"};
constexpr size_t kGreekRows = 7'000;
constexpr uint16_t kGreekCode = 2'000;

std::string GreekReply() {
  HxPageSpec page;
  page.fields = {{5, 1, kGreekCode, 0}, {920341, 3, 8, 0}, {723854, 3, 8, 0}};
  page.row_count = kGreekRows;
  page.rows.reserve(kGreekRows * (kGreekCode + 16));
  const std::string stem = LongText(kGreekCode - 8, 9);
  for (size_t r = 0; r < kGreekRows; ++r) {
    AppendText(page.rows, stem + Code(r) + "AB", kGreekCode);
    AppendF64(page.rows, 0.25);
    AppendF64(page.rows, -0.5);
  }
  return HxRowsReply(page);
}

// ---- realtime statistics: signals and a calculation over four markets ----

// hq rows of a bare six-digit code (distinct from `first` on) and the
// metric: each row takes its request's market.
std::string StatsRows(uint32_t metric, size_t n, size_t first) {
  HqFileSpec spec;
  spec.fields = {{5, 1, 16}, {metric, 3, 8}};
  spec.records.reserve(n * 24);
  for (size_t i = 0; i < n; ++i) {
    AppendText(spec.records, Code(first + i), 16);
    AppendU64(spec.records, 1700000000 + i);
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// Each market's reply 7,500 rows: 30,000 records merged, each keeping its
// market (57 MB of text).
constexpr size_t kStatsRows = 7'500;

// ---- Sorvai values: one table per market group ----

// A value table of `rows` rows of a code and a number, the number's column
// named with `nameBytes` (each row's cell keeps the name: the reply stays
// small while its rows make that much text each).
std::string NamedColumnTable(size_t rows, size_t nameBytes) {
  std::string out = R"({"valueorder":["code",)" + Quoted(LongText(nameBytes, 13)) +
                    R"(],"type":["","long"],"keyindex":[2],"timestamp":["20240102"],"codevalue":[)";
  out.reserve(rows * 16 + nameBytes + 256);
  for (size_t r = 0; r < rows; ++r) {
    out += r > 0 ? ",[\"" : "[\"";
    out += Code(r);
    out += "\",";
    out += std::to_string(r);
    out += ']';
  }
  return out + "]}";
}

// Per market (four) a table of 7,500 rows whose column is named with 1,900
// bytes: 57 MB of text made merged, some 70 MB of rows a call.
const std::vector<std::string> kSorvaiMarkets = {"USHA", "USZA", "USHB", "USZB"};
constexpr size_t kSorvaiRows = 7'500;

// ---- Sorvai questions: the fields, a pool in two markets, a table each ----

// A field, then a pool of a security in each of markets 17 and 33, then
// per market a table of 15,000 rows whose column is named with 1,900 bytes:
// 57 MB of text made merged, some 70 MB of rows a call.
constexpr size_t kQueryRows = 15'000;

std::string QueryFields() {
  return R"({"result":{"g":[{"isorvai_name":"k1","index_name":"n1","show_name":"s1","unit":"%",)"
         R"("timestamp":"20240102","index":1,"type":"long","tracesource_flag":1}]}})";
}

std::string QueryPool() {
  return R"({"status_code":0,"status_msg":"ok","data":{"total":2,"list":[{"code":"600000","market":"17"},)"
         R"({"code":"000001","market":"33"}]}})";
}

// ---- security news events: the items and the category tree ----

// A security of a 1,900-byte code, copied into each of 30,000 items: 57 MB
// of text merged over the two replies, some 65 MB of items a call.
constexpr int kNewsItems = 30'000;

std::string NewsItems() {
  std::vector<FakeInfoItem> items;
  items.reserve(kNewsItems);
  for (int i = 0; i < kNewsItems; ++i) {
    const std::string k = std::to_string(i);
    items.push_back({k, 1700000000 + i % 3600, "t" + k, "17:600000", "summ=s\nsource=src"});
  }
  return InfoExtReply(InfoListPayload(items, "2054"));
}

// Each call of these reads and writes some 60 MB: up to 2.7 s of CPU on a
// loaded machine (the first, which fills the pools; about 1 s after it). What
// they are about is the memory kept between calls, not the clock: a generous
// deadline, 5 x that.
constexpr int kRepeatTimeoutMs = 14'000;

Shape Repeated(Shape s) {
  s.calls = kCalls;
  s.timeout_ms = kRepeatTimeoutMs;
  return s;
}

}  // namespace

std::vector<Shape> RepeatShapes() {
  std::vector<Shape> out;
  out.push_back(Repeated(
      {"list_security_daily_capital_flows",
       "called 4 times: a security in each of four markets of 1,900 bytes, each group's reply 7,500 flows of a "
       "plain code taking the group's market (57 MB of text merged, some 63 MB of flows a call)",
       [] { return R"({"securities":)" + OnePerMarket(LongMarkets(), "600000") + "}"; },
       [](Fakes& f) {
         static std::optional<Frame> cache;
         return ServeAll(f, Once(cache, FlowReply), LongMarkets().size());
       }}));
  out.push_back(Repeated(
      {"list_security_order_books",
       "called 4 times: a security in each of four markets of 1,900 bytes, each group's reply 7,500 books of a "
       "plain code taking the group's market (57 MB of text merged, some 67 MB of books a call)",
       [] { return R"({"securities":)" + OnePerMarket(LongMarkets(), "600000") + "}"; },
       [](Fakes& f) {
         static std::optional<Frame> cache;
         return ServeAll(f, Once(cache, BookReply), LongMarkets().size());
       }}));
  out.push_back(Repeated(
      {"list_security_option_greeks",
       "called 4 times: four market groups, each reply 7,000 rows of distinct 2,000-byte codes (56 MB of codes "
       "merged, some 60 MB of rows a call)",
       [] { return R"({"securities":)" + OnePerMarket(kGreekMarkets, "10000001") + "}"; },
       [](Fakes& f) {
         static std::optional<Frame> cache;
         return ServeAll(f, Once(cache, GreekReply), kGreekMarkets.size());
       }}));
  out.push_back(Repeated(
      {"list_securities_by_realtime_signal",
       "called 4 times: four markets of 1,900 bytes, each reply 7,500 securities of plain codes taking their "
       "market (57 MB of text merged, some 60 MB of securities a call)",
       [] {
         std::string markets;
         for (const std::string& m : LongMarkets()) markets += (markets.empty() ? "" : ",") + Quoted(m);
         return R"({"markets":[)" + markets + R"(],"signal":"limit_up"})";
       },
       [](Fakes& f) {
         static std::optional<Frame> cache;
         const Frame frame = Once(cache, [] { return StatsRows(330325, kStatsRows, 0); });
         ServeKey(f, "method=select", frame, LongMarkets().size());
         return LongMarkets().size() * frame->size();
       }}));
  out.push_back(Repeated(
      {"calculate_security_realtime_statistics",
       "called 4 times: a security in each of four markets of 1,900 bytes, one metric; each market's reply 7,500 "
       "rows of plain codes taking the market (57 MB of text merged, some 60 MB of rows a call)",
       [] { return R"({"securities":)" + OnePerMarket(LongMarkets(), "000000") + R"(,"metrics":[330323]})"; },
       [](Fakes& f) {
         static std::optional<Frame> cache;
         const Frame frame = Once(cache, [] { return StatsRows(330323, kStatsRows, 0); });
         ServeKey(f, "datatype=330323", frame, LongMarkets().size());
         return LongMarkets().size() * frame->size();
       }}));
  out.push_back(Repeated(
      {"query_sorvai_realtime_fields",
       "called 4 times: a security in each of four markets, one field; per market a table of 7,500 rows whose "
       "column is named with 1,900 bytes, which each row's cell keeps (57 MB of text made merged, some 70 MB of "
       "rows a call)",
       [] {
         return R"({"securities":)" + OnePerMarket(kSorvaiMarkets, "600000") +
                R"(,"fields":[{"query_key":"k1","index":1,"timestamp":"20240102"}]})";
       },
       [](Fakes& f) {
         static std::optional<Frame> table;
         const Frame t = Once(table, [] { return SorvaiExtReply(NamedColumnTable(kSorvaiRows, kLongText)); });
         f.quote.SetResponder([t](const std::string& text) -> std::optional<FakeStep> {
           if (text.starts_with("id=1600")) return FakeStep::Frame(t);
           return std::nullopt;
         });
         return kSorvaiMarkets.size() * t->size();
       }}));
  out.push_back(Repeated(
      {"query_sorvai",
       "called 4 times: a field, a pool of a security in each of two markets, per market a table of 15,000 rows "
       "whose column is named with 1,900 bytes, which each row's cell keeps (57 MB of text made merged, some 70 MB "
       "of rows a call)",
       [] { return std::string(R"({"query":"q","limit":0})"); },
       [](Fakes& f) {
         static const auto fields = std::make_shared<const std::string>(QueryFields());
         static const auto pool = std::make_shared<const std::string>(QueryPool());
         static std::optional<Frame> table;
         const Frame t = Once(table, [] { return SorvaiExtReply(NamedColumnTable(kQueryRows, kLongText)); });
         f.quote.SetResponder([t](const std::string& text) -> std::optional<FakeStep> {
           if (text.starts_with("id=1600")) return FakeStep::Frame(t);
           return std::nullopt;
         });
         return ServeHttp(f, "hotevent", fields) + ServeHttp(f, "gatewaytls", pool) + 2 * t->size();
       }}));
  out.push_back(Repeated(
      {"list_security_news_events",
       "called 4 times: a security of a 1,900-byte code; replies: 30,000 items, each keeping the security (57 MB "
       "of text merged, some 65 MB of items a call), and a category tree",
       [] {
         return R"({"security":{"code":)" + Quoted(LongText(kLongText, 105)) +
                R"(,"market":"USHA"},"timeline":"realtime","window":{"start":"2023-11-14T00:00:00Z",)"
                R"("end":"2023-11-15T00:00:00Z"}})";
       },
       [](Fakes& f) {
         static std::optional<Frame> items, tree;
         const Frame a = Once(items, NewsItems);
         const Frame b = Once(tree, [] {
           return InfoExtReply(InfoTreePayload({{2054, "rt", "http://n.invalid/%3/{guid}.html"},
                                                {2053, "hist", "http://n.invalid/h/{guid}.html"}}));
         });
         ServeKey(f, "id=1006", a, 1);
         ServeKey(f, "id=1000", b, 1);
         return a->size() + b->size();
       }}));
  // The items' own texts (titles, ids) are taken once as they are.
  out.back().reply_text_counted = false;
  return out;
}

}  // namespace quote::testing::sweep
