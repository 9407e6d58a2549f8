// Performance contribution: the constituents that moved an index (or one
// security) most or least over a time window, ranked by the quote server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

using PerformanceContributionTarget = std::string;  // "index" (default) or "security", any case

struct PerformanceContributionRankingRequest {
  std::string code;
  Market market;
  PerformanceContributionTarget target;
  int64_t sort_id = 0;     // 0 or less: 2708
  std::string sort_order;  // "D" (default) or "A", any case
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  int64_t valid_begin = 0;
  int64_t valid_end = 0;
};

// Every key is left out when empty or 0.
struct PerformanceContributionItem {
  std::string code;
  std::string name;
  std::string industry;
  double contribution = 0;
  double zxb_contribution = 0;
  double cyb_contribution = 0;
  double all_day_contribution = 0;
  double rise_percentage = 0;
  double section_rise_percentage = 0;
  double volume = 0;
  double section_volume = 0;

  void Write(JsonWriter& w) const;
};

// 21 for an index (also for an empty target), 22 for a security; otherwise
// "performance contribution target must be index or security".
Result<int64_t> performanceContributionRequestID(std::string_view target);
// "id=<21|22>&zipversion=3&instance=<7 digits>&code=..&sortID=..&sortOrder=..&
// sortBegin=..&sortCount=..&validBegin=..&validEnd=..&dataType=2708,199112,55,13,84&market=..".
Result<std::string> buildPerformanceContributionReq(const PerformanceContributionRankingRequest& req);

// Lenient readers of a row keyed by field name: never fail.
std::string performanceContributionString(const NamedRow& row, std::string_view name);
double performanceContributionFloat(const NamedRow& row, std::string_view name);
// One item per row, in row order, no filtering.
Result<std::vector<PerformanceContributionItem>> parsePerformanceContributionItems(const std::vector<NamedRow>& rows);

Result<PresentList<PerformanceContributionItem>> rankConstituentsByPerformanceContribution(
    const Context& ctx, const PerformanceContributionRankingRequest& req, const HxFileQuery& hx);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, PerformanceContributionRankingRequest& out);
}  // namespace quote::json
