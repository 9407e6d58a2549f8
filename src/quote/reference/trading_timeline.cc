/*
 * Serves two reference requests. The trading timeline sends request id 209 with a random
 * seven-digit instance through an HxFile query. It finds where the key=value text starts in the
 * reply's extension bytes, reads the keys (lower-cased, a later line winning) into scalars and two
 * integer lists, and builds one point per list place. Readiness sends request id 260 through a
 * packet query; its callback checks the packet head's type and decodes the body text. Fields split
 * at '&', LF and ';' give timeindexinit and timeindexday, and the market is ready unless
 * timeindexinit is fail.
 */
#include "quote/reference/trading_timeline.h"

#include <array>
#include <unordered_map>

#include "internal/codec/random.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"
#include "quote/reference/reference_text.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kTimelineRequestFields = std::to_array<json::Field<SecurityTradingTimelineRequest>>({
    json::F<&SecurityTradingTimelineRequest::security>("security"),
});

constexpr auto kReadinessRequestFields = std::to_array<json::Field<MarketTimelineReadinessRequest>>({
    json::F<&MarketTimelineReadinessRequest::market>("market"),
    json::F<&MarketTimelineReadinessRequest::time_index_day>("time_index_day"),
});

constexpr auto kPointJson = std::to_array<JsonOut<SecurityTradingTimelinePoint>>({
    Out<&SecurityTradingTimelinePoint::index>("index"),
    Out<&SecurityTradingTimelinePoint::trade_date>("trade_date", kOmitEmpty),
    Out<&SecurityTradingTimelinePoint::time>("time", kOmitEmpty),
    Out<&SecurityTradingTimelinePoint::auction_time>("auction_time", kOmitEmpty),
    Out<&SecurityTradingTimelinePoint::time_index>("time_index", kOmitEmpty),
});

constexpr auto kTimelineJson = std::to_array<JsonOut<SecurityTradingTimeline>>({
    Out<&SecurityTradingTimeline::security>("security"),
    Out<&SecurityTradingTimeline::trade_date>("trade_date", kOmitEmpty),
    Out<&SecurityTradingTimeline::market_timezone>("market_timezone", kOmitEmpty),
    Out<&SecurityTradingTimeline::daylight>("daylight", kOmitEmpty),
    Out<&SecurityTradingTimeline::new_minute>("new_minute", kOmitEmpty),
    Out<&SecurityTradingTimeline::auction_times>("auction_times", kOmitEmpty),
    Out<&SecurityTradingTimeline::time_indexes>("time_indexes", kOmitEmpty),
    Out<&SecurityTradingTimeline::items>("items", kOmitEmpty),
    Out<&SecurityTradingTimeline::source_text>("source_text", kOmitEmpty),
});

// ready and source_text are written even when false or empty.
constexpr auto kReadinessJson = std::to_array<JsonOut<MarketTimelineReadinessResult>>({
    Out<&MarketTimelineReadinessResult::market>("market"),
    Out<&MarketTimelineReadinessResult::time_index_day>("time_index_day"),
    Out<&MarketTimelineReadinessResult::ready>("ready"),
    Out<&MarketTimelineReadinessResult::status>("status", kOmitEmpty),
    Out<&MarketTimelineReadinessResult::response_time_index_day>("response_time_index_day", kOmitEmpty),
    Out<&MarketTimelineReadinessResult::source_text>("source_text"),
});

// The reply packet's head must carry this type, the same number as the request's id.
constexpr uint32_t kReadinessPacketType = 260;

// ---- text helpers ----

std::string_view trimNUL(std::string_view s) {
  // Cuts only NUL bytes from both ends; an all-NUL text gives an empty view.
  size_t b = s.find_first_not_of('\0');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of('\0') - b + 1);
}

std::string_view trimTrailingCommas(std::string_view s) {
  while (!s.empty() && s.back() == ',') s.remove_suffix(1);
  return s;
}

