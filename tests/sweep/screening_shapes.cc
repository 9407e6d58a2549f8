// The sweep's shapes for the screening methods: the popularity ranks (gateway
// host), the Sorvai questions, fields and hot blocks (HTTP hosts) and the
// Sorvai values and selections (request ids 1600 and 1601 of the quote
// servers, JSON as the reply's extension bytes).
//
// The request texts the library keeps or sends to the quote servers are
// 64 KiB to 512 KiB each (up to 0.9 MB in all), so that one copy of them per
// record of a reply (thousands of records) would be a gigabyte or more; a
// text that goes into a URL is 64 KiB (256 KiB in a second shape). The
// replies are 0.1 to 0.8 MB, each a few thousand records, their numbers
// written to lay out long (a float read as a text is written without an
// exponent: 1e308 is 309 characters). The sizes keep each call well
// within its second under the sanitizers on a loaded machine.
//
// Beside them: requests filled with short distinct items (100,000 markets,
// 30,000 securities, 28,000 fields), where a pass quadratic in the items
// (a repeat searched for among those kept, a list joined by copying what was
// joined so far) runs far past the deadline or allocates gigabytes; a reply
// near a reply's records whose securities are kept once each; merged calls
// whose replies are each within a reply's limits and together past them; and
// a requested market that each row of a reply takes.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_quote_server.h"
#include "support/fake_sorvai.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kKiB = 1024;

// A shape whose sound answer is a failure at the named limit.
Shape Failing(Shape s, std::string limit) {
  s.expect = "query_failed";
  s.limit = std::move(limit);
  return s;
}

// A request of many short items (a short reply): a deadline well short of
// the sweep's, so a pass quadratic in the items runs past it. At the
// request's limit the two stay within ten times each other; measured: sound
// up to 0.23 s CPU, the codes' or the grouping's repeat check as a scan
// 1.0-1.3 s: 0.5 s, about twice either.
Shape Quick(Shape s) {
  s.timeout_ms = 500;
  return s;
}

// A request of 100,000 distinct short markets, each kept once (each a few
// microseconds of a sound call): sound up to 0.66 s CPU, the markets'
// repeat check as a scan 25-35 s: 4 s.
Shape ManyMarketsDeadline(Shape s) {
  s.timeout_ms = 4'000;
  return s;
}

// A call that counts its way to a reply's text limit: up to 1.05 s of CPU on
// a loaded machine. Its deadline is not what it is about: a generous one,
// 5 x that.
Shape TextLimitDeadline(Shape s) {
  s.timeout_ms = 5'500;
  return s;
}

std::string_view LongNumber(size_t i) { return kLongNumbers[i % std::size(kLongNumbers)]; }

// A six-digit code, distinct for each i below a million.
std::string Code(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", i % 1000000);
  return buf;
}

// Every request of the quote servers whose text starts with "id=1600" or
// "id=1601" is answered with that id's JSON as the reply's extension bytes
// (any number of them: one per market group). Returns the bytes of the
// replies the call is to get: `count1600` value tables and one selection.
size_t ServeSorvai(Fakes& f, const std::string& json1600, size_t count1600, const std::string& json1601 = {}) {
  auto frame1600 = std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(json1600)));
  auto frame1601 = std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(json1601)));
  f.quote.SetResponder([frame1600, frame1601](const std::string& text) -> std::optional<FakeStep> {
    if (text.starts_with("id=1600")) return FakeStep::Frame(frame1600);
    if (text.starts_with("id=1601")) return FakeStep::Frame(frame1601);
    return std::nullopt;
  });
  return count1600 * frame1600->size() + (json1601.empty() ? 0 : frame1601->size());
}

// ---- requests ----

// A field as list_sorvai_expression_fields returns it: its key and stamp
// (which go into the value request's text) `sent` bytes, its other texts
// `kept` bytes (letters and digits: nothing a request text refuses).
std::string LongField(size_t sent, size_t kept, int seed) {
  std::string out = "{";
  int s = seed;
  for (const char* key :
       {"query_group", "query_key", "index_name", "show_name", "display_name", "timestamp", "unit", "type"}) {
    const bool inText = std::string_view(key) == "query_key" || std::string_view(key) == "timestamp";
    out += "\"" + std::string(key) + "\":" + Quoted(LongText(inText ? sent : kept, s++)) + ",";
  }
  return out + R"("index":5,"tracesource_flag":true})";
}

