// The sweep's shapes for the account methods: the cloud watchlist (its own
// scripted self-stock service beside the fake cloud's cookie service), the
// watchlist groups in the fake cloud's block store, the block descriptions of
// the specific-data query, and the permissions of the login.
//
// Sizes: a request text is copied into a result at most a few times by a
// sound call; copied once per record of a scaled reply it makes an answer
// many times what may be answered (20 x what was received and requested), or
// fails the text limit, the memory limit or the clock when counted or kept
// outside the answer.
//
// Beside them, requests of tens of thousands of short distinct securities or
// blocks (near the 1 MiB request limit) against lists of hundreds of thousands
// of short securities (near the 262,144 records a reply may hold): a
// de-duplication, match or code list quadratic in the items or the rows runs
// far past the deadline or the allocation bound there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/cloud/encoding.h"
#include "internal/cloud/storage.h"
#include "support/fake_cloud.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kKiB = 1024;

// A call that counts its way to a reply's text limit: 5 x its CPU.
constexpr int kTextLimitTimeoutMs = 4'000;

// ---- lists of short securities ----

// The request's room for a list of short items: about 29,000 securities, near
// the 1 MiB limit, so that a repeat check or a removal written as a scan does
// some 10^9 compares.
constexpr size_t kListRequestBytes = 1'000'000;
// Blocks of ids only ({"id":800000}, 14 bytes each): about 60,000 of them.
constexpr size_t kManyBlocks = 60'000;
// Description rows naming the last of them (each row's block is then found
// past nearly all the requested blocks by a lookup written as a scan: some
// 7 x 10^9 steps), as many as a reply holds (a row and its value are two
// records).
constexpr size_t kManyBlockRows = 120'000;
constexpr size_t kLastBlocks = 1'000;
// Measured: sound 1.5 s CPU, rows looked up by a scan 8.1 s; the two are
// within 5.5 x of each other at any size (each row costs the sound call
// about 10 us), so the deadline stands between them: 2.3 x each way.
constexpr int kManyBlocksTimeoutMs = 3'500;
// An addition joins the request to the list and keeps one of each: with a
// list of 240,000 (near a reply's records) some 270,000 securities, a repeat
// check of them written as a scan of those kept some 3.6 x 10^10 compares.
// Measured: sound 2.4 s CPU, the scan 59 s.
constexpr size_t kAddRoom = 32;
constexpr size_t kAddListRecords = 240'000;
constexpr int kAddTimeoutMs = 12'000;
// A group of 100,000 (each group security's market the answer writes as a
// code, two bytes longer than the stored id the budget counts, within the
// answer's slack up to about 130,000): some 125,000 securities joined.
// Measured: sound 1.1 s CPU, the scan 14.7 s; deadline between: 3.6 x each.
constexpr size_t kAddGroupRecords = 100'000;
constexpr int kAddGroupTimeoutMs = 4'000;
// Securities in a list of short codes held by the service: as many as a sound
// call reads in a few tenths of a second and within the allocation bound
// (each security allocates a few hundred bytes on its way).
constexpr size_t kShortListRecords = 25'000;
// A list a request's securities are removed from: each listed security
// looked up among the request's 29,000, so that a lookup written as a scan
// does some 10^9 compares.
constexpr size_t kRemoveListRecords = 60'000;

// The code of the i-th short security, and its market: the cloud's id in a
// stored list, the market code in a request.
std::string ShortCode(size_t i) { return "s" + std::to_string(i); }
std::string_view ShortCloudMarket(size_t i) { return i % 2 ? "33" : "17"; }
std::string_view ShortMarket(size_t i) { return i % 2 ? "USZA" : "USHA"; }

// A request of many short items against a list near a reply's records: a
// deadline of its own, between the sound call's CPU and that of a pass
// quadratic in the items (the figures beside each deadline above).
void Quick(Shape& s, int timeout_ms) { s.timeout_ms = timeout_ms; }

// "code|code|...,market|market|..." of the short securities [from, from + n).
std::string ShortList(size_t from, size_t n) {
  std::string codes, markets;
  codes.reserve(n * 8);
  markets.reserve(n * 3);
  for (size_t i = from; i < from + n; ++i) {
    if (i > from) {
      codes += '|';
      markets += '|';
    }
    codes += ShortCode(i);
    markets += ShortCloudMarket(i);
  }
  return codes + "," + markets;
}

