// The sweep's shapes of JSON and loose JSON: replies that stand just past each
// limit the JSON readers and the loose-value walkers enforce, on every road a
// public method reads JSON from (HTTP GETs, the cloud, a quote reply's
// extension bytes, merged calls); calls whose deadline falls inside a JSON
// read, a lenient reader's lookups or a loose-value walk; lookups in an
// object of many members and texts made from values (lists read as text,
// lists in a table's cells); and replies of thousands of items nested close
// to the loose depth limit, where a walker that copies what it walks at each
// level (or walks it again) makes hundreds of copies of the items.
//
// Sizes: a reply past the records holds 262,145 short values (0.3-1.8 MB), one
// past the fields 2,097,153 values (4.2-6.3 MB); the HTTP bodies past 64 MiB
// are served from one shared buffer, or compressed (a 64 MiB run of blanks is
// a few dozen KB of gzip). Nesting: the typed readers allow a value inside
// 10,000 containers, the loose ones 256 containers (the top value counts).
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_cloud.h"
#include "support/fake_news.h"
#include "support/fake_quote_server.h"
#include "support/fake_sorvai.h"
#include "support/wire_fixtures.h"
#include "sweep/guards.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kRecords = 262'144;             // a reply's records
constexpr size_t kFields = 2'097'152;            // a reply's fields (every JSON value counts one)
constexpr size_t kBodyLimit = size_t{64} << 20;  // an HTTP body, and a reply's decoded bytes and text
constexpr size_t kReplyDepth = 10'000;           // containers around a value of a typed reply
constexpr size_t kLooseDepth = 256;              // containers of a loose reply

// ---- building replies ----

// `n` copies of `item`, comma separated.
std::string Repeated(std::string_view item, size_t n) {
  std::string out;
  out.reserve(n * (item.size() + 1));
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out;
}

// `n` items made by `item(i)`, comma separated.
std::string Items(size_t n, const std::function<std::string(size_t)>& item) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += item(i);
  }
  return out;
}

// `inner` inside `levels` containers: arrays, or objects that hold it under
// `member`.
std::string Nested(size_t levels, std::string_view inner, std::string_view member = {}) {
  const std::string open = member.empty() ? std::string("[") : "{" + Quoted(member) + ":";
  const char close = member.empty() ? ']' : '}';
  std::string out;
  out.reserve(levels * (open.size() + 1) + inner.size());
  for (size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  out.append(levels, close);
  return out;
}

// A member the readers skip holding `values` JSON values (the list counts
// one): with the reply's other values, the reply's field count.
std::string Padding(size_t values) { return R"("pad":[)" + Repeated("0", values - 1) + "]"; }

// The same values in lists of at most a reply's records each, for a reply
// that must be read into a tree (where every list is held to the records):
// `values` in all, the lists included.
std::string ListedPadding(size_t values) {
  std::string out = R"("pad":[)";
  size_t left = values - 1;
  bool first = true;
  while (left > 0) {
    const size_t n = std::min(left - 1, kRecords);
    out += first ? "[" : ",[";
    out += Repeated("0", n);
    out += ']';
    left -= n + 1;
    first = false;
  }
  return out + "]";
}

// `bytes` of blanks compressed as an HTTP body under `encoding` ("gzip" or
// "deflate"), made a megabyte at a time.
std::string Inflating(size_t bytes, std::string_view encoding) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, encoding == "gzip" ? 31 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::string chunk(size_t{1} << 20, ' ');
  std::string out;
  char buf[1 << 16];
  size_t left = bytes;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t n = std::min(left, chunk.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// ---- serving them ----

// The self-stock service answers the watchlist's query with `body`.
size_t ServeWatchlist(Fakes& f, std::string body) {
  f.Keep<FakeCloud>(f.http);
  return ServeHttp(f, "usercontent", std::move(body));
}

// The next request holding `key` is answered with a reply whose one binary
// item is `payload`.
size_t ServeQuoteItem(Fakes& f, const std::string& key, std::string_view payload) {
  std::string body = InfoExtReply(payload);
  const size_t n = body.size();
  f.quote.AnswerRequest(key, FakeStep::Reply(std::move(body)));
  return n;
}

// The requests of id 1600 (value tables) are answered in turn with these
// JSON documents as the reply's extension bytes (the last one for any
// further request); those of id 1601 (selections) with `selection`.
size_t ServeSorvaiTables(Fakes& f, const std::vector<std::string>& docs, const std::string& selection = {}) {
  auto frames = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
  size_t n = 0;
  for (const std::string& doc : docs) {
    frames->push_back(std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(doc))));
    n += frames->back()->size();
  }
  auto chosen = std::make_shared<const std::string>(EncodeReplyFrame(SorvaiExtReply(selection)));
  if (!selection.empty()) n += chosen->size();
  auto next = std::make_shared<std::atomic<size_t>>(0);
  f.quote.SetResponder([frames, chosen, next](const std::string& text) -> std::optional<FakeStep> {
    if (text.starts_with("id=1601")) return FakeStep::Frame(chosen);
    if (!text.starts_with("id=1600") || frames->empty()) return std::nullopt;
    const size_t i = std::min(next->fetch_add(1), frames->size() - 1);
    return FakeStep::Frame((*frames)[i]);
  });
  return n;
}

