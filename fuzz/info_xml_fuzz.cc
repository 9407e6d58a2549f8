// Information-server XML lists (length prefix, charset label, items): a list
// or an error, never a crash, a network access or an entity expansion.
#include <cstddef>
#include <cstdint>

#include "quote/news/info_server.h"
#include "quote/news/security_news.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quote::Bytes body(data, size);
  (void)quote::parseInfoListResponse(body);
  quote::NewsCategoryTree tree;
  tree.nodes[2054].url = "p/%6/%3/%2/{guid}";
  (void)quote::parseInfoMineXMLResponse(body, &tree);
  return 0;
}
