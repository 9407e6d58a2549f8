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
  std::string Type;
  std::vector<std::string> Values;
};

struct SpecificCodeSelectors {
  std::vector<SpecificCodeFilter> Include;
  std::vector<SpecificCodeFilter> Exclude;
  std::vector<SpecificCodeFilter> Intersection;
};

struct SpecificIndex {
  std::string IndexID;
  std::map<std::string, std::string> Attribute;  // member name to raw JSON value
  std::string TimeType;
  std::string Timestamp;
};

struct SpecificPageInfo {
  std::string PageSize;
  std::string PageBegin;
};

struct SpecificSort {
  int64_t Idx = 0;
  std::string Type;
};

struct SpecificOperator {
  std::string Value;  // raw JSON; empty: absent
  std::string Symbol;
};

struct SpecificFilters {
  int64_t IndexSubscript = 0;
  std::optional<SpecificOperator> Operator;
};

struct SpecificDataRequest {
  std::optional<SpecificCodeSelectors> CodeSelectors;
  std::vector<SpecificIndex> Indexes;
  std::optional<SpecificPageInfo> PageInfo;
  std::vector<SpecificSort> Sort;
  std::optional<SpecificFilters> Filters;
};

struct SpecificDataMetaIndex {
  std::string ValueType;
  std::string IndexID;
  std::string Timestamp;
  std::string TimeType;
  std::map<std::string, std::string> Attribute;  // member name to raw JSON value
};

struct SpecificDataValue {
  int64_t Idx = 0;
  std::string Value;
};

struct SpecificDataRow {
  std::string Code;
  std::vector<SpecificDataValue> Values;
};

struct SpecificDataPayload {
  std::vector<SpecificDataMetaIndex> Indexes;
  std::vector<SpecificDataRow> Rows;
  uint64_t Total = 0;
};

struct SpecificDataResponse {
  SpecificDataPayload Data;
  std::string StatusMsg;
  int64_t StatusCode = 0;
  std::string Raw;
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
