// Securities in their several written forms (full codes such as USHA600000,
// market codes or old numeric market ids, block ids of the block server), the
// shared first steps of the protocol methods (normalising a security, grouping
// securities by market, turning a count-or-range window into start and end).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
  bool by_range = false;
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
