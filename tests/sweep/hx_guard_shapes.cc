// The sweep's shapes of hx pages and files, frames and pushes: each stands
// just past one guard on one path (guards.cc) and expects the guard's answer.
//
// A quote server's frame holds at most 16 MiB, so a reply past 64 MiB of
// decoded bytes or text comes from compressed pages (snappy pages, unzip3
// rows). A guard on a declared size needs only the head that declares it: the
// rows or areas it declares are not sent. The typed-row path (hx rows: the
// page view decoded straight into records) and the hx-file path (hx file:
// pages materialised as rows of fields, with attached pages and extension
// entries) are each taken by several methods; the shapes spread over them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/codec/gbk.h"
#include "internal/support/time.h"
#include "support/codec_encoders.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr uint8_t kString = 1;
constexpr uint8_t kPacked = 2;
constexpr uint8_t kFloat = 3;
constexpr uint8_t kUnsigned = 4;

constexpr uint32_t kMiB = 1024 * 1024;
// The limits a reply is held to.
constexpr uint32_t kFrameLimit = 16 * kMiB;    // a frame's body
constexpr uint32_t kPayloadLimit = 64 * kMiB;  // declared sizes, decoded bytes, text
constexpr uint32_t kRecordLimit = 262144;      // records per reply
constexpr uint32_t kFieldLimit = 2097152;      // fields per reply
// 64 MiB + 1 = 67,108,865 = 5 x 53 x 157 x 1613: a product of two factors
// each within a page's 32-bit row count and 16-bit row width (or a field's
// 16-bit length) stands one byte past the limit.
constexpr uint32_t kPastPayload = kPayloadLimit + 1;
// 2,097,153 fields = 9 x 233,017: rows of nine fields, one past the limit.
constexpr uint32_t kPastFieldRows = 233017;
constexpr uint16_t kPastFieldColumns = 9;
static_assert(uint64_t{kPastFieldRows} * kPastFieldColumns == kFieldLimit + 1);

// ---- reply bytes ----

// A page's head as the server writes it: row count, head size, row width,
// field count, extension area length and the field descriptors.
std::string pageHead(uint32_t rows, uint16_t width, const std::vector<HxFieldSpec>& fields, uint32_t extra = 0) {
  std::string out;
  AppendLE(out, rows);
  AppendLE(out, static_cast<uint32_t>(16 + 8 * fields.size() + 6));
  AppendLE(out, width);
  AppendLE(out, static_cast<uint16_t>(fields.size()));
  AppendLE(out, extra);
  for (const HxFieldSpec& f : fields) {
    AppendLE(out, f.id);
    out += static_cast<char>(f.type);
    out += static_cast<char>(f.format);
    AppendLE(out, f.length);
  }
  return out;
}

// `count` descriptors: the first `width` bytes wide, the rest empty.
std::vector<HxFieldSpec> narrowFields(uint16_t count, uint16_t width = 1) {
  std::vector<HxFieldSpec> fields;
  for (uint16_t i = 0; i < count; ++i) fields.push_back({100u + i, kUnsigned, i == 0 ? width : uint16_t{0}, 0});
  return fields;
}

// A reply of page items (data format 1).
std::string pagesReply(const std::vector<std::string>& items) { return EncodeReplyBody(ReplyHead{}, items); }
std::string pageReply(std::string item) { return pagesReply({std::move(item)}); }

// A plain page item ('0') and a snappy-wrapped one ('2').
std::string plainItem(std::string_view payload) { return EncodeHxItem('0', payload); }
std::string snappyItem(std::string_view payload) { return EncodeHxItem('2', payload); }

// A page of byte-planar unzip3 rows ('1'): the head, the stream's length and
// the stream.
std::string unzip3Item(std::string head, std::string_view stream) {
  head += LE32(static_cast<uint32_t>(stream.size()));
  head += stream;
  return EncodeHxItem('1', head);
}

// A snappy length varint.
std::string varint(uint32_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  out += static_cast<char>(v);
  return out;
}

// A page of no rows and no fields followed by zeros, `size` bytes in all (a
// page's trailing bytes are decoded with it and then left unread).
std::string zeroPage(size_t size) {
  std::string page = pageHead(0, 0, {});
  page.resize(size, '\0');
  return page;
}

