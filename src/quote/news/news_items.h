// News of a category (flow host feeds paged by cursor, routed feeds, or the
// information server since a time) and the research reports of a security.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/news/info_server.h"
#include "quote/model/market.h"
#include "quote/core/client.h"

namespace quote {

class JsonWriter;

using NewsType = std::string_view;

struct NewsTypeRow {
  InfoType category;
  NewsType news_type;
};

// Checks the two constant category tables once (start-up, after the market
// dictionary, before the routed feed table).
Status buildNewsCategoryTables();
std::span<const NewsTypeRow> flowNewsTypes();
std::span<const NewsTypeRow> fixedFlowNewsTypes();

struct NewsTraversal {
  std::string mode;       // "page" (or empty) or "since"
  std::string direction;  // page: "first" (or empty), "newer", "older"
  std::string cursor;     // page: an earlier result's offset
  Time since;             // since: lower bound of item times
};

struct NewsItemsRequest {
  InfoType category = 0;
  std::optional<Security> security;
  Market market;
  NewsTraversal traversal;
  uint8_t summary_mode = 0;
  bool advertorial = false;
};

struct NewsItem {
  std::string item_id;
  std::string time;
  std::string title;
  std::string url;
  std::string abstract;
  std::string type;
  Time published_at;
  std::string source;
  std::vector<Security> securities;
  void Write(JsonWriter& w) const;
};

struct NewsItemsResult {
  InfoType info_type = 0;
  std::string source_url;
  int64_t status_code = 0;
  std::string status_message;
  std::string offset;
  std::vector<NewsItem> items;
  std::optional<Security> security;
  Market market;
  void Write(JsonWriter& w) const;
};

struct SecurityResearchReportsRequest {
  Security security;
  NewsTraversal traversal;
};

struct SecurityResearchReport {
  std::string item_id;
  std::string time;
  Time published_at;
  std::string title;
  std::string url;
  std::string abstract;
  std::string org;
  std::string researcher;
  std::string honor;
  std::string rating;
  std::string rating_change;
  std::string eps;
  std::string price;
  void Write(JsonWriter& w) const;
};

struct SecurityResearchReportsResult {
  Security security;
  std::string source_url;
  int64_t status_code = 0;
  std::string status_message;
  std::string offset;
  std::vector<SecurityResearchReport> items;
  void Write(JsonWriter& w) const;
};

// Give the item lists back for the next result (after the response is written).
void recycleResult(NewsItemsResult& r);
void recycleResult(SecurityResearchReportsResult& r);

enum class NewsDirection { kFirst, kNewer, kOlder };

struct NewsPageRequest {
  std::string cursor;
  NewsDirection direction = NewsDirection::kFirst;
};

// The page-mode traversal check shared by the news list and the reports.
Result<NewsPageRequest> newsPageProtocolRequest(const NewsTraversal& t);

// URLs on the flow host base. The market becomes its decimal old id; a market
// that is neither a decimal id nor a dictionary code is refused.
Result<std::string> buildNewsListURL(std::string_view flowBase, InfoType category, std::string_view code,
                                     std::string_view market, std::string_view cursor, bool newer);
Result<std::string> buildNewsReportURL(std::string_view flowBase, std::string_view code, std::string_view market,
                                       std::string_view cursor, bool newer);

// The method bodies. A result may come back with a failed status (a flow
// reply whose status is not 0); `out` is then filled as well.
Status listNewsItems(const Context& ctx, const NewsItemsRequest& req, const HttpGetQuery& get,
                     const HxFileQuery& info, std::optional<NewsItemsResult>& out);
Status listSecurityResearchReports(const Context& ctx, const SecurityResearchReportsRequest& req,
                                   const HttpGetQuery& get, std::optional<SecurityResearchReportsResult>& out);

// Flow replies decoded into results (the fixed record readers of the flow host).
Result<NewsItemsResult> newNewsListResult(InfoType category, std::string url, std::string_view body);
Result<SecurityResearchReportsResult> newSecurityResearchReportsResult(std::string url, const Security& security,
                                                                       std::string_view body);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, NewsTraversal& out);
Status DecodeValue(const RawValue& v, NewsItemsRequest& out);
Status DecodeValue(const RawValue& v, SecurityResearchReportsRequest& out);
}  // namespace quote::json