// Many short items in one request: the passes over them are one pass each
// (a repeat looked up, not searched for among those kept).
constexpr size_t kManyItems = 8000;
// Short distinct items by the thousand: a pass quadratic in them (a list
// joined by copying what was joined so far, a repeat searched for among those
// kept) allocates gigabytes or runs for hundreds of millions of steps. Each
// item costs a sound call some hundreds of bytes of allocation (its strings,
// the set that finds repeats), beyond the sweep's bound per byte requested for
// items this short: the counts keep that within the bound's fixed room.
constexpr size_t kFullMarkets = 100000;    // "M12345", 9 bytes each
constexpr size_t kFullSecurities = 28000;  // {"code":"12345","market":"USHA"}, 33 bytes each
constexpr size_t kFullFields = 28000;      // {"query_key":"k12345","index":1}, 33 bytes each

std::string ManyMarkets(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i > 0 ? ",\"M" : "\"M") + std::to_string(i) + "\"";
  return out + "]";
}

// `n` securities of one market, their codes five distinct digits.
std::string ManySecurities(size_t n, std::string_view market) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    out += (i > 0 ? R"(,{"code":")" : R"({"code":")") + std::to_string(10000 + i) + R"(","market":)" +
           Quoted(market) + "}";
  }
  return out + "]";
}

// `n` fields with short distinct keys.
std::string ManyFields(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    out += (i > 0 ? R"(,{"query_key":"k)" : R"({"query_key":"k)") + std::to_string(10000 + i) +
           R"(","index":)" + std::to_string(i % 9 + 1) + "}";
  }
  return out + "]";
}

// ---- replies ----

// A value table (the reply of id=1600): `cols` columns (code first, then
// keys of long, double and untyped values, some stamped with a long number,
// one named with 256 bytes: each row's cells copy them), `rows` rows of long
// numbers, dashes, texts (some of 2 KiB) and codes in the notations the
// service writes.
std::string ValueTable(size_t cols, size_t rows, int seed) {
  std::string order = R"(["code")", type = R"(["")", keyindex = "[", stamp = "[", notcached = "[0";
  for (size_t c = 1; c < cols; ++c) {
    order += "," + (c == 1 ? Quoted(LongText(256, seed)) : "\"k" + std::to_string(c) + "\"");
    type += c % 3 == 0 ? R"(,"long")" : c % 3 == 1 ? R"(,"double")" : R"(,"")";
    if (c > 1) keyindex += ",", stamp += ",";
    keyindex += c % 4 == 0 ? std::string(LongNumber(c)) : std::to_string(c + 1);
    stamp += c % 2 == 1 ? std::string(LongNumber(c)) : "\"20240102\"";
    notcached += c % 5 == 0 ? ",1" : ",0";
  }
  std::string out = R"({"valueorder":)" + order + R"(],"type":)" + type + R"(],"keyindex":)" + keyindex +
                    R"(],"timestamp":)" + stamp + R"(],"notcached":)" + notcached + R"(],"codevalue":[)";
  const std::string longCell = Quoted(LongText(2 * kKiB, seed + 1));
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) out += ',';
    // Codes as "<code>.<old id>", "<market><code>" and bare.
    out += r % 3 == 0   ? "[\"" + Code(600000 + r) + ".17\""
           : r % 3 == 1 ? "[\"USZA" + Code(r) + "\""
                        : "[\"" + Code(r) + "\"";
    for (size_t c = 1; c < cols; ++c) {
      out += ',';
      const size_t k = r * cols + c;
      if (r % 100 == 7 && c == 2) {
        out += longCell;
      } else if (k % 4 == 0) {
        out += "\"" + std::string(LongNumber(k)) + "\"";
      } else if (k % 4 == 1) {
        out += LongNumber(k);
      } else if (k % 4 == 2) {
        out += R"("-")";
      } else {
        out += std::to_string(k);
      }
    }
    out += ']';
  }
  return out + "]}";
}

