/*
 * Turns the screening service's loosely typed replies into plain values. Reply bytes lose an
 * optional 4-byte little-endian length prefix and are tried as UTF-8, then as GBK, until one JSON
 * object or array is found and parsed. Value readers coerce members to trimmed text, saturating
 * integers or truth values, and follow "item" wrappers down to lists and objects. Security readers
 * resolve a market through a small table of old ids, then the market dictionary, and build a
 * record with code, market, full code and source key. Text the code makes or keeps, and each list
 * element walked, is charged to budget counters, so those paths can fail with the budget's error.
 */
#include "quote/decode/loose_values.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/text.h"
#include "quote/decode/field_values.h"
#include "quote/decode/text_payload.h"

namespace quote {

namespace {

// Old market ids the service uses that map to markets apart from the
// dictionary; matched exactly after trimming.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSorvaiOldIDMarkets{{
    {"17", "USHA"},
    {"19", "USZD"},
    {"21", "USHT"},
    {"22", "USHT"},
    {"33", "USZA"},
    {"35", "USZD"},
    {"37", "USZP"},
    {"151", "USTM"},
}};

// Linear scan with an exact match; callers trim first and treat an empty view as no entry.
std::string_view tableMarket(std::string_view oldID) {
  for (const auto& [id, market] : kSorvaiOldIDMarkets) {
    if (id == oldID) return market;
  }
  return {};
}

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// full_code is built before `code` and `market` are moved from; market "USZA" with code "000001"
// gives full code "USZA000001".
SorvaiSecurity makeSecurity(std::string code, std::string marketID, std::string market, std::string sourceKey) {
  SorvaiSecurity s;
  s.full_code = market + code;
  s.code = std::move(code);
  s.market_id = std::move(marketID);
  s.market = Market(std::move(market));
  s.source_key = std::move(sourceKey);
  return s;
}

}  // namespace

// A byte list and a string extension both come back as a std::string; an absent extension and any
// other kind give different errors.
Result<std::string> querySorvaiExtBytesContext(const Context& ctx, std::string_view text, const SorvaiHxQuery& query) {
  auto hx = query(ctx, text);
  if (!hx) return hx.error();
  if (const auto* b = hx->extension.GetIf<ByteList>()) return std::string(b->begin(), b->end());
  if (const auto* s = hx->extension.GetIf<std::string>()) return *s;
  if (hx->extension.IsAbsent()) return Error::New("sorvai response body missing");
  return Error::New("unsupported sorvai response body");
}

std::string firstJSONLikeSorvaiResponse(std::string_view bytes) {
  // Trimming needs valid UTF-8 at the ends; the validity check below covers the rest.
  std::string_view t = TrimSpace(bytes);
  // The cheap first-byte test turns away anything that cannot open an object or array before the
  // full UTF-8 and single-value scans run.
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return {};
  if (!ValidUTF8(t) || !IsSingleJsonValue(t)) return {};
  return std::string(t);
}

// Bodies longer than four bytes get two candidates. If the first four bytes, read little-endian,
// equal the remaining length (a 10-byte body starting with 6), the remainder is tried before the
// whole body; otherwise the whole body goes first. Each candidate is tried raw, then GBK-decoded.
// A GBK decode error ends the call even when a later candidate could match. No JSON anywhere gives
// "" rather than an error.
Result<std::string> normalizeSorvaiJSONResponse(std::string_view body) {
  std::array<std::string_view, 2> candidates{body, {}};
  size_t count = 1;
  if (body.size() > 4) {
    const uint32_t prefix = LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(body.data()));
    // The subtraction cannot wrap because the size is known to exceed four here.
    if (prefix == body.size() - 4) {
      candidates = {body.substr(4), body};
    } else {
      candidates = {body, body.substr(4)};
    }
    count = 2;
  }
  for (size_t i = 0; i < count; ++i) {
    if (std::string s = firstJSONLikeSorvaiResponse(candidates[i]); !s.empty()) return s;
    QUOTE_ASSIGN_OR_RETURN(const std::string utf8, codec::DecodeGBKToUTF8Text(candidates[i]));
    if (std::string s = firstJSONLikeSorvaiResponse(utf8); !s.empty()) return s;
  }
  return std::string();
}

