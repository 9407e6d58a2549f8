/*
 * Decodes unusual-movement events from two wire formats and serves the two market listing methods
 * built on them. A market_recent listing builds an "id=1701" text, sends it through the hx query
 * and decodes rows keyed by field name. A security_scoped listing normalizes each security, checks
 * that it shares the request market's old id, builds LF-joined V3 lines and decodes numbered hq
 * records, first the file's own rows and then each row group. Each decoded row charges a budget
 * step, and the texts each event keeps are charged to budget::Text; a budget error stops the
 * decode. After decoding, events that name no market take the trimmed request market.
 */
#include "quote/events/short_term_events.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "internal/codec/random.h"
#include "internal/protocol/field_names.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "quote/core/road.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// ---- request records ----

constexpr auto kMarketShortTermEventsFields = std::to_array<json::Field<MarketShortTermEventsRequest>>({
    json::F<&MarketShortTermEventsRequest::market>("market"),
    json::F<&MarketShortTermEventsRequest::mode>("mode"),
    json::F<&MarketShortTermEventsRequest::securities>("securities"),
    json::F<&MarketShortTermEventsRequest::max_count>("max_count"),
    json::F<&MarketShortTermEventsRequest::before_timestamp_micros>("before_timestamp_micros"),
});
constexpr auto kCallAuctionUnusualEventsFields = std::to_array<json::Field<CallAuctionUnusualEventsRequest>>({
    json::F<&CallAuctionUnusualEventsRequest::market>("market"),
    json::F<&CallAuctionUnusualEventsRequest::trade_date>("trade_date"),
});

// ---- the event record ----

constexpr auto kShortTermEventJson = std::to_array<JsonOut<ShortTermEvent>>({
    Out<&ShortTermEvent::time>("time"),
    Out<&ShortTermEvent::timestamp_micros>("timestamp_micros", kOmitEmpty),
    Out<&ShortTermEvent::security>("security"),
    Out<&ShortTermEvent::name>("name", kOmitEmpty),
    Out<&ShortTermEvent::price>("price", kOmitEmpty),
    Out<&ShortTermEvent::number>("number", kOmitEmpty),
    Out<&ShortTermEvent::gains>("gains", kOmitEmpty),
    Out<&ShortTermEvent::status>("status", kOmitEmpty),
    Out<&ShortTermEvent::volume>("volume", kOmitEmpty),
    Out<&ShortTermEvent::turnover>("turnover", kOmitEmpty),
    Out<&ShortTermEvent::event_type>("event_type", kOmitEmpty),
    Out<&ShortTermEvent::event_name>("event_name", kOmitEmpty),
    Out<&ShortTermEvent::description>("description", kOmitEmpty),
});

// Types whose hq field 19 is divided by 100 in decodeShortTermEventHqRow.
// buildShortTermEventScaledNumberTypes compares this array's size with the deduplicated set, so a
// repeated entry here is reported as a duplicate.
constexpr std::array<uint32_t, 16> kScaledNumberTypes = {
    592572, 592573, 592574, 592575, 133990, 133991, 133994, 133995,
    133794, 133795, 133796, 133797, 133996, 133997, 133998, 133999,
};

// The start-up set, sorted for binary search.
const std::vector<uint32_t>& scaledNumberTypes() {
  // A function-local static, so the sorted set is built once, on the first call from either the
  // lookup or the start-up check, and C++ guarantees that initialization runs once even under
  // concurrent first calls.
  static const std::vector<uint32_t> set = [] {
    std::vector<uint32_t> s(kScaledNumberTypes.begin(), kScaledNumberTypes.end());
    std::sort(s.begin(), s.end());
    // Duplicates are erased, so the set can end up shorter than the array; that size difference is
    // the only duplicate signal the start-up check has.
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
  }();
  return set;
}

// Used whenever a request's max_count is 0 or negative, in both the 1701 text and the V3 maxcount
// line.
constexpr int64_t kDefaultMaxCount = 200;
constexpr int64_t kMarketShortTermEventsReqID = 1701;
constexpr int64_t kCallAuctionUnusualEventsReqID = 1703;
// Length of the random decimal instance id sent in both the 1703 text and the V3 instid line.
constexpr int kInstanceDigits = 8;