// Every request of the call is answered with `body`, one frame shared by all.
size_t serveAll(Fakes& f, const std::string& body) {
  f.quote.SetRecordRequests(false);
  f.quote.SetDefaultStep(FakeStep::Frame(std::make_shared<const std::string>(EncodeReplyFrame(body))));
  return body.size();
}

// The call's requests are answered in order, one body each.
size_t serveInOrder(Fakes& f, const std::vector<std::string>& bodies) {
  f.quote.SetRecordRequests(false);
  size_t total = 0;
  for (const std::string& b : bodies) {
    f.quote.Enqueue(FakeStep::Reply(b));
    total += b.size();
  }
  return total;
}

// The library's error for a count or size `n` past `limit`.
std::string over(std::string_view what, uint64_t n, uint64_t limit) {
  return std::string(what) + " " + std::to_string(n) + " exceeds limit " + std::to_string(limit);
}

// The shape at `guard` on `path`, its call failing with the library's whole
// error (what it counted and the limit), not only the table's piece of it:
// a check that fires at another count, or another check, fails the shape.
Shape past(Shape s, std::string guard, std::string path, std::string error) {
  s.limit = std::move(error);
  return AtGuard(std::move(s), std::move(guard), std::move(path));
}

// ---- requests ----

constexpr std::string_view kSecurity = R"({"code":"600000","market":"USHA"})";

std::string security(std::string_view rest = {}) {
  return R"({"security":)" + std::string(kSecurity) + std::string(rest) + "}";
}

// Params of the methods the shapes call, each a plain request.
const std::map<std::string, std::string>& params() {
  static const std::map<std::string, std::string> p = {
      {"list_security_ticks", security(R"(,"window":{"count":100})")},
      {"list_security_k_lines", security(R"(,"start":-100,"end":0,"adjust":1,"period":16384)")},
      {"list_security_intraday_bars", security(R"(,"date":"20240315")")},
      {"list_security_corporate_actions", security(R"(,"start":-100,"end":0,"period":16384)")},
      {"resolve_securities", R"({"codes":["USHA600000"]})"},
      {"list_block_constituents", R"({"block":{"id":885338},"sort_count":100})"},
      {"list_market_securities", R"({"market":"USHA","sort_count":100})"},
      {"sort_securities", R"({"securities":[)" + std::string(kSecurity) + "]}"},
      {"rank_block_securities", R"({"block":{"id":885338}})"},
      {"rank_related_securities", security()},
      {"search_securities", R"({"pattern":"6","market":"USZA"})"},
      {"list_security_news_markers", security(R"(,"timeline":"historical")")},
      {"list_market_short_term_events", R"({"market":"USHA","mode":"market_recent","max_count":100})"},
      {"list_market_call_auction_unusual_events", R"({"market":"USHA","trade_date":"20240315"})"},
      {"rank_constituents_by_performance_contribution",
       R"({"code":"1A0001","market":"USHI","target":"Security","sort_order":"a","sort_begin":0,"sort_count":100})"},
      {"list_security_option_greeks",
       R"({"securities":[{"code":"10000001","market":"USOO"},{"code":"10000002","market":"USHO"}]})"},
  };
  return p;
}

// ---- shapes of one reply each: a table ----

struct Row {
  std::string method;
  std::string guard;
  std::string path;
  std::string what;
  std::function<std::string()> reply;  // the body every request is answered with
  std::string error;                   // the library's whole error past the guard
};

