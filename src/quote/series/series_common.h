// What the time-series and snapshot families share: field reads that fail with
// "field N missing", the layout check of their page decoders, the check of a
// list of securities that lands in one request text, and the permission gate
// handed to the US extended-hours methods.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/result.h"
#include "quote/decode/field_values.h"
#include "quote/model/market.h"
#include "quote/model/security.h"

namespace quote {

// The account's permission check for one feature, e.g. Client::requireUSARealtimePermission.
using PermissionGate = std::function<Status(std::string_view feature)>;

// Descriptors come from the first page and again from any later page whose
// non-zero layout id differs, so offsets never come from another layout.
inline bool needsLayout(bool ready, uint64_t resolvedLayout, const marketwire::HxPage& page) {
  return !ready || (page.LayoutID() != 0 && page.LayoutID() != resolvedLayout);
}

// The first four bytes of the field as an unsigned value, widened; "field N missing".
inline Status readTimeField(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta,
                            uint32_t id, int64_t& out) {
  auto v = requireUint32WithMeta(page, row, meta, id);
  if (!v) return v.error();
  out = static_cast<int64_t>(*v);
  return {};
}

// The typed numeric reading (NaN for a packed decimal without value); "field N missing".
inline Status readNumberField(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta,
                              uint32_t id, double& out) {
  auto v = requireFloat64WithMeta(page, row, meta, id);
  if (!v) return v.error();
  out = *v;
  return {};
}

// The descriptor of a field the page may lack; false when it does.
inline bool optionalFieldMeta(const marketwire::HxPage& page, uint32_t id, marketwire::HxFieldMeta& out) {
  auto m = page.Meta(id);
  if (!m) return false;
  out = *m;
  return true;
}

// Groups the securities (groupSecuritiesByMarket) and refuses a code or market
// that would break the request text, naming it as "securities[i].code".
Result<std::vector<SecurityMarketGroup>> groupRequestSecurities(std::span<const Security> securities);

// The group's codes joined by ",", in group order.
std::string groupCodeList(const SecurityMarketGroup& group);

// The security normalised (code and market trimmed). Fails with
// "security.code is required", "security.market is required" or, for a code
// or market holding &, =, CR, LF or NUL, "security.code must not contain ...".
Result<Security> validateRequestSecurity(const Security& security);

// buildV2QueryReq with code, market, start, end and datatype, plus
// "&TraceDetail=0" when traceDetail is set.
Result<std::string> buildCodeMarketWindowQueryReq(int64_t id, int instanceDigits, std::string_view code,
                                                  std::string_view market, int64_t start, int64_t end,
                                                  std::string_view datatype, bool traceDetail);

// The US stock markets whose extended-hours data lives under another market
// (UNYN, UNYA -> UUSD; UNQS, UNQQ -> UUSA; exact match); others unchanged.
std::string_view usExtendedHoursMarket(std::string_view market);

}  // namespace quote
