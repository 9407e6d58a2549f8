// One sorted page of a market's securities with the total the server counts,
// and the sort-order, total-count and row rules that every sorted list shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/model/market.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"

namespace quote {

class JsonWriter;

struct MarketSecuritiesRequest {
  Market market;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  std::string func_period;
};

struct MarketSecurityItem {
  Security security;
  std::string full_code;  // omitted when empty
  std::string name;       // omitted when empty
  void Write(JsonWriter& w) const;
};

// Every key is omitted when zero or empty.
struct MarketSecuritiesResult {
  std::string market;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  int64_t total_count = 0;
  std::vector<MarketSecurityItem> securities;
  void Write(JsonWriter& w) const;
};

// ---- the rules of every sorted list ----

inline constexpr std::string_view kDefaultListSortID = "55";

// Trimmed and upper-cased: exactly "A" stays ascending, anything else is "D".
std::string normalizeMarketSecurityListSortOrder(std::string_view order);
// The trimmed sort id, "55" when blank.
std::string marketSecurityListSortID(std::string_view sortID);

struct ListTotalCount {
  int64_t count = 0;
  bool present = false;
};
// Extension 34056 of a sorted-list reply. No map, no key or a null value: not
// present. Fails with "total_count: <conversion error>" or "total_count is out
// of range" for a negative count.
Result<ListTotalCount> marketSecurityListTotalCount(const FieldRow* extensions);

struct ListRowCodeName {
  std::string code;  // trimmed, never empty
  std::string name;  // trimmed
};
// Fields 5 and 55 of reply row i. A blank or missing code skips the row
// (nullopt; its name is not read); a field that is not text fails with
// "row <i> field <id>: unexpected string value".
Result<std::optional<ListRowCodeName>> readListRowCodeName(const FieldRow& row, size_t i);

// ---- the method ----

// "id=6&market=..&sortbegin=..&sortcount=..&sortid=..&sortorder=.." and
// "&FuncPeriod=.." when given. Fails with "market is required", or names the
// field holding a separator of the request text.
Result<std::string> buildMarketSecurityListReq(const MarketSecuritiesRequest& req);
Result<MarketSecuritiesResult> parseMarketSecurityListHxFile(const MarketSecuritiesRequest& req,
                                                             const marketwire::HxFile* hx);
Result<MarketSecuritiesResult> listMarketSecurities(const Context& ctx, const MarketSecuritiesRequest& req,
                                                    const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, MarketSecuritiesRequest& out);
}  // namespace quote::json
