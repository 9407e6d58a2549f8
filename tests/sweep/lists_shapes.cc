// The sweep's shapes for the lists methods: security lists, search and
// sorting. Each request carries every text long (64 KiB, the one a method
// could put into each record 256 KiB); each reply is an hx page of thousands
// of rows or a text of thousands of entries, with long names and codes that
// are long numbers. The market list_market_securities copies into every row
// without a market of its own is the one request text these methods put into
// each record: counted, so that shape ends at the text limit. A copy of the
// main text per record left uncounted would take 1.25 GiB, and one of any text
// that reaches the answer would pass the runner's bound on the answer.
// Every method that takes a list has a request of tens of thousands of short
// distinct items too (codes, securities, excluded blocks), near the request's
// 1 MiB limit: a repeat check written as a scan, or a code list grown by
// copying it whole, runs far past the deadline or the allocation bound.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr uint8_t kString = 1;
constexpr uint8_t kFloat = 3;
constexpr uint8_t kUnsigned = 4;
constexpr size_t kKiB = 1024;
// The request text a method could plausibly copy into each record, and every
// other text. A request's texts are read several times on their way to the
// server (routing, encoding): under the sanitizers that costs about a
// millisecond per KiB, so a request stays near half its 1 MiB limit.
constexpr size_t kMain = 256 * kKiB;
constexpr size_t kLong = 64 * kKiB;
// kLongNumbers as doubles.
constexpr double kLongDoubles[] = {1e308, -1e-308, 123456789012345678901234567890.0};

// A text of the reply: a long number for every third row, else a long text.
std::string ReplyText(size_t i, size_t width) {
  if (i % 3 == 0) return std::string(kLongNumbers[(i / 3) % 3]);
  return LongText(width, static_cast<int>(1000 + i % 97));
}

// Answers every request whose text holds `key` with `body` (one shared frame),
// `times` times; returns the bytes served.
size_t Answer(Fakes& f, const std::string& key, const std::string& body, size_t times = 1) {
  f.quote.SetRecordRequests(false);
  auto frame = std::make_shared<const std::string>(EncodeReplyFrame(body));
  for (size_t i = 0; i < times; ++i) f.quote.AnswerRequest(key, FakeStep::Frame(frame));
  return body.size() * times;
}

struct Row {
  std::string code;
  std::string name;
};

// One hx page of code (5) and name (55) rows, with the total count
// (extension 34056) when given.
std::string RowsReply(const std::vector<Row>& rows, uint16_t codeWidth, uint16_t nameWidth, uint32_t total = 0) {
  HxPageSpec spec;
  spec.fields = {{5, kString, codeWidth, 0}, {55, kString, nameWidth, 0}};
  spec.rows.reserve(rows.size() * (codeWidth + nameWidth));
  for (const Row& r : rows) {
    AppendText(spec.rows, r.code, codeWidth);
    AppendText(spec.rows, r.name, nameWidth);
  }
  spec.row_count = static_cast<uint32_t>(rows.size());
  if (total != 0) {
    std::string v;
    AppendU32(v, total);
    spec.extensions.push_back({34056, kUnsigned, v});
  }
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

// A reply whose one item is a text (length-prefixed).
std::string TextReply(std::string_view text) {
  ReplyHead head;
  head.data_format = 0x0002;
  return EncodeReplyBody(head, {LE32(static_cast<uint32_t>(text.size())) + std::string(text)});
}

// Full codes of known markets, or (bare) codes without one; every tenth a
// long number.
std::string RowCode(size_t i, bool full) {
  static constexpr const char* kMarkets[] = {"USHA", "USZA", "USHI", "UHKM"};
  if (i % 10 == 9) return (full ? std::string(kMarkets[i % 4]) : std::string()) + std::string(kLongNumbers[i % 3]);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", 100000 + i);
  return (full ? std::string(kMarkets[i % 4]) : std::string()) + buf;
}

std::vector<Row> Rows(size_t n, bool fullCodes, size_t nameWidth) {
  std::vector<Row> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) rows.push_back({RowCode(i, fullCodes), ReplyText(i, nameWidth)});
  return rows;
}

// Rows of an hx page: enough that one uncounted copy of the main request
// text (kMain) per row would pass 1 GiB, few enough that a sound call ends
// well within its second under the sanitizers. Names of kNameWidth (two in
// three rows): a row's name left uncounted is far beyond the few bytes the
// answer may lay out per record.
constexpr size_t kRows = 5000;
constexpr uint16_t kNameWidth = 256;
// Entries of a text reply (lighter than rows).
constexpr size_t kEntries = 8000;

