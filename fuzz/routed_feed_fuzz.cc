// Routed list feeds: RSS-like XML or JSON pages read into items, or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quote/news/news_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quote::parseRoutedInfoNewsResponse(body);
  (void)quote::parseRoutedInfoNewsJSON(body);
  return 0;
}
