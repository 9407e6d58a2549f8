// The sweep's shapes past the guards of hq files, text payloads and INI: each
// reply stands one unit past what the guard counts (a declared length of
// 64 MiB + 1, the 262,145th record, the 2,097,153rd field, the reference that
// takes an INI's growth to 1 MiB + 1), and its expected answer names the guard
// (the count in the library's error where it gives one, so that a reply one
// unit further on fails the shape too). Beside them, shapes about the clock:
// each makes one pass dominate its call (the hq rows, the LZP1 and zlib
// windows, a text reader's lines, the GBK converter on a long undecodable run
// and on a long run of two-byte characters), and the deadline falls inside it.
//
// Where a guard stands before work that would grow without it, the shape gives
// that work room to show: a declared LZP1 length with input enough to fill it,
// an INI reference repeated so that one pass past the limit would build
// gigabytes, rows and pieces that each make a record.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/support/bytes.h"
#include "support/codec_encoders.h"
#include "support/fake_reference.h"
#include "support/wire_fixtures.h"
#include "sweep/guards.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kMaxRecords = 262'144;
constexpr size_t kMaxFields = 2'097'152;
// Records one past the limit.
constexpr size_t kPastRecords = kMaxRecords + 1;
constexpr uint32_t kMaxDecoded = 64u << 20;
// The INI expansion limit (growth over the whole document).
constexpr size_t kMaxExpansion = size_t{1} << 20;
// A call that reads its way to a count limit (a quarter of a million sections,
// entries or rows, two million fields) or inflates 64 MiB spends from a few
// tenths of a second to a second or two of CPU in a release build on a loaded
// machine: its deadline is not what it is about, so it takes this one.
constexpr int kCountingTimeoutMs = 6'000;

// ---- serving ----

// Answers the next `times` requests whose text holds `key` with one shared
// frame of `body` (byte 12 of its header `byte12`); returns the bytes served.
size_t Answer(Fakes& f, const std::string& key, const std::string& body, uint8_t byte12 = 0, size_t times = 1) {
  f.quote.SetRecordRequests(false);
  auto frame = std::make_shared<const std::string>(EncodeReplyFrame(body, byte12));
  for (size_t i = 0; i < times; ++i) f.quote.AnswerRequest(key, FakeStep::Frame(frame));
  return body.size() * times;
}

// A reply built once per child: a shape about the clock is called twice (its
// sound call first), and some replies take a while to build.
using Builder = std::function<std::string()>;
std::function<size_t(Fakes&)> Serve(std::string key, Builder build, uint8_t byte12 = 0) {
  auto kept = std::make_shared<std::string>();
  return [key = std::move(key), build = std::move(build), byte12, kept](Fakes& f) {
    if (kept->empty()) *kept = build();
    return Answer(f, key, *kept, byte12);
  };
}

// ---- reply bodies ----

// A reply whose one item is a text, length-prefixed inside the item (the
// text readers take the prefix off).
std::string TextReply(std::string_view text) {
  ReplyHead head;
  head.data_format = 0x0002;
  return EncodeReplyBody(head, {LE32(static_cast<uint32_t>(text.size())) + std::string(text)});
}

// A reply of one compressed item (data_format `format`: compression << 8 |
// kind) whose length field declares `declared` (a compressed item's declared
// length is its decoded length).
std::string CompressedItemReply(uint16_t format, uint32_t declared, std::string_view item) {
  ReplyHead head;
  head.data_format = format;
  return EncodePacketHead(head, static_cast<uint32_t>(4 + item.size()), 1) + LE32(declared) + std::string(item);
}
constexpr uint16_t kSnappyText = 0x0102;
constexpr uint16_t kSnappyBinary = 0x0103;
constexpr uint16_t kZlibText = 0x0202;

// The varint a snappy block starts with: its decoded length.
std::string SnappyLength(uint32_t n) {
  std::string out;
  for (; n >= 0x80; n >>= 7) out += static_cast<char>(0x80 | (n & 0x7F));
  out += static_cast<char>(n);
  return out;
}