std::string LongRowsReply(bool fullCodes, uint32_t total = 0) {
  return RowsReply(Rows(kRows, fullCodes, kNameWidth), 40, kNameWidth, total);
}

// The sorted lists' text form: "code,rest" entries separated by ; CR or LF.
std::string SortedText(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += RowCode(i, true);
    text += ',';
    text += i % 50 == 0 ? LongText(2 * kKiB, static_cast<int>(i)) : std::string(kLongNumbers[i % 3]);
    text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? ";" : "\n";
  }
  return text;
}

std::string Member(std::string_view key, const std::string& value) {
  return "\"" + std::string(key) + "\":" + Quoted(value);
}

std::string Security(const std::string& code, const std::string& market) {
  return "{" + Member("code", code) + "," + Member("market", market) + "}";
}

std::string Block(int64_t id, const std::string& name, const std::string& pinyin) {
  return "{\"id\":" + std::to_string(id) + "," + Member("name", name) + "," + Member("pinyin", pinyin) + "}";
}


// ---- requests of many short items ----

// A request near its 1 MiB limit holds this many short distinct items: a
// pass over them quadratic (a repeat check written as a scan of what is kept,
// a list grown by copying it whole) does some 10^9 compares or copies tens of
// GiB, while a sound pass is a few milliseconds.
constexpr size_t kManySecurities = 32000;  // {"code":"xyz","market":"USHA"}: 31 bytes
constexpr size_t kManyCodes = 140000;      // "wxyz": 7 bytes
constexpr size_t kManyBlocks = 64000;      // {"id":1000000}: 15 bytes
// Their replies are small (the request's items are what they are about), the
// securities of one market where the list is one per market. Measured: sound
// up to 0.14 s CPU, a repeat check of the securities as a scan 1.7-2.2 s:
// 0.5 s, between them.
// (The codes' list is longer: its default. The excluded blocks' ids, a scan of
// them 0.4 s, pass any deadline a sound call meets with room: the allocation
// bound, not the clock, catches their list joined by copying; its default.)
constexpr int kQuickTimeoutMs = 500;
constexpr size_t kQuickReplyRows = 200;
std::string QuickRowsReply() {
  return RowsReply(Rows(kQuickReplyRows, true, kNameWidth), 40, kNameWidth, kQuickReplyRows);
}


}  // namespace

