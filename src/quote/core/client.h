// The logged-in session object: the main protocol connection, the extra
// connections that requests for other server address names open on demand,
// and the configuration the client was built from.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/client.h"
#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "quote/core/config.h"
#include "quote/core/errors.h"
#include "quote/core/http_get.h"
#include "quote/core/permissions.h"
#include "quote/core/transport.h"

namespace quote {

template <typename T>
class HxPageDecoder;

// ---- the roads (bodies and helpers in quote/core/road.h) ----

// One V2 text; every page of the reply decoded in place into the decoder.
template <typename T>
using RowsQuery = std::function<Status(const Context&, std::string_view text, HxPageDecoder<T>& decoder)>;
// One request text; the reply as a decoded hx or hq file.
using HxFileQuery = std::function<Result<marketwire::HxFile>(const Context&, std::string_view text)>;
using HqFileQuery = std::function<Result<marketwire::HqFile>(const Context&, std::string_view text)>;
// One request text in a pooled packet; the reader sees the reply packet before
// the packet goes back to the pool (on every path).
using PacketReader = std::function<Status(marketwire::Packet&)>;
using PacketQuery = std::function<Status(const Context&, std::string_view text, const PacketReader& reader)>;
// Where typed rows go instead of a list, for a call whose method returns the
// rows of its road unchanged (quote/core/road.h). A method that can stream
// takes it as its last argument; null gives the rows as a list.
template <typename T>
class RowSink;
// A GET with headers: status 200 only, 64 MiB at most, no login state sent.
using HttpGetQuery = std::function<Result<std::string>(const Context&, std::string_view url, const HeaderMap&)>;

// ---- records of the public methods, by family ----
// K-lines
struct KLine;
struct KLineRequest;
struct DailyKLineWithPreviousClose;
struct DailyKLineRequest;
// lists (market securities, search, sorted lists)
struct MarketSecuritiesRequest;
struct MarketSecuritiesResult;
struct SearchSecuritiesRequest;
struct SecurityCandidate;
struct ResolveSecuritiesRequest;
struct ResolvedSecurity;
struct BlockConstituentsRequest;
struct BlockConstituent;
struct RelatedSecurityPerformancesRequest;
struct RelatedSecurityPerformance;
struct SortedSecuritiesRequest;
struct SortedBlockSecuritiesRequest;
struct RelatedSecuritiesRequest;
struct IndustrySortedSecuritiesRequest;
struct IndustrySortedBlockSecuritiesRequest;
struct SortedSecuritiesResult;

// blocks (block server, realtime statistics, corporate actions, industries)
struct Block;
struct Security;
struct SecurityBlockMembership;
struct SecurityBlockMembershipsRequest;
struct ResolveBlockRequest;
struct RealtimeStatsResult;
struct RealtimeStatsCalculationRequest;
struct RealtimeSignalSecurity;
struct RealtimeSignalSecuritiesRequest;
struct RealtimeStatsRankingRequest;
struct CorporateAction;
struct SecurityCorporateActionsRequest;
struct SecurityIndustryMapping;
struct SecurityIndustryMappingsRequest;
struct SecurityRequest;
struct IndustryChild;
struct IndustryChildrenRequest;
struct SecurityFuturesRelation;
struct FuturesRelatedSecurity;
struct SecurityAHRelation;
struct SecurityAHRelationsRequest;

// series (ticks, intraday bars, call auctions, order books, capital flows, snapshots, levels)
struct Tick;
struct SecurityTicksRequest;
struct SecurityTimeAndSalesTicksRequest;
struct SecurityExtendedHoursTicksRequest;
struct IntradayBar;
struct IntradayBarsRequest;
struct SecurityExtendedHoursIntradayBarsRequest;
struct CallAuctionQuote;
struct SecurityCallAuctionQuotesRequest;
struct SecurityOrderBook;
struct SecurityOrderBooksRequest;
struct DailyCapitalFlow;
struct SecurityDailyCapitalFlowsRequest;
struct SecurityFinancialSnapshot;
struct SecurityFinancialSnapshotsRequest;
struct PriceVolumeLevel;
struct SecurityPriceVolumeLevelsRequest;

// reference (metadata, names, timelines, readiness, greeks, index auctions, links, concept tags)
struct MarketMetadata;
struct MarketMetadataRequest;
struct MarketSecurityNamesResult;
struct MarketSecurityNamesRequest;
struct SecurityTradingTimeline;
struct SecurityTradingTimelineRequest;
struct MarketTimelineReadinessResult;
struct MarketTimelineReadinessRequest;
struct OptionGreeksRow;
struct OptionGreeksRequest;
struct IndexCallAuctionQuote;
struct IndexCallAuctionQuotesRequest;
struct SecurityLinkRelation;
struct SecurityConceptTagsResult;
struct SecurityConceptTagsRequest;

// sorvai (screening service, popularity, linkage news)
struct SorvaiField;
struct SorvaiSecuritiesRequest;
struct SorvaiSecuritiesResult;
struct SorvaiRealtimeFieldsRequest;
struct SorvaiRealtimeFieldsResult;
struct RankBlockSecuritiesBySorvaiFieldRequest;
struct SorvaiBlockRankingResult;
struct SorvaiQueryRequest;
struct SorvaiQueryResult;
struct ResolveSorvaiSecuritiesRequest;
struct ResolvedSorvaiSecuritiesResult;
struct SorvaiHotBlocksRequest;
struct SorvaiHotBlocksResult;
struct PopularityRankRequest;
struct PopularityRankResult;
struct PopularityRankTopRequest;
struct PopularityRankTopResult;
struct CommodityStockLinkageNewsRequest;
struct CommodityStockLinkageNewsResult;

// events (short-term events, contribution, price limits, highlights)
struct ShortTermEvent;
struct MarketShortTermEventsRequest;
struct CallAuctionUnusualEventsRequest;
struct PerformanceContributionItem;
struct PerformanceContributionRankingRequest;
struct PriceLimitEventsRequest;
struct PriceLimitEventsResult;
struct SecurityShortTermHighlightsRequest;
struct SecurityShortTermHighlightsResult;
struct SecurityLimitUpAnalysisRequest;
struct SecurityLimitUpAnalysisResult;

// news (information server, feeds, news lists, reports, flash news, hot events, change events)
struct NewsItemsRequest;
struct NewsItemsResult;
struct SecurityResearchReportsRequest;
struct SecurityResearchReportsResult;
struct NewsFlashItemsRequest;
struct NewsFlashItemsResult;
struct HotEventNewsRequest;
struct HotEventNewsResult;
struct HotBlockCalendarResult;
struct SecurityNewsMarkersRequest;
struct SecurityNewsEventsRequest;
struct SecurityNewsItemsResult;
struct MarketChangeEvent;

// cloud (watchlist, watchlist groups, block descriptions)
struct AddAccountWatchlistSecuritiesRequest;
struct ReplaceAccountWatchlistSecuritiesRequest;
struct RemoveAccountWatchlistSecuritiesRequest;
struct AccountWatchlistSnapshot;
struct AccountWatchlistUpdate;
struct CreateAccountWatchlistGroupRequest;
struct DeleteAccountWatchlistGroupRequest;
struct RenameAccountWatchlistGroupRequest;
struct AccountWatchlistGroupSecuritiesRequest;
struct AccountWatchlistGroups;
struct BlockDescriptionsRequest;
struct BlockDescription;


class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Disconnects the main connection (for good) and every extra connection;
  // their errors joined, one per line. Later calls find nothing to close.
  Status Close();

