// A reply body through the typed-row walk into every decoder of the ticks,
// intraday bars, call auctions, order books, capital flows, financial
// snapshots and price-volume levels, and the decoded rows through the JSON
// writer (no-value numbers must come out as null). The column-table decoders
// of ticks and intraday bars are checked against reading their tables cell by
// cell.
#include <bit>
#include <type_traits>

#include "hx_cell_reference.h"
#include "internal/support/json_out.h"
#include "quote/series/call_auction.h"
#include "quote/series/capital_flows.h"
#include "quote/series/financial_snapshots.h"
#include "quote/series/intraday_bars.h"
#include "quote/series/order_books.h"
#include "quote/series/price_volume_levels.h"
#include "quote/series/ticks.h"
#include "packet_body.h"

namespace {

quote::Bytes bodyOf(const quote::marketwire::Packet& p) { return {p.body.data(), static_cast<size_t>(p.n)}; }

template <typename Decoder>
void run(const quote::marketwire::Packet& source, Decoder&& decoder) {
  quote::marketwire::Packet packet;
  if (!quote::fuzzing::FillPacket(packet, bodyOf(source)).has_value()) return;
  using Row = std::decay_t<decltype(decoder.Result().front())>;
  if (quote::parseRowsPacket(packet, decoder).has_value()) {
    if constexpr (quote::JsonRecord<Row>) {
      quote::JsonWriter w;
      quote::WriteRows(w, decoder.Result());
      if (w.failed()) __builtin_trap();
    }
  }
}

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool sameTick(const quote::Tick& a, const quote::Tick& b) {
  return a.code == b.code && a.time == b.time && sameBits(a.price, b.price) && sameBits(a.volume, b.volume) &&
         a.deal_type == b.deal_type && sameBits(a.transaction_count, b.transaction_count) &&
         a.ask_order_id == b.ask_order_id;
}

template <typename Decoder, typename Reference, typename Same>
void compare(const quote::marketwire::Packet& source, Same&& same) {
  auto decode = [&](auto& decoder) -> quote::Status {
    quote::marketwire::Packet packet;
    QUOTE_TRY(quote::fuzzing::FillPacket(packet, bodyOf(source)));
    return quote::parseRowsPacket(packet, decoder);
  };
  Decoder decoder;
  Reference reference;
  const quote::Status got = decode(decoder);
  const quote::Status want = decode(reference);
  quote::fuzzref::expectSameRows(got, decoder.Result(), want, reference.Result(), same);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quote::marketwire::Packet source;
  if (!quote::fuzzing::FillPacket(source, quote::Bytes(data, size)).has_value()) return 0;
  using quote::fuzzref::cellTableDecoder;
  compare<quote::TickDecoder, cellTableDecoder<quote::Tick, quote::kTickColumns, &quote::Tick::code>>(source, sameTick);
  compare<quote::IntradayBarDecoder, cellTableDecoder<quote::IntradayBar, quote::kIntradayBarColumns>>(
      source, quote::fuzzref::sameBytes<quote::IntradayBar>);
  run(source, quote::TickDecoder{});
  run(source, quote::IntradayBarDecoder{});
  run(source, quote::CallAuctionQuoteDecoder{});
  run(source, quote::RealtimeFinancialSnapshotDecoder<402>{});  // internal rows: decoding is the target
  run(source, quote::DailyCapitalFlowDecoder{quote::Market("33")});
  run(source, quote::PriceVolumeDistributionDecoder{quote::Security{" 600000", "usha"}});
  run(source, quote::OrderBook5LevelsDecoder{});  // internal rows: decoding is the target
  return 0;
}
