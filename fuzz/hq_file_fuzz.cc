// hq replies: the envelope (preamble, length), the file itself, and the LZP1
// path of a packet. The first byte picks the path.
#include "internal/protocol/response.h"
#include "packet_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  quote::Bytes rest(data + 1, size - 1);
  quote::marketwire::HqFile hq;
  switch (data[0] % 3) {
    case 0:
      (void)quote::protocol::ParseHqFilePayloadInto(&hq, rest);
      break;
    case 1:
      (void)hq.ParsePayload(rest);
      break;
    default: {
      quote::marketwire::Packet pkt;
      if (!quote::fuzzing::FillPacket(pkt, rest).has_value()) return 0;
      pkt.header[12] = 0x0A;
      (void)quote::protocol::ParseHqPacketPayloadInto(&hq, &pkt);
    }
  }
  return 0;
}
