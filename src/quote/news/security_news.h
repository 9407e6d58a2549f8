// News of one security from the information server (chart markers and dated
// events with their page addresses) and the market change events file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/news/info_server.h"
#include "quote/model/market.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {

class JsonWriter;

using NewsTimeline = std::string;  // "realtime" or "historical"

struct SecurityNewsMarkersRequest {
  Security security;
  NewsTimeline timeline;
};

struct SecurityNewsEventsRequest {
  Security security;
  NewsTimeline timeline;
  TimeRange window;
};

struct SecurityNewsItem {
  Security security;
  int64_t time = 0;
  Time time_at;
  std::string title;
  std::string url;
  std::string id;
  std::string source_code;
  void Write(JsonWriter& w) const;
};

struct SecurityNewsItemsResult {
  Security security;
  NewsTimeline timeline;
  std::vector<SecurityNewsItem> items;
  void Write(JsonWriter& w) const;
};

struct MarketChangeEvent {
  std::string title;
  std::string main_title;
  std::string type;
  std::vector<Security> securities;
  std::vector<std::string> unresolved_codes;
  std::string source_security_list;
  std::string news_title;
  std::string news_url;
  std::string third_party_type;
  std::string third_party_id;
  Time published_at;
  double source_refresh_time = 0;
  double source_event_time = 0;
  std::string source_read_state;
  int64_t source_deletion_marker = 0;
  void Write(JsonWriter& w) const;
};

// Resolved securities (each once) and unresolved tokens (each once), in order
// of first appearance. Fails only when the call's budget ends the walk.
Result<std::pair<std::vector<Security>, std::vector<std::string>>> parseMarketChangeSecurityList(
    std::string_view text);

// The file's JSON array of events (exact-case keys, others ignored).
Result<std::vector<MarketChangeEvent>> parseMarketChangeEvents(std::string_view text);

Result<std::vector<SecurityNewsItem>> parseInfoMineHxFile(const marketwire::HxFile* hx);
Result<std::vector<SecurityNewsItem>> parseInfoMineXMLResponse(Bytes body, const NewsCategoryTree* tree,
                                                               const Context* ctx = nullptr);

Result<SecurityNewsItemsResult> listSecurityNewsMarkers(const Context& ctx, const SecurityNewsMarkersRequest& req,
                                                        const HxFileQuery& query);
Result<SecurityNewsItemsResult> listSecurityNewsEvents(const Context& ctx, const SecurityNewsEventsRequest& req,
                                                       const HxFileQuery& query);
Result<PresentList<MarketChangeEvent>> listMarketChangeEvents(const Context& ctx, const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityNewsMarkersRequest& out);
Status DecodeValue(const RawValue& v, SecurityNewsEventsRequest& out);
}  // namespace quote::json