  // The client itself, or "nil Client" for a null client.
  static Result<Client*> base(Client* c);

  Result<marketwire::HxFile> queryDataContext(const Context& ctx, std::string_view text);
  Result<marketwire::HqFile> queryDataHqFileContext(const Context& ctx, std::string_view text);

  // The main connection (never null for a constructed client).
  const std::shared_ptr<ProtocolClient>& transport() const { return transport_; }
  // The configuration after defaults (password and login source wiped after a
  // successful connect) and the resolved connection options.
  const Config& config() const { return config_; }
  const ProtocolClientOptions& options() const { return options_; }
  // The main connection's cloud client; "nil cloud client" when it has none.
  Result<std::shared_ptr<cloud::Client>> cloudClient() const;
  // The permission snapshot of the main connection's token; null when none.
  std::shared_ptr<const PermissionSnapshot> permissionSnapshot() const;
  // Extra connections currently held, for tests and diagnostics.
  size_t routeTransportCount() const;
  // Whether the session of the login made while the client was built was
  // written to the session file; empty when a saved session was restored (or
  // the client was built offline).
  std::optional<bool> loginSessionSaved() const { return login_session_saved_; }

  // ---- Public methods. Each family lives in its own source file. ----

  // The account's permissions from the main connection's passport; all false
  // without a snapshot. Never fails and sends nothing.
  quote::AccountPermissions AccountPermissions() const;

