/*
 * Implements the security helpers declared in the header: splitting full codes against the market
 * dictionary, turning market texts and old ids into market codes, parsing block ids, grouping
 * securities, turning query windows into protocol bounds, and JSON writing and decoding of the
 * shared records. Every dictionary look-up goes through marketDictionary(), so if its build failed
 * no full code splits and no market code is known. normalizeIndustryNameMarket is the common step
 * of fullSecurityCode and normalizeIndustryNameSecurity, and both compare its result with any
 * market found inside the code.
 */
#include "quote/model/security.h"


#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/decode/field_values.h"

namespace quote {
namespace {

constexpr size_t kMarketCodeLen = 4;

bool knownMarketCode(std::string_view code) { return marketDictionary().FindInfo(code) != nullptr; }

// Signed integer in the given base over the whole text; nullopt with the reason.
struct ParsedInt {
  int64_t value = 0;
  std::string_view failure;  // "" on success
};

ParsedInt parseInt64(std::string_view s, int base) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone "+" or "-" leaves nothing to parse and counts as bad syntax.
  if (s.empty()) return {0, "invalid syntax"};
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // When from_chars reads no digits, ptr stays at the start, so text that does not begin with a
  // digit is reported here before ec is looked at.
  if (ptr != s.data() + s.size()) return {0, "invalid syntax"};
  if (ec == std::errc::result_out_of_range) return {0, "value out of range"};
  if (ec != std::errc()) return {0, "invalid syntax"};
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!neg) {
    if (mag > kMaxPos) return {0, "value out of range"};
    return {static_cast<int64_t>(mag), {}};
  }
  if (mag > kMaxPos + 1) return {0, "value out of range"};
  return {static_cast<int64_t>(0 - mag), {}};
}

bool hasHexLetter(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
  }
  return false;
}

Error mismatchError(std::string_view code, std::string_view fullMarket, std::string_view market) {
  return Error::New("code " + QuoteText(code) + " market " + std::string(fullMarket) +
                    " does not match request market " + std::string(market));
}

}  // namespace

// ---- full codes, market texts, block ids ----

SplitCode splitFullSecurityCode(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // Exactly four bytes, such as "USHA", is not split, because a full code needs at least one byte
  // of code after the market.
  if (t.size() <= kMarketCodeLen) return {"", std::string(t), false};
  std::string market = ToUpperASCII(t.substr(0, kMarketCodeLen));
  if (!knownMarketCode(market)) return {"", std::string(t), false};
  return {std::move(market), std::string(t.substr(kMarketCodeLen)), true};
}

Result<Market> normalizeIndustryNameMarket(std::string_view market) {
  std::string m = normalizeMarketCode(market);
  if (m.empty()) return Market();
  // A four-byte text starting with U, such as "USHA", is kept. Other text, such as "17", is read
  // as an old numeric id and converted to that id's market code.
  if (m.size() == kMarketCodeLen && m[0] == 'U') return Market(std::move(m));
  auto code = marketCodeFromCloudMarketID(m);
  if (!code) return code.error();
  return Market(std::move(*code));
}

Result<Security> normalizeIndustryNameSecurity(const Security& security) {
  std::string m = normalizeMarketCode(security.market.String());
  std::string_view c = TrimSpace(security.code);
  SplitCode split = splitFullSecurityCode(c);
  std::string market;
  std::string code;
  if (m.empty()) {
    if (!split.full) return Error::New("empty market for code " + QuoteText(security.code));
    market = split.market;
    code = split.code;
  } else {
    market = m;
    code = std::string(c);
  }
  auto normalized = normalizeIndustryNameMarket(market);
  if (!normalized) return normalized.error();
  // For a given market "usha" and the code "USHA600000", the market becomes USHA and the code
  // becomes "600000". A given market that disagrees with the code's market is an error.
  if (split.full) {
    if (normalized->String() != split.market) {
      return mismatchError(security.code, split.market, normalized->String());
    }
    code = split.code;
  }
  // A blank code is reached only when a market was given. It yields an empty Security, not an
  // error.
  if (TrimSpace(code).empty()) return Security{};
  return Security{std::move(code), std::move(*normalized)};
}