// Hq record fields.
constexpr uint32_t kFieldMicros = 199;
constexpr uint32_t kFieldEventType = 61;
// The numbers 19, 17, 18 and 64 also appear literally in the decode error prefixes, so changing an
// id here leaves those messages naming the old field.
constexpr uint32_t kFieldNumber = 19;
constexpr uint32_t kFieldPrice = 17;
constexpr uint32_t kFieldGains = 18;
constexpr uint32_t kFieldStatus = 64;

// ---- key readers of rows keyed by field name (absent and null alike) ----

const Value* presentKey(const NamedRow& row, std::string_view key) {
  // A missing key and a present-but-absent value both give nullptr, so callers fall back to their
  // zero default in either case.
  auto it = row.find(key);
  if (it == row.end() || it->second.IsAbsent()) return nullptr;
  return &it->second;
}

// Only a missing or absent value defaults to empty; a present value that asString rejects returns
// asString's error.
Result<std::string> optionalStringKey(const NamedRow& row, std::string_view key) {
  const Value* v = presentKey(row, key);
  if (v == nullptr) return std::string();
  return asString(*v);
}

Result<double> optionalFloat64Key(const NamedRow& row, std::string_view key) {
  const Value* v = presentKey(row, key);
  if (v == nullptr) return 0.0;
  return asFloat64(*v);
}

// Keys are tried in order and the first present one wins, e.g. with {"time", "unknown_field_1"} a
// row holding both uses "time".
const Value* firstKey(const NamedRow& row, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const Value* v = presentKey(row, k)) return v;
  }
  return nullptr;
}

Result<std::string> firstStringKey(const NamedRow& row, std::initializer_list<std::string_view> keys) {
  const Value* v = firstKey(row, keys);
  if (v == nullptr) return std::string();
  return asString(*v);
}

Result<int64_t> firstInt64Key(const NamedRow& row, std::initializer_list<std::string_view> keys) {
  const Value* v = firstKey(row, keys);
  if (v == nullptr) return int64_t{0};
  return asInt64(*v);
}

Result<uint32_t> firstUint32Key(const NamedRow& row, std::initializer_list<std::string_view> keys) {
  const Value* v = firstKey(row, keys);
  if (v == nullptr) return uint32_t{0};
  return asUint32(*v);
}

// The same absent-means-zero rule as the named-row readers, but keyed by numeric field id in an hq
// record.
Result<int64_t> optionalInt64Field(const FieldRow& row, uint32_t fieldId) {
  auto it = row.find(fieldId);
  if (it == row.end() || it->second.IsAbsent()) return int64_t{0};
  return asInt64(it->second);
}

Error wrapf(std::string prefix, const Error& cause) { return Error::Wrap(std::move(prefix), cause); }

// Unix microseconds, the remainder kept as a non-negative fraction.
Time localFromUnixMicros(int64_t micros) {
  // C++ division truncates toward zero, so negative input needs a borrow. Example: -1500000 gives
  // sec -1 and rem -500000, which becomes sec -2 and rem 500000, i.e. -2 s plus 0.5 s.
  int64_t sec = micros / 1000000;
  int64_t rem = micros % 1000000;
  if (rem < 0) {
    sec -= 1;
    rem += 1000000;
  }
  // rem is below 1000000, so rem * 1000 nanoseconds stays below 1e9 and fits int32.
  return Time::LocalFromUnix(sec, static_cast<int32_t>(rem * 1000));
}

Status appendShortTermEventHqRows(std::vector<ShortTermEvent>& out, const std::vector<FieldRow>& rows,
                                  const FieldRow* extensions, const marketwire::HqFileIndex* index) {
  // The index in the error counts within this slice of rows, so it restarts at 0 for each row
  // group.
  for (size_t i = 0; i < rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    auto ev = decodeShortTermEventHqRow(&rows[i], extensions, index);
    if (!ev) return wrapf("decode short-term event HQ row " + std::to_string(i), ev.error());
    out.push_back(std::move(*ev));
  }
  return {};
}

