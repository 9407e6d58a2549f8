// A reply body through the typed-row walk into both K-line decoders, checked
// against reading the same column tables cell by cell, and the decoded rows
// through the JSON writer.
#include <type_traits>

#include "hx_cell_reference.h"
#include "internal/support/json_writer.h"
#include "quote/series/kline.h"
#include "internal/support/json_out.h"
#include "quote/core/road.h"
#include "packet_body.h"

namespace {

template <typename Decoder, typename Reference>
void run(const uint8_t* data, size_t size) {
  quote::marketwire::Packet packet;
  if (!quote::fuzzing::FillPacket(packet, quote::Bytes(data, size)).has_value()) return;
  Decoder decoder;
  const quote::Status st = quote::parseRowsPacket(packet, decoder);
  Reference reference;
  const quote::Status want = quote::parseRowsPacket(packet, reference);
  using Row = typename std::decay_t<decltype(decoder.Result())>::value_type;
  quote::fuzzref::expectSameRows(st, decoder.Result(), want, reference.Result(), quote::fuzzref::sameBytes<Row>);
  if (st.has_value()) {
    quote::JsonWriter w;
    quote::WriteRows(w, decoder.Result());
    if (w.failed()) __builtin_trap();  // no-value prices must come out as null
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quote::fuzzref::cellTableDecoder;
  run<quote::KLineDecoder, cellTableDecoder<quote::KLine, quote::kKLineColumns>>(data, size);
  run<quote::DailyKLinePrevCloseDecoder,
      cellTableDecoder<quote::DailyKLineWithPreviousClose, quote::kDailyKLinePrevCloseColumns>>(data, size);
  return 0;
}
