// Binders of the public methods that are implemented, by method name.
#include <array>
#include <utility>

#include "capi/methods.h"
#include "quote/call_auction.h"
#include "quote/capital_flows.h"
#include "quote/financial_snapshots.h"
#include "quote/intraday_bars.h"
#include "quote/kline.h"
#include "quote/order_books.h"
#include "quote/price_volume_levels.h"
#include "quote/ticks.h"

namespace quote::capi {

namespace {

void writePermissions(JsonWriter& w, const AccountPermissions& p) {
  const std::pair<std::string_view, bool> members[] = {
      {"loaded", p.Loaded},
      {"a_stock_level2", p.AStockLevel2},
      {"a_stock_extended_level2", p.AStockExtendedLevel2},
      {"hong_kong_level2", p.HongKongLevel2},
      {"ai_intraday_top_bottom", p.AIIntradayTopBottom},
      {"magic_wave", p.MagicWave},
      {"main_capital", p.MainCapital},
      {"us_stock_realtime", p.USStockRealtime},
      {"cme_realtime", p.CMERealtime},
      {"cbot_realtime", p.CBOTRealtime},
      {"comex_realtime", p.COMEXRealtime},
      {"nymex_realtime", p.NYMEXRealtime},
  };
  w.BeginObject();
  for (const auto& [key, value] : members) {
    w.Key(key);
    w.Bool(value);
  }
  w.EndObject();
}

// No context, no failure of its own.
Result<BoundCall> bindAccountPermissions(const std::optional<json::RawValue>& params) {
  if (!paramsEmpty(params)) return json::ErrInvalidJSON;
  return BoundCall([](Client& client, const Context&) -> Result<Payload> {
    return Payload(std::in_place, [p = client.AccountPermissions()](JsonWriter& w) { writePermissions(w, p); });
  });
}

constexpr std::pair<std::string_view, Binder> kBinders[] = {
    {"AccountPermissions", bindAccountPermissions},
    {"ListSecurityDailyKLinesWithPreviousClose",
     bindRecord<DailyKLineRequest, &Client::ListSecurityDailyKLinesWithPreviousClose>},
    {"ListSecurityKLines", bindRecord<KLineRequest, &Client::ListSecurityKLines>},
    // ---- series ----
    {"ListSecurityCallAuctionQuotes",
     bindRecord<SecurityCallAuctionQuotesRequest, &Client::ListSecurityCallAuctionQuotes>},
    {"ListSecurityDailyCapitalFlows",
     bindRecord<SecurityDailyCapitalFlowsRequest, &Client::ListSecurityDailyCapitalFlows>},
    {"ListSecurityExtendedHoursIntradayBars",
     bindRecord<SecurityExtendedHoursIntradayBarsRequest, &Client::ListSecurityExtendedHoursIntradayBars>},
    {"ListSecurityExtendedHoursTicks",
     bindRecord<SecurityExtendedHoursTicksRequest, &Client::ListSecurityExtendedHoursTicks>},
    {"ListSecurityFinancialSnapshots",
     bindRecord<SecurityFinancialSnapshotsRequest, &Client::ListSecurityFinancialSnapshots>},
    {"ListSecurityIntradayBars", bindRecord<IntradayBarsRequest, &Client::ListSecurityIntradayBars>},
    {"ListSecurityOrderBooks", bindRecord<SecurityOrderBooksRequest, &Client::ListSecurityOrderBooks>},
    {"ListSecurityPriceVolumeLevels",
     bindRecord<SecurityPriceVolumeLevelsRequest, &Client::ListSecurityPriceVolumeLevels>},
    {"ListSecurityTicks", bindRecord<SecurityTicksRequest, &Client::ListSecurityTicks>},
    {"ListSecurityTimeAndSalesTicks",
     bindRecord<SecurityTimeAndSalesTicksRequest, &Client::ListSecurityTimeAndSalesTicks>},
};

}  // namespace

Binder findMethodBinder(std::string_view method_name) {
  for (const auto& [name, binder] : kBinders) {
    if (name == method_name) return binder;
  }
  return nullptr;
}

}  // namespace quote::capi