std::vector<Shape> ListsShapes() {
  std::vector<Shape> out;

  out.push_back({"list_market_securities",
                 "market of 256 KiB (copied into every bare-code row: counted, ends at the text limit), sort_id, "
                 "sort_order, func_period of 64 KiB; an hx page of 5,000 bare-code rows with 256-byte names and "
                 "long numbers",
                 [] {
                   return "{" + Member("market", LongText(kMain, 1)) + ",\"sort_begin\":0,\"sort_count\":5000," +
                          Member("sort_id", LongText(kLong, 2)) + "," + Member("sort_order", LongText(kLong, 3)) + "," +
                          Member("func_period", LongText(kLong, 4)) + "}";
                 },
                 [](Fakes& f) {
                   return Answer(f, "id=6", RowsReply(Rows(kRows, false, kNameWidth), 40, kNameWidth, 4000000000u));
                 }});
  Fails(out.back(), "reply text size");
  Tag(out.back(), "text per reply", "hx file: request texts");
  LongFails(out.back(), "reply text size");
  // Counting its way to the text limit (64 MiB of copies of the market) takes
  // up to a second of CPU in a release build on a loaded machine: its deadline
  // is not what it is about (a generous one, 5 x that).
  out.back().timeout_ms = 5000;
  out.push_back({"list_market_securities",
                 "market USHA, sort_id, sort_order, func_period of 128 KiB; an hx page of 5,000 rows (full and bare "
                 "codes, long numbers) with 256-byte names: answers every row",
                 [] {
                   return "{\"market\":\"USHA\",\"sort_count\":5000," + Member("sort_id", LongText(2 * kLong, 2)) +
                          "," + Member("sort_order", LongText(2 * kLong, 3)) + "," +
                          Member("func_period", LongText(2 * kLong, 4)) + "}";
                 },
                 [](Fakes& f) {
                   std::vector<Row> rows = Rows(kRows, true, kNameWidth);
                   for (size_t i = 0; i < rows.size(); i += 2) rows[i].code = RowCode(i, false);
                   return Answer(f, "id=6", RowsReply(rows, 40, kNameWidth, kRows));
                 }});

  out.push_back(
      {"search_securities",
       "pattern of 256 KiB, market of 64 KiB; a text of 8,000 candidate lines (long numbers; 16 in the "
       "requested long market, upper-cased): answers those 16",
       [] { return "{" + Member("pattern", LongText(kMain, 5)) + "," + Member("market", LongText(kLong, 6)) + "}"; },
       [](Fakes& f) {
         std::string market = LongText(kLong, 6);
         for (char& c : market) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         std::string text;
         for (size_t i = 0; i < kEntries; ++i) {
           const bool wanted = i % (kEntries / 16) == 0;
           text += RowCode(i, false) + "|" + (i % 2 ? "n" + std::to_string(i) : std::string(kLongNumbers[i % 3])) +
                   "|" + (wanted ? market : std::string(i % 3 ? "USHA" : "SPECIAL")) + "|" +
                   std::string(kLongNumbers[(i + 1) % 3]) + "\n";
         }
         return Answer(f, "id=8", TextReply(text));
       }});

  out.push_back({"resolve_securities",
                 "codes of 256 KiB and 64 KiB; an hx page of 5,000 rows of full codes (long numbers among them) and "
                 "256-byte names",
                 [] { return "{\"codes\":[" + Quoted(LongText(kMain, 7)) + "," + Quoted(LongText(kLong, 8)) + "]}"; },
                 [](Fakes& f) { return Answer(f, "id=9", LongRowsReply(true)); }});

  out.push_back({"list_block_constituents",
                 "block name of 256 KiB, pinyin, sort_order and sort_id of 64 KiB; an hx page of 5,000 rows of full "
                 "codes and 256-byte names",
                 [] {
                   return "{\"block\":" + Block(885338, LongText(kMain, 10), LongText(kLong, 11)) +
                          ",\"sort_count\":5000," + Member("sort_order", LongText(kLong, 12)) + "," +
                          Member("sort_id", LongText(kLong, 13)) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "id=7", LongRowsReply(true)); }});

  out.push_back({"list_related_security_performances",
                 "security code of 256 KiB (market USHA: a long market is refused); an hx page of 8,000 rows of full "
                 "codes and double change rates 1e308, -1e-308, 123456789012345678901234567890",
                 [] { return "{\"security\":" + Security(LongText(kMain, 14), "USHA") + "}"; },
                 [](Fakes& f) {
                   HxPageSpec spec;
                   spec.fields = {{5, kString, 40, 0}, {199112, kFloat, 8, 0}};
                   constexpr size_t n = 8000;
                   for (size_t i = 0; i < n; ++i) {
                     AppendText(spec.rows, RowCode(i, true), 40);
                     AppendF64(spec.rows, kLongDoubles[i % 3]);
                   }
                   spec.row_count = n;
                   return Answer(f, "id=7", EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)}));
                 }});
  LongFails(out.back(), "invalid cloud market id");
  out.push_back({"list_related_security_performances",
                 "security code and market of 256 KiB: the market is refused before any request",
                 [] { return "{\"security\":" + Security(LongText(kMain, 14), LongText(kMain, 15)) + "}"; },
                 [](Fakes&) { return size_t{0}; }});
  Fails(out.back(), "invalid cloud market id");

  out.push_back({"sort_securities",
                 "securities with codes of 192 KiB (USHA) and 64 KiB (USZA; a long market is refused), sort_id, "
                 "sort_order, func_period of 64 KiB; an hx page of 5,000 rows of full codes and 256-byte names",
                 [] {
                   return "{\"securities\":[" + Security(LongText(3 * kLong, 16), "USHA") + "," +
                          Security(LongText(kLong, 17), "USZA") + "],\"sort_count\":5000," +
                          Member("sort_id", LongText(kLong, 18)) + "," + Member("sort_order", LongText(kLong, 19)) +
                          "," + Member("func_period", LongText(kLong, 20)) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "id=7", LongRowsReply(true, kRows)); }});
  LongFails(out.back(), "invalid cloud market id");

  out.push_back({"sort_securities_by_industry",
                 "securities with codes of 256 KiB (USHA) and 64 KiB (USZA), sort_order of 64 KiB; a text of 8,000 "
                 "entries (long numbers, a 2 KiB text every 50th)",
                 [] {
                   return "{\"securities\":[" + Security(LongText(kMain, 21), "USHA") + "," +
                          Security(LongText(kLong, 22), "USZA") + "],\"sort_count\":8000," +
                          Member("sort_order", LongText(kLong, 23)) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "id=102", TextReply(SortedText(kEntries))); }});
  LongFails(out.back(), "invalid cloud market id");

  out.push_back({"rank_block_securities",
                 "block name and pinyin, sort_id, sort_order, func_period, an excluded security's code and an "
                 "excluded block's name and pinyin, each of 64 KiB; an hx page of 5,000 rows",
                 [] {
                   return "{\"block\":" + Block(885338, LongText(kLong, 24), LongText(kLong, 25)) +
                          ",\"sort_count\":5000," + Member("sort_id", LongText(kLong, 26)) + "," +
                          Member("sort_order", LongText(kLong, 27)) + "," + Member("func_period", LongText(kLong, 28)) +
                          ",\"exclude_securities\":[" + Security(LongText(kLong, 29), "USHA") +
                          "],\"exclude_blocks\":[" + Block(255, LongText(kLong, 30), LongText(kLong, 31)) + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "id=7", LongRowsReply(true, kRows)); }});
  LongFails(out.back(), "invalid cloud market id");

  out.push_back({"rank_block_securities_by_industry",
                 "block name of 256 KiB, pinyin and sort_order of 64 KiB; a text of 8,000 entries",
                 [] {
                   return "{\"block\":" + Block(885338, LongText(kMain, 32), LongText(kLong, 33)) +
                          ",\"sort_count\":8000," + Member("sort_order", LongText(kLong, 34)) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "id=102", TextReply(SortedText(kEntries))); }});

  out.push_back({"rank_related_securities",
                 "security code of 256 KiB (market USHA), sort_id, sort_order, func_period of 64 KiB; an hx page of "
                 "5,000 rows of full and bare codes",
                 [] {
                   return "{\"security\":" + Security(LongText(kMain, 35), "USHA") + ",\"sort_count\":5000," +
                          Member("sort_id", LongText(kLong, 36)) + "," + Member("sort_order", LongText(kLong, 37)) +
                          "," + Member("func_period", LongText(kLong, 38)) + "}";
                 },
                 [](Fakes& f) {
                   std::vector<Row> rows = Rows(kRows, true, kNameWidth);
                   for (size_t i = 0; i < rows.size(); i += 3) rows[i].code = RowCode(i, false);
                   return Answer(f, "id=7", RowsReply(rows, 40, kNameWidth, kRows));
                 }});
  LongFails(out.back(), "invalid cloud market id");

  // ---- a reply of many lines, filtered ----
  out.push_back({"search_securities",
                 "pattern and market USZA; a text of 20,000 short candidate lines, one in 1,000 in USZA: answers "
                 "those 20",
                 [] { return R"({"pattern":"6","market":"USZA"})"; },
                 [](Fakes& f) {
                   std::string text;
                   text.reserve(20000 * 20);
                   char line[48];
                   for (size_t i = 0; i < 20000; ++i) {
                     std::snprintf(line, sizeof line, "%06zu|n%zu|%s|d\n", i, i % 1000,
                                   i % 1000 == 0 ? "USZA" : i % 2 ? "USHA" : "USHI");
                     text += line;
                   }
                   return Answer(f, "id=8", TextReply(text));
                 }});

  // ---- requests of many short distinct items ----
  out.push_back({"resolve_securities",
                 "140,000 distinct codes of 4 bytes (the request near its limit): one code list of them; an hx page "
                 "of 5,000 rows",
                 [] {
                   std::string codes = "{\"codes\":[";
                   for (size_t i = 0; i < kManyCodes; ++i) {
                     if (i > 0) codes += ',';
                     codes += Quoted(ShortCode(i, 4));
                   }
                   return codes + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "id=9", LongRowsReply(true)); }});
  out.push_back({"sort_securities",
                 "32,000 distinct securities of 3-byte codes in USHA: one block code list; an hx page of 200 rows "
                 "(timeout 500 ms)",
                 [] { return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA"}) + "}"; },
                 [](Fakes& f) { return Answer(f, "id=7", QuickRowsReply()); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"sort_securities_by_industry",
                 "32,000 distinct securities of 3-byte codes in USHA; a text of 200 entries (timeout 500 ms)",
                 [] { return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA"}) + "}"; },
                 [](Fakes& f) { return Answer(f, "id=102", TextReply(SortedText(kQuickReplyRows))); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"rank_block_securities",
                 "32,000 distinct excluded securities of 3-byte codes; an hx page of 200 rows (timeout 500 ms)",
                 [] {
                   return "{\"block\":{\"id\":885338},\"exclude_securities\":" +
                          ShortSecurities(kManySecurities, {"USHA", "USZA"}) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "id=7", QuickRowsReply()); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"rank_block_securities",
                 "64,000 distinct excluded blocks; an hx page of 200 rows",
                 [] {
                   std::string blocks;
                   for (size_t i = 0; i < kManyBlocks; ++i) {
                     blocks += (i > 0 ? ",{\"id\":" : "{\"id\":") + std::to_string(1000000 + i) + "}";
                   }
                   return "{\"block\":{\"id\":885338},\"exclude_blocks\":[" + blocks + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "id=7", QuickRowsReply()); }});
  return out;
}

}  // namespace quote::testing::sweep
