// The reference-data replies over arbitrary bytes, each through its method
// body with the quote server's reply standing in for the query: the first byte
// picks the method, the rest is the reply body (the hx file walk, then the
// market INI, link relations, trading timeline, readiness text, index auction
// and option greek readers), or the concept-tag service's JSON reply.
#include <string_view>

#include "internal/protocol/field_names.h"
#include "internal/protocol/response.h"
#include "quote/model/market.h"
#include "quote/reference/concept_tags.h"
#include "quote/reference/index_auction.h"
#include "quote/reference/link_relations.h"
#include "quote/reference/market_metadata.h"
#include "quote/reference/option_greeks.h"
#include "quote/reference/trading_timeline.h"
#include "packet_body.h"

namespace {

// The hx file the transport would load from this reply body.
quote::HxFileQuery hxReply(quote::Bytes body) {
  return [body](const quote::Context& ctx, std::string_view) -> quote::Result<quote::marketwire::HxFile> {
    quote::protocol::PacketLoader loader = [&](const quote::Context&, quote::marketwire::Packet& pkt) {
      return quote::fuzzing::FillPacket(pkt, body);
    };
    quote::marketwire::HxFile hx;
    QUOTE_TRY(quote::protocol::LoadHxFile(ctx, loader, &hx, false));
    return hx;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    (void)quote::protocol::BuildFieldNameTables();
    (void)quote::buildMarketDictionary();
    return quote::buildOptionGreekFieldNames().has_value();
  }();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  const quote::Context ctx = quote::Context::Background();
  quote::Bytes body(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: {
      quote::MarketMetadataRequest req{quote::Market("USHA"), 2};
      (void)quote::getMarketMetadata(ctx, req, hxReply(body));
      break;
    }
    case 1: (void)quote::listSecurityLinkRelations(ctx, "AH", hxReply(body)); break;
    case 2: {
      quote::SecurityTradingTimelineRequest req{{"600000", quote::Market("USHA")}};
      (void)quote::getSecurityTradingTimeline(ctx, req, hxReply(body));
      break;
    }
    case 3: {
      quote::MarketTimelineReadinessRequest req{quote::Market("USHA"), "20240102"};
      quote::PacketQuery query = [body](const quote::Context&, std::string_view,
                                        const quote::PacketReader& reader) -> quote::Status {
        quote::marketwire::Packet pkt;
        QUOTE_TRY(quote::fuzzing::FillPacket(pkt, body));
        return reader(pkt);
      };
      (void)quote::checkMarketTimelineReadiness(ctx, req, query);
      break;
    }
    case 4: {
      quote::IndexCallAuctionQuotesRequest req;
      req.index.security = {"1A0001", quote::Market("USHI")};
      req.phase = data[0] & 0x80 ? "opening" : "closing";
      (void)quote::listIndexCallAuctionQuotes(ctx, req, hxReply(body));
      break;
    }
    case 5: {
      quote::OptionGreeksRequest req;
      req.securities = {{"10004123", quote::Market("USOO")}, {"10004124", quote::Market("USOO")}};
      (void)quote::listSecurityOptionGreeks(ctx, req, hxReply(body));
      break;
    }
    default: (void)quote::parseSecurityConceptTagsReply(text); break;
  }
  return 0;
}
