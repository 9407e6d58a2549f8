// Base URLs of the HTTP services the public methods call. The built-in values
// come from the build (CMake cache variables, placeholders under .invalid
// unless a deployment sets them); tests point them at loopback peers through
// the override below, which is internal to the static library.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quote {

enum class HttpHost {
  kFlow,          // news lists and research reports
  kNewsWeb,       // flash news (https)
  kNewsWebPlain,  // one routed list page (http)
  kStockList,
  kIndexList,
  kFutures,
  kHotEvent,    // hot events; also the screening host
  kAI,          // also the stock-recommendation host
  kGateway,     // popularity ranks, price-limit events
  kGatewayTLS,  // the security pool (https)
  kHotList,
  kLimitUp,
  kCloudAuth,  // "/verify2" appended
  kCloudCookie,
  kCloudStorage,
  kCloudUserContent,
  kCloudDataQuery,  // https
};
inline constexpr size_t kHttpHostCount = 17;

// The configured base (scheme, host, optional port and path prefix) without a
// trailing '/': the request's path and query are appended to it.
std::string httpHostBase(HttpHost host);
// The short name of a host kind ("flow", "newsweb", ...): the first path
// segment tests route by.
std::string_view httpHostKind(HttpHost host);
// Every host kind, in declaration order.
const std::array<HttpHost, kHttpHostCount>& allHttpHosts();

// Replaces one host's base; nullopt restores the built-in one. Safe from any thread.
void SetHttpHostOverrideForTesting(HttpHost host, std::optional<std::string> base);
void ClearHttpHostOverridesForTesting();

}  // namespace quote
