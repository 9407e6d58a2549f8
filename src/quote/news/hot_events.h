// Hot-event host: the recent and historical news of a hot block and the
// hot-block calendar.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/model/market.h"
#include "quote/core/client.h"

namespace quote {

class JsonWriter;

struct HotEventNewsRequest {
  Block block;
  std::string range;  // "recent" (or empty) or "historical"
};

struct HotEventNewsItem {
  std::string id;
  std::string title;
  std::string url;
  std::string published_text;
  Time published_at;
  std::vector<std::string> security_codes;
  void Write(JsonWriter& w) const;
};

struct HotEventNewsResult {
  Block block;
  std::string range;
  std::string source_url;
  std::optional<std::vector<HotEventNewsItem>> items;  // absent: written as null
  void Write(JsonWriter& w) const;
};

struct HotBlockCalendarEvent {
  std::string date;
  Time date_at;
  std::string title;
  std::vector<Block> blocks;
  std::vector<std::string> security_codes;
  std::map<std::string, std::string> security_names;
  void Write(JsonWriter& w) const;
};

struct HotBlockCalendarResult {
  std::string source_url;
  std::string errorcode;
  std::string errormsg;
  std::vector<HotBlockCalendarEvent> items;  // empty: written as null
  void Write(JsonWriter& w) const;
};

Result<std::vector<HotEventNewsItem>> parseHotEventRecentNewsItems(std::string_view body);
// Items sorted latest first; absent for a wrapped reply whose result is empty.
Result<std::optional<std::vector<HotEventNewsItem>>> parseHotEventHistoricalNewsResponse(std::string_view body);
// Events sorted by date, date text and title; status left to the caller.
Result<HotBlockCalendarResult> parseHotBlockCalendarResponse(std::string_view body);

Result<HotEventNewsResult> listHotEventNews(const Context& ctx, const HotEventNewsRequest& req,
                                            const HttpGetQuery& get);
// A result may come back with a failed status; `out` is then filled as well.
Status listHotBlockCalendarEvents(const Context& ctx, const HttpGetQuery& get,
                                  std::optional<HotBlockCalendarResult>& out);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, HotEventNewsRequest& out);
}  // namespace quote::json