// An empty normalised body becomes the caller's own error message.
Result<JsonValue> decodeSorvaiReply(std::string_view body, std::string_view emptyMessage) {
  QUOTE_ASSIGN_OR_RETURN(std::string json, normalizeSorvaiJSONResponse(body));
  if (json.empty()) return Error::New(std::string(emptyMessage));
  return ParseJsonValue(json);
}

// Strings are trimmed, numbers go through newsFloatString, and arrays or objects become their
// trimmed JSON text. The return after the switch covers a kind outside the listed enumerators.
std::string sorvaiStringValue(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return {};
    case JsonValue::Kind::kString: return trimmed(*v.AsString());
    case JsonValue::Kind::kNumber: return newsFloatString(*v.AsNumber());
    case JsonValue::Kind::kBool: return *v.AsBool() ? "true" : "false";
    case JsonValue::Kind::kArray:
    case JsonValue::Kind::kObject: return trimmed(v.Text());
  }
  return {};
}

Status sorvaiText(const JsonValue& v, std::string& out) {
  out = sorvaiStringValue(v);
  // A text is the reply's own; a number's layout, a list's or an object's
  // JSON text (where '<' takes six bytes) and a truth value are made here.
  if (v.kind() == JsonValue::Kind::kString) return {};
  return budget::Text(out.size());
}

// Numbers count only when integral and within 64 bits (else 0). Strings take one optional sign and
// then digits only, untrimmed, so " 5", "+" or "1.0" give 0.
int64_t intFromJSONValue(const JsonValue& v) {
  if (const double* d = v.AsNumber()) {
    auto i = integralFloat64ToInt64(*d);
    return i ? *i : 0;
  }
  const std::string* s = v.AsString();
  if (s == nullptr || s->empty()) return 0;
  std::string_view t = *s;
  bool neg = false;
  if (t.front() == '+' || t.front() == '-') {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  // Accumulate as a negative number so the minimum fits; saturate past the range.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t n = 0;
  bool saturated = false;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    if (saturated) continue;
    // This keeps n * 10 - d at or above the minimum. With d = 9 the bound truncates to
    // -922337203685477579, so n = -922337203685477580 saturates, while with d = 8 that n reaches
    // exactly the minimum.
    if (n < (kMin + d) / 10) {
      saturated = true;
      continue;
    }
    n = n * 10 - d;
  }
  // Digits after saturation are still checked (the range test comes first), so a very long run of
  // digits ending in 'x' gives 0. "9223372036854775808" accumulates to the minimum and becomes the
  // maximum below, while "-9223372036854775808" returns the minimum.
  if (saturated) return neg ? kMin : std::numeric_limits<int64_t>::max();
  if (neg) return n;
  return n == kMin ? std::numeric_limits<int64_t>::max() : -n;
}

// Null, arrays and objects are false.
bool boolFromJSONValue(const JsonValue& v) {
  if (const bool* b = v.AsBool()) return *b;
  if (const double* d = v.AsNumber()) return *d != 0;
  if (const std::string* s = v.AsString()) {
    const std::string t = ToLowerASCII(TrimSpace(*s));
    return t == "1" || t == "y" || t == "yes" || t == "true";
  }
  return false;
}

// {"item":{"item":[...]}} reaches the inner array, and an object without "item" gives an empty
// list. Array elements of any kind are coerced, so numbers and nested JSON text are kept when
// non-empty. A bare string gives at most one entry, and other kinds give none.
Result<std::vector<std::string>> sorvaiStringList(const JsonValue& value) {
  const JsonValue* v = &value;
  // An object stands for the list under its "item" member, however deep.
  while (v->AsObject() != nullptr) {
    v = v->Find("item");
    if (v == nullptr) return std::vector<std::string>{};
  }
  // Every text of the list is put into a result as it is.
  std::vector<std::string> out;
  if (const auto* a = v->AsArray()) {
    for (const auto& e : *a) {
      QUOTE_TRY(budget::Step());
      if (std::string t = sorvaiStringValue(e); !t.empty()) {
        QUOTE_TRY(budget::Text(t.size()));
        out.push_back(std::move(t));
      }
    }
  } else if (const auto* s = v->AsString()) {
    if (std::string t = trimmed(*s); !t.empty()) {
      QUOTE_TRY(budget::Text(t.size()));
      out.push_back(std::move(t));
    }
  }
  return out;
}

