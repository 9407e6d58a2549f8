// Records of the specific-data query: codes and indexes in, one row of values
// per code out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/result.h"

namespace quote::cloud {

inline constexpr std::string_view kDefaultSpecificDataSourceID = "zuno-block-brief-info";

struct SpecificCodeFilter {
  std::string type;
  std::vector<std::string> values;
};

struct SpecificCodeSelectors {
  std::vector<SpecificCodeFilter> include;
  std::vector<SpecificCodeFilter> exclude;
  std::vector<SpecificCodeFilter> intersection;
};

struct SpecificIndex {
  std::string index_id;
  std::map<std::string, std::string> attribute;  // member name to raw JSON value
  std::string time_type;
  std::string timestamp;
};

struct SpecificPageInfo {
  std::string page_size;
  std::string page_begin;
};

struct SpecificSort {
  int64_t idx = 0;
  std::string type;
};

struct SpecificOperator {
  std::string value;  // raw JSON; empty: absent
  std::string symbol;
};

struct SpecificFilters {
  int64_t index_subscript = 0;
  std::optional<SpecificOperator> operator_;
};

struct SpecificDataRequest {
  std::optional<SpecificCodeSelectors> code_selectors;
  std::vector<SpecificIndex> indexes;
  std::optional<SpecificPageInfo> page_info;
  std::vector<SpecificSort> sort;
  std::optional<SpecificFilters> filters;
};

struct SpecificDataMetaIndex {
  std::string value_type;
  std::string index_id;
  std::string timestamp;
  std::string time_type;
  std::map<std::string, std::string> attribute;  // member name to raw JSON value
};

struct SpecificDataValue {
  int64_t idx = 0;
  std::string value;
};

struct SpecificDataRow {
  std::string code;
  std::vector<SpecificDataValue> values;
};

struct SpecificDataPayload {
  std::vector<SpecificDataMetaIndex> indexes;
  std::vector<SpecificDataRow> rows;
  uint64_t total = 0;
};

struct SpecificDataResponse {
  SpecificDataPayload data;
  std::string status_msg;
  int64_t status_code = 0;
  std::string raw;
};

// The request as one JSON object, empty parts left out.
std::string encodeSpecificDataRequest(const SpecificDataRequest& req);
// Reads a reply body (exact member names, unknown ones ignored).
Result<SpecificDataResponse> decodeSpecificDataResponse(std::string_view body);
// A value's text: a string decoded, null empty, anything else compacted JSON.
std::string rawJSONToString(std::string_view raw);
// 401, or a message mentioning "cookie" in any case.
bool shouldRetrySpecificData(int64_t code, std::string_view message);

}  // namespace quote::cloud