Result<std::string> fullSecurityCode(const Security& security) {
  std::string_view code = TrimSpace(security.code);
  std::string market = normalizeMarketCode(security.market.String());
  if (code.empty()) return Error::New("code is required");
  SplitCode split = splitFullSecurityCode(code);
  if (split.full) {
    // With no market given, the market read from the code is used directly and skips
    // normalizeIndustryNameMarket.
    if (market.empty()) return split.market + split.code;
    auto normalized = normalizeIndustryNameMarket(market);
    if (!normalized) return normalized.error();
    if (normalized->String() != split.market) return mismatchError(code, split.market, normalized->String());
    return split.market + split.code;
  }
  if (market.empty()) return Error::New("market is required for code " + QuoteText(code));
  auto normalized = normalizeIndustryNameMarket(market);
  if (!normalized) return normalized.error();
  return normalized->String() + std::string(code);
}

Result<Block> parseBlockIDText(std::string_view name, std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  text = TrimSpace(text);
  Block block;
  block.name = std::string(TrimSpace(name));
  constexpr std::string_view kSeparators = ",;\n\r\t ";
  size_t start = text.find_first_not_of(kSeparators);
  // A reply made only of separators gives the block with its name and id 0.
  if (start == std::string_view::npos) return block;
  size_t end = text.find_first_of(kSeparators, start);
  // When no separator follows the token, end is npos, and substr(start, npos) takes the rest of
  // the text.
  auto id = parseBlockIDToken(text.substr(start, end == std::string_view::npos ? end : end - start));
  if (!id) return id.error();
  block.id = *id;
  return block;
}

Result<int64_t> parseBlockIDToken(std::string_view token) {
  std::string_view t = TrimSpace(token);
  if (t.empty()) return Error::New("block id is empty");
  ParsedInt parsed;
  // Examples: "0x1F" gives 31, "1f" gives 31, and "10" gives 10. For "99999999999999999999", both
  // the decimal reading and the hexadecimal retry fail, and the reported reason comes from the
  // hexadecimal attempt.
  if (t.starts_with("0x") || t.starts_with("0X")) {
    parsed = parseInt64(t.substr(2), 16);
  } else if (hasHexLetter(t)) {
    parsed = parseInt64(t, 16);
  } else {
    parsed = parseInt64(t, 10);
    if (!parsed.failure.empty()) parsed = parseInt64(t, 16);
  }
  if (!parsed.failure.empty()) {
    return Error::New("parse block id " + QuoteText(t) + ": " + std::string(parsed.failure));
  }
  // A sign is accepted by parseInt64, even after "0x", so "-5" or "0x-5" parses and is refused
  // here.
  if (parsed.value < 0) return Error::New("block id " + QuoteText(t) + " overflows int");
  return parsed.value;
}

// ---- securities and windows ----

Result<Security> normalizedSecurity(const Security& security) {
  std::string_view code = TrimSpace(security.code);
  std::string_view market = TrimSpace(security.market.String());
  if (code.empty()) return Error::New("security.code is required");
  if (market.empty()) return Error::New("security.market is required");
  return Security{std::string(code), Market(market)};
}

Result<std::vector<SecurityMarketGroup>> groupSecuritiesByMarket(std::span<const Security> securities) {
  if (securities.empty()) return Error::New("securities is required");
  std::vector<SecurityMarketGroup> groups;
  std::unordered_map<std::string, size_t> groupByMarket;
  std::unordered_set<std::string> seen;
  for (const Security& s : securities) {
    auto n = normalizedSecurity(s);
    if (!n) return n.error();
    std::string key = n->market.String();
    // The NUL byte between market and code keeps the pair ("AB","C") apart from ("A","BC").
    key.push_back('\0');
    key.append(n->code);
    if (!seen.insert(std::move(key)).second) continue;
    // The index is taken as groups.size() before the push, so it is the position of the group
    // pushed on the next line.
    auto [it, added] = groupByMarket.try_emplace(n->market.String(), groups.size());
    if (added) groups.push_back({n->market, {}});
    groups[it->second].securities.push_back(std::move(*n));
  }
  return groups;
}