// Replies of a head or two: the guards on what a reply declares.
std::vector<Row> declaredRows() {
  // A head whose data length is 64 MiB + 1, or whose one item's length is.
  auto bigHead = [] {
    ReplyHead head;
    return EncodePacketHead(head, kPastPayload, 1);
  };
  auto bigItem = [] {
    ReplyHead head;
    return EncodePacketHead(head, 4, 1) + LE32(kPastPayload);
  };
  // Rows x width of 64 MiB + 1 (41,605 rows of 1,613 bytes), the rows not sent.
  auto wideRows = [] { return pageReply(plainItem(pageHead(41605, 1613, {{1, kUnsigned, 4, 0}}))); };
  auto bigExtension = [] { return pageReply(plainItem(pageHead(0, 0, {}, kPastPayload))); };
  // A page of unzip3 rows whose stream's length prefix is 64 MiB + 1.
  auto bigStreamLength = [] {
    std::string head = pageHead(1, 4, {{1, kUnsigned, 4, 0}}) + LE32(kPastPayload);
    return pageReply(EncodeHxItem('1', head));
  };
  // A snappy page declaring 64 MiB + 1 decoded bytes.
  auto bigSnappy = [] { return pageReply("000020" + varint(kPastPayload) + std::string(16, '\0')); };
  // An unzip3 stream declaring 64 MiB bytes (and the 1 its decoder appends).
  auto bigUnzip3 = [] {
    std::string stream;
    for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>(kPayloadLimit >> shift);
    stream.append(4, '\0');
    return pageReply(unzip3Item(pageHead(1, 4, {{1, kUnsigned, 4, 0}}), stream));
  };
  const std::string pastPayload = std::to_string(kPastPayload) + " exceeds limit " + std::to_string(kPayloadLimit);
  const std::string unzip3 = "unzip3: decoded payload exceeds size limit";
  return {
      {"search_securities", "declared payload size", "hx file head",
       "a reply head whose data length is 64 MiB + 1 (67,108,865)", bigHead, "hx payload length " + pastPayload},
      {"list_security_news_markers", "declared payload size", "hx file item", "one item whose length is 64 MiB + 1",
       bigItem, "hx page 0 protocol payload length " + pastPayload},
      {"list_security_ticks", "declared payload size", "hx rows: rows x width",
       "a page head of 41,605 rows of 1,613 bytes (64 MiB + 1), the rows not sent", wideRows,
       "hx page row data length " + pastPayload},
      {"sort_securities", "declared payload size", "hx file: rows x width",
       "a page head of 41,605 rows of 1,613 bytes (64 MiB + 1), the rows not sent", wideRows,
       "hx page row data length " + pastPayload},
      {"resolve_securities", "declared payload size", "hx rows: extension area",
       "a page head declaring an extension area of 64 MiB + 1", bigExtension,
       "hx page extra data length " + pastPayload},
      {"list_market_securities", "declared payload size", "hx file: extension area",
       "a page head declaring an extension area of 64 MiB + 1", bigExtension,
       "hx page extra data length " + pastPayload},
      {"list_security_k_lines", "declared payload size", "hx rows: compressed rows",
       "an unzip3 page whose stream length prefix is 64 MiB + 1", bigStreamLength,
       "hx page compressed length " + pastPayload},
      {"rank_block_securities", "declared payload size", "hx file: compressed rows",
       "an unzip3 page whose stream length prefix is 64 MiB + 1", bigStreamLength,
       "hx page compressed length " + pastPayload},
      {"list_security_ticks", "decompressed size", "snappy, hx rows",
       "a snappy page declaring 64 MiB + 1 decoded bytes", bigSnappy, "snappy decoded length " + pastPayload},
      {"list_market_securities", "decompressed size", "snappy, hx file",
       "a snappy page declaring 64 MiB + 1 decoded bytes", bigSnappy, "snappy decoded length " + pastPayload},
      {"list_security_intraday_bars", "decompressed size", "unzip3, hx rows",
       "an unzip3 page whose stream declares 64 MiB (and the byte its decoder appends)", bigUnzip3, unzip3},
      {"sort_securities", "decompressed size", "unzip3, hx file",
       "an unzip3 page whose stream declares 64 MiB (and the byte its decoder appends)", bigUnzip3, unzip3},
  };
}

