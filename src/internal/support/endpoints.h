// TEMPORARY stand-in until the shared host table lands; replaced on merge.
#pragma once

#include <string>

namespace quote {

enum class HttpHost { kFlow, kNewsWeb, kNewsWebPlain, kStockList, kIndexList, kFutures, kHotEvent, kAI, kGateway,
  kGatewayTLS, kHotList, kLimitUp, kCloudAuth, kCloudCookie, kCloudStorage, kCloudUserContent, kCloudDataQuery };
std::string httpHostBase(HttpHost host);

}  // namespace quote