namespace {

// Objects are followed through "item" until an array or a final object is reached. An array yields
// only its object elements. A final object is kept when `anyObject` is set or it has a "market"
// member. The pointers point into `value` and live only as long as it does.
Result<std::vector<const JsonValue*>> mapItems(const JsonValue& value, bool anyObject) {
  const JsonValue* v = &value;
  std::vector<const JsonValue*> out;
  while (true) {
    if (const auto* a = v->AsArray()) {
      for (const auto& e : *a) {
        QUOTE_TRY(budget::Step());
        if (e.AsObject() != nullptr) out.push_back(&e);
      }
      return out;
    }
    if (v->AsObject() == nullptr) return out;
    if (const JsonValue* item = v->Find("item")) {
      v = item;
      continue;
    }
    if (anyObject || v->Find("market") != nullptr) out.push_back(v);
    return out;
  }
}

}  // namespace

// A lone object without "market" is dropped here; the Any variant keeps it.
Result<std::vector<const JsonValue*>> sorvaiMapItems(const JsonValue& v) { return mapItems(v, false); }
Result<std::vector<const JsonValue*>> sorvaiAnyMapItems(const JsonValue& v) { return mapItems(v, true); }

// Names are tried in order, and a member whose text is empty falls through:
// {"code":"","symbol":"ABC"} with those names gives "ABC".
std::string firstSorvaiText(const JsonValue& obj, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (const JsonValue* m = obj.Find(name)) {
      if (std::string t = sorvaiStringValue(*m); !t.empty()) return t;
    }
  }
  return {};
}

// Each member looked at is charged through sorvaiText, even one that turns out empty. On a budget
// error, `out` holds that member's text. When no member has text, `out` is cleared.
Status firstSorvaiText(const JsonValue& obj, std::span<const std::string_view> names, std::string& out) {
  for (std::string_view name : names) {
    if (const JsonValue* m = obj.Find(name)) {
      QUOTE_TRY(sorvaiText(*m, out));
      if (!out.empty()) return {};
    }
  }
  out.clear();
  return {};
}

// A member that reads as 0, including unreadable text, falls through to the next name.
int64_t firstSorvaiInt(const JsonValue& obj, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (const JsonValue* m = obj.Find(name)) {
      if (int64_t n = intFromJSONValue(*m); n != 0) return n;
    }
  }
  return 0;
}

// Resolution order: the old-id table first ("33" gives market "USZA" with id "33"), then the
// dictionary's old id for the upper-cased code, else the upper-cased text with an empty id.
SorvaiMarket normalizeSorvaiSecurityMarket(std::string_view market) {
  std::string_view t = TrimSpace(market);
  if (t.empty()) return {};
  if (std::string_view m = tableMarket(t); !m.empty()) return {std::string(m), std::string(t)};
  std::string upper = ToUpperASCII(t);
  if (auto id = marketOldIDByCode(upper)) return {upper, std::to_string(*id)};
  return {upper, {}};
}

// Known needs both a market and an id, so a text the dictionary lacks is rejected even though it
// was upper-cased.
std::optional<SorvaiMarket> knownSorvaiSecurityMarket(std::string_view market) {
  SorvaiMarket m = normalizeSorvaiSecurityMarket(market);
  if (m.market.empty() || m.market_id.empty()) return std::nullopt;
  return m;
}

// The table is tried first, then a decimal parse and dictionary lookup; unparseable or unknown ids
// give "".
std::string sorvaiMarketFromOldID(std::string_view oldID) {
  std::string_view t = TrimSpace(oldID);
  if (t.empty()) return {};
  if (std::string_view m = tableMarket(t); !m.empty()) return std::string(m);
  auto n = parseDecimalInt64(t);
  if (!n) return {};
  const std::string* code = marketDictionary().FindCodeByOldID(*n);
  return code != nullptr ? *code : std::string();
}

