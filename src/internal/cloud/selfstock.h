// Records of the self-stock list service (one list string with a version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cloud/lists.h"

namespace quote::cloud {

struct SelfStockQueryData {
  std::string Selfstock;
  std::string ModifyTime;
  int64_t Version = 0;
  int64_t Count = 0;
  int64_t MergeStatus = 0;
  std::string AlertText;
  std::string TopList;
};

struct SelfStockQueryResult {
  int64_t StatusCode = 0;
  std::string StatusMsg;
  std::optional<SelfStockQueryData> Data;  // absent when the reply has none
  std::vector<Security> Securities;        // Data->Selfstock parsed
  std::string Raw;
};

struct SelfStockModifyData {
  std::string ModifyTime;
  int64_t Version = 0;
  int64_t Count = 0;
  std::string CurrentSelfstock;
  std::string CurrentTops;
};

struct SelfStockModifyResult {
  int64_t StatusCode = 0;
  std::string StatusMsg;
  SelfStockModifyData Data;
};

inline constexpr std::string_view kSelfStockFrom = "qzvpc_zuno";

}  // namespace quote::cloud
