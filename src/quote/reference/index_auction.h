// Index call-auction quotes: the opening or closing auction curve of an index,
// read from hx rows or from a JSON text in the reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/model/market.h"
#include "quote/core/road.h"

namespace quote {

class JsonWriter;

// An index: a security with an optional name.
struct AuctionIndex {
  Security security;
  std::string name;  // left out when empty
  void Write(JsonWriter& w) const;
};

inline constexpr std::string_view kIndexCallAuctionOpening = "opening";
inline constexpr std::string_view kIndexCallAuctionClosing = "closing";

struct IndexCallAuctionQuotesRequest {
  AuctionIndex index;
  std::string phase;  // "opening" or "closing"
};

struct IndexCallAuctionQuote {
  AuctionIndex index;  // as the caller wrote it
  std::string phase;
  int64_t time = 0;
  double price = 0;
  double volume = 0;
  double lead_price = 0;
  void Write(JsonWriter& w) const;
};

// "id=242&instance=<7 digits>&zipversion=3&market=..&url=/quote/auction/...".
Result<std::string> buildMarketIndexAuctionReq(const IndexCallAuctionQuotesRequest& req);
// "missing value", "integer value out of range", a text's parse error, or the
// kind errors of the value readers.
Result<int64_t> requiredFlexibleInt64(const Value& v);
Result<double> requiredFlexibleFloat64(const Value& v);
Result<std::vector<IndexCallAuctionQuote>> parseMarketIndexAuctionHxFile(const IndexCallAuctionQuotesRequest& req,
                                                                        const marketwire::HxFile& hx);

Result<PresentList<IndexCallAuctionQuote>> listIndexCallAuctionQuotes(const Context& ctx,
                                                                      const IndexCallAuctionQuotesRequest& req,
                                                                      const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, AuctionIndex& out);
Status DecodeValue(const RawValue& v, IndexCallAuctionQuotesRequest& out);
}  // namespace quote::json
