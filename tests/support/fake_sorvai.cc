/*
 * Fakes the screening service. SorvaiExtReply wraps JSON as a reply's single binary item.
 * SorvaiGetRoad answers GETs from a shared table and logs each URL.
 */
#include "support/fake_sorvai.h"

#include "support/wire_fixtures.h"

namespace quote::testing {

std::string SorvaiExtReply(std::string_view json) {
  ReplyHead head;
  head.data_format = 0x0003;  // binary item, uncompressed
  return EncodeReplyBody(head, {std::string(json)});
}

SorvaiHttpGet SorvaiGetRoad(std::shared_ptr<FakeSorvaiGets> gets) {
  return [gets](const Context&, std::string_view url, const std::map<std::string, std::string>&)
             -> Result<std::string> {
    // Each URL is recorded before lookup, including those that end in 404.
    gets->urls.emplace_back(url);
    auto it = gets->bodies.find(std::string(url));
    if (it == gets->bodies.end()) return Error::New("GET " + std::string(url) + ": unexpected status 404 Not Found");
    return it->second;
  };
}

}  // namespace quote::testing