// A JSON list of the short securities from `from` on, as many as fill about
// kListRequestBytes less `room` (tens of thousands).
std::string ShortRequestSecurities(size_t from, size_t room = 0) {
  std::string out = "[";
  for (size_t i = from; out.size() + room < kListRequestBytes; ++i) {
    if (i > from) out += ',';
    out += R"({"code":")" + ShortCode(i) + R"(","market":")" + std::string(ShortMarket(i)) + R"("})";
  }
  return out + "]";
}

// ---- the watchlist ----

// Securities in a scaled self-stock list, and the bytes of each code: 3,000
// x ~130 bytes, about 0.4 MB of list.
constexpr size_t kListRecords = 3'000;
constexpr size_t kListCodeBytes = 128;
// Securities of a request: 3 codes of 128 KiB (the market stays a market
// code, which the method checks), about 400 KB of request: one copy of a
// code per listed security is 375 MiB.
constexpr size_t kRequestSecurities = 3;
constexpr size_t kRequestCodeBytes = 128 * kKiB;

// "code|code|...,market|market|...": markets the cloud's ids ("17", "33") and
// now and then one the library does not know, which passes as it is.
std::string SelfStockList(size_t n, int seed) {
  std::string codes, markets;
  codes.reserve(n * (kListCodeBytes + 1));
  for (size_t i = 0; i < n; ++i) {
    if (i) {
      codes += '|';
      markets += '|';
    }
    codes += LongText(kListCodeBytes, seed * 100'000 + static_cast<int>(i % 997));
    markets += i % 7 == 3 ? LongText(48, seed) : (i % 2 ? "33" : "17");
  }
  return codes + "," + markets;
}

std::string RequestSecurities(size_t n = kRequestSecurities, size_t code_bytes = kRequestCodeBytes) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"code":)" + Quoted(LongText(code_bytes, 50 + static_cast<int>(i))) + R"(,"market":"USHA"})";
  }
  return out + "]";
}

struct WatchlistReplies {
  std::shared_ptr<const std::string> query, modify;
};

// The number cells of the self-stock replies.
struct Numbers {
  std::string version = "5", num = "3000", merge_status = "0";
};

// The self-stock service's two replies, scaled: the list of kListRecords
// securities, a pinned list, long status and alert texts.
WatchlistReplies ScaledWatchlistReplies(const Numbers& n) {
  const std::string list = Quoted(SelfStockList(kListRecords, 1));
  const std::string tops = Quoted(SelfStockList(kListRecords / 8, 2));
  const std::string msg = Quoted(LongText(64 * kKiB, 3));
  const std::string time = Quoted(LongText(4 * kKiB, 4));
  WatchlistReplies r;
  r.query = std::make_shared<const std::string>(
      R"({"status_code":0,"status_msg":)" + msg + R"(,"data":{"selfstock":)" + list + R"(,"rtime":)" + time +
      R"(,"version":)" + n.version + R"(,"num":)" + n.num + R"(,"merge_status":)" + n.merge_status +
      R"(,"alert_text":)" + Quoted(LongText(64 * kKiB, 5)) + R"(,"tops":)" + tops + "}}");
  r.modify = std::make_shared<const std::string>(
      R"({"status_code":0,"status_msg":)" + msg + R"(,"data":{"rtime":)" + time + R"(,"version":)" + n.version +
      R"(,"num":)" + n.num + R"(,"current_selfstock":)" + list + R"(,"current_tops":)" + tops + "}}");
  return r;
}

enum class Served { kQuery, kModify, kBoth };

// The self-stock service answering every query and modify with a list of
// kShortListRecords short securities (about 0.25 MB a reply).
size_t ServeShortWatchlist(Fakes& f, Served served, size_t records = kShortListRecords) {
  f.Keep<FakeCloud>(f.http);
  const std::string list = Quoted(ShortList(0, records));
  WatchlistReplies r;
  r.query = std::make_shared<const std::string>(R"({"status_code":0,"status_msg":"ok","data":{"selfstock":)" + list +
                                                R"(,"rtime":"2024-01-02 03:04:05","version":5,"num":)" +
                                                std::to_string(records) + R"(,"tops":""}})");
  r.modify = std::make_shared<const std::string>(
      R"({"status_code":0,"status_msg":"ok","data":{"rtime":"2024-01-02 03:04:05","version":6,"num":)" +
      std::to_string(records) + R"(,"current_selfstock":)" + list + R"(,"current_tops":""}})");
  f.http.SetHostHandler("usercontent", [r](const RecordedRequest& req) {
    FakeHTTPReply reply(200);
    reply.shared_body = req.path.ends_with("/query") ? r.query : r.modify;
    return reply;
  });
  switch (served) {
    case Served::kQuery: return r.query->size();
    case Served::kModify: return r.modify->size();
    case Served::kBoth: return r.query->size() + r.modify->size();
  }
  return 0;
}

