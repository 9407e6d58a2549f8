// Replies of the screening service for tests: the quote servers answer request
// ids 1600 and 1601 with JSON as the hx reply's extension bytes; the HTTP
// hosts answer with JSON bodies, recorded by a small GET road for method bodies.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quote/decode/loose_values.h"

namespace quote::testing {

// A reply body (17-byte head, one uncompressed binary item) whose extension
// bytes are `json`.
std::string SorvaiExtReply(std::string_view json);

// A GET road answering each URL from a table (path and query after the host
// base; unknown URLs fail with "GET <url>: unexpected status 404 Not Found")
// and recording the URLs it was asked for.
struct FakeSorvaiGets {
  std::map<std::string, std::string> bodies;  // full URL -> body
  std::vector<std::string> urls;
};
SorvaiHttpGet SorvaiGetRoad(std::shared_ptr<FakeSorvaiGets> gets);

}  // namespace quote::testing
