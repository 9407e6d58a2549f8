// The sweep's shapes for the reference methods: the quote server's extension
// files (INI, timeline, auction JSON, name tables, stock links), readiness
// packets and hx rows, and the concept-tag service over HTTP.
//
// Sizes: request texts of 576-960 KiB or a reply text of 1 MiB that went
// into every one of 1,500-2,400 records uncounted would make over 1.3 GB
// (past the memory bound), while the counted copies fail the call at the
// 64 MiB text limit; the other replies hold thousands of records of long
// texts and long numbers. Texts sent to the quote server stay at 64 KiB each
// (its request path costs about a microsecond a byte under the sanitizers).
//
// Beside them, replies near the per-reply limits where the library keeps one
// of each name (INI keys and sections, timeline keys) or sorts what it read
// (links), a request of tens of thousands of short securities, and merged
// replies each within the limits whose sum is beyond them: a pass quadratic in
// the rows or the request's items runs far past the deadline there.
#include <array>
#include <cstdint>
#include <string>

#include "support/fake_reference.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kLong = 64 * 1024;         // a long text
constexpr size_t kEcho = 256 * 1024;        // a text the call only echoes (never sent)
constexpr size_t kReplyText = 1024 * 1024;  // a long text of a reply
constexpr size_t kURLText = 2048;           // a text that goes into a URL beside a reply of many names
constexpr int kCopies = 2'400;              // records that would each hold a copy of a long text
// Distinct names, sections or rows: a pass that looks each one up among those
// kept so far by a scan makes about 2 x 10^9 comparisons, while a sound call
// reads them in about 0.1-0.3 s (records of a few fields each allocate a few
// hundred bytes apiece, which the allocation bound does not scale with).
constexpr int kManyRows = 60'000;
// Sections make a record of ten texts each: fewer of them.
constexpr int kManySections = 15'000;
// The request's room for a list of short items (the request limit is 1 MiB).
constexpr size_t kListRequestBytes = 1'000'000;
// The deadline of a request of tens of thousands of short securities (short
// replies). Measured: sound 0.14-0.20 s CPU, the grouping's repeat check as a
// scan 1.7-2.1 s (at the request's limit the two stay within ten times each
// other): 0.6 s, about three times either.
constexpr int kManySecuritiesTimeoutMs = 600;
// A call that counts its way to the text limit (a 1 MiB section or a long
// index in every record, merged replies; and a method's long-params call
// after it, with 1 MiB of request texts): up to 1.05 s of CPU on a loaded
// machine. Its deadline is not what it is about: a generous one, 5 x that.
constexpr int kTextLimitTimeoutMs = 5'500;

// The JSON string of a long text.
std::string T(size_t n, int seed) { return Quoted(LongText(n, seed)); }
std::string N(int i) { return std::string(kLongNumbers[static_cast<size_t>(i) % std::size(kLongNumbers)]); }

// Answers the next request holding `key` with a reply body.
size_t serveQuote(Fakes& f, const std::string& key, std::string body) {
  const size_t n = body.size();
  f.quote.AnswerRequest(key, FakeStep::Reply(std::move(body)));
  return n;
}

// A name table segment: one section and `entries` names.
std::string nameSegment(std::string_view section, int entries, int seed) {
  std::string seg = "[" + std::string(section) + "]\r\nConfigVer=v1\r\n";
  for (int i = 0; i < entries; ++i) seg += std::to_string(600000 + i) + "=n" + N(seed + i) + "\r\n";
  return seg;
}

// The concept-tag reply of `n` bond and `n` normal names.
std::string conceptTags(int n) {
  std::string body = R"({"message":"success","data":[{"bond":[)";
  for (int i = 0; i < n; ++i) body += (i > 0 ? ",\"b" : "\"b") + std::to_string(i) + N(i) + "\"";
  body += R"(],"normal":[)";
  for (int i = 0; i < n; ++i) body += (i > 0 ? ",\"c" : "\"c") + std::to_string(i) + N(i) + "\"";
  return body + R"(],"isvalid":"yes"}]})";
}

