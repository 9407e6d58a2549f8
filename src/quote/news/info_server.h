// The information server: list, file, info-mine and category-tree requests,
// their payloads (XML lists, text files, the little-endian category tree) and
// the address templates of the tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/limits.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "quote/model/market.h"
#include "quote/core/client.h"

namespace quote {

using InfoType = int64_t;
using InfoSummaryMode = uint8_t;

struct InfoListRequest {
  InfoType text_id = 0;
  std::string code;
  std::string market;
  int64_t last_text_time = 0;
  InfoSummaryMode summary_mode = 0;
  bool advertorial = false;
};

struct InfoMineRequest {
  int64_t id = 0;
  int64_t info_id = 0;
  Security security;
  std::string start;
  std::string end;
};

// One `data` element of an info XML list: the texts of its children.
struct InfoData {
  std::string op;
  int64_t time = 0;
  std::string title;
  std::string id;
  std::string code;
  std::string stock;
  std::string properties;
};

struct InfoDataSet {
  std::string infoid;
  std::vector<InfoData> data;
};

struct InfoXMLPayload {
  InfoDataSet dataset;
};

struct InfoItem {
  std::string op;
  std::string id;
  int64_t time = 0;
  Time time_at;
  std::string title;
  std::string code;
  std::string market_old_id;
  std::string security_code;
  std::string stock;
  std::string summary;
  std::string source;
  int64_t importance = 0;
  int64_t create_time = 0;
  int64_t source_time = 0;
  std::string properties_text;
};

// Request texts. Caller text that would add keys to a text is refused.
Result<std::string> buildInfoListReq(const InfoListRequest& req);
Result<std::string> buildInfoMineReq(const InfoMineRequest& req);
Result<std::string> buildInfoFileReq(std::string_view path);
std::string buildInfoTreeReq();

// Keys before their first '=' (the whole line when there is none), values
// after it, neither trimmed; a later key replaces an earlier one.
std::map<std::string, std::string, std::less<>> parseInfoProperties(std::string_view text);

// The extension bytes: optional length prefix, bytes of value 1 removed, then
// the XML document (declared charset honoured, DOCTYPE skipped unread, no network).
Result<InfoXMLPayload> parseInfoXML(Bytes body, const Context* ctx = nullptr);
// The item of one data element, its texts taken from `d`. The pieces kept
// beside their whole (summary and source beside the properties, the code's
// halves beside the code) count as text made.
Status fillInfoItem(InfoData&& d, InfoItem& it);
Result<std::vector<InfoItem>> parseInfoListResponse(Bytes body, const Context* ctx = nullptr);

// Code and market trimmed, each required ("security.code is required", then
// "security.market is required"); on error the security is empty.
Result<Security> normalizeNewsSecurity(const Security& security);

// The reply's extension value as bytes ("info response body missing",
// "unsupported info response body").
Result<std::string> queryInfoExtBytesContext(const Context& ctx, std::string_view text, const HxFileQuery& query);
Result<std::vector<InfoItem>> getInfoList(const Context& ctx, const InfoListRequest& req, const HxFileQuery& query);
Result<std::string> getInfoFile(const Context& ctx, std::string_view path, const HxFileQuery& query);
Result<std::string> getInfoFileText(const Context& ctx, std::string_view path, const HxFileQuery& query);
// The trimmed file text as one JSON value under the reply rules; the caller
// decodes it (exact-case keys, unknown keys ignored). `doc` keeps the text
// the value points into.
Result<json::RawValue> getInfoFileJSON(const Context& ctx, std::string_view path, const HxFileQuery& query,
                                       std::string& doc);

// ---- news category tree ----

struct NewsCategory {
  uint16_t node_id = 0;
  uint16_t parent_node_id = 0;
  uint32_t info_type = 0;
  std::string name;
  std::string url;
  std::string extension;
  std::string appendix;
};

// A node's address template, split once into literal pieces and the places
// that an item fills: "%6/%3/%2" and then "%6/%3/" by "06/" and the date,
// "%3" by the date, "{guid}" by the news id, found as those replacements made
// one after another would find them (what one puts in never holds a later
// one's pattern). An item's address then costs what it makes, and its size is
// known before it is built.
class NewsURLTemplate {
 public:
  // Each of the four scans draws steps by the template's bytes.
  static Result<NewsURLTemplate> Parse(std::string_view url);
  // The address for a news id and time; its size counts as text made before
  // it is built.
  Result<std::string> Expand(std::string_view newsID, const Time& t) const;

 private:
  enum class Kind : uint8_t { kText, kDatedPath, kDate, kID };
  struct Piece {
    Kind kind = Kind::kText;
    size_t offset = 0;  // of a literal piece, into url_ (offsets survive moves)
    size_t size = 0;
  };
  std::string url_;
  std::vector<Piece> pieces_;
  uint64_t literal_bytes_ = 0;
  uint64_t dated_paths_ = 0;
  uint64_t dates_ = 0;
  uint64_t ids_ = 0;
};

struct NewsCategoryTree {
  std::string source_name;
  uint16_t language_id = 0;
  uint16_t item_count = 0;
  uint16_t item_length = 0;
  std::map<int64_t, NewsCategory> nodes;

  // The node's address template (none when the node or its template is missing).
  Result<std::optional<NewsURLTemplate>> urlTemplate(int64_t nodeID) const;
  // The node's address template expanded for a news id and time ("" when the
  // node or its template is missing); outside a call's budget.
  std::string resolveURL(int64_t nodeID, std::string_view newsID, const Time& t) const;
};

inline constexpr size_t kInfoTreePayloadLimit = kMaxPayloadBytes;

std::string decodeInfoTreeString(Bytes b);
Result<NewsCategoryTree> parseInfoTree(Bytes body);
Result<NewsCategoryTree> getNewsCategoryTree(const Context& ctx, const HxFileQuery& query);

// yyyymmdd of the time in its own zone.
std::string formatDateYYYYMMDD(const Time& t);

}  // namespace quote