bool isNameByte(char c) {
  // ASCII letters, digits and '_' only, so bytes of other encodings never start a key.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first position whose byte can start a name and whose line holds its
// first '=' 1 to 47 bytes further on. The search is linear and draws steps by
// the bytes it passes, so a payload of megabytes of lines without one ends at
// the call's deadline.
Result<size_t> guessTimelineTextStart(std::string_view s) {
  constexpr size_t kMaxKeyLen = 47;
  constexpr std::string_view kStops("=\r\n\0", 4);
  // The first '=' or line end after p, kept across positions so the search is linear.
  size_t stop = 0;
  for (size_t p = 0; p < s.size(); ++p) {
    // stop is searched again only once p reaches it, and the search starts at p + 1, so the byte
    // at p is never its own stop.
    if (stop <= p) {
      stop = s.find_first_of(kStops, p + 1);
      QUOTE_TRY(budget::StepBytes((stop == std::string_view::npos ? s.size() : stop) - p));
    }
    // With no '=' or line end left after p, no later position can match.
    if (stop == std::string_view::npos) break;
    // Example: in "--ab=1", positions 0 and 1 are not name bytes; position 2 sees '=' two bytes on
    // and is returned. A stop at CR, LF or NUL fails every position before it.
    if (isNameByte(s[p]) && s[stop] == '=' && stop - p <= kMaxKeyLen) return p;
  }
  return std::string_view::npos;
}

// Adds the pair, or replaces the value of an earlier pair of that key (which
// keeps its place); the index finds the earlier one without a scan.
void setPair(std::vector<std::pair<std::string, std::string>>& out, std::unordered_map<std::string, size_t>& index,
             std::string key, std::string value) {
  // Example: pairs (a,1), (b,2), then (a,3) leave a=3 still before b=2.
  auto [at, added] = index.try_emplace(key, out.size());
  if (added) {
    out.emplace_back(std::move(key), std::move(value));
  } else {
    out[at->second].second = std::move(value);
  }
}

// key (trimmed, lower-cased) -> value (trimmed, trailing commas cut); a later line wins.
Result<std::vector<std::pair<std::string, std::string>>> parseTimelineKeyValues(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_map<std::string, size_t> index;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    QUOTE_TRY(budget::StepBytes(end - pos));
    std::string_view line = TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    size_t eq = line.find('=');
    // Lines without '=' are dropped; a line such as "=5" keeps an empty key.
    if (eq == std::string_view::npos) continue;
    std::string key = ToLowerASCII(TrimSpace(line.substr(0, eq)));
    std::string value(trimTrailingCommas(TrimSpace(line.substr(eq + 1))));
    setPair(out, index, std::move(key), std::move(value));
  }
  return out;
}

Result<int64_t> parseTimelineInt64(std::string_view v) {
  // An empty value, as for a key not in the reply, reads as 0; otherwise the whole trimmed text
  // must be a decimal integer.
  v = TrimSpace(trimTrailingCommas(v));
  if (v.empty()) return int64_t{0};
  return parseDecimalText(v);
}

// Each place of a list becomes a point, a record of the reply (counted when
// the points are built): a list longer than a reply may hold records fails at
// its first place past the limit, before it is read whole.
Result<std::vector<int64_t>> parseTimelineInt64List(std::string_view v) {
  std::vector<int64_t> out;
  if (TrimSpace(v).empty()) return out;
  size_t from = 0;
  // Running while from <= size reads the piece after the last comma; empty pieces, as in "1,,2",
  // are skipped.
  while (from <= v.size()) {
    QUOTE_TRY(budget::Step());
    size_t comma = v.find(',', from);
    if (comma == std::string_view::npos) comma = v.size();
    std::string_view piece = TrimSpace(v.substr(from, comma - from));
    from = comma + 1;
    if (piece.empty()) continue;
    // Inside a call's budget this fails (the count with this place is past
    // the limit, so nothing is added); outside one the list goes on.
    if (out.size() == budget::kMaxRecords) QUOTE_TRY(budget::Records(out.size() + 1));
    QUOTE_ASSIGN_OR_RETURN(int64_t n, parseTimelineInt64(piece));
    out.push_back(n);
  }
  return out;
}

// One point per place of the longer list: the reply's records, counted before they are built.
Result<std::vector<SecurityTradingTimelinePoint>> buildTimelineInfoPoints(const SecurityTradingTimeline& t) {
  std::vector<SecurityTradingTimelinePoint> out;
  const size_t n = std::max(t.auction_times.size(), t.time_indexes.size());
  QUOTE_TRY(budget::Records(n));
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    QUOTE_TRY(budget::Step());
    SecurityTradingTimelinePoint& p = out.emplace_back();
    p.index = static_cast<int64_t>(i) + 1;
    p.trade_date = t.trade_date;
    // Indexes start at 1. time and auction_time both take the auction place, and places past the
    // shorter list leave that list's fields unset. Example: three auction times and two time
    // indexes give three points, the third without a time_index.
    if (i < t.auction_times.size()) p.time = p.auction_time = t.auction_times[i];
    if (i < t.time_indexes.size()) p.time_index = t.time_indexes[i];
  }
  return out;
}

