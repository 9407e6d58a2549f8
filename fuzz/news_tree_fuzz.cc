// The news category tree payload: a tree or an error, every length checked.
#include <cstddef>
#include <cstdint>

#include "quote/news/info_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = quote::parseInfoTree(quote::Bytes(data, size));
  if (tree) {
    for (const auto& [id, node] : tree->nodes) (void)tree->resolveURL(id, "1", quote::Time::FromUnix(0, 0, 0));
  }
  return 0;
}