// `text` stays empty unless the market is known.
SorvaiDefaultMarket sorvaiDefaultMarket(std::string_view market) {
  SorvaiDefaultMarket d;
  d.known = knownSorvaiSecurityMarket(market);
  if (d.known) d.text = trimmed(market);
  return d;
}

namespace {

// The security of a code in a market already normalised (nothing for an
// unknown one); the key is "<market as written>:<code>" unless one is given.
std::optional<SorvaiSecurity> securityInMarket(std::string_view code, const SorvaiDefaultMarket& market,
                                               std::string_view sourceKey) {
  std::string c = trimmed(code);
  if (c.empty() || !market.known) return std::nullopt;
  std::string key = trimmed(sourceKey);
  // The market is keyed as written, trimmed: default market " 33 " with code "000001" gives key
  // "33:000001".
  if (key.empty()) key = market.text + ":" + c;
  return makeSecurity(std::move(c), market.known->market_id, market.known->market, std::move(key));
}

}  // namespace

std::optional<SorvaiSecurity> sorvaiSecurityFromCodeMarket(std::string_view code, std::string_view market,
                                                           std::string_view sourceKey) {
  // A blank code stops here, before the market is normalised.
  if (TrimSpace(code).empty()) return std::nullopt;
  return securityInMarket(code, sorvaiDefaultMarket(market), sourceKey);
}

// All five texts are charged together in one count.
Status countSorvaiSecurityText(const SorvaiSecurity& s) {
  return budget::Text(s.code.size() + s.market_id.size() + s.market.String().size() + s.full_code.size() +
                      s.source_key.size());
}

// The code is what precedes the first dot and the old id what follows the last one; middle parts
// are ignored. "600000.X.17" gives code "600000", id "17" and market "USHA", with the whole
// trimmed token as the key.
std::optional<SorvaiSecurity> parseSorvaiOldIDSecurity(std::string_view token) {
  std::string_view t = TrimSpace(token);
  const size_t first = t.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string code = trimmed(t.substr(0, first));
  std::string oldID = trimmed(t.substr(t.rfind('.') + 1));
  if (code.empty() || oldID.empty()) return std::nullopt;
  std::string market = sorvaiMarketFromOldID(oldID);
  if (market.empty()) return std::nullopt;
  return makeSecurity(std::move(code), std::move(oldID), std::move(market), std::string(t));
}

std::optional<SorvaiSecurity> parseSorvaiSecurityToken(std::string_view token, std::string_view defaultMarket) {
  if (TrimSpace(token).empty()) return std::nullopt;
  return parseSorvaiSecurityTokenInMarket(token, sorvaiDefaultMarket(defaultMarket));
}

// Order of attempts: code.oldid, then ':' and then '.' where either side is a known market, then
// the whole token in the default market, then a four-byte market prefix. "33:000001" has no dot,
// so it reaches the ':' pass and becomes code "000001" in "USZA".
std::optional<SorvaiSecurity> parseSorvaiSecurityTokenInMarket(std::string_view token,
                                                               const SorvaiDefaultMarket& defaultMarket) {
  std::string_view t = TrimSpace(token);
  if (t.empty()) return std::nullopt;
  if (auto s = parseSorvaiOldIDSecurity(t)) return s;
  for (char sep : {':', '.'}) {
    const size_t first = t.find(sep);
    if (first == std::string_view::npos) continue;
    std::string_view left = TrimSpace(t.substr(0, first));
    std::string_view right = TrimSpace(t.substr(t.rfind(sep) + 1));
    // Whichever side names a known market decides; its outcome is final.
    if (knownSorvaiSecurityMarket(left)) return sorvaiSecurityFromCodeMarket(right, left, t);
    if (knownSorvaiSecurityMarket(right)) return sorvaiSecurityFromCodeMarket(left, right, t);
  }
  if (auto s = securityInMarket(t, defaultMarket, {})) return s;
  // More than four bytes guarantees a non-empty code after the prefix; the prefix is upper-cased
  // and must be a known market.
  if (t.size() > 4) {
    std::string prefix = ToUpperASCII(t.substr(0, 4));
    if (knownSorvaiSecurityMarket(prefix)) return sorvaiSecurityFromCodeMarket(t.substr(4), prefix, t);
  }
  return std::nullopt;
}