  // ---- K-lines ----
  Result<std::vector<KLine>> ListSecurityKLines(const Context& ctx, const KLineRequest& req,
                                                RowSink<KLine>* sink = nullptr);
  Result<std::vector<DailyKLineWithPreviousClose>> ListSecurityDailyKLinesWithPreviousClose(
      const Context& ctx, const DailyKLineRequest& req, RowSink<DailyKLineWithPreviousClose>* sink = nullptr);

  // ---- lists ----
  Result<MarketSecuritiesResult> ListMarketSecurities(const Context& ctx, const MarketSecuritiesRequest& req);
  Result<std::vector<SecurityCandidate>> SearchSecurities(const Context& ctx, const SearchSecuritiesRequest& req);
  Result<std::vector<ResolvedSecurity>> ResolveSecurities(const Context& ctx, const ResolveSecuritiesRequest& req);
  Result<std::vector<BlockConstituent>> ListBlockConstituents(const Context& ctx, const BlockConstituentsRequest& req);
  Result<std::vector<RelatedSecurityPerformance>> ListRelatedSecurityPerformances(
      const Context& ctx, const RelatedSecurityPerformancesRequest& req);
  Result<SortedSecuritiesResult> SortSecurities(const Context& ctx, const SortedSecuritiesRequest& req);
  Result<SortedSecuritiesResult> SortSecuritiesByIndustry(const Context& ctx,
                                                          const IndustrySortedSecuritiesRequest& req);
  Result<SortedSecuritiesResult> RankBlockSecurities(const Context& ctx, const SortedBlockSecuritiesRequest& req);
  Result<SortedSecuritiesResult> RankBlockSecuritiesByIndustry(const Context& ctx,
                                                               const IndustrySortedBlockSecuritiesRequest& req);
  Result<SortedSecuritiesResult> RankRelatedSecurities(const Context& ctx, const RelatedSecuritiesRequest& req);

  // ---- blocks ----
  Result<PresentList<SecurityBlockMembership>> ListSecurityBlockMemberships(
      const Context& ctx, const SecurityBlockMembershipsRequest& req);
  Result<Block> ResolveBlock(const Context& ctx, const ResolveBlockRequest& req);
  Result<RealtimeStatsResult> CalculateSecurityRealtimeStatistics(const Context& ctx,
                                                                  const RealtimeStatsCalculationRequest& req);
  Result<std::vector<RealtimeSignalSecurity>> ListSecuritiesByRealtimeSignal(
      const Context& ctx, const RealtimeSignalSecuritiesRequest& req);
  Result<RealtimeStatsResult> RankSecuritiesByRealtimeStatistic(const Context& ctx,
                                                                const RealtimeStatsRankingRequest& req);
  Result<std::vector<CorporateAction>> ListSecurityCorporateActions(const Context& ctx,
                                                                    const SecurityCorporateActionsRequest& req);
  Result<PresentList<SecurityIndustryMapping>> ListSecurityIndustryMappings(
      const Context& ctx, const SecurityIndustryMappingsRequest& req);
  Result<SecurityIndustryMapping> GetSecurityIndustry(const Context& ctx, const SecurityRequest& req);
  Result<PresentList<IndustryChild>> ListIndustryChildren(const Context& ctx, const IndustryChildrenRequest& req);
  Result<PresentList<SecurityFuturesRelation>> ListSecurityFuturesRelations(const Context& ctx,
                                                                            const std::vector<Security>& securities);
  Result<PresentList<FuturesRelatedSecurity>> ListFuturesRelatedSecurities(const Context& ctx);
  Result<PresentList<SecurityAHRelation>> ListSecurityAHRelations(const Context& ctx,
                                                                  const SecurityAHRelationsRequest& req);

