// A reply body through the typed-row walk into every decoder of the ticks,
// intraday bars, call auctions, order books, capital flows, financial
// snapshots and price-volume levels, and the decoded rows through the JSON
// writer (no-value numbers must come out as null).
#include <cstring>
#include <type_traits>

#include "internal/support/json_out.h"
#include "quote/call_auction.h"
#include "quote/capital_flows.h"
#include "quote/financial_snapshots.h"
#include "quote/intraday_bars.h"
#include "quote/order_books.h"
#include "quote/price_volume_levels.h"
#include "quote/ticks.h"

namespace {

template <typename Decoder>
void run(const quote::marketwire::Packet& source, Decoder&& decoder) {
  quote::marketwire::Packet packet;
  if (!packet.EnsureBodySize(source.N).has_value()) return;
  if (source.N > 0) std::memcpy(packet.Body.data(), source.Body.data(), static_cast<size_t>(source.N));
  packet.N = source.N;
  using Row = std::decay_t<decltype(decoder.Result().front())>;
  if (quote::parseRowsPacket(packet, decoder).has_value()) {
    if constexpr (quote::JsonRecord<Row>) {
      quote::JsonWriter w;
      quote::WriteRows(w, decoder.Result());
      if (w.failed()) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quote::marketwire::Packet source;
  if (!source.EnsureBodySize(static_cast<int64_t>(size)).has_value()) return 0;
  if (size > 0) std::memcpy(source.Body.data(), data, size);
  source.N = static_cast<int64_t>(size);
  run(source, quote::tickDecoder{});
  run(source, quote::intradayBarDecoder{});
  run(source, quote::callAuctionQuoteDecoder{});
  run(source, quote::realtimeFinancialSnapshotDecoder<402>{});  // internal rows: decoding is the target
  run(source, quote::dailyCapitalFlowDecoder{quote::Market("33")});
  run(source, quote::priceVolumeDistributionDecoder{quote::Security{" 600000", "usha"}});
  run(source, quote::orderBook5LevelsDecoder{});  // internal rows: decoding is the target
  return 0;
}
