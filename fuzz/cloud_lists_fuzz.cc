// The cloud's list texts and specific-data reply over arbitrary bytes: the
// watchlist list string and a group's context (read, written and read back to
// the same securities), the group order, and the specific-data JSON reply.
#include <cstdint>
#include <string_view>

#include "internal/cloud/lists.h"
#include "internal/cloud/specific_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto list = data[0] & 0x80 ? quote::cloud::ParseBlockContext(text) : quote::cloud::ParseSelfStockString(text);
      // Read items hold no separator of their own, so they come back unchanged.
      auto compact = quote::cloud::compactSecurities(list);
      if (quote::cloud::ParseSelfStockString(quote::cloud::EncodeSelfStockString(list)) != compact) __builtin_trap();
      (void)quote::cloud::distinctSecurities(list);
      break;
    }
    case 1: {
      auto ids = quote::cloud::parseBlockOrder(text);
      if (quote::cloud::parseBlockOrder(quote::cloud::encodeBlockOrder(ids)) != ids) __builtin_trap();
      break;
    }
    default: (void)quote::cloud::decodeSpecificDataResponse(text); break;
  }
  return 0;
}
