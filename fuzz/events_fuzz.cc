// Market-event replies: the first byte picks the reader, the rest is the reply.
// Hx and hq reply bodies go through their file readers and then the
// short-term event and contribution decoders; JSON bodies through the
// price-limit, highlights and limit-up readers.
#include <string_view>

#include "internal/protocol/field_names.h"
#include "internal/protocol/response.h"
#include "quote/events/limit_up.h"
#include "quote/model/market.h"
#include "quote/events/performance_contribution.h"
#include "quote/events/price_limit_events.h"
#include "quote/events/short_term_events.h"
#include "packet_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    (void)quote::protocol::BuildFieldNameTables();
    (void)quote::buildMarketDictionary();
    return quote::buildShortTermEventScaledNumberTypes().has_value();
  }();
  (void)ready;
  if (size < 1) return 0;
  quote::Bytes body(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      quote::protocol::PacketLoader loader = [&](const quote::Context&, quote::marketwire::Packet& pkt) {
        return quote::fuzzing::FillPacket(pkt, body);
      };
      quote::marketwire::HxFile hx;
      if (!quote::protocol::LoadHxFile(quote::Context::Background(), loader, &hx, false).has_value()) return 0;
      (void)quote::parseShortTermEventsHxFile(&hx);
      if (auto rows = quote::protocol::ParseFieldNames(hx.rows)) (void)quote::parsePerformanceContributionItems(*rows);
      break;
    }
    case 1: {
      quote::marketwire::HqFile hq;
      if (!quote::protocol::ParseHqFilePayloadInto(&hq, body).has_value()) return 0;
      (void)quote::parseShortTermEventsHqFile(&hq);
      break;
    }
    case 2: (void)quote::parsePriceLimitEventsResponse(text); break;
    case 3: (void)quote::parseSecurityShortTermHighlights(text); break;
    default: (void)quote::parseSecurityLimitUpAnalysis(text); break;
  }
  return 0;
}