// Caller text in a V3 line: a separator would add a line, a field, a code or
// a group of its own.
Status checkV3LineValue(std::string_view path, std::string_view value) {
  // The explicit length 10 keeps the NUL in the character set; constructing from the literal as a
  // C string would stop before it.
  if (value.find_first_of(std::string_view("&=,;()\r\n\0", 10)) != std::string_view::npos) {
    return Error::New(std::string(path) + " must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL");
  }
  return {};
}

Result<std::string> instanceDigits() { return codec::randDecimalString(kInstanceDigits, true); }

// Example: 0 or -5 give 200; 50 stays 50.
int64_t effectiveMaxCount(int64_t maxCount) { return maxCount <= 0 ? kDefaultMaxCount : maxCount; }

// The old market id a market text names: a decimal id as it is, a market
// code (any case, surrounding blanks) through the dictionary.
std::optional<int64_t> marketOldIDOf(std::string_view market) {
  std::string_view m = TrimSpace(market);
  // Example: " 17 " trims to "17" and is parsed as a number; "usha" or "USHA" goes through the
  // market dictionary instead.
  if (!m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return parseDecimalInt64(m);
  }
  return marketOldIDByCode(m);
}

// A request security belongs to the request market when both name the same
// old market id, however each is spelled ("17", "usha", "USHA"); the server is
// asked for its code under that id only, so a security of another market
// would come back labelled with the wrong market.
Status checkSecurityMarket(const Security& s, std::string_view requestMarketID, std::string_view requestMarket) {
  // An unresolvable market on either side also fails the match, so a security with an unknown
  // market code is rejected even when the request market is valid.
  auto id = marketOldIDOf(s.market.String());
  auto want = marketOldIDOf(requestMarketID);
  if (id && want && *id == *want) return {};
  return Error::New("code " + QuoteText(s.code) + " market " + s.market.String() + " does not match request market " +
                    std::string(requestMarket));
}

Result<std::vector<ShortTermEvent>> queryShortTermEvents(const Context& ctx, std::string_view text,
                                                         const HxFileQuery& hx) {
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile file, hx(ctx, text));
  return parseShortTermEventsHxFile(&file);
}

}  // namespace

// Which members are skipped when empty follows the kOmitEmpty flags in kShortTermEventJson.
void ShortTermEvent::Write(JsonWriter& w) const { writeRecord(w, *this, kShortTermEventJson); }

// ---- names and scaled types ----

std::string shortTermEventName(uint32_t type) {
  std::string_view name = protocol::ShortTermEventName(type);
  if (!name.empty()) return std::string(name);
  return "未知异动类型_" + std::to_string(type);
}

// Binary search needs the sorted set; the first call also builds it.
bool isShortTermEventScaledNumberType(uint32_t type) {
  const auto& s = scaledNumberTypes();
  return std::binary_search(s.begin(), s.end(), type);
}

Status buildShortTermEventScaledNumberTypes() {
  if (scaledNumberTypes().size() != kScaledNumberTypes.size()) {
    return Error::New("short-term event scaled number types hold a duplicate");
  }
  return {};
}

// ---- decoders ----

Result<ShortTermEvent> decodeShortTermEventRow(const NamedRow* row) {
  if (row == nullptr) return Error::New("nil short-term event row");
  ShortTermEvent ev;
  // "full_code" is read only when "code" is missing, absent or an empty string.
  QUOTE_ASSIGN_OR_RETURN(std::string code, optionalStringKey(*row, "code"));
  if (code.empty()) {
    QUOTE_ASSIGN_OR_RETURN(code, optionalStringKey(*row, "full_code"));
  }
  // The market is left empty here; listMarketShortTermEvents later fills in the request market.
  ev.security = protocolSecurity(code, Market());
  QUOTE_ASSIGN_OR_RETURN(ev.name, optionalStringKey(*row, "name"));
  QUOTE_ASSIGN_OR_RETURN(ev.price, optionalFloat64Key(*row, "price"));
  QUOTE_ASSIGN_OR_RETURN(ev.volume, optionalFloat64Key(*row, "volume"));
  QUOTE_ASSIGN_OR_RETURN(ev.turnover, optionalFloat64Key(*row, "turnover"));
  QUOTE_ASSIGN_OR_RETURN(ev.description, firstStringKey(*row, {"异动说明", "unknown_field_68729"}));
  // The row's texts the event keeps: its security, name and description.
  QUOTE_TRY(budget::Text(ev.security.code.size() + ev.security.market.String().size() + ev.name.size() +
                         ev.description.size()));
  QUOTE_ASSIGN_OR_RETURN(int64_t sec, firstInt64Key(*row, {"time", "unknown_field_1"}));
  // A time of 0 or less leaves ev.time at its default, which is still written and still charged
  // below.
  if (sec > 0) ev.time = Time::LocalFromUnix(sec);
  // The time is written as text in every event (set or not).
  QUOTE_TRY(budget::Text(RFC3339Size(ev.time)));
  QUOTE_ASSIGN_OR_RETURN(ev.event_type, firstUint32Key(*row, {"异动类型", "unknown_field_68728"}));
  // Type 0 means no type: the event gets no name and nothing is charged for one.
  if (ev.event_type != 0) {
    // A name of the table (or a written one) in every event of its type.
    ev.event_name = shortTermEventName(ev.event_type);
    QUOTE_TRY(budget::Text(ev.event_name.size()));
  }
  return ev;
}