// ---- requests ----

constexpr std::string_view kSecurity = R"({"code":"600000","market":"USHA"})";
const std::string kField = R"({"query_key":"pe","index_name":"pe","index":2})";

std::string SecurityParams() { return R"({"security":)" + std::string(kSecurity) + "}"; }
std::string FlashParams() { return R"({"page":1,"page_size":20})"; }
std::string PriceLimitParams() { return R"({"security":)" + std::string(kSecurity) + R"(,"start_year":2023})"; }
std::string BlockParams() { return R"({"blocks":[{"id":885338}]})"; }
std::string AuctionParams() { return R"({"index":{"security":{"code":"1A0001","market":"USHI"}},"phase":"opening"})"; }
std::string LinkageParams() { return R"({"commodity_index":{"id":"CU"}})"; }
std::string HotBlocksParams() { return R"({"kind":"concept"})"; }
std::string QuestionParams() { return R"({"query":"q"})"; }
std::string PoolParams() { return R"({"query":"q","limit":0})"; }
std::string SelectionParams() { return R"({"query":"q","markets":["USHA","USZA"],"limit":0})"; }
std::string PopularityParams() { return R"({"type":1})"; }
std::string RankBlockParams() { return R"({"block":{"id":885338},"field":)" + kField + R"(,"limit":20})"; }
// One security: one reply. Two markets: two replies, merged.
std::string RealtimeParams() {
  return R"({"securities":[)" + std::string(kSecurity) + R"(],"fields":[)" + kField + "]}";
}
std::string MergedRealtimeParams() {
  return R"({"securities":[)" + std::string(kSecurity) + R"(,{"code":"000001","market":"USZA"}],"fields":[)" + kField +
         "]}";
}

// ---- replies of the methods, around what stands past the guard ----

// A concept-tags reply whose member `x` (which no record reads) is `inner`.
std::string ConceptTags(std::string_view inner) {
  return R"({"message":"success","data":[{"stock":"600000","isvalid":1,"bond":["b"]}],"x":)" + std::string(inner) + "}";
}
// A watchlist query reply with an unread member `x`.
std::string WatchlistQuery(std::string_view selfstock, std::string_view x = "0") {
  return R"({"status_code":0,"status_msg":"ok","x":)" + std::string(x) + R"(,"data":{"selfstock":)" +
         Quoted(selfstock) + R"(,"version":5,"num":1}})";
}
// An index auction reply: one opening row, and an unread member `x` (a list
// of objects, which the reply's every member must be).
std::string Auction(std::string_view x = "[]") {
  return R"({"Auction":[{"markettime":"92500","newprice":"1","volume":"2","leadprice":"3"}],"x":)" + std::string(x) +
         "}";
}
std::string AuctionPayload(std::string_view doc) { return LE32(static_cast<uint32_t>(doc.size())) + std::string(doc); }
// A realtime value table of `n` columns and no rows.
std::string Columns(size_t n) { return R"({"valueorder":[)" + Repeated("\"c\"", n) + R"(],"codevalue":[]})"; }

// ---- the guards ----

// The library's whole error one past a limit (the count it reached and the
// limit), so that a check at another count, or another check of the same
// words, fails the shape; empty where the guard's own words are all there is.
std::string PastLimit(std::string_view guard, std::string_view path) {
  const std::string records = std::to_string(kRecords + 1) + " exceeds limit " + std::to_string(kRecords);
  if (guard == "records per reply") {
    return (path.ends_with("list length") ? "JSON list length " : "reply record count ") + records;
  }
  if (guard == "fields per reply") {
    return "reply field count " + std::to_string(kFields + 1) + " exceeds limit " + std::to_string(kFields);
  }
  const std::string body = "input size limit exceeded: limit is " + std::to_string(kBodyLimit) + " bytes";
  if (guard == "HTTP body" || path == "HTTP content encoding") return body;
  // 1,024 rows of 65,537 bytes each; 513 fields of two copies of 65,536.
  if (guard == "decompressed size") return "reply decoded size 67109888 exceeds limit 67108864";
  if (guard == "text per reply") return "reply text size 67174400 exceeds limit 67108864";
  return {};
}