// The hx rows of option greeks: `rows` rows of two metrics (and no full
// code, so each row takes its security from the request's group by place).
size_t serveGreekRows(Fakes& f, uint32_t rows) {
  HxPageSpec page;
  page.fields = {{920341, 3, 8}, {723854, 3, 8}};
  page.row_count = rows;
  page.rows.reserve(size_t{rows} * 16);
  for (uint32_t i = 0; i < rows; ++i) {
    AppendF64(page.rows, 0.25 + i);
    AppendF64(page.rows, -0.5);
  }
  return serveQuote(f, "id=202", HxRowsReply(page));
}

constexpr std::array<std::string_view, 5> kGreekMarkets = {"USOO", "USHO", "USHA", "USZA", "USZO"};

size_t serveConceptTags(Fakes& f, std::string body) {
  const size_t n = body.size();
  f.http.SetHostHandler("ai", ConceptTagsHandler(std::move(body)));
  return n;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;

  out.push_back({
      "check_market_timeline_readiness",
      "market and day 64 KiB each; reply: a readiness text of 60,000 fields with long-number values (0.8 MB)",
      [] { return R"({"market":)" + T(kLong, 1) + R"(,"time_index_day":)" + T(kLong, 2) + "}"; },
      [](Fakes& f) {
        std::string text = "timeindexinit=ok&timeindexday=20240102";
        for (int i = 0; i < 60'000; ++i) text += "&k" + std::to_string(i) + "=" + N(i);
        return serveQuote(f, "id=260", ReadinessReply(260, text));
      },
  });

  out.push_back({
      "get_market_metadata",
      "market 64 KiB; reply: an INI of 2,400 sections with names, stock-type lists and long-number units",
      [] { return R"({"market":)" + T(kLong, 3) + R"(,"version_flag":2})"; },
      [](Fakes& f) {
        std::string ini = "[Market]\r\n";
        for (int i = 0; i < 100; ++i) ini += "Market" + std::to_string(i) + "=U" + std::to_string(i) + "\r\n";
        for (int i = 0; i < kCopies; ++i) {
          const std::string k = std::to_string(i);
          ini += "[Market_" + k + "_" + k + "]\r\nFullName=" + LongText(200, i) + "\r\nShortName=s" + k +
                 "\r\nStockType=1;2;" + N(i) + "\r\nVolumeUnit=" + N(i + 2) + "\r\nPriceDecimal=" + N(i) + "\r\n";
        }
        return serveQuote(f, "id=240", BinaryExtensionReply(LE32(0) + ini));
      },
  });
  // Sections near the record limit: each is looked up by name as it is read.
  out.push_back({
      "get_market_metadata",
      "market USHA; reply: an INI of 15,000 sections with distinct short names, each a short name and a "
      "stock-type list",
      [] { return std::string(R"({"market":"USHA","version_flag":2})"); },
      [](Fakes& f) {
        std::string ini;
        ini.reserve(size_t{kManySections} * 48);
        for (int i = 0; i < kManySections; ++i) {
          const std::string k = Base36(static_cast<size_t>(i));
          ini += "[Market_" + k + "_" + k + "]\nShortName=s" + k + "\nStockType=1;" + k + "\n";
        }
        return serveQuote(f, "id=240", BinaryExtensionReply(LE32(0) + ini));
      },
  });
  // One section of as many keys as a reply may hold fields, each new: the
  // reader's index of the section's keys grows to 2 M entries. The deadline
  // falls late in the parse (the parse is most of the call's CPU); the call
  // ends there, dropping the index and the keys in a few frees.
  {
    Shape s{
        "get_market_metadata",
        "market USHA; reply: an INI of one section of 2,097,152 distinct short keys (15.6 MiB); the deadline "
        "falls late in the parse (at 75% of a sound call's CPU)",
        [] { return std::string(R"({"market":"USHA","version_flag":2})"); },
        [](Fakes& f) {
          constexpr size_t kKeys = 2'097'152;
          std::string ini = "[Market_1_1]\n";
          ini.reserve(kKeys * 8 + 64);
          for (size_t i = 0; i < kKeys; ++i) ini += Base36(i) + "=1\n";
          return serveQuote(f, "id=240", BinaryExtensionReply(LE32(0) + ini));
        },
    };
    s.expect = "timeout";
    s.deadline_falls_at = 0.75;
    Tag(s, "deadline", "INI");
    out.push_back(std::move(s));
  }

  out.push_back({
      "get_market_security_names",
      "market and the three version texts 64 KiB each; reply: a 1 MiB section of 1,500 names (every "
      "name keeps the section) and two segments of 500 names",
      [] {
        return R"({"market":)" + T(kLong, 4) + R"(,"realtime_version_ini":)" + T(kLong, 5) +
               R"(,"history_version_ini":)" + T(kLong, 6) + R"(,"base_version_ini":)" + T(kLong, 7) + "}";
      },
      [](Fakes& f) {
        const std::array<std::string, 3> segments = {
            nameSegment("name_17_17_" + LongText(kReplyText, 8), 1'500, 0),
            nameSegment("name_17_17", 500, 1),
            nameSegment("name_33_33", 500, 2),
        };
        const std::string payload =
            EncodeSecurityNamesPayload("ver=3\r\nupnametype=real_full;history_full;base_full", segments);
        return serveQuote(f, "id=241", BinaryExtensionReply(payload));
      },
  });
  // The copies of the 1 MiB section count: the call fails at the text limit
  // (the long-params call too, with the same reply).
  out.back().expect = out.back().long_expect = "query_failed";
  out.back().limit = out.back().long_limit = "reply text size";
  Tag(out.back(), "text per reply", "INI");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  out.push_back({
      "get_market_security_names",
      "market USHA; reply: one section of 60,000 distinct short names",
      [] { return std::string(R"({"market":"USHA"})"); },
      [](Fakes& f) {
        std::string seg = "[name_17_17]\r\nConfigVer=v1\r\n";
        seg.reserve(size_t{kManyRows} * 16);
        for (int i = 0; i < kManyRows; ++i) seg += Base36(static_cast<size_t>(i)) + "=n" + std::to_string(i) + "\r\n";
        const std::array<std::string, 3> segments = {std::move(seg), std::string(), std::string()};
        const std::string payload = EncodeSecurityNamesPayload("ver=3\r\nupnametype=real_full", segments);
        return serveQuote(f, "id=241", BinaryExtensionReply(payload));
      },
  });

  out.push_back({
      "get_security_concept_tags",
      "security code 2 KiB (in the URL) and market 256 KiB; reply: 3,000 bond and 3,000 normal concept names",
      [] { return R"({"security":{"code":)" + T(kURLText, 11) + R"(,"market":)" + T(kEcho, 12) + "}}"; },
      [](Fakes& f) { return serveConceptTags(f, conceptTags(3'000)); },
  });
  out.push_back({
      "get_security_concept_tags",
      "security code and market 64 KiB each (the code in the URL); reply: 10 names each",
      [] { return R"({"security":{"code":)" + T(kLong, 13) + R"(,"market":)" + T(kLong, 14) + "}}"; },
      [](Fakes& f) { return serveConceptTags(f, conceptTags(10)); },
  });

  out.push_back({
      "get_security_trading_timeline",
      "security code and market 64 KiB each; reply: a timeline text of 50,000 time indexes",
      [] { return R"({"security":{"code":)" + T(kLong, 15) + R"(,"market":)" + T(kLong, 16) + "}}"; },
      [](Fakes& f) {
        std::string text = "\x01\x02tradedate=20240102\nauctiontime=915,930\nextra=" + N(0) + "\ntimeindex=";
        for (int i = 0; i < 50'000; ++i) text += std::to_string(570 + i % 1000) + ",";
        return serveQuote(f, "id=209", BinaryExtensionReply(text + "\n"));
      },
  });

  out.push_back({
      "get_security_trading_timeline",
      "security code and market 64 KiB each; reply: 4 MB of lines without a key before the timeline text, "
      "whose start is searched for",
      [] { return R"({"security":{"code":)" + T(kLong, 30) + R"(,"market":)" + T(kLong, 31) + "}}"; },
      [](Fakes& f) {
        const std::string line = LongText(63, 30) + "\n";
        std::string text = "\x01\x02";
        text.reserve(4 * 1024 * 1024 + 64);
        while (text.size() < 4 * 1024 * 1024) text += line;
        return serveQuote(f, "id=209", BinaryExtensionReply(text + "status=" + N(0) + "\n"));
      },
  });
  // Keys are kept once each (a later line wins), and the time indexes make
  // as many points, near the record limit.
  out.push_back({
      "get_security_trading_timeline",
      "security 600000 USHA; reply: a timeline text of 60,000 time indexes after 60,000 lines of distinct "
      "short keys",
      [] { return std::string(R"({"security":{"code":"600000","market":"USHA"}})"); },
      [](Fakes& f) {
        std::string text = "\x01\x02tradedate=20240102\n";
        text.reserve(size_t{kManyRows} * 12);
        for (int i = 0; i < kManyRows; ++i) text += "k" + Base36(static_cast<size_t>(i)) + "=1\n";
        text += "auctiontime=915,930\ntimeindex=";
        for (int i = 0; i < kManyRows; ++i) text += std::to_string(570 + i % 1000) + ",";
        return serveQuote(f, "id=209", BinaryExtensionReply(text + "\n"));
      },
  });

  out.push_back({
      "list_index_call_auction_quotes",
      "index code and market 64 KiB each, name 448 KiB, closing; reply: 2,400 auction rows of long-number texts "
      "(every row keeps the index)",
      [] {
        return R"({"index":{"security":{"code":)" + T(kLong, 17) + R"(,"market":)" + T(kLong, 18) + R"(},"name":)" +
               T(448 * 1024, 19) + R"(},"phase":"closing"})";
      },
      [](Fakes& f) {
        std::string body = R"({"Auction":[],"CloseAuction":[)";
        for (int i = 0; i < kCopies; ++i) {
          if (i > 0) body += ',';
          body += R"({"markettime":"150000","newprice":")" + N(i) + R"(","volume":)" + N(i + 1) + R"(,"leadprice":")" +
                  N(i + 2) + R"("})";
        }
        body += "]}";
        return serveQuote(f, "id=242", BinaryExtensionReply(LE32(static_cast<uint32_t>(body.size())) + body));
      },
  });
  // Each row's copy of the index counts: the text limit. The long-params
  // call's phase is a long text, which no request takes.
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  Tag(out.back(), "text per reply", "JSON in a quote reply");
  out.back().timeout_ms = kTextLimitTimeoutMs;
  out.back().long_expect = "query_failed";
  out.back().long_limit = "phase must be";

  out.push_back({
      "list_security_link_relations",
      "link key 960 KiB (the text form); reply: a stock-link INI whose section of that name holds 2,400 links "
      "(every link keeps the key)",
      [] { return T(960 * 1024, 20); },
      [](Fakes& f) {
        std::string ini = "[" + LongText(960 * 1024, 20) + "]\r\n";
        for (int i = 0; i < kCopies; ++i) {
          ini += std::to_string(600000 + i) + "=USZA" + std::to_string(100000 + i) + "\r\n";
        }
        return serveQuote(f, "id=103", BinaryExtensionReply(std::string(4, '\0') + ini));
      },
  });
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  out.back().timeout_ms = kTextLimitTimeoutMs;
  // The links are sorted by their keys: a section of many, sent in
  // descending order.
  out.push_back({
      "list_security_link_relations",
      "link key LINK; reply: a stock-link INI whose section LINK holds 60,000 links with distinct short keys in "
      "descending order",
      [] { return std::string(R"("LINK")"); },
      [](Fakes& f) {
        std::string ini = "[LINK]\r\n";
        ini.reserve(size_t{kManyRows} * 24);
        for (int i = kManyRows - 1; i >= 0; --i) {
          ini += std::to_string(600000 + i) + "=USZA" + std::to_string(100000 + i) + "\r\n";
        }
        return serveQuote(f, "id=103", BinaryExtensionReply(std::string(4, '\0') + ini));
      },
  });

  out.push_back({
      "list_security_option_greeks",
      "two codes of 64 KiB in each of two markets; replies: 2,000 rows each whose full code is a long number",
      [] {
        std::string p = R"({"securities":[)";
        for (int i = 0; i < 4; ++i) {
          if (i > 0) p += ',';
          p += R"({"code":)" + T(kLong, 21 + i) + R"(,"market":")" + (i % 2 == 0 ? "USOO" : "USHO") + R"("})";
        }
        return p + R"(],"metrics":[723854,920341]})";
      },
      [](Fakes& f) {
        size_t n = 0;
        for (int market = 0; market < 2; ++market) {
          HxPageSpec page;
          page.fields = {{5, 3, 8}, {920341, 3, 8}, {723854, 3, 8}};
          page.row_count = 2'000;
          page.rows.reserve(page.row_count * 24);
          for (uint32_t i = 0; i < page.row_count; ++i) {
            AppendF64(page.rows, 1e308);
            AppendF64(page.rows, 0.25);
            AppendF64(page.rows, -1e-308);
          }
          n += serveQuote(f, "id=202", HxRowsReply(page));
        }
        return n;
      },
  });
  // The long-params call's market is a long text: no market.
  out.back().long_expect = "query_failed";
  out.back().long_limit = "invalid cloud market id";
  // A request of tens of thousands of short distinct securities in two
  // markets: grouped, de-duplicated and joined into each market's code list.
  out.push_back({
      "list_security_option_greeks",
      "about 32,000 securities of short distinct codes in two markets (1 MB of request); replies: 200 rows "
      "each, their securities the request's by place (timeout 600 ms)",
      [] {
        std::string p = R"({"securities":[)";
        for (size_t i = 0; p.size() < kListRequestBytes; ++i) {
          if (i > 0) p += ',';
          p += R"({"code":")" + Base36(i) + R"(","market":")" + (i % 2 == 0 ? "USOO" : "USHO") + R"("})";
        }
        return p + "]}";
      },
      [](Fakes& f) { return serveGreekRows(f, 200) + serveGreekRows(f, 200); },
  });
  // A deadline short of the sweep's, so that a repeat check of the securities
  // written as a scan of those kept runs past it.
  out.back().timeout_ms = kManySecuritiesTimeoutMs;
  // One request per market, merged into one list: five replies each within
  // the text limit and the packet limit (8,000 rows of 1,700-byte codes,
  // 13.6 MB) whose codes together are beyond the text limit.
  out.push_back({
      "list_security_option_greeks",
      "one security in each of five markets; replies: 8,000 rows each whose full code is a 1,700-byte text "
      "(13.6 MB of codes each, 68 MB merged)",
      [] {
        std::string p = R"({"securities":[)";
        for (int i = 0; i < 5; ++i) {
          p += (i ? "," : "") + std::string(R"({"code":"1000000)") + std::to_string(i) + R"(","market":")" +
               std::string(kGreekMarkets[static_cast<size_t>(i)]) + R"("})";
        }
        return p + "]}";
      },
      [](Fakes& f) {
        size_t n = 0;
        for (int market = 0; market < 5; ++market) {
          constexpr uint16_t kCodeWidth = 1'700;
          HxPageSpec page;
          page.fields = {{5, 1, kCodeWidth}, {920341, 3, 8}};
          page.row_count = 8'000;
          page.rows.reserve(size_t{page.row_count} * (kCodeWidth + 8));
          for (uint32_t i = 0; i < page.row_count; ++i) {
            AppendText(page.rows, LongText(kCodeWidth, static_cast<int>(i % 97) + market * 100), kCodeWidth);
            AppendF64(page.rows, 0.25);
          }
          n += serveQuote(f, "id=202", HxRowsReply(page));
        }
        return n;
      },
  });
  out.back().expect = "query_failed";
  out.back().limit = "reply text size";
  out.back().timeout_ms = kTextLimitTimeoutMs;
  Tag(out.back(), "text per reply", "merged hx file");
  return out;
}

}  // namespace

std::vector<Shape> ReferenceShapes() { return shapes(); }

}  // namespace quote::testing::sweep