Result<std::vector<ShortTermEvent>> parseShortTermEventsHxFile(const marketwire::HxFile* file) {
  if (file == nullptr) return Error::New("nil HxFile");
  // A failure to map field names is returned as it is, without a row index.
  QUOTE_ASSIGN_OR_RETURN(std::vector<NamedRow> rows, protocol::ParseFieldNames(file->rows));
  std::vector<ShortTermEvent> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    auto ev = decodeShortTermEventRow(&rows[i]);
    if (!ev) return wrapf("decode short-term event row " + std::to_string(i), ev.error());
    out.push_back(std::move(*ev));
  }
  return out;
}

Result<ShortTermEvent> decodeShortTermEventHqRow(const FieldRow* row, const FieldRow* extensions,
                                                 const marketwire::HqFileIndex* index) {
  if (row == nullptr) return Error::New("nil short-term event HQ row");
  auto code = codeFromHqContext(*row, extensions, index);
  if (!code) return wrapf("code", code.error());
  // Only the micro timestamp and the type are required; a missing number, price, gains or status
  // decodes as 0.
  QUOTE_ASSIGN_OR_RETURN(int64_t micros, requiredInt64Field(*row, kFieldMicros));
  QUOTE_ASSIGN_OR_RETURN(uint32_t type, requiredUint32Field(*row, kFieldEventType));
  auto number = optionalFloat64(*row, kFieldNumber);
  if (!number) return wrapf("field 19", number.error());
  auto price = optionalFloat64(*row, kFieldPrice);
  if (!price) return wrapf("field 17", price.error());
  auto gains = optionalFloat64(*row, kFieldGains);
  if (!gains) return wrapf("field 18", gains.error());
  auto status = optionalInt64Field(*row, kFieldStatus);
  if (!status) return wrapf("field 64", status.error());

  // A row without a code takes the page's (or the group's) code: that code
  // and the type's name go into every such event.
  std::string name = shortTermEventName(type);
  QUOTE_TRY(budget::Text(code->size() + name.size()));
  ShortTermEvent ev;
  // Example: a scaled type whose field 19 holds 1234 yields number 12.34; other types keep 1234.
  ev.number = isShortTermEventScaledNumberType(type) ? *number / 100 : *number;
  ev.price = *price;
  ev.gains = *gains;
  ev.status = *status;
  ev.time = localFromUnixMicros(micros);
  QUOTE_TRY(budget::Text(RFC3339Size(ev.time)));
  // The raw microseconds are kept alongside the local time, so a caller can recover the sub-second
  // part exactly.
  ev.timestamp_micros = micros;
  ev.security = protocolSecurity(*code, Market());
  ev.event_type = type;
  ev.event_name = std::move(name);
  return ev;
}