// The fake cloud for the cookie, and the self-stock service answering every
// query and modify with the scaled replies. Returns the bytes a call that
// reads `served` receives.
size_t ServeWatchlist(Fakes& f, Served served, const Numbers& numbers = {}) {
  f.Keep<FakeCloud>(f.http);
  WatchlistReplies r = ScaledWatchlistReplies(numbers);
  f.http.SetHostHandler("usercontent", [r](const RecordedRequest& req) {
    FakeHTTPReply reply(200);
    reply.shared_body = req.path.ends_with("/query") ? r.query : r.modify;
    return reply;
  });
  switch (served) {
    case Served::kQuery: return r.query->size();
    case Served::kModify: return r.modify->size();
    case Served::kBoth: return r.query->size() + r.modify->size();
  }
  return 0;
}

// ---- the watchlist groups ----

// Groups in the block store: 400 groups, each a 256-byte name, a 64-byte
// second name and 4 securities of 24-byte codes: about 0.23 MB per download.
// A request text of 256 KiB or more copied into each group's record is
// 100 MiB of answer, over what the answer may hold.
constexpr int kGroups = 400;
constexpr int kFirstGroup = 100;
constexpr size_t kGroupNameBytes = 256;
constexpr size_t kGroupSecondNameBytes = 64;
constexpr size_t kGroupSecurities = 4;
constexpr size_t kGroupRequestCodeBytes = 256 * kKiB;

std::string GroupContext(int seed) {
  std::string codes, markets;
  for (size_t i = 0; i < kGroupSecurities; ++i) {
    if (i) {
      codes += '|';
      markets += '|';
    }
    codes += LongText(24, seed + static_cast<int>(i));
    markets += i % 2 ? "33" : "17";
  }
  return codes + "," + markets;
}

// Fills the fake store with the groups and an order file; returns the bytes
// of one download of it (as the fake encodes it). The group in the middle
// holds `middle_securities` short securities instead, when that is not 0.
size_t PutGroups(FakeCloud& cloud, size_t middle_securities = 0) {
  size_t bytes = 16;
  std::string order;
  for (int i = 0; i < kGroups; ++i) {
    const int id = kFirstGroup + i;
    std::string name = LongText(kGroupNameBytes, 1000 + i);
    std::string xn = LongText(kGroupSecondNameBytes, 5000 + i);
    std::string context = middle_securities > 0 && i == kGroups / 2 ? ShortList(0, middle_securities)
                                                                     : GroupContext(9000 + i);
    std::string idmsg;
    cloud::appendVarintField(idmsg, 1, static_cast<uint64_t>(id));
    cloud::EntityFileValue v{*cloud::base64GBKEncode(name), *cloud::base64GBKEncode(xn), context};
    std::string field;
    cloud::appendBytesField(field, 3, cloud::marshalEntityFile({idmsg, cloud::marshalEntityFileValue(v), 1}));
    bytes += field.size();
    cloud.PutGroup(id, std::move(name), std::move(context), 1, std::move(xn));
    order += (i ? "," : "") + std::to_string(id);
  }
  cloud.PutOrder(order, 1);
  return bytes + order.size() + 32;
}

// A change downloads the store, uploads the changed file and downloads again.
size_t ServeGroups(Fakes& f, bool change, size_t middle_securities = 0) {
  const size_t one = PutGroups(f.Keep<FakeCloud>(f.http), middle_securities);
  return change ? 2 * one + 64 : one;
}

Shape GroupShape(std::string method, std::string what, std::function<std::string()> params, bool change = true) {
  return {std::move(method), std::move(what), std::move(params), [change](Fakes& f) { return ServeGroups(f, change); }};
}

