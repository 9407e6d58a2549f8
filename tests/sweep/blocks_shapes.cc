// The sweep's shapes for the blocks methods: the block server's texts, the
// industry tables and the realtime statistics. Each request carries every text
// long (64 KiB, the one a method could put into each record 256 KiB); each
// reply holds thousands of records with long texts and long numbers (texts of
// 30 digits, doubles of 1e308 and -1e-308, all-ones packed words). Where a
// method puts a text into every record (the requested market of a statistics
// row without its own, a block group's market in each of its items), the
// copies are counted and the call ends at the text limit; a second shape of
// such a method answers at scale with short markets. Methods that validate a
// market or a signal refuse long ones before any request: a shape with every
// text long shows the refusal is quick.
// Every method that takes a list has a request of tens of thousands of short
// distinct items (securities, markets), near the request's 1 MiB limit; the
// methods that drop repeated rows, merge rows by code or look rows up among
// the requested securities have replies of tens of thousands of rows, where a
// pass quadratic in the items or the rows runs far past the deadline. The
// merged calls (one reply per market group or metric) have replies each within
// the text limit whose merged text passes it.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kKiB = 1024;
// The request text a method could plausibly copy into each record, and every
// other text. A request's texts are read several times on their way to the
// server (routing, encoding): under the sanitizers that costs about a
// millisecond per KiB, so the requests of a call stay near half a MiB in all.
constexpr size_t kMain = 256 * kKiB;
constexpr size_t kLong = 64 * kKiB;
// The requested market each signal row without its own takes: counted, the
// call ends at the text limit after 128 rows; left uncounted, its copies
// between two looks at the deadline (one per several hundred rows) outrun it.
constexpr size_t kEcho = 512 * kKiB;
// Entries of a text reply: one uncounted copy of kMain per entry would pass
// 1 GiB; a sound call ends well within its second under the sanitizers.
constexpr size_t kEntries = 8000;
// Statistics rows cost several times an entry (named cells, a map per row):
// a shape that ends at the text limit reads them all once, one that answers
// makes each.
constexpr size_t kStatsRows = 3000;
constexpr size_t kStatsAnswerRows = 2000;
// kLongNumbers as doubles.
constexpr double kLongDoubles[] = {1e308, -1e-308, 123456789012345678901234567890.0};

std::string Member(std::string_view key, const std::string& value) {
  return "\"" + std::string(key) + "\":" + Quoted(value);
}

std::string Security(const std::string& code, const std::string& market) {
  return "{" + Member("code", code) + "," + Member("market", market) + "}";
}

// A six-digit code.
std::string Code(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", 600000 + i % 400000);
  return buf;
}

std::string LongNumber(size_t i) { return std::string(kLongNumbers[i % 3]); }


// ---- requests of many short items, replies of many rows ----

