// The logged-in session object: the main protocol connection, the extra
// connections that requests for other server address names open on demand,
// and the configuration the client was built from.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/client.h"
#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/result.h"
#include "quote/config.h"
#include "quote/errors.h"
#include "quote/permissions.h"
#include "quote/transport.h"

namespace quote {

struct KLine;
struct KLineRequest;
struct DailyKLineWithPreviousClose;
struct DailyKLineRequest;
template <typename T>
class hxPageDecoder;
// ---- series ----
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
template <typename T>
struct NonNullList;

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

  // The connection that serves the request text: the main one, or the extra
  // connection of the route's preferred address name (opened on first use
  // with the main connection's token, under the route lock).
  Result<std::shared_ptr<protocolClient>> transportForRequest(const Context& ctx, std::string_view text);
  Status closeRouteTransports();

  Result<marketwire::HxFile> queryDataContext(const Context& ctx, std::string_view text);
  Result<marketwire::HqFile> queryDataHqFileContext(const Context& ctx, std::string_view text);

  // The main connection (never null for a constructed client).
  const std::shared_ptr<protocolClient>& transport() const { return transport_; }
  // The configuration after defaults (password and login source wiped after a
  // successful connect) and the resolved connection options.
  const Config& config() const { return config_; }
  const protocolClientOptions& options() const { return options_; }
  // The main connection's cloud client; "nil cloud client" when it has none.
  Result<std::shared_ptr<cloud::Client>> cloudClient() const;
  // The permission snapshot of the main connection's token; null when none.
  std::shared_ptr<const PermissionSnapshot> permissionSnapshot() const;
  // Extra connections currently held, for tests and diagnostics.
  size_t routeTransportCount() const;

  // ---- Public methods. Each family lives in its own source file. ----

  // The account's permissions from the main connection's passport; all false
  // without a snapshot. Never fails and sends nothing.
  quote::AccountPermissions AccountPermissions() const;
  Result<std::vector<KLine>> ListSecurityKLines(const Context& ctx, const KLineRequest& req);
  Result<std::vector<DailyKLineWithPreviousClose>> ListSecurityDailyKLinesWithPreviousClose(
      const Context& ctx, const DailyKLineRequest& req);
  // ---- series ----
  // Permission 88 of the main connection's snapshot, else a PermissionError naming the feature.
  Status requireUSARealtimePermission(std::string_view feature) const;
  Result<std::vector<Tick>> ListSecurityTicks(const Context& ctx, const SecurityTicksRequest& req);
  Result<std::vector<Tick>> ListSecurityTimeAndSalesTicks(const Context& ctx,
                                                          const SecurityTimeAndSalesTicksRequest& req);
  Result<std::vector<Tick>> ListSecurityExtendedHoursTicks(const Context& ctx,
                                                           const SecurityExtendedHoursTicksRequest& req);
  Result<std::vector<IntradayBar>> ListSecurityIntradayBars(const Context& ctx, const IntradayBarsRequest& req);
  Result<std::vector<IntradayBar>> ListSecurityExtendedHoursIntradayBars(
      const Context& ctx, const SecurityExtendedHoursIntradayBarsRequest& req);
  Result<std::vector<CallAuctionQuote>> ListSecurityCallAuctionQuotes(const Context& ctx,
                                                                      const SecurityCallAuctionQuotesRequest& req);
  Result<NonNullList<SecurityOrderBook>> ListSecurityOrderBooks(const Context& ctx,
                                                                const SecurityOrderBooksRequest& req);
  Result<NonNullList<DailyCapitalFlow>> ListSecurityDailyCapitalFlows(const Context& ctx,
                                                                      const SecurityDailyCapitalFlowsRequest& req);
  Result<std::vector<SecurityFinancialSnapshot>> ListSecurityFinancialSnapshots(
      const Context& ctx, const SecurityFinancialSnapshotsRequest& req);
  Result<std::vector<PriceVolumeLevel>> ListSecurityPriceVolumeLevels(const Context& ctx,
                                                                      const SecurityPriceVolumeLevelsRequest& req);

  // The typed-row road (defined in quote/rows_query.h): a pooled packet, the
  // connection that serves the text, the exchange, then every page of the
  // reply decoded in place into `decoder`.
  template <typename T>
  Status queryRowsContext(const Context& ctx, std::string_view text, hxPageDecoder<T>& decoder);
  template <typename T>
  Result<std::vector<T>> queryAllRowsContext(const Context& ctx, std::string_view text, hxPageDecoder<T>& decoder);

  // Empties the eight places that hold the password or the login source.
  void scrubSourceCredentials();

  static std::shared_ptr<Client> newOfflineClient(const Config& config);
  static Result<std::shared_ptr<Client>> newConnectedClient(const Context& ctx, const Config& config);

 private:
  Client() = default;

  std::shared_ptr<protocolClient> transport_;
  mutable std::mutex routeMu_;
  std::unique_ptr<std::map<std::string, std::shared_ptr<protocolClient>, std::less<>>> routeTransports_;
  bool routesClosed_ = false;
  Config config_;
  protocolClientOptions options_;
};

// Applies the options in order, validates, then logs in and connects (saved
// session first) or, with Connect false, builds an offline client.
Result<std::shared_ptr<Client>> NewClient(const std::vector<ClientOptionPtr>& options = {});

}  // namespace quote
