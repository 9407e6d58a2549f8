// Popularity ranks from the API gateway: one security's rank against a
// benchmark index, and the current top list. A failing service status comes
// back as an error together with the filled result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

// A security with its name (the name is left out of JSON when empty).
// The benchmark index of a popularity rank (model/market.h).
using PopularityIndex = Index;

struct PopularityRankRequest {
  Security security;
  PopularityIndex benchmark;  // empty code: 1A0001; empty market: USHI
};

struct PopularityRankInfo {
  int64_t rank = 0;         // each omitted when 0
  int64_t rank_amount = 0;
  int64_t rank_change = 0;
  void Write(JsonWriter& w) const;
  friend bool operator==(const PopularityRankInfo&, const PopularityRankInfo&) = default;
};

struct PopularityRankResult {
  std::string source_url;  // omitted when empty
  int64_t status_code = 0;
  std::string status_message;  // omitted when empty
  Security security;
  PopularityIndex benchmark;
  PopularityRankInfo rank_info;
  void Write(JsonWriter& w) const;
};

using PopularityRankTopType = int64_t;  // 0 means 1

struct PopularityRankTopRequest {
  PopularityRankTopType type = 0;
  PopularityIndex benchmark;
};

struct PopularityRankTopItem {
  int64_t rank = 0;                    // omitted when 0
  std::optional<int64_t> rank_change;  // omitted when the reply had none
  Security security;
  void Write(JsonWriter& w) const;
  friend bool operator==(const PopularityRankTopItem&, const PopularityRankTopItem&) = default;
};

struct PopularityRankTopResult {
  std::string source_url;  // omitted when empty
  int64_t status_code = 0;
  std::string status_message;  // omitted when empty
  PopularityRankTopType type = 0;  // omitted when 0
  PopularityIndex benchmark;
  std::vector<PopularityRankTopItem> items;  // omitted when empty
  void Write(JsonWriter& w) const;
};

// A result that a failing service status accompanies.
template <typename T>
struct PopularityReply {
  T result;
  Status status;
};

// Trimmed, upper-cased, then a known market code becomes its old id; the
// result must be a decimal number.
Result<std::string> normalizePopularityRankMarket(std::string_view market);
struct PopularityIndexParts {
  std::string code;
  std::string market_id;
};
Result<PopularityIndexParts> normalizePopularityRankIndex(const PopularityIndex& index);
Result<std::string> buildPopularityRankURL(const PopularityRankRequest& req);
Result<std::string> buildPopularityRankTopURL(const PopularityRankTopRequest& req);
Result<PopularityReply<PopularityRankResult>> parsePopularityRankResponse(std::string_view body);
Result<PopularityReply<PopularityRankTopResult>> parsePopularityRankTopResponse(std::string_view body);

Result<PopularityReply<PopularityRankResult>> getSecurityPopularityRank(const Context& ctx,
                                                                        const PopularityRankRequest& req,
                                                                        const SorvaiHttpGet& get);
Result<PopularityReply<PopularityRankTopResult>> rankSecuritiesByPopularity(const Context& ctx,
                                                                            const PopularityRankTopRequest& req,
                                                                            const SorvaiHttpGet& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, PopularityRankRequest& out);
Status DecodeValue(const RawValue& v, PopularityRankTopRequest& out);
}  // namespace quote::json