// Replies past the records and fields a reply may hold, counted from the
// page heads before any row is built (the rows past the limit not sent).
std::vector<Row> countRows() {
  // 262,145 rows on one page.
  auto pastRecords = [] { return pageReply(plainItem(pageHead(kRecordLimit + 1, 1, narrowFields(1)))); };
  // 233,017 rows of nine fields (2,097,153).
  auto pastFields = [] { return pageReply(plainItem(pageHead(kPastFieldRows, 1, narrowFields(kPastFieldColumns)))); };
  // The same with its rows (one byte each) sent.
  auto pastFieldsWithRows = [] {
    return pageReply(
        plainItem(pageHead(kPastFieldRows, 1, narrowFields(kPastFieldColumns)) + std::string(kPastFieldRows, '\x01')));
  };
  // One bar, then a page head declaring 262,144 more.
  auto pastRecordsOnTwoPages = [] {
    const std::vector<HxFieldSpec> bar = {
        {1, kUnsigned, 4, 0}, {10, kPacked, 4, 0}, {13, kFloat, 8, 0}, {19, kFloat, 8, 0}, {40, kPacked, 4, 0}};
    std::string row;
    AppendU32(row, 570);
    AppendU32(row, PackDecimal(1234, 2));
    AppendF64(row, 1.5);
    AppendF64(row, 2.5);
    AppendU32(row, PackDecimal(99, 0));
    return pagesReply({plainItem(pageHead(1, 28, bar) + row), plainItem(pageHead(kRecordLimit, 28, bar))});
  };
  // One row of a code, then a page head declaring 262,144 more rows (attached).
  auto pastAttachedRecords = [] {
    return pagesReply({plainItem(pageHead(1, 10, {{5, kString, 10, 0}}) + "USHA600000"),
                       plainItem(pageHead(kRecordLimit, 1, narrowFields(1)))});
  };
  // One field, then an attached page head declaring 131,072 rows of 16.
  auto pastAttachedFields = [] {
    return pagesReply({plainItem(pageHead(1, 4, {{1, kUnsigned, 4, 0}}) + LE32(1700000000)),
                       plainItem(pageHead(kFieldLimit / 16, 1, narrowFields(16)))});
  };
  // An empty page (16 bytes of head), then an attached page head whose
  // extension area takes the two to 64 MiB + 1.
  auto pastAttachedBytes = [] {
    return pagesReply({plainItem(pageHead(0, 0, {})), plainItem(pageHead(0, 0, {}, kPastPayload - 32))});
  };
  const std::string pageFields = "hx page materialized field count exceeds limit 2097152";
  return {
      {"list_security_k_lines", "records per reply", "hx rows: page header",
       "a page head of 262,145 rows, the rows not sent", pastRecords,
       over("hx page record count", kRecordLimit + 1, kRecordLimit)},
      {"list_market_securities", "records per reply", "hx file: page header",
       "a page head of 262,145 rows, the rows not sent", pastRecords,
       over("hx page record count", kRecordLimit + 1, kRecordLimit)},
      {"list_security_intraday_bars", "records per reply", "hx rows: pages together",
       "a page of one bar, then a page head of 262,144 bars (262,145 in the reply)", pastRecordsOnTwoPages,
       over("reply record count", kRecordLimit + 1, kRecordLimit)},
      {"sort_securities", "records per reply", "hx file: attached pages",
       "a page of one row, then an attached page head of 262,144 rows (262,145 in the reply)", pastAttachedRecords,
       "hx page total record count exceeds limit 262144"},
      {"list_block_constituents", "fields per reply", "hx rows",
       "a page head of 233,017 rows of 9 fields (2,097,153), the rows not sent", pastFields,
       over("reply field count", kFieldLimit + 1, kFieldLimit)},
      {"rank_constituents_by_performance_contribution", "fields per reply", "hx file: page",
       "a page of 233,017 rows of 9 fields (2,097,153; one 1-byte field, eight empty)", pastFieldsWithRows, pageFields},
      {"list_security_news_markers", "fields per reply", "hx file: attached pages",
       "a page of one field, then an attached page head of 131,072 rows of 16 (2,097,153 in the reply)",
       pastAttachedFields, pageFields},
      {"rank_related_securities", "declared payload size", "hx file: attached pages",
       "an empty page, then an attached page head whose extension area takes the two to 64 MiB + 1 bytes",
       pastAttachedBytes, "hx page aggregate decoded size exceeds limit 67108864"},
  };
}

Shape fromRow(const Row& r) {
  Shape s{r.method, r.what, [m = r.method] { return params().at(m); },
          [reply = r.reply](Fakes& f) { return serveAll(f, reply()); }};
  return past(std::move(s), r.guard, r.path, r.error);
}

// ---- frames and pushes ----