// A value table of small rows (a code and one value), codes from `first` on,
// the value's column named with `nameBytes` (every row's cell copies it).
std::string CodeTable(size_t rows, size_t first, size_t nameBytes = 2) {
  std::string out = R"({"valueorder":["code",)" + Quoted(LongText(nameBytes, 9)) +
                    R"(],"type":["","long"],"keyindex":[2],"timestamp":["20240102"],"codevalue":[)";
  out.reserve(rows * 16 + 256);
  for (size_t r = 0; r < rows; ++r) {
    out += r > 0 ? ",[\"" : "[\"";
    out += Code(first + r);
    out += "\",";
    out += std::to_string(r);
    out += ']';
  }
  return out + "]}";
}

// The fields of a question (the hotevent host's reply): `groups` groups of
// `per` fields, half the groups named with 1 KiB (all of them with
// `groupName` bytes when that is longer: each field copies its group's name),
// long numbers in the texts read from numbers, some names of 8 KiB.
std::string FieldsReply(size_t groups, size_t per, int seed, size_t groupName = kKiB) {
  std::string out = R"({"result":{)";
  for (size_t g = 0; g < groups; ++g) {
    if (g > 0) out += ',';
    out += (g % 2 == 0 || groupName > kKiB ? Quoted(LongText(groupName, seed + static_cast<int>(g)))
                                          : "\"g" + std::to_string(g) + "\"") +
           ":[";
    for (size_t i = 0; i < per; ++i) {
      const size_t k = g * per + i;
      if (i > 0) out += ',';
      out += R"({"isorvai_name":"k)" + std::to_string(k) + R"(","index_name":)" +
             (k % 500 == 3 ? Quoted(LongText(8 * kKiB, seed)) : "\"n" + std::to_string(k) + "\"") + R"(,"show_name":)" +
             std::string(LongNumber(k + 1)) + R"(,"unit":"%","timestamp":)" + std::string(LongNumber(k)) +
             R"(,"index":)" + (k % 50 == 0 ? R"("123456789012345678901234567890")" : std::to_string(k + 1)) +
             R"(,"type":"double","tracesource_flag":1})";
    }
    out += ']';
  }
  return out + "}}";
}

// The security pool of a question (the gatewaytls host's reply): objects of
// code and market, code lists inheriting a market, codes written as long
// numbers, a long message and a total of 1e308.
std::string PoolReply(size_t n, int seed) {
  std::string list;
  for (size_t i = 0; i < n / 2; ++i) {
    if (i > 0) list += ',';
    if (i % 1000 == 5) {
      list += R"({"code":)" + std::string(LongNumber(i)) + R"(,"market":"17"})";
    } else {
      list += R"({"code":")" + Code(600000 + i) + R"(","market":)" + (i % 2 == 0 ? R"("17")" : "17") + "}";
    }
  }
  std::string codelist;
  for (size_t i = 0; i < n - n / 2; ++i) codelist += (i > 0 ? "," : "") + Code(i) + ".33";
  return R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, seed)) +
         R"(,"data":{"total":1e308,"list":[)" + list + R"(,{"market":"33","codelist":")" + codelist + R"("}]}})";
}

// A selection per market (the reply of id=1601): `n` codes over two known
// markets and one written as a long number (1e308, 309 characters as a
// text, which a value query takes as a market group of its own), chunks of
// long numbers (`chunkRuns` runs of three) and a long message.
std::string SelectionReply(size_t n, int seed, size_t chunkRuns = 1) {
  std::string out = R"({"errorcode":"0","errormsg":)" + Quoted(LongText(64 * kKiB, seed)) + R"(,"chunks_info":[)";
  for (size_t i = 0; i < chunkRuns; ++i) out += (i > 0 ? "," : "") + std::string(R"(1e308,-1e-308,"123456789012345678901234567890")");
  out += R"(],"result":[)";
  const char* markets[] = {R"("17")", "33", "1e308"};
  for (size_t m = 0; m < 3; ++m) {
    if (m > 0) out += ',';
    out += R"({"market":)" + std::string(markets[m]) + R"(,"codelist":")";
    const size_t count = m < 2 ? n * 45 / 100 : n / 10;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += i % 500 == 9 ? std::string("123456789012345678901234567890") : Code(600000 * (m == 0) + i);
    }
    out += "\"}";
  }
  return out + "]}";
}

