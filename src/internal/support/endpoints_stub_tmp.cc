// TEMPORARY stand-in until the shared host table lands; removed on merge.
#include "internal/support/endpoints.h"

namespace quote {
std::string httpHostBase(HttpHost host) {
  switch (host) {
    case HttpHost::kNewsWeb:
      return "https://newsweb.invalid";
    default:
      return "http://host.invalid";
  }
}
}  // namespace quote