std::vector<Shape> frameShapes() {
  std::vector<Shape> out;
  // The frame's head alone, its length 16 MiB + 1 in lower-case hex.
  out.push_back(past({"list_security_ticks", "a frame head whose length is 16 MiB + 1 (01000001), no body",
                      [] { return params().at("list_security_ticks"); },
                      [](Fakes& f) {
                        FakeStep step;
                        step.raw = std::string(4, '\xFD') + "01000001" + std::string(1, '\0');
                        static_assert(0x01000001 == kFrameLimit + 1);
                        f.quote.SetDefaultStep(step);
                        return step.raw.size();
                      }},
                     "reply frame", "frame", over("packet length", kFrameLimit + 1, kFrameLimit)));
  // A market push: packet type 10124, instance 0, a text item.
  auto push = [](uint32_t dataLength, std::string rest) {
    ReplyHead head;
    head.instance_id = 0;
    head.packet_type = 10124;
    head.data_format = 0x0002;
    return EncodePacketHead(head, dataLength, 1) + rest;
  };
  out.push_back(past({"list_market_securities", "a market push head whose data length is 64 MiB + 1",
                      [] { return params().at("list_market_securities"); },
                      [push](Fakes& f) { return serveAll(f, push(kPastPayload, {})); }},
                     "push payload", "push head", over("market payload length", kPastPayload, kPayloadLimit)));
  out.push_back(past({"resolve_securities", "a market push whose text length field is 64 MiB + 1",
                      [] { return params().at("resolve_securities"); },
                      [push](Fakes& f) { return serveAll(f, push(8, LE32(kPastPayload) + "text")); }},
                     "push payload", "push text",
                     over("market auto push payload length", kPastPayload, kPayloadLimit)));
  return out;
}

// ---- decoded bytes of pages together ----

// Eight snappy pages of 8 MiB each, the last one byte longer: the reply's
// decoded bytes reach 64 MiB + 1 at the last page's decode. Each page is
// decoded into the same buffer, so the call holds 8 MiB of them at a time.
std::string eightMiBPages() {
  const std::string page = snappyItem(zeroPage(8 * kMiB));
  std::vector<std::string> items(7, page);
  items.push_back(snappyItem(zeroPage(8 * kMiB + 1)));
  return pagesReply(items);
}

// ---- merged replies (one request per market group) ----

// The first group's reply of one row of a code, the second's a page head of
// `rows` x `fields` (the rows not sent).
size_t serveGreeks(Fakes& f, uint32_t rows, uint16_t fields) {
  return serveInOrder(f, {pageReply(plainItem(pageHead(1, 10, {{5, kString, 10, 0}}) + "USOO100001")),
                          pageReply(plainItem(pageHead(rows, 1, narrowFields(fields))))});
}

// ---- texts of the columns ----

// Rows of text columns in one snappy page: fill(row, bytes) appends each.
std::string textRowsPage(const std::vector<HxFieldSpec>& fields, uint32_t rows,
                         const std::function<void(uint32_t, std::string&)>& fill) {
  uint32_t width = 0;
  for (const HxFieldSpec& f : fields) width += f.length;
  std::string page = pageHead(rows, static_cast<uint16_t>(width), fields);
  page.reserve(page.size() + size_t{rows} * width + 8);
  for (uint32_t r = 0; r < rows; ++r) fill(r, page);
  page.append(8, '\0');  // no extension entries
  return snappyItem(page);
}

// A text of `bytes` bytes repeating a short run (so that a page of them
// compresses), distinct per seed.
std::string runText(size_t bytes, int seed) {
  const std::string unit = LongText(61, seed);
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  return out;
}

// GBK text of `chars` two-byte characters (each three bytes of UTF-8).
std::string gbkText(size_t chars) {
  const std::string two = *codec::EncodeUTF8ToGBK("异动说明标题");  // six characters
  std::string out;
  out.reserve(chars * 2);
  while (out.size() < chars * 2) out += two;
  out.resize(chars * 2);
  return out;
}

// 785 rows whose texts make 85,489 bytes each (53 x 1,613): together
// 67,108,865, one byte past the text limit at the last row.
constexpr uint32_t kTextRows = 785;
constexpr uint32_t kRowText = 85489;
static_assert(uint64_t{kTextRows} * kRowText == kPastPayload);

