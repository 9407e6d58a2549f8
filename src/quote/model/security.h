// Securities in their several written forms (full codes such as USHA600000,
// market codes or old numeric market ids, block ids of the block server), the
// shared first steps of the protocol methods (normalising a security, grouping
// securities by market, turning a count-or-range window into start and end)
// and the V2 request texts built from them.
//
// Everything here is pure apart from the random instance digits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

// ---- full codes, market texts, block ids ----

struct SplitCode {
  std::string market;  // upper-cased dictionary code, or "" when not a full code
  std::string code;
  bool full = false;
};

// A trimmed text longer than four bytes whose first four bytes, upper-cased,
// are a dictionary market code splits into that market and the rest (not
// trimmed again). Anything else gives ("", trimmed text, false).
SplitCode splitFullSecurityCode(std::string_view text);

// Trimmed and upper-cased; "" stays ""; four bytes beginning with U are taken
// as a market code without a dictionary look-up; anything else is read as an
// old market id ("invalid cloud market id \"..\"", "unknown cloud market id N").
Result<Market> normalizeIndustryNameMarket(std::string_view market);

// Market and code of a security whose code may be a full code. An empty code
// gives an empty security and no error (callers drop it). Fails with "empty
// market for code \"..\"" or "code \"..\" market M does not match request market N".
Result<Security> normalizeIndustryNameSecurity(const Security& security);

// Market code followed by code, the market upper-cased. Fails with "code is
// required", "market is required for code \"..\"" or the mismatch message.
Result<std::string> fullSecurityCode(const Security& security);

// The block of a block-server reply to a name look-up: the first token of the
// reply (split at , ; LF CR TAB and space) is its id. An empty reply gives
// the block with id 0 (not found).
Result<Block> parseBlockIDText(std::string_view name, std::string_view text);

// "0x"/"0X" prefix: hexadecimal; any letter a-f: hexadecimal; else decimal,
// read again as hexadecimal when the decimal reading fails. Fails with "block
// id is empty", "parse block id \"..\": <reason>" or "block id \"..\" overflows int".
Result<int64_t> parseBlockIDToken(std::string_view token);

// ---- request texts ----

// One key=value pair of a request text. Text values must not carry the
// separators of the text format.
struct ReqArg {
  std::string_view key;
  std::variant<int64_t, std::string_view> value;

  template <typename I>
    requires std::is_integral_v<I>
  ReqArg(std::string_view k, I v) : key(k), value(static_cast<int64_t>(v)) {}
  ReqArg(std::string_view k, std::string_view v) : key(k), value(v) {}
  ReqArg(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  ReqArg(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
};

// A caller's text that goes into a request text: '&' or '=' would add or
// override keys and CR, LF or NUL would end the text early, so such a value
// fails with "<path> must not contain &, =, CR, LF or NUL".
Status checkRequestTextValue(std::string_view path, std::string_view value);

// "key=value&key=value..." with numbers in decimal; a text value that fails
// checkRequestTextValue (named by its key) fails the whole text.
Result<std::string> buildRequestText(std::initializer_list<ReqArg> args);

// "id=<id>&instance=<digits>&zipversion=3&" followed by the args. The
// instance has the given number of random digits, never starting with 0;
// when the random source fails it is empty (the sender then adds its own).
Result<std::string> buildV2QueryReq(int64_t id, int instanceDigits, std::initializer_list<ReqArg> args);

// buildV2QueryReq with code, market, start, end and datatype, plus
// "&TraceDetail=0" when traceDetail is set.
Result<std::string> buildCodeMarketWindowQueryReq(int64_t id, int instanceDigits, std::string_view code,
                                                  std::string_view market, int64_t start, int64_t end,
                                                  std::string_view datatype, bool traceDetail);

// Id 204 with 7 instance digits: code, market, datatype "1,10,27,33,49",
// start and end in Unix seconds. Fails with "code is required", "market is
// required", "start is required", "end is required" or "end before start".
Result<std::string> buildCallAuctionReq(std::string_view code, std::string_view market, const Time& start,
                                        const Time& end);

// The US stock markets whose extended-hours data lives under another market
// (UNYN, UNYA -> UUSD; UNQS, UNQQ -> UUSA; exact match); others unchanged.
std::string_view usExtendedHoursMarket(std::string_view market);

// "id=305&market=..&code=..&datatype=..&start=..&end=.." (no instance or
// zipversion); datatype "" means "1,5,10,12,18,49,75".
Result<std::string> buildUSExtendedHoursTickReq(std::string_view code, std::string_view market, int64_t start,
                                                int64_t end, std::string_view datatype);
// "id=<id>&market=..&code=..&start=<-count>&end=0&datatype=.."; datatype ""
// means "1,5,10,12,18,49"; ids 261 and 262 map the market as above.
Result<std::string> buildTradeHistoryTicksReq(int64_t id, std::string_view code, std::string_view market,
                                              int64_t count, std::string_view datatype);

// ---- securities and windows ----

// Code and market trimmed. Fails with "security.code is required", then
// "security.market is required".
Result<Security> normalizedSecurity(const Security& security);

struct SecurityMarketGroup {
  Market market;
  std::vector<Security> securities;
  friend bool operator==(const SecurityMarketGroup&, const SecurityMarketGroup&) = default;
};

// Groups in order of first appearance of their market; exact repeats
// (trimmed, case-sensitive) are dropped. Fails with "securities is required"
// for an empty list or with the first normalisation error.
Result<std::vector<SecurityMarketGroup>> groupSecuritiesByMarket(std::span<const Security> securities);

// A reply row's code as a security: a full code gives its own market (upper
// case); otherwise the trimmed code in the given market, unchanged.
Security protocolSecurity(std::string_view code, const Market& market);

// "" stays ""; decimal texts stay; known market codes become their old id in
// decimal; anything else is returned unchanged.
std::string normalizeOldMarketID(std::string_view market);

// The zero date-time (also what an absent JSON key leaves) counts as unset.
bool timeIsUnset(const Time& t);

struct WindowBounds {
  int64_t start = 0;
  int64_t end = 0;
  bool byRange = false;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// Either a count of the latest items or a start and end, never both.
struct QueryWindow {
  int64_t count = 0;  // key count, omitted when 0
  Time start;         // key start, omitted when unset
  Time end;           // key end, omitted when unset

  // count: (-count, 0); range: Unix seconds of start and end. Fails with
  // "window must set count or start/end, not both", "window.count must be
  // positive", "window requires positive count or both start and end" or
  // "window.end is before window.start".
  Result<WindowBounds> protocolBounds() const;
  void Write(JsonWriter& w) const;
};

// A start and end date-time.
struct TimeRange {
  Time start;  // key start
  Time end;    // key end
  void Write(JsonWriter& w) const;
};

inline constexpr std::string_view kSessionPreMarket = "pre_market";
inline constexpr std::string_view kSessionPostMarket = "post_market";
// Exactly "pre_market" or "post_market"; else `session must be "pre_market"
// or "post_market"`.
Status validateExtendedHoursSession(std::string_view session);

}  // namespace quote

namespace quote::json {
// Request decoding of the shared records; unknown members are refused.
Status DecodeValue(const RawValue& v, Market& out);
Status DecodeValue(const RawValue& v, Security& out);
Status DecodeValue(const RawValue& v, Block& out);
Status DecodeValue(const RawValue& v, QueryWindow& out);
Status DecodeValue(const RawValue& v, TimeRange& out);
}  // namespace quote::json
