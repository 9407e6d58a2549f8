// The screening and popularity services' JSON replies over arbitrary bytes:
// the first byte picks the reader (popularity rank and top list, Sorvai
// expression fields, hot blocks, realtime table), the rest is the reply.
#include <cstdint>
#include <string_view>

#include "quote/model/market.h"
#include "quote/screening/popularity.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/screening/sorvai_hot_blocks.h"
#include "quote/screening/sorvai_realtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: (void)quote::parsePopularityRankResponse(body); break;
    case 1: (void)quote::parsePopularityRankTopResponse(body); break;
    case 2: (void)quote::parseSorvaiExpressionFieldsResponse(body); break;
    case 3: (void)quote::parseSorvaiHotBlocksResponse(body, data[0] & 0x80 ? "industry" : "concept"); break;
    default: (void)quote::parseSorvaiRealtimeResponse(body); break;
  }
  return 0;
}
