// The screening service's current hot concept or industry blocks, with rank
// order, rate, tags and a related ETF; the service status is passed on.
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

// "concept" or "industry", exactly.
using SorvaiHotBlockKind = std::string;

struct SorvaiHotBlocksRequest {
  SorvaiHotBlockKind kind;
};

struct SorvaiHotBlock {
  Block block;
  int64_t order = 0;             // omitted when 0
  std::string rate;              // omitted when empty
  std::string tag;               // omitted when empty
  int64_t source_market_id = 0;  // omitted when 0
  std::string hot_tag;           // omitted when empty
  std::optional<Security> etf;   // omitted when absent
  std::string etf_name;          // omitted when empty
  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiHotBlock&, const SorvaiHotBlock&) = default;
};

struct SorvaiHotBlocksResult {
  std::string source_url;  // omitted when empty
  SorvaiHotBlockKind kind;
  int64_t status_code = 0;
  std::string status_message;  // omitted when empty
  std::string success;         // omitted when empty
  std::vector<SorvaiHotBlock> items;          // omitted when empty
  std::vector<std::string> unresolved_codes;  // omitted when empty

  // The trimmed non-empty block names in order, at most `limit` (all when
  // limit <= 0); null (empty) when there are none.
  std::vector<std::string> Names(int64_t limit) const;
  void Write(JsonWriter& w) const;
};

Result<std::string> buildSorvaiHotBlocksURL(std::string_view kind);
Result<SorvaiHotBlocksResult> parseSorvaiHotBlocksResponse(std::string_view body, std::string_view kind);
Result<SorvaiHotBlocksResult> listSorvaiHotBlocks(const Context& ctx, const SorvaiHotBlocksRequest& req,
                                                  const SorvaiHttpGet& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SorvaiHotBlocksRequest& out);
}  // namespace quote::json
