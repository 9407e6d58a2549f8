// Binders of the public methods that are implemented, one line each, grouped
// by family. Start-up checks every line against the method table.
#include <array>
#include <utility>

#include "capi/methods.h"
#include "quote/series/kline.h"
// lists
#include "quote/lists/market_securities.h"
#include "quote/lists/security_search.h"
#include "quote/lists/sorted_lists.h"
// blocks
#include "quote/blocks/block_server.h"
#include "quote/series/corporate_actions.h"
#include "quote/blocks/industries.h"
#include "quote/blocks/realtime_stats.h"
// series
#include "quote/series/call_auction.h"
#include "quote/series/capital_flows.h"
#include "quote/series/financial_snapshots.h"
#include "quote/series/intraday_bars.h"
#include "quote/series/order_books.h"
#include "quote/series/price_volume_levels.h"
#include "quote/series/ticks.h"
// reference
#include "quote/reference/concept_tags.h"
#include "quote/reference/index_auction.h"
#include "quote/reference/link_relations.h"
#include "quote/reference/market_metadata.h"
#include "quote/reference/option_greeks.h"
#include "quote/reference/security_names.h"
#include "quote/reference/trading_timeline.h"
// sorvai
#include "quote/news/news_linkage.h"
#include "quote/screening/popularity.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/screening/sorvai_hot_blocks.h"
#include "quote/screening/sorvai_query.h"
#include "quote/screening/sorvai_realtime.h"
#include "quote/screening/sorvai_securities.h"
// events
#include "quote/events/limit_up.h"
#include "quote/events/performance_contribution.h"
#include "quote/events/price_limit_events.h"
#include "quote/events/short_term_events.h"
// news
#include "quote/news/hot_events.h"
#include "quote/news/news_flash.h"
#include "quote/news/news_items.h"
#include "quote/news/security_news.h"
// cloud
#include "quote/account/block_descriptions.h"
#include "quote/account/watchlist.h"
#include "quote/account/watchlist_groups.h"