// A zlib stream of `head` followed by `n` bytes of `fill` (a block it fills,
// repeated), made a block at a time.
std::string ZlibStream(std::string_view head, size_t n, const std::function<void(std::string&)>& fill,
                       int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  deflateInit2(&zs, strategy == Z_HUFFMAN_ONLY ? 1 : 9, Z_DEFLATED, 15, 8, strategy);
  std::string out;
  std::string block(1 << 20, '\0');
  char buf[1 << 16];
  auto pump = [&](const char* data, size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  pump(head.data(), head.size(), Z_NO_FLUSH);
  for (; n > block.size(); n -= block.size()) {
    fill(block);
    pump(block.data(), block.size(), Z_NO_FLUSH);
  }
  fill(block);
  pump(block.data(), n, Z_FINISH);
  deflateEnd(&zs);
  return out;
}
std::string ZlibOfZeros(std::string_view head, size_t zeros) {
  return ZlibStream(head, zeros, [](std::string&) {});
}
// Random letters of four kinds, two bits each: Huffman codes alone make them
// a quarter of their size or a little more.
std::string ZlibOfLetters(std::string_view head, size_t n) {
  uint32_t x = 12345;
  return ZlibStream(
      head, n,
      [&x](std::string& block) {
        for (char& c : block) {
          x = x * 1664525u + 1013904223u;
          c = "ACGT"[(x >> 16) & 3];
        }
      },
      Z_HUFFMAN_ONLY);
}

// `n` pieces of `piece(i)` joined by `sep` (n - 1 separators).
std::string Joined(size_t n, const std::function<std::string(size_t)>& piece, std::string_view sep) {
  std::string out;
  out.reserve(n * (piece(0).size() + sep.size()));
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += piece(i);
  }
  return out;
}

// A six-digit code.
std::string Code(size_t i) {
  std::string s = std::to_string(600000 + i % 400000);
  return s;
}

// An hq reply of `records` one-byte records: a one-digit code, and `fields -
// 1` empty fields of the metric and others (ints: no cell is made of them, so
// the records cost little beyond their count).
std::string HqReply(size_t records, size_t fields, uint32_t metric) {
  HqFileSpec spec;
  spec.fields.push_back({5, 1, 1});
  for (size_t k = 1; k < fields; ++k) spec.fields.push_back({k == 1 ? metric : static_cast<uint32_t>(900000 + k), 3, 0});
  spec.record_length = 1;
  spec.records.assign(records, '6');
  return EncodeHqReply(EncodeHqFile(spec));
}

