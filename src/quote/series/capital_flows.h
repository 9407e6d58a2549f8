// The day's turnover and buy and sell amounts by initiative and order size of
// a list of securities, one request per market group.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {

class JsonWriter;

struct SecurityDailyCapitalFlowsRequest {
  std::vector<Security> securities;
};

struct DailyCapitalFlow {
  Security security;
  double turnover = 0;
  double active_buy_x_large = 0;
  double active_sell_x_large = 0;
  double active_buy_large = 0;
  double active_sell_large = 0;
  double passive_buy_x_large = 0;
  double passive_sell_x_large = 0;
  double passive_buy_large = 0;
  double passive_sell_large = 0;
  double active_buy_small = 0;
  double active_sell_small = 0;
  double active_buy_medium = 0;
  double active_sell_medium = 0;
  double passive_buy_medium = 0;
  double passive_sell_medium = 0;

  void Write(JsonWriter& w) const;
};
// Always engaged: the method answers [] rather than null when no group
// returned rows.
using DailyCapitalFlows = std::optional<std::vector<DailyCapitalFlow>>;

// id=30&instance=<7 digits>&zipversion=3&codelist=..&market=..&datatype=5,19,223,...,262
Result<std::string> buildDailyCapitalFlowReq(const SecurityMarketGroup& group);

inline constexpr size_t kCapitalFlowAmounts = 15;

struct DailyCapitalFlowFieldMeta {
  bool ready = false;
  uint64_t layout_id = 0;
  std::array<marketwire::HxFieldMeta, kCapitalFlowAmounts> amounts{};
};

// Fields 19, 223-230, 237, 238, 259-262 in this order; "field N missing" for the first absent.
Status compileDailyCapitalFlowMeta(const marketwire::HxPage& page, DailyCapitalFlowFieldMeta& meta);

// Carries the group's market: a page code that is no full code takes it.
class DailyCapitalFlowDecoder final : public HxPageDecoder<DailyCapitalFlow> {
 public:
  explicit DailyCapitalFlowDecoder(Market market) : market_(std::move(market)) {}
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<DailyCapitalFlow>& Result() override { return items_.Result(); }

 private:
  DecoderItems<DailyCapitalFlow> items_;
  marketwire::HxCodeKey codeKey_{};
  std::string code_;
  Market market_;
  DailyCapitalFlowFieldMeta meta_;
};

Result<DailyCapitalFlows> listSecurityDailyCapitalFlows(const Context& ctx,
                                                        const SecurityDailyCapitalFlowsRequest& req,
                                                        const RowsQuery<DailyCapitalFlow>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityDailyCapitalFlowsRequest& out);
}  // namespace quote::json