// A request near its 1 MiB limit holds this many short distinct securities
// ({"code":"xyz","market":"USHA"}, 31 bytes): a repeat check of them written
// as a scan of what is kept does some 5 x 10^8 compares, while a sound call
// reads each in a few microseconds; their replies are short (the request is
// what they are about). At the request's limit the two stay within about ten
// times each other, so the deadline stands between them.
// Measured (statistics calls; the grouping's repeat check or the excluded
// codes' as a scan): sound up to 0.18 s CPU, the scan 1.2-1.8 s: 0.5 s.
constexpr size_t kManySecurities = 32000;
constexpr size_t kQuickReplyRows = 200;
constexpr int kQuickTimeoutMs = 500;
// One market's code list (the repeat check runs over all the request's
// codes): sound up to 0.18 s CPU, the list's repeat check as a scan 1.9 s:
// 0.6 s.
constexpr int kCodeListTimeoutMs = 600;
// Distinct markets of 28 bytes (31 in the request): as many as a request near
// its 1 MiB limit holds. Each market is held in several lists on its way to
// the request and the answer, about a kilobyte allocated per market, which
// the allocation bound allows for a market of this length (not of 4 bytes).
constexpr size_t kManyMarkets = 32000;
constexpr size_t kManyMarketBytes = 28;
// A sound call over them spends some 15 us a market (a short reply), a
// repeat check of them written as a scan of those kept (5 x 10^8 compares)
// only four to six times as much. Measured: sound up to 0.61 s CPU, the scan
// 2.3-3.3 s: 1.2 s, about twice either.
constexpr int kManyMarketsTimeoutMs = 1'200;
// Rows of the replies where a call drops repeats, merges rows by code or looks
// rows up among the requested securities: statistics rows cost some
// microseconds each (a map per row), while a pass quadratic in them (a
// repeat check written as a scan of what is kept, a row matched by a scan of
// the request) grows with their square: rows near a reply's text (two replies
// of 90,000 rows, 348 bytes counted each) and records.
// Measured (signal, distinct securities as a scan): sound up to 3.9 s CPU,
// the scan 47 s: 14 s, between them.
constexpr size_t kManyRows = 90000;
constexpr int kSignalRowsTimeoutMs = 14'000;
// Industry rows looked up among the 32,000 requested securities (a lookup as
// a scan of them: 6.4 x 10^9 compares): sound up to 3.2 s CPU, the scan 30 s:
// 10 s, between them.
constexpr size_t kLookupRows = 200000;
constexpr int kLookupRowsTimeoutMs = 10'000;
// Relation tokens kept once each (a repeat check as a scan: 2 x 10^10
// compares): sound 1.6 s CPU, the scan 55 s: 9 s.
constexpr size_t kManyTokens = 200000;
constexpr int kTokensTimeoutMs = 9'000;
// Rows of a calculation merged by code: each metric's reply is read into a map
// per row, merged and copied, so two replies of these make a sound call of a
// quarter of the deadline on a loaded machine.
constexpr size_t kMergedByCodeRows = 12000;
// Statistics rows of a 4 KiB text: kMergedReplies replies of kMergedRows, each
// within the text limit and the 16 MiB packet (14 MiB), pass the text limit
// merged.
constexpr size_t kMergedReplies = 5;
constexpr size_t kMergedRows = 3400;
constexpr uint16_t kMergedTextWidth = 4096;
// A call that counts its way to the text limit (64 MiB of copies) spends
// half a second to 1.3 s of CPU in a release build on a loaded machine: its
// deadline is not what it is about, so it takes a generous one (5 x that).
constexpr int kTextLimitTimeoutMs = 7000;


// A reply whose one item is a text (length-prefixed).
std::string TextReply(std::string_view text) {
  ReplyHead head;
  head.data_format = 0x0002;
  return EncodeReplyBody(head, {LE32(static_cast<uint32_t>(text.size())) + std::string(text)});
}

std::shared_ptr<const std::string> Frame(const std::string& body) {
  return std::make_shared<const std::string>(EncodeReplyFrame(body));
}

// Answers the next `times` requests whose text holds `key` with `body`;
// returns the bytes served.
size_t Answer(Fakes& f, const std::string& key, const std::string& body, size_t times = 1) {
  f.quote.SetRecordRequests(false);
  auto frame = Frame(body);
  for (size_t i = 0; i < times; ++i) f.quote.AnswerRequest(key, FakeStep::Frame(frame));
  return body.size() * times;
}

// ---- the block server's texts ----

// Membership items "id,name,index full code,count,kind": hexadecimal ids,
// names with the roman three the reader removes, counts and ids of 30 digits,
// and a 16 KiB name every 500th item.
std::string MembershipsText(size_t n, std::string_view matching = {}) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%zX", 0x1A + i);
    const bool longOne = i % 500 == 7;
    text += i % 7 == 3 ? LongNumber(i) : std::string(id);
    text += ',';
    text += !matching.empty() && i == n / 2 ? std::string(matching)
            : longOne                       ? LongText(16 * kKiB, static_cast<int>(i))
                                            : "b" + std::to_string(i) + "Ⅲ";
    text += ",USHI" + Code(i) + ",";
    text += i % 5 == 0 ? LongNumber(i) : std::to_string(i);
    text += ",";
    text += LongNumber(i + 1);
    text += ';';
  }
  return text;
}

// ---- realtime statistics ----

constexpr uint32_t kCodeField = 5;
constexpr uint32_t kDoubleField = 12;         // a double the writer writes as a number
constexpr uint32_t kTextField = 2415919120u;  // an id the name table lacks, holding text
constexpr uint32_t kPackedField = 10;         // packed decimals, all-ones words among them
constexpr uint16_t kTextWidth = 128;