struct GuardShapeRow {
  std::string method;
  std::string guard;
  std::string path;
  std::string what;
  std::function<std::string()> params;
  std::function<size_t(Fakes&)> serve;
  // The call's own deadline (0: the sweep's).
  int timeout_ms = 0;
};

// A call that reads 64 MiB of body, or builds a reply's records before the
// one past them.
constexpr int kBodyTimeoutMs = 8000;
constexpr int kLongTimeoutMs = 5000;

std::vector<GuardShapeRow> GuardRows() {
  std::vector<GuardShapeRow> rows;

  // ---- records: one list past the reply's records, or lists that are each
  // within it and together past it ----
  rows.push_back({"list_news_flash_items", "records per reply", "JSON over HTTP: list length",
                  "a page whose list holds 262,145 zeros", FlashParams, [](Fakes& f) {
                    return ServeHttp(
                        f, "newsweb",
                        R"({"code":200,"msg":"ok","data":{"list":[)" + Repeated("0", kRecords + 1) + "]}}");
                  }});
  rows.push_back({"get_security_price_limit_events", "records per reply", "JSON over HTTP: lists together",
                  "limit-up dates 131,073 and limit-down dates 131,072", PriceLimitParams, [](Fakes& f) {
                    return ServeHttp(f, "gateway",
                                     R"({"status_code":0,"data":{"limit_up_dates":[)" +
                                         Repeated("1262304000", kRecords / 2 + 1) + R"(],"limit_down_dates":[)" +
                                         Repeated("1262304000", kRecords / 2) + "]}}");
                  }});
  rows.push_back({"list_block_descriptions", "records per reply", "JSON of the cloud: list length",
                  "a specific-data reply of 262,145 rows (nulls)", BlockParams, [](Fakes& f) {
                    return ServeDataQuery(f, R"({"status_code":0,"status_msg":"success","data":{"indexes":[],)"
                                             R"("data":[)" +
                                                 Repeated("null", kRecords + 1) + R"(],"total":0}})");
                  }});
  rows.push_back({"get_account_watchlist",
                  "records per reply",
                  "JSON of the cloud: items",
                  "a self-stock list of 262,145 empty codes (262,144 bars)",
                  {},
                  [](Fakes& f) { return ServeWatchlist(f, WatchlistQuery(std::string(kRecords, '|') + ",")); }});
  rows.push_back({"list_market_change_events",
                  "records per reply",
                  "JSON in a quote reply: list length",
                  "an information file of a list of 262,145 nulls",
                  {},
                  [](Fakes& f) { return ServeQuoteItem(f, "id=1007", "[" + Repeated("null", kRecords + 1) + "]"); }});
  rows.push_back({"list_index_call_auction_quotes", "records per reply", "JSON in a quote reply: lists together",
                  "opening rows 131,073 and closing rows 131,072 (nulls)", AuctionParams, [](Fakes& f) {
                    const std::string doc = R"({"Auction":[)" + Repeated("null", kRecords / 2 + 1) +
                                            R"(],"CloseAuction":[)" + Repeated("null", kRecords / 2) + "]}";
                    return ServeQuoteItem(f, "id=242", AuctionPayload(doc));
                  }});
  rows.push_back({"list_sorvai_hot_blocks", "records per reply", "loose JSON over HTTP: list length",
                  "a plate list of 262,145 nulls", HotBlocksParams, [](Fakes& f) {
                    return ServeHttp(
                        f, "hotlist",
                        R"({"status_code":0,"data":{"plate_list":[)" + Repeated("null", kRecords + 1) + "]}}");
                  }});
  rows.push_back({"list_sorvai_expression_fields", "records per reply", "loose JSON over HTTP: items",
                  "a group of 1 field and a group of 262,144 fields (empty objects)", QuestionParams, [](Fakes& f) {
                    return ServeHttp(f, "hotevent", R"({"result":{"a":[{}],"b":[)" + Repeated("{}", kRecords) + "]}}");
                  }});
  // A code list's tokens are the pool's records, each counted as it is split.
  rows.push_back({"query_sorvai_securities", "records per reply", "loose JSON over HTTP: items",
                  "a pool whose one code list holds 262,145 tokens", PoolParams, [](Fakes& f) {
                    return ServeHttp(f, "gatewaytls",
                                     R"({"status_code":0,"data":{"market":"17","codelist":")" +
                                         Repeated("600000", kRecords + 1) + "\"}}");
                  }});
  rows.push_back({"query_sorvai_realtime_fields", "records per reply", "loose JSON in a quote reply: list length",
                  "a value table of 262,145 rows (nulls)", RealtimeParams, [](Fakes& f) {
                    return ServeSorvaiTables(
                        f, {R"({"valueorder":["code"],"codevalue":[)" + Repeated("null", kRecords + 1) + "]}"});
                  }});
  rows.push_back({"rank_block_securities_by_sorvai_field", "records per reply", "loose JSON in a quote reply: rows",
                  "a value table of 131,073 columns and 131,072 rows (nulls): counted together before either is "
                  "built",
                  RankBlockParams, [](Fakes& f) {
                    return ServeSorvaiTables(f, {R"({"valueorder":[)" + Repeated("\"c\"", kRecords / 2 + 1) +
                                                 R"(],"codevalue":[)" + Repeated("null", kRecords / 2) + "]}"});
                  }});
  // A selection's codes are its records, each counted before it is built:
  // 262,144 securities are made first (most of a second).
  rows.push_back({"query_sorvai_securities", "records per reply", "loose JSON in a quote reply: rows",
                  "a selection whose one market lists 262,145 codes", SelectionParams,
                  [](Fakes& f) {
                    return ServeHttp(f, "hotevent", R"({"result":{}})") +
                           ServeSorvaiTables(f, {},
                                             R"({"errorcode":"0","result":[{"market":"17","codelist":")" +
                                                 Repeated("600000", kRecords + 1) + "\"}]}");
                  },
                  kLongTimeoutMs});
  rows.push_back({"query_sorvai_realtime_fields", "records per reply", "merged loose JSON",
                  "two markets: tables of 131,073 and 131,072 columns (no rows)", MergedRealtimeParams, [](Fakes& f) {
                    return ServeSorvaiTables(f, {Columns(kRecords / 2 + 1), Columns(kRecords / 2)});
                  }});

  // ---- fields: 2,097,153 values in a reply (or in two merged ones) ----
  rows.push_back({"get_security_concept_tags", "fields per reply", "JSON over HTTP",
                  "2,097,153 values, most of them in a member no record reads", SecurityParams, [](Fakes& f) {
                    // The reply's own values: the object, message, data and
                    // its record (object, stock, isvalid, bond and its text).
                    return ServeHttp(f, "ai", ConceptTags("[" + Repeated("0", kFields + 1 - 9) + "]"));
                  }});
  rows.push_back({"get_account_watchlist",
                  "fields per reply",
                  "JSON of the cloud",
                  "2,097,153 values, most of them in a member no record reads",
                  {},
                  [](Fakes& f) {
                    // The object, status_code, status_msg, x, data and its
                    // three members.
                    return ServeWatchlist(f, WatchlistQuery("", "[" + Repeated("0", kFields + 1 - 8) + "]"));
                  }});
  rows.push_back({"list_index_call_auction_quotes", "fields per reply", "JSON in a quote reply",
                  "2,097,153 values, most of them in a member no row reads", AuctionParams, [](Fakes& f) {
                    // The object, Auction, its row and four members, x.
                    return ServeQuoteItem(f, "id=242",
                                          AuctionPayload(Auction("[" + Repeated("{}", kFields + 1 - 8) + "]")));
                  }});
  rows.push_back({"rank_securities_by_popularity", "fields per reply", "loose JSON over HTTP",
                  "2,097,153 values, most of them in a member no record reads", PopularityParams, [](Fakes& f) {
                    return ServeHttp(f, "gateway", R"({"status_code":0,)" + Padding(kFields + 1 - 2) + "}");
                  }});
  rows.push_back({"rank_block_securities_by_sorvai_field", "fields per reply", "loose JSON in a quote reply",
                  "a value table of 2,097,153 values", RankBlockParams, [](Fakes& f) {
                    return ServeSorvaiTables(f, {R"({"valueorder":[],)" + Padding(kFields + 1 - 2) + "}"});
                  }});
  rows.push_back({"query_sorvai_realtime_fields", "fields per reply", "merged loose JSON",
                  "two markets: tables of 1,048,576 and 1,048,577 values", MergedRealtimeParams, [](Fakes& f) {
                    return ServeSorvaiTables(f, {R"({"valueorder":[],)" + ListedPadding(kFields / 2 - 2) + "}",
                                                 R"({"valueorder":[],)" + Padding(kFields / 2 + 1 - 2) + "}"});
                  }});

  // ---- decoded bytes ----
  rows.push_back({"rank_block_securities_by_sorvai_field", "decompressed size", "loose JSON in a quote reply: rows",
                  "a column named with 64 KiB, which each of 1,024 rows copies (64 MiB + 1,024 B of copies)",
                  RankBlockParams, [](Fakes& f) {
                    return ServeSorvaiTables(f, {R"({"valueorder":[)" + Quoted(LongText(64 * 1024, 1)) +
                                                 R"(],"codevalue":[)" + Repeated("[0]", 1024) + "]}"});
                  }});
  for (const char* encoding : {"gzip", "deflate"}) {
    rows.push_back({"get_security_concept_tags", "decompressed size", "HTTP content encoding",
                    std::string("a ") + encoding + " body of 64 KB inflating to 64 MiB + 1 B", SecurityParams,
                    [encoding](Fakes& f) -> size_t {
                      // What the library receives is the body as decoded (as
                      // for every body the fake compresses).
                      ServeHttp(f, "ai", Inflating(kBodyLimit + 1, encoding), {{"Content-Encoding", encoding}});
                      return kBodyLimit + 1;
                    },
                    kBodyTimeoutMs});
  }

  // ---- text ----
  rows.push_back({"list_sorvai_expression_fields", "text per reply", "loose JSON over HTTP",
                  "a group named with 64 KiB of 513 fields without keys (each keeps the name twice: 64 MiB + 128 KiB)",
                  QuestionParams, [](Fakes& f) {
                    return ServeHttp(
                        f, "hotevent",
                        R"({"result":{)" + Quoted(LongText(64 * 1024, 2)) + ":[" + Repeated("{}", 513) + "]}}");
                  }});

  // ---- nesting: a value inside 10,001 containers (typed) or 257 (loose); a
  // reply a container shallower is read. (The tree builder's own check of
  // the loose depth stands behind the reader's: no reply reaches it.) ----
  rows.push_back({"get_security_concept_tags", "JSON nesting", "JSON over HTTP",
                  "a value inside 10,001 containers (the reply's object and 10,000 lists), in a member no record "
                  "reads",
                  SecurityParams, [](Fakes& f) { return ServeHttp(f, "ai", ConceptTags(Nested(kReplyDepth, "0"))); }});
  rows.push_back({"get_account_watchlist",
                  "JSON nesting",
                  "JSON of the cloud",
                  "a value inside 10,001 containers (the reply's object and 10,000 lists), in a member no record "
                  "reads",
                  {},
                  [](Fakes& f) { return ServeWatchlist(f, WatchlistQuery("", Nested(kReplyDepth, "0"))); }});
  rows.push_back({"list_index_call_auction_quotes", "JSON nesting", "JSON in a quote reply",
                  "a value inside 10,001 containers (the reply's object, a list, 9,999 objects), in a row no quote "
                  "reads",
                  AuctionParams, [](Fakes& f) {
                    return ServeQuoteItem(f, "id=242",
                                          AuctionPayload(Auction("[" + Nested(kReplyDepth - 1, "0", "a") + "]")));
                  }});
  rows.push_back({"list_commodity_stock_linkage_news", "loose JSON nesting", "loose JSON over HTTP",
                  "a value inside 257 containers (the reply's object and 256 lists), in a member no item reads",
                  LinkageParams, [](Fakes& f) {
                    return ServeHttp(f, "ai",
                                     R"({"status_code":0,"data":[{"id":"1"}],"x":)" + Nested(kLooseDepth, "0") + "}");
                  }});
  rows.push_back(
      {"rank_block_securities_by_sorvai_field", "loose JSON nesting", "loose JSON in a quote reply",
       "a value inside 257 containers (the table and 256 lists), in a member no column reads", RankBlockParams,
       [](Fakes& f) { return ServeSorvaiTables(f, {R"({"valueorder":[],"x":)" + Nested(kLooseDepth, "0") + "}"}); }});

  // ---- HTTP bodies of 64 MiB + 1 B ----
  rows.push_back({"get_security_concept_tags", "HTTP body", "GET", "a body of 64 MiB + 1 B", SecurityParams,
                  [](Fakes& f) { return ServeHttp(f, "ai", std::string(kBodyLimit + 1, ' ')); }, kBodyTimeoutMs});
  rows.push_back({"get_account_watchlist",
                  "HTTP body",
                  "cloud",
                  "a self-stock reply of 64 MiB + 1 B",
                  {},
                  [](Fakes& f) { return ServeWatchlist(f, std::string(kBodyLimit + 1, ' ')); },
                  kBodyTimeoutMs});
  return rows;
}