std::vector<Shape> textShapes() {
  std::vector<Shape> out;
  // Field 5 full codes, each counted twice (the security split from it, and
  // the full code kept): 4,033 rows of 8,321-byte codes make 67,108,865 at
  // the first count of the last row (8,321 = 53 x 157; 8,065 counts).
  out.push_back(past(
      {"resolve_securities",
       "a snappy page of 4,033 rows of 8,321-byte full codes (each counted twice: 64 MiB + 1 at the last row)",
       [] { return params().at("resolve_securities"); },
       [](Fakes& f) {
         constexpr uint16_t kCode = 8321;
         static_assert(uint64_t{kCode} * (2 * 4032 + 1) == kPastPayload);
         return serveAll(f, pageReply(textRowsPage({{5, kString, kCode, 0}}, 4033, [](uint32_t r, std::string& page) {
                           page += "USHA" + runText(kCode - 4, static_cast<int>(r % 4));
                         })));
       }},
      "text per reply", "hx rows: text columns", over("reply text size", kPastPayload, kPayloadLimit)));
  // A value of an unknown type is read as hex text with a marker: 2 x 42,732
  // + 23 + 2 digits (type 0x19) = 85,489 a row.
  out.push_back(
      past({"rank_block_securities",
            "a snappy page of 785 rows of one 42,732-byte field of unknown type 0x19 (as hex text 85,489 bytes each: "
            "64 MiB + 1 at the last row)",
            [] { return params().at("rank_block_securities"); },
            [](Fakes& f) {
              constexpr uint16_t kValue = 42732;
              static_assert(2 * kValue + 23 + 2 == kRowText);
              return serveAll(
                  f, pageReply(textRowsPage({{900, 0x19, kValue, 0}}, kTextRows, [](uint32_t r, std::string& page) {
                    page += runText(kValue, static_cast<int>(r % 4));
                  })));
            }},
           "text per reply", "hx file: text columns", over("reply text size", kPastPayload, kPayloadLimit)));
  // Short-term events keep each row's code, name and description (GBK,
  // three bytes of UTF-8 a character) and write each one's time (unset here)
  // as text: 6 + 22,483 + 3 x 21,000 a row, the name shorter by the time's
  // text.
  out.push_back(past(
      {"list_market_short_term_events",
       "market_recent; a snappy page of 785 events of a plain code, a name of about 22,460 bytes and a description of "
       "21,000 GBK characters (with the time written, 85,489 bytes of text each: 64 MiB + 1 at the last row)",
       [] { return params().at("list_market_short_term_events"); },
       [](Fakes& f) {
         constexpr uint16_t kName = 22483;
         constexpr uint16_t kDescription = 21000;
         static_assert(6 + kName + 3 * kDescription == kRowText);
         const auto name = static_cast<uint16_t>(kName - RFC3339Size(Time{}));
         const std::string description = gbkText(kDescription);
         return serveAll(f,
                         pageReply(textRowsPage(
                             {{5, kString, 8, 0}, {55, kString, name, 0}, {2018090410, kString, 2 * kDescription, 0}},
                             kTextRows, [&](uint32_t r, std::string& page) {
                               AppendText(page, "600000", 8);
                               page += runText(name, static_cast<int>(r % 4));
                               page += description;
                             })));
       }},
      "text per reply", "hx file: text columns", over("reply text size", kPastPayload, kPayloadLimit)));
  // The rows' texts are held three times by then (the file's rows, the rows
  // by name, the events): 200 MB of fresh memory that takes a second or more
  // where the system is slow to map it; its deadline is not what it is about.
  out.back().timeout_ms = 4000;
  // News markers keep each row's title (GBK) and write its time as text:
  // 3 x 28,000 + 1,489 a row, the title's ASCII part shorter by the time's
  // text (its length depends on the local zone's offset).
  out.push_back(
      past({"list_security_news_markers",
            "a snappy page of 785 markers whose titles are 28,000 GBK characters and about 1,465 ASCII bytes (with "
            "the time written, 85,489 bytes of text each: 64 MiB + 1 at the last row)",
            [] { return params().at("list_security_news_markers"); },
            [](Fakes& f) {
              constexpr uint16_t kChars = 28000;
              constexpr uint16_t kAscii = 1489;
              static_assert(3 * kChars + kAscii == kRowText);
              const auto ascii = static_cast<uint16_t>(kAscii - RFC3339Size(Time::LocalFromUnix(1700000000)));
              const std::string title = gbkText(kChars) + runText(ascii, 5);
              return serveAll(f, pageReply(textRowsPage({{1, kUnsigned, 4, 0}, {3520, kString, static_cast<uint16_t>(2 * kChars + ascii), 0}},
                                                        kTextRows, [&](uint32_t r, std::string& page) {
                                                          AppendU32(page, 1700000000u + r);
                                                          page += title;
                                                        })));
            }},
           "text per reply", "hx file: text columns", over("reply text size", kPastPayload, kPayloadLimit)));
  out.back().timeout_ms = 4000;  // the titles held twice by then (as above)
  return out;
}

