// The day's volume of one security by traded price: volume, outer and inner
// volume, trades and the share of outer volume at each price level.
#pragma once

#include <cstdint>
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

struct SecurityPriceVolumeLevelsRequest {
  Security security;
};

struct PriceVolumeLevel {
  Security security;
  int64_t time = 0;                // field 1 when present; omitted when 0
  double price = 0;                // 10 when present; omitted when 0
  double volume = 0;               // 13, required
  double out_volume = 0;           // 14 when present; omitted when 0
  double in_volume = 0;            // 15, else volume - out_volume when 14 is present; omitted when 0
  double transaction_count = 0;    // 18 when present; omitted when 0
  double out_volume_rate = 0;      // out_volume / volume * 100 when volume is not 0; omitted when 0

  void Write(JsonWriter& w) const;
};

// id=10&instance=<7 digits>&zipversion=3&market=..&code=..&datatype=1,10,13,18,14,15
// (market before code), the security normalised.
Result<std::string> buildPriceVolumeDistributionReq(const Security& security);

struct PriceVolumeDistributionFieldMeta {
  marketwire::HxFieldMeta time, price, volume, out_volume, in_volume, transaction_count;
  bool has_time = false, has_price = false, has_out_volume = false, has_in_volume = false,
       has_transaction_count = false;
};

// Field 13 ("field 13 missing" without it) and the optional 1, 10, 14, 15, 18.
Status compilePriceVolumeDistributionMeta(const marketwire::HxPage& page, PriceVolumeDistributionFieldMeta& meta);

// Resolves the layout on every page. Rows take the page's code key text when
// it has one, else the request's code; the market is always the request's.
class PriceVolumeDistributionDecoder final : public HxPageDecoder<PriceVolumeLevel> {
 public:
  explicit PriceVolumeDistributionDecoder(Security security) : security_(std::move(security)) {}
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<PriceVolumeLevel>& Result() override { return items_.Result(); }

 private:
  DecoderItems<PriceVolumeLevel> items_;
  Security security_;  // exactly as the request gave it
  PriceVolumeDistributionFieldMeta meta_;
};

Result<std::vector<PriceVolumeLevel>> listSecurityPriceVolumeLevels(const Context& ctx,
                                                                    const SecurityPriceVolumeLevelsRequest& req,
                                                                    const RowsQuery<PriceVolumeLevel>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityPriceVolumeLevelsRequest& out);
}  // namespace quote::json
