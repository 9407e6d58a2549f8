// Flash news replies, hot-event replies and the market change file: loosely
// shaped JSON read into records, or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quote/news/hot_events.h"
#include "quote/news/news_flash.h"
#include "quote/news/security_news.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quote::parseFlashNewsResponse(body);
  (void)quote::parseHotEventRecentNewsItems(body);
  (void)quote::parseHotEventHistoricalNewsResponse(body);
  (void)quote::parseHotBlockCalendarResponse(body);
  (void)quote::parseMarketChangeEvents(body);
  (void)quote::parseMarketChangeSecurityList(body);
  return 0;
}