// ---- shapes ----

// A text that goes into a URL is 64 KiB (32 KiB each when two share it), and
// 256 KiB in a second shape: the HTTP fakes take targets up to 1 MiB.
constexpr size_t kUrlText = 64 * kKiB;
constexpr size_t kUrlHalf = kUrlText / 2;
constexpr size_t kLongUrlText = 256 * kKiB;

std::string PopularityRankParams(size_t codeBytes, size_t nameBytes) {
  return R"({"security":{"code":)" + Quoted(LongText(codeBytes, 1)) +
         R"(,"market":"USHA"},"benchmark":{"security":{"code":)" + Quoted(LongText(codeBytes, 2)) +
         R"(,"market":"USZA"},"name":)" + Quoted(LongText(nameBytes, 3)) + "}}";
}

size_t ServePopularityRank(Fakes& f) {
  std::string body = R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, 4)) +
                     R"(,"data":{"rank_info":{"rank":7,"rank_amount":5000,"rank_change":-3},"history":[)";
  for (size_t i = 0; i < 2000; ++i) {
    body += (i > 0 ? "," : "") + std::string(R"({"rank":)") + std::to_string(i) + R"(,"heat":)" +
            std::string(LongNumber(i)) + R"(,"score":")" + std::string(LongNumber(i + 1)) + "\"}";
  }
  return ServeHttp(f, "gateway", body + "]}}");
}

std::string PopularityTopParams(size_t codeBytes) {
  return R"({"type":2,"benchmark":{"security":{"code":)" + Quoted(LongText(codeBytes, 1)) +
         R"(,"market":"USZA"},"name":)" + Quoted(LongText(512 * kKiB, 2)) + "}}";
}

size_t ServePopularityTop(Fakes& f) {
  std::string body = R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, 3)) + R"(,"data":{"rank_top":[)";
  const std::string longCode = Quoted(LongText(4 * kKiB, 4));
  for (size_t i = 0; i < 3000; ++i) {
    std::string code = i % 100 == 1   ? longCode
                       : i % 100 == 2 ? R"("123456789012345678901234567890")"
                                      : "\"" + Code(i) + "\"";
    body += (i > 0 ? "," : "") + std::string(R"({"rank":)") + std::to_string(i + 1) + R"(,"rank_change":)" +
            (i % 3 == 0 ? "null" : std::to_string(static_cast<int64_t>(i % 7) - 3)) + R"(,"market":)" +
            (i % 2 == 0 ? R"("17")" : R"("33")") + R"(,"code":)" + code + R"(,"heat":)" + std::string(LongNumber(i)) +
            "}";
  }
  return ServeHttp(f, "gateway", body + "]}}");
}

std::vector<Shape> Popularity() {
  std::vector<Shape> out{
      {"get_security_popularity_rank",
       "code and benchmark code of 32 KiB (the URL), benchmark name of 512 KiB; a rank with a 64 KiB message beside "
       "2,000 entries of long numbers",
       [] { return PopularityRankParams(kUrlHalf, 512 * kKiB); }, ServePopularityRank},
      {"get_security_popularity_rank",
       "codes of 256 KiB in the URL, a name of 256 KiB; the same reply",
       [] { return PopularityRankParams(kLongUrlText, 256 * kKiB); }, ServePopularityRank},
      {"rank_securities_by_popularity",
       "benchmark code of 64 KiB (the URL), name of 512 KiB; 3,000 ranked securities (30 codes of 4 KiB, long "
       "numbers beside them)",
       [] { return PopularityTopParams(kUrlText); }, ServePopularityTop},
      {"rank_securities_by_popularity", "a benchmark code of 256 KiB in the URL; the same ranks",
       [] { return PopularityTopParams(kLongUrlText); }, ServePopularityTop},
  };
  // Every text long: the security's market is no market the service knows.
  out[0].long_expect = "query_failed";
  out[0].long_limit = "unsupported market";
  return out;
}

