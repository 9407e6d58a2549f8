// Securities sorted by one quote field on the block server: a caller's set,
// the constituents of a block, the securities linked to one security, and the
// industry groupings of a set or a block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"

namespace quote {

class JsonWriter;

struct SortedSecuritiesRequest {
  std::vector<Security> securities;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  std::string func_period;
};

struct SortedBlockSecuritiesRequest {
  Block block;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  std::vector<Security> exclude_securities;
  std::vector<Block> exclude_blocks;
  std::string func_period;
};

struct RelatedSecuritiesRequest {
  Security security;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  std::string func_period;
};

struct IndustrySortedSecuritiesRequest {
  std::vector<Security> securities;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_order;
};

struct IndustrySortedBlockSecuritiesRequest {
  Block block;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_order;
};

struct SortedSecurityItem {
  Security security;
  std::string full_code;  // omitted when empty
  std::string name;       // omitted when empty
  void Write(JsonWriter& w) const;
};

// Every key is omitted when zero or empty.
struct SortedSecuritiesResult {
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_id;
  std::string sort_order;
  int64_t total_count = 0;  // -1 for the industry groupings
  std::vector<SortedSecurityItem> securities;
  void Write(JsonWriter& w) const;
};

// ---- request texts ----

// "USHA(600000,600036);USZA(000001)": markets in order of first appearance,
// codes in request order, repeats kept, empty codes skipped. Fails with the
// normalisation error of a security or "empty securities".
Result<std::string> buildSortedSecuritiesBlockCodeList(std::span<const Security> securities);

Result<std::string> buildSortedSecuritiesReq(const SortedSecuritiesRequest& req);
Result<std::string> buildSortedBlockSecuritiesReq(const SortedBlockSecuritiesRequest& req);
Result<std::string> buildRelatedSecuritiesReq(const RelatedSecuritiesRequest& req);
Result<std::string> buildIndustrySortedSecuritiesReq(const IndustrySortedSecuritiesRequest& req);
Result<std::string> buildIndustrySortedBlockSecuritiesReq(const IndustrySortedBlockSecuritiesRequest& req);

// ---- replies ----

struct SortedListWindow {
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string_view sort_id;     // as the caller gave it
  std::string_view sort_order;  // as the caller gave it
};

// Rows of fields 5 and 55 with the total count of extension 34056; a reply
// without rows that carries a text payload is read as
// "code,..;code,..", fails with "sorted securities HxFile missing" when absent.
Result<SortedSecuritiesResult> parseSortedSecuritiesHxFile(marketwire::HxFile* hx,
                                                           const SortedListWindow& window);
// The same with sort id "84" and total count -1.
Result<SortedSecuritiesResult> parseIndustrySortedSecuritiesHxFile(marketwire::HxFile* hx,
                                                                   const SortedListWindow& window);
// The text form of the reply: entries at LF, CR and ';', the code before the
// first ','; entries without a ',' skipped. Fails only once the call's
// deadline has passed: each entry draws its steps as it is read.
Result<SortedSecuritiesResult> parseSortedSecuritiesText(std::string_view text, const SortedListWindow& window);

// ---- the method bodies ----

Result<SortedSecuritiesResult> sortSecurities(const Context& ctx, const SortedSecuritiesRequest& req,
                                              const HxFileQuery& query);
Result<SortedSecuritiesResult> rankBlockSecurities(const Context& ctx, const SortedBlockSecuritiesRequest& req,
                                                   const HxFileQuery& query);
Result<SortedSecuritiesResult> rankRelatedSecurities(const Context& ctx, const RelatedSecuritiesRequest& req,
                                                     const HxFileQuery& query);
Result<SortedSecuritiesResult> sortSecuritiesByIndustry(const Context& ctx, const IndustrySortedSecuritiesRequest& req,
                                                        const HxFileQuery& query);
Result<SortedSecuritiesResult> rankBlockSecuritiesByIndustry(const Context& ctx,
                                                             const IndustrySortedBlockSecuritiesRequest& req,
                                                             const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SortedSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, SortedBlockSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, RelatedSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, IndustrySortedSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, IndustrySortedBlockSecuritiesRequest& out);
}  // namespace quote::json