// ---- nesting at volume: thousands of items under a chain of containers
// close to the depth limit, read through every walker of loose values (and
// the reader of typed replies). A walker that copies what it walks at each
// level, or walks it again, makes about 250 copies of the items: far past
// what the call may allocate, or its time. ----

constexpr size_t kChain = 250;         // containers of a chain (a loose reply holds at most 256)
constexpr size_t kItems = 5'000;       // items under it, each a record of the answer
constexpr size_t kValues = 20'000;     // values under it that the answer writes, or reads as a text
constexpr size_t kTypedChain = 9'990;  // containers of a chain in a typed reply (at most 10,000)

// A code of six digits, distinct below 100,000.
std::string Code(size_t i) { return std::to_string(600000 + i % 100000); }

struct NestedRow {
  std::string method;
  std::string what;
  std::function<std::string()> params;
  std::function<size_t(Fakes&)> serve;
  // The reply's own texts go into the answer uncounted (the linkage items'
  // times, written from no text): what was received bounds them.
  bool counted = true;
};

std::vector<NestedRow> NestedRows() {
  std::vector<NestedRow> rows;
  // The item walk and the tree's builder, its destructor.
  rows.push_back({"list_commodity_stock_linkage_news",
                  "5,000 items under a chain of 250 objects (each walked for its items)", LinkageParams,
                  [](Fakes& f) {
                    const std::string items =
                        "[" + Items(kItems, [](size_t i) { return R"({"id":"n)" + std::to_string(i) + R"("})"; }) + "]";
                    return ServeHttp(f, "ai", R"({"status_code":0,"data":)" + Nested(kChain, items, "data") + "}");
                  },
                  false});
  // The securities walk of an item.
  rows.push_back(
      {"list_commodity_stock_linkage_news", "one item whose 5,000 securities are under a chain of 250 objects",
       LinkageParams,
       [](Fakes& f) {
         const std::string securities =
             "[" + Items(kItems, [](size_t i) { return R"({"code":")" + Code(i) + R"(","market":"17"})"; }) + "]";
         return ServeHttp(
             f, "ai", R"({"status_code":0,"data":[{"id":"1","stocks":)" + Nested(kChain, securities, "stocks") + "}]}");
       },
       false});
  // A container read as a text: made from the tree, level by level.
  rows.push_back({"list_commodity_stock_linkage_news",
                  "one item whose title is 20,000 numbers inside 250 lists (read as its JSON text)", LinkageParams,
                  [](Fakes& f) {
                    const std::string numbers = "[" + Items(kValues, [](size_t i) { return std::to_string(i); }) + "]";
                    return ServeHttp(
                        f, "ai", R"({"status_code":0,"data":[{"id":"1","title":)" + Nested(kChain, numbers) + "}]}");
                  },
                  false});
  // The security pool's walk.
  rows.push_back(
      {"query_sorvai_securities", "a pool of 5,000 securities under a chain of 250 objects", PoolParams, [](Fakes& f) {
         const std::string securities =
             "[" + Items(kItems, [](size_t i) { return R"({"code":")" + Code(i) + R"(","market":"17"})"; }) + "]";
         return ServeHttp(f, "gatewaytls", R"({"status_code":0,"data":)" + Nested(kChain, securities, "data") + "}");
       }});
  // The parsed securities' walk.
  rows.push_back(
      {"resolve_sorvai_securities", "5,000 tokens under a chain of 250 objects", QuestionParams, [](Fakes& f) {
         const std::string tokens = "[" + Items(kItems, [](size_t i) { return "\"" + Code(i) + ".17\""; }) + "]";
         return ServeHttp(f, "hotevent", R"({"errorcode":0,"result":)" + Nested(kChain, tokens, "data") + "}");
       }});
  // The item chain of the expression fields; a field's name read as a text.
  rows.push_back(
      {"list_sorvai_expression_fields",
       "5,000 fields under a chain of 250 item objects; one field's name is 20,000 numbers inside 250 "
       "lists (read as its JSON text)",
       QuestionParams, [](Fakes& f) {
         const std::string fields =
             "[" +
             Items(kItems, [](size_t i) { return R"({"isorvai_name":"k)" + std::to_string(i) + R"(","index":1})"; }) +
             "]";
         const std::string numbers = "[" + Items(kValues, [](size_t i) { return std::to_string(i); }) + "]";
         return ServeHttp(f, "hotevent",
                          R"({"result":{"g":)" + Nested(kChain, fields, "item") + R"(,"h":[{"index_name":)" +
                              Nested(kChain, numbers) + "}]}}");
       }});
  // The selection's item chains: its chunks and its markets' code lists.
  rows.push_back({"query_sorvai_securities",
                  "a selection whose 5,000 chunks and 2,500 code lists (two codes each) are each under a chain of "
                  "250 item objects",
                  SelectionParams, [](Fakes& f) {
                    const std::string chunks =
                        "[" + Items(kItems, [](size_t i) { return "\"c" + std::to_string(i) + "\""; }) + "]";
                    const std::string lists = "[" +
                                              Items(kItems / 2,
                                                    [](size_t i) {
                                                      return R"({"market":")" + std::string(i % 2 ? "33" : "17") +
                                                             R"(","codelist":")" + Code(2 * i) + "," + Code(2 * i + 1) +
                                                             "\"}";
                                                    }) +
                                              "]";
                    return ServeHttp(f, "hotevent", R"({"result":{}})") +
                           ServeSorvaiTables(f, {},
                                             R"({"errorcode":"0","chunks_info":)" + Nested(kChain, chunks, "item") +
                                                 R"(,"result":)" + Nested(kChain, lists, "item") + "}");
                  }});
  // A cell's value written as a map at every depth.
  rows.push_back(
      {"rank_block_securities_by_sorvai_field",
       "a cell whose value is an object of 20,000 members inside a chain of 250 objects (written with "
       "its members in order at every level)",
       RankBlockParams, [](Fakes& f) {
         const std::string members =
             "{" +
             Items(kValues, [](size_t i) { return "\"k" + std::to_string(kValues - i) + "\":" + std::to_string(i); }) +
             "}";
         return ServeSorvaiTables(
             f, {R"({"valueorder":["code","v"],"codevalue":[["600000",)" + Nested(kChain, members, "a") + "]]}"});
       }});
  // The typed reader: a chain of 9,990 objects, 20,000 members at its end.
  rows.push_back({"get_security_concept_tags",
                  "an object of 20,000 members under a chain of 9,990 objects, in a member no record reads",
                  SecurityParams, [](Fakes& f) {
                    const std::string members =
                        "{" + Items(kValues, [](size_t i) { return "\"k" + std::to_string(i) + "\":0"; }) + "}";
                    return ServeHttp(f, "ai", ConceptTags(Nested(kTypedChain, members, "a")));
                  }});
  return rows;
}