std::vector<Shape> ExpressionFields() {
  auto serve = [](Fakes& f) { return ServeHttp(f, "hotevent", FieldsReply(8, 125, 2)); };
  return {
      {"list_sorvai_expression_fields",
       "a question of 64 KiB (the URL); 1,000 fields in 8 groups (4 named with 1 KiB), stamps and names of long "
       "numbers",
       [] { return Quoted(LongText(kUrlText, 1)); }, serve},
      {"list_sorvai_expression_fields", "a question of 256 KiB in the URL; the same replies",
       [] { return Quoted(LongText(kLongUrlText, 1)); }, serve},
  };
}

std::string HotBlocksReply() {
  std::string body = R"({"status_code":0,"status_msg":)" + Quoted(LongText(64 * kKiB, 1)) +
                     R"(,"success":1e308,"data":{"plate_list":[)";
  const std::string longName = Quoted(LongText(8 * kKiB, 2));
  for (size_t i = 0; i < 1500; ++i) {
    body += (i > 0 ? "," : "") + std::string(R"({"code":)") +
            (i % 100 == 9 ? R"("BK)" + std::to_string(i) + "\"" : "\"" + std::to_string(885000 + i) + "\"") +
            R"(,"name":)" + (i % 50 == 3 ? longName : "\"block" + std::to_string(i) + "\"") + R"(,"order":)" +
            std::to_string(i) + R"(,"rate":")" + std::string(LongNumber(i)) + R"(","tag":")" +
            std::string(LongNumber(i + 1)) + R"(","market_id":48,"hot_tag":")" + std::string(LongNumber(i + 2)) +
            R"(","etf_name":"etf","etf_product_id":")" +
            (i % 10 == 0 ? "123456789012345678901234567890" : Code(159000 + i % 1000)) + R"(","etf_market_id":33})";
  }
  return body + "]}}";
}

std::vector<Shape> HotBlocks() {
  auto serve = [](Fakes& f) { return ServeHttp(f, "hotlist", HotBlocksReply()); };
  std::vector<Shape> out{
      {"list_sorvai_hot_blocks",
       "kind \"concept\" (exactly; no long text is taken); 1,500 blocks with texts of long numbers, 30 names of 8 KiB",
       [] { return std::string(R"({"kind":"concept"})"); }, serve},
      Failing({"list_sorvai_hot_blocks", "a kind of 64 KiB, refused before any request; the same blocks served",
               [] { return R"({"kind":)" + Quoted(LongText(64 * kKiB, 1)) + "}"; }, serve},
              "unsupported sorvai hot block kind"),
  };
  // A long kind is none of the two the service has.
  out[0].long_expect = "query_failed";
  out[0].long_limit = "unsupported sorvai hot block kind";
  return out;
}

// query_sorvai's replies: the fields, then the securities (the pool, or a
// selection per market), then one value table per market group (2 from the
// pool, 3 from the selection). The pool's shape serves a selection too, for
// the long-params call after it (whose long markets ask for one); what the
// shape's own call gets is what is counted.
size_t ServeQuery(Fakes& f, bool byMarket) {
  size_t n = ServeHttp(f, "hotevent", FieldsReply(4, 25, 2));
  if (byMarket) return n + ServeSorvai(f, ValueTable(4, 300, 4), 3, SelectionReply(1500, 5));
  const std::string selection = SelectionReply(1500, 5);
  const size_t selectionBytes = EncodeReplyFrame(SorvaiExtReply(selection)).size();
  return n + ServeHttp(f, "gatewaytls", PoolReply(1500, 3)) + ServeSorvai(f, ValueTable(4, 300, 4), 2, selection) -
         selectionBytes;
}