// The readiness fields split at '&', LF and ';' in text order, each given to
// f(key, value) (a later key wins where the caller keeps one). The pass draws
// steps by each field's bytes: a reply of millions of fields ends at the
// call's deadline.
template <typename F>
Status eachMarketTimelineReadinessValue(std::string_view text, F&& f) {
  std::string s(text);
  // CRLF becomes LF first so that a line end is a single separator; the copy leaves the caller's
  // text unchanged.
  QUOTE_TRY(ReplaceAll(s, "\r\n", "\n"));
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find_first_of("&\n;", pos);
    if (end == std::string::npos) end = s.size();
    QUOTE_TRY(budget::StepBytes(end - pos));
    std::string_view field = std::string_view(s).substr(pos, end - pos);
    pos = end + 1;
    // A lone CR left at the end of a field is dropped from the field and from its value.
    if (field.ends_with('\r')) field.remove_suffix(1);
    size_t eq = field.find('=');
    // Fields without '=' or with nothing before it are skipped, as are keys that trim to empty.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = field.substr(eq + 1);
    if (value.ends_with('\r')) value.remove_suffix(1);
    std::string_view key = TrimSpace(trimNUL(field.substr(0, eq)));
    if (key.empty()) continue;
    f(key, TrimSpace(trimNUL(value)));
  }
  return {};
}

}  // namespace

void SecurityTradingTimelinePoint::Write(JsonWriter& w) const { writeRecord(w, *this, kPointJson); }
void SecurityTradingTimeline::Write(JsonWriter& w) const { writeRecord(w, *this, kTimelineJson); }
void MarketTimelineReadinessResult::Write(JsonWriter& w) const { writeRecord(w, *this, kReadinessJson); }

// ---- trading timeline ----

Result<std::string> buildTimelineInfoReq(const Security& security) {
  // Normalizes the security, checks code and market for the request text, and sends id 209 with a
  // random seven-digit instance. If the random digits fail, the instance is sent empty and the
  // call goes on.
  QUOTE_ASSIGN_OR_RETURN(Security s, normalizedSecurity(security));
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", s.code));
  QUOTE_TRY(protocol::checkRequestTextValue("security.market", s.market.String()));
  auto digits = codec::randDecimalString(7, true);
  return protocol::buildRequestText(
      {{"id", 209}, {"instance", digits ? *digits : std::string()}, {"code", s.code}, {"market", s.market.String()}});
}