// ---- readers that look members up, and texts made from values: each
// lookup reads its object up to what it finds (collecting nothing), and
// every text made is counted ----

// A highlights reply whose data object holds `padding` members before those
// the result reads (each of which is looked up in it).
std::string PaddedHighlights(size_t padding) {
  std::string out = R"({"status_code":0,"status_msg":"ok","data":{)";
  out.reserve(padding * 12 + 512);
  for (size_t i = 0; i < padding; ++i) {
    out += "\"p";
    out += std::to_string(i);
    out += "\":0,";
  }
  return out + R"("high_lights":[{"value":"v"}],"main_business":{"main_business":"m"},)"
               R"("concepts":[{"concept_code":"0003","concept":"c"}],"hot_rank":{"valueList":[0,0,"7"]}}})";
}

constexpr size_t kPaddingMembers = 200'000;

std::vector<Shape> LookupShapes() {
  std::vector<Shape> out;
  // Seven lookups in an object of 200,000 members: lookups that collected
  // the members (80 bytes each) would allocate 110 MB.
  out.push_back(expect({"get_security_short_term_highlights",
                        "data of 200,000 members before those the result reads (each looked up in it)", SecurityParams,
                        [](Fakes& f) { return ServeHttp(f, "limitup", PaddedHighlights(kPaddingMembers)); }},
                       "ok", {}, false));
  // The deadline falls late in the call: at the end of the read or in the
  // lookups, each a pass over the members up to the one it finds (lookups
  // that collected the members were most of the call, and one that met the
  // deadline read as absent: the call answered). Late, past where the
  // object's table of names last grows (in one piece, looking at nothing).
  Shape lookups =
      AtGuard({"get_security_short_term_highlights",
               "data of 200,000 members before those the result reads; the deadline falls at nine "
               "tenths of the call (at the end of the read, or in the lookups)",
               SecurityParams, [](Fakes& f) { return ServeHttp(f, "limitup", PaddedHighlights(kPaddingMembers)); }},
              std::string(kDeadlineGuard), "JSON");
  lookups.deadline_falls_at = 0.9;
  lookups.reply_text_counted = false;
  out.push_back(std::move(lookups));
  // Items of one id, each title a list of a 4 KiB text of '<' (written six
  // bytes each as JSON text): only the first is kept, each one's title is
  // made (24 KiB), and counts as made.
  out.push_back(expect({"list_commodity_stock_linkage_news",
                        "2,000 items of one id whose titles are lists of a 4 KiB text of '<' (each read as its JSON "
                        "text, 24 KiB)",
                        LinkageParams,
                        [](Fakes& f) {
                          const std::string item = R"({"id":"1","title":[")" + std::string(4096, '<') + R"("]})";
                          return ServeHttp(f, "ai", R"({"status_code":0,"data":[)" + Repeated(item, 2'000) + "]}");
                        }},
                       "ok"));
  // Cells whose values are lists of texts: the texts go into the answer.
  out.push_back(expect(
      {"rank_block_securities_by_sorvai_field", "200 rows whose cells are lists of an 8 KiB text", RankBlockParams,
       [](Fakes& f) {
         return ServeSorvaiTables(f, {R"({"valueorder":["code","v"],"codevalue":[)" +
                                      Items(200,
                                            [](size_t i) {
                                              return "[\"" + Code(i) + "\",[" +
                                                     Quoted(LongText(8192, static_cast<int>(i))) + "]]";
                                            }) +
                                      "]}"});
       }},
      "ok"));
  return out;
}

// ---- the deadline inside a JSON read and a loose-value walk ----

std::vector<Shape> DeadlineShapes() {
  std::vector<Shape> out;
  // The reader's pass over objects of many names (each name looked up among
  // its object's) is nearly all of the call. Objects of 300 names, not one
  // of 600,000: an object's name table grows in one piece, which looks at
  // nothing while it does.
  Shape typed{"get_security_concept_tags",
              "2,000 objects of 300 names each in a member no record reads; the deadline falls at three quarters "
              "of the call (in the read, after the body has arrived)",
              SecurityParams, [](Fakes& f) {
                const std::string object =
                    "{" + Items(300, [](size_t i) { return "\"k" + std::to_string(i) + "\":0"; }) + "}";
                return ServeHttp(f, "ai", ConceptTags("[" + Repeated(object, 2'000) + "]"));
              }};
  typed = AtGuard(std::move(typed), std::string(kDeadlineGuard), "JSON");
  typed.deadline_falls_at = 0.75;
  out.push_back(std::move(typed));
  // The security pool's walk over 100,000 numbers that read as no security:
  // each is laid out as a text (1e308: 309 digits), split into its one
  // token, counted and parsed, so the walk is most of the call (the tree
  // holds a number where the walk makes a text) and keeps nothing.
  Shape loose{"query_sorvai_securities",
              "a pool of 100,000 numbers 1e308 (each read as a 309-digit token); the deadline falls at four fifths "
              "of the call (in the pool's walk)",
              PoolParams, [](Fakes& f) {
                return ServeHttp(f, "gatewaytls", R"({"status_code":0,"data":[)" + Repeated("1e308", 100'000) + "]}");
              }};
  loose = AtGuard(std::move(loose), std::string(kDeadlineGuard), "loose JSON");
  loose.deadline_falls_at = 0.8;
  out.push_back(std::move(loose));
  return out;
}

}  // namespace

std::vector<Shape> JsonGuardShapes() {
  std::vector<Shape> out;
  for (GuardShapeRow& r : GuardRows()) {
    Shape shape{r.method, r.what, std::move(r.params), std::move(r.serve)};
    shape.limit = PastLimit(r.guard, r.path);
    shape.timeout_ms = r.timeout_ms;
    out.push_back(AtGuard(std::move(shape), r.guard, r.path));
  }
  for (Shape& s : DeadlineShapes()) out.push_back(std::move(s));
  for (Shape& s : LookupShapes()) out.push_back(std::move(s));
  for (NestedRow& r : NestedRows()) {
    out.push_back(expect({r.method, r.what, std::move(r.params), std::move(r.serve)}, "ok", {}, r.counted));
  }
  return out;
}

}  // namespace quote::testing::sweep
