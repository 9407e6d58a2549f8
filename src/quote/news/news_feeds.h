// Routed list feeds: the category-to-feed table of the news web sites and the
// reading of their RSS-like XML and JSON list pages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/endpoints.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/news/info_server.h"
#include "quote/core/client.h"

namespace quote {

struct RoutedInfoNewsRoute {
  InfoType category = 0;
  HttpHost host = HttpHost::kStockList;
  std::string_view path;  // path and query appended to the host's base
};

// Checks the read-only table once (start-up, after the news category tables);
// the table itself is constant data.
Status buildRoutedInfoNewsURLs();
std::span<const RoutedInfoNewsRoute> routedInfoNewsURLs();
// The feed URL of a routed category; "" when the category is not routed.
std::string routedInfoNewsURL(InfoType category);

struct RoutedInfoNewsItem {
  Time time;
  std::string time_text;
  std::string title;
  std::string url;
  std::string summary;
};

struct RoutedInfoNewsResult {
  InfoType info_type = 0;
  std::string source_url;
  std::vector<RoutedInfoNewsItem> items;
};

// Trimmed body empty: no items; '<' first: XML; anything else: JSON.
Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsResponse(std::string_view body,
                                                                    const Context* ctx = nullptr);
Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsXML(std::string_view body, const Context* ctx = nullptr);
Result<std::vector<RoutedInfoNewsItem>> parseRoutedInfoNewsJSON(std::string_view body);

// A zero time gives the trimmed fallback; else "2006-01-02 15:04:05" in the
// time's own zone.
std::string formatNewsTime(const Time& t, std::string_view fallback);

// "unsupported routed info news type: N" for a category without a feed.
Result<RoutedInfoNewsResult> listRoutedInformation(const Context& ctx, InfoType category, const HttpGetQuery& get);

}  // namespace quote