namespace quote::capi {

namespace {

// Writes the account's permission flags as one JSON object of booleans, with the keys in the order
// of the array below. The shape never depends on the values: every key is written even when its
// flag is false, so the answer keeps the same keys for every account. Before loading finishes,
// "loaded" comes out false alongside whatever the other flags hold.
void writePermissions(JsonWriter& w, const AccountPermissions& p) {
  // Each entry pairs an output key with the flag read from the record. Adding a flag means adding
  // one entry here; nothing else in this function needs to change.
  const std::pair<std::string_view, bool> members[] = {
      {"loaded", p.loaded},
      {"a_stock_level2", p.a_stock_level2},
      {"a_stock_extended_level2", p.a_stock_extended_level2},
      {"hong_kong_level2", p.hong_kong_level2},
      {"ai_intraday_top_bottom", p.ai_intraday_top_bottom},
      {"magic_wave", p.magic_wave},
      {"main_capital", p.main_capital},
      {"us_stock_realtime", p.us_stock_realtime},
      {"cme_realtime", p.cme_realtime},
      {"cbot_realtime", p.cbot_realtime},
      {"comex_realtime", p.comex_realtime},
      {"nymex_realtime", p.nymex_realtime},
  };
  w.BeginObject();
  // One key and one boolean per entry, in array order, between the object's braces.
  for (const auto& [key, value] : members) {
    w.PlainKey(key);
    w.Bool(value);
  }
  w.EndObject();
}

// No context, no failure of its own.
Result<BoundCall> bindAccountPermissions(const std::optional<json::RawValue>& params) {
  // Only absent, null or {} parameters are accepted (paramsEmpty). Anything else returns
  // ErrInvalidJSON, and dispatch then answers "params are invalid" before any rate-limit slot is
  // used.
  if (!paramsEmpty(params)) return json::ErrInvalidJSON;
  // The bound call ignores the context and writer it is given and cannot fail. It only builds the
  // payload, which runPublicMethod writes later, after the call lock is released.
  return BoundCall([](Client& client, const Context&, JsonWriter&) -> Result<Payload> {
    // The init-capture stores the permissions read from the client while the call lock is held.
    // The payload then writes that stored record and never touches the client during the unlocked
    // writing phase.
    return Payload(std::in_place, [p = client.AccountPermissions()](JsonWriter& w) { writePermissions(w, p); });
  });
}

// Start-up reads this table on its own thread while the loading thread may
// still be running the other initializers: constinit keeps it out of them.
constinit const BinderRow kBinders[] = {
    {"AccountPermissions", ArgKind::kNone, bindAccountPermissions},

    // ---- K-lines ----
    QUOTE_BIND_STREAMED(ListSecurityKLines),
    QUOTE_BIND_STREAMED(ListSecurityDailyKLinesWithPreviousClose),

    // ---- lists ----
    QUOTE_BIND(ListMarketSecurities),
    QUOTE_BIND(SearchSecurities),
    QUOTE_BIND(ResolveSecurities),
    QUOTE_BIND(ListBlockConstituents),
    QUOTE_BIND(ListRelatedSecurityPerformances),
    QUOTE_BIND(SortSecurities),
    QUOTE_BIND(SortSecuritiesByIndustry),
    QUOTE_BIND(RankBlockSecurities),
    QUOTE_BIND(RankBlockSecuritiesByIndustry),
    QUOTE_BIND(RankRelatedSecurities),

    // ---- blocks ----
    QUOTE_BIND(ListSecurityBlockMemberships),
    QUOTE_BIND(ResolveBlock),
    QUOTE_BIND(CalculateSecurityRealtimeStatistics),
    QUOTE_BIND(ListSecuritiesByRealtimeSignal),
    QUOTE_BIND(RankSecuritiesByRealtimeStatistic),
    QUOTE_BIND(ListSecurityCorporateActions),
    QUOTE_BIND(ListSecurityIndustryMappings),
    QUOTE_BIND(GetSecurityIndustry),
    QUOTE_BIND(ListIndustryChildren),
    QUOTE_BIND(ListSecurityFuturesRelations),
    QUOTE_BIND(ListFuturesRelatedSecurities),
    QUOTE_BIND(ListSecurityAHRelations),

    // ---- series ----
    QUOTE_BIND_STREAMED(ListSecurityTicks),
    QUOTE_BIND_STREAMED(ListSecurityTimeAndSalesTicks),
    QUOTE_BIND_STREAMED(ListSecurityExtendedHoursTicks),
    QUOTE_BIND_STREAMED(ListSecurityIntradayBars),
    QUOTE_BIND_STREAMED(ListSecurityExtendedHoursIntradayBars),
    QUOTE_BIND(ListSecurityCallAuctionQuotes),
    QUOTE_BIND(ListSecurityOrderBooks),
    QUOTE_BIND(ListSecurityDailyCapitalFlows),
    QUOTE_BIND(ListSecurityFinancialSnapshots),
    QUOTE_BIND(ListSecurityPriceVolumeLevels),

    // ---- reference ----
    QUOTE_BIND(GetMarketMetadata),
    QUOTE_BIND(GetMarketSecurityNames),
    QUOTE_BIND(GetSecurityTradingTimeline),
    QUOTE_BIND(CheckMarketTimelineReadiness),
    QUOTE_BIND(ListSecurityOptionGreeks),
    QUOTE_BIND(ListIndexCallAuctionQuotes),
    QUOTE_BIND(ListSecurityLinkRelations),
    QUOTE_BIND(GetSecurityConceptTags),

    // ---- sorvai ----
    QUOTE_BIND(ListSorvaiExpressionFields),
    QUOTE_BIND(QuerySorvaiSecurities),
    QUOTE_BIND(QuerySorvaiRealtimeFields),
    QUOTE_BIND(RankBlockSecuritiesBySorvaiField),
    QUOTE_BIND(QuerySorvai),
    QUOTE_BIND(ResolveSorvaiSecurities),
    QUOTE_BIND(ListSorvaiHotBlocks),
    QUOTE_BIND(GetSecurityPopularityRank),
    QUOTE_BIND(RankSecuritiesByPopularity),
    QUOTE_BIND(ListCommodityStockLinkageNews),

    // ---- events ----
    QUOTE_BIND(ListMarketShortTermEvents),
    QUOTE_BIND(ListMarketCallAuctionUnusualEvents),
    QUOTE_BIND(RankConstituentsByPerformanceContribution),
    QUOTE_BIND(GetSecurityPriceLimitEvents),
    QUOTE_BIND(GetSecurityShortTermHighlights),
    QUOTE_BIND(AnalyzeSecurityLimitUp),

    // ---- news ----
    QUOTE_BIND(ListNewsItems),
    QUOTE_BIND(ListSecurityResearchReports),
    QUOTE_BIND(ListNewsFlashItems),
    QUOTE_BIND(ListHotEventNews),
    QUOTE_BIND(ListHotBlockCalendarEvents),
    QUOTE_BIND(ListSecurityNewsMarkers),
    QUOTE_BIND(ListSecurityNewsEvents),
    QUOTE_BIND(ListMarketChangeEvents),

    // ---- cloud ----
    QUOTE_BIND(GetAccountWatchlist),
    QUOTE_BIND(AddAccountWatchlistSecurities),
    QUOTE_BIND(ReplaceAccountWatchlistSecurities),
    QUOTE_BIND(RemoveAccountWatchlistSecurities),
    QUOTE_BIND(ClearAccountWatchlist),
    QUOTE_BIND(GetAccountWatchlistGroups),
    QUOTE_BIND(CreateAccountWatchlistGroup),
    QUOTE_BIND(DeleteAccountWatchlistGroup),
    QUOTE_BIND(RenameAccountWatchlistGroup),
    QUOTE_BIND(ReplaceAccountWatchlistGroupSecurities),
    QUOTE_BIND(AddAccountWatchlistGroupSecurities),
    QUOTE_BIND(RemoveAccountWatchlistGroupSecurities),
    QUOTE_BIND(ListBlockDescriptions),
};

}  // namespace

// The only way the rows leave this file. buildPublicMethods passes them to checkMethodTable with
// the method table, so a row with a wrong kind, a duplicate, an empty binder, or a method missing
// its row stops start-up.
std::span<const BinderRow> methodBinders() { return kBinders; }

}  // namespace quote::capi
