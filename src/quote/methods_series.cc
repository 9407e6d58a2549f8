// Public methods: ticks, intraday bars, call auctions, order books, capital
// flows, financial snapshots and price-volume levels.
#include "quote/call_auction.h"
#include "quote/capital_flows.h"
#include "quote/financial_snapshots.h"
#include "quote/intraday_bars.h"
#include "quote/order_books.h"
#include "quote/price_volume_levels.h"
#include "quote/rows_query.h"
#include "quote/ticks.h"

namespace quote {
namespace {

// Builds the row-fetching callback that each method below hands to its free function. The lambda
// holds the client pointer and sends every request text through queryRowsContext with the given
// context and page decoder, so the callback is only valid while that client lives.
template <typename T>
RowsQuery<T> rowsRoad(Client* c) {
  return [c](const Context& ctx, std::string_view text, hxPageDecoder<T>& d) {
    return c->queryRowsContext(ctx, text, d);
  };
}

}  // namespace

// Checks the feature against whatever permissionSnapshot holds at call time. The extended-hours
// methods wrap it in a lambda, so their free functions can run the check without seeing the
// client.
Status Client::requireUSARealtimePermission(std::string_view feature) const {
  return quote::requireUSARealtimePermission(permissionSnapshot().get(), feature);
}

Result<std::vector<Tick>> Client::ListSecurityTicks(const Context& ctx, const SecurityTicksRequest& req) {
  return listSecurityTicks(ctx, req, rowsRoad<Tick>(this));
}

Result<std::vector<Tick>> Client::ListSecurityTimeAndSalesTicks(const Context& ctx,
                                                                const SecurityTimeAndSalesTicksRequest& req) {
  return listSecurityTimeAndSalesTicks(ctx, req, rowsRoad<Tick>(this));
}

Result<std::vector<Tick>> Client::ListSecurityExtendedHoursTicks(const Context& ctx,
                                                                 const SecurityExtendedHoursTicksRequest& req) {
  // Along with the row road, this call passes a permission-check callback. The plain tick and
  // time-and-sales queries above pass only the row road.
  return listSecurityExtendedHoursTicks(
      ctx, req, [this](std::string_view f) { return requireUSARealtimePermission(f); }, rowsRoad<Tick>(this));
}

Result<std::vector<IntradayBar>> Client::ListSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req) {
  return listSecurityIntradayBars(ctx, req, rowsRoad<IntradayBar>(this));
}

Result<std::vector<IntradayBar>> Client::ListSecurityExtendedHoursIntradayBars(
    const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req) {
  // Gets the same permission-check callback as the extended-hours ticks, with the intraday bar row
  // type.
  return listSecurityExtendedHoursIntradayBars(
      ctx, req, [this](std::string_view f) { return requireUSARealtimePermission(f); },
      rowsRoad<IntradayBar>(this));
}

Result<std::vector<CallAuctionQuote>> Client::ListSecurityCallAuctionQuotes(
    const Context& ctx, const SecurityCallAuctionQuotesRequest& req) {
  return listSecurityCallAuctionQuotes(ctx, req, rowsRoad<CallAuctionQuote>(this));
}

Result<NonNullList<SecurityOrderBook>> Client::ListSecurityOrderBooks(const Context& ctx,
                                                                      const SecurityOrderBooksRequest& req) {
  // Rows are decoded as OrderBookSnapshot, but the method returns SecurityOrderBook, so the
  // conversion happens inside listSecurityOrderBooks.
  return listSecurityOrderBooks(ctx, req, rowsRoad<OrderBookSnapshot>(this));
}

Result<NonNullList<DailyCapitalFlow>> Client::ListSecurityDailyCapitalFlows(
    const Context& ctx, const SecurityDailyCapitalFlowsRequest& req) {
  return listSecurityDailyCapitalFlows(ctx, req, rowsRoad<DailyCapitalFlow>(this));
}

Result<std::vector<SecurityFinancialSnapshot>> Client::ListSecurityFinancialSnapshots(
    const Context& ctx, const SecurityFinancialSnapshotsRequest& req) {
  // Rows are decoded as FinancialSnapshotRow, and listSecurityFinancialSnapshots produces the
  // SecurityFinancialSnapshot values that are returned.
  return listSecurityFinancialSnapshots(ctx, req, rowsRoad<FinancialSnapshotRow>(this));
}

Result<std::vector<PriceVolumeLevel>> Client::ListSecurityPriceVolumeLevels(
    const Context& ctx, const SecurityPriceVolumeLevelsRequest& req) {
  return listSecurityPriceVolumeLevels(ctx, req, rowsRoad<PriceVolumeLevel>(this));
}

}  // namespace quote