std::vector<Shape> Query() {
  return {
      {"query_sorvai",
       "a question of 64 KiB (the URLs); 100 fields (long-number stamps), a pool of 1,500 securities, per market "
       "group (2) a table of 300 rows x 4 columns",
       [] { return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"limit":0})"; },
       [](Fakes& f) { return ServeQuery(f, false); }},
      {"query_sorvai",
       "a question of 64 KiB, markets USHA, 33 and two of 64 KiB; 100 fields, a selection of 1,500 codes, per "
       "market group (3) a table of 300 rows x 4 columns",
       [] {
         return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"markets":["USHA","33",)" +
                Quoted(LongText(64 * kKiB, 2)) + "," + Quoted(LongText(64 * kKiB, 3)) + R"(],"limit":0})";
       },
       [](Fakes& f) { return ServeQuery(f, true); }},
      {"query_sorvai", "a question of 256 KiB in the URL; the same replies",
       [] { return R"({"query":)" + Quoted(LongText(kLongUrlText, 1)) + R"(,"limit":0})"; },
       [](Fakes& f) { return ServeQuery(f, false); }},
      ManyMarketsDeadline(
          {"query_sorvai",
           "100,000 distinct short markets; 100 fields, a selection of 1,500 codes, per market group (3) a table of "
           "300 rows x 4 columns",
           [] { return R"({"query":"q","markets":)" + ManyMarkets(kFullMarkets) + R"(,"limit":0})"; },
           [](Fakes& f) { return ServeQuery(f, true); }}),
      TextLimitDeadline(Tagged(Failing({"query_sorvai",
               "400 fields in two groups named with 64 KiB (25 MiB of text made), a pool of 20 securities in two "
               "markets, per market a table of 175 rows whose column of 128 KiB each row copies (21.9 MiB each): "
               "each reply within a reply's text, the tables together too, fields and tables past it",
               [] { return std::string(R"({"query":"q","limit":0})"); },
               [](Fakes& f) {
                 return ServeHttp(f, "hotevent", FieldsReply(2, 200, 2, 64 * kKiB)) +
                        ServeHttp(f, "gatewaytls", PoolReply(20, 3)) + ServeSorvai(f, CodeTable(175, 0, 128 * kKiB), 2);
               }},
              "reply text size"),
             "text per reply", "merged loose JSON")),
  };
}