// An hq reply of `rows` statistics rows: a code, the metric and a double.
std::string StatsRows(size_t rows, uint32_t metric) {
  HqFileSpec spec;
  spec.fields = {{5, 1, 8}, {metric, 3, 8}, {12, 5, 8}};
  spec.records.reserve(rows * 24);
  for (size_t i = 0; i < rows; ++i) {
    AppendText(spec.records, Code(i), 8);
    AppendU64(spec.records, 1700000000 + i);
    AppendF64(spec.records, 0.25 + static_cast<double>(i));
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

// ---- requests ----

constexpr std::string_view kOneSecurity = R"({"security":{"code":"600000","market":"USHA"}})";
constexpr std::string_view kSecurities = R"({"securities":[{"code":"600000","market":"USHA"}]})";
constexpr std::string_view kRank = R"({"markets":["USHA"],"sort_by":330323,"sort_count":300000})";
constexpr std::string_view kRankFew = R"({"markets":["USHA"],"sort_by":330323,"sort_count":10})";
constexpr std::string_view kCalculate =
    R"({"securities":[{"code":"600000","market":"USHA"}],"metrics":[330323,330329]})";
constexpr std::string_view kSignal = R"({"markets":["USHA","USZA"],"signal":"limit_up"})";

std::function<std::string()> Params(std::string_view p) {
  return [p] { return std::string(p); };
}

// ---- records of text payloads: one piece past the limit, each piece a record ----

struct TextLines {
  std::string method;
  std::string what;
  std::string_view params;
  std::string key;
  std::function<std::string()> text;
};

std::vector<TextLines> textLineRows() {
  auto sorted = [] { return Joined(kPastRecords, [](size_t i) { return "USHA" + Code(i) + ",1"; }, ";"); };
  return {
      {"search_securities", "a text of 262,145 candidate lines", R"({"pattern":"6"})", "id=8",
       [] { return Joined(kPastRecords, [](size_t i) { return Code(i) + "|n|USHA|d"; }, "\n"); }},
      {"sort_securities", "a sorted list's text of 262,145 entries", kSecurities, "id=7", sorted},
      {"sort_securities_by_industry", "a sorted list's text of 262,145 entries", kSecurities, "id=102", sorted},
      {"rank_block_securities", "a sorted list's text of 262,145 entries", R"({"block":{"id":885338}})", "id=7",
       sorted},
      {"rank_block_securities_by_industry", "a sorted list's text of 262,145 entries", R"({"block":{"id":885338}})",
       "id=102", sorted},
      {"rank_related_securities", "a sorted list's text of 262,145 entries", kOneSecurity, "id=7", sorted},
      {"list_security_block_memberships", "a text of 262,145 membership items", kOneSecurity, "funcid=18",
       [] { return Joined(kPastRecords, [](size_t i) { return "1A,b,USHI" + Code(i) + ",1,1"; }, ";"); }},
      {"list_security_industry_mappings", "a text (no rows) of 262,145 industry lines", kSecurities, "funcid=14",
       [] { return Joined(kPastRecords, [](size_t i) { return Code(i) + ",bank,USHI881155"; }, "\n"); }},
      {"list_industry_children", "a text of 262,145 member tokens",
       R"({"industry":{"security":{"code":"881155","market":"USHI"}}})", "funcid=10",
       [] { return Joined(kPastRecords, [](size_t i) { return "USHA" + Code(i); }, ","); }},
      {"list_security_futures_relations", "a text of 262,145 relation records", kSecurities, "funcid=15",
       [] { return Joined(kPastRecords, [](size_t i) { return "USHA" + Code(i) + ",IF2406"; }, ";"); }},
      {"list_futures_related_securities", "a text of one group of 262,145 codes", "", "funcid=16",
       [] { return "USHA(" + Joined(kPastRecords, Code, ",") + ")"; }},
      {"list_security_ah_relations", "a text of 262,145 relation tokens", kOneSecurity, "funcid=5",
       [] { return Joined(kPastRecords, [](size_t i) { return "UHKM" + Code(i); }, ","); }},
  };
}

// ---- INI ----

// A market metadata INI (it starts at [Market]): `body` after the header.
std::string MarketINI(std::string_view body) {
  return BinaryExtensionReply(LE32(0) + "[Market]\n" + std::string(body));
}
// A stock-link INI.
std::string LinkINI(std::string_view ini) { return BinaryExtensionReply(std::string(4, '\0') + std::string(ini)); }
// A name table payload of one segment (the realtime one) under `header`.
std::string NamesINI(std::string_view header, std::string segment) {
  return BinaryExtensionReply(EncodeSecurityNamesPayload(header, {std::move(segment), std::string(), std::string()}));
}

// Keys `a` (a value whose every reference grows the text by 61,681 bytes:
// 17 of them make 1,048,577, one past the limit) and `b`, a value of 100,000
// references to it: a pass that checks the growth only after it has built
// the value would build 6 GB.
std::string ExpandingKeys() {
  constexpr size_t kGrowth = (kMaxExpansion + 1) / 17;
  static_assert(17 * kGrowth == kMaxExpansion + 1);
  std::string refs;
  refs.reserve(100'000 * 5);
  for (int i = 0; i < 100'000; ++i) refs += "%(a)s";
  return "a=" + LongText(kGrowth + 5, 41) + "\nb=" + refs + "\n";
}

// ---- the clock ----

// `n` bytes that are no GBK and no UTF-8: each becomes one U+FFFD, one
// converter call a byte.
std::string Undecodable(size_t n) { return std::string(n, '\xFF'); }
// `pairs` two-byte GBK characters (啊), no UTF-8: the converter takes them in
// one run.
std::string GBKCharacters(size_t pairs) {
  std::string out;
  out.reserve(2 * pairs);
  for (size_t i = 0; i < pairs; ++i) out += "\xB0\xA1";
  return out;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  auto add = [&out](Shape s, std::string guard, std::string path, std::string limit = {}) {
    s.limit = std::move(limit);
    out.push_back(AtGuard(std::move(s), std::move(guard), std::move(path)));
  };
  const std::string pastRecords = "reply record count 262145 exceeds limit";
  const std::string pastFields = "reply field count 2097153 exceeds limit";

  // ---- hq files ----
  add({"rank_securities_by_realtime_statistic",
       "an hq reply whose length prefix declares 67,108,865 bytes (16 follow)", Params(kRank),
       Serve("method=statssort", [] { return LE32(kMaxDecoded + 1) + std::string(16, '\0'); })},
      "declared payload size", "hq file length", "hq protocol payload length 67108865 exceeds limit");
  // The input could fill what it declares (512 bytes out per byte in), so a
  // check made after the output buffer is reserved would reserve 64 MiB.
  add({"rank_securities_by_realtime_statistic",
       "an LZP1 frame whose stream declares 67,108,857 bytes (+8: one past 64 MiB) with 128 KiB of input",
       Params(kRank),
       Serve(
           "method=statssort",
           [] {
             std::string in;
             in.resize(9 + 128 * 1024, '\0');
             const uint32_t declared = kMaxDecoded + 1 - 8;
             for (int k = 0; k < 4; ++k) in[k] = static_cast<char>(declared >> (24 - 8 * k));
             return in;
           },
           0x0A)},
      "decompressed size", "LZP1, hq file");
  // The records are there: without the file's own check, the reply's count
  // (another error) would be next.
  add({"rank_securities_by_realtime_statistic", "an hq reply of 262,145 one-byte records", Params(kRank),
       Serve("method=statssort", [] { return HqReply(kMaxRecords + 1, 1, 330323); })},
      "records per reply", "hq file");
  add({"rank_securities_by_realtime_statistic",
       "an hq reply of 233,017 one-byte records of 9 fields (2,097,153 fields)", Params(kRank),
       Serve("method=statssort", [] { return HqReply(kMaxFields / 9 + 1, 9, 330323); })},
      "fields per reply", "hq file");
  // Merged: one reply per metric (or market), each within the limits.
  add({"calculate_security_realtime_statistics",
       "one security, two metrics; hq replies of 131,073 and 131,072 one-byte records (262,145 merged)",
       Params(kCalculate),
       [](Fakes& f) {
         return Answer(f, "datatype=330323", HqReply(kMaxRecords / 2 + 1, 1, 330323)) +
                Answer(f, "datatype=330329", HqReply(kMaxRecords / 2, 1, 330329));
       }},
      "records per reply", "merged hq file", pastRecords);
  out.back().timeout_ms = kCountingTimeoutMs;
  add({"list_securities_by_realtime_signal",
       "markets USHA and USZA; hq replies of 131,073 and 131,072 one-byte records (262,145 merged)",
       Params(kSignal),
       [](Fakes& f) {
         return Answer(f, "method=select", HqReply(kMaxRecords / 2 + 1, 1, 330325)) +
                Answer(f, "method=select", HqReply(kMaxRecords / 2, 1, 330325));
       }},
      "records per reply", "merged hq file", pastRecords);
  out.back().timeout_ms = kCountingTimeoutMs;
  // 131,072 x 8 + 61,681 x 17 = 2,097,153 fields in 192,753 records.
  static_assert(131'072 * 8 + 61'681 * 17 == kMaxFields + 1);
  add({"calculate_security_realtime_statistics",
       "one security, two metrics; hq replies of 131,072 records of 8 fields and 61,681 of 17 (2,097,153 fields "
       "merged)",
       Params(kCalculate),
       [](Fakes& f) {
         return Answer(f, "datatype=330323", HqReply(131'072, 8, 330323)) +
                Answer(f, "datatype=330329", HqReply(61'681, 17, 330329));
       }},
      "fields per reply", "merged hq file", pastFields);
  out.back().timeout_ms = kCountingTimeoutMs;
  add({"list_securities_by_realtime_signal",
       "markets USHA and USZA; hq replies of 131,072 records of 8 fields and 61,681 of 17 (2,097,153 fields "
       "merged)",
       Params(kSignal),
       [](Fakes& f) {
         return Answer(f, "method=select", HqReply(131'072, 8, 330325)) +
                Answer(f, "method=select", HqReply(61'681, 17, 330325));
       }},
      "fields per reply", "merged hq file", pastFields);
  out.back().timeout_ms = kCountingTimeoutMs;

  // ---- text payloads: decompression ----
  add({"get_market_security_names", "a snappy binary item whose block declares 67,108,865 bytes",
       Params(R"({"market":"USHA"})"),
       Serve("id=241",
             [] { return CompressedItemReply(kSnappyBinary, kMaxDecoded, SnappyLength(kMaxDecoded + 1) + "\0\0"); })},
      "decompressed size", "snappy, text payload", "snappy decoded length 67108865 exceeds limit");
  // A text item that is not snappy is read as plain text when it looks like
  // one: control bytes keep this one from it.
  add({"search_securities", "a snappy text item whose block declares 67,108,865 bytes (control bytes after it)",
       Params(R"({"pattern":"6"})"),
       Serve("id=8",
             [] {
               return CompressedItemReply(kSnappyText, kMaxDecoded,
                                          SnappyLength(kMaxDecoded + 1) + std::string(8, '\x01'));
             })},
      "decompressed size", "snappy, text payload", "snappy decoded length 67108865 exceeds limit");
  // A decompression bomb: 64 KiB of zlib stream that inflate to 64 MiB + 1.
  add({"search_securities", "a zlib text item of 64 KiB inflating to 67,108,865 bytes (zeros)",
       Params(R"({"pattern":"6"})"),
       Serve("id=8",
             [] { return CompressedItemReply(kZlibText, kMaxDecoded, ZlibOfZeros({}, size_t{kMaxDecoded} + 1)); })},
      "decompressed size", "zlib, text payload", "reply decoded size 67108865 exceeds limit");
  out.back().timeout_ms = kCountingTimeoutMs;

  // ---- text payloads: records, one piece past the limit ----
  for (TextLines& row : textLineRows()) {
    auto build = row.text;
    add({row.method, row.what, Params(row.params), Serve(row.key, [build] { return TextReply(build()); })},
        "records per reply", "text lines", pastRecords);
  }
  // A timeline's places become its points: the time indexes of 262,145.
  add({"get_security_trading_timeline", "a timeline text of 262,145 time indexes", Params(kOneSecurity),
       Serve("id=209",
             [] {
               return BinaryExtensionReply("\x01\x02tradedate=20240102\nauctiontime=915,930\ntimeindex=" +
                                           Joined(kMaxRecords + 1, [](size_t i) { return std::to_string(570 + i % 900); },
                                                  ",") +
                                           "\n");
             })},
      "records per reply", "text lines", pastRecords);

  // ---- INI: records and fields ----
  // [Market] and 262,143 more sections: with the default one, 262,145.
  add({"get_market_metadata", "an INI of 262,144 named sections (262,145 with the default one)",
       Params(R"({"market":"USHA","version_flag":2})"),
       Serve("id=240",
             [] {
               return MarketINI(
                   Joined(kMaxRecords - 1, [](size_t i) { return "[Market_" + Base36(i) + "]"; }, "\n"));
             })},
      "records per reply", "INI", pastRecords);
  out.back().timeout_ms = kCountingTimeoutMs;
  add({"list_security_link_relations", "a stock-link INI of 262,144 named sections (262,145 with the default one)",
       Params(R"("LINK")"),
       Serve("id=103",
             [] { return LinkINI(Joined(kMaxRecords, [](size_t i) { return "[L" + Base36(i) + "]"; }, "\n")); })},
      "records per reply", "INI", pastRecords);
  out.back().timeout_ms = kCountingTimeoutMs;
  // The default section, the named one and its 262,143 entries.
  add({"get_market_security_names", "a name table of one section of 262,143 names (entries: 262,145 records)",
       Params(R"({"market":"USHA"})"),
       Serve("id=241",
             [] {
               return NamesINI("upnametype=real_full",
                               "[name_17_17]\r\n" +
                                   Joined(kMaxRecords - 1, [](size_t i) { return Code(i) + Base36(i) + "=n"; },
                                          "\r\n"));
             })},
      "records per reply", "INI", pastRecords);
  out.back().timeout_ms = kCountingTimeoutMs;
  // Keys of one section are distinct; sections of 2,048 keep each section's
  // index small, so the load costs the keys alone.
  add({"get_market_metadata", "an INI of 2,097,153 keys in 1,025 sections",
       Params(R"({"market":"USHA","version_flag":2})"),
       Serve("id=240",
             [] {
               std::string ini;
               ini.reserve(kMaxFields * 6 + 64 * 1024);
               for (size_t k = 0; k <= kMaxFields; ++k) {
                 if (k % 2048 == 0) ini += "[Market_" + Base36(k / 2048) + "]\n";
                 ini += Base36(k % 2048) + "=\n";
               }
               return MarketINI(ini);
             })},
      "fields per reply", "INI", pastFields);
  out.back().timeout_ms = kCountingTimeoutMs;
  // Each stock type is a field (the key one more).
  add({"get_market_metadata", "an INI whose one StockType lists 2,097,152 types (with its key, 2,097,153 fields)",
       Params(R"({"market":"USHA","version_flag":2})"),
       Serve("id=240",
             [] { return MarketINI("StockType=" + Joined(kMaxFields, [](size_t) { return "1"; }, ";") + "\n"); })},
      "fields per reply", "INI", pastFields);
  out.back().timeout_ms = kCountingTimeoutMs;
  // The name table's header keys are fields: 2,097,153 distinct ones.
  add({"get_market_security_names", "a name table header of 2,097,153 distinct keys",
       Params(R"({"market":"USHA"})"),
       Serve("id=241",
             [] {
               std::string header = "upnametype=real_full";
               header.reserve(kMaxFields * 8);
               for (size_t k = 1; k <= kMaxFields; ++k) header += "\n" + Base36(k) + "=";
               return NamesINI(header, "[name_17_17]\r\n600000=n\r\n");
             })},
      "fields per reply", "INI", pastFields);
  out.back().timeout_ms = kCountingTimeoutMs;

  // ---- INI: reference expansion ----
  add({"get_market_metadata", "an INI key of 100,000 references to a 61,686-byte value (the 17th passes 1 MiB)",
       Params(R"({"market":"USHA","version_flag":2})"), Serve("id=240", [] { return MarketINI(ExpandingKeys()); })},
      "INI reference expansion", "INI");
  add({"list_security_link_relations",
       "a stock-link INI key of 100,000 references to a 61,686-byte value (the 17th passes 1 MiB)",
       Params(R"("LINK")"), Serve("id=103", [] { return LinkINI("[LINK]\n" + ExpandingKeys()); })},
      "INI reference expansion", "INI");
  add({"get_market_security_names",
       "a name table key of 100,000 references to a 61,686-byte value (the 17th passes 1 MiB)",
       Params(R"({"market":"USHA"})"),
       Serve("id=241", [] { return NamesINI("upnametype=real_full", "[name_17_17]\n" + ExpandingKeys()); })},
      "INI reference expansion", "INI");

  // ---- the clock: the deadline falls inside the pass that dominates ----
  // Each share is inside its pass on an idle machine and on a loaded virtual
  // one whose page faults cost some 20 us each, where the reply's copies
  // before the pass (each a fresh buffer, its pages new) take up to half the
  // call (release builds: the sweep runs there).
  auto clock = [&out](Shape s, std::string path, double falls_at) {
    s.expect = "timeout";
    s.deadline_falls_at = falls_at;
    Tag(s, std::string(kDeadlineGuard), std::move(path));
    out.push_back(std::move(s));
  };
  // The ranking asks for few rows: the hq rows' pass is most of the call.
  clock({"rank_securities_by_realtime_statistic", "an hq reply of 200,000 rows, 10 ranked; the deadline falls in the "
         "rows",
         Params(kRankFew), Serve("method=statssort", [] { return StatsRows(200'000, 330323); })},
        "hq file", 0.2);
  // An hq file of 13 MiB, most of it after its one record: the LZP1 decode is
  // most of the call. Random letters: the stream holds as many bytes as it makes (a
  // stream of long matches would make its output a few copies at a time).
  clock({"rank_securities_by_realtime_statistic",
         "an LZP1 frame of an hq reply of 13 MiB (one record, then random letters); the deadline falls in the "
         "decode",
         Params(kRankFew),
         Serve(
             "method=statssort",
             [] {
               const std::string hq = HqReply(1, 1, 330323);
               const std::string filler = LongText(13u << 20, 43);
               const std::string payload =
                   LE32(static_cast<uint32_t>(hq.size() - 4 + filler.size())) + hq.substr(4) + filler;
               return EncodeLZP1(AsBytes(payload));
             },
             0x0A)},
        "LZP1", 0.5);
  // 40 MiB from 10 MiB: the output buffer the stream's size suggests holds it
  // (a stream inflating many times its size grows it by doubling).
  clock({"search_securities",
         "a zlib text item inflating to 40 MiB (a one-byte text, then random letters of four kinds); the deadline "
         "falls in the inflate",
         Params(R"({"pattern":"6"})"),
         Serve("id=8",
               [] {
                 const std::string text = LE32(1) + "6";
                 return CompressedItemReply(kZlibText, static_cast<uint32_t>(text.size() + (40u << 20)),
                                            ZlibOfLetters(text, 40u << 20));
               })},
        "zlib", 0.35);
  clock({"search_securities", "a text of 200,000 candidate lines; the deadline falls in the lines",
         Params(R"({"pattern":"6"})"),
         Serve("id=8",
               [] { return TextReply(Joined(200'000, [](size_t i) { return Code(i) + "|n|USHA|d"; }, "\n")); })},
        "text payload", 0.2);
  // A sorted list's text that is no UTF-8 is read as GBK; without a comma it
  // makes no entry, so the conversion is most of the call.
  clock({"sort_securities", "a sorted list's text of 2 MiB of bytes that are no GBK; the deadline falls in the "
         "conversion",
         Params(kSecurities), Serve("id=7", [] { return TextReply(Undecodable(2u << 20)); })},
        "GBK, undecodable run", 0.5);
  clock({"sort_securities", "a sorted list's text of 4 Mi two-byte GBK characters; the deadline falls in the "
         "conversion",
         Params(kSecurities), Serve("id=7", [] { return TextReply(GBKCharacters(4u << 20)); })},
        "GBK, multi-byte run", 0.6);
  // A stock-link INI is converted whole; a comment line of it is then passed
  // over, so the conversion is most of the call.
  clock({"list_security_link_relations", "a stock-link INI with a comment line of 1 MiB of bytes that are no GBK; "
         "the deadline falls in the conversion",
         Params(R"("LINK")"),
         Serve("id=103", [] { return LinkINI("[LINK]\n#" + Undecodable(1u << 20) + "\n600000=USZA000001\n"); })},
        "GBK, undecodable run", 0.4);
  clock({"list_security_link_relations", "a stock-link INI with a comment line of 4 Mi two-byte GBK characters; "
         "the deadline falls in the conversion",
         Params(R"("LINK")"),
         Serve("id=103", [] { return LinkINI("[LINK]\n#" + GBKCharacters(4u << 20) + "\n600000=USZA000001\n"); })},
        "GBK, multi-byte run", 0.4);
  return out;
}

}  // namespace

std::vector<Shape> HqTextGuardShapes() { return shapes(); }

}  // namespace quote::testing::sweep
