/*
 * Maps each HttpHost to a short kind name and a base URL taken from build-time macros, through a
 * constexpr table whose rows must sit at their enumerator's index. httpHostBase looks first at a
 * per-host override set by the testing functions. These overrides are held in a mutex-guarded
 * array that is never freed. Trailing slashes are stripped from whichever base it returns.
 */
#include "internal/support/endpoints.h"

#include <mutex>

// Defaults for builds that do not go through CMake; CMake always defines them.
#ifndef QUOTE_FLOW_URL
#define QUOTE_FLOW_URL "http://flow.service.invalid"
#define QUOTE_NEWS_WEB_URL "https://news.service.invalid"
#define QUOTE_NEWS_WEB_PLAIN_URL "http://news.service.invalid"
#define QUOTE_STOCK_LIST_URL "http://stocklist.service.invalid"
#define QUOTE_INDEX_LIST_URL "http://indexlist.service.invalid"
#define QUOTE_FUTURES_URL "http://futures.service.invalid"
#define QUOTE_HOT_EVENT_URL "http://hotevent.service.invalid"
#define QUOTE_AI_URL "http://ai.service.invalid"
#define QUOTE_GATEWAY_URL "http://gateway.service.invalid"
#define QUOTE_GATEWAY_TLS_URL "https://gateway.service.invalid"
#define QUOTE_HOT_LIST_URL "http://hotlist.service.invalid"
#define QUOTE_LIMIT_UP_URL "http://limitup.service.invalid"
#define QUOTE_CLOUD_AUTH_URL "http://auth.service.invalid"
#define QUOTE_CLOUD_COOKIE_URL "http://account.service.invalid"
#define QUOTE_CLOUD_STORAGE_URL "http://storage.service.invalid"
#define QUOTE_CLOUD_USER_CONTENT_URL "http://usercontent.service.invalid"
#define QUOTE_CLOUD_DATA_QUERY_URL "https://dataquery.service.invalid"
#endif

namespace quote {
namespace {

// One row per host: the enumerator, its kind name and its built-in base.
struct HostRow {
  HttpHost host;
  std::string_view kind;
  std::string_view base;
};

constexpr std::array<HostRow, kHttpHostCount> kHosts = {{
    {HttpHost::kFlow, "flow", QUOTE_FLOW_URL},
    {HttpHost::kNewsWeb, "newsweb", QUOTE_NEWS_WEB_URL},
    {HttpHost::kNewsWebPlain, "newswebplain", QUOTE_NEWS_WEB_PLAIN_URL},
    {HttpHost::kStockList, "stocklist", QUOTE_STOCK_LIST_URL},
    {HttpHost::kIndexList, "indexlist", QUOTE_INDEX_LIST_URL},
    {HttpHost::kFutures, "futures", QUOTE_FUTURES_URL},
    {HttpHost::kHotEvent, "hotevent", QUOTE_HOT_EVENT_URL},
    {HttpHost::kAI, "ai", QUOTE_AI_URL},
    {HttpHost::kGateway, "gateway", QUOTE_GATEWAY_URL},
    {HttpHost::kGatewayTLS, "gatewaytls", QUOTE_GATEWAY_TLS_URL},
    {HttpHost::kHotList, "hotlist", QUOTE_HOT_LIST_URL},
    {HttpHost::kLimitUp, "limitup", QUOTE_LIMIT_UP_URL},
    {HttpHost::kCloudAuth, "cloudauth", QUOTE_CLOUD_AUTH_URL},
    {HttpHost::kCloudCookie, "cloudcookie", QUOTE_CLOUD_COOKIE_URL},
    {HttpHost::kCloudStorage, "cloudstorage", QUOTE_CLOUD_STORAGE_URL},
    {HttpHost::kCloudUserContent, "usercontent", QUOTE_CLOUD_USER_CONTENT_URL},
    {HttpHost::kCloudDataQuery, "dataquery", QUOTE_CLOUD_DATA_QUERY_URL},
}};

// Row i must hold enumerator i, since lookups index kHosts by the enumerator's value; the
// static_assert below fails the build otherwise.
constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kHosts.size(); ++i) {
    if (static_cast<size_t>(kHosts[i].host) != i) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "host rows follow the enumeration");

struct Overrides {
  std::mutex mu;
  std::array<std::optional<std::string>, kHttpHostCount> base;
};

Overrides& overrides() {
  // Allocated once and never freed, so overrides can still be read or set while statics are
  // destroyed at exit.
  static Overrides* o = new Overrides();  // never destroyed: safe during exit
  return *o;
}

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string httpHostBase(HttpHost host) {
  const size_t i = static_cast<size_t>(host);
  // A value outside the enumeration gives an empty base.
  if (i >= kHosts.size()) return {};
  {
    Overrides& o = overrides();
    std::lock_guard lock(o.mu);
    // An override wins over the built-in base and is trimmed the same way.
    if (o.base[i]) return withoutTrailingSlashes(*o.base[i]);
  }
  return withoutTrailingSlashes(std::string(kHosts[i].base));
}

std::string_view httpHostKind(HttpHost host) {
  const size_t i = static_cast<size_t>(host);
  return i < kHosts.size() ? kHosts[i].kind : std::string_view();
}

const std::array<HttpHost, kHttpHostCount>& allHttpHosts() {
  // Built once from the table, so the order is the enumeration's.
  static constexpr std::array<HttpHost, kHttpHostCount> kAll = [] {
    std::array<HttpHost, kHttpHostCount> a{};
    for (size_t i = 0; i < kHosts.size(); ++i) a[i] = kHosts[i].host;
    return a;
  }();
  return kAll;
}

void SetHttpHostOverrideForTesting(HttpHost host, std::optional<std::string> base) {
  const size_t i = static_cast<size_t>(host);
  // Host values outside the enumeration are ignored.
  if (i >= kHttpHostCount) return;
  Overrides& o = overrides();
  std::lock_guard lock(o.mu);
  o.base[i] = std::move(base);
}

void ClearHttpHostOverridesForTesting() {
  Overrides& o = overrides();
  std::lock_guard lock(o.mu);
  for (auto& b : o.base) b.reset();
}

}  // namespace quote