std::vector<Shape> RealtimeFields() {
  return {
      {
          "query_sorvai_realtime_fields",
          "a field of 704 KiB (key and stamp of 64 KiB, six texts of 96 KiB), 1,002 securities in 2 markets (2 codes "
          "of 64 KiB); per market a table of 600 rows x 4 columns",
          [] {
            std::string securities = R"([{"code":)" + Quoted(LongText(64 * kKiB, 1)) + R"(,"market":"USHA"},{"code":)" +
                                     Quoted(LongText(64 * kKiB, 2)) + R"(,"market":"USZA"})";
            for (size_t i = 0; i < 1000; ++i) {
              securities +=
                  R"(,{"code":")" + Code(600000 + i) + R"(","market":)" + (i % 2 == 0 ? R"("USHA"})" : R"("USZA"})");
            }
            return R"({"securities":)" + securities + R"(],"fields":[)" + LongField(64 * kKiB, 96 * kKiB, 3) + "]}";
          },
          [](Fakes& f) { return ServeSorvai(f, ValueTable(4, 600, 4), 2); },
      },
      {
          "query_sorvai_realtime_fields",
          "8,000 securities of one market (0.3 MB), a field whose key and stamp are 64 KiB; a table of 200 rows x 4 "
          "columns",
          [] {
            std::string securities;
            for (size_t i = 0; i < kManyItems; ++i) {
              securities +=
                  (i > 0 ? R"(,{"code":")" : R"([{"code":")") + std::to_string(100000 + i) + R"(","market":"USHA"})";
            }
            return R"({"securities":)" + securities + R"(],"fields":[)" + LongField(64 * kKiB, kKiB, 3) + "]}";
          },
          [](Fakes& f) { return ServeSorvai(f, ValueTable(4, 200, 4), 1); },
      },
      Quick({
          "query_sorvai_realtime_fields",
          "28,000 distinct securities of one market (short codes; the call ends within 500 ms); a table of 100 rows",
          [] { return R"({"securities":)" + ManySecurities(kFullSecurities, "USHA") + R"(,"fields":[)" +
                      LongField(16, 16, 3) + "]}"; },
          [](Fakes& f) { return ServeSorvai(f, CodeTable(100, 600000), 1); },
      }),
      {
          "query_sorvai_realtime_fields",
          "28,000 distinct fields with short keys for two securities; a table of 1,000 rows",
          [] {
            return R"({"securities":[{"code":"600000","market":"USHA"},{"code":"600001","market":"USHA"}],"fields":)" +
                   ManyFields(kFullFields) + "}";
          },
          [](Fakes& f) { return ServeSorvai(f, CodeTable(1000, 600000), 1); },
      },
      TextLimitDeadline(Failing(
          {
              "query_sorvai_realtime_fields",
              "securities in two markets; per market a table of 300 rows whose column of 128 KiB each row copies: "
              "37.5 MiB of text made per reply, within a reply's text, together past it",
              [] {
                return R"({"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}],)"
                       R"("fields":[)" +
                       LongField(16, 16, 3) + "]}";
              },
              [](Fakes& f) { return ServeSorvai(f, CodeTable(300, 0, 128 * kKiB), 2); },
          },
          "reply text size")),
      TextLimitDeadline(Tagged(Failing(
          {
              "query_sorvai_realtime_fields",
              "three securities in a market of 64 KiB; a table of 400 rows naming no market, so that each row "
              "takes the requested market (code, market and full code): 75 MiB of text made",
              [] {
                const std::string market = Quoted(LongText(64 * kKiB, 5));
                std::string securities;
                for (size_t i = 0; i < 3; ++i) {
                  securities += (i > 0 ? R"(,{"code":")" : R"([{"code":")") + Code(600000 + i) + R"(","market":)" +
                                market + "}";
                }
                return R"({"securities":)" + securities + R"(],"fields":[)" + LongField(16, 16, 3) + "]}";
              },
              [](Fakes& f) { return ServeSorvai(f, CodeTable(400, 600000), 1); },
          },
          "reply text size"),
          "text per reply", "loose JSON in a quote reply")),
  };
}

std::vector<Shape> Securities() {
  return {
      {"query_sorvai_securities",
       "a question of 64 KiB (the pool's URL); a pool of 5,000 securities, codes of long numbers, a 64 KiB message",
       [] { return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"limit":0})"; },
       [](Fakes& f) {
         // The fields and a selection for the long-params call after it,
         // whose long markets ask for them.
         ServeHttp(f, "hotevent", FieldsReply(4, 25, 3));
         ServeSorvai(f, {}, 0, SelectionReply(1000, 4));
         return ServeHttp(f, "gatewaytls", PoolReply(5000, 2));
       }},
      {"query_sorvai_securities",
       "a question of 64 KiB, markets USHA, 33 and two of 64 KiB; 500 fields first, then a selection of 5,000 "
       "codes in 3 markets (one a long number)",
       [] {
         return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"markets":["USHA","33",)" +
                Quoted(LongText(64 * kKiB, 2)) + "," + Quoted(LongText(64 * kKiB, 3)) + R"(],"limit":0})";
       },
       [](Fakes& f) {
         return ServeHttp(f, "hotevent", FieldsReply(4, 125, 3)) + ServeSorvai(f, {}, 0, SelectionReply(5000, 4));
       }},
      ManyMarketsDeadline(
          {"query_sorvai_securities",
           "a question of 64 KiB and 100,000 distinct short markets (unknown ones, sent as written); 100 fields "
           "first, then a selection of 1,000 codes",
           [] {
             return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"markets":)" + ManyMarkets(kFullMarkets) + "}";
           },
           [](Fakes& f) {
             return ServeHttp(f, "hotevent", FieldsReply(4, 25, 3)) + ServeSorvai(f, {}, 0, SelectionReply(1000, 4));
           }}),
      {"query_sorvai_securities", "a question of 256 KiB in the URL; the same replies",
       [] { return R"({"query":)" + Quoted(LongText(kLongUrlText, 1)) + R"(,"limit":0})"; },
       [](Fakes& f) { return ServeHttp(f, "gatewaytls", PoolReply(5000, 2)); }},
      {"query_sorvai_securities",
       "a question of 64 KiB, markets USHA and 33; 100 fields first, then a selection of 1,000 codes whose chunks "
       "are 6,000 long numbers and 3,000 texts of digits (1.9 MB of text made from 135 KB)",
       [] { return R"({"query":)" + Quoted(LongText(kUrlText, 1)) + R"(,"markets":["USHA","33"],"limit":0})"; },
       [](Fakes& f) {
         return ServeHttp(f, "hotevent", FieldsReply(4, 25, 3)) + ServeSorvai(f, {}, 0, SelectionReply(1000, 4, 3000));
       }},
      {"query_sorvai_securities",
       "a pool of 20,000 distinct securities (half objects, half one code list): each kept once, a repeat looked "
       "up",
       [] { return std::string(R"({"query":"q","limit":0})"); },
       [](Fakes& f) { return ServeHttp(f, "gatewaytls", PoolReply(20000, 2)); }},
  };
}