Result<std::vector<ShortTermEvent>> parseShortTermEventsHqFile(const marketwire::HqFile* file) {
  if (file == nullptr) return Error::New("nil HqFile");
  std::vector<ShortTermEvent> out;
  // The reservation covers only the top-level rows; each row group grows the vector further.
  out.reserve(file->rows.size());
  // Top-level rows use the file's extensions and main index, and their errors carry no recordsArr
  // prefix.
  QUOTE_TRY(appendShortTermEventHqRows(out, file->rows, &file->extensions, &file->index));
  for (size_t g = 0; g < file->row_groups.size(); ++g) {
    QUOTE_TRY(budget::Step());
    // Group g pairs with indexes[g] when it exists and gets no index otherwise; groups never get
    // the file's extensions.
    const marketwire::HqFileIndex* index = g < file->indexes.size() ? &file->indexes[g] : nullptr;
    auto r = appendShortTermEventHqRows(out, file->row_groups[g], nullptr, index);
    if (!r) return wrapf("recordsArr[" + std::to_string(g) + "]", r.error());
  }
  return out;
}

// ---- request texts ----

Result<std::string> buildShortTermEventsReq(std::string_view market, int64_t maxCount) {
  return protocol::buildRequestText(
      {{"id", kMarketShortTermEventsReqID}, {"market", TrimSpace(market)}, {"maxcount", effectiveMaxCount(maxCount)}});
}

Result<std::string> buildCallAuctionUnusualEventsReq(std::string_view market, std::string_view tradeDate) {
  std::string_view date = TrimSpace(tradeDate);
  // A blank trade date is sent as "0".
  if (date.empty()) date = "0";
  QUOTE_TRY(protocol::checkRequestTextValue("market", TrimSpace(market)));
  QUOTE_TRY(protocol::checkRequestTextValue("trade_date", date));
  // Each call draws a fresh random instance id, so two texts built from the same request differ.
  QUOTE_ASSIGN_OR_RETURN(std::string instance, instanceDigits());
  return protocol::buildRequestText({{"id", kCallAuctionUnusualEventsReqID},
                                     {"instance", instance},
                                     {"zipversion", "3"},
                                     {"method", "qucallwarn"},
                                     {"reqtype", "call"},
                                     {"market", TrimSpace(market)},
                                     {"tradedate", date}});
}

Result<std::string> normalizeShortTermEventV3Market(std::string_view market) {
  std::string_view m = TrimSpace(market);
  // Example: " 17 " becomes "17". A name such as "usha" is resolved through marketID, and its
  // failure is returned.
  if (!m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(m);
  }
  QUOTE_ASSIGN_OR_RETURN(int64_t id, marketID(m));
  return std::to_string(id);
}

std::string normalizeShortTermEventCode(std::string_view code) {
  std::string_view c = TrimSpace(code);
  // The first four characters count as a prefix only when they normalize to a dictionary market
  // code; a code of four characters or fewer is only trimmed.
  if (c.size() > 4 && marketDictionary().FindInfo(normalizeMarketCode(c.substr(0, 4))) != nullptr) {
    return std::string(c.substr(4));
  }
  return std::string(c);
}

Result<std::string> buildShortTermEventsV3Req(std::string_view marketID, const std::vector<std::string>& fullCodes,
                                              int64_t maxCount, int64_t beforeMicros) {
  std::string codes;
  for (const std::string& full : fullCodes) {
    std::string code = normalizeShortTermEventCode(full);
    // Codes that are empty after normalization are dropped rather than rejected, so an all-empty
    // list sends no codelist line.
    if (code.empty()) continue;
    QUOTE_TRY(checkV3LineValue("securities.code", code));
    if (!codes.empty()) codes.push_back(',');
    codes += code;
  }
  QUOTE_ASSIGN_OR_RETURN(std::string instance, instanceDigits());
  std::string text = "instid=" + instance + "\nmethod=qurealorder\nreqtype=4\nmarket=" + std::string(marketID);
  // Example: market id "17" with codes 600000 and 600001 gives "codelist=17(600000,600001)".
  if (!codes.empty()) text += "\ncodelist=" + std::string(marketID) + "(" + codes + ")";
  text += "\nmaxcount=" + std::to_string(effectiveMaxCount(maxCount));
  // The endtime line is sent only for a positive cutoff; 0 or a negative value means no cutoff.
  if (beforeMicros > 0) text += "\nendtime=" + std::to_string(beforeMicros);
  return text;
}

// ---- the method bodies ----

