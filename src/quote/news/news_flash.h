// Flash news of the news web host: the page, newer and older request forms and
// the loosely shaped replies they get.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/http_get.h"
#include "quote/model/market.h"
#include "quote/core/client.h"

namespace quote {

class JsonWriter;

struct NewsFlashItemsRequest {
  std::string traversal;  // "page" (or empty), "newer", "older"
  std::string tag;
  int64_t tag_id = 0;
  int64_t page = 0;
  int64_t page_size = 0;
  std::string page_time;
  std::string sequence;
  std::string created_at;
  std::string environment;
};

struct NewsFlashSecurity {
  Security security;
  std::string name;
  std::string source_market;
  void Write(JsonWriter& w) const;
};

struct NewsFlashTag {
  std::string id;
  std::string name;
  std::string score;
  std::string type;
  void Write(JsonWriter& w) const;
};

struct NewsFlashFilter {
  std::string id;
  std::string name;
  std::string bury;
  void Write(JsonWriter& w) const;
};

struct NewsFlashLocation {
  std::string province;
  std::string city;
  std::string area;
  std::string detail;
  std::string level5;
  void Write(JsonWriter& w) const;
};

struct NewsFlashItem {
  std::string id;
  std::string seq;
  std::string title;
  std::string digest;
  std::string url;
  std::string app_url;
  std::string share_url;
  std::vector<NewsFlashSecurity> securities;
  std::string type;
  std::string color;
  std::string tag;
  std::vector<NewsFlashTag> tags;
  std::string ctime;
  std::string rtime;
  std::string source;
  std::string pic_url;
  std::string short_;
  std::string nature;
  std::string import;
  std::vector<NewsFlashLocation> lbs;
  std::string read_amount;
  std::string share_amount;
  void Write(JsonWriter& w) const;
};

struct NewsFlashItemsResult {
  std::string traversal;
  std::string source_url;
  std::string code;
  std::string msg;
  std::string time;
  std::vector<NewsFlashItem> items;
  std::vector<NewsFlashFilter> filters;
  std::string total;
  void Write(JsonWriter& w) const;
};

// Gives the item list back for the next result (after the response is written).
void recycleResult(NewsFlashItemsResult& r);

// Code and market of one security entry: "17:600000" and "USHA600000" forms,
// old market ids through the dictionary; the market upper-cased.
Security normalizeFlashNewsSecurity(std::string_view code, std::string_view market);

// The reply's status, items and filters (traversal and source URL left empty).
Result<NewsFlashItemsResult> parseFlashNewsResponse(std::string_view body);

struct NewsFlashURL {
  std::string traversal;  // the form used
  std::string url;
};
Result<NewsFlashURL> buildNewsFlashItemsURL(std::string_view newsWebBase, const NewsFlashItemsRequest& req);
// Accept, Referer (the base's scheme and host with one trailing "/") and User-Agent.
HeaderMap newsFlashHeaders(std::string_view newsWebBase);

// A result may come back with a failed status; `out` is then filled as well.
Status listNewsFlashItems(const Context& ctx, const NewsFlashItemsRequest& req, const HttpGetQuery& get,
                          std::optional<NewsFlashItemsResult>& out);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, NewsFlashItemsRequest& out);
}  // namespace quote::json
