#include "quote/series/series_common.h"

#include "internal/support/text.h"

namespace quote {

Result<std::vector<SecurityMarketGroup>> groupRequestSecurities(std::span<const Security> securities) {
  auto groups = groupSecuritiesByMarket(securities);
  if (!groups) return groups.error();
  for (size_t i = 0; i < securities.size(); ++i) {
    const std::string path = "securities[" + std::to_string(i) + "]";
    QUOTE_TRY(checkRequestTextValue(path + ".code", TrimSpace(securities[i].code)));
    QUOTE_TRY(checkRequestTextValue(path + ".market", TrimSpace(securities[i].market.String())));
  }
  return groups;
}

std::string groupCodeList(const SecurityMarketGroup& group) {
  std::string out;
  for (const Security& s : group.securities) {
    if (!out.empty()) out.push_back(',');
    out.append(s.code);
  }
  return out;
}

}  // namespace quote
