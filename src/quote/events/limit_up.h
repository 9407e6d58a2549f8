// A security's short-term highlights and the reasons behind a limit-up day,
// read from the limit-up analysis service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

struct SecurityShortTermHighlightsRequest {
  Security security;
};

struct SecurityLimitUpAnalysisRequest {
  Security security;
  Time date;  // only its calendar day counts; unset means today
};

// A concept by name (the service gives no block id).
struct HighlightConcept {
  std::string name;
  void Write(JsonWriter& w) const;
  friend bool operator==(const HighlightConcept&, const HighlightConcept&) = default;
};

// Texts are left out of JSON when empty.
struct SecurityShortTermHighlightsResult {
  std::string source_url;
  Security security;
  std::string status_code;
  std::string status_message;
  std::string company_highlights;
  std::string main_business;
  std::string most_profitable_business;
  std::vector<HighlightConcept> concepts;  // omitted when empty
  std::string controller;
  std::string region;
  std::string hot_rank;
  void Write(JsonWriter& w) const;
};

struct SecurityLimitUpAnalysisResult {
  std::string source_url;
  Security security;
  std::string date;  // YYYYMMDD
  std::string status_code;
  std::string status_message;
  std::string reason_kind;
  std::string reason_revealed;
  std::string text;
  void Write(JsonWriter& w) const;
};

// A filled result and the service's verdict on it.
template <typename T>
struct LimitUpOutcome {
  T result;
  Status status;
};

// The security's parts as the service addresses it.
struct LimitUpSecurity {
  std::string code;        // trimmed
  std::string market_id;   // old market id text
  std::string index_code;  // 600000.SH
};
// "empty code", "empty market", "unsupported market \"..\": need market_old_id
// or known market code", "unsupported indexCode market suffix for \"..\"".
Result<LimitUpSecurity> normalizeLimitUpSecurity(const Security& security);

// Lenient reading of the replies; fails only when the body is not JSON.
Result<LimitUpOutcome<SecurityShortTermHighlightsResult>> parseSecurityShortTermHighlights(std::string_view body);
Result<LimitUpOutcome<SecurityLimitUpAnalysisResult>> parseSecurityLimitUpAnalysis(std::string_view body);

// YYYYMMDD of the date in its own offset; the local today for an unset date.
std::string limitUpDay(const Time& date);

Result<LimitUpOutcome<SecurityShortTermHighlightsResult>> getSecurityShortTermHighlights(
    const Context& ctx, const SecurityShortTermHighlightsRequest& req, const HttpGetQuery& get);
Result<LimitUpOutcome<SecurityLimitUpAnalysisResult>> analyzeSecurityLimitUp(const Context& ctx,
                                                                             const SecurityLimitUpAnalysisRequest& req,
                                                                             const HttpGetQuery& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityShortTermHighlightsRequest& out);
Status DecodeValue(const RawValue& v, SecurityLimitUpAnalysisRequest& out);
}  // namespace quote::json