  // ---- series ----
  // Permission 88 of the main connection's snapshot, else a PermissionError naming the feature.
  Status requireUSARealtimePermission(std::string_view feature) const;
  Result<std::vector<Tick>> ListSecurityTicks(const Context& ctx, const SecurityTicksRequest& req,
                                              RowSink<Tick>* sink = nullptr);
  Result<std::vector<Tick>> ListSecurityTimeAndSalesTicks(const Context& ctx,
                                                          const SecurityTimeAndSalesTicksRequest& req,
                                                          RowSink<Tick>* sink = nullptr);
  Result<std::vector<Tick>> ListSecurityExtendedHoursTicks(const Context& ctx,
                                                           const SecurityExtendedHoursTicksRequest& req,
                                                           RowSink<Tick>* sink = nullptr);
  Result<std::vector<IntradayBar>> ListSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req,
                                                            RowSink<IntradayBar>* sink = nullptr);
  Result<std::vector<IntradayBar>> ListSecurityExtendedHoursIntradayBars(
      const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req,
      RowSink<IntradayBar>* sink = nullptr);
  Result<std::vector<CallAuctionQuote>> ListSecurityCallAuctionQuotes(const Context& ctx,
                                                                      const SecurityCallAuctionQuotesRequest& req);
  Result<std::optional<std::vector<SecurityOrderBook>>> ListSecurityOrderBooks(const Context& ctx,
                                                                               const SecurityOrderBooksRequest& req);
  Result<std::optional<std::vector<DailyCapitalFlow>>> ListSecurityDailyCapitalFlows(
      const Context& ctx, const SecurityDailyCapitalFlowsRequest& req);
  Result<std::vector<SecurityFinancialSnapshot>> ListSecurityFinancialSnapshots(
      const Context& ctx, const SecurityFinancialSnapshotsRequest& req);
  Result<std::vector<PriceVolumeLevel>> ListSecurityPriceVolumeLevels(const Context& ctx,
                                                                      const SecurityPriceVolumeLevelsRequest& req);

  // ---- reference ----
  Result<MarketMetadata> GetMarketMetadata(const Context& ctx, const MarketMetadataRequest& req);
  Result<MarketSecurityNamesResult> GetMarketSecurityNames(const Context& ctx, const MarketSecurityNamesRequest& req);
  Result<SecurityTradingTimeline> GetSecurityTradingTimeline(const Context& ctx,
                                                             const SecurityTradingTimelineRequest& req);
  Result<MarketTimelineReadinessResult> CheckMarketTimelineReadiness(const Context& ctx,
                                                                     const MarketTimelineReadinessRequest& req);
  Result<std::vector<OptionGreeksRow>> ListSecurityOptionGreeks(const Context& ctx, const OptionGreeksRequest& req);
  Result<PresentList<IndexCallAuctionQuote>> ListIndexCallAuctionQuotes(const Context& ctx,
                                                                        const IndexCallAuctionQuotesRequest& req);
  Result<std::vector<SecurityLinkRelation>> ListSecurityLinkRelations(const Context& ctx, const std::string& linkKey);
  // A non-success service message fails the call; the free function
  // getSecurityConceptTags returns the filled result beside that status.
  Result<SecurityConceptTagsResult> GetSecurityConceptTags(const Context& ctx, const SecurityConceptTagsRequest& req);

  // ---- sorvai ----
  Result<std::vector<SorvaiField>> ListSorvaiExpressionFields(const Context& ctx, const std::string& question);
  Result<SorvaiSecuritiesResult> QuerySorvaiSecurities(const Context& ctx, const SorvaiSecuritiesRequest& req);
  Result<SorvaiRealtimeFieldsResult> QuerySorvaiRealtimeFields(const Context& ctx,
                                                               const SorvaiRealtimeFieldsRequest& req);
  Result<SorvaiBlockRankingResult> RankBlockSecuritiesBySorvaiField(const Context& ctx,
                                                                    const RankBlockSecuritiesBySorvaiFieldRequest& req);
  Result<SorvaiQueryResult> QuerySorvai(const Context& ctx, const SorvaiQueryRequest& req);
  // A failing service status is an error here (a failure carries no data);
  // resolveSorvaiSecurities returns the filled result beside it.
  Result<ResolvedSorvaiSecuritiesResult> ResolveSorvaiSecurities(const Context& ctx,
                                                                 const ResolveSorvaiSecuritiesRequest& req);
  Result<SorvaiHotBlocksResult> ListSorvaiHotBlocks(const Context& ctx, const SorvaiHotBlocksRequest& req);
  // As ResolveSorvaiSecurities: getSecurityPopularityRank and
  // rankSecuritiesByPopularity give the filled result beside a status error.
  Result<PopularityRankResult> GetSecurityPopularityRank(const Context& ctx, const PopularityRankRequest& req);
  Result<PopularityRankTopResult> RankSecuritiesByPopularity(const Context& ctx, const PopularityRankTopRequest& req);
  Result<CommodityStockLinkageNewsResult> ListCommodityStockLinkageNews(const Context& ctx,
                                                                        const CommodityStockLinkageNewsRequest& req);

  // ---- events ----
  Result<std::vector<ShortTermEvent>> ListMarketShortTermEvents(const Context& ctx,
                                                                const MarketShortTermEventsRequest& req);
  Result<std::vector<ShortTermEvent>> ListMarketCallAuctionUnusualEvents(const Context& ctx,
                                                                         const CallAuctionUnusualEventsRequest& req);
  Result<PresentList<PerformanceContributionItem>> RankConstituentsByPerformanceContribution(
      const Context& ctx, const PerformanceContributionRankingRequest& req);
  // A failing service status fails the call; the method bodies also hand
  // back the filled result beside it.
  Result<PriceLimitEventsResult> GetSecurityPriceLimitEvents(const Context& ctx, const PriceLimitEventsRequest& req);
  Result<SecurityShortTermHighlightsResult> GetSecurityShortTermHighlights(
      const Context& ctx, const SecurityShortTermHighlightsRequest& req);
  Result<SecurityLimitUpAnalysisResult> AnalyzeSecurityLimitUp(const Context& ctx,
                                                               const SecurityLimitUpAnalysisRequest& req);

  // ---- news ----
  Result<NewsItemsResult> ListNewsItems(const Context& ctx, const NewsItemsRequest& req);
  Result<SecurityResearchReportsResult> ListSecurityResearchReports(const Context& ctx,
                                                                    const SecurityResearchReportsRequest& req);
  Result<NewsFlashItemsResult> ListNewsFlashItems(const Context& ctx, const NewsFlashItemsRequest& req);
  Result<HotEventNewsResult> ListHotEventNews(const Context& ctx, const HotEventNewsRequest& req);
  Result<HotBlockCalendarResult> ListHotBlockCalendarEvents(const Context& ctx);
  Result<SecurityNewsItemsResult> ListSecurityNewsMarkers(const Context& ctx, const SecurityNewsMarkersRequest& req);
  Result<SecurityNewsItemsResult> ListSecurityNewsEvents(const Context& ctx, const SecurityNewsEventsRequest& req);
  Result<PresentList<MarketChangeEvent>> ListMarketChangeEvents(const Context& ctx);

  // ---- cloud ----
  Result<AccountWatchlistSnapshot> GetAccountWatchlist(const Context& ctx);
  Result<AccountWatchlistUpdate> AddAccountWatchlistSecurities(const Context& ctx,
                                                               const AddAccountWatchlistSecuritiesRequest& req);
  Result<AccountWatchlistUpdate> ReplaceAccountWatchlistSecurities(const Context& ctx,
                                                                   const ReplaceAccountWatchlistSecuritiesRequest& req);
  Result<AccountWatchlistUpdate> RemoveAccountWatchlistSecurities(const Context& ctx,
                                                                  const RemoveAccountWatchlistSecuritiesRequest& req);
  Result<AccountWatchlistUpdate> ClearAccountWatchlist(const Context& ctx);
  Result<AccountWatchlistGroups> GetAccountWatchlistGroups(const Context& ctx);
  Result<AccountWatchlistGroups> CreateAccountWatchlistGroup(const Context& ctx,
                                                             const CreateAccountWatchlistGroupRequest& req);
  Result<AccountWatchlistGroups> DeleteAccountWatchlistGroup(const Context& ctx,
                                                             const DeleteAccountWatchlistGroupRequest& req);
  Result<AccountWatchlistGroups> RenameAccountWatchlistGroup(const Context& ctx,
                                                             const RenameAccountWatchlistGroupRequest& req);
  Result<AccountWatchlistGroups> ReplaceAccountWatchlistGroupSecurities(
      const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req);
  Result<AccountWatchlistGroups> AddAccountWatchlistGroupSecurities(const Context& ctx,
                                                                    const AccountWatchlistGroupSecuritiesRequest& req);
  Result<AccountWatchlistGroups> RemoveAccountWatchlistGroupSecurities(
      const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req);
  Result<PresentList<BlockDescription>> ListBlockDescriptions(const Context& ctx, const BlockDescriptionsRequest& req);

 private:
  friend Result<std::shared_ptr<Client>> NewClient(const std::vector<ClientOptionPtr>& options);

  Client() = default;
  static std::shared_ptr<Client> newOfflineClient(const Config& config);
  static Result<std::shared_ptr<Client>> newConnectedClient(const Context& ctx, const Config& config);

  // The connection that serves the request text: the main one, or the extra
  // connection of the route's preferred address name (opened on first use
  // with the main connection's token, under the route lock).
  Result<std::shared_ptr<ProtocolClient>> transportForRequest(const Context& ctx, std::string_view text);
  Status closeRouteTransports();

  // ---- the roads ----

  // With a sink, each decoded page's rows go to it and the list comes back
  // empty (only for a method that returns its road's rows unchanged).
  template <typename T>
  RowsQuery<T> rowsRoad(RowSink<T>* sink = nullptr);
  HxFileQuery hxFileRoad();
  HqFileQuery hqFileRoad();
  PacketQuery packetRoad();
  HttpGetQuery httpGetRoad();

  // The typed-row road (defined in quote/core/road.h): a pooled packet, the
  // connection that serves the text, the exchange, then every page of the
  // reply decoded in place into `decoder`.
  template <typename T>
  Status queryRowsContext(const Context& ctx, std::string_view text, HxPageDecoder<T>& decoder);
  // Sends the text over the connection that serves it in a pooled packet and
  // lets `reader` see the reply; the packet goes back to the pool afterwards.
  Status withPooledPacket(const Context& ctx, std::string_view text, const PacketReader& reader);

  // Empties the eight places that hold the password or the login source.
  void scrubSourceCredentials();

  std::shared_ptr<ProtocolClient> transport_;
  mutable std::mutex routeMu_;
  std::unique_ptr<std::map<std::string, std::shared_ptr<ProtocolClient>, std::less<>>> routeTransports_;
  bool routesClosed_ = false;
  Config config_;
  ProtocolClientOptions options_;
  std::optional<bool> login_session_saved_;
};

// Applies the options in order, validates, then logs in and connects (saved
// session first) or, with Connect false, builds an offline client.
Result<std::shared_ptr<Client>> NewClient(const std::vector<ClientOptionPtr>& options = {});

}  // namespace quote
