// The readers of the security list replies: search lines, the text form of a
// sorted list, list rows of a loaded hx file, and the three typed row
// decoders. The first byte picks the reader, the rest is its input.

#include "internal/protocol/response.h"
#include "quote/lists/market_securities.h"
#include "quote/decode/rows_packet.h"
#include "quote/lists/security_search.h"
#include "quote/lists/sorted_lists.h"
#include "packet_body.h"

namespace {

template <typename Decoder>
void decodeRows(quote::Bytes body) {
  quote::marketwire::Packet pkt;
  if (!quote::fuzzing::FillPacket(pkt, body).has_value()) return;
  Decoder d;
  (void)quote::parseRowsPacket(pkt, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const quote::Bytes body(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto candidates = quote::parseSecurityCandidates(text)) {
        (void)quote::filterSecurityCandidates(std::move(*candidates), "usha");
      }
      break;
    case 1:
      (void)quote::parseSortedSecuritiesText(text, {0, 20, "", "a"});
      break;
    case 2: {
      quote::Context ctx = quote::Context::Background();
      quote::protocol::PacketLoader loader = [&](const quote::Context&, quote::marketwire::Packet& pkt) {
        return quote::fuzzing::FillPacket(pkt, body);
      };
      quote::marketwire::HxFile hx;
      if (!quote::protocol::LoadHxFile(ctx, loader, &hx, false).has_value()) break;
      (void)quote::parseMarketSecurityListHxFile({"USHA", 0, 20, "", "", ""}, &hx);
      (void)quote::parseSortedSecuritiesHxFile(&hx, {0, 20, "", ""});
      break;
    }
    case 3:
      decodeRows<quote::SecurityMatchDecoder>(body);
      break;
    case 4:
      decodeRows<quote::BlockConstituentDecoder>(body);
      break;
    default:
      decodeRows<quote::ConceptPerformanceDecoder>(body);
      break;
  }
  return 0;
}