// Every raw piece, blank ones too, is charged by its byte length, but only non-empty pieces count
// as records. "a, ,b" gives "a" and "b" after three steps and two records.
Result<std::vector<std::string>> splitSorvaiParsedSecurityToken(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::vector<std::string> out;
  if (t.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t comma = t.find(',', start);
    const std::string_view raw = t.substr(start, comma == std::string_view::npos ? t.npos : comma - start);
    QUOTE_TRY(budget::StepBytes(raw.size()));
    std::string_view piece = TrimSpace(raw);
    if (!piece.empty()) {
      // Each token stands for one security of the reply.
      QUOTE_TRY(budget::Records(1));
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The member names are tried in order and the first non-empty text wins.
std::string sorvaiSecurityMarketFromMap(const JsonValue& obj) {
  return firstSorvaiText(obj, {"market", "market_id", "marketID", "marketid", "market_code", "marketCode", "exchange"});
}

// The full code is parsed with the inherited market; if it fails, the code members are used in
// that market. The object's market members are not read here.
std::optional<SorvaiSecurity> sorvaiSecurityFromMapInMarket(const JsonValue& obj,
                                                            const SorvaiDefaultMarket& objectMarket) {
  std::string full = firstSorvaiText(obj, {"fullcode", "full_code", "fullCode", "raw_full_key"});
  if (!full.empty()) {
    if (auto s = parseSorvaiSecurityTokenInMarket(full, objectMarket)) return s;
  }
  std::string code = firstSorvaiText(
      obj, {"code", "stock_code", "stockCode", "security_code", "securityCode", "secu_code", "secucode", "symbol"});
  if (code.empty()) return std::nullopt;
  return securityInMarket(code, objectMarket, {});
}

// The full code is parsed against `defaultMarket` only. The object's own market member applies
// just to the code-member fallback.
std::optional<SorvaiSecurity> sorvaiSecurityFromMap(const JsonValue& obj, std::string_view defaultMarket) {
  std::string full = firstSorvaiText(obj, {"fullcode", "full_code", "fullCode", "raw_full_key"});
  if (!full.empty()) {
    if (auto s = parseSorvaiSecurityToken(full, defaultMarket)) return s;
  }
  std::string code = firstSorvaiText(
      obj, {"code", "stock_code", "stockCode", "security_code", "securityCode", "secu_code", "secucode", "symbol"});
  if (code.empty()) return std::nullopt;
  std::string market = sorvaiSecurityMarketFromMap(obj);
  if (market.empty()) market = std::string(defaultMarket);
  return sorvaiSecurityFromCodeMarket(code, market, {});
}

namespace {
// "list", "code" and "a text" give: list member "code" is not a text.
Error wrongKind(std::string_view what, std::string_view name, std::string_view want) {
  return Error::New(std::string(what) + " member \"" + std::string(name) + "\" is not " + std::string(want));
}
}  // namespace

// Only the first failure is kept, because `status` is overwritten only while it is still ok.
// Reading goes on, returning "" for the failing member.
std::string FixedReplyReader::text(std::string_view name) {
  const JsonValue* m = obj.Find(name);
  if (m == nullptr || m->IsNull()) return {};
  if (const std::string* s = m->AsString()) {
    // A fixed record keeps the texts it reads: each counts as it is copied.
    if (Status counted = budget::Text(s->size()); !counted) {
      if (status) status = counted;
      return {};
    }
    return *s;
  }
  if (status) status = wrongKind(what, name, "a text");
  return {};
}

// A wrong kind, such as 12.0 or a string, records an error once and gives no value, just like an
// absent member.
std::optional<int64_t> FixedReplyReader::optionalInteger(std::string_view name) {
  const JsonValue* m = obj.Find(name);
  if (m == nullptr || m->IsNull()) return std::nullopt;
  // Written as an integer: 12.0, 1e2 and an integer beyond 64 bits are not.
  if (const int64_t* i = m->AsExactInteger()) return *i;
  if (status) status = wrongKind(what, name, "an integer");
  return std::nullopt;
}

// Absent, null and wrong-kind members all give 0 here; only `status` tells them apart.
int64_t FixedReplyReader::integer(std::string_view name) { return optionalInteger(name).value_or(0); }

}  // namespace quote