Result<std::vector<ShortTermEvent>> listMarketShortTermEvents(const Context& ctx,
                                                              const MarketShortTermEventsRequest& req,
                                                              const HxFileQuery& hx, const HqFileQuery& hq) {
  // A copy rather than a view, because it is later stored into events as their market.
  const std::string market(TrimSpace(req.market.String()));
  if (market.empty()) return Error::New("market is required");
  std::vector<ShortTermEvent> events;
  if (req.mode == kShortTermEventModeMarketRecent) {
    // market_recent rejects the fields that only the V3 text can carry, instead of silently
    // ignoring them.
    if (!req.securities.empty() || req.before_timestamp_micros != 0) {
      return Error::New("securities and before_timestamp_micros require security_scoped mode");
    }
    QUOTE_ASSIGN_OR_RETURN(std::string text, buildShortTermEventsReq(market, req.max_count));
    QUOTE_ASSIGN_OR_RETURN(events, queryShortTermEvents(ctx, text, hx));
  } else if (req.mode == kShortTermEventModeSecurityScoped) {
    std::vector<Security> securities;
    std::vector<std::string> fullCodes;
    for (const Security& raw : req.securities) {
      QUOTE_ASSIGN_OR_RETURN(Security s, normalizedSecurity(raw));
      QUOTE_ASSIGN_OR_RETURN(std::string full, fullSecurityCode(s));
      // Market codes are normalized so that checkSecurityMarket and the events compare a single
      // spelling.
      s.market = Market(normalizeMarketCode(s.market.String()));
      securities.push_back(std::move(s));
      fullCodes.push_back(std::move(full));
    }
    QUOTE_ASSIGN_OR_RETURN(std::string marketID, normalizeShortTermEventV3Market(market));
    // Every security is checked before anything is sent, so one mismatch fails the whole call
    // without a query.
    for (const Security& s : securities) QUOTE_TRY(checkSecurityMarket(s, marketID, market));
    QUOTE_ASSIGN_OR_RETURN(std::string text,
                           buildShortTermEventsV3Req(marketID, fullCodes, req.max_count, req.before_timestamp_micros));
    QUOTE_ASSIGN_OR_RETURN(marketwire::HqFile file, hq(ctx, text));
    QUOTE_ASSIGN_OR_RETURN(events, parseShortTermEventsHqFile(&file));
  } else {
    return Error::New("mode must be " + QuoteText(kShortTermEventModeMarketRecent) + " or " +
                      QuoteText(kShortTermEventModeSecurityScoped));
  }
  for (ShortTermEvent& ev : events) {
    QUOTE_TRY(budget::Step());
    // Events whose market is already set keep it; only empty ones are charged and filled.
    if (ev.security.market.empty()) {
      // The request's market in every event that names none.
      QUOTE_TRY(budget::Text(market.size()));
      ev.security.market = Market(market);
    }
  }
  return events;
}

Result<std::vector<ShortTermEvent>> listMarketCallAuctionUnusualEvents(const Context& ctx,
                                                                       const CallAuctionUnusualEventsRequest& req,
                                                                       const HxFileQuery& hx) {
  std::string_view market = TrimSpace(req.market.String());
  // The check comes before the request text is built, so a blank market never reaches the hx
  // query.
  if (market.empty()) return Error::New("empty market");
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildCallAuctionUnusualEventsReq(market, req.trade_date));
  return queryShortTermEvents(ctx, text, hx);
}

// ---- quote::Client ----

Result<std::vector<ShortTermEvent>> Client::ListMarketShortTermEvents(const Context& ctx,
                                                                      const MarketShortTermEventsRequest& req) {
  // Both roads are passed on every call, though each mode uses only one of them.
  return listMarketShortTermEvents(ctx, req, hxFileRoad(), hqFileRoad());
}

Result<std::vector<ShortTermEvent>> Client::ListMarketCallAuctionUnusualEvents(
    const Context& ctx, const CallAuctionUnusualEventsRequest& req) {
  return listMarketCallAuctionUnusualEvents(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, MarketShortTermEventsRequest& out) {
  // Members are matched by the names in kMarketShortTermEventsFields.
  return DecodeObject(v, out, kMarketShortTermEventsFields);
}

Status DecodeValue(const RawValue& v, CallAuctionUnusualEventsRequest& out) {
  return DecodeObject(v, out, kCallAuctionUnusualEventsFields);
}

}  // namespace quote::json