// Cuts NULs, then starts the text at the earliest of six lower-case markers, matched
// case-sensitively, and falls back to guessTimelineTextStart when none is found. Everything before
// the start is dropped. Example: "xx daylight=0", a line end, "tradedate=1" starts at "daylight=".
// No start, or an empty rest, gives an empty optional rather than an error.
Result<std::optional<std::string>> timelineInfoTextFromPayload(Bytes payload) {
  // Every search below is a pass over the payload: each draws its steps first.
  QUOTE_TRY(budget::StepBytes(payload.size()));
  std::string_view s = trimNUL(AsText(payload));
  if (s.empty()) return std::optional<std::string>();
  constexpr std::array<std::string_view, 6> kMarkers = {
      "auctiontime=", "daylight=", "markettimezone=", "newminute=", "timeindex=", "tradedate="};
  size_t start = std::string_view::npos;
  for (std::string_view m : kMarkers) {
    QUOTE_TRY(budget::StepBytes(s.size()));
    // npos is the largest size_t, so min keeps the earliest marker found.
    start = std::min(start, s.find(m));
  }
  if (start == std::string_view::npos) {
    QUOTE_ASSIGN_OR_RETURN(start, guessTimelineTextStart(s));
  }
  if (start == std::string_view::npos) return std::optional<std::string>();
  QUOTE_TRY(budget::StepBytes(s.size() - start));
  std::string_view text = TrimSpace(trimNUL(s.substr(start)));
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

// Keys missing from the text read as 0 or an empty list, and a key that fails to parse returns an
// error named after it. newminute is true for any non-zero value. The points are built after both
// lists; the text is counted and kept last.
Result<SecurityTradingTimeline> parseTimelineInfoText(std::string text) {
  QUOTE_ASSIGN_OR_RETURN(auto values, parseTimelineKeyValues(text));
  // A linear lookup over the parsed pairs; their keys were lower-cased, so the names asked for
  // here are lower case.
  auto value = [&values](std::string_view key) -> std::string_view {
    for (const auto& [k, v] : values) {
      if (k == key) return v;
    }
    return {};
  };
  auto wrap = [](std::string_view key, const Error& e) { return Error::Wrap(key, e); };
  SecurityTradingTimeline out;
  auto tradeDate = parseTimelineInt64(value("tradedate"));
  if (!tradeDate) return wrap("tradedate", tradeDate.error());
  auto zone = parseTimelineInt64(value("markettimezone"));
  if (!zone) return wrap("markettimezone", zone.error());
  auto daylight = parseTimelineInt64(value("daylight"));
  if (!daylight) return wrap("daylight", daylight.error());
  auto newMinute = parseTimelineInt64(value("newminute"));
  if (!newMinute) return wrap("newminute", newMinute.error());
  auto auction = parseTimelineInt64List(value("auctiontime"));
  if (!auction) return wrap("auctiontime", auction.error());
  auto index = parseTimelineInt64List(value("timeindex"));
  if (!index) return wrap("timeindex", index.error());
  out.trade_date = *tradeDate;
  out.market_timezone = *zone;
  out.daylight = *daylight;
  out.new_minute = *newMinute != 0;
  out.auction_times = std::move(*auction);
  out.time_indexes = std::move(*index);
  QUOTE_ASSIGN_OR_RETURN(out.items, buildTimelineInfoPoints(out));
  QUOTE_TRY(budget::Text(text.size()));
  out.source_text = std::move(text);
  return out;
}

Result<SecurityTradingTimeline> getSecurityTradingTimeline(const Context& ctx,
                                                           const SecurityTradingTimelineRequest& req,
                                                           const HxFileQuery& query) {
  // Fails when the extension is not a non-empty byte list or holds no timeline text. The result's
  // security is the request's trimmed code and market, not the normalized form that was sent.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildTimelineInfoReq(req.security));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
  const auto* payload = hx.extension.GetIf<ByteList>();
  if (payload == nullptr || payload->empty()) return Error::New("timeline info response data missing");
  QUOTE_ASSIGN_OR_RETURN(std::optional<std::string> found,
                         timelineInfoTextFromPayload(Bytes(payload->data(), payload->size())));
  if (!found) return Error::New("timeline info text missing");
  QUOTE_ASSIGN_OR_RETURN(SecurityTradingTimeline out, parseTimelineInfoText(std::move(*found)));
  QUOTE_TRY(budget::Text(TrimSpace(req.security.code).size() + TrimSpace(req.security.market.String()).size()));
  out.security = Security{std::string(TrimSpace(req.security.code)), Market(TrimSpace(req.security.market.String()))};
  return out;
}

// ---- timeline readiness ----

std::string normalizeMarketTimelineReadinessMarket(std::string_view market) {
  // Upper-cases the trimmed market and, for three or more characters starting with 'U', keeps the
  // two after it. Example: " usha " gives "SH", while "US" stays "US".
  std::string m = ToUpperASCII(TrimSpace(market));
  if (m.size() >= 3 && m[0] == 'U') return m.substr(1, 2);
  return m;
}

Result<std::string> buildMarketTimelineReadinessRequest(std::string_view marketForm, std::string_view day) {
  // marketForm is expected already trimmed, while day is trimmed here; both must be non-empty and
  // pass the request text check.
  day = TrimSpace(day);
  if (marketForm.empty()) return Error::New("market is required");
  if (day.empty()) return Error::New("time_index_day is required");
  QUOTE_TRY(protocol::checkRequestTextValue("market", marketForm));
  QUOTE_TRY(protocol::checkRequestTextValue("time_index_day", day));
  auto digits = codec::randDecimalString(7, true);
  return protocol::buildRequestText({{"id", 260},
                                     {"market", marketForm},
                                     {"timeindexday", day},
                                     {"zipversion", "2"},
                                     {"instance", digits ? *digits : std::string()}});
}

Result<std::string> parseMarketTimelineReadinessPacket(const marketwire::Packet& pkt) {
  // Reads at most pkt.n body bytes, and none when n is zero or negative, so a short or empty body
  // fails before the head is parsed.
  const size_t n = pkt.n > 0 ? std::min<size_t>(static_cast<size_t>(pkt.n), pkt.body.size()) : 0;
  Bytes body = pkt.body.bytes().first(n);
  if (body.size() < marketwire::kPacketHeadLen) {
    return Error::New("market time index packet shorter than packet head");
  }
  marketwire::PacketHead head;
  QUOTE_TRY(marketwire::ParsePacketHead(body, &head));
  if (head.packet_type != kReadinessPacketType) {
    return Error::New("unexpected market time index response packet type: " + std::to_string(head.packet_type));
  }
  // A head with no data gives an empty text, which the text parse returns early on.
  if (head.data_length == 0) return std::string();
  return decodeInfoResponseText(body.subspan(marketwire::kPacketHeadLen));
}

Result<MarketTimelineReadinessResult> parseMarketTimelineReadinessText(std::string_view text) {
  // Trims control bytes and keeps the trimmed text as source_text; an empty text returns before
  // ready is set.
  MarketTimelineReadinessResult out;
  text = trimControl(text);
  out.source_text = std::string(text);
  if (text.empty()) return out;
  // Only the two keys read are kept, each its last value.
  bool haveInit = false;
  QUOTE_TRY(eachMarketTimelineReadinessValue(text, [&](std::string_view k, std::string_view v) {
    if (k == "timeindexinit") {
      out.status = v;
      haveInit = true;
    }
    if (k == "timeindexday") out.response_time_index_day = v;
  }));
  // Ready unless a timeindexinit field was seen and its last value is fail, in any case. Example:
  // timeindexinit=FAIL gives not ready; no timeindexinit, or timeindexinit=ok, gives ready.
  out.ready = !haveInit || ToLowerASCII(out.status) != "fail";
  return out;
}

Result<MarketTimelineReadinessResult> checkMarketTimelineReadiness(const Context& ctx,
                                                                   const MarketTimelineReadinessRequest& req,
                                                                   const PacketQuery& query) {
  std::string market = normalizeMarketTimelineReadinessMarket(req.market.String());
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildMarketTimelineReadinessRequest(market, req.time_index_day));
  std::string reply;
  // The callback replaces reply each time it runs, so the last packet it sees wins; if it never
  // runs, reply stays empty and the text parse takes its empty case.
  QUOTE_TRY(query(ctx, text, [&reply](marketwire::Packet& pkt) -> Status {
    QUOTE_ASSIGN_OR_RETURN(reply, parseMarketTimelineReadinessPacket(pkt));
    return {};
  }));
  QUOTE_ASSIGN_OR_RETURN(MarketTimelineReadinessResult out, parseMarketTimelineReadinessText(reply));
  // The reply's texts and the request's market and day, as kept.
  QUOTE_TRY(budget::Text(out.source_text.size() + out.status.size() + out.response_time_index_day.size() +
                         market.size() + TrimSpace(req.time_index_day).size()));
  // The result carries the normalized market that was sent and the day as trimmed.
  out.market = std::move(market);
  out.time_index_day = std::string(TrimSpace(req.time_index_day));
  return out;
}

Result<SecurityTradingTimeline> Client::GetSecurityTradingTimeline(const Context& ctx,
                                                                   const SecurityTradingTimelineRequest& req) {
  // Runs the method over the client's HxFile road.
  return getSecurityTradingTimeline(ctx, req, hxFileRoad());
}

Result<MarketTimelineReadinessResult> Client::CheckMarketTimelineReadiness(const Context& ctx,
                                                                           const MarketTimelineReadinessRequest& req) {
  // Runs the method over the client's packet road.
  return checkMarketTimelineReadiness(ctx, req, packetRoad());
}

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityTradingTimelineRequest& out) {
  // Reads security by the name listed in kTimelineRequestFields.
  return DecodeObject(v, out, kTimelineRequestFields);
}
Status DecodeValue(const RawValue& v, MarketTimelineReadinessRequest& out) {
  // Reads market and time_index_day by the names listed in kReadinessRequestFields.
  return DecodeObject(v, out, kReadinessRequestFields);
}
}  // namespace quote::json
