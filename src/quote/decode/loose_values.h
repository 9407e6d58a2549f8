// Tolerant reading of the screening service's loosely typed JSON replies:
// reply bytes to well-formed JSON, values to texts, integers and lists, and
// security tokens in every notation the service writes to one security record.
// None of these fails loudly: an unreadable value gives "", 0, an empty list
// or no security, and the caller decides what that means. Only the walks over
// a reply's lists fail, and only when the call's deadline has passed.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_value.h"
#include "internal/support/result.h"
#include "quote/model/market.h"

namespace quote {

// One security read from a reply.
struct SorvaiSecurity {
  std::string code;
  std::string market_id;  // old numeric market id as text, or ""
  Market market;
  std::string full_code;
  std::string source_key;  // the token or key it was read from
  friend bool operator==(const SorvaiSecurity&, const SorvaiSecurity&) = default;
};

// The hx road the protocol requests of the screening service take, and the
// plain GET road of its HTTP services.
using SorvaiHxQuery = std::function<Result<marketwire::HxFile>(const Context&, std::string_view text)>;
using SorvaiHttpGet =
    std::function<Result<std::string>(const Context&, std::string_view url, const std::map<std::string, std::string>&)>;

// Sends the text and returns the reply's extension bytes. Fails with the
// road's error, "sorvai response body missing" or "unsupported sorvai
// response body".
Result<std::string> querySorvaiExtBytesContext(const Context& ctx, std::string_view text, const SorvaiHxQuery& query);

// The bytes of a well-formed JSON object or array found in the reply (with or
// without a 4-byte length prefix, UTF-8 or GBK), or "" when there is none;
// fails only at the call's deadline (a long body's GBK decode).
Result<std::string> normalizeSorvaiJSONResponse(std::string_view body);
// The trimmed bytes when they are one JSON object or array in valid UTF-8
// without repeated member names; "" otherwise.
std::string firstJSONLikeSorvaiResponse(std::string_view bytes);
// normalizeSorvaiJSONResponse, then the decoded value; `emptyMessage` is the
// error when no JSON is found.
Result<JsonValue> decodeSorvaiReply(std::string_view body, std::string_view emptyMessage);

std::string sorvaiStringValue(const JsonValue& v);
// sorvaiStringValue into `out`, for a text a result keeps: what is not a text
// of the reply is text the library makes and counts as made (budget::Text),
// whether the result keeps it or not: a number's layout (1e308, five bytes of
// the reply, becomes 309 digits), a list's or an object's JSON text (a '<' in
// it becomes six bytes), a truth value.
Status sorvaiText(const JsonValue& v, std::string& out);
int64_t intFromJSONValue(const JsonValue& v);
// true, a non-zero number, or "1"/"y"/"yes"/"true" in any case after trimming.
bool boolFromJSONValue(const JsonValue& v);
// The walks below end with the call's error once its deadline has passed.
Result<std::vector<std::string>> sorvaiStringList(const JsonValue& v);
Result<std::vector<const JsonValue*>> sorvaiMapItems(const JsonValue& v);
Result<std::vector<const JsonValue*>> sorvaiAnyMapItems(const JsonValue& v);

// The first member (in the order given) whose text is not empty; "" for none
// or for a value that is not an object.
std::string firstSorvaiText(const JsonValue& obj, std::span<const std::string_view> names);
inline std::string firstSorvaiText(const JsonValue& obj, std::initializer_list<std::string_view> names) {
  return firstSorvaiText(obj, std::span<const std::string_view>(names.begin(), names.size()));
}
// The same into `out`, counting what a number's layout makes (sorvaiText).
Status firstSorvaiText(const JsonValue& obj, std::span<const std::string_view> names, std::string& out);
inline Status firstSorvaiText(const JsonValue& obj, std::initializer_list<std::string_view> names, std::string& out) {
  return firstSorvaiText(obj, std::span<const std::string_view>(names.begin(), names.size()), out);
}
// The first member whose integer is not 0; 0 for none.
int64_t firstSorvaiInt(const JsonValue& obj, std::initializer_list<std::string_view> names);

struct SorvaiMarket {
  std::string market;     // upper-case market code (or the upper-cased text when unknown)
  std::string market_id;  // old id text, or "" when the dictionary has none
  friend bool operator==(const SorvaiMarket&, const SorvaiMarket&) = default;
};
SorvaiMarket normalizeSorvaiSecurityMarket(std::string_view market);
std::optional<SorvaiMarket> knownSorvaiSecurityMarket(std::string_view market);
std::string sorvaiMarketFromOldID(std::string_view oldID);

// A default market that many items inherit (a list's market for its codes),
// normalised once for all of them: only a known market ever decides a
// security, so an unknown text of any length is not kept.
struct SorvaiDefaultMarket {
  std::optional<SorvaiMarket> known;
  std::string text;  // the trimmed text, when known
};
SorvaiDefaultMarket sorvaiDefaultMarket(std::string_view market);

std::optional<SorvaiSecurity> sorvaiSecurityFromCodeMarket(std::string_view code, std::string_view market,
                                                           std::string_view sourceKey);
std::optional<SorvaiSecurity> parseSorvaiOldIDSecurity(std::string_view token);
std::optional<SorvaiSecurity> parseSorvaiSecurityToken(std::string_view token, std::string_view defaultMarket);
std::optional<SorvaiSecurity> parseSorvaiSecurityTokenInMarket(std::string_view token,
                                                               const SorvaiDefaultMarket& defaultMarket);
// The text a security puts into a result (code, market, ids, keys), counted
// where a decoder keeps it.
Status countSorvaiSecurityText(const SorvaiSecurity& s);
// The comma-separated tokens of a text, trimmed, empty ones left out; each
// counts as one of the reply's records.
Result<std::vector<std::string>> splitSorvaiParsedSecurityToken(std::string_view text);
std::string sorvaiSecurityMarketFromMap(const JsonValue& obj);
std::optional<SorvaiSecurity> sorvaiSecurityFromMap(const JsonValue& obj, std::string_view defaultMarket);
// The same, with the object's market already read and normalised: its own
// market member when it has one, else the one it inherits.
std::optional<SorvaiSecurity> sorvaiSecurityFromMapInMarket(const JsonValue& obj,
                                                            const SorvaiDefaultMarket& objectMarket);

// Members of a reply read into a fixed record: exact names, null or absent
// leaves the zero value, and the first member of the wrong kind sets `status`
// ("<what> member \"<name>\" is not a text" / "an integer"), as does a text
// past the reply's text limit (each text read counts as text made). An
// integer is a number written as one, within 64 bits (not 12.0 or 1e2).
struct FixedReplyReader {
  const JsonValue& obj;
  std::string_view what;
  Status status;

  std::string text(std::string_view name);
  int64_t integer(std::string_view name);
  std::optional<int64_t> optionalInteger(std::string_view name);
};

}  // namespace quote
