// The text payloads of quote replies over arbitrary bytes: the first byte picks
// an hq reply read by field name, an hx reply's text item, or the information
// server's raw text; the rest is the reply.
#include <string_view>

#include "internal/protocol/field_names.h"
#include "internal/protocol/response.h"
#include "quote/decode/text_payload.h"
#include "packet_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::protocol::BuildFieldNameTables().has_value();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  quote::Bytes body(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      quote::marketwire::HqFile hq;
      if (!quote::protocol::ParseHqFilePayloadInto(&hq, body).has_value()) return 0;
      (void)quote::parseHqFileRecordsByFieldName(&hq);
      break;
    }
    case 1: {
      quote::protocol::PacketLoader loader = [&](const quote::Context&, quote::marketwire::Packet& pkt) {
        return quote::fuzzing::FillPacket(pkt, body);
      };
      quote::marketwire::HxFile hx;
      if (!quote::protocol::LoadHxFile(quote::Context::Background(), loader, &hx, false).has_value()) return 0;
      (void)quote::hxFileTextResponseData(&hx, "text");
      break;
    }
    default: (void)quote::decodeInfoResponseText(body); break;
  }
  return 0;
}