Shape RankBlock() {
  return {
      "rank_block_securities_by_sorvai_field",
      "block name and pinyin of 128 KiB, a field of eight 64 KiB texts, a sort order of 64 KiB; a table of 1,500 "
      "rows x 4 columns",
      [] {
        return R"({"block":{"id":885338,"name":)" + Quoted(LongText(128 * kKiB, 1)) + R"(,"pinyin":)" +
               Quoted(LongText(128 * kKiB, 2)) + R"(},"field":)" + LongField(64 * kKiB, 64 * kKiB, 3) +
               R"(,"offset":0,"limit":1500,"sort_order":)" + Quoted(LongText(64 * kKiB, 11)) + "}";
      },
      [](Fakes& f) { return ServeSorvai(f, ValueTable(4, 1500, 4), 1); },
  };
}

std::string ResolveParams(size_t textBytes) {
  return R"({"query":)" + Quoted(LongText(textBytes, 1)) + R"(,"limit":0,"stock_suffix":)" +
         Quoted(LongText(textBytes, 2)) + "}";
}

size_t ServeResolve(Fakes& f) {
  std::string result;
  for (size_t part = 0; part < 4; ++part) {
    result += part > 0 ? ",\"" : "\"";
    for (size_t i = 0; i < 1000; ++i) {
      result += (i > 0 ? "," : "") + Code(600000 * (part % 2) + part * 1000 + i) + (part % 2 == 0 ? ".17" : ".33");
    }
    result += '"';
  }
  for (size_t i = 0; i < 1000; ++i) {
    result +=
        i % 2 == 0 ? ",{\"code\":" + std::string(LongNumber(i)) + R"(,"market":17})" : "," + std::string(LongNumber(i));
  }
  return ServeHttp(f, "hotevent",
                   R"({"errorcode":0,"errormsg":)" + Quoted(LongText(64 * kKiB, 3)) + R"(,"result":[)" + result + "]}");
}

std::vector<Shape> Resolve() {
  return {
      {"resolve_sorvai_securities",
       "a text and a suffix of 32 KiB each (the URL); 5,000 tokens (lists, objects and numbers, some long), a 64 "
       "KiB message",
       [] { return ResolveParams(kUrlHalf); }, ServeResolve},
      {"resolve_sorvai_securities", "a text and a suffix of 256 KiB in the URL; the same tokens",
       [] { return ResolveParams(kLongUrlText); }, ServeResolve},
  };
}

}  // namespace

std::vector<Shape> ScreeningShapes() {
  std::vector<Shape> out{RankBlock()};
  for (auto* more : {&RealtimeFields, &Popularity, &ExpressionFields, &HotBlocks, &Query, &Securities, &Resolve}) {
    for (Shape& s : (*more)()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quote::testing::sweep