// ---- the clock ----

std::vector<Shape> deadlineShapes() {
  std::vector<Shape> out;
  // Byte-planar rows: a page of 1,000 rows whose names (12,000 bytes each,
  // all NUL) decode from one run of the unzip3 stream and are gathered byte by
  // byte from their planes, then a smaller page, so that the call looks at
  // its deadline after the first page too. (The rows decode from streams of a
  // few kilobytes: 12 MB of planes, one page's at a time, stays within what a
  // call may allocate beyond what it received.)
  {
    Shape s{"resolve_securities",
            "two unzip3 pages of rows of a full code and an empty name (one run of the stream), gathered byte by "
            "byte: 1,000 rows of 12,000-byte names (12 MB of planes), then 20 of 50,000: the deadline falls inside "
            "the first page",
            [] { return params().at("resolve_securities"); },
            [](Fakes& f) {
              auto page = [](uint32_t rows, uint16_t name) {
                HxPageSpec spec;
                spec.fields = {{5, kString, 16, 0}, {55, kString, name, 0}};
                spec.row_count = rows;
                spec.rows.reserve(size_t{rows} * (16 + name));
                for (uint32_t r = 0; r < rows; ++r) {
                  AppendText(spec.rows, "USHA600000", 16);
                  spec.rows.append(name, '\0');
                }
                return EncodeHxPageItem(spec, HxRows::kUnzip3Runs);
              };
              return serveAll(f, pagesReply({page(1000, 12000), page(20, 50000)}));
            }};
    s.deadline_falls_at = 0.5;
    out.push_back(AtGuard(std::move(s), "deadline", "hx rows"));
  }
  // Rows of 32 fields materialised one by one; the method reads two.
  {
    Shape s{"list_security_news_markers",
            "a page of 10,000 markers of 32 fields each (a time, a 16-byte title, 30 numbers), materialised field "
            "by field: the deadline falls inside the rows",
            [] { return params().at("list_security_news_markers"); },
            [](Fakes& f) {
              constexpr uint32_t kRows = 10000;
              constexpr uint32_t kNumbers = 30;
              HxPageSpec spec;
              spec.fields = {{1, kUnsigned, 4, 0}, {3520, kString, 16, 0}};
              for (uint32_t i = 0; i < kNumbers; ++i) spec.fields.push_back({200 + i, kUnsigned, 4, 0});
              spec.row_count = kRows;
              spec.rows.reserve(size_t{kRows} * (20 + 4 * kNumbers));
              for (uint32_t r = 0; r < kRows; ++r) {
                AppendU32(spec.rows, 1700000000u + r);
                AppendText(spec.rows, "title", 16);
                for (uint32_t i = 0; i < kNumbers; ++i) AppendU32(spec.rows, r + i);
              }
              return serveAll(f, pageReply(EncodeHxPageItem(spec)));
            }};
    s.deadline_falls_at = 0.4;
    out.push_back(AtGuard(std::move(s), "deadline", "hx file"));
  }
  return out;
}

}  // namespace

