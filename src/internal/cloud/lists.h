// Watchlist list strings ("codes,markets"), block order texts and the block
// records of the cloud store, with the default group and new group ids.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/result.h"

namespace quote::cloud {

struct Security {
  std::string code;
  std::string market;  // the cloud's decimal market id; may be empty

  bool operator==(const Security&) const = default;
};

struct BlockEntry {
  int32_t id = 0;
  std::string name;  // empty in the store marks a deleted group
  std::string xn;
  std::vector<Security> securities;
  int64_t version = 0;

  bool operator==(const BlockEntry&) const = default;
};

struct BlockSnapshot {
  int64_t version = 0;
  int64_t order_version = 0;
  std::vector<int64_t> order;
  std::map<int32_t, BlockEntry> blocks;
};

inline constexpr int32_t kDefaultBlockID = 35;
inline constexpr std::string_view kDefaultBlockName = "板块1";

// Codes before the first ',', markets after it, both '|'-separated. The i-th
// market item belongs to the i-th code item (an empty code item drops its
// pair, an empty market item leaves its code without market). Never fails.
std::vector<Security> ParseSelfStockString(std::string_view text);
// Compacted codes '|'-joined, ',', markets '|'-joined; "," for an empty list.
std::string EncodeSelfStockString(const std::vector<Security>& list);
// A block's context: like ParseSelfStockString, but untrimmed as a whole.
std::vector<Security> ParseBlockContext(std::string_view text);
// The same two readers for a reply's text, counted toward the call's budget:
// the records a list can give before it is split (codeItemBound), a step per
// item in proportion to its bytes, and the code and market texts each
// security copies. Fail only on the budget.
Result<std::vector<Security>> ReadSelfStockString(std::string_view text);
Result<std::vector<Security>> ReadBlockContext(std::string_view text);
// The securities a "codes,markets" text can give: one per code item.
size_t codeItemBound(std::string_view text);

// Trimmed pairs; securities with a blank code dropped.
std::vector<Security> compactSecurities(const std::vector<Security>& list);
// First occurrence of each key wins; entries blank in both parts dropped. The
// list may come from a reply: each security draws the steps of its bytes, so
// the pass ends at the call's deadline (its only failure).
Result<std::vector<Security>> distinctSecurities(const std::vector<Security>& list);
// Trimmed market, '|', trimmed code.
std::string securityKey(const Security& s);
// Trimmed non-empty '|' items.
std::vector<std::string> splitPipe(std::string_view text);

// Hexadecimal ids separated by ','; items that do not read are skipped.
std::vector<int64_t> parseBlockOrder(std::string_view text);
std::string encodeBlockOrder(const std::vector<int64_t>& ids);

// A store without groups gets the default group; an empty order lists all ids.
void ensureDefaultBlock(BlockSnapshot* snapshot);
// The first id from 35 to 523 (never 232) used neither by a group nor in the
// order; "no free block id" when none is left.
Result<int32_t> nextBlockID(const BlockSnapshot& snapshot);

}  // namespace quote::cloud
