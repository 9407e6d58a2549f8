// The statistics rows over arbitrary hq replies: the reply is decoded, its
// rows named by field id (the field-name table or a made name), sorted and
// merged, and the answer written, inside a call's budget as a real call has.
// The first byte picks the method (ranking, calculation, signal list; bits
// 0-1), the reply's form (bit 2: a bare file, else the envelope) and, for the
// ranking, one market or two (bit 3: no fallback market); the rest is the
// reply, given to every request of the call.
#include <cstdint>
#include <vector>

#include "internal/protocol/field_names.h"
#include "internal/protocol/response.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/blocks/realtime_stats.h"
#include "quote/model/market.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value() &&
                            quote::protocol::BuildFieldNameTables().has_value() &&
                            quote::buildRealtimeStatsTables().has_value();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const quote::Bytes reply(data + 1, size - 1);
  const quote::HqFileQuery query = [&](const quote::Context&,
                                       std::string_view) -> quote::Result<quote::marketwire::HqFile> {
    quote::budget::ReplyScope counts;
    quote::marketwire::HqFile hq;
    if (mode & 4) {
      QUOTE_TRY(hq.ParsePayload(reply));
    } else {
      QUOTE_TRY(quote::protocol::ParseHqFilePayloadInto(&hq, reply));
    }
    return hq;
  };

  const quote::Context ctx = quote::Context::Background();
  quote::budget::Scope budget(ctx);
  quote::JsonWriter w;
  switch (mode % 4) {
    case 1: {
      quote::RealtimeStatsCalculationRequest req{{quote::Security{"600000", quote::Market("USHA")}},
                                                 {quote::kMetricLimitUpStreak}};
      auto r = quote::calculateSecurityRealtimeStatistics(ctx, req, query);
      if (!r) return 0;
      r->Write(w);
      quote::recycleResult(*r);
      break;
    }
    case 2: {
      auto r = quote::listSecuritiesByRealtimeSignal(ctx, {{quote::Market("USZA")}, {"limit_up"}}, query);
      if (!r) return 0;
      w.BeginArray();
      for (const auto& s : *r) s.Write(w);
      w.EndArray();
      break;
    }
    default: {
      quote::RealtimeStatsRankingRequest req;
      req.markets = {quote::Market("USHA")};
      if (mode & 8) req.markets.emplace_back("USZA");
      req.sort_by = quote::kMetricFirstLimitUpTime;
      auto r = quote::rankSecuritiesByRealtimeStatistic(ctx, req, query);
      if (!r) return 0;
      r->Write(w);
      quote::recycleResult(*r);
      break;
    }
  }
  return 0;
}