// An hq file of `n` rows: the code (bare, so that the row takes the
// requested market; or with a market byte), the metric, a double of
// 1e308/-1e-308/1.2e29, a text cell (long text or a long number) and a
// packed-decimal cell.
std::string StatsReply(uint32_t metric, size_t n, bool bareCodes, size_t codeOffset = 0) {
  HqFileSpec spec;
  spec.fields = {
      {kCodeField, 1, 16}, {metric, 3, 8}, {kDoubleField, 5, 8}, {kTextField, 1, kTextWidth}, {kPackedField, 7, 4}};
  spec.records.reserve(n * (16 + 8 + 8 + kTextWidth + 4));
  for (size_t i = 0; i < n; ++i) {
    const std::string code = Code(i + codeOffset);
    AppendText(spec.records, bareCodes ? code : std::string(i % 2 ? "\x11" : "\x21") + code, 16);
    AppendU64(spec.records, 1700000000 + i);
    AppendF64(spec.records, kLongDoubles[i % 3]);
    AppendText(spec.records, i % 2 ? LongText(kTextWidth, static_cast<int>(i % 89)) : LongNumber(i), kTextWidth);
    AppendU32(spec.records, i % 4 == 0 ? 0xFFFFFFFFu : PackDecimal(static_cast<int64_t>(i), 2));
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// An hq file of `n` rows: a bare six-digit code (distinct from `codeOffset`
// on), a 128-byte text and the metric.
std::string ManyStatsReply(uint32_t metric, size_t n, size_t codeOffset) {
  HqFileSpec spec;
  spec.fields = {{kCodeField, 1, 16}, {kTextField, 1, kTextWidth}, {metric, 3, 8}};
  spec.records.reserve(n * (24 + kTextWidth));
  std::vector<std::string> texts;
  for (int k = 0; k < 89; ++k) texts.push_back(LongText(kTextWidth, k));
  for (size_t i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%06zu", codeOffset + i);
    AppendText(spec.records, code, 16);
    AppendText(spec.records, texts[i % texts.size()], kTextWidth);
    AppendU64(spec.records, 1700000000 + i);
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// An hq file of `n` rows of a bare code and a text of kMergedTextWidth.
std::string WideStatsReply(uint32_t metric, size_t n) {
  HqFileSpec spec;
  spec.fields = {{kCodeField, 1, 8}, {kTextField, 1, kMergedTextWidth}, {metric, 3, 8}};
  spec.records.reserve(n * (16 + kMergedTextWidth));
  const std::string text = LongText(kMergedTextWidth, 77);
  for (size_t i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%06zu", i);
    AppendText(spec.records, code, 8);
    AppendText(spec.records, text, kMergedTextWidth);
    AppendU64(spec.records, 1700000000 + i);
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// ---- industry tables ----

// Rows of the industry-name request (hx page): code (5), industry (84), and
// the two doubles a row falls back to when those are blank, a code (7000004)
// and an industry name (133702) that read as 309 digits.
std::string IndustryRowsReply(size_t n, size_t wantedEvery, std::string_view wantedIndustry) {
  HxPageSpec spec;
  spec.fields = {{5, 1, 16, 0}, {84, 1, 64, 0}, {133702, 3, 8, 0}, {7000004, 3, 8, 0}};
  for (size_t i = 0; i < n; ++i) {
    const bool wanted = i % wantedEvery == 0;
    // Wanted rows name the requested security bare (it gives the market);
    // other rows a code no request holds, or none at all.
    AppendText(spec.rows, wanted ? std::string("600000") : i % 3 == 1 ? std::string() : "9" + Code(i).substr(1), 16);
    AppendText(spec.rows, wanted ? std::string(wantedIndustry) : i % 2 ? std::string() : LongText(64, 3), 64);
    AppendF64(spec.rows, kLongDoubles[i % 3]);
    AppendF64(spec.rows, kLongDoubles[(i + 1) % 3]);
  }
  spec.row_count = static_cast<uint32_t>(n);
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

// An hx page of `n` industry rows (code and industry) whose bare codes no
// request holds, except every `wantedEvery`th, which names the requested
// security `wanted(i)` and the industry "bank".
std::string ManyIndustryRowsReply(size_t n, size_t wantedEvery, const std::function<std::string(size_t)>& wanted) {
  HxPageSpec spec;
  spec.fields = {{5, 1, 16, 0}, {84, 1, 16, 0}};
  spec.rows.reserve(n * 32);
  for (size_t i = 0; i < n; ++i) {
    const bool hit = i % wantedEvery == wantedEvery / 2;
    char code[16];
    std::snprintf(code, sizeof code, "9%05zu", i % 100000);
    AppendText(spec.rows, hit ? wanted(i) : std::string(code), 16);
    AppendText(spec.rows, hit ? std::string("bank") : i % 2 ? std::string() : "i" + std::to_string(i % 1000), 16);
  }
  spec.row_count = static_cast<uint32_t>(n);
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

// Lines "code,industry name,industry code": bare codes of the requested
// security, full codes, long numbers and a 1 KiB name every 100th line.
std::string IndustryLines(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += i % 4 == 0 ? std::string("600000") : "USZA" + Code(i);
    text += ',';
    text += i % 100 == 1 ? LongText(kKiB, static_cast<int>(i)) : i % 3 ? "ind" + std::to_string(i) : LongNumber(i);
    text += ",USHI88" + Code(i).substr(2);
    text += i % 2 ? "\r\n" : "\n";
  }
  return text;
}

// Block content "MARKET(code,code,...)" groups of `perGroup` items.
std::string BlockContent(size_t groups, size_t perGroup, const std::string& longMarket = {}) {
  static constexpr const char* kMarkets[] = {"USHA", "USZA", "17", "UHKM", "123456789012345678901234567890"};
  std::string text;
  size_t k = 0;
  for (size_t g = 0; g < groups; ++g) {
    text += longMarket.empty() ? kMarkets[g % 5] : longMarket;
    text += '(';
    for (size_t i = 0; i < perGroup; ++i, ++k) {
      if (i > 0) text += ',';
      text += k % 50 == 7 ? LongNumber(k) : Code(k);
    }
    text += g % 2 ? ");" : ")\n";
  }
  return text;
}

}  // namespace

std::vector<Shape> BlocksShapes() {
  std::vector<Shape> out;

  // ---- realtime statistics ----
  out.push_back({"calculate_security_realtime_statistics",
                 "a security of code 64 KiB and market 256 KiB, one metric; an hq reply of 3,000 bare-code rows: "
                 "every row takes the long market (counted: ends at the text limit)",
                 [] {
                   return "{\"securities\":[" + Security(LongText(kLong, 1), LongText(kMain, 2)) +
                          "],\"metrics\":[330323]}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statscalc", StatsReply(330323, kStatsRows, true)); }});
  Fails(out.back(), "reply text size");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  LongFails(out.back(), "reply text size");
  out.push_back({"calculate_security_realtime_statistics",
                 "securities of USHA and USZA with codes of 64 KiB, two metrics; four hq replies (one per market and "
                 "metric) of 1,000 rows with doubles, long texts and numbers, all-ones packed words: answers the "
                 "merged rows",
                 [] {
                   return "{\"securities\":[" + Security(LongText(kLong, 3), "USHA") + "," +
                          Security(LongText(kLong, 4), "USZA") + "],\"metrics\":[330323,330329]}";
                 },
                 [](Fakes& f) {
                   size_t served = 0;
                   for (uint32_t m : {330323u, 330329u}) {
                     served += Answer(f, "datatype=" + std::to_string(m), StatsReply(m, kStatsAnswerRows / 2, true), 2);
                   }
                   return served;
                 }});

  out.push_back({"list_securities_by_realtime_signal",
                 "markets of 512 KiB and 64 KiB, signal limit_up (a long signal is refused); two hq replies of 1,500 "
                 "bare-code rows: every row takes its long market (counted: ends at the text limit)",
                 [] {
                   return "{\"markets\":[" + Quoted(LongText(kEcho, 6)) + "," + Quoted(LongText(kLong, 7)) +
                          "],\"signal\":\"limit_up\"}";
                 },
                 [](Fakes& f) { return Answer(f, "method=select", StatsReply(330325, kStatsRows / 2, true), 2); }});
  Fails(out.back(), "reply text size");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  LongFails(out.back(), "unsupported realtime security signal");
  out.push_back({"list_securities_by_realtime_signal",
                 "markets USHA, USZA, USHI, signal limit_up; three hq replies of 700 rows (codes with market bytes "
                 "and bare, doubles, long texts and numbers): answers the distinct securities",
                 [] { return R"({"markets":["USHA","USZA","USHI"],"signal":"limit_up"})"; },
                 [](Fakes& f) {
                   size_t served = 0;
                   for (size_t k = 0; k < 3; ++k) {
                     served += Answer(f, "method=select", StatsReply(330325, 700, k == 2, 700 * k));
                   }
                   return served;
                 }});
  out.push_back(
      {"list_securities_by_realtime_signal", "a market of 64 KiB and a signal of 256 KiB: the signal is refused",
       [] {
         return "{\"markets\":[" + Quoted(LongText(kLong, 9)) + "]," + Member("signal", LongText(kMain, 10)) + "}";
       },
       [](Fakes&) { return size_t{0}; }});
  Fails(out.back(), "unsupported realtime security signal");

  out.push_back({"rank_securities_by_realtime_statistic",
                 "one market of 256 KiB, an excluded security of code and market 64 KiB (sort_dir d: others are "
                 "refused); an hq reply of 3,000 bare-code rows: every row takes the long market (counted)",
                 [] {
                   return "{\"markets\":[" + Quoted(LongText(kMain, 11)) +
                          "],\"sort_by\":330323,\"sort_dir\":\"d\",\"sort_count\":3000,\"exclude_securities\":[" +
                          Security(LongText(kLong, 12), LongText(kLong, 13)) + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statssort", StatsReply(330323, kStatsRows, true)); }});
  Fails(out.back(), "reply text size");
  Tag(out.back(), "text per reply", "hq file");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  LongFails(out.back(), "set exactly one of markets or securities");
  out.push_back({"rank_securities_by_realtime_statistic",
                 "markets USHA and USZA, an excluded security of code and market 128 KiB; an hq reply of 2,000 rows "
                 "with doubles, long texts and numbers: answers every row",
                 [] {
                   return "{\"markets\":[\"USHA\",\"USZA\"],\"sort_by\":330329,\"sort_count\":2000,"
                          "\"exclude_securities\":[" +
                          Security(LongText(2 * kLong, 14), LongText(2 * kLong, 15)) + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statssort", StatsReply(330329, kStatsAnswerRows, false)); }});
  out.push_back({"rank_securities_by_realtime_statistic",
                 "a market of 64 KiB and sort_dir of 256 KiB: sort_dir is refused",
                 [] {
                   return "{\"markets\":[" + Quoted(LongText(kLong, 18)) + "],\"sort_by\":330323," +
                          Member("sort_dir", LongText(kMain, 19)) + "}";
                 },
                 [](Fakes&) { return size_t{0}; }});
  Fails(out.back(), "sort_dir must be D or A");

  // ---- the block server ----
  out.push_back({"list_security_block_memberships",
                 "security code of 256 KiB and market of 64 KiB; a text of 8,000 membership items (ids and counts "
                 "of 30 digits, 16 KiB names every 500th, roman threes)",
                 [] { return "{\"security\":" + Security(LongText(kMain, 20), LongText(kLong, 21)) + "}"; },
                 [](Fakes& f) { return Answer(f, "funcid=18", TextReply(MembershipsText(kEntries))); }});

  out.push_back({"resolve_block",
                 "name of 256 KiB; a text of the block id and 16,000 tokens after it (long numbers, 1 KiB texts)",
                 [] { return "{" + Member("name", LongText(kMain, 22)) + "}"; },
                 [](Fakes& f) {
                   std::string text = "4A3B";
                   for (size_t i = 0; i < 2 * kEntries; ++i) {
                     text += i % 3 ? ";" : ",";
                     text += i % 100 == 0 ? LongText(kKiB, static_cast<int>(i)) : LongNumber(i);
                   }
                   return Answer(f, "funcid=4", TextReply(text));
                 }});

  // ---- industries and relations ----
  out.push_back({"list_security_industry_mappings",
                 "securities 600000/USHA and a code of 256 KiB in USZA (a long market is refused); a text of 8,000 "
                 "lines (bare codes that take the requested security, full codes, long numbers, 1 KiB names)",
                 [] {
                   return "{\"securities\":[" + Security("600000", "USHA") + "," +
                          Security(LongText(kMain, 23), "USZA") + "]}";
                 },
                 [](Fakes& f) { return Answer(f, "funcid=14", TextReply(IndustryLines(kEntries))); }});
  LongFails(out.back(), "invalid cloud market id");
  out.push_back({"list_security_industry_mappings",
                 "securities 600000/USHA and a code of 256 KiB in USZA; an hx page of 3,000 rows (blank fields "
                 "falling back to doubles of 309 digits) of which 10 name 600000, each completed from a membership "
                 "reply of 500 items (10 replies, all answered)",
                 [] {
                   return "{\"securities\":[" + Security("600000", "USHA") + "," +
                          Security(LongText(kMain, 24), "USZA") + "]}";
                 },
                 [](Fakes& f) {
                   const size_t served = Answer(f, "funcid=14", IndustryRowsReply(3000, 300, "bank"));
                   return served + Answer(f, "funcid=18", TextReply(MembershipsText(500, "bank")), 10);
                 }});
  out.push_back({"list_security_industry_mappings", "a security of code and market 256 KiB: the market is refused",
                 [] { return "{\"securities\":[" + Security(LongText(kMain, 25), LongText(kMain, 26)) + "]}"; },
                 [](Fakes&) { return size_t{0}; }});
  Fails(out.back(), "invalid cloud market id");

  out.push_back({"get_security_industry",
                 "security code of 256 KiB in USHA (a long market is refused); a text of 8,000 industry lines",
                 [] { return "{\"security\":" + Security(LongText(kMain, 27), "USHA") + "}"; },
                 [](Fakes& f) { return Answer(f, "funcid=14", TextReply(IndustryLines(kEntries))); }});
  LongFails(out.back(), "invalid cloud market id");
  out.push_back({"get_security_industry",
                 "security 600000/USHA; an hx page of 3,000 rows (doubles of 309 digits where fields are blank), "
                 "one in 300 naming 600000 and completed from a membership reply of 500 items (10 replies)",
                 [] { return "{\"security\":" + Security("600000", "USHA") + "}"; },
                 [](Fakes& f) {
                   const size_t served = Answer(f, "funcid=14", IndustryRowsReply(3000, 300, "bank"));
                   return served + Answer(f, "funcid=18", TextReply(MembershipsText(500, "bank")), 10);
                 }});

  out.push_back({"list_industry_children",
                 "industry security code of 256 KiB in USHI (a long market is refused), name of 64 KiB; a text of "
                 "8,000 tokens (full codes, long numbers, 1 KiB tokens every 200th)",
                 [] {
                   return "{\"industry\":{\"security\":" + Security(LongText(kMain, 28), "USHI") + "," +
                          Member("name", LongText(kLong, 29)) + "}}";
                 },
                 [](Fakes& f) {
                   std::string text;
                   for (size_t i = 0; i < kEntries; ++i) {
                     text += i % 200 == 0 ? "USZA" + LongText(kKiB, static_cast<int>(i))
                             : i % 3 == 0 ? LongNumber(i)
                                          : "USHA" + Code(i);
                     text += i % 3 == 0 ? "," : i % 3 == 1 ? ";" : "\n";
                   }
                   return Answer(f, "funcid=10", TextReply(text));
                 }});
  LongFails(out.back(), "invalid cloud market id");

  out.push_back({"list_security_futures_relations",
                 "securities with codes of 192 KiB (USHA) and 64 KiB (USZA); a text of 8,000 records (links of 1 KiB "
                 "every 100th, long numbers)",
                 [] {
                   return "{\"securities\":[" + Security(LongText(3 * kLong, 30), "USHA") + "," +
                          Security(LongText(kLong, 31), "USZA") + "]}";
                 },
                 [](Fakes& f) {
                   std::string text;
                   for (size_t i = 0; i < kEntries; ++i) {
                     text += (i % 3 == 0 ? LongNumber(i) : "USHA" + Code(i)) + ",";
                     text += i % 100 == 0 ? LongText(kKiB, static_cast<int>(i)) : "IF2406," + LongNumber(i + 1);
                     text += i % 2 ? ";" : "\n";
                   }
                   return Answer(f, "funcid=15", TextReply(text));
                 }});
  LongFails(out.back(), "invalid cloud market id");
  out.push_back({"list_security_futures_relations", "a security of code and market 256 KiB: the market is refused",
                 [] { return "{\"securities\":[" + Security(LongText(kMain, 32), LongText(kMain, 33)) + "]}"; },
                 [](Fakes&) { return size_t{0}; }});
  Fails(out.back(), "invalid cloud market id");

  out.push_back({"list_futures_related_securities",
                 "no params; a text of 100 groups of 80 items (markets USHA, USZA, 17, UHKM and a 30-digit one; "
                 "long-number items)",
                 [] { return std::string(); },
                 [](Fakes& f) { return Answer(f, "funcid=16", TextReply(BlockContent(100, 80))); }});
  out.push_back(
      {"list_futures_related_securities",
       "no params; a text of one group of 20,000 items whose market is 64 KiB (copied into every item: "
       "counted, ends at the text limit)",
       [] { return std::string(); },
       [](Fakes& f) { return Answer(f, "funcid=16", TextReply(BlockContent(1, 20000, LongText(kLong, 34)))); }});
  Fails(out.back(), "reply text size");
  Tag(out.back(), "text per reply", "text payload");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  out.push_back(
      {"list_futures_related_securities",
       "no params; a text of one group of 5,000 items whose market is 512 bytes (in every item's market, full "
       "code and source text: 7.5 MiB counted): answers every item",
       [] { return std::string(); },
       [](Fakes& f) { return Answer(f, "funcid=16", TextReply(BlockContent(1, 5000, LongText(kKiB / 2, 35)))); }});

  out.push_back({"list_security_ah_relations",
                 "security code of 256 KiB and market of 64 KiB; a text of 100 groups of 80 items, each group twice "
                 "(the repeats dropped)",
                 [] { return "{\"security\":" + Security(LongText(kMain, 35), LongText(kLong, 36)) + "}"; },
                 [](Fakes& f) {
                   const std::string groups = BlockContent(50, 80);
                   return Answer(f, "funcid=5", TextReply(groups + groups));
                 }});
  out.push_back({"list_security_ah_relations",
                 "security code of 256 KiB and market of 64 KiB; a text of 8,000 relation tokens (no groups; "
                 "market-prefixed codes, long numbers, 1 KiB tokens), a third of them repeated",
                 [] { return "{\"security\":" + Security(LongText(kMain, 37), LongText(kLong, 38)) + "}"; },
                 [](Fakes& f) {
                   std::string text;
                   for (size_t i = 0; i < kEntries; ++i) {
                     const size_t k = i % 3 == 2 ? i - 1 : i;
                     text += k % 200 == 0 ? "UHKM" + LongText(kKiB, static_cast<int>(k))
                             : k % 7 == 0 ? LongNumber(k)
                                          : (k % 2 ? "usha" : "UHKM") + Code(k);
                     text += i % 3 == 0 ? "," : i % 3 == 1 ? ";" : "\n";
                   }
                   return Answer(f, "funcid=5", TextReply(text));
                 }});

  // ---- requests of many short distinct items ----
  out.push_back({"calculate_security_realtime_statistics",
                 "32,000 distinct securities of 3-byte codes in USHA, one metric: one code list; an hq reply of 200 "
                 "rows (timeout 500 ms)",
                 [] { return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA"}) + ",\"metrics\":[330323]}"; },
                 [](Fakes& f) { return Answer(f, "method=statscalc", ManyStatsReply(330323, kQuickReplyRows, 0)); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"rank_securities_by_realtime_statistic",
                 "32,000 distinct markets of 28 bytes; an hq reply of 200 rows (timeout 1,200 ms)",
                 [] {
                   std::string markets;
                   for (size_t i = 0; i < kManyMarkets; ++i) {
                     markets += (i > 0 ? "," : "") + Quoted(ShortCode(i, kManyMarketBytes));
                   }
                   return "{\"markets\":[" + markets + "],\"sort_by\":330323,\"sort_count\":200}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statssort", ManyStatsReply(330323, 200, 0)); }});
  out.back().timeout_ms = kManyMarketsTimeoutMs;
  out.push_back({"rank_securities_by_realtime_statistic",
                 "32,000 distinct securities of 3-byte codes in USHA and USZA; an hq reply of 200 rows (timeout "
                 "500 ms)",
                 [] {
                   return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA", "USZA"}) +
                          ",\"sort_by\":330323,\"sort_count\":200}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statssort", ManyStatsReply(330323, kQuickReplyRows, 0)); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"rank_securities_by_realtime_statistic",
                 "market USHA, 32,000 distinct excluded securities of 3-byte codes; an hq reply of 200 rows (timeout "
                 "500 ms)",
                 [] {
                   return "{\"markets\":[\"USHA\"],\"sort_by\":330323,\"exclude_securities\":" +
                          ShortSecurities(kManySecurities, {"USHA", "USZA"}) + "}";
                 },
                 [](Fakes& f) { return Answer(f, "method=statssort", ManyStatsReply(330323, kQuickReplyRows, 0)); }});
  out.back().timeout_ms = kQuickTimeoutMs;
  out.push_back({"list_security_futures_relations",
                 "32,000 distinct securities of 3-byte codes in USHA: one code list; a text of 200 records (timeout "
                 "600 ms)",
                 [] { return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA"}) + "}"; },
                 [](Fakes& f) {
                   std::string text;
                   for (size_t i = 0; i < kQuickReplyRows; ++i) text += "USHA" + Code(i) + ",IF2406;";
                   return Answer(f, "funcid=15", TextReply(text));
                 }});
  out.back().timeout_ms = kCodeListTimeoutMs;
  out.push_back({"list_security_industry_mappings",
                 "32,000 distinct securities of 3-byte codes in USHA and USZA; an hx page of 200,000 rows of bare "
                 "codes each looked up among them, 10 found (each completed from a membership reply of 500 items; "
                 "timeout 10 s)",
                 [] { return "{\"securities\":" + ShortSecurities(kManySecurities, {"USHA", "USZA"}) + "}"; },
                 [](Fakes& f) {
                   constexpr size_t rows = kLookupRows;
                   const size_t served = Answer(
                       f, "funcid=14",
                       ManyIndustryRowsReply(rows, rows / 10, [](size_t i) { return ShortCode(i % kManySecurities, 3); }));
                   return served + Answer(f, "funcid=18", TextReply(MembershipsText(500, "bank")), 10);
                 }});
  out.back().timeout_ms = kLookupRowsTimeoutMs;

  // ---- replies of many rows: repeats dropped, rows merged ----
  out.push_back({"list_securities_by_realtime_signal",
                 "markets USHA and USZA; two hq replies of 90,000 rows of distinct bare codes: answers the 180,000 "
                 "distinct securities (timeout 14 s)",
                 [] { return R"({"markets":["USHA","USZA"],"signal":"limit_up"})"; },
                 [](Fakes& f) {
                   return Answer(f, "method=select", ManyStatsReply(330325, kManyRows, 0)) +
                          Answer(f, "method=select", ManyStatsReply(330325, kManyRows, kManyRows));
                 }});
  out.back().timeout_ms = kSignalRowsTimeoutMs;
  out.push_back({"list_securities_by_realtime_signal",
                 "five markets; an hq reply per market of 3,400 rows of a 4 KiB text, each within the text limit "
                 "(14 MiB): merged, they pass it",
                 [] { return R"({"markets":["USHA","USZA","USHI","UHKM","USHB"],"signal":"limit_up"})"; },
                 [](Fakes& f) {
                   return Answer(f, "method=select", WideStatsReply(330325, kMergedRows), kMergedReplies);
                 }});
  Fails(out.back(), "reply text size");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  out.push_back({"calculate_security_realtime_statistics",
                 "securities 000000 and 000001 in USHA, two metrics; two hq replies of 12,000 rows of the same codes: "
                 "merged by code into 12,000 rows",
                 [] {
                   return "{\"securities\":[" + Security("000000", "USHA") + "," + Security("000001", "USHA") +
                          "],\"metrics\":[330323,330329]}";
                 },
                 [](Fakes& f) {
                   return Answer(f, "datatype=330323", ManyStatsReply(330323, kMergedByCodeRows, 0)) +
                          Answer(f, "datatype=330329", ManyStatsReply(330329, kMergedByCodeRows, 0));
                 }});
  out.push_back({"calculate_security_realtime_statistics",
                 "a security in each of five markets, one metric; an hq reply per market of 3,400 rows of a 4 KiB "
                 "text, each within the text limit (14 MiB): merged, they pass it",
                 [] {
                   std::string securities;
                   for (const char* m : {"USHA", "USZA", "USHI", "UHKM", "USHB"}) {
                     securities += (securities.empty() ? "" : ",") + Security("000000", m);
                   }
                   return "{\"securities\":[" + securities + "],\"metrics\":[330323]}";
                 },
                 [](Fakes& f) {
                   return Answer(f, "method=statscalc", WideStatsReply(330323, kMergedRows), kMergedReplies);
                 }});
  Fails(out.back(), "reply text size");
  Tag(out.back(), "text per reply", "merged hq file");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  out.push_back({"list_security_ah_relations",
                 "security 600000/USHA; a text of 200,000 distinct relation tokens (market-prefixed codes), a repeat "
                 "check over all of them (timeout 9 s)",
                 [] { return "{\"security\":" + Security("600000", "USHA") + "}"; },
                 [](Fakes& f) {
                   constexpr size_t tokens = kManyTokens;
                   std::string text;
                   text.reserve(tokens * 12);
                   char token[24];
                   for (size_t i = 0; i < tokens; ++i) {
                     std::snprintf(token, sizeof token, "%s%07zu%c", i % 2 ? "UHKM" : "USHA", i, i % 3 ? ',' : ';');
                     text += token;
                   }
                   return Answer(f, "funcid=5", TextReply(text));
                 }});
  out.back().timeout_ms = kTokensTimeoutMs;
  return out;
}

}  // namespace quote::testing::sweep
