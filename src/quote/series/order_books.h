// The best five bid and ask levels of a list of securities, one request per
// market group.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {

class JsonWriter;

using OrderBookDepth = std::string;  // "" or "5"

struct SecurityOrderBooksRequest {
  std::vector<Security> securities;
  OrderBookDepth depth;
};

struct BookLevel {
  double price = 0;
  double volume = 0;
  void Write(JsonWriter& w) const;
};

struct SecurityOrderBook {
  Security security;
  OrderBookDepth depth;  // always "5"
  std::vector<BookLevel> bids;  // best first
  std::vector<BookLevel> asks;
  void Write(JsonWriter& w) const;
};

// Always engaged: the method answers [] rather than null when no group
// returned rows.
using SecurityOrderBooks = std::optional<std::vector<SecurityOrderBook>>;

// A decoded row before it is given its security.
struct OrderBookSnapshot {
  std::string code;
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
};

// Empty or "5"; else `depth must be "5"; Level-2 depth is not available`.
Status validateOrderBookDepth(std::string_view depth);

// id=200&instance=<7 digits>&zipversion=3&codelist=..&market=..&datatype=<the 20 level fields>
Result<std::string> buildOrderBookReq(const SecurityMarketGroup& group);

inline constexpr int kMaxBookLevels = 10;

struct RangeBookFieldMeta {
  bool ready = false;
  uint64_t layout_id = 0;
  int levels = 0;
  std::array<marketwire::HxFieldMeta, kMaxBookLevels> bid_price{}, bid_volume{}, ask_price{}, ask_volume{};
};

// The four field ids of each level, level 1 first.
struct BookLevelIDs {
  std::span<const uint32_t> bid_price, bid_volume, ask_price, ask_volume;
};

// For each level: bid price, bid volume, ask price, ask volume; "field N
// missing" for the first absent. At most kMaxBookLevels levels.
Status compileRangeBookMeta(const marketwire::HxPage& page, RangeBookFieldMeta& meta, int levels,
                            const BookLevelIDs& ids);

class OrderBook5LevelsDecoder final : public HxPageDecoder<OrderBookSnapshot> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<OrderBookSnapshot>& Result() override { return items_.Result(); }

 private:
  DecoderItems<OrderBookSnapshot> items_;
  marketwire::HxCodeKey codeKey_{};
  std::string code_;
  RangeBookFieldMeta meta_;
};

// Groups by market, then one request per group in group order; the first
// failing group fails the call.
Result<SecurityOrderBooks> listSecurityOrderBooks(const Context& ctx, const SecurityOrderBooksRequest& req,
                                                  const RowsQuery<OrderBookSnapshot>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityOrderBooksRequest& out);
}  // namespace quote::json
