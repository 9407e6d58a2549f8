// Records of the self-stock list service (one list string with a version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cloud/lists.h"

namespace quote::cloud {

struct SelfStockQueryData {
  std::string selfstock;
  std::string modify_time;
  int64_t version = 0;
  int64_t count = 0;
  int64_t merge_status = 0;
  std::string alert_text;
  std::string top_list;
};

struct SelfStockQueryResult {
  int64_t status_code = 0;
  std::string status_msg;
  std::optional<SelfStockQueryData> data;  // absent when the reply has none
  std::vector<Security> securities;        // data->selfstock parsed
  std::string raw;
};

struct SelfStockModifyData {
  std::string modify_time;
  int64_t version = 0;
  int64_t count = 0;
  std::string current_selfstock;
  std::string current_tops;
};

struct SelfStockModifyResult {
  int64_t status_code = 0;
  std::string status_msg;
  SelfStockModifyData data;
};

inline constexpr std::string_view kSelfStockFrom = "qzvpc_zuno";

}  // namespace quote::cloud