// ---- block descriptions ----

// One specific-data reply: `rows` rows, each naming block `id_of(i)` and
// holding a description of `description_bytes`.
template <typename IdOf>
std::string DescriptionReply(size_t rows, size_t description_bytes, IdOf id_of, std::string_view idx = "0",
                             std::string_view total = {}) {
  std::string out = R"({"status_code":0,"status_msg":"success","data":{"indexes":[{"index_id":"F10-ind_decription",)"
                    R"("value_type":"STRING"}],"data":[)";
  out.reserve(rows * (description_bytes + 64) + 256);
  for (size_t i = 0; i < rows; ++i) {
    if (i) out += ',';
    out += R"({"code":"48:)" + std::to_string(id_of(i)) + R"(","values":[{"idx":)" + std::string(idx) + R"(,"value":)" +
           Quoted(LongText(description_bytes, static_cast<int>(i % 1009))) + "}]}";
  }
  out += R"(],"total":)" + (total.empty() ? std::to_string(rows) : std::string(total)) + "}}";
  return out;
}

}  // namespace

std::vector<Shape> AccountShapes() {
  std::vector<Shape> out;

  // ---- account_permissions ----
  out.push_back({"account_permissions",
                 "no params; twelve flags read from the login's passport, no reply to scale",
                 {},
                 [](Fakes&) -> size_t { return 0; }});

  // ---- the watchlist ----
  out.push_back({"get_account_watchlist",
                 "a list of 3,000 securities (128-byte codes, some 48-byte unknown markets), 375 pinned, "
                 "64 KiB status and alert texts",
                 {},
                 [](Fakes& f) { return ServeWatchlist(f, Served::kQuery); }});
  out.push_back({"get_account_watchlist",
                 "the scaled list; version, num and merge_status " + std::string(kLongNumbers[2]) + ", " +
                     std::string(kLongNumbers[0]) + ", " + std::string(kLongNumbers[1]),
                 {},
                 [](Fakes& f) {
                   Numbers n{std::string(kLongNumbers[2]), std::string(kLongNumbers[0]), std::string(kLongNumbers[1])};
                   return ServeWatchlist(f, Served::kQuery, n);
                 }});
  // The version and count are whole numbers of 64 bits: a reply beyond that
  // is refused, not rounded.
  out.back().expect = "query_failed";
  out.back().limit = "invalid JSON";
  out.push_back({"add_account_watchlist_securities",
                 "3 securities of 128 KiB codes added to the scaled list (query and modify replies scaled)",
                 [] { return R"({"securities":)" + RequestSecurities() + R"(,"add_to_front":true})"; },
                 [](Fakes& f) { return ServeWatchlist(f, Served::kBoth); }});
  // The long-params call's market is a long text, which names no market.
  out.back().long_expect = "query_failed";
  out.back().long_limit = "unknown market";
  out.push_back({"add_account_watchlist_securities",
                 "about 29,000 securities of short distinct codes (1 MB of request), 4,500 of them already listed, "
                 "added to a list of 240,000 short securities (query and modify replies 2.7 MB each; timeout "
                 "12 s)",
                 [] { return R"({"securities":)" + ShortRequestSecurities(kAddListRecords - 4'500, kAddRoom) + "}"; },
                 [](Fakes& f) { return ServeShortWatchlist(f, Served::kBoth, kAddListRecords); }});
  Quick(out.back(), kAddTimeoutMs);
  out.push_back({"replace_account_watchlist_securities",
                 "3 securities of 128 KiB codes; the modify reply holds the scaled list",
                 [] { return R"({"version":5,"securities":)" + RequestSecurities() + "}"; },
                 [](Fakes& f) { return ServeWatchlist(f, Served::kModify); }});
  out.back().long_expect = "query_failed";
  out.back().long_limit = "unknown market";
  out.push_back({"replace_account_watchlist_securities",
                 "about 29,000 securities of short distinct codes (1 MB of request); the modify reply holds 25,000 "
                 "short securities",
                 [] { return R"({"version":5,"securities":)" + ShortRequestSecurities(0, 32) + "}"; },
                 [](Fakes& f) { return ServeShortWatchlist(f, Served::kModify); }});
  out.push_back({"remove_account_watchlist_securities",
                 "3 securities of 128 KiB codes removed from the scaled list (query and modify replies scaled)",
                 [] { return R"({"securities":)" + RequestSecurities() + "}"; },
                 [](Fakes& f) { return ServeWatchlist(f, Served::kBoth); }});
  out.back().long_expect = "query_failed";
  out.back().long_limit = "unknown market";
  out.push_back({"remove_account_watchlist_securities",
                 "about 29,000 securities of short distinct codes (1 MB of request), 9,000 of them listed, removed "
                 "from a list of 60,000 short securities (query and modify replies 0.6 MB each)",
                 [] { return R"({"securities":)" + ShortRequestSecurities(kRemoveListRecords - 9'000, 32) + "}"; },
                 [](Fakes& f) { return ServeShortWatchlist(f, Served::kBoth, kRemoveListRecords); }});
  out.push_back({"clear_account_watchlist", "no params; query and modify replies scaled", {}, [](Fakes& f) {
                   return ServeWatchlist(f, Served::kBoth);
                 }});

  // ---- the watchlist groups (400 groups in the store) ----
  const std::string group = std::to_string(kFirstGroup + kGroups / 2);
  out.push_back(GroupShape("get_account_watchlist_groups",
                           "no params; 400 groups of 256-byte names, 64-byte second names, 4 securities", {},
                           /*change=*/false));
  out.push_back(GroupShape("create_account_watchlist_group",
                           "a 256 KiB name and a security of a 256 KiB code, beside 400 stored groups", [] {
                             return R"({"name":)" + Quoted(LongText(256 * kKiB, 60)) + R"(,"securities":)" +
                                    RequestSecurities(1, kGroupRequestCodeBytes) + "}";
                           }));
  out.back().long_expect = "query_failed";
  out.back().long_limit = "unknown market";
  out.push_back(GroupShape("create_account_watchlist_group",
                           "a group of about 18,000 securities of short distinct codes (0.6 MB of request) beside 400 "
                           "stored groups",
                           [] { return R"({"name":"many","securities":)" + ShortRequestSecurities(0, 32) + "}"; }));
  out.push_back(GroupShape("rename_account_watchlist_group", "a 480 KiB name for one of 400 stored groups", [group] {
    return R"({"group_id":)" + group + R"(,"name":)" + Quoted(LongText(480 * kKiB, 61)) + "}";
  }));
  // The re-read after the upload fails: the snapshot uploaded stands for the
  // answer, so a name written into more groups than the one renamed shows.
  out.push_back({"rename_account_watchlist_group",
                 "a 480 KiB name for one of 400 stored groups; the re-read after the upload fails",
                 [group] { return R"({"group_id":)" + group + R"(,"name":)" + Quoted(LongText(480 * kKiB, 62)) + "}"; },
                 [](Fakes& f) {
                   FakeCloud& cloud = f.Keep<FakeCloud>(f.http);
                   const size_t one = PutGroups(cloud);
                   cloud.FailDownloads(1, 500, 1);
                   return one + 64;
                 }});
  out.push_back(GroupShape("delete_account_watchlist_group", "one of 400 stored groups deleted",
                           [group] { return R"({"group_id":)" + group + "}"; }));
  for (std::string_view method :
       {"add_account_watchlist_group_securities", "replace_account_watchlist_group_securities",
        "remove_account_watchlist_group_securities"}) {
    out.push_back(GroupShape(std::string(method), "2 securities of 256 KiB codes, one of 400 stored groups", [group] {
      return R"({"group_id":)" + group + R"(,"securities":)" + RequestSecurities(2, kGroupRequestCodeBytes) + "}";
    }));
    out.back().long_expect = "query_failed";
    out.back().long_limit = "unknown market";
    // Tens of thousands of short securities against a group of thousands, some
    // of them in it (an addition de-duplicates the request and the group
    // together: a short deadline).
    const bool adds = method.starts_with("add");
    out.push_back({std::string(method),
                   adds ? "about 29,000 securities of short distinct codes (1 MB of request), 4,500 of them in the "
                          "group of 100,000 short securities among 400 stored groups (timeout 4 s)"
                        : "about 29,000 securities of short distinct codes (1 MB of request), 9,000 of them in the "
                          "group of 25,000 short securities among 400 stored groups",
                   [group, adds] {
                     return R"({"group_id":)" + group + R"(,"securities":)" +
                            (adds ? ShortRequestSecurities(kAddGroupRecords - 4'500, kAddRoom)
                                  : ShortRequestSecurities(kShortListRecords - 9'000, 64)) +
                            "}";
                   },
                   [adds](Fakes& f) { return ServeGroups(f, true, adds ? kAddGroupRecords : kShortListRecords); }});
    if (adds) Quick(out.back(), kAddGroupTimeoutMs);
  }

  // ---- block descriptions ----
  // The request's block (name and pinyin, 960 KiB) belongs in every row that
  // names it: 5,000 rows of one block. Copied uncounted into each row it is
  // 4.7 GB.
  out.push_back(
      {"list_block_descriptions",
       "one block with a 640 KiB name and a 320 KiB pinyin; 5,000 rows naming it, 8-byte descriptions",
       [] {
         return R"({"blocks":[{"id":885001,"name":)" + Quoted(LongText(640 * kKiB, 70)) + R"(,"pinyin":)" +
                Quoted(LongText(320 * kKiB, 71)) + "}]}";
       },
       [](Fakes& f) { return ServeDataQuery(f, DescriptionReply(5'000, 8, [](size_t) { return 885001; })); }});
  // Every row's copy of the block counts: the text limit (the long-params
  // call's too, with the same reply).
  out.back().expect = out.back().long_expect = "query_failed";
  out.back().limit = out.back().long_limit = "reply text size";
  Tag(out.back(), "text per reply", "JSON of the cloud");
  // Counting its way there (and its long-params call) takes up to 0.8 s of
  // CPU on a loaded machine: not what it is about, a generous deadline.
  out.back().timeout_ms = kTextLimitTimeoutMs;
  // Many blocks, each named by its own row with a long description.
  out.push_back({"list_block_descriptions",
                 "1,000 blocks with 256-byte names and 64-byte pinyins; 1,000 rows of 1 KiB descriptions",
                 [] {
                   std::string blocks;
                   for (int i = 0; i < 1'000; ++i) {
                     blocks += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(800'000 + i) + R"(,"name":)" +
                               Quoted(LongText(256, 80 + i)) + R"(,"pinyin":)" + Quoted(LongText(64, 90 + i)) + "}";
                   }
                   return R"({"blocks":[)" + blocks + "]}";
                 },
                 [](Fakes& f) {
                   return ServeDataQuery(
                       f, DescriptionReply(1'000, kKiB, [](size_t i) { return 800'000 + static_cast<int>(i); }));
                 }});
  // The descriptions are the reply's JSON texts, taken once as they are.
  out.back().reply_text_counted = false;
  out.push_back({"list_block_descriptions",
                 "one block with a 64 KiB name; 2,000 rows with idx " + std::string(kLongNumbers[1]) + ", total " +
                     std::string(kLongNumbers[2]),
                 [] { return R"({"blocks":[{"id":885001,"name":)" + Quoted(LongText(64 * kKiB, 72)) + "}]}"; },
                 [](Fakes& f) {
                   return ServeDataQuery(
                       f, DescriptionReply(
                              2'000, 64, [](size_t) { return 885001; }, kLongNumbers[1], kLongNumbers[2]));
                 }});
  // A row's idx and the total are whole numbers: beyond 64 bits they are
  // refused.
  out.back().expect = "query_failed";
  out.back().limit = "invalid JSON";
  // Tens of thousands of short blocks, and rows near the record limit each
  // matched to the block it names.
  out.push_back({"list_block_descriptions",
                 "60,000 blocks with ids only (0.8 MB of request); 120,000 rows naming the last 1,000 of them, "
                 "8-byte descriptions (timeout 3.5 s)",
                 [] {
                   std::string blocks;
                   for (size_t i = 0; i < kManyBlocks; ++i) {
                     blocks += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(800'000 + i) + "}";
                   }
                   return R"({"blocks":[)" + blocks + "]}";
                 },
                 [](Fakes& f) {
                   return ServeDataQuery(f, DescriptionReply(kManyBlockRows, 8, [](size_t i) {
                                           return 800'000 + static_cast<int>(kManyBlocks - 1 - (i * 7) % kLastBlocks);
                                         }));
                 }});
  out.back().reply_text_counted = false;
  Quick(out.back(), kManyBlocksTimeoutMs);
  return out;
}

}  // namespace quote::testing::sweep
