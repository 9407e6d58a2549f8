/*
 * Shared request helpers: checking that securities, codes and markets can be placed in request
 * text, joining a market group's codes, building code-market window queries, and mapping US
 * markets to the market that holds their extended-hours data.
 */
#include "quote/series/series_common.h"

#include "internal/protocol/request_text.h"
#include "internal/support/text.h"

namespace quote {

// Grouping runs first, so its error wins. Then each security's trimmed code and market are checked
// in input order; for example, a bad code at index 2 is reported as "securities[2].code".
Result<std::vector<SecurityMarketGroup>> groupRequestSecurities(std::span<const Security> securities) {
  auto groups = groupSecuritiesByMarket(securities);
  if (!groups) return groups.error();
  for (size_t i = 0; i < securities.size(); ++i) {
    const std::string path = "securities[" + std::to_string(i) + "]";
    QUOTE_TRY(protocol::checkRequestTextValue(path + ".code", TrimSpace(securities[i].code)));
    QUOTE_TRY(protocol::checkRequestTextValue(path + ".market", TrimSpace(securities[i].market.String())));
  }
  return groups;
}

// An empty group yields "".
std::string groupCodeList(const SecurityMarketGroup& group) {
  std::string out;
  for (const Security& s : group.securities) {
    if (!out.empty()) out.push_back(',');
    out.append(s.code);
  }
  return out;
}

Result<Security> validateRequestSecurity(const Security& security) {
  auto s = normalizedSecurity(security);
  if (!s) return s.error();
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", s->code));
  QUOTE_TRY(protocol::checkRequestTextValue("security.market", s->market.String()));
  return s;
}

Result<std::string> buildCodeMarketWindowQueryReq(int64_t id, int instanceDigits, std::string_view code,
                                                  std::string_view market, int64_t start, int64_t end,
                                                  std::string_view datatype, bool traceDetail) {
  auto text = protocol::buildV2QueryReq(
      id, instanceDigits, {{"code", code}, {"market", market}, {"start", start}, {"end", end}, {"datatype", datatype}});
  // The suffix is appended only when the text was built.
  if (text && traceDetail) text->append("&TraceDetail=0");
  return text;
}

std::string_view usExtendedHoursMarket(std::string_view market) {
  if (market == "UNYN" || market == "UNYA") return "UUSD";
  if (market == "UNQS" || market == "UNQQ") return "UUSA";
  return market;
}

}  // namespace quote