std::vector<Shape> HxGuardShapes() {
  std::vector<Shape> out = frameShapes();
  for (const Row& r : declaredRows()) out.push_back(fromRow(r));
  for (const Row& r : countRows()) out.push_back(fromRow(r));

  // A page past the fields a reply may hold whose rows are unzip3-compressed:
  // 387 rows of 5,419 fields (2,097,153), one of them 65,535 bytes wide, from
  // a stream of a few kilobytes. Refused on its count before the rows are
  // decompressed; else the call allocates their 25 MB first (past what a call
  // of 387 records may allocate beyond what it received).
  out.push_back(
      past({"list_market_call_auction_unusual_events",
            "an unzip3 page of 387 rows of 5,419 fields (2,097,153), one field 65,535 bytes wide, its rows a stream of "
            "runs decoding to 25,362,045 bytes",
            [] { return params().at("list_market_call_auction_unusual_events"); },
            [](Fakes& f) {
              constexpr uint32_t kRows = 387;
              constexpr uint16_t kColumns = 5419;
              constexpr uint16_t kWidth = 65535;
              static_assert(uint64_t{kRows} * kColumns == kFieldLimit + 1);
              const std::string rows(size_t{kRows} * kWidth, '\0');
              return serveAll(f, pageReply(unzip3Item(pageHead(kRows, kWidth, narrowFields(kColumns, kWidth)),
                                                      EncodeUnzip3(AsBytes(rows)))));
            }},
           "fields per reply", "hx file: page", "hx page materialized field count exceeds limit 2097152"));

  out.push_back(past({"list_security_corporate_actions",
                      "eight snappy pages of no rows, 8 MiB each and the last one byte more (64 MiB + 1 decoded)",
                      [] { return params().at("list_security_corporate_actions"); },
                      [](Fakes& f) { return serveAll(f, eightMiBPages()); }},
                     "decompressed size", "hx rows: pages together",
                     over("reply decoded size", kPastPayload, kPayloadLimit)));
  out.push_back(past(
      {"rank_related_securities",
       "eight snappy pages of no rows, 8 MiB each and the last one byte more (64 MiB + 1 decoded; "
       "each page declares 16 bytes)",
       [] { return params().at("rank_related_securities"); }, [](Fakes& f) { return serveAll(f, eightMiBPages()); }},
      "decompressed size", "hx file: pages together", over("reply decoded size", kPastPayload, kPayloadLimit)));

  // 2,097,152 extension entries after a page of one field.
  out.push_back(
      past({"rank_related_securities",
            "a snappy page of one row of one field and 2,097,152 extension entries (2,097,153 fields; 16 MiB decoded)",
            [] { return params().at("rank_related_securities"); },
            [](Fakes& f) {
              std::string page = pageHead(1, 10, {{5, kString, 10, 0}}, (kFieldLimit + 1) * 8);
              page.reserve(page.size() + 10 + (kFieldLimit + 1) * size_t{8});
              page += "USHA600000";
              std::string entry;
              AppendLE(entry, uint32_t{7});
              entry += static_cast<char>(kUnsigned);
              entry += '\0';
              AppendLE(entry, uint16_t{0});
              for (uint32_t i = 0; i < kFieldLimit; ++i) page += entry;
              page.append(8, '\0');
              return serveAll(f, pageReply(snappyItem(page)));
            }},
           "fields per reply", "hx file: extension entries", over("reply field count", kFieldLimit + 1, kFieldLimit)));

  // Merged: one request per market group, the replies counted together.
  out.push_back(past({"list_security_option_greeks",
                      "two market groups; replies: one row, then a page head of 262,144 rows (262,145 merged)",
                      [] { return params().at("list_security_option_greeks"); },
                      [](Fakes& f) { return serveGreeks(f, kRecordLimit, 1); }},
                     "records per reply", "merged hx file",
                     over("reply record count", kRecordLimit + 1, kRecordLimit)));
  out.push_back(past(
      {"list_security_option_greeks",
       "two market groups; replies: one row of one field, then a page head of 131,072 rows of 16 (2,097,153 merged)",
       [] { return params().at("list_security_option_greeks"); },
       [](Fakes& f) { return serveGreeks(f, kFieldLimit / 16, 16); }},
      "fields per reply", "merged hx file", over("reply field count", kFieldLimit + 1, kFieldLimit)));

  for (Shape& s : textShapes()) out.push_back(std::move(s));
  for (Shape& s : deadlineShapes()) out.push_back(std::move(s));
  return out;
}

}  // namespace quote::testing::sweep
