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
    w.PlainKey(key);
    w.Bool(value);
  }
  w.EndObject();
}

// No context, no failure of its own.
Result<BoundCall> bindAccountPermissions(const std::optional<json::RawValue>& params) {
  if (!paramsEmpty(params)) return json::ErrInvalidJSON;
  return BoundCall([](Client& client, const Context&, JsonWriter&) -> Result<Payload> {
    return Payload(std::in_place, [p = client.AccountPermissions()](JsonWriter& w) { writePermissions(w, p); });
  });
}

const BinderRow kBinders[] = {
    {"AccountPermissions", ArgKind::kNone, bindAccountPermissions},

    // ---- K-lines ----
    BindStreamed<&Client::ListSecurityKLines>("ListSecurityKLines"),
    BindStreamed<&Client::ListSecurityDailyKLinesWithPreviousClose>("ListSecurityDailyKLinesWithPreviousClose"),

    // ---- lists ----
    Bind<&Client::ListMarketSecurities>("ListMarketSecurities"),
    Bind<&Client::SearchSecurities>("SearchSecurities"),
    Bind<&Client::ResolveSecurities>("ResolveSecurities"),
    Bind<&Client::ListBlockConstituents>("ListBlockConstituents"),
    Bind<&Client::ListRelatedSecurityPerformances>("ListRelatedSecurityPerformances"),
    Bind<&Client::SortSecurities>("SortSecurities"),
    Bind<&Client::SortSecuritiesByIndustry>("SortSecuritiesByIndustry"),
    Bind<&Client::RankBlockSecurities>("RankBlockSecurities"),
    Bind<&Client::RankBlockSecuritiesByIndustry>("RankBlockSecuritiesByIndustry"),
    Bind<&Client::RankRelatedSecurities>("RankRelatedSecurities"),

    // ---- blocks ----
    Bind<&Client::ListSecurityBlockMemberships>("ListSecurityBlockMemberships"),
    Bind<&Client::ResolveBlock>("ResolveBlock"),
    Bind<&Client::CalculateSecurityRealtimeStatistics>("CalculateSecurityRealtimeStatistics"),
    Bind<&Client::ListSecuritiesByRealtimeSignal>("ListSecuritiesByRealtimeSignal"),
    Bind<&Client::RankSecuritiesByRealtimeStatistic>("RankSecuritiesByRealtimeStatistic"),
    Bind<&Client::ListSecurityCorporateActions>("ListSecurityCorporateActions"),
    Bind<&Client::ListSecurityIndustryMappings>("ListSecurityIndustryMappings"),
    Bind<&Client::GetSecurityIndustry>("GetSecurityIndustry"),
    Bind<&Client::ListIndustryChildren>("ListIndustryChildren"),
    Bind<&Client::ListSecurityFuturesRelations>("ListSecurityFuturesRelations"),
    Bind<&Client::ListFuturesRelatedSecurities>("ListFuturesRelatedSecurities"),
    Bind<&Client::ListSecurityAHRelations>("ListSecurityAHRelations"),

    // ---- series ----
    BindStreamed<&Client::ListSecurityTicks>("ListSecurityTicks"),
    BindStreamed<&Client::ListSecurityTimeAndSalesTicks>("ListSecurityTimeAndSalesTicks"),
    BindStreamed<&Client::ListSecurityExtendedHoursTicks>("ListSecurityExtendedHoursTicks"),
    BindStreamed<&Client::ListSecurityIntradayBars>("ListSecurityIntradayBars"),
    BindStreamed<&Client::ListSecurityExtendedHoursIntradayBars>("ListSecurityExtendedHoursIntradayBars"),
    Bind<&Client::ListSecurityCallAuctionQuotes>("ListSecurityCallAuctionQuotes"),
    Bind<&Client::ListSecurityOrderBooks>("ListSecurityOrderBooks"),
    Bind<&Client::ListSecurityDailyCapitalFlows>("ListSecurityDailyCapitalFlows"),
    Bind<&Client::ListSecurityFinancialSnapshots>("ListSecurityFinancialSnapshots"),
    Bind<&Client::ListSecurityPriceVolumeLevels>("ListSecurityPriceVolumeLevels"),

    // ---- reference ----
    Bind<&Client::GetMarketMetadata>("GetMarketMetadata"),
    Bind<&Client::GetMarketSecurityNames>("GetMarketSecurityNames"),
    Bind<&Client::GetSecurityTradingTimeline>("GetSecurityTradingTimeline"),
    Bind<&Client::CheckMarketTimelineReadiness>("CheckMarketTimelineReadiness"),
    Bind<&Client::ListSecurityOptionGreeks>("ListSecurityOptionGreeks"),
    Bind<&Client::ListIndexCallAuctionQuotes>("ListIndexCallAuctionQuotes"),
    Bind<&Client::ListSecurityLinkRelations>("ListSecurityLinkRelations"),
    Bind<&Client::GetSecurityConceptTags>("GetSecurityConceptTags"),

    // ---- sorvai ----
    Bind<&Client::ListSorvaiExpressionFields>("ListSorvaiExpressionFields"),
    Bind<&Client::QuerySorvaiSecurities>("QuerySorvaiSecurities"),
    Bind<&Client::QuerySorvaiRealtimeFields>("QuerySorvaiRealtimeFields"),
    Bind<&Client::RankBlockSecuritiesBySorvaiField>("RankBlockSecuritiesBySorvaiField"),
    Bind<&Client::QuerySorvai>("QuerySorvai"),
    Bind<&Client::ResolveSorvaiSecurities>("ResolveSorvaiSecurities"),
    Bind<&Client::ListSorvaiHotBlocks>("ListSorvaiHotBlocks"),
    Bind<&Client::GetSecurityPopularityRank>("GetSecurityPopularityRank"),
    Bind<&Client::RankSecuritiesByPopularity>("RankSecuritiesByPopularity"),
    Bind<&Client::ListCommodityStockLinkageNews>("ListCommodityStockLinkageNews"),

    // ---- events ----
    Bind<&Client::ListMarketShortTermEvents>("ListMarketShortTermEvents"),
    Bind<&Client::ListMarketCallAuctionUnusualEvents>("ListMarketCallAuctionUnusualEvents"),
    Bind<&Client::RankConstituentsByPerformanceContribution>("RankConstituentsByPerformanceContribution"),
    Bind<&Client::GetSecurityPriceLimitEvents>("GetSecurityPriceLimitEvents"),
    Bind<&Client::GetSecurityShortTermHighlights>("GetSecurityShortTermHighlights"),
    Bind<&Client::AnalyzeSecurityLimitUp>("AnalyzeSecurityLimitUp"),

    // ---- news ----
    Bind<&Client::ListNewsItems>("ListNewsItems"),
    Bind<&Client::ListSecurityResearchReports>("ListSecurityResearchReports"),
    Bind<&Client::ListNewsFlashItems>("ListNewsFlashItems"),
    Bind<&Client::ListHotEventNews>("ListHotEventNews"),
    Bind<&Client::ListHotBlockCalendarEvents>("ListHotBlockCalendarEvents"),
    Bind<&Client::ListSecurityNewsMarkers>("ListSecurityNewsMarkers"),
    Bind<&Client::ListSecurityNewsEvents>("ListSecurityNewsEvents"),
    Bind<&Client::ListMarketChangeEvents>("ListMarketChangeEvents"),

    // ---- cloud ----
    Bind<&Client::GetAccountWatchlist>("GetAccountWatchlist"),
    Bind<&Client::AddAccountWatchlistSecurities>("AddAccountWatchlistSecurities"),
    Bind<&Client::ReplaceAccountWatchlistSecurities>("ReplaceAccountWatchlistSecurities"),
    Bind<&Client::RemoveAccountWatchlistSecurities>("RemoveAccountWatchlistSecurities"),
    Bind<&Client::ClearAccountWatchlist>("ClearAccountWatchlist"),
    Bind<&Client::GetAccountWatchlistGroups>("GetAccountWatchlistGroups"),
    Bind<&Client::CreateAccountWatchlistGroup>("CreateAccountWatchlistGroup"),
    Bind<&Client::DeleteAccountWatchlistGroup>("DeleteAccountWatchlistGroup"),
    Bind<&Client::RenameAccountWatchlistGroup>("RenameAccountWatchlistGroup"),
    Bind<&Client::ReplaceAccountWatchlistGroupSecurities>("ReplaceAccountWatchlistGroupSecurities"),
    Bind<&Client::AddAccountWatchlistGroupSecurities>("AddAccountWatchlistGroupSecurities"),
    Bind<&Client::RemoveAccountWatchlistGroupSecurities>("RemoveAccountWatchlistGroupSecurities"),
    Bind<&Client::ListBlockDescriptions>("ListBlockDescriptions"),
};

}  // namespace

std::span<const BinderRow> methodBinders() { return kBinders; }

}  // namespace quote::capi