Security protocolSecurity(std::string_view code, const Market& market) {
  SplitCode split = splitFullSecurityCode(code);
  // The market embedded in the code wins, and the market argument is ignored.
  if (split.full) return Security{std::move(split.code), Market(std::move(split.market))};
  return Security{std::move(split.code), market};
}

std::string normalizeOldMarketID(std::string_view market) {
  if (market.empty()) return {};
  // Decimal text is kept as written, so "+7" stays "+7" and is not reformatted.
  if (parseDecimalInt64(market)) return std::string(market);
  // An unknown market goes as given; no error is made for it (a ranking may
  // name many).
  if (auto id = marketOldIDByCode(market)) return std::to_string(*id);
  return std::string(market);
}

bool timeIsUnset(const Time& t) {
  // 0001-01-01T00:00:00Z, the zero date-time written out, in any offset.
  constexpr int64_t kZeroTimeUnix = -62135596800;
  // Either the set flag is off, or the instant is the zero date-time to the nanosecond.
  return !t.set || (t.unix_sec == kZeroTimeUnix && t.nsec == 0);
}

namespace {
bool timeBefore(const Time& a, const Time& b) {
  return a.unix_sec < b.unix_sec || (a.unix_sec == b.unix_sec && a.nsec < b.nsec);
}
}  // namespace

Result<WindowBounds> QueryWindow::protocolBounds() const {
  const bool hasStart = !timeIsUnset(start);
  const bool hasEnd = !timeIsUnset(end);
  if (count != 0) {
    if (hasStart || hasEnd) return Error::New("window must set count or start/end, not both");
    if (count < 0) return Error::New("window.count must be positive");
    // For example, count 100 gives {-100, 0, false}.
    return WindowBounds{-count, 0, false};
  }
  // A zero count falls through to here, so an empty window fails with this message.
  if (!hasStart || !hasEnd) return Error::New("window requires positive count or both start and end");
  // Equal start and end pass. Nanoseconds take part in this comparison only, because the bounds
  // carry whole seconds.
  if (timeBefore(end, start)) return Error::New("window.end is before window.start");
  return WindowBounds{start.unix_sec, end.unix_sec, true};
}

void QueryWindow::Write(JsonWriter& w) const {
  w.BeginObject();
  // Each key is written only when set, so a default window writes {}.
  if (count != 0) {
    w.Key("count");
    w.Int(count);
  }
  if (!timeIsUnset(start)) {
    w.Key("start");
    w.TimeValue(start);
  }
  if (!timeIsUnset(end)) {
    w.Key("end");
    w.TimeValue(end);
  }
  w.EndObject();
}

void TimeRange::Write(JsonWriter& w) const {
  w.BeginObject();
  // Unlike QueryWindow, both keys are always written, even when unset.
  w.Key("start");
  w.TimeValue(start);
  w.Key("end");
  w.TimeValue(end);
  w.EndObject();
}

Status validateExtendedHoursSession(std::string_view session) {
  if (session == kSessionPreMarket || session == kSessionPostMarket) return {};
  return Error::New("session must be \"pre_market\" or \"post_market\"");
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, Market& out) {
  std::string s;
  QUOTE_TRY(DecodeValue(v, s));
  // A JSON null leaves out as it was.
  if (!v.IsNull()) out = Market(std::move(s));
  return {};
}

Status DecodeValue(const RawValue& v, Security& out) {
  // The field table is built once and maps each JSON key to its member for DecodeObject.
  static constexpr std::array<Field<Security>, 2> kFields = {
      F<&Security::code>("code"),
      F<&Security::market>("market"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, Block& out) {
  static constexpr std::array<Field<Block>, 3> kFields = {
      F<&Block::id>("id"),
      F<&Block::name>("name"),
      F<&Block::pinyin>("pinyin"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, QueryWindow& out) {
  static constexpr std::array<Field<QueryWindow>, 3> kFields = {
      F<&QueryWindow::count>("count"),
      F<&QueryWindow::start>("start"),
      F<&QueryWindow::end>("end"),
  };
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, TimeRange& out) {
  static constexpr std::array<Field<TimeRange>, 2> kFields = {
      F<&TimeRange::start>("start"),
      F<&TimeRange::end>("end"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
