// A reply body through the typed-row walk into both K-line decoders, and the
// decoded rows through the JSON writer.
#include <cstring>

#include "internal/support/json_writer.h"
#include "quote/kline.h"
#include "internal/support/json_out.h"
#include "quote/road.h"

namespace {

template <typename Decoder>
void run(const uint8_t* data, size_t size) {
  quote::marketwire::Packet packet;
  if (!packet.EnsureBodySize(static_cast<int64_t>(size)).has_value()) return;
  if (size > 0) std::memcpy(packet.Body.data(), data, size);
  packet.N = static_cast<int64_t>(size);
  Decoder decoder;
  if (quote::parseRowsPacket(packet, decoder).has_value()) {
    quote::JsonWriter w;
    quote::WriteRows(w, decoder.Result());
    if (w.failed()) __builtin_trap();  // no-value prices must come out as null
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run<quote::kLineDecoder>(data, size);
  run<quote::dailyKLinePrevCloseDecoder>(data, size);
  return 0;
}
