// Markets, securities and blocks, and the built-in market dictionary: the 128
// known market codes with their names and the older numeric market ids that
// several services still use.
//
// The dictionary is built and checked once by buildMarketDictionary (library
// start-up calls it); afterwards it is read-only and lookups need no lock.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/result.h"

namespace quote {

class JsonWriter;

// A four-letter market code such as USHA. Written to JSON as its text.
class Market {
 public:
  Market() = default;
  Market(std::string code) : code_(std::move(code)) {}  // NOLINT(google-explicit-constructor)
  Market(std::string_view code) : code_(code) {}        // NOLINT(google-explicit-constructor)
  Market(const char* code) : code_(code) {}             // NOLINT(google-explicit-constructor)

  const std::string& String() const { return code_; }
  bool empty() const { return code_.empty(); }
  friend bool operator==(const Market&, const Market&) = default;
  friend auto operator<=>(const Market&, const Market&) = default;

 private:
  std::string code_;
};

// A security: code within a market. Its full code is market + code (USHA600000).
struct Security {
  std::string code;
  Market market;

  std::string FullCode() const { return market.String() + code; }
  // {"code":..,"market":..}
  void Write(JsonWriter& w) const;
  friend bool operator==(const Security&, const Security&) = default;
};

// A block (sector, concept or index group) by numeric id.
struct Block {
  int64_t id = 0;
  std::string name;    // left out of JSON when empty
  std::string pinyin;  // left out of JSON when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const Block&, const Block&) = default;
};

// An index security with its name: a block's index, a popularity benchmark.
struct Index {
  Security security;
  std::string name;  // left out of JSON when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const Index&, const Index&) = default;
};

// One built-in market table row as written.
struct MarketSourceRow {
  std::string_view code;
  std::string_view name;
  std::string_view short_name;
  int64_t old_market_id;
};

struct MarketDefinition {
  Market market;
  std::string name;        // key name, left out when empty
  std::string short_name;  // key short_name, left out when empty
  int64_t old_market_id = 0;  // key old_market_id, left out when 0
  bool has_old_market_id = false;

  void Write(JsonWriter& w) const;
  friend bool operator==(const MarketDefinition&, const MarketDefinition&) = default;
};

struct MarketInfo {
  std::string id;  // the market code
  std::string name;
  std::string short_name;
  friend bool operator==(const MarketInfo&, const MarketInfo&) = default;
};

// The 128 built-in rows, in table order.
std::span<const MarketSourceRow> builtinMarketRows();

// Checks the rows and returns the definitions sorted by code. Fails on the
// first bad row with "entry <i>: market code \"<code>\" must be four uppercase
// characters", "entry <i>: duplicate market code <code>" or "entry <i>: old
// market ID must not be negative" (i counted from 0).
Result<std::vector<MarketDefinition>> buildMarketDefinitions(std::span<const MarketSourceRow> rows);

// The dictionary and its three indexes (sorted vectors: 128 rows).
struct MarketDictionary {
  std::vector<MarketDefinition> definitions;            // by code
  std::vector<MarketInfo> infos;                        // by code
  std::vector<std::pair<int64_t, std::string>> codes_by_old_id;  // by id; smallest code wins a shared id

  // "build market definitions: <row message>" when a row is malformed.
  static Result<MarketDictionary> Build(std::span<const MarketSourceRow> rows);

  const MarketDefinition* FindDefinition(std::string_view code) const;
  const MarketInfo* FindInfo(std::string_view code) const;
  const std::string* FindCodeByOldID(int64_t old_id) const;
};

// Builds the built-in dictionary once; later calls return the first outcome.
// Start-up calls it and treats a failure as fatal. Lookups below use the same
// once-built dictionary (and build it on first use if start-up has not yet);
// when the build failed they see an empty dictionary.
Status buildMarketDictionary();
// The built dictionary (empty when the build failed).
const MarketDictionary& marketDictionary();

// Trims Unicode white space and upper-cases.
std::string normalizeMarketCode(std::string_view text);

// The old market id of a market code (any case, surrounding white space).
std::optional<int64_t> marketOldIDByCode(std::string_view market);
// As marketOldIDByCode; "unknown market \"<trimmed text>\"" when unknown.
Result<int64_t> marketID(std::string_view market);
// The market code of an old id given as decimal text: "invalid cloud market id
// \"<text>\"" when not a number, "unknown cloud market id <n>" when unknown.
// Shared ids give the smallest code (0 gives UAOS).
Result<std::string> marketCodeFromCloudMarketID(std::string_view text);
// A security from a protocol reply's code and market; the market may be a code
// (kept as written, trimmed) or a decimal old id known to the dictionary.
Security canonicalSecurityFromProtocolMarket(std::string_view code, std::string_view market);

// Parses an optionally signed base-10 integer filling the whole text.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

}  // namespace quote
