// Securities that match a screening question (the HTTPS security pool, or the
// quote servers per market) and securities that a question names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/json_value.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

struct SorvaiSecuritiesRequest {
  std::string query;
  std::vector<Market> markets;  // non-empty: the quote servers are asked per market
  int64_t limit = 0;            // 0 or less: no limit (the pool is asked for 7000)
};

struct SorvaiSecurityMatch {
  Security security;
  std::string source_market_id;  // omitted when empty
  std::string source_key;        // omitted when empty
  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiSecurityMatch&, const SorvaiSecurityMatch&) = default;
};

struct SorvaiSecuritiesResult {
  std::string query;
  std::vector<Market> markets;  // omitted when empty
  std::string status_code;      // omitted when empty
  std::string status_message;   // omitted when empty
  int64_t total = 0;
  std::vector<SorvaiSecurityMatch> items;  // [] when empty, never null
  std::vector<std::string> chunks_info;    // omitted when empty
  void Write(JsonWriter& w) const;
};

struct ResolveSorvaiSecuritiesRequest {
  std::string query;
  int64_t limit = 0;         // sent as num; 600 when 0 or less
  std::string stock_suffix;  // "number" when blank
};

struct ResolvedSorvaiSecuritiesResult {
  std::string query;       // omitted when empty
  std::string source_url;  // omitted when empty
  std::string errorcode;   // omitted when empty
  std::string errormsg;    // omitted when empty
  std::vector<SorvaiSecurityMatch> items;  // [] when empty, never null
  void Write(JsonWriter& w) const;
};

// ---- the security pool (HTTPS gateway) ----

struct SorvaiSecurityPool {
  std::string condition;
  int64_t status_code = 0;
  std::string status_message;
  int64_t total = 0;
  std::vector<SorvaiSecurity> securities;
};

Result<std::string> buildSorvaiHTTPQueryURLWithBase(std::string_view question, int64_t size, std::string_view base);
Result<SorvaiSecurityPool> parseSorvaiSecurityPoolResponse(std::string_view question, std::string_view body);
// Every security found anywhere in the reply, in walk order, each once.
Result<std::vector<SorvaiSecurity>> sorvaiSecurityPoolSecurities(const JsonValue& reply);

// ---- request id 1601 ----

struct SorvaiSelectedSecuritiesResult {
  std::string query;
  std::vector<Market> markets;
  std::string errorcode;
  std::string errormsg;
  std::vector<std::string> chunks_info;
  std::vector<SorvaiSecurity> securities;
};

// The markets a selection is asked for: normalised, repeats left out, the
// default markets when none is left.
Result<std::vector<Market>> normalizeSorvaiSelectedMarkets(const std::vector<Market>& markets);
Result<std::string> buildSorvaiSelectedSecuritiesReq(std::string_view question, const std::vector<Market>& markets);
Result<SorvaiSelectedSecuritiesResult> parseSorvaiSelectedSecuritiesResponse(std::string_view body);

// The selection shared with the combined query (no preliminary field request).
Result<SorvaiSecuritiesResult> querySorvaiSecurities(const Context& ctx, const SorvaiSecuritiesRequest& req,
                                                     const SorvaiHttpGet& get, const SorvaiHxQuery& hx);
// The public method: with markets, the question's expression fields are asked first.
Result<SorvaiSecuritiesResult> querySorvaiSecuritiesMethod(const Context& ctx, const SorvaiSecuritiesRequest& req,
                                                           const SorvaiHttpGet& get, const SorvaiHxQuery& hx);

// ---- question parsing ----

// A filled result and, for a failing service status, the status error with it.
struct SorvaiParsedSecurities {
  ResolvedSorvaiSecuritiesResult result;
  Status status;
};

Result<std::string> buildSorvaiParsedSecuritiesURL(std::string_view question, int64_t limit,
                                                   std::string_view stockSuffix);
Result<SorvaiParsedSecurities> parseSorvaiParsedSecuritiesResponse(std::string_view question, std::string_view body);
Result<std::vector<std::string>> sorvaiParsedSecurityTokens(const JsonValue& v);
Result<SorvaiParsedSecurities> resolveSorvaiSecurities(const Context& ctx, const ResolveSorvaiSecuritiesRequest& req,
                                                       const SorvaiHttpGet& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SorvaiSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, ResolveSorvaiSecuritiesRequest& out);
}  // namespace quote::json
